// The document search on a local archive written by the test through the local database (three
// segment tables, one of them not available), with its messages caught through the system-log store,
// the note filter, the restriction of the session's own row, the reuse of one document block, and
// the segment list; the remote search through the scripted peer with 0, 25 and 60 rows.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "kelcs_fakes.h"
#include "kelcsdoc.h"
#include "kelcsfol_testutil.h"
#include "kelcsget.h"
#include "keldbdoc.h"

namespace {

using namespace kelcsfol_test;

constexpr ZabAgid kAgid = 10;

// A "System Log" group for the logger, so that each message reaches the recording store.
struct SysLogGroup {
    ZabFieldFixedInfo flds[8] = {};
    ZabAppl appls[1] = {};
    ZabApplGroup grp = {};
    // grp points into the arrays of this same object, so it must stay in place while the fakes use
    // it; the fixture keeps it as a member and hands out only its address.
    SysLogGroup() {
        std::snprintf(grp.name, sizeof grp.name, "System Log");
        grp.agid = 5001;
        flds[1].type = 'S';
        grp.flds = flds;
        grp.flds_num = 8;
        // The alias is a string literal behind a const_cast, so it may be read but not written or
        // freed.
        appls[0].alias.str = const_cast<char*>("T");
        appls[0].doc_comp_type = 'N';
        grp.appls = appls;
        grp.appl_num = 1;
    }
};

// One document to load: account, application alias, object name.
struct Row {
    const char* acct;
    const char* appl;
    const char* name;
};

// Loads rows into a new table of the group (mask 0x1: available) whose segment range is start to
// stop.
ZabCS LoadTable(ZabServer* s, ZabApplGroup* ag, const char* table, ZabSegMask mask, int64_t start,
                int64_t stop, const std::vector<Row>& rows) {
    // The segment is added to the catalog first and the same record is then passed to the load.
    // With no rows the table stays empty and the result of the add is returned.
    ZabSegment seg{};
    seg.agid = ag->agid;
    std::snprintf(seg.table_name, sizeof seg.table_name, "%s", table);
    seg.mask = mask;
    seg.start_date = start;
    seg.stop_date = stop;
    ZabCS rc = ZabDB_SegmentAdd(s, ag, &seg);
    if (rc != ZABCS_OKAY || rows.empty()) return rc;
    // All three vectors get their full size before the loop, because the nodes store addresses of
    // handles, values and following nodes. Growing a vector while linking would leave those
    // pointers dangling.
    std::vector<ZabDocList> nodes(rows.size());
    std::vector<ZabDocHandle> handles(rows.size());
    std::vector<std::vector<ZabField>> values(rows.size(), std::vector<ZabField>(2));
    for (size_t i = 0; i < rows.size(); ++i) {
        // The value order is acct, then appl, as in the field array of the group that SetUp loads
        // with.
        values[i][0].str = const_cast<char*>(rows[i].acct);
        values[i][1].str = const_cast<char*>(rows[i].appl);
        std::snprintf(handles[i].name, sizeof handles[i].name, "%s", rows[i].name);
        handles[i].len = 100;
        handles[i].comp_type = 'N';
        // The tests on note marks rely on this 'U': it is the mark that comes back when a query
        // leaves the stored one alone.
        handles[i].annot = 'U';
        nodes[i].doc.flds = values[i].data();
        nodes[i].doc.handle = &handles[i];
        nodes[i].next = i + 1 < rows.size() ? &nodes[i + 1] : nullptr;
    }
    uint32_t loaded = 0;
    return ZabDB_DocLoad(s, ag, &seg, &nodes[0], nullptr, 0, static_cast<uint32_t>(rows.size()), &loaded);
}

class DocQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The working directory belongs to the whole process, so it is remembered here and
        // restored in TearDown.
        ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_) != nullptr);
        root_ = MakeTree(tmp_);
        mkdir((root_ + "index").c_str(), 0750);
        mkdir((tmp_ / "kel").c_str(), 0750);
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        kel_test::WriteFile(tmp_ / "KEL.INI", "[PATHS]\r\nKEL=" + (tmp_ / "kel") + "\r\n");
        setenv("KEL_CONSOLE", (tmp_ / "console").c_str(), 1);
        ASSERT_EQ(
            Seed(root_,
                 [](ZabServer* s) {
                     // Everyone may search; the catalog's restriction hides account HIDDEN.
                     ZabCS rc =
                         AddGroup(s, kAgid, "Letters", {{"acct", 'S', false, {}}, {"appl", 'S', true, {}}},
                                  {{1, "A1"}, {2, "B2"}}, {{0, 0x1, 0x1, 0x3, "acct <> 'HIDDEN'"}});
                     // The one permission row of this group is for 8, while the session logs on
                     // with 7; searches in it are expected to end with ZABCS_PERMISSIONS.
                     if (rc == ZABCS_OKAY)
                         rc = AddGroup(s, 20, "Closed", {{"acct", 'S', false, {}}}, {}, {{8, 0x1}});
                     ZabApplGroup ag{};
                     ag.agid = kAgid;
                     std::strcpy(ag.agid_name, "A10");
                     ZabFieldFixedInfo f[2] = {};
                     std::strcpy(f[0].db_name, "acct");
                     std::strcpy(f[1].db_name, "appl");
                     for (auto& x : f) {
                         x.type = 'S';
                         // With a fixed length of 8 a stored "C  1" comes back with four trailing
                         // blanks, which Hits::Func strips.
                         x.info.str.len = 8;
                     }
                     ag.flds = f;
                     ag.flds_num = 2;
                     // Each step runs only if the one before succeeded, so the first failure is
                     // what the surrounding ASSERT_EQ reports.
                     if (rc == ZABCS_OKAY)
                         rc = LoadTable(
                             s, &ag, "SEG1", 0x1, 10, 19,
                             {{"A0001", "A1", "1AAA"}, {"A0002", "B2", "2AAA"}, {"HIDDEN", "A1", "3AAA"}});
                     // Mask 0x0 makes SEG2 the unavailable table. Its rows are there, so a search
                     // that ignored the mask would deliver B0001 and B0002.
                     if (rc == ZABCS_OKAY)
                         rc = LoadTable(s, &ag, "SEG2", 0x0, 20, 29,
                                        {{"B0001", "A1", "4AAA"}, {"B0002", "A1", "5AAA"}});
                     // The ranges 10 to 19, 20 to 29 and 30 to 39 neither touch nor overlap, so a
                     // selector range tells exactly which tables it should choose.
                     if (rc == ZABCS_OKAY)
                         rc = LoadTable(s, &ag, "SEG3", 0x1, 30, 39,
                                        {{"C  1", "B2", "6AAA"}, {"C0002", "A1", "7AAA"}});
                     return rc;
                 }),
            ZABCS_OKAY);
        LocalHandle(&srvr_, root_);
        LogOn(&srvr_, 7, kUserIds, 0);
        // The ports are shared by the whole process. They are saved before the first one is
        // replaced, so that TearDown can put them all back, including those a single test changes.
        saved_ = ZabCSP_GetPorts();
        // The record of the fakes outlives a test; without this reset, messages and result codes
        // of an earlier test would leak into the next.
        kelcs_fakes::R() = kelcs_fakes::Record{};
        kelcs_fakes::R().group = &syslog_.grp;
        ZabCSP_GetPorts().appl_grp_query = kelcs_fakes::ApplGroupQuery;
        ZabCSP_GetPorts().doc_add = kelcs_fakes::DocAdd;
        // The log exit of every stored message: a command that succeeds.
        ZabCSP_GetPorts().command_path = [](KelYBCommand, char* path, size_t n) {
            return std::snprintf(path, n, "/bin/true");
        };
        // The caller's record of the group: its own row claims no restriction at all.
        std::strcpy(grp_.name, "Letters");
        std::strcpy(grp_.agid_name, "A10");
        grp_.agid = kAgid;
        for (int i = 0; i < 2; ++i) {
            flds_[i].type = 'S';
            flds_[i].info.str.len = 8;
        }
        std::strcpy(flds_[0].db_name, "acct");
        std::strcpy(flds_[1].db_name, "appl");
        flds_[1].mask = 0x8;
        grp_.flds = flds_;
        grp_.flds_num = 2;
        appls_[0].aid = 1;
        appls_[0].alias.str = const_cast<char*>("A1");
        appls_[0].doc_type = 'A';
        appls_[1].aid = 2;
        appls_[1].alias.str = const_cast<char*>("B2");
        // Document type 'N' sets B2 apart: its documents are found by ordinary searches but are
        // left out of text searches and of the location report.
        appls_[1].doc_type = 'N';
        grp_.appls = appls_;
        grp_.appl_num = 2;
        // With 'N' here a query may determine the note mark itself; the note test switches it to
        // 'Y' to see the stored mark instead.
        grp_.ann_type = 'N';
    }
    void TearDown() override {
        ZabMSGP_ReapExits(1);
        // Puts back the saved ports, so tests that run later in this process do not reach the
        // fakes.
        ZabCSP_GetPorts() = saved_;
        ReleaseHandle(&srvr_);
        unsetenv("KEL_CONSOLE");
        // Leaves the temporary directory before tmp_ is destroyed, which happens after TearDown.
        ASSERT_EQ(chdir(old_cwd_), 0);
    }

    // What a search delivered: the accounts in order, the distinct blocks used, and the documents
    // kept when keep is set.
    struct Hits {
        std::vector<std::string> accts;
        // The addresses serve only for counting. Released blocks may be gone or refilled by the
        // time the query returns, so they must not be followed.
        std::set<ZabDoc*> blocks;
        std::vector<ZabDoc*> kept;
        std::vector<ZabAnnType> marks;
        bool keep = false;
        static int Func(void* cb, ZabDoc* doc) {
            auto* h = static_cast<Hits*>(cb);
            // A null account is recorded as a visible word instead of crashing the test. In the
            // trimming below an all-blank value becomes empty, since npos + 1 is 0.
            std::string acct = doc->flds[0].str != nullptr ? doc->flds[0].str : "<null>";
            // Fixed strings come back padded to their length.
            acct.erase(acct.find_last_not_of(' ') + 1);
            h->accts.push_back(acct);
            h->blocks.insert(doc);
            h->marks.push_back(doc->handle->annot);
            // The return value settles ownership: after ZABCS_ROW_RELEASE the query may refill the
            // block for the next hit, after ZABCS_ROW_KEPT the test has to free it with
            // ZabCS_DocFree.
            if (!h->keep) return ZABCS_ROW_RELEASE;
            h->kept.push_back(doc);
            return ZABCS_ROW_KEPT;
        }
    };
    ZabCS Query(Hits* hits, const char* sql, ZabDBSeg* seg = nullptr, ZabAnnSearch* ann = nullptr,
                uint32_t alloc = 0, ZabTextSearch* text = nullptr, ZabAnnType ann_type = 'N') {
        // The callback gets its context through the server handle, not through an argument, so
        // pri_cb must be set anew before each query that uses another Hits.
        srvr_.pri_cb = hits;
        return ZabCS_DocQuery(&srvr_, &grp_, sql, seg, text, ann, 0, ann_type, alloc, Hits::Func);
    }
    // Runs body inside one local request's database step.
    template <typename Body>
    ZabCS InRequest(Body body) {
        // The first callable just fails, so a request that did not run body would show in the
        // result.
        return ZabCSP_Request(
            &srvr_, [] { return ZABCS_FAILED; }, ZabCSP_NoRights, body, ZabCSP_NoLog);
    }
    std::vector<std::string> Messages(const char* part) {
        std::vector<std::string> out;
        for (const auto& d : kelcs_fakes::R().docs)
            if (d.text.find(part) != std::string::npos) out.push_back(d.text);
        return out;
    }
    // Names an already loaded document by its object name, with the same length and compression
    // type that LoadTable stored; the other members stay zero.
    ZabDocHandle Handle(const char* name) {
        ZabDocHandle h{};
        std::strcpy(h.name, name);
        h.len = 100;
        h.comp_type = 'N';
        return h;
    }

    char old_cwd_[4096];
    kel_test::TempDir tmp_{"kelcsdq"};
    std::string root_;
    ZabServer srvr_;
    ZabCSP_Ports saved_;
    SysLogGroup syslog_;
    ZabApplGroup grp_{};
    ZabFieldFixedInfo flds_[2] = {};
    ZabAppl appls_[2] = {};
};

