// Helpers of the maintenance and migration tests: a private copy of the sample archive with the
// "System Migration" group made through the administration requests, registered in the
// installation's instance file under an instance name of its own (so the load tool finds it), and
// sessions on it.
#ifndef KELCSMAINT_TESTUTIL_H
#define KELCSMAINT_TESTUTIL_H

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcs.h"
#include "kelcsmaint.h"
#include "kelcsreq.h"
#include "kelprof.h"
#include "kelsample.h"
#include "sample/kelsample_testutil.h"

namespace kelmaint_test {

using kelsample_test::Sample;

// The installation's instance file (the profile writer locks it while it edits, so test programs
// running at once do not lose each other's sections).
inline std::string InstanceFile() {
    char dir[4096];
    KelYB_GetConfigDir(dir, sizeof dir);
    std::filesystem::create_directories(dir);
    char ini[4096];
    KelYB_GetCommandPath(KELYB_KELINI_CFG, ini, sizeof ini);
    return ini;
}

inline int EditInstance(const std::string& section, const char* key, const char* value) {
    return ZabPROF_WritePrivateProfileStringOS(section.c_str(), key, value, InstanceFile().c_str());
}

// A logged-on session on the copy.
struct Session {
    ZabServer s{};
    bool on = false;
    ~Session() {
        if (on) ZabCS_ServerLogoff(&s);
        KelSample_ReleaseHandle(&s);
    }
};

// The copy of the sample archive.
class Archive {
  public:
    Archive() {
        const Sample& sm = Sample::Get();
        if (sm.BuildRc() != 0 || !tmp_.ok()) return;
        std::error_code ec;
        std::filesystem::copy(sm.Info().dir, tmp_ / "sample", std::filesystem::copy_options::recursive, ec);
        if (ec || KelSample_Locate((tmp_ / "sample").c_str(), &info_) != 0) return;
        static int serial = 0;
        instance_ = "MAINT" + std::to_string(getpid()) + "X" + std::to_string(++serial);
        char section[300];
        ZabCFG_GetSectionName(instance_.c_str(), section, sizeof section);
        section_ = section;
        if (EditInstance(section_, "DIRECTORY", info_.root) != 0) return;
        ok_ = true;
    }
    ~Archive() {
        if (!section_.empty()) EditInstance(section_, nullptr, nullptr);
    }
    bool ok() const { return ok_; }
    const KelSampleInfo& Info() const { return info_; }
    const std::string& Instance() const { return instance_; }
    const kel_test::TempDir& Dir() const { return tmp_; }

    // A local handle on the copy under the copy's instance name.
    void Handle(ZabServer* s) const {
        ASSERT_EQ(KelSample_LocalHandle(&info_, Sample::Get().Iconv(), s), 0);
        std::snprintf(s->instance_name, sizeof s->instance_name, "%s", instance_.c_str());
        // The handle's configuration names the copy under its own section.
        char section[300];
        ZabCFG_GetSectionName(instance_.c_str(), section, sizeof section);
        ASSERT_EQ(ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", info_.root,
                                                          &s->con_info.u.local.yb_cfg),
                  0);
    }
    ZabCS LogOn(Session* ses, const char* userid, const char* passwd) const {
        Handle(&ses->s);
        ZabUser u{};
        const ZabCS rc = ZabCS_ServerLogin(&ses->s, userid, passwd, &u);
        ses->on = rc == ZABCS_OKAY || rc == ZABCS_PASSWD_CHNG;
        return rc;
    }

  private:
    kel_test::TempDir tmp_{"kelmaint"};
    KelSampleInfo info_{};
    std::string instance_;
    std::string section_;
    bool ok_ = false;
};

// The group named name with its fields and applications (the caller frees it), or null.
inline ZabApplGroup* FindGroup(ZabServer* s, const char* name) {
    struct Out {
        ZabApplGroup* g = nullptr;
        static int Keep(void* cb, ZabApplGroup* row) {
            auto* o = static_cast<Out*>(cb);
            if (o->g != nullptr) return 1;
            o->g = row;
            return ZABCS_ROW_KEPT;
        }
    } out;
    const std::string filter = std::string("= '") + name + "'";
    void* saved = s->pri_cb;
    s->pri_cb = &out;
    ZabCS_ApplGroupQuery(s, 1, nullptr, filter.c_str(), 0, Out::Keep);
    s->pri_cb = saved;
    return out.g;
}

