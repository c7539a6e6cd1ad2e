// Hit collection: the row functions of a folder search over documents made by the request layer's
// allocator, the latest-value candidates, search-exit documents, and the release of hits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelcsvhit_testutil.h"
#include "kelos.h"

using namespace kelcsvhit_test;

namespace {

// Hands documents straight to the folder search's row functions, with no query behind them, and
// checks the hit list that results. An Archive supplies the session, folder node, groups and
// documents, while Row and LatestRow take the request layer's part. A document belongs to the hit
// side only after the answer ZABCS_ROW_KEPT. The search switches and exit hooks are global, so
// each test starts with a Modes object, which saves the switches and on destruction restores them
// and clears both hooks. It is declared before the Archive and so outlives it, which keeps the
// settings in force while the archive is torn down.
struct Modes {
    CsvBool dup = SuppressDuplicatesOnFolderSearchAppend;
    CsvBool none = IncludeDocTypeNoneOnFolderSearch;
    CsvBool sort = HitlistSortDuringSearchSupported;
    ~Modes() {
        SuppressDuplicatesOnFolderSearchAppend = dup;
        IncludeDocTypeNoneOnFolderSearch = none;
        HitlistSortDuringSearchSupported = sort;
        pHitDestructExit = nullptr;
        pFreeDocExit = nullptr;
    }
};

// Hands a row to the row function and frees it when it is not kept, as the request layer does.
int Row(Archive& a, int g, ZabDoc* d) {
    const int rc = DocQueryCallback(a.srv, d);
    if (rc != ZABCS_ROW_KEPT) ZabCS_DocFree(a.group(g), d);
    return rc;
}

// Here a kept document is only a candidate: it reaches the hit list when CsFlushLatestDocs runs.
int LatestRow(Archive& a, int g, ZabDoc* d) {
    const int rc = LatestDocQueryCallback(a.srv, d);
    if (rc != ZABCS_ROW_KEPT) ZabCS_DocFree(a.group(g), d);
    return rc;
}

// A new block with the same document, as a second query delivers it.
ZabDoc* Repeat(Archive& a, ZabDoc* src) {
    // The pointer goes in as the source document and comes back as the new block, so src, which is
    // already on a hit list, stays as it is.
    ZabDoc* copy = src;
    if (ZabCS_DocAllocate(a.group(0), &copy, CS_HIT_BYTES, ZAB_DOC_ALLOC_METHOD_DUPLICATE) != ZABCS_OKAY)
        return nullptr;
    // The hit's room lies behind the document in the same block. It is cleared so that no leftover
    // bytes pass for links or flags of a listed hit.
    std::memset(CsHitBehindDoc(copy), 0, sizeof(_CommonServerInternalHit));
    return copy;
}

TEST(HitCollection, AppendedSearchSkipsDocumentsAlreadyListed) {
    Modes m;
    SuppressDuplicatesOnFolderSearchAppend = TRUE;
    HitlistSortDuringSearchSupported = FALSE;
    Archive a;
    EXPECT_EQ(Row(a, 0, a.Doc0(20454, "A")), 0);
    EXPECT_EQ(Row(a, 0, a.Doc0(20454, "B")), 0);
    // The second search sees the same stored object with the same values again.
    a.Search(0, true);
    ZabDoc* copy = Repeat(a, CsGetLastHit(a.srv, a.node)->pADoc);
    EXPECT_EQ(Row(a, 0, copy), 1) << "a repeated document is freed by the layer";
    EXPECT_EQ(Row(a, 0, a.Doc0(20455, "C")), 0);
    EXPECT_EQ(a.Accounts(), "A B C");
    EXPECT_EQ(CsvGetNumHits(a.server(), &a.csv), 3u);
    // The appended count began anew with the second search, where C is the only document filed so
    // far; the total of 3 also covers A and B.
    EXPECT_EQ(a.srv->NumAppendedHits, 1u);

    // Without suppression the repeat is filed.
    SuppressDuplicatesOnFolderSearchAppend = FALSE;
    EXPECT_EQ(Row(a, 0, Repeat(a, CsGetFirstHit(a.srv, a.node)->pADoc)), 0);
    EXPECT_EQ(a.Accounts(), "A B C A");
}

TEST(HitCollection, FolderMaximumKeepsThatManyAndCancelsTheQuery) {
    Modes m;
    HitlistSortDuringSearchSupported = FALSE;
    // Five rows are offered each time. A maximum of 3 keeps three and refuses two, 0 refuses all
    // five, and -1 sets no limit. Both limited cases end with the query cancelled.
    const struct {
        int32_t max;
        unsigned kept;
        bool exceeded;
    } cases[] = {{3, 3, true}, {-1, 5, false}, {0, 0, true}};
    for (const auto& c : cases) {
        Archive a;
        a.folder.id_info.hits = c.max;
        unsigned kept = 0;
        for (int i = 0; i < 5; ++i) kept += Row(a, 0, a.Doc0(20454 + i, "A")) == 0 ? 1 : 0;
        EXPECT_EQ(kept, c.kept) << c.max;
        EXPECT_EQ(CsGetNumHits(a.srv, a.node), c.kept);
        EXPECT_EQ(a.srv->MaxHitsExceeded != FALSE, c.exceeded) << c.max;
        EXPECT_EQ(ZabCS_IsCancelled(&a.srv->Server) != 0, c.exceeded) << c.max;
    }
}

TEST(HitCollection, ApplicationByAliasAndDocumentsWithoutViewer) {
    Modes m;
    HitlistSortDuringSearchSupported = FALSE;
    IncludeDocTypeNoneOnFolderSearch = FALSE;
    Archive a;
    EXPECT_EQ(Row(a, 0, a.Doc0(1, "cus", 0, "E", 0, 0, 0, "CUS")), 0);
    // An alias that no application has, or a null text as in the next row, does not drop the
    // document: it falls back to the first application, Statement.
    EXPECT_EQ(Row(a, 0, a.Doc0(1, "unknown", 0, "E", 0, 0, 0, "ZZZ")), 0);
    EXPECT_EQ(Row(a, 0, a.Doc0(1, "none", 0, "E", 0, 0, 0, nullptr)), 0);
    EXPECT_EQ(Row(a, 0, a.Doc0(1, "notice", 0, "E", 0, 0, 0, "NTC")), 1) << "type N is left out";
    // Without an application-naming field every document has the first application.
    a.srv->ApplCritNum = -1;
    // The text CUS is ignored here, so this hit shows Statement and not Custom.
    EXPECT_EQ(Row(a, 0, a.Doc0(1, "first", 0, "E", 0, 0, 0, "CUS")), 0);
    IncludeDocTypeNoneOnFolderSearch = TRUE;
    a.srv->ApplCritNum = g0Appl;
    EXPECT_EQ(Row(a, 0, a.Doc0(1, "notice", 0, "E", 0, 0, 0, "NTC")), 0);
    // A number names the application by its text.
    std::free(a.group(0)->appls[2].alias.str);
    a.group(0)->appls[2].alias.str = Dup("42");
    a.srv->ApplCritNum = g0Seq;
    EXPECT_EQ(Row(a, 0, a.Doc0(1, "number", 0, "E", 0, 0, 42)), 0);
    // 4 is only the beginning of 42. The whole text has to match, so this row falls back to
    // Statement.
    EXPECT_EQ(Row(a, 0, a.Doc0(1, "other number", 0, "E", 0, 0, 4)), 0);

    std::vector<std::string> names;
    for (CsvHit* h = CsvGetFirstHit(a.server(), &a.csv); h != nullptr; h = CsvGetNextHit(h)) {
        char* g = nullptr;
        char* p = nullptr;
        CsvGetApplGroupAndApplNames(h, &g, &p);
        names.push_back(p);
        EXPECT_STREQ(g, "Line Statements");
    }
    // One name for each kept row, in arrival order. The notice refused while type N was left out
    // has no entry; the one sent after the switch was turned on gives Notice.
    EXPECT_EQ(names, (std::vector<std::string>{"Custom", "Statement", "Statement", "Statement", "Notice",
                                               "Custom", "Statement"}));
}

// The per-hit callback sees totals and positions; a FALSE answer cancels, the hit stays.
struct Seen {
    long total, appended, pos;
};
std::vector<Seen> g_seen;
long g_stopAt = -1;
// Answers FALSE on call number g_stopAt and TRUE otherwise. The size is at least 1 after the push,
// so the initial -1 never stops a search.
CsvBool Record(CsvFolder*, CsvHit*, long total, long appended, long pos) {
    g_seen.push_back({total, appended, pos});
    return static_cast<long>(g_seen.size()) == g_stopAt ? FALSE : TRUE;
}

TEST(HitCollection, SortDuringSearchKeepsArrivalOrderOfEqualHits) {
    Modes m;
    HitlistSortDuringSearchSupported = TRUE;
    Archive a;
    a.csv.NumSortCrit = 2;
    a.csv.SortOrder[0] = {kDate, FALSE};
    a.csv.SortOrder[1] = {kAmount, TRUE};
    g_seen.clear();
    // The fifth answer cancels the query, but Row calls the row function directly, so the sixth
    // document is still filed and reported.
    g_stopAt = 5;
    a.Search(0, false, Record);
    const struct {
        int32_t date;
        const char* acc;
        double amount;
    } rows[] = {{10, "a", 1}, {12, "b", 5}, {10, "c", 1}, {12, "d", 2}, {11, "e", 9}, {12, "f", 2}};
    for (const auto& r : rows) EXPECT_EQ(Row(a, 0, a.Doc0(r.date, r.acc, r.amount)), 0);
    // Date falling, then amount rising; equal pairs in arrival order.
    EXPECT_EQ(a.Accounts(), "d f b e a c");
    ASSERT_EQ(g_seen.size(), 6u);
    // Positions count from 0 at the moment of insertion. The list grows as a; b a; b a c; d b a c;
    // d b e a c; d f b e a c. Thus c lands behind its equal a at 2, and f behind its equal d at 1.
    const long positions[] = {0, 0, 2, 0, 2, 1};
    for (size_t i = 0; i < g_seen.size(); ++i) {
        EXPECT_EQ(g_seen[i].total, static_cast<long>(i + 1));
        EXPECT_EQ(g_seen[i].appended, static_cast<long>(i + 1));
        EXPECT_EQ(g_seen[i].pos, positions[i]) << i;
    }
    EXPECT_NE(ZabCS_IsCancelled(&a.srv->Server), 0) << "the fifth callback answered FALSE";

    // Without sorting during search the rows stay in arrival order.
    HitlistSortDuringSearchSupported = FALSE;
    Archive b;
    for (const auto& r : rows) Row(b, 0, b.Doc0(r.date, r.acc, r.amount));
    EXPECT_EQ(b.Accounts(), "a b c d e f");
}

TEST(HitCollection, LatestValueKeepsTheGreatestWholeNumber) {
    Modes m;
    HitlistSortDuringSearchSupported = FALSE;
    // Three documents that differ in the latest field compete for one place. Only whole-number
    // fields are compared by value; with a decimal amount the first arrival stays although 9 is
    // greater than 5.
    const struct {
        Crit latest;
        const char* expect;
    } cases[] = {
        {kSeq, "nine other"},  // I: 5, 9, 7 leave 9
        {kBig, "nine other"},  // B as well
        {kCount, "nine other"},
        {kAmount, "five other"},  // D: the first stays
    };
    for (const auto& c : cases) {
        Archive a;
        a.srv->LatestCritNum = c.latest;
        const struct {
            const char* acc;
            int v;
        } rows[] = {{"five", 5}, {"nine", 9}, {"seven", 7}};
        for (const auto& r : rows) {
            // Equal in every other criterion; the application field is only the row's witness.
            ZabDoc* d = a.Doc0(20454, "same", 1, "E", 1, 1, 1, r.acc);
            switch (c.latest) {
                case kSeq:
                    d->flds[g0Seq].i = r.v;
                    break;
                case kBig:
                    d->flds[g0Big].b = r.v;
                    break;
                case kCount:
                    d->flds[g0Count].n = static_cast<int16_t>(r.v);
                    break;
                default:
                    d->flds[g0Amount].d = r.v;
                    break;
            }
            // The result is not checked because it depends on the field: nine replaces five as a
            // whole number but is refused as an amount.
            LatestRow(a, 0, d);
        }
        // The different date makes this a document of its own, so it does not compete with the
        // three before it and appears in every expected list.
        LatestRow(a, 0, a.Doc0(20455, "same", 1, "E", 1, 1, 1, "other"));
        // The folder search hands the candidates over after the query.
        CsFlushLatestDocs(a.srv);
        std::string apps;
        for (_CommonServerInternalHit* h = CsGetFirstHit(a.srv, a.node); h != nullptr; h = h->pNext) {
            if (!apps.empty()) apps += ' ';
            apps += h->pADoc->flds[g0Appl].str;
        }
        EXPECT_EQ(apps, c.expect) << c.latest;
        // The flush empties the candidate chain, so nothing is carried over into a later search.
        EXPECT_EQ(a.srv->pHitLatestFirst, nullptr);
    }
    // A text latest field: the first document stays too.
    Archive s;
    s.srv->LatestCritNum = kAccount;
    ZabDoc* d1 = s.Doc0(20454, "B");
    ZabDoc* d2 = s.Doc0(20454, "Z");
    EXPECT_EQ(LatestRow(s, 0, d1), 0);
    // The account is the latest field itself and so does not separate the two documents. Z is the
    // greater text, yet it is refused, and LatestRow frees it.
    EXPECT_EQ(LatestRow(s, 0, d2), 1);
    CsFlushLatestDocs(s.srv);
    EXPECT_EQ(s.Accounts(), "B");
}

// Positions count from 0, and one past the end appends. From b c, inserting a at 0 gives a b c, z
// at 99 gives a b c z, and m at 2 gives a b m c z.
TEST(HitCollection, InsertAtPosition) {
    Modes m;
    HitlistSortDuringSearchSupported = FALSE;
    Archive a;
    Row(a, 0, a.Doc0(1, "b"));
    Row(a, 0, a.Doc0(1, "c"));
    CsvHit* h = InsertDocIntoHitlist(a.srv, a.Doc0(1, "a"), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h, CsvGetFirstHit(a.server(), &a.csv));
    InsertDocIntoHitlist(a.srv, a.Doc0(1, "z"), 99);
    InsertDocIntoHitlist(a.srv, a.Doc0(1, "m"), 2);
    EXPECT_EQ(a.Accounts(), "a b m c z");
    EXPECT_EQ(CsvGetNumHits(a.server(), &a.csv), 5u);
    EXPECT_EQ(CsvGetPrevHit(CsvGetFirstHit(a.server(), &a.csv)), nullptr);
    EXPECT_EQ(CsvGetNextHit(CsvGetLastHit(a.server(), &a.csv)), nullptr);
}

// A server document whose table name starts with the bytes an exit document once carried, followed
// by a pointer-sized run: an ordinary document, freed by its group as one block.
TEST(HitCollection, TableNameNeverMarksAnExitDocument) {
    Modes m;
    HitlistSortDuringSearchSupported = FALSE;
    Archive a;
    ZabDoc* d = a.Doc0(1, "tbl");
    const unsigned char mark[] = {0x04, 0x03, 0x02, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x08};
    std::memcpy(d->table_name, mark, sizeof mark);
    ASSERT_EQ(Row(a, 0, d), 0);
    _CommonServerInternalHit* h = CsGetFirstHit(a.srv, a.node);
    EXPECT_FALSE(h->ExitDoc);
    EXPECT_EQ(CsGetExitHandleFromHit(h), 0u);
    // Reading d is still valid because the row was kept and the list holds the block.
    EXPECT_EQ(CsGetExitHandleFromZabDoc(d), 0u);
    // Destroying the list frees the block through its group (ASan checks the free).
}

int g_freed = 0;
// Counts the exit documents handed back, so the test can tell that each one is released, whether
// it was filed or dropped.
unsigned long FreeExitDoc(CsExitDoc* x) {
    g_freed += x != nullptr ? 1 : 0;
    return 0;
}
int g_destructed = 0;
void HitGone(CsvHit*) {
    ++g_destructed;
}

TEST(HitCollection, SearchExitDocumentsBecomeHits) {
    Modes m;
    HitlistSortDuringSearchSupported = FALSE;
    SuppressDuplicatesOnFolderSearchAppend = TRUE;
    Archive a;
    pMutexServer = ZabOS_CreateMutex();
    // The callback receives only this number and finds the session by it, so the session also has
    // to be in the session list.
    a.srv->ExitLogonHandle = 4242;
    CsAppendSession(a.srv);
    char acc[] = "EXIT1";
    CsExitDocEntry entries[3] = {};
    entries[0].pName = "account";
    entries[0].Value.str = acc;
    entries[1].pName = "rdate";
    entries[1].Value.i = 20454;
    // The folder has no field of this name. The entry is passed over and the document still
    // becomes a hit.
    entries[2].pName = "unknown";
    CsExitDoc x{991, 3, entries};
    // Shares the entries but passes only the first, the account. Its date therefore differs from
    // x, and it is not taken for a repeat.
    CsExitDoc y{992, 1, entries};
    // The step through a plain void function type keeps compilers from warning about a cast
    // between unlike function types.
    pFreeDocExit = reinterpret_cast<CsvExternalExit>(reinterpret_cast<void (*)(void)>(FreeExitDoc));
    pHitDestructExit = HitGone;
    g_freed = g_destructed = 0;
    EXPECT_TRUE(ExitSearchFolderCallback(4242, &x));
    EXPECT_FALSE(ExitSearchFolderCallback(1, &x)) << "no session has that handle";
    a.Search(0, true);
    // The answer is TRUE although no hit is added, since a repeat must not stop the exit's search.
    // The exit document is released at once, which brings g_freed to 1.
    EXPECT_TRUE(ExitSearchFolderCallback(4242, &x)) << "the repeat is dropped";
    EXPECT_EQ(g_freed, 1);
    EXPECT_TRUE(ExitSearchFolderCallback(4242, &y));
    ASSERT_EQ(CsGetNumHits(a.srv, a.node), 2u);
    _CommonServerInternalHit* h = CsGetFirstHit(a.srv, a.node);
    EXPECT_EQ(CsGetExitHandleFromHit(h), 991u);
    EXPECT_EQ(CsGetExitHandleFromZabDoc(h->pADoc), 991u);
    EXPECT_STREQ(h->pADoc->flds[g0Account].str, "EXIT1");
    EXPECT_EQ(h->pADoc->flds[g0Date].i, 20454);
    // A field that the exit did not name reads as zero.
    EXPECT_EQ(h->pADoc->flds[g0Seq].i, 0);
    EXPECT_EQ(h->pADoc->handle->annot, 'N');
    EXPECT_EQ(CsvCompareHits(&h->UserHit, &h->pNext->UserHit), -1);
    EXPECT_EQ(CsvCompareHits(&h->UserHit, &h->UserHit), 0);
    EXPECT_TRUE(CsvHitsAreForSameDoc(&h->UserHit, &h->UserHit));
    // The exit's cancel ends its operation.
    a.srv->ExitOperationCancelled = TRUE;
    CsExitDoc z{993, 0, nullptr};
    EXPECT_FALSE(ExitSearchFolderCallback(4242, &z));
    CsDestroyHits(a.srv, a.node);
    // The four are the dropped repeat of x, then x, y and z. The refused call for z releases its
    // document as well.
    EXPECT_EQ(g_freed, 4);
    EXPECT_EQ(g_destructed, 3);
    // Leave the session list as it was.
    pSrvFirst = pSrvLast = nullptr;
    ZabOS_DestroyMutex(pMutexServer);
    pMutexServer = nullptr;
}

TEST(HitCollection, DeletingAndDestroyingClearsOpenDocuments) {
    Modes m;
    HitlistSortDuringSearchSupported = FALSE;
    pHitDestructExit = HitGone;
    g_destructed = 0;
    Archive a;
    for (const char* acc : {"a", "b", "c"}) Row(a, 0, a.Doc0(1, acc));
    _CommonServerInternalHit* mid = CsGetFirstHit(a.srv, a.node)->pNext;
    // Two open documents on the stack stand for views of hits b and c. Deleting a hit has to clear
    // the pointer of the document that shows it and leave the other alone.
    _CommonServerInternalDoc docs[2] = {};
    docs[0].pHit = mid;
    docs[0].pFolder = a.node;
    docs[1].pHit = CsGetLastHit(a.srv, a.node);
    docs[1].pFolder = a.node;
    docs[0].pNext = &docs[1];
    a.srv->pDocFirst = &docs[0];
    a.srv->pDocLast = &docs[1];
    CsDeleteHit(a.srv, a.node, mid);
    EXPECT_EQ(a.Accounts(), "a c");
    EXPECT_EQ(CsGetNumHits(a.srv, a.node), 2u);
    EXPECT_EQ(docs[0].pHit, nullptr);
    EXPECT_NE(docs[1].pHit, nullptr);
    CsDeleteHit(a.srv, a.node, CsGetFirstHit(a.srv, a.node));
    EXPECT_EQ(a.Accounts(), "c");
    // With one hit left, the first and the last are the same, so deleting the head has moved the
    // first pointer along.
    EXPECT_EQ(CsvGetFirstHit(a.server(), &a.csv), CsvGetLastHit(a.server(), &a.csv));
    CsDestroyHits(a.srv, a.node);
    EXPECT_EQ(docs[1].pHit, nullptr);
    EXPECT_EQ(CsvGetNumHits(a.server(), &a.csv), 0u);
    EXPECT_EQ(CsvGetFirstHit(a.server(), &a.csv), nullptr);
    // Once for each hit, whichever way it went: b and a were deleted singly, c went with the whole
    // list.
    EXPECT_EQ(g_destructed, 3);
    // The documents live on the stack and go before the Archive does, so the session must stop
    // pointing at them.
    a.srv->pDocFirst = a.srv->pDocLast = nullptr;

    // Records per session: a second session's list of the same folder node is its own.
    _CommonServerInternalServer* other = CsNewServerRecord();
    ASSERT_NE(CsAllocateHitInfo(other, a.node), nullptr);
    // CsDestroyHits emptied the first session's list but left its record on the node, so the
    // second record makes 2. Destroying that one brings the count back to 1.
    EXPECT_EQ(a.node->NumHitInfos, 2);
    CsDestroyHitInfo(other, a.node);
    EXPECT_EQ(a.node->NumHitInfos, 1);
    EXPECT_EQ(CsGetHitInfo(other, a.node), nullptr);
    CsFreeServerRecord(other);
}

}  // namespace
