// Open documents without a server: the descriptor at the head of a segmented document's data fed in
// two blocks split at every offset, a stream cut inside it, the description read from the
// application's parameter text (letters, "AFP2LINE_CMD", field columns mapped to criteria), the
// page questions of a descriptor, storage-node completion in its two passes, and display names.
#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "kelcslo.h"

namespace {

// Gathers every block across calls. It is one plain global, so these tests must not deliver from
// several threads, and a test that delivers more than once has to clear it in between.
std::string gDelivered;
bool gAnswer = true;
CsvBool Take(CsvFolder*, char* p, long n) {
    gDelivered.append(p, static_cast<size_t>(n));
    return gAnswer ? TRUE : FALSE;
}

// Strings placed in a descriptor must come from malloc, because they are later released one by one
// with free.
char* Dup(const char* s) {
    return strdup(s);
}

// A descriptor of 25 pages in segments of 10 with two attributes and three page entries.
ZabLargeObject* MakeDescriptor() {
    // Zeroed memory, so each field not set below reads as 0 or null.
    auto* lo = static_cast<ZabLargeObject*>(calloc(1, sizeof(ZabLargeObject)));
    lo->version = ZAB_LO_VERSION_ALL_OFFSETS | ZAB_LO_VERSION_PAGE_ID | ZAB_LO_VERSION_CPGID;
    lo->pages = 25;
    lo->pages_seg = 10;
    lo->segs_num = 3;
    lo->segs_per_array = 2000;
    lo->seg = static_cast<ZabLargeObjectSegment**>(calloc(1, sizeof(ZabLargeObjectSegment*)));
    lo->seg[0] = static_cast<ZabLargeObjectSegment*>(calloc(2, sizeof(ZabLargeObjectSegment)));
    lo->seg[0][0] = {100, 40, "AB"};
    lo->seg[0][1] = {140, 40, "AC"};
    lo->page_info_cpgid = 850;
    lo->idx_names_num = 2;
    lo->idx_names = static_cast<ZabLargeObjectIdxNames*>(calloc(2, sizeof(ZabLargeObjectIdxNames)));
    lo->idx_names[0].name = Dup("Account");
    lo->idx_names[1].name = Dup("Region");
    lo->page_info_num = 3;
    // Page entries sit in a two-level table. Two per array for three entries makes them span two
    // arrays, so the lookups have to cross an array boundary.
    lo->page_info_per_array = 2;
    lo->page_info = static_cast<ZabLargeObjectPageInfo**>(calloc(2, sizeof(ZabLargeObjectPageInfo*)));
    lo->page_info[0] = static_cast<ZabLargeObjectPageInfo*>(calloc(2, sizeof(ZabLargeObjectPageInfo)));
    lo->page_info[1] = static_cast<ZabLargeObjectPageInfo*>(calloc(2, sizeof(ZabLargeObjectPageInfo)));
    // The entries stand at pages 1, 11 and 21, the first page of each ten-page segment. Only the
    // first has both attributes, which lets the tests tell the last value of an entry from its
    // first.
    const struct {
        uint32_t page;
        const char* id;
        std::vector<std::pair<uint8_t, const char*>> vals;
    } rows[] = {{1, "P1", {{0, "A1"}, {1, "East"}}}, {11, "P11", {{0, "A2"}}}, {21, "P21", {{1, "West"}}}};
    for (uint32_t i = 0; i < 3; ++i) {
        // Entry 2 lands in [2 / 2][2 % 2] = [1][0], which is why later tests reach page 21 through
        // page_info[1][0]. Slot [1][1] stays zero.
        ZabLargeObjectPageInfo& e = lo->page_info[i / 2][i % 2];
        e.page_num = rows[i].page;
        e.page_id = Dup(rows[i].id);
        e.val_num = static_cast<uint8_t>(rows[i].vals.size());
        e.val = static_cast<ZabLargeObjectPageValue*>(calloc(e.val_num, sizeof(ZabLargeObjectPageValue)));
        for (uint8_t v = 0; v < e.val_num; ++v) {
            e.val[v].id = rows[i].vals[v].first;
            e.val[v].level = v + 1;
            e.val[v].value = Dup(rows[i].vals[v].second);
        }
    }
    return lo;
}

// Receives the serialized descriptor piece by piece; pri is the string it is added to, and 0 lets
// the writer go on.
int Collect(void* pri, char* buf, uint32_t len) {
    static_cast<std::string*>(pri)->append(buf, len);
    return 0;
}

class DocUnit : public ::testing::Test {
  protected:
    void SetUp() override {
        // The conversion library has to be up before the descriptor is written, since
        // ZabCS_DocPutLargeObject takes its handle. The handle is a global, so TearDown sets it
        // back to null.
        ASSERT_EQ(ZabICONV_Startup(&pIconvStartupHandle, nullptr), ZABICONV_OKAY);
        s_ = CsNewServerRecord();
        ASSERT_NE(s_, nullptr);
        s_->pDataCallback = Take;
        ZabLargeObject* lo = MakeDescriptor();
        // The structure is turned into the bytes a stored document would begin with, then freed.
        // Tests that feed the callback work on these bytes; the others build a structure of their
        // own.
        ASSERT_EQ(ZabCS_DocPutLargeObject(pIconvStartupHandle, lo, &desc_, Collect), ZABCS_OKAY);
        ZabCS_LargeObjectFree(lo, 1);
        ASSERT_FALSE(desc_.empty());
        gDelivered.clear();
        gAnswer = true;
    }
    void TearDown() override {
        // The server record goes first, while the conversion handle is still valid.
        CsFreeServerRecord(s_);
        ZabICONV_Shutdown(pIconvStartupHandle);
        pIconvStartupHandle = nullptr;
    }
    // Puts the record in the state the data callback expects before the first block of a segmented
    // document. It is needed before each stream, because the callback leaves its count, result and
    // descriptor behind. The old descriptor pointer is overwritten, not freed, so the caller has
    // to free it first.
    void Arm(uint32_t header_len) {
        s_->DataCallbackIsForLargeObject = TRUE;
        s_->DataCallbackFirstCall = TRUE;
        s_->LargeObjectHeaderLen = header_len;
        s_->LargeObjectHeaderLenCaptured = 0;
        s_->DataCallbackLargeObjectResult = 0;
        s_->pCallbackZabLargeObject = nullptr;
    }
    _CommonServerInternalServer* s_ = nullptr;
    std::string desc_;
};

TEST_F(DocUnit, DescriptorSplitAtEveryOffset) {
    const std::string payload = "\fPAGE 1\nLINE\n";
    std::string stream = desc_ + payload;
    // Both ends are included: k = 0 makes the first block empty, and k equal to the stream's size
    // makes the second one empty.
    for (size_t k = 0; k <= stream.size(); ++k) {
        SCOPED_TRACE(k);
        gDelivered.clear();
        Arm(static_cast<uint32_t>(desc_.size()));
        // The callback must answer 1 for both blocks wherever the cut falls: inside the
        // descriptor, exactly at its end or inside the payload. Any other answer would break off
        // the transfer.
        EXPECT_EQ(CsDocDataCallback(s_, stream.data(), static_cast<uint32_t>(k)), 1);
        EXPECT_EQ(CsDocDataCallback(s_, stream.data() + k, static_cast<uint32_t>(stream.size() - k)), 1);
        EXPECT_EQ(s_->DataCallbackLargeObjectResult, 0);
        EXPECT_EQ(s_->LargeObjectHeaderLenCaptured, desc_.size());
        ASSERT_NE(s_->pCallbackZabLargeObject, nullptr);
        EXPECT_EQ(s_->pCallbackZabLargeObject->pages, 25u);
        EXPECT_EQ(s_->pCallbackZabLargeObject->segs_num, 3u);
        // Only what follows the descriptor reaches the caller, once and in order, even if one
        // block holds the end of the descriptor and the start of the data.
        EXPECT_EQ(gDelivered, payload);
        // Each round yields a new descriptor, and Arm merely drops the pointer, so it is freed
        // here.
        ZabCS_LargeObjectFree(s_->pCallbackZabLargeObject, 1);
    }
}

TEST_F(DocUnit, StreamCutInsideTheDescriptorOrDescriptorLongerThanSaid) {
    // Cut short: the count stays below the length, which the open turns into a failure.
    Arm(static_cast<uint32_t>(desc_.size()));
    // One byte short. The callback can't know that no more will come, so it still answers 1, and
    // only the captured count shows what is missing.
    EXPECT_EQ(CsDocDataCallback(s_, desc_.data(), static_cast<uint32_t>(desc_.size() - 1)), 1);
    EXPECT_LT(s_->LargeObjectHeaderLenCaptured, s_->LargeObjectHeaderLen);
    EXPECT_TRUE(gDelivered.empty());
    ZabCS_LargeObjectFree(s_->pCallbackZabLargeObject, 1);
    // The handle names fewer bytes than the descriptor holds: its end is missing at that length.
    Arm(static_cast<uint32_t>(desc_.size() - 3));
    std::string stream = desc_ + "DATA";
    // The three bytes left over belong to the descriptor but would be taken for document data. The
    // failure is kept in the result field while the call itself answers 1, and nothing is
    // delivered, not even the DATA that follows.
    EXPECT_EQ(CsDocDataCallback(s_, stream.data(), static_cast<uint32_t>(stream.size())), 1);
    EXPECT_NE(s_->DataCallbackLargeObjectResult, 0);
    EXPECT_EQ(s_->pCallbackZabLargeObject, nullptr);
    EXPECT_TRUE(gDelivered.empty());
}

TEST_F(DocUnit, PageQuestionsOfADescriptor) {
    // The public document is embedded in the internal one, and Reserved leads back to it. The
    // calls under test find the descriptor through that pointer, so it must be set by hand here.
    auto* d = static_cast<_CommonServerInternalDoc*>(calloc(1, sizeof(_CommonServerInternalDoc)));
    d->UserDoc.Reserved = d;
    d->pZabLargeObject = MakeDescriptor();
    EXPECT_EQ(CsvGetNumDocAttributes(&d->UserDoc), 2);
    struct Case {
        CsvNum page;
        bool found;
        const char* name;
        const char* value;
        CsvNum at;
    } cases[] = {{0, false, nullptr, nullptr, 0},  {1, true, "Region", "East", 1},
                 {10, true, "Region", "East", 1},  {11, true, "Account", "A2", 11},
                 {25, true, "Region", "West", 21}, {999, true, "Region", "West", 21}};
    // A page is answered by the last entry that starts at or before it, and from that entry by its
    // last value. Page 10 falls back to entry 1 and gives Region = East, not Account = A1. Page 0
    // lies before the first entry and finds nothing, while 999, past the 25 pages, still gets the
    // entry of page 21.
    for (const Case& c : cases) {
        char* name = nullptr;
        CsvDocAttributeValue v{};
        EXPECT_EQ(CsvGetAttributeAndValueForPage(&d->UserDoc, c.page, &name, &v) != 0, c.found) << c.page;
        if (!c.found) continue;
        EXPECT_STREQ(name, c.name) << c.page;
        EXPECT_STREQ(v.pValue, c.value) << c.page;
        EXPECT_EQ(v.PageNumber, c.at) << c.page;
    }
    // A value whose index names no attribute is passed over.
    d->pZabLargeObject->page_info[1][0].val[0].id = 7;
    char* name = nullptr;
    CsvDocAttributeValue v{};
    // Only indexes 0 and 1 name an attribute. The entry of page 21 has no other value, and the
    // lookup doesn't go back to page 11 for one, so the page has no answer.
    EXPECT_FALSE(CsvGetAttributeAndValueForPage(&d->UserDoc, 21, &name, &v));
    d->pZabLargeObject->page_info[0][1].val[0].id = 9;
    EXPECT_FALSE(CsvGetAttributeAndValueForPage(&d->UserDoc, 15, &name, &v));
    // Spoiling the entry of page 11 affects pages 11 to 20 only; page 5 is still answered by the
    // first entry.
    EXPECT_TRUE(CsvGetAttributeAndValueForPage(&d->UserDoc, 5, &name, &v));
    EXPECT_STREQ(v.pValue, "East");
    ZabCS_LargeObjectFree(d->pZabLargeObject, 1);
    d->pZabLargeObject = nullptr;
    // A document without a descriptor has no attributes, and a page lookup answers false instead
    // of reading through the null pointer.
    EXPECT_EQ(CsvGetNumDocAttributes(&d->UserDoc), 0);
    EXPECT_FALSE(CsvGetAttributeAndValueForPage(&d->UserDoc, 1, &name, &v));
    free(d);
}

// text converted by glibc iconv between two of its code-set names.
std::string Glibc(const std::string& text, const char* from, const char* to) {
    // iconv_open takes the target first and the source second, the reverse of this function's own
    // order.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Room for four bytes per input byte, so iconv can't run out of space for the short texts used
    // here. The unused tail, counted in oleft, is cut off afterwards.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inleft = text.size();
    char* o = out.data();
    size_t oleft = out.size();
    EXPECT_NE(iconv(cd, &in, &inleft, &o, &oleft), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - oleft);
    return out;
}

TEST_F(DocUnit, AttributesOfCodePage500InTheCallersPage) {
    // The literals are split after each hex escape because an escape swallows all hex digits that
    // follow it. In the last one the letter c would otherwise be read as part of the code.
    const std::string latin[] = {
        "R\xE9"
        "gion",
        "\xC9"
        "tat",
        "Nord-\xC9"
        "st",
        "Zur\xFC"
        "ck"};
    struct Target {
        uint32_t cp;
        const char* name;
    };
    // One target keeps one byte per character, the other doesn't: the six-byte first name becomes
    // seven bytes in UTF-8, so a conversion has to cope with strings that grow.
    for (const Target& t : {Target{850, "IBM850"}, Target{1208, "UTF-8"}}) {
        SCOPED_TRACE(t.cp);
        ZabLargeObject* lo = MakeDescriptor();
        lo->page_info_cpgid = 500;
        // Replaces a string of the descriptor by its code page 500 form, freeing the old one so
        // that the descriptor keeps owning exactly one string per slot.
        auto put = [&](char** slot, const std::string& text) {
            free(*slot);
            *slot = Dup(Glibc(text, "ISO-8859-1", "IBM500").c_str());
        };
        put(&lo->idx_names[0].name, latin[0]);
        put(&lo->idx_names[1].name, latin[1]);
        put(&lo->page_info[0][0].val[1].value, latin[2]);
        put(&lo->page_info[0][1].val[0].value, latin[3]);  // page 11
        // Plain letters and digits have other codes in page 500 than in ASCII, so these values are
        // converted as well. Left alone, they would be garbled when the library converts the whole
        // descriptor.
        put(&lo->page_info[0][0].val[0].value, "A1");
        put(&lo->page_info[1][0].val[0].value, "West");
        // Two open documents share the descriptor.
        auto* d1 = static_cast<_CommonServerInternalDoc*>(calloc(1, sizeof(_CommonServerInternalDoc)));
        auto* d2 = static_cast<_CommonServerInternalDoc*>(calloc(1, sizeof(_CommonServerInternalDoc)));
        for (auto* d : {d1, d2}) {
            d->UserDoc.Reserved = d;
            d->pServer = s_;
            d->pZabLargeObject = lo;
        }
        // The documents are linked into the server's list by hand, because the mark set on one has
        // to reach the other document that uses the same descriptor.
        d1->pNext = d2;
        d2->pPrev = d1;
        s_->pDocFirst = d1;
        s_->pDocLast = d2;
        // The target page is a global that is read when attributes are first asked for, so it is
        // set before the first call and reset at the end for the tests that follow.
        GuiCodepage = t.cp;
        const std::string want0 = Glibc(latin[0], "ISO-8859-1", t.name);
        const std::string want1 = Glibc(latin[1], "ISO-8859-1", t.name);
        char* a = CsvGetFirstDocAttribute(&d1->UserDoc);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(std::string(a), want0);
        EXPECT_TRUE(d2->AttributesHaveBeenXlated);  // the mark goes with the descriptor
        a = CsvGetFirstDocAttribute(&d2->UserDoc);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(std::string(a), want0);  // not converted a second time
        EXPECT_EQ(std::string(CsvGetNextDocAttribute(&d2->UserDoc)), want1);
        // The name to look up is given in the caller's page, not in page 500, since the names have
        // been converted by now.
        CsvDocAttributeValue* v =
            CsvGetFirstDocAttributeValue(&d2->UserDoc, const_cast<char*>(want1.c_str()));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(v->pValue), Glibc(latin[2], "ISO-8859-1", t.name));
        EXPECT_EQ(v->PageNumber, 1);
        v = CsvGetFirstDocAttributeValue(&d1->UserDoc, const_cast<char*>(want0.c_str()));
        ASSERT_NE(v, nullptr);
        // Continues the search begun by the call before it: the first value for this attribute is
        // A1 on page 1, the next one stands on page 11.
        v = CsvGetNextDocAttributeValue(&d1->UserDoc);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(v->pValue), Glibc(latin[3], "ISO-8859-1", t.name));
        EXPECT_EQ(v->PageNumber, 11);
        // The list is emptied before its members are freed, so that CsFreeServerRecord in TearDown
        // finds no pointer to them. The shared descriptor is freed once, not once per document.
        s_->pDocFirst = s_->pDocLast = nullptr;
        ZabCS_LargeObjectFree(lo, 1);
        free(d1);
        free(d2);
    }
    GuiCodepage = 0;
}

