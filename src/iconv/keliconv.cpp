// Code-page conversion: the process-wide start-up handle with its code page list, the code page
// classes and names, and converters between two code pages in one step or two through a pivot.
// Every step runs on the converter framework (ybiconv.h); a step that cannot be opened while
// errors are ignored uses the built-in tables instead.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <strings.h>

#include "kelcfg.h"
#include "kelicvcls.h"
#include "keliconvp.h"
#include "ybiconvp.h"
#include "kelos.h"

namespace {

// The two pivots of a two-step conversion. Both are tested by the class functions below, so the
// pivot of a step also decides how its output buffer is sized.
constexpr ZabIconvCP kUcs2 = 13488;
constexpr ZabIconvCP kUtf8 = 1208;

// Bits of ZabIconvHandlePri.dummy.
constexpr int kResetDue = 1;        // the converter may hold a shift state from the last string
// Set once when the step opens and kept for its lifetime, whereas kResetDue comes and goes with
// each conversion.
constexpr int kStatefulSource = 2;  // the source is stateful, so every string may leave one

// ---- Code page classes (sorted lists) ----

using kelicv::kDbcs;
using kelicv::kEbcdic;
using kelicv::kMbcs;
using kelicv::kStateful;

// Strictly ascending, so an entry listed twice fails the build as well as one out of order. InList
// depends on this, because a binary search over an unsorted list would miss entries without any
// sign of it.
template <size_t N>
constexpr bool Sorted(const uint32_t (&a)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (a[i - 1] >= a[i]) return false;
    return true;
}
static_assert(Sorted(kStateful) && Sorted(kEbcdic) && Sorted(kDbcs) && Sorted(kMbcs));

template <size_t N>
bool InList(const uint32_t (&a)[N], ZabIconvCP cp) {
    return std::binary_search(a, a + N, cp);
}

// ---- Start-up handle ----

void FreeStartup(ZabIconvStartupHandlePri* p) {
    // Also serves a start-up that failed halfway: the list may be partly filled and the mutex not
    // yet created, hence the test on it below.
    if (!p) return;
    free(p->array.cpcs);
    if (p->mutex) ZabOS_DestroyMutex(p->mutex);
    free(p);
}

struct LineCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Parses one line of the code page list. 0: skipped or appended; else the failure.
ZabIconvRC ParseListLine(char* line, size_t raw_len, ZabIconvCpCsArray* array) {
    // The cast keeps a byte above 127 from reaching isspace as a negative value, which is
    // undefined. A line that starts with white space is skipped whole, even if a number follows.
    const unsigned char c0 = static_cast<unsigned char>(line[0]);
    if (c0 == '#' || isspace(c0) || raw_len == 1) return ZABICONV_OKAY;
    size_t n = strlen(line);
    // Line end and trailing blanks go first, so that white space found after the number below is
    // sure to be followed by something: a name or a '#'.
    if (n && line[n - 1] == '\n') line[--n] = '\0';
    if (n && line[n - 1] == '\r') line[--n] = '\0';
    while (n && isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';

    const char* p = line;
    if (!isdigit(static_cast<unsigned char>(*p))) return ZABICONV_FAILED;
    // Wider than the 32-bit result: the check after each digit keeps cp at or below UINT32_MAX, so
    // the next cp * 10 + 9 cannot overflow. 4294967295 is accepted, 4294967296 fails.
    unsigned long long cp = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        cp = cp * 10 + static_cast<unsigned>(*p - '0');
        if (cp > UINT32_MAX) return ZABICONV_FAILED;
    }
    // The number must be set off from the name: "819" alone and "819x" both fail, while "819 #
    // text" passes here and is skipped as a line without a name.
    if (!isspace(static_cast<unsigned char>(*p))) return ZABICONV_FAILED;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '#') return ZABICONV_OKAY;
    const char* name = p;
    while (*p && *p != '#' && !isspace(static_cast<unsigned char>(*p))) ++p;
    // A longer name is cut, not refused. The checks that follow see the cut name, which is the one
    // stored.
    size_t len = std::min<size_t>(static_cast<size_t>(p - name), ZABICONV_CS_LEN);
    // The name becomes a table file name below the locale directory.
    std::string_view cs(name, len);
    if (cs.find('/') != std::string_view::npos || cs.find("..") != std::string_view::npos)
        return ZABICONV_FAILED;

