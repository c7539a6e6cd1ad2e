// The criteria model of an open folder: criterion kinds, operators, widths, choices and segments
// derived from the folder definition, the query, display and sort orders, the column positions of
// a fixed-width hit list, and the getters that answer questions about a folder's criteria.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelcsreq.h"
#include "kelcsvp.h"

namespace {

using Folder = _CommonServerInternalFolder;
using Server = _CommonServerInternalServer;
using Segment = _CommonServerInternalSegment;

// Stands in where a getter or the choice list would otherwise hand out null. It is shared, so
// callers must neither write to it nor free it.
char kEmpty[1] = "";

// Tells that the field has a default value. CsvGetCritDefaultValue tests it, and Widths also sets
// it for segment fields.
constexpr ZabFldIdMask kMaskHasDefault = 0x2;
constexpr ZabFldIdMask kMaskFixedDefault = 0x4;
constexpr ZabFldIdMask kMaskInternalChoices = 0x10;
constexpr ZabFldMask kGroupSegmentDate = 0x4;
constexpr ZabSearchType kSearchLocation = 0x10;
// Entry in a group's field table for a folder field that has no counterpart in that group.
constexpr ZabIndex kNoField = 0xFFFF;

// Sample days the date widths are measured on: 1992-09-30, 1994-12-31 and 1994-05-01.
constexpr ZabDateType kSampleDay1 = 8309;
// The years 1970 to 1994 have 25 * 365 + 6 = 9131 days, so these numbers count 1970-01-01 as day
// 1.
constexpr ZabDateType kSampleDay2 = 9131;
constexpr ZabDateType kSampleDayCentre = 8887;

// The qualifiers that make a numeric field a date. Widths and CsvGetBetweenEndingText use this to
// decide whether the date formats apply.
bool IsDateQual(unsigned char q) {
    return q == 'D' || q == 'T' || q == 'C' || q == 'Z';
}

Folder* FolderOf(const CsvFolder* cf) {
    return cf != nullptr ? static_cast<Folder*>(cf->Reserved) : nullptr;
}

ZabFolder* DefOf(const CsvFolder* cf) {
    Folder* f = FolderOf(cf);
    return f != nullptr ? f->pZabFolder : nullptr;
}

// The definition's field of criterion c, or null outside the model.
ZabFieldInfo* FieldOf(const CsvFolder* cf, CsvNum c) {
    ZabFolder* z = DefOf(cf);
    // Checked against both counts, because the model stops at CSV_MAX_CRITS while the definition
    // may have more fields. A number accepted here is therefore also a valid index into Crit.
    if (z == nullptr || z->flds == nullptr || c < 0 || c >= cf->NumCrit || c >= z->flds_num) return nullptr;
    return &z->flds[c];
}

// The date formats, unit and count of a date-qualified numeric field (a 64-bit one has its own).
const ZabFieldDateInfo& DateInfoOf(const ZabFieldInfo& fld) {
    // Meaningful only after IsDateQual has accepted the field's qualifier. An 'N' field reads the
    // same part as an 'I' field.
    return fld.type == 'B' ? fld.id_info.info.b.qual.date : fld.id_info.info.i.qual.date;
}

// The group field that folder field c maps to in group g, or null.
const ZabFieldFixedInfo* GroupField(const ZabFolder* z, ZabIndex g, CsvNum c) {
    if (z->appl_flds == nullptr || z->appl_flds[g] == nullptr) return nullptr;
    // The table has a row for each group and a column for each folder field, and it yields the
    // field's number within the group. That number is checked against the group's own count before
    // use.
    const ZabIndex k = z->appl_flds[g][c].ag_fld;
    const ZabApplGroup& ag = z->appl_grps[g];
    if (k == kNoField || ag.flds == nullptr || k >= ag.flds_num) return nullptr;
    return &ag.flds[k];
}

// Criterion numbers of the fields whose order key is not 0, by ascending key; ties keep field order.
CsvNum Order(const ZabFolder* z, CsvNum n, ZabIndex ZabFieldIdInfo::*key, bool skipSegments, CsvNum* out) {
    // An insertion sort in which only a strictly greater key moves back, which keeps equal keys in
    // field order. Keys 2, 0, 1, 2 for fields 0 to 3 give the order 2, 0, 3. out must have room
    // for n entries.
    CsvNum count = 0;
    for (CsvNum c = 0; c < n; ++c) {
        const ZabFieldInfo& f = z->flds[c];
        const ZabIndex k = f.id_info.*key;
        if (k == 0 || (skipSegments && f.type == 'R')) continue;
        CsvNum at = count;
        while (at > 0 && z->flds[out[at - 1]].id_info.*key > k) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = c;
        ++count;
    }
    return count;
}

// Counts by the entries of OprInfo, so a bit in ops that the table does not list adds nothing.
CsvNum CountOps(CsvOp ops) {
    CsvNum n = 0;
    for (int i = 0; i < CS_NUM_OPR_INFO; ++i)
        if ((ops & OprInfo[i].Opr) != 0) ++n;
    return n;
}

// Appends text to the choices unless it is there already.
bool AddChoice(CsvCrit& c, CsvNum cap, char* text) {
    // Stores the pointer and not a copy, so text has to live as long as the criterion. A text
    // already present is success; false means that the array is full.
    for (CsvNum i = 0; i < c.NumChoices; ++i)
        if (std::strcmp(c.ppChoices[i], text) == 0) return true;
    if (c.NumChoices >= cap) return false;
    c.ppChoices[c.NumChoices++] = text;
    return true;
}

// Alias choices of folder field c over all groups; false when out of memory.
bool AliasChoices(ZabFolder* z, CsvNum c, CsvCrit& crit) {
    // The first pass counts the aliases of all groups as an upper limit for the array. The second
    // adds them without repeats: with 3 and 2 aliases and one text in common, 5 slots are
    // allocated and 4 used.
    size_t total = 0;
    for (ZabIndex g = 0; g < z->appl_grp_num; ++g)
        if (const ZabFieldFixedInfo* gf = GroupField(z, g, c)) total += gf->alias_num;
    if (total == 0) return true;
    crit.ppChoices = static_cast<char**>(std::calloc(total, sizeof(char*)));
    if (crit.ppChoices == nullptr) return false;
    // The folder field's mask decides which side of the aliases is offered, the same one for all
    // groups.
    const bool internal = (z->flds[c].id_info.mask & kMaskInternalChoices) != 0;
    for (ZabIndex g = 0; g < z->appl_grp_num; ++g) {
        const ZabFieldFixedInfo* gf = GroupField(z, g, c);
        if (gf == nullptr) continue;
        const ZabField* vals = internal ? gf->internal : gf->external;
        for (ZabIndex a = 0; a < gf->alias_num; ++a) {
            // A missing alias text is replaced here, so that strcmp in AddChoice and strlen in
            // Widths never receive null.
            char* t = vals != nullptr && vals[a].str != nullptr ? vals[a].str : kEmpty;
            AddChoice(crit, static_cast<CsvNum>(total), t);
        }
    }
    // Turns the criterion from 'N' into a choice. CsBuildCritModel looks at the type after this
    // call when it settles the operators.
    crit.Type = 'C';
    return true;
}

void FreeSegmentList(Segment* n) {
    while (n != nullptr) {
        // The link has to be read before the record that holds it is freed.
        Segment* next = n->pNext;
        if (n->pZabSegment != nullptr) ZabCS_SegmentFree(n->pZabSegment);
        std::free(n);
        n = next;
    }
}

// Forgets the list without freeing its records. It fits where someone else has taken them over, as
// SegmentChoices does through first.
void EmptySessionSegments(Server* s) {
    s->pSegmentFirst = s->pSegmentLast = nullptr;
    s->NumSegments = 0;
}

// The segments of every group of the folder, newest first, taken over by the criterion.
CsvRtn SegmentChoices(Server* s, ZabFolder* z, CsvCrit& crit) {
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_SEARCH_OPERATION);
    EmptySessionSegments(s);
    for (ZabIndex g = 0; g < z->appl_grp_num; ++g) {
        // Seven characters of text, at most 20 for a 64-bit number with its sign and the
        // terminator make 28, which fits.
        char cond[40];
        std::snprintf(cond, sizeof cond, "AGID = %ld", static_cast<long>(z->appl_grps[g].agid));
        // Tells SegmentQueryCallback which group the rows belong to. It is cleared right after the
        // query so that it does not outlast the call.
        s->pCallbackApplGroup = &z->appl_grps[g];
        const ZabCS rc = ZabCS_SegmentQuery(&s->Server, cond, SegmentQueryCallback);
        s->pCallbackApplGroup = nullptr;
        r = CsConvertReturnCode(s, rc, ACTIVITY_SEARCH_OPERATION);
        if (r.RC != CSV_RC_OKAY) break;
    }
    Segment* first = s->pSegmentFirst;
    const CsvNum n = s->NumSegments;
    // The records now belong to the criterion (or go with the failure), not to the session.
    EmptySessionSegments(s);
    if (r.RC != CSV_RC_OKAY) {
        FreeSegmentList(first);
        return r;
    }
    // A folder without segments is no error: the criterion keeps a null array and a count of 0.
    if (first == nullptr) return r;
    crit.pSegments = static_cast<CsvSegment*>(std::calloc(static_cast<size_t>(n), sizeof(CsvSegment)));
    if (crit.pSegments == nullptr) {
        FreeSegmentList(first);
        return CsConvertExternalExitException(s, 5, nullptr);
    }
    CsvNum i = 0;
    // Each array slot takes one record over through Reserved. The records keep their links to each
    // other, but CsFreeCritModel releases them through the array.
    for (Segment* p = first; p != nullptr && i < n; p = p->pNext) crit.pSegments[i++].Reserved = p;
    crit.NumSegments = i;
    return r;
}

