// Cache maintenance over a scripted cache store (the cache calls are replaced at link time), its
// group lookup and migration order, and the fetch of server files from the print directories.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../../src/cs/kelcsmaintp.h"
#include "../../src/cs/kelcsp.h"
#include "kel_testutil.h"
#include "kelcssm.h"
#include "keldbstore.h"

namespace {

using kel_test::ScopedEnv;
using kel_test::TempDir;
using kel_test::WriteFile;

// ---- The scripted cache store ----

struct CachedObj {
    // Both strings are copied with strcpy into the caller's buffers, so a scripted value must fit
    // there with its terminating zero.
    std::string group, name;
    ZabDateType date;
};

// The queues are the store's answers and calls is the log the tests compare. Each offer takes the
// front entry away, so an object that is passed over does not come back. The wrappers are plain C
// functions with no test pointer, which is why this state is global.
struct Script {
    std::deque<CachedObj> expire, migrate;
    std::deque<std::string> groups;  // validation
    ZabSM stats_rc = 0;
    std::vector<std::string> calls;
} g_script;

}  // namespace

extern "C" {
// The linker's wrap option sends calls of ZabCACHE_Init to this name, so the name needs C linkage
// and must not be mangled.
ZabSM __wrap_ZabCACHE_Init(ZabServer*, ZabSMStartupHandle*, ZabSMInitHandle*) {
    g_script.calls.push_back("init");
    return 0;
}
ZabSM __wrap_ZabCACHE_Term(ZabServer*, ZabSMInitHandle*) {
    g_script.calls.push_back("term");
    return 0;
}
ZabSM __wrap_ZabCACHE_Expire(ZabServer*, ZabSMInitHandle*, ZabDateType, int, int, char* group, char* name,
                             ZabDateType* date) {
    // The answer 4 ends the caller's loop and is not logged. Running out of objects is no error:
    // the runs that reach it still end in ZABCS_OKAY.
    if (g_script.expire.empty()) return 4;
    // Taken as a copy, because pop_front destroys the element a reference would point to.
    const CachedObj o = g_script.expire.front();
    g_script.expire.pop_front();
    std::strcpy(group, o.group.c_str());
    std::strcpy(name, o.name.c_str());
    *date = o.date;
    g_script.calls.push_back("expire? " + o.name);
    return 0;
}
// The commit carries no object name, so an "expired" entry belongs to the "expire?" entry just
// before it in the log.
ZabSM __wrap_ZabCACHE_ExpireCommit(ZabServer*, ZabSMInitHandle*) {
    g_script.calls.push_back("expired");
    return 0;
}
// Every object gets primary node 1 and secondary node 0, so a test varies just the group, the name
// and the date.
ZabSM __wrap_ZabCACHE_Migrate(ZabServer*, ZabSMInitHandle*, ZabDateType, char* group, char* name, ZabNid* pri,
                              ZabNid* sec, ZabDateType* date) {
    if (g_script.migrate.empty()) return 4;
    const CachedObj o = g_script.migrate.front();
    g_script.migrate.pop_front();
    std::strcpy(group, o.group.c_str());
    std::strcpy(name, o.name.c_str());
    *pri = 1;
    *sec = 0;
    *date = o.date;
    g_script.calls.push_back("migrate? " + o.name);
    return 0;
}
// The commit flag tells the two calls for one object apart: 0 logs "migrating", before the copy,
// and any other value logs "migrated".
ZabSM __wrap_ZabCACHE_MigrateCommit(ZabServer*, ZabSMInitHandle*, const char*, const char* name, ZabNid,
                                    ZabNid, ZabDateType, int commit) {
    g_script.calls.push_back(std::string(commit != 0 ? "migrated " : "migrating ") + name);
    return 0;
}
// Handing out a group leaves no log entry; a group shows up in calls just when ValidateFailed
// reports it.
ZabSM __wrap_ZabCACHE_Validate(ZabServer*, ZabSMInitHandle*, char* group) {
    if (g_script.groups.empty()) return 4;
    std::strcpy(group, g_script.groups.front().c_str());
    g_script.groups.pop_front();
    return 0;
}
ZabSM __wrap_ZabCACHE_ValidateFailed(ZabServer*, ZabSMInitHandle*, const char* group) {
    g_script.calls.push_back(std::string("invalid ") + group);
    return 0;
}
// Both flags go into the log and the code comes from the script, so a test can check what was
// asked for and how a failure is passed on.
ZabSM __wrap_ZabCACHE_Statistics(ZabServer*, ZabSMInitHandle*, int stats, int full) {
    g_script.calls.push_back("stats " + std::to_string(stats) + " " + std::to_string(full));
    return g_script.stats_rc;
}
}

