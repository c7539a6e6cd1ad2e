// Request and response messages over a record layer stream (host code page ISO 8859-1, network
// UCS-2): the headers at each protocol level and the bodies of the main road as golden bytes
// written out field by field, decode-encode round trips of every request code, the lowering of
// request codes for older servers, and the failures of codes that have no wire form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cs/kelxdrcs_wire.h"
#include "cs/kelxport_testutil.h"
#include "kelcsdoc.h"
#include "kelxdrcs.h"
#include "kelxport.h"

namespace {

using kelxdrcstest::Wire;
using namespace kelxporttest;

// Each constant adds its bit to the one before, so a stream set to kL2219 also passes the checks
// for 2114 to 2210. To ask for one level, test the single ZABXDR_VERSION bit; kL2114 can serve as
// well, being one bit, but testing with kL2219 would be true at any of these levels.
constexpr uint32_t kL2114 = ZABXDR_VERSION_2114;
constexpr uint32_t kL2208 = kL2114 | ZABXDR_VERSION_2208;
constexpr uint32_t kL2209 = kL2208 | ZABXDR_VERSION_2209;
constexpr uint32_t kL2210 = kL2209 | ZABXDR_VERSION_2210;
constexpr uint32_t kL2219 = kL2210 | ZABXDR_VERSION_2219;

// A text under the ones'-complement scheme: each UCS-2 unit inverted, the terminator not.
Wire& Disguised(Wire& w, const std::string& s) {
    // The length counts the terminator and two bytes for each unit: "PW" has 2 * (2 + 1) = 6, and
    // Pad then fills up to 8.
    w.U(static_cast<uint32_t>(2 * (s.size() + 1)));
    Bytes b;
    for (unsigned char c : s) {
        // The high byte of such a character is 0, which inverts to FF. 'P', 0x50, therefore goes
        // out as FF AF.
        b.push_back(0xFF);
        b.push_back(static_cast<unsigned char>(~c));
    }
    b.push_back(0);
    b.push_back(0);
    return w.Raw(b).Pad();
}

// A date as the level sends it.
Wire& Date(Wire& w, int64_t v, uint32_t levels) {
    // Eight bytes from level 2210, four below it. The narrowing keeps small values and -1 intact,
    // but cuts a date that needs more than 32 bits.
    return (levels & ZABXDR_VERSION_2210) ? w.H(v) : w.I(static_cast<int32_t>(v));
}

// ---- Records built on the heap, as decoding would make them ----

template <class T>
T* New() {
    // calloc matches the C release done by FreeRequest and FreeResponse; memory from new must not
    // get into these records. The zeroes also make unset pointers null, which the expected bytes
    // show as absent.
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}
// Texts that a record owns have to be heap copies, because the release frees them; a string
// literal in the same place would be passed to free.
char* Dup(const char* s) {
    return strdup(s);
}

// A group with a string field and an integer field.
ZabApplGroup* MakeGroup(ZabAgid agid = 5) {
    // Filled with fixed values apart from the id, by which the tests tell two groups apart: 8 for
    // the current group of a bulk request, 5 for a new one. GroupWire spells out the same values,
    // so the two must change together.
    auto* g = New<ZabApplGroup>();
    g->agid = agid;
    std::strcpy(g->name, "AG5");
    std::strcpy(g->agid_name, "AAA");
    g->type = 1;
    g->db_seg = 'Y';
    g->seg_rows = 1000;
    g->ann_type = 'N';
    g->sid = 3;
    g->exp_type = 'S';
    g->obj_size = 10;
    g->flds_num = 2;
    // The order of the fields matters to MakeDoc and DocWire, which put a text in position 0 and
    // an integer in position 1.
    g->flds = static_cast<ZabFieldFixedInfo*>(std::calloc(2, sizeof(ZabFieldFixedInfo)));
    std::strcpy(g->flds[0].db_name, "acct");
    g->flds[0].type = 'S';
    g->flds[0].info.str.type = 'F';
    g->flds[0].info.str.len = 10;
    g->flds[0].info.str.s_case = 'U';
    std::strcpy(g->flds[1].db_name, "num");
    g->flds[1].type = 'I';
    return g;
}
// The expected bytes of MakeGroup, field by field, without the presence unit that callers add when
// the group sits behind a pointer. The zeroes and empty texts are fields that MakeGroup does not
// set; they still take their place on the wire.
Wire& GroupWire(Wire& w, ZabAgid agid = 5) {
    w.I(agid)
        .T("AG5")
        .T("")
        .T("AAA")
        .U(1)
        .B('Y')
        .U(1000)
        .B('N')
        .I(3)
        .B('S')
        .U(0)
        .I(0)
        .I(0)
        .I(0)
        .I(0)
        .U(0)
        .U(10)
        .I(0);
    // The field count, then the two descriptions. The text field has three items that the integer
    // field lacks, 'F', 10 and 'U', so the type byte decides how much follows.
    w.U(2);
    w.T("acct").B('S').B(0).B('F').U(10).B('U').U(0).U(0).U(0).T("").T("").T("");
    w.T("num").B('I').B(0).U(0).U(0).U(0).T("").T("").T("");
    w.U(0);                                   // no applications
    return w.I(0).U(0).U(0).U(0).NullText();  // id_info
}

// The values sit in the order of the group's fields, and nothing in the document tells their
// number or types. It can be encoded, decoded or released only together with a group like the one
// from MakeGroup.
ZabDoc* MakeDoc(const char* acct, int32_t num) {
    auto* d = New<ZabDoc>();
    std::strcpy(d->table_name, "SEG1");
    d->flds = static_cast<ZabField*>(std::calloc(2, sizeof(ZabField)));
    d->flds[0].str = Dup(acct);
    d->flds[1].i = num;
    return d;
}
// Expects a group with a text and an integer field. Neither a count nor a type is written, so a
// receiver must already hold the group, which is why the bodies put the group before the document.
Wire& DocWire(Wire& w, const char* acct, int32_t num, uint32_t levels) {
    if (levels & kL2114) w.B(0);  // location
    return w.T("SEG1").Absent().Present().T(acct).I(num);
}

// The last two values, -1 and 3, are set at any level though they are sent from 2210 on, so a body
// for an older level shows whether they are left out. The texts are arrays inside the struct, so a
// plain copy of it is complete.
ZabUser* MakeUser(const char* userid) {
    auto* u = New<ZabUser>();
    u->uid = 7;
    std::strcpy(u->userid, userid);
    std::strcpy(u->name, "Nora");
    u->pid = 2;
    u->admin = 0x4;
    u->last_pw_chng = 19000;
    u->time_out = -1;
    u->id_perms = 3;
    return u;
}
Wire& UserWire(Wire& w, const char* userid, uint32_t levels) {
    w.I(7).T(userid).T("").T("").T("Nora");
    // Thirteen texts that MakeUser leaves empty; they go out one by one.
    for (int i = 0; i < 13; ++i) w.T("");
    w.I(2).U(4);
    Date(w, 19000, levels);
    // The -1 takes eight bytes here, since this branch implies the wide date.
    if (levels & ZABXDR_VERSION_2210) Date(w, -1, levels).U(3);
    return w;
}

// The session handle whose prefix opens requests.
std::unique_ptr<ZabServer> MakeServer(ZabConnectFlags1 flags1, ZabConnectFlags2 flags2) {
    // A zeroed handle with the fields that the prefix sends. Its sec_id stays null, which
    // PrefixWire writes as the absent mark at its end; a test that sets sec_id has to write the
    // prefix out itself.
    auto s = std::make_unique<ZabServer>();
    s->con_info.flags1 = flags1;
    s->con_info.flags2 = flags2;
    s->clnt_flags = 0x1;
    s->os_clnt.os = ZAB_OS_LINUX;
    s->os_clnt.cp = 819;
    std::strcpy(s->msg_info.userid, "USER1");
    std::strcpy(s->msg_info.acct_info, "ACCT");
    s->msg_info.log_id = 77;
    // The bytes 1 to 64, the same that ServerId returns for the expected side.
    for (int i = 0; i < 64; ++i) s->srvr_id[i] = static_cast<char>(i + 1);
    return s;
}
// Carries flags1 but not flags2. The reader learns from flags1 whether flags2 follows, so callers
// append it themselves for level 2208.
Wire& PrefixWire(Wire& w, ZabConnectFlags1 flags1) {
    return w.Present().U(flags1).U(0x1).U(ZAB_OS_LINUX).U(819).T("USER1").T("ACCT").I(77).Absent();
}
// Goes on the wire as 64 raw bytes without a length in front.
Bytes ServerId() {
    Bytes b;
    for (int i = 0; i < 64; ++i) b.push_back(static_cast<unsigned char>(i + 1));
    return b;
}

// ---- The fixture: messages over a record layer stream ----

class MsgTest : public ::testing::Test {
  protected:
    // Runs before the first fixture object is made, so the default value of s_ below finds a valid
    // handle.
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() {
        ZabICONV_Shutdown(startup_);
        startup_ = nullptr;
    }

    // Fetched anew for each use, because UseCodePage replaces the stream and a kept pointer would
    // refer to the old one.
    ZabXDR* X() { return s_->xdrs; }
    // Puts the level bits straight into the stream, in place of what a prefix would do. A message
    // with a prefix overwrites them; one without leaves them as set here.
    void Levels(uint32_t bits) { X()->resv3 = bits; }
    // Replaces the whole stream, so the level bits set before are lost; call Levels after it.
    void UseCodePage(ZabIconvCP cp) { s_ = std::make_unique<Stream>(startup_, cp); }

    // Writes one message as a record of its own and returns the payload without the framing. An
    // empty result means failure, either of proc or of ending the record, and the tests use it in
    // that sense.
    template <class M>
    Bytes Encode(int (*proc)(ZabXDR*, M*), M* m) {
        // Drops what earlier messages left, so that the result is this message alone.
        s_->conn.sent.clear();
        ZabXPORTP_XDRNewRecord(X(), ++id_);
        X()->x_op = ZABXDR_OP_ENCODE;
        const int ok = proc(X(), m);
        X()->x_op = ZABXDR_OP_FREE;
        // The record is ended only when proc succeeded; a half-written message gives an empty
        // result.
        if (!ok || !ZabXPORTP_XDREndRecord(X())) return {};
        return Payloads(s_->conn.sent);
    }
    // Decodes msg, sent as a peer frames it; true when it decoded and every byte was used.
    template <class M>
    bool Decode(int (*proc)(ZabXDR*, M*), const Bytes& msg, M* m) {
        // Frames the bytes under a new id and tells the stream to expect that same id, as if they
        // answered its latest request. Both sides have to be set, or the message would not belong
        // to what the stream waits for.
        ++id_;
        s_->conn.inbox = PlainMessage(id_, msg);
        s_->conn.rpos = 0;
        s_->st()->out_id = id_;
        // Has to come before decoding, as it moves the stream to the start of the new record.
        if (!ZabXPORTP_XDRSkipRecord(X())) return false;
        X()->x_op = ZABXDR_OP_DECODE;
        const int ok = proc(X(), m);
        X()->x_op = ZABXDR_OP_FREE;
        // Leftover bytes count as failure too. A body decoded too short would otherwise pass
        // unnoticed.
        return ok && s_->AllRead();
    }
    Bytes EncodeReq(ZabXPortRequest* r) { return Encode(ZabXPORTP_XDRRequest, r); }
    Bytes EncodeResp(ZabXPortResponse* r) { return Encode(ZabXPORTP_XDRResponse, r); }
    bool DecodeReq(const Bytes& b, ZabXPortRequest* r) { return Decode(ZabXPORTP_XDRRequest, b, r); }
    bool DecodeResp(const Bytes& b, ZabXPortResponse* r) { return Decode(ZabXPORTP_XDRResponse, b, r); }

