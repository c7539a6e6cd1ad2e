// End to end on the sample archive through the request layer: logons, the folder list and a folder's
// definition, searches with each operator, retrieval of every kind of document (line data, PDF,
// AFP with its resource group, the document stored in segments), notes, and the row restrictions
// that keep one region's rows from the other region's users.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <set>

#include "kelsample_testutil.h"
#ifdef KELSAMPLE_SRVD
#include "../srv/kelsrvd_testutil.h"
#endif

namespace {

using namespace kelsample_test;

// Drives the sample archive through the request layer as several users and checks row counts,
// values and document bytes against the header's constants and formulas. A test starts in the
// sample's own directory, logs on through As or Admin, or with a Session of its own, opens a
// group, searches it and hands the hits to retrieval or to the notes calls. Sessions belong to one
// test, but the archive comes from Sample::Get(), so a stored note can outlast its test, and the
// accounts used for notes must stay apart. The last tests record a whole run as text lines and
// compare runs, locally and, where the server is compiled in, over TCP.
class SampleE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // archive that was not built.
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        // Notes are found through the sample directory's KEL.INI.
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        // The change must follow getcwd, because TearDown goes back to the directory saved there.
        ASSERT_EQ(chdir(Sample::Get().Info().dir), 0);
    }
    // The working directory belongs to the whole process; without this step the next test's
    // relative paths would start in the sample directory.
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

    // A logged-on local session of userid.
    std::unique_ptr<Session> As(const char* userid, const char* passwd) {
        // The session lives on the heap, so its address stays the same when the pointer is
        // returned; callers pass &ses->s to one call after another.
        auto ses = std::make_unique<Session>();
        LocalSession(ses.get());
        // ASSERT macros return void and cannot be used in a function with a result. A failed logon
        // is therefore recorded here, and the caller still receives a session.
        EXPECT_EQ(ses->Login(userid, passwd), ZABCS_OKAY) << userid;
        return ses;
    }
    std::unique_ptr<Session> Admin() { return As(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD); }

    char old_cwd_[4096] = {};
};

// Gives five digits for i from 0 to 89999: Account(0) is "ACC10000", Account(1) is "ACC10001".
std::string Account(int i) {
    return "ACC" + std::to_string(10000 + i);
}
// Steps seven days per document and wraps within 365 days, so Day(10) is the first day plus 70,
// and Day(53) is the first day plus 6, since 371 % 365 = 6. As 7 and 365 share no factor, 365
// documents in a row fall on different days.
int Day(int i) {
    return KELSAMPLE_FIRST_DAY + (i * 7) % 365;
}

TEST_F(SampleE2E, LogonsAnswerAsTheHeaderSays) {
    struct Case {
        const char* userid;
        const char* passwd;
        ZabCS want;
    } cases[] = {
        {KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, ZABCS_OKAY},
        {KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD, ZABCS_OKAY},
        {"alice", "alice1pw", ZABCS_OKAY},  // user ids and passwords are folded
        {KELSAMPLE_WEST_USERID, KELSAMPLE_WEST_PASSWD, ZABCS_OKAY},
        {KELSAMPLE_EXPIRED_USERID, KELSAMPLE_EXPIRED_PASSWD, ZABCS_PASSWD_CHNG},
        {KELSAMPLE_EAST_USERID, KELSAMPLE_WEST_PASSWD, ZABCS_PERMISSIONS},
        {"NOBODY", "NOBODY1", ZABCS_PERMISSIONS},
    };
    for (const Case& c : cases) {
        // A fresh session per case keeps a refused logon from affecting the next one.
        Session ses;
        LocalSession(&ses);
        EXPECT_EQ(ses.Login(c.userid, c.passwd), c.want) << c.userid << "/" << c.passwd;
        // The security data is looked at after a full logon; the case that ends in
        // ZABCS_PASSWD_CHNG is judged by its return code alone.
        if (c.want == ZABCS_OKAY) {
            ASSERT_NE(ses.s.sec_id, nullptr);
            // The comparison is exact, so the lower-case "alice" falls into the zero branch like
            // the other ordinary users.
            EXPECT_EQ(ses.s.sec_id->admin,
                      std::strcmp(c.userid, KELSAMPLE_ADMIN_USERID) == 0 ? KELSAMPLE_ADMIN_BITS : 0);
        }
    }
}

