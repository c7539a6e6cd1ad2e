// XDR decoding of every primitive from fuzzed bytes: a program from the input names a sequence of
// primitives (integers of each width, opaque data, strings with and without a bound, into the heap
// and into buffers of their exact size, fixed character arrays, counted arrays of integers and of
// strings, optional and required objects, code scheme switches) and the wire bytes are
// decoded with it under a host and a network code page from the input. Whatever decodes obeys its
// bounds, encodes, decodes again to the same values and encodes to the same bytes; free mode
// releases every allocation (also of a decode that failed half way) and nulls the pointers.
//
// Input: flags \0 program \0 wire bytes.
//   flags[0]: host code page (index into kHosts); flags[1]: network code page (index into kNets).
//   program: one byte per primitive (its number modulo kOpCount), followed by the bytes of its
//            parameters where it takes any (a bound or a count, 255 meaning "no bound").
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iconv/iconvfuzz.h"
#include "kelfuzz.h"
#include "keliconv.h"
#include "kelxdr.h"
#include "xdr/memxdr.h"

namespace {

// Host pages: single-byte, UTF-8, EBCDIC, double-byte, stateful EBCDIC, and none (no text).
constexpr ZabIconvCP kHosts[] = {819, 1208, 37, 850, 932, 930, 0};
constexpr ZabIconvCP kNets[] = {13488, 1200, 850};

// Pages whose text survives the trip to the network page and back unchanged.
bool Exact(ZabIconvCP host, ZabIconvCP net) {
    return (host == 819 || host == 1208 || host == 37) && net != 850;
}

enum Kind {
    kShort,
    kUShort,
    kInt,
    kUInt,
    kLong,
    kULong,
    kSize,
    kInt64,
    kDouble,
    kFloat,
    kOpaque,
    kString,
    kStringInto,
    kOpaqueString,
    kIntArray,
    kIntArrayInto,
    kStringArray,
    kPointer,
    kReference,
    kScheme,
    kOpCount
};

struct Op {
    Kind kind;
    unsigned a = 0;  // bound, count or maxsize
    unsigned b = 0;  // element bound
};

std::vector<Op> Program(const std::string& p) {
    std::vector<Op> ops;
    size_t i = 0;
    auto next = [&] { return i < p.size() ? static_cast<unsigned char>(p[i++]) : 0u; };
    while (i < p.size() && ops.size() < 64) {
        Op op{static_cast<Kind>(next() % kOpCount)};
        switch (op.kind) {
            case kOpaque:
                op.a = next() * 3;
                break;
            case kString:
            case kStringInto:
            case kOpaqueString:
            case kIntArray:
            case kIntArrayInto:
                op.a = next();
                break;
            case kStringArray:
                op.a = next();
                op.b = next();
                break;
            default:
                break;
        }
        ops.push_back(op);
    }
    return ops;
}

uint32_t Bound(unsigned a) {
    return a == 255 ? ZABXDR_NO_BOUND : a;
}

// An optional object: a number and a text.
struct Rec {
    int32_t n;
    char* s;
};

int RecProc(ZabXDR* x, void* obj, uint32_t) {
    Rec* r = static_cast<Rec*>(obj);
    return ZabXDR_int(x, &r->n) && ZabXDR_string(x, &r->s, ZABXDR_NO_BOUND);
}

int StringProc(ZabXDR* x, void* obj, uint32_t bound) {
    return ZabXDR_string(x, static_cast<char**>(obj), bound);
}

int IntProc(ZabXDR* x, void* obj, uint32_t) {
    return ZabXDR_int(x, static_cast<int32_t*>(obj));
}

// The value of one primitive.
struct Slot {
    int16_t s16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    size_t sz = 0;
    int64_t i64 = 0;
    double d = 0;
    float f = 0;
    std::vector<unsigned char> bytes;  // opaque
    char* str = nullptr;               // owned text, or a caller buffer (kStringInto, kOpaqueString)
    int32_t* ints = nullptr;
    char** strs = nullptr;
    uint16_t count = 0;
    Rec* rec = nullptr;
};

using kelfuzz_xdr::MemXDR;

// Runs the program in the stream's direction over the slots; the number of primitives that
// succeeded (all of them: ops.size()).
size_t Run(ZabXDR* x, const std::vector<Op>& ops, std::vector<Slot>& slots) {
    x->x_cs = ZABXDR_CS_NONE;
    const bool decode = x->x_op == ZABXDR_OP_DECODE;
    for (size_t k = 0; k < ops.size(); ++k) {
        const Op& op = ops[k];
        Slot& s = slots[k];
        int ok = 0;
        switch (op.kind) {
            case kShort:
                ok = ZabXDR_short(x, &s.s16);
                break;
            case kUShort:
                ok = ZabXDR_u_short(x, &s.u16);
                break;
            case kInt:
                ok = ZabXDR_int(x, &s.i32);
                break;
            case kUInt:
                ok = ZabXDR_u_int(x, &s.u32);
                break;
            case kLong:
                ok = ZabXDR_long(x, &s.i32);
                break;
            case kULong:
                ok = ZabXDR_u_long(x, &s.u32);
                break;
            case kSize:
                ok = ZabXDR_size_t(x, &s.sz);
                break;
            case kInt64:
                ok = ZabXDR_int64(x, &s.i64);
                break;
            case kDouble:
                ok = ZabXDR_double(x, &s.d);
                break;
            case kFloat:
                ok = ZabXDR_float(x, &s.f);
                break;
            case kOpaque:
                if (decode) s.bytes.assign(op.a, 0xEE);
                ok = ZabXDR_opaque(x, s.bytes.empty() ? nullptr : s.bytes.data(), op.a);
                break;
            case kString:
                ok = ZabXDR_string(x, &s.str, Bound(op.a));
                if (ok && decode && s.str != nullptr && op.a != 255)
                    KELFUZZ_CHECK(std::strlen(s.str) <= op.a, "a text of %zu bytes for a bound of %u",
                                  std::strlen(s.str), op.a);
                break;
            case kStringInto:
            case kOpaqueString:
                // A caller buffer of exactly its size; an empty one holds nothing.
                if (decode && s.str == nullptr)
                    s.str = static_cast<char*>(std::calloc(op.a == 0 ? 1 : op.a, 1));
                if (op.kind == kStringInto)
                    ok = op.a == 0 ? 1 : ZabXDR_string(x, &s.str, op.a);
                else
                    ok = ZabXDR_opaque_string(x, s.str, op.a);
                if (decode && op.a != 0)
                    KELFUZZ_CHECK(std::memchr(s.str, 0, op.a) != nullptr,
                                  "a buffer of %u bytes not terminated", op.a);
                break;
            case kIntArray:
                ok = ZabXDR_array(x, &s.ints, &s.count, static_cast<uint16_t>(op.a), sizeof(int32_t), IntProc,
                                  0);
                if (ok && decode)
                    KELFUZZ_CHECK(s.count <= op.a && (s.count == 0 || s.ints), "array of %u", s.count);
                break;
            case kIntArrayInto:
                if (decode && s.ints == nullptr)
                    s.ints = static_cast<int32_t*>(std::calloc(op.a == 0 ? 1 : op.a, sizeof(int32_t)));
                ok = ZabXDR_array(x, &s.ints, &s.count, static_cast<uint16_t>(op.a), sizeof(int32_t), IntProc,
                                  0);
                break;
            case kStringArray:
                ok = ZabXDR_array(x, &s.strs, &s.count, static_cast<uint16_t>(op.a), sizeof(char*),
                                  StringProc, Bound(op.b));
                break;
            case kPointer:
                ok = ZabXDR_pointer(x, &s.rec, sizeof(Rec), RecProc);
                break;
            case kReference:
                ok = ZabXDR_reference(x, &s.rec, sizeof(Rec), RecProc);
                break;
            case kScheme:
                x->x_cs = x->x_cs == ZABXDR_CS_NONE ? ZABXDR_CS_ONES_COMPLEMENT : ZABXDR_CS_NONE;
                ok = 1;
                break;
            default:
                break;
        }
        if (!ok) return k;
    }
    return ops.size();
}

// Free mode over the slots (all of them: a failed decode may have filled any up to where it
// stopped), then the caller buffers. Every pointer the stream owned is null afterwards.
void Release(const std::vector<Op>& ops, std::vector<Slot>& slots) {
    ZabXDR x{};
    x.x_op = ZABXDR_OP_FREE;
    for (size_t k = 0; k < ops.size(); ++k) {
        const Op& op = ops[k];
        Slot& s = slots[k];
        switch (op.kind) {
            case kString:
                KELFUZZ_CHECK(ZabXDR_string(&x, &s.str, Bound(op.a)) == 1 && s.str == nullptr,
                              "text not freed");
                break;
            case kStringInto:
            case kOpaqueString:
                if (op.kind == kOpaqueString)
                    KELFUZZ_CHECK(ZabXDR_opaque_string(&x, s.str, op.a) == 1, "free");
                std::free(s.str);
                s.str = nullptr;
                break;
            case kIntArray:
            case kStringArray:
                ZabXDR_array(&x,
                             op.kind == kIntArray ? static_cast<void*>(&s.ints) : static_cast<void*>(&s.strs),
                             &s.count, static_cast<uint16_t>(op.a),
                             op.kind == kIntArray ? sizeof(int32_t) : sizeof(char*),
                             op.kind == kIntArray ? IntProc : StringProc, Bound(op.b));
                KELFUZZ_CHECK(s.ints == nullptr && s.strs == nullptr, "array not freed");
                break;
            case kIntArrayInto:
                std::free(s.ints);
                s.ints = nullptr;
                break;
            case kPointer:
            case kReference:
                KELFUZZ_CHECK(ZabXDR_pointer(&x, &s.rec, sizeof(Rec), RecProc) == 1 && s.rec == nullptr,
                              "object not freed");
                break;
            default:
                break;
        }
    }
}

std::string Text(const char* s) {
    return s != nullptr ? std::string(s) : std::string("<null>");
}

// The values of two decodes of the same program agree (texts only when they travel unchanged).
void Same(const std::vector<Op>& ops, const std::vector<Slot>& a, const std::vector<Slot>& b, bool texts) {
    for (size_t k = 0; k < ops.size(); ++k) {
        const Slot& x = a[k];
        const Slot& y = b[k];
        bool same = true;
        switch (ops[k].kind) {
            case kShort:
                same = x.s16 == y.s16;
                break;
            case kUShort:
                same = x.u16 == y.u16;
                break;
            case kInt:
            case kLong:
                same = x.i32 == y.i32;
                break;
            case kUInt:
            case kULong:
                same = x.u32 == y.u32;
                break;
            case kSize:
                same = x.sz == y.sz;
                break;
            case kInt64:
                same = x.i64 == y.i64;
                break;
            case kDouble:
                same = std::memcmp(&x.d, &y.d, sizeof x.d) == 0;
                break;
            case kFloat:
                same = std::memcmp(&x.f, &y.f, sizeof x.f) == 0;
                break;
            case kOpaque:
                same = x.bytes == y.bytes;
                break;
            case kString:
            case kStringInto:
            case kOpaqueString:
                same = !texts || Text(x.str) == Text(y.str);
                break;
            case kIntArray:
            case kIntArrayInto:
                same = x.count == y.count && (x.count == 0 || std::memcmp(x.ints, y.ints, x.count * 4u) == 0);
                break;
            case kStringArray:
                same = x.count == y.count;
                for (uint16_t i = 0; same && texts && i < x.count; ++i)
                    same = Text(x.strs[i]) == Text(y.strs[i]);
                break;
            case kPointer:
            case kReference:
                same = (x.rec == nullptr) == (y.rec == nullptr) &&
                       (x.rec == nullptr ||
                        (x.rec->n == y.rec->n && (!texts || Text(x.rec->s) == Text(y.rec->s))));
                break;
            default:
                break;
        }
        KELFUZZ_CHECK(same, "primitive %zu (kind %d) decodes to another value the second time", k,
                      ops[k].kind);
    }
}

struct Streams {
    ZabXDRPri pri[sizeof kHosts / sizeof kHosts[0]][sizeof kNets / sizeof kNets[0]] = {};
    bool open[sizeof kHosts / sizeof kHosts[0]][sizeof kNets / sizeof kNets[0]] = {};
};

// The converters of a host and network page, opened once per process.
const ZabXDRPri& Converters(size_t host, size_t net) {
    static Streams s;
    if (!s.open[host][net]) {
        ZabXDR x{};
        KELFUZZ_CHECK(ZabXDR_Create(&x, iconvfuzz::Startup(false), kHosts[host], kNets[net]) == 1,
                      "converters %u to %u", kHosts[host], kNets[net]);
        s.pri[host][net] = x.pri;
        s.open[host][net] = true;
    }
    return s.pri[host][net];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 3);
    const size_t host = in.Flag(0) % (sizeof kHosts / sizeof kHosts[0]);
    const size_t net = in.Flag(1) % (sizeof kNets / sizeof kNets[0]);
    const std::vector<Op> ops = Program(in[1]);
    const std::string& wire = in[2];

