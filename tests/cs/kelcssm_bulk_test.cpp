// Bulk retrieval on the sample archive: what each handle call announces equals the document as a
// single retrieval gives it, runs of one stored block, batches of one, the group rules, rights,
// cancel, and the location query.
#include <dirent.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsbulk.h"
#include "../../src/cs/kelcsp.h"
#include "kelcssm.h"
#include "kelpriv.h"

namespace {

using namespace kelsample_test;

// What one bulk run handed back: the handle calls and the data, split into runs.
struct Bulk {
    struct Item {
        ZabApplGroup* ag;
        ZabDoc* doc;
    };
    struct Call {
        uint32_t off, len, id;
        char mark;
        size_t run;
    };
    std::vector<Item> items;
    size_t next = 0;
    bool null_groups = true;  // hand a null group when it is the previous one's
    std::vector<Call> calls;
    std::vector<std::string> runs;
    bool data_since_handle = true;
    ZabServer* cancel_after_first = nullptr;

    static int Doc(void* cb, ZabApplGroup** ag, ZabDoc** doc, uint32_t* id) {
        auto* b = static_cast<Bulk*>(cb);
        if (b->next >= b->items.size()) {
            *ag = nullptr;
            *doc = nullptr;
            return 0;
        }
        const size_t k = b->next++;
        *ag = b->items[k].ag;
        if (b->null_groups && k > 0 && b->items[k - 1].ag == *ag) *ag = nullptr;
        *doc = b->items[k].doc;
        *id = static_cast<uint32_t>(k);
        return 0;
    }
    static void Handle(void* cb, uint32_t off, uint32_t len, ZabAnnType mark, uint32_t id) {
        auto* b = static_cast<Bulk*>(cb);
        if (b->data_since_handle) b->runs.emplace_back();
        b->data_since_handle = false;
        b->calls.push_back({off, len, id, static_cast<char>(mark), b->runs.size() - 1});
        if (b->cancel_after_first != nullptr) ZabCS_CancelRaise(b->cancel_after_first);
    }
    static int Send(void* cb, char* buf, uint32_t len) {
        auto* b = static_cast<Bulk*>(cb);
        b->data_since_handle = true;
        if (!b->runs.empty() && len > 0) b->runs.back().append(buf, len);
        return 1;
    }
    // The bytes the stream holds for call c.
    std::string Bytes(const Call& c) const {
        const std::string& r = runs[c.run];
        if (c.off > r.size()) return "<outside>";
        return c.len == 0 ? r.substr(c.off) : r.substr(c.off, c.len);
    }
};

ZabCS RunBulk(ZabServer* s, Bulk* b, ZabStorageSet* sset, int recompress = 0) {
    s->pri_cb = b;
    const ZabCS rc =
        ZabCS_DocBulkProcess(s, sset, nullptr, recompress, 'N', Bulk::Doc, Bulk::Handle, Bulk::Send);
    s->pri_cb = nullptr;
    return rc;
}

std::string Inflate(const std::string& z) {
    std::string out;
    z_stream st{};
    if (inflateInit(&st) != Z_OK) return "<bad>";
    st.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    st.avail_in = static_cast<uInt>(z.size());
    char buf[16384];
    int zrc = Z_OK;
    while (zrc == Z_OK) {
        st.next_out = reinterpret_cast<Bytef*>(buf);
        st.avail_out = sizeof buf;
        zrc = inflate(&st, Z_NO_FLUSH);
        out.append(buf, sizeof buf - st.avail_out);
    }
    inflateEnd(&st);
    return zrc == Z_STREAM_END ? out : "<bad>";
}

// Names of the bulk logs left in the temporary directory.
// The temporary directory of this program alone (bulk logs go there), so that the logs of other
// test programs running at the same time are never counted; the archive server started later
// inherits it.
const std::string& PrivateTmp() {
    static kel_test::TempDir dir{"kelbulktmp"};
    static const bool set = [] { return setenv("KEL_TMP", (dir.path() + "/").c_str(), 1) == 0; }();
    (void)set;
    return dir.path();
}

std::vector<std::string> Logs() {
    PrivateTmp();
    std::vector<std::string> found;
    char dir[1024];
    if (ZabPRIV_TmpDir(dir, sizeof dir) == nullptr) return found;
    DIR* d = opendir(dir);
    if (d == nullptr) return found;
    while (dirent* e = readdir(d))
        if (strstr(e->d_name, "BULKLOG") != nullptr) found.push_back(e->d_name);
    closedir(d);
    return found;
}

// The archive server program serving the sample on 127.0.0.1.
kelsrvd_test::Daemon& Server() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

void RemoteSession(Session* ses) {
    TcpHandle(&ses->s, KELSAMPLE_SERVER, Server().port());
}

// Each case runs on the local archive and through the archive server (GetParam() true).
class BulkSample : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        PrivateTmp();
        ASSERT_EQ(Sample::Get().BuildRc(), 0);
        if (GetParam()) {
            ASSERT_GT(Server().port(), 0);
            RemoteSession(&ses);
        } else {
            LocalSession(&ses);
        }
        ASSERT_EQ(ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
        const struct {
            const char* folder;
            const char* group;
        } gs[] = {{KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE},
                  {KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_PDF},
                  {KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP}};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(OpenGroup(&ses.s, gs[i].folder, gs[i].group, &groups[i]), ZABCS_OKAY);
            ASSERT_EQ(Search(&ses.s, groups[i], "", &hits[i]), ZABCS_OKAY);
        }
    }
    // The application a document of group g is retrieved with.
    ZabAppl* ApplOf(int g, size_t k) {
        ZabApplGroup* ag = groups[g].ag;
        for (ZabIndex a = 0; a < ag->appl_num; ++a) {
            const char* alias = ag->appls[a].alias.str;
            if (ag->appl_num == 1 || (alias != nullptr && hits[g].values[k][5] == alias))
                return &ag->appls[a];
        }
        return &ag->appls[0];
    }
    std::string Single(int g, size_t k) {
        std::string data;
        EXPECT_EQ(Retrieve(&ses.s, groups[g], ApplOf(g, k), hits[g].docs[k], &data), ZABCS_OKAY);
        return data;
    }
    Session ses;
    Group groups[3];
    Hits hits[3];
};