// Length of the sample day formatted like the field's values; -1 when it cannot be.
int SampleLen(const ZabFieldInfo& fld, ZabDateType day) {
    // The sample is a plain day and is first converted to the field's own qualifier, since the
    // display format is applied to a value of that kind.
    const ZabDateType v = ZabDate_Convert(day, 'D', fld.qual);
    if (v == ZABDATE_FAILED) return -1;
    char buf[ZABDATE_STRING_SIZE];
    if (ZabDate_DateToString(buf, v, DateInfoOf(fld).dspl_fmt, fld.qual) == nullptr) return -1;
    return static_cast<int>(std::strlen(buf));
}

// Widths and hints of criterion c; centred tells whether its column title is centred.
void Widths(ZabFolder* z, CsvNum c, CsvCrit& crit, bool& centred) {
    // Needs the type and the choices already settled, and widths of 0 to start from. A criterion
    // whose entry width stays 0 is later taken out of the query and display orders by
    // DropUnsearchable.
    ZabFieldInfo& fld = z->flds[c];
    centred = false;
    if (crit.Type == 'C') {
        CsvNum longest = 0;
        centred = true;
        for (CsvNum i = 0; i < crit.NumChoices; ++i) {
            const auto len = static_cast<CsvNum>(std::strlen(crit.ppChoices[i]));
            // The title is centred only when all choices are equally long. Lengths 3 and 3 keep it
            // centred, 3 and 5 do not.
            if (i > 0 && len != longest) centred = false;
            if (len > longest) longest = len;
        }
        crit.MaxEntryChars = crit.MaxDisplayChars = longest;
        return;
    }
    const bool maps = CritMapsToApplGroup(z, c) != 0;
    switch (fld.type) {
        case 'A':
        case 'C':
        case 'T':
            crit.MaxEntryChars = 254;
            break;
        case 'R':
            crit.MaxEntryChars = crit.MaxDisplayChars = 17;
            // The newest segment is the criterion's default.
            fld.id_info.mask |= kMaskHasDefault;
            break;
        case 'S':
            centred = true;
            for (ZabIndex g = 0; g < z->appl_grp_num; ++g) {
                const ZabFieldFixedInfo* gf = GroupField(z, g, c);
                if (gf == nullptr) continue;
                const auto len = static_cast<CsvNum>(gf->info.str.len);
                // The groups may declare different lengths for the same folder field, and the
                // widest one counts. A single group with a variable-length string is enough to
                // give up centring.
                if (len > crit.MaxEntryChars) crit.MaxEntryChars = len;
                if (len > crit.MaxDisplayChars) crit.MaxDisplayChars = len;
                if (gf->info.str.type == 'V') centred = false;
            }
            break;
        case 'B':
        case 'I':
        case 'N': {
            crit.PropFont.DigitsOnly = TRUE;
            // A field that maps to no group keeps widths of 0.
            if (!maps) break;
            if (IsDateQual(fld.qual)) {
                crit.MaxEntryChars = 254;
                const int a = SampleLen(fld, kSampleDay1);
                const int b = a < 0 ? -1 : SampleLen(fld, kSampleDay2);
                // Takes the longer of two samples, or 8 when the first cannot be formatted. In a
                // format with month names, "September 30, 1992" has 18 characters and "December
                // 31, 1994" has 17, so the width is 18. "May 1, 1994" has 11, so the title is not
                // centred; in a format of fixed length the three agree and it is.
                crit.MaxDisplayChars = a < 0 ? 8 : (b > a ? b : a);
                centred = SampleLen(fld, kSampleDayCentre) == crit.MaxDisplayChars;
                break;
            }
            crit.RightAlignedValue = TRUE;
            char lo[32], hi[32];
            const ZabFieldTypeInfo& info = fld.id_info.info;
            if (fld.type == 'B') {
                std::snprintf(lo, sizeof lo, "%lld", static_cast<long long>(info.b.min));
                std::snprintf(hi, sizeof hi, "%lld", static_cast<long long>(info.b.max));
            } else if (fld.type == 'I') {
                std::snprintf(lo, sizeof lo, "%ld", static_cast<long>(info.i.min));
                std::snprintf(hi, sizeof hi, "%ld", static_cast<long>(info.i.max));
            } else {
                std::snprintf(lo, sizeof lo, "%hd", static_cast<short>(info.n.min));
                std::snprintf(hi, sizeof hi, "%hd", static_cast<short>(info.n.max));
            }
            // Either limit can be the longer one because of the minus sign: -1000 to 999 needs 5
            // characters, -5 to 1000 needs 4.
            const size_t w = std::strlen(lo) > std::strlen(hi) ? std::strlen(lo) : std::strlen(hi);
            crit.MaxEntryChars = crit.MaxDisplayChars = static_cast<CsvNum>(w);
            break;
        }
        case 'D': {
            crit.RightAlignedValue = TRUE;
            crit.PropFont.DigitsAndDecPointOnly = TRUE;
            if (!maps) break;
            char lo[400], hi[400];
            const ZabFieldTypeInfoDec& d = fld.id_info.info.d;
            // Both limits are written with the field's number of decimals, so the width includes
            // the point and the digits after it.
            CsCreateFloatString(lo, sizeof lo, d.right, d.min);
            CsCreateFloatString(hi, sizeof hi, d.right, d.max);
            const size_t w = std::strlen(lo) > std::strlen(hi) ? std::strlen(lo) : std::strlen(hi);
            crit.MaxEntryChars = crit.MaxDisplayChars = static_cast<CsvNum>(w);
            break;
        }
        default:
            break;
    }
}

