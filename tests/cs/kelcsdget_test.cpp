// Retrieval on a local archive written by the test: whole documents from the cache and from a node's
// volume with their locations, further segments of a document stored in segments, resources and
// resource handles, the rights of each request, object names that must not become paths, printer
// options, string lengths and server files from the print directories; a remote retrieval and the
// server's string length through the scripted peer. zlib reads and writes the 'O' data.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "kelcs_fakes.h"
#include "kelcsdoc.h"
#include "kelcsfol_testutil.h"
#include "kelcsget.h"

namespace {

using namespace kelcsfol_test;

// compress takes n as the room in out and gives back the length it really wrote, so out starts at
// compressBound's worst case and is cut afterwards. A zlib error is recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::string Zlib(const std::string& in) {
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                       in.size()),
              Z_OK);
    out.resize(n);
    return out;
}

// The buffer has one byte more than the expected size. A stream that expands one byte too far then
// comes back longer and fails the caller's comparison, and one that expands further still makes
// uncompress itself report an error.
std::string Unzlib(const std::string& in, size_t size) {
    std::string out(size + 1, '\0');
    uLongf n = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                         in.size()),
              Z_OK);
    out.resize(n);
    return out;
}

// The peer's test document: n numbered lines.
std::string Statement(int n) {
    std::string s;
    char line[96];
    for (int64_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "line %06lld of the monthly statement, account %07lld\n",
                      static_cast<long long>(i), static_cast<long long>(i * 7919 * 7919 % 9999991));
        s += line;
    }
    return s;
}

// Collects delivered data; takes every other buffer (answer 0) to run both ownership roads.
struct Sink {
    std::string data;
    int calls = 0, ends = 0;
    static int Func(void* cb, char* buf, uint32_t len) {
        auto* s = static_cast<Sink*>(cb);
        // A call with length 0 marks the end of the data. It is counted apart from the data calls
        // and its buffer is neither read nor freed.
        if (len == 0) {
            ++s->ends;
            return 1;
        }
        s->data.append(buf, len);
        // The first, third and further odd calls free the buffer and answer 0; the others answer 1
        // and leave it to the caller. The bytes are copied before this, so data stays valid either
        // way, and the buffer must come from malloc because free releases it.
        if ((s->calls++ % 2) == 0) {
            std::free(buf);
            return 0;
        }
        return 1;
    }
};

// The group record handed to the fake group query. grp points into the flds and appls arrays of
// the same object, so a copy of this struct would still point at the original; the fixture
// therefore keeps one as a member and passes its address.
struct SysLogGroup {
    ZabFieldFixedInfo flds[8] = {};
    ZabAppl appls[1] = {};
    ZabApplGroup grp = {};
    SysLogGroup() {
        std::snprintf(grp.name, sizeof grp.name, "System Log");
        grp.agid = 5001;
        flds[1].type = 'S';
        grp.flds = flds;
        grp.flds_num = 8;
        appls[0].alias.str = const_cast<char*>("T");
        grp.appls = appls;
        grp.appl_num = 1;
    }
};