    static ZabIconvStartupHandle startup_;
    // Each test gets its own stream, with code page 819 unless it asks for another.
    std::unique_ptr<Stream> s_ = std::make_unique<Stream>(startup_, 819);
    // Counts up over both directions, so two messages within a test do not share an id.
    uint32_t id_ = 0;
};

ZabIconvStartupHandle MsgTest::startup_ = nullptr;

// Releases what the request points to, not the struct, which the tests keep on the stack. A
// pointer that was only lent, such as the caller's server handle, has to be set to null first. It
// is also called after a failed decode, on whatever had been built by then.
void FreeRequest(ZabXPortRequest* r) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRRequest>, r);
}
// Leaves a lent document group alone but releases the document itself, so a test that lends its
// own document clears that pointer before.
void FreeResponse(ZabXPortResponse* r) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRResponse>, r);
}

// A request without prefix: presence 1, the code, both windows, misc; nothing of any level.
Wire& BareHeader(Wire& w, ZabXPortFunc f) {
    // Matches requests made without a server handle and with both windows at 0. It has no
    // resp_buf_size even when the stream is at a high level, because header fields of a level come
    // only with a prefix.
    return w.Absent().U(f).U(0).U(0).NullText();
}

// ---- Headers ----

TEST_F(MsgTest, AVersionRequestCarriesNoLevelFieldsWhateverTheConnectionSpeaks) {
    for (uint32_t levels : {0u, kL2114, kL2208, kL2219}) {
        SCOPED_TRACE(levels);
        Levels(levels);
        ZabXPortRequest req{};
        // The last argument is the response buffer size. Its FFFFFFFF must not appear in the
        // expected bytes, as no prefix is sent.
        ZabXPORTP_InitRequest(&req, 1, nullptr, XPORT_VERSION, 0, 0, 0xFFFFFFFFu);
        req.parms.version.version = 2219;
        Wire want;
        BareHeader(want, XPORT_VERSION).U(2219);
        EXPECT_EQ(EncodeReq(&req), want.bytes());
        EXPECT_EQ(X()->resv3, levels);  // a request without prefix leaves the levels alone
        ZabXPortRequest back{};
        ASSERT_TRUE(DecodeReq(want, &back));
        EXPECT_EQ(back.zab_srvr, nullptr);
        EXPECT_EQ(back.func, XPORT_VERSION);
        EXPECT_EQ(back.parms.version.version, 2219u);
        FreeRequest(&back);
    }
}

// Takes each pair of flag words through both directions: encoding has to derive the levels from
// the handle, decoding from the bytes. In the third case flags2 is 0x145, but flags1 lacks
// 0x40000000, so the level stays at 2114 and flags2 is not sent. The case with 2208 and no 2114
// shows that the bits count one by one.
TEST_F(MsgTest, ThePrefixSetsTheLevelsAndTheHeaderFieldsFollowThem) {
    struct Case {
        const char* what;
        ZabConnectFlags1 flags1;
        ZabConnectFlags2 flags2;
        uint32_t levels;
    } cases[] = {
        {"no level", 0, 0, 0},
        {"2114: resp_buf_size", 0x00100000u, 0, kL2114},
        {"flags2 is only read from 2208", 0x00100000u, 0x145u, kL2114},
        {"2208: flags2 follows the prefix", 0x40100000u, 0, kL2208},
        {"2208 without 2114", 0x40000000u, 0, ZABXDR_VERSION_2208},
        {"2209 and 2210 from flags2", 0x40100000u, 0x41u, kL2210},
        {"2219: the server id after misc", 0x40100000u, 0x145u, kL2219},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from no level, so that the bits checked below can come only from the prefix.
        Levels(0);
        auto srvr = MakeServer(c.flags1, c.flags2);
        ZabXPortRequest req{};
        ZabXPORTP_InitRequest(&req, 1, srvr.get(), XPORT_SERVER_LOGOFF, 0, 0, 0xFFFFFFFFu);
        Wire want;
        PrefixWire(want, c.flags1);
        // The place of each optional field is fixed: flags2 right after the prefix, the buffer
        // size after the two windows, the server id after misc. A reader that missed one would
        // take the following field for it.
        if (c.levels & ZABXDR_VERSION_2208) want.U(c.flags2);
        want.U(XPORT_SERVER_LOGOFF).U(0).U(0);
        if (c.levels & ZABXDR_VERSION_2114) want.U(0xFFFFFFFFu);
        want.NullText();
        if (c.levels & ZABXDR_VERSION_2219) want.Raw(ServerId());
        EXPECT_EQ(EncodeReq(&req), want.bytes());
        EXPECT_EQ(X()->resv3, c.levels);
        const ZabXportXDR* st = s_->st();
        // The stream keeps a separate flag for each level beside the bit mask, and both have to
        // agree.
        EXPECT_EQ(st->mod_2114, (c.levels & ZABXDR_VERSION_2114) != 0);
        EXPECT_EQ(st->mod_2208, (c.levels & ZABXDR_VERSION_2208) != 0);
        EXPECT_EQ(st->mod_2209, (c.levels & ZABXDR_VERSION_2209) != 0);
        EXPECT_EQ(st->mod_2210, (c.levels & ZABXDR_VERSION_2210) != 0);
        EXPECT_EQ(st->mod_2219, (c.levels & ZABXDR_VERSION_2219) != 0);

        // The receiving side learns the same levels from the prefix.
        Levels(0);
        ZabXPortRequest back{};
        ASSERT_TRUE(DecodeReq(want, &back));
        EXPECT_EQ(X()->resv3, c.levels);
        ASSERT_NE(back.zab_srvr, nullptr);
        EXPECT_EQ(back.zab_srvr->con_info.flags1, c.flags1);
        EXPECT_STREQ(back.zab_srvr->msg_info.userid, "USER1");
        // A field that was not sent has to read as 0, not as the value the sender had.
        EXPECT_EQ(back.resp_buf_size, (c.levels & ZABXDR_VERSION_2114) ? 0xFFFFFFFFu : 0u);
        if (c.levels & ZABXDR_VERSION_2219) {
            EXPECT_EQ(std::memcmp(back.zab_srvr->srvr_id, srvr->srvr_id, 64), 0);
        }
        // Frees the handle that decoding made. The request that was encoded is not released,
        // because its handle belongs to srvr.
        FreeRequest(&back);
    }
}

// Checks the longest header together with a body that changes the text scheme. The prefix is
// written out here since PrefixWire assumes there is no sec_id.
TEST_F(MsgTest, ALoginAtLevel2219CarriesTheServerIdAndTheDisguisedTexts) {
    auto srvr = MakeServer(0x40100000u, 0x145u);
    srvr->sec_id = New<ZabSecId>();
    srvr->sec_id->uid = 9;
    srvr->sec_id->ids = Dup("9,1");
    srvr->sec_id->admin = 0x10;
    srvr->sec_id->last_used = 0x123456789LL;  // the old form sends its low 32 bits
    ZabXPortRequest req{};
    ZabXPORTP_InitRequest(&req, 1, srvr.get(), XPORT_SERVER_LOGIN, 0, 0, 0xFFFFFFFFu);
    std::strcpy(req.parms.server_login.userid, "ADMIN");
    std::strcpy(req.parms.server_login.passwd, "secret");
    Wire want;
    want.Present().U(0x40100000u).U(0x1).U(ZAB_OS_LINUX).U(819).T("USER1").T("ACCT").I(77);
    // The value 0x123456789 does not fit in 32 bits, so 23456789 is what remains of it.
    want.Present().I(9).T("9,1").U(0x10).U(0x23456789u);
    // In order: flags2, the code, the two windows, the buffer size, no misc, then the server id,
    // before the two disguised texts of the body.
    want.U(0x145u).U(XPORT_SERVER_LOGIN).U(0).U(0).U(0xFFFFFFFFu).NullText().Raw(ServerId());
    Disguised(want, "ADMIN");
    Disguised(want, "secret");
    EXPECT_EQ(EncodeReq(&req), want.bytes());
    EXPECT_EQ(X()->x_cs, ZABXDR_CS_NONE);  // the scheme does not leak past the two fields

    ZabXPortRequest back{};
    ASSERT_TRUE(DecodeReq(want, &back));
    EXPECT_STREQ(back.parms.server_login.userid, "ADMIN");
    EXPECT_STREQ(back.parms.server_login.passwd, "secret");
    ASSERT_NE(back.zab_srvr->sec_id, nullptr);
    EXPECT_STREQ(back.zab_srvr->sec_id->ids, "9,1");
    FreeRequest(&back);
    // The unique_ptr deletes the handle alone, so the text and then the record holding it are
    // freed here.
    std::free(srvr->sec_id->ids);
    std::free(srvr->sec_id);
}

