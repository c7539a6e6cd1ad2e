// Document data of the sample archive, generated from the index values and a seeded number source
// so that every build stores the same bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "kelbytes.h"
#include "kelsamplep.h"

namespace kelsample {

namespace {

// Formats into 256 bytes: longer text is cut to 255 characters and a formatting error gives an
// empty string. Text that may be longer is therefore joined on outside the call, as PdfInvoice
// does with its page content.
std::string Printf(const char* fmt, auto... args) {
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

// LineStatement draws an index with Below(6), so that number must change together with this list.
constexpr const char* kItems[] = {"Transfer", "Card payment", "Standing order", "Interest", "Fee", "Deposit"};

// The EBCDIC (code page 500) form of the letters, digits and blanks the AFP text records use.
std::string Ebcdic(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        unsigned char e = 0x40;  // blank; anything unknown becomes one
        // EBCDIC letters lie in separate runs with gaps between them, so each run needs its own
        // base: 'R' is 0xD1 + 8 = 0xD9, but 'S' starts again at 0xE2.
        if (c >= 'A' && c <= 'I')
            e = 0xC1 + (c - 'A');
        else if (c >= 'J' && c <= 'R')
            e = 0xD1 + (c - 'J');
        else if (c >= 'S' && c <= 'Z')
            e = 0xE2 + (c - 'S');
        else if (c >= 'a' && c <= 'i')
            e = 0x81 + (c - 'a');
        else if (c >= 'j' && c <= 'r')
            e = 0x91 + (c - 'j');
        else if (c >= 's' && c <= 'z')
            e = 0xA2 + (c - 's');
        else if (c >= '0' && c <= '9')
            e = 0xF0 + (c - '0');
        else if (c == '.')
            e = 0x4B;
        else if (c == '-')
            e = 0x60;
        else if (c == ':')
            e = 0x7A;
        out.push_back(static_cast<char>(e));
    }
    return out;
}

// An eight-byte AFP name: EBCDIC, padded with blanks.
std::string AfpName(const std::string& s) {
    // Longer names lose what follows the eighth character. "RPT" becomes D9 D7 E3 and five bytes
    // of 0x40.
    std::string n = Ebcdic(s.substr(0, 8));
    n.resize(8, '\x40');
    return n;
}

}  // namespace

// The balance starts at amount and runs on across the pages, so each closing balance is where the
// next page continues. The draws advance the caller's rng, so their number and order affect
// whatever is drawn from it afterwards.
std::string LineStatement(const std::string& account, const std::string& name, double amount, int pages,
                          Rng& rng) {
    std::string out;
    double balance = amount;
    for (int p = 1; p <= pages; ++p) {
        out += '\f';
        out += "STATEMENT " + account + "\n";
        out += Printf("%-40s PAGE %d OF %d\n", name.c_str(), p, pages);
        out += "\n";
        // Three heading lines, 16 items (l from 3 to 18, printed as 01 to 16) and the closing line
        // make the 20 lines of a page.
        for (int l = 3; l < kLinesPerPage - 1; ++l) {
            // The value, 0.00 to 999.99, is drawn in a statement of its own before the item name,
            // which fixes the order of the two draws.
            const double value = static_cast<double>(rng.Below(100000)) / 100.0;
            balance -= value;
            out += Printf("  %02d  %-20s %12.2f %14.2f\n", l - 2, kItems[rng.Below(6)], value, balance);
        }
        out += Printf("  CLOSING BALANCE %34.2f\n", balance);
    }
    return out;
}

// Page numbers are absolute and no random numbers are used, so segments made apart join up: pages
// 1 to 10 followed by 11 to 20 equal one call for 1 to 20.
std::string LedgerPages(int first, int count) {
    std::string out;
    for (int p = first; p < first + count; ++p) {
        out += '\f';
        out += Printf("QUARTERLY LEDGER PAGE %d\n", p);
        for (int l = 1; l < kLinesPerPage; ++l)
            out += Printf("  LEDGER LINE %02d OF PAGE %03d  BALANCE %10d.00\n", l, p, p * 1000 + l);
    }
    return out;
}

// Invoice and customer go into PDF strings as they are, so they must hold no backslash or
// unbalanced parenthesis.
std::string PdfInvoice(const std::string& invoice, const std::string& customer, double total) {
    const std::string text = "BT /F1 14 Tf 72 720 Td (Invoice " + invoice + ") Tj 0 -24 Td (" + customer +
                             ") Tj 0 -24 Td (" + Printf("Total %.2f", total) + ") Tj ET";
    // The object at index i gets number i + 1, and references such as "4 0 R" rely on this order.
    // The stream's Length counts the text alone, without the line end before endstream.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 "
        "0 R >> >> >>",
        Printf("<< /Length %zu >>\nstream\n", text.size()) + text + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        // The offset is taken before the object is written and counts from the start of the file:
        // the header is 15 bytes long, so object 1 is at 15.
        offsets.push_back(out.size());
        out += Printf("%zu 0 obj\n", i + 1) + objs[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Each table entry must be exactly 20 bytes, which is why a blank stands before the newline.
    // The count includes the free entry 0, so five objects give 6.
    out += Printf("xref\n0 %zu\n0000000000 65535 f \n", objs.size() + 1);
    for (size_t off : offsets) out += Printf("%010zu 00000 n \n", off);
    out += Printf("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", objs.size() + 1, xref);
    return out;
}

std::string AfpField(uint32_t id, const std::string& data) {
    std::string f(9, '\0');
    f[0] = '\x5A';
    // The length leaves out the leading 0x5A: an eight-byte name gives 16 in a field of 17 bytes.
    // It has 16 bits, so data may be at most 65527 bytes. The flag and sequence bytes stay zero.
    kelbytes::StoreBE16(static_cast<uint16_t>(8 + data.size()), &f[1]);
    f[3] = static_cast<char>((id >> 16) & 0xFF);
    f[4] = static_cast<char>((id >> 8) & 0xFF);
    f[5] = static_cast<char>(id & 0xFF);
    return f + data;
}

std::string AfpReport(const std::string& report, const std::string& dept, int pages) {
    std::string out = AfpField(0xD3A8A8, AfpName("RPT"));  // begin document
    for (int p = 1; p <= pages; ++p) {
        out += AfpField(0xD3A8AF, AfpName(Printf("PG%04d", p)));  // begin page
        // Presentation text: a transparent-data control sequence with the page's line.
        const std::string line = Ebcdic(report + " " + dept + " PAGE " + std::to_string(p));
        std::string ptx = "\x2B\xD3";
        // This length byte counts itself and the type byte after it as well as the text, so the
        // line may be at most 253 bytes.
        ptx.push_back(static_cast<char>(line.size() + 2));
        ptx.push_back('\xDB');  // transparent data, unchained
        ptx += line;
        out += AfpField(0xD3EE9B, ptx);
        out += AfpField(0xD3A9AF, AfpName(Printf("PG%04d", p)));  // end page
    }
    out += AfpField(0xD3A9A8, AfpName("RPT"));  // end document
    return out;
}

std::string AfpResourceGroup() {
    std::string out = AfpField(0xD3A8C6, AfpName("SAMPRES"));  // begin resource group
    out += AfpField(0xD3A85F, AfpName("S1LOGO"));              // begin page segment
    // The length 0x06 is written by hand: two bytes plus the four letters of "LOGO". Another text
    // needs another value.
    out += AfpField(0xD3EE9B, std::string("\x2B\xD3\x06\xDB", 4) + Ebcdic("LOGO"));
    out += AfpField(0xD3A95F, AfpName("S1LOGO"));   // end page segment
    out += AfpField(0xD3A8C5, AfpName("X0SAMP"));   // begin coded font
    out += AfpField(0xD3A9C5, AfpName("X0SAMP"));   // end coded font
    out += AfpField(0xD3A9C6, AfpName("SAMPRES"));  // end resource group
    return out;
}

}  // namespace kelsample
