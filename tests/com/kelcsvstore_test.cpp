// Group field names of the sample archive's folder, local and through the archive server program
// on 127.0.0.1, a document delete and a search after it, documents stored from files (and a file
// that fails mid-way), the conversions of their values, and the handle text of built handles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "kelcsv_sample_testutil.h"

namespace {

using kelsample_test::Sample;

// Runs the client API against the sample archive and checks the results both in the client's own
// structures and by searching again. The parameterised fixture logs on by the road its parameter
// names, so one test body covers the local and the TCP/IP connection. Both roads work on the same
// archive and stored rows stay in it, which is why tests that add or delete choose a different
// account or report name for each road. Documents go in through a FILE laid over a string and come
// back through a callback that collects their bytes. The handle text test stands apart: it builds
// its structures by hand and needs neither logon nor archive.
void InitClient() {
    CsvInitInfo i = kelcsv_test::ClientInfo();
    ASSERT_TRUE(CsvInit(&i));
}

// The parameter is the connect type handed to the logon. The client is initialised before and
// terminated after each test, so no server or folder pointer may be carried from one test to the
// next.
class StoreSample : public ::testing::TestWithParam<char> {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        // Checked for the local road too, because the suite is set up once for both parameters.
        ASSERT_GT(kelcsv_test::SampleDaemon().port(), 0);
    }
    void SetUp() override { InitClient(); }
    void TearDown() override { CsvTerm(); }

    CsvServer* On() { return kelcsv_test::SampleLogon(GetParam()); }
    // Runs the query on the line group only and counts hits by walking the folder's hit list.
    // Afterwards the caller can fetch the hits with CsvGetFirstHit.
    static CsvNum Search(CsvServer* h, CsvFolder* f, const char* sql) {
        CsvRtn r =
            CsvSearchFolderWithSQL(h, f, const_cast<char*>(sql), const_cast<char*>(""), const_cast<char*>(""),
                                   const_cast<char*>(KELSAMPLE_AG_LINE), FALSE, nullptr, nullptr);
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(r.RC == CSV_RC_OKAY || r.RC == CSV_RC_OKAY_WITH_MESSAGE) << r.Msg.ID;
        CsvNum n = 0;
        for (CsvHit* x = CsvGetFirstHit(h, f); x != nullptr; x = CsvGetNextHit(x)) ++n;
        return n;
    }
};

TEST_P(StoreSample, FieldNamesFollowTheFolderMapping) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f).RC, CSV_RC_OKAY);
    // The public folder's Reserved member leads to the internal folder, whose mapping tables
    // supply the expected answers.
    const ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(f->Reserved)->pZabFolder;
    ASSERT_NE(zf, nullptr);
    ASSERT_GT(zf->appl_grp_num, 0);
    int checked = 0;
    for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
        const ZabApplGroup& ag = zf->appl_grps[g];
        SCOPED_TRACE(ag.name);
        for (ZabIndex k = 0; k < zf->flds_num; ++k) {
            // Maps folder field k to a field index in group g; 0xFFFF marks a folder field that
            // the group does not have.
            const ZabIndex want = zf->appl_flds[g][k].ag_fld;
            long idx = -1;
            char* name = nullptr;
            const CsvBool got = CsvGetApplGroupFieldNameAndIndex(h, f, ag.agid, k, &idx, &name);
            // The 0xFFFF test has to come first, as that value would index far outside flds. A
            // mapped field whose mask has bit 0x4 is refused as well. On refusal the index keeps
            // its starting -1, which shows that the output was left alone.
            if (want == 0xFFFF || (ag.flds[want].mask & 0x4) != 0) {
                EXPECT_FALSE(got);
                EXPECT_EQ(idx, -1);
            } else {
                ASSERT_TRUE(got);
                EXPECT_EQ(idx, want);
                EXPECT_STREQ(name, ag.flds[want].db_name);
                ++checked;
            }
            // Both output pointers may be null; the yes or no answer must not depend on them.
            EXPECT_EQ(CsvGetApplGroupFieldNameAndIndex(h, f, ag.agid, k, nullptr, nullptr), got);
        }
        // Out of range and unknown groups.
        EXPECT_FALSE(CsvGetApplGroupFieldNameAndIndex(h, f, ag.agid, zf->flds_num, nullptr, nullptr));
        EXPECT_FALSE(CsvGetApplGroupFieldNameAndIndex(h, f, ag.agid, -1, nullptr, nullptr));
        // A non-null start value, so that the null results below prove the call cleared the
        // pointer.
        char* name = const_cast<char*>("x");
        std::string gname = ag.name;
        // This call counts in the group's own fields, not the folder's: index 0 is flds[0] and the
        // upper bound is ag.flds_num. An index out of range is no error here; it returns OKAY with
        // a null name.
        ASSERT_EQ(CsvGetApplGroupFieldName(h, f, gname.data(), 0, &name).RC, CSV_RC_OKAY);
        EXPECT_STREQ(name, ag.flds[0].db_name);
        ASSERT_EQ(CsvGetApplGroupFieldName(h, f, gname.data(), ag.flds_num, &name).RC, CSV_RC_OKAY);
        EXPECT_EQ(name, nullptr);
        ASSERT_EQ(CsvGetApplGroupFieldName(h, f, gname.data(), -1, &name).RC, CSV_RC_OKAY);
        EXPECT_EQ(name, nullptr);
    }
    // Keeps the test from passing when no folder field was mapped and the name comparison never
    // ran.
    EXPECT_GT(checked, 0);
    EXPECT_FALSE(CsvGetApplGroupFieldNameAndIndex(h, f, -77, 0, nullptr, nullptr));
    char* name = nullptr;
    CsvRtn r = CsvGetApplGroupFieldName(h, f, const_cast<char*>("no such group"), 0, &name);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_NO_APPL_GROUPS);
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