    // Grows by one entry at a time. The result goes to its own variable because a failed realloc
    // leaves the old block alive; array->cpcs still owns it then, and FreeStartup releases it.
    auto* grown = static_cast<ZabIconvCpCs*>(
        realloc(array->cpcs, (static_cast<size_t>(array->cpcs_num) + 1) * sizeof(ZabIconvCpCs)));
    if (!grown) return ZABICONV_MEMORY;
    array->cpcs = grown;
    ZabIconvCpCs& e = array->cpcs[array->cpcs_num++];
    e.cp = static_cast<ZabIconvCP>(cp);
    memcpy(e.cs, name, len);
    e.cs[len] = '\0';
    return ZABICONV_OKAY;
}

// Fills p->array from the list file in the locale directory. A file that cannot be opened is a
// failure, so start-up needs the file even if it names nothing. Entries read before a failure stay
// in p for the caller to free.
ZabIconvRC ReadCodePageList(ZabIconvStartupHandlePri* p) {
    // The 16 extra bytes cover the separator, the 11 characters of the file name and the NUL, 13
    // in all.
    char path[ZABICONV_PATH_SIZE + 16];
    const size_t dl = strlen(p->locale_dir);
    const char* sep = (dl && p->locale_dir[dl - 1] != '/') ? "/" : "";
    snprintf(path, sizeof path, "%s%skelcpcs.cfg", p->locale_dir, sep);
    std::unique_ptr<FILE, LineCloser> f(fopen(path, "r"));
    if (!f) return ZABICONV_FAILED;

    ZabIconvRC rc = ZABICONV_OKAY;
    // getline allocates and enlarges this buffer itself and reuses it for each line, so one free
    // after the loop is enough, whichever way the loop ends.
    char* line = nullptr;
    size_t cap = 0;
    ssize_t got;
    while ((got = getline(&line, &cap, f.get())) > 0) {
        ZabIconvRC r = ParseListLine(line, static_cast<size_t>(got), &p->array);
        if (r == ZABICONV_MEMORY) {
            rc = r;
            // Running out of memory ends the reading at once, and its code replaces that of an
            // earlier malformed line.
            break;
        }
        if (r != ZABICONV_OKAY) rc = r;  // a malformed line fails start-up; reading goes on
    }
    free(line);
    return rc;
}

// ---- Conversion steps ----

ZabIconvRC OpenErrno(int e) {
    // Kept apart from ConvertErrno because EINVAL differs in meaning: on opening it says that the
    // pair of code pages is not supported, on converting that the input ends within a character.
    switch (e) {
        case ENOMEM:
            return ZABICONV_MEMORY;
        case EINVAL:
            return ZABICONV_UNSUPPORTED_CP;
        case ENFILE:
        case EMFILE:
            return ZABICONV_NO_HANDLES;
        default:
            return ZABICONV_FAILED;
    }
}

ZabIconvRC ConvertErrno(int e) {
    switch (e) {
        case 0:
            return ZABICONV_OKAY;
        // StepConvertAndAlloc relies on this code to tell a buffer that is too small, which it can
        // cure, from failures it must report.
        case E2BIG:
            return ZABICONV_OUTPUT_OVERFLOW;
        case EINVAL:
            return ZABICONV_INPUT_TRUNCATED;
        case EILSEQ:
            return ZABICONV_UNUSABLE_CHAR;
        default:
            return ZABICONV_FAILED;
    }
}

// Accepts null, which stands for a plain copy. rc is written only on failure, so one variable can
// collect the result of several calls; a caller that does not care passes null.
void FreeStep(ZabIconvHandle* step, ZabIconvRC* rc) {
    if (!step) return;
    auto* pri = static_cast<ZabIconvHandlePri*>(step->pri);
    // A step served by the built-in tables has no pri and therefore no descriptor to close.
    if (pri) {
        if (ybiconv_close(step->startup_hndl, pri->yb_fd) != 0 && rc) *rc = ZABICONV_FAILED;
        free(pri);
    }
    free(step);
}

