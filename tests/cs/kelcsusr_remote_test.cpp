// The user, group, owner-row and printer requests against a remote server: the scripted archive
// server sees one request per code, in order, and its codes, ids and password result come back.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kelcslogin_testutil.h"

namespace {

using kelcslogin_test::Peer;
using kelcslogin_test::ReleaseHandle;

// No login comes first, so the list of codes checked at the end holds nothing but these requests.
TEST(UsersRemote, EachRequestReachesTheServerUnderItsCode) {
    signal(SIGPIPE, SIG_IGN);
    setenv(ZABXPORT_IDLE_TIMEOUT_ENV, "10", 1);
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    // Declared outside the peer's block because the connection is torn down after the scripted
    // server has gone.
    auto srvr = std::make_unique<ZabServer>();
    ZabServer* s = srvr.get();
    {
        Peer peer("users", {});
        ASSERT_GT(peer.port(), 0);
        kelcslogin_test::RemoteHandle(s, peer.port(), startup);

        ZabUser user{};
        user.uid = 3;
        std::strcpy(user.userid, "ANN");
        std::strcpy(user.passwd, "pw");
        ZabUser owner{};
        owner.uid = 1;
        ZabGroup group{};
        group.gid = 80001;
        std::strcpy(group.name, "Staff");
        ZabPrinter prt{};
        std::strcpy(prt.name, "Floor 2");
        ZabPrinterOptions opts{};
        std::strcpy(opts.name, "duplex");
        // -1 is neither of the results expected below, so a call that leaves prc alone is noticed.
        int prc = -1;
        ZabId id = 0;

        EXPECT_EQ(ZabCS_UserGetId(s, &id), ZABCS_OKAY);
        EXPECT_EQ(id, 4711);
        // The password result arrives even though the request itself is refused, so a caller can
        // tell why.
        EXPECT_EQ(ZabCS_UserAdd(s, &user, &prc), ZABCS_PERMISSIONS);
        EXPECT_EQ(prc, 1);
        EXPECT_EQ(ZabCS_UserDelete(s, &user), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_UserUpdate(s, &user, "newpw", &prc), ZABCS_OKAY);
        EXPECT_EQ(prc, 0);
        // No row callback is given here or in the other queries; only the code that comes back is
        // checked.
        EXPECT_EQ(ZabCS_UserQuery(s, nullptr, nullptr, 0, 0, nullptr), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_GroupAdd(s, &group), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_GroupDelete(s, &group), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_GroupUpdate(s, &group, 1), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_GroupQuery(s, nullptr, nullptr, 0, 0, nullptr), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_GroupAddUser(s, &group, &user), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_GroupDeleteUser(s, &group, &user), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterAdd(s, &prt), ZABCS_OKAY);
        // The id chosen by the server is written into the caller's record, where it started at 0.
        EXPECT_EQ(prt.pid, 42);
        EXPECT_EQ(ZabCS_PrinterDelete(s, &prt), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterUpdate(s, &prt), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterQuery(s, nullptr), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterOptionsAdd(s, &opts), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterOptionsDelete(s, &opts), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterOptionsUpdate(s, &opts), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterOptionsQuery(s, nullptr), ZABCS_OKAY);
        // User and group are alternatives here: one is given and the other is null, and the calls
        // below use both forms.
        EXPECT_EQ(ZabCS_PrinterIdAdd(s, &prt, &user, nullptr), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterIdDelete(s, &prt, nullptr, &group), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterIdQuery(s, &prt, nullptr), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_GroupGetId(s, &id), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_UserGroupIdAdd(s, &user, &owner, nullptr, 3), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_UserGroupIdDelete(s, &user, nullptr, &group), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_UserGroupIdUpdate(s, &user, &owner, nullptr, 2), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_UserGroupIdQuery(s, 3, nullptr), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_ServerLogoff(s), ZABCS_OKAY);

        // The 28 calls leave 27 codes, since the logoff sends none when nobody is logged in. 116
        // appears twice because the user id and the group id are asked for under the same code.
        EXPECT_EQ(peer.Obs("funcs"),
                  "116,6,7,8,9,10,11,12,13,14,15,75,76,77,78,79,80,81,82,113,114,115,116,117,"
                  "118,119,120");
        EXPECT_EQ(peer.Obs("get_user_id"), "0");  // the last one: the group id
        EXPECT_EQ(peer.Result(), "ok");
    }
    // The cancel is raised before the disconnect and cleared after it; the handle is released
    // before the conversion startup it was given is shut down.
    ZabCS_CancelRaise(s);
    ZabXPORT_ClientNoBody(s, XPORT_SERVER_DISCONNECT);
    ZabCS_CancelClear(s);
    ReleaseHandle(s);
    ZabICONV_Shutdown(startup);
    unsetenv(ZABXPORT_IDLE_TIMEOUT_ENV);
}

}  // namespace
