// Structured-field walk of the converter stand-ins, and the pieces they share.
#include "afpwalk.h"

#include <dlfcn.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace afpconv {

namespace {

// Turns a buffer of structured fields into pages of UTF-8 lines with an image flag, and renders
// such pages as a minimal PDF. Walk steps from field to field, skips resources, fills a font table
// from the font maps and hands text fields to PresentationText, which picks the code page from
// that table and lets Decode convert the bytes. BuildPdf works from the finished document alone.
// The other functions find and read the control file, escape HTML and supply a fixed GIF. A length
// that does not fit ends the loop that met it, and what was read before is kept.
uint32_t Id3(const unsigned char* p) {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

constexpr uint32_t kBeginResourceGroup = 0xD3A8C6, kEndResourceGroup = 0xD3A9C6;
constexpr uint32_t kBeginResource = 0xD3A8CE, kEndResource = 0xD3A9CE;
constexpr uint32_t kBeginPage = 0xD3A8AF, kEndPage = 0xD3A9AF;
constexpr uint32_t kMapCodedFont = 0xD3AB8A, kPresentationText = 0xD3EE9B;
constexpr uint32_t kBeginImage = 0xD3A8FB, kImageData = 0xD3EEFB, kIncludePageSegment = 0xD3AF5F,
                   kBeginGraphics = 0xD3A8BB;

// Decodes bytes of code page cp to UTF-8 through iconv; IBM500 when cp has no converter.
std::string Decode(const unsigned char* p, size_t n, int cp) {
    char name[32];
    // Pads to three digits: 37 gives IBM037, 500 gives IBM500 and 1140 gives IBM1140.
    snprintf(name, sizeof name, "IBM%03d", cp);
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "IBM500");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out(n * 4 + 8, '\0');
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    size_t inLeft = n;
    char* o = out.data();
    size_t oLeft = out.size();
    while (inLeft > 0) {
        // iconv moves both pointers past what it has converted, so after an error the loop resumes
        // at the byte that failed.
        if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
            if (oLeft == 0) break;
            ++in;  // a byte without a character: skip it
            --inLeft;
            *o++ = '?';
            --oLeft;
        }
    }
    iconv_close(cd);
    // oLeft is the unused tail, so this cuts the string to the bytes written.
    out.resize(out.size() - oLeft);
    return out;
}

// Code page number of a code page name such as "T1V10500" (EBCDIC bytes): 500.
int CodePageOfName(const unsigned char* p, size_t n) {
    std::string s = Decode(p, n, 500);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.size() < 3 || s[0] != 'T') return 0;
    s = s.substr(2);
    // "T1V10500" has become "V10500" by now; without "V1" it is "0500", which reads as 500. A name
    // without that prefix goes on to the digit loop as it is.
    if (s.size() > 2 && s[0] == 'V' && s[1] == '1') s = s.substr(2);
    int cp = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        cp = cp * 10 + (c - '0');
        // Testing after each digit also keeps a long run of digits from overflowing the int.
        if (cp > 65535) return 0;  // no code page: the name is not one
    }
    return cp;
}

// Local font id -> code page, from the repeating groups of a Map Coded Font.
void MapCodedFont(const unsigned char* d, size_t n, std::map<int, int>* fonts) {
    size_t i = 0;
    while (i + 2 <= n) {
        const size_t rg = (size_t(d[i]) << 8) | d[i + 1];
        // The group length counts its own two bytes, so a value below 2 would not move the loop
        // forward.
        if (rg < 2 || i + rg > n) break;
        int local = -1, cp = 0;
        for (size_t t = i + 2; t + 2 <= i + rg;) {
            const size_t tl = d[t];
            if (tl < 2 || t + tl > i + rg) break;
            const unsigned char tid = d[t + 1];
            if (tid == 0x24 && tl >= 4) local = d[t + 3];
            if (tid == 0x02 && tl >= 4 && d[t + 2] == 0x85) {
                // A usable name replaces whatever was found before, while the numeric form below
                // only fills a cp that is still 0, so the name wins in either order.
                if (int c = CodePageOfName(d + t + 4, tl - 4); c != 0) cp = c;
            }
            // The number is big-endian: bytes 01 F4 give 500.
            if (tid == 0x01 && tl >= 6 && cp == 0) cp = (int(d[t + 4]) << 8) | d[t + 5];
            t += tl;
        }
        // A group lacking either the id or the code page changes nothing, so an earlier entry for
        // that id stays.
        if (local >= 0 && cp != 0) (*fonts)[local] = cp;
        i += rg;
    }
}

