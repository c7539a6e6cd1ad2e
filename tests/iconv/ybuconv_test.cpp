// Table conversion of the four table classes: hand-made tables for the rules of each class, and
// every generated table against ICU (every BMP code point from UCS-2; every byte, every byte pair
// and every character ICU produces, back to UCS-2).
#include <iconv.h>

#include <cstring>
#include <map>

#include "icvtest.h"
#include "kelicvfix.h"
#include "ybiconvp.h"
#include "ybucfmt.h"

using namespace icvtest;

namespace {

// A locale directory holding the given tables and an empty code page list.
struct Tables {
    // Members are destroyed in reverse order, so the directory, declared first, outlives the
    // startup that was opened on it.
    TempDir dir;
    std::unique_ptr<Startup> s;
    // The code page list and the tables are written before the startup is created, so that it
    // finds a complete directory. This is also why s is a pointer: it can be filled at the end of
    // the constructor body.
    explicit Tables(std::initializer_list<std::pair<std::string, uctab::UcMap>> tables) {
        dir.Write("kelcpcs.cfg", "");
        for (const auto& [name, map] : tables) dir.WriteTable(name, Build(map));
        s = std::make_unique<Startup>(dir.path());
    }
    // The caller owns the descriptor and has to close it while this object is still alive, because
    // closing needs the same startup handle.
    ybiconv_t Open(const char* tgt, const char* src) const { return ybiconv_open(s->h, tgt, src); }
};

// Closes the descriptor at the end of the scope, also when an ASSERT leaves the test early. A
// failed open is skipped, so the tests can put the result of ybiconv_open straight in and check it
// afterwards. Declare it after the object that owns h, so that the close runs first.
struct Closer {
    ZabIconvStartupHandle h;
    ybiconv_t cd;
    ~Closer() {
        if (cd != YBICONV_FAILED) ybiconv_close(h, cd);
    }
};

// Builds both directions from one list of pairs, then derives the code length table from the first
// byte of each code. For the multi-byte page below, 'a' gets 1, 0xA4 gets 2, 0x8F gets 3 and 0x8E
// gets 4. Codes that share a first byte must have the same length, as the last pair listed decides
// the entry.
uctab::UcMap Map(uint16_t cls, std::initializer_list<std::pair<std::string, char16_t>> pairs,
                 std::string subchar) {
    uctab::UcMap m;
    m.cls = cls;
    m.subchar = std::move(subchar);
    // In class 3 a byte not listed starts no character, and 0xFFFF marks it so. In the other
    // classes it counts as a one-byte code that may simply have no mapping.
    m.code_len.fill(cls == 3 ? 0xFFFF : 1);
    for (const auto& [bytes, u] : pairs) {
        m.from_ucs[u] = bytes;
        m.to_ucs[bytes] = u;
        m.code_len[static_cast<uint8_t>(bytes[0])] = static_cast<uint16_t>(bytes.size());
    }
    // Must come after the loop, which has just entered lengths for the listed codes. Class 4 tells
    // one byte from two by its shift mode, so these entries are all zero.
    if (cls == 4) m.code_len.fill(0);
    return m;
}

// A small EBCDIC-like single-byte page: 'A' C1, 'B' C2, SUB 3F, space 40.
uctab::UcMap SmallSbcs() {
    // Byte 3F serves both as the code of U+001A and as the substitute. The tests use this to check
    // that a real U+001A converts as an ordinary character, and that the substitute can be derived
    // from that mapping.
    return Map(1,
               {{Bytes({0xC1}), u'A'}, {Bytes({0xC2}), u'B'}, {Bytes({0x3F}), 0x001A}, {Bytes({0x40}), u' '}},
               "\x3f");
}

// A mixed single/double-byte page: ASCII letters a-c, a yen sign on the backslash's byte (as
// Japanese pages have it), two double-byte characters.
uctab::UcMap SmallDbcs() {
    // Only 0x81 and 0x82 lead two-byte codes here. The yen sign on 0x5C makes the table differ
    // from ASCII, which lets the map=irv rows show whether the table or the pass-through was used.
    return Map(2,
               {{"a", u'a'},
                {"b", u'b'},
                {"c", u'c'},
                {"\\", u'\u00A5'},
                {Bytes({0x81, 0x40}), u'\u3000'},
                {Bytes({0x82, 0xA0}), u'\u3042'}},
               "\xfc\xfc");
}

// Multi-byte with stems: one, two, three and four bytes.
uctab::UcMap SmallMbcs() {
    // After 0x8F the only second byte in use is 0xB0. That leaves 0x20 below the node's range and
    // 0xB1 just beyond it, the two ways in which a walk can leave a node.
    return Map(3,
               {{"a", u'a'},
                {Bytes({0xA4, 0xA2}), u'\u3042'},
                {Bytes({0x8F, 0xB0, 0xA1}), u'\u4E02'},
                {Bytes({0x8E, 0xA2, 0xA1, 0xA1}), u'\u4E42'}},
               "\xa2\xae");
}

// Stateful EBCDIC: A C1, B C2, and two double-byte characters.
uctab::UcMap SmallStateful() {
    // The shift codes 0x0E and 0x0F are not in the list: the converter adds and interprets them
    // itself. The two-byte substitute means that even an unmapped character needs double-byte
    // mode.
    return Map(4,
               {{Bytes({0xC1}), u'A'},
                {Bytes({0xC2}), u'B'},
                {Bytes({0x44, 0x5A}), u'\u3042'},
                {Bytes({0x45, 0x41}), u'\u4E00'}},
               "\xfe\xfe");
}

TEST(YbTableClasses, ConversionsOfEachClass) {
    Tables t({{"SB", SmallSbcs()}, {"DB", SmallDbcs()}, {"MB", SmallMbcs()}, {"ST", SmallStateful()}});
    struct Case {
        const char* what;
        const char* tgt;
        const char* src;
        std::string in;
        // Holds what was written before the stop when err is set. For the bytes 'a', 0x81 that is
        // the letter a: 0x81 announces a two-byte code, one byte is left, and the call ends with
        // EINVAL.
        std::string out;
        // EINVAL stands for input that ends inside a character or unit, EILSEQ for bytes that can
        // form none. With 8F B0 the three-byte length is checked first, so the result is EINVAL,
        // while the complete 8F 20 A1 is judged byte by byte and gives EILSEQ.
        int err;
    } cases[] = {
        {"single-byte from UCS-2", "SB", "UCS-2", Ucs(u"AB A"), Bytes({0xC1, 0xC2, 0x40, 0xC1}), 0},
        {"single-byte: the character of undef_char itself", "SB", "UCS-2", Ucs(u"\x1a"), Bytes({0x3F}), 0},
        {"single-byte to UCS-2", "UCS-2", "SB", Bytes({0xC2, 0xC1}), Ucs(u"BA"), 0},
        {"single-byte: byte without mapping refused", "UCS-2", "SB", Bytes({0xC1, 0x99}), Ucs(u"A"), EILSEQ},
        {"double-byte from UCS-2", "DB", "UCS-2", Ucs(u"a\u3000b\u3042"),
         Bytes({'a', 0x81, 0x40, 'b', 0x82, 0xA0}), 0},
        {"double-byte to UCS-2", "UCS-2", "DB", Bytes({0x82, 0xA0, 'c'}), Ucs(u"\u3042c"), 0},
        {"double-byte cut after the first byte", "UCS-2", "DB", Bytes({'a', 0x81}), Ucs(u"a"), EINVAL},
        {"double-byte pair without mapping", "UCS-2", "DB", Bytes({0x81, 0x41}), "", EILSEQ},
        {"multi-byte from UCS-2 through stems", "MB", "UCS-2", Ucs(u"a\u3042\u4E02\u4E42"),
         Bytes({'a', 0xA4, 0xA2, 0x8F, 0xB0, 0xA1, 0x8E, 0xA2, 0xA1, 0xA1}), 0},
        {"multi-byte node walk to UCS-2", "UCS-2", "MB",
         Bytes({0x8E, 0xA2, 0xA1, 0xA1, 0x8F, 0xB0, 0xA1, 'a'}), Ucs(u"\u4E42\u4E02a"), 0},
        {"multi-byte: byte that starts no character", "UCS-2", "MB", Bytes({'a', 0xFF}), Ucs(u"a"), EILSEQ},
        {"multi-byte: fewer bytes left than the length", "UCS-2", "MB", Bytes({0x8F, 0xB0}), "", EINVAL},
        {"multi-byte: next byte below the node's range", "UCS-2", "MB", Bytes({0x8F, 0x20, 0xA1}), "",
         EILSEQ},
        {"multi-byte: next byte beyond the node's slots", "UCS-2", "MB", Bytes({0x8F, 0xB1, 0xA1}), "",
         EILSEQ},
        {"stateful: single, double, single", "ST", "UCS-2", Ucs(u"A\u3042B"),
         Bytes({0xC1, 0x0E, 0x44, 0x5A, 0x0F, 0xC2}), 0},
        {"stateful: a double-byte run is closed at the end", "ST", "UCS-2", Ucs(u"A\u3042\u4E00"),
         Bytes({0xC1, 0x0E, 0x44, 0x5A, 0x45, 0x41, 0x0F}), 0},
        {"stateful to UCS-2", "UCS-2", "ST", Bytes({0xC1, 0x0E, 0x44, 0x5A, 0x45, 0x41, 0x0F, 0xC2}),
         Ucs(u"A\u3042\u4E00B"), 0},
        {"stateful: shift-out in double-byte mode", "UCS-2", "ST", Bytes({0x0E, 0x44, 0x5A, 0x0E}),
         Ucs(u"\u3042"), EILSEQ},
        {"stateful: shift-in in single-byte mode", "UCS-2", "ST", Bytes({0xC1, 0x0F}), Ucs(u"A"), EILSEQ},
        {"stateful: double-byte character cut off", "UCS-2", "ST", Bytes({0x0E, 0x44}), "", EINVAL},
        {"big-endian UCS-2 source", "SB@endian=big", "UCS-2", Bytes({0, 'A', 0, 'B'}), Bytes({0xC1, 0xC2}),
         0},
        {"big-endian UCS-2 target", "UCS-2@endian=little:big", "SB", Bytes({0xC1}), Bytes({0, 'A'}), 0},
        {"odd byte after whole units", "SB", "UCS-2", Ucs(u"A") + "x", Bytes({0xC1}), EINVAL},
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop, so each descriptor is closed before the next row opens
        // its own.
        Closer cd{t.s->h, t.Open(c.tgt, c.src)};
        ASSERT_NE(cd.cd, YBICONV_FAILED) << c.what;
        Outcome o = Conv(cd.cd, c.in);
        EXPECT_EQ(Hex(o.out), Hex(c.out)) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
    }
}

// The policy names a direction. The default, from-ucs, substitutes on the way out of UCS-2 and
// refuses on the way in; to-ucs does the reverse, yes covers both and no covers neither. The
// modifier stands on the target name in either direction, which is why "UCS-2@sub=yes" governs
// reading a table page.
TEST(YbTableClasses, SubstitutionPolicies) {
    Tables t({{"SB", SmallSbcs()}, {"DB", SmallDbcs()}, {"MB", SmallMbcs()}, {"ST", SmallStateful()}});
    struct Case {
        const char* what;
        const char* tgt;
        const char* src;
        // The map=irv rows centre on byte 5C, where the table has the yen sign. Reading it gives a
        // backslash, but on the way out both the backslash and the yen sign become 5C, so the yen
        // sign does not survive a round trip.
        std::string in;
        // One row splits its literal after \x1a, because a following a would be taken as another
        // hexadecimal digit.
        std::string out;
        int err;
        // Counts characters, not bytes: the three bytes 8F B1 A1 are replaced by a single U+001A
        // and count as one. Shift codes written around a substitute do not add to it.
        size_t subs;
    } cases[] = {
        {"from UCS-2, default: the table's byte", "SB", "UCS-2", Ucs(u"A\u20ACB"), Bytes({0xC1, 0x3F, 0xC2}),
         0, 1},
        {"from UCS-2, sub=no: refused before the character", "SB@sub=no", "UCS-2", Ucs(u"A\u20ACB"),
         Bytes({0xC1}), EILSEQ, 0},
        {"from UCS-2, sub=to-ucs: refused", "SB@sub=to-ucs", "UCS-2", Ucs(u"\u20AC"), "", EILSEQ, 0},
        {"from UCS-2, subchar modifier", "SB@subchar=\\x40", "UCS-2", Ucs(u"\u20AC"), Bytes({0x40}), 0, 1},
        {"double-byte: two substitution bytes", "DB", "UCS-2", Ucs(u"\u20ACa"), Bytes({0xFC, 0xFC, 'a'}), 0,
         1},
        {"double-byte: one-byte subchar", "DB@subchar=?", "UCS-2", Ucs(u"\u20AC"), "?", 0, 1},
        {"multi-byte: long subchar", "MB@subchar=\\xa1\\xa2\\xa3", "UCS-2", Ucs(u"\u20AC"),
         Bytes({0xA1, 0xA2, 0xA3}), 0, 1},
        {"stateful: double-byte substitute is shifted", "ST", "UCS-2", Ucs(u"A\u20AC"),
         Bytes({0xC1, 0x0E, 0xFE, 0xFE, 0x0F}), 0, 1},
        {"stateful: one-byte substitute ends a run", "ST@subchar=\\x6f", "UCS-2", Ucs(u"\u3042\u20AC"),
         Bytes({0x0E, 0x44, 0x5A, 0x0F, 0x6F}), 0, 1},
        {"to UCS-2, default: refused", "UCS-2", "SB", Bytes({0x99}), "", EILSEQ, 0},
        {"to UCS-2, sub=to-ucs: U+001A", "UCS-2@sub=to-ucs", "SB", Bytes({0xC1, 0x99}), Ucs(u"A\x1a"), 0, 1},
        {"to UCS-2, sub=yes: U+001A", "UCS-2@sub=yes", "DB", Bytes({0x81, 0x41, 'a'}),
         Ucs(u"\x1a"
             u"a"),
         0, 1},
        {"to UCS-2, sub=yes, multi-byte", "UCS-2@sub=yes", "MB", Bytes({0x8F, 0xB1, 0xA1}), Ucs(u"\x1a"), 0,
         1},
        {"to UCS-2, sub=yes, stateful", "UCS-2@sub=yes", "ST", Bytes({0x0E, 0x41, 0x41, 0x0F}), Ucs(u"\x1a"),
         0, 1},
        {"map=irv passes ASCII through", "DB@map=irv", "UCS-2", Ucs(u"xyz"), "xyz", 0, 0},
        {"map=irv passes bytes below 0x80 through", "UCS-2@map=irv", "DB", "xy", Ucs(u"xy"), 0, 0},
        {"map=irv: a byte below 0x80 is itself, whatever the table says", "UCS-2@map=irv", "DB", "a\\b",
         Ucs(u"a\\b"), 0, 0},
        {"without map the table's character", "UCS-2", "DB", "a\\b", Ucs(u"a\u00A5b"), 0, 0},
        {"map=irv from UCS-2: the backslash itself and the table's yen", "DB@map=irv", "UCS-2",
         Ucs(u"\\\u00A5"), "\\\\", 0, 0},
        {"map=irv with sub=yes", "MB@map=irv,sub=yes", "UCS-2", Ucs(u"q\u20AC"), Bytes({'q', 0xA2, 0xAE}), 0,
         1},
    };
    for (const Case& c : cases) {
        Closer cd{t.s->h, t.Open(c.tgt, c.src)};
        ASSERT_NE(cd.cd, YBICONV_FAILED) << c.what;
        Outcome o = Conv(cd.cd, c.in);
        EXPECT_EQ(Hex(o.out), Hex(c.out)) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
        // Also zero for refused characters and for those that map=irv passes through, as neither
        // is a substitution.
        EXPECT_EQ(o.subs, c.subs) << c.what;
    }
}

// The length of the substitute is judged when the converter is opened, not when the first unmapped
// character arrives. The limit is the longest code of the class: one byte for SB and two for DB.
TEST(YbTableClasses, SubstitutionBytesMustFitTheClass) {
    uctab::UcMap no_sub = SmallDbcs();
    no_sub.subchar.clear();  // and no mapping for U+001A to derive one from
    uctab::UcMap derived = SmallSbcs();
    // This page still maps U+001A to 3F, so a substitute can be found for it, unlike for the
    // double-byte page above.
    derived.subchar.clear();
    Tables t({{"SB", SmallSbcs()}, {"DB", SmallDbcs()}, {"NS", no_sub}, {"DR", derived}});
    struct Case {
        const char* what;
        const char* tgt;
        // A missing substitute matters only if conversion from UCS-2 may need one. With sub=no or
        // sub=to-ucs that direction refuses unmapped characters, so the table opens without any.
        bool opens;
    } cases[] = {
        {"two bytes for a single-byte table", "SB@subchar=ab", false},
        {"three bytes for a double-byte table", "DB@subchar=abc", false},
        {"no substitute at all, substitution on", "NS", false},
        {"no substitute at all, substitution off", "NS@sub=no", true},
        {"no substitute, substituting to UCS-2 only", "NS@sub=to-ucs", true},
    };
    for (const Case& c : cases) {
        errno = 0;
        Closer cd{t.s->h, t.Open(c.tgt, "UCS-2")};
        EXPECT_EQ(cd.cd != YBICONV_FAILED, c.opens) << c.what;
        if (!c.opens) {
            EXPECT_EQ(errno, EINVAL) << c.what;
        }
    }
    // Without substitution bytes in the table, U+001A's own byte is used.
    Closer cd{t.s->h, t.Open("DR", "UCS-2")};
    ASSERT_NE(cd.cd, YBICONV_FAILED);
    EXPECT_EQ(Hex(Conv(cd.cd, Ucs(u"\u20AC")).out), Hex(Bytes({0x3F})));
}

// Output limits: the conversion stops before the character that does not fit.
TEST(YbTableClasses, OutputFull) {
    Tables t({{"SB", SmallSbcs()}, {"ST", SmallStateful()}, {"MB", SmallMbcs()}});
    struct Case {
        const char* what;
        const char* tgt;
        const char* src;
        std::string in;
        // Room in bytes. Going to UCS-2 only whole units are written: with 5 bytes two characters
        // take 4, and the fifth byte stays unused.
        size_t cap;
        std::string out;
        // Input bytes, counted up to the character that did not fit, so that a caller can go on
        // from there with a new buffer.
        size_t consumed;
    } cases[] = {
        {"single-byte", "SB", "UCS-2", Ucs(u"ABA"), 2, Bytes({0xC1, 0xC2}), 4},
        {"single-byte to UCS-2 stops at the capacity", "UCS-2", "SB", Bytes({0xC1, 0xC2, 0xC1}), 5,
         Ucs(u"AB"), 2},
        {"multi-byte: the whole code must fit", "MB", "UCS-2", Ucs(u"a\u4E42"), 4, "a", 2},
        {"stateful: shift-out and code must fit", "ST", "UCS-2", Ucs(u"A\u3042A"), 3, Bytes({0xC1}), 2},
        {"stateful: the last character keeps room for the shift-in", "ST", "UCS-2", Ucs(u"A\u3042"), 4,
         Bytes({0xC1}), 2},
        {"stateful: shift-in and byte must fit", "ST", "UCS-2", Ucs(u"\u3042A"), 4, Bytes({0x0E, 0x44, 0x5A}),
         2},
    };
    // The stateful rows turn on when the shift-in is counted. For A and a kana with 4 bytes, C1,
    // SO and the code would just fit, but the closing SI makes 5, so the kana is held back. For a
    // kana and A, SO and the code take 3; SI and C1 need 2 more, only one is left, and the run
    // stays open.
    for (const Case& c : cases) {
        Closer cd{t.s->h, t.Open(c.tgt, c.src)};
        ASSERT_NE(cd.cd, YBICONV_FAILED) << c.what;
        Outcome o = Conv(cd.cd, c.in, c.cap);
        EXPECT_EQ(o.err, E2BIG) << c.what;
        EXPECT_EQ(Hex(o.out), Hex(c.out)) << c.what;
        EXPECT_EQ(o.consumed, c.consumed) << c.what;
    }
}

// Every conversion call ends a double-byte run, so strings converted one by one each start clean;
// the shift mode read from stateful input carries over between calls.
TEST(YbTableClasses, StatefulModeAcrossCalls) {
    Tables t({{"ST", SmallStateful()}});
    // Toward the stateful page the same input is converted twice. The second result starts with
    // its own SO, which it would lack if the first call had left its run open.
    Closer to{t.s->h, t.Open("ST", "UCS-2")};
    ASSERT_NE(to.cd, YBICONV_FAILED);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Hex(Conv(to.cd, Ucs(u"\u3042")).out), Hex(Bytes({0x0E, 0x44, 0x5A, 0x0F}))) << "call " << i;

