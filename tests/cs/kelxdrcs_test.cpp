// The catalog records on the wire: each record's bytes at each protocol level written out by hand,
// decode-then-encode round trips, every truncation of a record failing and releasing cleanly (the
// sanitizers report any leak), the limits on texts, counts and codes from the peer, and the byte
// image that the field limits carry through their later parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cs/kelxdrcs_wire.h"
#include "kelxdrcs.h"

namespace {

using kelxdrcstest::Bytes;
using kelxdrcstest::Dup;
using kelxdrcstest::Wire;

// The level constants are cumulative: each ORs its own bit into the one before, so a stream at
// k2210 also carries the 2114, 2208 and 2209 bits. Plain 0 in the tests below means a stream with
// none of them.
constexpr uint32_t k2114 = ZABXDR_VERSION_2114;
constexpr uint32_t k2208 = k2114 | ZABXDR_VERSION_2208;
constexpr uint32_t k2209 = k2208 | ZABXDR_VERSION_2209;
constexpr uint32_t k2210 = k2209 | ZABXDR_VERSION_2210;

// N is deduced from the array, so a plain pointer does not compile here. snprintf cuts the text to
// N - 1 characters and writes the terminator, which keeps an overlong sample value from running
// into the next member.
template <size_t N>
void Put(char (&a)[N], const char* s) {
    std::snprintf(a, N, "%s", s);
}

using RecTest = kelxdrcstest::StreamTest;

// ======== Scalars and dates ========

TEST_F(RecTest, DatesByLevel) {
    // Value and decoded are separate because the trip loses data below 2210: (1 << 32) + 5 goes
    // out as 0x7FFFFFFF and returns as 2147483647. At 2210 the same value is sent as the high unit
    // 1 and the low unit 5 and comes back whole.
    struct Case {
        const char* what;
        uint32_t levels;
        int64_t value;
        Bytes wire;
        int64_t decoded;
    } cases[] = {
        {"2210 sends the full value", k2210, (int64_t{1} << 32) + 5, Wire().U(1).U(5),
         (int64_t{1} << 32) + 5},
        {"2210 sends -1 in two units", k2210, -1, Wire().U(0xFFFFFFFF).U(0xFFFFFFFF), -1},
        {"below 2210 a large value is the top of the range", k2209, (int64_t{1} << 32) + 5,
         Wire().U(0x7FFFFFFF), 2147483647},
        {"below 2210 -1 is one unit and sign-extends back", k2209, -1, Wire().U(0xFFFFFFFF), -1},
        {"below 2210 a value under INT32_MIN is INT32_MIN", 0, -(int64_t{1} << 32) - 5, Wire().U(0x80000000),
         std::numeric_limits<int32_t>::min()},
        {"INT64_MIN too", k2114, std::numeric_limits<int64_t>::min(), Wire().U(0x80000000),
         std::numeric_limits<int32_t>::min()},
        {"INT32_MIN itself", 0, std::numeric_limits<int32_t>::min(), Wire().U(0x80000000),
         std::numeric_limits<int32_t>::min()},
        {"a small date is its own unit", 0, 19000, Wire().U(19000), 19000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Levels(c.levels);
        // The converters take a pointer to a mutable value, in encode mode too, so the const case
        // is copied first.
        ZabDateType v = c.value;
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDateType(x, &v); }), c.wire);
        ZabDateType back = 0;
        EXPECT_TRUE(Decode(c.wire, [&](ZabXDR* x) { return ZabXDR_ZabDateType(x, &back); }));
        EXPECT_EQ(back, c.decoded);
    }
}

TEST_F(RecTest, ScalarWidths) {
    Levels(0);
    // A signed 32-bit value goes out in two's complement, so -2 is the unit 0xFFFFFFFE.
    ZabNid nid = -2;
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabNid(x, &nid); }), Bytes(Wire().U(0xFFFFFFFE)));
    // The index fills a whole unit but is widened without its sign: 0xFFFF must not turn into
    // 0xFFFFFFFF.
    ZabIndex idx = 0xFFFF;
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabIndex(x, &idx); }), Bytes(Wire().U(0xFFFF)));
    // A character sits in the first byte of its unit with three zero bytes after it, unlike a
    // small integer, which sits in the last byte.
    ZabAnnType ann = 'N';
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabAnnType(x, &ann); }), Bytes({'N', 0, 0, 0}));
    ZabAgid agid = -7;
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabAgid(x, &agid); }), Bytes(Wire().I(-7)));
    // The top bit is set to show that the mask passes through as an unsigned unit.
    ZabUsrGrpIdPerms perms = 0x80000001;
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabUsrGrpIdPerms(x, &perms); }),
              Bytes(Wire().U(0x80000001)));

    ZabByte byte = 0;
    // The unit 0x41000000 is the bytes 41 00 00 00 on the wire, and the first of them, 0x41, is
    // 'A'.
    EXPECT_TRUE(Decode(Wire().U(0x41000000), [&](ZabXDR* x) { return ZabXDR_ZabByte(x, &byte); }));
    EXPECT_EQ(byte, 'A');
}

TEST_F(RecTest, EnumerationsRefuseUnknownCodes) {
    Levels(0);
    ZabCS rc = ZABCS_OKAY;
    // 16 is the highest return code accepted and 17 the first refused. The refused decode must
    // also leave the variable as it was, which the second check of rc shows.
    EXPECT_TRUE(Decode(Wire().U(16), [&](ZabXDR* x) { return ZabXDR_ZabCS(x, &rc); }));
    EXPECT_EQ(rc, ZABCS_VERSION);
    EXPECT_FALSE(Decode(Wire().U(17), [&](ZabXDR* x) { return ZabXDR_ZabCS(x, &rc); }));
    EXPECT_EQ(rc, ZABCS_VERSION);
    rc = ZABCS_PASSWD_CHNG;
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabCS(x, &rc); }), Bytes(Wire().U(12)));

    ZabPasswdRC prc = ZAB_PASSWD_OKAY;
    // The same edge for the password codes: 2 is the last one accepted, 3 is refused.
    EXPECT_TRUE(Decode(Wire().U(2), [&](ZabXDR* x) { return ZabXDR_ZabPasswdRC(x, &prc); }));
    EXPECT_EQ(prc, ZAB_PASSWD_USEREXIT);
    EXPECT_FALSE(Decode(Wire().U(3), [&](ZabXDR* x) { return ZabXDR_ZabPasswdRC(x, &prc); }));
}