// The same response is encoded at three levels and loses what the level does not know: the flags
// below 2114, misc and the message below 2208. Decoding then has to leave empty values in those
// places.
TEST_F(MsgTest, TheResponseHeaderFollowsTheLevel) {
    struct Case {
        const char* what;
        uint32_t levels;
    } cases[] = {{"below 2114: rc and code only", 0},
                 {"2114: flags", kL2114},
                 {"2208: misc and the server's message", kL2208}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Levels(c.levels);
        ZabXPortResponse resp{};
        resp.rc = ZABCS_PASSWD_CHNG;
        resp.func = XPORT_SERVER_LOGOFF;
        resp.flags = ZABXPORT_RESP_FLAG_CLOSE;
        resp.misc = Dup("m");
        std::strcpy(resp.srvr_msg, "hello");
        Wire want;
        // The 12 is how ZABCS_PASSWD_CHNG goes on the wire, and the 1 after the code is
        // ZABXPORT_RESP_FLAG_CLOSE.
        want.U(12).U(XPORT_SERVER_LOGOFF);
        if (c.levels & ZABXDR_VERSION_2114) want.U(1);
        if (c.levels & ZABXDR_VERSION_2208) want.T("m").T("hello");
        EXPECT_EQ(EncodeResp(&resp), want.bytes());
        std::free(resp.misc);

        ZabXPortResponse back{};
        ZabXPORTP_InitResponse(&back);
        // Old content put there on purpose: below 2208 no message arrives, and decoding still has
        // to clear the field.
        std::strcpy(back.srvr_msg, "stale");
        ASSERT_TRUE(DecodeResp(want, &back));
        EXPECT_EQ(back.rc, ZABCS_PASSWD_CHNG);
        EXPECT_EQ(back.flags, (c.levels & ZABXDR_VERSION_2114) ? 1u : 0u);
        EXPECT_STREQ(back.srvr_msg, (c.levels & ZABXDR_VERSION_2208) ? "hello" : "");
        if (c.levels & ZABXDR_VERSION_2208) {
            EXPECT_STREQ(back.misc, "m");
        } else {
            EXPECT_EQ(back.misc, nullptr);
        }
        FreeResponse(&back);
        // The release sets the pointer to null, so a response can be released again or reused.
        EXPECT_EQ(back.misc, nullptr);
    }
}

// Gives the stateful case its alternating text of single-byte and double-byte runs.
std::u16string Repeat(const std::u16string& s, size_t times) {
    std::u16string out;
    for (size_t k = 0; k < times; ++k) out += s;
    return out;
}

