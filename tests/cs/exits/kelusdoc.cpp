// Stand-in DOCSRCH exit: records its call; found when the file holds the first condition's text;
// a file that cannot be read fails with 2.
#include <fstream>
#include <iterator>
#include <string>

#include "exit_log.h"
#include "kelexits.h"

extern "C" int DOCSRCH(ZabIconvStartupHandle iconv_startup_hndl, ZabApplGroup* appl_grp, ZabAppl* appl,
                       ZabTextSearch* text, const char* file_name, int* found) {
    using kel_test_exit::Str;
    std::string conds;
    for (const ZabTextSearch* t = text; t != nullptr; t = t->next)
        conds += (conds.empty() ? "" : "|") + Str(t->str);
    kel_test_exit::Record("DOCSRCH ag=" + (appl_grp != nullptr ? Str(appl_grp->name) : "<null>") +
                          " appl=" + (appl != nullptr ? Str(appl->name) : "<null>") + " text=" + conds +
                          " file=" + Str(file_name) +
                          " iconv=" + (iconv_startup_hndl != nullptr ? "set" : "null"));
    std::ifstream in(file_name != nullptr ? file_name : "", std::ios::binary);
    if (!in) return 2;
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *found = text != nullptr && text->str != nullptr && body.find(text->str) != std::string::npos ? 1 : 0;
    return 0;
}
