// Storing single documents on a local archive: the data through the storage manager under a new
// load id, the index row with its handle, the refusals, and a store whose object the caller has
// stored already.
#include <unistd.h>

#include <filesystem>

#include "kelcfg.h"
#include "kelcsload_testutil.h"
#include "kelprof.h"

namespace {

using namespace kelcsload_test;

// Hands out its data in chunks of 5 bytes, then the end.
struct Feeder {
    std::string data;
    size_t pos = 0;
    int calls = 0;
    static int Func(void* cb, char** buf, uint32_t* len) {
        auto* f = static_cast<Feeder*>(cb);
        ++f->calls;
        const size_t n = std::min<size_t>(5, f->data.size() - f->pos);
        *buf = f->data.data() + f->pos;
        *len = static_cast<uint32_t>(n);
        f->pos += n;
        return ZABCS_STORE_LENT;
    }
};

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_) != nullptr);
        root_ = MakeLoadTree(tmp_);
        vol_ = tmp_ / "vol/";
        mkdir((tmp_ / "kel").c_str(), 0750);
        mkdir(vol_.c_str(), 0750);
        kel_test::WriteFile(vol_ + "volume", "SETA\n2\n");
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        kel_test::WriteFile(tmp_ / "KEL.INI", "[PATHS]\r\nKEL=" + (tmp_ / "kel") + "\r\n");
        // Documents are kept in the cache for 30 days and migrate to the node on their segment date.
        g_.ag.sm_cache_exp_doc = 30;
        g_.ag.sm_cache_mgrt = 0;
        ASSERT_EQ(Seed(root_, [&](ZabServer* s) { return AddGroupRecord(s, g_); }), ZABCS_OKAY);
        LocalHandle(&srvr, root_);
        char section[64];
        ZabCFG_GetSectionName("T", section, sizeof section);
        ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", (root_ + "," + vol_).c_str(),
                                                &srvr.con_info.u.local.yb_cfg);
        LogOn(&srvr, 7, kUserIds, 0);
        node_.nid = 3;
        std::strcpy(node_.name, "N.SETA");
        std::strcpy(node_.logon, "2");
        node_.status = 0x01 | 0x02 | 0x04 | 0x08;
        sset_.sid = 5;
        sset_.type = 'L';
        sset_.node_num = 1;
        sset_.nodes = &node_;
    }
    void TearDown() override {
        ReleaseHandle(&srvr);
        ASSERT_EQ(chdir(old_cwd_), 0);
    }
    // The objects the cache holds for the group.
    std::vector<std::string> CacheObjects() {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(root_ + "data/A10/DOC", ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<ZabDoc*> Stored() {
        std::vector<ZabDoc*> got;
        srvr.pri_cb = &got;
        EXPECT_EQ(ZabCS_DocQuery(&srvr, &g_.ag, nullptr, nullptr, nullptr, nullptr, 0, 'N', 0,
                                 [](void* cb, ZabDoc* doc) {
                                     static_cast<std::vector<ZabDoc*>*>(cb)->push_back(doc);
                                     return ZABCS_ROW_KEPT;
                                 }),
                  ZABCS_OKAY);
        srvr.pri_cb = nullptr;
        return got;
    }

    char old_cwd_[4096];
    kel_test::TempDir tmp_{"kelcsloadadd"};
    std::string root_, vol_;
    ZabServer srvr;
    Group g_{'M', 1000};
    ZabStorageNode node_{};
    ZabStorageSet sset_{};
};

TEST_F(StoreTest, DataGoesUnderANewLoadIdAndTheRowNamesIt) {
    Docs one(2, 20000);
    Feeder f;
    f.data = "first document data";
    srvr.pri_cb = &f;
    ZabDocHandle h{};
    std::strcpy(h.name, "STALE");
    h.off = 99;
    ASSERT_EQ(ZabCS_DocAdd(&srvr, &g_.ag, &sset_, one.values[0].get(), &h, 'N', 'N', Feeder::Func),
              ZABCS_OKAY);
    EXPECT_EQ(f.pos, f.data.size());
    EXPECT_STRNE(h.name, "STALE");
    EXPECT_NE(h.name[0], '\0');
    EXPECT_EQ(h.off, 0u);
    EXPECT_EQ(h.pri_nid, 3);
    EXPECT_EQ(h.comp_type, 'N');
    EXPECT_GT(h.comp_len, 0u);
    const std::string first = h.name;

    // The local cache keeps no open object to append to: the next document gets an object of its
    // own, and its data is taken once.
    Feeder f2;
    f2.data = "second";
    srvr.pri_cb = &f2;
    ZabDocHandle h2{};
    ASSERT_EQ(ZabCS_DocAdd(&srvr, &g_.ag, &sset_, one.values[1].get(), &h2, 'N', 'N', Feeder::Func),
              ZABCS_OKAY);
    EXPECT_EQ(f2.pos, f2.data.size());
    EXPECT_STRNE(h2.name, first.c_str());

    EXPECT_EQ(CacheObjects(), (std::vector<std::string>{first, h2.name}));
    std::vector<ZabDoc*> rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->handle->name, first);
    EXPECT_EQ(rows[0]->flds[0].i, 20000);
    EXPECT_EQ(rows[1]->handle->name, std::string(h2.name));
    EXPECT_EQ(rows[1]->handle->comp_len, h2.comp_len);
    for (ZabDoc* d : rows) ZabCS_DocFree(&g_.ag, d);
}

