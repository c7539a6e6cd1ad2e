// Hit lists and hit values: display texts by type, qualifier and choice, group fields and titles,
// the sort against the standard library's stable sort, its cancel and status callback, duplicates,
// save and restore, copies that outlive their folder, and the small per-hit queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelcsvhit_testutil.h"
#include "kelparms.h"

using namespace kelcsvhit_test;

namespace {

struct NoSortDuringSearch {
    CsvBool sort = HitlistSortDuringSearchSupported;
    NoSortDuringSearch() { HitlistSortDuringSearchSupported = FALSE; }
    ~NoSortDuringSearch() {
        HitlistSortDuringSearchSupported = sort;
        pStringConversionExit = nullptr;
    }
};

CsvHit* Add(Archive& a, int g, ZabDoc* d) {
    a.Search(g, true);
    EXPECT_EQ(DocQueryCallback(a.srv, d), 0);
    return &CsGetLastHit(a.srv, a.node)->UserHit;
}

void Upper(char* s) {
    for (; *s != '\0'; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

TEST(HitValues, ByTypeQualifierAndChoice) {
    NoSortDuringSearch m;
    Archive a;
    CsvHit* h0 = Add(a, 0, a.Doc0(20454, "ACC10000", 1234.5, "E", -7, 9000000000LL, 20454));
    CsvHit* pat = Add(a, 0, a.Doc0(20455, "ACC10001", 0.125, "WX"));
    CsvHit* none = Add(a, 0, a.Doc0(20456, "ACC10002", -3, "X"));
    CsvHit* h1 = Add(a, 1, a.Doc1(20457, "INV1", "E"));
    const struct {
        CsvHit* hit;
        CsvNum crit;
        const char* want;
        const char* why;
    } cases[] = {
        {h0, kDate, "2025-12-31", "I with qualifier D: the date in the display format"},
        {h0, kSeq, "20454", "I with another qualifier: the number"},
        {h0, kAccount, "ACC10000", "S"},
        {h0, kAmount, "1234.50", "D with the field's two decimals"},
        {h0, kCount, "-7", "N widened with its sign"},
        {h0, kBig, "9000000000", "B"},
        {h0, kGroup, "Line Statements", "G: the hit's group"},
        {h0, kRegion, "East", "choice: the external alias"},
        {pat, kRegion, "West", "choice: an alias pattern with '%'"},
        {none, kRegion, "X", "choice without a match: the value"},
        {none, kAmount, "-3.00", "negative decimal"},
        {h1, kAmount, "", "criterion without a field in the hit's group"},
        {h1, kGroup, "PDF Invoices", "G needs no field"},
        {h0, -1, "", "negative criterion"},
        {h0, kNumCrit, "", "criterion past the folder's"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CsvGetHitValue(a.server(), &a.csv, c.hit, c.crit), c.want) << c.why;
    }
    // The other group's region field has no aliases: the stored text shows.
    EXPECT_STREQ(CsvGetHitValue(a.server(), &a.csv, h1, kRegion), "E");
    // With the choice shown as internal values (mask 0x10) the value itself shows.
    a.folder.flds[kRegion].id_info.mask = 0x10;
    EXPECT_STREQ(CsvGetHitValue(a.server(), &a.csv, h0, kRegion), "E");
    a.folder.flds[kRegion].id_info.mask = 0;
    // An unformattable date leaves the text empty.
    CsHitOf(h0)->pADoc->flds[g0Date].i = -5;
    EXPECT_STREQ(CsvGetHitValue(a.server(), &a.csv, h0, kDate), "");
    // The conversion exit sees every text.
    pStringConversionExit = Upper;
    EXPECT_STREQ(CsvGetHitValue(a.server(), &a.csv, h1, kAccount), "INV1");
    EXPECT_STREQ(CsvGetHitValue(a.server(), &a.csv, pat, kRegion), "WEST");
    pStringConversionExit = nullptr;
    // A long text is cut to the session's buffer, not written past it.
    std::string longText(600, 'x');
    CsHitOf(h1)->pADoc->flds[g1Account].str = longText.data();
    EXPECT_EQ(std::strlen(CsvGetHitValue(a.server(), &a.csv, h1, kAccount)), sizeof a.srv->HitValue - 1);
    CsHitOf(h1)->pADoc->flds[g1Account].str = nullptr;
    EXPECT_STREQ(CsvGetHitValue(a.server(), &a.csv, h1, kAccount), "");
}

TEST(HitValues, GroupFieldsTitlesAndTypes) {
    NoSortDuringSearch m;
    Archive a;
    CsvHit* h = Add(a, 0, a.Doc0(20454, "ACC1", 2.5));
    char* title = reinterpret_cast<char*>(0x1);
    char* value = reinterpret_cast<char*>(0x2);
    // The number of fields is out of range: both outputs stay.
    EXPECT_FALSE(CsvGetApplGroupFieldAndValue(a.server(), &a.csv, h, g0Num, &title, &value, TRUE));
    EXPECT_FALSE(CsvGetApplGroupFieldAndValue(a.server(), &a.csv, h, -1, &title, &value, TRUE));
    EXPECT_EQ(title, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(value, reinterpret_cast<char*>(0x2));

    const struct {
        int field;
        CsvBool all;
        const char* title;  // null: none
        const char* value;
    } cases[] = {
        {g0Date, TRUE, "rdate", "31.12.2025"},  // the preprocess date format of the field
        {g0Date, FALSE, "Statement date", "31.12.2025"},
        {g0Account, FALSE, "account", "ACC1"},   // mask 0x2, no preprocess name
        {g0Amount, FALSE, nullptr, "2.500000"},  // mask 0x4 only: no title; six decimals
        {g0Appl, FALSE, nullptr, "STM"},         // names the application
        {g0Appl, TRUE, "appl", "STM"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(CsvGetApplGroupFieldAndValue(a.server(), &a.csv, h, c.field, &title, &value, c.all));
        EXPECT_STREQ(value, c.value) << c.field;
        if (c.title == nullptr) {
            EXPECT_EQ(title, nullptr) << c.field;
        } else {
            EXPECT_STREQ(title, c.title) << c.field;
        }
        std::free(title);
    }
    EXPECT_EQ(CsvGetApplGroupFieldType(h, g0Amount), 'D');
    EXPECT_EQ(CsvGetApplGroupFieldTypeQual(h, g0Date), 'D');
    EXPECT_EQ(CsvGetApplGroupFieldTypeQual(h, g0Seq), 0) << "Q is no qualifier letter";
    EXPECT_EQ(CsvGetApplGroupFieldType(h, g0Num), 0);
}

// The sort's own reference: the documented comparison as a plain function of the test data.
struct Row {
    int32_t date;
    std::string account;
    double amount;
    int serial;
};

TEST(HitSort, MatchesStableSortAndStopsWhenAsked) {
    NoSortDuringSearch m;
    Archive a;
    std::mt19937 rng(42);
    std::vector<Row> rows;
    for (int i = 0; i < 600; ++i) {
        Row r{20454 + static_cast<int32_t>(rng() % 20), "A" + std::to_string(rng() % 30),
              static_cast<double>(rng() % 5), i};
        rows.push_back(r);
        ZabDoc* d = a.Doc0(r.date, r.account.c_str(), r.amount);
        d->flds[g0Seq].i = i;
        Add(a, 0, d);
    }
    CsvHitSort order[3] = {{kDate, FALSE}, {kAccount, TRUE}, {kAmount, TRUE}};
    std::vector<Row> want = rows;
    std::stable_sort(want.begin(), want.end(), [](const Row& x, const Row& y) {
        if (x.date != y.date) return x.date > y.date;
        if (x.account != y.account) return x.account < y.account;
        return x.amount < y.amount;
    });
    const auto order_of = [&] {
        std::vector<int> out;
        for (CsvHit* h = CsvGetFirstHit(a.server(), &a.csv); h != nullptr; h = CsvGetNextHit(h))
            out.push_back(CsHitOf(h)->pADoc->flds[g0Seq].i);
        return out;
    };
    std::vector<int> wantSerials;
    for (const Row& r : want) wantSerials.push_back(r.serial);
    CsvSortHits(a.server(), &a.csv, 3, order, nullptr, nullptr);
    EXPECT_EQ(order_of(), wantSerials);
    EXPECT_EQ(CsvGetNumHits(a.server(), &a.csv), 600u);
    EXPECT_FALSE(a.srv->HitlistSortInProgress);
    // The back links agree with the forward ones.
    std::vector<int> back;
    for (CsvHit* h = CsvGetLastHit(a.server(), &a.csv); h != nullptr; h = CsvGetPrevHit(h))
        back.push_back(CsHitOf(h)->pADoc->flds[g0Seq].i);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, wantSerials);

    // Sorting again by the old arrival order restores it.
    CsvHitSort bySeq[1] = {{kSeq, TRUE}};
    CsvSortHits(a.server(), &a.csv, 1, bySeq, nullptr, nullptr);
    std::vector<int> arrival(600);
    for (int i = 0; i < 600; ++i) arrival[i] = i;
    EXPECT_EQ(order_of(), arrival);
}

long g_stopAfter = 0;
CsvBool StopAfter(CsvFolder*, long total, long count) {
    EXPECT_EQ(total, 8);
    return count < g_stopAfter ? TRUE : FALSE;
}

// The canceller runs on its own thread: each yield hands it the turn and waits until it is done.
struct Canceller {
    std::mutex mu;
    std::condition_variable cv;
    int yields = 0, done = 0, cancelAt = 0;
    CsvServer* server = nullptr;
    bool quit = false;
};
Canceller* g_canceller = nullptr;
void YieldToCanceller() {
    Canceller& c = *g_canceller;
    std::unique_lock<std::mutex> l(c.mu);
    const int n = ++c.yields;
    c.cv.notify_all();
    c.cv.wait(l, [&] { return c.done >= n; });
}

TEST(HitSort, CancelAndStatusLeaveTheRestInOldOrder) {
    NoSortDuringSearch m;
    Archive a;
    // Arrival order h7 .. h0, sort by seq ascending.
    for (int i = 7; i >= 0; --i) {
        ZabDoc* d = a.Doc0(1, ("h" + std::to_string(i)).c_str());
        d->flds[g0Seq].i = i;
        Add(a, 0, d);
    }
    CsvHitSort bySeq[1] = {{kSeq, TRUE}};
    g_stopAfter = 3;
    CsvSortHits(a.server(), &a.csv, 1, bySeq, StopAfter, nullptr);
    EXPECT_EQ(a.Accounts(), "h5 h6 h7 h4 h3 h2 h1 h0") << "three taken and sorted, the rest as they were";
    EXPECT_EQ(CsvGetNumHits(a.server(), &a.csv), 8u);

    // Another thread cancels while the sort waits in its yield after the fifth hit.
    Canceller c;
    c.server = a.server();
    c.cancelAt = 5;
    g_canceller = &c;
    std::thread t([&] {
        std::unique_lock<std::mutex> l(c.mu);
        for (;;) {
            c.cv.wait(l, [&] { return c.quit || c.yields > c.done; });
            if (c.quit) return;
            if (c.yields == c.cancelAt) CsvCancelOperation(c.server);
            ++c.done;
            c.cv.notify_all();
        }
    });
    CsvHitSort bySeqDown[1] = {{kSeq, FALSE}};
    a.srv->CancellableOperationInProgress = FALSE;  // no query runs: the cancel goes to the sort
    // Start from the order the first sort left: h5 h6 h7 h4 h3 h2 h1 h0.
    CsvSortHits(a.server(), &a.csv, 1, bySeqDown, nullptr, YieldToCanceller);
    {
        std::lock_guard<std::mutex> l(c.mu);
        c.quit = true;
        c.cv.notify_all();
    }
    t.join();
    g_canceller = nullptr;
    EXPECT_EQ(c.yields, 5);
    EXPECT_EQ(a.Accounts(), "h7 h6 h5 h4 h3 h2 h1 h0") << "five sorted falling, three as they were";
    EXPECT_TRUE(a.srv->HitlistSortCancelled);
    EXPECT_FALSE(a.srv->HitlistSortInProgress);
}

TEST(HitSort, CriterionWithoutFieldInOneGroupDoesNotOrderThatPair) {
    NoSortDuringSearch m;
    Archive a;
    // Amount exists only in group 0: the group-1 hit compares equal to both and stays between them
    // only by the insertion rule.
    CsvHit* x = Add(a, 0, a.Doc0(1, "x", 5));
    CsvHit* i = Add(a, 1, a.Doc1(1, "i"));
    CsvHit* y = Add(a, 0, a.Doc0(1, "y", 1));
    CsvHitSort byAmount[1] = {{kAmount, TRUE}};
    EXPECT_EQ(CsvCompareHitsForSorting(a.server(), &a.csv, x, i, 1, byAmount), 0);
    EXPECT_EQ(CsvCompareHitsForSorting(a.server(), &a.csv, x, y, 1, byAmount), 1);
    EXPECT_EQ(CsvCompareHitsForSorting(a.server(), &a.csv, y, x, 1, byAmount), -1);
    CsvHitSort byBoth[2] = {{kAmount, FALSE}, {kAccount, FALSE}};
    EXPECT_EQ(CsvCompareHitsForSorting(a.server(), &a.csv, x, i, 2, byBoth), -1) << "the account decides";
    // Inserting hit by hit: x; i (equal to x: behind it); y (before x? 1 < 5: yes, and y vs i equal).
    CsvSortHits(a.server(), &a.csv, 1, byAmount, nullptr, nullptr);
    EXPECT_EQ(a.Accounts(), "y x i");
    // A choice criterion sorts by its display texts.
    CsvHitSort byRegion[1] = {{kRegion, FALSE}};
    CsHitOf(x)->pADoc->flds[g0Region].str[0] = 'W';
    CsvSortHits(a.server(), &a.csv, 1, byRegion, nullptr, nullptr);
    EXPECT_EQ(a.Accounts(), "x i y") << "West, W, East";
}

TEST(HitList, DuplicatesSaveAndRestore) {
    NoSortDuringSearch m;
    Archive a;
    for (const char* acc : {"a", "b", "c"}) Add(a, 0, a.Doc0(1, acc));
    // Copies of a and c as a repeated search would deliver them.
    for (_CommonServerInternalHit* src : {CsGetFirstHit(a.srv, a.node), CsGetLastHit(a.srv, a.node)}) {
        ZabDoc* d = src->pADoc;
        ASSERT_EQ(ZabCS_DocAllocate(a.group(0), &d, CS_HIT_BYTES, ZAB_DOC_ALLOC_METHOD_DUPLICATE),
                  ZABCS_OKAY);
        std::memset(CsHitBehindDoc(d), 0, sizeof(_CommonServerInternalHit));
        Add(a, 0, d);
    }
    EXPECT_EQ(a.Accounts(), "a b c a c");
    CsvHit* first = CsvGetFirstHit(a.server(), &a.csv);
    EXPECT_EQ(CsvCompareHits(first, CsvGetNextHit(CsvGetNextHit(CsvGetNextHit(first)))), 0);
    EXPECT_TRUE(CsvHitsAreForSameDoc(first, CsvGetNextHit(CsvGetNextHit(CsvGetNextHit(first)))));
    EXPECT_FALSE(CsvHitsAreForSameDoc(first, CsvGetNextHit(first)));
    CsvRemoveDuplicatesFromHitlist(a.server(), &a.csv, first);
    EXPECT_EQ(a.Accounts(), "a b c");
    EXPECT_EQ(CsvGetNumHits(a.server(), &a.csv), 3u);

    // Save, search again, save again (the first saved list is freed), restore the second save.
    CsvSaveHitlist(a.server(), &a.csv);
    EXPECT_EQ(CsvGetNumHits(a.server(), &a.csv), 0u);
    for (const char* acc : {"d", "e"}) Add(a, 0, a.Doc0(2, acc));
    CsvSaveHitlist(a.server(), &a.csv);
    Add(a, 0, a.Doc0(3, "f"));
    EXPECT_EQ(a.Accounts(), "f");
    CsvRestoreHitlist(a.server(), &a.csv);
    EXPECT_EQ(a.Accounts(), "d e");
    EXPECT_EQ(CsvGetNumHits(a.server(), &a.csv), 2u);
    // A saved list still held when the record goes is freed with it (the leak check would see it).
    CsvSaveHitlist(a.server(), &a.csv);
    Add(a, 0, a.Doc0(4, "g"));
}

TEST(HitList, CopiedHitOutlivesItsFolder) {
    NoSortDuringSearch m;
    CsvCopiedHit copy;
    {
        Archive a;
        ZabDoc* d = a.Doc0(20454, "ACC1", 1, "E", 0, 0, 0, "CUS");
        d->handle->rid = 12;
        d->handle->extra_info = strdup("where=here");
        d->location = 4;
        CsvHit* h = Add(a, 0, d);
        CsvCopyHit(h, &copy);
        // The folder closes: hits, documents, groups and applications are freed.
    }
    CsvHit* c = reinterpret_cast<CsvHit*>(&copy);
    char* g = nullptr;
    char* p = nullptr;
    CsvGetApplGroupAndApplNames(c, &g, &p);
    EXPECT_STREQ(g, "Line Statements");
    EXPECT_STREQ(p, "Custom");
    unsigned long agid = 0, aid = 0, rid = 0;
    CsvGetApplGroupAndApplIds(c, &agid, &aid);
    CsvGetRidForHit(c, &rid);
    EXPECT_EQ(agid, 5001u);
    EXPECT_EQ(aid, 3u);
    EXPECT_EQ(rid, 12u);
    EXPECT_EQ(CsvGetHitDocLocation(c), CSV_DOC_LOCATION_EXT_CACHE);
    char* ext = CsvGetExtensionForHit(c);
    EXPECT_STREQ(ext, "xyz");
    std::free(ext);
    const auto* rec = reinterpret_cast<_CommonServerInternalCopiedHit*>(&copy);
    EXPECT_STREQ(rec->ApplGroup.id_info.q_restrict, "region = 'E'");
    EXPECT_STREQ(rec->Appl.alias.str, "CUS");
    EXPECT_STREQ(rec->Appl.id_info.view, "[view]\nZOOM=100\n");
    EXPECT_STREQ(rec->DocHandle.extra_info, "where=here");
    EXPECT_EQ(rec->ADoc.handle, &rec->DocHandle);
    // No field values travel with a copy: values and group fields read as nothing.
    _CommonServerInternalServer* s = CsNewServerRecord();
    EXPECT_STREQ(CsGetHitValue(s, nullptr, CsHitOf(c), 0, TRUE), "");
    EXPECT_STREQ(CsGetHitValue(s, nullptr, CsHitOf(c), kAccount, FALSE), "");
    char* title = nullptr;
    char* value = nullptr;
    EXPECT_FALSE(CsvGetApplGroupFieldAndValue(&s->UserServer, nullptr, c, 0, &title, &value, TRUE));
    CsFreeServerRecord(s);
    CsvReleaseCopiedHit(&copy);
    CsvReleaseCopiedHit(&copy);  // a second release finds nothing left to free
}

std::vector<std::string> g_overlays;
void Overlay(char* name, char* file) {
    g_overlays.push_back(std::string(name) + "=" + file);
}

TEST(HitQueries, LocationLargeObjectCompressionExtensionOverlays) {
    NoSortDuringSearch m;
    Archive a;
    CsvHit* h = Add(a, 0, a.Doc0(1, "a"));
    ZabDoc* d = CsHitOf(h)->pADoc;
    const struct {
        ZabDocLocation in;
        CsvDocLocation out;
    } locs[] = {{0, CSV_DOC_LOCATION_UNKNOWN},   {1, CSV_DOC_LOCATION_YB_CACHE},
                {2, CSV_DOC_LOCATION_SMS_MEDIA}, {3, CSV_DOC_LOCATION_UNKNOWN},
                {4, CSV_DOC_LOCATION_EXT_CACHE}, {16, CSV_DOC_LOCATION_UNKNOWN}};
    for (const auto& l : locs) {
        d->location = l.in;
        EXPECT_EQ(CsvGetHitDocLocation(h), l.out) << l.in;
    }
    EXPECT_FALSE(CsvIsHitForLargeObjectDoc(h));
    std::strcpy(d->handle->name, "1FAAA$");
    EXPECT_TRUE(CsvIsHitForLargeObjectDoc(h));

    // Without a resource group the resource letter says so; the document's is its handle's.
    char res = 'x', doc = 'x';
    CsvGetCompressionTypesForHit(a.server(), h, &res, &doc);
    EXPECT_EQ(res, static_cast<char>(0xFF));
    EXPECT_EQ(doc, 'O');
    CsvGetCompressionTypesForHit(a.server(), h, nullptr, nullptr);
    unsigned long rid = 9;
    CsvGetRidForHit(h, &rid);
    EXPECT_EQ(rid, 0u);

    // Only a user-defined document has an extension.
    EXPECT_EQ(CsvGetExtensionForHit(h), nullptr);
    CsvHit* u = Add(a, 0, a.Doc0(1, "u", 0, "E", 0, 0, 0, "CUS"));
    char* ext = CsvGetExtensionForHit(u);
    EXPECT_STREQ(ext, "xyz");
    std::free(ext);

    // Print overlays of the hit's application, in number order until the first gap.
    ZabAppl* appl = CsHitOf(u)->pAppl;
    std::vector<char> buf(4096, '\0');
    std::strcpy(buf.data(), appl->fixed_view);
    ASSERT_EQ(ParmsSetLocalPrintImageOverlay(buf.data(), buf.size(), "logo", "/ov/logo.ovl", 1),
              PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetLocalPrintImageOverlay(buf.data(), buf.size(), "sign", "/ov/sign.ovl", 2),
              PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetLocalPrintImageOverlay(buf.data(), buf.size(), "late", "/ov/late.ovl", 4),
              PARMS_RC_OKAY);
    std::free(appl->fixed_view);
    appl->fixed_view = strdup(buf.data());
    g_overlays.clear();
    CsvRetrievePrintOverlayInfo(TRUE, u, Overlay);
    EXPECT_EQ(g_overlays, (std::vector<std::string>{"logo=/ov/logo.ovl", "sign=/ov/sign.ovl"}));
    g_overlays.clear();
    CsvRetrievePrintOverlayInfo(TRUE, h, Overlay);
    EXPECT_TRUE(g_overlays.empty());

    // An open document asks through its private record.
    _CommonServerInternalDoc od{};
    od.UserDoc.Type = 'U';
    od.UserDoc.Reserved = &od;
    od.pAppl = appl;
    ext = CsvGetExtensionForDoc(&od.UserDoc);
    EXPECT_STREQ(ext, "xyz");
    std::free(ext);
    od.UserDoc.Type = 'L';
    EXPECT_EQ(CsvGetExtensionForDoc(&od.UserDoc), nullptr);
    CsvRetrievePrintOverlayInfo(FALSE, &od.UserDoc, Overlay);
    EXPECT_EQ(g_overlays.size(), 2u);
}

}  // namespace