class RetrieveTest : public ::testing::Test {
  protected:
    // Each test gets its own directory tree, catalog and logged-on local server. The steps depend
    // on each other: the tree exists before the catalog is seeded, and text_ and zdata_ are filled
    // before Doc reads their sizes.
    void SetUp() override {
        ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_) != nullptr);
        root_ = MakeTree(tmp_);
        // The trailing slash matters, because Put and the line that writes the volume file join
        // names to this path without a separator.
        vol_ = tmp_ / "vol/";
        mkdir((tmp_ / "kel").c_str(), 0750);
        mkdir(vol_.c_str(), 0750);
        kel_test::WriteFile(vol_ + "volume", "SETA\n2\n");
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        kel_test::WriteFile(tmp_ / "KEL.INI", "[PATHS]\r\nKEL=" + (tmp_ / "kel") + "\r\n");
        setenv("KEL_CONSOLE", (tmp_ / "console").c_str(), 1);
        // The lambda stops at the first group that cannot be added and returns that code, so the
        // assertion shows the failure itself instead of a later effect of it.
        ASSERT_EQ(
            Seed(root_,
                 [](ZabServer* s) {
                     // Letters: everyone views, group 80001 also adds. NoView: nothing. PrintOnly: print.
                     ZabCS rc = AddGroup(s, 10, "Letters", {{"acct", 'S', false, {}}}, {},
                                         {{0, 0x1, 0x1, 0x3}, {80001, 0x1, 0x3, 0x3}});
                     if (rc == ZABCS_OKAY)
                         rc = AddGroup(s, 30, "NoView", {{"acct", 'S', false, {}}}, {}, {{0, 0x1, 0x0, 0x0}});
                     if (rc == ZABCS_OKAY)
                         rc = AddGroup(s, 40, "PrintOnly", {{"acct", 'S', false, {}}}, {},
                                       {{0, 0x1, 0x10, 0x0}});
                     return rc;
                 }),
            ZABCS_OKAY);
        LocalHandle(&srvr_, root_);
        // The node volumes follow the catalog root in the server's directory list.
        char section[64];
        ZabCFG_GetSectionName("T", section, sizeof section);
        ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", (root_ + "," + vol_).c_str(),
                                                &srvr_.con_info.u.local.yb_cfg);
        LogOn(&srvr_, 7, kUserIds, 0);
        // The ports are shared by the whole process. They are saved before the first override so
        // that TearDown can put them back for the next test, and the fakes' record is emptied for
        // the same reason.
        saved_ = ZabCSP_GetPorts();
        kelcs_fakes::R() = kelcs_fakes::Record{};
        kelcs_fakes::R().group = &syslog_.grp;
        ZabCSP_GetPorts().appl_grp_query = kelcs_fakes::ApplGroupQuery;
        ZabCSP_GetPorts().doc_add = kelcs_fakes::DocAdd;
        // Every command resolves to /bin/true, which exits at once with success, so no real
        // program is needed in the test tree.
        ZabCSP_GetPorts().command_path = [](KelYBCommand, char* path, size_t n) {
            return std::snprintf(path, n, "/bin/true");
        };

        grp_ = Group(10, "Letters");
        flds_.type = 'S';
        flds_.info.str.len = 8;
        flds_.mask = 0x20;
        std::strcpy(flds_.db_name, "acct");
        grp_.flds = &flds_;
        grp_.flds_num = 1;
        appl_.aid = 1;
        std::strcpy(appl_.name, "App 1");
        appl_.doc_type = 'L';
        acct_[0].str = const_cast<char*>("A0001");
        // The same text serves as the expected output and, compressed, as the stored object. 1FAA
        // goes into the cache only; tests that need an object on the volume write their own.
        text_ = Statement(4000);
        zdata_ = Zlib(text_);
        Put("DOC", "1FAA", zdata_);
        doc_ = Doc(&own_, "1FAA");

        // The storage set holds this one node, number 3. A document reaches the volume through it
        // when its handle has pri_nid 3; any other number finds no node in the set.
        node_.nid = 3;
        std::strcpy(node_.name, "N.SETA");
        std::strcpy(node_.logon, "2");
        node_.status = 0x01 | 0x04 | 0x08;
        sset_.sid = 5;
        sset_.type = 'L';
        sset_.node_num = 1;
        sset_.nodes = &node_;
    }
    // The working directory is left here, while the temporary tree still exists: tmp_ is a member
    // and is destroyed only after TearDown has run.
    void TearDown() override {
        ZabMSGP_ReapExits(1);
        ZabCSP_GetPorts() = saved_;
        ReleaseHandle(&srvr_);
        unsetenv("KEL_CONSOLE");
        ASSERT_EQ(chdir(old_cwd_), 0);
    }
    // Builds a zeroed group whose agid_name is the letter A and the number, so 10 gives "A10".
    // That is the directory Put writes to, which is how a retrieval for grp_ finds the objects.
    static ZabApplGroup Group(ZabAgid agid, const char* name) {
        ZabApplGroup g{};
        g.agid = agid;
        std::strcpy(g.name, name);
        std::snprintf(g.agid_name, sizeof g.agid_name, "A%d", static_cast<int>(agid));
        return g;
    }
    // An object of group A10 in the cache (root) or on the volume.
    void Put(const char* kind, const char* name, const std::string& data, bool on_volume = false) {
        const std::string dir = (on_volume ? vol_ : root_) + "data/A10/" + kind;
        // mkdir creates one level at a time, so the parents come first. The results are ignored
        // because the directories already exist from the second object on; a real failure shows up
        // when the file is written.
        mkdir(((on_volume ? vol_ : root_) + "data").c_str(), 0750);
        mkdir(((on_volume ? vol_ : root_) + "data/A10").c_str(), 0750);
        mkdir(dir.c_str(), 0750);
        kel_test::WriteFile(dir + "/" + name, data);
    }
    // A document whose handle h names the zlib object name holding text_.
    ZabDoc Doc(ZabDocHandle* h, const char* name) {
        *h = ZabDocHandle{};
        // The result borrows h and acct_, so h must outlive the document. The lengths are those of
        // text_ and zdata_ whatever the name is, and the mark '?' is a value no test expects back,
        // so a retrieval that sets it can be seen.
        std::snprintf(h->name, sizeof h->name, "%s", name);
        h->len = static_cast<uint32_t>(text_.size());
        h->comp_len = static_cast<uint32_t>(zdata_.size());
        h->comp_type = 'O';
        h->annot = '?';
        ZabDoc d{};
        d.flds = acct_;
        d.handle = h;
        return d;
    }
    // Sink::Func casts its first argument to a Sink, so pri_cb must point at one before the call.
    // Tests that call the library directly have to set it themselves.
    ZabCS Get(ZabApplGroup* g, ZabDoc* d, Sink* sink, char comp_type = 'N', char ann_type = 'N',
              ZabStorageSet* sset = nullptr, ZabLargeObject* lo = nullptr, int32_t seg = 0) {
        srvr_.pri_cb = sink;
        return ZabCS_DocGet(&srvr_, g, &appl_, sset, d, nullptr, 'L', comp_type, ann_type, Sink::Func, lo,
                            seg);
    }

    char old_cwd_[4096];
    kel_test::TempDir tmp_{"kelcsdget"};
    std::string root_, vol_;
    ZabServer srvr_;
    ZabCSP_Ports saved_;
    SysLogGroup syslog_;
    ZabApplGroup grp_{};
    ZabFieldFixedInfo flds_{};
    ZabAppl appl_{};
    ZabField acct_[1] = {};
    std::string text_, zdata_;
    ZabDocHandle own_{};
    ZabDoc doc_{};
    ZabStorageNode node_{};
    ZabStorageSet sset_{};
};