// The storage set of the sample (the one its groups use).
inline ZabSid SampleSet(ZabServer* s) {
    ZabApplGroup* g = FindGroup(s, KELSAMPLE_AG_PDF);
    const ZabSid sid = g != nullptr ? g->sid : 0;
    ZabCS_ApplGroupFree(g);
    return sid;
}

// The migration group through the administration requests: fields obj_name, sequence (the third,
// a 32-bit integer), agid and appl_id (the application field), the application "System Migration
// DB Table" with the identifier "D", on the sample's storage set. pub_doc_perms is what its public
// row grants.
inline ZabCS AddMigrationGroup(ZabServer* s, ZabDataPerms pub_doc_perms = 0x0001) {
    ZabApplGroup ag{};
    std::snprintf(ag.name, sizeof ag.name, "%s", ZABCS_MIGR_GROUP);
    std::snprintf(ag.desc, sizeof ag.desc, "Exported segment tables");
    std::snprintf(ag.agid_name, sizeof ag.agid_name, "SYSMIGR");
    ag.type = 1;
    ag.db_seg = 'M';
    ag.seg_rows = 100000;
    ag.ann_type = 'N';
    ag.exp_type = 'S';
    ag.sm_cache_exp_doc = 36500;
    ag.obj_size = 1u << 20;
    ZabFieldFixedInfo flds[4] = {};
    std::strcpy(flds[0].db_name, "obj_name");
    flds[0].type = 'S';
    flds[0].info.str.type = 'V';
    flds[0].info.str.len = 18;
    flds[0].info.str.s_case = 'M';
    std::strcpy(flds[1].db_name, "agid");
    flds[1].type = 'I';
    std::strcpy(flds[2].db_name, "sequence");
    flds[2].type = 'I';
    std::strcpy(flds[3].db_name, "appl_id");
    flds[3].type = 'S';
    flds[3].info.str.type = 'F';
    flds[3].info.str.len = 1;
    flds[3].info.str.s_case = 'M';
    flds[3].mask = 0x8;
    ZabField in{}, ex{};
    in.str = const_cast<char*>("D");
    ex.str = const_cast<char*>("D");
    flds[3].alias_num = 1;
    flds[3].internal = &in;
    flds[3].external = &ex;
    ag.flds_num = 4;
    ag.flds = flds;
    ag.id_info.doc_perms = pub_doc_perms;
    ag.id_info.id_perms = 0x0001;
    ZabCS rc = ZabCS_ApplGroupAdd(s, &ag, SampleSet(s));
    if (rc != ZABCS_OKAY) return rc;
    ZabAppl appl{};
    std::snprintf(appl.name, sizeof appl.name, "%s", ZABCS_MIGR_APPL);
    std::snprintf(appl.desc, sizeof appl.desc, "Chunks of exported tables");
    appl.alias.str = const_cast<char*>("D");
    appl.doc_type = 'U';
    appl.doc_comp_type = 'N';
    appl.res_comp_type = 'N';
    appl.idx_type = 'X';
    return ZabCS_ApplAdd(s, ag.agid, &appl);
}

// Deterministic bytes of a data file.
inline std::string DataBytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 23);
    }
    return out;
}

// The messages of every session whose msg_func is Collect, in order.
inline std::vector<std::string> g_msgs;
inline int Collect(void*, const char* text) {
    g_msgs.emplace_back(text);
    return 0;
}
// Whether one of the collected messages holds part.
inline bool Logged(const std::string& part) {
    for (const std::string& m : g_msgs)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

// A copy of the sample with the administrator logged on (its messages collected, from none) and the
// PDF group at hand. Prepare runs right after the logon, before the group is looked up.
class GroupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_TRUE(arch_.ok());
        ASSERT_EQ(arch_.LogOn(&admin_, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
        ASSERT_EQ(Prepare(), ZABCS_OKAY);
        grp_ = FindGroup(&admin_.s, KELSAMPLE_AG_PDF);
        ASSERT_NE(grp_, nullptr);
        admin_.s.msg_func = Collect;
        g_msgs.clear();
    }
    void TearDown() override { ZabCS_ApplGroupFree(grp_); }
    virtual ZabCS Prepare() { return ZABCS_OKAY; }

    Archive arch_;
    Session admin_;
    ZabApplGroup* grp_ = nullptr;
};

}  // namespace kelmaint_test

#endif