// Fills in the pages, their names and the start-up handle. The handle is kept as a bare pointer
// and is needed again when the step is closed, so converters must be ended before the start-up
// handle is shut down.
ZabIconvRC NameBoth(ZabIconvHandle* h, ZabIconvStartupHandle s, ZabIconvCP in_cp, ZabIconvCP out_cp) {
    h->in_cp = in_cp;
    h->out_cp = out_cp;
    h->startup_hndl = s;
    ZabIconvRC rc = ZabICONV_CodePageToCodeSet(s, in_cp, h->in_cs);
    if (rc == ZABICONV_OKAY) rc = ZabICONV_CodePageToCodeSet(s, out_cp, h->out_cs);
    return rc;
}

// The framework name of a step's target with the big-endian order of its UCS-2 side added (the
// framework reads a step's modifiers from its target name). False when the name already sets an
// order of its own or grows too long.
bool BigEndianTarget(const char* out_cs, char (&name)[ZABICONV_CS_SIZE + 16]) {
    // Looks at every position, not just after '@', and ignores case: any name with "endian"
    // somewhere in it is turned down.
    for (const char* p = out_cs; *p; ++p)
        if (strncasecmp(p, "endian", 6) == 0) return false;
    // "UCS-2" becomes "UCS-2@endian=big"; a name that already has an '@' gets its addition after a
    // comma.
    const int n = snprintf(name, sizeof name, "%s%cendian=big", out_cs, strchr(out_cs, '@') ? ',' : '@');
    return n > 0 && static_cast<size_t>(n) < sizeof name;
}

// ZabICONVP_Init: one conversion step; *step stays null for a plain copy. big: the step's UCS-2
// side is big-endian, and the step fails rather than fall back on the built-in tables.
ZabIconvRC StepInit(ZabIconvStartupHandle s, ZabIconvCP in_cp, ZabIconvCP out_cp, ZabIconvHandle** step,
                    bool big = false) {
    *step = nullptr;
    // The two UCS-2 page numbers, 1200 and 13488, count as the same encoding here, so going from
    // one to the other copies the bytes.
    if (in_cp == out_cp || (ZabICONV_IsUNICODE(in_cp) && ZabICONV_IsUNICODE(out_cp))) return ZABICONV_OKAY;
    // Without a UCS-2 side there is no byte order to ask for, so the request is dropped and the
    // step may use the built-in tables after all.
    big = big && (ZabICONV_IsUNICODE(in_cp) || ZabICONV_IsUNICODE(out_cp));
    auto* h = static_cast<ZabIconvHandle*>(calloc(1, sizeof(ZabIconvHandle)));
    if (!h) return ZABICONV_MEMORY;
    ZabIconvRC rc = NameBoth(h, s, in_cp, out_cp);
    if (rc != ZABICONV_OKAY) {
        free(h);
        return rc;
    }
    auto* pri = static_cast<ZabIconvHandlePri*>(calloc(1, sizeof(ZabIconvHandlePri)));
    if (!pri) {
        free(h);
        return ZABICONV_MEMORY;
    }
    char big_name[ZABICONV_CS_SIZE + 16];
    if (big && !BigEndianTarget(h->out_cs, big_name)) {
        free(pri);
        free(h);
        return ZABICONV_UNSUPPORTED_CP;
    }
    // Cleared so that a failure that sets no errno is reported as a general one, not through a
    // value left from some earlier call.
    errno = 0;
    ybiconv_t fd = ybiconv_open(s, big ? big_name : h->out_cs, h->in_cs);
    if (fd == YBICONV_FAILED) {
        // Saved before the frees, which may change errno.
        const int e = errno;
        free(pri);
        // The step is handed out with pri still null, and that is how StepConvert knows to use the
        // built-in tables. Since this counts as success, InitConverter does not go on to try a
        // pivot.
        if (s->ign_iconv_err && !big) {  // the built-in tables serve instead
            *step = h;
            return ZABICONV_OKAY;
        }
        free(h);
        return OpenErrno(e);
    }
    pri->yb_fd = fd;
    pri->dummy = ZabICONV_IsEBCDICStatefull(in_cp) ? kStatefulSource : 0;
    pri->direct = ybDirectSbcs(fd, &pri->direct_to_ucs);
    // Only now does the step own the descriptor; FreeStep closes it through pri.
    h->pri = pri;
    *step = h;
    return ZABICONV_OKAY;
}

