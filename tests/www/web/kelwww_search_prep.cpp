// Prepares a built sample archive for the search-page web tests (see kelwww_search_prep.h):
// kelwww_search_prep <sample dir>. Exit status 0, else 1 with the failed step on standard error.
#include <stdio.h>

#include <string>

#include "../kelwww_search_prep.h"
#include "keliconv.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <sample dir>\n", argv[0]);
        return 1;
    }
    KelSampleInfo info{};
    if (KelSample_Locate(argv[1], &info) != 0) return 1;
    ZabIconvStartupHandle iconv = nullptr;
    ZabICONV_Startup(&iconv, nullptr);
    const std::string failed = kelwww_search_prep::Prepare(info, iconv);
    ZabICONV_Shutdown(iconv);
    if (!failed.empty()) fprintf(stderr, "%s: %s\n", argv[0], failed.c_str());
    return failed.empty() ? 0 : 1;
}