TEST_F(RecTest, ServerSupportFromLevel2208) {
    ZabServerSupport s = 0x15;
    Levels(k2114);
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabServerSupport(x, &s); }), Bytes());
    // Below 2208 the value takes no bytes, so decoding from an empty stream succeeds and consumes
    // nothing. A caller that needs a defined value there must set it before the call.
    EXPECT_TRUE(Decode(Bytes(), [&](ZabXDR* x) { return ZabXDR_ZabServerSupport(x, &s); }));
    EXPECT_EQ(s, 0x15u) << "a decoded value keeps what it held";
    Levels(k2208);
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabServerSupport(x, &s); }), Bytes(Wire().U(0x15)));
    // 0x300 shares no bit with the 0x15 held before, so the result shows that decoding replaces
    // the old value and does not merge bits into it.
    EXPECT_TRUE(Decode(Wire().U(0x300), [&](ZabXDR* x) { return ZabXDR_ZabServerSupport(x, &s); }));
    EXPECT_EQ(s, 0x300u);
}

// ======== Server and session records ========

TEST_F(RecTest, ServerPrefix) {
    ZabServer srvr{};
    // Members that are sent and members that are not both get nonzero values, so a converter that
    // sends one too many changes the bytes and fails the comparison with head.
    srvr.con_info.flags1 = 0x40100001;
    srvr.con_info.flags2 = 0x41;  // not part of the prefix
    srvr.clnt_flags = 0x9;
    srvr.os_clnt = {ZAB_OS_LINUX, 819};
    srvr.os_srvr = {3, 500};  // not part of the prefix
    Put(srvr.msg_info.userid, "ALICE");
    Put(srvr.msg_info.acct_info, "dept 7");
    srvr.msg_info.log_id = 1234;
    Put(srvr.name, "archive1");  // not part of the prefix
    // The prefix in wire order: the first flag word, the client flags, the client's system and its
    // version, the user id, the accounting text and the log id. The security record's presence
    // unit follows directly.
    Bytes head = Wire().U(0x40100001).U(0x9).U(ZAB_OS_LINUX).U(819).T("ALICE").T("dept 7").I(1234);

    Check<ZabXDR_ZabServer>("without security record", k2210, srvr, Wire().Raw(head).Absent());

    // The old security record sends last_used as its low 32 bits at every level.
    for (uint32_t levels : {0u, k2210}) {
        // Check ends by releasing what the record owns, so the security record and its text are
        // allocated again for each level. Both come from the heap because free mode hands them
        // back.
        srvr.sec_id = static_cast<ZabSecId*>(std::calloc(1, sizeof(ZabSecId)));
        *srvr.sec_id = {7, Dup("7,3,0"), 0x0044, (int64_t{1} << 32) + 5, 600};
        // The date (1 << 32) + 5 shrinks to the unit 5 even at k2210, where a ZabSecId sent on its
        // own takes two units for it. The time-out 600 has no place in either form.
        Check<ZabXDR_ZabServer>("with security record", levels, srvr,
                                Wire().Raw(head).Present().I(7).T("7,3,0").U(0x44).U(5));
        EXPECT_EQ(srvr.sec_id, nullptr) << "free mode releases the security record";
    }

    // Decoding sign-extends the unit and allocates the record.
    ZabServer dec{};
    Levels(k2210);
    // The null text must give a null ids pointer and not an empty string. The last unit,
    // 0xFFFFFFF0, is 16 below 2^32 and so reads back as -16.
    ASSERT_TRUE(Decode(Wire().Raw(head).Present().I(7).NullText().U(0).U(0xFFFFFFF0),
                       [&](ZabXDR* x) { return ZabXDR_ZabServer(x, &dec); }));
    ASSERT_NE(dec.sec_id, nullptr);
    EXPECT_EQ(dec.sec_id->last_used, -16);
    EXPECT_EQ(dec.sec_id->ids, nullptr);
    // No unit on the wire carries the time-out, so this zero shows that the newly allocated record
    // starts out cleared.
    EXPECT_EQ(dec.sec_id->usr_time_out, 0);
    EXPECT_STREQ(dec.msg_info.acct_info, "dept 7");
    // A decoded record owns its allocations until a free pass. That pass returns 1 and also nulls
    // the pointer, so the caller is not left with a stale one.
    EXPECT_EQ(ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabServer>, &dec), 1);
    EXPECT_EQ(dec.sec_id, nullptr);
}

TEST_F(RecTest, SecurityAndSystemRecords) {
    // Both records hold a date whose width depends on the level, so each case carries one expected
    // image per record. In the system record 900 is the units 0 and 900 at 2210, and the single
    // unit 900 at 2209.
    struct Case {
        const char* what;
        uint32_t levels;
        Bytes sec_wire;
        Bytes sys_wire;
    } cases[] = {
        {"level 2210: dates in two units", k2210, Wire().I(12).T("12,4").U(0x8).U(0).U(1700000000),
         Wire().I(-1).U(6).U(0).U(900).U(0xFF).U(0x3).U(0x1)},
        {"level 2209: dates in one unit", k2209, Wire().I(12).T("12,4").U(0x8).U(1700000000),
         Wire().I(-1).U(6).U(900).U(0xFF).U(0x3).U(0x1)},
    };
    for (const Case& c : cases) {
        // Built inside the loop because Check releases ids each time. The time-out 3600 appears in
        // neither image: the record ends with the date.
        ZabSecId sec{12, Dup("12,4"), 0x8, 1700000000, 3600};
        Check<ZabXDR_ZabSecId>(c.what, c.levels, sec, c.sec_wire);
        EXPECT_EQ(sec.ids, nullptr);
        ZabSystem sys{-1, 6, 900, 0xFF, 0x3, 0x1};
        Check<ZabXDR_ZabSystem>(c.what, c.levels, sys, c.sys_wire);
    }
}

// ======== Users, groups, printers, storage ========