// ZabICONVP_Convert: one step into the caller's buffer.
ZabIconvRC StepConvert(const ZabIconvHandle* step, const char* in, size_t in_size, char* out,
                       size_t* out_size) {
    // Leaves the converter and its flags alone: a reset that is due waits for the next string that
    // has bytes. It also means that empty input never overflows, even with no room at all.
    if (in_size == 0) {
        *out_size = 0;
        return ZABICONV_OKAY;
    }
    // *out_size is the room on entry and the bytes written on return. A copy is all or nothing, so
    // an overflow here reports 0 bytes.
    if (!step) {
        if (*out_size < in_size) {
            *out_size = 0;
            return ZABICONV_OUTPUT_OVERFLOW;
        }
        memcpy(out, in, in_size);
        *out_size = in_size;
        return ZABICONV_OKAY;
    }
    // The step is const but the flags behind pri change with each call, as does the converter's
    // shift state, so one converter must not be used by two threads at the same time.
    auto* pri = static_cast<ZabIconvHandlePri*>(step->pri);
    if (!pri) {
        return ZabICONVP_BuiltinConvert(step->in_cp, step->out_cp, reinterpret_cast<const unsigned char*>(in),
                                        in_size, reinterpret_cast<unsigned char*>(out), out_size);
    }
    // The common short text of a single-byte page, straight through the table (a single-byte
    // table has no shift state, so a reset due is nothing to do; anything the direct loop does not
    // take goes the whole way below).
    if (pri->direct) {
        const auto* src = reinterpret_cast<const uint8_t*>(in);
        auto* dst = reinterpret_cast<uint8_t*>(out);
        // Counted apart from *out_size, which must still hold the full room if the direct loop
        // gives up and the framework starts over from the first byte.
        size_t made = 0;
        if (pri->direct_to_ucs ? UCCDirectToUcsBig(pri->direct, src, in_size, dst, *out_size, &made)
                               : UCCDirectFromUcsBig(pri->direct, src, in_size, dst, *out_size, &made)) {
            errno = 0;  // as after the framework's call
            if (pri->dummy & kStatefulSource) {
                pri->dummy |= kResetDue;
            } else {
                pri->dummy &= ~kResetDue;
            }
            *out_size = made;
            return ZABICONV_OKAY;
        }
    }
    // Each string starts in the initial shift state, also after a call that stopped early.
    if (pri->dummy & kResetDue) ybiconv(pri->yb_fd, nullptr, nullptr, nullptr, nullptr);
    // The framework takes a pointer to non-const input, as iconv does. It advances these copies,
    // so in and in_size keep their values.
    char* ip = const_cast<char*>(in);
    size_t il = in_size;
    char* op = out;
    size_t ol = *out_size;
    errno = 0;
    size_t r = ybiconv(pri->yb_fd, &ip, &il, &op, &ol);
    // On entry *out_size held the room, so taking off what is left gives the bytes written: 10 of
    // room with 4 left makes 6. This is done on failure too, so the caller learns how much was
    // converted before the stop.
    const int e = errno;
    *out_size -= ol;
    // A stateful source may leave its double-byte mode on even after a whole string.
    if (r == static_cast<size_t>(-1) || (pri->dummy & kStatefulSource)) {
        pri->dummy |= kResetDue;
    } else {
        pri->dummy &= ~kResetDue;
    }
    // Only -1 is a failure; any other count returned is taken as success.
    if (r != static_cast<size_t>(-1)) return ZABICONV_OKAY;
    return ConvertErrno(e);
}

