// The pair core: any two code sets through UCS-2, as one converter from the source to UCS-2 and one
// from UCS-2 to the target, with a middle buffer kept between calls. When the second half stops
// early, the first half is run again over the same input, limited to what the second consumed, so
// the input position ends right after the characters that reached the output.
#include <cerrno>
#include <cstdlib>
#include <new>

#include "ybiconvp.h"

namespace {

struct _LC_UnivUCSConv_ybiconv_rec {
    __ybiconv_rec base;
    __ybiconv_rec* cd_from_ucs;  // UCS-2 to the target
    __ybiconv_rec* cd_to_ucs;    // the source to UCS-2
    uint8_t* ucs_buf_top;        // unconverted part of the middle buffer (empty between calls)
    size_t ucs_left;
    uint8_t* ucs_buf;  // the middle buffer, grown on demand
    size_t ucs_buf_size;
};

constexpr size_t kMinMiddle = 64;

size_t Step(__ybiconv_rec* cd, const uint8_t** in, size_t* inleft, uint8_t** out, size_t* outleft, int* err) {
    size_t r = cd->core->exec(cd, in, inleft, out, outleft);
    *err = r == static_cast<size_t>(-1) ? cd->ybiconv_errno : 0;
    return r;
}

size_t PairExec(__ybiconv_rec* base, const uint8_t** in, size_t* inleft, uint8_t** out, size_t* outleft) {
    auto* cd = reinterpret_cast<_LC_UnivUCSConv_ybiconv_rec*>(base);
    int err = 0;
    if (!in || !*in) {  // reset both halves; the second may owe a shift-in
        cd->cd_to_ucs->core->exec(cd->cd_to_ucs, nullptr, nullptr, nullptr, nullptr);
        size_t r = Step(cd->cd_from_ucs, nullptr, nullptr, out, outleft, &err);
        if (r == static_cast<size_t>(-1)) base->ybiconv_errno = err;
        return r;
    }
    if (!out || !*out || !outleft) {
        base->ybiconv_errno = EINVAL;
        return static_cast<size_t>(-1);
    }

    // Every input byte yields at most one UCS-2 unit.
    if (*inleft > (SIZE_MAX - kMinMiddle) / 2) {
        base->ybiconv_errno = ENOMEM;
        return static_cast<size_t>(-1);
    }
    const size_t need = 2 * *inleft + kMinMiddle;
    if (need > cd->ucs_buf_size) {
        auto* grown = static_cast<uint8_t*>(realloc(cd->ucs_buf, need));
        if (!grown) {
            base->ybiconv_errno = ENOMEM;
            return static_cast<size_t>(-1);
        }
        cd->ucs_buf = grown;
        cd->ucs_buf_size = need;
    }

    int* state = cd->cd_to_ucs->core->shift_state ? cd->cd_to_ucs->core->shift_state(cd->cd_to_ucs) : nullptr;
    const int saved_state = state ? *state : 0;

    const uint8_t* in1 = *in;
    size_t left1 = *inleft;
    uint8_t* mid = cd->ucs_buf;
    size_t mid_room = cd->ucs_buf_size;
    int err1 = 0;
    size_t subs1 = Step(cd->cd_to_ucs, &in1, &left1, &mid, &mid_room, &err1);
    const size_t mid_len = static_cast<size_t>(mid - cd->ucs_buf);

    const uint8_t* m = cd->ucs_buf;
    size_t m_left = mid_len;
    int err2 = 0;
    size_t subs2 = Step(cd->cd_from_ucs, &m, &m_left, out, outleft, &err2);
    cd->ucs_buf_top = nullptr;
    cd->ucs_left = 0;

    if (err2 == 0) {
        *in = in1;
        *inleft = left1;
        if (err1 != 0) {
            base->ybiconv_errno = err1;
            return static_cast<size_t>(-1);
        }
        return subs1 + subs2;
    }

    const size_t consumed = static_cast<size_t>(m - cd->ucs_buf);
    if (consumed < mid_len) {
        // Run the first half again from the same start and shift state, producing only what the
        // second half used; the rest of the middle buffer is dropped.
        if (state) *state = saved_state;
        in1 = *in;
        left1 = *inleft;
        mid = cd->ucs_buf;
        mid_room = consumed;
        Step(cd->cd_to_ucs, &in1, &left1, &mid, &mid_room, &err1);
    }
    *in = in1;
    *inleft = left1;
    base->ybiconv_errno = err2;
    return static_cast<size_t>(-1);
}

int PairClose(ZabIconvStartupHandlePri* pri, __ybiconv_rec* base) {
    auto* cd = reinterpret_cast<_LC_UnivUCSConv_ybiconv_rec*>(base);
    int rc = 0;
    if (cd->cd_to_ucs && ybiconv_close(pri, cd->cd_to_ucs) != 0) rc = -1;
    if (cd->cd_from_ucs && ybiconv_close(pri, cd->cd_from_ucs) != 0) rc = -1;
    free(cd->ucs_buf);
    cd->base.magic = 0;
    delete cd;
    return rc;
}

__ybiconv_rec* PairInit(ZabIconvStartupHandlePri* pri, const char* tgt, const char* src);

const _LC_core_ybiconv_type kPairCore = {"uniucs", PairInit, PairExec, PairClose, nullptr};

// uniucs_init: the target's modifiers go to the second half.
__ybiconv_rec* PairInit(ZabIconvStartupHandlePri* pri, const char* tgt, const char* src) {
    auto* cd = new (std::nothrow) _LC_UnivUCSConv_ybiconv_rec{};
    if (!cd) {
        errno = ENOMEM;
        return nullptr;
    }
    ybiconv_t to = ybiconv_open(pri, "UCS-2", src);
    if (to == YBICONV_FAILED) {
        int e = errno;
        delete cd;
        errno = e;
        return nullptr;
    }
    ybiconv_t from = ybiconv_open(pri, tgt, "UCS-2");
    if (from == YBICONV_FAILED) {
        int e = errno;
        ybiconv_close(pri, to);
        delete cd;
        errno = e;
        return nullptr;
    }
    cd->cd_to_ucs = to;
    cd->cd_from_ucs = from;
    cd->base.magic = YBICONV_MAGIC;
    cd->base.core = &kPairCore;
    return &cd->base;
}

}  // namespace

const _LC_core_ybiconv_type* KelICONV___uniucs_instantiate() {
    return &kPairCore;
}