TEST_F(DocQueryTest, HitsOfTheAvailableTablesComeWithOneMessagePerUnavailableTableAndResult10) {
    Hits hits;
    // ZABCS_NOT_AVAILABLE does not mean that the search failed. The hits of the other tables are
    // delivered, and the code tells the caller that SEG2 is missing from them.
    EXPECT_EQ(Query(&hits, nullptr), ZABCS_NOT_AVAILABLE);
    // SEG1 and SEG3 in list order; the catalog's restriction hides HIDDEN though the caller's
    // record names none.
    EXPECT_EQ(hits.accts, (std::vector<std::string>{"A0001", "A0002", "C  1", "C0002"}));
    EXPECT_EQ(
        Messages("ApplGroup Segment Not Available"),
        std::vector<std::string>{"ApplGroup Segment Not Available: Name(Letters) Agid(10) SegName(SEG2)"});
    // The group does not log queries.
    EXPECT_TRUE(Messages("ApplGroup Query").empty());
    // A condition narrows the hits; an unreadable one fails.
    Hits one;
    // The condition asks for HIDDEN openly. Joined without brackets, as in acct <> 'HIDDEN' AND
    // acct = 'A0002' OR acct = 'HIDDEN', the OR would let that row through.
    EXPECT_EQ(Query(&one, "acct = 'A0002' OR acct = 'HIDDEN'"), ZABCS_NOT_AVAILABLE);
    EXPECT_EQ(one.accts, std::vector<std::string>{"A0002"});
    Hits bad;
    EXPECT_EQ(Query(&bad, "acct = = 'x'"), ZABCS_FAILED);
    EXPECT_TRUE(bad.accts.empty());
    // The record's own restriction (a folder's, say) narrows the catalog's further.
    grp_.id_info.q_restrict = const_cast<char*>("acct <> 'A0001'");
    // Both restrictions apply together: the catalog's removes HIDDEN, the record's removes A0001,
    // and three of the five available rows remain.
    Hits narrowed;
    EXPECT_EQ(Query(&narrowed, nullptr), ZABCS_NOT_AVAILABLE);
    EXPECT_EQ(narrowed.accts, (std::vector<std::string>{"A0002", "C  1", "C0002"}));
    grp_.id_info.q_restrict = nullptr;
}

