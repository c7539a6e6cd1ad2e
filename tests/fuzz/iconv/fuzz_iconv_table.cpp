// A conversion table file and a code page list from the input, loaded by the start-up and the table
// loader as an installation's files are. The list is read or refused as a whole; its names are
// found as its last entries give them. The loader takes the table exactly when its size field is
// the file's size and the table check passes; a table it takes converts arbitrary text both ways
// (with modifiers from the input, also through the pair and the UTF-8 cores) without reading
// outside the table (the loaded image is moved to a block of its exact size), with the same result
// in one call and in output pieces.
//
// Input: flags \0 modifiers \0 code page list \0 text \0 table file.
//   flags[0]: bit 0 put the modifiers after the table's name, bit 1 the text also through the pair
//             with UTF-8, bit 2 keep the table's size field as it is (else it is set to the file's
//             length, so that mutations reach the checks behind it); flags[1..8]: seed of the
//             piece sizes; flags[9]: their largest size.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "iconv/iconvfuzz.h"
#include "kelfuzz.h"
#include "keliconv.h"
#include "keliconvp.h"
#include "ybiconv.h"
#include "ybiconvp.h"
#include "ybucfmt.h"

namespace {

constexpr const char* kTable = "FUZZ";

// The list rule read plainly: the last entry of a page with a name wins; names are found
// case-blind, the last match winning.
void CheckNames(ZabIconvStartupHandle s) {
    const ZabIconvCpCsArray& list = s->array;
    for (int i = 0; i < list.cpcs_num && i < 32; ++i) {
        const ZabIconvCpCs& e = list.cpcs[i];
        KELFUZZ_CHECK(std::strlen(e.cs) <= ZABICONV_CS_LEN, "a name of %zu bytes", std::strlen(e.cs));
        char cs[ZABICONV_CS_SIZE];
        const ZabIconvRC rc = ZabICONV_CodePageToCodeSet(s, e.cp, cs);
        const ZabIconvCpCs* last = nullptr;
        for (int k = 0; k < list.cpcs_num; ++k)
            if (list.cpcs[k].cp == e.cp && list.cpcs[k].cs[0] != '\0') last = &list.cpcs[k];
        if (last != nullptr)
            KELFUZZ_CHECK(rc == ZABICONV_OKAY && std::strcmp(cs, last->cs) == 0, "name of %u", e.cp);
        if (e.cs[0] != '\0') {
            ZabIconvCP want = 0;
            for (int k = 0; k < list.cpcs_num; ++k)
                if (yb_stricmp(list.cpcs[k].cs, e.cs) == 0) want = list.cpcs[k].cp;
            KELFUZZ_CHECK(ZabICONV_CodeSetToCodePage(s, e.cs) == want, "page of '%s'", e.cs);
        }
    }
}

struct Startup {
    ZabIconvStartupHandle h = nullptr;
    ~Startup() { ZabICONV_Shutdown(h); }
};

struct Closer {
    ZabIconvStartupHandle h;
    ybiconv_t cd;
    ~Closer() {
        if (cd != YBICONV_FAILED) KELFUZZ_CHECK(ybiconv_close(h, cd) == 0, "close failed");
    }
};

template <class Piece>
void Convert(ZabIconvStartupHandle s, const std::string& tgt, const std::string& src, const std::string& text,
             Piece piece) {
    errno = 0;
    Closer c{s, ybiconv_open(s, tgt.c_str(), src.c_str())};
    if (c.cd == YBICONV_FAILED) {
        KELFUZZ_CHECK(errno == EINVAL || errno == ENOMEM, "open '%s' from '%s': errno %d", tgt.c_str(),
                      src.c_str(), errno);
        return;
    }
    const iconvfuzz::Run one = iconvfuzz::OneShot(c.cd, text, 34 * text.size() + 64);
    KELFUZZ_CHECK(one.err != E2BIG, "ran out of room to spare");
    ybiconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    const iconvfuzz::Run cut = iconvfuzz::Pieces(c.cd, text, piece);
    KELFUZZ_CHECK(cut.out == one.out && cut.err == one.err && cut.consumed == one.consumed,
                  "'%s' from '%s': in pieces %zu bytes (errno %d), at once %zu (errno %d)", tgt.c_str(),
                  src.c_str(), cut.out.size(), cut.err, one.out.size(), one.err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 5);
    const std::string mods = kelfuzz::CText(in[1]);
    const std::string& list = in[2];
    const std::string& text = in[3];
    std::string image = in[4];
    if ((in.Flag(0) & 4) == 0 && image.size() >= 4) {
        uint8_t size_field[4];
        ybuc::PutLE32(size_field, static_cast<uint32_t>(image.size()));
        image.replace(0, 4, reinterpret_cast<const char*>(size_field), 4);
    }
    const kelfuzz::TempDirectory& dir = kelfuzz::TempDir();
    kelfuzz::WriteFile(dir.File("kelcpcs.cfg"), list);
    std::error_code ec;
    std::filesystem::create_directory(dir.File("uconvtab"), ec);
    const std::string path = dir.File("uconvtab/") + kTable;
    kelfuzz::WriteFile(path, image);

    Startup s;
    const ZabIconvRC rc = ZabICONV_Startup(&s.h, dir.path().c_str());
    if (rc != ZABICONV_OKAY) {
        KELFUZZ_CHECK(s.h == nullptr && (rc == ZABICONV_FAILED || rc == ZABICONV_MEMORY), "start-up: %d", rc);
        return 0;
    }
    CheckNames(s.h);

    // The loader against the check on a block of the file's exact size.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size() == 0 ? 1 : image.size()]);
    std::memcpy(exact.get(), image.data(), image.size());
    const bool sized =
        image.size() >= ybuc::kHeaderSize && ybuc::GetLE32(exact.get() + ybuc::kOffSize) == image.size();
    const bool good = sized && ybucCheckTable(exact.get(), image.size()) == UC_OK;
    _uc_table_rec* entry = nullptr;
    const int loaded = getUcTable(s.h, path.c_str(), &entry);
    KELFUZZ_CHECK((loaded == UC_OK) == good, "the loader says %d, the table is %s", loaded,
                  good ? "good" : "bad");
    if (loaded != UC_OK) {
        KELFUZZ_CHECK(entry == nullptr && s.h->_uc_table_anchor == nullptr, "a refused table stayed");
        return 0;
    }
    // Conversions read the table through this entry: from now on it is the exact block.
    entry->table = exact.get();

    uint64_t seed = 0;
    for (size_t i = 1; i < 9; ++i) seed = (seed << 8) | in.Flag(i);
    iconvfuzz::PieceSizes piece(seed, in.Flag(9) % 64 + 1);
    const std::string tgt = (in.Flag(0) & 1) != 0 ? std::string(kTable) + "@" + mods : std::string(kTable);
    Convert(s.h, tgt, "UCS-2", text, piece);
    Convert(s.h, "UCS-2", kTable, text, piece);
    if ((in.Flag(0) & 2) != 0) {
        Convert(s.h, "UTF-8", kTable, text, piece);
        Convert(s.h, tgt, "UTF-8", text, piece);
    }
    KELFUZZ_CHECK(entry->used_count == 1, "converters left %d uses", entry->used_count - 1);
    KELFUZZ_CHECK(freeUcTable(s.h, entry) == UC_OK && s.h->_uc_table_anchor == nullptr,
                  "the table stayed cached");
    return 0;
}