// Column positions of the display order for a fixed-width hit list.
void Columns(const ZabFolder* z, CsvFolder* cf, const bool* centred) {
    // Lays the columns out from left to right, each as wide as the longer of title and value, with
    // 3 positions between them. A title of 4 over right-aligned values of 9 at position 0 gives d
    // = 5 and u = 3: the title starts at 3, the values end at 8 and the next column starts at 12.
    CsvNum p = 0;
    for (CsvNum i = 0; i < cf->NumDisplayCrit; ++i) {
        const CsvNum c = cf->DisplayOrder[i];
        CsvCrit& crit = cf->Crit[c];
        // Bounded by the array size, since a name that fills it may have no terminator.
        const auto t = static_cast<CsvNum>(strnlen(z->flds[c].name, sizeof z->flds[c].name));
        const CsvNum w = crit.MaxDisplayChars;
        const CsvNum d = t > w ? t - w : w - t;
        const CsvNum h = d / 2, u = (d + 1) / 2;
        crit.MonoFont.TitleStart = p;
        if (t > w) {
            // A title longer than the value keeps the column's start, and the value moves in by
            // half the difference, rounded down.
            crit.MonoFont.ValueStartOrEnd = p + h;
        } else {
            crit.MonoFont.ValueStartOrEnd = p;
            if (crit.RightAlignedValue)
                crit.MonoFont.TitleStart = p + u;
            else if (centred[c])
                crit.MonoFont.TitleStart = p + h;
        }
        // For right-aligned values the field holds the position of the last character instead of
        // the first.
        if (crit.RightAlignedValue) crit.MonoFont.ValueStartOrEnd += w - 1;
        p += 3 + (t > w ? t : w);
    }
}

