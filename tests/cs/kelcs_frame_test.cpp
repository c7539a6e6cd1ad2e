// The request frame: nesting and the outermost start and stop of the local sub-systems, ids and
// mask, the idle check, cancel from another thread, held sub-systems and the code page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cs/kelcs_fakes.h"

using namespace kelcs_fakes;

namespace {

// Drives requests through the request layer against recording fakes and checks the counts, flag
// bits and return codes they leave behind. LocalRequest lets a test supply just the database step,
// while remote tests supply the client step; the branch not expected to run returns ZABCS_FAILED,
// so a wrong turn shows in the result. The fakes share one process-wide record, cleared when a
// Scope is built, so canned return codes must be set after that and before the request. The row
// tests at the end use no fakes and count releases in a global.
class Frame : public ::testing::Test {
  protected:
    Scope fakes;
};

// A local request with no rights test and no message, running body inside its database step.
template <typename Body>
ZabCS LocalRequest(ZabServer* srvr, Body body) {
    // The first step is the remote one. It fails on purpose, so a local server sent down that path
    // would give ZABCS_FAILED and not the body's code.
    return ZabCSP_Request(
        srvr, [] { return ZABCS_FAILED; }, ZabCSP_NoRights, body, ZabCSP_NoLog);
}

TEST_F(Frame, OutermostRequestStartsAndStopsEachSubSystemOnce) {
    ZabServer s = LocalServer();
    // A mask can be read only by setting one, so a known 022 is put in place and the caller's own
    // value is kept for the end.
    const mode_t before = umask(022);
    mode_t inside = 0;
    const ZabCS rc = LocalRequest(&s, [&] {
        // Reading the mask replaces it, so the value found is put straight back for the rest of
        // the request.
        inside = umask(022);
        umask(inside);
        EXPECT_EQ(s.con_info.u.local.cnt, 1u);
        // Three bits of flags1, all up while the body runs and all down again once the outermost
        // request has returned.
        EXPECT_EQ(s.con_info.flags1 & 0xE0u, 0xE0u);
        return ZABCS_OKAY;
    });
    EXPECT_EQ(rc, ZABCS_OKAY);
    EXPECT_EQ(inside, 077u);
    // umask returns the mask it replaces, so this one call checks that the request put 022 back
    // and also restores the mask from before the test.
    EXPECT_EQ(umask(before), 022u);
    const Record& r = R();
    EXPECT_EQ(r.db_startup, 1);
    EXPECT_EQ(r.msg_init, 1);
    EXPECT_EQ(r.sm_startup, 1);
    EXPECT_EQ(r.db_init, 1);
    EXPECT_EQ(r.db_term, 1);
    EXPECT_EQ(r.sm_shutdown, 1);
    EXPECT_EQ(r.msg_term, 1);
    EXPECT_EQ(r.db_shutdown, 1);
    // The end of the request clears both cancel flags even though nothing was cancelled.
    EXPECT_EQ(r.db_cancel_clear, 1);
    EXPECT_EQ(r.sm_cancel_clear, 1);
    EXPECT_EQ(s.con_info.flags1 & 0xE0u, 0u);
    EXPECT_EQ(s.con_info.u.local.cnt, 0u);
    EXPECT_STREQ(s.failed_srvr_name, "LOCAL");
}

TEST_F(Frame, NestedRequestStartsNothingAndKeepsItsCancelForTheOuter) {
    ZabServer s = LocalServer();
    ZabCS inner_rc = ZABCS_OKAY;
    const ZabCS rc = LocalRequest(&s, [&] {
        inner_rc = LocalRequest(&s, [&] {
            EXPECT_EQ(s.con_info.u.local.cnt, 2u);
            // The inner body still returns ZABCS_OKAY after this, so the ZABCS_CANCEL in inner_rc
            // comes from the frame.
            ZabCS_Cancel(&s);
            return ZABCS_OKAY;
        });
        // Still raised after the inner end: only the outermost end clears it.
        EXPECT_EQ(ZabCS_IsCancelled(&s), 1);
        EXPECT_EQ(R().db_shutdown, 0);
        return ZABCS_OKAY;
    });
    EXPECT_EQ(inner_rc, ZABCS_CANCEL);
    EXPECT_EQ(rc, ZABCS_CANCEL);
    EXPECT_EQ(ZabCS_IsCancelled(&s), 0);
    EXPECT_EQ(R().db_startup, 1);
    EXPECT_EQ(R().db_shutdown, 1);
    // Each level opens its own database step, so this counts 2 where the start-up counts 1.
    EXPECT_EQ(R().db_init, 2);
    EXPECT_EQ(R().db_cancel_set, 1);
}

TEST_F(Frame, FailingStartLeavesNoOpenRequestAndStopsWhatItStarted) {
    ZabServer s = LocalServer();
    // The database and the logger are already up when the storage manager fails, so both have to
    // be stopped again; the storage manager never came up and gets no shutdown.
    R().sm_startup_rc = ZABCS_MEMORY;
    EXPECT_EQ(ZabCS_Startup(&s), ZABCS_MEMORY);
    EXPECT_EQ(s.con_info.u.local.cnt, 0u);
    EXPECT_EQ(R().db_shutdown, 1);
    EXPECT_EQ(R().msg_term, 1);
    EXPECT_EQ(R().sm_shutdown, 0);
    EXPECT_EQ(s.con_info.flags1 & 0xE0u, 0u);
    // The process-wide lock was released: another thread can run a local request.
    ZabServer other = LocalServer("OTHER");
    R().sm_startup_rc = ZABCS_OKAY;
    ZabCS other_rc = ZABCS_FAILED;
    // Nested requests on one thread pass the lock, so a lock left behind would go unnoticed here
    // on the test's own thread. It would make this second thread hang.
    std::thread t([&] { other_rc = LocalRequest(&other, [] { return ZABCS_OKAY; }); });
    t.join();
    EXPECT_EQ(other_rc, ZABCS_OKAY);
}

TEST_F(Frame, RemoteRequestGoesThroughTheClientEngine) {
    ZabServer s = RemoteServer();
    // For a remote server the database step is the one that fails on purpose, so ZABCS_OKAY can
    // come only from the client step.
    const ZabCS rc = ZabCSP_Request(
        &s, [&] { return ZabCSP_Remote(&s, XPORT_GROUP_DELETE, static_cast<ZabGroup*>(nullptr)); },
        ZabCSP_NoRights, [] { return ZABCS_FAILED; }, ZabCSP_NoLog);
    EXPECT_EQ(rc, ZABCS_OKAY);
    ASSERT_EQ(R().requests.size(), 1u);
    EXPECT_EQ(R().requests[0], XPORT_GROUP_DELETE);
    EXPECT_EQ(R().db_startup, 0);
    EXPECT_EQ(R().db_init, 0);
}

TEST_F(Frame, RefusedRightsTestRunsNoDatabaseStep) {
    ZabServer s = LocalServer();
    bool ran = false;
    bool logged = false;
    const ZabCS rc = ZabCSP_Request(
        &s, [] { return ZABCS_FAILED; }, [] { return ZABCS_PERMISSIONS; },
        [&] {
            ran = true;
            return ZABCS_OKAY;
        },
        [&] { logged = true; });
    EXPECT_EQ(rc, ZABCS_PERMISSIONS);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(logged);
    // The refusal comes before the database step is opened, not merely before its body runs.
    EXPECT_EQ(R().db_init, 0);
}

// A remote cancel interrupts the exchange once; a second cancel of the same request does nothing.
TEST_F(Frame, CancelFromASecondThreadInterruptsARemoteRequest) {
    ZabServer s = RemoteServer();
    // The fake clears this hook before calling it, so it runs once. Joining the thread inside the
    // hook makes both cancels land while the exchange is still in progress.
    R().during = [](ZabServer* srvr) {
        std::thread t([srvr] {
            ZabCS_Cancel(srvr);
            ZabCS_Cancel(srvr);
        });
        t.join();
    };
    const ZabCS rc = ZabCSP_Request(
        &s, [&] { return ZabCSP_Remote(&s, XPORT_SYSTEM_GET_INFO, static_cast<ZabSystem**>(nullptr)); },
        ZabCSP_NoRights, [] { return ZABCS_FAILED; }, ZabCSP_NoLog);
    // The fake engine itself answers ZABCS_OKAY, so the cancel code is put in by the frame.
    EXPECT_EQ(rc, ZABCS_CANCEL);
    EXPECT_EQ(R().client_cancel, 1);
    EXPECT_EQ(ZabCS_IsCancelled(&s), 0);
}

TEST_F(Frame, CancelFromASecondThreadRaisesTheLocalDatabaseFlag) {
    ZabServer s = LocalServer();
    const ZabCS rc = LocalRequest(&s, [&] {
        std::thread t([&] { ZabCS_Cancel(&s); });
        // Without the join the body could read the flag before the other thread has raised it.
        t.join();
        return ZabCS_IsCancelled(&s) ? ZABCS_CANCEL : ZABCS_OKAY;
    });
    EXPECT_EQ(rc, ZABCS_CANCEL);
    EXPECT_EQ(R().db_cancel_set, 1);
    EXPECT_EQ(R().sm_cancel_set, 1);
    EXPECT_EQ(R().client_cancel, 0);
}

// A handle that has counted its request but waits for another handle's to end raises no database
// flag: that flag would stop the other request.
TEST_F(Frame, CancelOfAWaitingLocalHandleLeavesTheDatabaseAlone) {
    ZabServer running = LocalServer("RUNNING");
    ZabServer waiting = LocalServer("WAITING");
    LocalRequest(&running, [&] {
        // The count is set by hand to look like a waiting handle, because a real request made from
        // this thread would nest inside the running one and not wait.
        waiting.con_info.u.local.cnt = 1;
        ZabCS_Cancel(&waiting);
        waiting.con_info.u.local.cnt = 0;
        return ZABCS_OKAY;
    });
    EXPECT_EQ(R().db_cancel_set, 0);
    // The cancel is still remembered on the handle itself, even though the database was left
    // alone.
    EXPECT_EQ(ZabCS_IsCancelled(&waiting), 1);
}

// A cancel reaches the object server the request was routed to as well.
TEST_F(Frame, CancelReachesTheRoutedObjectServer) {
    ZabServer lib = LocalServer();
    ZabServer obj = RemoteServer("OBJ");
    const ZabCS rc = LocalRequest(&lib, [&] {
        // From here a cancel on lib has two handles to reach. lib is local, so the single
        // client_cancel counted below belongs to obj.
        ZabCSP_SetCurServer(&lib, &obj);
        std::thread t([&] { ZabCS_Cancel(&lib); });
        t.join();
        return ZABCS_OKAY;
    });
    EXPECT_EQ(rc, ZABCS_CANCEL);
    EXPECT_EQ(R().client_cancel, 1);
    // The flag on obj is still up because no request was framed on obj itself, and the end of
    // lib's request clears lib's.
    EXPECT_EQ(ZabCS_IsCancelled(&obj), 1);
}

// Idle limits: user and system values against the time since the last request.
struct TimeOutCase {
    const char* name;
    // -1 switches the check off whatever the system says, 0 falls back to the system limit, and a
    // positive value is used in its place.
    int64_t usr_time_out;
    // Consulted only when the user value is 0; with 0 here as well there is no limit.
    int64_t sys_time_out;
    int64_t idle;  // seconds since last_used; INT64_MIN: last_used is the fresh-session mark
    ZabCS expected;
    bool checked;  // a limit applies: a kept session's last use becomes now
};

// Idle times lie far from the limits (1000 against 10 or 100000), so a clock tick during the test
// cannot change a result. The last row gives a last_used of now + 100000, which counts as timed
// out although the elapsed time is negative.
const TimeOutCase kTimeOutCases[] = {
    {"user never times out", -1, 10, 1000, ZABCS_OKAY, false},
    {"no limits at all", 0, 0, 1000, ZABCS_OKAY, false},
    {"system limit exceeded", 0, 10, 1000, ZABCS_TIMEOUT, true},
    {"system limit kept", 0, 100000, 1000, ZABCS_OKAY, true},
    {"user limit exceeded, system not consulted", 10, 100000, 1000, ZABCS_TIMEOUT, true},
    {"user limit kept, system not consulted", 100000, 10, 1000, ZABCS_OKAY, true},
    {"user limit without a system limit", 10, 0, 1000, ZABCS_TIMEOUT, true},
    {"fresh session", 10, 10, INT64_MIN, ZABCS_OKAY, true},
    {"last use in the future", 10, 10, -100000, ZABCS_TIMEOUT, true},
};

TEST(FrameTimeOut, UserAndSystemLimits) {
    Scope fakes;
    for (const TimeOutCase& c : kTimeOutCases) {
        SCOPED_TRACE(c.name);
        ZabServer s = RemoteServer();
        ZabSystem sys{};
        sys.time_out = c.sys_time_out;
        ZabSecId sec{};
        sec.usr_time_out = c.usr_time_out;
        const int64_t now = ZabDate_GetCurrent('C');
        // An idle of 1000 gives now - 1000. INT64_MIN is caught first, since subtracting it would
        // overflow, and stands for a last_used of INT64_MAX.
        sec.last_used = c.idle == INT64_MIN ? INT64_MAX : now - c.idle;
        s.system = &sys;
        s.sec_id = &sec;
        const int64_t last_before = sec.last_used;
        EXPECT_EQ(ZabCS_ServerTimeout(&s), c.expected);
        if (c.expected == ZABCS_OKAY && !c.checked) {
            EXPECT_EQ(sec.last_used, last_before);
        } else if (c.expected == ZABCS_OKAY) {
            // The clock may have moved since now was read, so a range is checked. Its upper bound
            // also proves that the INT64_MAX of the fresh session was replaced.
            EXPECT_GE(sec.last_used, now);
            EXPECT_LT(sec.last_used, now + 100000);
        } else {
            EXPECT_NE(s.con_info.flags1 & ZAB_FLAGS1_TIMED_OUT, 0u);
        }
    }
}

TEST(FrameTimeOut, TimedOutSessionFailsEveryRequestAlsoACancelledOne) {
    Scope fakes;
    ZabServer s = LocalServer();
    ZabSystem sys{};
    sys.time_out = 10;
    ZabSecId sec{};
    sec.last_used = ZabDate_GetCurrent('C') - 1000;
    s.system = &sys;
    s.sec_id = &sec;
    EXPECT_EQ(ZabCS_Startup(&s), ZABCS_TIMEOUT);
    EXPECT_EQ(s.con_info.u.local.cnt, 0u);
    EXPECT_EQ(R().db_startup, 0);
    // A pending cancel alone would give ZABCS_CANCEL, as the next test shows; on a session that
    // has timed out the timeout wins.
    ZabCS_CancelRaise(&s);
    EXPECT_EQ(ZabCS_ServerTimeout(&s), ZABCS_TIMEOUT);
    EXPECT_EQ(LocalRequest(&s, [] { return ZABCS_OKAY; }), ZABCS_TIMEOUT);
}

TEST(FrameTimeOut, NoSecurityRecordOrServerSessionNeverTimesOut) {
    Scope fakes;
    ZabServer s = RemoteServer();
    ZabSystem sys{};
    sys.time_out = 1;
    s.system = &sys;
    EXPECT_EQ(ZabCS_ServerTimeout(&s), ZABCS_OKAY);
    ZabSecId sec{};
    // With a system limit of 1 this last use is long past, so only the server-session bit set
    // below keeps the session from timing out.
    sec.last_used = -5;
    s.sec_id = &sec;
    s.con_info.flags1 = ZAB_FLAGS1_SERVER_SESSION;
    EXPECT_EQ(ZabCS_ServerTimeout(&s), ZABCS_OKAY);
    ZabCS_CancelRaise(&s);
    // With no timeout to report, the same call hands back the pending cancel.
    EXPECT_EQ(ZabCS_ServerTimeout(&s), ZABCS_CANCEL);
}

TEST_F(Frame, HeldDatabaseOutlivesRequestsUntilReleased) {
    ZabServer s = LocalServer();
    EXPECT_EQ(ZabCS_InitSubSystem(&s, ZABCS_SUBSYSTEM_DB), ZABCS_OKAY);
    EXPECT_EQ(R().db_startup, 1);
    EXPECT_EQ(R().msg_init, 0);  // the mask kept the logger and storage manager out
    EXPECT_EQ(R().sm_startup, 0);
    EXPECT_EQ(R().db_shutdown, 0);
    EXPECT_EQ(s.con_info.flags1 & (ZAB_FLAGS1_DB_STARTED | ZAB_FLAGS1_DB_HELD),
              ZAB_FLAGS1_DB_STARTED | ZAB_FLAGS1_DB_HELD);
    EXPECT_EQ(s.con_info.flags1 & (ZAB_FLAGS1_MSGS_HELD | ZAB_FLAGS1_SM_HELD), 0u);

    // This request finds the database up and leaves it up, so its counts stay at 1 and 0. The
    // logger is not held and starts and stops with the request as usual.
    EXPECT_EQ(LocalRequest(&s, [] { return ZABCS_OKAY; }), ZABCS_OKAY);
    EXPECT_EQ(R().db_startup, 1);
    EXPECT_EQ(R().db_shutdown, 0);
    EXPECT_EQ(R().msg_init, 1);
    EXPECT_EQ(R().msg_term, 1);

    EXPECT_EQ(ZabCS_TermSubSystem(&s, ZABCS_SUBSYSTEM_DB), ZABCS_OKAY);
    EXPECT_EQ(R().db_shutdown, 1);
    EXPECT_EQ(s.con_info.flags1 & (ZAB_FLAGS1_DB_STARTED | ZAB_FLAGS1_DB_HELD), 0u);
}

TEST_F(Frame, HeldLoggerStartsTheDatabaseWithIt) {
    ZabServer s = LocalServer();
    EXPECT_EQ(ZabCS_InitSubSystem(&s, ZABCS_SUBSYSTEM_MSGS), ZABCS_OKAY);
    EXPECT_EQ(R().msg_init, 1);
    EXPECT_EQ(R().db_startup, 1);
    EXPECT_EQ(R().sm_startup, 0);
    EXPECT_EQ(R().msg_term, 0);
    // The database came up only for the logger and is not held, so it is stopped again when the
    // call ends while the logger stays.
    EXPECT_EQ(R().db_shutdown, 1);
    EXPECT_NE(s.con_info.flags1 & ZAB_FLAGS1_MSGS_HELD, 0u);
    EXPECT_EQ(ZabCS_TermSubSystem(&s, ZABCS_SUBSYSTEM_MSGS), ZABCS_OKAY);
    EXPECT_EQ(R().msg_term, 1);
    EXPECT_EQ(s.con_info.flags1 & (ZAB_FLAGS1_MSGS_HELD | ZAB_FLAGS1_MSGS_STARTED), 0u);
}

TEST_F(Frame, ReleasingASubSystemThatIsNotStartedFails) {
    for (ZabSubSystem sub : {ZABCS_SUBSYSTEM_DB, ZABCS_SUBSYSTEM_SM, ZABCS_SUBSYSTEM_MSGS}) {
        SCOPED_TRACE(sub);
        // A new handle for each sub-system, so that flags left by one release cannot affect the
        // next.
        ZabServer s = LocalServer();
        EXPECT_EQ(ZabCS_TermSubSystem(&s, sub), ZABCS_FAILED);
        EXPECT_EQ(s.con_info.flags1, 0u);
        EXPECT_EQ(s.con_info.u.local.cnt, 0u);
    }
}

TEST_F(Frame, CodePageOfALocalAndARemoteServer) {
    ZabServer local = LocalServer();
    // 77 is a marker that the fake does not return: the local call overwrites it with 0, and the
    // failing remote call must leave it as it is.
    unsigned long cp = 77;
    EXPECT_EQ(ZabCS_ServerCodePage(&local, &cp), ZABCS_OKAY);
    EXPECT_EQ(cp, 0u);
    EXPECT_EQ(R().db_init, 1);
    EXPECT_EQ(R().db_term, 1);
    ZabServer remote = RemoteServer();
    cp = 77;
    EXPECT_EQ(ZabCS_ServerCodePage(&remote, &cp), ZABCS_FAILED);
    EXPECT_EQ(cp, 77u);
}

// Run as root: the request runs with the local part's ids and gets the entry's back at its end.
TEST_F(Frame, EffectiveIdsSwitchForTheRequestAndReturn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch ids";
    ZabServer s = LocalServer();
    // Clears ZAB_FLAGS2_KEEP_IDS, which LocalServer sets; with that bit the ids below would not be
    // taken.
    s.con_info.flags2 = 0;
    s.con_info.u.local.uid = 65534;
    s.con_info.u.local.gid = 65534;
    uid_t seen_uid = 0;
    gid_t seen_gid = 0;
    EXPECT_EQ(LocalRequest(&s,
                           [&] {
                               seen_uid = geteuid();
                               seen_gid = getegid();
                               return ZABCS_OKAY;
                           }),
              ZABCS_OKAY);
    EXPECT_EQ(seen_uid, 65534u);
    EXPECT_EQ(seen_gid, 65534u);
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getegid(), 0u);
}