TEST_F(RetrieveTest, AWholeDocumentFromTheCacheExpandedOrAsZlibWithItsLocationAndMark) {
    Sink plain;
    ASSERT_EQ(Get(&grp_, &doc_, &plain, 'N', 'Y'), ZABCS_OKAY);
    EXPECT_TRUE(plain.data == text_);
    EXPECT_EQ(doc_.location, 1);
    // Asked for its notes, the document learns it has none.
    EXPECT_EQ(own_.annot, 'N');

    Sink packed;
    // Cleared because the first retrieval left 1 here; without this the check below would pass
    // even if the second call set nothing.
    doc_.location = 0;
    ASSERT_EQ(Get(&grp_, &doc_, &packed, 'O'), ZABCS_OKAY);
    EXPECT_TRUE(Unzlib(packed.data, text_.size()) == text_);
    EXPECT_EQ(doc_.location, 1);
    // grp_.log is zero in this test, so neither retrieval may leave a log message. The next test
    // sets 0x2 and expects exactly one.
    EXPECT_TRUE(kelcs_fakes::R().docs.empty());
}

TEST_F(RetrieveTest, ADocumentOnTheNodesVolumeComesFromTheArchiveStoreAndIsLogged) {
    ZabDocHandle h{};
    ZabDoc d = Doc(&h, "2FAA");
    h.pri_nid = 3;
    // The object is written to the volume and not to the cache, so the cache cannot answer and the
    // location must be 2 instead of 1.
    Put("DOC", "2FAA", zdata_, true);
    grp_.log = 0x2;
    Sink sink;
    ASSERT_EQ(Get(&grp_, &d, &sink, 'N', 'N', &sset_), ZABCS_OKAY);
    EXPECT_TRUE(sink.data == text_);
    EXPECT_EQ(d.location, 2);
    ASSERT_EQ(kelcs_fakes::R().docs.size(), 1u);
    const std::string& msg = kelcs_fakes::R().docs[0].text;
    // rfind with position 0 matches only at the start of the message. The text is checked in two
    // parts because the time between them differs on every run.
    EXPECT_EQ(
        msg.rfind("ApplGroup DocGet: Name(Letters) Agid(10) ApplName(App 1) Aid(1) NodeName(N.SETA) Nid(3) "
                  "Server(-LOCAL-) Time(",
                  0),
        0u)
        << msg;
    EXPECT_NE(msg.find(") Flds('A0001')"), std::string::npos) << msg;
    EXPECT_TRUE(kelcs_fakes::R().docs[0].has_hndl);
    // A node the set does not hold: nothing is streamed.
    h.pri_nid = 9;
    Sink none;
    EXPECT_EQ(Get(&grp_, &d, &none, 'N', 'N', &sset_), ZABCS_NOT_EXIST);
    EXPECT_EQ(none.calls, 0);
}