// The limits come from 1024 bytes of host text. In UTF-8, "a" and 511 two-byte characters make
// 1023, and one more would not fit. In the last stateful case a group is X, shift-out, two
// double-byte characters and shift-in, 7 bytes; 146 groups make 1022, the next X 1023, and a run
// opened after it could not be closed in time.
TEST_F(MsgTest, AServerMessageLongerThanTheFieldIsCutAtACharacterBoundary) {
    struct Case {
        const char* what;
        ZabIconvCP cp;
        std::u16string text;
        size_t kept;  // bytes of host text kept
    } cases[] = {
        {"single-byte page: the first 1024 characters", 819, std::u16string(1500, u'x'), 1024},
        {"UTF-8: a two-byte character straddling the end is left out", 1208,
         u"a" + std::u16string(700, u'\u00e9'), 1023},
        {"UTF-8: an end on a boundary keeps 1024 bytes", 1208, std::u16string(700, u'\u00e9'), 1024},
        {"fits exactly", 819, std::u16string(1024, u'y'), 1024},
        // Stateful EBCDIC: the text is cut where it is in its single-byte state.
        {"stateful: a double-byte run straddling the end is left out", 930,
         u"A" + std::u16string(600, u'\u3042'), 1},
        {"stateful: the cut falls before the shift-out of the next run", 930, Repeat(u"X\u3042\u3044", 400),
         1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Before Levels, because it replaces the stream that holds the level bits.
        UseCodePage(c.cp);
        Levels(kL2208);
        Wire want;
        want.U(0).U(XPORT_SERVER_LOGOFF).U(0).NullText();
        // For 1500 characters the length is 2 * 1501 = 3002, terminator included. The sent text is
        // far longer than the field, so the cut happens while decoding.
        want.U(static_cast<uint32_t>(2 * (c.text.size() + 1)));
        Bytes ucs;
        // Network order, high byte first: U+3042 goes out as 30 42.
        for (char16_t ch : c.text) {
            ucs.push_back(static_cast<unsigned char>(ch >> 8));
            ucs.push_back(static_cast<unsigned char>(ch));
        }
        ucs.push_back(0);
        ucs.push_back(0);
        want.Raw(ucs).Pad();
        ZabXPortResponse back{};
        ASSERT_TRUE(DecodeResp(want, &back));
        // strlen also shows that a terminator follows the kept text, even when 1024 bytes were
        // kept.
        EXPECT_EQ(std::strlen(back.srvr_msg), c.kept);
        if (c.cp == 1208) {
            for (size_t i = 0; i < c.kept; ++i) {
                const unsigned char b = static_cast<unsigned char>(back.srvr_msg[i]);
                // Every character is complete: a lead byte is followed by its continuation.
                if (b == 0xC3) {
                    // Stops before the next line would look beyond the kept text, should a lead
                    // byte be the last one. C3 A9 is the two-byte form of the character used in
                    // these cases.
                    ASSERT_LT(i + 1, c.kept);
                    EXPECT_EQ(static_cast<unsigned char>(back.srvr_msg[i + 1]), 0xA9);
                }
            }
        }
        // What was kept is a text of the page: it goes out again.
        EXPECT_FALSE(EncodeResp(&back).empty());
        FreeResponse(&back);
    }
}

// Four levels with one filled response. Each level adds something and the fixed order is operating
// system, code page, server id, support, so a field of a newer level may come before one of an
// older level.
TEST_F(MsgTest, TheLoginResponseFollowsTheServersLevel) {
    struct Case {
        const char* what;
        uint32_t levels;
    } cases[] = {
        {"2114: the operating system alone, no support", kL2114},
        {"2208: the operating system alone, then support", kL2208},
        {"2209: operating system and code page", kL2209},
        {"2219: then the server id", kL2219},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Levels(c.levels);
        ZabXPortResponse resp{};
        resp.func = XPORT_SERVER_LOGIN;
        ZabXPortRespLogin& b = resp.parms.server_login;
        ZabUser* u = MakeUser("ADMIN");
        // The struct is copied into the response and its shell freed. This works because a user
        // holds its texts in arrays and owns nothing through pointers.
        b.user = *u;
        std::free(u);
        std::strcpy(b.msg_info.userid, "ADMIN");
        b.msg_info.log_id = 5;
        b.system = New<ZabSystem>();
        b.system->passwd_exp = 30;
        b.os_srvr = {ZAB_OS_LINUX, 1208};
        for (int i = 0; i < 64; ++i) b.srvr_id[i] = static_cast<char>(i + 1);
        b.support = 0x7;
        Wire want;
        // The third unit is the flags word; the four cases are at 2114 or above, so it can stand
        // here without a check.
        want.U(0).U(XPORT_SERVER_LOGIN).U(0);
        if (c.levels & ZABXDR_VERSION_2208) want.NullText().T("");
        UserWire(want, "ADMIN", c.levels);
        // The user id, an empty account text and the log id 5 come first, then an absent security
        // record and the present system record with its 30 days.
        want.T("ADMIN").T("").I(5).Absent().Present().I(30).U(0);
        Date(want, 0, c.levels).U(0).U(0).U(0);
        want.U(ZAB_OS_LINUX);
        if (c.levels & ZABXDR_VERSION_2209) want.U(1208);
        if (c.levels & ZABXDR_VERSION_2219) want.Raw(ServerId());
        if (c.levels & ZABXDR_VERSION_2208) want.U(0x7);
        EXPECT_EQ(EncodeResp(&resp), want.bytes());

        ZabXPortResponse back{};
        ASSERT_TRUE(DecodeResp(want, &back));
        const ZabXPortRespLogin& g = back.parms.server_login;
        EXPECT_STREQ(g.user.userid, "ADMIN");
        EXPECT_EQ(g.sec_id, nullptr);
        ASSERT_NE(g.system, nullptr);
        EXPECT_EQ(g.system->passwd_exp, 30);
        EXPECT_EQ(g.os_srvr.os, ZAB_OS_LINUX);
        // Below 2209 the code page is not sent and has to read as 0, although the sender had 1208;
        // the support bits follow the same rule below 2208.
        EXPECT_EQ(g.os_srvr.cp, (c.levels & ZABXDR_VERSION_2209) ? 1208u : 0u);
        EXPECT_EQ(g.support, (c.levels & ZABXDR_VERSION_2208) ? 0x7u : 0u);
        FreeResponse(&back);
        // The response that was encoded is not passed to FreeResponse, so its one heap record is
        // freed here.
        std::free(b.system);
    }
}

// ---- Bodies of the main road, as golden bytes ----

struct BodyCase {
    // Starts with the number of the request code and shows up in the trace of a failure.
    const char* what;
    ZabXPortFunc func;
    // Set directly on the stream. These requests have no prefix, so the header stays bare while
    // the body follows the level.
    uint32_t levels;
    std::function<void(ZabXPortRequestParms&)> fill;  // the request's fields (heap records)
    std::function<void(Wire&)> want;                  // the request body
};

// Each case goes through three steps: encode and compare with the hand-written bytes, decode those
// bytes, and encode the decoded request again. The second encoding checks the decoded fields
// without naming them. Since want holds the body alone, the header is added in the loop.
TEST_F(MsgTest, RequestBodiesOfTheMainRoad) {
    const BodyCase cases[] = {
        {"3 login", XPORT_SERVER_LOGIN, 0,
         [](auto& p) {
             std::strcpy(p.server_login.userid, "U");
             std::strcpy(p.server_login.passwd, "PW");
         },
         [](Wire& w) {
             Disguised(w, "U");
             Disguised(w, "PW");
         }},
        {"4 logoff: no body", XPORT_SERVER_LOGOFF, 0, [](auto&) {}, [](Wire&) {}},
        {"5 disconnect: no body", XPORT_SERVER_DISCONNECT, 0, [](auto&) {}, [](Wire&) {}},
        {"8 password change at 2210", XPORT_USER_UPDATE, kL2210,
         [](auto& p) {
             p.user_update.user = MakeUser("NORA");
             std::strcpy(p.user_update.passwd, "new1");
             p.user_update.new_pass = 1;
         },
         [](Wire& w) {
             UserWire(w.Present(), "NORA", kL2210);
             Disguised(w, "new1").U(1);
         }},
        {"19 folder list", XPORT_FOLDER_QUERY, kL2208,
         [](auto& p) {
             p.folder_query.ids = Dup("7,1");
             p.folder_query.fold = Dup("Stat%");
         },
         [](Wire& w) { w.T("7,1").NullText().T("Stat%"); }},
        {"121 folder list with its query type", XPORT_FOLDER_QUERY1, kL2219,
         [](auto& p) {
             p.folder_query1.ids = Dup("7,1");
             p.folder_query1.query_type = 3;
         },
         [](Wire& w) { w.T("7,1").NullText().NullText().B(3); }},
        {"20 folder", XPORT_FOLDER_GET_INFO, 0,
         [](auto& p) {
             p.folder_get_info.fid = 44;
             p.folder_get_info.ids = Dup("7");
         },
         [](Wire& w) { w.I(44).T("7"); }},
        {"31 groups of a folder", XPORT_APPLGROUP_QUERY, 0,
         [](auto& p) {
             p.applgroup_query.get_all = 1;
             p.applgroup_query.ids = Dup("7");
             p.applgroup_query.app_grp = Dup("AG%");
             p.applgroup_query.fid = 44;
         },
         [](Wire& w) { w.U(1).T("7").T("AG%").I(44); }},
        {"32 one group", XPORT_APPLGROUP_GET_INFO, 0,
         [](auto& p) {
             p.applgroup_get_info.agid = 5;
             p.applgroup_get_info.ids = Dup("7");
         },
         [](Wire& w) { w.I(5).T("7"); }},
        {"52 storage sets: no body", XPORT_SSET_QUERY, 0, [](auto&) {}, [](Wire&) {}},
        {"53 one storage set", XPORT_SSET_GET_INFO, 0, [](auto& p) { p.sset_get_info.sid = 3; },
         [](Wire& w) { w.I(3); }},
        {"59 document query", XPORT_DOC_QUERY, kL2114,
         [](auto& p) {
             p.doc_query.appl_grp = MakeGroup();
             p.doc_query.sql = Dup("num = 4");
             p.doc_query.ann_type = 'Y';
         },
         [](Wire& w) { GroupWire(w.Present()).T("num = 4").Absent().B('Y'); }},
        {"100 document query with text search", XPORT_DOC_QUERY1, kL2114,
         [](auto& p) {
             p.doc_query1.appl_grp = MakeGroup();
             p.doc_query1.sql = Dup("x");
             p.doc_query1.ann_type = 'N';
             p.doc_query1.text_search = New<ZabTextSearch>();
             p.doc_query1.text_search->appl_grp_fld = 1;
             p.doc_query1.text_search->str = Dup("word");
             p.doc_query1.search_type = 'A';
         },
         [](Wire& w) {
             GroupWire(w.Present()).T("x").Absent().B('N').Present().U(1).T("word").Absent().B('A');
         }},
        {"112 document query with a note condition", XPORT_DOC_QUERY2, kL2219,
         [](auto& p) {
             p.doc_query2.appl_grp = MakeGroup();
             p.doc_query2.seg = New<ZabDBSeg>();
             std::strcpy(p.doc_query2.seg->table_name, "SEG1");
             p.doc_query2.seg->type = 'I';
             p.doc_query2.seg->op = 0x400;
             p.doc_query2.seg->val[0].i = 5;
             p.doc_query2.seg->val[1].i = 7;
             p.doc_query2.ann_search = New<ZabAnnSearch>();
             p.doc_query2.ann_search->search_color = 1;
             p.doc_query2.ann_search->color = 'R';
         },
         [](Wire& w) {
             GroupWire(w.Present()).NullText().Present().T("SEG1").B('I').U(0x400).I(5).I(7).B(0);
             w.Absent().B(0).Present().I(1).B('R').NullText();
         }},
        {"60 retrieval: the document by the group right after it", XPORT_DOC_GET, kL2114,
         [](auto& p) {
             p.doc_get.appl_grp = MakeGroup();
             p.doc_get.doc = MakeDoc("ACC1", 12);
             p.doc_get.doc_type = 'A';
             p.doc_get.comp_type = 'O';
             p.doc_get.ann_type = 'N';
         },
         [](Wire& w) {
             GroupWire(w.Present());
             DocWire(w.Present(), "ACC1", 12, kL2114).Absent().Absent().Absent().B('A').B('O').B('N');
         }},
        {"101 retrieval", XPORT_DOC_GET1, 0,
         [](auto& p) {
             p.doc_get1.appl_grp = MakeGroup();
             p.doc_get1.doc = MakeDoc("ACC2", 3);
             p.doc_get1.res_hndl = New<ZabResHandle>();
             p.doc_get1.res_hndl->rid = 8;
             p.doc_get1.res_hndl->agid = 5;
             p.doc_get1.res_hndl->pri_nid = 1;
             p.doc_get1.res_hndl->comp_type = 'L';
             p.doc_get1.doc_type = 'L';
         },
         [](Wire& w) {
             GroupWire(w.Present());
             DocWire(w.Present(), "ACC2", 3, 0).Absent().Absent().Present().I(8).I(5).U(1).U(0).B('L');
             w.B('L').B(0).B(0);
         }},
        {"62 resources", XPORT_RES_GET, 0,
         [](auto& p) {
             p.res_get.appl_grp = MakeGroup();
             p.res_get.comp_type = 'D';
             p.res_get.res_hndl = New<ZabResHandle>();
             p.res_get.res_hndl->rid = 8;
         },
         [](Wire& w) { GroupWire(w.Present()).Absent().B('D').Present().I(8).I(0).U(0).U(0).B(0); }},
        {"67 a note on a document", XPORT_ANN_ADD, kL2210,
         [](auto& p) {
             p.ann_add.appl_grp = MakeGroup();
             p.ann_add.doc = MakeDoc("A", 1);
             p.ann_add.ann = New<ZabAnn>();
             p.ann_add.ann->id = 7;
             std::strcpy(p.ann_add.ann->userid, "NORA");
             p.ann_add.ann->page = 2;
             p.ann_add.ann->text_buf = Dup("see p. 2");
         },
         [](Wire& w) {
             GroupWire(w.Present());
             DocWire(w.Present(), "A", 1, kL2210).Present().I(7).T("NORA").U(0);
             Date(w, 0, kL2210).U(2).T("see p. 2").I(0).I(0).Raw(Bytes(32, 0)).U(0);
         }},
        {"69 notes of a document, with the rows asked for", XPORT_ANN_QUERY, kL2114,
         [](auto& p) {
             p.ann_query.agid = 5;
             p.ann_query.doc_hndl = New<ZabDocHandle>();
             std::strcpy(p.ann_query.doc_hndl->name, "OBJ1");
             p.ann_query.doc_hndl->off = 10;
             p.ann_query.doc_hndl->len = 20;
             p.ann_query.func = 1;
         },
         [](Wire& w) {
             w.I(5).Present().T("OBJ1").U(10).U(20).U(0).U(0).B(0).B(0).I(0).U(0).U(0).NullText().U(1);
         }},
        {"93 print: the call part", XPORT_DOC_BULK_PRINT, 0,
         [](auto& p) {
             p.doc_bulk_print.call = 1;
             p.doc_bulk_print.prt = New<ZabPrinter>();
             p.doc_bulk_print.prt->pid = 4;
             std::strcpy(p.doc_bulk_print.prt->name, "P1");
             p.doc_bulk_print.prt->type = 'P';
             p.doc_bulk_print.options = Dup("COPIES=2");
         },
         [](Wire& w) { w.U(1).Present().I(4).T("P1").T("").T("").B('P').T("COPIES=2").NullText(); }},
        {"93 print: a handle part with a new group", XPORT_DOC_BULK_PRINT, 0,
         [](auto& p) {
             p.doc_bulk_print.new_ag = 1;
             p.doc_bulk_print.appl_grp = MakeGroup();
             p.doc_bulk_print.doc = MakeDoc("B", 2);
         },
         [](Wire& w) {
             GroupWire(w.U(0).U(1).Present()).Absent();
             DocWire(w.Present(), "B", 2, 0);
         }},
        {"93 print: the final handle part", XPORT_DOC_BULK_PRINT, 0, [](auto&) {},
         [](Wire& w) { w.U(0).U(0).Absent().Absent(); }},
        {"109 server support: no body", XPORT_SERVER_SUPPORT, kL2208, [](auto&) {}, [](Wire&) {}},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Levels(c.levels);
        ZabXPortRequest req{};
        ZabXPORTP_InitRequest(&req, 1, nullptr, c.func, 0, 0, 0);
        // Runs after the request has been initialised and puts heap records into it, which
        // FreeRequest below gives back.
        c.fill(req.parms);
        Wire want;
        BareHeader(want, c.func);
        c.want(want);
        EXPECT_EQ(EncodeReq(&req), want.bytes());
        ZabXPortRequest back{};
        // An expectation and not an assertion, so that both releases still run when the decode
        // fails.
        EXPECT_TRUE(DecodeReq(want, &back));
        EXPECT_EQ(EncodeReq(&back), want.bytes());  // what was decoded is what was sent
        FreeRequest(&back);
        FreeRequest(&req);
        EXPECT_EQ(X()->resv2, nullptr);  // the group is cleared after the documents
    }
}

// The counterpart of BodyCase for responses; the result code and flags stay at zero in these
// cases.
struct RespCase {
    const char* what;
    ZabXPortFunc func;
    uint32_t levels;
    std::function<void(ZabXPortResponseParms&)> fill;
    std::function<void(Wire&)> want;
};

TEST_F(MsgTest, ResponseBodiesOfTheMainRoad) {
    // Lent to the document rows, because a row does not carry its group and cannot be read without
    // one. FreeResponse leaves it alone, so it serves several cases and is freed once at the end.
    // Groups that are themselves the answer are made anew in their case.
    ZabApplGroup* group = MakeGroup();
    // A row query ends with an absent record, so an empty fill function describes the end of the
    // rows. Data pieces have a length and then raw bytes: 5 bytes of "abcde" are filled up to 8,
    // while the final piece has length 0.
    const RespCase cases[] = {
        {"0 version: header alone", XPORT_VERSION, 0, [](auto&) {}, [](Wire&) {}},
        {"8 password change", XPORT_USER_UPDATE, kL2210,
         [](auto& p) {
             p.user_update.user = MakeUser("NORA");
             p.user_update.passwd_rc = ZAB_PASSWD_MIN_LEN;
         },
         [](Wire& w) { UserWire(w.Present(), "NORA", kL2210).U(1); }},
        {"19 a folder row in the partial form", XPORT_FOLDER_QUERY, 0,
         [](auto& p) {
             p.folder_query.folder = New<ZabFolder>();
             p.folder_query.folder->fid = 44;
             std::strcpy(p.folder_query.folder->name, "Statements");
             p.folder_query.folder->id_info = {7, 0x21, -1};
         },
         [](Wire& w) { w.Present().I(44).T("Statements").T("").I(7).U(0x21).I(-1); }},
        {"19 the end of the rows", XPORT_FOLDER_QUERY, 0, [](auto&) {}, [](Wire& w) { w.Absent(); }},
        {"121 a row, no count: the remaining count's absent unit", XPORT_FOLDER_QUERY1, kL2219,
         [](auto& p) {
             p.folder_query1.folder = New<ZabFolder>();
             p.folder_query1.folder->fid = 1;
         },
         [](Wire& w) { w.Present().I(1).T("").T("").I(0).U(0).I(0).Absent(); }},
        {"121 a counted end", XPORT_FOLDER_QUERY1, kL2219,
         [](auto& p) { p.folder_query1.remaining_folders = 12; },
         [](Wire& w) { w.Absent().Present().U(12); }},
        {"20 no such folder", XPORT_FOLDER_GET_INFO, 0, [](auto&) {}, [](Wire& w) { w.Absent(); }},
        {"31 a group row", XPORT_APPLGROUP_QUERY, 0,
         [](auto& p) { p.applgroup_query.appl_grp = MakeGroup(6); },
         [](Wire& w) { GroupWire(w.Present(), 6); }},
        {"32 the group", XPORT_APPLGROUP_GET_INFO, 0,
         [](auto& p) { p.applgroup_get_info.appl_grp = MakeGroup(); },
         [](Wire& w) { GroupWire(w.Present()); }},
        {"52 a storage set row", XPORT_SSET_QUERY, 0,
         [](auto& p) {
             p.sset_query.sset = New<ZabStorageSet>();
             p.sset_query.sset->sid = 3;
             std::strcpy(p.sset_query.sset->name, "SS");
             p.sset_query.sset->type = 'B';
         },
         [](Wire& w) { w.Present().I(3).T("SS").T("").B('B').U(0); }},
        {"53 no such set", XPORT_SSET_GET_INFO, 0, [](auto&) {}, [](Wire& w) { w.Absent(); }},
        {"59 a document row at 2114: location before the table name", XPORT_DOC_QUERY, kL2114,
         [group](auto& p) {
             p.doc_query.appl_grp = group;
             p.doc_query.doc = MakeDoc("ACC9", 9);
             p.doc_query.doc->location = 2;
         },
         [](Wire& w) { w.Present().B(2).T("SEG1").Absent().Present().T("ACC9").I(9); }},
        {"59 a document row below 2114", XPORT_DOC_QUERY, 0,
         [group](auto& p) {
             p.doc_query.appl_grp = group;
             p.doc_query.doc = MakeDoc("ACC9", 9);
         },
         [](Wire& w) { w.Present().T("SEG1").Absent().Present().T("ACC9").I(9); }},
        {"112 the end of the rows", XPORT_DOC_QUERY2, kL2219,
         [group](auto& p) { p.doc_query2.appl_grp = group; }, [](Wire& w) { w.Absent(); }},
        {"60 a data piece", XPORT_DOC_GET, 0,
         [](auto& p) {
             p.doc_get.comp_type = 'O';
             p.doc_get.ann_type = 'U';
             p.doc_get.size = 5;
             p.doc_get.buf = Dup("abcde");
         },
         [](Wire& w) {
             w.B('O').B('U').U(5).Raw({'a', 'b', 'c', 'd', 'e'}).Pad();
         }},
        {"101 the final piece with the location", XPORT_DOC_GET1, 0,
         [](auto& p) {
             p.doc_get1.comp_type = 'O';
             p.doc_get1.ann_type = 'Y';
             p.doc_get1.location = 1;
         },
         [](Wire& w) { w.B('O').B('Y').U(0).B(1); }},
        {"62 a resource piece", XPORT_RES_GET, 0,
         [](auto& p) {
             p.res_get.comp_type = 'L';
             p.res_get.size = 2;
             p.res_get.buf = Dup("xy");
         },
         [](Wire& w) {
             w.B('L').U(2).Raw({'x', 'y'}).Pad();
         }},
        {"67 the note's time stamp at 2210", XPORT_ANN_ADD, kL2210,
         [](auto& p) { p.ann_add.time = 0x100000002LL; }, [](Wire& w) { w.H(0x100000002LL); }},
        {"69 a note row", XPORT_ANN_QUERY, 0,
         [](auto& p) {
             p.ann_query.ann = New<ZabAnn>();
             p.ann_query.ann->id = 3;
             p.ann_query.ann_type = 'Y';
         },
         [](Wire& w) {
             w.Present().I(3).T("").U(0).I(0).U(0).NullText().I(0).I(0).Raw(Bytes(32, 0)).B('Y');
         }},
        {"69 without rows: whether the document has notes", XPORT_ANN_QUERY, 0,
         [](auto& p) { p.ann_query.ann_type = 'N'; }, [](Wire& w) { w.Absent().B('N'); }},
        {"93 print: header alone", XPORT_DOC_BULK_PRINT, 0, [](auto&) {}, [](Wire&) {}},
        {"109 support from 2208", XPORT_SERVER_SUPPORT, kL2208,
         [](auto& p) { p.server_support.support = 0x3; }, [](Wire& w) { w.U(3); }},
        {"109 nothing below 2208", XPORT_SERVER_SUPPORT, kL2114,
         [](auto& p) { p.server_support.support = 0x3; }, [](Wire&) {}},
    };
    for (const RespCase& c : cases) {
        SCOPED_TRACE(c.what);
        Levels(c.levels);
        ZabXPortResponse resp{};
        resp.func = c.func;
        c.fill(resp.parms);
        Wire want;
        want.U(0).U(c.func);
        // The level adds a flags word, and from 2208 an absent misc and an empty server message,
        // before the body.
        if (c.levels & ZABXDR_VERSION_2114) want.U(0);
        if (c.levels & ZABXDR_VERSION_2208) want.NullText().T("");
        c.want(want);
        EXPECT_EQ(EncodeResp(&resp), want.bytes());
        ZabXPortResponse back{};
        back.func = c.func;
        back.parms.doc_query.appl_grp = resp.parms.doc_query.appl_grp;  // primed as the engine does
        // In this table only codes 59 and 112 read document rows and need a group beforehand. For
        // the others the pointer goes back to null, so that decoding starts from an empty body.
        if (c.func != XPORT_DOC_QUERY && c.func != XPORT_DOC_QUERY2) back.parms.doc_query.appl_grp = nullptr;
        EXPECT_TRUE(DecodeResp(want, &back));
        EXPECT_EQ(EncodeResp(&back), want.bytes());
        FreeResponse(&back);
        // Comes after the last use of its group pointer in back; both releases leave the shared
        // group in place.
        FreeResponse(&resp);
    }
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, group);
    std::free(group);
}

