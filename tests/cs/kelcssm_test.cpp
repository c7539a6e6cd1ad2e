// The storage-manager client over the real object stores: where objects are looked for and found,
// windows of stored and compressed data, stores with their rollback, and deletes. zlib is the
// independent writer and reader of 'O' data.
#include "kelcssm.h"

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sadb/keldbstore_testutil.h"

namespace {

using keldb_test::ReadFile;
using keldb_test::TempDir;
using keldb_test::WriteFile;

// Collects delivered buffers; takes every other one (answer 0) to run both ownership roads.
struct Sink {
    // Ownership follows the answer: 0 means the sink has freed the buffer, 1 leaves it with the
    // sender. A buffer that is taken must therefore come from malloc.
    std::string data;
    int calls = 0, ends = 0;
    bool take = true;
    static int Func(void* cb, char* buf, uint32_t len) {
        auto* s = static_cast<Sink*>(cb);
        // The end call is counted apart and does not move calls, so it cannot shift which data
        // buffers are taken.
        if (len == 0) {
            ++s->ends;
            return 1;
        }
        s->data.append(buf, len);
        // calls goes up just while take is set. Buffers 0, 2 and 4 are freed here and 1 and 3 are
        // left with the sender.
        if (s->take && (s->calls++ % 2) == 0) {
            std::free(buf);
            return 0;
        }
        return 1;
    }
};

// Hands out data in chunks with a given ownership answer (0 copy, 1 take, -1 lend), or fails.
struct Feeder {
    // mode is both the way a chunk is handed out and the answer Func returns. With 13 bytes and
    // the default chunk of 7 the calls give 7, 6 and then 0 bytes, and the 0 ends the data.
    std::string data;
    size_t chunk = 7, pos = 0;
    int mode = 0;
    std::vector<char> lent;
    static int Func(void* cb, char** buf, uint32_t* len) {
        auto* f = static_cast<Feeder*>(cb);
        // Fails before buf and len are set, so a caller must not look at them after this answer.
        if (f->mode == 2) return 2;
        size_t n = std::min(f->chunk, f->data.size() - f->pos);
        *len = static_cast<uint32_t>(n);
        // The receiver has to free this buffer, the empty last one included. One byte is asked for
        // when n is 0, because malloc(0) may return null.
        if (f->mode == 1) {
            *buf = static_cast<char*>(std::malloc(n ? n : 1));
            std::memcpy(*buf, f->data.data() + f->pos, n);
        } else {
            // The next call overwrites or moves lent, so a pointer from an earlier call is dead by
            // then. A receiver that still needs the bytes must have copied them.
            f->lent.assign(f->data.begin() + f->pos, f->data.begin() + f->pos + n);
            *buf = f->lent.data();
        }
        f->pos += n;
        return f->mode;
    }
};

std::string Zlib(const std::string& in) {
    // n goes in as the room available, which compressBound makes large enough for the worst case,
    // and comes out as the bytes written. The resize below cuts the string to that length.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                       in.size()),
              Z_OK);
    out.resize(n);
    return out;
}

// size must be at least the expanded length, or uncompress fails for lack of room. A shorter
// result is cut to its true length, so comparing it with the original shows the difference.
std::string Unzlib(const std::string& in, size_t size) {
    std::string out(size, '\0');
    uLongf n = size;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                         in.size()),
              Z_OK);
    out.resize(n);
    return out;
}

// The same n gives the same text in each run. The letters a to g compress well but do not simply
// repeat, so a window cut at a wrong offset shows. First step: x becomes 3554416254, shifted by 16
// it is 54236, modulo 7 it is 0, which gives 'a'.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // Relies on unsigned 32-bit wraparound. The low bits of such a generator repeat quickly,
        // which is why the letter is taken from the upper half.
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>('a' + (x >> 16) % 7);
    }
    return s;
}