TEST_F(DocQueryTest, ASelectorChoosesTablesAndAllUnavailableMeans10WithoutASearch) {
    // A table name in the selector picks that one table; the values in val stay zero.
    ZabDBSeg seg{};
    seg.type = 'B';
    std::strcpy(seg.table_name, "SEG2");
    Hits none;
    EXPECT_EQ(Query(&none, nullptr, &seg), ZABCS_NOT_AVAILABLE);
    EXPECT_TRUE(none.accts.empty());
    std::strcpy(seg.table_name, "SEG3");
    Hits three;
    // Only chosen tables count for the result: SEG2 is still unavailable, but it was not asked
    // for, so the search ends with ZABCS_OKAY.
    EXPECT_EQ(Query(&three, nullptr, &seg), ZABCS_OKAY);
    EXPECT_EQ(three.accts, (std::vector<std::string>{"C  1", "C0002"}));
    // The segment list itself, inside a database step of the caller's.
    ZabSegmentList* list = nullptr;
    // The list is read from the database directly and opens no request of its own, hence the
    // wrapper.
    ASSERT_EQ(InRequest([&] { return ZabCS_SegListCreate(&srvr_, kAgid, 0, nullptr, &list); }), ZABCS_OKAY);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->seg_num, 3);
    EXPECT_GE(list->max_segs, list->seg_num);
    EXPECT_STREQ(list->segs[1].table_name, "SEG2");
    // Unavailable tables are listed too, so a user of the list has to test bit 0x1 of the mask
    // before searching a table.
    EXPECT_EQ(list->segs[1].mask & 0x1u, 0u);
    ZabCS_SegListFree(list);
    ZabCS_SegListFree(nullptr);
    // A group without tables: an empty list, and a search that finds nothing.
    ASSERT_EQ(InRequest([&] { return ZabCS_SegListCreate(&srvr_, 999, 0, nullptr, &list); }), ZABCS_OKAY);
    // No tables is not an error: a list is still created, with seg_num 0, and must be freed like
    // any other.
    EXPECT_EQ(list->seg_num, 0);
    ZabCS_SegListFree(list);
}