    MemXDR m(Converters(host, net), 0, nullptr);

    std::vector<Slot> first(ops.size());
    m.StartDecode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    const size_t done = Run(m.x(), ops, first);
    if (done == ops.size()) {
        // What decoded encodes; that decodes whole to the same values and encodes to the same bytes.
        m.StartEncode();
        if (Run(m.x(), ops, first) != ops.size()) {
            // Double-byte pages substitute characters they lack with bytes that have no character
            // of their own, so such a text cannot go back; a stream without converters takes in
            // empty texts but sends none (only null ones). Every other value must encode.
            const ZabIconvRC rc = m.x()->pri.hndl_rc;
            KELFUZZ_CHECK((!Exact(kHosts[host], kNets[net]) && rc == ZABICONV_UNUSABLE_CHAR) ||
                              (kHosts[host] == 0 && rc == ZABICONV_FAILED),
                          "decoded values do not encode (conversion %d)", rc);
            Release(ops, first);
            return 0;
        }
        const kelfuzz_xdr::Bytes e1 = m.out();
        std::vector<Slot> second(ops.size());
        m.StartDecode(e1.data(), e1.size());
        KELFUZZ_CHECK(Run(m.x(), ops, second) == ops.size() && m.consumed() == e1.size(),
                      "the encoding does not decode whole (%zu of %zu bytes)", m.consumed(), e1.size());
        Same(ops, first, second, Exact(kHosts[host], kNets[net]));
        m.StartEncode();
        KELFUZZ_CHECK(Run(m.x(), ops, second) == ops.size(), "the second values do not encode");
        if (Exact(kHosts[host], kNets[net]))
            KELFUZZ_CHECK(m.out() == e1, "the second encoding differs (%zu and %zu bytes)", m.out().size(),
                          e1.size());
        Release(ops, second);
    }
    Release(ops, first);
    return 0;
}