// ZabICONVP_ConvertAndAlloc: one step into a new heap block, grown until the result fits.
ZabIconvRC StepConvertAndAlloc(const ZabIconvHandle* step, ZabIconvCP in_cp, ZabIconvCP out_cp,
                               const char* in, size_t in_size, char** out, size_t* out_size) {
    *out = nullptr;
    *out_size = 0;
    // A first guess only, since the loop below corrects one that is too small. Doubling suits
    // single bytes that become UCS-2 units, halving suits UCS-2 to a page that is not multi-byte
    // (10 bytes to 5), and other pairs start at the input size.
    size_t size = in_size;
    if (ZabICONV_IsUNICODE(out_cp) || ZabICONV_IsUTF8(out_cp)) {
        if (in_size > SIZE_MAX / 2) return ZABICONV_MEMORY;
        size = 2 * in_size;
    } else if (ZabICONV_IsUNICODE(in_cp) && !ZabICONV_IsMBCS(out_cp)) {
        size = in_size / 2;
    }
    // Rounded up to even. For 5 bytes into UCS-2 the sizes tried are 10, 16, 22 and so on. It is 0
    // only for empty input, which cannot overflow, so the loop always makes headway.
    const size_t grow = in_size + (in_size & 1);
    for (;;) {
        // At least one byte is asked for, because malloc(0) may return null and would then look
        // like a lack of memory.
        auto* buf = static_cast<char*>(malloc(size ? size : 1));
        if (!buf) return ZABICONV_MEMORY;
        size_t made = size;
        // Each round converts the whole input again into a fresh block. That works for stateful
        // pages too, since StepConvert marks a reset as due after a failed framework call.
        ZabIconvRC rc = StepConvert(step, in, in_size, buf, &made);
        if (rc == ZABICONV_OUTPUT_OVERFLOW) {
            free(buf);
            if (size > SIZE_MAX - grow) return ZABICONV_MEMORY;
            size += grow;
            continue;
        }
        if (rc != ZABICONV_OKAY) {
            free(buf);
            return rc;
        }
        // Gives back the unused end. An empty result is left alone because realloc to size 0 may
        // free the block; if shrinking fails, the larger block is still valid and is returned.
        if (made >= 1 && made < size) {
            if (auto* shrunk = static_cast<char*>(realloc(buf, made))) buf = shrunk;
        }
        *out = buf;
        *out_size = made;
        return ZABICONV_OKAY;
    }
}

// The pri field has two uses: in a converter handed to callers it points to the pair of steps, in
// a step to the descriptor and flags. A caller's handle must therefore go through here and never
// straight to StepConvert.
ZabIconvHandle2* Steps(const ZabIconvHandle* h) {
    return h ? static_cast<ZabIconvHandle2*>(h->pri) : nullptr;
}

// Must give the same pivot as InitConverter chose, because it is worked out afresh and not stored.
// With UCS-2 on either side a UCS-2 pivot would gain nothing, so UTF-8 is used.
ZabIconvCP Pivot(const ZabIconvHandle* h) {
    return ZabICONV_IsUNICODE(h->in_cp) || ZabICONV_IsUNICODE(h->out_cp) ? kUtf8 : kUcs2;
}

}  // namespace

// ---- Classes ----

int ZabICONV_IsUNICODE(ZabIconvCP cp) {
    return cp == 1200 || cp == 13488;
}
int ZabICONV_IsUTF8(ZabIconvCP cp) {
    return cp == 1208;
}
int ZabICONV_IsEBCDICStatefull(ZabIconvCP cp) {
    return InList(kStateful, cp);
}
int ZabICONV_IsEBCDIC(ZabIconvCP cp) {
    return InList(kEbcdic, cp) || InList(kStateful, cp);
}
// Decided by exclusion, so any number the other lists do not know, 0 included, counts as ASCII.
int ZabICONV_IsASCII(ZabIconvCP cp) {
    return !ZabICONV_IsEBCDIC(cp) && !ZabICONV_IsUNICODE(cp) && !ZabICONV_IsUTF8(cp);
}
// UCS-2 and UTF-8 are counted in here, and through this function in ZabICONV_IsMBCS as well; code
// that needs to tell them apart must ask for them first.
int ZabICONV_IsDBCS(ZabIconvCP cp) {
    return InList(kDbcs, cp) || ZabICONV_IsUNICODE(cp) || ZabICONV_IsUTF8(cp);
}
int ZabICONV_IsMBCS(ZabIconvCP cp) {
    return InList(kMbcs, cp) || ZabICONV_IsDBCS(cp);
}
// Stateful EBCDIC pages are excluded by name, so the answer does not depend on their also being in
// the other lists.
int ZabICONV_IsSBCS(ZabIconvCP cp) {
    return !ZabICONV_IsDBCS(cp) && !ZabICONV_IsMBCS(cp) && !ZabICONV_IsEBCDICStatefull(cp);
}