TEST_F(RetrieveTest, RightsAndNamesAreCheckedBeforeAnythingIsRead) {
    // The rights are the session's from the catalog, whatever the record claims.
    ZabApplGroup noview = Group(30, "NoView");
    // The caller's record claims every document right while the catalog row for group 30 grants
    // none. The refusal shows that the claim is not used.
    noview.id_info.doc_perms = 0xFF;
    Sink sink;
    EXPECT_EQ(Get(&noview, &doc_, &sink), ZABCS_PERMISSIONS);
    ZabResHandle res{};
    res.rid = 77;
    res.agid = 30;
    res.comp_type = 'N';
    srvr_.pri_cb = &sink;
    EXPECT_EQ(ZabCS_ResGet(&srvr_, &noview, nullptr, 'N', &res, Sink::Func), ZABCS_PERMISSIONS);
    EXPECT_EQ(sink.calls, 0);

    // One name for each way out of the directory or out of the allowed form: the parent directory,
    // a slash, an empty name, a dot inside the name and a backslash. They give ZABCS_FAILED,
    // unlike the missing right above, and deliver no data.
    const char* names[] = {"..", "1F/A", "", "1F.A", "A\\B"};
    for (const char* n : names) {
        ZabDocHandle h{};
        ZabDoc d = Doc(&h, n);
        Sink s;
        EXPECT_EQ(Get(&grp_, &d, &s), ZABCS_FAILED) << n;
        EXPECT_EQ(s.calls, 0) << n;
    }
    ZabApplGroup bad = grp_;
    // The group's own directory name becomes part of the path as well, so it is held to the same
    // rule as the object name.
    std::strcpy(bad.agid_name, "..");
    EXPECT_EQ(Get(&bad, &doc_, &sink), ZABCS_FAILED);
    EXPECT_EQ(sink.calls, 0);
}

