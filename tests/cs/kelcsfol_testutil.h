// Helpers of the catalog-reading, note, named-query and segment request tests: a local server over
// a catalog tree the test writes through the local database, a logged-on security record made by
// hand, and the scripted archive peer as a child process.
#ifndef KELCSFOL_TESTUTIL_H
#define KELCSFOL_TESTUTIL_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../src/cs/kelcsfolp.h"
#include "cs/peer/kelpeer.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcs.h"
#include "kelcsreq.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"
#include "kelxdrcs.h"

extern char** environ;

namespace kelcsfol_test {

// A local server of instance "T" over the tree at root (ending in '/'), running as this process.
inline void LocalHandle(ZabServer* s, const std::string& root) {
    std::memset(s, 0, sizeof *s);
    std::strcpy(s->name, "LOCAL");
    std::strcpy(s->instance_name, "T");
    s->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    s->con_info.u.local.uid = geteuid();
    s->con_info.u.local.gid = getegid();
    s->os_srvr = {ZAB_OS_LINUX, 819};
    char section[64];
    ZabCFG_GetSectionName("T", section, sizeof section);
    ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", root.c_str(), &s->con_info.u.local.yb_cfg);
}

// Gives s the security record of a logged-on user: uid, the id list text and administrator bits.
inline void LogOn(ZabServer* s, ZabId uid, const char* ids, ZabUsrAdmin admin, const char* userid = "NORA") {
    if (s->sec_id != nullptr) {
        std::free(s->sec_id->ids);
        std::free(s->sec_id);
    }
    s->sec_id = static_cast<ZabSecId*>(std::calloc(1, sizeof(ZabSecId)));
    s->sec_id->uid = uid;
    s->sec_id->ids = ids != nullptr ? strdup(ids) : nullptr;
    s->sec_id->admin = admin;
    s->sec_id->usr_time_out = -1;
    std::memset(s->msg_info.userid, 0, sizeof s->msg_info.userid);
    std::strncpy(s->msg_info.userid, userid, sizeof s->msg_info.userid - 1);
}

inline void ReleaseHandle(ZabServer* s) {
    if (s->sec_id != nullptr) {
        std::free(s->sec_id->ids);
        std::free(s->sec_id);
        s->sec_id = nullptr;
    }
    if (s->con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        std::free(s->con_info.u.local.yb_cfg);
        s->con_info.u.local.yb_cfg = nullptr;
    }
}

// A catalog tree below tmp: the table directory with the system table; returns the root ending '/'.
inline std::string MakeTree(const kel_test::TempDir& tmp) {
    const std::string root = tmp / "arch/";
    mkdir(root.c_str(), 0750);
    mkdir((root + "table").c_str(), 0750);
    kel_test::WriteFile(root + "table/system.tbl",
                        "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\nAPP_CNT=1\r\n");
    return root;
}

// Runs fill between a start and a stop of the local database of a handle made for root.
template <typename Fill>
ZabCS Seed(const std::string& root, Fill&& fill) {
    ZabServer s;
    LocalHandle(&s, root);
    ZabCS rc = ZabDB_Startup(&s);
    if (rc == ZABCS_OKAY) {
        rc = fill(&s);
        ZabDB_Shutdown(&s);
    }
    ReleaseHandle(&s);
    return rc;
}

// ---- Catalog records ----

// A group field: db name, type, application-id mask, and its aliases (internal, external).
struct GroupField {
    const char* db_name;
    ZabFieldType type;
    bool appl_id;
    std::vector<std::pair<const char*, const char*>> aliases;
};

// Writes a group with its fields, its applications (aid, alias) and its permission rows (id, id_perms,
// doc_perms, annot_perms, q_restrict).
struct PermRow {
    ZabId id;
    ZabApplGroupIdPerms perms;
    ZabDataPerms doc = 0x01;
    ZabDataPerms annot = 0x03;
    const char* q_restrict = nullptr;
};
inline ZabCS AddGroup(ZabServer* s, ZabAgid agid, const char* name, const std::vector<GroupField>& fields,
                      const std::vector<std::pair<ZabAid, const char*>>& appls,
                      const std::vector<PermRow>& rows, ZabAnnType ann_type = 'N', ZabApplGroupLog log = 0) {
    ZabApplGroup ag{};
    ag.agid = agid;
    std::strncpy(ag.name, name, sizeof ag.name - 1);
    const std::string short_name = "A" + std::to_string(agid % 1000000);
    std::memcpy(ag.agid_name, short_name.c_str(), short_name.size() + 1);
    ag.db_seg = 'M';
    ag.ann_type = ann_type;
    ag.log = log;
    ag.exp_type = 'L';
    ag.type = 1;
    ag.sid = 5;
    ag.seg_rows = 1000;
    ag.obj_size = 1024;
    std::vector<ZabFieldFixedInfo> flds(fields.size());
    std::vector<std::vector<ZabField>> in(fields.size()), ex(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        ZabFieldFixedInfo& f = flds[i];
        std::strncpy(f.db_name, fields[i].db_name, sizeof f.db_name - 1);
        f.type = fields[i].type;
        f.info.str.type = 'F';
        f.info.str.len = 8;
        f.info.str.s_case = 'M';
        f.mask = fields[i].appl_id ? 0x8 : 0;
        for (auto& [a, b] : fields[i].aliases) {
            ZabField x{}, y{};
            x.str = const_cast<char*>(a);
            y.str = const_cast<char*>(b);
            in[i].push_back(x);
            ex[i].push_back(y);
        }
        f.alias_num = static_cast<ZabIndex>(in[i].size());
        f.internal = in[i].empty() ? nullptr : in[i].data();
        f.external = ex[i].empty() ? nullptr : ex[i].data();
    }
    ag.flds_num = static_cast<ZabIndex>(flds.size());
    ag.flds = flds.data();
    ZabCS rc = ZabDB_ApplGroupAdd(s, &ag);
    for (auto& [aid, alias] : appls) {
        if (rc != ZABCS_OKAY) return rc;
        ZabAppl a{};
        a.aid = aid;
        std::snprintf(a.name, sizeof a.name, "App %ld", static_cast<long>(aid));
        a.alias.str = const_cast<char*>(alias);
        a.doc_type = 'A';
        a.doc_comp_type = 'O';
        a.res_comp_type = 'N';
        a.idx_type = 'X';
        rc = ZabDB_ApplAdd(s, agid, &a);
    }
    for (const PermRow& r : rows) {
        if (rc != ZABCS_OKAY) return rc;
        ZabIdApplGroup idi{};
        idi.id = r.id;
        idi.id_perms = r.perms;
        idi.doc_perms = r.doc;
        idi.annot_perms = r.annot;
        idi.q_restrict = const_cast<char*>(r.q_restrict);
        rc = ZabDB_ApplGroupIdAdd(s, agid, r.id, &idi);
    }
    return rc;
}

// Writes a folder of one string field over groups (each mapped field 0 to field 0) with its
// permission rows (id, id_perms, hits) and public field settings.
struct FolderRow {
    ZabId id;
    ZabFolderIdPerms perms;
    int32_t hits = -1;
};
inline ZabCS AddFolder(ZabServer* s, ZabFid fid, const char* name, const std::vector<ZabAgid>& groups,
                       const std::vector<FolderRow>& rows) {
    ZabFolder f{};
    f.fid = fid;
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.search_type = 1;
    ZabFieldInfo fld{};
    std::strcpy(fld.name, "Account");
    fld.type = 'S';
    fld.id_info.query_order = 0;
    fld.id_info.ops = 0x1;
    fld.id_info.def_op = 0x1;
    fld.id_info.info.str.wild = 'B';
    f.flds_num = 1;
    f.flds = &fld;
    ZabCS rc = ZabDB_FolderAdd(s, &f);
    if (rc == ZABCS_OKAY) rc = ZabDB_FolderIdFldsAdd(s, &f, 0);
    for (const FolderRow& r : rows) {
        if (rc != ZABCS_OKAY) return rc;
        f.id_info.id = r.id;
        f.id_info.id_perms = r.perms;
        f.id_info.hits = r.hits;
        rc = ZabDB_FolderIdAdd(s, &f, r.id);
    }
    for (ZabAgid agid : groups) {
        if (rc != ZABCS_OKAY) return rc;
        ZabFolAgFld map{0, 0};
        rc = ZabDB_FolderApplGroupAdd(s, agid, fid, 0, &map, 1);
    }
    return rc;
}

// Names the applications aids of group agid in folder fid (the folder-application table).
inline void NameApplications(const std::string& root, ZabFid fid, ZabAgid agid, const std::string& aids) {
    const std::string sec = std::to_string(fid) + "|" + std::to_string(agid);
    ZabPROF_WritePrivateProfileString(sec.c_str(), "APPLICATIONS", aids.c_str(),
                                      (root + "table/folagapp.tbl").c_str());
}

// The ids of the catalog's user (7, in groups 80001 and 80002) and administrator (9, in 80001).
constexpr const char* kUserIds = "IN (7,80001,80002)";
constexpr const char* kAdminIds = "IN (9,80001)";

// The catalog shared by the folder and group tests.
inline std::string WriteCatalog(const kel_test::TempDir& tmp) {
    const std::string root = MakeTree(tmp);
    const ZabCS rc = Seed(root, [](ZabServer* s) {
        std::vector<ZabCS> rcs = {
            AddGroup(s, 10, "Letters",
                     {{"acct", 'S', false, {}},
                      {"appl", 'S', true, {{"A1", "Alpha"}, {"B'2", "Beta"}, {"C3", "Gamma"}}}},
                     {{1, "A1"}, {2, "B'2"}, {3, "C3"}}, {{0, 0x1, 0x1, 0x3, "acct <> ''"}}),
            AddGroup(s, 20, "Numbers", {{"num", 'I', true, {{"1", "One"}, {"2", "Two"}}}},
                     {{4, "1"}, {5, "2"}}, {{0, 0x1}}),
            AddGroup(s, 30, "Single", {{"appl", 'S', true, {{"X", "Ex"}}}}, {{6, "X"}}, {{0, 0x1}}),
            AddGroup(s, 40, "Hidden", {{"appl", 'S', true, {}}}, {{7, "H1"}, {17, "H2"}}, {{0, 0x0}}),
            AddGroup(s, 50, "Broken", {{"num", 'I', true, {}}}, {{8, "1 OR 1=1"}, {9, "3"}}, {{0, 0x1}}),
            AddGroup(s, 60, "Unnamed", {{"appl", 'S', true, {}}}, {{10, "U1"}, {11, "U2"}}, {{0, 0x1}}),
            // The user's own row denies although a group row grants.
            AddGroup(s, 70, "Own denies", {{"f", 'S', false, {}}}, {}, {{80001, 0x1}, {7, 0x0}}),
            // The earlier group of the id list wins over the later one, whatever the storage order.
            AddGroup(s, 80, "Groups", {{"f", 'S', false, {}}}, {}, {{80002, 0x1, 0x1}, {80001, 0x1, 0x3}}),
            AddFolder(s, 101, "Own row denies", {}, {{80001, 0x1}, {7, 0x0}}),
            AddFolder(s, 102, "Earlier group", {}, {{80002, 0x0}, {80001, 0x101, 10}}),
            AddFolder(s, 105, "No rows", {}, {}),
            AddFolder(s, 103, "Later group denies", {}, {{0, 0x1}, {80002, 0x0}}),
            AddFolder(s, 104, "Public", {10, 20, 30, 40, 50, 60}, {{0, 0x1, 50}}),
            AddFolder(s, 106, "Admin denied", {}, {{9, 0x0}, {0, 0x1}}),
            AddFolder(s, 107, "Counted", {}, {{0, 0x101}}),
        };
        for (ZabCS r : rcs)
            if (r != ZABCS_OKAY) return r;
        return ZABCS_OKAY;
    });
    EXPECT_EQ(rc, ZABCS_OKAY);
    NameApplications(root, 104, 10, "2,3");
    NameApplications(root, 104, 20, "5");
    NameApplications(root, 104, 30, "6");
    NameApplications(root, 104, 50, "8");
    return root;
}

// ---- The scripted archive peer ----

// The scripted archive peer tests/cs/peer/catalog_peer.py.
class Peer : public kelpeer::ScriptPeer {
  public:
    Peer(const std::string& scenario, const std::vector<std::string>& args)
        : ScriptPeer(kelpeer::Script("catalog_peer.py"), scenario, args) {}
};

// A remote handle for the peer on port.
inline void RemoteHandle(ZabServer* s, int port) {
    std::memset(s, 0, sizeof *s);
    std::strcpy(s->name, "ARCHIVE");
    s->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    std::strcpy(s->con_info.u.net.hostname, "127.0.0.1");
    s->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(port);
    s->os_clnt = {ZAB_OS_LINUX, 819};
}

}  // namespace kelcsfol_test

#endif  // KELCSFOL_TESTUTIL_H
