// Writes conversion tables in the binary layout of src/iconv/ybucfmt.h from a mapping held in
// memory. Used by the table generator and by tests that need a table of their own; knows nothing
// about where the mapping came from.
#ifndef UCTABWRITE_H
#define UCTABWRITE_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace uctab {

// A code set's mapping. Byte sequences are held as std::string of raw bytes; a stateful table's
// sequences carry no shift codes (one byte: single-byte mode, two bytes: double-byte mode).
struct UcMap {
    uint16_t cls = 1;     // table class 1-4
    std::string cs_name;  // recorded in the header only
    std::string subchar;  // default substitution bytes (no NUL inside)
    std::vector<std::string> from_ucs = std::vector<std::string>(0x10000);  // per UCS-2 unit; empty: none
    std::map<std::string, uint16_t> to_ucs;                                 // byte sequence -> UCS-2
    // Classes 2 and 3: the length of the characters each first byte starts; 0xFFFF for a byte
    // that starts none (class 3; class 2 treats it as a one-byte character without a mapping).
    std::array<uint16_t, 256> code_len{};
};

// Builds the table file image. False, with the reason in *err, when the mapping does not fit the
// layout (rows beyond reach of a 16-bit offset, a sequence the class cannot hold, ...).
bool BuildTable(const UcMap& map, std::vector<uint8_t>* out, std::string* err);

}  // namespace uctab

#endif  // UCTABWRITE_H
