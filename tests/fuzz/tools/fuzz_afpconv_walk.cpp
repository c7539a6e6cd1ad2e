// The structured-field walker of the converter stand-ins on hostile documents (the walker's own
// source compiled in), against an independent walk of the fields: the same pages, each Begin Page
// outside resources one page, a page holds an image exactly when an image, graphics or page-segment
// field lies on it, and the walk succeeds exactly when there is a page. Every line is non-empty
// UTF-8, and the PDF built from the walk has an object at each offset its
// cross-reference table names.
//
// Input: the document as it stands.
#include <string>
#include <vector>

#include "kelfuzz.h"

#include "../../../tools/afpconv/afpwalk.cpp"

namespace {

struct RefPage {
    bool image = false;
};

// Fields are 0x5A, a two-byte length (of what follows the 0x5A), a three-byte id; bytes between
// fields that are not 0x5A are passed over; a field cut short ends the walk.
std::vector<RefPage> RefWalk(const std::string& d) {
    std::vector<RefPage> pages;
    int nest = 0;
    bool in_page = false;
    size_t at = 0;
    while (at < d.size()) {
        if (static_cast<unsigned char>(d[at]) != 0x5A) {
            ++at;
            continue;
        }
        if (d.size() - at < 9) break;
        const size_t len =
            size_t{static_cast<unsigned char>(d[at + 1])} << 8 | static_cast<unsigned char>(d[at + 2]);
        if (len < 8 || len > d.size() - at - 1) break;
        const std::string id = d.substr(at + 3, 3);
        at += 1 + len;
        if (id == "\xD3\xA8\xC6" || id == "\xD3\xA8\xCE") {
            ++nest;
        } else if (id == "\xD3\xA9\xC6" || id == "\xD3\xA9\xCE") {
            nest -= nest > 0;
        } else if (nest == 0) {
            if (id == "\xD3\xA8\xAF") {
                pages.emplace_back();
                in_page = true;
            } else if (id == "\xD3\xA9\xAF") {
                in_page = false;
            } else if (in_page && (id == "\xD3\xA8\xFB" || id == "\xD3\xEE\xFB" || id == "\xD3\xAF\x5F" ||
                                   id == "\xD3\xA8\xBB")) {
                pages.back().image = true;
            }
        }
    }
    return pages;
}

bool Utf8(const std::string& s) {
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    KELFUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1), "no UTF-8 converter");
    std::string out(s.size() + 8, '\0');
    char* in = const_cast<char*>(s.data());
    size_t il = s.size(), ol = out.size();
    char* o = out.data();
    const bool ok = iconv(cd, &in, &il, &o, &ol) != static_cast<size_t>(-1) && il == 0;
    iconv_close(cd);
    return ok;
}

void CheckPdf(const std::string& pdf, size_t pages) {
    const size_t x = pdf.rfind("\nxref\n");
    KELFUZZ_CHECK(x != std::string::npos, "a PDF without its cross-reference table");
    const size_t objects = 3 + 2 * pages;
    size_t at = pdf.find('\n', pdf.find('\n', x + 6) + 1) + 1;  // past "0 N" and the free entry
    for (size_t k = 1; k <= objects; ++k, at += 20) {
        KELFUZZ_CHECK(at + 20 <= pdf.size(), "the table ends before object %zu", k);
        const size_t off = std::stoull(pdf.substr(at, 10));
        const std::string head = std::to_string(k) + " 0 obj\n";
        KELFUZZ_CHECK(pdf.compare(off, head.size(), head) == 0, "object %zu is not at %zu", k, off);
    }
    const std::string start = "startxref\n" + std::to_string(x + 1) + "\n";
    KELFUZZ_CHECK(pdf.find(start) != std::string::npos, "startxref does not name the table");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    afpconv::Document doc;
    const bool ok = afpconv::Walk(data, size, &doc);
    const std::vector<RefPage> want = RefWalk(std::string(reinterpret_cast<const char*>(data), size));
    KELFUZZ_CHECK(doc.pages.size() == want.size(), "%zu pages, %zu expected", doc.pages.size(), want.size());
    KELFUZZ_CHECK(ok == !want.empty(), "the walk says %d with %zu pages", ok, want.size());
    for (size_t p = 0; p < want.size(); ++p) {
        KELFUZZ_CHECK(doc.pages[p].image == want[p].image, "page %zu: image %d, expected %d", p,
                      doc.pages[p].image, want[p].image);
        for (const std::string& l : doc.pages[p].lines)
            KELFUZZ_CHECK(!l.empty() && Utf8(l), "page %zu holds a line that is empty or not UTF-8", p);
    }
    if (ok) CheckPdf(afpconv::BuildPdf(doc, 90), doc.pages.size());
    return 0;
}
