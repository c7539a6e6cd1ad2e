// LZW codec: round trips at every width, the classic tools as peers in both directions, piece
// independence, header edge cases and corrupt or truncated streams.
#include "kellzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comp/kelcomp_peer.h"

using namespace kelcomp_test;

namespace {

// `rc` is 0 for a complete run, a code returned by the codec, or one of the negative values
// `drive` sets itself. After a failure `out` still holds the output handed back before it, so a
// test must check `rc` first.
struct Coded {
    int rc = 0;
    std::string out;
};

// The return value reports errors, while the last argument says what the codec wants next, so a
// caller has to look at both. Both lengths are 16 bits wide, which caps a piece at 65535 bytes.
template <typename H>
using DataFn = int (*)(H*, const unsigned char*, uint16_t, unsigned char*, uint16_t, uint16_t*, int*);

// Drives one codec over `in` in input pieces of inPiece bytes and output pieces of outPiece bytes,
// following the calling protocol: the output of a piece is taken only when it is handed back.
template <typename H>
Coded drive(int (*init)(H**, int), DataFn<H> data, void (*end)(H*), const std::string& in, int bits,
            size_t inPiece, uint16_t outPiece) {
    // `inPiece` must lie in 1..65535. Zero would announce the end at once, and 65536 would become
    // 0 in the cast below and do the same.
    Coded r;
    H* h = nullptr;
    r.rc = init(&h, bits);
    if (r.rc != 0) return r;
    std::vector<unsigned char> buf(outPiece);
    const auto* base = reinterpret_cast<const unsigned char*>(in.data());
    size_t pos = 0;
    // The bound counts calls, not bytes. It grows with the input so that one-byte pieces can
    // finish, and the constant leaves room for short streams that expand a lot.
    const size_t guardMax = in.size() * 8 + 100000;
    for (size_t guard = 0;; ++guard) {
        if (guard > guardMax) {
            r.rc = -1;  // no progress
            break;
        }
        // Once `pos` reaches the end of `in` this is 0, and a zero length is how the end of input
        // is announced to the codec.
        const size_t len = std::min(inPiece, in.size() - pos);
        uint16_t w = 0;
        int st = 0;
        const int rc = data(h, base + pos, static_cast<uint16_t>(len), buf.data(), outPiece, &w, &st);
        // Nothing is taken from `buf` here, so a codec has to hand over its last bytes with
        // CM_STATUS_OUTPUT before it reports the finish.
        if (st == CM_STATUS_FINISHED && (rc == CM_RC_OK || rc == CM_RC_END)) break;
        if (rc != CM_RC_OK) {
            r.rc = rc;
            break;
        }
        // `pos` stays put in this branch, so the next call offers the same input piece again. The
        // codec has to remember how far into it it had read.
        if (st == CM_STATUS_OUTPUT) {
            r.out.append(reinterpret_cast<const char*>(buf.data()), w);
        } else if (st == CM_STATUS_NEED_INPUT) {
            if (len == 0) {
                r.rc = -2;  // asked for input after the end was announced
                break;
            }
            // Only a request for more input releases the current piece, and it releases the whole
            // of it.
            pos += len;
        } else {
            r.rc = -3;
            break;
        }
    }
    end(h);
    return r;
}

// `bits` ends up in the low bits of the third header byte, so 12 gives 0x8C and 16 gives 0x90.
Coded compressCm(const std::string& in, int bits, size_t inPiece = 65535, uint16_t outPiece = 65535) {
    return drive<ZabCompHandle>(cmInitCompress, cmCompressData, cmEndCompress, in, bits, inPiece, outPiece);
}
// Here `bits` is the widest stream the handle accepts. The width itself comes from the stream
// header, so a wider handle reads a narrower stream.
Coded expandCm(const std::string& in, int bits, size_t inPiece = 65535, uint16_t outPiece = 65535) {
    return drive<ZabExpandHandle>(cmInitExpand, cmExpandData, cmEndExpand, in, bits, inPiece, outPiece);
}

// Byte offset of the first clear group in a stream of width m: the codes of widths 9..m fill whole
// groups (2^(w-1) codes of w bits each) before the table is full.
size_t firstClearOffset(int m) {
    // Starts after the three header bytes. For m = 12 the widths add 288, 640, 1408 and 3072
    // bytes, so the clear group begins at 5411; for m = 16 it begins at 122659.
    size_t off = 3;
    for (int w = 9; w <= m; ++w) off += static_cast<size_t>(w) << (w - 4);
    return off;
}

struct Sample {
    const char* name;
    std::string data;
};

// Built on the first call and then shared by reference by the tests that loop over it, so the
// large strings are generated once. The mixed entry changes its kind of data midway, so strings
// learned from one part meet different data in the next.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> s = {
        {"text", textBytes(300000, 1)},
        {"random", randomBytes(300000, 2)},  // several clears even at 16 bits
        {"repetitive", repetitiveBytes(400000)},
        {"mixed", textBytes(50000, 3) + randomBytes(90000, 4) + repetitiveBytes(20000) + textBytes(40000, 5)},
    };
    return s;
}