// Removes criterion numbers whose entry width is 0 from an order.
void DropUnsearchable(const CsvFolder* cf, const CsvNum* query, CsvNum nquery, CsvNum* order, CsvNum* n) {
    CsvNum k = 0;
    for (CsvNum i = 0; i < *n; ++i) {
        const CsvNum c = order[i];
        bool drop = false;
        // A criterion is dropped only if it is also in the query list, so one that is merely
        // displayed stays even with an entry width of 0.
        for (CsvNum q = 0; q < nquery && !drop; ++q) drop = query[q] == c && cf->Crit[c].MaxEntryChars == 0;
        // Compacts the array in place. k never runs ahead of i, so no entry is overwritten before
        // it has been read.
        if (!drop) order[k++] = c;
    }
    *n = k;
}

void FormatDate(char* out, size_t size, ZabDateType v, const char* fmt, ZabDateQual q) {
    char buf[ZABDATE_STRING_SIZE];
    // When the conversion fails, buf is not read, because nothing may have been written to it.
    std::snprintf(out, size, "%s", ZabDate_DateToString(buf, v, fmt, q) != nullptr ? buf : "");
}

const Segment* SegmentOf(const CsvSegment* seg) {
    const auto* n = seg != nullptr ? static_cast<const Segment*>(seg->Reserved) : nullptr;
    // A record without segment data also gives null, so callers may read through pZabSegment
    // directly.
    return n != nullptr && n->pZabSegment != nullptr ? n : nullptr;
}

}  // namespace