TEST_F(RetrieveTest, SegmentHandlesTakeTheEntryAndItsNameWhereItFits) {
    // Entries are spread over arrays of two and numbered from segment 1. Segment 3 is index 2,
    // which is array 2 / 2 = 1, entry 2 % 2 = 0: "CA" at offset 50. With segs_num 4 the valid
    // segments are 1 to 3, so the last slot of the second array is only filler.
    ZabLargeObjectSegment first[2] = {{10, 20, "BA"}, {30, 40, "BB"}};
    ZabLargeObjectSegment second[2] = {{50, 60, "CA"}, {}};
    ZabLargeObjectSegment* table[2] = {first, second};
    ZabLargeObject lo{};
    lo.segs_num = 4;
    lo.segs_per_array = 2;
    lo.seg = table;
    struct Case {
        const char* what;
        const char* name;
        int32_t seg;
        ZabCS rc;
        const char* out;
        uint32_t comp_off;
    };
    // The two characters of the entry go three places after the first letter. In "1FAA$" the
    // letter F is at position 1, so "CA" lands at 4 and 5 and replaces the '$'. When the name
    // cannot be changed it stays as it was, but the entry's offset is still taken.
    const Case cases[] = {
        {"segment 3 is entry 0 of the second array", "1FAA$", 3, ZABCS_OKAY, "1FAACA", 50},
        {"first letter at position 2: characters at 5 and 6, cut at 7", "12ABCDEFGH", 1, ZABCS_OKAY,
         "12ABCBA", 10},
        {"no letter among the first eight characters", "12345678AB", 2, ZABCS_OKAY, "12345678AB", 30},
        {"first letter at position 7: the name would not fit", "1234567ABCD", 1, ZABCS_OKAY, "1234567ABCD",
         10},
        {"segment 0 has no entry", "1FAA$", 0, ZABCS_FAILED, nullptr, 0},
        {"segment count reached", "1FAA$", 4, ZABCS_FAILED, nullptr, 0},
        {"negative segment", "1FAA$", -1, ZABCS_FAILED, nullptr, 0},
    };
    for (const Case& c : cases) {
        ZabDocHandle in{};
        std::snprintf(in.name, sizeof in.name, "%s", c.name);
        // Values other than zero, so that the checks below can tell a cleared offset and length
        // from ones copied over; rid must be copied.
        in.off = 5;
        in.len = 6;
        in.rid = 77;
        ZabDocHandle out{};
        ASSERT_EQ(ZabCS_DocHandleSegmentInfo(&lo, c.seg, &in, &out), c.rc) << c.what;
        // The failing rows have no expected name, and comparing a string with a null pointer would
        // be undefined, so they end here.
        if (c.rc != ZABCS_OKAY) continue;
        EXPECT_EQ(std::string(out.name, strnlen(out.name, sizeof out.name)), c.out) << c.what;
        EXPECT_EQ(out.off, 0u) << c.what;
        EXPECT_EQ(out.len, 0u) << c.what;
        EXPECT_EQ(out.comp_off, c.comp_off) << c.what;
        EXPECT_EQ(out.rid, 77) << c.what;
    }
}

TEST_F(RetrieveTest, ASegmentOfALargeObjectComesFromItsOwnObjectAndTheOwnHandleIsRestored) {
    const std::string seg_text = Statement(300).substr(1000);
    const std::string zseg = Zlib(seg_text);
    // Four bytes stand before the zlib stream and the entry's offset is 4. A read from the start
    // of the object would hand "junk" to zlib and fail.
    Put("DOC", "1FAACA", "junk" + zseg);
    ZabLargeObjectSegment first[2] = {{0, 1, "BA"}, {0, 1, "BB"}};
    ZabLargeObjectSegment second[1] = {{4, static_cast<uint32_t>(zseg.size()), "CA"}};
    ZabLargeObjectSegment* table[2] = {first, second};
    ZabLargeObject lo{};
    lo.segs_num = 4;
    lo.segs_per_array = 2;
    lo.seg = table;
    ZabDocHandle h{};
    ZabDoc d = Doc(&h, "1FAA$");
    Sink seg;
    // Segment 3 is read through a handle derived from h, with the object name 1FAACA. Afterwards
    // the document must point at h again, with its name unchanged, and the answer about notes must
    // be in h and not only in the derived handle.
    ASSERT_EQ(Get(&grp_, &d, &seg, 'N', 'Y', nullptr, &lo, 3), ZABCS_OKAY);
    EXPECT_TRUE(seg.data == seg_text);
    EXPECT_EQ(d.handle, &h);
    EXPECT_STREQ(h.name, "1FAA$");
    EXPECT_EQ(h.annot, 'N');
    // Segment 0 is the document's own object, read whole.
    Sink own;
    // The handle still says "1FAA$" while SetUp stored the object as "1FAA", so the trailing '$'
    // must not be part of the object name that is looked up.
    ASSERT_EQ(Get(&grp_, &d, &own, 'N', 'N', nullptr, &lo, 0), ZABCS_OKAY);
    EXPECT_TRUE(own.data == text_);
    Sink none;
    EXPECT_EQ(Get(&grp_, &d, &none, 'N', 'N', nullptr, &lo, 4), ZABCS_FAILED);
    EXPECT_EQ(Get(&grp_, &d, &none, 'N', 'N', nullptr, &lo, -2), ZABCS_FAILED);
    EXPECT_EQ(none.calls, 0);
}