namespace {

class CacheMaint : public ::testing::Test {
  protected:
    void SetUp() override {
        // The script outlives each test, so leftover objects or log entries would reach the next
        // one without this reset.
        g_script = Script{};
        srvr_.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
        srvr_.con_info.u.local.pri_sm = &sm_;
        std::strcpy(srvr_.name, "CACHESRV");
        srvr_.msg_func = [](void*, const char*) { return 0; };
        // Gives "Group 0" with AGA and 10, then "Group 1" with AGB and 11. The tests match on AGA
        // and AGB, not on the longer names.
        for (int i = 0; i < 2; ++i) {
            std::snprintf(grps_[i].name, sizeof grps_[i].name, "Group %d", i);
            std::snprintf(grps_[i].agid_name, sizeof grps_[i].agid_name, "AG%c", 'A' + i);
            grps_[i].agid = 10 + i;
        }
        // The entries point at each other inside the fixture, AGA before AGB, and the null ends
        // the list.
        list_[0] = {&grps_[0], &list_[1]};
        list_[1] = {&grps_[1], nullptr};
    }
    // The date and the numbers stay fixed for all tests; the 95 is the one that comes back as the
    // last figure of the "stats" entry.
    ZabCS Run(int all, ZabSMMaintMask mask) {
        return ZabCSSM_Maint(&srvr_, list_, all, mask, 20500, 10, 90, 95);
    }
    ZabServer srvr_{};
    ZabSMHandle sm_{};
    ZabApplGroup grps_[2]{};
    ZabApplGroupList list_[2]{};
};

TEST_F(CacheMaint, NoStepsStillAskForStatisticsAndReturnTheirCode) {
    EXPECT_EQ(Run(1, 0), ZABCS_OKAY);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"init", "stats 0 95", "term"}));
    // Clears the first run's three entries too; otherwise the second comparison would see six.
    g_script = Script{};
    g_script.stats_rc = 5;  // not available
    // Mask bit 0x8 turns the first statistics flag from 0 to 1. The failing code 5 becomes the
    // result of the run, yet "term" still follows.
    EXPECT_EQ(Run(1, 0x8), ZABCS_NOT_AVAILABLE);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"init", "stats 1 95", "term"}));
}

TEST_F(CacheMaint, OnlyObjectsOfListedGroupsExpireAndOnlyUnlistedGroupsFailValidation) {
    // OBJ1 and OBJ3 match the list whatever their case and are committed. OBJ2 is offered and
    // passed by, so no "expired" follows it, and the loop still goes on to OBJ3.
    g_script.expire = {{"aga", "OBJ1", 1}, {"OTHER", "OBJ2", 2}, {"AGB", "OBJ3", 3}};
    g_script.groups = {"AGA", "OTHER", "agb"};
    EXPECT_EQ(Run(1, 0x1 | 0x4), ZABCS_OKAY);
    EXPECT_EQ(g_script.calls,
              (std::vector<std::string>{"init", "expire? OBJ1", "expired", "expire? OBJ2", "expire? OBJ3",
                                        "expired", "invalid OTHER", "stats 0 95", "term"}));
    // Without all_appl_grps no group is reported.
    g_script = Script{};
    g_script.groups = {"AGA", "OTHER"};
    EXPECT_EQ(Run(0, 0x4), ZABCS_OKAY);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"init", "stats 0 95", "term"}));
}

TEST_F(CacheMaint, MigrationPassesOtherGroupsByAndAFailedCopyEndsIt) {
    // OBJ1 belongs to no listed group and gets no commit call. OBJ2 gets the call with flag 0, and
    // since its copy fails the one with the other flag is missing.
    g_script.migrate = {{"OTHER", "OBJ1", 1}, {"AGB", "OBJ2", 2}};
    // This object would be offered if expiry ran, so its absence from the log shows that migration
    // comes first and stops what follows.
    g_script.expire = {{"AGA", "OBJ3", 3}};
    // The object cannot be read back from the scripted cache (there is no such object): the
    // migration fails with the read's code and the later steps do not run; statistics still do.
    const ZabCS rc = Run(1, 0x1 | 0x2);
    EXPECT_NE(rc, ZABCS_OKAY);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"init", "migrate? OBJ1", "migrate? OBJ2",
                                                        "migrating OBJ2", "stats 0 95", "term"}));
}

TEST(CacheMaintHelpers, GroupLookupIgnoresCaseAndRemembersTheLastMatch) {
    ZabApplGroup a{}, b{};
    std::strcpy(a.agid_name, "ABC");
    std::strcpy(b.agid_name, "Xyz");
    ZabApplGroupList l2{&b, nullptr}, l1{&a, &l2};
    ZabApplGroupList* last = nullptr;
    EXPECT_EQ(ZabCSSMP_MaintFindApplGroup("xyz", &l1, &last), &b);
    EXPECT_EQ(last, &l2);
    // The search now starts with last already on the matching entry, and a different case must
    // still hit it.
    EXPECT_EQ(ZabCSSMP_MaintFindApplGroup("XYZ", &l1, &last), &b);
    EXPECT_EQ(ZabCSSMP_MaintFindApplGroup("abc", &l1, &last), &a);
    EXPECT_EQ(last, &l1);
    // ABC is a prefix of ABCD, so a comparison cut at the shorter name would match wrongly. A miss
    // leaves last where the previous hit put it.
    EXPECT_EQ(ZabCSSMP_MaintFindApplGroup("ABCD", &l1, &last), nullptr);
    EXPECT_EQ(last, &l1);
    EXPECT_EQ(ZabCSSMP_MaintFindApplGroup("abc", nullptr, nullptr), nullptr);
}