// ---- Every code, both ways ----

ZabDocList* TwoDocs() {
    // The list holds its documents by value. Each one is copied from a temporary, whose field
    // array thereby passes to the list, and then only the temporary's own memory is freed.
    auto* l = New<ZabDocList>();
    ZabDoc* d = MakeDoc("L1", 1);
    l->doc = *d;
    std::free(d);
    l->next = New<ZabDocList>();
    d = MakeDoc("L2", 2);
    l->next->doc = *d;
    std::free(d);
    return l;
}

// Documents in blocks: three of them, two to a block, need two blocks, and the last place of the
// second stays zeroed. The count is 3, so that place must be neither sent nor released as a
// document.
ZabDocArray* ThreeDocs() {
    auto* a = New<ZabDocArray>();
    a->docs_num = 3;
    a->docs_per = 2;
    a->docs = static_cast<ZabDoc**>(std::calloc(2, sizeof(ZabDoc*)));
    a->docs[0] = static_cast<ZabDoc*>(std::calloc(2, sizeof(ZabDoc)));
    a->docs[1] = static_cast<ZabDoc*>(std::calloc(2, sizeof(ZabDoc)));
    for (int i = 0; i < 3; ++i) {
        ZabDoc* d = MakeDoc("A", i);
        // Document 2 lands in block 1 at place 0. The copy takes over the field array, so the
        // temporary alone is freed next.
        a->docs[i / 2][i % 2] = *d;
        std::free(d);
    }
    return a;
}

// The id tells a primary node (1) from a secondary one (2) in the same request.
ZabStorageNode* MakeNode(ZabNid nid) {
    auto* n = New<ZabStorageNode>();
    n->nid = nid;
    std::strcpy(n->hostname, "objsrv");
    return n;
}

ZabGroup* MakeGrp() {
    auto* g = New<ZabGroup>();
    g->gid = 4;
    std::strcpy(g->name, "G");
    return g;
}

// Two linked conditions, so that the chain is followed past its first element. They differ in
// appl_grp_fld, 0 and 1.
ZabTextSearch* TwoWords() {
    auto* t = New<ZabTextSearch>();
    t->str = Dup("a");
    t->next = New<ZabTextSearch>();
    t->next->appl_grp_fld = 1;
    t->next->str = Dup("b");
    return t;
}