// ======== Building and freeing ========

CsvRtn CsBuildCritModel(Server* s, Folder* f) {
    // Expects both the definition and the allocated pCsvFolder to be in f. The steps depend on
    // each other: types and choices first, then widths, then the removal of criteria without an
    // entry width, and the columns last. An early return leaves the part built so far in f, to be
    // released by CsFreeCritModel.
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_FOLDER_ACCESS);
    ZabFolder* z = f->pZabFolder;
    CsvFolder* cf = f->pCsvFolder;
    // The order arrays and the local ones here hold CSV_MAX_CRITS entries, so fields beyond that
    // number stay outside the model.
    const CsvNum n = z->flds == nullptr ? 0 : (z->flds_num > CSV_MAX_CRITS ? CSV_MAX_CRITS : z->flds_num);
    cf->NumCrit = n;

    // Orders over the model's fields only.
    cf->NumQueryCrit = Order(z, n, &ZabFieldIdInfo::query_order, false, cf->QueryOrder);
    cf->NumDisplayCrit = Order(z, n, &ZabFieldIdInfo::dspl_order, false, cf->DisplayOrder);
    CsvNum sort[CSV_MAX_CRITS];
    cf->NumSortCrit = Order(z, n, &ZabFieldIdInfo::sort_order, true, sort);
    for (CsvNum i = 0; i < cf->NumSortCrit; ++i) {
        cf->SortOrder[i].CritNum = sort[i];
        cf->SortOrder[i].Ascending = z->flds[sort[i]].id_info.sort_type == 'A' ? TRUE : FALSE;
    }

    bool centred[CSV_MAX_CRITS] = {};
    for (CsvNum c = 0; c < n; ++c) {
        CsvCrit& crit = cf->Crit[c];
        ZabFieldInfo& fld = z->flds[c];
        // Widths only raises some of the widths or leaves them alone, so it relies on the zeros
        // set here.
        crit = CsvCrit{};
        crit.Type = 'N';
        crit.FixedDefault = (fld.id_info.mask & kMaskFixedDefault) != 0 ? TRUE : FALSE;
        switch (fld.type) {
            case 'A':
                crit.Type = 'A';
                break;
            case 'C':
                crit.Type = 'Z';
                break;
            case 'T':
                crit.Type = 'T';
                break;
            case 'G':
                crit.Type = 'C';
                if (z->appl_grp_num > 0) {
                    crit.ppChoices = static_cast<char**>(std::calloc(z->appl_grp_num, sizeof(char*)));
                    if (crit.ppChoices == nullptr) return CsConvertExternalExitException(s, 5, nullptr);
                    // The choices are the group names inside the definition. Unlike alias choices
                    // they are not checked for repeats, so the choice number equals the group
                    // number.
                    for (ZabIndex g = 0; g < z->appl_grp_num; ++g) crit.ppChoices[g] = z->appl_grps[g].name;
                    crit.NumChoices = z->appl_grp_num;
                }
                break;
            case 'R':
                crit.Type = 'S';
                r = SegmentChoices(s, z, crit);
                if (r.RC != CSV_RC_OKAY) return r;
                break;
            default:
                if (!AliasChoices(z, c, crit)) return CsConvertExternalExitException(s, 5, nullptr);
                break;
        }
        // Tested after the switch, because AliasChoices may have made a choice out of an ordinary
        // field. These three kinds permit equality alone, whatever operators the definition lists.
        if (crit.Type == 'S' || crit.Type == 'C' || crit.Type == 'Z') {
            crit.PermittedSearchOperators = crit.DefSearchOperator = CSV_OP_EQUAL;
            crit.NumPermittedSearchOperators = 1;
        } else {
            crit.PermittedSearchOperators = fld.id_info.ops;
            crit.DefSearchOperator = fld.id_info.def_op;
            crit.NumPermittedSearchOperators = CountOps(fld.id_info.ops);
        }
        Widths(z, c, crit, centred[c]);
    }

    CsvNum query[CSV_MAX_CRITS];
    const CsvNum nquery = cf->NumQueryCrit;
    // The first call below shortens QueryOrder itself. Without this copy of the full list, the
    // second call would no longer find the dropped criteria in it and would leave them in
    // DisplayOrder.
    std::memcpy(query, cf->QueryOrder, sizeof query);
    DropUnsearchable(cf, query, nquery, cf->QueryOrder, &cf->NumQueryCrit);
    DropUnsearchable(cf, query, nquery, cf->DisplayOrder, &cf->NumDisplayCrit);
    // Runs after the removal, so a dropped criterion takes up no column.
    Columns(z, cf, centred);
    return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_FOLDER_ACCESS);
}

