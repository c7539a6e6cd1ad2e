// A folder of two application groups with the session and folder records a folder search sets up,
// and one-block documents made by the request layer's own allocator, for the hit tests and the hit
// benchmark. No test framework in here.
#ifndef KELCSVHIT_TESTUTIL_H
#define KELCSVHIT_TESTUTIL_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelcsdoc.h"
#include "../../src/com/kelcsvp.h"

namespace kelcsvhit_test {

// Folder criteria.
enum Crit { kDate = 0, kAccount, kAmount, kRegion, kCount, kBig, kGroup, kSeq, kNumCrit };
// Fields of group 0 (group 1 has rdate, account, region, appl).
enum G0 { g0Date = 0, g0Account, g0Amount, g0Region, g0Count, g0Big, g0Seq, g0Appl, g0Num };
// Like G0, these enumerators index both a group's flds and a document's flds, so their order must
// match the GroupField calls in the Archive constructor.
enum G1 { g1Date = 0, g1Account, g1Region, g1Appl, g1Num };

// Marks a criterion that has no field in a group. Zero cannot serve, since 0 is a real field index
// (the date).
constexpr ZabIndex kNone = 65535;

// The copy comes from malloc, which is what FreeFolder's free calls need. Null passes through, so
// an application without a fixed view keeps a null pointer.
inline char* Dup(const char* s) {
    return s != nullptr ? strdup(s) : nullptr;
}

inline void GroupField(ZabFieldFixedInfo& f, const char* db, char type, char qual = 0, uint16_t len = 0,
                       uint32_t mask = 0x1) {
    // Clearing first also terminates the name: strncpy copies at most size - 1 bytes, and the last
    // byte stays zero.
    std::memset(&f, 0, sizeof f);
    std::strncpy(f.db_name, db, sizeof f.db_name - 1);
    f.type = static_cast<ZabFieldType>(type);
    f.qual = static_cast<ZabFieldTypeQual>(qual);
    // For a text field this is the longest value without its terminator, and Text cuts to it. The
    // other types leave it 0.
    f.info.str.len = len;
    f.mask = mask;
}

// Puts every string on the heap so that FreeFolder can release it. Call it on a fresh record only:
// the memset would drop strings the record already owns.
inline void Appl(ZabAppl& a, ZabAid aid, const char* name, const char* alias, char doc_type,
                 const char* fixed_view = nullptr) {
    std::memset(&a, 0, sizeof a);
    a.aid = aid;
    std::strncpy(a.name, name, sizeof a.name - 1);
    a.alias.str = Dup(alias);
    a.doc_type = static_cast<ZabDocType>(doc_type);
    a.fixed_view = Dup(fixed_view);
    a.indexer = Dup("INDEXER");
    // The section name is the field's db_name. Through it the date's title becomes "Statement
    // date" and day 20454 reads 31.12.2025, unlike the folder's own display format.
    a.preprocessor = Dup("[rdate]\nFieldName=Statement date\nDateFormat=%d.%m.%Y\n");
    a.id_info.view = Dup("[view]\nZOOM=100\n");
}

// The folder definition, its criteria model, the folder node and a session record.
struct Archive {
    // The node points at folder and csv inside this object, and the destructor frees what they
    // lead to, so hand an Archive around by reference and never copy it.
    ZabFolder folder{};
    CsvFolder csv{};
    _CommonServerInternalFolder* node = nullptr;
    _CommonServerInternalServer* srv = nullptr;
    // Runs across both groups, so documents of different groups do not share a handle name either.
    unsigned serial = 0;

