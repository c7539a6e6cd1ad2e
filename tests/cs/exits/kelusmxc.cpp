// Stand-in SMEXTCAC exit: serves <KEL_TEST_SMXC_DIR>/<agid_name>/<object name> and records the
// fields it was handed; a missing file fails with 4.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_log.h"
#include "kelexits.h"

namespace {

// Turns a field into text for the log. The type letter tells which union member is set, so only
// that one may be read; a type without a case, such as 0, gives "-".
std::string Value(const ZabCSXitField& f) {
    char b[64];
    switch (f.type) {
        case 'B':
            std::snprintf(b, sizeof b, "%lld", static_cast<long long>(f.u.b));
            return b;
        case 'D':
            // Two decimals keep the record predictable: 12.5 becomes "12.50". A number too long
            // for b is cut by snprintf.
            std::snprintf(b, sizeof b, "%.2f", f.u.d);
            return b;
        case 'I':
            std::snprintf(b, sizeof b, "%ld", f.u.i);
            return b;
        case 'N':
            std::snprintf(b, sizeof b, "%d", f.u.n);
            return b;
        case 'S':
            return kel_test_exit::Str(f.u.str);
        default:
            return "-";
    }
}

}  // namespace

extern "C" int SMEXTCAC(ZabCSXitApplGroup* ag, ZabCSXitDoc* doc, char** data, unsigned long* data_len) {
    // The name is measured within its array, so one that fills it without a terminator is still
    // read correctly.
    const std::string name(doc->doc_hndl.name, strnlen(doc->doc_hndl.name, sizeof doc->doc_hndl.name));
    std::string seen = "SMEXTCAC ag=" + kel_test_exit::Str(ag->name) + " agid=" + std::to_string(ag->agid) +
                       " agid_name=" + kel_test_exit::Str(ag->agid_name) + " doc=" + name +
                       " off=" + std::to_string(doc->doc_hndl.doc_off) +
                       " len=" + std::to_string(doc->doc_hndl.doc_len) +
                       " comp=" + std::to_string(doc->doc_hndl.comp_off) + "/" +
                       std::to_string(doc->doc_hndl.comp_len) + " fields=";
    for (int i = 0; i < doc->doc_flds.flds_num; ++i) {
        const ZabCSXitField& f = doc->doc_flds.flds[i];
        seen += std::string(i > 0 ? "," : "") + f.db_name + ":" +
                (f.type != 0 ? std::string(1, f.type) : "0") + "=" + Value(f);
    }
    // Recorded before the file is looked for, so a call that fails with 4 leaves its line as well.
    kel_test_exit::Record(seen);
    const char* dir = std::getenv("KEL_TEST_SMXC_DIR");
    if (dir == nullptr) return 4;
    // A null agid_name becomes the directory name "<null>" through Str, so the path can be built
    // without a null check.
    FILE* f =
        std::fopen((std::string(dir) + "/" + kel_test_exit::Str(ag->agid_name) + "/" + name).c_str(), "rb");
    if (f == nullptr) return 4;
    std::string bytes;
    char buf[4096];
    // Reads until fread returns 0, so the file may be larger than buf; the last piece is appended
    // with its real length.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    *data = static_cast<char*>(std::malloc(bytes.size() + 1));
    // The extra byte requested keeps the size above zero. For an empty file malloc(0) might return
    // null, which would be taken here for lack of memory.
    if (*data == nullptr) return 9;
    std::memcpy(*data, bytes.data(), bytes.size());
    *data_len = bytes.size();
    // The block from malloc is not freed here but left to the caller. Only this path sets
    // data_len, to the file's size without the extra byte.
    return 0;
}