TEST_F(RetrieveTest, ResourceHandlesFollowTheAddAndViewRightsAndTheResourceStreams) {
    ZabResHandle res{};
    res.rid = 77;
    res.agid = 10;
    res.pri_nid = 3;
    res.comp_type = 'O';
    const std::string resources = Statement(50);
    // A resource object is named by its number in decimal, here 77, in the group's RES directory.
    Put("RES", "77", Zlib(resources));
    // Group 80001 may add; a user with the public row alone may only read.
    EXPECT_EQ(ZabCS_ResHandleAdd(&srvr_, &res), ZABCS_OKAY);
    ZabRid rid = 0, next = 0;
    EXPECT_EQ(ZabCS_ResGetId(&srvr_, 10, &rid), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ResGetId(&srvr_, 10, &next), ZABCS_OKAY);
    EXPECT_EQ(next, rid + 1);
    // User 8 belongs to no group with a row of its own, so only the public row applies: adding is
    // refused from here on, while the reads below must still work.
    LogOn(&srvr_, 8, "IN (8)", 0, "OTTO");
    EXPECT_EQ(ZabCS_ResHandleAdd(&srvr_, &res), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_ResGetId(&srvr_, 10, &rid), ZABCS_PERMISSIONS);
    ZabResHandle* got = nullptr;
    ASSERT_EQ(ZabCS_ResHandleGetInfo(&srvr_, 10, 77, &got), ZABCS_OKAY);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ZabCS_ResHandleCmp(got, &res), 0);
    ZabCS_ResHandleFree(got);
    std::vector<ZabRid> rids;
    srvr_.pri_cb = &rids;
    // The callback keeps only the number and leaves the row to the library through its answer.
    // pri_cb points at the vector for this call and must be changed before Sink::Func is used
    // again.
    EXPECT_EQ(ZabCS_ResHandleQuery(&srvr_, 10,
                                   [](void* cb, ZabResHandle* h) {
                                       static_cast<std::vector<ZabRid>*>(cb)->push_back(h->rid);
                                       return ZABCS_ROW_RELEASE;
                                   }),
              ZABCS_OKAY);
    EXPECT_EQ(rids, std::vector<ZabRid>{77});
    // The right is checked before any row is delivered, so the null callback is not called.
    EXPECT_EQ(ZabCS_ResHandleQuery(&srvr_, 30, nullptr), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_ResHandleGetInfo(&srvr_, 30, 77, &got), ZABCS_PERMISSIONS);
    // got still held the freed handle from above, so null here shows that the refused call cleared
    // it.
    EXPECT_EQ(got, nullptr);

    Sink sink;
    srvr_.pri_cb = &sink;
    ASSERT_EQ(ZabCS_ResGet(&srvr_, &grp_, &sset_, 'N', &res, Sink::Func), ZABCS_OKAY);
    EXPECT_EQ(sink.data, resources);
}