// Works on its own copy, so the caller's stream keeps its flags. The stream must have at least
// three bytes, which is why callers assert the size first.
std::string setFlag(std::string s, unsigned char flag) {
    s[2] = static_cast<char>(static_cast<unsigned char>(s[2]) | flag);
    return s;
}

// Packs 9-bit codes least significant bit first; after a clear code the group is padded to its
// nine bytes, as every reader starts a new group there.
std::string packCodes9(const std::vector<int>& codes, unsigned char flags = 0x80 | 16) {
    std::string s = {'\xF1', '\xD9', static_cast<char>(flags)};
    std::vector<unsigned char> group;
    uint32_t acc = 0;
    int nbits = 0;
    auto flushGroup = [&](bool whole) {
        // Fewer than eight bits can be left over at this point, so one byte holds them, with zeros
        // above.
        if (nbits > 0) group.push_back(static_cast<unsigned char>(acc));
        acc = 0;
        nbits = 0;
        if (whole) group.resize(9, 0);
        s.append(group.begin(), group.end());
        group.clear();
    };
    for (int c : codes) {
        acc |= static_cast<uint32_t>(c) << nbits;
        nbits += 9;
        while (nbits >= 8) {
            group.push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            nbits -= 8;
        }
        if (c == 256) flushGroup(true);
    }
    // The last group stays short, as at the end of a real stream, so a reader must cope with a
    // group of fewer than nine bytes.
    flushGroup(false);
    return s;
}

// The size test has to come first, since `std::equal` would otherwise read past the end of `of`.
// An empty `p` counts as a prefix.
bool isPrefix(const std::string& p, const std::string& of) {
    return p.size() <= of.size() && std::equal(p.begin(), p.end(), of.begin());
}

}  // namespace

// Each stream is read twice, first as written and then with 0x40 set, so both ways of handling a
// clear group run on identical codes. The second read uses the widest handle and so also relies on
// the width in the header. Data is compared through EXPECT_TRUE because EXPECT_EQ would print both
// large strings on a mismatch.
TEST(LzwCodec, RoundTripAtEveryWidthWithBothReaders) {
    for (const auto& s : samples()) {
        for (int bits = CM_MIN_BITS; bits <= CM_MAX_BITS; ++bits) {
            SCOPED_TRACE(std::string(s.name) + " bits " + std::to_string(bits));
            const Coded c = compressCm(s.data, bits);
            ASSERT_EQ(c.rc, 0);
            ASSERT_GE(c.out.size(), 3u);
            EXPECT_EQ(static_cast<unsigned char>(c.out[0]), 0xF1);
            EXPECT_EQ(static_cast<unsigned char>(c.out[1]), 0xD9);
            EXPECT_EQ(static_cast<unsigned char>(c.out[2]), 0x80 | bits);
            const Coded older = expandCm(c.out, bits);  // 0x40 clear: the older generation's reader
            ASSERT_EQ(older.rc, 0);
            EXPECT_TRUE(older.out == s.data);
            // Our clear groups carry the classic padding, so the newer reader gets the same data.
            const Coded newer = expandCm(setFlag(c.out, 0x40), CM_MAX_BITS);
            ASSERT_EQ(newer.rc, 0);
            EXPECT_TRUE(newer.out == s.data);
        }
    }
}

