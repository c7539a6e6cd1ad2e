// Large-object descriptors: the reader on hostile bytes, whole and one byte at a time (the same
// verdict and the same record); a descriptor it accepts is written again, and the written form reads
// back as the same record, and writing settles on the same bytes.
//
// Input: the descriptor's bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "iconv/iconvfuzz.h"
#include "kelcslo.h"
#include "kelfuzz.h"

namespace {

std::string Hex(const char* p) {
    if (p == nullptr) return "-";
    std::string s;
    char b[3];
    for (; *p != '\0'; ++p) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*p));
        s += b;
    }
    return s;
}

// The record as the writer keeps it: pages the writer leaves out (no values, no identifier) are
// left out here too. Texts are C texts, so an identifier that begins with a NUL byte is written as
// an empty one, which reads back as none: both count as no identifier.
std::string Dump(const ZabLargeObject* lo) {
    std::string s;
    char line[96];
    std::snprintf(line, sizeof line, "head %u %u %u %u %u\n", lo->version, lo->page_info_cpgid, lo->pages,
                  lo->pages_seg, lo->segs_num);
    s += line;
    for (uint32_t i = 0; lo->segs_num >= 2 && i < lo->segs_num - 1; ++i) {
        const ZabLargeObjectSegment& e = lo->seg[i / lo->segs_per_array][i % lo->segs_per_array];
        std::snprintf(line, sizeof line, "seg %u %u ", e.comp_off, e.comp_len);
        s += line + Hex(e.name) + "\n";
    }
    for (uint32_t i = 0; i < lo->idx_names_num; ++i) s += "idx " + Hex(lo->idx_names[i].name) + "\n";
    const bool with_id = (lo->version & ZAB_LO_VERSION_PAGE_ID) != 0;
    for (uint32_t i = 0; i < lo->page_info_num; ++i) {
        const ZabLargeObjectPageInfo& p =
            lo->page_info[i / lo->page_info_per_array][i % lo->page_info_per_array];
        const bool has_id = with_id && p.page_id != nullptr && p.page_id[0] != '\0';
        if (p.val_num == 0 && !has_id) continue;
        std::snprintf(line, sizeof line, "page %u %u ", p.page_num, p.val_num);
        s += line + (has_id ? Hex(p.page_id) : std::string("-")) + "\n";
        for (uint32_t v = 0; v < p.val_num; ++v) {
            std::snprintf(line, sizeof line, "val %u %u ", p.val[v].id, p.val[v].level);
            s += line + Hex(p.val[v].value) + "\n";
        }
    }
    return s;
}

// Reads bytes whole (piece 0) or in pieces of the given size; the record, or null with the code.
ZabCS Read(const std::string& bytes, size_t piece, ZabLargeObject** lo) {
    ZabIconvStartupHandle startup = iconvfuzz::Startup(false);
    *lo = nullptr;
    if (piece == 0) piece = bytes.size();
    size_t pos = 0;
    bool first = true;
    while (first || pos < bytes.size()) {
        const size_t n = std::min(piece, bytes.size() - pos);
        const ZabCS rc = ZabCS_DocGetLargeObject(startup, bytes.data() + pos, n, first ? 1 : 0, lo);
        first = false;
        pos += n;
        if (rc != ZABCS_OKAY) {
            KELFUZZ_CHECK(*lo == nullptr, "a failed read (%d) kept its record", rc);
            return rc;
        }
    }
    return ZabCS_DocEndLargeObject(lo);
}

ZabCS Write(ZabLargeObject* lo, std::string* out) {
    out->clear();
    return ZabCS_DocPutLargeObject(iconvfuzz::Startup(false), lo, out,
                                   [](void* pri, char* buf, uint32_t len) {
                                       static_cast<std::string*>(pri)->append(buf, len);
                                       return 0;
                                   });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    ZabLargeObject* whole = nullptr;
    const ZabCS rc_whole = Read(bytes, 0, &whole);
    ZabLargeObject* bytewise = nullptr;
    const ZabCS rc_bytewise = Read(bytes, 1, &bytewise);
    KELFUZZ_CHECK(rc_whole == rc_bytewise, "whole read %d, byte by byte %d", rc_whole, rc_bytewise);
    if (rc_whole != ZABCS_OKAY) {
        KELFUZZ_CHECK(whole == nullptr && bytewise == nullptr, "a refused descriptor kept its record");
        return 0;
    }
    const std::string dump = Dump(whole);
    KELFUZZ_CHECK(dump == Dump(bytewise), "byte by byte read\n%s\nwhole\n%s", Dump(bytewise).c_str(),
                  dump.c_str());
    ZabCS_LargeObjectFree(bytewise, 1);

    std::string written;
    const ZabCS rc_put = Write(whole, &written);
    if (rc_put != ZABCS_OKAY) {
        // Only a record the writer cannot describe is refused, and then nothing is written.
        KELFUZZ_CHECK(rc_put == ZABCS_FAILED && written.empty(), "write failed with %d after %zu bytes",
                      rc_put, written.size());
        ZabCS_LargeObjectFree(whole, 1);
        return 0;
    }
    ZabLargeObject* again = nullptr;
    const ZabCS rc_again = Read(written, 0, &again);
    KELFUZZ_CHECK(rc_again == ZABCS_OKAY, "the written descriptor is refused (%d)", rc_again);
    KELFUZZ_CHECK(Dump(again) == dump, "read back\n%s\nfirst read\n%s", Dump(again).c_str(), dump.c_str());
    // From the second writing on the bytes are fixed: the first may still hold a page whose
    // identifier was cut to nothing, which the next reading drops.
    std::string rewritten;
    KELFUZZ_CHECK(Write(again, &rewritten) == ZABCS_OKAY, "the record read back cannot be written");
    ZabLargeObject* third = nullptr;
    KELFUZZ_CHECK(Read(rewritten, 0, &third) == ZABCS_OKAY && Dump(third) == dump,
                  "the second writing reads back otherwise");
    std::string third_bytes;
    KELFUZZ_CHECK(Write(third, &third_bytes) == ZABCS_OKAY && third_bytes == rewritten,
                  "written again differs (%zu bytes, before %zu)", third_bytes.size(), rewritten.size());
    ZabCS_LargeObjectFree(third, 1);
    ZabCS_LargeObjectFree(again, 1);
    ZabCS_LargeObjectFree(whole, 1);
    return 0;
}