TEST_F(RetrieveTest, PrinterOptionsNeedTheViewOrPrintRight) {
    // An invalid pointer that is not null, so that the null check after the refused call proves
    // the output was cleared.
    char* opts = reinterpret_cast<char*>(1);
    ZabApplGroup noview = Group(30, "NoView");
    EXPECT_EQ(ZabCS_DocPrinterOptions(&srvr_, &noview, &doc_, &opts), ZABCS_PERMISSIONS);
    EXPECT_EQ(opts, nullptr);
    ZabApplGroup print = Group(40, "PrintOnly");
    // Only the rights are under test, so any result other than a refusal passes. free accepts null
    // if no options were returned.
    EXPECT_NE(ZabCS_DocPrinterOptions(&srvr_, &print, &doc_, &opts), ZABCS_PERMISSIONS);
    std::free(opts);
}

TEST_F(RetrieveTest, StringLengthOfALocalServerIsTheByteLength) {
    uint32_t len = 0;
    // The é takes two bytes in UTF-8, so five characters give a length of 6.
    EXPECT_EQ(ZabCS_StringLength(&srvr_, "h\xc3\xa9llo", &len), ZABCS_OKAY);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(ZabCS_StringLength(&srvr_, nullptr, &len), ZABCS_FAILED);
}

TEST_F(RetrieveTest, ServerFilesComeOnlyFromThePrintDirectoriesAndOnlyForAdministrators) {
    const std::string print = tmp_ / "print";
    const std::string other = tmp_ / "other";
    mkdir(print.c_str(), 0750);
    mkdir(other.c_str(), 0750);
    mkdir((print + "/sub").c_str(), 0750);
    // The second print directory holds the jobs; the first does not exist.
    kel_test::ScopedEnv env("KEL_PRINT_PATH", ((tmp_ / "none") + ":" + print).c_str());
    // 20000 lines of 54 bytes make 1080000 bytes.
    const std::string body = Statement(20000);  // several pieces
    kel_test::WriteFile(print + "/sub/job.ps", body);
    kel_test::WriteFile(other + "/secret", "secret");
    // The link lies inside the print directory but leads out of it. Its refusal below shows that
    // the file it leads to decides, not the place of the link.
    ASSERT_EQ(symlink((other + "/secret").c_str(), (print + "/link").c_str()), 0);

    Sink sink;
    srvr_.pri_cb = &sink;
    EXPECT_EQ(ZabCS_FileGet(&srvr_, (print + "/sub/job.ps").c_str(), Sink::Func), ZABCS_PERMISSIONS);
    LogOn(&srvr_, 9, kAdminIds, 0x0010, "ADA");
    ASSERT_EQ(ZabCS_FileGet(&srvr_, (print + "/sub/job.ps").c_str(), Sink::Func), ZABCS_OKAY);
    EXPECT_TRUE(sink.data == body);
    // The same sink was used for the refused call above, so one end call in total also shows that
    // the refusal made none.
    EXPECT_EQ(sink.ends, 1);
    struct Case {
        std::string file;
        ZabCS rc;
    };
    // An existing file outside the print directories is refused for lack of rights. A path with
    // ".." fails outright, although it would lead to that same file, and so do a directory, a
    // missing file and an empty name.
    const Case cases[] = {
        {other + "/secret", ZABCS_PERMISSIONS},
        {print + "/link", ZABCS_PERMISSIONS},
        {print + "/sub/../../other/secret", ZABCS_FAILED},
        {print + "/sub", ZABCS_FAILED},
        {print + "/missing", ZABCS_FAILED},
        {"", ZABCS_FAILED},
    };
    for (const Case& c : cases) {
        Sink s;
        srvr_.pri_cb = &s;
        EXPECT_EQ(ZabCS_FileGet(&srvr_, c.file.c_str(), Sink::Func), c.rc) << c.file;
        EXPECT_EQ(s.calls, 0) << c.file;
    }
}

// ---- Remote server ----