ZabUser SampleUser() {
    // Texts that are not set here stay empty from the value initialization, and each still appears
    // in UserHead as an empty text. A member added to the record needs its place in both
    // functions.
    ZabUser u{};
    u.uid = 7;
    Put(u.userid, "ALICE");
    Put(u.passwd, "secret1");
    Put(u.desc, "Clerk");
    Put(u.name, "Alice Ames");
    Put(u.company, "ACME");
    Put(u.addr4, "Zurich");
    Put(u.room, "3.14");
    Put(u.phone, "555-0100");
    Put(u.cover_page, "cover");
    u.pid = 3;
    u.admin = 0x0044;
    u.last_pw_chng = 1700000000;
    u.time_out = -1;
    u.id_perms = 0x10;
    return u;
}

// The part of a user that is the same at every level tested, ending at the admin mask 0x44. The
// date comes next and changes width with the level, so each caller appends it and whatever
// follows.
Bytes UserHead() {
    return Wire()
        .I(7)
        .T("ALICE")
        .T("secret1")
        .T("Clerk")
        .T("Alice Ames")
        .T("")  // acct_info
        .T("ACME")
        .T("")  // title
        .T("")
        .T("")
        .T("")
        .T("Zurich")
        .T("")  // dept
        .T("")  // building
        .T("3.14")
        .T("555-0100")
        .T("")  // fax
        .T("cover")
        .I(3)
        .U(0x44);
}

TEST_F(RecTest, UserByLevel) {
    ZabUser u = SampleUser();
    Check<ZabXDR_ZabUser>("2209 ends after last_pw_chng", k2209, u, Wire().Raw(UserHead()).U(1700000000));
    u = SampleUser();
    // At 2210 the date becomes two units, and the time-out of -1 also travels as 64 bits, which
    // gives the two 0xFFFFFFFF units. The permissions 0x10 close the record.
    Check<ZabXDR_ZabUser>("2210 adds time_out and id_perms", k2210, u,
                          Wire().Raw(UserHead()).U(0).U(1700000000).U(0xFFFFFFFF).U(0xFFFFFFFF).U(0x10));

    // A level-2209 record decodes without touching the later members.
    ZabUser dec{};
    // 42 is a marker: it survives only if the decoder leaves time_out alone when the level does
    // not carry it.
    dec.time_out = 42;
    Levels(k2209);
    ASSERT_TRUE(
        Decode(Wire().Raw(UserHead()).U(1700000000), [&](ZabXDR* x) { return ZabXDR_ZabUser(x, &dec); }));
    EXPECT_STREQ(dec.passwd, "secret1");
    EXPECT_EQ(dec.last_pw_chng, 1700000000);
    EXPECT_EQ(dec.time_out, 42);
}

TEST_F(RecTest, GroupsPrintersAndOwners) {
    ZabGroup g{5, 7, "", ""};
    Put(g.name, "tellers");
    Put(g.desc, "Front office");
    Check<ZabXDR_ZabGroup>("group", 0, g, Wire().I(5).I(7).T("tellers").T("Front office"));

    // The user id -1 and a mask with its two top bits set check that neither is altered on the way
    // through its unit.
    ZabUsrGrpId o{5, -1, 0xC0000000};
    Check<ZabXDR_ZabUsrGrpId>("owner row", 0, o, Wire().I(5).I(-1).U(0xC0000000));

    ZabPrinter p{};
    p.pid = 9;
    Put(p.name, "floor2");
    Put(p.queue, "lp2");
    p.type = 'P';
    Check<ZabXDR_ZabPrinter>("printer", 0, p, Wire().I(9).T("floor2").T("").T("lp2").B('P'));

    ZabPrinterOptions po{};
    po.id = 0;
    Put(po.name, "duplex");
    po.type = 'F';
    // The options text is a heap string of its own, unlike the fixed arrays above, so the free
    // pass in Check has to release it and null the pointer.
    po.buf = Dup("[PRINT]\nDUPLEX=1\n");
    Check<ZabXDR_ZabPrinterOptions>("printer options", 0, po,
                                    Wire().I(0).T("duplex").B('F').T("[PRINT]\nDUPLEX=1\n"));
    EXPECT_EQ(po.buf, nullptr);
}

TEST_F(RecTest, StorageSetWithNodes) {
    ZabStorageSet s{};
    s.sid = 4;
    Put(s.name, "primary");
    Put(s.desc, "Disk");
    s.type = 'L';
    s.node_num = 2;
    // The count and the array must agree: node_num tells both the encoder and the free pass how
    // many nodes to walk.
    s.nodes = static_cast<ZabStorageNode*>(std::calloc(2, sizeof(ZabStorageNode)));
    s.nodes[0].nid = 1;
    Put(s.nodes[0].name, "n1");
    Put(s.nodes[0].logon, "svc");
    Put(s.nodes[0].passwd, "pw1");
    Put(s.nodes[0].hostname, "store1.example");
    s.nodes[0].status = 0x3;
    s.nodes[0].sec_nid = -1;
    // The pointer aims at a stack object of another type on purpose. Following it would put
    // foreign bytes on the wire, and freeing it would be an invalid free that the sanitizers
    // report.
    s.nodes[0].srvr = reinterpret_cast<ZabServer*>(&s);  // never sent, never freed
    s.nodes[1].nid = 2;
    Put(s.nodes[1].name, "n2");
    // The count 2 comes before the nodes, and the nodes follow back to back. The second has only
    // its id and name set, yet sends its empty texts and zero units in full, so every node has the
    // same sequence of members.
    Check<ZabXDR_ZabStorageSet>("two nodes", 0, s,
                                Wire()
                                    .I(4)
                                    .T("primary")
                                    .T("Disk")
                                    .B('L')
                                    .U(2)
                                    .U(1)
                                    .T("n1")
                                    .T("")
                                    .T("svc")
                                    .T("pw1")
                                    .T("store1.example")
                                    .U(3)
                                    .U(0xFFFFFFFF)
                                    .U(2)
                                    .T("n2")
                                    .T("")
                                    .T("")
                                    .T("")
                                    .T("")
                                    .U(0)
                                    .U(0));
    EXPECT_EQ(s.nodes, nullptr);
}

// ======== Field values and field limits ========