TEST_P(StoreSample, DeleteRemovesTheHitOnlyWhenTheServerTookIt) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f).RC, CSV_RC_OKAY);
    // Each road deletes a document of its own.
    const char* sql = GetParam() == CSV_CONNECT_LOCAL ? "account = 'ACC10004'" : "account = 'ACC10006'";
    const CsvNum before = Search(h, f, sql);
    ASSERT_GE(before, 1);
    CsvHit* hit = CsvGetFirstHit(h, f);
    // The hit goes with a delete the server took, and stays with one it refused.
    CsvRtn r = CsvDeleteDoc(h, f, hit);
    // Either outcome is accepted; what is tested is that the hit list agrees with the return code.
    // With one hit before, OKAY must leave 0 and a refusal must leave 1.
    const CsvNum gone = r.RC == CSV_RC_OKAY ? 1 : 0;
    CsvNum left = 0;
    for (CsvHit* x = CsvGetFirstHit(h, f); x != nullptr; x = CsvGetNextHit(x)) ++left;
    EXPECT_EQ(left, before - gone);
    if (gone == 0) {
        // After a refusal the very same hit object must still head the list, not merely an equal
        // count.
        EXPECT_EQ(CsvGetFirstHit(h, f), hit);
    }
    // The first count read the client's list; this one queries again, so the archive itself has to
    // agree.
    EXPECT_EQ(Search(h, f, sql), before - gone);
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

namespace {

struct Got {
    std::string bytes;
};
// The callback's parameters have no place for a caller's context, so the target is passed through
// this pointer. It is set just before CsvOpenDoc and cleared right after, because it points to a
// local of the test.
thread_local Got* tGot = nullptr;
// Appends, so a document delivered in several pieces is joined in order of arrival. With no target
// set the bytes are dropped.
CsvBool Take(CsvFolder*, char* p, long n) {
    if (tGot != nullptr) tGot->bytes.append(p, static_cast<size_t>(n));
    return TRUE;
}

// A stream over a string that reports a read error once fail_at bytes were read.
struct Source {
    std::string data;
    size_t pos = 0;
    // The default can't be reached by pos, so a Source reads to its end unless a test sets a
    // limit.
    size_t fail_at = std::string::npos;
    int rewinds = 0;
    // Follows the fopencookie read contract: the byte count, 0 at the end of the data, or -1 with
    // errno set.
    static ssize_t Read(void* c, char* buf, size_t n) {
        auto* s = static_cast<Source*>(c);
        if (s->pos >= s->fail_at) {
            errno = EIO;
            return -1;
        }
        // Stops at the request, the end of the data or the failure point, whichever is nearest.
        // With fail_at 40000, pos 32000 and a request of 32000, it gives 8000 bytes and the next
        // call fails. The subtractions are unsigned, so pos must not lie beyond the data.
        size_t k = std::min({n, s->data.size() - s->pos, s->fail_at - s->pos});
        std::memcpy(buf, s->data.data() + s->pos, k);
        s->pos += k;
        return static_cast<ssize_t>(k);
    }
    // The offset comes in through off and the resulting position goes back the same way, as
    // fopencookie requires.
    static int Seek(void* c, off64_t* off, int whence) {
        auto* s = static_cast<Source*>(c);
        if (whence == SEEK_SET) s->pos = static_cast<size_t>(*off);
        // A negative offset wraps when cast, and the unsigned addition wraps it back: size 100
        // with -10 gives 90.
        if (whence == SEEK_END) s->pos = s->data.size() + static_cast<size_t>(*off);
        if (whence == SEEK_CUR) s->pos += static_cast<size_t>(*off);
        // Counts any seek that ends at position 0, whichever whence brought it there.
        if (s->pos == 0) ++s->rewinds;
        *off = static_cast<off64_t>(s->pos);
        return 0;
    }
    // There is no write and no close function: fclose leaves the Source intact, so its data and
    // counters can be checked afterwards. The Source must outlive the FILE.
    FILE* Open() { return fopencookie(this, "r", {Read, nullptr, Seek, nullptr}); }
};

// Line data of n bytes, several pages.
std::string LineData(size_t n) {
    std::string d;
    for (int i = 0; d.size() < n; ++i)
        d += (i % 50 == 0 ? "1" : " ") + std::string("Stored line ") + std::to_string(i) + "\n";
    // Cuts to exactly n bytes, so the last line may end without its newline.
    d.resize(n);
    return d;
}

// Copies only the pointers, to suit the API's char** parameter. The texts must outlive the result,
// and null entries are kept to stand for a missing value.
std::vector<char*> Texts(std::vector<const char*> v) {
    std::vector<char*> r;
    for (const char* t : v) r.push_back(const_cast<char*>(t));
    return r;
}

}  // namespace