void CsFreeCritModel(Folder* f) {
    if (f == nullptr || f->pCsvFolder == nullptr) return;
    CsvFolder* cf = f->pCsvFolder;
    // Walks the whole array and not just NumCrit entries. Entries the build never reached must
    // therefore be zero, which means that pCsvFolder has to be zeroed when it is allocated.
    for (CsvCrit& c : cf->Crit) {
        // The choice texts belong to the definition.
        std::free(c.ppChoices);
        c.ppChoices = nullptr;
        c.NumChoices = 0;
        // The loop frees the segment records that SegmentChoices handed to this criterion, the
        // array itself follows.
        for (CsvNum i = 0; c.pSegments != nullptr && i < c.NumSegments; ++i) {
            auto* n = static_cast<Segment*>(c.pSegments[i].Reserved);
            if (n == nullptr) continue;
            if (n->pZabSegment != nullptr) ZabCS_SegmentFree(n->pZabSegment);
            std::free(n);
        }
        std::free(c.pSegments);
        c.pSegments = nullptr;
        c.NumSegments = 0;
    }
    std::free(cf);
    f->pCsvFolder = nullptr;
}

void CsFreeFolderHoldings(Folder* f) {
    if (f == nullptr) return;
    DestroyHitInfos(f);
    DestroyNamedQs(f);
    DestroyCDROMs(f);
    // The model goes before the definition, since its choice pointers lead into the definition's
    // texts. The record f itself is not freed here.
    CsFreeCritModel(f);
    if (f->pZabFolder != nullptr) ZabCS_FolderFree(f->pZabFolder);
    f->pZabFolder = nullptr;
}