// ---- Start-up handle ----

ZabIconvRC ZabICONV_Startup(ZabIconvStartupHandle* startup_hndl, const char* locpath) {
    // On any failure past this check the caller's handle is null and all that was allocated has
    // been freed.
    if (!startup_hndl) return ZABICONV_FAILED;
    *startup_hndl = nullptr;
    auto* p = static_cast<ZabIconvStartupHandlePri*>(calloc(1, sizeof(ZabIconvStartupHandlePri)));
    if (!p) return ZABICONV_MEMORY;

    const char* ign = getenv("KEL_IGN_ICONV_ERR");
    // Text that is not a number reads as 0, the same as an unset variable.
    p->ign_iconv_err = (ign && *ign) ? static_cast<int>(strtol(ign, nullptr, 10)) : 0;
    p->use_native_iconv = 0;

    // An argument that is given wins even when empty; the list is then looked for in the current
    // directory, because no separator is added to an empty path.
    const char* dir = locpath ? locpath : getenv("YBLOCPATH");
    if (dir) {
        snprintf(p->locale_dir, sizeof p->locale_dir, "%s", dir);
    } else {
        KelYB_GetLocaleDir(p->locale_dir, sizeof p->locale_dir);
    }
    // Only the first directory of a colon-separated path is used: "/a:/b" becomes "/a".
    if (char* colon = strchr(p->locale_dir, ':')) *colon = '\0';

    ZabIconvRC rc = ReadCodePageList(p);
    // A single malformed line is enough to end up here, although the rest of the list has been
    // read.
    if (rc != ZABICONV_OKAY) {
        FreeStartup(p);
        return rc;
    }
    p->mutex = ZabOS_CreateMutex();
    if (!p->mutex) {
        FreeStartup(p);
        return ZABICONV_MEMORY;
    }
    *startup_hndl = p;
    return ZABICONV_OKAY;
}

ZabIconvRC ZabICONV_Shutdown(ZabIconvStartupHandle startup_hndl) {
    FreeStartup(startup_hndl);
    return ZABICONV_OKAY;
}

// ---- Names ----

ZabIconvRC ZabICONV_CodePageToCodeSet(ZabIconvStartupHandle startup_hndl, ZabIconvCP cp, char* cs) {
    if (!cs) return ZABICONV_FAILED;
    if (startup_hndl) {
        // Searched from the end, so the last of several lines for the same page wins.
        for (int i = startup_hndl->array.cpcs_num - 1; i >= 0; --i) {
            const ZabIconvCpCs& e = startup_hndl->array.cpcs[i];
            if (e.cp == cp && e.cs[0]) {
                memcpy(cs, e.cs, sizeof e.cs);
                return ZABICONV_OKAY;
            }
        }
    }
    // Checked after the list, so page 0 has a name only if the list gives it one.
    if (cp == 0) {
        cs[0] = '\0';
        return ZABICONV_UNSUPPORTED_CP;
    }
    if (ZabICONV_IsUNICODE(cp)) {
        snprintf(cs, ZABICONV_CS_SIZE, "UCS-2");
    } else if (ZabICONV_IsUTF8(cp)) {
        snprintf(cs, ZABICONV_CS_SIZE, "UTF-8");
    } else {
        // Padded to three digits: 37 gives "CP-037", 1252 gives "CP-1252".
        snprintf(cs, ZABICONV_CS_SIZE, "CP-%03ld", static_cast<long>(cp));
    }
    return ZABICONV_OKAY;
}

