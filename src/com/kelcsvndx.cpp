// The document index table: one self-contained big-endian block with a segmented document's page
// counts, the viewer's segment URL and its parameters, the identifier of every page and the page
// attributes with their values, which the viewer reads to page through the document.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kelbytes.h"
#include "kelcsvp.h"

namespace {

// The header of the table, written big-endian at the offsets of the members (29 bytes).
struct CsvIndexTable {
    uint32_t numpages;              // 0
    unsigned char pageidvalues;     // 4: 1 when the pages have identifiers
    uint32_t document_attributes;   // 5
    uint32_t numseg;                // 9
    uint32_t numpages_per_segment;  // 13
    uint32_t numpages_in_last_seg;  // 17
    uint32_t url_len;               // 21: with the NUL; 0 without a URL
    uint32_t urlparms_len;          // 25
};
constexpr size_t kHeaderSize = 29;
constexpr size_t kStep = 4096;

// The growing table: a zeroed heap block extended in 4096-byte steps.
class Table {
  public:
    ~Table() { free(buf_); }
    bool Start() {
        buf_ = static_cast<char*>(calloc(1, kStep));
        cap_ = buf_ != nullptr ? kStep : 0;
        used_ = kHeaderSize;
        return buf_ != nullptr;
    }
    // Room for n more bytes; false (the table is then given up) when it cannot grow.
    bool Room(size_t n) {
        while (used_ + n > cap_) {
            if (cap_ > SIZE_MAX - kStep) return false;
            char* grown = static_cast<char*>(realloc(buf_, cap_ + kStep));
            if (grown == nullptr) return false;
            memset(grown + cap_, 0, kStep);
            buf_ = grown;
            cap_ += kStep;
        }
        return true;
    }
    bool Text(const char* s) {
        const size_t n = strlen(s) + 1;
        if (!Room(n)) return false;
        memcpy(buf_ + used_, s, n);
        used_ += n;
        return true;
    }
    bool Word(uint32_t v) {
        if (!Room(4)) return false;
        kelbytes::StoreBE32(v, buf_ + used_);
        used_ += 4;
        return true;
    }
    size_t used() const { return used_; }
    char* at(size_t off) { return buf_ + off; }
    char* Release() {
        char* b = buf_;
        buf_ = nullptr;
        return b;
    }

  private:
    char* buf_ = nullptr;
    size_t cap_ = 0;
    size_t used_ = 0;
};

void WriteHeader(const CsvIndexTable& h, char* p) {
    kelbytes::StoreBE32(h.numpages, p);
    p[4] = static_cast<char>(h.pageidvalues);
    kelbytes::StoreBE32(h.document_attributes, p + 5);
    kelbytes::StoreBE32(h.numseg, p + 9);
    kelbytes::StoreBE32(h.numpages_per_segment, p + 13);
    kelbytes::StoreBE32(h.numpages_in_last_seg, p + 17);
    kelbytes::StoreBE32(h.url_len, p + 21);
    kelbytes::StoreBE32(h.urlparms_len, p + 25);
}

// Levels above 25 are read by the viewer as level 1.
uint32_t ViewerLevel(CsvNum level) {
    return level >= 0 && level <= 25 ? static_cast<uint32_t>(level) : 1u;
}

}  // namespace

char* CsvBuildIndexTable(CsvDoc* pCsvDoc, char* URL, char* URLParms, unsigned long* pulSize) {
    if (pulSize != nullptr) *pulSize = 0;
    if (pCsvDoc == nullptr || pulSize == nullptr) return nullptr;
    // The page count is computed wide: counts that cannot describe a document give no table.
    if (pCsvDoc->NumSegments < 1 || pCsvDoc->NumPagesInSegment < 0 || pCsvDoc->NumPagesInLastSegment < 0)
        return nullptr;
    const int64_t pages = (static_cast<int64_t>(pCsvDoc->NumSegments) - 1) * pCsvDoc->NumPagesInSegment +
                          pCsvDoc->NumPagesInLastSegment;
    if (pages > static_cast<int64_t>(UINT32_MAX)) return nullptr;
    CsvIndexTable h{};
    h.numpages = static_cast<uint32_t>(pages);
    h.numseg = static_cast<uint32_t>(pCsvDoc->NumSegments);
    h.numpages_per_segment = static_cast<uint32_t>(pCsvDoc->NumPagesInSegment);
    h.numpages_in_last_seg = static_cast<uint32_t>(pCsvDoc->NumPagesInLastSegment);

    Table t;
    if (!t.Start()) return nullptr;
    if (URL != nullptr) {
        const size_t n = strlen(URL) + 1;
        if (n > UINT32_MAX || !t.Text(URL)) return nullptr;
        h.url_len = static_cast<uint32_t>(n);
    }
    if (URLParms != nullptr) {
        const size_t n = strlen(URLParms) + 1;
        if (n > UINT32_MAX || !t.Text(URLParms)) return nullptr;
        h.urlparms_len = static_cast<uint32_t>(n);
    }

    // The first attribute call converts the page texts; then the identifiers, one per page, an
    // empty text for a page the index does not name, so that the viewer reads numpages texts.
    char* attr = CsvGetFirstDocAttribute(pCsvDoc);
    if (CsvGetPageIdentifierForPage(pCsvDoc, 1) != nullptr) {
        h.pageidvalues = 1;
        for (uint64_t page = 1; page <= h.numpages; ++page) {
            const char* id =
                page <= INT32_MAX ? CsvGetPageIdentifierForPage(pCsvDoc, static_cast<CsvNum>(page)) : nullptr;
            if (!t.Text(id != nullptr ? id : "")) return nullptr;
        }
    }

    for (; attr != nullptr; attr = CsvGetNextDocAttribute(pCsvDoc)) {
        const unsigned char index =
            static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved)->CurrentAttributeIndex;
        if (!t.Text(attr)) return nullptr;
        const size_t count_at = t.used();
        if (!t.Word(0)) return nullptr;
        uint32_t n = 0;
        for (CsvDocAttributeValue* v = CsvGetFirstDocAttributeValue(pCsvDoc, attr); v != nullptr;
             v = CsvGetNextDocAttributeValue(pCsvDoc)) {
            if (!t.Room(8 + strlen(v->pValue != nullptr ? v->pValue : "") + 1) ||
                !t.Word(ViewerLevel(v->Level)) || !t.Word(static_cast<uint32_t>(v->PageNumber)) ||
                !t.Text(v->pValue != nullptr ? v->pValue : ""))
                return nullptr;
            ++n;
        }
        kelbytes::StoreBE32(n, t.at(count_at));
        h.document_attributes++;
        // The value walk moved the attribute cursor to this attribute; the next name follows it.
        static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved)->CurrentAttributeIndex = index;
    }
    WriteHeader(h, t.at(0));
    *pulSize = static_cast<unsigned long>(t.used());
    return t.Release();
}
