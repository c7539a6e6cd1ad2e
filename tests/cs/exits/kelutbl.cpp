// Stand-in TBLSPCRT exit: records its call; the table space "bad" fails with 7.
#include <cstring>
#include <string>

#include "exit_log.h"
#include "kelexits.h"

#ifndef KEL_TEST_NO_ENTRY
extern "C" int TBLSPCRT(ZabCSXitApplGroup* ag, const char* tblspace) {
    using kel_test_exit::Str;
    kel_test_exit::Record("TBLSPCRT ag=" + Str(ag->name) + " agid=" + std::to_string(ag->agid) +
                          " agid_name=" + Str(ag->agid_name) + " tblspace=" + Str(tblspace));
    return tblspace != nullptr && std::strcmp(tblspace, "bad") == 0 ? 7 : 0;
}
#else
// The same library without its entry point.
extern "C" int TBLSPCRT_MISSING(void) {
    return 0;
}
#endif