    Archive() {
        folder.fid = 77;
        std::strcpy(folder.name, "Customer Documents");
        folder.id_info.hits = -1;
        folder.flds_num = kNumCrit;
        folder.flds = static_cast<ZabFieldInfo*>(std::calloc(kNumCrit, sizeof(ZabFieldInfo)));
        // Rows stand in the order of Crit, because the loop below copies them by index.
        const struct {
            const char* name;
            char type, qual;
        } ff[kNumCrit] = {{"Date", 'I', 'D'}, {"Account", 'S', 0}, {"Amount", 'D', 0}, {"Region", 'S', 0},
                          {"Count", 'N', 0},  {"Big", 'B', 0},     {"Group", 'G', 0},  {"Seq", 'I', 'Q'}};
        for (int k = 0; k < kNumCrit; ++k) {
            std::strcpy(folder.flds[k].name, ff[k].name);
            folder.flds[k].type = static_cast<ZabFieldType>(ff[k].type);
            folder.flds[k].qual = static_cast<ZabFieldTypeQual>(ff[k].qual);
        }
        std::strcpy(folder.flds[kDate].id_info.info.i.qual.date.dspl_fmt, "%Y-%m-%d");
        // The folder criterion shows 1234.5 as 1234.50. The group's own amount field has no such
        // setting and shows 2.5 as 2.500000.
        folder.flds[kAmount].id_info.info.d.right = 2;

        folder.appl_grp_num = 2;
        folder.appl_grps = static_cast<ZabApplGroup*>(std::calloc(2, sizeof(ZabApplGroup)));
        ZabApplGroup& a = folder.appl_grps[0];
        // Must differ from the other group's agid, since Text tells from it which group a document
        // belongs to.
        a.agid = 5001;
        std::strcpy(a.name, "Line Statements");
        a.sid = 3;
        a.id_info.q_restrict = Dup("region = 'E'");
        a.flds_num = g0Num;
        a.flds = static_cast<ZabFieldFixedInfo*>(std::calloc(g0Num, sizeof(ZabFieldFixedInfo)));
        GroupField(a.flds[g0Date], "rdate", 'I', 'D');
        GroupField(a.flds[g0Account], "account", 'S', 0, 20, 0x2);
        GroupField(a.flds[g0Amount], "amount", 'D', 0, 0, 0x4);
        GroupField(a.flds[g0Region], "region", 'S', 0, 3);
        GroupField(a.flds[g0Count], "count", 'N');
        GroupField(a.flds[g0Big], "big", 'B');
        GroupField(a.flds[g0Seq], "seq", 'I', 'Q');
        // Its value, such as STM, is one of the application aliases set up below.
        GroupField(a.flds[g0Appl], "appl", 'S', 0, 8, 0x8 | 0x1);
        ZabFieldFixedInfo& r = a.flds[g0Region];
        // internal[j] and external[j] form pairs. A stored E displays as East, WX matches the
        // pattern W% and displays as West, and X matches neither and displays unchanged.
        r.alias_num = 2;
        r.internal = static_cast<ZabField*>(std::calloc(2, sizeof(ZabField)));
        r.external = static_cast<ZabField*>(std::calloc(2, sizeof(ZabField)));
        r.internal[0].str = Dup("E");
        r.external[0].str = Dup("East");
        r.internal[1].str = Dup("W%");
        r.external[1].str = Dup("West");
        a.appl_num = 3;
        a.appls = static_cast<ZabAppl*>(std::calloc(3, sizeof(ZabAppl)));
        Appl(a.appls[0], 1, "Statement", "STM", 'L');
        Appl(a.appls[1], 2, "Notice", "NTC", 'N');
        Appl(a.appls[2], 3, "Custom", "CUS", 'U', "[@_FIXED_@]\nEXTENSION=xyz\n");

        ZabApplGroup& b = folder.appl_grps[1];
        b.agid = 5002;
        std::strcpy(b.name, "PDF Invoices");
        b.flds_num = g1Num;
        b.flds = static_cast<ZabFieldFixedInfo*>(std::calloc(g1Num, sizeof(ZabFieldFixedInfo)));
        GroupField(b.flds[g1Date], "rdate", 'I', 'D');
        GroupField(b.flds[g1Account], "account", 'S', 0, 20);
        // Has no aliases, unlike the region of group 0, so a hit of this group shows the stored
        // text even for a choice criterion.
        GroupField(b.flds[g1Region], "region", 'S', 0, 3);
        GroupField(b.flds[g1Appl], "appl", 'S', 0, 8, 0x8);
        b.appl_num = 1;
        b.appls = static_cast<ZabAppl*>(std::calloc(1, sizeof(ZabAppl)));
        Appl(b.appls[0], 7, "Invoice", "INV", 'R');

        folder.appl_flds = static_cast<ZabFolAgFld**>(std::calloc(2, sizeof(ZabFolAgFld*)));
        // Entry k is the group's field for criterion k: kRegion leads to field 3 in group 0 and
        // field 2 in group 1. kGroup has no field in either, as its value is the group's name.
        const ZabIndex m0[kNumCrit] = {g0Date, g0Account, g0Amount, g0Region, g0Count, g0Big, kNone, g0Seq};
        const ZabIndex m1[kNumCrit] = {g1Date, g1Account, kNone, g1Region, kNone, kNone, kNone, kNone};
        for (int g = 0; g < 2; ++g) {
            folder.appl_flds[g] = static_cast<ZabFolAgFld*>(std::calloc(kNumCrit, sizeof(ZabFolAgFld)));
            for (int k = 0; k < kNumCrit; ++k) {
                folder.appl_flds[g][k].ag_fld = g == 0 ? m0[k] : m1[k];
                // Has to be set explicitly: the zero left by calloc would name field 0, the date.
                folder.appl_flds[g][k].ag_fld2 = kNone;
            }
        }

        csv.NumCrit = kNumCrit;
        for (int k = 0; k < kNumCrit; ++k) csv.Crit[k].Type = 'N';
        csv.Crit[kRegion].Type = 'C';

        srv = CsNewServerRecord();
        node = static_cast<_CommonServerInternalFolder*>(std::calloc(1, sizeof(_CommonServerInternalFolder)));
        node->pZabFolder = &folder;
        node->pCsvFolder = &csv;
        node->pServerPrimary = srv;
        node->Open = TRUE;
        csv.Reserved = node;
        // Comes last because it writes through srv and stores node. It leaves the record ready to
        // take documents of group 0.
        Search(0);
    }

