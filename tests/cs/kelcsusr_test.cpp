// Users, groups and owner rows over a local archive that a trusted bootstrap handle builds from an
// empty tree with these requests and tears down again: next free ids, the administrator bits a
// creator may give, password proofs, self-updates, visibility of rows, rights judged on the stored
// records, id lists after membership changes, the security exit, and the id-list text test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/cs/kelcsusrp.h"
#include "kelcslogin_testutil.h"

namespace {

using kelcslogin_test::ReleaseHandle;

// Each test starts with no users or groups, in a session of OPS that comes from the trusted login
// and has no stored row: the user list is empty until a test adds someone. The tests depend on the
// minimum password length of 4 set at the end of SetUp.
class UsersLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = kelcslogin_test::MakeTree(tmp_);
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        // The tree gets its system parameters first: without them no session opens.
        ZabSystem sys{};
        sys.passwd_exp = -1;
        // Only a start value. It is raised to 4 by request below, once there is a session that may
        // do so, which is why "abc" is refused in the tests.
        sys.passwd_min_len = 2;
        sys.syslog_mask = 0xff;
        ASSERT_EQ(kelcslogin_test::Seed(root_, [&](ZabServer* s) { return ZabDB_SystemUpdate(s, &sys); }),
                  ZABCS_OKAY);
        kelcslogin_test::LocalHandle(S(), root_);
        Bootstrap("OPS");
        sys.passwd_min_len = 4;
        ASSERT_EQ(ZabCS_SystemUpdate(S(), &sys), ZABCS_OKAY);
    }
    void TearDown() override {
        if (S()->sec_id != nullptr) ZabCS_ServerLogoff(S());
        ReleaseHandle(S());
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }
    ZabServer* S() { return &srvr_; }
    std::string Console() { return kel_test::ReadFile(console_); }

    // A new session on the same tree as the trusted bootstrap user.
    void Bootstrap(const char* as) {
        Relogin();
        S()->con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;
        // The flag is up only for this login, so later logins in the same test have to give the
        // right password. A failed assertion returns from this helper alone; the calling test goes
        // on.
        ASSERT_EQ(ZabCS_ServerLogin(S(), as, "", nullptr), ZABCS_OKAY);
        S()->con_info.flags1 &= ~ZAB_FLAGS1_TRUSTED_LOGIN;
    }
    void Relogin() {
        if (S()->sec_id != nullptr) ZabCS_ServerLogoff(S());
        // The flags are saved because the handle is set up anew. All but the trusted one are
        // carried over to it, so a test that turns on pass-through or the security exit also
        // clears it when it is done.
        const ZabConnectFlags1 keep = S()->con_info.flags1;
        ReleaseHandle(S());
        kelcslogin_test::LocalHandle(S(), root_);
        S()->con_info.flags1 = keep & ~ZAB_FLAGS1_TRUSTED_LOGIN;
    }
    ZabCS Login(const char* userid, const char* passwd) {
        // The old session is gone even when this login is refused, so a test that needs rights
        // afterwards calls Login or Bootstrap again.
        Relogin();
        return ZabCS_ServerLogin(S(), userid, passwd, nullptr);
    }

    // Adds a user under the next free id; returns the code, the record keeps the id.
    ZabCS AddUser(ZabUser* u, const char* userid, const char* passwd, ZabUsrAdmin admin) {
        *u = ZabUser{};
        // The id is only looked up, not reserved. It stays in the record when the add is refused,
        // so a caller must look at the code and not at uid.
        ZabCS rc = ZabCS_UserGetId(S(), &u->uid);
        if (rc != ZABCS_OKAY) return rc;
        std::strcpy(u->userid, userid);
        std::strcpy(u->passwd, passwd);
        u->admin = admin;
        int prc = -1;
        rc = ZabCS_UserAdd(S(), u, &prc);
        // Kept for the tests: 0 is an accepted password, 1 a too short one, 2 a refusal by the
        // exit, and -1 means the request set nothing.
        last_prc_ = prc;
        return rc;
    }
    ZabCS AddGroup(ZabGroup* g, const char* name, ZabId owner) {
        *g = ZabGroup{};
        ZabCS rc = ZabCS_GroupGetId(S(), &g->gid);
        if (rc != ZABCS_OKAY) return rc;
        std::strcpy(g->name, name);
        g->id = owner;
        return ZabCS_GroupAdd(S(), g);
    }

    // The users the session sees: "uid:userid:passwd-set:admin" joined by spaces.
    std::string Users(const char* usr = nullptr, const char* grp = nullptr, ZabFid fid = 0) {
        rows_.clear();
        // The query hands pri_cb to the callback as cb. The lambda captures nothing, so this is
        // its way to the fixture, and each helper sets it again because others point it elsewhere.
        S()->pri_cb = this;
        const ZabCS rc = ZabCS_UserQuery(S(), usr, grp, 0, fid, [](void* cb, ZabUser* u) {
            auto* self = static_cast<UsersLocal*>(cb);
            // A row reads uid, userid, pw or -, admin, id_perms: "1:ADMIN:-:108:3" has no visible
            // password, admin bits 108 and id_perms 3.
            self->rows_ += (self->rows_.empty() ? "" : " ") + std::to_string(u->uid) + ":" + u->userid + ":" +
                           (u->passwd[0] != '\0' ? "pw" : "-") + ":" + std::to_string(u->admin) + ":" +
                           std::to_string(u->id_perms);
            return ZABCS_ROW_RELEASE;
        });
        // A failure gives text such as "rc=3", so it cannot pass for an empty list.
        return rc == ZABCS_OKAY ? rows_ : "rc=" + std::to_string(rc);
    }
    std::string Groups() {
        rows_.clear();
        S()->pri_cb = this;
        const ZabCS rc = ZabCS_GroupQuery(S(), nullptr, nullptr, 0, 0, [](void* cb, ZabGroup* g) {
            auto* self = static_cast<UsersLocal*>(cb);
            self->rows_ += (self->rows_.empty() ? "" : " ") + std::to_string(g->gid) + ":" + g->name + ":" +
                           std::to_string(g->id);
            return ZABCS_ROW_RELEASE;
        });
        return rc == ZABCS_OKAY ? rows_ : "rc=" + std::to_string(rc);
    }
    // Fetches one record by its id, sent as text in the same argument that takes quoted names
    // elsewhere. What comes back depends on the session's rights, and a record that is not found
    // or not visible gives all zeroes, so the tests call it as an administrator.
    ZabUser Stored(ZabId uid) {
        ZabUser got{};
        rows_.clear();
        S()->pri_cb = &got;
        const std::string f = std::to_string(uid);
        S()->con_info.flags1 |= ZAB_FLAGS1_PASSWD_PASSTHRU;
        ZabCS_UserQuery(S(), f.c_str(), nullptr, 0, 0, [](void* cb, ZabUser* u) {
            *static_cast<ZabUser*>(cb) = *u;
            return ZABCS_ROW_RELEASE;
        });
        S()->con_info.flags1 &= ~ZAB_FLAGS1_PASSWD_PASSTHRU;
        return got;
    }

    kel_test::TempDir tmp_{"kelcsusr"};
    std::string root_;
    std::string console_;
    std::string rows_;
    int last_prc_ = -1;
    ZabServer srvr_{};
};