TEST_F(SampleE2E, FolderListAndDefinition) {
    // Both regions' users must get the same folders; their restrictions act on rows, not on the
    // folder list.
    for (const char* userid : {KELSAMPLE_EAST_USERID, KELSAMPLE_WEST_USERID}) {
        auto ses = As(userid, std::strcmp(userid, KELSAMPLE_EAST_USERID) == 0 ? KELSAMPLE_EAST_PASSWD
                                                                              : KELSAMPLE_WEST_PASSWD);
        std::vector<std::string> names = FolderNames(&ses->s);
        // Sorting takes the server's order out of the check. The expected list must itself be in
        // ascending order, so a renamed folder may have to change places there.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{KELSAMPLE_FOLDER_DOCS, KELSAMPLE_FOLDER_REPORTS}));
    }
    auto ses = As(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    FolderPtr fp;
    ASSERT_EQ(ZabCS_FolderGetInfo(&ses->s, FolderId(&ses->s, KELSAMPLE_FOLDER_DOCS), ses->Ids(), &fp.f),
              ZABCS_OKAY);
    // Fatal because the loop below indexes both arrays up to this constant; want needs one entry
    // for each field.
    ASSERT_EQ(fp.f->flds_num, KELSAMPLE_DOCS_FIELDS);
    // A date is an integer field, type 'I', set apart by the qualifier 'D'; Pages is an 'I'
    // without one. The order matters, since the loop compares by position.
    struct Want {
        const char* name;
        ZabFieldType type;
        ZabFieldTypeQual qual;
    } want[] = {{"Date", 'I', 'D'}, {"Account", 'S', 0}, {"Name", 'S', 0},
                {"Amount", 'D', 0}, {"Region", 'S', 0},  {"Pages", 'I', 0}};
    for (int i = 0; i < KELSAMPLE_DOCS_FIELDS; ++i) {
        EXPECT_STREQ(fp.f->flds[i].name, want[i].name);
        EXPECT_EQ(fp.f->flds[i].type, want[i].type) << want[i].name;
        EXPECT_EQ(fp.f->flds[i].qual, want[i].qual) << want[i].name;
    }
    // Field 3 is Amount, the one entry of type 'D', so its details are read from info.d.
    EXPECT_EQ(fp.f->flds[3].id_info.info.d.right, 2);
    // A set makes the comparison independent of the order in which the folder lists its groups.
    std::set<std::string> groups;
    for (ZabIndex i = 0; i < fp.f->appl_grp_num; ++i) groups.insert(fp.f->appl_grps[i].name);
    EXPECT_EQ(groups, (std::set<std::string>{KELSAMPLE_AG_LINE, KELSAMPLE_AG_PDF}));
    // The region's choices are the group field's aliases.
    Group g;
    ASSERT_EQ(OpenGroup(&ses->s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &g), ZABCS_OKAY);
    // Position 4 is the region, the same index the searches use in a hit's values.
    const ZabFieldFixedInfo& region = g.ag->flds[4];
    // Fatal because the checks below read aliases 0 and 1.
    ASSERT_EQ(region.alias_num, 2);
    // "E" is the form conditions use, as in region = 'E'; "East" is its counterpart at the same
    // index.
    EXPECT_STREQ(region.internal[0].str, "E");
    EXPECT_STREQ(region.external[0].str, "East");
    EXPECT_STREQ(region.external[1].str, "West");
}

// Every operator over the administrator's view of the line statements, against what the header's
// formulas say the archive holds.
TEST_F(SampleE2E, SearchWithEachOperator) {
    auto ses = Admin();
    Group g;
    ASSERT_EQ(OpenGroup(&ses->s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &g), ZABCS_OKAY);
    // Works out the expected count from the date formula instead of from another search. Counting
    // is needed because days wrap: the range Day(0) to Day(4) covers offsets 0 to 28, which
    // documents 0 to 4 hit, but so does document 53 at offset 6.
    auto count = [&](auto pred) {
        int n = 0;
        for (int i = 0; i < KELSAMPLE_LINE_DOCS; ++i) n += pred(i) ? 1 : 0;
        return n;
    };
    // The boundary is a day on which a document exists, so "<" and "<=" must give different
    // counts, and a mix-up of the two would show.
    const int d0 = Day(10);
    const std::string d0s = std::to_string(d0);
    // The fixed counts follow from the account numbers. ACC19999 does not exist, so the list of
    // three accounts finds 2; 'ACC1001%' covers ACC10010 to ACC10019, which is 10; 'ACC1000%'
    // covers ten more, of which five are in region E. The empty condition selects every row.
    struct Case {
        std::string sql;
        int want;
    } cases[] = {
        {"account = 'ACC10005'", 1},
        {"account <> 'ACC10005'", KELSAMPLE_LINE_DOCS - 1},
        {"rdate < " + d0s, count([&](int i) { return Day(i) < d0; })},
        {"rdate <= " + d0s, count([&](int i) { return Day(i) <= d0; })},
        {"rdate > " + d0s, count([&](int i) { return Day(i) > d0; })},
        {"rdate >= " + d0s, count([&](int i) { return Day(i) >= d0; })},
        {"account IN ('ACC10001', 'ACC10002', 'ACC19999')", 2},
        {"account NOT IN ('ACC10001', 'ACC10002')", KELSAMPLE_LINE_DOCS - 2},
        {"account LIKE 'ACC1001%'", 10},
        {"account NOT LIKE 'ACC1001%'", KELSAMPLE_LINE_DOCS - 10},
        {"rdate BETWEEN " + std::to_string(Day(0)) + " AND " + std::to_string(Day(4)),
         count([&](int i) { return Day(i) >= Day(0) && Day(i) <= Day(4); })},
        {"rdate NOT BETWEEN " + std::to_string(Day(0)) + " AND " + std::to_string(Day(4)),
         count([&](int i) { return Day(i) < Day(0) || Day(i) > Day(4); })},
        {"region = 'E' AND account LIKE 'ACC1000%'", 5},
        {"", KELSAMPLE_LINE_DOCS},
    };
    for (const Case& c : cases) {
        Hits hits;
        EXPECT_EQ(Search(&ses->s, g, c.sql.c_str(), &hits), ZABCS_OKAY) << c.sql;
        EXPECT_EQ(static_cast<int>(hits.keys.size()), c.want) << c.sql;
    }
    Hits one;
    ASSERT_EQ(Search(&ses->s, g, "account = 'ACC10007'", &one), ZABCS_OKAY);
    // Fatal because the next lines read the first row.
    ASSERT_EQ(one.values.size(), 1u);
    // Values come back as text, and the date as its day number, not as a formatted date.
    EXPECT_EQ(one.values[0][0], std::to_string(Day(7)));
    EXPECT_EQ(one.values[0][4], "W");
}

TEST_F(SampleE2E, RetrievalOfEveryKind) {
    auto ses = Admin();
    ZabServer* s = &ses->s;
    {
        Group g;
        ASSERT_EQ(OpenGroup(s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &g), ZABCS_OKAY);
        Hits hits;
        ASSERT_EQ(Search(s, g, "account IN ('ACC10000', 'ACC10150')", &hits), ZABCS_OKAY);
        ASSERT_EQ(hits.docs.size(), 2u);
        for (size_t k = 0; k < hits.docs.size(); ++k) {
            std::string data;
            ASSERT_EQ(Retrieve(s, g, g.Appl(KELSAMPLE_APPL_LINE), hits.docs[k], &data), ZABCS_OKAY);
            const std::string acct = hits.values[k][1];
            // rfind with position 0 can match at the very start alone, so this is a test for a
            // prefix: form feed, heading, account, line end.
            EXPECT_EQ(data.rfind("\f" KELSAMPLE_LINE_FIRST + acct + "\n", 0), 0u) << acct;
            const int pages = std::stoi(hits.values[k][5]);
            // Each page begins with a form feed, so counting them gives the page count held in
            // field 5 of the row.
            EXPECT_EQ(std::count(data.begin(), data.end(), '\f'), pages);
            EXPECT_GE(pages, KELSAMPLE_LINE_PAGES_MIN);
            EXPECT_LE(pages, KELSAMPLE_LINE_PAGES_MAX);
            // For this kind of document the handle's length is that of the unpacked data.
            EXPECT_EQ(data.size(), hits.docs[k]->handle->len);
            // Asked for as stored, the data comes as the zlib stream it was stored as.
            std::string packed;
            // The nullptr and 0 stand in for the large object and segment arguments, which have to
            // be filled in to reach the final 'O'.
            ASSERT_EQ(Retrieve(s, g, g.Appl(KELSAMPLE_APPL_LINE), hits.docs[k], &packed, nullptr, 0, 'O'),
                      ZABCS_OKAY);
            // The 16 spare bytes let a slightly longer result unpack and fail the comparison
            // below, instead of ending in a buffer error.
            std::string unpacked(data.size() + 16, '\0');
            // uncompress reads n as the room available and writes back the bytes produced.
            uLongf n = unpacked.size();
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &n,
                                 reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
                      Z_OK);
            // Without the cut, the unused zero bytes at the end would make the comparison fail.
            unpacked.resize(n);
            EXPECT_EQ(unpacked, data);
        }
    }
    {
        Group g;
        ASSERT_EQ(OpenGroup(s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_PDF, &g), ZABCS_OKAY);
        Hits hits;
        ASSERT_EQ(Search(s, g, "account = 'ACC10033'", &hits), ZABCS_OKAY);
        ASSERT_EQ(hits.docs.size(), 1u);
        std::string pdf;
        ASSERT_EQ(Retrieve(s, g, g.Appl(KELSAMPLE_APPL_PDF), hits.docs[0], &pdf), ZABCS_OKAY);
        EXPECT_TRUE(PdfSound(pdf));
        // The invoice number follows the account, 33 in both, and can be searched for because the
        // text stands uncompressed in the file.
        EXPECT_NE(pdf.find("(Invoice INV-50033)"), std::string::npos);
    }
    Group g;
    ASSERT_EQ(OpenGroup(s, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, &g), ZABCS_OKAY);
    Hits afp;
    // The group also holds the segmented documents, so the kind has to be named to get the AFP
    // ones alone.
    ASSERT_EQ(Search(s, g, "kind = 'AFP'", &afp), ZABCS_OKAY);
    ASSERT_EQ(static_cast<int>(afp.docs.size()), KELSAMPLE_AFP_DOCS);
    std::string data;
    ASSERT_EQ(Retrieve(s, g, g.Appl(KELSAMPLE_APPL_AFP), afp.docs[3], &data), ZABCS_OKAY);
    const std::vector<uint32_t> ids = AfpFields(data);
    // AfpFields gives an empty list when the records do not chain exactly to the end of the data,
    // so this also checks that the document is whole.
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), 0xD3A8A8u);                                                      // begin document
    EXPECT_EQ(ids.back(), 0xD3A9A8u);                                                       // end document
    // In this group the page count is field 3, not field 5 as in the customer groups.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0xD3A8AFu), std::stoi(afp.values[3][3]));  // pages
    std::string res;
    ASSERT_NE(afp.docs[3]->handle->rid, 0);
    ASSERT_EQ(RetrieveResources(s, g, afp.docs[3]->handle->rid, &res), ZABCS_OKAY);
    const std::vector<uint32_t> rids = AfpFields(res);
    ASSERT_FALSE(rids.empty());
    EXPECT_EQ(rids.front(), 0xD3A8C6u);  // begin resource group
    EXPECT_EQ(rids.back(), 0xD3A9C6u);

    // The document stored in segments: its first segment begins with the descriptor, which names
    // the further segments; each holds its pages.
    Hits big;
    ASSERT_EQ(Search(s, g, "kind = 'BIG'", &big), ZABCS_OKAY);
    ASSERT_EQ(big.docs.size(), static_cast<size_t>(KELSAMPLE_BIG_DOCS));
    EXPECT_EQ(big.values[0][1], KELSAMPLE_BIG_REPORT);
    ZabDoc* doc = big.docs[0];
    ASSERT_EQ(ZabCS_DocIsLargeObject(doc->handle), 1);
    ZabAppl* appl = g.Appl(KELSAMPLE_APPL_BIG);
    ASSERT_EQ(Retrieve(s, g, appl, doc, &data), ZABCS_OKAY);
    // For a large object the handle's length covers the descriptor alone, unlike the line data
    // above where it is the whole document. The first segment's pages start right after it.
    const uint32_t desc_len = doc->handle->len;
    ASSERT_GT(data.size(), desc_len);
    ZabLargeObject* lo = nullptr;
    ASSERT_EQ(ZabCS_DocGetLargeObject(s->iconv_startup_hndl, data.data(), desc_len, 1, &lo), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_DocEndLargeObject(&lo), ZABCS_OKAY);
    EXPECT_EQ(lo->pages, static_cast<uint32_t>(KELSAMPLE_BIG_PAGES));
    EXPECT_EQ(lo->pages_seg, static_cast<uint32_t>(KELSAMPLE_BIG_PAGES_SEG));
    // The division rounds up, so a last segment that is not full would count too: 7 pages in
    // threes would give (7 + 2) / 3 = 3.
    const uint32_t segs = lo->segs_num;
    EXPECT_EQ(segs, static_cast<uint32_t>((KELSAMPLE_BIG_PAGES + KELSAMPLE_BIG_PAGES_SEG - 1) /
                                          KELSAMPLE_BIG_PAGES_SEG));
    const std::string first_page = "\fQUARTERLY LEDGER PAGE 1\n";
    EXPECT_EQ(data.compare(desc_len, first_page.size(), first_page), 0);
    // Starts at 1 because segment 0 came together with the descriptor.
    for (uint32_t k = 1; k < segs; ++k) {
        std::string part;
        ASSERT_EQ(Retrieve(s, g, appl, doc, &part, lo, static_cast<int32_t>(k)), ZABCS_OKAY) << k;
        // Pages are numbered from 1, so segment k opens with page k times the segment size plus
        // one.
        const std::string head =
            "\fQUARTERLY LEDGER PAGE " + std::to_string(k * KELSAMPLE_BIG_PAGES_SEG + 1) + "\n";
        EXPECT_EQ(part.rfind(head, 0), 0u) << k;
        // The last segment is held to the full count as well, so the number of pages must be a
        // multiple of the segment size.
        EXPECT_EQ(std::count(part.begin(), part.end(), '\f'), KELSAMPLE_BIG_PAGES_SEG) << k;
    }
    std::string past;
    // Segments count from 0, so the index segs is the first one past the end and must be refused.
    EXPECT_EQ(Retrieve(s, g, appl, doc, &past, lo, static_cast<int32_t>(segs)), ZABCS_FAILED);
    // Each Retrieve of a further segment takes lo, so it can be freed only after the last of them.
    ZabCS_LargeObjectFree(lo, 1);
}