    // Hits go first, while the node and the groups they point to still exist. The folder
    // definition goes last.
    ~Archive() {
        DestroyHitInfos(node);
        CsDestroyLatestDocs(srv);
        std::free(node);
        CsFreeServerRecord(srv);
        FreeFolder(folder);
    }

    // Undoes the constructor's allocations from the inside out, since freeing an array first would
    // lose the strings its entries hold. Fields without aliases have null arrays, which free
    // ignores.
    static void FreeFolder(ZabFolder& f) {
        for (ZabIndex g = 0; g < f.appl_grp_num; ++g) {
            ZabApplGroup& a = f.appl_grps[g];
            for (ZabIndex k = 0; k < a.flds_num; ++k) {
                ZabFieldFixedInfo& x = a.flds[k];
                for (ZabIndex j = 0; j < x.alias_num; ++j) {
                    std::free(x.internal[j].str);
                    std::free(x.external[j].str);
                }
                std::free(x.internal);
                std::free(x.external);
            }
            std::free(a.flds);
            for (ZabIndex k = 0; k < a.appl_num; ++k) {
                ZabAppl& p = a.appls[k];
                std::free(p.alias.str);
                std::free(p.fixed_view);
                std::free(p.indexer);
                std::free(p.preprocessor);
                std::free(p.id_info.view);
            }
            std::free(a.appls);
            std::free(a.id_info.q_restrict);
            std::free(f.appl_flds[g]);
        }
        std::free(f.appl_grps);
        std::free(f.appl_flds);
        std::free(f.flds);
        // Zeroes the counts along with the pointers, so a second call finds no groups and frees
        // nothing.
        std::memset(&f, 0, sizeof f);
    }

    CsvServer* server() { return &srv->UserServer; }
    ZabApplGroup* group(int g) { return &folder.appl_grps[g]; }