TEST_F(UsersLocal, AnArchiveIsBuiltAndTornDownThroughTheRequests) {
    ZabUser admin, ann, bob;
    // 0x04 | 0x08 | 0x20 | 0x40 is 0x6c, the 108 in the list below.
    ASSERT_EQ(AddUser(&admin, "ADMIN", "secret1", 0x0004 | 0x0008 | 0x0020 | 0x0040), ZABCS_OKAY);
    EXPECT_EQ(last_prc_, 0);
    EXPECT_EQ(admin.uid, 1);
    EXPECT_EQ(admin.passwd[0], '\0');  // the plain password is cleared from the caller's record
    ASSERT_EQ(AddUser(&ann, "ann", "annpw1", 0), ZABCS_OKAY);
    ASSERT_EQ(AddUser(&bob, "BOB", "bobpw1", 0), ZABCS_OKAY);
    EXPECT_EQ(Users(), "1:ADMIN:-:108:3 2:ANN:-:0:3 3:BOB:-:0:3");
    ZabGroup staff, ops;
    ASSERT_EQ(AddGroup(&staff, "Staff", 2), ZABCS_OKAY);
    ASSERT_EQ(AddGroup(&ops, "Ops", 1), ZABCS_OKAY);
    EXPECT_EQ(staff.gid, 80001);
    EXPECT_EQ(ops.gid, 80002);
    EXPECT_EQ(ZabCS_GroupAddUser(S(), &staff, &ann), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_GroupAddUser(S(), &staff, &bob), ZABCS_OKAY);
    // A second membership for the same pair is reported and not added: the list below names BOB
    // once.
    EXPECT_EQ(ZabCS_GroupAddUser(S(), &staff, &bob), ZABCS_EXISTS);
    EXPECT_EQ(Users(nullptr, "80001"), "2:ANN:-:0:3 3:BOB:-:0:3");
    EXPECT_EQ(Groups(), "80001:Staff:2 80002:Ops:1");

    // The new users log in with their passwords, upper-cased as the system says.
    EXPECT_EQ(Login("ann", "ANNPW1"), ZABCS_OKAY);
    ASSERT_NE(S()->sec_id, nullptr);
    // The list holds the user's own id first and then its groups: ANN is 2 and belongs to 80001.
    EXPECT_STREQ(S()->sec_id->ids, "IN (2,80001)");
    EXPECT_EQ(Users(), "2:ANN:-:0:3");  // a plain user sees only itself
    EXPECT_EQ(Groups(), "80001:Staff:2");

    const std::string log = Console();
    EXPECT_NE(log.find("User Add: Userid(ADMIN) Id(1)"), std::string::npos) << log;
    EXPECT_NE(log.find("Group Add: Group(Staff) Id(80001)"), std::string::npos) << log;
    EXPECT_NE(log.find("User to Group Add: User(ANN) Id(2), Group(Staff) Id(80001)"), std::string::npos)
        << log;

    // Torn down again: users first (memberships go with them), then the groups.
    Bootstrap("OPS");
    for (ZabUser* u : {&admin, &ann, &bob}) EXPECT_EQ(ZabCS_UserDelete(S(), u), ZABCS_OKAY) << u->userid;
    EXPECT_EQ(ZabCS_UserDelete(S(), &bob), ZABCS_NOT_EXIST);
    // The group still stands here, so the empty list shows that the memberships went with the
    // users.
    EXPECT_EQ(Users(nullptr, "80001"), "");
    for (ZabGroup* g : {&staff, &ops}) EXPECT_EQ(ZabCS_GroupDelete(S(), g), ZABCS_OKAY) << g->name;
    EXPECT_EQ(Users(), "");
    EXPECT_EQ(Groups(), "");
    EXPECT_NE(Console().find("User Delete: Userid(BOB) Id(3)"), std::string::npos);
    EXPECT_NE(Console().find("Group Delete: Group(Ops) Id(80002)"), std::string::npos);
}

