// The server message logger: packing of typed fields, the hook and standard error, the system-log
// store of a local server and the system-log request of a remote one, the guard, the console and
// the log exit's argument vector, and the loading of the logger state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>

#include "cs/kelcs_fakes.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelmsgs.h"

using namespace kelcs_fakes;
using kel_test::ReadFile;
using kel_test::ScopedEnv;
using kel_test::TempDir;
using kel_test::WriteFile;

namespace {

// The tests rest on the locations noted at the right: with 1 a message goes to the system log,
// with 2 to the hook or standard error, and 3 or 7 include both. Severity '2' also brings the
// console and the log exit into play.
constexpr unsigned kUserAdd = ZabMSGS_Row<34>;     // "User Add: Userid(%1$s) Id(%2$s)", '4', mask 1, at 1
constexpr unsigned kLogin = ZabMSGS_Row<30>;       // "Login: %1$s", '4', mask 2, at 1
constexpr unsigned kNoCache = ZabMSGS_Row<21>;     // no inserts, '2', mask 1, at 7
constexpr unsigned kMigration = ZabMSGS_Row<113>;  // "Cache Migration Failed: ApplGroup(%1$s) ...", '2', at 3
constexpr unsigned kOpenFile = ZabMSGS_Row<1112>;  // "Unable to open the file: %1$s", '4', at 2

// rc is what the hook hands back to the logger; a test sets it to 1 to see the message call fail.
// text keeps the latest message only, calls counts them all.
struct Hook {
    std::string text;
    int calls = 0;
    int rc = 0;
};
int HookFunc(void* cb, const char* msg) {
    auto* h = static_cast<Hook*>(cb);
    h->text = msg;
    ++h->calls;
    return h->rc;
}

// The log exit command of these tests: the stand-in script beside this file, or a path set by a
// test.
std::string& ExitPath() {
    // TestCommandPath is installed as a plain function pointer and gets no test object, so the
    // path has to live in static storage.
    static std::string path;
    return path;
}
// Answers for the log exit alone and returns the length of the path. The 0 for other commands
// means no path was written.
int TestCommandPath(KelYBCommand cmd, char* path, size_t path_len) {
    if (cmd != KELYB_KELLOG) return 0;
    return std::snprintf(path, path_len, "%s", ExitPath().c_str());
}
// Takes the directory from this source file's name: tests/cs/kelmsg_test.cpp gives
// tests/cs/kelmsg_kellog.sh. Without a slash, rfind gives npos, npos + 1 wraps to 0, and the bare
// script name remains.
std::string StandInExit() {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + "kelmsg_kellog.sh";
}

class Msg : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        // Starts each test with an empty console file, so comparing Console() with "" means that
        // nothing was written.
        WriteFile(console_, "");
        // Log exits run as child processes. Collecting them here and in TearDown keeps one test's
        // children out of the reap counts another test checks.
        ZabMSGP_ReapExits(1);
        // The stand-in exit does nothing unless a test names its output file.
        ExitPath() = StandInExit();
        ZabCSP_GetPorts().command_path = TestCommandPath;
    }
    void TearDown() override { ZabMSGP_ReapExits(1); }

    std::string Console() const { return ReadFile(console_); }
    // The server gets a pointer to hook_, so it must not log after the fixture is gone. Servers
    // hooked within one test share the same counter and text.
    void WithHook(ZabServer& s) {
        s.msg_func = HookFunc;
        s.pri_msg_cb = &hook_;
    }

    Scope fakes_;
    TempDir tmp_{"kelmsg"};
    // Must stay between tmp_ and console_env_: its path is made from the first and handed to the
    // second, and members are initialized in this order.
    std::string console_ = tmp_ / "console";
    ScopedEnv console_env_{ZABCS_MSG_CONSOLE_ENV, console_.c_str()};
    Hook hook_;
};

// ---- Packing and the system-log request of a remote server ----