// A local server over two temporary directories, a cache and a volume, with one group and one
// node. Tests put files straight into either directory and then go through the client, or store
// through the client and read the files back.
class SMClient : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(cache);
        std::filesystem::create_directories(vol + "data/G1/RES");
        std::filesystem::create_directories(vol + "data/G1/DOC");
        // The set name and the number are the same as in the node's name and logon below. The file
        // is written before the stores are started.
        WriteFile(vol + "volume", "SETA\n2\n");
        msgs.Attach(srvr.get());
        ASSERT_EQ(ZabCSSM_Startup(srvr.get()), ZABCS_OKAY);
        std::strcpy(ag.agid_name, "G1");
        std::strcpy(ag.name, "Group one");
        ag.sm_cache_exp_doc = 30;
        ag.sm_cache_mgrt = -1;
        std::strcpy(node.name, "N.SETA");
        std::strcpy(node.logon, "2");
        node.nid = 3;
        // The callbacks get pri_cb as their first argument. A test that feeds data or uses another
        // sink must swap it before the call, as a wrong object would be cast blindly.
        srvr->pri_cb = &sink;
    }
    // Runs before the members are destroyed, so the server and the directory names still exist
    // while the stores shut down.
    void TearDown() override { EXPECT_EQ(ZabCSSM_Shutdown(srvr.get()), ZABCS_OKAY); }
    std::string CacheFile(const char* kind, const char* name) {
        return cache + "/data/G1/" + kind + "/" + name;
    }
    // Writes the file without going through the store. The directory is made here because SetUp
    // makes the kind directories on the volume alone.
    void PutCache(const char* kind, const char* name, const std::string& d) {
        std::filesystem::create_directories(cache + "/data/G1/" + kind);
        WriteFile(CacheFile(kind, name), d);
    }

    // Members are built in this order: cache and vol need tmp, and srvr needs both paths. Moving
    // one ahead of what it uses would read an object not yet built.
    TempDir tmp{"kelcssm"};
    std::string cache = tmp / "cache";
    // Ends with a slash, so names are appended directly; cache has none, which is why CacheFile
    // adds one.
    std::string vol = (tmp / "vol") + "/";
    keldb_test::ServerPtr srvr = keldb_test::LocalServer(cache + "," + vol);
    kel_test::ScopedEnv console{"KEL_CONSOLE", (tmp / "console").c_str()};
    keldbstore_test::Messages msgs;
    ZabApplGroup ag{};
    ZabStorageNode node{};
    Sink sink;
};

TEST(SMClientCodes, StoreResultsMapOntoLayerCodes) {
    // Codes 2, 6 and -1 all end in ZABCS_FAILED, so a value without a meaning of its own is still
    // an error.
    const std::pair<int32_t, ZabCS> table[] = {
        {0, ZABCS_OKAY},      {1, ZABCS_CANCEL},        {2, ZABCS_FAILED}, {3, ZABCS_EXISTS},
        {4, ZABCS_NOT_EXIST}, {5, ZABCS_NOT_AVAILABLE}, {6, ZABCS_FAILED}, {-1, ZABCS_FAILED}};
    for (auto [sm, cs] : table) EXPECT_EQ(ZabSM_ProcessSMRC(sm), cs) << sm;
}

TEST(SMClientNames, DigitAtTheEndNamesAResource) {
    EXPECT_EQ(ZabCSSM_IsDoc("12345"), 0);
    // The last character decides: this name has letters in it but ends in 9. A null or empty name
    // has no last digit and counts as a document.
    EXPECT_EQ(ZabCSSM_IsDoc("1FAA9"), 0);
    EXPECT_EQ(ZabCSSM_IsDoc("1FAA"), 1);
    EXPECT_EQ(ZabCSSM_IsDoc(nullptr), 1);
    EXPECT_EQ(ZabCSSM_IsDoc(""), 1);
}

