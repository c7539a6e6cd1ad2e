// The storage-manager client over a programmable fake of the cache and archive stores (linked in
// place of the real ones with --wrap): the order in which stores are written, what a failure after
// earlier copies rolls back, the store mode that only refreshes cached objects, and appends, which
// the real stores cannot accept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../sadb/keldb_testutil.h"
#include "keldbstore.h"
#include "kelcssm.h"

namespace {

// What the fake stores hold and how they answer. Each store ("cache" or a node name) maps object
// names to their bytes; fail maps an operation ("sms.store N2") to the result it gives once.
struct Fake {
    std::vector<std::string> log;
    std::map<std::string, std::map<std::string, std::string>> objects;
    std::map<std::string, int> fail;
    std::map<std::string, bool> migrate;  // cached objects marked for migration
    std::string node;                     // the node of the open archive slot
    // What the cache tells of an object appended to.
    ZabDateType exp = 0, mgrt = 0;
    ZabNid pnid = 0, snid = 0;
    std::string appending;

    int Op(const std::string& op) {
        log.push_back(op);
        auto it = fail.find(op);
        if (it == fail.end()) return 0;
        int rc = it->second;
        fail.erase(it);
        return rc;
    }
};
Fake* fake = nullptr;

}  // namespace

extern "C" {
ZabSM __wrap_ZabCACHE_Startup(ZabServer*, ZabSMStartupHandle*, const char*) {
    return 0;
}
ZabSM __wrap_ZabCACHE_Shutdown(ZabServer*, ZabSMStartupHandle*) {
    return 0;
}
ZabSM __wrap_ZabSMS_Startup(ZabServer*, ZabSMStartupHandle*, const char*) {
    return 0;
}
ZabSM __wrap_ZabSMS_Shutdown(ZabServer*, ZabSMStartupHandle*) {
    return 0;
}
ZabSM __wrap_ZabCACHE_Init(ZabServer*, ZabSMStartupHandle*, ZabSMInitHandle*) {
    return fake->Op("cache.init");
}
ZabSM __wrap_ZabCACHE_Term(ZabServer*, ZabSMInitHandle*) {
    return fake->Op("cache.term");
}
ZabSM __wrap_ZabCACHE_Store(ZabServer*, ZabSMInitHandle*, const char* grp, const char* name, const char* buf,
                            unsigned long len, ZabDateType, ZabDateType mgrt, ZabNid, ZabNid,
                            int appendable) {
    int rc = fake->Op(std::string("cache.store ") + grp + "/" + name + (appendable ? " append" : ""));
    if (rc == 0) {
        fake->objects["cache"][name].assign(buf, len);
        fake->migrate[name] = mgrt != 0;
    }
    return rc;
}
ZabSM __wrap_ZabCACHE_Query(ZabServer*, ZabSMInitHandle*, const char*, const char* name, const char*,
                            unsigned long, unsigned long, int* migrate) {
    int rc = fake->Op(std::string("cache.query ") + name);
    if (rc != 0) return rc;
    if (fake->objects["cache"].count(name) == 0) return 4;
    if (migrate != nullptr) *migrate = fake->migrate[name] ? 1 : 0;
    return 0;
}
ZabSM __wrap_ZabCACHE_Delete(ZabServer*, ZabSMInitHandle*, const char*, const char* name, unsigned long* n) {
    int rc = fake->Op(std::string("cache.delete ") + name);
    if (rc == 0 && n != nullptr) *n = fake->objects["cache"].erase(name);
    return rc;
}
ZabSM __wrap_ZabCACHE_StoreAppend(ZabServer*, ZabSMInitHandle*, const char*, const char* name,
                                  ZabDateType* exp, ZabDateType* mgrt, ZabNid* pnid, ZabNid* snid,
                                  unsigned long* size) {
    int rc = fake->Op(std::string("cache.append ") + name);
    if (rc != 0) return rc;
    auto it = fake->objects["cache"].find(name);
    if (it == fake->objects["cache"].end()) return 4;
    *exp = fake->exp;
    *mgrt = fake->mgrt;
    *pnid = fake->pnid;
    *snid = fake->snid;
    *size = it->second.size();
    fake->appending = name;
    return 0;
}
ZabSM __wrap_ZabCACHE_StoreAppendCommit(ZabServer*, ZabSMInitHandle*, const char* buf, unsigned long len) {
    int rc = fake->Op(buf == nullptr ? "cache.commit release" : "cache.commit");
    if (rc == 0 && buf != nullptr) fake->objects["cache"][fake->appending].append(buf, len);
    fake->appending.clear();
    return rc;
}
ZabSM __wrap_ZabSMS_Init(ZabServer*, ZabSMStartupHandle*, ZabSMInitHandle*, const char*, const char* node,
                         const char*, const char*) {
    fake->node = node;
    return fake->Op(std::string("sms.init ") + node);
}
ZabSM __wrap_ZabSMS_Term(ZabServer*, ZabSMInitHandle*) {
    return fake->Op("sms.term");
}
ZabSM __wrap_ZabSMS_Store(ZabServer*, ZabSMInitHandle*, const char* grp, const char* name, const char* buf,
                          unsigned long len) {
    int rc = fake->Op("sms.store " + fake->node + " " + grp + "/" + name);
    if (rc == 0) fake->objects[fake->node][name].assign(buf, len);
    return rc;
}
ZabSM __wrap_ZabSMS_Delete(ZabServer*, ZabSMInitHandle*, const char*, const char* name, unsigned long* n) {
    int rc = fake->Op("sms.delete " + fake->node + " " + name);
    if (rc == 0 && n != nullptr) *n = fake->objects[fake->node].erase(name);
    return rc;
}
}  // extern "C"