// A single missing tool skips the whole test before any stream is made, so a pass means both tools
// read each stream.
TEST(LzwCodec, ClassicExpandersReadOurStreams) {
    struct Peer {
        const char* path;
        std::vector<std::string> argv;
    };
    const Peer peers[] = {{kGzip, {kGzip, "-d", "-c"}}, {kCompress, {kCompress, "-d", "-c"}}};
    for (const auto& p : peers) {
        if (!peerAvailable(p.path)) GTEST_SKIP() << p.path << " is not installed";
    }
    for (const auto& s : samples()) {
        for (int bits = 12; bits <= 16; ++bits) {
            const Coded c = compressCm(s.data, bits);
            ASSERT_EQ(c.rc, 0);
            const std::string classic = toClassic(c.out);
            for (const auto& p : peers) {
                SCOPED_TRACE(std::string(s.name) + " bits " + std::to_string(bits) + " " + p.path);
                const PeerRun r = runPeer(p.argv, classic);
                ASSERT_TRUE(r.started);
                EXPECT_EQ(r.exitCode, 0);
                EXPECT_TRUE(r.out == s.data) << "peer gave " << r.out.size() << " bytes of " << s.data.size();
            }
        }
    }
}

// The opposite direction: the tool writes, its magic is replaced so that our reader accepts the
// header, and 0x40 selects the matching treatment of clear groups. The size check protects
// `setFlag`, which writes to the third byte.
TEST(LzwCodec, ExpandsClassicCompressorOutput) {
    if (!peerAvailable(kCompress)) GTEST_SKIP() << kCompress << " is not installed";
    for (const auto& s : samples()) {
        for (int bits = 12; bits <= 16; ++bits) {
            SCOPED_TRACE(std::string(s.name) + " bits " + std::to_string(bits));
            const PeerRun r = runPeer({kCompress, "-c", "-b", std::to_string(bits)}, s.data);
            ASSERT_TRUE(r.started);
            ASSERT_LE(r.exitCode, 2);  // 2: output written but larger than the input
            ASSERT_GE(r.out.size(), 3u);
            // The classic writer is of the newer generation: its flag tells our reader so.
            const std::string ours = setFlag(withMagic(r.out, 0xF1, 0xD9), 0x40);
            const Coded e = expandCm(ours, CM_MAX_BITS);
            ASSERT_EQ(e.rc, 0);
            EXPECT_TRUE(e.out == s.data);
        }
    }
}

// The small input must match to the last byte. For the large one only the bytes before our first
// clear are compared, since from there on the two writers may clear at different times.
TEST(LzwCodec, SameBytesAsClassicCompressorUntilFirstClear) {
    if (!peerAvailable(kCompress)) GTEST_SKIP() << kCompress << " is not installed";
    const std::string small = textBytes(6000, 9);  // never fills a 12-bit table
    const std::string fills = randomBytes(200000, 10);
    for (int bits = 12; bits <= 16; ++bits) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        {
            const Coded c = compressCm(small, bits);
            const PeerRun r = runPeer({kCompress, "-c", "-b", std::to_string(bits)}, small);
            ASSERT_EQ(c.rc, 0);
            ASSERT_TRUE(r.started);
            EXPECT_TRUE(toClassic(c.out) == r.out);
        }
        const Coded c = compressCm(fills, bits);
        const PeerRun r = runPeer({kCompress, "-c", "-b", std::to_string(bits)}, fills);
        ASSERT_EQ(c.rc, 0);
        ASSERT_TRUE(r.started);
        const size_t clearAt = firstClearOffset(bits);
        // Needs the whole clear group, which is `bits` bytes long, to be present before its first
        // bytes are looked at.
        ASSERT_GT(c.out.size(), clearAt + bits);
        ASSERT_GT(r.out.size(), clearAt);
        // Our table is full here: the clear code (256, least significant bits first) opens a group.
        EXPECT_EQ(static_cast<unsigned char>(c.out[clearAt]), 0x00);
        // The code 256 is 0x100, so its low byte is 0x00 and the next byte starts with a 1. Below
        // 16 bits the rest of this byte belongs to the next code position, so 0x01 also shows that
        // the padding there is zero.
        EXPECT_EQ(static_cast<unsigned char>(c.out[clearAt + 1]), 0x01);
        EXPECT_TRUE(toClassic(c.out).compare(0, clearAt, r.out, 0, clearAt) == 0);
    }
}

