// Table image builder: header, the fixed arrays of the class, then rows and nodes, each stored once
// however many entries share it (unmapped ranges all point at one row).
#include "uctabwrite.h"

#include <cstring>
#include <functional>

#include "ybucfmt.h"

using namespace ybuc;

namespace uctab {
namespace {

// The image is a fixed area of a size given up front, followed by rows that AddRow appends. Fixed
// fields are filled through At(). Growing the vector can move its storage, so a pointer from At()
// must not be kept across AddRow; the builders call At() again after each row is added.
class Image {
  public:
    explicit Image(size_t fixed) : bytes_(fixed, 0) { Align(); }

    // Appends a row (or node), or finds an identical one; its offset in 4-byte units.
    bool AddRow(const std::vector<uint8_t>& row, uint16_t* off, std::string* err) {
        // Rows are matched by content alone, whatever they are used for, so both directions of a
        // table can share one.
        auto it = rows_.find(row);
        if (it != rows_.end()) {
            *off = it->second;
            return true;
        }
        // The size is a multiple of kRowUnit here, because the constructor and each append end in
        // Align(). The division into row units therefore loses nothing.
        const size_t at = bytes_.size();
        if (at / kRowUnit >= kMaxRowOffset) {  // 0xFFFF itself reads as "none"
            *err = "table too large for 16-bit row offsets";
            return false;
        }
        bytes_.insert(bytes_.end(), row.begin(), row.end());
        Align();
        *off = static_cast<uint16_t>(at / kRowUnit);
        rows_.emplace(row, *off);
        return true;
    }
    uint8_t* At(size_t off) { return bytes_.data() + off; }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    void Align() { bytes_.resize((bytes_.size() + kRowUnit - 1) / kRowUnit * kRowUnit, 0); }
    std::vector<uint8_t> bytes_;
    std::map<std::vector<uint8_t>, uint16_t> rows_;
};

// kNone stands for "no mapping". BuildTable refuses entries whose value is kNone, so the result is
// unambiguous.
uint16_t ToUcs(const UcMap& m, const std::string& seq) {
    auto it = m.to_ucs.find(seq);
    return it == m.to_ucs.end() ? kNone : it->second;
}

// Zero bytes are kept: Bytes({0}) is a string of length one, not an empty one.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// Relies on the image being zero-filled: the shorter strings are copied without a terminator, and
// the zeros after them end them. BuildTable has already checked that subchar fits, while an
// overlong cs_name is cut here. The size field is left to BuildTable, as the rows are not there
// yet.
void PutHeader(const UcMap& m, uint8_t* h) {
    PutLE16(h + kOffBom, kBom);
    h[kOffVersion] = kVersion;
    h[kOffRelease] = kRelease;
    static const char kNote[] = "generated conversion table";
    memcpy(h + kOffCopyright, kNote, sizeof kNote);
    PutLE16(h + kOffClass, m.cls);
    PutLE16(h + kOffSubUni, 0x001A);
    memcpy(h + kOffSubchar, m.subchar.data(), m.subchar.size());
    memcpy(h + kOffCsName, m.cs_name.data(), std::min(m.cs_name.size(), kNameField - 1));
}

// Each row holds one byte per character, so no value is free to mean "none"; one byte has to
// double as that mark. Rows are indexed by the high byte of the character, entries by the low
// byte.
bool BuildSbcs(const UcMap& m, Image& img, std::string* err) {
    // undef_char: the byte unmapped characters hold. It must be reached by at most one character
    // (undef_uni), which then is known to map to it.
    std::array<int, 256> count{};
    std::array<int, 256> first{};
    for (uint32_t u = 0; u < 0x10000; ++u) {
        const std::string& s = m.from_ucs[u];
        if (s.size() > 1) {
            *err = "multi-byte code in a single-byte table";
            return false;
        }
        if (s.size() == 1) {
            uint8_t b = static_cast<uint8_t>(s[0]);
            if (count[b]++ == 0) first[b] = static_cast<int>(u);
        }
    }
    // The first choice is the substitution byte. If subchar is 3F and only U+003F maps to it,
    // undef becomes 3F and undef_uni 003F. If two characters map to 3F, the search below picks
    // another byte.
    int undef = -1;
    if (!m.subchar.empty() && count[static_cast<uint8_t>(m.subchar[0])] <= 1)
        undef = static_cast<uint8_t>(m.subchar[0]);
    // Pass 0 looks for a byte no character maps to, pass 1 for a byte used exactly once.
    for (int pass = 0; pass < 2 && undef < 0; ++pass)
        for (int b = 0; b < 256 && undef < 0; ++b)
            if (count[b] == pass) undef = b;
    if (undef < 0) {
        *err = "no byte left to mark unmapped characters";
        return false;
    }
    uint16_t undef_uni = 0;
    if (count[undef] == 1) {
        undef_uni = static_cast<uint16_t>(first[undef]);
    } else {  // any character that maps elsewhere
        bool found = false;
        for (uint32_t u = 0; u < 0x10000 && !found; ++u)
            if (m.from_ucs[u].size() == 1 && static_cast<uint8_t>(m.from_ucs[u][0]) != undef) {
                // This character's entry differs from undef, so no entry can both hold undef and
                // belong to undef_uni. Otherwise an unmapped character would pass for a mapped
                // one.
                undef_uni = static_cast<uint16_t>(u);
                found = true;
            }
        if (!found) {
            *err = "empty mapping";
            return false;
        }
    }
    for (uint32_t hi = 0; hi < 256; ++hi) {
        std::vector<uint8_t> row(kSbcsRowSize, static_cast<uint8_t>(undef));
        for (uint32_t lo = 0; lo < 256; ++lo) {
            const std::string& s = m.from_ucs[hi << 8 | lo];
            if (!s.empty()) row[lo] = static_cast<uint8_t>(s[0]);
        }
        uint16_t off;
        if (!img.AddRow(row, &off, err)) return false;
        PutLE16(img.At(kOffU2M + 2 * hi), off);
    }
    for (int b = 0; b < 256; ++b) PutLE16(img.At(kOffM2UTable + 2 * b), ToUcs(m, Bytes({b})));
    PutLE16(img.At(kOffUndefUni), undef_uni);
    *img.At(kOffUndefChar) = static_cast<uint8_t>(undef);
    return true;
}

// UCS-2 to code rows of classes 2 and 4: two bytes in output order, 0xFFFF none.
bool BuildDbcsU2M(const UcMap& m, Image& img, std::string* err) {
    for (uint32_t hi = 0; hi < 256; ++hi) {
        std::vector<uint8_t> row(kDbcsRowSize, 0xFF);
        for (uint32_t lo = 0; lo < 256; ++lo) {
            const std::string& s = m.from_ucs[hi << 8 | lo];
            if (s.empty()) continue;
            // A single byte is stored with 0 in front, 41 as 00 41, so a two-byte code starting
            // with 0 would read back as a single byte. FF FF would read as unmapped.
            if (s.size() > 2 || (s.size() == 2 && (s[0] == 0 || (s == std::string("\xFF\xFF", 2))))) {
                *err = "code the double-byte layout cannot hold";
                return false;
            }
            row[2 * lo] = s.size() == 2 ? static_cast<uint8_t>(s[0]) : 0;
            row[2 * lo + 1] = static_cast<uint8_t>(s.back());
        }
        uint16_t off;
        if (!img.AddRow(row, &off, err)) return false;
        PutLE16(img.At(kOffU2M + 2 * hi), off);
    }
    return true;
}

// Code to UCS-2 rows of classes 2 and 4: entry 0 the single bytes, each lead byte its second bytes.
bool BuildDbcsM2U(const UcMap& m, Image& img, bool stateful, std::string* err) {
    // The singles row takes slot 0 of the lead byte array, which is why the loop below starts at 1
    // and a double-byte character cannot begin with 0.
    std::vector<uint8_t> singles(kDbcsRowSize);
    for (int b = 0; b < 256; ++b) PutLE16(singles.data() + 2 * b, ToUcs(m, Bytes({b})));
    uint16_t off;
    if (!img.AddRow(singles, &off, err)) return false;
    PutLE16(img.At(kOffM2U), off);
    for (int b = 1; b < 256; ++b) {
        uint16_t entry = kNone;
        // A stateful table has no lengths per first byte, so each byte is tried as a lead and kept
        // if any pair is mapped.
        const bool lead = stateful || m.code_len[b] == 2;
        if (lead) {
            std::vector<uint8_t> row(kDbcsRowSize);
            bool any = false;
            for (int t = 0; t < 256; ++t) {
                uint16_t u = ToUcs(m, Bytes({b, t}));
                any |= u != kNone;
                PutLE16(row.data() + 2 * t, u);
            }
            // A lead byte without mapped pairs gets no row and its entry stays kNone. In class 2
            // its length of 2 is still recorded below.
            if (any && !img.AddRow(row, &entry, err)) return false;
        }
        PutLE16(img.At(kOffM2U + 2 * b), entry);
    }
    for (const auto& [seq, u] : m.to_ucs)
        if (seq.size() == 2 && seq[0] == 0) {
            *err = "double-byte character with first byte 0";
            return false;
        }
    if (!stateful) {
        if (m.code_len[0] == 2) {
            *err = "first byte 0 cannot start a double-byte character";
            return false;
        }
        // Any length other than 2, 0xFFFF included, is written as 1.
        for (int b = 0; b < 256; ++b) PutLE16(img.At(kOffCodeLen + 2 * b), m.code_len[b] == 2 ? 2 : 1);
    }
    return true;
}

// Splits a code of two or more bytes into a stem, all but its last two bytes, and a 16-bit value
// made of those two. 8E A1 B2 C3 becomes the index of stem 8E A1 and the value B2C3; a two-byte
// code has the empty stem.
bool BuildMbcs(const UcMap& m, Image& img, const std::map<std::string, uint16_t>& stems, std::string* err) {
    for (const auto& [stem, index] : stems) {
        uint8_t* s = img.At(kOffStems + static_cast<size_t>(index) * kStemSize);
        memcpy(s, stem.data(), stem.size());
        PutLE16(s + kStemBytes, static_cast<uint16_t>(stem.size()));
    }
    for (uint32_t hi = 0; hi < 256; ++hi) {
        std::vector<uint8_t> row(kMbcsU2MRowSize, 0xFF);
        for (uint32_t lo = 0; lo < 256; ++lo) {
            const std::string& s = m.from_ucs[hi << 8 | lo];
            if (s.empty()) continue;
            uint8_t* e = row.data() + 4 * lo;
            if (s.size() == 1) {
                // The stem half keeps its 0xFFFF fill, since a one-byte code has no stem.
                PutLE16(e + 2, static_cast<uint8_t>(s[0]));
                continue;
            }
            const uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(s[s.size() - 2]) << 8 |
                                                        static_cast<uint8_t>(s.back()));
            // Values below 0x100 are kept for one-byte codes.
            if (code < 0x100) {
                *err = "multi-byte code whose last two bytes read below 0x100";
                return false;
            }
            PutLE16(e, stems.at(s.substr(0, s.size() - 2)));
            PutLE16(e + 2, code);
        }
        uint16_t off;
        if (!img.AddRow(row, &off, err)) return false;
        PutLE16(img.At(kOffU2M + 2 * hi), off);
    }