// ======== Getters ========

char* CsvGetCritName(CsvFolder* pCsvFolder, CsvNum CritNum) {
    ZabFieldInfo* fld = FieldOf(pCsvFolder, CritNum);
    return fld != nullptr ? fld->name : kEmpty;
}

char* CsvGetCritDescription(CsvFolder* pCsvFolder, CsvNum CritNum) {
    ZabFieldInfo* fld = FieldOf(pCsvFolder, CritNum);
    return fld != nullptr ? fld->desc : kEmpty;
}

// ValueNum 0 asks for the first default and 1 for the second. Refusals are answered with the
// emptied s->Misc, a buffer the session reuses for other texts, so copy a result that must last.
char* CsvGetCritDefaultValue(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvNum CritNum, CsvNum ValueNum) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) return kEmpty;
    s->Misc[0] = '\0';
    ZabFieldInfo* fld = FieldOf(pCsvFolder, CritNum);
    if (fld == nullptr || (ValueNum != 0 && ValueNum != 1)) return s->Misc;
    bool inQuery = false;
    for (CsvNum i = 0; i < pCsvFolder->NumQueryCrit && !inQuery; ++i)
        inQuery = pCsvFolder->QueryOrder[i] == CritNum;
    // A default is reported only for a criterion that is still in the query order, that is, one
    // the user can enter.
    if (!inQuery || (fld->id_info.mask & kMaskHasDefault) == 0) return s->Misc;
    const CsvOp op = pCsvFolder->Crit[CritNum].DefSearchOperator;
    // A second value exists only for the two operators that take a range.
    if (ValueNum == 1 && op != CSV_OP_BETWEEN && op != CSV_OP_NOT_BETWEEN) return s->Misc;
    return ConvertToString(s, FolderOf(pCsvFolder), CritNum, ValueNum);
}

// Suggests the end of a date range from the start the user typed. Null means a missing buffer or
// field, or an end that cannot be computed or formatted. When there is simply nothing to suggest,
// pEndingText comes back emptied. The buffer must have room for a formatted date, up to
// ZABDATE_STRING_SIZE.
char* CsvGetBetweenEndingText(CsvFolder* pCsvFolder, CsvNum CritNum, char* pStartingText, char* pEndingText,
                              CsvBool* pSwap) {
    if (pEndingText != nullptr) pEndingText[0] = '\0';
    if (pSwap != nullptr) *pSwap = FALSE;
    ZabFieldInfo* fld = FieldOf(pCsvFolder, CritNum);
    if (pEndingText == nullptr || fld == nullptr) return nullptr;
    if (!IsDateQual(fld->qual) || pStartingText == nullptr || pStartingText[0] == '\0') return pEndingText;
    const ZabFieldDateInfo& di = DateInfoOf(*fld);
    char fmt[sizeof di.def_fmt];
    std::memcpy(fmt, di.def_fmt, sizeof fmt);
    // The stored format may fill its array, so a terminated copy is used for parsing and for
    // writing the result.
    fmt[sizeof fmt - 1] = '\0';
    const ZabDateQual q = fld->qual;
    ZabDateType lo = 0, hi = 0;
    // Both functions answer 0 for success. The shorthand is tried only when the text does not
    // parse as a date.
    if (ZabDate_StringToDate(pStartingText, fmt, q, &lo, &hi) != 0 &&
        CsTryShorthandForToday(pStartingText, static_cast<char>(di.def), static_cast<char>(q), fmt, &lo,
                               &hi) != 0)
        return pEndingText;
    // The text covers a span and not a single point in time, so no ending is derived from it.
    if (lo != hi) return pEndingText;
    ZabDateType end = lo;
    const int32_t k = di.def_i;
    if (k != 0) {
        int d = 0, mo = 0, y = 0, h = 0, mi = 0, sec = 0;
        // Puts the count into the one part that its unit names. Unit 'M' with a count of 3 adds
        // three months; a unit not listed leaves all parts 0.
        switch (di.def) {
            case 'D':
                d = k;
                break;
            case 'M':
                mo = k;
                break;
            case 'Y':
                y = k;
                break;
            case 'H':
                h = k;
                break;
            case 'I':
                mi = k;
                break;
            case 'S':
                sec = k;
                break;
            default:
                break;
        }
        end = ZabDate_DateAdd(lo, d, mo, y, h, mi, sec, q);
        if (end == ZABDATE_FAILED) return nullptr;
    } else {
        // Without a count the field's second default is the end, read from the member that matches
        // the field's type. A negative value is raised to 0.
        const ZabField& v = fld->id_info.def_value[1];
        end = fld->type == 'B' ? v.b : (fld->type == 'N' ? v.n : v.i);
        if (end < 0) end = 0;
    }
    char buf[ZABDATE_STRING_SIZE];
    if (ZabDate_DateToString(buf, end, fmt, q) == nullptr) return nullptr;
    std::memcpy(pEndingText, buf, std::strlen(buf) + 1);
    // A negative count puts the end before the start, as 'D' with -7 does. The flag tells the
    // caller that the two values are in reverse order.
    if (pSwap != nullptr && k < 0) *pSwap = TRUE;
    return pEndingText;
}