TEST_F(DocUnit, StorageNodeCompletedInTwoPasses) {
    auto* set = static_cast<ZabStorageSet*>(calloc(1, sizeof(ZabStorageSet)));
    std::strcpy(set->name, "SET1");
    set->node_num = 2;
    set->nodes = static_cast<ZabStorageNode*>(calloc(2, sizeof(ZabStorageNode)));
    set->nodes[0].nid = 4;
    std::strcpy(set->nodes[0].name, "CACHE");
    std::strcpy(set->nodes[0].hostname, "alpha");
    set->nodes[1].nid = 7;
    set->nodes[1].sec_nid = 8;
    std::strcpy(set->nodes[1].name, "ARCH");
    std::strcpy(set->nodes[1].hostname, "beta");
    // The set is handed over the way a query result would arrive, which puts it in the server's
    // list of queried sets. Completion then needs no server.
    ASSERT_EQ(QueryStorageSetCallback(s_, set), 0);
    struct Case {
        const char* set;
        const char* node;
        long id;
        const char* host;
        bool found;
        long want;
    } cases[] = {{"", "", 7, "nohost", true, 7},   {"", "CACHE", 0, "", true, 4},
                 {"SET1", "", 7, "beta", true, 7}, {"OTHER", "", 7, "", false, 0},
                 {"", "", 5, "", false, 0},        {"", "ARCH", 0, "alpha", true, 7}};
    // A host that doesn't match is no obstacle: id 7 with nohost and ARCH with alpha are both
    // found, and the host is replaced by beta. A wrong set name or an unknown id does prevent a
    // match.
    for (const Case& c : cases) {
        CsvStorageNode n{};
        std::strcpy(n.SetName, c.set);
        std::strcpy(n.NodeName, c.node);
        n.PrimaryId = c.id;
        std::strcpy(n.HostName, c.host);
        // Starts as neither TRUE nor FALSE, so a call that forgot to write it would fail the cases
        // that expect no match.
        CsvBool found = 2;
        // Finding no node isn't an error. The return code is the same in all cases, and only the
        // flag tells whether the node was filled in.
        EXPECT_EQ(CsvCompleteStorageNode(&s_->UserServer, &found, &n).RC, CSV_RC_OKAY);
        EXPECT_EQ(found != 0, c.found) << c.node << c.id;
        if (!c.found) continue;
        EXPECT_EQ(n.PrimaryId, c.want);
        EXPECT_STREQ(n.SetName, "SET1");
        EXPECT_STREQ(n.HostName, c.want == 7 ? "beta" : "alpha");
        EXPECT_EQ(n.SecondaryId, c.want == 7 ? 8 : 0);
    }
    free(set->nodes);
    free(set);
    // The queued record is released here and both ends of the list are cleared, so TearDown
    // doesn't meet a stale pointer.
    free(s_->pStorageSetQueriedFirst);
    s_->pStorageSetQueriedFirst = s_->pStorageSetQueriedLast = nullptr;
}