TEST_P(BulkSample, ShuffledDocumentsEqualSingleRetrievals) {
    struct Ref {
        int g;
        size_t k;
    };
    std::vector<Ref> refs;
    for (int g = 0; g < 3; ++g)
        for (size_t k = 0; k < hits[g].docs.size(); ++k) refs.push_back({g, k});
    ASSERT_GT(refs.size(), 250u);
    std::mt19937 rng(36);
    std::shuffle(refs.begin(), refs.end(), rng);
    for (int recompress = 0; recompress < 2; ++recompress) {
        SCOPED_TRACE(recompress);
        Bulk b;
        for (const Ref& r : refs) b.items.push_back({groups[r.g].ag, hits[r.g].docs[r.k]});
        ASSERT_EQ(RunBulk(&ses.s, &b, groups[0].sset, recompress), ZABCS_OKAY);
        ASSERT_EQ(b.calls.size(), refs.size());
        if (recompress) {
            // Data stored as a zlib stream travels as one; every run inflates with zlib.
            for (std::string& run : b.runs) {
                const std::string plain = Inflate(run);
                if (plain != "<bad>") run = plain;
            }
        }
        std::vector<bool> seen(refs.size(), false);
        bool large = false;
        for (const Bulk::Call& c : b.calls) {
            ASSERT_LT(c.id, refs.size());
            EXPECT_FALSE(seen[c.id]);
            seen[c.id] = true;
            large = large || c.len == 0;
            const Ref& r = refs[c.id];
            EXPECT_EQ(b.Bytes(c), Single(r.g, r.k)) << "document " << c.id;
        }
        EXPECT_TRUE(large);  // the segmented report is a large object
    }
    EXPECT_TRUE(Logs().empty());
}