TEST_F(UsersLocal, NextFreeIdsFillGapsFirst) {
    ZabId id = 0;
    EXPECT_EQ(ZabCS_UserGetId(S(), &id), ZABCS_OKAY);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(ZabCS_GroupGetId(S(), &id), ZABCS_OKAY);
    EXPECT_EQ(id, 80001);
    ZabUser u[4];
    const char* names[] = {"U1", "U2", "U3", "U4"};
    // The ids asked for above were not reserved, so U1 gets 1 and the four users take 1 to 4.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(AddUser(&u[i], names[i], "pass", 0), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_UserDelete(S(), &u[2]), ZABCS_OKAY);  // users 1, 2, 4
    EXPECT_EQ(ZabCS_UserGetId(S(), &id), ZABCS_OKAY);
    EXPECT_EQ(id, 3);
    ASSERT_EQ(ZabCS_UserDelete(S(), &u[0]), ZABCS_OKAY);  // users 2, 4
    // With 2 and 4 left the lowest gap is 1, not the 3 freed earlier.
    EXPECT_EQ(ZabCS_UserGetId(S(), &id), ZABCS_OKAY);
    EXPECT_EQ(id, 1);
    ZabGroup g[3];
    for (ZabGroup& one : g) ASSERT_EQ(AddGroup(&one, "G", 0), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_GroupDelete(S(), &g[1]), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_GroupGetId(S(), &id), ZABCS_OKAY);
    EXPECT_EQ(id, 80002);
    // An id in use and ids outside their ranges are refused.
    ZabUser dup{};
    // The name is new, so the refusal can only come from the id, which U2 holds.
    dup.uid = 2;
    std::strcpy(dup.userid, "OTHER");
    std::strcpy(dup.passwd, "pass");
    int prc = -1;
    EXPECT_EQ(ZabCS_UserAdd(S(), &dup, &prc), ZABCS_EXISTS);
    // 80001 is the first group id, so it lies beyond the users' range; 5 fails below for the
    // opposite reason.
    dup.uid = 80001;
    std::strcpy(dup.passwd, "pass");
    EXPECT_EQ(ZabCS_UserAdd(S(), &dup, &prc), ZABCS_FAILED);
    ZabGroup low{};
    low.gid = 5;
    std::strcpy(low.name, "LOW");
    EXPECT_EQ(ZabCS_GroupAdd(S(), &low), ZABCS_FAILED);
}

