// Parameter text: print and fax options, the page-identifier flag, the post-processing command,
// local print overlays, load pre-processing of index fields and named queries.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelparmsp.h"

using namespace ParmsP;

namespace {

// Longest text the option getters return; they cut a longer value on reading.
constexpr size_t kOptLen = 1024;

// fmt must hold exactly one %ld, because n is passed as a long; int arguments are widened by the
// call.
std::string Key(const char* fmt, long n) {
    // The longest prefix used, IMAGE_OVERLAY_NAME_, has 19 characters; a 64-bit number takes up to
    // 20, so 40 bytes with the NUL.
    char k[48];
    std::snprintf(k, sizeof k, fmt, n);
    return k;
}

// The getters and setters of the print-options section share these two.
char* ParmsGetOptions(const char* b, std::string_view section, std::string_view key) {
    // Null tells the caller that the section or the key is missing; an empty value gives an empty
    // string.
    return GetText(b, section, key, kOptLen);
}
char* ParmsGetPrtOptions(const char* b, std::string_view key) {
    return ParmsGetOptions(b, PrintOptionsSection(), key);
}
ParmsRC ParmsSetPrtOptions(char* b, size_t cap, std::string_view key, const char* value) {
    // A missing section or key is created on the way, since SetText ends in AddOrReplaceEntry.
    return SetText(b, cap, PrintOptionsSection(), key, value);
}

// The whole value of a key, up to its LF or the end of the text.
char* get_parm_buf(const char* b, std::string_view section, std::string_view key) {
    return GetText(b, section, key, npos);
}

// The result is NUL-terminated even when cut: with size 4, ABCDE becomes ABC. size must be at
// least 1, as size - 1 would wrap around at zero.
void CopyCut(char* dst, size_t size, std::string_view v) {
    const size_t n = v.size() < size - 1 ? v.size() : size - 1;
    std::memcpy(dst, v.data(), n);
    dst[n] = '\0';
}

}  // namespace

int ParmsGetPrtOptionsCopies(const char* b) {
    const long n = GetLong(b, PrintOptionsSection(), "Copies", 1);
    // Limits the result to 1 through 99: 0 or a value that is no number gives 1, and 100 gives 99.
    // The setter stores its number unchanged, so the limit acts on reading.
    return n < 1 ? 1 : n > 98 ? 99 : static_cast<int>(n);
}
ParmsRC ParmsSetPrtOptionsCopies(char* b, size_t cap, int copies) {
    // SetLong builds the number's string before Edit is entered, so a failed allocation there has
    // to be caught here.
    try {
        return SetLong(b, cap, PrintOptionsSection(), "Copies", copies);
    } catch (const std::bad_alloc&) {
        return PARMS_RC_MEMORY;
    }
}

// Defines a getter and a setter from one key literal, so the two cannot drift apart.
#define KEL_PRT_TEXT(Name, key)                                            \
    char* ParmsGetPrtOptions##Name(const char* b) {                        \
        return ParmsGetPrtOptions(b, key);                                 \
    }                                                                      \
    ParmsRC ParmsSetPrtOptions##Name(char* b, size_t cap, const char* v) { \
        return ParmsSetPrtOptions(b, cap, key, v);                         \
    }
// Yields ParmsGetPrtOptionsRecipientAttn and ParmsSetPrtOptionsRecipientAttn, both working on
// RAttn.
KEL_PRT_TEXT(RecipientAttn, "RAttn")
KEL_PRT_TEXT(RecipientCompany, "RCompany")
KEL_PRT_TEXT(RecipientFax, "RFax")
KEL_PRT_TEXT(SenderFrom, "SFrom")
KEL_PRT_TEXT(SenderCompany, "SCompany")
KEL_PRT_TEXT(SenderTelephone, "SPhone")
KEL_PRT_TEXT(SenderFax, "SFax")
KEL_PRT_TEXT(SenderCoverpage, "SCoverPage")
KEL_PRT_TEXT(SenderSubject, "SSubject")
#undef KEL_PRT_TEXT