TEST_F(Frame, FailedIdSwitchFailsTheRequest) {
    ZabServer s = LocalServer();
    s.con_info.flags2 = 0;
    const uid_t euid = geteuid();
    const gid_t egid = getegid();
    if (euid == 0) {
        // Drop to an unprivileged user first, from which another user id cannot be taken.
        s.con_info.u.local.uid = 65534;
        s.con_info.u.local.gid = 65534;
        ZabServer inner = LocalServer("INNER");
        inner.con_info.flags2 = 0;
        inner.con_info.u.local.uid = 1;
        inner.con_info.u.local.gid = 65534;
        ZabCS inner_rc = ZABCS_OKAY;
        // The outer request runs as 65534, so the inner one has lost root when it asks for user 1.
        // Its group equals the current one, so the user id alone is what fails.
        EXPECT_EQ(LocalRequest(&s,
                               [&] {
                                   inner_rc = LocalRequest(&inner, [] { return ZABCS_OKAY; });
                                   // The failed inner request must leave the outer request's ids
                                   // in force.
                                   EXPECT_EQ(geteuid(), 65534u);
                                   return ZABCS_OKAY;
                               }),
                  ZABCS_OKAY);
        EXPECT_EQ(inner_rc, ZABCS_FAILED);
    } else {
        // Picks a user other than the current one: user 1 asks for 2, anyone else asks for 1. The
        // group stays the same.
        s.con_info.u.local.uid = euid == 1 ? 2 : 1;
        s.con_info.u.local.gid = egid;
        EXPECT_EQ(LocalRequest(&s, [] { return ZABCS_OKAY; }), ZABCS_FAILED);
    }
    EXPECT_EQ(geteuid(), euid);
    EXPECT_EQ(getegid(), egid);
    EXPECT_EQ(s.con_info.u.local.cnt, 0u);
}

}  // namespace