// A folder of three fields over one group of two fields, and a hit of it, all without a server.
struct Fixture {
    // Each member starts zeroed, and the constructor links them by address. A Fixture must
    // therefore never be copied or moved, since the copy's pointers would lead into the original.
    ZabFieldInfo fflds[3]{};
    ZabFieldFixedInfo gflds[2]{};
    ZabAppl appl{};
    ZabApplGroup ag{};
    ZabFolAgFld map[3]{};
    ZabFolAgFld* maps[1]{map};
    ZabFolder zf{};
    CsvFolder cf{};
    _CommonServerInternalFolder node{};
    ZabField vals[2]{};
    ZabDocHandle handle{};
    ZabDoc doc{};
    _CommonServerInternalHit hit{};
    Fixture(const char* fixed_view, unsigned char doc_type) {
        for (int i = 0; i < 3; ++i) fflds[i].map_type = 1;
        // Just one field has a map type other than 1, so a search for such a field has a single
        // right answer.
        fflds[1].map_type = 2;
        std::strcpy(gflds[0].db_name, "acct");
        gflds[0].type = 'S';
        std::strcpy(gflds[1].db_name, "name");
        gflds[1].type = 'S';
        appl.doc_type = doc_type;
        std::strcpy(appl.name, "App");
        // The text isn't copied, so the string passed in must outlive the Fixture.
        appl.fixed_view = const_cast<char*>(fixed_view);
        ag.agid = 5;
        ag.flds_num = 2;
        ag.flds = gflds;
        ag.appl_num = 1;
        ag.appls = &appl;
        // 0xFFFF marks a folder field that maps to no group field. Only folder field 2 is mapped,
        // to group field 1, which is "name"; "acct" stays without a criterion.
        map[0] = {0xFFFF, 0xFFFF};
        map[1] = {0xFFFF, 0xFFFF};
        map[2] = {1, 0xFFFF};
        zf.flds_num = 3;
        zf.flds = fflds;
        zf.appl_grp_num = 1;
        zf.appl_grps = &ag;
        zf.appl_flds = maps;
        cf.NumCrit = 3;
        for (int i = 0; i < 3; ++i) cf.Crit[i].Type = 'N';
        cf.NumQueryCrit = 3;
        // The query order differs from the array order on purpose. Walking 2, 0, 1 past the fields
        // of map type 1 ends at criterion 1, whose map type is 2.
        cf.QueryOrder[0] = 2;
        cf.QueryOrder[1] = 0;
        cf.QueryOrder[2] = 1;
        cf.Reserved = &node;
        node.pZabFolder = &zf;
        node.pCsvFolder = &cf;
        // These are string literals, which may be neither changed nor freed, so a document that
        // owns its values has to make copies.
        vals[0].str = const_cast<char*>("ACC1");
        vals[1].str = const_cast<char*>("Ann");
        std::strcpy(handle.name, "1FAA1");
        doc.flds = vals;
        doc.handle = &handle;
        hit.UserHit.Reserved = &hit;
        hit.pApplGroup = &ag;
        hit.pAppl = &appl;
        hit.pADoc = &doc;
    }
    // The view text is created for the application while a document is open and stays with it
    // after the close, so it is freed with the Fixture. Without such a text the pointer is null
    // and free does nothing.
    ~Fixture() { free(appl.id_info.view); }
};