TEST_F(Msg, TenFieldsKeepNineAndTheRequestCarriesTheNumber) {
    ZabServer s = RemoteServer();
    // Each letter gives the type of the argument after it, and 'V' ends the list. These are ten
    // fields; the tenth is dropped without an error. The message text has two inserts, yet the
    // other seven kept fields still travel with the request.
    EXPECT_EQ(ZabCS_Msg(&s, kUserAdd, 'S', "a", 'S', "b", 'I', 3, 'I', 4, 'I', 5, 'I', 6, 'I', 7, 'I', 8, 'I',
                        9, 'I', 10, 'V'),
              ZABCS_OKAY);
    ASSERT_EQ(R().syslog.size(), 1u);
    const SysLogRequest& req = R().syslog[0];
    EXPECT_EQ(req.num, 34u);
    EXPECT_EQ(req.flds_num, 9);
    const std::vector<std::string> want = {"a", "b", "3", "4", "5", "6", "7", "8", "9"};
    EXPECT_EQ(req.texts, want);
    // ZabCS_Msg attaches no document, which the request shows as a null handle with compression
    // type 'D'.
    EXPECT_EQ(req.hndl, nullptr);
    EXPECT_EQ(req.comp_type, 'D');
    EXPECT_EQ(Console(), "");
}

TEST_F(Msg, TypeLettersFormatTheirValues) {
    ZabServer s = RemoteServer();
    // The smallest 64-bit and int values are the ones whose sign cannot simply be flipped while
    // formatting. The double is expected with three decimals, so -1.5 becomes -1.500.
    EXPECT_EQ(ZabCS_Msg(&s, kUserAdd, 'B', INT64_MIN, 'D', -1.5, 'I', INT_MIN, 'N', -2, 'S', "txt", 'V'),
              ZABCS_OKAY);
    ASSERT_EQ(R().syslog.size(), 1u);
    const std::vector<std::string> want = {"-9223372036854775808", "-1.500", "-2147483648", "-2", "txt"};
    EXPECT_EQ(R().syslog[0].texts, want);
}

TEST_F(Msg, UnknownTypeLetterLogsNothing) {
    ZabServer s = RemoteServer();
    WithHook(s);
    testing::internal::CaptureStderr();
    // The text has no inserts, so the fields are not even needed for it, and the first one is
    // valid; the bad letter still stops the whole message. This row normally reaches every output,
    // which gives weight to the silence checked below.
    EXPECT_EQ(ZabCS_Msg(&s, kNoCache, 'S', "a", 'X', 1, 'V'), ZABCS_FAILED);
    EXPECT_EQ(ZabCS_Msg(nullptr, kNoCache, 'X', 1, 'V'), ZABCS_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(R().requests.empty());
    EXPECT_EQ(hook_.calls, 0);
    EXPECT_EQ(Console(), "");
}

TEST_F(Msg, SevereRemoteMessageReachesTheConsoleUnlessTheServerTookIt) {
    ZabServer s = RemoteServer();
    std::snprintf(s.instance_name, sizeof s.instance_name, "reminst");
    WithHook(s);
    // The request succeeds here, yet the severe message is copied to the console because the
    // server has not said that it writes one itself.
    EXPECT_EQ(ZabCS_Msg(&s, kNoCache, 'V'), ZABCS_OKAY);
    EXPECT_NE(Console().find("kelsockd (reminst): "), std::string::npos);

    WriteFile(console_, "");
    // From here on a stored message needs no local copy. The flag stays set for the third call,
    // where only the failed request brings the console line back.
    s.con_info.flags1 |= ZAB_FLAGS1_NO_CONSOLE_COPY;
    EXPECT_EQ(ZabCS_Msg(&s, kNoCache, 'V'), ZABCS_OKAY);
    EXPECT_EQ(Console(), "");

    // A failed store still reaches the console, and its code is the result.
    R().client_rc = ZABCS_CONNECT;
    EXPECT_EQ(ZabCS_Msg(&s, kNoCache, 'V'), ZABCS_CONNECT);
    EXPECT_NE(Console().find(" 21 Unable to store data to cache"), std::string::npos);
}

TEST_F(Msg, SuffixNamesTheServerAndTravelsAsAFlagOfTheRequest) {
    ZabServer s = RemoteServer();
    WithHook(s);
    // Static, because the callback below is a lambda without captures. It is reset on the next
    // line since a static is initialized once per process and the test may be repeated.
    static bool suffix_during = false;
    suffix_during = false;
    R().during = [](ZabServer* srvr) {
        suffix_during = (srvr->con_info.flags1 & ZAB_FLAGS1_MSG_SUFFIX) != 0;
    };
    s.con_info.flags1 |= ZAB_FLAGS1_NO_CONSOLE_COPY;
    EXPECT_EQ(ZabCS_Msg(&s, kNoCache, 'V'), ZABCS_OKAY);
    EXPECT_EQ(hook_.text, "Unable to store data to cache because there is no cache defined  Srvr->REMOTE<-");
    EXPECT_TRUE(suffix_during);
    // The flag is raised for the length of the request only; left on, it would mark later requests
    // as well.
    EXPECT_EQ(s.con_info.flags1 & ZAB_FLAGS1_MSG_SUFFIX, 0u);
}

TEST_F(Msg, HookOrStandardErrorByLocation) {
    ZabServer s = RemoteServer();
    WithHook(s);
    EXPECT_EQ(ZabCS_Msg(&s, kOpenFile, 'S', "/x", 'V'), ZABCS_OKAY);
    EXPECT_EQ(hook_.text, "Unable to open the file: /x");
    EXPECT_TRUE(R().requests.empty());  // location 2 only: nothing stored

    // The text was delivered, but the hook's own non-zero result turns the call into a failure.
    hook_.rc = 1;
    EXPECT_EQ(ZabCS_Msg(&s, kOpenFile, 'S', "/x", 'V'), ZABCS_FAILED);

    // A server-side session writes nowhere at this step; without a hook the text goes to stderr.
    s.con_info.flags1 |= ZAB_FLAGS1_SERVER_SESSION;
    EXPECT_EQ(ZabCS_Msg(&s, kOpenFile, 'S', "/y", 'V'), ZABCS_OKAY);
    // Still the two calls from before. hook_.rc is also still 1, so the ZABCS_OKAY above confirms
    // that the hook was not asked.
    EXPECT_EQ(hook_.calls, 2);
    ZabServer plain = RemoteServer();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZabCS_Msg(&plain, kOpenFile, 'S', "/z", 'V'), ZABCS_OKAY);
    // Standard error gets a line feed after the text; the hook received the same kind of message
    // without one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open the file: /z\n");
}