// Returns 0 for a name it does not know. It is not a full inverse: a made-up "CP-037" is found
// only if the list has it, and 13488 turned into "UCS-2" comes back as 1200.
ZabIconvCP ZabICONV_CodeSetToCodePage(ZabIconvStartupHandle startup_hndl, const char* cs) {
    if (!cs) return 0;
    if (startup_hndl) {
        for (int i = startup_hndl->array.cpcs_num - 1; i >= 0; --i)
            if (yb_stricmp(startup_hndl->array.cpcs[i].cs, cs) == 0) return startup_hndl->array.cpcs[i].cp;
    }
    if (yb_stricmp(cs, "UCS-2") == 0) return 1200;
    if (yb_stricmp(cs, "UTF-8") == 0) return 1208;
    return 0;
}

// ---- Converters ----

namespace {

// Tries the direct step first and a pivot only if that fails. *hndl is set once everything is
// open, so the caller gets either a complete converter or null.
ZabIconvRC InitConverter(ZabIconvStartupHandle startup_hndl, ZabIconvCP in_cp, ZabIconvCP out_cp, bool big,
                         ZabIconvHandle** hndl) {
    if (!hndl) return ZABICONV_FAILED;
    *hndl = nullptr;
    if (!startup_hndl) return ZABICONV_FAILED;
    auto* h = static_cast<ZabIconvHandle*>(calloc(1, sizeof(ZabIconvHandle)));
    if (!h) return ZABICONV_MEMORY;
    ZabIconvRC rc = NameBoth(h, startup_hndl, in_cp, out_cp);
    auto* steps =
        rc == ZABICONV_OKAY ? static_cast<ZabIconvHandle2*>(calloc(1, sizeof(ZabIconvHandle2))) : nullptr;
    if (rc == ZABICONV_OKAY && !steps) rc = ZABICONV_MEMORY;
    if (rc != ZABICONV_OKAY) {
        free(h);
        return rc;
    }

    rc = StepInit(startup_hndl, in_cp, out_cp, &steps->h1, big);
    if (rc == ZABICONV_OKAY) {
        // Also holds for a plain copy, where h1 stays null; a null h1 is therefore not an error.
        steps->single = 1;
    } else {
        // No pivot is left for UCS-2 paired with UTF-8, since each possible pivot is already one
        // end of the pair. That pair works directly or not at all.
        const bool via_ucs = !ZabICONV_IsUNICODE(in_cp) && !ZabICONV_IsUNICODE(out_cp);
        const bool via_utf8 = !via_ucs && !ZabICONV_IsUTF8(in_cp) && !ZabICONV_IsUTF8(out_cp);
        if (via_ucs || via_utf8) {
            const ZabIconvCP pivot = via_ucs ? kUcs2 : kUtf8;
            ZabIconvHandle *a = nullptr, *b = nullptr;
            // A UCS-2 pivot stays in host order: only a side of the pair is asked for big-endian.
            if (StepInit(startup_hndl, in_cp, pivot, &a, big && !via_ucs) == ZABICONV_OKAY) {
                if (StepInit(startup_hndl, pivot, out_cp, &b, big && !via_ucs) == ZABICONV_OKAY) {
                    steps->single = 0;
                    steps->h1 = a;
                    steps->h2 = b;
                    rc = ZABICONV_OKAY;
                } else {
                    // The second step failed, so the first has to be closed here. rc still holds
                    // the failure of the direct attempt, and that is what the caller gets.
                    FreeStep(a, nullptr);
                }
            }
        }
    }
    if (rc != ZABICONV_OKAY) {
        free(steps);
        free(h);
        return rc;
    }
    h->pri = steps;
    *hndl = h;
    return ZABICONV_OKAY;
}

}  // namespace

ZabIconvRC ZabICONV_Init(ZabIconvStartupHandle startup_hndl, ZabIconvCP in_cp, ZabIconvCP out_cp,
                         ZabIconvHandle** hndl) {
    return InitConverter(startup_hndl, in_cp, out_cp, false, hndl);
}

ZabIconvRC ZabICONV_InitBigEndian(ZabIconvStartupHandle startup_hndl, ZabIconvCP in_cp, ZabIconvCP out_cp,
                                  ZabIconvHandle** hndl) {
    return InitConverter(startup_hndl, in_cp, out_cp, true, hndl);
}