// Presentation text: chained control sequences after 0x2BD3; transparent data is text, a move of
// the baseline starts a new line, an inline move after text separates words.
void PresentationText(const unsigned char* d, size_t n, const std::map<int, int>& fonts, int* font,
                      Page* page, std::string* line) {
    auto flush = [&] {
        // Empty lines are dropped, so several baseline moves in a row yield one break and no blank
        // lines.
        if (!line->empty()) page->lines.push_back(*line);
        line->clear();
    };
    size_t i = 0;
    bool chained = false;
    while (i < n) {
        if (!chained) {
            // Outside a chain the bytes are searched one by one for the prefix, which skips
            // anything that is not a control sequence.
            if (i + 1 < n && d[i] == 0x2B && d[i + 1] == 0xD3) {
                i += 2;
                chained = true;
            } else {
                ++i;
            }
            continue;
        }
        if (i + 2 > n) break;
        const size_t len = d[i];
        const unsigned char type = d[i + 1];
        // The length counts itself and the type byte: 5 means three bytes of body. Below 2, blen
        // would wrap around.
        if (len < 2 || i + len > n) break;
        const unsigned char* body = d + i + 2;
        const size_t blen = len - 2;
        // The low bit only tells whether another sequence follows without a prefix, so it is
        // masked here: 0xDA and 0xDB are both text.
        switch (type & 0xFE) {
            case 0xDA: {  // transparent data
                // A font without an entry in the map, such as the -1 at the start of a page, falls
                // back to code page 500.
                auto it = fonts.find(*font);
                *line += Decode(body, blen, it != fonts.end() ? it->second : 500);
                break;
            }
            case 0xD2:  // absolute move baseline
            case 0xD8:  // begin line
                flush();
                break;
            case 0xC6:  // absolute move inline
            case 0xC8:  // relative move inline
                if (!line->empty() && line->back() != ' ') *line += ' ';
                break;
            case 0xF0:  // set coded font local
                if (blen >= 1) *font = body[0];
                break;
            default:
                break;
        }
        chained = (type & 1) != 0;
        i += len;
    }
}

}  // namespace

bool Walk(const unsigned char* data, size_t size, Document* doc) {
    doc->pages.clear();
    // Font maps build up over the whole buffer, so a page can use an id mapped before it; the
    // current font is reset at each page.
    std::map<int, int> fonts;
    int font = -1;
    int resources = 0;
    bool inPage = false;
    std::string line;
    size_t pos = 0;
    while (pos < size) {
        if (data[pos] != 0x5A) {  // record separators some writers put between fields
            ++pos;
            continue;
        }
        if (pos + 9 > size) break;
        // The length leaves out the 0x5A byte but counts itself. The smallest, 8, means no data,
        // and the next field then starts 9 bytes on.
        const size_t len = (size_t(data[pos + 1]) << 8) | data[pos + 2];
        if (len < 8 || pos + 1 + len > size) break;
        const uint32_t id = Id3(data + pos + 3);
        const unsigned char* d = data + pos + 9;
        const size_t dlen = len - 8;
        pos += 1 + len;
        if (id == kBeginResourceGroup || id == kBeginResource) {
            // A depth, not a flag, because resources nest in groups: group and resource begins
            // give 1 and 2, their ends 1 and 0, and only at 0 are fields read again.
            ++resources;
            continue;
        }
        if (id == kEndResourceGroup || id == kEndResource) {
            // A stray end must not take the depth below 0, or the next begin would only bring it
            // back to 0 and its contents would be read as pages.
            if (resources > 0) --resources;
            continue;
        }
        if (resources > 0) continue;
        switch (id) {
            case kBeginPage:
                doc->pages.emplace_back();
                inPage = true;
                font = -1;
                line.clear();
                break;
            case kEndPage:
                if (inPage && !line.empty()) doc->pages.back().lines.push_back(line);
                line.clear();
                inPage = false;
                break;
            case kMapCodedFont:
                MapCodedFont(d, dlen, &fonts);
                break;
            case kPresentationText:
                // Font and line are passed by address because a line of text may run on from one
                // field to the next within a page.
                if (inPage) PresentationText(d, dlen, fonts, &font, &doc->pages.back(), &line);
                break;
            case kBeginImage:
            case kImageData:
            case kIncludePageSegment:
            case kBeginGraphics:
                if (inPage) doc->pages.back().image = true;
                break;
            default:
                break;
        }
    }
    // Keeps the last line when the buffer stops before its End Page.
    if (inPage && !line.empty()) doc->pages.back().lines.push_back(line);
    return !doc->pages.empty();
}

