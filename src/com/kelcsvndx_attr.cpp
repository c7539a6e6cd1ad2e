// The page index of an open document stored in segments: its attribute names, the values of one
// attribute in page order, and the identifier of a page. The texts come in the code page of the
// descriptor and are converted once, on the first attribute call, to the caller's code page.
#include <stdlib.h>
#include <string.h>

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

// Replaces *text by its conversion; false when it does not convert.
bool Convert(ZabIconvHandle* conv, char** text) {
    if (*text == nullptr) return true;
    char* out = nullptr;
    size_t len = 0;
    if (ZabICONV_ConvertAndAlloc(conv, *text, strlen(*text), &out, &len) != ZABICONV_OKAY || out == nullptr)
        return false;
    char* term = static_cast<char*>(realloc(out, len + 1));
    if (term == nullptr) {
        free(out);
        return false;
    }
    term[len] = '\0';
    free(*text);
    *text = term;
    return true;
}

bool Translate(_CommonServerInternalDoc* d) {
    ZabLargeObject* lo = d->pZabLargeObject;
    if (d->AttributesHaveBeenXlated) return true;
    if (lo->page_info_cpgid != GuiCodepage && lo->page_info_cpgid != 0) {
        ZabIconvHandle* conv = nullptr;
        if (ZabICONV_Init(pIconvStartupHandle, lo->page_info_cpgid, GuiCodepage, &conv) != ZABICONV_OKAY ||
            conv == nullptr)
            return false;
        bool ok = true;
        for (uint8_t k = 0; ok && k < lo->idx_names_num; ++k) ok = Convert(conv, &lo->idx_names[k].name);
        for (uint32_t i = 0; ok && i < lo->page_info_num; ++i) {
            ZabLargeObjectPageInfo* pi = PageInfo(lo, i);
            if (pi == nullptr) continue;
            if (d->UserDoc.PageIdentifiersAreValid) ok = Convert(conv, &pi->page_id);
            for (uint8_t v = 0; ok && v < pi->val_num; ++v) ok = Convert(conv, &pi->val[v].value);
        }
        ZabICONV_Term(conv);
        if (!ok) return false;
    }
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
