// Index update of a hit against the scripted archive server, which decodes each update request
// itself: accepted values and where the new hit goes, every refusal (nothing is sent), and a server
// that refuses the update.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs/kelcslogin_testutil.h"
#include "kelcsvhit_testutil.h"
#include "keldate.h"

namespace {

using namespace kelcsvhit_test;

// A folder session of the hit fixture, connected to a scripted server that answers updates with rc.
class Update : public ::testing::Test {
  protected:
    // The order matters: the peer must exist before its port can be read, startup_ must be filled
    // before RemoteHandle takes it, and the login must precede the search. The rc given here is
    // the scripted answer to updates only; the login itself is expected to succeed even when rc is
    // 6.
    void Connect(int rc) {
        peer_ = std::make_unique<kelcslogin_test::Peer>("docupdate",
                                                        std::vector<std::string>{"rc=" + std::to_string(rc)});
        ASSERT_GT(peer_->port(), 0);
        ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY);
        kelcslogin_test::RemoteHandle(&a_.srv->Server, peer_->port(), startup_);
        ASSERT_EQ(ZabCS_ServerLogin(&a_.srv->Server, "VIEWER", "pw", nullptr), ZABCS_OKAY);
        // Makes "T" the today shorthand that a later date update passes as its value.
        std::strcpy(CharacterForToday, "T");
        ZabFieldInfo* f = a_.folder.flds;
        // The limits live in the folder's fields, while updates name group fields such as g0Date.
        // The refusal test lowers this maximum to 19000 and expects both limits back in the
        // message.
        f[kDate].id_info.info.i.min = 0;
        f[kDate].id_info.info.i.max = INT32_MAX;
        std::strcpy(f[kDate].id_info.info.i.qual.date.def_fmt, "%d.%m.%Y");
        f[kDate].id_info.info.i.qual.date.def = 'D';
        // -2.5 lies inside this range. The upper end comes back as the double 10.0 in the refusal
        // of "1.5x".
        f[kAmount].id_info.info.d.min = -10;
        f[kAmount].id_info.info.d.max = 10;
        // Case folding is set on the group field, not the folder field; it is what turns "we" into
        // "WE".
        a_.group(0)->flds[g0Region].info.str.s_case = 'U';
        // 40 is well above the 20 characters reported for an account that is too long, so that
        // refusal must come from the field's own length.
        for (int k = 0; k < kNumCrit; ++k) a_.csv.Crit[k].MaxEntryChars = 40;
        // The search comes first because the callback adds its documents to that search's hit
        // list. The three hits then stand in arrival order: A1, B2, C3.
        a_.Search(0);
        for (const char* acct : {"A1", "B2", "C3"})
            ASSERT_EQ(DocQueryCallback(a_.srv, a_.Doc0(100, acct)), 0);
    }
    // The handle was set up with startup_, so it is released before the conversion is shut down. A
    // test that called Updates() has already disconnected, and the disconnect here is then a
    // second one.
    void TearDown() override {
        if (peer_) {
            ZabCS_ServerDisconnect(&a_.srv->Server);
            kelcslogin_test::ReleaseHandle(&a_.srv->Server);
        }
        if (startup_ != nullptr) ZabICONV_Shutdown(startup_);
    }
    // Ends the session before reading the peer's result, so it has to be the last server call of a
    // test. Requests are joined by "|" and changed fields by ";", each as name=old>new; "-" stands
    // for no request at all, or after the colon for a request that changes nothing.
    std::string Updates() {
        ZabCS_ServerDisconnect(&a_.srv->Server);
        EXPECT_EQ(peer_->Result(), "ok");
        return peer_->Obs("updates");
    }
    // Counts from 0 in list order and gives null when the list is shorter, so comparing its result
    // with a hit checks the hit's position.
    CsvHit* Nth(int n) {
        _CommonServerInternalHit* h = CsGetFirstHit(a_.srv, a_.node);
        for (int i = 0; i < n && h != nullptr; ++i) h = h->pNext;
        return h != nullptr ? &h->UserHit : nullptr;
    }
    // Takes the hit by address because a successful update puts a new hit in its place and moves
    // the caller's pointer to it.
    CsvRtn Set(CsvHit** hit, int field, const char* value, int* err) {
        int f[1] = {field};
        char* v[1] = {const_cast<char*>(value)};
        return CsvUpdateDoc(a_.server(), &a_.csv, hit, 1, f, v, err);
    }

    Archive a_;
    std::unique_ptr<kelcslogin_test::Peer> peer_;
    // Stays null until Connect has started the conversion, which is how TearDown knows whether
    // there is anything to shut down.
    ZabIconvStartupHandle startup_ = nullptr;
};