TEST_F(RecTest, FieldValueByTypeLetter) {
    // The type letter is not part of the value's bytes: the caller passes it to the converter,
    // which picks the union member by it. The letters 'X' and 0 select none, so they produce no
    // bytes and still succeed. The double 2.5 is 0x4004000000000000, sent with its high half
    // first.
    struct Case {
        char type;
        ZabField value;
        Bytes wire;
    } cases[] = {
        {'B', {.b = -(int64_t{1} << 40)}, Wire().H(-(int64_t{1} << 40))},
        {'D', {.d = 2.5}, Wire().U(0x40040000).U(0)},
        {'I', {.i = -3}, Wire().I(-3)},
        {'N', {.n = -2}, Wire().U(0xFFFFFFFE)},
        {'S', {.str = nullptr}, Wire().NullText()},
        {'X', {.i = 99}, Bytes()},
        {0, {.i = 99}, Bytes()},
    };
    Levels(0);
    for (Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabField(x, &c.value, c.type); }), c.wire);
        ZabField back{};
        EXPECT_TRUE(Decode(c.wire, [&](ZabXDR* x) { return ZabXDR_ZabField(x, &back, c.type); }));
        // The decoded union is compared by encoding it again, since which member holds the value
        // depends on the letter, and a text would differ in its pointer even when the characters
        // match.
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabField(x, &back, c.type); }), c.wire);
    }
    // 'S' and 'T' share the text form. The value is duplicated for each letter because the free
    // pass releases it.
    for (char type : {'S', 'T'}) {
        ZabField v{.str = Dup("Smith")};
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabField(x, &v, type); }), Bytes(Wire().T("Smith")));
        EXPECT_EQ(Free([&](ZabXDR* x) { return ZabXDR_ZabField(x, &v, type); }), 1);
        EXPECT_EQ(v.str, nullptr);
    }
}

TEST_F(RecTest, TextBoundsFromThePeer) {
    Levels(0);
    // 255 characters is the longest field text accepted from the peer, and 256 the first length
    // refused.
    const std::string v255(255, 'v'), v256(256, 'v');
    ZabField f{};
    EXPECT_TRUE(Decode(Wire().T(v255), [&](ZabXDR* x) { return ZabXDR_ZabField(x, &f, 'S'); }));
    EXPECT_EQ(std::strlen(f.str), 255u);
    std::free(f.str);
    // The pointer is cleared after the release by hand. Otherwise the failing decode would start
    // from a dangling pointer, and the null check after it would say nothing about what the
    // decoder did.
    f.str = nullptr;
    EXPECT_FALSE(Decode(Wire().T(v256), [&](ZabXDR* x) { return ZabXDR_ZabField(x, &f, 'S'); }));
    EXPECT_EQ(f.str, nullptr);

    // The restriction and the named query share one limit: 32701 characters pass and 32702 fail.
    // Both sides are tried on each record, with the rest of the record valid, so the length alone
    // decides.
    const std::string p32701(32701, 'p'), p32702(32702, 'p');
    for (const auto& [text, ok] : {std::pair{&p32701, true}, std::pair{&p32702, false}}) {
        ZabIdApplGroup id{};
        EXPECT_EQ(Decode(Wire().I(1).U(0).U(0).U(0).T(*text),
                         [&](ZabXDR* x) { return ZabXDR_ZabIdApplGroup(x, &id); }),
                  ok);
        EXPECT_EQ(id.q_restrict != nullptr, ok);
        // The release runs after the refused decode as well as after the good one, since a failed
        // decode may leave a partly filled record behind.
        ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabIdApplGroup>, &id);
        ZabNamedQuery nq{};
        EXPECT_EQ(
            Decode(Wire().I(1).I(2).T("q").T(*text), [&](ZabXDR* x) { return ZabXDR_ZabNamedQuery(x, &nq); }),
            ok);
        ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabNamedQuery>, &nq);
    }

    // A fixed array takes at most its size with the terminator; the converter's result says why.
    ZabGroup g{};
    // Twenty characters and the terminator fill the 21 bytes of the group name; one more character
    // has no room and fails the decode.
    EXPECT_TRUE(Decode(Wire().I(1).I(2).T(std::string(20, 'g')).T(""),
                       [&](ZabXDR* x) { return ZabXDR_ZabGroup(x, &g); }));
    EXPECT_FALSE(Decode(Wire().I(1).I(2).T(std::string(21, 'g')).T(""),
                        [&](ZabXDR* x) { return ZabXDR_ZabGroup(x, &g); }));
    EXPECT_NE(X()->pri.hndl_rc, ZABICONV_OKAY);
}

// Field limits: (type, qual, what the union holds) -> the units on the wire.
struct TypeInfoCase {
    const char* what;
    char type;
    char qual;
    ZabFieldTypeInfo info;
    Bytes wire;
};

// Limits in the int ('i') or the 64-bit ('b') layout, with the formats of a date qualifier.
template <class Layout, class V>
ZabFieldTypeInfo Limits(Layout ZabFieldTypeInfo::*layout, V min, V max, const char* def_fmt,
                        const char* dspl_fmt, char def, int32_t def_i) {
    // The pointer to member selects which layout is filled. The int and the 64-bit layout use the
    // same member names but place max and the formats at different offsets, so one body serves
    // both while the bytes differ.
    ZabFieldTypeInfo t{};
    Layout& l = t.*layout;
    l.min = min;
    l.max = max;
    Put(l.qual.date.def_fmt, def_fmt);
    Put(l.qual.date.dspl_fmt, dspl_fmt);
    l.qual.date.def = static_cast<ZabFieldDateDefault>(def);
    l.qual.date.def_i = def_i;
    return t;
}

// Min and max are 4 bytes each in this layout, so the date formats begin at byte 8 of the image.
ZabFieldTypeInfo IntInfo(int32_t min, int32_t max, const char* def_fmt = "", const char* dspl_fmt = "",
                         char def = 0, int32_t def_i = 0) {
    return Limits(&ZabFieldTypeInfo::i, min, max, def_fmt, dspl_fmt, def, def_i);
}

// Here min and max take 8 bytes each, which moves the formats to byte 16.
ZabFieldTypeInfo BigInfo(int64_t min, int64_t max, const char* def_fmt = "", const char* dspl_fmt = "",
                         char def = 0, int32_t def_i = 0) {
    return Limits(&ZabFieldTypeInfo::b, min, max, def_fmt, dspl_fmt, def, def_i);
}