TEST_F(UsersLocal, ACreatorGivesOnlyTheBitsItHolds) {
    ZabUser uadm, creator;
    ASSERT_EQ(AddUser(&uadm, "UADM", "pass", 0x0008), ZABCS_OKAY);
    ASSERT_EQ(AddUser(&creator, "MAKER", "pass", 0x0040), ZABCS_OKAY);
    // What is stored is the asked bits that the creator also holds: UADM holds 0x08, so 0x28
    // becomes 0x08 and 0x14 becomes 0; MAKER holds 0x40, so 0x48 becomes 0x40 and 0x03 becomes 0.
    struct Case {
        const char* as;
        ZabUsrAdmin asked;
        ZabUsrAdmin stored;
    } cases[] = {
        {"UADM", 0x0004 | 0x0010, 0},
        {"UADM", 0x0008 | 0x0020, 0x0008},
        {"MAKER", 0x0008 | 0x0040, 0x0040},
        {"MAKER", 0x0001 | 0x0002, 0},  // not held, so not given
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.as) + " " + std::to_string(c.asked));
        ASSERT_EQ(Login(c.as, "pass"), ZABCS_OKAY);
        ZabUser made;
        const std::string name = "NEW" + std::to_string(n++);
        // Bits that are not given do not fail the request; they are dropped, so only the stored
        // record shows it.
        ASSERT_EQ(AddUser(&made, name.c_str(), "pass", c.asked), ZABCS_OKAY);
        Bootstrap("OPS");
        EXPECT_EQ(Stored(made.uid).admin, c.stored);
    }
    // Without a creator bit nothing is added, and a short password is refused before the store.
    ZabUser plain, none;
    ASSERT_EQ(AddUser(&plain, "PLAIN", "pass", 0), ZABCS_OKAY);
    // Three characters against a minimum of 4. The result 1 tells this refusal from a lack of
    // rights, which gives the same code.
    EXPECT_EQ(AddUser(&none, "SHORTPW", "abc", 0), ZABCS_PERMISSIONS);
    EXPECT_EQ(last_prc_, 1);
    ASSERT_EQ(Login("PLAIN", "pass"), ZABCS_OKAY);
    EXPECT_EQ(AddUser(&none, "NONE", "pass", 0), ZABCS_PERMISSIONS);
    Bootstrap("OPS");
    EXPECT_EQ(Users("'NONE'"), "");
    EXPECT_EQ(Users("'SHORTPW'"), "");
}