TEST_F(SMClient, CachedDocumentWindowComesFromTheCacheOnly) {
    const std::string obj = Pattern(300000);  // more than one store read
    PutCache("DOC", "1FAA", obj);
    // The mask goes in as the places to look and comes out as the place that supplied the object,
    // so a later call that wants the same places has to set it again.
    ZabSMMask mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI;
    // The name carries a trailing "$" while the file is called 1FAA, so the mark is not part of
    // the stored name. Offset 0 and length 0 ask for the whole object.
    ASSERT_EQ(
        ZabCSSM_ObjectRetrieve(srvr.get(), &ag, &node, nullptr, &mask, "1FAA$", nullptr, 0, 0, Sink::Func),
        ZABCS_OKAY);
    EXPECT_EQ(mask, ZABSM_MASK_CACHE);
    EXPECT_EQ(sink.data, obj);
    EXPECT_EQ(sink.ends, 1);

    // A window of the expanded data through the pipeline, from the cache though the mask is reset.
    ZabDocHandle h{};
    // The handle describes the window and the stored object separately: off and len select bytes
    // 100 to 149, while comp_len is the full 300000 bytes.
    std::strcpy(h.name, "1FAA");
    h.off = 100;
    h.len = 50;
    h.comp_len = static_cast<uint32_t>(obj.size());
    h.comp_type = 'N';
    ZabDoc doc{};
    doc.handle = &h;
    ZabAppl appl{};
    appl.doc_type = 'A';
    Sink w;
    srvr->pri_cb = &w;
    ASSERT_EQ(ZabCSSM_DocGet(srvr.get(), &ag, &appl, &node, &doc, 'A', 'N', nullptr, &mask, Sink::Func),
              ZABCS_OKAY);
    EXPECT_EQ(mask, ZABSM_MASK_CACHE);
    EXPECT_EQ(w.data, obj.substr(100, 50));
    // The caller's pointer must be in place again after the call, since the next callback would
    // otherwise get the wrong object.
    EXPECT_EQ(srvr->pri_cb, &w);
    // Another wanted type fails without reading anything.
    Sink none;
    srvr->pri_cb = &none;
    EXPECT_EQ(ZabCSSM_DocGet(srvr.get(), &ag, &appl, &node, &doc, 'P', 'N', nullptr, &mask, Sink::Func),
              ZABCS_FAILED);
    EXPECT_EQ(none.calls, 0);
}

TEST_F(SMClient, StartedStoresDecideWhereToLook) {
    ZabSMHandle* sm = srvr->con_info.u.local.pri_sm;
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->flags, ZABSM_FLAG_CACHE | ZABSM_FLAG_SMS);
    // A server whose volume store is not started cannot read from a node.
    WriteFile(vol + "data/G1/DOC/3CCD", "on the volume");
    // The file is on the volume, so it is the cleared flag and not a missing object that makes the
    // read fail.
    sm->flags &= ~ZABSM_FLAG_SMS;
    ZabSMMask mask = 0x17;
    EXPECT_EQ(
        ZabCSSM_ObjectRetrieve(srvr.get(), &ag, &node, nullptr, &mask, "3CCD", nullptr, 0, 0, Sink::Func),
        ZABCS_FAILED);
    EXPECT_TRUE(msgs.Has("cache only"));
    // Put back so that TearDown shuts down with the flags the start left.
    sm->flags |= ZABSM_FLAG_SMS;
    // A remote server has no stores of its own.
    ZabServer remote{};
    remote.con_info.type = 2;
    EXPECT_EQ(ZabCSSM_Startup(&remote), ZABCS_OKAY);
    EXPECT_EQ(ZabCSSM_Shutdown(&remote), ZABCS_OKAY);
}

TEST_F(SMClient, ZlibObjectExpandsToPlainBytes) {
    const std::string obj = Pattern(500000);
    PutCache("DOC", "2BBB", Zlib(obj));
    ZabDocHandle h{};
    std::strcpy(h.name, "2BBB");
    // The stored length is left at 0 and the handle gives no window, so the expansion has to run
    // to the end of the data without knowing a size.
    h.comp_len = 0;
    h.comp_type = 'O';
    ZabDoc doc{};
    doc.handle = &h;
    ZabAppl appl{};
    appl.doc_type = 'L';
    ZabSMMask mask = 0;
    // No node is given, so the bytes can come from the cache alone, although the mask starts at 0.
    ASSERT_EQ(ZabCSSM_DocGet(srvr.get(), &ag, &appl, nullptr, &doc, 'L', 'N', nullptr, &mask, Sink::Func),
              ZABCS_OKAY);
    EXPECT_EQ(sink.data, obj);
}