void ReadControl(const std::string& dir, std::string* word, std::string* arg) {
    word->clear();
    arg->clear();
    std::ifstream f(dir + "afpconv.ctl");
    std::string first;
    if (!f || !std::getline(f, first)) return;
    std::istringstream words(first);
    words >> *word >> *arg;
}

std::string DirOfAddress(const void* addr) {
    Dl_info info{};
    std::string path;
    if (dladdr(addr, &info) != 0 && info.dli_fname != nullptr) path = info.dli_fname;
    // A program started by bare name can be reported without a directory, so the path of the
    // running executable is used instead.
    if (path.empty() || path.find('/') == std::string::npos) {
        char buf[4096];
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) path.assign(buf, static_cast<size_t>(n));
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string HtmlEscape(const std::string& s) {
    std::string out;
    // One pass over the input means the ampersands of inserted entities are not escaped again.
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

const std::vector<unsigned char>& TinyGif() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<unsigned char> gif = {
        'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
        0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    return gif;
}

namespace {

// UTF-8 to Windows-1252 for the standard PDF font encoding, then PDF string escapes.
std::string PdfString(const std::string& utf8) {
    std::string latin;
    iconv_t cd = iconv_open("WINDOWS-1252//TRANSLIT", "UTF-8");
    // Without a converter latin stays empty, and the line is drawn as an empty string.
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        std::string out(utf8.size() * 2 + 8, '\0');
        char* in = const_cast<char*>(utf8.data());
        size_t inLeft = utf8.size();
        char* o = out.data();
        size_t oLeft = out.size();
        while (inLeft > 0 && iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
            if (oLeft == 0) break;
            // Skips one byte, not one character: a three-byte character that iconv rejects leaves
            // three question marks, as its remaining bytes are invalid by themselves.
            ++in;
            --inLeft;
            *o++ = '?';
            --oLeft;
        }
        iconv_close(cd);
        out.resize(out.size() - oLeft);
        latin = out;
    }
    std::string esc;
    for (char c : latin) {
        // Parentheses delimit a PDF string and the backslash escapes, so a(b must be written as
        // a\(b.
        if (c == '(' || c == ')' || c == '\\') esc += '\\';
        esc += c;
    }
    return esc;
}

}  // namespace

std::string BuildPdf(const Document& doc, int rotation) {
    // An object's number is its position here plus one, and the references are written as numbers,
    // so the push order must hold: 1 catalog, 2 page tree, 3 font, then a page and its content for
    // each page. The second page is 6 and its content 7.
    std::vector<std::string> objs;
    const size_t n = doc.pages.size();
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (size_t i = 0; i < n; ++i) {
        // 14 TL sets the line spacing that each T* below moves down by.
        std::string content = "BT /F1 11 Tf 14 TL 40 750 Td\n";
        for (const std::string& l : doc.pages[i].lines) content += "(" + PdfString(l) + ") Tj T*\n";
        content += "ET\n";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " +
                       std::to_string(rotation) + " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       std::to_string(5 + 2 * i) + " 0 R >>");
        // The length must equal the bytes between the stream line and endstream, so it is taken
        // from the finished content.
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                       "endstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        // Recorded before the object is appended, because the cross-reference table needs the byte
        // where each object begins.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // Entry 0 heads the free list and is no object, hence the plus one: two pages make 7 objects
    // and 8 entries.
    pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (size_t off : offsets) {
        // The format fixes each entry at 20 bytes, so the zero padding and the blank before the
        // newline must stay.
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace afpconv