namespace {

using Log = std::vector<std::string>;

// Hands out its data in one piece that the client copies.
struct Feeder {
    std::string data;
    bool given = false;
    static int Func(void* cb, char** buf, uint32_t* len) {
        auto* f = static_cast<Feeder*>(cb);
        *buf = f->given ? nullptr : f->data.data();
        *len = f->given ? 0 : static_cast<uint32_t>(f->data.size());
        f->given = true;
        return -1;
    }
};

class SMFake : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = &f;
        ASSERT_EQ(ZabCSSM_Startup(srvr.get()), ZABCS_OKAY);
        std::strcpy(ag.agid_name, "G1");
        ag.sm_cache_exp_doc = 30;
        ag.sm_cache_mgrt = -1;
        ag.obj_size = 1000;
        std::strcpy(pri.name, "N1.SET");
        std::strcpy(pri.logon, "1");
        pri.nid = 3;
        std::strcpy(sec.name, "N2.SET");
        std::strcpy(sec.logon, "1");
        sec.nid = 4;
    }
    void TearDown() override {
        EXPECT_EQ(ZabCSSM_Shutdown(srvr.get()), ZABCS_OKAY);
        fake = nullptr;
    }
    ZabCS Store(const char* name, ZabSMMask* mask, ZabStorageNode* p, ZabStorageNode* s) {
        f.log.clear();
        return ZabCSSMP_Store(srvr.get(), &ag, p, s, mask, name, "payload", 7, 100);
    }
    bool Holds(const std::string& store, const std::string& name) {
        return f.objects[store].count(name) != 0;
    }

    keldb_test::TempDir tmp{"kelcssmfake"};
    keldb_test::ServerPtr srvr = keldb_test::LocalServer(tmp / "arch");
    kel_test::ScopedEnv console{"KEL_CONSOLE", (tmp / "console").c_str()};
    Fake f;
    ZabApplGroup ag{};
    ZabStorageNode pri{}, sec{};
};

TEST_F(SMFake, CacheThenPrimaryThenSecondary) {
    ZabSMMask mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI | ZABSM_MASK_SEC | ZABSM_MASK_APPEND;
    ASSERT_EQ(Store("DOCA", &mask, &pri, &sec), ZABCS_OKAY);
    EXPECT_EQ(f.log, (Log{"cache.init", "cache.store G1/DOCA", "cache.term", "sms.init N1.SET",
                          "sms.store N1.SET G1/DOCA", "sms.term", "sms.init N2.SET",
                          "sms.store N2.SET G1/DOCA", "sms.term"}))
        << "an object that goes to the archive too is not appendable";
    EXPECT_EQ(mask, ZABSM_MASK_CACHE | ZABSM_MASK_PRI | ZABSM_MASK_SEC);
    EXPECT_EQ(f.objects["N2.SET"]["DOCA"], "payload");
}

TEST_F(SMFake, FailureAfterEarlierCopiesRollsThemBack) {
    // The secondary fails after the cache and the primary took their copies: both are removed.
    ZabSMMask mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI | ZABSM_MASK_SEC;
    f.fail["sms.store N2.SET G1/DOCB"] = 2;
    EXPECT_EQ(Store("DOCB", &mask, &pri, &sec), ZABCS_FAILED);
    EXPECT_FALSE(Holds("cache", "DOCB"));
    EXPECT_FALSE(Holds("N1.SET", "DOCB"));
    EXPECT_FALSE(Holds("N2.SET", "DOCB"));
    const Log tail(f.log.end() - 7, f.log.end());
    EXPECT_EQ(tail, (Log{"sms.term", "cache.init", "cache.delete DOCB", "cache.term", "sms.init N1.SET",
                         "sms.delete N1.SET DOCB", "sms.term"}));

    // A failed closing of the primary's slot counts as its failure: the cached copy goes.
    mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI;
    f.fail["sms.term"] = 2;
    EXPECT_EQ(Store("DOCC", &mask, &pri, nullptr), ZABCS_FAILED);
    EXPECT_FALSE(Holds("cache", "DOCC"));

    // A resource without a cached copy keeps what reached the archive.
    ag.sm_cache_exp_doc = 0;
    mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI | ZABSM_MASK_SEC;
    f.fail["sms.store N2.SET G1/RES1"] = 2;
    EXPECT_EQ(Store("RES1", &mask, &pri, &sec), ZABCS_FAILED);
    EXPECT_TRUE(Holds("N1.SET", "RES1"));
    for (const std::string& op : f.log) EXPECT_EQ(op.find("delete"), std::string::npos) << op;
}