TEST_F(SMClient, MissingDocumentGoesToTheNodeOrFails) {
    WriteFile(vol + "data/G1/DOC/3CCC", "from the volume");
    ZabSMMask mask = 0x17;
    ASSERT_EQ(
        ZabCSSM_ObjectRetrieve(srvr.get(), &ag, &node, nullptr, &mask, "3CCC", nullptr, 0, 0, Sink::Func),
        ZABCS_OKAY);
    EXPECT_EQ(mask, ZABSM_MASK_PRI);
    EXPECT_EQ(sink.data, "from the volume");
    EXPECT_FALSE(std::filesystem::exists(CacheFile("DOC", "3CCC")));  // documents are not cached on read

    // Set again because the first read replaced it with ZABSM_MASK_PRI.
    mask = 0x17;
    // With no node there is nowhere left to look and the result is ZABCS_FAILED. The same name
    // with a node, below, gives ZABCS_NOT_EXIST, because that node was asked and does not have it.
    EXPECT_EQ(
        ZabCSSM_ObjectRetrieve(srvr.get(), &ag, nullptr, nullptr, &mask, "4DDD", nullptr, 0, 0, Sink::Func),
        ZABCS_FAILED);
    EXPECT_TRUE(msgs.Has("4DDD"));
    mask = 0;
    EXPECT_EQ(
        ZabCSSM_ObjectRetrieve(srvr.get(), &ag, &node, nullptr, &mask, "4DDD", nullptr, 0, 0, Sink::Func),
        ZABCS_NOT_EXIST);
}

TEST_F(SMClient, ResourceReadFromTheNodeIsCached) {
    WriteFile(vol + "data/G1/RES/77", "resource bytes");
    ZabResHandle res{};
    // The number becomes the object's name, so 77 is read from RES/77 and the cached copy gets the
    // same name.
    res.rid = 77;
    res.comp_type = 'N';
    ZabSMMask mask = 0;
    ASSERT_EQ(ZabCSSM_ResGet(srvr.get(), &ag, &node, 'N', &res, &mask, Sink::Func), ZABCS_OKAY);
    // The mask tells where this read found the bytes, even though a copy is in the cache by now.
    EXPECT_EQ(mask, ZABSM_MASK_PRI);
    EXPECT_EQ(sink.data, "resource bytes");
    EXPECT_EQ(ReadFile(CacheFile("RES", "77")), "resource bytes");
}

TEST_F(SMClient, WindowBeyondTheObjectFails) {
    // Five bytes are stored and the window runs from 2 to 12, so just "ort" could be given. The
    // check below makes sure that this partial window is not delivered before the failure.
    PutCache("DOC", "5EEE", "short");
    ZabSMMask mask = ZABSM_MASK_CACHE;
    EXPECT_NE(
        ZabCSSM_ObjectRetrieve(srvr.get(), &ag, nullptr, nullptr, &mask, "5EEE", nullptr, 2, 10, Sink::Func),
        ZABCS_OKAY);
    EXPECT_EQ(sink.data.find("ort"), std::string::npos);
}

TEST_F(SMClient, StoreRecompressesWithEveryOwnership) {
    const std::string obj = Pattern(200000);
    // The names repeat in each round, so the second and third store meet an existing object. They
    // must succeed and leave the data once, not appended.
    for (int mode : {0, 1, -1}) {
        // Unchanged bytes too: they pass without transcoding and a lent chunk is copied.
        Feeder plain;
        plain.data = obj;
        // Splits the 200000 bytes into 70001, 70001 and 59998, followed by the empty chunk that
        // ends them.
        plain.chunk = 70001;
        plain.mode = mode;
        srvr->pri_cb = &plain;
        ZabSMMask pmask = ZABSM_MASK_CACHE;
        unsigned long pstored = 0;
        ASSERT_EQ(ZabCSSM_ObjectStore(srvr.get(), &ag, nullptr, nullptr, &pmask, "6FFE", 'N', 'N', 0,
                                      &pstored, Feeder::Func),
                  ZABCS_OKAY);
        EXPECT_EQ(pmask, ZABSM_MASK_CACHE);
        EXPECT_EQ(ReadFile(CacheFile("DOC", "6FFE")), obj) << mode;
        Feeder f;
        f.data = obj;
        f.chunk = 70001;
        f.mode = mode;
        srvr->pri_cb = &f;
        ZabSMMask mask = ZABSM_MASK_CACHE;
        unsigned long stored = 0;
        ASSERT_EQ(ZabCSSM_ObjectStore(srvr.get(), &ag, nullptr, nullptr, &mask, "6FFF", 'N', 'O', 0, &stored,
                                      Feeder::Func),
                  ZABCS_OKAY)
            << mode;
        const std::string file = ReadFile(CacheFile("DOC", "6FFF"));
        // The count is that of the bytes written after compression, not of the bytes fed in.
        EXPECT_EQ(stored, file.size());
        EXPECT_EQ(Unzlib(file, obj.size()), obj) << mode;
    }
    Feeder bad;
    bad.data = obj;
    // The feeder gives 2 on its first call, and the store has to pass that on as ZABCS_CANCEL.
    bad.mode = 2;
    srvr->pri_cb = &bad;
    ZabSMMask mask = ZABSM_MASK_CACHE;
    unsigned long stored = 0;
    EXPECT_EQ(ZabCSSM_ObjectStore(srvr.get(), &ag, nullptr, nullptr, &mask, "7GGG", 'N', 'N', 0, &stored,
                                  Feeder::Func),
              ZABCS_CANCEL);
}