TEST_F(DocQueryTest, ASelectorRangeIsReadByTheSegmentFieldsType) {
    struct Case {
        const char* what;
        ZabFieldType type;
        int64_t lo, hi;
        ZabCS rc;
        std::vector<std::string> accts;
    };
    // A table is chosen when its range overlaps the selector's, and then it is searched whole: 12
    // to 14 lies inside SEG1's 10 to 19 and brings both of its visible rows. 25 to 27 meets only
    // the unavailable SEG2, so there are no hits. 15 to 35 cuts into all three.
    const Case cases[] = {
        {"small integers", 'N', 12, 14, ZABCS_OKAY, {"A0001", "A0002"}},
        {"integers", 'I', 31, 31, ZABCS_OKAY, {"C  1", "C0002"}},
        {"64-bit values", 'B', 25, 27, ZABCS_NOT_AVAILABLE, {}},
        {"a range over all three", 'N', 15, 35, ZABCS_NOT_AVAILABLE, {"A0001", "A0002", "C  1", "C0002"}},
    };
    for (const Case& c : cases) {
        ZabDBSeg seg{};
        seg.type = c.type;
        // The bytes beyond the type's own width hold rubbish that must not be read.
        seg.val[0].b = seg.val[1].b = 0x7A7A7A7A7A7A7A7ALL;
        // Only the member that fits the type is written, so the rubbish stays in the remaining
        // bytes of the union. Read as 64 bits, a small integer would then lie far outside every
        // table's range and the expected hits would be missing.
        switch (c.type) {
            case 'N':
                seg.val[0].n = static_cast<int16_t>(c.lo);
                seg.val[1].n = static_cast<int16_t>(c.hi);
                break;
            case 'I':
                seg.val[0].i = static_cast<int32_t>(c.lo);
                seg.val[1].i = static_cast<int32_t>(c.hi);
                break;
            default:
                seg.val[0].b = c.lo;
                seg.val[1].b = c.hi;
                break;
        }
        Hits hits;
        EXPECT_EQ(Query(&hits, nullptr, &seg), c.rc) << c.what;
        EXPECT_EQ(hits.accts, c.accts) << c.what;
    }
}

TEST_F(DocQueryTest, LoggingFoldsBlanksOutsideQuotesInACopyAndTheMessageFailureEndsTheQuery) {
    // This bit turns on the query message; in the first test it is clear and no such message
    // appears.
    grp_.log = 0x1;
    // A writable array, so that folding done in the caller's text instead of a copy would be
    // possible and would be noticed by the comparison with before.
    char sql[] = "acct  =\t\t'C  1'   OR  acct = 'A0001'";
    const std::string before = sql;
    Hits hits;
    EXPECT_EQ(Query(&hits, sql), ZABCS_NOT_AVAILABLE);
    EXPECT_EQ(std::string(sql), before);
    EXPECT_EQ(hits.accts, (std::vector<std::string>{"A0001", "C  1"}));
    // Runs of blanks or tabs shrink to one character: "acct  =" becomes "acct =" and the two tabs
    // become one tab. The two blanks inside 'C  1' stay, since they are part of the value. SqlR
    // shows the catalog's restriction, although the caller's record has none.
    EXPECT_EQ(
        Messages("ApplGroup Query"),
        std::vector<std::string>{"ApplGroup Query: Name(Letters) Agid(10) Sql(acct =\t'C  1' OR acct = "
                                 "'A0001') SqlR(acct <> 'HIDDEN') TextSearch( ) AnnColor(-1) AnnText()"});
    // A message that cannot be written ends the query with its code, before any hit.
    kelcs_fakes::R().doc_add_rc = ZABCS_FAILED;
    Hits none;
    EXPECT_EQ(Query(&none, sql), ZABCS_FAILED);
    EXPECT_TRUE(none.accts.empty());
}