TEST_P(StoreSample, AddDocStoresTheFileAndRewindsIt) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f).RC, CSV_RC_OKAY);
    const bool local = GetParam() == CSV_CONNECT_LOCAL;
    const char* account = local ? "ACCS0001" : "ACCS0002";
    // Three blocks and a bit, so the last block is short.
    Source src{LineData(3 * 32000 + 123)};
    src.pos = 500;  // the store reads from the start whatever the caller read before
    FILE* file = src.Open();
    ASSERT_NE(file, nullptr);
    // One value for each field of the group, in the group's field order. The empty text at index 5
    // is the pages number.
    std::vector<char*> vals = Texts({"2026-03-05", account, "Stored Customer", "12.50", "E", ""});
    // An unlikely start value: a successful store must leave the error index untouched.
    long err = -7;
    CsvRtn r = CsvAddDoc(h, f, const_cast<char*>(KELSAMPLE_AG_LINE), const_cast<char*>(KELSAMPLE_APPL_LINE),
                         vals.data(), TRUE, file, nullptr, &err);
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    EXPECT_EQ(err, -7);
    EXPECT_EQ(ftell(file), 0);  // rewound after the data too
    // One rewind before the data is read, since the stream started at 500, and one after it.
    EXPECT_GE(src.rewinds, 2);
    fclose(file);

    const std::string sql = std::string("account = '") + account + "'";
    ASSERT_EQ(Search(h, f, sql.c_str()), 1);
    CsvHit* hit = CsvGetFirstHit(h, f);
    EXPECT_EQ(kelsample_test::Text(CsvGetHitValue(h, f, hit, 2)), "Stored Customer");
    EXPECT_STREQ(CsvGetHitValue(h, f, hit, 5), "0");  // an empty number stores 0
    Got got;
    // Must be set before the open, which delivers the bytes to Take.
    tGot = &got;
    CsvDoc* d = nullptr;
    r = CsvOpenDoc(h, f, hit, &d, FALSE, FALSE, Take, nullptr);
    tGot = nullptr;
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    EXPECT_EQ(got.bytes, src.data);
    CsvCloseDoc(d);

    // A second row for the same stored data: the hit's document, no file.
    std::vector<char*> again =
        Texts({"2026-03-06", local ? "ACCS0003" : "ACCS0004", "Second Row", "1", "E", "2"});
    // The hit from the search above is still in use here, so the next search comes only after this
    // call.
    r = CsvAddDoc(h, f, const_cast<char*>(KELSAMPLE_AG_LINE), const_cast<char*>(KELSAMPLE_APPL_LINE),
                  again.data(), TRUE, nullptr, hit, &err);
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    const std::string sql2 = std::string("account = '") + again[1] + "'";
    ASSERT_EQ(Search(h, f, sql2.c_str()), 1);
    // Take appends, so the first document's bytes have to go before the second is read.
    got.bytes.clear();
    tGot = &got;
    r = CsvOpenDoc(h, f, CsvGetFirstHit(h, f), &d, FALSE, FALSE, Take, nullptr);
    tGot = nullptr;
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    EXPECT_EQ(got.bytes, src.data);
    CsvCloseDoc(d);
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