    // Nodes, deepest first: a node for a prefix holds, per next byte, a value (last byte) or the
    // node of the longer prefix.
    std::function<bool(const std::string&, size_t, uint16_t*)> node = [&](const std::string& prefix,
                                                                          size_t len, uint16_t* out) -> bool {
        std::vector<uint16_t> slots(256, kNone);
        int lo = 256, hi = -1;
        for (int b = 0; b < 256; ++b) {
            std::string next = prefix + static_cast<char>(b);
            uint16_t v = kNone;
            if (next.size() == len) {
                v = ToUcs(m, next);
            } else {
                // Keys sharing a prefix are adjacent in the map, so the first key not less than
                // next starts with it if any key does. This skips empty branches instead of trying
                // every byte combination. BuildTable has checked that each key has the length its
                // first byte announces, so the recursion ends at len.
                auto it = m.to_ucs.lower_bound(next);
                if (it != m.to_ucs.end() && it->first.compare(0, next.size(), next) == 0 &&
                    !node(next, len, &v))
                    return false;
            }
            if (v != kNone) {
                slots[b] = v;
                lo = std::min(lo, b);
                hi = std::max(hi, b);
            }
        }
        if (hi < 0) {
            *out = kNone;
            return true;
        }
        // Only the span from the first to the last used byte is stored, after its count and first
        // byte. If bytes 30 to 39 are used, the node holds 10, 30 and ten values; gaps inside the
        // span stay kNone.
        std::vector<uint8_t> row(kNodeHeader + 2 * static_cast<size_t>(hi - lo + 1));
        PutLE16(row.data(), static_cast<uint16_t>(hi - lo + 1));
        PutLE16(row.data() + 2, static_cast<uint16_t>(lo));
        for (int b = lo; b <= hi; ++b) PutLE16(row.data() + kNodeHeader + 2 * (b - lo), slots[b]);
        return img.AddRow(row, out, err);
    };
    for (int b = 0; b < 256; ++b) {
        const uint16_t len = m.code_len[b];
        PutLE16(img.At(kOffCodeLen + 2 * b), len);
        uint16_t entry = kNone;
        // For a one-byte character the entry is the UCS-2 value itself, for longer ones a node
        // offset; the length written above tells them apart.
        if (len == 1) {
            entry = ToUcs(m, Bytes({b}));
        } else if (len != kNone) {
            if (len == 0 || len > kMaxCodeLen) {
                *err = "character length out of range";
                return false;
            }
            if (!node(Bytes({b}), len, &entry)) return false;
        }
        PutLE16(img.At(kOffM2U + 2 * b), entry);
    }
    return true;
}

}  // namespace