TEST_F(DocQueryTest, OneBlockServesEveryHitWithoutExtraBytesAndKeptHitsAreTheCallers) {
    Hits reused;
    EXPECT_EQ(Query(&reused, nullptr, nullptr, nullptr, 0), ZABCS_NOT_AVAILABLE);
    EXPECT_EQ(reused.accts.size(), 4u);
    // One address for four hits shows that the block is refilled after each release, also when the
    // search moves from SEG1 to SEG3.
    EXPECT_EQ(reused.blocks.size(), 1u);

    Hits kept;
    kept.keep = true;
    EXPECT_EQ(Query(&kept, nullptr, nullptr, nullptr, 36), ZABCS_NOT_AVAILABLE);
    ASSERT_EQ(kept.kept.size(), 4u);
    // A kept block is out of the query's hands, so every following hit needs a new one.
    EXPECT_EQ(kept.blocks.size(), 4u);
    for (ZabDoc* d : kept.kept) {
        // The caller's bytes follow the record and are its own to write.
        std::memset(reinterpret_cast<char*>(d) + sizeof(ZabDoc), 0x5A, 36);
        EXPECT_EQ(d->location, 0);
        // Freeing takes the group as well as the document, and grp_ is the record the query was
        // made with.
        EXPECT_EQ(ZabCS_DocFree(&grp_, d), ZABCS_OKAY);
    }
    // All ones is refused before anything runs.
    Hits refused;
    // Rounded up to a multiple of 8 in 32 bits, this size would wrap around to 0 and the block
    // would lack the bytes asked for.
    EXPECT_EQ(Query(&refused, nullptr, nullptr, nullptr, 0xFFFFFFFFu), ZABCS_FAILED);
    EXPECT_TRUE(refused.accts.empty());
}

TEST_F(DocQueryTest, TheNoteFilterKeepsDocumentsWithAMatchingNoteAndMarksTheOthers) {
    // Adds one note to a loaded document. The colour goes into reserved[0], and the type depends
    // on whether there is a text; handle, document and note live on the stack for the length of
    // the call.
    auto add = [&](const char* name, uint8_t color, const char* text) {
        ZabDocHandle h = Handle(name);
        ZabDoc doc{};
        doc.handle = &h;
        ZabAnn a{};
        a.type = text != nullptr ? 0x4 : 0x1;
        a.text_buf = const_cast<char*>(text);
        a.reserved[0] = color;
        return ZabCS_AnnAdd(&srvr_, &grp_, &doc, &a);
    };
    // Logs on again with the user id NORA, so that the notes carry a writer the search for "nor"
    // can find.
    LogOn(&srvr_, 7, kUserIds, 0, "NORA");
    ASSERT_EQ(add("1AAA", 3, "Please call back"), ZABCS_OKAY);
    ASSERT_EQ(add("2AAA", 5, nullptr), ZABCS_OKAY);
    ASSERT_EQ(add("6AAA", 5, "paid in full"), ZABCS_OKAY);
    // 6AAA, the document of "C  1", now has two notes. The search for colour 3 finds it only if
    // every note is looked at and not just the first. 7AAA, the document of C0002, gets none.
    ASSERT_EQ(add("6AAA", 3, nullptr), ZABCS_OKAY);

    struct Case {
        const char* what;
        // The flag says whether color counts at all. With the flag at 0 and no text the filter is
        // present but empty and matches nothing, unlike a null filter, which lets every document
        // pass.
        int32_t search_color;
        uint8_t color;
        const char* text;
        std::vector<std::string> accts;
    };
    const Case cases[] = {
        {"colour only: any note of that colour", 1, 3, nullptr, {"A0001", "C  1"}},
        {"text, case-blind", 0, 0, "CALL", {"A0001"}},
        {"text found in the writer's user id", 0, 0, "nor", {"A0001", "A0002", "C  1"}},
        {"colour and text both", 1, 5, "PAID", {"C  1"}},
        {"neither: nothing matches", 0, 0, nullptr, {}},
    };
    for (const Case& c : cases) {
        ZabAnnSearch s{};
        s.search_color = c.search_color;
        s.color = c.color;
        s.text = const_cast<char*>(c.text);
        Hits hits;
        EXPECT_EQ(Query(&hits, nullptr, nullptr, &s), ZABCS_NOT_AVAILABLE) << c.what;
        EXPECT_EQ(hits.accts, c.accts) << c.what;
        // A document that passed the filter has a note by definition, so its mark is 'Y' and no
        // longer the stored 'U'.
        for (ZabAnnType m : hits.marks) EXPECT_EQ(m, 'Y') << c.what;
    }
    // Without a filter, ann_type 'Y' asks each hit's mark: 'Y' with notes, 'N' without.
    Hits marked;
    EXPECT_EQ(Query(&marked, nullptr, nullptr, nullptr, 0, nullptr, 'Y'), ZABCS_NOT_AVAILABLE);
    // The fourth hit is C0002, the one document without a note.
    EXPECT_EQ(marked.marks, (std::vector<ZabAnnType>{'Y', 'Y', 'Y', 'N'}));
    // A group that keeps the mark in its rows is not asked.
    grp_.ann_type = 'Y';
    Hits stored;
    EXPECT_EQ(Query(&stored, nullptr, nullptr, nullptr, 0, nullptr, 'Y'), ZABCS_NOT_AVAILABLE);
    // The marks are the 'U' values written by LoadTable, passed on unchanged although three of the
    // documents have notes.
    EXPECT_EQ(stored.marks, (std::vector<ZabAnnType>{'U', 'U', 'U', 'U'}));
}