TEST_F(StoreTest, WithoutAHandleTheLayersOwnIsUsed) {
    Docs one(1, 20000);
    Feeder f;
    f.data = "data";
    srvr.pri_cb = &f;
    ASSERT_EQ(ZabCS_DocAdd(&srvr, &g_.ag, &sset_, one.values[0].get(), nullptr, 'N', 'N', Feeder::Func),
              ZABCS_OKAY);
    std::vector<ZabDoc*> rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0]->handle->name[0], '\0');
    EXPECT_EQ(rows[0]->handle->annot, 'U');
    for (ZabDoc* d : rows) ZabCS_DocFree(&g_.ag, d);
}

TEST_F(StoreTest, RefusedStoresChangeNothing) {
    Docs one(1, 20000);
    Feeder f;
    f.data = "data";
    srvr.pri_cb = &f;
    ZabDocHandle h{};
    // A group that expires by load takes only whole loads.
    g_.ag.exp_type = 'L';
    EXPECT_EQ(ZabCS_DocAdd(&srvr, &g_.ag, &sset_, one.values[0].get(), &h, 'N', 'N', Feeder::Func),
              ZABCS_FAILED);
    g_.ag.exp_type = 'D';
    // Data without a storage set has nowhere to go.
    EXPECT_EQ(ZabCS_DocAdd(&srvr, &g_.ag, nullptr, one.values[0].get(), &h, 'N', 'N', Feeder::Func),
              ZABCS_FAILED);
    EXPECT_EQ(f.calls, 0);
    // Without the add right.
    LogOn(&srvr, 8, "IN (8)", 0);
    ASSERT_EQ(Seed(root_,
                   [&](ZabServer* s) {
                       ZabIdApplGroup idi{};
                       idi.id = 8;
                       idi.id_perms = 0x1;
                       idi.doc_perms = 0x1;
                       return ZabDB_ApplGroupIdAdd(s, g_.ag.agid, 8, &idi);
                   }),
              ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocAdd(&srvr, &g_.ag, &sset_, one.values[0].get(), &h, 'N', 'N', Feeder::Func),
              ZABCS_PERMISSIONS);
    EXPECT_EQ(f.calls, 0);
    LogOn(&srvr, 7, kUserIds, 0);
    EXPECT_TRUE(Stored().empty());
    EXPECT_TRUE(CacheObjects().empty());
}

}  // namespace