TEST_F(RecTest, FieldTypeInfoParts) {
    ZabFieldTypeInfo str{};
    str.str.wild = 'A';
    ZabFieldTypeInfo dec{};
    // Min is above max on purpose: the converter carries the limits as they are and does not
    // compare them.
    dec.d = {1.5, -2.0, 3};
    // "%Y-%m-%d %H": its first 8 bytes read as the 'B' part's max (little-endian) and bytes 8 and 9
    // as the 'D' part's right.
    const char* fmt = "%Y-%m-%d %H";
    // The bytes of "%Y-%m-%d" are 25 59 2D 25 6D 2D 25 64. Read as a little-endian number the last
    // byte becomes the highest, which gives 0x64252D6D252D5925. The next two characters, a space
    // (20) and a percent sign (25), give 0x2520 the same way. These expectations hold on a
    // little-endian host only.
    const int64_t fmt_max = 0x64252D6D252D5925;
    const uint16_t fmt_right = 0x2520;
    const TypeInfoCase cases[] = {
        {"S: the wild byte", 'S', 0, str, Wire().B('A')},
        {"D: min, max, right", 'D', 'Z', dec, Wire().D(1.5).D(-2.0).U(3)},
        {"I with B: min and max only", 'I', 'B', IntInfo(-1, 7), Wire().I(-1).I(7)},
        {"N with B: min and max only", 'N', 'B', IntInfo(0, 300), Wire().I(0).I(300)},
        {"I with D: the date part", 'I', 'D', IntInfo(1, 2, "%m/%d/%y", "%d.%m.%Y", 'M', -1),
         Wire().I(1).I(2).T("%m/%d/%y").T("%d.%m.%Y").B('M').I(-1)},
        {"N with T: the date part", 'N', 'T', IntInfo(0, 28800, "%H:%M"),
         Wire().I(0).I(28800).T("%H:%M").T("").B(0).I(0)},
        {"I with 0: the I, B and D parts", 'I', 0, IntInfo(1, 2, fmt),
         Wire().I(1).I(2).U(2).U(1).H(fmt_max).U(2).U(1).H(fmt_max).U(fmt_right)},
        {"N with 0: the N part, then the I part", 'N', 0, IntInfo(-1, 5),
         Wire().I(-1).I(5).I(-1).I(5).U(5).U(0xFFFFFFFF).H(0).U(5).U(0xFFFFFFFF).H(0).U(0)},
        {"B with B", 'B', 'B', BigInfo(-(int64_t{1} << 33), int64_t{1} << 40),
         Wire().H(-(int64_t{1} << 33)).H(int64_t{1} << 40)},
        {"B with C: the date part of the 64-bit layout", 'B', 'C', BigInfo(0, 99, "%c", "%x", 'D', 30),
         Wire().H(0).H(99).T("%c").T("%x").B('D').I(30)},
        {"B with 0: the D part reads the format's first bytes as right", 'B', 0, BigInfo(5, 6, "ab"),
         Wire().H(5).H(6).H(5).H(6).U(0x6261)},
        {"T: nothing", 'T', 0, IntInfo(1, 2), Bytes()},
        {"C, inside B to V but no type: nothing", 'C', 0, IntInfo(1, 2), Bytes()},
        {"A, outside B to V: nothing", 'A', 0, IntInfo(1, 2), Bytes()},
        {"W, outside B to V: nothing", 'W', 'B', IntInfo(1, 2), Bytes()},
    };
    Levels(k2210);
    for (const TypeInfoCase& c : cases) {
        SCOPED_TRACE(c.what);
        ZabFieldTypeInfo info = c.info;
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabFieldTypeInfo(x, &info, c.type, c.qual); }),
                  c.wire);
        ZabFieldTypeInfo back{};
        EXPECT_TRUE(
            Decode(c.wire, [&](ZabXDR* x) { return ZabXDR_ZabFieldTypeInfo(x, &back, c.type, c.qual); }));
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabFieldTypeInfo(x, &back, c.type, c.qual); }),
                  c.wire);
        // Encoding again does not show where the decoder stored the numbers, so min and max are
        // also read directly from the layout that belongs to the type.
        if (c.type == 'I' || c.type == 'N') {
            EXPECT_EQ(back.i.min, c.info.i.min);
            EXPECT_EQ(back.i.max, c.info.i.max);
        } else if (c.type == 'B') {
            EXPECT_EQ(back.b.min, c.info.b.min);
            EXPECT_EQ(back.b.max, c.info.b.max);
        }
    }
}

TEST_F(RecTest, FieldTypeInfoKeepsTheOwnPartOnDecode) {
    // A peer whose later parts disagree with the first: the field keeps the first part's values,
    // and the bytes only the later parts carry land in the formats.
    Levels(k2210);
    ZabFieldTypeInfo info{};
    const Bytes wire = Wire()
                           .I(10)
                           .I(20)
                           .U(0x99)
                           .U(0x98)
                           .H(0x0000006200000061)
                           .U(0x97)
                           .U(0x96)
                           .H(0x7878787800007979)
                           .U(0x4A4B);
    ASSERT_TRUE(Decode(wire, [&](ZabXDR* x) { return ZabXDR_ZabFieldTypeInfo(x, &info, 'I', 0); }));
    // The limits still read 10 and 20, so the first part's values have to be put back after the
    // later parts have overwritten them.
    EXPECT_EQ(info.i.min, 10);
    EXPECT_EQ(info.i.max, 20);
    // The last part's bytes 8..17 of the image: 79 79 00 00 78 78 78 78, then 4B 4A.
    const char expect[10] = {'y', 'y', 0, 0, 'x', 'x', 'x', 'x', 'K', 'J'};
    // Compared as raw memory because the image has zero bytes in the middle, where a string
    // comparison would stop. The 'y' bytes come from the D part; the B part had put 0x61 there, so
    // the last part written wins.
    EXPECT_EQ(std::memcmp(info.i.qual.date.def_fmt, expect, sizeof expect), 0);
}