TEST_F(Update, AcceptedValuesReplaceTheHitInItsPlace) {
    Connect(0);
    CsvHit* hit = Nth(1);
    // Set on the old hit so that the check below can show it is carried over to the replacement.
    hit->pUserData = this;
    ZabDateType day = 0, dayEnd = 0;
    ASSERT_EQ(ZabDate_StringToDate("2024-03-01", "%Y-%m-%d", 'D', &day, &dayEnd), 0);
    // The count "12 " has a trailing blank, which this call accepts, and the sequence is the
    // largest signed 32-bit value. The fields are deliberately not in the order the request lists
    // them: the date is last here but first in the text expected from the server.
    int fields[] = {g0Account, g0Count, g0Amount, g0Region, g0Big, g0Seq, g0Date};
    char* values[] = {const_cast<char*>("ACC-9"),     const_cast<char*>("12 "),
                      const_cast<char*>("-2.5"),      const_cast<char*>("we"),
                      const_cast<char*>("-7"),        const_cast<char*>("2147483647"),
                      const_cast<char*>("2024-03-01")};
    // A successful call leaves err alone, so -1 must survive; a refusal writes the index of the
    // bad value.
    int err = -1;
    // Kept for comparing addresses only; after the update the old hit must not be read.
    CsvHit* old = hit;
    CsvRtn r = CsvUpdateDoc(a_.server(), &a_.csv, &hit, 7, fields, values, &err);
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    EXPECT_EQ(err, -1);
    EXPECT_NE(hit, old);
    EXPECT_EQ(Nth(1), hit) << "the new hit stands where the old one stood";
    EXPECT_EQ(CsGetNumHits(a_.srv, a_.node), 3u);
    EXPECT_EQ(hit->pUserData, this);
    EXPECT_EQ(a_.Accounts(), "A1 ACC-9 C3");
    ZabDoc* d = CsHitOf(hit)->pADoc;
    EXPECT_EQ(d->flds[g0Count].n, 12);
    EXPECT_EQ(d->flds[g0Region].str, std::string("WE")) << "folded to upper case";
    EXPECT_EQ(d->flds[g0Date].i, day);

    // The today shorthand, stored as the first day of its range; a date of value 0 or below as 1.
    ZabDateType today = 0, todayEnd = 0;
    // Works out the expected day with the shorthand routine itself, since the value depends on the
    // day the test runs.
    ASSERT_EQ(CsTryShorthandForToday(const_cast<char*>("T"), 'D', 'D', const_cast<char*>("%d.%m.%Y"), &today,
                                     &todayEnd),
              0);
    ASSERT_EQ(Set(&hit, g0Date, "T", &err).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsHitOf(hit)->pADoc->flds[g0Date].i, today);
    ASSERT_EQ(Set(&hit, g0Date, "1970-01-01", &err).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsHitOf(hit)->pADoc->flds[g0Date].i, 1);

    // One criterion at a time: a value for the count, and a criterion that maps to no field of the
    // group, which sends the values unchanged.
    ASSERT_EQ(CsvChangeCritValueInHit(a_.server(), &a_.csv, &hit, kCount, const_cast<char*>("-3")).RC,
              CSV_RC_OKAY);
    EXPECT_EQ(CsHitOf(hit)->pADoc->flds[g0Count].n, -3);
    ASSERT_EQ(CsvChangeCritValueInHit(a_.server(), &a_.csv, &hit, kGroup, const_cast<char*>("x")).RC,
              CSV_RC_OKAY);
    EXPECT_EQ(Nth(1), hit);
    // Five requests, each starting from the values the previous one left. The date runs 100>day,
    // day>today, today>1 and the count 0>12, then 12>-3, which shows that the replacement hit
    // carries the new values. The last request is the criterion without a group field, so it lists
    // no change.
    EXPECT_EQ(Updates(),
              "5001:rdate=100>" + std::to_string(day) +
                  ";account=B2>ACC-9;amount=0.0>-2.5;region=E>WE;count=0>12;big=0>-7;seq=0>2147483647|"
                  "5001:rdate=" +
                  std::to_string(day) + ">" + std::to_string(today) + "|5001:rdate=" + std::to_string(today) +
                  ">1|5001:count=12>-3|5001:-");
}