TEST_F(SMClient, FailedArchiveStoreRollsBackTheCachedCopy) {
    // Volumes are read-only: the node's copy fails after the cache took its copy.
    Feeder f;
    f.data = "some document";
    srvr->pri_cb = &f;
    // Both places are asked for, and the cached copy may stay just if the node's copy succeeds as
    // well.
    ZabSMMask mask = ZABSM_MASK_CACHE | ZABSM_MASK_PRI;
    unsigned long stored = 0;
    EXPECT_EQ(ZabCSSM_ObjectStore(srvr.get(), &ag, &node, nullptr, &mask, "8HHH", 'N', 'N', 0, &stored,
                                  Feeder::Func),
              ZABCS_FAILED);
    EXPECT_FALSE(std::filesystem::exists(CacheFile("DOC", "8HHH")));

    // Nothing left to store in.
    mask = ZABSM_MASK_PRI;
    // The mask names the node's store but the node is null, so no place remains and the call must
    // fail instead of reporting a store that did not happen.
    EXPECT_EQ(ZabCSSMP_Store(srvr.get(), &ag, nullptr, nullptr, &mask, "8HHH", "x", 1, 0), ZABCS_FAILED);
    EXPECT_TRUE(msgs.Has("8HHH"));
}

TEST_F(SMClient, DeleteRemovesFromTheCache) {
    PutCache("DOC", "9AAA", "a");
    PutCache("DOC", "9AAB", "b");
    unsigned long n = 0;
    // The pattern matches both names, and n returns how many objects were removed.
    EXPECT_EQ(ZabCSSM_Delete(srvr.get(), &ag, nullptr, "9AA*", &n), ZABCS_OKAY);
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(std::filesystem::exists(CacheFile("DOC", "9AAA")));
    // The object is already gone, and deleting it again is still ZABCS_OKAY, so a delete can be
    // repeated.
    EXPECT_EQ(ZabCSSM_Delete(srvr.get(), &ag, &node, "9AAA", &n), ZABCS_OKAY);
}

TEST_F(SMClient, InMemoryObjectRoundTrip) {
    InMemoryHandle mem{};
    // Two pointers are chained: the server's pri_cb is the memory source, and the source's own
    // pri_cb is the sink that ends up with the data.
    mem.pri_cb = &sink;
    const std::string obj = Pattern(1000);
    mem.buf = static_cast<char*>(std::malloc(obj.size()));
    std::memcpy(mem.buf, obj.data(), obj.size());
    mem.off = 0;
    mem.len = obj.size();
    srvr->pri_cb = &mem;
    // Offset 10 and length 20 select bytes 10 to 29 of the 1000. Both types are 'N', so nothing is
    // expanded.
    ASSERT_EQ(ZabCSSMP_DataGet(srvr.get(), &ag, nullptr, nullptr, nullptr, "X", nullptr, 10, 20, 0, 0, 'N',
                               'N', nullptr, InMemorySaveFunc, Sink::Func),
              ZABCS_OKAY);
    EXPECT_EQ(sink.data, obj.substr(10, 20));

    // The buffer still belongs to the test after the read; the call must not have freed it.
    std::free(mem.buf);
}

// The pipeline's ownership rules: every input ownership (kept by the source, handed over, lent)
// against a consumer that takes or leaves each buffer, passing through and transcoding. The
// sanitizers catch a leak, a double free or a read of a freed or lent buffer.
struct TableSink {
    std::string data;
    bool take = false;
    // The sink needs the pipeline's handle, because the answer to who may free a buffer changes
    // with each delivery and is held in cur_use_buf.
    DataProcessHandle* h = nullptr;
    static int Func(void* cb, char* buf, uint32_t len) {
        auto* s = static_cast<TableSink*>(cb);
        // Copied before the free below, after which buf must not be touched.
        s->data.append(buf, len);
        if (s->take && s->h->cur_use_buf != -1) {  // a lent buffer is never the consumer's
            std::free(buf);
            return 0;
        }
        return 1;
    }
};

