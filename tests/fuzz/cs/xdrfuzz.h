// What the transport's fuzz targets share: a cursor over the header bytes of an input, the stream
// converters of a few host code pages (opened once per process), an XDR stream over memory, an
// application group built from a few input bytes, and the property every record procedure must
// keep: whatever it decoded encodes, decodes again and encodes to the same bytes, and free mode
// (run twice) releases it at any level.
#ifndef KELFUZZ_CS_XDRFUZZ_H
#define KELFUZZ_CS_XDRFUZZ_H

#include <stdint.h>

#include <cstring>
#include <vector>

#include "kelcsrec.h"
#include "kelfuzz.h"
#include "keliconv.h"
#include "kelxdr.h"
#include "xdr/memxdr.h"

namespace xdrfuzz {

using Bytes = std::vector<uint8_t>;

// The input read from the front: header bytes (0 when the input has ended), then the rest.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    unsigned Byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    unsigned Short() {
        const unsigned hi = Byte();
        return hi << 8 | Byte();
    }
    const uint8_t* data() const { return p_; }
    size_t size() const { return n_; }
    Bytes Rest() const { return Bytes(p_, p_ + n_); }

  private:
    const uint8_t* p_;
    size_t n_;
};

// Host code pages of the streams: single-byte, UTF-8, mixed-byte, EBCDIC, stateful EBCDIC, and 0
// (a stream without converters).
constexpr ZabIconvCP kHostPages[] = {819, 1208, 932, 37, 930, 0};
constexpr size_t kHostPageCount = sizeof kHostPages / sizeof kHostPages[0];

inline ZabIconvStartupHandle Startup() {
    static ZabIconvStartupHandle startup = [] {
        ZabIconvStartupHandle h = nullptr;
#ifdef KELFUZZ_LOCALE_DIR
        const char* dir = KELFUZZ_LOCALE_DIR;
#else
        const char* dir = nullptr;
#endif
        KELFUZZ_CHECK(ZabICONV_Startup(&h, dir) == ZABICONV_OKAY, "no conversion tables");
        return h;
    }();
    return startup;
}

// The converters between host page kHostPages[choice % count] and the network page (UCS-2), kept
// for the whole run; the streams of one input copy them and never close them.
inline const ZabXDRPri& Converters(unsigned choice) {
    static ZabXDRPri pri[kHostPageCount];
    static bool open[kHostPageCount];
    const size_t k = choice % kHostPageCount;
    if (!open[k]) {
        ZabXDR x{};
        KELFUZZ_CHECK(ZabXDR_Create(&x, Startup(), kHostPages[k], 13488) == 1, "converters of %u",
                      kHostPages[k]);
        pri[k] = x.pri;
        open[k] = true;
    }
    return pri[k];
}

inline ZabIconvCP HostPage(unsigned choice) {
    return kHostPages[choice % kHostPageCount];
}

using kelfuzz_xdr::MemXDR;

// A stream without converters (host page 0) decodes texts of length 0 only and encodes none, so
// the round trips run on streams with converters.
inline bool CarriesText(const ZabXDR* x) {
    return x->pri.hton_hndl != nullptr;
}

// A free-mode stream as the releases make it: no byte functions, no converters, no levels; only
// the group that types document values.
template <class R, class Proc>
int FreeAtLevel0(Proc proc, R* rec, ZabApplGroup* group) {
    ZabXDR x{};
    x.x_op = ZABXDR_OP_FREE;
    x.resv2 = group;
    return proc(&x, rec);
}

// An application group of up to max_fields fields from the input: a count byte, then per field a
// type byte (below 0x40 one of B D I N S T, else the byte itself, such as a letter no value has) and a
// length byte (the declared length of a string; 0xF0 and above stand for lengths near 65535).
class SpecGroup {
  public:
    SpecGroup(Input& in, size_t max_fields) {
        const size_t n = in.Byte() % (max_fields + 1);
        flds_.resize(n);
        for (size_t k = 0; k < n; ++k) {
            static constexpr char kTypes[] = "BDINST";
            const unsigned t = in.Byte();
            const unsigned l = in.Byte();
            ZabFieldFixedInfo& f = flds_[k];
            f.type = static_cast<ZabFieldType>(t < 0x40 ? kTypes[t % 6] : t);
            f.info.str.type = 'V';
            f.info.str.len = static_cast<uint16_t>(l < 0xF0 ? l : 0xFFFF - (l - 0xF0));
            f.info.str.s_case = 'M';
        }
        grp_.agid = 20;
        grp_.flds_num = static_cast<ZabIndex>(n);
        grp_.flds = flds_.empty() ? nullptr : flds_.data();
    }
    SpecGroup(const SpecGroup&) = delete;
    SpecGroup& operator=(const SpecGroup&) = delete;
    ZabApplGroup* get() { return &grp_; }

  private:
    std::vector<ZabFieldFixedInfo> flds_;
    ZabApplGroup grp_{};
};

// True after an encoding that stopped at a text the host page took in (with a substitute) but
// cannot convert back: a limit of that page's tables, not of the record procedures.
inline bool Unsendable(const ZabXDR* x) {
    return x->pri.hndl_rc == ZABICONV_UNUSABLE_CHAR;
}

// The round trip of a record decoded from wire (a prefix of it may be used) on a stream that
// carries text: it encodes (unless a text is Unsendable), that encoding decodes whole into a fresh
// record and encodes to the same bytes. Then both records are released by free mode at level 0,
// twice (the second run must find nothing left to free). fresh() makes a zeroed record; done(rec)
// runs after its releases and disposes of the record.
template <class R, class Proc, class Fresh, class Done>
void RoundTrip(MemXDR& s, const Bytes& wire, Proc proc, ZabApplGroup* group, Fresh fresh, Done done) {
    R* rec = fresh();
    s.StartDecode(wire.data(), wire.size());
    const int ok = proc(s.x(), rec);
    if (ok && CarriesText(s.x())) {
        s.StartEncode();
        const int sent = proc(s.x(), rec);
        KELFUZZ_CHECK(sent == 1 || Unsendable(s.x()), "a decoded record does not encode");
        if (sent == 1) {
            const Bytes e1 = s.out();
            R* again = fresh();
            s.StartDecode(e1.data(), e1.size());
            KELFUZZ_CHECK(proc(s.x(), again) == 1, "its encoding (%zu bytes) does not decode", e1.size());
            KELFUZZ_CHECK(s.consumed() == e1.size(), "its encoding decodes from %zu of %zu bytes",
                          s.consumed(), e1.size());
            s.StartEncode();
            KELFUZZ_CHECK(proc(s.x(), again) == 1, "the second record does not encode");
            KELFUZZ_CHECK(s.out() == e1, "the second encoding differs (%zu and %zu bytes)", s.out().size(),
                          e1.size());
            KELFUZZ_CHECK(FreeAtLevel0(proc, again, group) == 1, "free mode failed");
            KELFUZZ_CHECK(FreeAtLevel0(proc, again, group) == 1, "a second free mode failed");
            done(again);
        }
    }
    // A record that failed half-way is released by the same procedure.
    KELFUZZ_CHECK(FreeAtLevel0(proc, rec, group) == 1, "free mode failed after decode %d", ok);
    KELFUZZ_CHECK(FreeAtLevel0(proc, rec, group) == 1, "a second free mode failed after decode %d", ok);
    done(rec);
}

}  // namespace xdrfuzz

#endif  // KELFUZZ_CS_XDRFUZZ_H
