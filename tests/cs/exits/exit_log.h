// Shared by the stand-in exit libraries: each call is appended as one line to the file named by
// KEL_TEST_EXIT_LOG, so that a test can see what reached the exit.
#ifndef KEL_TEST_EXIT_LOG_H
#define KEL_TEST_EXIT_LOG_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel_test_exit {

inline void Record(const std::string& line) {
    const char* path = std::getenv("KEL_TEST_EXIT_LOG");
    if (path == nullptr || *path == '\0') return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

inline std::string Str(const char* s) {
    return s != nullptr ? s : "<null>";
}

}  // namespace kel_test_exit

#endif