    // The session's search fields as the folder search sets them before the query of group g.
    void Search(int g, bool append = false, CsvSearchFolderCB cb = nullptr) {
        srv->pFolderCallback = node;
        srv->pCallbackApplGroup = group(g);
        srv->CallbackAg = g;
        // The application field sits at index 7 in group 0 and 3 in group 1. The int{} gives both
        // branches one type, as they come from different enums.
        srv->ApplCritNum = g == 0 ? int{g0Appl} : int{g1Appl};
        srv->LatestCritNum = -1;
        srv->AppendToHitlist = append ? TRUE : FALSE;
        srv->pSearchFolderCallback = cb;
        srv->NumAppendedHits = 0;
        srv->MaxHitsExceeded = FALSE;
        // A test that wants a cancel to reach the sort instead must set this back to FALSE after
        // its last Search.
        srv->CancellableOperationInProgress = TRUE;  // the query runs
        ZabCS_CancelClear(&srv->Server);
    }

    // A document of group 0 as the document query delivers it, with the room of a hit behind it.
    ZabDoc* Doc0(int32_t date, const char* account, double amount = 0, const char* region = "E",
                 int16_t count = 0, int64_t big = 0, int32_t seq = 0, const char* appl = "STM") {
        ZabDoc* d = NewDoc(0);
        // A day number: 20454 displays as 2025-12-31.
        d->flds[g0Date].i = date;
        Text(d, g0Account, account);
        d->flds[g0Amount].d = amount;
        Text(d, g0Region, region);
        d->flds[g0Count].n = count;
        d->flds[g0Big].b = big;
        d->flds[g0Seq].i = seq;
        Text(d, g0Appl, appl);
        return d;
    }

    ZabDoc* Doc1(int32_t date, const char* account, const char* region = "W") {
        ZabDoc* d = NewDoc(1);
        d->flds[g1Date].i = date;
        Text(d, g1Account, account);
        Text(d, g1Region, region);
        Text(d, g1Appl, "INV");
        return d;
    }

    // Asks the allocator for CS_HIT_BYTES extra, the room for the hit record behind the document.
    // With no test framework here, a failed allocation ends the program.
    ZabDoc* NewDoc(int g) {
        ZabDoc* d = nullptr;
        if (ZabCS_DocAllocate(group(g), &d, CS_HIT_BYTES, ZAB_DOC_ALLOC_METHOD_CREATE) != ZABCS_OKAY)
            std::abort();
        // Counted up before use, so the first document is named 1FAAA with offset 1, and documents
        // made here differ in their handles.
        ++serial;
        std::snprintf(d->handle->name, sizeof d->handle->name, "%uFAAA", serial);
        d->handle->off = serial;
        d->handle->len = 100;
        d->handle->comp_type = 'O';
        return d;
    }

    void Text(ZabDoc* d, int k, const char* v) {
        const ZabApplGroup* g = d->blk_agid == group(0)->agid ? group(0) : group(1);
        if (v == nullptr) {
            // Stands for a missing value. The pointer to the field's room is lost with it, so Text
            // cannot give this field a value afterwards.
            d->flds[k].str = nullptr;
            return;
        }
        // The size counts the terminator: a region of length 3 gets 4 bytes, and "East" would be
        // stored as "Eas".
        std::snprintf(d->flds[k].str, g->flds[k].info.str.len + 1u, "%s", v);
    }

    // The hits of the session's list, first to last.
    std::string Accounts() {
        // Joins the accounts with single spaces, as in "y x i", so a test can check the whole
        // order with one comparison. An empty list gives an empty string, and a null account shows
        // as "-".
        std::string out;
        for (_CommonServerInternalHit* h = CsGetFirstHit(srv, node); h != nullptr; h = h->pNext) {
            if (!out.empty()) out += ' ';
            const int k = h->pApplGroup == group(0) ? int{g0Account} : int{g1Account};
            out += h->pADoc->flds[k].str != nullptr ? h->pADoc->flds[k].str : "-";
        }
        return out;
    }
};

}  // namespace kelcsvhit_test

#endif