TEST_F(RecTest, FieldIdInfoAndFieldInfo) {
    ZabFieldInfo f{};
    Put(f.name, "Name");
    Put(f.desc, "Customer");
    f.type = 'S';
    f.map_type = 1;
    // The type 'S' makes the limits a single wild byte. Type and qualifier go out ahead of the
    // limits and defaults, since the decoder needs them to know which form to read.
    f.id_info.info.str.wild = 'B';
    f.id_info.query_order = 4;
    f.id_info.dspl_order = 5;
    f.id_info.sort_order = 6;
    f.id_info.sort_type = 'A';
    f.id_info.mask = 0x2;
    f.id_info.ops = 0x101;
    f.id_info.def_op = 0x1;
    // There are two default slots and both are sent. The one left unset goes out as a null text,
    // not as an empty one.
    f.id_info.def_value[0].str = Dup("Smith");
    Check<ZabXDR_ZabFieldInfo>("string field with one default", 0, f,
                               Wire()
                                   .T("Name")
                                   .T("Customer")
                                   .B('S')
                                   .B(0)
                                   .U(1)
                                   .B('B')
                                   .U(4)
                                   .U(5)
                                   .U(6)
                                   .B('A')
                                   .U(2)
                                   .U(0x101)
                                   .U(1)
                                   .T("Smith")
                                   .NullText());
    EXPECT_EQ(f.id_info.def_value[0].str, nullptr);
}

// ======== Folders ========

ZabFieldInfo FolderField(const char* name, char type, char qual, ZabFieldTypeInfo info, ZabField v0,
                         ZabField v1) {
    ZabFieldInfo f{};
    Put(f.name, name);
    f.type = static_cast<ZabFieldType>(type);
    f.qual = static_cast<ZabFieldTypeQual>(qual);
    f.map_type = 2;
    f.id_info.info = info;
    f.id_info.sort_type = 'D';
    f.id_info.ops = 0x3F;
    f.id_info.def_op = 0x10;
    // The union is copied, so a duplicated text passed in belongs to the returned field from here
    // on and is released with the folder that holds it.
    f.id_info.def_value[0] = v0;
    f.id_info.def_value[1] = v1;
    return f;
}

// The id_info of FolderField after its limits.
Wire& FolderFieldTail(Wire& w) {
    // Three zero orders, the sort type 'D', an empty mask, the operators 0x3F and the default
    // operator 0x10. The two default values are left to the caller because their form depends on
    // the field type.
    return w.U(0).U(0).U(0).B('D').U(0).U(0x3F).U(0x10);
}

ZabApplGroup SmallGroup(ZabAgid agid, const char* name) {
    ZabApplGroup g{};
    g.agid = agid;
    Put(g.name, name);
    Put(g.agid_name, "AAA");
    g.type = 1;
    g.db_seg = 'M';
    g.seg_rows = 10000000;
    g.ann_type = 'N';
    g.sid = 3;
    g.exp_type = 'S';
    // This date and the one below take a single unit each, even in the tests that run at k2210, so
    // the expected bytes of a group do not change with the level.
    g.exp_date = 2555;
    g.mgrt_date = -1;
    g.log = 0x7;
    g.obj_size = 100;
    g.partial = 1;
    g.id_info.id = 7;
    g.id_info.doc_perms = 0x5F;
    return g;
}

Wire& SmallGroupWire(Wire& w, ZabAgid agid, const char* name) {
    // The last seven units are the two array counts, the four units of id_info and its null
    // restriction. Callers cut this tail by byte count, 4 bytes for the restriction or 28 back to
    // the field count, so a member added here means changing those cuts too.
    return w.I(agid)
        .T(name)
        .T("")
        .T("AAA")
        .U(1)
        .B('M')
        .U(10000000)
        .B('N')
        .I(3)
        .B('S')
        .U(2555)
        .I(-1)
        .I(0)
        .I(0)
        .I(0)
        .U(0x7)
        .U(100)
        .I(1)
        .U(0)  // no fields
        .U(0)  // no applications
        .I(7)
        .U(0)
        .U(0x5F)
        .U(0)
        .NullText();
}

TEST_F(RecTest, FolderWithFieldsGroupsAndTables) {
    ZabFolder f{};
    f.fid = 42;
    Put(f.name, "Customers");
    Put(f.desc, "All customers");
    f.search_type = 'S';
    f.id_info = {7, 0xE0, 500};
    ZabFieldTypeInfo wild{};
    wild.str.wild = 'A';
    f.flds_num = 3;
    f.flds = static_cast<ZabFieldInfo*>(std::calloc(3, sizeof(ZabFieldInfo)));
    // The three fields cover the three shapes of limits and defaults: a text with one null
    // default, plain integers, and small numbers with a date part.
    f.flds[0] = FolderField("Name", 'S', 0, wild, {.str = Dup("Smith")}, {.str = nullptr});
    f.flds[1] = FolderField("Amount", 'I', 'B', IntInfo(-5, 100), {.i = 7}, {.i = -7});
    f.flds[2] =
        FolderField("Date", 'N', 'D', IntInfo(0, 30000, "%m/%d/%y", "%d.%m.%Y", 'M', -1), {.n = 1}, {.n = 2});
    f.appl_grp_num = 2;
    f.appl_grps = static_cast<ZabApplGroup*>(std::calloc(2, sizeof(ZabApplGroup)));
    f.appl_grps[0] = SmallGroup(10, "Loans");
    f.appl_grps[1] = SmallGroup(11, "Notes");
    f.appl_grps[1].id_info.q_restrict = Dup("branch = 4");
    // One table per group, each with one entry per folder field. The tables have no count member
    // of their own: their sizes come from appl_grp_num and flds_num, here 2 tables of 3 entries.
    f.appl_flds = static_cast<ZabFolAgFld**>(std::calloc(2, sizeof(ZabFolAgFld*)));
    // The first group gets the indexes 0, 1, 2 and the second 3, 4, 5, so swapped tables or a
    // wrong stride show up in the bytes.
    for (int g = 0; g < 2; ++g) {
        f.appl_flds[g] = static_cast<ZabFolAgFld*>(std::calloc(3, sizeof(ZabFolAgFld)));
        for (uint16_t k = 0; k < 3; ++k)
            f.appl_flds[g][k] = {static_cast<ZabIndex>(g == 0 ? k : k + 3), 0xFFFF};
    }

    Wire w;
    w.I(42).T("Customers").T("All customers").B('S').I(7).U(0xE0).I(500);
    w.U(3);
    w.T("Name").T("").B('S').B(0).U(2).B('A');
    FolderFieldTail(w).T("Smith").NullText();
    w.T("Amount").T("").B('I').B('B').U(2).I(-5).I(100);
    FolderFieldTail(w).I(7).I(-7);
    w.T("Date").T("").B('N').B('D').U(2).I(0).I(30000).T("%m/%d/%y").T("%d.%m.%Y").B('M').I(-1);
    FolderFieldTail(w).I(1).I(2);
    w.U(2);
    SmallGroupWire(w, 10, "Loans");
    Wire g2;
    SmallGroupWire(g2, 11, "Notes");
    // Converted to plain bytes so that the end can be cut off: the null restriction is one unit,
    // and the real text takes its place.
    Bytes g2b = g2;
    g2b.resize(g2b.size() - 4);  // its restriction is not null
    w.Raw(g2b).T("branch = 4");
    // After the two arrays: the count 3 twice, each followed by 3 pairs of shorts.
    w.U(3).U(0).U(0xFFFF).U(1).U(0xFFFF).U(2).U(0xFFFF);
    // The second group's table repeats the count 3 and then carries the indexes 3, 4 and 5, each
    // followed by 0xFFFF.
    w.U(3).U(3).U(0xFFFF).U(4).U(0xFFFF).U(5).U(0xFFFF);

    Check<ZabXDR_ZabFolder>("three fields, two groups", k2210, f, w);
    EXPECT_EQ(f.flds, nullptr);
    EXPECT_EQ(f.appl_grps, nullptr);
    EXPECT_EQ(f.appl_flds, nullptr);
}