TEST(SMClientPipeline, OwnershipTable) {
    // In pieces of 65536 the plain data makes six full pieces and a last one of 6784 bytes, so a
    // short final piece is covered too.
    const std::string plain = Pattern(400000);
    const std::string packed = Zlib(plain);
    for (bool transcode : {false, true}) {
        const std::string& in = transcode ? packed : plain;
        for (int own : {0, 1, -1}) {
            for (bool take : {false, true}) {
                ZabServer srvr{};
                TableSink sink;
                sink.take = take;
                srvr.pri_cb = &sink;
                DataProcessHandle* h = nullptr;
                ASSERT_EQ(
                    ZabCSSMP_DataProcessInit(&srvr, transcode ? 'O' : 'N', 'N', 0, 0, TableSink::Func, &h),
                    ZABCS_OKAY);
                // The handle exists just after the init, and the sink reads it at its first
                // delivery, so it must be set before any data goes in.
                sink.h = h;
                std::vector<char> lent;
                for (size_t at = 0; at < in.size(); at += 65536) {
                    const size_t n = std::min<size_t>(65536, in.size() - at);
                    char* buf;
                    // A buffer that is handed over has to come from malloc, since the pipeline or
                    // the sink will free it. In the other two cases the vector keeps the memory
                    // and nobody else may free it.
                    if (own == 1) {
                        buf = static_cast<char*>(std::malloc(n));
                    } else {
                        lent.assign(n, '\0');
                        buf = lent.data();
                    }
                    std::memcpy(buf, in.data() + at, n);
                    // Set before the piece goes in, because it says who owns that buffer.
                    h->use_in_buf = own;
                    ZabCSSMP_DataProcess(h, buf, static_cast<uint32_t>(n));
                    // The pattern has no '#', so a pipeline that still reads the old buffer spoils
                    // the result. A buffer handed over is left alone, as it may already be freed.
                    if (own != 1) std::memset(lent.data(), '#', n);  // the source reuses its buffer
                }
                // The null buffer with length 0 marks the end of the input, and it has to come
                // before the handle is given up.
                ZabCSSMP_DataProcess(h, nullptr, 0);
                EXPECT_EQ(ZabCSSMP_DataProcessTerm(h), ZABCS_OKAY);
                EXPECT_EQ(sink.data == plain, true) << transcode << " " << own << " " << take;
            }
        }
    }
}

TEST_F(SMClient, InMemoryObjectsGoInAndOut) {
    // A store fed from memory lends the object once.
    InMemoryHandle put{};
    const std::string obj = Pattern(5000);
    std::vector<char> held(obj.begin(), obj.end());
    // Points into the vector's own storage, so a store that freed this buffer would break the
    // heap.
    put.buf = held.data();
    put.len = held.size();
    srvr->pri_cb = &put;
    ZabSMMask mask = ZABSM_MASK_CACHE;
    unsigned long stored = 0;
    ASSERT_EQ(ZabCSSM_ObjectStore(srvr.get(), &ag, nullptr, nullptr, &mask, "2MEM", 'N', 'O', 0, &stored,
                                  InMemoryPutFunc),
              ZABCS_OKAY);
    // And read back into memory, expanded.
    InMemoryHandle got{};
    // Starts without a buffer. The get function provides one, which the test frees at the end.
    srvr->pri_cb = &got;
    ZabDocHandle h{};
    std::strcpy(h.name, "2MEM");
    h.comp_type = 'O';
    ZabDoc doc{};
    doc.handle = &h;
    ZabAppl appl{};
    appl.doc_type = 'L';
    // Asks for 'N' from an object stored as 'O', so the result matches just if both conversions
    // work. The mask is the one the store left behind.
    ASSERT_EQ(
        ZabCSSM_DocGet(srvr.get(), &ag, &appl, nullptr, &doc, 'L', 'N', nullptr, &mask, InMemoryGetFunc),
        ZABCS_OKAY);
    EXPECT_EQ(std::string(got.buf, got.len), obj);
    std::free(got.buf);
}