TEST_P(BulkSample, ThreeDocumentsOfOneBlockFormOneRun) {
    // Three pieces of the stored block of the first statement.
    ZabDoc* real = hits[0].docs[0];
    ZabDocHandle h[3];
    ZabDoc d[3];
    const uint32_t offs[3] = {0, 100, 250}, lens[3] = {100, 150, 80};
    Bulk b;
    for (int i = 0; i < 3; ++i) {
        h[i] = *real->handle;
        h[i].off = offs[i];
        h[i].len = lens[i];
        d[i] = *real;
        d[i].handle = &h[i];
        b.items.push_back({groups[0].ag, &d[i]});
    }
    ZabDocHandle whole = *real->handle;
    whole.off = 0;
    whole.len = 330;
    ZabDoc wd = *real;
    wd.handle = &whole;
    std::string expect;
    ASSERT_EQ(Retrieve(&ses.s, groups[0], groups[0].Appl(KELSAMPLE_APPL_LINE), &wd, &expect), ZABCS_OKAY);
    ASSERT_EQ(expect.size(), 330u);
    ASSERT_EQ(RunBulk(&ses.s, &b, groups[0].sset), ZABCS_OKAY);
    ASSERT_EQ(b.calls.size(), 3u);
    ASSERT_EQ(b.runs.size(), 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.calls[i].off, offs[i]);
        EXPECT_EQ(b.calls[i].len, lens[i]);
    }
    EXPECT_EQ(b.runs[0], expect);
}

TEST_P(BulkSample, BatchOfOneAndGroupRules) {
    {
        Bulk b;
        b.items.push_back({groups[1].ag, hits[1].docs[3]});
        ASSERT_EQ(RunBulk(&ses.s, &b, groups[1].sset), ZABCS_OKAY);
        ASSERT_EQ(b.calls.size(), 1u);
        EXPECT_EQ(b.Bytes(b.calls[0]), Single(1, 3));
    }
    {
        // A null group after documents of a group belongs to that group.
        Bulk b;
        b.items.push_back({groups[2].ag, hits[2].docs[0]});
        b.items.push_back({groups[0].ag, hits[0].docs[5]});
        b.items.push_back({groups[0].ag, hits[0].docs[150]});
        ASSERT_EQ(RunBulk(&ses.s, &b, groups[0].sset), ZABCS_OKAY);
        ASSERT_EQ(b.calls.size(), 3u);
        for (const Bulk::Call& c : b.calls)
            EXPECT_EQ(b.Bytes(c), c.id == 0 ? Single(2, 0) : Single(0, c.id == 1 ? 5 : 150));
    }
    {
        // The first document without a group is a logic error, before any data.
        Bulk b;
        b.items.push_back({nullptr, hits[0].docs[0]});
        EXPECT_EQ(RunBulk(&ses.s, &b, groups[0].sset), ZABCS_LOGIC_ERROR);
        EXPECT_TRUE(b.calls.empty());
        EXPECT_TRUE(b.runs.empty());
    }
}

TEST_P(BulkSample, GroupWithoutViewRightGivesPermissionsAndNoData) {
    Session east;
    if (GetParam())
        RemoteSession(&east);
    else
        LocalSession(&east);
    ASSERT_EQ(east.Login(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD), ZABCS_OKAY);
    // A record that claims every right, for a group the catalog gives the user no row on.
    ZabApplGroup forged = *groups[0].ag;
    forged.agid = 987654;
    forged.id_info.doc_perms = 0xFFFF;
    Bulk b;
    b.items.push_back({groups[0].ag, hits[0].docs[0]});
    b.items.push_back({&forged, hits[0].docs[1]});
    EXPECT_EQ(RunBulk(&east.s, &b, groups[0].sset), ZABCS_PERMISSIONS);
    EXPECT_TRUE(b.calls.empty());
    EXPECT_TRUE(b.runs.empty());
    // The same user's own group goes through.
    Bulk ok;
    ok.items.push_back({groups[0].ag, hits[0].docs[0]});
    EXPECT_EQ(RunBulk(&east.s, &ok, groups[0].sset), ZABCS_OKAY);
    EXPECT_EQ(ok.calls.size(), 1u);
}