    Closer from{t.s->h, t.Open("UCS-2", "ST")};
    ASSERT_NE(from.cd, YBICONV_FAILED);
    // The input stops inside the run, without a shift-in. The next call has to read 45 41 as one
    // double-byte character, and only its 0F returns to single bytes.
    EXPECT_EQ(Hex(Conv(from.cd, Bytes({0x0E, 0x44, 0x5A})).out), Hex(Ucs(u"\u3042")));
    EXPECT_EQ(Hex(Conv(from.cd, Bytes({0x45, 0x41, 0x0F, 0xC1})).out), Hex(Ucs(u"\u4E00A")));
    // A reset returns to single-byte mode.
    Conv(from.cd, Bytes({0x0E}));
    // Going to UCS-2 there is no shift code to write out, so the reset needs no output buffer.
    // Without it the lone C1 below would be taken as the first half of a double-byte character.
    ybiconv(from.cd, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Hex(Conv(from.cd, Bytes({0xC1})).out), Hex(Ucs(u"A")));
}

// The table functions count without writing when given no output buffer.
TEST(YbTableClasses, CountOnly) {
    Tables t({{"ST", SmallStateful()}, {"SB", SmallSbcs()}});
    _uc_ch_rec* ch = nullptr;
    // The nullptr with -1 passes no substitute, so the two bytes of the table are used. They
    // appear in the count further down.
    ASSERT_EQ(UCCINIT(t.s->h, "ST", 0, YB_SUB_FROM_UCS, 0x001A, nullptr, -1, &ch), UC_OK);
    std::string in = Ucs(u"A\u3042B\u20AC");
    // An out_size of zero is no limit here, as there is no buffer to fill; the call replaces it
    // with the number of bytes needed.
    size_t in_size = in.size(), out_size = 0, subs = 0;
    EXPECT_EQ(UCCU2M(ch, reinterpret_cast<const uint8_t*>(in.data()), &in_size, nullptr, &out_size, &subs),
              UC_OK);
    EXPECT_EQ(in_size, in.size());
    EXPECT_EQ(out_size, 1u + 3u + 2u + 3u + 1u);  // A, SO xx xx, SI B, SO sub sub, SI
    EXPECT_EQ(subs, 1u);
    EXPECT_EQ(UCCTERM(t.s->h, ch), UC_OK);

    // Single-byte to UCS-2 with less room than input: 7, or 8 when the next byte has no mapping.
    ASSERT_EQ(UCCINIT(t.s->h, "SB", 0, YB_SUB_NO, 0x001A, nullptr, -1, &ch), UC_OK);
    uint8_t out[4];
    // Four bytes of output hold two units, so the third byte meets a full buffer. Having no
    // mapping, it is reported as illegal, not as a lack of room.
    const uint8_t bytes[] = {0xC1, 0xC2, 0x99};
    in_size = 3;
    out_size = 4;
    EXPECT_EQ(UCCM2U(ch, bytes, &in_size, out, &out_size, &subs), UC_ILLEGAL);
    EXPECT_EQ(in_size, 2u);
    const uint8_t bytes2[] = {0xC1, 0xC2, 0xC1};
    // Both sizes are updated by the call, from what is available to what was used, and so must be
    // set again before the next one.
    in_size = 3;
    out_size = 4;
    // The same lengths as before, but now the third byte is mapped, and the full buffer becomes
    // the reason for the stop.
    EXPECT_EQ(UCCM2U(ch, bytes2, &in_size, out, &out_size, &subs), UC_OUTPUT_FULL);
    EXPECT_EQ(UCCTERM(t.s->h, ch), UC_OK);
    // A null table is reported through the return code before any conversion starts.
    EXPECT_EQ(UCCU2M(nullptr, bytes, &in_size, out, &out_size, &subs), UC_BAD_HANDLE);
}