TEST_F(SampleE2E, NotesAndWhoSeesThem) {
    for (const char* group : {KELSAMPLE_AG_LINE, KELSAMPLE_AG_PDF}) {
        struct Who {
            bool admin;
            std::vector<std::string> want;
        } whos[] = {
            {true, {KELSAMPLE_NOTE_PUBLIC, KELSAMPLE_NOTE_PRIVATE}},
            {false, {KELSAMPLE_NOTE_PUBLIC}},  // the private note is the administrator's
        };
        for (const Who& w : whos) {
            auto ses = w.admin ? Admin() : As(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
            Group g;
            ASSERT_EQ(OpenGroup(&ses->s, KELSAMPLE_FOLDER_DOCS, group, &g), ZABCS_OKAY);
            Hits hits;
            ASSERT_EQ(Search(&ses->s, g, "account = '" KELSAMPLE_NOTE_ACCOUNT "'", &hits), ZABCS_OKAY);
            ASSERT_EQ(hits.docs.size(), 1u) << group;
            std::vector<std::string> texts;
            ASSERT_EQ(Notes(&ses->s, g, hits.docs[0], &texts), ZABCS_OKAY) << group;
            // Both lists are sorted before comparing, so the order in which notes arrive does not
            // matter.
            std::sort(texts.begin(), texts.end());
            std::vector<std::string> want = w.want;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(texts, want) << group << (w.admin ? " admin" : " user");
            // Other documents have none.
            Hits other;
            ASSERT_EQ(Search(&ses->s, g, "account = 'ACC10002'", &other), ZABCS_OKAY);
            ASSERT_EQ(other.docs.size(), 1u);
            std::vector<std::string> none;
            const ZabCS rc = Notes(&ses->s, g, other.docs[0], &none);
            // A document without notes may be answered with success and no rows or with
            // ZABCS_NOT_EXIST; both count as none. ACC10002 must stay free of notes for this to
            // hold.
            EXPECT_TRUE(rc == ZABCS_OKAY || rc == ZABCS_NOT_EXIST) << rc;
            EXPECT_TRUE(none.empty());
        }
    }
}

// A user adds a note to a document of its region; the note is stored under the session's user id
// and read back.
TEST_F(SampleE2E, UserAddsANote) {
    auto ses = As(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    Group g;
    ASSERT_EQ(OpenGroup(&ses->s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &g), ZABCS_OKAY);
    Hits hits;
    ASSERT_EQ(Search(&ses->s, g, "account = 'ACC10004'", &hits), ZABCS_OKAY);
    ASSERT_EQ(hits.docs.size(), 1u);
    // Zeroed first, so the fields not set below go in as zero or null.
    ZabAnn ann{};
    std::strcpy(ann.userid, "SOMEONE");  // the layer puts in the session's user
    ann.page = 1;
    ann.text_buf = const_cast<char*>("Customer called about page 1.");
    ASSERT_EQ(ZabCS_AnnAdd(&ses->s, g.ag, hits.docs[0], &ann), ZABCS_OKAY);
    struct Out {
        std::vector<std::pair<std::string, std::string>> notes;
        // Called for each note with the session's pri_cb as its first argument. The strings are
        // copied before ZabCS_AnnFree because the note's own buffers must not be read afterwards,
        // and a null text becomes an empty string.
        static int Take(void* cb, ZabAnn* a) {
            static_cast<Out*>(cb)->notes.emplace_back(a->userid, a->text_buf != nullptr ? a->text_buf : "");
            ZabCS_AnnFree(a);
            return ZABCS_ROW_KEPT;
        }
    } out;
    // Must be set before the query, since Take casts this pointer to Out without checking it.
    ses->s.pri_cb = &out;
    ASSERT_EQ(ZabCS_AnnQuery(&ses->s, g.ag->agid, hits.docs[0]->handle, Out::Take), ZABCS_OKAY);
    // out is a local variable, so the session should not keep its address after the query.
    ses->s.pri_cb = nullptr;
    // One note is right only if the document had none visible to this user before, so other tests
    // must leave ACC10004 alone.
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_EQ(out.notes[0].first, KELSAMPLE_EAST_USERID);
    EXPECT_EQ(out.notes[0].second, "Customer called about page 1.");
}

// Each region's users see only their own region's rows, whatever they ask for.
TEST_F(SampleE2E, RowRestrictionsHideTheOtherRegion) {
    struct Case {
        const char* userid;
        const char* passwd;
        const char* own;   // region (customer groups)
        const char* dept;  // department (reports)
    } cases[] = {
        {KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD, "E", "S"},
        {KELSAMPLE_WEST_USERID, KELSAMPLE_WEST_PASSWD, "W", "O"},
    };
    for (const Case& c : cases) {
        auto ses = As(c.userid, c.passwd);
        // field is the restricted column's position in a hit's values, 4 for the region and 2 for
        // the department; total is the row count without any restriction.
        struct G {
            const char* folder;
            const char* group;
            int field;
            const char* value;
            int total;
        } groups[] = {
            {KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, 4, c.own, KELSAMPLE_LINE_DOCS},
            {KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_PDF, 4, c.own, KELSAMPLE_PDF_DOCS},
            {KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, 2, c.dept, KELSAMPLE_AFP_DOCS + KELSAMPLE_BIG_DOCS},
        };
        for (const G& gr : groups) {
            Group g;
            ASSERT_EQ(OpenGroup(&ses->s, gr.folder, gr.group, &g), ZABCS_OKAY) << c.userid << " " << gr.group;
            // The OR conditions name both sides and would return every row if nothing were
            // restricted. They also show that the restriction binds the whole condition: joined by
            // a bare AND, it would cover the first half of the OR alone and let the other side's
            // rows through.
            for (const char* sql : {"", "region = 'E' OR region = 'W'", "dept = 'S' OR dept = 'O'"}) {
                // The reports have no region and the customer groups no department, so a condition
                // on the missing field is left out for each.
                if (gr.field == 2 && std::strncmp(sql, "region", 6) == 0) continue;
                if (gr.field == 4 && std::strncmp(sql, "dept", 4) == 0) continue;
                Hits hits;
                ASSERT_EQ(Search(&ses->s, g, sql, &hits), ZABCS_OKAY) << gr.group << " " << sql;
                // Without this check an empty result would pass, as the loop below would have
                // nothing to compare.
                EXPECT_GT(hits.values.size(), 0u);
                EXPECT_LT(static_cast<int>(hits.values.size()), gr.total) << c.userid << " " << gr.group;
                for (const auto& v : hits.values)
                    EXPECT_EQ(v[gr.field], gr.value) << c.userid << " " << gr.group;
            }
        }
        Group line;
        ASSERT_EQ(OpenGroup(&ses->s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &line), ZABCS_OKAY);
        Hits own;
        ASSERT_EQ(Search(&ses->s, line, "", &own), ZABCS_OKAY);
        // The two regions together make up the whole group, so the west user's count is the total
        // less the east rows.
        EXPECT_EQ(static_cast<int>(own.values.size()),
                  c.own[0] == 'E' ? KELSAMPLE_LINE_EAST : KELSAMPLE_LINE_DOCS - KELSAMPLE_LINE_EAST);
        // Asking for a row of the other region by its account finds nothing.
        Hits other;
        // ACC10001 is a west row and ACC10000 an east row, so each user asks for one of the
        // other's. The search itself succeeds and finds no rows; it is not refused.
        const std::string sql = "account = '" + Account(c.own[0] == 'E' ? 1 : 0) + "'";
        ASSERT_EQ(Search(&ses->s, line, sql.c_str(), &other), ZABCS_OKAY);
        EXPECT_TRUE(other.values.empty()) << c.userid;
    }
}

// The run the remote server is compared with: every request answered, nothing refused that the
// header says is allowed.
TEST_F(SampleE2E, TranscriptOfEveryRequestFamily) {
    // Transcript is given the function that prepares a session, so the same requests can run
    // against another kind of server.
    const std::vector<std::string> lines = Transcript(LocalSession);
    auto has = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("logon " KELSAMPLE_EXPIRED_USERID " -> 12"));
    EXPECT_TRUE(has("logon " KELSAMPLE_EAST_USERID " -> 13"));
    EXPECT_TRUE(has("retrieve " KELSAMPLE_APPL_BIG));
    EXPECT_TRUE(has("segment 2 -> 0"));
    // Segment 2 is answered and segment 3 is not, the same end of the document that the retrieval
    // test reaches.
    EXPECT_TRUE(has("segment 3 -> 6"));
    EXPECT_TRUE(has("resources -> 0"));
    EXPECT_TRUE(has("notes -> 0 " KELSAMPLE_NOTE_PUBLIC ";"));
    for (const std::string& l : lines) {
        if (l.rfind("search ", 0) == 0 || l.rfind("retrieve ", 0) == 0 || l.rfind("group ", 0) == 0) {
            // A condition on a field the group lacks is refused; everything else is answered.
            const bool foreign = l.find("[report") != std::string::npos ||
                                 l.find("[account") != std::string::npos ||
                                 l.find("[region") != std::string::npos;
            const size_t at = l.find(" -> ");
            // The arrow with its blanks is four characters, so the code starts at at + 4. It must
            // be a lone 0, followed by the end of the line or a blank. The size is tested first,
            // so l[at + 5] is read only when it exists.
            const bool answered = at != std::string::npos && l.compare(at + 4, 1, "0") == 0 &&
                                  (l.size() == at + 5 || l[at + 5] == ' ');
            if (!foreign) {
                EXPECT_TRUE(answered) << l;
            }
        }
    }
    // Both runs of the same archive agree.
    EXPECT_EQ(Transcript(LocalSession), lines);
}

#ifdef KELSAMPLE_SRVD
// The archive server program serving the sample over TCP on 127.0.0.1, started on a free port for
// the suite. It finds the sample's notes through the KEL.INI of its working directory.
class Server {
  public:
    // The local static starts the server on the first call and keeps that one instance until the
    // program ends. The first call has to come after the sample is built, because the member's
    // arguments are read from its Info().
    static Server& Get() {
        static Server sv;
        return sv;
    }
    int Port() const { return daemon_.port(); }

  private:
    // Port 0 lets the system pick a free port, which Port() then reports.
    kelsrvd_test::Daemon daemon_{{"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER, "--address",
                                  "127.0.0.1", "--port", "0", "--foreground"},
                                 Sample::Get().Info().dir};
};

// Has the shape of LocalSession, so Transcript can take either.
void RemoteSession(Session* ses) {
    TcpHandle(&ses->s, KELSAMPLE_SERVER, Server::Get().Port());
}

// The same requests over TCP through the archive server program answer as the local archive does.
TEST_F(SampleE2E, RemoteAndLocalAnswersAgree) {
    ASSERT_GT(Server::Get().Port(), 0);
    const std::vector<std::string> local = Transcript(LocalSession);
    const std::vector<std::string> remote = Transcript(RemoteSession);
    int shown = 0;
    for (size_t i = 0; i < std::max(local.size(), remote.size()) && shown < 20; ++i) {
        const std::string l = i < local.size() ? local[i] : "<none>";
        const std::string r = i < remote.size() ? remote[i] : "<none>";
        if (l != r) ++shown;
        EXPECT_EQ(l, r) << "line " << i;
    }
    // Checked separately because the loop may have stopped before the end.
    EXPECT_EQ(local.size(), remote.size());
    // A remote session holds the same rights: the east user sees no west row there either.
    Session ses;
    RemoteSession(&ses);
    ASSERT_EQ(ses.Login(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD), ZABCS_OKAY);
    Group g;
    ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &g), ZABCS_OKAY);
    Hits hits;
    // The restriction shows as an empty result, not as an error, just as in the local archive.
    ASSERT_EQ(Search(&ses.s, g, "region = 'W'", &hits), ZABCS_OKAY);
    EXPECT_TRUE(hits.keys.empty());
}
#endif

}  // namespace
