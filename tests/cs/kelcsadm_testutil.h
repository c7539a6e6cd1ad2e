// Helpers of the administration tests: a local archive grown from an empty tree, callers with
// chosen ids and administrator bits, the system-log texts of a handle, and small record builders.
#ifndef KELCSADM_TESTUTIL_H
#define KELCSADM_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelcslogin_testutil.h"
#include "../../src/cs/kelcsp.h"
#include "kelcsrec.h"

namespace kelcsadm_test {

using kelcslogin_test::Peer;

// An empty archive: the table directory with nothing but the system table's counters.
inline std::string MakeTree(const kel_test::TempDir& tmp) {
    const std::string root = tmp / "arch/";
    mkdir(root.c_str(), 0750);
    mkdir((root + "table").c_str(), 0750);
    kel_test::WriteFile(root + "table/system.tbl",
                        "[SYSTEM]\r\nCODEPAGE=819\r\nID=100\r\nCDID=500\r\nAPP_CNT=1\r\nNID=1\r\nNAME=A\r\n");
    return root;
}

// Gives s the security record of a caller.
inline void LogOn(ZabServer* s, ZabId uid, const char* ids, ZabUsrAdmin admin) {
    if (s->sec_id != nullptr) {
        std::free(s->sec_id->ids);
        std::free(s->sec_id);
    }
    s->sec_id = static_cast<ZabSecId*>(std::calloc(1, sizeof(ZabSecId)));
    s->sec_id->uid = uid;
    s->sec_id->ids = ids != nullptr ? strdup(ids) : nullptr;
    s->sec_id->admin = admin;
    s->sec_id->usr_time_out = -1;
}

// A local archive from an empty tree, reached through a handle with a chosen caller.
class Archive : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = MakeTree(tmp_);
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        kelcslogin_test::LocalHandle(S(), root_);
        Admin();
    }
    void TearDown() override {
        ZabCSP_GetPorts() = ZabCSP_DefaultPorts();
        kelcslogin_test::ReleaseHandle(S());
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }
    ZabServer* S() { return &srvr_; }
    // An administrator of every object (uid 9), and a plain user (uid 7, in group 80001).
    void Admin() { LogOn(S(), 9, "IN (9)", 0x0014); }
    void User(ZabUsrAdmin admin = 0) { LogOn(S(), 7, "IN (7,80001)", admin); }

    // The system-log messages so far: a local archive without a system-log group writes them to
    // the console.
    std::string Console() { return kel_test::ReadFile(console_); }
    bool Logged(const std::string& part) { return Console().find(part) != std::string::npos; }

    // Runs fill on the archive's database outside of any request.
    template <typename Fill>
    ZabCS Db(Fill&& fill) {
        return kelcslogin_test::Seed(root_, fill);
    }

    kel_test::TempDir tmp_{"kelcsadm"};
    std::string root_;
    std::string console_;
    ZabServer srvr_{};
};

// A group definition with one string field.
struct GroupDef {
    ZabApplGroup ag{};
    ZabFieldFixedInfo fld{};
    explicit GroupDef(const char* name) {
        std::strncpy(ag.name, name, sizeof ag.name - 1);
        ag.db_seg = 'M';
        ag.ann_type = 'N';
        ag.exp_type = 'L';
        ag.type = 1;
        ag.seg_rows = 1000;
        ag.obj_size = 1024;
        std::strcpy(fld.db_name, "acct");
        fld.type = 'S';
        fld.info.str.type = 'F';
        fld.info.str.len = 8;
        fld.info.str.s_case = 'M';
        ag.flds_num = 1;
        ag.flds = &fld;
        ag.id_info.id_perms = 0x0001;
        ag.id_info.doc_perms = 0x0001;
        ag.id_info.annot_perms = 0x0001;
    }
    GroupDef(const GroupDef&) = delete;
    GroupDef& operator=(const GroupDef&) = delete;
};

// A folder definition with one string field.
struct FolderDef {
    ZabFolder f{};
    ZabFieldInfo fld{};
    explicit FolderDef(const char* name, ZabFolderIdPerms perms = 0x0001) {
        std::strncpy(f.name, name, sizeof f.name - 1);
        f.search_type = 1;
        std::strcpy(fld.name, "Account");
        fld.type = 'S';
        fld.id_info.ops = 0x1;
        fld.id_info.def_op = 0x1;
        fld.id_info.info.str.wild = 'B';
        f.flds_num = 1;
        f.flds = &fld;
        f.id_info.id_perms = perms;
    }
    FolderDef(const FolderDef&) = delete;
    FolderDef& operator=(const FolderDef&) = delete;
};

// Collects the ids of the rows a query delivers (and releases them).
template <typename Rec, void (*Free)(Rec*)>
struct RowIds {
    std::vector<ZabId> ids;
    static int Take(void* cb, Rec* row) {
        static_cast<RowIds*>(cb)->ids.push_back(row->id);
        Free(row);
        return ZABCS_ROW_KEPT;
    }
};

}  // namespace kelcsadm_test

#endif  // KELCSADM_TESTUTIL_H