// The stream must depend on the data and width alone, not on where calls split it. At 12 bits the
// splits also fall around clear groups. At 16 bits no clear can occur, because 60000 input bytes
// give fewer than the 65280 codes that fill the table.
TEST(LzwCodec, PiecesOfAnySizeGiveTheSameStream) {
    const std::string data = textBytes(30000, 11) + randomBytes(30000, 12);  // clears at 12 bits
    struct Split {
        size_t inPiece;
        uint16_t outPiece;
    };
    const Split splits[] = {{1, CM_MIN_OUT_LEN}, {1, 65535}, {7, 100}, {4096, CM_MIN_OUT_LEN}, {65535, 18}};
    for (int bits : {12, 16}) {
        const Coded whole = compressCm(data, bits);
        ASSERT_EQ(whole.rc, 0);
        for (const auto& sp : splits) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " in " + std::to_string(sp.inPiece) + " out " +
                         std::to_string(sp.outPiece));
            const Coded c = compressCm(data, bits, sp.inPiece, sp.outPiece);
            ASSERT_EQ(c.rc, 0);
            EXPECT_TRUE(c.out == whole.out);
            const Coded e = expandCm(whole.out, bits, sp.inPiece, sp.outPiece);
            ASSERT_EQ(e.rc, 0);
            EXPECT_TRUE(e.out == data);
        }
    }
}

TEST(LzwCodec, EmptyAndTinyStreams) {
    // Compressing nothing writes nothing at all, not even the header.
    ZabCompHandle* c = nullptr;
    ASSERT_EQ(cmInitCompress(&c, 16), 0);
    unsigned char out[64];
    // Starts at a nonzero value so that the check for 0 below proves the call wrote it.
    uint16_t w = 99;
    int st = 0;
    EXPECT_EQ(cmCompressData(c, nullptr, 0, out, sizeof out, &w, &st), CM_RC_OK);
    EXPECT_EQ(st, CM_STATUS_FINISHED);
    EXPECT_EQ(w, 0);
    // The first finish reports CM_RC_OK and a repeated call CM_RC_END, both with the finished
    // status. This is why `drive` accepts either code.
    EXPECT_EQ(cmCompressData(c, nullptr, 0, out, sizeof out, &w, &st), CM_RC_END);
    EXPECT_EQ(st, CM_STATUS_FINISHED);
    cmEndCompress(c);

    // Expanding nothing is an empty stream.
    ZabExpandHandle* e = nullptr;
    ASSERT_EQ(cmInitExpand(&e, 16), 0);
    EXPECT_EQ(cmExpandData(e, nullptr, 0, out, sizeof out, &w, &st), CM_RC_OK);
    EXPECT_EQ(st, CM_STATUS_FINISHED);
    EXPECT_EQ(cmExpandData(e, nullptr, 0, out, sizeof out, &w, &st), CM_RC_END);
    cmEndExpand(e);

    // One byte: the header and one 9-bit code in two bytes.
    for (int bits : {12, 16}) {
        const Coded one = compressCm("q", bits);
        ASSERT_EQ(one.rc, 0);
        // 'q' is 0x71, so its 9-bit code fills one byte and leaves a single zero bit for the
        // second. Codes start at 9 bits whatever the maximum width. The explicit lengths keep the
        // zero byte in the expected string.
        EXPECT_EQ(one.out,
                  std::string("\xF1\xD9", 2) + static_cast<char>(0x80 | bits) + std::string("q\0", 2));
        EXPECT_EQ(expandCm(one.out, bits).out, "q");
    }
    // A header alone is an empty stream.
    const Coded hdr = expandCm(std::string("\xF1\xD9\x90", 3), 16);
    EXPECT_EQ(hdr.rc, 0);
    EXPECT_EQ(hdr.out, "");
}

// One-byte pieces spread the header over several calls, and the result must be the same as when it
// arrives whole. Streams that end inside the header are reported as not compressed, unlike an
// empty input, which is a valid empty stream.
TEST(LzwCodec, HeaderChecks) {
    const std::string text = textBytes(40000, 13);
    const std::string at12 = compressCm(text, 12).out;
    const std::string at16 = compressCm(text, 16).out;
    struct Case {
        const char* what;
        std::string stream;
        int handleBits;
        int rc;
    };
    const Case cases[] = {
        {"narrower stream, wider handle", at12, 16, CM_RC_OK},
        {"wider stream than the handle", at16, 12, CM_RC_INVALID_BITS},
        {"classic magic", toClassic(at12), 16, CM_RC_NOT_COMPRESSED},
        {"plain text", "hello world", 16, CM_RC_NOT_COMPRESSED},
        {"first magic byte only", "\xF1", 16, CM_RC_NOT_COMPRESSED},
        {"magic without flags", "\xF1\xD9", 16, CM_RC_NOT_COMPRESSED},
        {"width below nine", std::string("\xF1\xD9\x88", 3) + at12.substr(3), 16, CM_RC_INVALID_BITS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t piece : {size_t{1}, size_t{65535}}) {
            const Coded e = expandCm(c.stream, c.handleBits, piece);
            EXPECT_EQ(e.rc, c.rc);
            if (c.rc == CM_RC_OK) {
                EXPECT_TRUE(e.out == text);
            }
        }
    }
}