TEST_F(SMFake, StoreModeRefreshesOnlyCachedObjects) {
    srvr->con_info.flags2 |= ZAB_FLAGS2_STORE_MODE;
    ag.sm_cache_mgrt = 10;  // cache only, migrating later
    ZabSMMask mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI;
    // Not cached: nothing is written and nothing fails.
    ASSERT_EQ(Store("DOCD", &mask, &pri, nullptr), ZABCS_OKAY);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(f.log, (Log{"cache.init", "cache.query DOCD", "cache.term"}));

    // Cached and not marked for migration: rewritten.
    f.objects["cache"]["DOCD"] = "old";
    f.migrate["DOCD"] = false;
    mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI;
    ASSERT_EQ(Store("DOCD", &mask, &pri, nullptr), ZABCS_OKAY);
    EXPECT_EQ(mask, ZABSM_MASK_CACHE);
    EXPECT_EQ(f.objects["cache"]["DOCD"], "payload");

    // Cached and marked for migration: 11, the copy untouched.
    f.objects["cache"]["DOCD"] = "old";
    f.migrate["DOCD"] = true;
    mask = ZABSM_MASK_CACHE;
    EXPECT_EQ(Store("DOCD", &mask, &pri, nullptr), ZABCS_NOT_EXIST);
    EXPECT_EQ(f.objects["cache"]["DOCD"], "old");

    // Without migration the cache is only asked; the primary is written, and a later failure rolls
    // nothing back.
    ag.sm_cache_mgrt = -1;
    f.objects["cache"].clear();
    mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI | ZABSM_MASK_SEC;
    f.fail["sms.store N2.SET G1/DOCE"] = 2;
    EXPECT_EQ(Store("DOCE", &mask, &pri, &sec), ZABCS_FAILED);
    EXPECT_EQ(f.log.front(), "cache.init");
    EXPECT_EQ(f.log[1], "cache.query DOCE");
    EXPECT_TRUE(Holds("N1.SET", "DOCE"));
    EXPECT_FALSE(Holds("cache", "DOCE"));

    // Nowhere to store: 11 in this mode, no message.
    mask = ZABSM_MASK_SEC;
    EXPECT_EQ(Store("DOCF", &mask, nullptr, nullptr), ZABCS_NOT_EXIST);
}

TEST_F(SMFake, AppendToACachedObject) {
    f.objects["cache"]["DOCG"] = std::string(40, 'a');
    ag.sm_cache_exp_doc = 30;
    ag.sm_cache_mgrt = 10;
    f.exp = 100 + 30;
    f.mgrt = 100 + 10;
    f.pnid = 3;
    f.snid = 4;
    ZabDocHandle h{};
    std::strcpy(h.name, "DOCG");
    Feeder feed;
    feed.data = "appended part";
    srvr->pri_cb = &feed;
    ASSERT_EQ(ZabCSSM_ObjectAppend(srvr.get(), &ag, &pri, &sec, &h, 100, 'N', 'N', Feeder::Func), ZABCS_OKAY);
    EXPECT_EQ(f.objects["cache"]["DOCG"], std::string(40, 'a') + "appended part");
    EXPECT_EQ(h.comp_off, 40u);
    EXPECT_EQ(h.comp_len, 13u);
    EXPECT_EQ(h.off, 0u);
    EXPECT_EQ(h.comp_type, 'N');
    EXPECT_EQ(h.pri_nid, 3);
    EXPECT_EQ(h.sec_nid, 4);

    // Another node pair than the cached object's: nothing appended, the append state released.
    f.log.clear();
    f.pnid = 9;
    feed.given = false;
    EXPECT_EQ(ZabCSSM_ObjectAppend(srvr.get(), &ag, &pri, &sec, &h, 100, 'N', 'N', Feeder::Func),
              ZABCS_NOT_EXIST);
    EXPECT_EQ(f.log, (Log{"cache.init", "cache.append DOCG", "cache.commit release", "cache.term"}));
    EXPECT_EQ(f.objects["cache"]["DOCG"].size(), 53u);
}

}  // namespace