// Index 1 gives the start date, 2 the post date, and any other value both with a tab between them.
// The text is in s->Misc and lasts until the session's buffer is used again.
char* CsvGetSegmentSelectionLineText(CsvServer* pCsvServer, CsvSegment* pCsvSegment, CsvNum index) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) return kEmpty;
    s->Misc[0] = '\0';
    const Segment* n = SegmentOf(pCsvSegment);
    if (n == nullptr) return s->Misc;
    char start[ZABDATE_STRING_SIZE], post[ZABDATE_STRING_SIZE];
    // The start date is formatted with the qualifier kept in the segment record, the post date
    // always with 'C'.
    FormatDate(start, sizeof start, n->pZabSegment->start_date, nullptr, n->StartDateQualifier);
    FormatDate(post, sizeof post, n->pZabSegment->post_date, nullptr, 'C');
    if (index == 1)
        std::snprintf(s->Misc, sizeof s->Misc, "%s", start);
    else if (index == 2)
        std::snprintf(s->Misc, sizeof s->Misc, "%s", post);
    else
        std::snprintf(s->Misc, sizeof s->Misc, "%s\t%s", start, post);
    return s->Misc;
}

char* CsvGetSegmentSelectedText(CsvServer* pCsvServer, CsvSegment* pCsvSegment) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) return kEmpty;
    s->Misc[0] = '\0';
    if (const Segment* n = SegmentOf(pCsvSegment))
        FormatDate(s->Misc, sizeof s->Misc, n->pZabSegment->post_date, nullptr, 'C');
    return s->Misc;
}

CsvBool CsvDocLocationShouldBeShown(CsvFolder* pCsvFolder) {
    const ZabFolder* z = DefOf(pCsvFolder);
    return z != nullptr && (z->search_type & kSearchLocation) != 0 ? TRUE : FALSE;
}

CsvBool CsvShowSearchStringShouldBeEnabled(CsvFolder* pCsvFolder) {
    const ZabFolder* z = DefOf(pCsvFolder);
    if (z == nullptr) return FALSE;
    for (CsvNum i = 0; i < pCsvFolder->NumQueryCrit; ++i) {
        const CsvNum c = pCsvFolder->QueryOrder[i];
        if (c < 0 || c >= pCsvFolder->NumCrit) continue;
        // One criterion is enough: either its type is 'T' or its field has a map_type other than
        // 1. Only criteria still in the query order are looked at.
        if (pCsvFolder->Crit[c].Type == 'T' || z->flds[c].map_type != 1) return TRUE;
    }
    return FALSE;
}

ZabSearchType CsvUseLocation(ZabFolder* pZabFolder) {
    if (pZabFolder == nullptr) return 0;
    ZabSearchType t = pZabFolder->search_type;
    // Clears the location bit when hit lists do not support it and keeps the others, so 0x11
    // becomes 0x01. The folder's own search_type is not changed.
    if (!HitListLocationSupported) t = static_cast<ZabSearchType>(t & ~kSearchLocation);
    return t;
}