TEST_F(DocQueryTest, RefusalsTextSearchAndLocation) {
    // A text search runs the bulk search, which must fetch the documents: this fixture stores no
    // objects, so the search fails and nothing is delivered.
    ZabTextSearch term{};
    term.str = const_cast<char*>("invoice");
    Hits text;
    EXPECT_EQ(Query(&text, nullptr, nullptr, nullptr, 0, &term), ZABCS_FAILED);
    EXPECT_TRUE(text.accts.empty());
    // A group whose rows do not let the session in, and a session without a login.
    ZabApplGroup closed = grp_;
    // Only the agid differs from grp_. The copy shares the field and application arrays, so it
    // must not outlive the fixture.
    closed.agid = 20;
    Hits hits;
    // Set by hand because these calls do not go through the fixture's Query.
    srvr_.pri_cb = &hits;
    EXPECT_EQ(ZabCS_DocQuery(&srvr_, &closed, nullptr, nullptr, nullptr, nullptr, 0, 'N', 0, Hits::Func),
              ZABCS_PERMISSIONS);
    // The handle is local and ready for use, but LogOn is left out, so there is no user whose
    // permissions could be looked up.
    ZabServer anon;
    LocalHandle(&anon, root_);
    EXPECT_EQ(ZabCS_DocQuery(&anon, &grp_, nullptr, nullptr, nullptr, nullptr, 0, 'N', 0, Hits::Func),
              ZABCS_PERMISSIONS);
    ReleaseHandle(&anon);
    EXPECT_TRUE(hits.accts.empty());
    // The location report on a group without a storage set leaves each hit's location at 0.
    srvr_.pri_cb = &hits;
    grp_.sid = 0;
    EXPECT_EQ(ZabCS_DocQuery(&srvr_, &grp_, nullptr, nullptr, nullptr, nullptr, ZABCS_DOCQ_LOCATION, 'N', 0,
                             [](void*, ZabDoc* d) { return d->location == 0 ? 1 : 0; }),
              ZABCS_NOT_AVAILABLE);
}

// The group's storage set as the catalog would give it (one local primary node), and a location
// query that finds object 1AAA in the primary's archive and fails for any other.
struct Location {
    std::vector<std::string> asked;
    int mask = 0;
    // The ports get plain static functions that have no object to write to, so the record is a
    // function-local static. It lasts for the whole process; another test that uses it has to
    // clear it first, as the text search test does with BulkSearch.
    static Location& R() {
        static Location r;
        return r;
    }
    static ZabCS SetInfo(ZabServer*, ZabSid sid, ZabSSetServerFunc, ZabStorageSet** out) {
        // The set and its node array are separate zeroed allocations, handed to the caller through
        // out.
        auto* set = static_cast<ZabStorageSet*>(std::calloc(1, sizeof(ZabStorageSet)));
        set->sid = sid;
        set->node_num = 1;
        set->nodes = static_cast<ZabStorageNode*>(std::calloc(1, sizeof(ZabStorageNode)));
        set->nodes[0].nid = 3;
        set->nodes[0].status = 0x01 | 0x04 | 0x08;
        *out = set;
        return ZABCS_OKAY;
    }
    static ZabCS Query(ZabServer*, ZabApplGroup*, ZabStorageNode* pri, ZabStorageNode*, ZabSMMask mask,
                       ZabDoc*, const char* name, const char*, unsigned long, unsigned long,
                       ZabDocLocation* loc, char**) {
        // Recorded before the decision, so queries that fail are seen as well.
        R().asked.push_back(name);
        R().mask = mask;
        if (pri == nullptr || pri->nid != 3 || std::strcmp(name, "1AAA") != 0) return ZABCS_FAILED;
        *loc = 0x02;
        return ZABCS_OKAY;
    }
};