// glibc iconv as a second peer: the ISO 8859-1 characters of six single-byte pages, both ways.
TEST(YbGlibcPeer, Latin1SubsetOfSingleBytePages) {
    Startup s(StagedLocaleDir());
    ASSERT_EQ(s.rc, ZABICONV_OKAY);
    // The peers disagree on three controls of 850: ICU (the tables' source) places U+001A, U+001C
    // and U+007F at 0x7F, 0x1A and 0x1C, glibc keeps them in place. And the 850 table maps the C1
    // controls, which neither peer maps, to the bytes the built-in tables give them.
    std::u16string skip850 = u"\x1a\x1c\x7f";
    // Adds U+0080 to U+009F, the C1 range, to the three controls already in the list.
    for (char16_t u = 0x80; u < 0xA0; ++u) skip850.push_back(u);
    struct Case {
        ZabIconvCP cp;
        const char* glibc;
        std::u16string skip;
    } cases[] = {{37, "IBM037", u""},  {273, "IBM273", u""},     {277, "IBM277", u""},
                 {500, "IBM500", u""}, {850, "IBM850", skip850}, {1047, "IBM1047", u""}};
    for (const Case& c : cases) {
        char name[ZABICONV_CS_SIZE];
        ASSERT_EQ(ZabICONV_CodePageToCodeSet(s.h, c.cp, name), ZABICONV_OKAY);
        // With sub=no an unmapped character ends in EILSEQ, which can be compared with the error
        // from glibc; a substitute byte could not.
        const std::string tgt = std::string(name) + "@sub=no";
        Closer to{s.h, ybiconv_open(s.h, tgt.c_str(), "UCS-2")};
        // No modifier is needed, or allowed, on the source name: the default policy already
        // refuses unmapped bytes on the way to UCS-2.
        Closer from{s.h, ybiconv_open(s.h, "UCS-2", name)};
        // The byte order is spelled out to match the little-endian units that Conv is given and
        // returns by default.
        iconv_t g_to = iconv_open(c.glibc, "UCS-2LE"), g_from = iconv_open("UCS-2LE", c.glibc);
        ASSERT_NE(g_to, reinterpret_cast<iconv_t>(-1)) << c.glibc;
        ASSERT_NE(g_from, reinterpret_cast<iconv_t>(-1)) << c.glibc;
        // Wraps a glibc call into the same Outcome that Conv returns, so the two sides can be
        // compared directly. It resets the descriptor first, so that nothing carries over from the
        // character before.
        auto glibc = [](iconv_t cd, const std::string& in) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char buf[16];
            // iconv takes a pointer to non-const input although it does not change the bytes.
            char* ip = const_cast<char*>(in.data());
            size_t il = in.size();
            char* op = buf;
            size_t ol = sizeof buf;
            Outcome o;
            o.err = iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ? errno : 0;
            o.out.assign(buf, sizeof buf - ol);
            return o;
        };
        // Differences are collected instead of asserted on the spot, so the loop runs to its end,
        // both glibc descriptors get closed, and one message lists everything for the page.
        std::vector<std::string> bad;
        for (int u = 0; u < 256; ++u) {
            const char16_t unit = static_cast<char16_t>(u);
            if (c.skip.find(unit) != std::u16string::npos) continue;
            const std::string in = Ucs(std::u16string_view(&unit, 1));
            Outcome ours = Conv(to.cd, in), theirs = glibc(g_to, in);
            if (!(ours == theirs)) bad.push_back("U+00" + Hex(std::string(1, static_cast<char>(u))));
            // The way back starts from the bytes just produced. Characters without a code have
            // none to convert and are left at the first comparison.
            if (ours.err == 0) {
                Outcome back = Conv(from.cd, ours.out), gback = glibc(g_from, ours.out);
                if (!(back == gback)) bad.push_back("byte " + Hex(ours.out));
            }
        }
        iconv_close(g_to);
        iconv_close(g_from);
        EXPECT_TRUE(bad.empty()) << c.cp << ": " << testing::PrintToString(bad);
    }
}