struct RemotePeer {
    ZabIconvStartupHandle startup = nullptr;
    ZabServer srvr{};
    void Connect(int port, ZabConnectFlags2 flags2) {
        ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
        RemoteHandle(&srvr, port);
        srvr.iconv_startup_hndl = startup;
        srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
        srvr.con_info.flags2 = flags2;
    }
    ~RemotePeer() {
        ZabCS_ServerDisconnect(&srvr);
        ReleaseHandle(&srvr);
        if (startup != nullptr) ZabICONV_Shutdown(startup);
    }
};

constexpr ZabConnectFlags2 kAllLevels =
    ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;

TEST(RemoteRetrieve, TheServersZlibStreamArrivesExpandedWithItsMarkAndLocation) {
    // The peer is declared before the handle, so the handle is destroyed first and the connection
    // ends while the peer still exists.
    kelpeer::ScriptPeer peer(kelpeer::Script("docq_peer.py"), "docget", {"lines=3000"});
    ASSERT_GT(peer.port(), 0);
    RemotePeer r;
    r.Connect(peer.port(), kAllLevels);
    ZabFieldFixedInfo f{};
    f.type = 'S';
    f.info.str.len = 8;
    ZabApplGroup g{};
    g.agid = 10;
    g.flds = &f;
    g.flds_num = 1;
    ZabField acct{};
    acct.str = const_cast<char*>("ACC1");
    ZabDocHandle h{};
    std::strcpy(h.name, "9FAA");
    h.annot = 'U';
    ZabDoc d{};
    d.flds = &acct;
    d.handle = &h;
    Sink sink;
    r.srvr.pri_cb = &sink;
    // The request asks for 'O', and the data still arrives expanded. The local cache test gets the
    // packed stream for the same request, so the two must not be assumed to behave alike.
    ASSERT_EQ(ZabCS_DocGet(&r.srvr, &g, nullptr, nullptr, &d, nullptr, 'L', 'O', 'Y', Sink::Func, nullptr, 0),
              ZABCS_OKAY);
    const std::string text = Statement(3000);
    // The transfer's zlib stream (written by the peer's zlib) reaches the caller expanded.
    EXPECT_TRUE(sink.data == text);
    EXPECT_EQ(h.annot, 'Y');
    EXPECT_EQ(d.location, 2);
    // The connection is closed before the peer is asked what it saw.
    ZabCS_ServerDisconnect(&r.srvr);
    EXPECT_EQ(peer.Obs("func"), "101");
    EXPECT_EQ(peer.Obs("handle"), "9FAA");
    EXPECT_EQ(peer.Obs("comp_type"), "O");
    EXPECT_EQ(peer.Obs("ann_type"), "Y");
    EXPECT_EQ(peer.Result(), "ok");
}

TEST(RemoteRetrieve, StringLengthIsTheServersFromLevel2209AndTheByteLengthBelow) {
    // The scripted answer 42 differs from the 3 bytes of "abc", so the check shows that the length
    // came from the server.
    kelpeer::ScriptPeer peer(kelpeer::Script("docq_peer.py"), "strlen", {"len=42"});
    ASSERT_GT(peer.port(), 0);
    RemotePeer r;
    r.Connect(peer.port(), kAllLevels);
    uint32_t len = 0;
    EXPECT_EQ(ZabCS_StringLength(&r.srvr, "abc", &len), ZABCS_OKAY);
    EXPECT_EQ(len, 42u);
    ZabCS_ServerDisconnect(&r.srvr);
    EXPECT_EQ(peer.Obs("func"), "110");
    EXPECT_EQ(peer.Obs("str"), "abc");
    EXPECT_EQ(peer.Result(), "ok");
    // Below the level nothing is sent: no server listens on this handle's port.
    RemotePeer old;
    old.Connect(1, 0);
    // len still holds 42 from the remote answer, so 4 can only come from counting the bytes of
    // "abcd" in this call.
    EXPECT_EQ(ZabCS_StringLength(&old.srvr, "abcd", &len), ZABCS_OKAY);
    EXPECT_EQ(len, 4u);
}

}  // namespace