TEST_F(DocQueryTest, TheLocationReportAsksForDocumentsOfTypedApplicationsAndKeeps0OnFailure) {
    ZabCSP_GetPorts().sset_get_info = Location::SetInfo;
    ZabCSP_GetPorts().sm_object_query = Location::Query;
    // A storage set id other than 0 is needed for the report; with 0 the locations stay 0, as the
    // test before shows.
    grp_.sid = 5;
    std::vector<std::pair<std::string, int>> seen;
    srvr_.pri_cb = &seen;
    EXPECT_EQ(ZabCS_DocQuery(&srvr_, &grp_, nullptr, nullptr, nullptr, nullptr, ZABCS_DOCQ_LOCATION, 'N', 0,
                             [](void* cb, ZabDoc* d) {
                                 std::string acct = d->flds[0].str;
                                 acct.erase(acct.find_last_not_of(' ') + 1);
                                 static_cast<std::vector<std::pair<std::string, int>>*>(cb)->emplace_back(
                                     acct, d->location);
                                 return ZABCS_ROW_RELEASE;
                             }),
              ZABCS_NOT_AVAILABLE);
    // Application B2 has document type 'N': its documents are not located.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                        {"A0001", 2}, {"A0002", 0}, {"C  1", 0}, {"C0002", 0}}));
    // Only hits are asked for, and only those of A1. HIDDEN's 3AAA is removed by the restriction
    // and SEG2 is not searched. The failure for 7AAA leaves C0002 at 0 and does not end the query.
    EXPECT_EQ(Location::R().asked, (std::vector<std::string>{"1AAA", "7AAA"}));
    EXPECT_EQ(Location::R().mask, 0x13);
}

// A bulk text search standing in for the object server's: it reads every document it is handed
// and reports those whose account contains the term.
struct BulkSearch {
    int calls = 0;
    std::vector<std::string> seen;  // account, "+g" with the group, "+<alias>" with an application
    static BulkSearch& R() {
        static BulkSearch r;
        return r;
    }
    static ZabCS Run(ZabServer* srvr, ZabTextSearch* text, ZabDocSearchFunc next,
                     ZabDocSearchFoundFunc found) {
        ++R().calls;
        for (;;) {
            // Cleared in every round, so that a group or application that next does not set is
            // seen as null; this is how the test learns which documents of a batch come with them.
            ZabApplGroup* g = nullptr;
            ZabAppl* a = nullptr;
            ZabDoc* d = nullptr;
            uint32_t id = 0;
            // A nonzero result from next stops the search as cancelled; a null document is the
            // normal end of the batch.
            if (next(srvr->pri_cb, &g, &a, &d, &id) != 0) return ZABCS_CANCEL;
            if (d == nullptr) return ZABCS_OKAY;
            std::string acct = d->flds[0].str;
            acct.erase(acct.find_last_not_of(' ') + 1);
            R().seen.push_back(acct + (g != nullptr ? "+g" : "") +
                               (a != nullptr ? std::string("+") + a->alias.str : ""));
            // The id given out with the document is the only link back to it, so a hit is reported
            // by id and not by pointer.
            if (acct.find(text->str) != std::string::npos) found(srvr->pri_cb, id, 1);
        }
    }
};