TEST_F(RecTest, FolderWithoutGroupsHasNoTables) {
    ZabFolder f{};
    f.fid = 1;
    // The last two units are the zero counts of fields and groups. With no groups there is no
    // table, and so no table count after them.
    const Bytes wire = Wire().I(1).T("").T("").B(0).I(0).U(0).I(0).U(0).U(0);
    Check<ZabXDR_ZabFolder>("empty folder", 0, f, wire);
    ZabFolder dec{};
    ASSERT_TRUE(Decode(wire, [&](ZabXDR* x) { return ZabXDR_ZabFolder(x, &dec); }));
    EXPECT_EQ(dec.appl_flds, nullptr);

    ZabFolder part{};
    part.fid = 9;
    Put(part.name, "Loans");
    part.id_info = {0, 0x20, -1};
    // The count is 5 while the array pointer is null, so a converter that looked at the fields
    // here would send extra bytes or follow the null pointer.
    part.flds_num = 5;  // not part of the folder-list form
    Check<ZabXDR_ZabFolderPartial>("folder-list form", 0, part,
                                   Wire().I(9).T("Loans").T("").I(0).U(0x20).I(-1));
}

TEST_F(RecTest, FolderTableCountMustMatchFields) {
    // Two fields, one group, but the group's table claims 1 and then 3 entries.
    Wire head;
    // Everything up to the table is valid and shared by both passes: the folder, two integer
    // fields and one group.
    head.I(1).T("").T("").B(0).I(0).U(0).I(0);
    head.U(2);
    for (int k = 0; k < 2; ++k)
        head.T("f").T("").B('I').B('B').U(1).I(0).I(1).U(0).U(0).U(0).B('A').U(0).U(0).U(0).I(0).I(0);
    head.U(1);
    SmallGroupWire(head, 10, "G");
    for (uint32_t count : {1u, 3u}) {
        Wire w;
        w.Raw(head).U(count);
        // As many entries are written as the count claims, so the stream does not run short and
        // the mismatch with the two fields is what makes the decode fail.
        for (uint32_t k = 0; k < count; ++k) w.U(k).U(0);
        ZabFolder f{};
        EXPECT_FALSE(Decode(w, [&](ZabXDR* x) { return ZabXDR_ZabFolder(x, &f); })) << count;
        // The field count stays set after the failure. The free pass needs it to release the
        // fields already decoded, and must still return 1.
        EXPECT_EQ(f.flds_num, 2);
        EXPECT_EQ(ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabFolder>, &f), 1);
    }
}

TEST_F(RecTest, ArrayCountAboveBoundFails) {
    ZabStorageSet s{};
    // 0x10000 is one more than 16 bits can hold, and cut to 16 bits it would read as 0. The decode
    // has to fail with no node array left in the record.
    EXPECT_FALSE(Decode(Wire().I(1).T("").T("").B(0).U(0x10000),
                        [&](ZabXDR* x) { return ZabXDR_ZabStorageSet(x, &s); }));
    EXPECT_EQ(s.nodes, nullptr);
}

// ======== Application groups and applications ========