TEST_F(DocUnit, DescriptionFromTheParameterText) {
    // The text mixes simple settings with awkward ones: an option the parser doesn't use before
    // those it does, -c given twice, print options longer than their limit, and a field with no
    // column name. It is declared before the Fixture because the Fixture points into it.
    const std::string fv =
        "[@_FIXED_@]\nORIENT=270\nPR=SOSI3\nCC=ANSI\nRECFM=FIXED\nLRECL=133\nPAGES=SEL\n"
        "AFP2LINE_CMD=conv -x 3 -c 12 -l 8 -c 99\nPRTOPT=" +
        std::string(150, 'p') +
        "\nVALVALUE=ABCDEFGH\nFLD01=1,10,acct,Account\nFLD02=11,20,name,Name\nFLD03=21,30,1,Any\n"
        "FLD04=31,40,,Free\n";
    Fixture fx(fv.c_str(), 'P');
    CsvDoc* d = nullptr;
    // The first TRUE opens the document without fetching data, which is what lets this run without
    // a server.
    CsvRtn r = CsvOpenDoc(&s_->UserServer, &fx.cf, &fx.hit.UserHit, &d, TRUE, FALSE, Take, nullptr);
    ASSERT_EQ(r.RC, CSV_RC_OKAY);
    ASSERT_NE(d, nullptr);
    // The application's letter is translated, not copied: P gives type X with viewer A, while type
    // P belongs to the application letter R.
    EXPECT_EQ(d->Type, 'X');
    EXPECT_EQ(d->ViewerType, 'A');
    EXPECT_EQ(d->Rotation, '2');
    EXPECT_EQ(d->PrMode, 'N');
    EXPECT_EQ(d->CarriageControl, 'A');
    EXPECT_EQ(d->RecordFormat, 'F');
    EXPECT_EQ(d->RecordLen, 133);
    EXPECT_EQ(d->DefPagesToPrint, 'S');
    // The command holds -c 12 and later -c 99, and the first one counts.
    EXPECT_EQ(d->AfpToLineCharsPerInch, 12);
    EXPECT_EQ(d->AfpToLineLinesPerInch, 8);
    // 150 characters were given and the text is cut at 100.
    EXPECT_EQ(std::strlen(d->PrintOptions), 100u);
    EXPECT_STREQ(d->HeaderValidationValue, "ABCDEFGH");
    // The parameter text names no code page, yet the document reports 850.
    EXPECT_EQ(d->Codepage, 850);
    EXPECT_FALSE(d->RequiresResGrp);  // no resource id
    EXPECT_EQ(d->pResGrp, nullptr);
    EXPECT_EQ(d->NumSegments, 1);
    ASSERT_EQ(d->NumLDFields, 4);
    EXPECT_FALSE(d->pLDFields[0].MapsToCrit);  // "acct" is mapped by no criterion
    EXPECT_TRUE(d->pLDFields[1].MapsToCrit);   // "name": criterion 2
    EXPECT_EQ(d->pLDFields[1].CritNum, 2);
    EXPECT_TRUE(d->pLDFields[2].MapsToCrit);  // "1": the first in query order whose map type is not 1
    EXPECT_EQ(d->pLDFields[2].CritNum, 1);
    EXPECT_FALSE(d->pLDFields[3].MapsToCrit);
    EXPECT_STREQ(d->pLDFields[0].Desc, "Account");
    EXPECT_EQ(d->pLDFields[0].EndCol, 10);
    EXPECT_TRUE(d->DoInitialFindIfAutoview);
    EXPECT_STREQ(d->pLogViewClassName, "App");
    char* phys = nullptr;
    char* log = nullptr;
    EXPECT_TRUE(CsvGetBuffers(d, &phys, &log));
    // The same pointer, not merely the same text: the physical buffer still belongs to the
    // application, and a caller must not free it.
    EXPECT_EQ(phys, fx.appl.fixed_view);
    ASSERT_NE(log, nullptr);  // an empty view text made for the application
    EXPECT_STREQ(log, "");
    EXPECT_TRUE(s_->pUserViewFirst->NewBuffer);
    // The document holds its own copies of the values.
    auto* pd = static_cast<_CommonServerInternalDoc*>(d->Reserved);
    // The addresses differ while the text agrees, so the document doesn't depend on the hit's
    // value strings staying in memory.
    EXPECT_NE(pd->ADoc.flds[0].str, fx.vals[0].str);
    EXPECT_STREQ(pd->ADoc.flds[0].str, "ACC1");
    EXPECT_EQ(CsvGetDocForHit(&s_->UserServer, &fx.hit.UserHit), d);
    CsvCloseAllDocs(&s_->UserServer);
    EXPECT_EQ(CsvGetNumDocs(&s_->UserServer), 0);
    // The view record made by the open isn't removed when the documents close, so it is destroyed
    // separately before the server record goes.
    DestroyUserViews(s_);
}