TEST_F(DocQueryTest, ATextSearchAsksTheObjectServerPerBatchAndDeliversWhatItFound) {
    ZabCSP_GetPorts().doc_bulk_search = BulkSearch::Run;
    ZabTextSearch term{};
    // The account A0002 contains the term too, but it belongs to B2, so it is neither searched nor
    // delivered.
    term.str = const_cast<char*>("0002");
    struct Case {
        const char* what;
        bool server_session;
        int calls;
        std::vector<std::string> seen;
    };
    // Documents of application B2 (document type 'N') are never searched.
    const Case cases[] = {
        {"one hit at a time", false, 4, {"A0001+g+A1", "C0002+g+A1"}},
        {"inside the server: one batch", true, 1, {"A0001+g+A1", "C0002"}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, otherwise the calls and documents of the first would be added to
        // the second.
        BulkSearch::R() = BulkSearch{};
        if (c.server_session) srvr_.con_info.flags1 |= ZAB_FLAGS1_SERVER_SESSION;
        Hits hits;
        EXPECT_EQ(Query(&hits, nullptr, nullptr, nullptr, 0, &term), ZABCS_NOT_AVAILABLE) << c.what;
        EXPECT_EQ(hits.accts, std::vector<std::string>{"C0002"}) << c.what;
        EXPECT_EQ(BulkSearch::R().calls, c.calls) << c.what;
        EXPECT_EQ(BulkSearch::R().seen, c.seen) << c.what;
        // The flag is cleared again so that neither the next case nor the search for kept
        // documents below runs as a server session.
        srvr_.con_info.flags1 &= ~ZAB_FLAGS1_SERVER_SESSION;
    }
    // Kept documents are the caller's, with the bytes it asked for.
    Hits kept;
    kept.keep = true;
    EXPECT_EQ(Query(&kept, nullptr, nullptr, nullptr, 24, &term), ZABCS_NOT_AVAILABLE);
    // Only the document reported as found reaches the callback, so one block is kept and freed
    // here; the query has to deal with the others itself.
    ASSERT_EQ(kept.kept.size(), 1u);
    std::memset(reinterpret_cast<char*>(kept.kept[0]) + sizeof(ZabDoc), 0x5A, 24);
    EXPECT_EQ(ZabCS_DocFree(&grp_, kept.kept[0]), ZABCS_OKAY);
}

// ---- Remote server ----

class RemoteDocQuery : public ::testing::TestWithParam<int> {};

TEST_P(RemoteDocQuery, EveryRowTheServerSendsReachesTheCaller) {
    const int rows = GetParam();
    ZabIconvStartupHandle startup = nullptr;
    // Character conversion is started before the handle gets it and shut down only after the
    // handle has been released.
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    kelpeer::ScriptPeer peer(kelpeer::Script("docq_peer.py"), "docquery", {"rows=" + std::to_string(rows)});
    ASSERT_GT(peer.port(), 0);
    ZabServer srvr;
    RemoteHandle(&srvr, peer.port());
    srvr.iconv_startup_hndl = startup;
    // These level flags tell the client what the server understands, and with all of them set the
    // request goes out as function 112. The older-server test below sets fewer and gets function
    // 100.
    srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
    srvr.con_info.flags2 =
        ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
    // There is no catalog to ask here, so the types and lengths in this record are what the
    // incoming rows are read with.
    ZabFieldFixedInfo f[2] = {};
    std::strcpy(f[0].db_name, "acct");
    f[0].type = 'S';
    f[0].info.str.type = 'V';
    f[0].info.str.len = 8;
    std::strcpy(f[1].db_name, "num");
    f[1].type = 'I';
    ZabApplGroup g{};
    g.agid = 33;
    std::strcpy(g.name, "Remote");
    g.flds = f;
    g.flds_num = 2;
    struct Seen {
        std::vector<std::string> accts;
        std::vector<int> nums;
        std::vector<std::string> names;
    } seen;
    srvr.pri_cb = &seen;
    const char sql[] = "acct LIKE 'A%'";
    EXPECT_EQ(ZabCS_DocQuery(&srvr, &g, sql, nullptr, nullptr, nullptr, 0, 'Y', 16,
                             [](void* cb, ZabDoc* d) {
                                 auto* s = static_cast<Seen*>(cb);
                                 // The strings are copied during the callback, because the block
                                 // may be refilled as soon as ZABCS_ROW_RELEASE is returned.
                                 s->accts.emplace_back(d->flds[0].str);
                                 s->nums.push_back(d->flds[1].i);
                                 s->names.emplace_back(d->handle->name);
                                 return ZABCS_ROW_RELEASE;
                             }),
              ZABCS_OKAY);
    // The connection is closed before the peer's observations and result are read.
    ZabCS_ServerDisconnect(&srvr);
    // Must be an ASSERT: the loop below indexes all three vectors up to rows.
    ASSERT_EQ(seen.accts.size(), static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        char acct[16];
        // Row 7, for example, must arrive as account "ACCT0007", number 7 and object name "7FAA".
        // The account fills the declared length of 8 exactly.
        std::snprintf(acct, sizeof acct, "ACCT%04d", i);
        EXPECT_EQ(seen.accts[i], acct);
        EXPECT_EQ(seen.nums[i], i);
        EXPECT_EQ(seen.names[i], std::to_string(i) + "FAA");
    }
    EXPECT_EQ(peer.Obs("func"), "112");
    EXPECT_EQ(peer.Obs("group"), "33");
    // The peer reports the condition with underscores in place of blanks; apart from that it must
    // be the caller's text.
    EXPECT_EQ(peer.Obs("sql"), "acct_LIKE_'A%'");
    EXPECT_EQ(peer.Obs("ann_type"), "Y");
    EXPECT_EQ(peer.Obs("ann_search"), "0");
    EXPECT_EQ(peer.Result(), "ok");
    ReleaseHandle(&srvr);
    ZabICONV_Shutdown(startup);
}

// With 0 rows the loop over the results does not run, but the request itself is still checked on
// the peer's side.
INSTANTIATE_TEST_SUITE_P(Rows, RemoteDocQuery, ::testing::Values(0, 25, 60));

TEST(RemoteDocQueryLevels, AnOlderServerGetsTheOlderRequest) {
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    kelpeer::ScriptPeer peer(kelpeer::Script("docq_peer.py"), "docquery", {"rows=3"});
    ASSERT_GT(peer.port(), 0);
    ZabServer srvr;
    RemoteHandle(&srvr, peer.port());
    srvr.iconv_startup_hndl = startup;
    srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
    // Only the first of the four flags2 levels used in the test above is set; that is what makes
    // this server the older one.
    srvr.con_info.flags2 = ZAB_FLAGS2_LEVEL_2209;
    ZabFieldFixedInfo f[2] = {};
    f[0].type = 'S';
    f[0].info.str.len = 8;
    f[1].type = 'I';
    ZabApplGroup g{};
    g.agid = 34;
    g.flds = f;
    g.flds_num = 2;
    // A plain counter is enough as callback context: this test is about the form of the request
    // and needs only the number of rows.
    int count = 0;
    srvr.pri_cb = &count;
    EXPECT_EQ(ZabCS_DocQuery(&srvr, &g, "", nullptr, nullptr, nullptr, 0, 'N', 0,
                             [](void* cb, ZabDoc*) {
                                 ++*static_cast<int*>(cb);
                                 return ZABCS_ROW_RELEASE;
                             }),
              ZABCS_OKAY);
    ZabCS_ServerDisconnect(&srvr);
    EXPECT_EQ(count, 3);
    // The older function number shows that the client chose the request by the server's level; the
    // three rows still have to arrive through it.
    EXPECT_EQ(peer.Obs("func"), "100");
    EXPECT_EQ(peer.Result(), "ok");
    ReleaseHandle(&srvr);
    ZabICONV_Shutdown(startup);
}

}  // namespace