TEST_F(RecTest, ApplGroupWithFieldsAndApplications) {
    ZabApplGroup g = SmallGroup(20, "Statements");
    g.id_info.q_restrict = Dup("branch = 4");
    g.flds_num = 2;
    g.flds = static_cast<ZabFieldFixedInfo*>(std::calloc(2, sizeof(ZabFieldFixedInfo)));
    ZabFieldFixedInfo& n = g.flds[0];
    Put(n.db_name, "acct_no");
    n.type = 'N';
    n.mask = 0x8;
    n.alias_num = 2;
    // The two alias tables are parallel arrays sized by the one alias_num, and entry k of one
    // pairs with entry k of the other. Being separate allocations, each has to be released on its
    // own.
    n.internal = static_cast<ZabField*>(std::calloc(2, sizeof(ZabField)));
    n.external = static_cast<ZabField*>(std::calloc(2, sizeof(ZabField)));
    n.internal[0].str = Dup("1");
    n.internal[1].str = Dup("2");
    n.external[0].str = Dup("one");
    n.external[1].str = Dup("two");
    ZabFieldFixedInfo& s = g.flds[1];
    Put(s.db_name, "name");
    s.type = 'S';
    s.qual = 0;
    // Only for this 'S' field is the fixed string information sent; the 'N' field above goes from
    // its qualifier straight to the mask.
    s.info.str = {'V', 20, 'U'};
    Put(s.q_leading, "0");
    Put(s.q_trailing, " ");
    g.appl_num = 1;
    g.appls = static_cast<ZabAppl*>(std::calloc(1, sizeof(ZabAppl)));
    ZabAppl& a = g.appls[0];
    a.aid = 3;
    Put(a.name, "stmts");
    a.alias.str = Dup("ST");
    a.doc_type = 'A';
    a.doc_comp_type = 'O';
    a.res_comp_type = 'L';
    a.idx_type = 'D';
    a.comp_obj_size = 100000;
    a.pid = -1;
    a.fixed_view = Dup("[VIEW]\n");
    a.preprocessor = Dup("[PRE]\n");
    // The application's id_info has a heap text of its own, so the free pass has to reach down
    // through the group and the array to this level.
    a.id_info = {7, Dup("[LV]\n")};

    Wire w;
    Wire head;
    SmallGroupWire(head, 20, "Statements");
    Bytes hb = head;
    // Cuts the seven units from the field count on, 28 bytes, because this group has fields, an
    // application and a restriction where the sample has zeros and a null.
    hb.resize(hb.size() - 4 * 7);  // up to the field count
    w.Raw(hb);
    w.U(2);
    // 'N': no fixed information; the alias tables each with their own count.
    w.T("acct_no").B('N').B(0).U(0x8).U(2).T("1").T("2").U(2).T("one").T("two").T("").T("").T("");
    // 'S': three units of fixed information.
    w.T("name").B('S').B(0).B('V').U(20).B('U').U(0).U(0).U(0).T("0").T("").T(" ");
    w.U(1);
    // The application's members in order. The null text between the view and the preprocessor is a
    // member not set above: it keeps its unit, so the texts after it stay in step.
    w.I(3)
        .T("stmts")
        .T("")
        .T("ST")
        .B('A')
        .B('O')
        .B('L')
        .B('D')
        .U(100000)
        .I(-1)
        .T("[VIEW]\n")
        .NullText()
        .T("[PRE]\n");
    w.I(7).T("[LV]\n");
    // The group's own id_info comes after both arrays, which is why it is written again here
    // instead of being kept from the sample.
    w.I(7).U(0).U(0x5F).U(0).T("branch = 4");
    Check<ZabXDR_ZabApplGroup>("fields and an application", k2210, g, w);
    EXPECT_EQ(g.flds, nullptr);
    EXPECT_EQ(g.appls, nullptr);
    EXPECT_EQ(g.id_info.q_restrict, nullptr);
}

TEST_F(RecTest, AliasTablesMustAgree) {
    for (uint32_t external : {1u, 3u}) {
        Wire w;
        // The internal table has two entries, while the external count claims one fewer or one
        // more. The record keeps a single alias count, so it cannot represent the difference and
        // the decode must fail.
        w.T("f").B('N').B(0).U(0).U(2).T("a").T("b").U(external);
        // The claimed entries and the three closing texts are all supplied, so the counts are the
        // only thing wrong with the record.
        for (uint32_t k = 0; k < external; ++k) w.T("x");
        w.T("").T("").T("");
        ZabFieldFixedInfo f{};
        EXPECT_FALSE(Decode(w, [&](ZabXDR* x) { return ZabXDR_ZabFieldFixedInfo(x, &f); })) << external;
        // Both tables have to be gone after the release, including whatever the decoder had filled
        // before it saw the mismatch.
        EXPECT_EQ(ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabFieldFixedInfo>, &f), 1);
        EXPECT_EQ(f.internal, nullptr);
        EXPECT_EQ(f.external, nullptr);
    }
}

TEST_F(RecTest, ApplGroupList) {
    Wire g1, g2;
    SmallGroupWire(g1, 1, "one");
    SmallGroupWire(g2, 2, "two");
    // The head node lives on the stack and is not freed itself; the free pass releases its group
    // and the nodes chained behind it.
    ZabApplGroupList one{};
    one.appl_grp = static_cast<ZabApplGroup*>(std::calloc(1, sizeof(ZabApplGroup)));
    *one.appl_grp = SmallGroup(1, "one");
    Check<ZabXDR_ZabApplGroupList>("one node: presence 0, the group, presence 1", 0, one,
                                   Wire().Present().Raw(g1).Absent());
    EXPECT_EQ(one.appl_grp, nullptr);

    ZabApplGroupList two{};
    two.appl_grp = static_cast<ZabApplGroup*>(std::calloc(1, sizeof(ZabApplGroup)));
    *two.appl_grp = SmallGroup(1, "one");
    two.next = static_cast<ZabApplGroupList*>(std::calloc(1, sizeof(ZabApplGroupList)));
    two.next->appl_grp = static_cast<ZabApplGroup*>(std::calloc(1, sizeof(ZabApplGroup)));
    *two.next->appl_grp = SmallGroup(2, "two");
    // Each node is the group's presence unit, the group, and a presence unit for the next node.
    // Two presence units in a row in the middle are therefore the link to the second node and then
    // that node's own group.
    Check<ZabXDR_ZabApplGroupList>("two nodes", 0, two,
                                   Wire().Present().Raw(g1).Present().Present().Raw(g2).Absent());
    EXPECT_EQ(two.next, nullptr);
}

TEST_F(RecTest, LongApplGroupListIsWalkedWithoutRecursion) {
    // With one nested call per node a list this long could exhaust the stack, so decoding,
    // encoding and freeing each have to loop over the nodes.
    constexpr int kNodes = 100000;
    Wire w;
    // Each node is two units, an absent group and the link: 0 while another node follows and 1 on
    // the last. That makes 8 bytes a node and 800000 in all.
    for (int k = 0; k < kNodes; ++k) w.Absent().U(k + 1 < kNodes ? 0 : 1);
    ZabApplGroupList list{};
    ASSERT_TRUE(Decode(w, [&](ZabXDR* x) { return ZabXDR_ZabApplGroupList(x, &list); }));
    // Encoding needs as much room as the input took, so the size is raised to that before the list
    // is written back.
    Grow(w.bytes().size());
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabApplGroupList(x, &list); }), w.bytes());
    EXPECT_EQ(ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroupList>, &list), 1);
    EXPECT_EQ(list.next, nullptr);
}

}  // namespace