TEST_F(DocUnit, AfpNumbersSaturateAndLettersMap) {
    struct Case {
        unsigned char app, type, viewer;
    } letters[] = {{'R', 'P', 'P'}, {'X', 'C', 'A'}, {'K', 'N', 'N'}, {'J', 'F', 'A'}, {'E', 'E', 'L'}};
    for (const Case& c : letters) {
        // The first number has twenty digits, more than 64 bits can hold, and must stop at
        // INT32_MAX instead of wrapping. The -l at the end has no number after it and gives 0.
        Fixture fx("[@_FIXED_@]\nAFP2LINE_CMD=-c 99999999999999999999 -l\n", c.app);
        // The type can be asked for before anything is opened, and it must agree with the type of
        // the opened document checked below.
        EXPECT_EQ(CsvGetDocTypeForHit(&fx.hit.UserHit), c.type);
        CsvDoc* d = nullptr;
        ASSERT_EQ(CsvOpenDoc(&s_->UserServer, &fx.cf, &fx.hit.UserHit, &d, TRUE, FALSE, Take, nullptr).RC,
                  CSV_RC_OKAY);
        EXPECT_EQ(d->Type, c.type);
        EXPECT_EQ(d->ViewerType, c.viewer);
        EXPECT_EQ(d->AfpToLineCharsPerInch, INT32_MAX);
        EXPECT_EQ(d->AfpToLineLinesPerInch, 0);
        CsvCloseDoc(d);
        DestroyUserViews(s_);
    }
}

