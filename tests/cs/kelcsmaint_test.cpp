// Application-group maintenance and segment import on a copy of the sample archive: the rights of
// requests 105 to 107, expiry by segment table and its cutoff, the expiry kinds the local archive
// cannot do, the segment-table steps, the import's table lookup and its migration-group lookup, and
// the same requests through the archive server.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../src/cs/kelcsmaintp.h"
#include "../../src/cs/kelcsp.h"
#include "../srv/kelsrvd_testutil.h"
#include "cs/kelcsmaint_testutil.h"
#include "kelcsget.h"
#include "keldb.h"
#include "keldbcat.h"

namespace {

using kel_test::ScopedEnv;
using kel_test::WriteFile;
using namespace kelmaint_test;

// The tables of group agid, by name.
std::map<std::string, ZabSegment> Tables(ZabServer* s, ZabAgid agid) {
    struct Out {
        std::map<std::string, ZabSegment> t;
        static int Row(void* cb, ZabSegment* seg) {
            static_cast<Out*>(cb)->t[seg->table_name] = *seg;
            return 1;
        }
    } out;
    const std::string sql = "AGID = " + std::to_string(agid);
    void* saved = s->pri_cb;
    s->pri_cb = &out;
    EXPECT_EQ(ZabCS_SegmentQuery(s, sql.c_str(), Out::Row), ZABCS_OKAY);
    s->pri_cb = saved;
    return out.t;
}

std::set<std::string> Names(const std::map<std::string, ZabSegment>& t) {
    std::set<std::string> n;
    for (const auto& [name, seg] : t) n.insert(name);
    return n;
}

// A table of grp written straight into the catalog.
struct TableDef {
    const char* name;
    ZabDateType stop, closed, last_update, last_stats, reimported;
    ZabSegMask mask;
};
ZabCS AddTable(ZabServer* s, ZabApplGroup* grp, const TableDef& d) {
    ZabSegment seg{};
    seg.agid = grp->agid;
    std::snprintf(seg.table_name, sizeof seg.table_name, "%s", d.name);
    seg.start_date = 1;
    seg.stop_date = d.stop;
    seg.closed_date = d.closed;
    seg.last_update = d.last_update;
    seg.last_stats = d.last_stats;
    seg.reimported_date = d.reimported;
    seg.mask = d.mask;
    ZabCS rc = ZabCS_Startup(s);
    if (rc != ZABCS_OKAY) return rc;
    rc = ZabCSP_DBStep(s, [&] { return ZabDB_SegmentAdd(s, grp, &seg); });
    return ZabCS_Shutdown(s, rc);
}

// The segment-table steps inside a request and database step of their own, as maintenance runs them.
ZabCS DBMaint(ZabServer* s, ZabApplGroup* g, ZabApplGroupMaintMask mask, ZabDateType date) {
    ZabCS rc = ZabCS_Startup(s);
    if (rc != ZABCS_OKAY) return rc;
    rc = ZabCSP_DBStep(s, [&] { return ZabCSP_ApplGroupDBMaint(s, g, mask, date); });
    return ZabCS_Shutdown(s, rc);
}

// A user added by the administrator, its first password change done.
ZabCS AddUser(const Archive& arch, Session* admin, const char* userid, const char* passwd, ZabUsrAdmin bits,
              ZabId* uid) {
    ZabUser u{};
    ZabCS rc = ZabCS_UserGetId(&admin->s, &u.uid);
    if (rc != ZABCS_OKAY) return rc;
    std::snprintf(u.userid, sizeof u.userid, "%s", userid);
    std::snprintf(u.passwd, sizeof u.passwd, "%s", passwd);
    std::snprintf(u.name, sizeof u.name, "%s", userid);
    u.admin = bits;
    u.time_out = -1;
    *uid = u.uid;
    ZabUser add = u;
    int prc = 0;
    if ((rc = ZabCS_UserAdd(&admin->s, &add, &prc)) != ZABCS_OKAY) return rc;
    Session first;
    rc = arch.LogOn(&first, userid, passwd);
    if (rc != ZABCS_PASSWD_CHNG) return rc;
    ZabUser self = u;
    return ZabCS_UserUpdate(&first.s, &self, passwd, &prc);
}

class Maint : public GroupTest {
  protected:
    void SetUp() override {
        GroupTest::SetUp();
        if (HasFatalFailure()) return;
        mkdir((arch_.Dir() / "tmp").c_str(), 0700);
    }
    std::string Tmp() const { return arch_.Dir() / "tmp"; }
    bool TmpEmpty() const { return std::filesystem::is_empty(Tmp()); }
};

TEST_F(Maint, RightsOfTheThreeRequests) {
    ZabId gadm = 0, oadm = 0;
    ASSERT_EQ(AddUser(arch_, &admin_, "GADM", "GADM1PW", 0, &gadm), ZABCS_OKAY);
    ASSERT_EQ(AddUser(arch_, &admin_, "OADM", "OADM1PW", 0x0010, &oadm), ZABCS_OKAY);
    ZabIdApplGroup row{};
    row.id = gadm;
    row.id_perms = 0x0002;  // administers this group
    row.doc_perms = 0x0001;
    ASSERT_EQ(ZabCS_ApplGroupIdAdd(&admin_.s, grp_->agid, &row, gadm), ZABCS_OKAY);
    struct Case {
        const char* userid;
        const char* passwd;
        ZabCS maint, import, cache;
    };
    // Passing the rights, maintenance without steps does nothing (0), the import finds no such table
    // (11) and cache maintenance reaches the cache store's statistics, which the local store does not
    // keep (6).
    const Case cases[] = {
        {KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, ZABCS_OKAY, ZABCS_NOT_EXIST, ZABCS_FAILED},
        {"OADM", "OADM1PW", ZABCS_OKAY, ZABCS_NOT_EXIST, ZABCS_FAILED},
        {"GADM", "GADM1PW", ZABCS_OKAY, ZABCS_NOT_EXIST, ZABCS_PERMISSIONS},
        {KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD, ZABCS_PERMISSIONS, ZABCS_PERMISSIONS,
         ZABCS_PERMISSIONS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userid);
        Session ses;
        ASSERT_EQ(arch_.LogOn(&ses, c.userid, c.passwd), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_ApplGroupMaint(&ses.s, grp_, 0, 30000), c.maint);
        EXPECT_EQ(ZabCS_SegmentImport(&ses.s, grp_, "NOSUCH"), c.import);
        ZabApplGroupList list{grp_, nullptr};
        EXPECT_EQ(ZabCSP_SMMaint(&ses.s, &list, 0, 0, 30000, 10, 90, 95), c.cache);
    }
}

TEST_F(Maint, SegmentExpiryDeletesExactlyTheTablesItsRuleSelects) {
    const ZabDateType now = ZabDate_GetCurrent('Z');
    const ZabDateType old = now - 3 * 86400;
    // exp_date 10 on day 1000: the cutoff is day 990.
    const TableDef defs[] = {
        {"CLOSEDOLD", 100, 150, now, now, 0, 0x1},  // closed, before the cutoff: deleted
        {"OPENBUSY", 100, 0, now, now, 0, 0x1},     // open and changed today: kept
        {"OPENQUIET", 50, 0, old, old, 0, 0x1},     // open, unchanged for days: deleted
        {"ATCUTOFF", 990, 500, now, now, 0, 0x1},   // stops on the cutoff: deleted
        {"AFTERCUT", 991, 500, now, now, 0, 0x1},   // stops the day after: kept
    };
    for (const TableDef& d : defs) ASSERT_EQ(AddTable(&admin_.s, grp_, d), ZABCS_OKAY) << d.name;
    const std::set<std::string> before = Names(Tables(&admin_.s, grp_->agid));
    ZabApplGroup g = *grp_;
    g.exp_type = 'S';
    g.exp_date = 10;

    // A date not later than the group's period expires nothing (the cutoff is the first day).
    for (ZabDateType date : {ZabDateType{5}, ZabDateType{10}}) {
        EXPECT_EQ(ZabCS_ApplGroupMaint(&admin_.s, &g, 0x1, date), ZABCS_OKAY);
        EXPECT_EQ(Names(Tables(&admin_.s, grp_->agid)), before) << date;
    }
    EXPECT_EQ(ZabCS_ApplGroupMaint(&admin_.s, &g, 0x1, 1000), ZABCS_OKAY);
    std::set<std::string> want = before;
    for (const char* gone : {"CLOSEDOLD", "OPENQUIET", "ATCUTOFF"}) want.erase(gone);
    EXPECT_EQ(Names(Tables(&admin_.s, grp_->agid)), want);

    // Without a segment date field nothing is expired.
    ZabApplGroup nofield = g;
    std::vector<ZabFieldFixedInfo> flds(g.flds, g.flds + g.flds_num);
    for (ZabFieldFixedInfo& f : flds) f.mask &= ~0x4;
    nofield.flds = flds.data();
    EXPECT_EQ(ZabCS_ApplGroupMaint(&admin_.s, &nofield, 0x1, 100000), ZABCS_OKAY);
    EXPECT_EQ(Names(Tables(&admin_.s, grp_->agid)), want);
}

TEST_F(Maint, ExpiryKindsAndTableStepsOfTheLocalArchive) {
    ASSERT_EQ(AddTable(&admin_.s, grp_, {"EXPORTED", 100, 150, 10, 10, 0, 0x2}), ZABCS_OKAY);
    const auto before = Tables(&admin_.s, grp_->agid);
    struct Case {
        const char* what;
        char exp_type;
        uint32_t exp_date;
        ZabApplGroupMaintMask mask;
        ZabCS rc;
    };
    const Case cases[] = {
        {"loads: the local archive lists none", 'L', 10, 0x1, ZABCS_OKAY},
        {"rows without an expiration field", 'A', 10, 0x1, ZABCS_FAILED},
        {"unknown kind", 'X', 10, 0x1, ZABCS_FAILED},
        {"no period: no expiry, no table steps", 'X', 0, 0x1, ZABCS_OKAY},
        {"steps without table bits", 'S', 0, 0x10, ZABCS_OKAY},
        // The sample's own tables changed after their last refresh; the local archive keeps no
        // statistics, so the first refresh fails and ends the walk with its code.
        {"statistics", 'S', 0, 0x2, ZABCS_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZabApplGroup g = *grp_;
        g.exp_type = static_cast<ZabExpireType>(c.exp_type);
        g.exp_date = c.exp_date;
        EXPECT_EQ(ZabCS_ApplGroupMaint(&admin_.s, &g, c.mask, 30000), c.rc);
    }
    // Rows of an 'A' group: on day 1000 only the exported table may hold expired rows; it is
    // reported as not available and the table steps do not run.
    ZabApplGroup g = *grp_;
    g.exp_type = 'A';
    g.exp_date = 10;
    std::vector<ZabFieldFixedInfo> flds(g.flds, g.flds + g.flds_num);
    flds[0].mask |= 0x10;
    g.flds = flds.data();
    g_msgs.clear();
    EXPECT_EQ(ZabCS_ApplGroupMaint(&admin_.s, &g, 0x1 | 0x2, 1000), ZABCS_NOT_AVAILABLE);
    EXPECT_TRUE(Logged("ApplGroup Segment Not Available: Name(PDF Invoices) Agid(" +
                       std::to_string(grp_->agid) + ") SegName(EXPORTED)"));
    // On a later day the sample's own tables come into range: the local archive does not expire
    // single rows (6), and the walk ends there.
    EXPECT_EQ(ZabCS_ApplGroupMaint(&admin_.s, &g, 0x1, 30000), ZABCS_FAILED);
    // Nothing of the catalog changed on the way.
    const auto after = Tables(&admin_.s, grp_->agid);
    ASSERT_EQ(Names(after), Names(before));
    for (const auto& [name, seg] : before) EXPECT_EQ(after.at(name).mask, seg.mask) << name;
}

TEST_F(Maint, AFailedStatisticsStepIsNotHiddenByTheExport) {
    ScopedEnv tmp("KEL_TMP", Tmp().c_str());
    const std::string rec = arch_.Dir() / "record";
    ScopedEnv record("KELLOAD_RECORD", rec.c_str());
    // A table due for both statistics and export.
    ASSERT_EQ(AddTable(&admin_.s, grp_, {"BOTHDUE", 100, 150, 50, 10, 0, 0x1}), ZABCS_OKAY);
    ZabApplGroup g = *grp_;
    g.mgrt_date = 5;
    EXPECT_EQ(DBMaint(&admin_.s, &g, 0x2 | 0x8, 30000), ZABCS_FAILED);
    EXPECT_FALSE(std::filesystem::exists(rec));  // the load tool never ran
    EXPECT_TRUE(TmpEmpty());
    EXPECT_EQ(Tables(&admin_.s, grp_->agid).at("BOTHDUE").mask, 0x1);
}

TEST_F(Maint, ExportStepLeavesNoTemporaryFileAndTheTableUnchangedOnFailure) {
    ScopedEnv tmp("KEL_TMP", Tmp().c_str());
    ASSERT_EQ(AddTable(&admin_.s, grp_, {"EXPDUE", 100, 150, 10, 10, 0, 0x1}), ZABCS_OKAY);
    ZabApplGroup g = *grp_;
    g.mgrt_date = 5;
    struct Case {
        ZabDateType date;
        ZabCS rc;
    };
    // Closed on day 150 with a period of 5 days: due from day 155; the local archive cannot export.
    for (const Case c : {Case{154, ZABCS_OKAY}, Case{155, ZABCS_FAILED}}) {
        SCOPED_TRACE(c.date);
        // Only the export step, on a group whose other tables are not due.
        EXPECT_EQ(DBMaint(&admin_.s, &g, 0x8, c.date), c.rc);
        EXPECT_TRUE(TmpEmpty());
        EXPECT_EQ(Tables(&admin_.s, grp_->agid).at("EXPDUE").mask, 0x1);
    }
    // A group directory name that could leave the temporary directory is refused.
    ZabApplGroup bad = g;
    std::strcpy(bad.agid_name, "../x");
    EXPECT_EQ(DBMaint(&admin_.s, &bad, 0x8, 155), ZABCS_FAILED);
    EXPECT_TRUE(TmpEmpty());
}

TEST_F(Maint, ImportFindsItsTableByTheFirst18Characters) {
    ScopedEnv tmp("KEL_TMP", Tmp().c_str());
    ASSERT_EQ(AddTable(&admin_.s, grp_, {"INDATABASE18CHARSX", 100, 150, 10, 10, 0, 0x1}), ZABCS_OKAY);
    struct Case {
        const char* name;
        ZabCS rc;
    };
    const Case cases[] = {
        {"NOSUCHTABLE", ZABCS_NOT_EXIST},
        {"INDATABASE18CHARSX", ZABCS_EXISTS},
        {"INDATABASE18CHARSXAND_MORE", ZABCS_EXISTS},  // looked up by its first 18 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_msgs.clear();
        EXPECT_EQ(ZabCS_SegmentImport(&admin_.s, grp_, c.name), c.rc);
        EXPECT_TRUE(Logged("ApplGroup Segment Exists: Name(PDF Invoices) Agid(" + std::to_string(grp_->agid) +
                           ") SegName(" + c.name + ").  rc=" + std::to_string(c.rc)));
    }
    // An exported table without a migration group.
    ASSERT_EQ(AddTable(&admin_.s, grp_, {"GONE", 100, 150, 10, 10, 0, 0x2}), ZABCS_OKAY);
    g_msgs.clear();
    EXPECT_EQ(ZabCS_SegmentImport(&admin_.s, grp_, "GONE"), ZABCS_NOT_EXIST);
    EXPECT_TRUE(Logged("Unable to query System Migration Application Group.  rc=11"));
    EXPECT_TRUE(TmpEmpty());
}

TEST_F(Maint, ImportRebuildsFromTheMigrationGroupAndLeavesTheCallersBitsAlone) {
    ScopedEnv tmp("KEL_TMP", Tmp().c_str());
    ASSERT_EQ(AddMigrationGroup(&admin_.s), ZABCS_OKAY);
    ZabId oadm = 0;
    ASSERT_EQ(AddUser(arch_, &admin_, "OADM", "OADM1PW", 0x0010, &oadm), ZABCS_OKAY);
    ASSERT_EQ(AddTable(&admin_.s, grp_, {"MIGRATED", 100, 150, 10, 10, 0, 0x2}), ZABCS_OKAY);
    const std::string data = arch_.Dir() / "migrated.dat";
    WriteFile(data, DataBytes(1200000, 9));
    ASSERT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "MIGRATED", data.c_str()), ZABCS_OKAY);
    struct Case {
        const char* userid;
        const char* passwd;
        ZabUsrAdmin bits;
    };
    for (const Case c : {Case{"OADM", "OADM1PW", 0x0010},
                         Case{KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, KELSAMPLE_ADMIN_BITS}}) {
        SCOPED_TRACE(c.userid);
        Session ses;
        ASSERT_EQ(arch_.LogOn(&ses, c.userid, c.passwd), ZABCS_OKAY);
        ses.s.msg_func = Collect;
        g_msgs.clear();
        // The rebuild succeeds; the local archive then cannot import the rows (6).
        EXPECT_EQ(ZabCS_SegmentImport(&ses.s, grp_, "MIGRATED"), ZABCS_FAILED);
        EXPECT_FALSE(Logged("unknown in System Migration"));
        EXPECT_TRUE(Logged("SegName(MIGRATED).  rc=6"));
        ASSERT_NE(ses.s.sec_id, nullptr);
        EXPECT_EQ(ses.s.sec_id->admin, c.bits);
        EXPECT_TRUE(TmpEmpty());
        EXPECT_EQ(Tables(&admin_.s, grp_->agid).at("MIGRATED").mask, 0x2);
    }
}

