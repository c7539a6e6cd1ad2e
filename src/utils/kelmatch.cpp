// The wildcard matcher behind LIKE conditions and hit-value filters.
//
// The pattern is compiled into a row of elements: a Star (any run of bytes), a Question (a run of
// 0 to max bytes, from a run of '_' or '?'), a Character (one literal byte) and the closing EOE.
// A Star or a Question is always followed by a Character or by the EOE.
//
// Matching runs all ways through the pattern at once instead of backing up: after each subject
// byte, every "point" between two elements records whether the elements before it can match the
// bytes read so far. That finds every match the pattern allows, needs no recursion, and takes at
// most (elements x subject bytes) steps whatever the pattern. Three facts keep the common case
// fast: once the point after a Star is reached it stays reached, so nothing in front of it matters
// any more; no point above the highest one reached can change; and while only the point behind a
// Star is reached, the subject can be scanned for the whole run of literals that follows it.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "kelutil.h"

namespace {

enum clss : unsigned char { Star = 0, Question = 1, Character = 2, EOE = 3 };

constexpr size_t kNone = static_cast<size_t>(-1);

struct exp_ele {
    clss type;
    char c;           // Character: the byte
    size_t max;       // Question: how many one-byte wildcards the run holds
    size_t entry;     // Question: the latest subject offset at which the point before it was reached
    bool reached;     // the point before this element: the elements in front match the bytes read
    const char* src;  // Character: where it stands in the pattern
    size_t run;       // Character: how many Characters in a row start here (so src[0..run) are they)
};

// Patterns of up to this many elements are compiled on the stack; longer ones on the heap.
constexpr size_t kMaxElements = 263;

bool IsStar(char c) {
    return c == '%' || c == '*';
}
bool IsOne(char c) {
    return c == '_' || c == '?';
}
bool IsWild(char c) {
    return IsStar(c) || IsOne(c);
}

// Compiles pattern s into out, writing at most cap elements and the EOE when they fit; returns
// the number of elements in front of the EOE.
size_t make_exp(const char* s, exp_ele* out, size_t cap) {
    size_t n = 0;
    auto put = [&](clss type, char c, size_t max) {
        if (n < cap) out[n] = exp_ele{type, c, max, kNone, false, s, 0};
        ++n;
    };
    while (*s != '\0') {
        if (IsOne(*s)) {
            const char* end = s;
            while (IsOne(*end)) ++end;
            if (!IsStar(*end)) {  // a plain run of one-byte wildcards
                put(Question, '\0', static_cast<size_t>(end - s));
                s = end;
                continue;
            }
        }
        if (IsWild(*s)) {  // a run of wildcards that holds a star matches any run of bytes
            put(Star, '\0', 0);
            while (IsWild(*s)) ++s;
            continue;
        }
        put(Character, *s, 0);
        ++s;
    }
    if (n < cap) {
        out[n] = exp_ele{EOE, '\0', 0, kNone, false, s, 0};
        for (size_t k = n; k-- > 0;)
            if (out[k].type == Character) out[k].run = 1 + out[k + 1].run;
    }
    return n;
}

// The first occurrence of run[0..n) in subj at or after offset from, or null. The first byte is
// looked for with the library's scan and the rest compared in place; when those compares have cost
// more than the bytes passed, a linear-time substring search takes over, so no subject byte is
// looked at more than a few times. len is the subject's length once known, else kNone.
const char* FindRun(const char* subj, size_t from, const char* run, size_t n, size_t& len) {
    const char* p = subj + from;
    size_t wasted = 0;
    for (;;) {
        const char* q = std::strchr(p, run[0]);
        if (q == nullptr || n == 1) return q;
        size_t k = 1;
        while (k < n && q[k] == run[k]) ++k;  // the subject's NUL ends this: run holds none
        if (k == n) return q;
        p = q + 1;
        wasted += k;
        if (wasted > static_cast<size_t>(p - subj) - from + 64) {
            if (len == kNone) len = static_cast<size_t>(p - subj) + std::strlen(p);
            return static_cast<const char*>(memmem(p, len - static_cast<size_t>(p - subj), run, n));
        }
    }
}

// Element k leads from point k to point k + 1; e[count] is the EOE, which holds the last point.
int Match(exp_ele* e, size_t count, const char* subj) {
    e[0].reached = true;
    size_t lo = 0;       // the first element that still matters (behind the last Star passed)
    size_t top = 0;      // the highest point reached
    size_t len = kNone;  // the subject's length, once a scan needs it
    for (size_t j = 0;; ++j) {
        // Bytes read: j. Point lo is the start (reached only before any byte) or sticky behind a Star.
        bool old_here = e[lo].reached;
        if (lo == 0) e[0].reached = (j == 0);
        bool alive = e[lo].reached;
        size_t new_top = lo;
        for (size_t k = lo; k < count && k <= top; ++k) {
            exp_ele& x = e[k];
            const bool old_next = e[k + 1].reached;
            bool v = false;
            switch (x.type) {
                case Character:
                    v = old_here && j > 0 && subj[j - 1] == x.c;
                    break;
                case Star:
                    v = x.reached;
                    if (v) lo = k + 1;
                    break;
                case Question:
                    if (x.reached) x.entry = j;
                    v = x.entry != kNone && j - x.entry <= x.max;
                    break;
                case EOE:
                    break;
            }
            e[k + 1].reached = v;
            if (v) {
                alive = true;
                new_top = k + 1;
                if (k + 1 > top) top = k + 1;  // lets a Star or Question behind it see it now
            }
            old_here = old_next;
        }
        if (lo == count && count > 0) return 1;  // a Star at the end takes the rest of the subject
        if (!alive) return 0;
        top = new_top;
        if (subj[j] == '\0') return e[count].reached ? 1 : 0;
        // Only the point behind a Star is reached: nothing changes before the run of literals
        // behind it occurs whole, so go straight to its next occurrence. The scan never goes back,
        // and the bytes it passes are read once. A run with a Star behind it is taken at its first
        // occurrence, which leaves only the point behind that Star reached.
        while (lo > 0 && top == lo && e[lo].type == Character) {
            const char* next = FindRun(subj, j, e[lo].src, e[lo].run, len);
            if (next == nullptr) return 0;
            const size_t after = lo + e[lo].run;
            if (e[after].type != Star) {
                j = static_cast<size_t>(next - subj);
                break;
            }
            j = static_cast<size_t>(next - subj) + e[lo].run;  // bytes read: through the run
            lo = top = after + 1;
            e[lo].reached = true;
            if (lo == count) return 1;
            if (subj[j] == '\0') return 0;  // a literal is still wanted
        }
    }
}

}  // namespace

extern "C" int ZabUTIL_Substring(const char* s, const char* n) {
    if (s == nullptr || n == nullptr) return 0;
    exp_ele local[kMaxElements + 1];
    size_t count = make_exp(s, local, kMaxElements + 1);
    if (count <= kMaxElements) return Match(local, count, n);
    // A pattern too long for the stack array is compiled on the heap; without memory it cannot
    // be tried, which reads as no match.
    std::unique_ptr<exp_ele[]> heap(new (std::nothrow) exp_ele[count + 1]);
    if (!heap) return 0;
    count = make_exp(s, heap.get(), count + 1);
    return Match(heap.get(), count, n);
}