TEST_F(DocUnit, SegmentNumbersOutsideTheDocument) {
    Fixture fx("[@_FIXED_@]\n", 'L');
    CsvDoc* d = nullptr;
    ASSERT_EQ(CsvOpenDoc(&s_->UserServer, &fx.cf, &fx.hit.UserHit, &d, TRUE, FALSE, Take, nullptr).RC,
              CSV_RC_OKAY);
    // A document that isn't segmented has the single segment 0, so 1 is already outside, just as
    // -1 and 7 are.
    for (CsvSegNum n : {-1, 1, 7}) {
        CsvRtn r = CsvGetDocSegment(d, n, Take, nullptr);
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR) << n;
        EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_SEGMENT_NUM) << n;
    }
    CsvCloseDoc(d);
    DestroyUserViews(s_);
}

}  // namespace

namespace {

// A document id may carry the bytes an exit document starts its table name with; only the hit's
// own exit record makes an exit document.
TEST_F(DocUnit, MarkerBytesInTheTableNameMakeNoExitDocument) {
    Fixture fx("[@_FIXED_@]\n", 'L');
    // Copied with memcpy by length, as these are raw bytes and not a text. The Fixture's hit is
    // zeroed and so has no exit record.
    std::memcpy(fx.doc.table_name, "\x04\x03\x02\x01\xff\xff\xff\xff\xff", 9);
    CsvDoc* d = nullptr;
    ASSERT_EQ(CsvOpenDoc(&s_->UserServer, &fx.cf, &fx.hit.UserHit, &d, TRUE, FALSE, Take, nullptr).RC,
              CSV_RC_OKAY);
    auto* pd = static_cast<_CommonServerInternalDoc*>(d->Reserved);
    EXPECT_FALSE(pd->ExitDoc);
    // The lookup by hit must also treat it as an ordinary document and still find it.
    EXPECT_EQ(CsvGetDocForHit(&s_->UserServer, &fx.hit.UserHit), d);
    CsvCloseDoc(d);
    DestroyUserViews(s_);
}

}  // namespace

