// The converter framework's entry points and the table core. ybiconv_open picks a core from the
// two names: a pair through UCS-2 when neither side is UCS-2, the UTF-8 core when one side is
// UTF-8, and the table core otherwise.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "ybiconvp.h"
#include "ybucfmt.h"

namespace {

// Tests null and YBICONV_FAILED before it reads the magic, because neither value points at a
// record.
bool Live(const __ybiconv_rec* cd) {
    return cd && cd != reinterpret_cast<const __ybiconv_rec*>(YBICONV_FAILED) && cd->magic == YBICONV_MAGIC;
}

// ---- Table core: one table and UCS-2 ----

struct _LC_ucs_ybiconv_rec {
    // Must stay the first member: the core's functions cast a __ybiconv_rec pointer straight to
    // this type and back.
    __ybiconv_rec base;
    _uc_ch_rec* ch;
    bool to_ucs;  // table code set to UCS-2; else UCS-2 to the table code set
    endian_rec endian;
};

// Leaves the error in the record and gives the failure value in one step; ybiconv later copies it
// into errno.
size_t Fail(__ybiconv_rec* cd, int err) {
    cd->ybiconv_errno = err;
    return static_cast<size_t>(-1);
}

// Keeps the outcomes a caller handles differently apart: E2BIG asks for more output room, EILSEQ
// marks a character without a mapping, and EINVAL an input that stops inside a character.
int UcErrno(int rc) {
    switch (rc) {
        case UC_OUTPUT_FULL:
            return E2BIG;
        case UC_ILLEGAL:
            return EILSEQ;
        case UC_TRUNCATED:
            return EINVAL;
        case UC_BAD_HANDLE:
            return EBADF;
        default:
            return EINVAL;
    }
}

// Converts as much as fits and moves the caller's pointers and counts by what was really used,
// also on failure, so a caller can go on from the stopping point after E2BIG.
size_t TableExec(__ybiconv_rec* base, const uint8_t** in, size_t* inleft, uint8_t** out, size_t* outleft) {
    auto* cd = reinterpret_cast<_LC_ucs_ybiconv_rec*>(base);
    _uc_ch_rec* ch = cd->ch;
    if (!in || !*in) {  // reset; a pending shift-in goes out first
        if (!cd->to_ucs && ch->state_flag && out && *out && outleft) {
            // Returns with state_flag still set, so the reset can be repeated once there is room
            // for the byte.
            if (*outleft == 0) return Fail(base, E2BIG);
            *(*out)++ = 0x0F;
            --*outleft;
        }
        // Without an output buffer the mode is dropped and no shift-in is written.
        ch->state_flag = 0;
        return 0;
    }
    if (!out || !*out || !outleft) return Fail(base, EINVAL);
    size_t used = *inleft, made = *outleft, subs = 0;
    int rc;
    if (cd->to_ucs) {
        // A UCS-2 unit takes two bytes, so an odd output room is rounded down: 5 bytes count as 4.
        made &= ~static_cast<size_t>(1);
        rc = UCCM2U(ch, *in, &used, *out, &made, &subs);
    } else {
        // Only whole units go to UCCU2M. With 5 input bytes it sees 4, and the fifth stays in
        // *inleft for the check at the end.
        used &= ~static_cast<size_t>(1);
        rc = UCCU2M(ch, *in, &used, *out, &made, &subs);
    }
    *in += used;
    *inleft -= used;
    *out += made;
    *outleft -= made;
    // Comes before the odd-byte check, so a conversion error is reported rather than the leftover
    // byte.
    if (rc != UC_OK) return Fail(base, UcErrno(rc));
    if (!cd->to_ucs && *inleft != 0) return Fail(base, EINVAL);  // an odd byte: half a character
    return subs;
}

// The record is freed even when UCCTERM fails, so the converter is gone whatever the result.
int TableClose(ZabIconvStartupHandlePri* pri, __ybiconv_rec* base) {
    auto* cd = reinterpret_cast<_LC_ucs_ybiconv_rec*>(base);
    int rc = UCCTERM(pri, cd->ch);
    cd->base.magic = 0;
    delete cd;
    return rc == UC_OK ? 0 : -1;
}

__ybiconv_rec* TableInit(ZabIconvStartupHandlePri* pri, const char* tgt, const char* src);

// The pointer leads into the table handle and is valid only until the converter is closed.
int* TableState(__ybiconv_rec* base) {
    return &reinterpret_cast<_LC_ucs_ybiconv_rec*>(base)->ch->state_flag;
}

const _LC_core_ybiconv_type kTableCore = {"table", TableInit, TableExec, TableClose, TableState};

// _ybiconv_init of the table core.
__ybiconv_rec* TableInit(ZabIconvStartupHandlePri* pri, const char* tgt, const char* src) {
    // The table name comes from whichever side is not UCS-2. An empty src means the target names
    // it, cut at '@': "X@sub=yes" opens table "X". The modifiers are read from the target in both
    // directions.
    const char* at = strchr(tgt, '@');
    std::string table =
        *src ? std::string(src) : std::string(tgt, at ? static_cast<size_t>(at - tgt) : strlen(tgt));
    // Both sides were UCS-2, so there is no table to open.
    if (table.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    ybmodifiers mods;
    if (at && ybParseTableModifiers(at, &mods) < 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* cd = new (std::nothrow) _LC_ucs_ybiconv_rec{};
    if (!cd) {
        errno = ENOMEM;
        return nullptr;
    }
    const bool to_ucs = *src != '\0';
    int rc = UCCINIT(pri, table.c_str(), mods.map, mods.sub, 0x001A,
                     mods.subchar_len >= 0 ? mods.subchar : nullptr, mods.subchar_len, &cd->ch);
    if (rc != UC_OK) {
        // errno is saved around the delete so that the caller gets the reason UCCINIT set.
        int e = errno;
        delete cd;
        errno = e;
        return nullptr;
    }
    cd->to_ucs = to_ucs;
    cd->endian = mods.endian;
    // Only one side is UCS-2, so one of the two orders matters: the target's when converting to
    // UCS-2, the source's otherwise.
    cd->ch->ucs_big = (to_ucs ? mods.endian.target : mods.endian.source) == YB_ENDIAN_BIG;
    cd->base.magic = YBICONV_MAGIC;
    cd->base.core = &kTableCore;
    return &cd->base;
}

}  // namespace

const _LC_core_ybiconv_type* KelICONV_instantiate() {
    return &kTableCore;
}

// The core comparison proves that the cast below it is valid. The handle still belongs to the
// converter, and *to_ucs is written only on success.
const _uc_ch_rec* ybDirectSbcs(ybiconv_t cd, bool* to_ucs) {
    if (!Live(cd) || cd->core != &kTableCore) return nullptr;
    const auto* rec = reinterpret_cast<const _LC_ucs_ybiconv_rec*>(cd);
    const _uc_ch_rec* ch = rec->ch;
    if (ch == nullptr || ch->uconv_class != ybuc::kClassSbcs || !ch->ucs_big) return nullptr;
    *to_ucs = rec->to_ucs;
    return ch;
}

// Returns zero when equal, else the sign of the first difference. The casts keep bytes above 127
// in the range toupper accepts.
int yb_stricmp(const char* s1, const char* s2) {
    for (;; ++s1, ++s2) {
        int c1 = toupper(static_cast<unsigned char>(*s1)), c2 = toupper(static_cast<unsigned char>(*s2));
        if (c1 != c2 || c1 == 0) return c1 - c2;
    }
}

bool ybBaseNameIs(const char* name, const char* a, const char* b) {
    const char* at = strchr(name, '@');
    std::string base(name, at ? static_cast<size_t>(at - name) : strlen(name));
    return yb_stricmp(base.c_str(), a) == 0 || yb_stricmp(base.c_str(), b) == 0;
}

ybiconv_t ybiconv_open(ZabIconvStartupHandle pri, const char* tgt_codepg, const char* src_codepg) {
    if (!pri || !tgt_codepg || !src_codepg) {
        errno = EINVAL;
        return YBICONV_FAILED;
    }
    try {
        // The UCS-2 side becomes the empty name; a target keeps its modifiers.
        std::string tgt = tgt_codepg, src = src_codepg;
        // "UCS-2@endian=big" becomes "@endian=big" and plain "UCS-2" becomes "", so an empty name
        // or a leading '@' marks a UCS-2 target from here on.
        if (ybBaseNameIs(tgt.c_str(), "UCS-2", "UCS2"))
            tgt.erase(0, tgt.find('@') == std::string::npos ? tgt.size() : tgt.find('@'));
        if (yb_stricmp(src.c_str(), "UCS-2") == 0 || yb_stricmp(src.c_str(), "UCS2") == 0) src.clear();
        const bool tgt_ucs = tgt.empty() || tgt[0] == '@';
        const bool utf8 = (!tgt_ucs && ybBaseNameIs(tgt.c_str(), "UTF-8", "UTF8")) ||
                          yb_stricmp(src.c_str(), "UTF-8") == 0 || yb_stricmp(src.c_str(), "UTF8") == 0;
        // The pair test comes first, so UTF-8 to a table code set goes through the pair; the UTF-8
        // core is chosen only when the other side is UCS-2. UCS-2 on both sides reaches the table
        // core, which refuses it.
        const _LC_core_ybiconv_type* core = (!tgt_ucs && !src.empty()) ? KelICONV___uniucs_instantiate()
                                            : utf8                     ? KelICONV_utf8_instantiate()
                                                                       : KelICONV_instantiate();
        __ybiconv_rec* cd = core->init(pri, tgt.c_str(), src.c_str());
        if (!cd) return YBICONV_FAILED;
        cd->ybiconv_errno = 0;
        return cd;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return YBICONV_FAILED;
    }
}

// Checks the arguments, runs the core on local copies of the pointers and writes them back. errno
// changes only on failure; on success the value from before the call is restored.
size_t ybiconv(ybiconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    const int saved = errno;
    if (!Live(cd)) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    const bool reset = !inbuf || !*inbuf;
    if (!reset && !inbytesleft) {
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    const uint8_t* in = reset ? nullptr : reinterpret_cast<const uint8_t*>(*inbuf);
    uint8_t* out = outbuf ? reinterpret_cast<uint8_t*>(*outbuf) : nullptr;
    size_t r = cd->core->exec(cd, &in, inbytesleft, outbuf ? &out : nullptr, outbytesleft);
    // Written back before the result is tested, so a failed call also shows how far it got.
    if (!reset) *inbuf = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    if (outbuf) *outbuf = reinterpret_cast<char*>(out);
    if (r == static_cast<size_t>(-1)) {
        errno = cd->ybiconv_errno;
        return r;
    }
    errno = saved;
    return r;
}

// Needs the start-up handle because the core gives its table use back to the cache kept there.
int ybiconv_close(ZabIconvStartupHandle pri, ybiconv_t cd) {
    if (!pri || !Live(cd)) {
        errno = EBADF;
        return -1;
    }
    return cd->core->close(pri, cd);
}