// The input has no valid magic, yet the expander must report the small output piece, so that check
// comes before the header is judged.
TEST(LzwCodec, OutputPiecesBelowSeventeenBytesAreRefused) {
    ZabCompHandle* c = nullptr;
    ZabExpandHandle* e = nullptr;
    ASSERT_EQ(cmInitCompress(&c, 16), 0);
    ASSERT_EQ(cmInitExpand(&e, 16), 0);
    const unsigned char in[] = "abcabcabc";
    unsigned char out[CM_MIN_OUT_LEN];
    uint16_t w = 0;
    int st = 0;
    EXPECT_EQ(cmCompressData(c, in, 9, out, CM_MIN_OUT_LEN - 1, &w, &st), CM_RC_SMALL_OUTPUT);
    EXPECT_EQ(cmExpandData(e, in, 9, out, CM_MIN_OUT_LEN - 1, &w, &st), CM_RC_SMALL_OUTPUT);
    // The refusal leaves the handle untouched.
    EXPECT_EQ(cmCompressData(c, in, 9, out, CM_MIN_OUT_LEN, &w, &st), CM_RC_OK);
    EXPECT_EQ(st, CM_STATUS_NEED_INPUT);
    cmEndCompress(c);
    cmEndExpand(e);
}

TEST(LzwCodec, CorruptCodesFailAndStayFailed) {
    struct Case {
        const char* what;
        std::vector<int> codes;
        int rc;
        const char* out;  // expected output when rc is 0
    };
    // After 'A' the next free code is 257, so reading 257 at once means the previous string plus
    // its own first byte, "AA", and the output is "AAA". After 'A', 'B' only 257 is defined, so
    // 258 would still be allowed but 259 is not. In the stale string case 258 was "BC" before the
    // clear and means nothing after it.
    const Case cases[] = {
        {"repeat of the string being defined", {'A', 257}, CM_RC_OK, "AAA"},
        {"clear then a literal", {'A', 'B', 256, 'C', 'D'}, CM_RC_OK, "ABCD"},
        {"first code is the clear code", {256, 'A'}, CM_RC_CORRUPT, nullptr},
        {"first code not a literal", {300}, CM_RC_CORRUPT, nullptr},
        {"code above the next free code", {'A', 'B', 259}, CM_RC_CORRUPT, nullptr},
        {"string code right after a clear", {'A', 'B', 'C', 256, 258}, CM_RC_CORRUPT, nullptr},
        {"clear right after a clear", {'A', 256, 256, 'B'}, CM_RC_CORRUPT, nullptr},
    };
    for (const auto& c : cases) {
        for (unsigned char flags : {0x90, 0xD0}) {  // the older and the newer generation's reader
            SCOPED_TRACE(std::string(c.what) + " flags " + std::to_string(flags));
            const std::string stream = packCodes9(c.codes, flags);
            for (size_t piece : {size_t{1}, size_t{65535}}) {
                const Coded e = expandCm(stream, 16, piece);
                EXPECT_EQ(e.rc, c.rc);
                // Failing cases carry a null here, so what was put out before the error is left
                // unchecked.
                if (c.out) {
                    EXPECT_EQ(e.out, c.out);
                }
            }
        }
    }
    // After a failure every call repeats it.
    ZabExpandHandle* e = nullptr;
    ASSERT_EQ(cmInitExpand(&e, 16), 0);
    // Three 9-bit codes take four bytes, so with the header this is a seven-byte stream that ends
    // in an incomplete group.
    const std::string bad = packCodes9({'A', 'B', 300});
    unsigned char out[64];
    uint16_t w = 0;
    int st = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bad.data());
    EXPECT_EQ(cmExpandData(e, in, static_cast<uint16_t>(bad.size()), out, sizeof out, &w, &st), CM_RC_OK);
    EXPECT_EQ(st, CM_STATUS_NEED_INPUT);  // the short last group is read once the end is announced
    EXPECT_EQ(cmExpandData(e, nullptr, 0, out, sizeof out, &w, &st), CM_RC_CORRUPT);
    EXPECT_EQ(cmExpandData(e, nullptr, 0, out, sizeof out, &w, &st), CM_RC_CORRUPT);
    // Offering input again after the failure must not restart the handle.
    EXPECT_EQ(cmExpandData(e, in, static_cast<uint16_t>(bad.size()), out, sizeof out, &w, &st),
              CM_RC_CORRUPT);
    cmEndExpand(e);
}