ZabIconvRC ZabICONV_Term(ZabIconvHandle* hndl) {
    // Ending a null converter counts as success, which lets ZabICONV_TermCpAndUnicode pass on null
    // handles.
    if (!hndl) return ZABICONV_OKAY;
    ZabIconvRC rc = ZABICONV_OKAY;
    if (ZabIconvHandle2* steps = Steps(hndl)) {
        // A failed close is remembered but does not stop the rest from being freed; the handle is
        // gone in any case.
        FreeStep(steps->h1, &rc);
        FreeStep(steps->h2, &rc);
        free(steps);
    }
    free(hndl);
    return rc;
}

ZabIconvRC ZabICONV_Convert(ZabIconvHandle* hndl, const char* in, size_t in_size, char* out,
                            size_t* out_size) {
    ZabIconvHandle2* steps = Steps(hndl);
    // Bad arguments leave *out_size as it was, while a failed first step below sets it to 0.
    if (!steps || !out_size || (in_size && (!in || !out))) return ZABICONV_FAILED;
    if (steps->single) return StepConvert(steps->h1, in, in_size, out, out_size);
    char* mid = nullptr;
    size_t mid_size = 0;
    // The whole text goes through the pivot before the second step starts. An unusable character
    // in the input therefore yields no output here, whereas a single step reports the part
    // converted before it.
    ZabIconvRC rc = StepConvertAndAlloc(steps->h1, hndl->in_cp, Pivot(hndl), in, in_size, &mid, &mid_size);
    if (rc != ZABICONV_OKAY) {
        *out_size = 0;
        return rc;
    }
    rc = StepConvert(steps->h2, mid, mid_size, out, out_size);
    free(mid);
    return rc;
}

ZabIconvRC ZabICONV_ConvertAndAlloc(ZabIconvHandle* hndl, const char* in, size_t in_size, char** out,
                                    size_t* out_size) {
    ZabIconvHandle2* steps = Steps(hndl);
    if (!out || !out_size) return ZABICONV_FAILED;
    *out = nullptr;
    *out_size = 0;
    if (!steps || (in_size && !in)) return ZABICONV_FAILED;
    // The caller owns the block and releases it with free. Empty input still gives a block that is
    // not null, with size 0.
    if (steps->single)
        return StepConvertAndAlloc(steps->h1, hndl->in_cp, hndl->out_cp, in, in_size, out, out_size);
    const ZabIconvCP pivot = Pivot(hndl);
    char* mid = nullptr;
    size_t mid_size = 0;
    ZabIconvRC rc = StepConvertAndAlloc(steps->h1, hndl->in_cp, pivot, in, in_size, &mid, &mid_size);
    if (rc != ZABICONV_OKAY) return rc;
    rc = StepConvertAndAlloc(steps->h2, pivot, hndl->out_cp, mid, mid_size, out, out_size);
    free(mid);
    return rc;
}

ZabIconvRC ZabICONV_InitCpAndUnicode(ZabIconvStartupHandle startup_hndl, ZabIconvCP cp,
                                     ZabIconvHandle** from_ucs, ZabIconvHandle** to_ucs) {
    if (!from_ucs || !to_ucs) return ZABICONV_FAILED;
    *to_ucs = nullptr;
    // The pair is all or nothing: if the second converter cannot be opened, the first is ended and
    // both handles are null.
    ZabIconvRC rc = ZabICONV_Init(startup_hndl, kUcs2, cp, from_ucs);
    if (rc != ZABICONV_OKAY) return rc;
    rc = ZabICONV_Init(startup_hndl, cp, kUcs2, to_ucs);
    if (rc != ZABICONV_OKAY) {
        ZabICONV_Term(*from_ucs);
        *from_ucs = nullptr;
    }
    return rc;
}

ZabIconvRC ZabICONV_TermCpAndUnicode(ZabIconvHandle* from_ucs, ZabIconvHandle* to_ucs) {
    ZabIconvRC rc1 = ZabICONV_Term(from_ucs);
    ZabIconvRC rc2 = ZabICONV_Term(to_ucs);
    // Both are ended before the results are looked at; if both fail, the first failure is
    // reported.
    return rc1 != ZABICONV_OKAY ? rc1 : rc2;
}
