// The line-data viewer's record reader on hostile documents of each record format: the lines of
// all pages, in order, are exactly the records an independent reading of the same bytes gives (NUL
// bytes as blanks, a leading form feed taken as the page break, an empty record as one blank):
// no byte dropped, none repeated.
//
// Input: a flags field (byte 0 the format: 0 variable, 1 stream with LF, 2 fixed; byte 1 the fixed
// record length), then the document's bytes (NULs included).
#include <string.h>

#include <string>
#include <vector>

#include "../../src/com/kelclvp.h"
#include "kelclv.h"
#include "kelfuzz.h"

namespace {

struct Source {
    std::string data;
    size_t pos = 0;
};

CsvBool FileCB(CsvDoc* doc, unsigned char req, long value, long* ret, char* buf) {
    auto* s = static_cast<Source*>(doc->pUserData);
    switch (req) {
        case 'R': {
            const size_t left = s->data.size() - std::min(s->pos, s->data.size());
            const size_t n = std::min(static_cast<size_t>(value), left);
            if (n != 0) memcpy(buf, s->data.data() + s->pos, n);
            s->pos += n;
            *ret = static_cast<long>(n);
            return TRUE;
        }
        case 'G':
            *ret = static_cast<long>(s->pos);
            return TRUE;
        case 'S':
            s->pos = static_cast<size_t>(value);
            return TRUE;
    }
    return FALSE;
}

CsvBool NoTable(CsvNum, ClvCodepageEntry**, CsvNum*) {
    return FALSE;
}

// The records of the bytes as the formats define them.
std::vector<std::string> Records(const std::string& d, char fmt, size_t reclen) {
    std::vector<std::string> out;
    size_t pos = 0;
    if (fmt == 'V') {
        while (pos + 2 <= d.size()) {
            const size_t n =
                (static_cast<unsigned char>(d[pos]) << 8) | static_cast<unsigned char>(d[pos + 1]);
            if (pos + 2 + n > d.size()) break;  // records past the classic 1,000 bytes are read whole
            out.push_back(d.substr(pos + 2, n));
            pos += 2 + n;
        }
    } else if (fmt == 'F') {
        while (pos + reclen <= d.size()) {
            out.push_back(d.substr(pos, reclen));
            pos += reclen;
        }
    } else {
        // One-byte delimiter: a record longer than the reader's 991-byte window comes in pieces.
        while (pos < d.size()) {
            const size_t lf = d.find('\n', pos);
            const size_t end = lf == std::string::npos ? d.size() : lf;
            if (end - pos > 991) {
                out.push_back(d.substr(pos, 991));
                pos += 991;
                continue;
            }
            out.push_back(d.substr(pos, end - pos));
            pos = lf == std::string::npos ? d.size() : lf + 1;
        }
    }
    for (std::string& r : out) {
        for (char& c : r)
            if (c == '\0') c = ' ';
        if (r.empty())
            r = " ";
        else if (r[0] == '\f')
            r.erase(0, 1);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ClvHandle handle = [] {
        ClvHandle h = nullptr;
        KELFUZZ_CHECK(ClvInit(&h, FileCB, NoTable, nullptr, nullptr, 0, 22, 819, 0, nullptr), "ClvInit");
        return h;
    }();
    kelfuzz::Fields f(data, size, 2);
    const char fmt = "VSF"[f.Flag(0) % 3];
    const size_t reclen = 1 + f.Flag(1) % 64;
    Source src;
    src.data = f[1];
    CsvDoc doc{};
    doc.RecordFormat = static_cast<unsigned char>(fmt);
    doc.RecordLen = static_cast<CsvNum>(reclen);
    if (fmt == 'S') strcpy(doc.RecordDelimiter, "0A");
    doc.CarriageControl = 'N';
    doc.Codepage = 819;
    doc.PrMode = 'N';
    doc.LogView.Overstrike = 'S';
    doc.pUserData = &src;
    ClvDoc* d = ClvInitDoc(handle, &doc, 0);
    const std::vector<std::string> want = Records(src.data, fmt, reclen);
    if (d == nullptr) {
        KELFUZZ_CHECK(want.empty(), "a document of %zu records was refused", want.size());
        return 0;
    }
    std::vector<std::string> got;
    for (CsvPageNum p = 0; p < d->NumPages; ++p) {
        KELFUZZ_CHECK(ClvSetPage(d, p), "page %ld of %ld", static_cast<long>(p),
                      static_cast<long>(d->NumPages));
        for (auto* l = ClvPri(d)->pLineFirst; l != nullptr; l = l->pNext)
            if (l->PhysicalLineNumber != -1) got.emplace_back(l->pText, l->NumTextBytes);
    }
    KELFUZZ_CHECK(got.size() == want.size(), "%zu lines for %zu records (format %c)", got.size(), want.size(),
                  fmt);
    for (size_t i = 0; i < got.size(); ++i)
        KELFUZZ_CHECK(got[i] == want[i], "line %zu: %zu bytes [%s], the record %zu bytes [%s]", i,
                      got[i].size(), got[i].c_str(), want[i].size(), want[i].c_str());
    ClvTermDoc(d);
    free(doc.pFixedViewBufferForAscii);
    return 0;
}