// Fills exactly the body fields of func with heap records (so that the release of the request
// must free every one of them); part 1 selects the data or handle part of the multi-request
// codes, part 2 a handle part that keeps the current group.
void FillRequest(ZabXPortFunc f, int part, ZabXPortRequestParms& p, ZabApplGroup* current) {
    // Codes with a common start of their bodies are filled through the members of one of them, as
    // XPORT_USER_DELETE is through user_add. This works only as long as those structs keep the
    // same layout. The fallthroughs run from the longer body to the shorter, so a code adds its
    // extra fields first and then takes the common ones.
    switch (f) {
        case XPORT_VERSION:
            p.version.version = 2210;
            break;
        case XPORT_SERVER_LOGIN:
            std::strcpy(p.server_login.userid, "ME");
            std::strcpy(p.server_login.passwd, "PW");
            break;
        case XPORT_USER_UPDATE:
            std::strcpy(p.user_update.passwd, "x");
            p.user_update.new_pass = 1;
            [[fallthrough]];
        case XPORT_USER_ADD:
        case XPORT_USER_DELETE:
            p.user_add.user = MakeUser("U");
            break;
        case XPORT_USER_QUERY:
        case XPORT_GROUP_QUERY:
            // Given in the order of the members: two patterns, then two ids that differ from each
            // other.
            p.user_query = {Dup("u%"), Dup("g%"), 5, 6};
            break;
        case XPORT_GROUP_UPDATE:
            p.group_update.prev_owner_id = 2;
            [[fallthrough]];
        case XPORT_GROUP_ADD:
        case XPORT_GROUP_DELETE:
            p.group_add.group = MakeGrp();
            break;
        case XPORT_GROUP_ADD_USER:
        case XPORT_GROUP_DELETE_USER:
            p.group_add_user.group = MakeGrp();
            p.group_add_user.user = MakeUser("U");
            break;
        case XPORT_FOLDER_ID_ADD:
        case XPORT_FOLDER_ID_UPDATE:
            p.folder_id_add.id = 3;
            [[fallthrough]];
        case XPORT_FOLDER_ADD:
        case XPORT_FOLDER_UPDATE:
            p.folder_add.folder = New<ZabFolder>();
            p.folder_add.folder->fid = 9;
            std::strcpy(p.folder_add.folder->name, "F");
            break;
        case XPORT_FOLDER_GET_INFO:
            p.folder_get_info.ids = Dup("1");
            [[fallthrough]];
        case XPORT_FOLDER_DELETE:
        case XPORT_FOLDER_ID_QUERY:
            p.folder_delete.fid = 9;
            break;
        case XPORT_FOLDER_ID_DELETE:
            p.folder_id_delete.fid = 9;
            p.folder_id_delete.id = 3;
            break;
        case XPORT_FOLDER_QUERY1:
            p.folder_query1.query_type = 3;
            [[fallthrough]];
        case XPORT_FOLDER_QUERY:
            p.folder_query.ids = Dup("1");
            p.folder_query.app_grp = Dup("a");
            p.folder_query.fold = Dup("f");
            break;
        case XPORT_FOLDER_APPLGROUP_ADD:
        case XPORT_FOLDER_APPLGROUP_DELETE:
        case XPORT_FOLDER_APPLGROUP_UPDATE:
            p.folder_applgroup_add.fid = 1;
            p.folder_applgroup_add.agid = 2;
            // The update has no application id and the delete has no field list, so these values
            // are set just for the codes that send them.
            if (f != XPORT_FOLDER_APPLGROUP_UPDATE) p.folder_applgroup_add.aid = 3;
            if (f != XPORT_FOLDER_APPLGROUP_DELETE) {
                p.folder_applgroup_add.fld_num = 2;
                p.folder_applgroup_add.flds = static_cast<ZabFolAgFld*>(std::calloc(2, sizeof(ZabFolAgFld)));
                // The first element stays zero and the second does not, which shows whether the
                // two are kept apart and in order.
                p.folder_applgroup_add.flds[1] = {1, 0xFFFF};
            }
            break;
        case XPORT_APPLGROUP_ADD:
        case XPORT_APPLGROUP_UPDATE:
            p.applgroup_add.sid = 3;
            [[fallthrough]];
        case XPORT_APPLGROUP_DELETE:
            p.applgroup_add.appl_grp = MakeGroup();
            break;
        case XPORT_APPLGROUP_QUERY:
            p.applgroup_query.get_all = 1;
            p.applgroup_query.ids = Dup("1");
            p.applgroup_query.app_grp = Dup("a");
            p.applgroup_query.fid = 2;
            break;
        case XPORT_APPLGROUP_GET_INFO:
            p.applgroup_get_info.agid = 5;
            p.applgroup_get_info.ids = Dup("1");
            break;
        case XPORT_APPLGROUP_ID_ADD:
        case XPORT_APPLGROUP_ID_UPDATE:
            p.applgroup_id_add.id_info = New<ZabIdApplGroup>();
            p.applgroup_id_add.id_info->q_restrict = Dup("num > 1");
            [[fallthrough]];
        case XPORT_APPLGROUP_ID_DELETE:
        case XPORT_APPLGROUP_ID_GET_INFO:
            p.applgroup_id_add.id = 8;
            [[fallthrough]];
        case XPORT_APPLGROUP_ID_QUERY:
        case XPORT_GET_LOAD_ID:
            p.applgroup_id_add.agid = 5;
            break;
        case XPORT_APPL_ADD:
        case XPORT_APPL_UPDATE:
            p.appl_add.agid = 5;
            p.appl_add.appl = New<ZabAppl>();
            p.appl_add.appl->aid = 2;
            p.appl_add.appl->alias.str = Dup("al");
            p.appl_add.appl->indexer = Dup("idx");
            break;
        case XPORT_APPL_ID_ADD:
        case XPORT_APPL_ID_UPDATE:
            p.appl_id_add.id_info = New<ZabIdAppl>();
            p.appl_id_add.id_info->view = Dup("[view]");
            [[fallthrough]];
        case XPORT_APPL_ID_DELETE:
        case XPORT_APPL_ID_GET_INFO:
            p.appl_id_add.id = 9;
            [[fallthrough]];
        case XPORT_APPL_DELETE:
        case XPORT_APPL_ID_QUERY:
            p.appl_id_add.agid = 5;
            p.appl_id_add.aid = 2;
            break;
        case XPORT_SNODE_ADD:
        case XPORT_SNODE_DELETE:
        case XPORT_SNODE_UPDATE:
            p.snode_add.snode = MakeNode(2);
            p.snode_add.sid = 3;
            break;
        case XPORT_SSET_ADD:
        case XPORT_SSET_DELETE:
        case XPORT_SSET_UPDATE:
            p.sset_add.sset = New<ZabStorageSet>();
            p.sset_add.sset->node_num = 1;
            p.sset_add.sset->nodes = MakeNode(4);
            break;
        case XPORT_SSET_GET_INFO:
            p.sset_get_info.sid = 3;
            break;
        case XPORT_DOC_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2: {
            // Part 1 is a piece of data: the length and the bytes, with nothing of the opening
            // part set. The length 3 leaves out the terminator that Dup adds to "abc".
            ZabXPortReqDocAdd& b = p.doc_add;
            if (part == 1) {
                b.buf_len = 3;
                b.buf = Dup("abc");
                break;
            }
            b.doc = 1;
            b.appl_grp = MakeGroup();
            b.list = TwoDocs();
            b.snode_pri = MakeNode(1);
            b.handle = New<ZabDocHandle>();
            b.handle->extra_info = Dup("x");
            // Of the three codes, this is the one whose call takes the value, so it is left at 0
            // for the other two.
            if (f == XPORT_DOC_ADD2) b.seg_date = 19000;
            b.comp_type = 'N';
            b.new_comp_type = 'L';
            b.is_func = 1;
            break;
        }
        case XPORT_ANN_ADD:
        case XPORT_ANN_DELETE:
        case XPORT_ANN_UPDATE:
            p.ann_add.ann = New<ZabAnn>();
            p.ann_add.ann->text_buf = Dup("t");
            // The image is counted, not terminated: three bytes for "img".
            p.ann_add.ann->image_buf_size = 3;
            p.ann_add.ann->image_buf = Dup("img");
            [[fallthrough]];
        case XPORT_DOC_DELETE:
        case XPORT_DOC_PRINTER_OPTIONS:
            p.doc_delete.appl_grp = MakeGroup();
            p.doc_delete.doc = MakeDoc("D1", 1);
            break;
        case XPORT_DOC_UPDATE:
            p.doc_update.appl_grp = MakeGroup();
            p.doc_update.doc = MakeDoc("D1", 1);
            p.doc_update.upd_doc = MakeDoc("D2", 2);
            break;
        case XPORT_DOC_LOAD1:
            // First of four steps. XPORT_DOC_LOAD1 adds the blocks of documents, XPORT_DOC_LOAD
            // the list, the segment and the row count, XPORT_DOC_UNLOAD the group, and
            // XPORT_LOAD_ADD is left with the load record.
            p.doc_load1.doc_array = ThreeDocs();
            [[fallthrough]];
        case XPORT_DOC_LOAD:
            p.doc_load.doc_list = TwoDocs();
            p.doc_load.seg = New<ZabSegment>();
            p.doc_load.seg->agid = 5;
            p.doc_load.rows = 3;
            [[fallthrough]];
        case XPORT_DOC_UNLOAD:
            p.doc_load.appl_grp = MakeGroup();
            [[fallthrough]];
        case XPORT_LOAD_ADD:
            p.doc_load.load = New<ZabLoad>();
            std::strcpy(p.doc_load.load->name, "LOAD1");
            break;
        case XPORT_SM_UNLOAD:
            p.sm_unload.appl_grp = MakeGroup();
            p.sm_unload.snode = MakeNode(1);
            p.sm_unload.load = New<ZabLoad>();
            break;
        case XPORT_DOC_QUERY2:
            // The newer queries add to the older ones: a note condition for XPORT_DOC_QUERY2, then
            // the text search for both, then the common part. The test of lowered requests depends
            // on this, as dropping the extras has to give the older request.
            p.doc_query2.ann_search = New<ZabAnnSearch>();
            p.doc_query2.ann_search->text = Dup("n");
            [[fallthrough]];
        case XPORT_DOC_QUERY1:
            p.doc_query1.text_search = TwoWords();
            p.doc_query1.search_type = 'A';
            [[fallthrough]];
        case XPORT_DOC_QUERY:
            p.doc_query.appl_grp = MakeGroup();
            p.doc_query.sql = Dup("num = 1");
            p.doc_query.seg = New<ZabDBSeg>();
            p.doc_query.seg->type = 'B';
            p.doc_query.seg->val[0].b = 5;
            p.doc_query.ann_type = 'Y';
            break;
        case XPORT_DOC_GET:
        case XPORT_DOC_GET1:
            // A document here needs the group that is set after the fallthrough; the order of
            // filling does not matter, because encoding starts when both are in place.
            p.doc_get.doc = MakeDoc("G", 7);
            p.doc_get.appl = New<ZabAppl>();
            p.doc_get.doc_type = 'A';
            p.doc_get.ann_type = 'N';
            [[fallthrough]];
        case XPORT_RES_GET:
            p.doc_get.appl_grp = MakeGroup();
            p.doc_get.snode = MakeNode(1);
            p.doc_get.res_hndl = New<ZabResHandle>();
            p.doc_get.comp_type = 'O';
            break;
        case XPORT_RES_HANDLE_ADD:
            p.res_handle_add.hndl = New<ZabResHandle>();
            p.res_handle_add.hndl->rid = 6;
            break;
        case XPORT_RES_HANDLE_GET_INFO:
            p.res_handle_get_info.rid = 6;
            [[fallthrough]];
        case XPORT_RES_HANDLE_QUERY:
        case XPORT_RES_GET_ID:
            p.res_handle_get_info.agid = 5;
            break;
        case XPORT_ANN_QUERY:
            p.ann_query.agid = 5;
            p.ann_query.doc_hndl = New<ZabDocHandle>();
            p.ann_query.doc_hndl->extra_info = Dup("e");
            p.ann_query.func = 1;
            break;
        case XPORT_NAMED_QUERY_ADD:
        case XPORT_NAMED_QUERY_UPDATE:
            p.named_query_add.named_q = New<ZabNamedQuery>();
            p.named_query_add.named_q->buf = Dup("crit");
            break;
        case XPORT_NAMED_QUERY_DELETE:
            p.named_query_delete.uid = 1;
            p.named_query_delete.name = Dup("q");
            [[fallthrough]];
        case XPORT_NAMED_QUERY_QUERY:
            p.named_query_delete.fid = 2;
            break;
        case XPORT_SEGMENT_QUERY:
            p.segment_query.sql = Dup("s");
            break;
        case XPORT_SEGMENT_IMPORT:
            p.segment_import.appl_grp = MakeGroup();
            p.segment_import.table_name = Dup("T");
            break;
        case XPORT_STRING_LENGTH:
            p.string_length.str = Dup("str");
            break;
        case XPORT_FILE_GET:
            p.file_get.file = Dup("/f");
            break;
        case XPORT_PRINTER_ID_ADD:
        case XPORT_PRINTER_ID_DELETE:
            p.printer_id_add.user = MakeUser("P");
            p.printer_id_add.group = MakeGrp();
            [[fallthrough]];
        case XPORT_PRINTER_ADD:
        case XPORT_PRINTER_DELETE:
        case XPORT_PRINTER_UPDATE:
        case XPORT_PRINTER_ID_QUERY:
            p.printer_add.prt = New<ZabPrinter>();
            p.printer_add.prt->pid = 4;
            break;
        case XPORT_PRINTER_OPTIONS_ADD:
        case XPORT_PRINTER_OPTIONS_DELETE:
        case XPORT_PRINTER_OPTIONS_UPDATE:
            p.printer_options_add.opts = New<ZabPrinterOptions>();
            p.printer_options_add.opts->buf = Dup("o");
            break;
        case XPORT_SYSTEM_UPDATE:
            p.system_update.system = New<ZabSystem>();
            p.system_update.system->time_out = 600;
            break;
        case XPORT_SM_STORE:
        case XPORT_SM_RETRIEVE:
        case XPORT_SM_QUERY: {
            // Three codes share this struct. Storing has a date and a compression type, the other
            // two an offset and a length, and the query alone has a document, which makes use of
            // the group set below.
            ZabXPortReqSM& b = p.sm_store;
            if (part == 1) {
                b.buf_len = 2;
                b.buf = Dup("zz");
                break;
            }
            if (f == XPORT_SM_STORE) {
                b.obj = 1;
                b.comp_type = 'N';
                b.exp_date = 20000;
            } else {
                b.off = 4;
                b.len = 5;
            }
            if (f == XPORT_SM_QUERY) b.doc = MakeDoc("S", 1);
            b.appl_grp = MakeGroup();
            b.snode_sec = MakeNode(2);
            b.sm_mask = 0x3;
            b.name = Dup("OBJ");
            break;
        }
        case XPORT_SYSLOG_ADD: {
            ZabXPortReqSysLog& b = p.syslog_add;
            if (part == 1) {
                b.buf_len = 1;
                b.buf = Dup("q");
                break;
            }
            b.msg = 1;
            b.msg_num = 31;
            b.flds_num = 2;
            b.flds = static_cast<ZabMsgField*>(std::calloc(2, sizeof(ZabMsgField)));
            // A text field and an integer field, and the integer is given as text in not_str. The
            // type byte therefore has to decide which of the members is sent.
            b.flds[0].type = 'S';
            b.flds[0].str = Dup("s");
            b.flds[1].type = 'I';
            std::strcpy(b.flds[1].not_str, "12");
            b.hndl = New<ZabDocHandle>();
            b.comp_type = 'N';
            b.is_func = 1;
            break;
        }
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PROCESS1:
        case XPORT_DOC_BULK_PRINT:
        case XPORT_DOC_BULK_SEARCH: {
            // One struct for the four bulk codes. Part 0 is the call with its options, parts 1 and
            // 2 name a document each, with and without a group of its own.
            ZabXPortReqBulk& b = p.doc_bulk_process;
            const bool print = f == XPORT_DOC_BULK_PRINT, search = f == XPORT_DOC_BULK_SEARCH;
            if (part == 0) {
                b.call = 1;
                if (print) {
                    b.prt = New<ZabPrinter>();
                    b.options = Dup("o");
                    b.notes = Dup("n");
                } else if (search) {
                    b.text_search = TwoWords();
                } else {
                    b.recompress = 1;
                    b.ann_type = 'Y';
                }
                break;
            }
            b.new_ag = part == 1 ? 1 : 0;
            // Part 1 owns its group, part 2 borrows the caller's. With new_ag at 0 the group is
            // neither sent nor released with the request.
            b.appl_grp = part == 1 ? MakeGroup() : current;
            if (print || search) b.appl = New<ZabAppl>();
            b.doc = MakeDoc("H", 3);
            // A print request has no id after the document, so it is not set there.
            if (!print) b.id = 77;
            break;
        }
        case XPORT_APPL_GROUP_MAINT:
            p.appl_group_maint.appl_grp = MakeGroup();
            p.appl_group_maint.mask = 2;
            p.appl_group_maint.date = 19000;
            break;
        case XPORT_SM_MAINT:
            // Two elements, the second without a group, so that an absent record inside a list is
            // met as well.
            p.sm_maint.ag_list = New<ZabApplGroupList>();
            p.sm_maint.ag_list->appl_grp = MakeGroup(6);
            p.sm_maint.ag_list->next = New<ZabApplGroupList>();
            p.sm_maint.all_appl_grps = 1;
            p.sm_maint.mask = 2;
            p.sm_maint.date = 19000;
            p.sm_maint.max_threshold = 90;
            break;
        case XPORT_SERVER_UNIFIED_LOGIN:
            // Part 0 sends the user id, part 1 four bytes of a token; the data mark tells the two
            // apart.
            if (part == 1) {
                p.server_unified_login.data = 1;
                p.server_unified_login.size = 4;
                p.server_unified_login.buf = Dup("tok!");
            } else {
                std::strcpy(p.server_unified_login.userid, "ME");
            }
            break;
        case XPORT_USER_GROUP_GET_ID:
            p.user_group_get_id.get_user_id = 1;
            break;
        case XPORT_USER_GROUP_ID_ADD:
        case XPORT_USER_GROUP_ID_UPDATE:
            p.user_group_id_add.perms = 7;
            [[fallthrough]];
        case XPORT_USER_GROUP_ID_DELETE:
            p.user_group_id_add.user = MakeUser("A");
            p.user_group_id_add.owner_group = MakeGrp();
            break;
        case XPORT_USER_GROUP_ID_QUERY:
            p.user_group_id_query.id = 3;
            break;
        // Codes without a body end here, and so do the two install codes, which have no wire form.
        default:
            break;
    }
}

