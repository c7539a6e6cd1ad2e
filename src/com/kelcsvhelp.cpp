// Folder helpers: the today shorthand of date values, number texts with the configured decimal
// point, the SQL texts of the search operators, the display text of a criterion's default value,
// the row functions that collect a folder's segments, named queries and permission rows, and the
// release of the lists a folder or a session owns.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelcsvp.h"
#include "kelos.h"

// Each row holds the operator, its SQL text and the texts that go before, between and after the
// values. Two values under CSV_OP_IN read IN ( a , b ), and under CSV_OP_BETWEEN they read BETWEEN
// a AND b. Lookup is by the operator in the first column, so row order is free, but the number of
// rows must match CS_NUM_OPR_INFO.
const _Opr_Info OprInfo[CS_NUM_OPR_INFO] = {
    {CSV_OP_EQUAL, " = ", "", "", ""},
    {CSV_OP_NOT_EQUAL, " <> ", "", "", ""},
    {CSV_OP_LESS_THAN, " < ", "", "", ""},
    {CSV_OP_LESS_THAN_EQUAL, " <= ", "", "", ""},
    {CSV_OP_GRTR_THAN, " > ", "", "", ""},
    {CSV_OP_GRTR_THAN_EQUAL, " >= ", "", "", ""},
    {CSV_OP_BETWEEN, " BETWEEN ", "", " AND ", ""},
    {CSV_OP_NOT_BETWEEN, " NOT BETWEEN ", "", " AND ", ""},
    {CSV_OP_IN, " IN ", " ( ", " , ", " ) "},
    {CSV_OP_NOT_IN, " NOT IN ", " ( ", " , ", " ) "},
    {CSV_OP_LIKE, " LIKE ", "", "", ""},
    {CSV_OP_NOT_LIKE, " NOT LIKE ", "", "", ""},
};