// ---- Every generated table against ICU ----

class YbIcuPeer : public testing::TestWithParam<uint32_t> {
  protected:
    // A fatal failure here keeps the test bodies from running, so they can rely on the startup,
    // the ICU converter and the name being ready.
    void SetUp() override {
        s_ = std::make_unique<Startup>(StagedLocaleDir());
        ASSERT_EQ(s_->rc, ZABICONV_OKAY);
        icu_ = OpenIcu(GetParam());
        ASSERT_TRUE(icu_);
        ASSERT_EQ(ZabICONV_CodePageToCodeSet(s_->h, GetParam(), name_), ZABICONV_OKAY);
    }
    // Prints at most eight differences but gives the full number, since one wrong table could
    // otherwise produce tens of thousands of lines.
    void Report(const std::vector<std::string>& bad, size_t tried) {
        std::string first;
        for (size_t i = 0; i < bad.size() && i < 8; ++i) first += bad[i] + "\n";
        EXPECT_TRUE(bad.empty()) << bad.size() << " of " << tried << " differ from ICU, first:\n" << first;
    }
    std::unique_ptr<Startup> s_;
    Icu icu_;
    char name_[ZABICONV_CS_SIZE];
};

TEST_P(YbIcuPeer, EveryBmpCodePointFromUcs2) {
    // Unmapped characters must show up as errors on both sides; a substituted byte would look like
    // a mapping.
    std::string tgt = std::string(name_) + "@sub=no";
    Closer cd{s_->h, ybiconv_open(s_->h, tgt.c_str(), "UCS-2")};
    ASSERT_NE(cd.cd, YBICONV_FAILED);
    // Where ICU has no byte, the 850 table holds the fixed bytes of the EBCDIC pages' C1 controls
    // (the characters of ICU's code page 500).
    std::map<char16_t, std::string> fixed;
    if (GetParam() == 850) {
        Icu e = OpenIcu(500);
        ASSERT_TRUE(e);
        // Each entry pairs an EBCDIC byte with its byte in 850. ICU's page 500 turns the first
        // into a character, and the character then becomes the key under which the second is
        // expected.
        for (const kelicv::BytePair& f : kelicv::kEbcdicTo850Fixed) {
            Outcome c = IcuToUcs(e.get(), Bytes({f.from}));
            ASSERT_EQ(c.out.size(), 2u);
            // Puts the little-endian unit together: output bytes 85 00 give 0x0085.
            const int unit = static_cast<uint8_t>(c.out[0]) | static_cast<uint8_t>(c.out[1]) << 8;
            fixed[static_cast<char16_t>(unit)] = Bytes({f.to});
        }
    }
    std::vector<std::string> bad;
    size_t tried = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;  // halves of pairs: not characters in UCS-2
        const char16_t unit = static_cast<char16_t>(u);
        // Counted after the surrogates are skipped, so the report speaks of 63488 code points and
        // not of 65536.
        ++tried;
        Outcome ours = Conv(cd.cd, Ucs(std::u16string_view(&unit, 1)));
        Outcome theirs = IcuFromUcs(icu_.get(), std::u16string_view(&unit, 1));
        // ICU drops default-ignorable characters it cannot map (an empty result); a table has no
        // such entry, so they are characters without a mapping.
        if (theirs.err == 0 && theirs.out.empty()) theirs.err = EILSEQ;
        if (auto it = fixed.find(unit); it != fixed.end()) {
            // A fixed byte may replace ICU's answer in two cases only: ICU gives the same byte, or
            // it has none and the character lies in U+0080 to U+009F. Anything else means that the
            // list of fixed bytes contradicts ICU, which the comparison below could not show once
            // theirs is overwritten.
            EXPECT_TRUE(theirs.err == 0 ? theirs.out == it->second : u >= 0x80 && u < 0xA0)
                << "U+" << std::hex << u << ": a fixed byte ICU neither has nor agrees with";
            theirs = Outcome{it->second, 0};
        }
        if (!(ours == theirs)) {
            char line[128];
            snprintf(line, sizeof line, "U+%04X: ours %s(%d) ICU %s(%d)", u, Hex(ours.out).c_str(), ours.err,
                     Hex(theirs.out).c_str(), theirs.err);
            bad.push_back(line);
        }
    }
    Report(bad, tried);
}