TEST(CacheMaintHelpers, MigrationOrderPutsEntriesWithoutASetFirstThenByNodes) {
    ZabStorageSet set{};
    struct E {
        bool sset;
        ZabNid pri, sec;
        const char* name;
    };
    // N19 comes before N30 on the primary node although its secondary node is larger. S12 and S15
    // tie on the primary node and the secondary decides. Node -1 sorts before 1, so the nodes must
    // compare as signed numbers.
    const E in[] = {{true, 2, 1, "S21"}, {false, 3, 0, "N30"}, {true, 1, 5, "S15"},
                    {true, 1, 2, "S12"}, {false, 1, 9, "N19"}, {true, -1, 0, "Sm10"}};
    std::vector<ZabMigrateList> v;
    for (const E& e : in) {
        ZabMigrateList m{};
        m.sset = e.sset ? &set : nullptr;
        m.pri_nid = e.pri;
        m.sec_nid = e.sec;
        std::strcpy(m.obj_name, e.name);
        v.push_back(m);
    }
    // qsort promises no order between equal elements, so no two inputs share the same set, primary
    // and secondary node.
    std::qsort(v.data(), v.size(), sizeof v[0], ZabCSSMP_MigrateFileCmp);
    std::vector<std::string> got;
    for (const ZabMigrateList& m : v) got.emplace_back(m.obj_name);
    EXPECT_EQ(got, (std::vector<std::string>{"N19", "N30", "Sm10", "S12", "S15", "S21"}));
}

// ---- Server files ----

struct Sink {
    std::string data;
    int calls = 0, ends = 0;
    // The end call counts in calls as well as in ends, so an empty file gives one of each. The
    // bytes are copied and buf is not freed here.
    static int Func(void* cb, char* buf, uint32_t len) {
        auto* s = static_cast<Sink*>(cb);
        ++s->calls;
        if (buf == nullptr || len == 0)
            ++s->ends;
        else
            s->data.append(buf, len);
        return 1;
    }
};

TEST(FileGet, OnlyPlainFilesReachedInsideThePrintDirectories) {
    TempDir tmp("kelfget");
    const std::string print = tmp / "print";
    const std::string out = tmp / "out";
    mkdir(print.c_str(), 0700);
    mkdir(out.c_str(), 0700);
    mkdir((print + "/sub").c_str(), 0700);
    WriteFile(print + "/empty", "");
    const std::string body(300000, 'x');
    WriteFile(print + "/sub/job", body);
    WriteFile(out + "/secret", "secret");
    // If a link were not made, its case would test a missing path instead, so the test stops here.
    ASSERT_EQ(symlink((out + "/secret").c_str(), (print + "/link-out").c_str()), 0);
    ASSERT_EQ(symlink(out.c_str(), (print + "/dir-out").c_str()), 0);
    ASSERT_EQ(symlink((print + "/sub/job").c_str(), (print + "/link-in").c_str()), 0);
    ScopedEnv env("KEL_PRINT_PATH", print.c_str());
    ZabServer s{};
    s.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    s.msg_func = [](void*, const char*) { return 0; };
    struct Case {
        std::string file;
        ZabCS rc;
        std::string data;
    };
    // Two refusals are kept apart. A path whose real target lies outside gives ZABCS_PERMISSIONS,
    // while a path with "..", a directory, a missing file and an empty name give ZABCS_FAILED,
    // even where ".." leads to a file inside.
    const Case cases[] = {
        {print + "/empty", ZABCS_OKAY, ""},
        {print + "/sub/job", ZABCS_OKAY, body},
        {print + "/link-in", ZABCS_OKAY, body},  // resolves inside: the file itself is opened
        {out + "/secret", ZABCS_PERMISSIONS, ""},
        {print + "/link-out", ZABCS_PERMISSIONS, ""},
        {print + "/dir-out/secret", ZABCS_PERMISSIONS, ""},
        {print + "/sub/../empty", ZABCS_FAILED, ""},
        {print + "/sub", ZABCS_FAILED, ""},
        {print + "/missing", ZABCS_FAILED, ""},
        {"", ZABCS_FAILED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Sink sink;
        s.pri_cb = &sink;
        EXPECT_EQ(ZabCSSM_FileGet(&s, c.file.c_str(), Sink::Func), c.rc);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
        EXPECT_TRUE(sink.data == c.data);
        EXPECT_EQ(sink.ends, c.rc == ZABCS_OKAY ? 1 : 0);
        // A refusal has to come before the first delivery: the sink sees neither data nor an end
        // call.
        if (c.rc != ZABCS_OKAY) {
            EXPECT_EQ(sink.calls, 0);
        }
    }
}

}  // namespace
