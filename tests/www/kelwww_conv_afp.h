// Small AFP documents built field by field for the conversion tests and the benchmark: pages of
// presentation text in a code page named by a mapped coded font, optional images, resource groups.
#ifndef KELWWW_CONV_AFP_H
#define KELWWW_CONV_AFP_H

#include <iconv.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kelwww_afp {

// Text of code page "IBMnnn" as glibc iconv encodes it.
inline std::string Encode(const std::string& utf8, const char* cp) {
    iconv_t cd = iconv_open(cp, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// One structured field: 0x5A, length, identifier, flags, two reserved bytes, data.
inline std::string Field(uint32_t id, const std::string& data) {
    const size_t len = 8 + data.size();
    std::string f;
    f += '\x5A';
    f += static_cast<char>(len >> 8);
    f += static_cast<char>(len & 0xFF);
    f += static_cast<char>(id >> 16);
    f += static_cast<char>((id >> 8) & 0xFF);
    f += static_cast<char>(id & 0xFF);
    f += std::string(3, '\0');
    return f + data;
}

// Map Coded Font: local id -> code page name such as "T1V10037".
inline std::string MapCodedFont(int local, const std::string& codePageName) {
    std::string fqn = std::string("\x0C\x02\x85\x00", 4) + Encode(codePageName, "IBM500");
    std::string rli = std::string("\x04\x24\x05", 3) + static_cast<char>(local);
    std::string rg = fqn + rli;
    const size_t n = rg.size() + 2;
    return Field(0xD3AB8A, std::string(1, static_cast<char>(n >> 8)) + static_cast<char>(n & 0xFF) + rg);
}

// Presentation text: for each line a baseline move and the text (already encoded), font `local`.
inline std::string Text(const std::vector<std::string>& encodedLines, int local) {
    std::string d = "\x2B\xD3";
    d += std::string("\x03\xF1", 2) + static_cast<char>(local);
    uint16_t baseline = 100;
    for (const std::string& l : encodedLines) {
        d += std::string("\x04\xD3", 2) + static_cast<char>(baseline >> 8) +
             static_cast<char>(baseline & 0xFF);
        d += std::string("\x04\xC7\x00\x10", 4);
        d += static_cast<char>(l.size() + 2);
        d += '\xDB';
        d += l;
        baseline = static_cast<uint16_t>(baseline + 240);
    }
    d += std::string("\x02\xF8", 2);  // no operation, unchained: the end
    return Field(0xD3EE9B, d);
}

struct PageSpec {
    std::vector<std::string> lines;  // UTF-8
    bool image = false;
};

// A document: each page maps font 1 to codePageName and writes its lines encoded in iconvName.
inline std::string Document(const std::vector<PageSpec>& pages, const std::string& codePageName = "T1V10500",
                            const char* iconvName = "IBM500") {
    std::string doc = Field(0xD3A8A8, "DOC00001");
    for (const PageSpec& p : pages) {
        doc += Field(0xD3A8AF, "PAGE0001");
        doc += MapCodedFont(1, codePageName);
        std::vector<std::string> enc;
        for (const std::string& l : p.lines) enc.push_back(Encode(l, iconvName));
        doc += Text(enc, 1);
        if (p.image)
            doc +=
                Field(0xD3A8FB, "IMG00001") + Field(0xD3EEFB, std::string(16, '\x55')) + Field(0xD3A9FB, "");
        doc += Field(0xD3A9AF, "PAGE0001");
    }
    return doc + Field(0xD3A9A8, "DOC00001");
}

// A resource group whose resource holds a page of text that must never show.
inline std::string Resources() {
    std::string r = Field(0xD3A8C6, "RESGRP01") + Field(0xD3A8CE, "OVLY0001");
    r += Field(0xD3A8AF, "OVLPAGE1") + Text({Encode("OVERLAY TEXT", "IBM500")}, 1) + Field(0xD3A9AF, "");
    return r + Field(0xD3A9CE, "") + Field(0xD3A9C6, "");
}

}  // namespace kelwww_afp

#endif