TEST_P(StoreSample, AFileThatFailsMidWayStoresNothing) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f).RC, CSV_RC_OKAY);
    const char* account = GetParam() == CSV_CONNECT_LOCAL ? "ACCF0001" : "ACCF0002";
    Source src{LineData(100000)};
    // Past the first block of 32000 bytes: that block reads whole and the error strikes in the
    // second, when the store is already under way.
    src.fail_at = 40000;
    FILE* file = src.Open();
    std::vector<char*> vals = Texts({"2026-03-05", account, "Broken File", "1", "E", "1"});
    long err = -1;
    CsvRtn r = CsvAddDoc(h, f, const_cast<char*>(KELSAMPLE_AG_LINE), const_cast<char*>(KELSAMPLE_APPL_LINE),
                         vals.data(), FALSE, file, nullptr, &err);
    fclose(file);
    // Both codes count as success, so both have to be ruled out.
    EXPECT_NE(r.RC, CSV_RC_OKAY);
    EXPECT_NE(r.RC, CSV_RC_OKAY_WITH_MESSAGE);
    // The session goes on working, and no row was left.
    const std::string sql = std::string("account = '") + account + "'";
    EXPECT_EQ(Search(h, f, sql.c_str()), 0);
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

TEST_P(StoreSample, ValuesAreConvertedOrRefusedByTheirFieldType) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f).RC, CSV_RC_OKAY);
    ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(f->Reserved)->pZabFolder;
    ZabApplGroup* ag = nullptr;
    // The pointer is not const because the test alters this client-side description further down
    // to reach other conversions.
    for (ZabIndex g = 0; g < zf->appl_grp_num; ++g)
        if (std::strcmp(zf->appl_grps[g].name, KELSAMPLE_AG_LINE) == 0) ag = &zf->appl_grps[g];
    ASSERT_NE(ag, nullptr);
    // One character more than the name field takes.
    const std::string longName(41, 'n');
    struct Case {
        std::vector<const char*> vals;
        char pages_type;  // the client's copy of the pages field is retyped for the 16-bit case
        long err;
        CsvMsgID msg;
    };
    // Each row has one bad value, and err is that value's index. 70000 fits 32 bits but not the
    // 16-bit type 'N', whose top is 32767; 99999999999 is too large even for 32 bits. A null value
    // is reported as not specified, unlike an empty one, which stores 0 in a number.
    const Case cases[] = {
        {{"2026-03-05", "ACCX0001", "N", "1", "E", "12x"}, 'I', 5, CSV_MSG_INVALID_INTEGER},
        {{"2026-03-05", "ACCX0001", "N", "1.5x", "E", "1"}, 'I', 3, CSV_MSG_INVALID_DECIMAL},
        {{"2026-03-05", "ACCX0001", "N", "1", "E", "70000"}, 'N', 5, CSV_MSG_INVALID_INTEGER},
        {{"2026-03-05", "ACCX0001", "N", "1", "E", "99999999999"}, 'I', 5, CSV_MSG_INVALID_INTEGER},
        {{"2026-03-05", "ACCX0001", longName.c_str(), "1", "E", "1"}, 'I', 2, CSV_MSG_TOO_MANY_VALUE_CHARS},
        {{nullptr, "ACCX0001", "N", "1", "E", "1"}, 'I', 0, CSV_MSG_VALUE_NOT_SPECIFIED},
        {{"2026-02-30x", "ACCX0001", "N", "1", "E", "1"}, 'I', 0, CSV_MSG_INVALID_DATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        ag->flds[5].type = c.pages_type;
        std::vector<char*> vals = Texts(c.vals);
        long err = -1;
        // Neither file nor hit is given, so the outcome rests on the values alone.
        CsvRtn r =
            CsvAddDoc(h, f, const_cast<char*>(KELSAMPLE_AG_LINE), const_cast<char*>(KELSAMPLE_APPL_LINE),
                      vals.data(), FALSE, nullptr, nullptr, &err);
        // Put back before the checks, so the next case and the search below work with the field's
        // real type.
        ag->flds[5].type = 'I';
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
        EXPECT_EQ(r.Msg.ID, c.msg);
        EXPECT_EQ(err, c.err);
    }
    // The refused cases share this account, so one search shows that none of them left a row.
    EXPECT_EQ(Search(h, f, "account = 'ACCX0001'"), 0);
    // Unknown group and application names.
    std::vector<char*> ok = Texts({"2026-03-05", "ACCX0001", "N", "1", "E", "1"});
    long err = -1;
    EXPECT_EQ(CsvAddDoc(h, f, const_cast<char*>("No Group"), const_cast<char*>(KELSAMPLE_APPL_LINE),
                        ok.data(), FALSE, nullptr, nullptr, &err)
                  .Msg.ID,
              CSV_MSG_NO_APPL_GROUPS);
    EXPECT_EQ(CsvAddDoc(h, f, const_cast<char*>(KELSAMPLE_AG_LINE), const_cast<char*>("No Appl"), ok.data(),
                        FALSE, nullptr, nullptr, &err)
                  .Msg.ID,
              CSV_MSG_INVALID_FOLDER_NAME);
    // A field whose case is upper stores the value upper-cased (the client's copy says so).
    const char* account = GetParam() == CSV_CONNECT_LOCAL ? "ACCU0001" : "ACCU0002";
    ag->flds[2].info.str.s_case = 'U';
    std::vector<char*> mixed = Texts({"2026-03-05", account, "Mixed Case", "1", "E", "1"});
    CsvRtn r = CsvAddDoc(h, f, const_cast<char*>(KELSAMPLE_AG_LINE), const_cast<char*>(KELSAMPLE_APPL_LINE),
                         mixed.data(), FALSE, nullptr, nullptr, &err);
    // Restored ahead of the ASSERT, which could leave the test, and ahead of the search, so the
    // upper-case text read back comes from the store.
    ag->flds[2].info.str.s_case = 'M';
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    const std::string sql = std::string("account = '") + account + "'";
    ASSERT_EQ(Search(h, f, sql.c_str()), 1);
    EXPECT_EQ(kelsample_test::Text(CsvGetHitValue(h, f, CsvGetFirstHit(h, f), 2)), "MIXED CASE");
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

// CsvStoreDoc takes its values in folder field order and maps them to the group, where CsvAddDoc
// takes them in group field order.
TEST_P(StoreSample, StoreByCriteriaPassesOverUnmappedOnesAndKeepsTheAlias) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_REPORTS), &f).RC, CSV_RC_OKAY);
    ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(f->Reserved)->pZabFolder;
    ASSERT_GE(zf->appl_grp_num, 1);
    ASSERT_NE(zf->appl_flds, nullptr);
    const std::string report =
        GetParam() == CSV_CONNECT_LOCAL ? "Stored by criteria L" : "Stored by criteria R";
    // Pages is not a field of the group in the client's copy: its value, bad as it is, is passed over.
    const ZabIndex pages = zf->appl_flds[0][3].ag_fld;
    // Makes folder field 3 look unmapped, so "zzz", which is no number, must be skipped rather
    // than refused.
    zf->appl_flds[0][3].ag_fld = 0xFFFF;
    Source src{"%PDF-1.4 not really, but bytes to keep"};
    FILE* file = src.Open();
    // The last criterion is null: the kind field is to be filled from the application's alias.
    std::vector<char*> crit = Texts({"2026-04-01", report.c_str(), "S", "zzz", "7.25", nullptr});
    long err = -1;
    CsvRtn r = CsvStoreDoc(h, f, const_cast<char*>(KELSAMPLE_AG_AFP), const_cast<char*>(KELSAMPLE_APPL_AFP),
                           crit.data(), FALSE, file, &err);
    // Restored before the search, because the hit's values are read back by folder field and field
    // 3 is among them.
    zf->appl_flds[0][3].ag_fld = pages;
    fclose(file);
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID << " at " << err;
    const std::string sql = "report = '" + report + "'";
    // The fixture's Search is tied to the line group, so this group needs a query of its own.
    CsvRtn sr = CsvSearchFolderWithSQL(h, f, const_cast<char*>(sql.c_str()), const_cast<char*>(""),
                                       const_cast<char*>(""), const_cast<char*>(KELSAMPLE_AG_AFP), FALSE,
                                       nullptr, nullptr);
    ASSERT_TRUE(sr.RC == CSV_RC_OKAY || sr.RC == CSV_RC_OKAY_WITH_MESSAGE) << sr.Msg.ID;
    CsvHit* hit = CsvGetFirstHit(h, f);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(CsvGetNextHit(hit), nullptr);
    // The group's field still exists in the archive; with its criterion passed over it holds 0.
    EXPECT_STREQ(CsvGetHitValue(h, f, hit, 3), "0");
    const std::string kind = CsvGetHitValue(h, f, hit, 5);
    EXPECT_EQ(kind.substr(0, 3), "AFP");  // the application's alias (shown by its alias name)
    // A refused criterion names its own index.
    std::vector<char*> bad = Texts({"2026-04-01", report.c_str(), "S", "1", "x7", nullptr});
    // Field 3 is mapped again and its "1" is valid, so the first bad value is "x7" at index 4.
    r = CsvStoreDoc(h, f, const_cast<char*>(KELSAMPLE_AG_AFP), const_cast<char*>(KELSAMPLE_APPL_AFP),
                    bad.data(), FALSE, nullptr, &err);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_DECIMAL);
    EXPECT_EQ(err, 4);
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