TEST_F(UsersLocal, PasswordChangesAndSelfUpdates) {
    ZabUser sys, uadm, plain;
    ASSERT_EQ(AddUser(&sys, "SYS", "syspw", 0x0004), ZABCS_OKAY);
    ASSERT_EQ(AddUser(&uadm, "UADM", "uadmpw", 0x0008), ZABCS_OKAY);
    ASSERT_EQ(AddUser(&plain, "PLAIN", "oldpw", 0), ZABCS_OKAY);
    int prc = -1;

    // A plain user proves its current password to change it.
    ASSERT_EQ(Login("PLAIN", "oldpw"), ZABCS_OKAY);
    // The record carries the current password and the argument the new one. AddUser left the copy
    // in plain empty, so it has to be filled in before each try.
    ZabUser rec = plain;
    std::strcpy(rec.passwd, "wrong");
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "newpw", &prc), ZABCS_PERMISSIONS);
    EXPECT_NE(Console().find("User Failed Update with new Password: Userid(PLAIN) Id(3)"), std::string::npos);
    std::strcpy(rec.passwd, "oldpw");
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "abc", &prc), ZABCS_PERMISSIONS);  // too short
    EXPECT_EQ(prc, 1);
    std::strcpy(rec.passwd, "oldpw");
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "newpw", &prc), ZABCS_OKAY);
    EXPECT_EQ(prc, 0);
    EXPECT_EQ(rec.passwd[0], '\0');
    EXPECT_NE(Console().find("User Update with new Password: Userid(PLAIN) Id(3)"), std::string::npos);
    EXPECT_EQ(Login("PLAIN", "oldpw"), ZABCS_PERMISSIONS);
    EXPECT_EQ(Login("PLAIN", "newpw"), ZABCS_OKAY);

    // Renaming itself, raising its bits or its time-out: the stored values stay.
    rec = plain;
    std::strcpy(rec.userid, "PLAIN");
    rec.admin = 0x0004;
    rec.time_out = 5;
    std::strcpy(rec.name, "Pat Plain");
    // No new password is given, so no proof is needed. Both requests succeed although they ask for
    // forbidden changes: those fields are ignored while the name is stored.
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, nullptr, &prc), ZABCS_OKAY);
    std::strcpy(rec.userid, "RENAMED");
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, nullptr, &prc), ZABCS_OKAY);
    // Another user's record is out of reach.
    ZabUser other = uadm;
    other.admin = 0;
    EXPECT_EQ(ZabCS_UserUpdate(S(), &other, nullptr, &prc), ZABCS_PERMISSIONS);
    Bootstrap("OPS");
    ZabUser got = Stored(plain.uid);
    EXPECT_STREQ(got.userid, "PLAIN");
    EXPECT_EQ(got.admin, 0);
    EXPECT_EQ(got.time_out, 0);
    EXPECT_STREQ(got.name, "Pat Plain");
    // The user's own change left a time here; a reset by an administrator sets it to 0 further
    // down, which marks the password as due for a change.
    EXPECT_NE(got.last_pw_chng, 0);
    EXPECT_EQ(Stored(uadm.uid).admin, 0x0008);

    // A user administrator resets a password without the current one; it must then be changed.
    ASSERT_EQ(Login("UADM", "uadmpw"), ZABCS_OKAY);
    rec = Stored(plain.uid);
    rec.passwd[0] = '\0';
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "reset", &prc), ZABCS_OKAY);
    EXPECT_EQ(Stored(plain.uid).last_pw_chng, 0);
    // A system administrator's password needs that user's current one.
    rec = Stored(sys.uid);
    std::strcpy(rec.passwd, "guess");
    // Being a user administrator is not enough here, or it could log in with higher rights than
    // its own.
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "taken", &prc), ZABCS_PERMISSIONS);
    std::strcpy(rec.passwd, "syspw");
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "given", &prc), ZABCS_OKAY);
    // A system administrator needs none.
    ASSERT_EQ(Login("SYS", "given"), ZABCS_OKAY);
    rec = Stored(uadm.uid);
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "again", &prc), ZABCS_OKAY);

    // Password rules follow a lowered minimum at once.
    ZabSystem sys_rec = *S()->system;
    sys_rec.passwd_min_len = 2;
    ASSERT_EQ(ZabCS_SystemUpdate(S(), &sys_rec), ZABCS_OKAY);
    rec = Stored(uadm.uid);
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "ab", &prc), ZABCS_OKAY);
    EXPECT_EQ(Login("UADM", "AB"), ZABCS_OKAY);
    EXPECT_EQ(Login("PLAIN", "reset"), ZABCS_OKAY);
}

TEST_F(UsersLocal, AnEmptyStoredPasswordIsAnEmptyPassword) {
    ZabSystem sys = *S()->system;
    sys.passwd_min_len = 0;
    ASSERT_EQ(ZabCS_SystemUpdate(S(), &sys), ZABCS_OKAY);
    ZabUser open{};
    open.uid = 5;
    std::strcpy(open.userid, "OPEN");
    S()->con_info.flags1 |= ZAB_FLAGS1_PASSWD_PASSTHRU;  // stored as given: empty
    int prc = -1;
    ASSERT_EQ(ZabCS_UserAdd(S(), &open, &prc), ZABCS_OKAY);
    S()->con_info.flags1 &= ~ZAB_FLAGS1_PASSWD_PASSTHRU;
    // An empty stored password matches only an empty one; it does not open the account to whatever
    // is typed.
    EXPECT_EQ(Login("OPEN", "x"), ZABCS_PERMISSIONS);
    EXPECT_EQ(Login("OPEN", ""), ZABCS_OKAY);
    // The user proves the empty password to set one of its own.
    ZabUser rec = open;
    // rec.passwd is empty here, and that counts as the current password.
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "mine", &prc), ZABCS_OKAY);
    EXPECT_EQ(Login("OPEN", "mine"), ZABCS_OKAY);
}