TEST_P(YbIcuPeer, EveryByteAndPairToUcs2) {
    Closer cd{s_->h, ybiconv_open(s_->h, "UCS-2", name_)};
    ASSERT_NE(cd.cd, YBICONV_FAILED);
    // Stateful pages need their pairs introduced by a shift-out; for other multi-byte pages a pair
    // stands alone and may be one character or two.
    const bool stateful = ZabICONV_IsEBCDICStatefull(GetParam());
    const bool multi = ucnv_getMaxCharSize(icu_.get()) > 1;
    auto shift = [](int b) { return b == 0x0E || b == 0x0F; };

    // Shift codes out of place are refused here and ignored by ICU; they are tested on their own.
    std::vector<std::string> inputs;
    // Single bytes are tried for every kind of page, so lead bytes on their own are among the
    // inputs.
    for (int b = 0; b < 256; ++b)
        if (!stateful || !shift(b)) inputs.push_back(Bytes({b}));
    if (multi) {
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b)
                if (!stateful) {
                    inputs.push_back(Bytes({a, b}));
                } else if (!shift(a) && !shift(b)) {
                    // The run is left open on purpose, as the shift-in is not part of what is
                    // compared. The reset before each conversion undoes the mode this leaves
                    // behind.
                    inputs.push_back(Bytes({0x0E, a, b}));
                }
        // Longer characters: whatever ICU writes for a BMP code point.
        for (uint32_t u = 0; u < 0x10000; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            const char16_t unit = static_cast<char16_t>(u);
            Outcome o = IcuFromUcs(icu_.get(), std::u16string_view(&unit, 1));
            // Codes of one or two bytes are already covered above. Stateful pages are left out
            // because their output exceeds two bytes merely through the shift codes around a pair.
            if (o.err == 0 && o.out.size() > 2 && !stateful) inputs.push_back(o.out);
        }
    }
    // A multi-byte input shorter than its first byte's character length is incomplete here before
    // its bytes are judged (ICU may call it illegal at once); such cut inputs are tested on their own.
    std::ifstream file(StagedLocaleDir() + "/uconvtab/" + name_, std::ios::binary);
    std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The lambda and the class check read at fixed offsets, so the file must have at least this
    // size first.
    ASSERT_GE(table.size(), ybuc::kMinSizeDbcs);
    const bool mbcs =
        ybuc::GetLE16(reinterpret_cast<const uint8_t*>(table.data()) + ybuc::kOffClass) == ybuc::kClassMbcs;
    auto cut = [&](const std::string& in) {
        if (!mbcs) return false;
        // The length table holds one 16-bit entry per first byte, hence the factor of 2. If the
        // entry for 0x8F is 3, the pair 8F B0 counts as cut and is skipped; kNone means that no
        // character starts there, and such input is still compared.
        const uint16_t len = ybuc::GetLE16(reinterpret_cast<const uint8_t*>(table.data()) +
                                           ybuc::kOffCodeLen + 2 * static_cast<uint8_t>(in[0]));
        return len != ybuc::kNone && in.size() < len;
    };
    std::vector<std::string> bad;
    for (const std::string& in : inputs) {
        if (cut(in)) continue;
        // Returns to single-byte mode, so that the result for one input does not depend on the one
        // before.
        ybiconv(cd.cd, nullptr, nullptr, nullptr, nullptr);
        Outcome ours = Conv(cd.cd, in);
        Outcome theirs = IcuToUcs(icu_.get(), in);
        if (!(ours == theirs))
            bad.push_back(Hex(in) + ": ours " + Hex(ours.out) + "(" + std::to_string(ours.err) + ") ICU " +
                          Hex(theirs.out) + "(" + std::to_string(theirs.err) + ")");
    }
    Report(bad, inputs.size());
}

// GoogleTest allows only letters, digits and underscores in these names; page 37 becomes cp37.
std::string PageName(const testing::TestParamInfo<uint32_t>& info) {
    return "cp" + std::to_string(info.param);
}

// Runs both tests above once for each page, with the page number as the parameter.
INSTANTIATE_TEST_SUITE_P(Tables, YbIcuPeer, testing::ValuesIn(GeneratedPages()), PageName);

TEST(YbIcuPeerList, TablesWereGenerated) {
    // The pages the round trips and peers below rely on are in the generated list.
    std::vector<uint32_t> pages = GeneratedPages();
    // A page missing from the generated list would merely drop out of the parameterized tests
    // without a failure, so its presence is checked here.
    for (uint32_t cp : {37u, 273u, 277u, 500u, 819u, 850u, 930u, 939u, 943u, 954u, 964u, 1047u, 1252u})
        EXPECT_NE(std::find(pages.begin(), pages.end(), cp), pages.end()) << cp;
}

}  // namespace