namespace {

// A second open without data shares the first document's descriptor: 3 segments of 100 pages and
// 250 pages in all leave 50 in the last; the descriptor lives until the last sharer closes.
TEST_F(DocUnit, SharedDescriptorCountsAndLifetime) {
    Fixture fx("[@_FIXED_@]\n", 'L');
    CsvDoc* d1 = nullptr;
    ASSERT_EQ(CsvOpenDoc(&s_->UserServer, &fx.cf, &fx.hit.UserHit, &d1, TRUE, FALSE, Take, nullptr).RC,
              CSV_RC_OKAY);
    ZabLargeObject* lo = MakeDescriptor();
    // Only the page counts are changed; the segment count of 3 from MakeDescriptor fits them, as
    // 250 pages in hundreds need three segments.
    lo->pages = 250;
    lo->pages_seg = 100;
    // An open without data brings no descriptor, so one is planted in the first document. From
    // here on it belongs to the documents and goes with the last close; the test must not free it.
    static_cast<_CommonServerInternalDoc*>(d1->Reserved)->pZabLargeObject = lo;
    CsvDoc* d2 = nullptr;
    ASSERT_EQ(CsvOpenDoc(&s_->UserServer, &fx.cf, &fx.hit.UserHit, &d2, TRUE, FALSE, Take, nullptr).RC,
              CSV_RC_OKAY);
    EXPECT_EQ(CsvGetLargeObjectPointer(d2), lo);
    EXPECT_EQ(d2->NumSegments, 3);
    EXPECT_EQ(d2->NumPagesInSegment, 100);
    EXPECT_EQ(d2->NumPagesInLastSegment, 50);
    // The notes are shared in the same way as the descriptor, by pointer, since both documents
    // come from the same hit.
    EXPECT_EQ(static_cast<_CommonServerInternalDoc*>(d1->Reserved)->pNoteInfo,
              static_cast<_CommonServerInternalDoc*>(d2->Reserved)->pNoteInfo);
    CsvCloseDoc(d1);
    EXPECT_EQ(CsvGetLargeObjectPointer(d2)->pages, 250u);  // still there (ASan would see a freed one)
    EXPECT_EQ(CsvGetNumDocs(&s_->UserServer), 1);
    // The second document is now the only user, so this close is the one that releases the
    // descriptor.
    CsvCloseDoc(d2);
    DestroyUserViews(s_);
}

}  // namespace