namespace {

// Under these qualifiers a stored number is shown as a date text; under any other it stays a plain
// decimal number.
bool IsDateQual(unsigned char q) {
    return q == 'D' || q == 'T' || q == 'C' || q == 'Z';
}

bool IsBetween(CsvOp op) {
    return op == CSV_OP_BETWEEN || op == CSV_OP_NOT_BETWEEN;
}

// The cast to unsigned char keeps bytes above 127 from reaching the character test as negative
// values. The result points into the same text, at its terminator if nothing but space is left.
char* SkipSpace(char* p) {
    while (*p != '\0' && ZabOS_isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// A null source counts as an empty text, and a long one is cut to fit with its terminator, so
// callers can pass on optional texts untested.
void Put(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

}  // namespace

// ======== Today shorthand ========

CsvBool CsShorthandCharacter(char* pChar, char* pShorthand, char** ppNextChar) {
    // Tests one character of the text against a configured shorthand character. An empty text or
    // an unset shorthand never matches.
    if (pChar == nullptr || pShorthand == nullptr || *pChar == '\0' || *pShorthand == '\0') return FALSE;
    bool match;
    if (ZabOS_IsDBCSLeadByte(static_cast<unsigned char>(*pChar))) {
        // A double-byte character is compared over all bytes of the shorthand and without case
        // folding, since folding single bytes of it would give a different character.
        match = std::strncmp(pChar, pShorthand, std::strlen(pShorthand)) == 0;
    } else {
        // Only the typed character is raised to upper case, so a configured letter has to be upper
        // case to match. With D configured, both d and D match.
        match =
            ZabOS_toupper(static_cast<unsigned char>(*pChar)) == static_cast<unsigned char>(pShorthand[0]);
    }
    // The next position is set on a match only; otherwise the caller's pointer keeps its old value
    // and must not be relied on.
    if (match && ppNextChar != nullptr) *ppNextChar = ZabOS_NextChar(pChar);
    return match ? TRUE : FALSE;
}

char* CsCharInSet(char* pChar, char* pString) {
    if (pChar == nullptr || pString == nullptr || *pString == '\0') return nullptr;
    // Characters of different width are passed over, and the walk moves by whole characters. So a
    // single-byte character is not found in the second byte of a double-byte one. The comparison
    // is exact, case included.
    const bool dbcs = ZabOS_IsDBCSLeadByte(static_cast<unsigned char>(*pChar)) != 0;
    for (char* p = pString; *p != '\0'; p = ZabOS_NextChar(p)) {
        const bool pd = ZabOS_IsDBCSLeadByte(static_cast<unsigned char>(*p)) != 0;
        if (pd != dbcs) continue;
        if (p[0] == pChar[0] && (!dbcs || p[1] == pChar[1])) return p;
    }
    return nullptr;
}

int CsTryShorthandForToday(char* pString, char def, char qual, char* format, CsvDateType* pDatetimeMin,
                           CsvDateType* pDatetimeMax) {
    // The result is 0 when both bounds were filled and -1 when the text is no usable shorthand or
    // a date step failed. Two forms are tried: a leading today character with an optional offset,
    // then a pattern with day, month and year characters.
    if (pString == nullptr || pDatetimeMin == nullptr || pDatetimeMax == nullptr) return -1;
    const auto q = static_cast<ZabDateQual>(qual);
    char* next = nullptr;
    char* p = SkipSpace(pString);
    // Once the today character has matched, the text is judged as this form alone: anything wrong
    // after it gives -1 and does not fall through to the pattern form.
    if (CsShorthandCharacter(p, CharacterForToday, &next)) {
        p = SkipSpace(next);
        int days = 0, months = 0, years = 0;
        if (*p != '\0') {
            char* end = p;
            errno = 0;
            // With T for today and D for days, T-7D gives n = -7 and the days unit. T D has no
            // digits, so strtoll leaves the position alone and n is 0, which means today.
            long long n = std::strtoll(p, &end, 10);
            // A count that the date arithmetic cannot take makes the shorthand unusable.
            if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return -1;
            p = SkipSpace(end);
            // A count without a unit uses the caller's default, so T-7 with def M goes back seven
            // months. A def other than D, M or Y makes such a text unusable.
            char unit = def;
            if (*p != '\0') {
                if (CsShorthandCharacter(p, CharacterForDays, &next)) {
                    unit = 'D';
                    p = next;
                } else if (CsShorthandCharacter(p, CharacterForMonths, &next)) {
                    unit = 'M';
                    p = next;
                } else if (CsShorthandCharacter(p, CharacterForYears, &next)) {
                    unit = 'Y';
                    p = next;
                }
                p = SkipSpace(p);
                // After the unit, or where no unit was recognised, just space may follow; T-7X and
                // T-7D5 are both refused.
                if (*p != '\0') return -1;
            }
            switch (unit) {
                case 'D':
                    days = static_cast<int>(n);
                    break;
                case 'M':
                    months = static_cast<int>(n);
                    break;
                case 'Y':
                    years = static_cast<int>(n);
                    break;
                default:
                    return -1;
            }
        }
        // The offset is added by calendar part and not as a fixed number of days, so the date
        // functions deal with month and year lengths.
        ZabDateType now = ZabDate_GetCurrent(q);
        if (now == ZABDATE_FAILED) return -1;
        ZabDateType t = ZabDate_DateAdd(now, days, months, years, 0, 0, 0, q);
        if (t == ZABDATE_FAILED) return -1;
        char text[ZABDATE_STRING_SIZE];
        if (ZabDate_DateToString(text, t, format, q) == nullptr) return -1;
        // The result goes out as text and back in by the caller's format, so parts the format does
        // not show are dropped and both bounds come from the same parser that reads a typed date.
        return ZabDate_StringToDate(text, format, q, pDatetimeMin, pDatetimeMax) == -1 ? -1 : 0;
    }

    // A date pattern: the day, month and year words stand for today's two-digit parts.
    char today[ZABDATE_STRING_SIZE];
    // The fixed layout puts the month at offset 0, the day at 3 and the year at 6. For 03/15/24
    // these give 03, 15 and 24. The length check makes sure all three pairs can be read.
    ZabDateType now = ZabDate_GetCurrent('D');
    if (now == ZABDATE_FAILED || ZabDate_DateToString(today, now, "%m/%d/%y", 'D') == nullptr ||
        std::strlen(today) < 8)
        return -1;
    std::string out;
    // At worst a one-byte character becomes two digits, so twice the input length is enough room.
    out.reserve(2 * std::strlen(pString) + 1);
    bool replaced = false;
    for (char* c = pString; *c != '\0';) {
        const char* part = nullptr;
        // Days, months and years are tested in this order, so if two of them were configured alike
        // the first one wins. On 03/15/24, with M and Y configured, M/01/Y becomes 03/01/24.
        if (CsShorthandCharacter(c, CharacterForDays, &next)) {
            part = today + 3;
        } else if (CsShorthandCharacter(c, CharacterForMonths, &next)) {
            part = today;
        } else if (CsShorthandCharacter(c, CharacterForYears, &next)) {
            part = today + 6;
        }
        if (part != nullptr) {
            out.append(part, 2);
            replaced = true;
            c = next;
            continue;
        }
        // Anything else is copied as a whole character, which keeps both bytes of a double-byte
        // one together and the next test on a character boundary.
        char* n = ZabOS_NextChar(c);
        out.append(c, static_cast<size_t>(n - c));
        c = n;
    }
    // A text without any of the characters is an ordinary date or other input. It is reported as
    // no shorthand and the bounds are left as they were.
    if (!replaced) return -1;
    return ZabDate_StringToDate(out.c_str(), format, q, pDatetimeMin, pDatetimeMax) >= 0 ? 0 : -1;
}

// ======== Numbers and operators ========

void CsCreateFloatString(char* pBuffer, size_t BufSize, CsvNum num_dec_points, double value) {
    if (pBuffer == nullptr || BufSize == 0) return;
    // A negative count means six places and more than 31 are cut to 31, so 2 places turn 1234.5
    // into 1234.50.
    int places = num_dec_points < 0 ? 6 : (num_dec_points > 31 ? 31 : num_dec_points);
    // Fixed notation of the C locale, whatever locale the process runs in.
    auto r = std::to_chars(pBuffer, pBuffer + BufSize - 1, value, std::chars_format::fixed, places);
    // to_chars writes no terminator, which is why the last byte was held back from it. When the
    // number does not fit, its contents are not usable, so the text is made empty instead of
    // showing a number with digits missing.
    if (r.ec != std::errc()) {
        pBuffer[0] = '\0';
        return;
    }
    *r.ptr = '\0';
    // Fixed notation has at most one point and no grouping, so replacing the first one is enough:
    // with a comma configured, 1234.50 becomes 1234,50. With no places there is no point to
    // replace.
    char* dot = std::strchr(pBuffer, '.');
    if (dot != nullptr && CharacterForDecimalPoint != '\0') *dot = CharacterForDecimalPoint;
}

// An operator not in the table gives CS_NUM_OPR_INFO, one past the last row, so compare the result
// with it before using it as an index.
int GetOprInfoIndex(CsvOp Operator) {
    for (int i = 0; i < CS_NUM_OPR_INFO; ++i) {
        if (OprInfo[i].Opr == Operator) return i;
    }
    return CS_NUM_OPR_INFO;
}

// ======== Default value texts ========

namespace {

// The selected (else the newest) segment's post date in the default format of qualifier C.
void SegmentText(const CsvCrit& crit, char* out, size_t size) {
    // The text is empty from the start, so no segment, no stored row and a failed date conversion
    // all leave an empty text.
    out[0] = '\0';
    const CsvSegment* seg = crit.pSearchSegment != nullptr ? crit.pSearchSegment : crit.pSegments;
    if (seg == nullptr) return;
    auto* node = static_cast<_CommonServerInternalSegment*>(seg->Reserved);
    if (node == nullptr || node->pZabSegment == nullptr) return;
    char buf[ZABDATE_STRING_SIZE];
    if (ZabDate_DateToString(buf, node->pZabSegment->post_date, ZabDate_GetDefaultFormat(nullptr, 'C'),
                             'C') != nullptr)
        Put(out, size, buf);
}

int64_t NumberAt(const ZabField& v, unsigned char type) {
    // The value is read through the member that belongs to its type, since the members differ in
    // width. Types without a whole number give 0.
    switch (type) {
        case 'B':
            return v.b;
        case 'I':
            return v.i;
        case 'N':
            return v.n;
        default:
            return 0;
    }
}

// Text form of a number of a field: the date text under a date qualifier, else decimal.
void NumberText(int64_t v, unsigned char qual, const char* fmt, char* out, size_t size) {
    if (IsDateQual(qual)) {
        char buf[ZABDATE_STRING_SIZE];
        // A number that cannot be written as a date becomes an empty text and not its raw digits.
        // Without a date qualifier 42 is simply 42.
        Put(out, size, ZabDate_DateToString(buf, v, fmt, qual) != nullptr ? buf : "");
    } else {
        std::snprintf(out, size, "%lld", static_cast<long long>(v));
    }
}

}  // namespace

char* ConvertToString(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder,
                      CsvNum CritNum, CsvNum DataID) {
    if (pServer == nullptr) return nullptr;
    // The text is built in the session's own Misc buffer, so the caller frees nothing and must
    // copy it before the next call on the same session. Null is returned for a missing session
    // only; other unusable arguments give an empty text.
    char* misc = pServer->Misc;
    const size_t size = sizeof pServer->Misc;
    misc[0] = '\0';
    if (pFolder == nullptr || pFolder->pZabFolder == nullptr || pFolder->pCsvFolder == nullptr) return misc;
    const ZabFolder* zf = pFolder->pZabFolder;
    // CritNum indexes both the folder's fields and the fixed criterion array, so it has to be
    // within both. DataID picks the first or second default value.
    if (CritNum < 0 || CritNum >= zf->flds_num || CritNum >= CSV_MAX_CRITS || zf->flds == nullptr ||
        (DataID != 0 && DataID != 1))
        return misc;
    const ZabFieldInfo& f = zf->flds[CritNum];
    const CsvCrit& crit = pFolder->pCsvFolder->Crit[CritNum];
    const unsigned char type = f.type;
    const ZabField& dv = f.id_info.def_value[DataID];

    // 1. The stored value by type; 2. a date-qualified number becomes the date it stands for.
    const char* text = nullptr;
    char seg[ZABDATE_STRING_SIZE] = "";
    int64_t num = 0;
    double dbl = 0;
    const ZabFieldDateInfo* di = nullptr;
    switch (type) {
        case 'A':
        case 'S':
        case 'T':
            text = dv.str;
            break;
        case 'R':
            // Without segments text stays null, which the display step turns into an empty text.
            if (crit.NumSegments > 0) {
                SegmentText(crit, seg, sizeof seg);
                text = seg;
            }
            break;
        case 'D':
            dbl = dv.d;
            break;
        case 'B':
        case 'I':
        case 'N':
            num = NumberAt(dv, type);
            di = type == 'B' ? &f.id_info.info.b.qual.date : &f.id_info.info.i.qual.date;
            break;
        default:
            break;
    }
    if (di != nullptr && IsDateQual(f.qual)) {
        const auto q = static_cast<ZabDateQual>(f.qual);
        const bool between = IsBetween(crit.DefSearchOperator);
        // A stored value of 0 or less stands for today, worked out anew at each call, so such a
        // default moves with the calendar.
        const int64_t t0 = num > 0 ? num : ZabDate_GetCurrent(q);
        // The amount describes the other end of a range, so it has no effect under an operator
        // that takes one value.
        const int amount = between ? di->def_i : 0;
        int64_t t1;
        if (amount != 0) {
            int d = 0, mo = 0, y = 0, h = 0, mi = 0, s = 0;
            switch (di->def) {
                case 'D':
                    d = amount;
                    break;
                case 'M':
                    mo = amount;
                    break;
                case 'Y':
                    y = amount;
                    break;
                case 'H':
                    h = amount;
                    break;
                case 'I':
                    mi = amount;
                    break;
                case 'S':
                    s = amount;
                    break;
                default:
                    break;
            }
            // The second end is counted from the first. With nothing stored, a between operator
            // and an amount of -7 days, t0 is today and t1 is a week ago.
            t1 = ZabDate_DateAdd(t0, d, mo, y, h, mi, s, q);
        } else if (NumberAt(f.id_info.def_value[1], type) > 0) {
            // With two stored values and no amount, each call shows the one DataID picks: 100 and
            // 200 give 100 for 0 and 200 for 1.
            t1 = num;
        } else if (between) {
            t1 = ZabDate_GetCurrent(q);
        } else {
            t1 = t0;
        }
        if (between) {
            // DataID 0 gets the lower end and 1 the upper, whatever the sign of the amount. In the
            // example of today and -7 days, 0 shows the date a week ago and 1 shows today.
            num = DataID == 0 ? (t0 < t1 ? t0 : t1) : (t0 < t1 ? t1 : t0);
        } else {
            num = t1;
        }
    }

    // The value's display form.
    char form[sizeof pServer->Misc] = "";
    bool haveForm = true;
    switch (type) {
        case 'A':
        case 'G':
        case 'R':
        case 'S':
        case 'T':
            Put(form, sizeof form, text);
            break;
        case 'B':
        case 'I':
        case 'N':
            // The stored field format is used for the date text. The alias step below formats with
            // the same qualifier and format, because it compares texts.
            NumberText(num, f.qual, di->def_fmt, form, sizeof form);
            break;
        case 'D':
            CsCreateFloatString(form, sizeof form, f.id_info.info.d.right, dbl);
            break;
        default:
            haveForm = false;
            break;
    }

    // 3. A choice shows the external alias of the first group whose internal alias matches.
    if (crit.Type == 'C' && (f.id_info.mask & 0x10) == 0 && type != 'G') {
        for (ZabIndex g = 0; g < zf->appl_grp_num && zf->appl_flds != nullptr && zf->appl_grps != nullptr;
             ++g) {
            // The folder field is mapped to a field of each application group. 0xFFFF marks a
            // group without a mapping; such a group, and one without aliases, is passed over and
            // the next one is tried.
            const ZabIndex af = zf->appl_flds[g][CritNum].ag_fld;
            const ZabApplGroup& ag = zf->appl_grps[g];
            if (af == 0xFFFF || af >= ag.flds_num || ag.flds == nullptr) continue;
            const ZabFieldFixedInfo& gf = ag.flds[af];
            if (gf.alias_num == 0 || gf.internal == nullptr || gf.external == nullptr) continue;
            for (ZabIndex k = 0; k < gf.alias_num; ++k) {
                char alias[sizeof pServer->Misc];
                const ZabField& iv = gf.internal[k];
                switch (type) {
                    case 'B':
                    case 'I':
                    case 'N':
                        // The alias is read by the group field's type but formatted by the folder
                        // field's rules. A 5 stored in a small and a 5 in a wider number type
                        // therefore both become 5 and match.
                        NumberText(NumberAt(iv, gf.type), f.qual, di->def_fmt, alias, sizeof alias);
                        break;
                    case 'D':
                        CsCreateFloatString(alias, sizeof alias, f.id_info.info.d.right, iv.d);
                        break;
                    case 'S':
                        Put(alias, sizeof alias, iv.str);
                        break;
                    default:
                        // This continues the alias loop, not the switch: for other types no alias
                        // is compared, so the choice ends with the empty text below.
                        continue;
                }
                if (std::strcmp(alias, form) == 0) {
                    Put(misc, size, gf.external[k].str);
                    return misc;
                }
            }
        }
        // A choice with no matching alias shows an empty text, not the internal value.
        return misc;
    }

    // 4. Otherwise the display form itself.
    if (haveForm) Put(misc, size, form);
    return misc;
}

// ======== Values, mapping, open folders ========

_Value* AllocateValue(char* pString) {
    // A null string is stored as an empty one, so pString in a returned value is never null. The
    // caller owns two blocks, the value and its text, and has to release both.
    const char* s = pString != nullptr ? pString : "";
    auto* v = static_cast<_Value*>(std::calloc(1, sizeof(_Value)));
    if (v == nullptr) return nullptr;
    const size_t n = std::strlen(s);
    v->pString = static_cast<char*>(std::malloc(n + 2));
    if (v->pString == nullptr) {
        // The text failed after the record was made, so the record is given back and the caller
        // sees null with nothing left over.
        std::free(v);
        return nullptr;
    }
    std::memcpy(v->pString, s, n + 1);
    v->pNext = nullptr;
    return v;
}

CsvBool CritMapsToApplGroup(ZabFolder* pZabFolder, CsvNum c) {
    if (pZabFolder == nullptr || pZabFolder->appl_flds == nullptr || c < 0 || c >= pZabFolder->flds_num)
        return FALSE;
    for (ZabIndex g = 0; g < pZabFolder->appl_grp_num; ++g) {
        // 65535 is the no-mapping mark that ConvertToString tests as 0xFFFF. One group with a real
        // mapping is enough for TRUE.
        if (pZabFolder->appl_flds[g] != nullptr && pZabFolder->appl_flds[g][c].ag_fld < 65535) return TRUE;
    }
    return FALSE;
}

void AddToOpenFolders(_CommonServerInternalFolder* pFolder) {
    if (pFolder == nullptr || pFolder->pServerPrimary == nullptr) return;
    _CommonServerInternalServer* s = pFolder->pServerPrimary;
    auto* o = static_cast<_CommonServerInternalOpenFolder*>(
        std::calloc(1, sizeof(_CommonServerInternalOpenFolder)));
    // When memory runs out the folder is neither listed nor marked open, so the mark and the list
    // stay in step. Each successful call adds a node without looking for an earlier one, so call
    // this once per opening.
    if (o == nullptr) return;
    pFolder->Open = TRUE;
    o->pFolder = pFolder;
    o->pPrev = s->pOpenFolderLast;
    if (s->pOpenFolderLast != nullptr) {
        s->pOpenFolderLast->pNext = o;
    } else {
        s->pOpenFolderFirst = o;
    }
    s->pOpenFolderLast = o;
    ++s->NumOpenFolders;
}

// ======== Row functions ========

int SegmentQueryCallback(void* pServerVoid, ZabSegment* pZabSegment) {
    auto* s = static_cast<_CommonServerInternalServer*>(pServerVoid);
    // A return of 1 refuses the row and 0 keeps it, from which point the new node owns it.
    if (s == nullptr || pZabSegment == nullptr) return 1;
    auto* n =
        static_cast<_CommonServerInternalSegment*>(std::calloc(1, sizeof(_CommonServerInternalSegment)));
    if (n == nullptr) return 1;  // the request layer frees the row
    n->pZabSegment = pZabSegment;
    // D is the fallback. The first field of the current application group whose mask has bit 0x4
    // supplies the qualifier instead, so pCallbackApplGroup has to be set before the query for it
    // to take effect.
    n->StartDateQualifier = 'D';
    const ZabApplGroup* ag = s->pCallbackApplGroup;
    if (ag != nullptr && ag->flds != nullptr) {
        for (ZabIndex i = 0; i < ag->flds_num; ++i) {
            if (ag->flds[i].mask & 0x4) {
                n->StartDateQualifier = ag->flds[i].qual;
                break;
            }
        }
    }
    // Newest first; equal dates keep their arrival order.
    _CommonServerInternalSegment* at = s->pSegmentFirst;
    while (at != nullptr && at->pZabSegment->post_date >= pZabSegment->post_date) at = at->pNext;
    // No node is older than the new one, or the list is empty, so the new node becomes the tail.
    // With 30 and 20 in the list, another 20 or a 10 ends up here.
    if (at == nullptr) {
        n->pPrev = s->pSegmentLast;
        if (s->pSegmentLast != nullptr) {
            s->pSegmentLast->pNext = n;
        } else {
            s->pSegmentFirst = n;
        }
        s->pSegmentLast = n;
    } else {
        // The new node goes in front of the first older one: with 30 and 20 in the list, 25 lands
        // between them. Its own links are set first because at->pPrev is still needed to reach the
        // neighbour and is overwritten last.
        n->pNext = at;
        n->pPrev = at->pPrev;
        if (at->pPrev != nullptr) {
            at->pPrev->pNext = n;
        } else {
            s->pSegmentFirst = n;
        }
        at->pPrev = n;
    }
    ++s->NumSegments;
    return 0;
}

int FolderNamedQCallback(void* pServerVoid, ZabNamedQuery* pZabNamedQuery) {
    auto* s = static_cast<_CommonServerInternalServer*>(pServerVoid);
    // The session names the folder that receives the rows, so pFolderCallback must be set before
    // the query. Without it the row is refused.
    if (s == nullptr || s->pFolderCallback == nullptr || pZabNamedQuery == nullptr) return 1;
    _CommonServerInternalFolder* f = s->pFolderCallback;
    auto* n = static_cast<_CommonServerInternalNamedQ*>(std::calloc(1, sizeof(_CommonServerInternalNamedQ)));
    if (n == nullptr) return 1;
    // From here the node owns the row, and DestroyNamedQs later releases it. The node is fresh, so
    // its Added and Modified marks are clear, which selects the request layer's own release
    // function there.
    n->pZabNamedQuery = pZabNamedQuery;
    n->pPrev = f->pNamedQLast;
    if (f->pNamedQLast != nullptr) {
        f->pNamedQLast->pNext = n;
    } else {
        f->pNamedQFirst = n;
    }
    f->pNamedQLast = n;
    ++f->NumNamedQs;
    // An id other than 0 counts as private and 0 as public, so the two counts add up to the rows
    // appended here.
    if (pZabNamedQuery->id != 0) {
        ++f->NumPrivateNQs;
    } else {
        ++f->NumPublicNQs;
    }
    return 0;
}

int FolderPermsCallback(void* pServerVoid, ZabIdFolder* pId_Info) {
    auto* s = static_cast<_CommonServerInternalServer*>(pServerVoid);
    if (s == nullptr || s->pFolderCallback == nullptr || pId_Info == nullptr) return 1;
    _CommonServerInternalFolder* f = s->pFolderCallback;
    auto* n = static_cast<_CommonServerInternalFolderPerms*>(
        std::calloc(1, sizeof(_CommonServerInternalFolderPerms)));
    if (n == nullptr) return 1;
    // The view gets the id and a pointer back to its node, while the row itself stays attached to
    // the node, which keeps it after the query ends.
    n->aCsvFolderPerms.Id = static_cast<CsvId>(pId_Info->id);
    n->aCsvFolderPerms.Reserved = n;
    n->pId_Info = pId_Info;
    n->pPrev = f->pFolderPermsLast;
    if (f->pFolderPermsLast != nullptr) {
        f->pFolderPermsLast->pNext = n;
    } else {
        f->pFolderPermsFirst = n;
    }
    f->pFolderPermsLast = n;
    return 0;
}

// ======== Destroyers ========

void DestroyNamedQs(_CommonServerInternalFolder* pFolder) {
    if (pFolder == nullptr) return;
    for (_CommonServerInternalNamedQ* n = pFolder->pNamedQFirst; n != nullptr;) {
        // The link is read before the node is freed; the loops in the other destroyers do the
        // same.
        _CommonServerInternalNamedQ* next = n->pNext;
        ZabNamedQuery* q = n->pZabNamedQuery;
        if (q != nullptr) {
            // The marks tell who allocated what. An added query has its buffer and record from
            // malloc, so plain free takes both and the request layer never sees them.
            if (n->Added) {
                std::free(q->buf);
                std::free(q);
            } else {
                if (n->Modified) {
                    // A modified query holds a locally allocated buffer in a row of the request
                    // layer. The buffer is freed here and set to null so that ZabCS_NamedQueryFree
                    // does not receive it as well.
                    std::free(q->buf);
                    q->buf = nullptr;
                }
                ZabCS_NamedQueryFree(q);
            }
        }
        std::free(n);
        n = next;
    }
    pFolder->pNamedQFirst = pFolder->pNamedQLast = nullptr;
    // The ends and counts are reset because the folder outlives its list; left in place they would
    // point to freed nodes and count queries that are gone.
    pFolder->NumNamedQs = 0;
    // A later fetch counts the private and public queries again from nothing.
    pFolder->NumPrivateNQs = 0;
    pFolder->NumPublicNQs = 0;
}

void DestroyCDROMs(_CommonServerInternalFolder* pFolder) {
    if (pFolder == nullptr) return;
    for (auto* n = static_cast<_CommonServerInternalCDROM*>(pFolder->pCDROMFirst); n != nullptr;) {
        _CommonServerInternalCDROM* next = n->pNext;
        std::free(n);
        n = next;
    }
    pFolder->pCDROMFirst = nullptr;
    // This list has its head in the folder but its tail in the session, so both have to be
    // cleared, or the session would keep pointing to a freed node.
    if (pFolder->pServerPrimary != nullptr) pFolder->pServerPrimary->pCDROMLast = nullptr;
    pFolder->CDROMInfoRetrieved = FALSE;
}

void DestroyPrinters(_CommonServerInternalServer* pServer) {
    if (pServer == nullptr) return;
    for (_CommonServerInternalPrinter* n = pServer->pPrinterFirst; n != nullptr;) {
        _CommonServerInternalPrinter* next = n->pNext;
        // A node may be without a printer row, hence the test. The id list needs none, since free
        // accepts null.
        if (n->pZabPrinter != nullptr) ZabCS_PrinterFree(n->pZabPrinter);
        std::free(n->pIds);
        std::free(n);
        n = next;
    }
    // The callback pointer can refer to one of the nodes just freed, so it is cleared together
    // with the list ends.
    pServer->pPrinterFirst = pServer->pPrinterLast = pServer->pCallbackPrinter = nullptr;
    pServer->NumPrinters = 0;
    // With the flag reset the empty list no longer passes for a fetched one.
    pServer->PrintersRetrieved = FALSE;
}

void DestroyPrtOpts(_CommonServerInternalServer* pServer) {
    if (pServer == nullptr) return;
    for (_CommonServerInternalPrtOpt* n = pServer->pPrtOptFirst; n != nullptr;) {
        _CommonServerInternalPrtOpt* next = n->pNext;
        // The row was allocated by the request layer and goes back through its release function,
        // while the node comes from this side and is freed directly.
        if (n->pZabPrtOptions != nullptr) ZabCS_PrinterOptionsFree(n->pZabPrtOptions);
        std::free(n);
        n = next;
    }
    pServer->pPrtOptFirst = pServer->pPrtOptLast = nullptr;
    pServer->NumPrtOpts = 0;
    pServer->PrtOptsRetrieved = FALSE;
}

void DestroyStorageSets(_CommonServerInternalServer* pServer) {
    if (pServer == nullptr) return;
    for (_CommonServerInternalStorageSet* n = pServer->pStorageSetFirst; n != nullptr;) {
        _CommonServerInternalStorageSet* next = n->pNext;
        // The storage set row is released ahead of its node, because the node holds the pointer to
        // it.
        if (n->pZabStorageSet != nullptr) ZabCS_StorageSetFree(n->pZabStorageSet);
        std::free(n);
        n = next;
    }
    pServer->pStorageSetFirst = pServer->pStorageSetLast = nullptr;
    pServer->NumStorageSets = 0;
    pServer->StorageSetsRetrieved = FALSE;
}

void DestroyUserViews(_CommonServerInternalServer* pServer) {
    if (pServer == nullptr) return;
    for (_CommonServerInternalUserView* n = pServer->pUserViewFirst; n != nullptr;) {
        _CommonServerInternalUserView* next = n->pNext;
        // Just the nodes are released here, and the session has no retrieved flag reset for them;
        // the ends and the count alone show that the list is empty.
        std::free(n);
        n = next;
    }
    pServer->pUserViewFirst = pServer->pUserViewLast = nullptr;
    pServer->NumUserViews = 0;
}
