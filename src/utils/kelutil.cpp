// Stopwatch, trailing-blank cutting and the small character helper of the runtime library.

#include <cstdint>
#include <cstring>

#include "kelutil.h"

// The stopwatch holds the time of day as ZabOS_ftime gives it, so a reading is an ordinary
// kelos_timeb that callers may also fill or show themselves.
extern "C" void ZabUTIL_StartTime(ZabUtilTimeVal* t) {
    if (t == nullptr) return;
    std::memset(t, 0, sizeof *t);
    ZabOS_ftime(t);
}

extern "C" double ZabUTIL_StopTime(const ZabUtilTimeVal* t) {
    if (t == nullptr) return 0.0;
    ZabUtilTimeVal now;
    ZabUTIL_StartTime(&now);
    const int64_t ms = (static_cast<int64_t>(now.time) - static_cast<int64_t>(t->time)) * 1000 +
                       (static_cast<int64_t>(now.millitm) - static_cast<int64_t>(t->millitm));
    return static_cast<double>(ms) / 1000.0;
}

extern "C" char* ZabUTIL_StripTrailingSpaces(char* s) {
    if (s == nullptr) return s;
    size_t len = std::strlen(s);
    while (len > 0 && s[len - 1] == ' ') --len;
    s[len] = '\0';
    return s;
}

extern "C" char ZabUTIL_GetNextChar(int c) {
    return static_cast<char>(static_cast<unsigned>(c) + 1u);
}