TEST_F(SMClient, AppendLeavesTheObjectWhenTheCacheRefuses) {
    PutCache("DOC", "3APP", "old");
    ZabDocHandle h{};
    std::strcpy(h.name, "3APP");
    Feeder f;
    f.data = "more";
    srvr->pri_cb = &f;
    // The cache holds the object but does not take the append. The failure must leave "old" as it
    // was, not a half-written or joined file.
    EXPECT_EQ(ZabCSSM_ObjectAppend(srvr.get(), &ag, nullptr, nullptr, &h, 0, 'N', 'N', Feeder::Func),
              ZABCS_FAILED);
    EXPECT_EQ(ReadFile(CacheFile("DOC", "3APP")), "old");
}

TEST(SMClientAnnotation, KnownMarkIsNotAsked) {
    ZabServer lib{};  // not connected: asking would fail
    ZabDocHandle h{};
    char ann = 0;
    // The mark is already in the handle, so the answer comes from there and an unconnected server
    // does no harm.
    h.annot = 'Y';
    EXPECT_EQ(CheckDocAnnotation(&lib, "ids", 5, &h, &ann), ZABCS_OKAY);
    EXPECT_EQ(ann, 'Y');
    h.annot = 0;
    // With no mark and a null second argument there is nothing to ask about: the result is
    // ZABCS_OKAY and the mark stays 0.
    EXPECT_EQ(CheckDocAnnotation(&lib, nullptr, 5, &h, &ann), ZABCS_OKAY);
    EXPECT_EQ(ann, 0);
    // Now the mark is unknown and the second argument is given, so the server has to be asked,
    // which fails here. This proves that the two calls above did not ask.
    EXPECT_NE(CheckDocAnnotation(&lib, "ids", 5, &h, &ann), ZABCS_OKAY);
}

#ifdef KELCSSM_EXITS_STAGED
// The external-cache exit hands the whole object: the window is cut out of it, the exit is asked
// once, and an object too short for the window fails instead of giving bytes from elsewhere.
TEST_F(SMClient, ExternalCacheWindow) {
    const std::string obj = Pattern(200);
    std::filesystem::create_directories(tmp / "ext/G1");
    WriteFile(tmp / "ext/G1/4EXT", obj);
    // The window needs bytes 100 to 149 and this object ends at 120, so 20 bytes exist and 30 are
    // missing.
    WriteFile(tmp / "ext/G1/5EXT", obj.substr(0, 120));
    kel_test::ScopedEnv dir{"KEL_TEST_SMXC_DIR", (tmp / "ext").c_str()};
    kel_test::ScopedEnv log{"KEL_TEST_EXIT_LOG", (tmp / "exit.log").c_str()};
    ag.type = 0x08;
    ag.sm_cache_exp_doc = -1;
    ZabDocHandle h{};
    std::strcpy(h.name, "4EXT");
    ZabDoc doc{};
    doc.handle = &h;
    ZabSMMask mask = 0x17;
    ASSERT_EQ(ZabCSSMP_ObjectRetrieve(srvr.get(), &ag, nullptr, nullptr, &mask, &doc, "4EXT", nullptr, 100,
                                      50, Sink::Func),
              ZABCS_OKAY);
    EXPECT_EQ(mask, ZABSM_MASK_EXT_CACHE);
    EXPECT_EQ(sink.data, obj.substr(100, 50));
    const std::string seen = ReadFile(tmp / "exit.log");
    // The first and the last position are equal when the name is in the log no more than once, so
    // a second call of the exit would show.
    EXPECT_EQ(seen.find("SMEXTCAC"), seen.rfind("SMEXTCAC"));

    // A fresh sink, because the first one already holds 50 bytes and could not show that nothing
    // was delivered.
    Sink short_sink;
    srvr->pri_cb = &short_sink;
    std::strcpy(h.name, "5EXT");
    // The first read left the external cache's bit alone in the mask, so the places to look are
    // set again.
    mask = 0x17;
    EXPECT_EQ(ZabCSSMP_ObjectRetrieve(srvr.get(), &ag, nullptr, nullptr, &mask, &doc, "5EXT", nullptr, 100,
                                      50, Sink::Func),
              ZABCS_FAILED);
    EXPECT_EQ(short_sink.data, "");
}
#endif

}  // namespace