// Without a handle: "ARCHIVE" and "KELMSG", stderr by location, console and exit only when severe.
TEST_F(Msg, MessageWithoutHandle) {
    testing::internal::CaptureStderr();
    // Location 1 and severity '4': with no server to store it, this message appears neither on the
    // console nor on standard error.
    ZabCS_Msg(nullptr, kUserAdd, 'S', "u", 'I', 1, 'V');
    EXPECT_EQ(Console(), "");
    ZabCS_Msg(nullptr, kMigration, 'S', "x\ry", 'V');
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches at the very start only, so it also shows that the first
    // message left nothing on standard error. The carriage return stays raw there, while the
    // console line below has it as \x0D.
    EXPECT_EQ(err.rfind("Cache Migration Failed: ApplGroup(x\ry)", 0), 0u) << err;
    const std::string line = Console();
    EXPECT_EQ(line.rfind("kelsockd (ARCHIVE): ", 0), 0u) << line;
    // The fields are log id 0, user KELMSG, an empty account, severity 2 and number 113. The empty
    // account is the reason for the two spaces before the 2.
    EXPECT_NE(line.find(" 0 KELMSG  2 113 Cache Migration Failed: ApplGroup(x\\x0Dy)"), std::string::npos)
        << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

// ---- Local server: the system-log store ----

// A "System Log" group: eight fields (user ids upper-cased), notes 'Y', one text application.
struct SysLogGroup {
    // grp points into these arrays of the same object. A copy would still point at the original,
    // so keep the object in place for as long as R().group refers to it.
    ZabFieldFixedInfo flds[8] = {};
    ZabAppl appls[2] = {};
    ZabApplGroup grp = {};
    // The alias of the second application decides whether the group is usable: "T" makes it the
    // text application, any other leaves the group without one.
    SysLogGroup(const char* alias = "T") {
        std::snprintf(grp.name, sizeof grp.name, "System Log");
        grp.agid = 5001;
        grp.ann_type = 'Y';
        flds[1].type = 'S';
        // This is why the user id alice is expected as ALICE in the stored document.
        flds[1].info.str.s_case = 'U';
        grp.flds = flds;
        grp.flds_num = 8;
        // A decoy placed first. The stored documents must show compression 'O' of the second
        // application, so choosing by position instead of alias would be caught.
        appls[0].alias.str = const_cast<char*>("X");
        appls[0].doc_comp_type = 'N';
        appls[1].alias.str = const_cast<char*>(alias);
        appls[1].doc_comp_type = 'O';
        grp.appls = appls;
        grp.appl_num = 2;
    }
};

ZabServer LocalLib() {
    ZabServer s = LocalServer("LIB");
    // Static, since the server is returned by value and keeps only a pointer to this name.
    static char inst[] = "inst1";
    s.con_info.u.local.yb_name = inst;
    std::snprintf(s.msg_info.userid, sizeof s.msg_info.userid, "alice");
    s.msg_info.log_id = 4242;
    return s;
}

// Messages of a local server need the logger state that the outermost request loads, so these
// tests log from inside body. The value returned is the request's; a test that wants the message's
// own code captures it in body.
template <typename Body>
ZabCS LocalRequest(ZabServer* srvr, Body body) {
    return ZabCSP_Request(
        srvr, [] { return ZABCS_FAILED; }, ZabCSP_NoRights, body, ZabCSP_NoLog);
}

TEST_F(Msg, LocalMessageIsStoredAsASystemLogDocument) {
    SysLogGroup g;
    R().group = &g.grp;
    R().real_msg = true;
    ZabServer s = LocalLib();
    ZabSystem sys{};
    // The bit matches the mask of the user-add message, so it is stored. A message whose mask has
    // no bit in common is left out.
    sys.syslog_mask = 1;
    s.system = &sys;  // exitlog_mask 0: no exit
    // Longer than a stored text may be; the second document must come out cut to exactly
    // ZABCS_MSG_STORED_TEXT_MAX.
    const std::string long_name(400, 'n');
    // Starts as a failure so that a body that never ran cannot pass for a logged message.
    ZabCS msg_rc = ZABCS_FAILED;
    const int64_t before = ZabDate_GetCurrent('Z');
    EXPECT_EQ(LocalRequest(&s,
                           [&] {
                               // Four fields for a text with two inserts: the last two do not show
                               // up in the stored text and do no harm.
                               msg_rc = ZabCS_Msg(&s, kUserAdd, 'S', "bob", 'I', 7, 'S', "kelmsg_test", 'I',
                                                  1, 'V');
                               ZabCS_Msg(&s, kUserAdd, 'S', long_name.c_str(), 'I', 8, 'V');
                               return ZABCS_OKAY;
                           }),
              ZABCS_OKAY);
    EXPECT_EQ(msg_rc, ZABCS_OKAY);
    ASSERT_EQ(R().docs.size(), 2u);
    const StoredDoc& d = R().docs[0];
    EXPECT_EQ(d.server, "LIB");
    // The guard is up while the document is being added and must be down again after the request,
    // as checked further below.
    EXPECT_TRUE(d.guard_set);
    // The clock moves on during the test, so the time is checked against a window that opens at
    // the value read before the request.
    EXPECT_GE(d.time, before);
    EXPECT_LT(d.time, before + 100000);
    EXPECT_EQ(d.userid, "ALICE");
    EXPECT_EQ(d.severity, "4");
    EXPECT_EQ(d.num, 34);
    EXPECT_EQ(d.text, "User Add: Userid(bob) Id(7)");
    EXPECT_EQ(d.attach, "N");
    EXPECT_EQ(d.log_id, 4242);
    EXPECT_EQ(d.acct, "");
    EXPECT_EQ(d.comp_type, 'D');
    EXPECT_EQ(d.new_comp_type, 'O');
    EXPECT_FALSE(d.has_hndl);
    EXPECT_EQ(R().docs[1].text.size(), static_cast<size_t>(ZABCS_MSG_STORED_TEXT_MAX));
    EXPECT_EQ(s.con_info.flags1 & ZAB_FLAGS1_MSG_GUARD1, 0u);
    EXPECT_EQ(Console(), "");
    // Two messages but one release: the logger state belongs to the request, not to the single
    // message.
    EXPECT_EQ(R().msg_term, 1);
}

TEST_F(Msg, AttachedHandleIsCopiedWithItsNoteMark) {
    SysLogGroup g;
    R().group = &g.grp;
    R().real_msg = true;
    ZabServer s = LocalLib();
    ZabSystem sys{};
    sys.syslog_mask = 1;
    s.system = &sys;
    ZabDocHandle h{};
    h.annot = 'Y';
    LocalRequest(&s, [&] {
        // The handle goes with compression type 'O', which must replace the 'D' used when nothing
        // is attached. The attachment mark changes from "N" to "A" as well.
        ZabCS_HandleMsg(&s, kUserAdd, &h, 'O', nullptr, 'S', "bob", 'I', 7, 'V');
        return ZABCS_OKAY;
    });
    ASSERT_EQ(R().docs.size(), 1u);
    EXPECT_TRUE(R().docs[0].has_hndl);
    EXPECT_EQ(R().docs[0].annot, 'N');
    EXPECT_EQ(R().docs[0].attach, "A");
    EXPECT_EQ(R().docs[0].comp_type, 'O');
    EXPECT_EQ(h.annot, 'Y');  // the caller's handle is left alone
}

TEST_F(Msg, MaskOfTheSystemRecordSelectsStoredMessages) {
    SysLogGroup g;
    R().group = &g.grp;
    R().real_msg = true;
    ZabServer s = LocalLib();
    ZabSystem sys{};
    sys.syslog_mask = 1;  // the login message's class 2 is not stored
    s.system = &sys;
    LocalRequest(&s, [&] {
        // Logged first on purpose: if the mask were ignored, this message would be docs[0] and the
        // number check would fail.
        ZabCS_Msg(&s, kLogin, 'S', "alice", 'V');
        ZabCS_Msg(&s, kUserAdd, 'S', "bob", 'I', 7, 'V');
        return ZABCS_OKAY;
    });
    ASSERT_EQ(R().docs.size(), 1u);
    EXPECT_EQ(R().docs[0].num, 34);
}

// A message raised while the logger stores another one on the same server goes to the console.
TEST_F(Msg, MessageDuringAStoreGoesToTheConsoleOnly) {
    SysLogGroup g;
    R().group = &g.grp;
    R().real_msg = true;
    // Logs on the same server in the middle of a store. Without the guard each inner message would
    // start a store of its own and run this callback again, without end.
    R().during = [](ZabServer* srvr) { ZabCS_Msg(srvr, kUserAdd, 'S', "inner", 'I', 2, 'V'); };
    ZabServer s = LocalLib();
    ZabSystem sys{};
    sys.syslog_mask = 1;
    s.system = &sys;
    LocalRequest(&s, [&] {
        ZabCS_Msg(&s, kUserAdd, 'S', "outer", 'I', 1, 'V');
        return ZABCS_OKAY;
    });
    ASSERT_EQ(R().docs.size(), 1u);
    EXPECT_EQ(R().docs[0].text, "User Add: Userid(outer) Id(1)");
    const std::string line = Console();
    EXPECT_NE(line.find("kelsockd (inst1): "), std::string::npos) << line;
    // Log id, user, an empty account, severity and number, as in the other console lines. The
    // outer message is stored normally and is not disturbed by the inner one.
    EXPECT_NE(line.find(" 4242 alice  4 34 User Add: Userid(inner) Id(2)\n"), std::string::npos) << line;
}

TEST_F(Msg, WithoutASystemLogGroupRequestsWorkAndMessagesReachTheConsole) {
    R().real_msg = true;  // the group walk finds nothing
    ZabServer s = LocalLib();
    // Starts as a success, so the failure expected below has to come from the message call. The
    // request around it still succeeds: a library without a system log group stays usable.
    ZabCS msg_rc = ZABCS_OKAY;
    EXPECT_EQ(LocalRequest(&s,
                           [&] {
                               msg_rc = ZabCS_Msg(&s, kUserAdd, 'S', "bob", 'I', 7, 'V');
                               return ZABCS_OKAY;
                           }),
              ZABCS_OKAY);
    EXPECT_EQ(msg_rc, ZABCS_FAILED);
    EXPECT_TRUE(R().docs.empty());
    EXPECT_NE(Console().find(" 34 User Add: Userid(bob) Id(7)\n"), std::string::npos);
}

TEST_F(Msg, StoreThatFailsIsReportedAndWrittenToTheConsole) {
    SysLogGroup g;
    R().group = &g.grp;
    R().real_msg = true;
    R().doc_add_rc = ZABCS_MEMORY;
    ZabServer s = LocalLib();
    ZabSystem sys{};
    sys.syslog_mask = 1;
    s.system = &sys;
    ZabCS msg_rc = ZABCS_OKAY;
    LocalRequest(&s, [&] {
        // An unknown number is still logged: the text becomes "Message Error", the severity 4, and
        // the number 5000 is kept. The call then returns the store's own error code.
        msg_rc = ZabCS_Msg(&s, 5000, 'V');  // no such row
        return ZABCS_OKAY;
    });
    EXPECT_EQ(msg_rc, ZABCS_MEMORY);
    ASSERT_EQ(R().docs.size(), 1u);
    EXPECT_EQ(R().docs[0].text, "Message Error");
    EXPECT_EQ(R().docs[0].num, 5000);
    EXPECT_NE(Console().find(" 4 5000 Message Error\n"), std::string::npos);
}

// ---- The log exit ----

TEST_F(Msg, LogExitSeesTheArgumentVector) {
    const std::string out = tmp_ / "kellog.out";
    ScopedEnv out_env("KELLOG_TEST_OUT", out.c_str());
    SysLogGroup g;
    R().group = &g.grp;
    R().real_msg = true;
    ZabServer s = LocalLib();
    std::snprintf(s.msg_info.acct_info, sizeof s.msg_info.acct_info, "acct 9");
    ZabSystem sys{};
    sys.syslog_mask = 1;
    sys.exitlog_mask = 2;  // the login message: not stored, but offered to the exit
    s.system = &sys;
    // Fixes the test's own mask at a known value, so the 0077 expected in the output must have
    // been set for the exit and not inherited.
    const mode_t mask = umask(022);
    ZabCS msg_rc = ZABCS_FAILED;
    LocalRequest(&s, [&] {
        msg_rc = ZabCS_Msg(&s, kLogin, 'S', "a\nb", 'V');
        return ZABCS_OKAY;
    });
    umask(mask);
    EXPECT_EQ(msg_rc, ZABCS_OKAY);
    // Waits for the child before its output is read; without this the file could still be missing
    // or half written.
    EXPECT_EQ(ZabMSGP_ReapExits(1), 0);
    EXPECT_TRUE(R().docs.empty());
    EXPECT_EQ(Console(), "");
    const std::string got = ReadFile(out);
    // The eight arguments are instance, a value that varies, log id, user, account, severity,
    // number and text. This head stops at the opening bracket of the second, and the search below
    // resumes at its closing one. The line feed in the login name arrives as \x0A, so it cannot
    // break up the line.
    const std::string head = "path=" + ExitPath() + "\nargc=8\n[inst1]\n[";
    ASSERT_EQ(got.rfind(head, 0), 0u) << got;
    EXPECT_NE(got.find("]\n[4242]\n[alice]\n[acct 9]\n[4]\n[30]\n[Login: a\\x0Ab]\numask=0077\n"),
              std::string::npos)
        << got;
}

// A severe message runs the exit from the console step; one that cannot start fails the message.
TEST_F(Msg, LogExitThatCannotStartIsReportedByTheParent) {
    const std::string out = tmp_ / "kellog.out";
    ScopedEnv out_env("KELLOG_TEST_OUT", out.c_str());
    EXPECT_EQ(ZabCS_Msg(nullptr, kMigration, 'S', "x", 'V'), ZABCS_OKAY);
    EXPECT_EQ(ZabMSGP_ReapExits(1), 0);
    EXPECT_NE(ReadFile(out).find("[KELMSG]\n[]\n[2]\n[113]\n"), std::string::npos) << ReadFile(out);

    // Two ways of not starting: first a path that does not exist, then a file written without
    // being made executable. Both must reach the caller as a failed message.
    ExitPath() = tmp_ / "no-such-exit";
    EXPECT_EQ(ZabCS_Msg(nullptr, kMigration, 'S', "x", 'V'), ZABCS_FAILED);
    const std::string not_exec = tmp_ / "not-executable";
    WriteFile(not_exec, "#!/bin/sh\n");
    ExitPath() = not_exec;
    EXPECT_EQ(ZabCS_Msg(nullptr, kMigration, 'S', "x", 'V'), ZABCS_FAILED);
    EXPECT_EQ(ZabMSGP_ReapExits(0), 0);  // nothing left behind to reap
    // The console line is written even though the exit fails, so the message is not lost.
    EXPECT_NE(Console().find(" 113 Cache Migration Failed"), std::string::npos);
}

// ---- Loading the logger state ----

TEST_F(Msg, GroupWithoutATextApplicationFailsTheOutermostStart) {
    SysLogGroup g("X");
    R().group = &g.grp;
    R().real_msg = true;
    ZabServer s = LocalLib();
    // The body returns success, so the failure can only come from starting the request. The use
    // count back at 0 and the one database shutdown show that the start was undone.
    EXPECT_EQ(LocalRequest(&s, [] { return ZABCS_OKAY; }), ZABCS_FAILED);
    EXPECT_EQ(s.con_info.u.local.cnt, 0u);
    EXPECT_EQ(R().db_shutdown, 1);
}

TEST_F(Msg, FindingTheGroup) {
    SysLogGroup g;
    R().group = &g.grp;
    ZabServer s = LocalLib();
    ZabSecId sec{};
    sec.admin = 0x0001;
    s.sec_id = &sec;
    ZabApplGroup* grp = nullptr;
    ZabStorageSet* sset = nullptr;
    ASSERT_EQ(ZabCS_MsgInit(&s, &grp, &sset), ZABCS_OKAY);
    ASSERT_NE(grp, nullptr);
    EXPECT_STREQ(grp->name, "System Log");
    EXPECT_EQ(sset, nullptr);  // the group names no storage set
    // The caller's rights must come back as they were once the group has been looked up.
    EXPECT_EQ(sec.admin, 0x0001);
    EXPECT_EQ(R().group_queries, 2);
    EXPECT_EQ(R().db_init, 1);
    EXPECT_EQ(R().db_term, 1);
    // The group is handed over to the caller, who frees it.
    ZabCS_ApplGroupFree(grp);

    R().groups_found = 2;  // the name must be unique
    // grp still holds the pointer freed above, so the null check proves that a failed lookup
    // clears it.
    EXPECT_EQ(ZabCS_MsgInit(&s, &grp, &sset), ZABCS_FAILED);
    EXPECT_EQ(grp, nullptr);

    ZabServer remote = RemoteServer();
    EXPECT_EQ(ZabCS_MsgInit(&remote, &grp, &sset), ZABCS_FAILED);
    EXPECT_EQ(grp, nullptr);
    EXPECT_EQ(sset, nullptr);
}

TEST_F(Msg, GroupStorageSetIsReadWithTheHandleAsContext) {
    SysLogGroup g;
    // A group with sid 0 has no storage set, as in the previous test; a non-zero one makes the
    // logger read it.
    g.grp.sid = 12;
    R().group = &g.grp;
    static void* seen_cb = nullptr;
    static ZabSid seen_sid = 0;
    ZabCSP_GetPorts().sset_get_info = [](ZabServer* srvr, ZabSid sid, ZabSSetServerFunc,
                                         ZabStorageSet** out) {
        // Notes the context pointer at the moment of the read. It must be the server handle then,
        // and the caller's own pointer again once ZabCS_MsgInit returns.
        seen_cb = srvr->pri_cb;
        seen_sid = sid;
        *out = static_cast<ZabStorageSet*>(calloc(1, sizeof(ZabStorageSet)));
        (*out)->sid = sid;
        return ZABCS_OKAY;
    };
    ZabServer s = LocalLib();
    int caller_cb = 0;
    s.pri_cb = &caller_cb;
    ZabApplGroup* grp = nullptr;
    ZabStorageSet* sset = nullptr;
    ASSERT_EQ(ZabCS_MsgInit(&s, &grp, &sset), ZABCS_OKAY);
    EXPECT_EQ(seen_cb, &s);
    EXPECT_EQ(seen_sid, 12);
    EXPECT_EQ(s.pri_cb, &caller_cb);
    ASSERT_NE(sset, nullptr);
    EXPECT_EQ(sset->sid, 12);
    ZabCS_ApplGroupFree(grp);
    ZabCSP_GetPorts().sset_free(sset);
}

}  // namespace