namespace {

// ---- The local row contract and the one-record contract ----

struct Row {
    int n;
    // Heap copy owned by the row, freed before the row itself.
    char* text;
};
// Counts releases of non-null rows. It carries over between tests, so a test sets it to 0 before
// counting.
int g_released = 0;
void ReleaseRow(Row* r) {
    if (r == nullptr) return;
    ++g_released;
    std::free(r->text);
    std::free(r);
}

// The caller's state. It is hung on the server's pri_cb and reaches the callback as its untyped
// first argument.
struct Kept {
    std::vector<Row*> rows;
};
// The return value settles ownership: after ZABCS_ROW_KEPT the caller must free the row, after
// ZABCS_ROW_RELEASE the walk does. Of rows 0 to 4, this keeps 0, 2 and 4.
int KeepEven(void* cb, Row* r) {
    if (r->n % 2 != 0) return ZABCS_ROW_RELEASE;
    static_cast<Kept*>(cb)->rows.push_back(r);
    return ZABCS_ROW_KEPT;
}

TEST(FrameRows, RowsGoToTheCallerWhoKeepsOrReleasesThem) {
    ZabServer s{};
    Kept kept;
    s.pri_cb = &kept;
    g_released = 0;
    int next = 0;
    auto fill = [&](Row* r) {
        // ZABCS_NOT_EXIST after five rows is the normal end of the walk, which turns it into
        // ZABCS_OKAY.
        if (next == 5) return ZABCS_NOT_EXIST;
        EXPECT_EQ(r->n, 0);  // every record starts zeroed
        r->n = next++;
        r->text = strdup("row");
        return ZABCS_OKAY;
    };
    EXPECT_EQ(ZabCSP_RowWalk<Row>(&s, KeepEven, ReleaseRow, fill, fill), ZABCS_OKAY);
    ASSERT_EQ(kept.rows.size(), 3u);
    EXPECT_EQ(kept.rows[2]->n, 4);
    EXPECT_EQ(g_released, 3);  // rows 1 and 3, and the last unused record
    for (Row* r : kept.rows) ReleaseRow(r);
}

TEST(FrameRows, WalkFailureIsReturnedAndFreesTheRecord) {
    ZabServer s{};
    g_released = 0;
    // Unlike ZABCS_NOT_EXIST, this code is a real failure and must come back unchanged.
    auto first = [](Row*) { return ZABCS_PERMISSIONS; };
    EXPECT_EQ(ZabCSP_RowWalk<Row>(&s, KeepEven, ReleaseRow, first, first), ZABCS_PERMISSIONS);
    // The record is allocated before the first step runs, so it has to be released even though the
    // callback never saw it.
    EXPECT_EQ(g_released, 1);
}

TEST(FrameRows, GetInfoRecordIsTheCallersOrNull) {
    Row* out = nullptr;
    EXPECT_EQ(ZabCSP_GetInfo(&out, ReleaseRow,
                             [](Row* r) {
                                 r->n = 9;
                                 return ZABCS_OKAY;
                             }),
              ZABCS_OKAY);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->n, 9);
    ReleaseRow(out);
    // out still holds the address of the record just released, so the null check below shows that
    // a failing call overwrites it.
    EXPECT_EQ(ZabCSP_GetInfo(&out, ReleaseRow,
                             [](Row* r) {
                                 // The step fails with text already allocated, so the record must
                                 // go through ReleaseRow; a plain free would leak the text.
                                 r->text = strdup("partial");
                                 return ZABCS_FAILED;
                             }),
              ZABCS_FAILED);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
