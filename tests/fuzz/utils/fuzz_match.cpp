// The wildcard matcher: pattern and subject from the input, the answer compared with a plain
// dynamic-programming reading of the documented rules.
//
// Input: pattern \0 subject.
#include <string>
#include <vector>

#include "kelfuzz.h"
#include "kelutil.h"

namespace {

bool IsStar(char c) {
    return c == '%' || c == '*';
}
bool IsOne(char c) {
    return c == '_' || c == '?';
}

// '%' and '*' are any run of bytes, a run of k '_' or '?' is 0 to k bytes, and a run of wildcards
// that holds a star is any run; every other byte is itself.
bool Reference(const std::string& p, const std::string& s) {
    const size_t n = s.size();
    std::vector<char> cur(n + 1, 0), next(n + 1);
    cur[0] = 1;  // cur[j]: the pattern read so far matches the first j bytes
    for (size_t i = 0; i < p.size();) {
        size_t end = i;
        bool star = false;
        while (end < p.size() && (IsStar(p[end]) || IsOne(p[end]))) star |= IsStar(p[end++]);
        if (end == i) {  // a literal byte
            next.assign(n + 1, 0);
            for (size_t j = 0; j < n; ++j) next[j + 1] = cur[j] && s[j] == p[i];
            ++i;
        } else if (star) {
            char any = 0;
            for (size_t j = 0; j <= n; ++j) next[j] = any |= cur[j];
            i = end;
        } else {  // 0 to k bytes
            const size_t k = end - i;
            size_t live = 0;  // reached points among cur[j - k .. j]
            for (size_t j = 0; j <= n; ++j) {
                live += cur[j];
                if (j > k) live -= cur[j - k - 1];
                next[j] = live > 0;
            }
            i = end;
        }
        cur.swap(next);
    }
    return cur[n] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 2);
    const std::string pattern = kelfuzz::CText(in[0]);
    const std::string subject = kelfuzz::CText(in[1]);
    const int got = ZabUTIL_Substring(pattern.c_str(), subject.c_str());
    const bool want = Reference(pattern, subject);
    KELFUZZ_CHECK(got == (want ? 1 : 0), "'%s' on '%s' gives %d", pattern.c_str(), subject.c_str(), got);
    return 0;
}