// ---- Through the archive server ----

struct Remote {
    Session ses;
    explicit Remote(int port) { kelsample_test::TcpHandle(&ses.s, "MAINTSRV", port); }
};

struct Sink {
    std::string data;
    int ends = 0;
    static int Func(void* cb, char* buf, uint32_t len) {
        auto* s = static_cast<Sink*>(cb);
        if (buf == nullptr || len == 0)
            ++s->ends;
        else
            s->data.append(buf, len);
        return 1;
    }
};

TEST_F(Maint, RequestsThroughTheArchiveServerAnswerAsLocally) {
    const std::string print = arch_.Dir() / "print";
    mkdir(print.c_str(), 0700);
    WriteFile(print + "/empty.ps", "");
    WriteFile(print + "/job.ps", "%!PS job");
    ScopedEnv path("KEL_PRINT_PATH", print.c_str());
    ASSERT_EQ(AddTable(&admin_.s, grp_, {"INDB", 100, 150, 10, 10, 0, 0x1}), ZABCS_OKAY);
    kelsrvd_test::Daemon d(
        {"--instance", arch_.Instance(), "--address", "127.0.0.1", "--port", "0", "--foreground"},
        arch_.Info().dir);
    ASSERT_GT(d.port(), 0);
    Remote remote(d.port());
    ZabUser u{};
    ASSERT_EQ(ZabCS_ServerLogin(&remote.ses.s, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, &u),
              ZABCS_OKAY);
    remote.ses.on = true;
    ZabApplGroup* rgrp = FindGroup(&remote.ses.s, KELSAMPLE_AG_PDF);
    ASSERT_NE(rgrp, nullptr);
    for (ZabServer* s : {&admin_.s, &remote.ses.s}) {
        SCOPED_TRACE(s == &admin_.s ? "local" : "remote");
        ZabApplGroup* g = s == &admin_.s ? grp_ : rgrp;
        ZabApplGroup x = *g;
        x.exp_type = 'X';
        x.exp_date = 1;
        EXPECT_EQ(ZabCS_ApplGroupMaint(s, g, 0, 30000), ZABCS_OKAY);
        EXPECT_EQ(ZabCS_ApplGroupMaint(s, &x, 0x1, 30000), ZABCS_FAILED);
        EXPECT_EQ(ZabCS_SegmentImport(s, g, "NOSUCH"), ZABCS_NOT_EXIST);
        EXPECT_EQ(ZabCS_SegmentImport(s, g, "INDB"), ZABCS_EXISTS);
        ZabApplGroupList list{g, nullptr};
        EXPECT_EQ(ZabCS_SMMaint(s, s, &list, 1, 0, 30000, 10, 90, 95), ZABCS_FAILED);
        for (const char* name : {"empty.ps", "job.ps"}) {
            Sink sink;
            s->pri_cb = &sink;
            EXPECT_EQ(ZabCS_FileGet(s, (print + "/" + name).c_str(), Sink::Func), ZABCS_OKAY) << name;
            s->pri_cb = nullptr;
            EXPECT_EQ(sink.data, std::string(name) == "job.ps" ? "%!PS job" : "") << name;
            if (s == &admin_.s) {
                EXPECT_EQ(sink.ends, 1) << name;
            }
        }
        Sink sink;
        s->pri_cb = &sink;
        EXPECT_EQ(ZabCS_FileGet(s, (arch_.Dir() / "elsewhere").c_str(), Sink::Func), ZABCS_FAILED);
        s->pri_cb = nullptr;
    }
    ZabCS_ApplGroupFree(rgrp);
}

}  // namespace
