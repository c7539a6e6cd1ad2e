// The page index of an open document stored in segments: its attribute names, the values of one
// attribute in page order, and the identifier of a page. The texts come in the code page of the
// descriptor and are converted once, on the first attribute call, to the caller's code page.
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

#include "kelcslo.h"
#include "kelcsvp.h"

namespace {

_CommonServerInternalDoc* DocOf(CsvDoc* d) {
    return d != nullptr ? static_cast<_CommonServerInternalDoc*>(d->Reserved) : nullptr;
}

ZabLargeObjectPageInfo* PageInfo(ZabLargeObject* lo, uint32_t i) {
    if (lo->page_info == nullptr || lo->page_info_per_array == 0 || i >= lo->page_info_num) return nullptr;
    ZabLargeObjectPageInfo* block = lo->page_info[i / lo->page_info_per_array];
    return block != nullptr ? &block[i % lo->page_info_per_array] : nullptr;
}

// The conversion of text into *out (null for a null text); false when it does not convert.
bool Convert(ZabIconvHandle* conv, const char* text, char** out) {
    *out = nullptr;
    if (text == nullptr) return true;
    char* buf = nullptr;
    size_t len = 0;
    if (ZabICONV_ConvertAndAlloc(conv, text, strlen(text), &buf, &len) != ZABICONV_OKAY || buf == nullptr)
        return false;
    char* term = static_cast<char*>(realloc(buf, len + 1));
    if (term == nullptr) {
        free(buf);
        return false;
    }
    term[len] = '\0';
    *out = term;
    return true;
}

// Converts every text of the descriptor or none: the new copies replace the old ones only when all
// of them converted. The mark is set on every open document that shares the descriptor, so that a
// shared text is never converted twice.
bool Translate(_CommonServerInternalDoc* d) {
    ZabLargeObject* lo = d->pZabLargeObject;
    if (d->AttributesHaveBeenXlated) return true;
    if (lo->page_info_cpgid != GuiCodepage && lo->page_info_cpgid != 0) {
        ZabIconvHandle* conv = nullptr;
        if (ZabICONV_Init(pIconvStartupHandle, lo->page_info_cpgid, GuiCodepage, &conv) != ZABICONV_OKAY ||
            conv == nullptr)
            return false;
        std::vector<std::pair<char**, char*>> done;
        bool ok = true;
        auto add = [&](char** slot) {
            char* out = nullptr;
            ok = Convert(conv, *slot, &out);
            if (ok) done.emplace_back(slot, out);
        };
        for (uint8_t k = 0; ok && k < lo->idx_names_num && lo->idx_names != nullptr; ++k)
            add(&lo->idx_names[k].name);
        for (uint32_t i = 0; ok && i < lo->page_info_num; ++i) {
            ZabLargeObjectPageInfo* pi = PageInfo(lo, i);
            if (pi == nullptr) continue;
            if (d->UserDoc.PageIdentifiersAreValid) add(&pi->page_id);
            for (uint8_t v = 0; ok && v < pi->val_num && pi->val != nullptr; ++v) add(&pi->val[v].value);
        }
        ZabICONV_Term(conv);
        for (auto& [slot, out] : done) {
            if (ok) {
                free(*slot);
                *slot = out;
            } else {
                free(out);
            }
        }
        if (!ok) return false;
    }
    for (_CommonServerInternalDoc* o = d->pServer != nullptr ? d->pServer->pDocFirst : nullptr; o != nullptr;
         o = o->pNext)
        if (o->pZabLargeObject == lo) o->AttributesHaveBeenXlated = TRUE;
    d->AttributesHaveBeenXlated = TRUE;
    return true;
}

// The next value of the cursor's attribute after (PageInfoNum, CurrentValueNum).
CsvDocAttributeValue* NextValue(_CommonServerInternalDoc* d) {
    ZabLargeObject* lo = d->pZabLargeObject;
    for (uint32_t i = static_cast<uint32_t>(d->PageInfoNum); i < lo->page_info_num; ++i) {
        ZabLargeObjectPageInfo* pi = PageInfo(lo, i);
        if (pi == nullptr) continue;
        for (int32_t v = i == static_cast<uint32_t>(d->PageInfoNum) ? d->CurrentValueNum + 1 : 0;
             v < pi->val_num; ++v) {
            if (pi->val[v].id != d->CurrentAttributeIndex) continue;
            d->PageInfoNum = static_cast<int32_t>(i);
            d->CurrentValueNum = v;
            CsvDocAttributeValue& out = d->pServer->DocAttibuteValue;
            out.pValue = pi->val[v].value;
            out.PageNumber = static_cast<CsvNum>(pi->page_num);
            out.Level = static_cast<CsvNum>(pi->val[v].level);
            return &out;
        }
    }
    d->PageInfoNum = static_cast<int32_t>(lo->page_info_num);
    d->CurrentValueNum = 0;
    return nullptr;
}

}  // namespace