TEST_F(UsersLocal, StoredHashesPassThroughForAdministratorsOnly) {
    ZabUser plain;
    ASSERT_EQ(AddUser(&plain, "PLAIN", "pass", 0), ZABCS_OKAY);
    S()->con_info.flags1 |= ZAB_FLAGS1_PASSWD_PASSTHRU;
    EXPECT_EQ(Users(), "1:PLAIN:pw:0:3");
    ASSERT_EQ(Login("PLAIN", "pass"), ZABCS_OKAY);
    // The flag alone uncovers nothing: the same query shows pw to OPS above and - to PLAIN, even
    // for its own record.
    S()->con_info.flags1 |= ZAB_FLAGS1_PASSWD_PASSTHRU;
    EXPECT_EQ(Users(), "1:PLAIN:-:0:3");
}

TEST_F(UsersLocal, GroupRightsComeFromTheStoredOwner) {
    ZabUser own, other;
    ASSERT_EQ(AddUser(&own, "OWNER", "pass", 0), ZABCS_OKAY);
    ASSERT_EQ(AddUser(&other, "OTHER", "pass", 0), ZABCS_OKAY);
    ZabGroup mine, theirs;
    ASSERT_EQ(AddGroup(&mine, "Mine", own.uid), ZABCS_OKAY);
    ASSERT_EQ(AddGroup(&theirs, "Theirs", other.uid), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_GroupAddUser(S(), &mine, &own), ZABCS_OKAY);
    ASSERT_EQ(Login("OWNER", "pass"), ZABCS_OKAY);
    EXPECT_STREQ(S()->sec_id->ids, "IN (1,80001)");
    EXPECT_EQ(Groups(), "80001:Mine:1");

    // A record that claims the caller owns the other group changes nothing.
    ZabGroup forged = theirs;
    // Only the caller's copy is changed; the stored owner is still OTHER. Rights are judged by the
    // stored record, so none of the four requests below may go through.
    forged.id = own.uid;
    EXPECT_EQ(ZabCS_GroupDelete(S(), &forged), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_GroupUpdate(S(), &forged, own.uid), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_GroupAddUser(S(), &forged, &own), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_GroupAdd(S(), &forged), ZABCS_PERMISSIONS);

    // Its own group it may change, fill and delete; the id list follows at once.
    std::strcpy(mine.desc, "ours");
    EXPECT_EQ(ZabCS_GroupUpdate(S(), &mine, 0), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_GroupAddUser(S(), &mine, &other), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_GroupDeleteUser(S(), &mine, &own), ZABCS_OKAY);
    // The list of the open session is rebuilt with the membership, without a new login. Otherwise
    // OWNER would keep the group in its list until it logged off.
    EXPECT_STREQ(S()->sec_id->ids, "IN (1)");
    EXPECT_EQ(ZabCS_GroupAddUser(S(), &mine, &own), ZABCS_OKAY);
    EXPECT_STREQ(S()->sec_id->ids, "IN (1,80001)");
    EXPECT_EQ(ZabCS_GroupDelete(S(), &mine), ZABCS_OKAY);
    EXPECT_STREQ(S()->sec_id->ids, "IN (1)");
    EXPECT_EQ(Groups(), "");
    Bootstrap("OPS");
    EXPECT_EQ(Groups(), "80002:Theirs:2");
}

TEST_F(UsersLocal, AReusedIdInheritsNothing) {
    ZabUser first;
    ASSERT_EQ(AddUser(&first, "FIRST", "pass", 0), ZABCS_OKAY);
    ZabGroup owned;
    ASSERT_EQ(AddGroup(&owned, "Owned", first.uid), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_GroupAddUser(S(), &owned, &first), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_UserDelete(S(), &first), ZABCS_OKAY);
    EXPECT_EQ(Groups(), "80001:Owned:0");
    ZabUser second;
    ASSERT_EQ(AddUser(&second, "SECOND", "pass", 0), ZABCS_OKAY);
    // SECOND gets 1 again. A leftover membership would put 80001 into its list, and a leftover
    // owner would let it see and delete the group; the checks below cover both.
    EXPECT_EQ(second.uid, first.uid);
    ASSERT_EQ(Login("SECOND", "pass"), ZABCS_OKAY);
    EXPECT_STREQ(S()->sec_id->ids, "IN (1)");
    EXPECT_EQ(Groups(), "");
    EXPECT_EQ(ZabCS_GroupDelete(S(), &owned), ZABCS_PERMISSIONS);
}