// Runs each StoreSample test twice, once for each connect type, against the one sample archive.
INSTANTIATE_TEST_SUITE_P(Roads, StoreSample, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP));

TEST(DocHandleString, FixedWidthFieldsAndAQuoteInTheName) {
    struct Case {
        const char* name;
        uint32_t off, len, coff, clen;
        unsigned char annot, comp;
        int32_t rid;
        int16_t pri, sec;
        char delim;
        const char* want;
    };
    // The annotation and compression bytes appear as two hex digits, so 'Y' becomes 0x59, while
    // the other numbers are plain decimal. Quotes in the name are copied as they are, without
    // escaping.
    const Case cases[] = {
        {"1FAAA", 0, 4096, 12, 300, 'Y', 'O', 7, 1, -1, ',', "1FAAA,0,4096,12,300,0x59,0x4F,7,1,-1"},
        {"O'Brien\"x", 1, 2, 3, 4, 'N', 'N', 0, 0, 0, '|', "O'Brien\"x|1|2|3|4|0x4E|0x4E|0|0|0"},
        // The longest text: a full 12-byte name (no NUL) and every field at its widest.
        {"ABCDEFGHIJKL", 4294967295u, 4294967295u, 4294967295u, 4294967295u, 0xFF, 0x80, INT32_MIN, INT16_MIN,
         INT16_MIN, ';',
         "ABCDEFGHIJKL;4294967295;4294967295;4294967295;4294967295;0xFF;0x80;-2147483648;-32768;-32768"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        ZabDocHandle hd{};
        // Copies no terminator: shorter names end in the zeros of the initialised handle, and a
        // 12-byte name fills the array with no NUL, so the reader must stop at the array's size.
        std::memcpy(hd.name, c.name, std::min(std::strlen(c.name), sizeof hd.name));
        hd.off = c.off;
        hd.len = c.len;
        hd.comp_off = c.coff;
        hd.comp_len = c.clen;
        hd.annot = c.annot;
        hd.comp_type = c.comp;
        hd.rid = c.rid;
        hd.pri_nid = c.pri;
        hd.sec_nid = c.sec;
        ZabDoc doc{};
        doc.handle = &hd;
        _CommonServerInternalHit hit{};
        // The call receives only the public hit and finds the internal one through Reserved, so
        // the built hit has to point to itself.
        hit.UserHit.Reserved = &hit;
        hit.pADoc = &doc;
        // Eight spare bytes filled with '#' lie behind the documented size; the first of them must
        // survive the call.
        char buf[CSV_DOC_HANDLE_STRING_SIZE + 8];
        std::memset(buf, '#', sizeof buf);
        CsvGetDocHandleString(&hit.UserHit, buf, c.delim);
        EXPECT_STREQ(buf, c.want);
        EXPECT_LT(std::strlen(buf), static_cast<size_t>(CSV_DOC_HANDLE_STRING_SIZE));
        EXPECT_EQ(buf[CSV_DOC_HANDLE_STRING_SIZE], '#');
    }
    // Ties the constant to the widest text: 12 for the name, 4 x 11 for the lengths, 2 x 5 for the
    // hex bytes, 12 for the rid and 2 x 7 for the nodes make 92, and the NUL makes 93.
    EXPECT_EQ(std::strlen(cases[2].want) + 1, static_cast<size_t>(CSV_DOC_HANDLE_STRING_SIZE));
    char buf[8] = "keep";
    // A null hit leaves the caller's buffer as it was, without even writing an empty string.
    CsvGetDocHandleString(nullptr, buf, ',');
    EXPECT_STREQ(buf, "keep");
}

}  // namespace