char* CsvGetFirstDocAttribute(CsvDoc* pCsvDoc) {
    _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pZabLargeObject == nullptr || !Translate(d)) return nullptr;
    d->CurrentAttributeIndex = 0;
    ZabLargeObject* lo = d->pZabLargeObject;
    return lo->idx_names_num > 0 && lo->idx_names != nullptr ? lo->idx_names[0].name : nullptr;
}

char* CsvGetNextDocAttribute(CsvDoc* pCsvDoc) {
    _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pZabLargeObject == nullptr || !Translate(d)) return nullptr;
    ZabLargeObject* lo = d->pZabLargeObject;
    if (lo->idx_names == nullptr || d->CurrentAttributeIndex >= lo->idx_names_num) return nullptr;
    if (d->CurrentAttributeIndex + 1 >= lo->idx_names_num) {
        d->CurrentAttributeIndex = lo->idx_names_num;  // past the last; stays there
        return nullptr;
    }
    return lo->idx_names[++d->CurrentAttributeIndex].name;
}

CsvDocAttributeValue* CsvGetFirstDocAttributeValue(CsvDoc* pCsvDoc, char* pAttributeName) {
    _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pZabLargeObject == nullptr || d->pServer == nullptr || pAttributeName == nullptr)
        return nullptr;
    ZabLargeObject* lo = d->pZabLargeObject;
    for (uint8_t k = 0; k < lo->idx_names_num && lo->idx_names != nullptr; ++k) {
        if (lo->idx_names[k].name == nullptr || strcmp(lo->idx_names[k].name, pAttributeName) != 0) continue;
        d->CurrentAttributeIndex = k;
        d->PageInfoNum = 0;
        d->CurrentValueNum = -1;
        return NextValue(d);
    }
    return nullptr;
}

CsvDocAttributeValue* CsvGetNextDocAttributeValue(CsvDoc* pCsvDoc) {
    _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pZabLargeObject == nullptr || d->pServer == nullptr) return nullptr;
    return NextValue(d);
}

char* CsvGetPageIdentifierForPage(CsvDoc* pCsvDoc, CsvNum Page) {
    _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pZabLargeObject == nullptr || !pCsvDoc->PageIdentifiersAreValid || Page < 1)
        return nullptr;
    ZabLargeObject* lo = d->pZabLargeObject;
    if (lo->page_info_num == 0) return nullptr;
    // Start where the page would lie if every page had an entry, then walk to it.
    uint64_t start = lo->pages > 0 ? (static_cast<uint64_t>(Page) - 1) * lo->page_info_num / lo->pages : 0;
    uint32_t i = static_cast<uint32_t>(start < lo->page_info_num ? start : lo->page_info_num - 1);
    const uint32_t page = static_cast<uint32_t>(Page);
    ZabLargeObjectPageInfo* pi = PageInfo(lo, i);
    while (pi != nullptr && pi->page_num > page && i > 0) pi = PageInfo(lo, --i);
    while (pi != nullptr && pi->page_num < page && i + 1 < lo->page_info_num) pi = PageInfo(lo, ++i);
    return pi != nullptr && pi->page_num == page ? pi->page_id : nullptr;
}