TEST_F(UsersLocal, OwnerRowsNeedAnAdministratorAndAreNotKeptLocally) {
    ZabUser plain, uadm;
    ASSERT_EQ(AddUser(&plain, "PLAIN", "pass", 0), ZABCS_OKAY);
    ASSERT_EQ(AddUser(&uadm, "UADM", "pass", 0x0008), ZABCS_OKAY);
    std::strcpy(uadm.name, "Uma Admin");
    // Locally these requests check rights, write a message and answer OKAY, but no row is kept, as
    // the count of 0 below shows.
    EXPECT_EQ(ZabCS_UserGroupIdAdd(S(), &plain, &uadm, nullptr, 0x2), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_UserGroupIdUpdate(S(), &plain, &uadm, nullptr, 0x3), ZABCS_OKAY);
    // An owner row needs a user or a group as owner; with both null there is nothing to add.
    EXPECT_EQ(ZabCS_UserGroupIdAdd(S(), &plain, nullptr, nullptr, 0x2), ZABCS_FAILED);
    int rows = 0;
    S()->pri_cb = &rows;
    EXPECT_EQ(ZabCS_UserGroupIdQuery(S(), plain.uid,
                                     [](void* cb, ZabUsrGrpId*) {
                                         ++*static_cast<int*>(cb);
                                         return ZABCS_ROW_RELEASE;
                                     }),
              ZABCS_OKAY);
    EXPECT_EQ(rows, 0);
    const size_t before = Console().size();
    EXPECT_EQ(ZabCS_UserGroupIdDelete(S(), nullptr, &uadm, nullptr), ZABCS_OKAY);
    EXPECT_EQ(Console().size(), before);  // only an owner given: no message
    EXPECT_EQ(ZabCS_UserGroupIdDelete(S(), &plain, &uadm, nullptr), ZABCS_OKAY);
    const std::string log = Console();
    // The owner appears by the name filled in above and not as UADM. Perms(2) is the 0x2 of the
    // add.
    EXPECT_NE(log.find("User Id Add: User(PLAIN) Id(1), User(Uma Admin) Id(2), Perms(2)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("User Id Delete: User(PLAIN) Id(1), User(Uma Admin) Id(2)"), std::string::npos) << log;

    // A plain user may not give itself an owner's rights over another user.
    ASSERT_EQ(Login("PLAIN", "pass"), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_UserGroupIdAdd(S(), &uadm, &plain, nullptr, 0x3), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_UserGroupIdUpdate(S(), &uadm, &plain, nullptr, 0x3), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_UserGroupIdDelete(S(), &uadm, &plain, nullptr), ZABCS_PERMISSIONS);
    // Nor delete a user, itself included (owner bits are never kept here).
    EXPECT_EQ(ZabCS_UserDelete(S(), &uadm), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_UserDelete(S(), &plain), ZABCS_PERMISSIONS);
    // A user administrator does not delete a system administrator.
    Bootstrap("OPS");
    ZabUser sys;
    ASSERT_EQ(AddUser(&sys, "SYS", "pass", 0x0004), ZABCS_OKAY);
    ASSERT_EQ(Login("UADM", "pass"), ZABCS_OKAY);
    // UADM holds 0x0008 and SYS 0x0004. The next deletion succeeds, so this refusal comes from the
    // target's bits and not from a missing right to delete.
    EXPECT_EQ(ZabCS_UserDelete(S(), &sys), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_UserDelete(S(), &plain), ZABCS_OKAY);
}

TEST_F(UsersLocal, FolderRowsFilterTheListAndGoWithTheUser) {
    ZabUser a, b;
    ASSERT_EQ(AddUser(&a, "A", "pass", 0), ZABCS_OKAY);
    ASSERT_EQ(AddUser(&b, "B", "pass", 0), ZABCS_OKAY);
    ZabFolder f{};
    ZabFieldInfo fld{};
    std::strcpy(f.name, "Accounts");
    f.search_type = 1;
    std::strcpy(fld.name, "Account");
    fld.type = 'S';
    fld.id_info.ops = 0x1;
    fld.id_info.def_op = 0x1;
    fld.id_info.info.str.wild = 'B';
    f.flds_num = 1;
    f.flds = &fld;
    f.id_info.id_perms = 0x0001;
    ASSERT_EQ(ZabCS_FolderAdd(S(), &f), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_FolderIdAdd(S(), &f, b.uid), ZABCS_OKAY);
    // The folder id narrows the list to users with a row for that folder: B was given one, A was
    // not.
    EXPECT_EQ(Users(nullptr, nullptr, f.fid), "2:B:-:0:3");
    // The user's folder row goes with it: a later holder of the id has none.
    ASSERT_EQ(ZabCS_UserDelete(S(), &b), ZABCS_OKAY);
    ZabUser c;
    ASSERT_EQ(AddUser(&c, "C", "pass", 0), ZABCS_OKAY);
    EXPECT_EQ(c.uid, b.uid);
    // C now holds id 2, so a row left behind by B would list it here.
    EXPECT_EQ(Users(nullptr, nullptr, f.fid), "");
    EXPECT_EQ(ZabCS_FolderDelete(S(), f.fid), ZABCS_OKAY);
}

// Works on the text alone, with no server or login behind it. The id has to match between the
// separators: 5 is part of 15, 50 and 55, yet it only counts in "IN (7,5)" and "IN (5)".
TEST(UsersIdList, TheIdTextMustStandWhole) {
    ZabServer s{};
    ZabSecId sec{};
    s.sec_id = &sec;
    struct Case {
        const char* ids;
        ZabId id;
        ZabCS rc;
    } cases[] = {
        {"IN (15,50)", 5, ZABCS_PERMISSIONS},
        {"IN (7,5)", 5, ZABCS_OKAY},
        {"IN (5)", 5, ZABCS_OKAY},
        {"IN (55,80001)", 5, ZABCS_PERMISSIONS},
        {"IN (1,80001)", 80001, ZABCS_OKAY},
        {"", 5, ZABCS_PERMISSIONS},
    };
    for (const Case& c : cases) {
        std::string text = c.ids;
        sec.ids = text.data();
        EXPECT_EQ(ZabCSP_CheckSecIdToId(&s, c.id), c.rc) << c.ids << " " << c.id;
    }
    sec.ids = nullptr;
    EXPECT_EQ(ZabCSP_CheckSecIdToId(&s, 5), ZABCS_PERMISSIONS);
}

TEST_F(UsersLocal, TheSecurityExitDecidesBeforeAnythingIsStored) {
#ifndef KELCSUSR_EXITS_STAGED
    // GTEST_SKIP leaves the test here, so without the exits nothing below runs.
    GTEST_SKIP() << "the stand-in exits are staged only with KEL_STAGE";
#endif
    // The stand-in exit lets only "alice" act on users.
    ZabSystem sys = *S()->system;
    // With 0x3 names keep their case. Under the 0 used in the other tests "carl" would be stored
    // as CARL, as "ann" became ANN.
    sys.sys_mask = 0x3;
    ASSERT_EQ(ZabCS_SystemUpdate(S(), &sys), ZABCS_OKAY);
    S()->con_info.flags1 |= ZAB_FLAGS1_SECURITY_EXIT;
    ZabUser refused;
    // OPS may add users in the other tests, so this refusal comes from the exit, and the result 2
    // says so.
    EXPECT_EQ(AddUser(&refused, "carl", "carlpw", 0), ZABCS_PERMISSIONS);
    EXPECT_EQ(last_prc_, 2);
    EXPECT_EQ(Users("'carl'"), "");
    Bootstrap("alice");
    S()->con_info.flags1 |= ZAB_FLAGS1_SECURITY_EXIT;
    ZabUser carl;
    ASSERT_EQ(AddUser(&carl, "carl", "carlpw", 0), ZABCS_OKAY);
    // Id 1 was looked up for the refused carl too; it is still free, so nothing was stored.
    EXPECT_EQ(Users("'carl'"), "1:carl:-:0:3");
    Bootstrap("OPS");
    S()->con_info.flags1 |= ZAB_FLAGS1_SECURITY_EXIT;
    int prc = -1;
    ZabUser rec = carl;
    EXPECT_EQ(ZabCS_UserUpdate(S(), &rec, "newpass", &prc), ZABCS_PERMISSIONS);
    EXPECT_EQ(prc, 2);
    // The exit is turned off before the login so that only the stored password decides.
    S()->con_info.flags1 &= ~ZAB_FLAGS1_SECURITY_EXIT;
    EXPECT_EQ(Login("carl", "carlpw"), ZABCS_OKAY);  // the old password stands
}

}  // namespace