TEST_F(Update, TheHitsOwnPlaceAmongEqualHits) {
    Connect(0);
    ASSERT_EQ(DocQueryCallback(a_.srv, a_.Doc0(100, "B2")), 0);  // equal to the second hit
    // The list is now A1 B2 C3 B2, and index 3 is the second B2. Finding the place by comparing
    // values would stop at index 1 and give A1 Z9 C3 B2 instead of the order expected below.
    CsvHit* hit = Nth(3);
    int err = -1;
    ASSERT_EQ(Set(&hit, g0Account, "Z9", &err).RC, CSV_RC_OKAY);
    EXPECT_EQ(Nth(3), hit);
    EXPECT_EQ(a_.Accounts(), "A1 B2 C3 Z9");
    EXPECT_EQ(Updates(), "5001:account=B2>Z9");
}

TEST_F(Update, RefusedValuesSendNothing) {
    Connect(0);
    // Puts 2024-03-01 past the maximum, while the minimum of 0 from Connect stays in force.
    a_.folder.flds[kDate].id_info.info.i.max = 19000;
    // Longer than the 255 bytes a message insert may show, so this is the case in which the insert
    // is cut.
    const std::string longText(400, 'x');
    // Several values sit just past a limit: 9223372036854775808 is one more than the largest
    // signed 64-bit number, and the account has 21 characters for a field of 20. 40000 exceeds
    // 32767, the largest signed 16-bit number.
    struct Case {
        const char* what;
        int field;
        std::string value;
        CsvRC rc;
        CsvMsgID msg;
    } cases[] = {
        {"a count beyond 16 bits", g0Count, "40000", CSV_RC_MISC_ERROR, CSV_MSG_INVALID_INTEGER},
        {"a sequence beyond 32 bits", g0Seq, "99999999999", CSV_RC_MISC_ERROR, CSV_MSG_INVALID_INTEGER},
        {"text after an integer", g0Count, "12a", CSV_RC_MISC_ERROR, CSV_MSG_INVALID_INTEGER},
        {"a big number beyond 64 bits", g0Big, "9223372036854775808", CSV_RC_MISC_ERROR,
         CSV_MSG_INVALID_INTEGER},
        {"text after a decimal", g0Amount, "1.5x", CSV_RC_MISC_ERROR, CSV_MSG_INVALID_DECIMAL},
        {"a text one past its field", g0Account, "123456789012345678901", CSV_RC_MISC_ERROR,
         CSV_MSG_TOO_MANY_VALUE_CHARS},
        {"a long text", g0Account, longText, CSV_RC_MISC_ERROR, CSV_MSG_TOO_MANY_VALUE_CHARS},
        {"a date past the field's maximum", g0Date, "2024-03-01", CSV_RC_MISC_ERROR, CSV_MSG_INVALID_DATE},
        {"no date", g0Date, "soon", CSV_RC_MISC_ERROR, CSV_MSG_INVALID_DATE},
        {"a field no criterion maps", g0Appl, "STM", CSV_RC_DATA_CONVERSION_ERROR,
         CSV_MSG_DATA_CONVERSION_ERROR},
        {"a field outside the group", 99, "1", CSV_RC_DATA_CONVERSION_ERROR, CSV_MSG_DATA_CONVERSION_ERROR},
        {"a negative field", -1, "1", CSV_RC_DATA_CONVERSION_ERROR, CSV_MSG_DATA_CONVERSION_ERROR},
    };
    CsvHit* hit = Nth(1);
    for (const Case& c : cases) {
        // The first value is valid in every case, so an err of 1 shows that the index counts
        // positions in the caller's arrays, and a good value ahead of a bad one is not sent on its
        // own.
        int fields[2] = {g0Account, c.field};
        char* values[2] = {const_cast<char*>("OK"), const_cast<char*>(c.value.c_str())};
        int err = -1;
        CsvHit* before = hit;
        CsvRtn r = CsvUpdateDoc(a_.server(), &a_.csv, &hit, 2, fields, values, &err);
        EXPECT_EQ(r.RC, c.rc) << c.what;
        EXPECT_EQ(r.Msg.ID, c.msg) << c.what;
        EXPECT_EQ(err, 1) << c.what;
        EXPECT_EQ(hit, before) << c.what;
        // Only the messages about a value carry inserts to check; the conversion error is left out
        // here.
        if (r.Msg.ID != CSV_MSG_DATA_CONVERSION_ERROR) {
            ASSERT_EQ(r.Msg.pMsgData[0].Type, CSV_STRING);
            const std::string shown = static_cast<const char*>(r.Msg.pMsgData[0].pData);
            EXPECT_EQ(shown, c.value.substr(0, 255)) << "inserts stay within 255 bytes";
            EXPECT_EQ(r.Msg.pMsgData[1].Type, CSV_STRING);
        }
        if (r.Msg.ID == CSV_MSG_TOO_MANY_VALUE_CHARS) {
            EXPECT_EQ(r.Msg.pMsgData[2].Type, CSV_CONSTANT);
            // A CSV_CONSTANT insert holds the number in the pointer itself, so it is cast and must
            // not be dereferenced.
            EXPECT_EQ(reinterpret_cast<intptr_t>(r.Msg.pMsgData[2].pData), 20);
        }
        if (r.Msg.ID == CSV_MSG_INVALID_DECIMAL) {
            EXPECT_EQ(r.Msg.NumDecPoints, 2);
            EXPECT_EQ(*static_cast<const double*>(r.Msg.pMsgData[3].pData), 10.0);
        }
        if (std::string(c.what) == "a date past the field's maximum") {
            // One buffer serves both limits, which works because each comparison is finished
            // before the next conversion overwrites it.
            char lim[ZABDATE_STRING_SIZE];
            EXPECT_STREQ(static_cast<const char*>(r.Msg.pMsgData[2].pData),
                         ZabDate_DateToString(lim, 1, "%d.%m.%Y", 'D'))
                << "a limit of 0 shows as the date of value 1";
            EXPECT_STREQ(static_cast<const char*>(r.Msg.pMsgData[3].pData),
                         ZabDate_DateToString(lim, 19000, "%d.%m.%Y", 'D'));
        }
    }
    // This call reports one general conversion error for every kind of bad value. It is also
    // stricter than CsvUpdateDoc, which took "12 " for the same field. kNumCrit is one past the
    // last valid criterion.
    const struct {
        const char* what;
        CsvNum crit;
        const char* value;
    } changes[] = {
        {"a blank after a number", kCount, "12 "},
        {"a count beyond 16 bits", kCount, "40000"},
        {"a text longer than the group field", kRegion, "ABCD"},
        {"a criterion outside the folder", kNumCrit, "1"},
        {"no date", kDate, "soon"},
    };
    for (const auto& c : changes) {
        CsvHit* before = hit;
        CsvRtn r = CsvChangeCritValueInHit(a_.server(), &a_.csv, &hit, c.crit, const_cast<char*>(c.value));
        EXPECT_EQ(r.RC, CSV_RC_DATA_CONVERSION_ERROR) << c.what;
        EXPECT_EQ(r.Msg.ID, CSV_MSG_DATA_CONVERSION_ERROR) << c.what;
        EXPECT_EQ(hit, before) << c.what;
    }
    // A hit of a search exit has no index row to change.
    CsHitOf(hit)->ExitDoc = TRUE;
    // The flag is cleared again afterwards, because the next refusal has to come from the missing
    // values and not from the exit.
    int exitErr = -1;
    EXPECT_EQ(Set(&hit, g0Account, "Z", &exitErr).RC, CSV_RC_NO_PERMISSION);
    EXPECT_EQ(Set(&hit, g0Account, "Z", &exitErr).Msg.ID, CSV_MSG_NO_PERMISSION);
    CsHitOf(hit)->ExitDoc = FALSE;
    // A hit restored without its values would blank them on the server.
    hit->ReservedLong = CS_HIT_WITHOUT_VALUES;
    int err = -1;
    EXPECT_EQ(Set(&hit, g0Account, "Z", &err).Msg.ID, CSV_MSG_NO_VALUES_SPECIFIED);
    EXPECT_EQ(CsvChangeCritValueInHit(a_.server(), &a_.csv, &hit, kAccount, const_cast<char*>("Z")).Msg.ID,
              CSV_MSG_NO_VALUES_SPECIFIED);
    hit->ReservedLong = 0;
    EXPECT_EQ(a_.Accounts(), "A1 B2 C3");
    EXPECT_EQ(Updates(), "-") << "no request was sent";
}

TEST_F(Update, AServerThatRefusesLeavesTheHit) {
    // The values are valid here, so the request does go out and the refusal comes from the
    // server's answer of 6.
    Connect(6);
    CsvHit* hit = Nth(0);
    int err = -1;
    CsvRtn r = Set(&hit, g0Account, "Q", &err);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_FAILED_DOC_UPD);
    EXPECT_EQ(hit, Nth(0));
    r = CsvChangeCritValueInHit(a_.server(), &a_.csv, &hit, kAccount, const_cast<char*>("Q"));
    EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_FAILED_DOC_UPD);
    EXPECT_EQ(a_.Accounts(), "A1 B2 C3");
    // Both requests were sent, and the second still starts from A1: the failed first one did not
    // change the values held in the hit.
    EXPECT_EQ(Updates(), "5001:account=A1>Q|5001:account=A1>Q");
}

}  // namespace