TEST_P(BulkSample, CancelMidRunEndsWithOneAndLeavesNoLog) {
    Bulk b;
    for (size_t k = 0; k < hits[1].docs.size(); ++k) b.items.push_back({groups[1].ag, hits[1].docs[k]});
    b.cancel_after_first = &ses.s;
    EXPECT_EQ(RunBulk(&ses.s, &b, groups[1].sset), ZABCS_CANCEL);
    EXPECT_LT(b.calls.size(), b.items.size());
    EXPECT_TRUE(Logs().empty());
    // The handle is usable again afterwards.
    Bulk again;
    again.items.push_back({groups[1].ag, hits[1].docs[0]});
    EXPECT_EQ(RunBulk(&ses.s, &again, groups[1].sset), ZABCS_OKAY);
}

TEST_P(BulkSample, LocationQuery) {
    if (GetParam()) GTEST_SKIP() << "a local query";
    ZabApplGroup* ag = groups[0].ag;
    ZabDocHandle* h = hits[0].docs[0]->handle;
    ZabStorageNode* pri = nullptr;
    ASSERT_EQ(ZabCS_StorageSetGetNodes(groups[0].sset, h->pri_nid, h->sec_nid, 0, &pri, nullptr), ZABCS_OKAY);
    struct Case {
        ZabSMMask mask;
        const char* name;
        ZabCS rc;
        ZabDocLocation loc;
    } cases[] = {
        {0x01, h->name, ZABCS_OKAY, 1},      // the sample keeps its objects in the cache
        {0x01, "NOSUCH1", ZABCS_FAILED, 0},  // not in the cache and no other storage asked
        {0x10, h->name, ZABCS_FAILED, 0},    // the external cache needs a document and a group flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZabDocLocation loc = 9;
        char* info = reinterpret_cast<char*>(1);
        ZabCS_Startup(&ses.s);
        const ZabCS rc = ZabCSSM_ObjectQuery(&ses.s, ag, pri, nullptr, c.mask, nullptr, c.name, h->extra_info,
                                             h->comp_off, h->comp_len, &loc, &info);
        ZabCS_Shutdown(&ses.s, rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(loc, c.loc);
        EXPECT_EQ(info, nullptr);
    }
}

// The type the data goes out in: expanded ('N') when the session asks for no data compression,
// 'D' for data sent in its stored compression.
std::vector<int> g_types;
void Types(void*, int type) {
    g_types.push_back(type);
}

TEST_P(BulkSample, SendingType) {
    if (GetParam()) GTEST_SKIP() << "the engine's own compression function";
    const ZabConnectFlags1 saved = ses.s.con_info.flags1;
    for (int recompress = 0; recompress < 2; ++recompress) {
        SCOPED_TRACE(recompress);
        Bulk b;
        for (size_t k = 0; k < 20; ++k) b.items.push_back({groups[0].ag, hits[0].docs[k]});
        g_types.clear();
        ses.s.con_info.flags1 = saved | ZAB_FLAGS1_NO_DATA_COMPRESS;
        ses.s.pri_cb = &b;
        ZabCS_Startup(&ses.s);
        const ZabCS rc = ZabCSSM_DocBulkProcess(&ses.s, 0, recompress, nullptr, Bulk::Doc, Bulk::Handle,
                                                Types, Bulk::Send);
        ZabCS_Shutdown(&ses.s, rc);
        ses.s.pri_cb = nullptr;
        ses.s.con_info.flags1 = saved;
        ASSERT_EQ(rc, ZABCS_OKAY);
        ASSERT_EQ(g_types.size(), b.runs.size());
        const char stored = static_cast<char>(hits[0].docs[0]->handle->comp_type);
        for (int t : g_types) EXPECT_EQ(t, recompress && stored != 'N' ? 'D' : 'N');
        if (!recompress) {
            for (const Bulk::Call& c : b.calls) EXPECT_EQ(b.Bytes(c), Single(0, c.id));
        }
    }
}

// The external cache, through the stand-in SMEXTCAC exit serving files of a directory: the location
// table, and a document found only there read through the engine.
TEST_P(BulkSample, ExternalCache) {
    if (GetParam()) GTEST_SKIP() << "the exit runs in this process";
#ifndef KELCSSM_BULK_EXITS_STAGED
    GTEST_SKIP() << "the stand-in exits are staged only with KEL_STAGE";
#else
    kel_test::TempDir ext("kelbulkext");
    ZabApplGroup ag = *groups[0].ag;
    ag.type |= 0x08;  // the group keeps an external cache
    const std::string bytes = "Statement kept in the external cache only.\n";
    std::filesystem::create_directories(ext / ag.agid_name);
    { std::ofstream(ext / ag.agid_name + "/7EXT") << bytes; }
    setenv("KEL_TEST_SMXC_DIR", ext.path().c_str(), 1);
    ZabDocHandle eh = *hits[0].docs[0]->handle;
    std::snprintf(eh.name, sizeof eh.name, "7EXT");
    eh.comp_type = 'N';
    eh.off = eh.comp_off = 0;
    eh.len = eh.comp_len = static_cast<uint32_t>(bytes.size());
    ZabDoc ed = *hits[0].docs[0];
    ed.handle = &eh;
    ZabDoc* cached = hits[0].docs[1];
    ZabStorageNode* pri = nullptr;
    ASSERT_EQ(ZabCS_StorageSetGetNodes(groups[0].sset, eh.pri_nid, eh.sec_nid, 0, &pri, nullptr), ZABCS_OKAY);
    struct Case {
        ZabSMMask mask;
        ZabDoc* doc;
        int last;
        ZabCS rc;
        ZabDocLocation loc;
        unsigned long key;
    } cases[] = {
        {0x11, &ed, 0, ZABCS_OKAY, 4, 0xFFFFFFFFul},  // not in the cache: the exit has it
        {0x11, cached, 0, ZABCS_OKAY, 1, 0},          // the cache is asked first
        {0x13, &ed, 1, ZABCS_OKAY, 4, 0xFFFFFFFFul},  // the exit asked last
        {0x01, &ed, 0, ZABCS_FAILED, 0, 0},           // the cache alone does not have it
        {0x10, nullptr, 0, ZABCS_FAILED, 0, 0},       // without a document no exit is asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mask));
        ZabDocLocation loc = 9;
        ZabSMQueryOrder key{};
        ZabDoc* d = c.doc != nullptr ? c.doc : &ed;
        ZabCS_Startup(&ses.s);
        const ZabCS rc =
            ZabCSSMP_Query(&ses.s, &ag, pri, nullptr, c.mask, c.doc, d->handle->name, d->handle->extra_info,
                           d->handle->comp_off, d->handle->comp_len, &loc, nullptr, c.last, &key, nullptr);
        ZabCS_Shutdown(&ses.s, rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(loc, c.loc);
        EXPECT_EQ(key.ul1, c.key);
        EXPECT_EQ(key.ul5, c.key);
    }
    // Through the engine: the document of the external cache is fetched whole by a retrieval.
    Bulk b;
    b.items.push_back({&ag, cached});
    b.items.push_back({&ag, &ed});
    ASSERT_EQ(RunBulk(&ses.s, &b, groups[0].sset), ZABCS_OKAY);
    ASSERT_EQ(b.calls.size(), 2u);
    for (const Bulk::Call& c : b.calls) EXPECT_EQ(b.Bytes(c), c.id == 0 ? Single(0, 1) : bytes);
    unsetenv("KEL_TEST_SMXC_DIR");
#endif
}

INSTANTIATE_TEST_SUITE_P(Roads, BulkSample, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "Server" : "Local"; });

}  // namespace