// Names the codes whose exchange consists of more than one kind of request. A code missing here
// would be tested with its opening part alone.
bool MultiPart(ZabXPortFunc f) {
    switch (f) {
        case XPORT_DOC_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
        case XPORT_SM_STORE:
        case XPORT_SYSLOG_ADD:
        case XPORT_SERVER_UNIFIED_LOGIN:
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PROCESS1:
        case XPORT_DOC_BULK_PRINT:
        case XPORT_DOC_BULK_SEARCH:
            return true;
        default:
            return false;
    }
}

// These codes have a third part, a document under the group already current. The caller asks
// MultiPart first, so a code added here has to be added there too.
bool Bulk(ZabXPortFunc f) {
    return f == XPORT_DOC_BULK_PROCESS || f == XPORT_DOC_BULK_PROCESS1 || f == XPORT_DOC_BULK_PRINT ||
           f == XPORT_DOC_BULK_SEARCH;
}

// Walks through the codes from 0 to XPORT_FUNC_MAX, with their parts, at no level and at the
// highest. Comparing the bytes of a second encoding with the first replaces a comparison of the
// fields, and the memory check comes from FillRequest having put each record on the heap.
TEST_F(MsgTest, EveryRequestCodeDecodesToWhatWasSent) {
    auto srvr = MakeServer(0x40100000u, 0x145u);
    ZabApplGroup* current = MakeGroup(8);
    for (uint32_t levels : {0u, kL2219}) {
        for (int code = 0; code <= XPORT_FUNC_MAX; ++code) {
            const auto f = static_cast<ZabXPortFunc>(code);
            // One part for most codes, two where data follows, three for the bulk codes: part 2 is
            // the one that keeps the current group.
            const int parts = !MultiPart(f) ? 1 : Bulk(f) ? 3 : 2;
            for (int part = 0; part < parts; ++part) {
                SCOPED_TRACE(testing::Message()
                             << "code " << code << " part " << part << " levels " << levels);
                Levels(levels);
                ZabXPortRequest req{};
                // The handle goes with the high level only. Its flags give the same bits that
                // Levels has just set, so the two do not contradict each other. The windows are 2
                // and 25, so that a swap would show.
                ZabXPORTP_InitRequest(&req, 1, levels != 0 ? srvr.get() : nullptr, f, 2, 25, 0xFFFFFFFFu);
                req.misc = Dup("misc");
                FillRequest(f, part, req.parms, current);
                const Bytes wire = EncodeReq(&req);
                const bool has_form = f != XPORT_INSTALL && f != XPORT_INSTALL1;
                // The comparison works both ways: the install codes must give nothing, and the
                // others must not fail.
                EXPECT_EQ(!wire.empty(), has_form);
                if (has_form) {
                    ZabXPortRequest back{};
                    if (part == 2)
                        back.parms.doc_bulk_process.appl_grp = current;  // the server's current group
                    EXPECT_TRUE(DecodeReq(wire, &back));
                    EXPECT_EQ(back.func, f);
                    EXPECT_STREQ(back.misc, "misc");
                    EXPECT_EQ(EncodeReq(&back), wire);
                    FreeRequest(&back);
                }
                // The handle serves the whole loop and belongs to srvr; the release below would
                // otherwise free it after the first code.
                req.zab_srvr = nullptr;  // the caller's handle
                if (part == 2) req.parms.doc_bulk_process.appl_grp = current;
                FreeRequest(&req);
            }
        }
    }
    // Still whole after the loop: the requests with part 2 have borrowed it many times and none
    // may have released it.
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, current);
    std::free(current);
}

TEST_F(MsgTest, AHandlePartWithoutANewGroupKeepsTheCurrentOne) {
    ZabApplGroup* current = MakeGroup(8);
    ZabXPortRequest req{};
    ZabXPORTP_InitRequest(&req, 1, nullptr, XPORT_DOC_BULK_PROCESS, 0, 0, 0);
    FillRequest(XPORT_DOC_BULK_PROCESS, 2, req.parms, current);
    Wire want;
    // The two zeroes say that this is neither the opening call nor a part with a new group. No
    // group follows, just the document and then 77.
    BareHeader(want, XPORT_DOC_BULK_PROCESS).U(0).U(0);
    DocWire(want.Present(), "H", 3, 0).U(77);
    EXPECT_EQ(EncodeReq(&req), want.bytes());
    // Decoding needs the current group; the release leaves it alone.
    ZabXPortRequest back{};
    // Without a group the document cannot be read, as its fields have no types on the wire, so the
    // decode has to fail instead of guessing.
    EXPECT_FALSE(DecodeReq(want, &back));
    FreeRequest(&back);
    ZabXPortRequest again{};
    again.parms.doc_bulk_process.appl_grp = current;
    ASSERT_TRUE(DecodeReq(want, &again));
    EXPECT_EQ(again.parms.doc_bulk_process.appl_grp, current);
    // The 3 lies in the second field, so both fields were read by the types of the borrowed group.
    EXPECT_EQ(again.parms.doc_bulk_process.doc->flds[1].i, 3);
    FreeRequest(&again);
    FreeRequest(&req);
    EXPECT_EQ(current->agid, 8);  // still there
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, current);
    std::free(current);
}

