// Stand-in DOCXTRAC exit: records its call and copies the input file to the output file; a file
// that cannot be read or written fails with 3.
#include <fstream>
#include <string>

#include "exit_log.h"
#include "kelexits.h"

extern "C" int DOCXTRAC(ZabIconvStartupHandle iconv_startup_hndl, ZabApplGroup* appl_grp, ZabAppl* appl,
                        const char* pages, const char* in_file, const char* out_file) {
    using kel_test_exit::Str;
    kel_test_exit::Record("DOCXTRAC ag=" + (appl_grp != nullptr ? Str(appl_grp->name) : "<null>") +
                          " appl=" + (appl != nullptr ? Str(appl->name) : "<null>") + " pages=" + Str(pages) +
                          " in=" + Str(in_file) + " out=" + Str(out_file) +
                          " iconv=" + (iconv_startup_hndl != nullptr ? "set" : "null"));
    if (in_file == nullptr || out_file == nullptr) return 3;
    std::ifstream in(in_file, std::ios::binary);
    std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
    if (!in || !out) return 3;
    out << in.rdbuf();
    return out ? 0 : 3;
}