// A stream cut anywhere after the header is no error: the reader returns what the complete codes
// give and drops a partial one. The first cut leaves the header alone and so yields empty output.
TEST(LzwCodec, TruncatedStreamsGiveAPrefixOfTheData) {
    const std::string data = textBytes(30000, 14) + randomBytes(20000, 15);
    for (int bits : {12, 16}) {
        const std::string stream = compressCm(data, bits).out;
        // Full-width groups are 12 or 16 bytes long and 97 leaves a remainder of 1 for both, so
        // successive cuts move through each position within a group.
        for (size_t cut = 3; cut < stream.size(); cut += 97) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " cut " + std::to_string(cut));
            const Coded e = expandCm(stream.substr(0, cut), bits);
            ASSERT_EQ(e.rc, 0);
            EXPECT_TRUE(isPrefix(e.out, data));
            EXPECT_LT(e.out.size(), data.size());
        }
    }
}

// Covers widths 16 and 12, each with and without 0x40. Random codes may happen to be valid, so
// success and corruption both pass, but the negative codes from `drive` do not: the reader must
// neither stall nor ask for input after the end.
TEST(LzwCodec, GarbageAfterAHeaderEndsCleanly) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        for (unsigned char flags : {0x90, 0xD0, 0x8C, 0xCC}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " flags " + std::to_string(flags));
            const std::string stream =
                std::string("\xF1\xD9", 2) + static_cast<char>(flags) + randomBytes(3000, seed);
            // Gives input pieces of 1 to 500 bytes, 38 for seed 1, and output pieces slightly
            // above the minimum, so the splits differ from seed to seed.
            const Coded e = expandCm(stream, 16, 1 + seed * 37 % 500, CM_MIN_OUT_LEN + seed % 50);
            EXPECT_TRUE(e.rc == CM_RC_OK || e.rc == CM_RC_CORRUPT) << e.rc;
        }
    }
}

// The older generation of writers sometimes ended a clear group right after the clear code instead
// of writing the group whole; the reader for its streams tells the two apart.
TEST(LzwCodec, OlderReaderAcceptsClearGroupsWithoutPadding) {
    // Enough random data to fill even the 16-bit table, followed by text so that decoding must go
    // on correctly after the shortened groups.
    const std::string data = randomBytes(120000, 16) + textBytes(20000, 17);
    for (int bits = 12; bits <= 16; ++bits) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        const std::string padded = compressCm(data, bits).out;
        const size_t first = firstClearOffset(bits);
        // The distance between clears is constant because each clear restarts the codes at 9 bits.
        // At 12 bits it is 5408 + 12 = 5420, so clears sit at 5411, 10831 and so on.
        const size_t segment = first - 3 + bits;  // codes of one table fill and the clear group
        std::string cut = padded.substr(0, 3);
        size_t from = 3;
        int clears = 0;
        // `from` marks the first byte not yet copied. The condition stops at a clear group that
        // has no data after it.
        for (size_t at = first; at + bits < padded.size(); at += segment, ++clears) {
            ASSERT_EQ(static_cast<unsigned char>(padded[at]), 0x00);
            ASSERT_EQ(static_cast<unsigned char>(padded[at + 1]), 0x01);
            // Keeps the two bytes that hold the clear code and skips the other `bits` - 2, which
            // are ten bytes of padding at 12 bits.
            cut.append(padded, from, at + 2 - from);
            from = at + bits;
        }
        cut.append(padded, from, std::string::npos);
        // Without at least one clear, `cut` would equal `padded` and the test would show nothing.
        ASSERT_GE(clears, 1);
        const Coded e = expandCm(cut, bits);
        ASSERT_EQ(e.rc, 0);
        EXPECT_TRUE(e.out == data);
    }
}