TEST_F(MsgTest, AHandlePartWithANewGroupLeavesTheCurrentOneAlone) {
    // The server names its current group before it can know whether the part brings a new one: the
    // new group becomes a record of the request's own, released with it, and the current one stays.
    ZabApplGroup* current = MakeGroup(8);
    ZabXPortRequest req{};
    ZabXPORTP_InitRequest(&req, 1, nullptr, XPORT_DOC_BULK_PROCESS, 0, 0, 0);
    // Part 1 makes its own group with the id 5; the argument current is not used for it.
    FillRequest(XPORT_DOC_BULK_PROCESS, 1, req.parms, current);
    const Bytes wire = EncodeReq(&req);
    ASSERT_FALSE(wire.empty());
    ZabXPortRequest back{};
    back.parms.doc_bulk_process.appl_grp = current;
    ASSERT_TRUE(DecodeReq(wire, &back));
    const ZabApplGroup* got = back.parms.doc_bulk_process.appl_grp;
    // The pointer has to change. Decoding into the record that was already there would overwrite
    // the server's group 8 with the new group 5.
    ASSERT_NE(got, current);
    EXPECT_EQ(got->agid, 5);
    EXPECT_EQ(back.parms.doc_bulk_process.doc->flds[1].i, 3);
    EXPECT_EQ(current->agid, 8);
    EXPECT_EQ(EncodeReq(&back), wire);
    // Frees the new group along with the request; the release of current below would fail under
    // the sanitizers if it had been included.
    FreeRequest(&back);
    FreeRequest(&req);
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, current);  // still whole
    std::free(current);
}

// A caller may bring its own document for the rows. Decoding then fills that one in place and does
// not allocate, so the same block can take row after row.
TEST_F(MsgTest, ADocumentRowDecodesIntoTheCallersOneBlockDocument) {
    Levels(kL2114);
    ZabApplGroup* g = MakeGroup();
    ZabDoc* block = nullptr;
    ASSERT_EQ(ZabCS_DocAllocate(g, &block, 16, ZAB_DOC_ALLOC_METHOD_CREATE), ZABCS_OKAY);
    Wire row;
    // The response header at 2114 with its flags, then a present row with location 1 before the
    // table name.
    row.U(0).U(XPORT_DOC_QUERY).U(0).Present().B(1).T("SEG1").Absent().Present().T("ACC7").I(70);
    ZabXPortResponse resp{};
    resp.parms.doc_query.appl_grp = g;
    resp.parms.doc_query.doc = block;
    ASSERT_TRUE(DecodeResp(row, &resp));
    // The pointer is unchanged, and the values checked next are read through block itself, not
    // through the response.
    EXPECT_EQ(resp.parms.doc_query.doc, block);
    EXPECT_STREQ(block->flds[0].str, "ACC7");
    EXPECT_EQ(block->flds[1].i, 70);
    EXPECT_EQ(block->location, 1);
    resp.parms.doc_query.doc = nullptr;  // the caller's block
    FreeResponse(&resp);
    // Pairs with ZabCS_DocAllocate, and comes before the group is released because it still takes
    // the group.
    ZabCS_DocFree(g, block);
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, g);
    std::free(g);
}

// ---- Failures ----

TEST_F(MsgTest, CodesWithoutAWireFormFail) {
    // Two gaps among the codes, one beyond the highest, and the largest 32-bit value. An unknown
    // number from the wire must be refused in both directions of the exchange.
    for (uint32_t f : {94u, 98u, 122u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(f);
        Wire resp;
        resp.U(0).U(f);
        ZabXPortResponse back{};
        EXPECT_FALSE(DecodeResp(resp, &back));
        // Called although the decode failed: the release has to cope with a code for which it
        // knows no body.
        FreeResponse(&back);
        Wire req;
        req.Absent().U(f).U(0).U(0).NullText();
        ZabXPortRequest rback{};
        EXPECT_FALSE(DecodeReq(req, &rback));
        FreeRequest(&rback);
    }
    ZabXPortRequest req{};
    req.func = static_cast<ZabXPortFunc>(XPORT_FUNC_MAX);
    // The highest code still has a wire form, even with an empty body; with XPORT_INSTALL1 the
    // same request gives nothing.
    EXPECT_FALSE(EncodeReq(&req).empty());
    req.func = XPORT_INSTALL1;
    EXPECT_TRUE(EncodeReq(&req).empty());
}

TEST_F(MsgTest, ATruncatedBodyFailsAndReleasesWhatWasDecoded) {
    ZabXPortRequest req{};
    ZabXPORTP_InitRequest(&req, 1, nullptr, XPORT_DOC_GET, 0, 0, 0);
    FillRequest(XPORT_DOC_GET, 0, req.parms, nullptr);
    // The full message is kept as bytes, so the request can be released before the cuts are tried.
    const Bytes wire = EncodeReq(&req);
    FreeRequest(&req);
    ASSERT_FALSE(wire.empty());
    // Three places: early on, in the middle, and just before the last unit, when the group and the
    // document have already been decoded.
    for (size_t cut : {size_t{24}, wire.size() / 2, wire.size() - 4}) {
        SCOPED_TRACE(cut);
        ZabXPortRequest back{};
        // The shortened bytes are framed as a complete record. What fails is therefore the body
        // that runs out, not the framing.
        EXPECT_FALSE(DecodeReq(Bytes(wire.begin(), wire.begin() + static_cast<long>(cut)), &back));
        FreeRequest(&back);  // the sanitizers see that nothing stays behind
        // The release has to clear the pointers, so that nothing in the request refers to freed
        // memory.
        EXPECT_EQ(back.parms.doc_get.appl_grp, nullptr);
        EXPECT_EQ(back.parms.doc_get.doc, nullptr);
    }
}

// ---- Lowering for older servers ----

TEST(LowerFunc, RequestCodesFollowTheServersLevel) {
    // The older code is chosen in steps: XPORT_DOC_QUERY2 becomes XPORT_DOC_QUERY1 when flags2
    // lacks its level, and XPORT_DOC_QUERY when 2114 is missing as well. For XPORT_DOC_QUERY1,
    // flags1 decides alone, whatever flags2 says.
    constexpr ZabConnectFlags1 k2114 = ZAB_FLAGS1_LEVEL_2114;
    struct Case {
        ZabXPortFunc func;
        ZabConnectFlags1 flags1;
        ZabConnectFlags2 flags2;
        // Keeps XPORT_DOC_LOAD1 as it is even without 2114, since the older load code has no place
        // for an array of documents.
        int doc_array;
        ZabXPortFunc want;
    } cases[] = {
        {XPORT_FOLDER_QUERY1, k2114, ZAB_FLAGS2_LEVEL_2219, 0, XPORT_FOLDER_QUERY1},
        {XPORT_FOLDER_QUERY1, k2114, ZAB_FLAGS2_LEVEL_2210, 0, XPORT_FOLDER_QUERY},
        {XPORT_DOC_QUERY2, k2114, ZAB_FLAGS2_LEVEL_22014, 0, XPORT_DOC_QUERY2},
        {XPORT_DOC_QUERY2, k2114, 0, 0, XPORT_DOC_QUERY1},
        {XPORT_DOC_QUERY2, 0, 0, 0, XPORT_DOC_QUERY},
        {XPORT_DOC_QUERY1, 0, ZAB_FLAGS2_LEVEL_22014, 0, XPORT_DOC_QUERY},
        {XPORT_DOC_QUERY1, k2114, 0, 0, XPORT_DOC_QUERY1},
        {XPORT_DOC_GET1, 0, 0, 0, XPORT_DOC_GET},
        {XPORT_DOC_GET1, k2114, 0, 0, XPORT_DOC_GET1},
        {XPORT_DOC_LOAD1, 0, 0, 0, XPORT_DOC_LOAD},
        {XPORT_DOC_LOAD1, 0, 0, 1, XPORT_DOC_LOAD1},
        {XPORT_DOC_LOAD1, k2114, 0, 0, XPORT_DOC_LOAD1},
        {XPORT_DOC_QUERY, 0, 0, 0, XPORT_DOC_QUERY},
        {XPORT_SERVER_LOGIN, 0, 0, 0, XPORT_SERVER_LOGIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.func << " flags " << c.flags1 << "/" << c.flags2);
        EXPECT_EQ(ZabXPORTP_LowerFunc(c.func, c.flags1, c.flags2, c.doc_array), c.want);
    }
}

// Takes a request filled for the newer code, changes nothing but the code, and expects the bytes
// of a request filled for the older one. The fields that only the newer code knows must then be
// left out.
TEST_F(MsgTest, ALoweredRequestIsByteForByteTheOlderCode) {
    struct Case {
        ZabXPortFunc asked;
        ZabXPortFunc lowered;
    } cases[] = {
        {XPORT_FOLDER_QUERY1, XPORT_FOLDER_QUERY}, {XPORT_DOC_QUERY2, XPORT_DOC_QUERY1},
        {XPORT_DOC_QUERY1, XPORT_DOC_QUERY},       {XPORT_DOC_QUERY2, XPORT_DOC_QUERY},
        {XPORT_DOC_GET1, XPORT_DOC_GET},           {XPORT_DOC_LOAD1, XPORT_DOC_LOAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // Level 0 for both requests, so that a difference between them can come only from the code
        // and its fields.
        Levels(0);
        ZabXPortRequest asked{};
        ZabXPORTP_InitRequest(&asked, 1, nullptr, c.asked, 0, 0, 0);
        FillRequest(c.asked, 0, asked.parms, nullptr);
        const Bytes full = EncodeReq(&asked);
        asked.func = c.lowered;
        const Bytes lowered = EncodeReq(&asked);
        // Set back before the release, which goes by the code: under the older one, records that
        // only the newer code has, such as the note condition, would not be freed.
        asked.func = c.asked;
        FreeRequest(&asked);

        // The same arguments, asked for as the older code from the start.
        ZabXPortRequest older{};
        ZabXPORTP_InitRequest(&older, 1, nullptr, c.lowered, 0, 0, 0);
        FillRequest(c.lowered, 0, older.parms, nullptr);
        const Bytes want = EncodeReq(&older);
        FreeRequest(&older);
        EXPECT_EQ(lowered, want);
        // Makes sure that changing the code had an effect; otherwise two equal encodings would
        // prove nothing about lowering.
        EXPECT_NE(lowered, full);
    }
}

}  // namespace