char* ParmsGetPrtOptionsFrom(const char* b, int line) {
    try {
        return ParmsGetPrtOptions(b, Key("FROM_%ld", line));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
ParmsRC ParmsSetPrtOptionsFrom(char* b, size_t cap, int line, const char* pValue) {
    try {
        // The key is built outside Edit, so running out of memory here is turned into
        // PARMS_RC_MEMORY by this function.
        return ParmsSetPrtOptions(b, cap, Key("FROM_%ld", line), pValue);
    } catch (const std::bad_alloc&) {
        return PARMS_RC_MEMORY;
    }
}
char* ParmsGetPrtOptionsTo(const char* b, int line) {
    try {
        return ParmsGetPrtOptions(b, Key("TO_%ld", line));
    } catch (const std::bad_alloc&) {
        // Null therefore means either a missing line or a lack of memory.
        return nullptr;
    }
}
ParmsRC ParmsSetPrtOptionsTo(char* b, size_t cap, int line, const char* pValue) {
    try {
        return ParmsSetPrtOptions(b, cap, Key("TO_%ld", line), pValue);
    } catch (const std::bad_alloc&) {
        return PARMS_RC_MEMORY;
    }
}

// Reports through its pointers, either of which may be null. A group that is not stored gives 0
// and 0.
void ParmsGetPrtOptionsPageRange(const char* b, long* begin, long* end, int group) {
    long bgn = 0, stop = 0;
    try {
        // The end is looked up only when the begin exists; a begin of 5 without an end gives 5 and
        // 0.
        if (const auto v = Value(b, PrintOptionsSection(), Key("PAGE_RANGE_BGN_%ld", group))) {
            bgn = ToLong(*v);
            stop = GetLong(b, PrintOptionsSection(), Key("PAGE_RANGE_END_%ld", group), 0);
        }
    } catch (const std::bad_alloc&) {
    }
    if (begin != nullptr) *begin = bgn;
    if (end != nullptr) *end = stop;
}

ParmsRC ParmsSetPrtOptionsPageRange(char* b, size_t cap, long begin, long end, int group) {
    // Both ends are written to the same string within one Edit, unlike two separate SetLong calls.
    return Edit(b, cap, [&](std::string& s) {
        AddOrReplaceEntry(s, PrintOptionsSection(), Key("PAGE_RANGE_BGN_%ld", group), Num(begin));
        AddOrReplaceEntry(s, PrintOptionsSection(), Key("PAGE_RANGE_END_%ld", group), Num(end));
        return PARMS_RC_OKAY;
    });
}

// ---- Other sections ----

int ParmsGetLoadPageIdentifier(const char* b) {
    // 0 stands for a missing key as well as for a stored zero.
    return static_cast<int>(GetLong(b, LoadPageIdSection(), "PageId", 0));
}
ParmsRC ParmsSetLoadPageIdentifier(char* b, size_t cap, int id) {
    try {
        return SetLong(b, cap, LoadPageIdSection(), "PageId", id);
    } catch (const std::bad_alloc&) {
        return PARMS_RC_MEMORY;
    }
}

char* ParmsGetPostProcess(const char* b) {
    // Commands are returned uncut, without the 1024-character limit of the print options.
    return get_parm_buf(b, "PostProcess", "Commands");
}
ParmsRC ParmsSetPostProcess(char* b, size_t cap, const char* post) {
    return SetText(b, cap, "PostProcess", "Commands", post);
}

void ParmsGetLocalPrintImageOverlay(const char* b, char** name, char** file, int index) {
    // Both pointers are needed; if one is null, the other output is left untouched.
    if (name == nullptr || file == nullptr) return;
    *name = *file = nullptr;
    try {
        // An overlay is a pair of keys with the same number: index 3 reads IMAGE_OVERLAY_NAME_3
        // and IMAGE_OVERLAY_FILE_3.
        char* n = ParmsGetOptions(b, LocalPrintSection(), Key("IMAGE_OVERLAY_NAME_%ld", index));
        if (n == nullptr) return;
        char* f = ParmsGetOptions(b, LocalPrintSection(), Key("IMAGE_OVERLAY_FILE_%ld", index));
        if (f == nullptr) {
            std::free(n);  // both or neither
            return;
        }
        *name = n;
        *file = f;
    } catch (const std::bad_alloc&) {
    }
}

// Index 0 is a command, not an overlay: it removes the whole section with all its overlays, and
// name and file may then be null.
ParmsRC ParmsSetLocalPrintImageOverlay(char* b, size_t cap, const char* name, const char* file, int index) {
    // AddOrReplaceEntry does not check its value, so null and line breaks have to be refused
    // before it is called.
    if (index != 0 && (!Clean(name) || !Clean(file))) return PARMS_RC_BAD_TEXT;
    return Edit(b, cap, [&](std::string& s) {
        if (index == 0) {
            DeleteSection(s, LocalPrintSection());
        } else {
            AddOrReplaceEntry(s, LocalPrintSection(), Key("IMAGE_OVERLAY_NAME_%ld", index), name);
            AddOrReplaceEntry(s, LocalPrintSection(), Key("IMAGE_OVERLAY_FILE_%ld", index), file);
        }
        return PARMS_RC_OKAY;
    });
}

// The section is named after the database field. Null is returned only for lack of memory; missing
// text or a missing section gives empty strings and a divisor of 1.
ParmsPreProcessField* ParmsGetPreProcessField(const char* b, const char* ag_db_fld_name) {
    auto* f = static_cast<ParmsPreProcessField*>(std::calloc(1, sizeof(ParmsPreProcessField)));
    if (f == nullptr) return nullptr;
    if (b != nullptr && ag_db_fld_name != nullptr) {
        const std::string_view t(b);
        const size_t body = FindSection(t, ag_db_fld_name).body;
        // With no section, body is npos and FindEntry finds nothing, so the member keeps its zeros
        // from calloc.
        const auto get = [&](const char* key, char* dst, size_t size) {
            const Entry e = FindEntry(t, body, key);
            if (e.value != npos) CopyCut(dst, size, LineAt(t, e.value));
        };
        get("FieldName", f->fld_name, sizeof f->fld_name);
        get("LeadingCharsToRemove", f->leading, sizeof f->leading);
        get("TrailingCharsToRemove", f->trailing, sizeof f->trailing);
        get("StripChars", f->strip, sizeof f->strip);
        get("DateFormat", f->date_format, sizeof f->date_format);
        get("DefaultValue", f->def, sizeof f->def);
        const Entry e = FindEntry(t, body, "DivideBy");
        if (e.value != npos) {
            // ToLong copies the value into a string and may throw; the block must not be lost
            // then.
            try {
                f->divide_by = ToLong(LineAt(t, e.value));
            } catch (const std::bad_alloc&) {
                std::free(f);
                return nullptr;
            }
        }
    }
    // Covers a missing key, a stored 0 and a value that is no number, so the caller gets a nonzero
    // divisor.
    if (f->divide_by == 0) f->divide_by = 1;
    return f;
}

ParmsRC ParmsSetPreProcessField(char* b, size_t cap, const char* ag_db_fld_name,
                                const ParmsPreProcessField* fld) {
    if (!Clean(ag_db_fld_name) || fld == nullptr) return PARMS_RC_BAD_TEXT;
    // Keeps each array's size next to its pointer, since the size is lost once the array is passed
    // as a const char*.
    struct Item {
        const char* key;
        const char* member;
        size_t size;
    };
    const Item items[] = {{"FieldName", fld->fld_name, sizeof fld->fld_name},
                          {"StripChars", fld->strip, sizeof fld->strip},
                          {"LeadingCharsToRemove", fld->leading, sizeof fld->leading},
                          {"TrailingCharsToRemove", fld->trailing, sizeof fld->trailing},
                          {"DateFormat", fld->date_format, sizeof fld->date_format},
                          {"DefaultValue", fld->def, sizeof fld->def}};
    return Edit(b, cap, [&](std::string& s) {
        for (const Item& it : items) {
            std::string_view v;
            // Refuses a member without a NUL inside its array or with a CR or LF in it.
            if (!FixedText(it.member, it.size, &v)) return PARMS_RC_BAD_TEXT;
            AddOrReplaceEntry(s, ag_db_fld_name, it.key, v);
        }
        // Zero is written as 1, matching what the getter makes of it. New entries go in directly
        // under the header, so in a new section this last one stands first.
        AddOrReplaceEntry(s, ag_db_fld_name, "DivideBy", Num(fld->divide_by == 0 ? 1 : fld->divide_by));
        return PARMS_RC_OKAY;
    });
}

// Returns the number of entries filled. The value pointers lead into b and are not NUL-terminated,
// so use them with their lengths and only while b stays unchanged.
int ParmsGetNamedQuery(char* b, const char* pQueryName, ParmsNamedQueryField* pQueryFields, int max_fields) {
    if (b == nullptr || pQueryName == nullptr || pQueryFields == nullptr) return 0;
    const std::string_view t(b);
    const size_t body = FindSection(t, pQueryName).body;
    if (body == npos) return 0;
    int i = 0;
    try {
        for (; i < max_fields; ++i) {
            // The keys are plain numbers from 0; reading stops at the first gap or at max_fields.
            const Entry e = FindEntry(t, body, Num(i));
            if (e.value == npos) break;
            // opr TAB value1 TAB value2 TAB, on the value's own line.
            const std::string_view line = LineAt(t, e.value);
            // With T for a TAB, "3TABTCT" has its TABs at 1, 4 and 6: value1 is two characters
            // from offset 2, value2 one character from offset 5.
            const size_t t1 = line.find('\t');
            const size_t t2 = t1 == npos ? npos : line.find('\t', t1 + 1);
            const size_t t3 = t2 == npos ? npos : line.find('\t', t2 + 1);
            // A line without all three TABs ends the reading and is not counted.
            if (t3 == npos) break;
            ParmsNamedQueryField& q = pQueryFields[i];
            q.opr = static_cast<int>(ToLong(line));
            // The TAB positions are relative to the line, so the line's own offset in b is added.
            q.pValue1 = b + e.value + t1 + 1;
            q.value1_len = static_cast<int>(t2 - t1 - 1);
            q.pValue2 = b + e.value + t2 + 1;
            q.value2_len = static_cast<int>(t3 - t2 - 1);
        }
    } catch (const std::bad_alloc&) {
    }
    // i moves on only after an entry is complete, so the count is right even after a failed
    // allocation.
    return i;
}

ParmsRC ParmsSetNamedQuery(char* b, size_t cap, const char* pQueryName, int num_fields,
                           const ParmsNamedQueryField* pQueryFields) {
    if (!Clean(pQueryName) || (num_fields > 0 && pQueryFields == nullptr)) return PARMS_RC_BAD_TEXT;
    // A TAB inside a value would end it early when the query is read back.
    const auto ok = [](const char* v) { return Clean(v) && std::strchr(v, '\t') == nullptr; };
    return Edit(b, cap, [&](std::string& s) {
        // The query replaces the whole text; earlier sections in the buffer are dropped.
        s.clear();
        // Written even for num_fields 0, which leaves a section without entries.
        AddSection(s, pQueryName);
        for (int i = 0; i < num_fields; ++i) {
            const ParmsNamedQueryField& q = pQueryFields[i];
            if (!ok(q.pValue1) || !ok(q.pValue2)) return PARMS_RC_BAD_TEXT;
            // The last TAB is required, as the reader takes it for the end of value2. Three fields
            // end up in the order 2, 1, 0, which is harmless because they are looked up by number.
            AddOrReplaceEntry(
                s, pQueryName, Num(i),
                Num(q.opr) + "\t" + std::string(q.pValue1) + "\t" + std::string(q.pValue2) + "\t");
        }
        return PARMS_RC_OKAY;
    });
}