// Checks the record, sizes the fixed area, then lets the builder of the class fill it and append
// rows. *out is assigned only on success.
bool BuildTable(const UcMap& m, std::vector<uint8_t>* out, std::string* err) {
    // The builders index from_ucs by every 16-bit value without checking. A NUL inside subchar
    // would end it early in its zero-terminated field.
    if (m.from_ucs.size() != 0x10000 || m.subchar.size() >= kSubcharField ||
        m.subchar.find('\0') != std::string::npos) {
        *err = "bad mapping record";
        return false;
    }
    for (const auto& [seq, u] : m.to_ucs) {
        if (seq.empty() || u == kNone) {
            *err = "bad to-UCS entry";
            return false;
        }
        const size_t first_len = m.code_len[static_cast<uint8_t>(seq[0])];
        // Class 2 takes the length from the first byte: with code_len[0x81] == 2, 81 40 is
        // accepted and 81 alone refused. Class 4 allows both lengths for any byte, because the
        // shift mode decides.
        const bool ok = m.cls == 1   ? seq.size() == 1
                        : m.cls == 4 ? seq.size() <= 2
                        : m.cls == 2 ? seq.size() == (first_len == 2 ? 2u : 1u)
                                     : seq.size() == first_len;
        if (!ok) {
            *err = "byte sequence of the wrong length for its class";
            return false;
        }
    }

    std::map<std::string, uint16_t> stems;
    size_t fixed;
    switch (m.cls) {
        case 1:
            fixed = kMinSizeSbcs;
            break;
        case 2:
            fixed = kMinSizeDbcs;
            break;
        case 4:
            fixed = kMinSizeStateful;
            break;
        case 3: {
            // Stems are gathered before the image exists, because their number sets the size of
            // the fixed area.
            for (const std::string& s : m.from_ucs) {
                if (s.size() > kMaxCodeLen) {
                    *err = "code longer than a stem and two bytes";
                    return false;
                }
                if (s.size() >= 2) stems.emplace(s.substr(0, s.size() - 2), 0);
            }
            uint16_t i = 0;
            // Indexes follow map order: the codes 81 40 and 8E A1 B2 C3 give the empty stem index
            // 0 and 8E A1 index 1.
            for (auto& [stem, index] : stems) index = i++;
            fixed = kOffStems + stems.size() * kStemSize;
            break;
        }
        default:
            *err = "unknown class";
            return false;
    }

    Image img(fixed);
    PutHeader(m, img.At(0));
    bool ok = false;
    switch (m.cls) {
        case 1:
            ok = BuildSbcs(m, img, err);
            break;
        case 2:
            ok = BuildDbcsU2M(m, img, err) && BuildDbcsM2U(m, img, false, err);
            break;
        case 3:
            ok = BuildMbcs(m, img, stems, err);
            break;
        case 4:
            ok = BuildDbcsU2M(m, img, err) && BuildDbcsM2U(m, img, true, err);
            break;
    }
    if (!ok) return false;
    std::vector<uint8_t>& bytes = img.Bytes();
    // Has to wait until the last row is in, since each new row changes the size.
    PutLE32(bytes.data() + kOffSize, static_cast<uint32_t>(bytes.size()));
    *out = std::move(bytes);
    return true;
}

}  // namespace uctab
