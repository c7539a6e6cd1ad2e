// The XDR stream against libtirpc's xdrmem: the same bytes for the same values in both directions,
// the archive protocol's own forms (inverted presence unit, UCS-2 text with its terminator, 16-bit
// counts), and the checks on lengths and counts that come from the peer.
#include <rpc/xdr.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "keliconv.h"
#include "kelxdr.h"
#include "xdr/xdr_testkit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kelxdrtest::LocaleDir;
using kelxdrtest::MemStream;

// Checks the XDR stream by encoding and decoding values on an in-memory stream and comparing the
// bytes with literal wire forms and with what libtirpc produces or reads. The fixture starts the
// converters once for the suite and gives each test a fresh Latin-1 stream; tests that need
// another code page open their own on the same start-up handle. One procedure serves encoding,
// decoding and freeing, and x_op selects which, so a test sets the direction before each call.
// Text, arrays and optional objects are also fed bad lengths, cut input and exceeded bounds, to
// see what is refused and what is left to release.
constexpr ZabIconvCP kLatin1 = 819;
constexpr ZabIconvCP kUtf8 = 1208;
constexpr ZabIconvCP kUcs2 = 13488;

// ---- The peer ----

Bytes PeerEncode(const std::function<bool_t(XDR*)>& f) {
    // The buffer is shared by all calls and the result is copied out up to xdr_getpos, so bytes
    // left by an earlier call do not show. One MiB is enough for the longest text here, whose
    // 200,000 units need about 400,000 bytes.
    static std::vector<char> buf(1 << 20);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(f(&x));
    Bytes out(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

// Decodes wire with the peer; f checks what it read. The whole of wire must be consumed.
void PeerDecode(Bytes wire, const std::function<bool_t(XDR*)>& f) {
    XDR x;
    // The cast needs writable bytes, which is why wire is taken by value.
    xdrmem_create(&x, reinterpret_cast<char*>(wire.data()), static_cast<u_int>(wire.size()), XDR_DECODE);
    EXPECT_TRUE(f(&x));
    EXPECT_EQ(xdr_getpos(&x), wire.size());
    xdr_destroy(&x);
}

// Peer form of one of our texts: the UCS-2 big-endian bytes with the terminator, as counted bytes.
std::function<bool_t(XDR*)> PeerTextEncode(Bytes ucs) {
    // The bytes are captured by value because the returned function outlives this call, and copied
    // again because xdr_bytes wants a writable pointer. It writes the count, the bytes and zero
    // padding up to a multiple of four; an empty ucs gives just the unit 0, the same bytes as our
    // null string.
    return [ucs](XDR* x) {
        Bytes copy = ucs;
        char* p = reinterpret_cast<char*>(copy.data());
        u_int n = static_cast<u_int>(copy.size());
        return xdr_bytes(x, &p, &n, 1 << 20);
    };
}

std::function<bool_t(XDR*)> PeerTextDecode(Bytes ucs) {
    return [ucs](XDR* x) {
        // A null pointer makes xdr_bytes allocate the block, so it is freed below. For a count of
        // 0 it stays null and the comparison is between two empty vectors.
        char* p = nullptr;
        u_int n = 0;
        bool_t ok = xdr_bytes(x, &p, &n, 1 << 20);
        EXPECT_EQ(Bytes(p, p + n), ucs);
        std::free(p);
        return ok;
    };
}

// ---- The converters ----

class XdrTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Runs once before the first test; the handle is static because the streams of all the
        // tests are created from it.
        ASSERT_EQ(ZabICONV_Startup(&startup_, LocaleDir()), ZABICONV_OKAY) << "converter start-up";
    }
    static void TearDownTestSuite() {
        ZabICONV_Shutdown(startup_);
        startup_ = nullptr;
    }

    // A stream of host code page cp to UCS-2 over ms.
    static void Open(MemStream& ms, ZabIconvCP cp) {
        // A failed ASSERT returns from this helper alone, so a test body that calls Open goes on
        // after it.
        ASSERT_EQ(ZabXDR_Create(ms.xdrs(), startup_, cp, kUcs2), 1);
        ASSERT_EQ(ms.xdrs()->pri.norm_is_unicode, 1);
    }
    // cp must be the page the stream was opened with, as ZabXDR_Destroy is told it again.
    static void Close(MemStream& ms, ZabIconvCP cp) { EXPECT_EQ(ZabXDR_Destroy(ms.xdrs(), cp), 1); }

    // The stream is created anew for each test, so a scheme, level or operation that one test
    // leaves behind cannot reach the next.
    void SetUp() override { Open(ms_, kLatin1); }
    void TearDown() override { Close(ms_, kLatin1); }

    static ZabIconvStartupHandle startup_;
    MemStream ms_;
};

ZabIconvStartupHandle XdrTest::startup_ = nullptr;

// ---- One table of (primitive, value, bytes) ----

struct WireCase {
    const char* what;
    // These bytes serve twice: as the expected output of encoding and as the input of decoding.
    Bytes wire;
    std::function<int(ZabXDR*)> encode;       // null: a decode-only case
    std::function<int(ZabXDR*)> decode;       // decodes the wire and checks the value
    std::function<bool_t(XDR*)> peer_encode;  // null: no peer form
    std::function<bool_t(XDR*)> peer_decode;  // the peer decodes the wire and checks the value
};

// Builds a row from a pair of procedures that handle the same host type. The lambdas capture by
// value because the rows outlive this call, and each works on a local copy because the procedures
// take a writable pointer. Values are compared with ==, under which -0.0 equals 0.0, so in these
// rows the sign of zero is held by the encoded bytes.
template <class T, class Ours, class Peer>
WireCase Scalar(const char* what, Ours ours, Peer peer, T v, Bytes wire) {
    return {what,
            std::move(wire),
            [=](ZabXDR* x) {
                T t = v;
                return ours(x, &t);
            },
            [=](ZabXDR* x) {
                T t{};
                int r = ours(x, &t);
                EXPECT_EQ(t, v);
                return r;
            },
            [=](XDR* x) {
                T t = v;
                return peer(x, &t);
            },
            [=](XDR* x) {
                T t{};
                bool_t r = peer(x, &t);
                EXPECT_EQ(t, v);
                return r;
            }};
}

// Our text procedure on one value under a code scheme, and the same text as the peer's counted bytes.
WireCase Text(const char* what, const char* text, ZabXDRCodeScheme cs, Bytes ucs, Bytes wire) {
    return {what,
            std::move(wire),
            [=](ZabXDR* x) {
                // The procedure takes a char** for both directions; when encoding it reads the
                // text, so a literal can be passed.
                char* p = const_cast<char*>(text);
                // The scheme is set for this one call and put back afterwards, since all rows
                // share one stream and the next text would otherwise be complemented too.
                x->x_cs = cs;
                int r = ZabXDR_string(x, &p, ZABXDR_NO_BOUND);
                x->x_cs = ZABXDR_CS_NONE;
                return r;
            },
            [=](ZabXDR* x) {
                // Starting from null asks the decoder to allocate the text, which the caller then
                // frees.
                char* p = nullptr;
                x->x_cs = cs;
                int r = ZabXDR_string(x, &p, ZABXDR_NO_BOUND);
                x->x_cs = ZABXDR_CS_NONE;
                // Null and empty stay distinct on the wire: null has length 0 and comes back as
                // null, while "" has length 2 for its terminator and comes back as an allocated
                // empty text.
                if (text == nullptr) {
                    EXPECT_EQ(p, nullptr);
                } else {
                    EXPECT_STREQ(p, text);
                }
                std::free(p);
                return r;
            },
            PeerTextEncode(ucs),
            PeerTextDecode(ucs)};
}

int EncodeIntArray(ZabXDR* x, std::vector<int32_t> v, uint16_t maxsize) {
    // The vector is a by-value copy, so the procedure gets writable elements. The count passed is
    // 16 bits wide, and the trailing 0 is the bound handed on to each element, which matters for
    // texts but not for integers.
    int32_t* p = v.data();
    uint16_t n = static_cast<uint16_t>(v.size());
    return ZabXDR_array(x, &p, &n, maxsize, sizeof(int32_t), ZabXDR_Adapt<ZabXDR_int>, 0);
}

std::vector<WireCase> WireCases() {
    // The rows that use this capture it by value, because the table is returned and outlives it.
    const Bytes five = {1, 2, 3, 4, 5};
    return {
        Scalar<int16_t>("short 1 is one unit", ZabXDR_short, xdr_short, 1, {0, 0, 0, 1}),
        Scalar<int16_t>("short -1 is sign-extended", ZabXDR_short, xdr_short, -1, {0xFF, 0xFF, 0xFF, 0xFF}),
        Scalar<int16_t>("short minimum", ZabXDR_short, xdr_short, SHRT_MIN, {0xFF, 0xFF, 0x80, 0x00}),
        Scalar<uint16_t>("u_short is zero-extended", ZabXDR_u_short, xdr_u_short, 0xFFFF, {0, 0, 0xFF, 0xFF}),
        Scalar<int32_t>("int minimum", ZabXDR_int, xdr_int, INT_MIN, {0x80, 0, 0, 0}),
        Scalar<uint32_t>("u_int", ZabXDR_u_int, xdr_u_int, 0xDEADBEEFu, {0xDE, 0xAD, 0xBE, 0xEF}),
        Scalar<int32_t>("long is 32 bits", ZabXDR_long, xdr_int, -2, {0xFF, 0xFF, 0xFF, 0xFE}),
        Scalar<uint32_t>("u_long is 32 bits", ZabXDR_u_long, xdr_u_int, 0x01020304u, {1, 2, 3, 4}),
        Scalar<int64_t>("int64 high word first", ZabXDR_int64, xdr_int64_t, 0x0000000100000002LL,
                        {0, 0, 0, 1, 0, 0, 0, 2}),
        Scalar<int64_t>("int64 -1", ZabXDR_int64, xdr_int64_t, -1, Bytes(8, 0xFF)),
        Scalar<double>("double 1.0", ZabXDR_double, xdr_double, 1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}),
        Scalar<double>("double keeps the sign of zero", ZabXDR_double, xdr_double, -0.0,
                       {0x80, 0, 0, 0, 0, 0, 0, 0}),
        Scalar<float>("float bit pattern", ZabXDR_float, xdr_float, -2.5f, {0xC0, 0x20, 0, 0}),
        {"size_t is one unit",
         {0xFF, 0xFF, 0xFF, 0xFF},
         [](ZabXDR* x) {
             // This is the largest value that one unit can carry; the next one is refused, as
             // SizeTAboveThirtyTwoBitsIsRefused shows.
             size_t v = 0xFFFFFFFFu;
             return ZabXDR_size_t(x, &v);
         },
         [](ZabXDR* x) {
             size_t v = 0;
             int r = ZabXDR_size_t(x, &v);
             EXPECT_EQ(v, 0xFFFFFFFFu);
             return r;
         },
         nullptr,
         nullptr},
        {"u_short decoding keeps the low 16 bits",
         {0, 1, 0, 2},
         nullptr,
         [](ZabXDR* x) {
             // The unit is 0x00010002; its upper half is dropped without an error and 2 remains.
             uint16_t v = 0;
             int r = ZabXDR_u_short(x, &v);
             EXPECT_EQ(v, 2);
             return r;
         },
         nullptr,
         nullptr},
        {"opaque of 5 bytes takes 8 with zero padding",
         {1, 2, 3, 4, 5, 0, 0, 0},
         [five](ZabXDR* x) {
             Bytes b = five;
             return ZabXDR_opaque(x, b.data(), 5);
         },
         [five](ZabXDR* x) {
             Bytes b(5);
             int r = ZabXDR_opaque(x, b.data(), 5);
             EXPECT_EQ(b, five);
             return r;
         },
         [five](XDR* x) {
             Bytes b = five;
             return xdr_opaque(x, reinterpret_cast<char*>(b.data()), 5);
         },
         [five](XDR* x) {
             Bytes b(5);
             bool_t r = xdr_opaque(x, reinterpret_cast<char*>(b.data()), 5);
             EXPECT_EQ(b, five);
             return r;
         }},
        {"opaque of 0 bytes takes nothing",
         {},
         [](ZabXDR* x) { return ZabXDR_opaque(x, nullptr, 0); },
         [](ZabXDR* x) { return ZabXDR_opaque(x, nullptr, 0); },
         [](XDR* x) { return xdr_opaque(x, nullptr, 0); },
         [](XDR* x) { return xdr_opaque(x, nullptr, 0); }},
        Text("null string is the unit 0", nullptr, ZABXDR_CS_NONE, {}, {0, 0, 0, 0}),
        Text("empty string is its UCS-2 terminator", "", ZABXDR_CS_NONE, {0, 0}, {0, 0, 0, 2, 0, 0, 0, 0}),
        Text("AB travels as UCS-2 big-endian with the terminator", "AB", ZABXDR_CS_NONE,
             {0, 0x41, 0, 0x42, 0, 0}, {0, 0, 0, 6, 0, 0x41, 0, 0x42, 0, 0, 0, 0}),
        Text("ones' complement spares the terminator", "AB", ZABXDR_CS_ONES_COMPLEMENT,
             {0xFF, 0xBE, 0xFF, 0xBD, 0, 0}, {0, 0, 0, 6, 0xFF, 0xBE, 0xFF, 0xBD, 0, 0, 0, 0}),
        Text("Latin-1 beyond ASCII", "\xE9\xFF", ZABXDR_CS_NONE, {0, 0xE9, 0, 0xFF, 0, 0},
             {0, 0, 0, 6, 0, 0xE9, 0, 0xFF, 0, 0, 0, 0}),
        {"length 0 into a caller buffer leaves an empty text",
         {0, 0, 0, 0},
         nullptr,
         [](ZabXDR* x) {
             // The old content shows whether the decoder wrote the terminator. The pointer must
             // stay on the caller's buffer and not become null, as it would for an owned text of
             // length 0.
             char buf[8] = "xyz";
             char* p = buf;
             int r = ZabXDR_string(x, &p, sizeof buf);
             EXPECT_EQ(p, buf);
             EXPECT_STREQ(buf, "");
             return r;
         },
         nullptr,
         nullptr},
        {"length 0 into an opaque string leaves an empty text",
         {0, 0, 0, 0},
         nullptr,
         [](ZabXDR* x) {
             char buf[8] = "xyz";
             int r = ZabXDR_opaque_string(x, buf, sizeof buf);
             EXPECT_STREQ(buf, "");
             return r;
         },
         nullptr,
         nullptr},
        {"opaque string in its array",
         {0, 0, 0, 4, 0, 0x51, 0, 0},
         [](ZabXDR* x) {
             // The text and its terminator are two units, so the length is 4 bytes and no padding
             // follows. The array may be larger than the text; its size does not travel.
             char buf[21] = "Q";
             return ZabXDR_opaque_string(x, buf, sizeof buf);
         },
         [](ZabXDR* x) {
             char buf[21];
             // With the array filled with x, the terminator the comparison relies on must come
             // from the decoder.
             std::memset(buf, 'x', sizeof buf);
             int r = ZabXDR_opaque_string(x, buf, sizeof buf);
             EXPECT_STREQ(buf, "Q");
             return r;
         },
         PeerTextEncode({0, 0x51, 0, 0}),
         PeerTextDecode({0, 0x51, 0, 0})},
        {"present object: presence 0, then the object",
         {0, 0, 0, 0, 0, 0, 0, 7},
         [](ZabXDR* x) {
             int32_t v = 7;
             int32_t* p = &v;
             return ZabXDR_pointer(x, &p, sizeof v, ZabXDR_Adapt<ZabXDR_int>);
         },
         [](ZabXDR* x) {
             int32_t* p = nullptr;
             int r = ZabXDR_pointer(x, &p, sizeof *p, ZabXDR_Adapt<ZabXDR_int>);
             EXPECT_TRUE(p != nullptr && *p == 7);
             std::free(p);
             return r;
         },
         [](XDR* x) {
             // Standard XDR writes 1 before an object that is present, while here it is 0. The
             // peer therefore builds the form from two integers instead of calling xdr_pointer.
             u_int present = 0;
             int v = 7;
             return xdr_u_int(x, &present) && xdr_int(x, &v);
         },
         [](XDR* x) {
             // Starting from 9 proves that the 0 checked below was read from the wire.
             u_int present = 9;
             int v = 0;
             bool_t r = xdr_u_int(x, &present) && xdr_int(x, &v);
             EXPECT_EQ(present, 0u);
             EXPECT_EQ(v, 7);
             return r;
         }},
        {"absent object: presence 1 alone",
         {0, 0, 0, 1},
         [](ZabXDR* x) {
             int32_t* p = nullptr;
             return ZabXDR_pointer(x, &p, sizeof *p, ZabXDR_Adapt<ZabXDR_int>);
         },
         [](ZabXDR* x) {
             int32_t* p = nullptr;
             int r = ZabXDR_pointer(x, &p, sizeof *p, ZabXDR_Adapt<ZabXDR_int>);
             EXPECT_EQ(p, nullptr);
             return r;
         },
         [](XDR* x) {
             u_int absent = 1;
             return xdr_u_int(x, &absent);
         },
         nullptr},
        {"presence 2 decodes as present",
         {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xF9},
         nullptr,
         [](ZabXDR* x) {
             // The unit 2 is followed by 0xFFFFFFF9, which is -7: a presence unit other than 1 can
             // still announce an object, so a decoder that accepted just 0 would break this row.
             int32_t* p = nullptr;
             int r = ZabXDR_pointer(x, &p, sizeof *p, ZabXDR_Adapt<ZabXDR_int>);
             EXPECT_TRUE(p != nullptr && *p == -7);
             std::free(p);
             return r;
         },
         nullptr,
         nullptr},
        {"array: count unit, then each element",
         {0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3},
         [](ZabXDR* x) {
             return EncodeIntArray(x, {1, -2, 3}, 10);
         },
         [](ZabXDR* x) {
             // With a null pointer the array is allocated by the decoder; integers own nothing, so
             // a plain free releases it.
             int32_t* p = nullptr;
             uint16_t n = 0;
             int r = ZabXDR_array(x, &p, &n, 10, sizeof *p, ZabXDR_Adapt<ZabXDR_int>, 0);
             EXPECT_EQ(std::vector<int32_t>(p, p + n), (std::vector<int32_t>{1, -2, 3}));
             std::free(p);
             return r;
         },
         [](XDR* x) {
             int v[] = {1, -2, 3};
             char* p = reinterpret_cast<char*>(v);
             u_int n = 3;
             return xdr_array(x, &p, &n, 10, sizeof(int), reinterpret_cast<xdrproc_t>(xdr_int));
         },
         [](XDR* x) {
             char* p = nullptr;
             u_int n = 0;
             bool_t r = xdr_array(x, &p, &n, 10, sizeof(int), reinterpret_cast<xdrproc_t>(xdr_int));
             const int* v = reinterpret_cast<const int*>(p);
             EXPECT_EQ(std::vector<int>(v, v + n), (std::vector<int>{1, -2, 3}));
             std::free(p);
             return r;
         }},
    };
}

// Runs each row through up to four checks: our encoding, the peer's encoding, our decoding and the
// peer's decoding. Null functions mark the steps a row leaves out, but decode must be present
// because it is called without a test.
void WireFormsMatch(MemStream& ms_) {
    for (const WireCase& c : WireCases()) {
        SCOPED_TRACE(c.what);
        if (c.encode) {
            ms_.StartEncode();
            EXPECT_EQ(c.encode(ms_.xdrs()), 1);
            EXPECT_EQ(ms_.Written(), c.wire);
        }
        if (c.peer_encode) {
            EXPECT_EQ(PeerEncode(c.peer_encode), c.wire);
        }
        // The literal bytes are loaded, not the ones just encoded, so a mistake made the same way
        // in both directions cannot cancel itself out.
        ms_.Load(c.wire);
        EXPECT_EQ(c.decode(ms_.xdrs()), 1);
        // Counting the bytes consumed catches a decoder that leaves the padding unread, which
        // would shift whatever follows.
        EXPECT_EQ(ms_.Consumed(), c.wire.size());
        if (c.peer_decode) PeerDecode(c.wire, c.peer_decode);
    }
}

TEST_F(XdrTest, WireFormsMatchThePeer) {
    // This pins down which path the rows take; the next test switches the same stream to the other
    // one.
    ASSERT_EQ(ms_.xdrs()->pri.ucs_big, 1) << "the converters write big-endian UCS-2 themselves";
    WireFormsMatch(ms_);
}

// Converters in host order (what a stream opens when big-endian ones cannot be had) give the same
// wire bytes: the stream swaps each unit.
TEST_F(XdrTest, WireFormsMatchThePeerWithHostOrderConverters) {
    ZabXDR* x = ms_.xdrs();
    // The converters made by SetUp have to be ended before their pointers are overwritten, or they
    // would leak. Setting the pointers to null then leaves no ended converter for TearDown to
    // destroy if an assertion below returns early.
    ZabICONV_Term(x->pri.hton_hndl);
    ZabICONV_Term(x->pri.ntoh_hndl);
    x->pri.hton_hndl = x->pri.ntoh_hndl = nullptr;
    ASSERT_EQ(ZabICONV_Init(startup_, kLatin1, kUcs2, &x->pri.hton_hndl), ZABICONV_OKAY);
    ASSERT_EQ(ZabICONV_Init(startup_, kUcs2, kLatin1, &x->pri.ntoh_hndl), ZABICONV_OKAY);
    // The flag must agree with the order in which the converters write. On a little-endian host
    // "A" leaves the converter as 41 00, and with the flag at 0 the stream swaps it to 00 41.
    x->pri.ucs_big = 0;
    WireFormsMatch(ms_);
}

// Many values of every integer and floating type: our bytes equal the peer's, and each side decodes
// the other's.
template <class T, class Ours, class Peer>
void CrossCheck(MemStream& ms, Ours ours, Peer peer, const std::vector<T>& values) {
    for (T v : values) {
        ms.StartEncode();
        T in = v;
        ASSERT_EQ(ours(ms.xdrs(), &in), 1);
        const Bytes mine = ms.Written();
        ASSERT_EQ(mine, PeerEncode([&](XDR* x) {
                      T t = v;
                      return peer(x, &t);
                  }))
            << "value " << +v;
        // Rewinds to the bytes just written. They were shown to equal the peer's, so reading them
        // back also tests decoding of the peer's output.
        ms.StartDecode();
        T out{};
        ASSERT_EQ(ours(ms.xdrs(), &out), 1);
        // Comparing the bytes tells -0.0 from 0.0, which == would not.
        ASSERT_EQ(std::memcmp(&out, &v, sizeof v), 0);
    }
}

TEST_F(XdrTest, IntegersAndFloatsMatchThePeerOverManyValues) {
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 rng(20240611);
    std::vector<int16_t> s = {0, 1, -1, SHRT_MIN, SHRT_MAX};
    std::vector<uint16_t> us = {0, 1, 0x8000, 0xFFFF};
    std::vector<int32_t> i = {0, 1, -1, INT_MIN, INT_MAX};
    std::vector<uint32_t> u = {0, 1, 0x80000000u, 0xFFFFFFFFu};
    std::vector<int64_t> ll = {0, -1, INT64_MIN, INT64_MAX, 0x100000000LL};
    // 1e-310 here and 1e-40f below are too small for a normal number and are stored as subnormals,
    // so the lists cover that form along with signed zeros, the largest values and infinity.
    std::vector<double> d = {0.0, -0.0, 1e-310, DBL_MAX, -DBL_MIN, INFINITY};
    std::vector<float> f = {0.0f, -0.0f, 1e-40f, FLT_MAX, -INFINITY};
    for (int k = 0; k < 200; ++k) {
        // One 64-bit draw feeds all the types; the narrower ones take a slice of it.
        const uint64_t r = rng();
        s.push_back(static_cast<int16_t>(r));
        us.push_back(static_cast<uint16_t>(r >> 16));
        i.push_back(static_cast<int32_t>(r));
        u.push_back(static_cast<uint32_t>(r >> 32));
        ll.push_back(static_cast<int64_t>(r));
        double dv;
        std::memcpy(&dv, &r, sizeof dv);
        // Random bits can spell a NaN. Those are left out here and for float below, so the lists
        // hold numbers and infinities.
        if (!std::isnan(dv)) d.push_back(dv);
        float fv;
        const auto r32 = static_cast<uint32_t>(r);
        std::memcpy(&fv, &r32, sizeof fv);
        if (!std::isnan(fv)) f.push_back(fv);
    }
    CrossCheck(ms_, ZabXDR_short, xdr_short, s);
    CrossCheck(ms_, ZabXDR_u_short, xdr_u_short, us);
    CrossCheck(ms_, ZabXDR_int, xdr_int, i);
    // Our long is a 32-bit value, so its partner is xdr_int and not xdr_long, which works on the
    // host's own long.
    CrossCheck(ms_, ZabXDR_long, xdr_int, i);
    CrossCheck(ms_, ZabXDR_u_int, xdr_u_int, u);
    CrossCheck(ms_, ZabXDR_u_long, xdr_u_int, u);
    CrossCheck(ms_, ZabXDR_int64, xdr_int64_t, ll);
    CrossCheck(ms_, ZabXDR_double, xdr_double, d);
    CrossCheck(ms_, ZabXDR_float, xdr_float, f);
}

TEST_F(XdrTest, OpaqueOfEveryPadMatchesThePeer) {
    // The range starts at 0 and meets each remainder modulo four many times, for example 5 bytes
    // with 3 of padding and 8 bytes with none.
    for (uint32_t n = 0; n <= 70; ++n) {
        SCOPED_TRACE(n);
        Bytes data(n);
        // The data bytes run from 0xA0 to at most 0xE5 and are never zero, so they cannot be
        // mistaken for padding.
        for (uint32_t k = 0; k < n; ++k) data[k] = static_cast<uint8_t>(0xA0 + k);
        ms_.StartEncode();
        ASSERT_EQ(ZabXDR_opaque(ms_.xdrs(), data.data(), n), 1);
        ASSERT_EQ(ms_.Written(),
                  PeerEncode([&](XDR* x) { return xdr_opaque(x, reinterpret_cast<char*>(data.data()), n); }));
        // The extra byte is a guard: padding must be read from the stream but not stored. For n of
        // 5, eight bytes are consumed and back[5] keeps 0x55.
        Bytes back(n + 1, 0x55);
        ms_.StartDecode();
        ASSERT_EQ(ZabXDR_opaque(ms_.xdrs(), back.data(), n), 1);
        EXPECT_EQ(ms_.Consumed(), ms_.Size());
        EXPECT_EQ(Bytes(back.begin(), back.begin() + n), data);
        EXPECT_EQ(back[n], 0x55) << "nothing written past the count";
    }
}

TEST_F(XdrTest, SizeTAboveThirtyTwoBitsIsRefused) {
    // The low 32 bits of this value are zero, so a procedure that simply cut it down would send a
    // valid-looking 0.
    size_t v = size_t{1} << 32;
    ms_.StartEncode();
    EXPECT_EQ(ZabXDR_size_t(ms_.xdrs(), &v), 0);
    // The refusal must come before any byte is written, or the stream would hold half a message.
    EXPECT_EQ(ms_.Size(), 0u);
}

// ---- Text ----

// Texts the peer sends as counted UCS-2 big-endian bytes.
TEST_F(XdrTest, TextFromThePeerDecodes) {
    MemStream utf8;
    Open(utf8, kUtf8);
    struct Case {
        const char* what;
        // The stream decides the host code page, so one table can mix Latin-1 and UTF-8 hosts. The
        // unit 0x00E9 becomes the single byte E9 in the first and C3 A9 in the second, and 0x20AC
        // becomes E2 82 AC.
        MemStream* ms;
        Bytes ucs;
        const char* text;
    } cases[] = {
        {"Latin-1 host", &ms_, {0, 'h', 0, 0xE9, 0, 0}, "h\xE9"},
        {"UTF-8 host, two- and three-byte forms", &utf8, {0, 0xE9, 0x20, 0xAC, 0, 0}, "\xC3\xA9\xE2\x82\xAC"},
        {"UTF-8 host, CJK", &utf8, {0x4E, 0x2D, 0, 0}, "\xE4\xB8\xAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.ms->Load(PeerEncode(PeerTextEncode(c.ucs)));
        char* p = nullptr;
        ASSERT_EQ(ZabXDR_string(c.ms->xdrs(), &p, ZABXDR_NO_BOUND), 1);
        EXPECT_STREQ(p, c.text);
        // The text just decoded is sent back, and the peer must find the original units again,
        // terminator included.
        c.ms->StartEncode();
        ASSERT_EQ(ZabXDR_string(c.ms->xdrs(), &p, ZABXDR_NO_BOUND), 1);
        PeerDecode(c.ms->Written(), PeerTextDecode(c.ucs));
        // Releases the text through the same procedure that allocated it, which also sets the
        // pointer to null.
        EXPECT_EQ(ZabXDR_Free(ZabXDR_Adapt<ZabXDR_string>, &p), 1);
        EXPECT_EQ(p, nullptr);
    }
    Close(utf8, kUtf8);
}

// Texts short and long (in place, on the heap, read in pieces) go out as the peer expects and come
// back whole, into owned texts and into arrays.
TEST_F(XdrTest, LongTextsRoundTripWithThePeer) {
    // The streams need a larger capacity than usual: 200,000 characters plus the terminator are
    // 400,002 bytes, and with the length unit and padding 400,008.
    MemStream utf8(1 << 20);
    MemStream latin1(1 << 20);
    Open(utf8, kUtf8);
    Open(latin1, kLatin1);
    struct Case {
        const char* what;
        MemStream* ms;
        std::string text;  // host form
        Bytes ucs;         // UCS-2 big-endian with the terminator
    };
    std::vector<Case> cases;
    // The lengths sit on both sides of 512 and 1024 bytes once the terminator is counted, and then
    // go far beyond, so that each way of handling a text is used.
    for (size_t n : {511u, 512u, 1023u, 1024u, 5000u, 200000u}) {
        Case c{"Latin-1", &latin1, {}, {}};
        for (size_t k = 0; k < n; ++k) {
            // Every seventh character lies outside ASCII, so a shortcut for plain ASCII cannot
            // carry the whole text. In Latin-1 the byte equals the low half of its UCS-2 unit,
            // which is why a 0 and ch make the expected bytes.
            const auto ch = static_cast<uint8_t>(k % 7 == 0 ? 0xE9 : 'a' + k % 26);
            c.text.push_back(static_cast<char>(ch));
            c.ucs.insert(c.ucs.end(), {0, ch});
        }
        c.ucs.insert(c.ucs.end(), {0, 0});
        cases.push_back(std::move(c));
    }
    // 341 characters are 1023 host bytes and 342 are 1026, on either side of 1024, although both
    // are under 700 bytes on the wire.
    for (size_t n : {341u, 342u, 700u}) {  // three host bytes per character
        Case c{"UTF-8", &utf8, {}, {}};
        for (size_t k = 0; k < n; ++k) {
            c.text += "\xE4\xB8\xAD";
            c.ucs.insert(c.ucs.end(), {0x4E, 0x2D});
        }
        c.ucs.insert(c.ucs.end(), {0, 0});
        cases.push_back(std::move(c));
    }
    for (Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(c.text.size()) + " bytes");
        c.ms->StartEncode();
        char* p = c.text.data();
        ASSERT_EQ(ZabXDR_string(c.ms->xdrs(), &p, ZABXDR_NO_BOUND), 1);
        PeerDecode(c.ms->Written(), PeerTextDecode(c.ucs));

        c.ms->Load(PeerEncode(PeerTextEncode(c.ucs)));
        char* back = nullptr;
        ASSERT_EQ(ZabXDR_string(c.ms->xdrs(), &back, ZABXDR_NO_BOUND), 1);
        EXPECT_EQ(std::string(back), c.text);
        std::free(back);

        // The array has exactly the room needed for the text and its terminator, so a decoder that
        // asks for one byte more fails here.
        std::vector<char> array(c.text.size() + 1, 'x');
        // Reads the peer's bytes loaded above a second time, now into an array instead of an owned
        // text.
        c.ms->StartDecode();
        ASSERT_EQ(ZabXDR_opaque_string(c.ms->xdrs(), array.data(), static_cast<uint32_t>(array.size())), 1);
        EXPECT_EQ(std::string(array.data()), c.text);
    }
    Close(utf8, kUtf8);
    Close(latin1, kLatin1);
}

// Lengths and contents that come from the peer are checked before they are used. A text that cannot
// fit its bound is the converter's overflow (the transport reports a conversion failure); a length
// that breaks the wire form is a plain failure.
// The wire form of a text given as UCS-2 units, NUL units included as they stand.
Bytes UnitsWire(std::u16string_view units) {
    // The length goes into the lowest byte alone, so the helper serves at most 127 units. The 25
    // units used below give 50, and the 54 bytes so far are then padded to 56.
    Bytes w{0, 0, 0, static_cast<uint8_t>(2 * units.size())};
    for (char16_t u : units) {
        w.push_back(static_cast<uint8_t>(u >> 8));
        w.push_back(static_cast<uint8_t>(u & 0xFF));
    }
    while (w.size() % 4 != 0) w.push_back(0);
    return w;
}

// The text ends at its first terminator however far into a long text that lies (the terminator
// is searched several units at a time): what follows it is not converted, so the text fits an
// array of one byte per unit even when the units after it run to the end unterminated.
TEST_F(XdrTest, LongTextFromThePeerEndsAtItsFirstTerminator) {
    using namespace std::string_view_literals;
    const struct {
        // The sv suffix keeps the count of the literal; built from a bare pointer, the view would
        // stop at the first embedded NUL.
        std::u16string_view units;
        std::string text;
    } cases[] = {{u"A\0BCDEFGHIJKLMNOPQRSTUVWX"sv, "A"},
                 {u"ABCDEFGHI\0JKLMNOPQRSTUVWX"sv, "ABCDEFGHI"},
                 {u"ABCDEFGHIJKLMNOPQR\0STUVWX"sv, "ABCDEFGHIJKLMNOPQR"},
                 {u"ABCDEFGHIJKLMNOPQRSTUVWX\0"sv, "ABCDEFGHIJKLMNOPQRSTUVWX"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes wire = UnitsWire(c.units);
        ms_.Load(wire);
        char* p = nullptr;
        ASSERT_EQ(ZabXDR_string(ms_.xdrs(), &p, ZABXDR_NO_BOUND), 1);
        EXPECT_EQ(std::string(p), c.text);
        std::free(p);
        ms_.Load(wire);
        // One byte per unit is exactly enough for the length check, 50 bytes being twice 25. Three
        // of the texts run on after their NUL to the end of the wire, so converting those units as
        // well would leave no room for a terminator.
        std::vector<char> field(c.units.size(), 'x');
        ASSERT_EQ(ZabXDR_opaque_string(ms_.xdrs(), field.data(), static_cast<uint32_t>(field.size())), 1);
        EXPECT_EQ(std::string(field.data()), c.text);
        // The units after the terminator and the padding are still consumed, which keeps the
        // stream aligned for the next item.
        EXPECT_EQ(ms_.Consumed(), wire.size());
    }
}

TEST_F(XdrTest, TextFromThePeerIsBounded) {
    enum Target { kOwned, kArray4 };
    constexpr ZabIconvRC kOk = ZABICONV_OKAY;
    constexpr ZabIconvRC kOver = ZABICONV_OUTPUT_OVERFLOW;
    struct Case {
        const char* what;
        // In the last row the units after the terminator are 0xD800 and 0xFFFF, a lone surrogate
        // and a noncharacter, so a decoder that went on converting past the terminator would meet
        // them.
        Bytes wire;
        Target target;
        // The bound counts host bytes without the terminator. With 3, a length of 10 is five units
        // and is refused at once, while 8 is four units and could be "ABC" with its terminator, so
        // it is read; it then fails if the fourth unit is a letter.
        uint32_t bound;  // maxsize of an owned text
        bool ok;
        const char* text;  // result when ok
        // This tells when a refusal happened: 4 means that only the length unit was read, while 8
        // or 12 means that the text itself was taken too. The length 0x1000, for instance, is
        // turned down although just four bytes follow it.
        size_t consumed;   // bytes read from the source
        // Separates the two kinds of failure: a text too long for its target leaves the overflow
        // result, while an impossible length leaves the result at okay.
        ZabIconvRC rc;
    } cases[] = {
        {"odd length under UCS-2 fails",
         {0, 0, 0, 3, 0, 0x41, 0, 0},
         kOwned,
         ZABXDR_NO_BOUND,
         false,
         nullptr,
         4,
         kOk},
        {"length above twice the array fails before reading",
         {0, 0, 0, 10, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0, 0, 0, 0},
         kArray4,
         0,
         false,
         nullptr,
         4,
         kOver},
        {"length above the global cap fails before reading",
         {0, 0x50, 0, 0, 0, 0x41, 0, 0},
         kOwned,
         ZABXDR_NO_BOUND,
         false,
         nullptr,
         4,
         kOk},
        {"length above the bytes that remain fails",
         {0, 0, 0x10, 0, 0, 0x41, 0, 0},
         kOwned,
         ZABXDR_NO_BOUND,
         false,
         nullptr,
         4,
         kOk},
        {"text without terminator is terminated",
         {0, 0, 0, 4, 0, 0x41, 0, 0x42},
         kOwned,
         ZABXDR_NO_BOUND,
         true,
         "AB",
         8,
         kOk},
        {"terminated text that fills the array",
         {0, 0, 0, 8, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0},
         kArray4,
         0,
         true,
         "ABC",
         12,
         kOk},
        {"unterminated text that fills the array has no room for the terminator",
         {0, 0, 0, 8, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44},
         kArray4,
         0,
         false,
         nullptr,
         12,
         kOver},
        {"owned text within its bound",
         {0, 0, 0, 8, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0},
         kOwned,
         3,
         true,
         "ABC",
         12,
         kOk},
        {"owned text over its bound",
         {0, 0, 0, 10, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0, 0, 0, 0},
         kOwned,
         3,
         false,
         nullptr,
         4,
         kOver},
        {"owned text over its bound after conversion",
         {0, 0, 0, 8, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44},
         kOwned,
         3,
         false,
         nullptr,
         12,
         kOver},
        {"bytes after the terminator are ignored",
         {0, 0, 0, 8, 0, 0x41, 0, 0, 0xD8, 0, 0xFF, 0xFF},
         kOwned,
         ZABXDR_NO_BOUND,
         true,
         "A",
         12,
         kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ms_.Load(c.wire);
        // Clears the converter result of the row before; otherwise an overflow would still be
        // there when a later row expects okay.
        ZabXDR_Reset(ms_.xdrs());
        if (c.target == kOwned) {
            char* p = nullptr;
            ASSERT_EQ(ZabXDR_string(ms_.xdrs(), &p, c.bound), c.ok ? 1 : 0);
            if (c.ok) {
                EXPECT_STREQ(p, c.text);
            } else {
                // A failed decode must not hand out a block; the free below then gets null, which
                // does nothing.
                EXPECT_EQ(p, nullptr);
            }
            std::free(p);
        } else {
            // The decoder is told 4, so the fifth byte is a guard that must keep its x.
            char buf[4 + 1];
            std::memset(buf, 'x', sizeof buf);
            ASSERT_EQ(ZabXDR_opaque_string(ms_.xdrs(), buf, 4), c.ok ? 1 : 0);
            // A refused text leaves the empty string, even when the length was rejected before any
            // text was read.
            EXPECT_STREQ(buf, c.ok ? c.text : "") << "the array is always terminated";
            EXPECT_EQ(buf[4], 'x') << "nothing written past the array";
        }
        EXPECT_EQ(ms_.Consumed(), c.consumed);
        EXPECT_EQ(ms_.xdrs()->pri.hndl_rc, c.rc);
    }
}

TEST_F(XdrTest, OpaqueStringEncodingReadsAtMostItsArray) {
    struct {
        // The second array directly follows the first, so an encoder that searched for a
        // terminator past its four bytes would pick up XYZ.
        char text[4];
        char after[4];
    } rec;
    std::memcpy(rec.text, "ABCD", 4);  // full, no terminator
    std::memcpy(rec.after, "XYZ", 4);
    ms_.StartEncode();
    ASSERT_EQ(ZabXDR_opaque_string(ms_.xdrs(), rec.text, sizeof rec.text), 1);
    // Four letters and an added terminator make five units, hence length 10 and two bytes of
    // padding.
    EXPECT_EQ(ms_.Written(), (Bytes{0, 0, 0, 10, 0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 0, 0, 0}));
}

TEST_F(XdrTest, CallerBufferOfUnknownSizeTakesOnlyTheEmptyText) {
    char buf[8] = "xyz";
    char* p = buf;
    ms_.Load({0, 0, 0, 2, 0, 0, 0, 0});
    // A caller's buffer with no bound gives the decoder no size to check against. The terminator
    // alone is accepted, while the one-letter text below is refused without moving the pointer.
    EXPECT_EQ(ZabXDR_string(ms_.xdrs(), &p, ZABXDR_NO_BOUND), 1);
    EXPECT_STREQ(buf, "");
    ms_.Load({0, 0, 0, 4, 0, 0x41, 0, 0});
    EXPECT_EQ(ZabXDR_string(ms_.xdrs(), &p, ZABXDR_NO_BOUND), 0);
    EXPECT_EQ(p, buf);
}

TEST_F(XdrTest, ConversionFailureIsKeptInTheStream) {
    MemStream utf8;
    Open(utf8, kUtf8);
    char bad[] = "A\xFF";  // not UTF-8
    char* p = bad;
    utf8.StartEncode();
    EXPECT_EQ(ZabXDR_string(utf8.xdrs(), &p, ZABXDR_NO_BOUND), 0);
    // The result outlasts the failed call, so a caller can still tell a conversion error from
    // other failures; it stays until ZabXDR_Reset.
    EXPECT_NE(utf8.xdrs()->pri.hndl_rc, ZABICONV_OKAY);
    EXPECT_EQ(ZabXDR_Reset(utf8.xdrs()), 1);
    EXPECT_EQ(utf8.xdrs()->pri.hndl_rc, ZABICONV_OKAY);
    Close(utf8, kUtf8);
}

TEST_F(XdrTest, FreeModeReleasesOwnedTextOnly) {
    // The text comes from malloc because free mode releases it, just as the other tests free
    // decoded texts with std::free.
    char* owned = static_cast<char*>(std::malloc(4));
    std::strcpy(owned, "abc");
    ms_.xdrs()->x_op = ZABXDR_OP_FREE;
    EXPECT_EQ(ZabXDR_string(ms_.xdrs(), &owned, ZABXDR_NO_BOUND), 1);
    EXPECT_EQ(owned, nullptr);
    // This array belongs to the caller, so free mode must succeed without touching it; an attempt
    // to release it would hit the stack.
    char fixed[4] = "abc";
    EXPECT_EQ(ZabXDR_opaque_string(ms_.xdrs(), fixed, sizeof fixed), 1);
    EXPECT_STREQ(fixed, "abc");
}

// ---- Stream management ----

TEST_F(XdrTest, CreateWithoutCodePageMakesNoConverters) {
    MemStream plain;
    ZabXDR* x = plain.xdrs();
    // Planted so that the check below proves that Create sets the result itself.
    x->pri.hndl_rc = ZABICONV_FAILED;
    ASSERT_EQ(ZabXDR_Create(x, startup_, 0, kUcs2), 1);
    // A new stream starts in free mode, so a direction has to be chosen before anything is encoded
    // or decoded; StartEncode does that here.
    EXPECT_EQ(x->x_op, ZABXDR_OP_FREE);
    EXPECT_EQ(x->pri.hndl_rc, ZABICONV_OKAY);
    EXPECT_EQ(x->pri.hton_hndl, nullptr);
    EXPECT_EQ(x->pri.ntoh_hndl, nullptr);
    // The byte functions find their MemStream through this pointer, so a Create that cleared it
    // would cut the stream off from its bytes.
    EXPECT_EQ(x->resv1, &plain) << "the byte source's state is left alone";

    plain.StartEncode();
    int32_t v = 5;
    EXPECT_EQ(ZabXDR_int(x, &v), 1);
    char text[] = "A";
    char* p = text;
    EXPECT_EQ(ZabXDR_string(x, &p, ZABXDR_NO_BOUND), 0) << "such a stream carries no text";
    EXPECT_EQ(ZabXDR_Destroy(x, 0), 1);
}

TEST_F(XdrTest, CreateFailureLeavesNoConverter) {
    MemStream s;
    ZabXDR* x = s.xdrs();
    // After a failed Create both converter pointers must be null, which is why this test ends
    // without a Destroy. The reason for the failure can be read from hndl_rc.
    EXPECT_EQ(ZabXDR_Create(x, startup_, 65000, kUcs2), 0);
    EXPECT_NE(x->pri.hndl_rc, ZABICONV_OKAY);
    EXPECT_EQ(x->pri.hton_hndl, nullptr);
    EXPECT_EQ(x->pri.ntoh_hndl, nullptr);
}

TEST_F(XdrTest, CreateAndDestroyManageBothConverters) {
    MemStream s;
    ZabXDR* x = s.xdrs();
    ASSERT_EQ(ZabXDR_Create(x, startup_, kLatin1, kUcs2), 1);
    ASSERT_NE(x->pri.hton_hndl, nullptr);
    // The two converters are mirror images: hton takes host text to the network page for encoding,
    // and ntoh brings it back for decoding.
    EXPECT_EQ(x->pri.hton_hndl->in_cp, kLatin1);
    EXPECT_EQ(x->pri.hton_hndl->out_cp, kUcs2);
    ASSERT_NE(x->pri.ntoh_hndl, nullptr);
    EXPECT_EQ(x->pri.ntoh_hndl->in_cp, kUcs2);
    EXPECT_EQ(x->pri.ntoh_hndl->out_cp, kLatin1);
    EXPECT_EQ(ZabXDR_Destroy(x, kLatin1), 1);
    // Destroy sets the pointers to null, so the same stream can be created again below.
    EXPECT_EQ(x->pri.hton_hndl, nullptr);
    EXPECT_EQ(x->pri.ntoh_hndl, nullptr);

    // A network page that is not UCS-2 walks bytes: the complement stops at the first zero byte.
    ASSERT_EQ(ZabXDR_Create(x, startup_, kLatin1, kLatin1), 1);
    EXPECT_EQ(x->pri.norm_is_unicode, 0);
    s.StartEncode();
    char text[] = "AB";
    char* p = text;
    x->x_cs = ZABXDR_CS_ONES_COMPLEMENT;
    ASSERT_EQ(ZabXDR_string(x, &p, ZABXDR_NO_BOUND), 1);
    // The complement turns 41 into BE and 42 into BD and leaves the terminator at 0. With one byte
    // per character the length is 3, followed by one byte of padding.
    EXPECT_EQ(s.Written(), (Bytes{0, 0, 0, 3, 0xBE, 0xBD, 0, 0}));
    // The scheme is still set, so decoding undoes the complement and yields AB.
    s.StartDecode();
    char* back = nullptr;
    ASSERT_EQ(ZabXDR_string(x, &back, ZABXDR_NO_BOUND), 1);
    EXPECT_STREQ(back, "AB");
    std::free(back);
    EXPECT_EQ(ZabXDR_Destroy(x, kLatin1), 1);
}

TEST_F(XdrTest, ResetClearsSchemeAndResult) {
    ZabXDR* x = ms_.xdrs();
    // The scheme, the result and the level word are all changed by hand first, so the test can
    // tell what Reset clears from what it keeps.
    x->x_cs = ZABXDR_CS_ONES_COMPLEMENT;
    x->pri.hndl_rc = ZABICONV_UNUSABLE_CHAR;
    x->resv3 = ZABXDR_VERSION_2210;
    EXPECT_EQ(ZabXDR_Reset(x), 1);
    EXPECT_EQ(x->x_cs, ZABXDR_CS_NONE);
    EXPECT_EQ(x->pri.hndl_rc, ZABICONV_OKAY);
    EXPECT_EQ(x->resv3, ZABXDR_VERSION_2210) << "levels stay for the connection";
}

TEST_F(XdrTest, LevelSettersTouchOneBitEach) {
    const struct {
        void (*set)(ZabXDR*, int);
        uint32_t bit;
    } cases[] = {
        {ZabXDR_SetVersion2114, 1}, {ZabXDR_SetVersion2208, 2},  {ZabXDR_SetVersion2209, 4},
        {ZabXDR_SetVersion2210, 8}, {ZabXDR_SetVersion2219, 16},
    };
    ZabXDR* x = ms_.xdrs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bit);
        // An unrelated bit is set beforehand to show that it survives. The value 7 must act as a
        // plain yes: stored as it is, it would set the bits 1, 2 and 4.
        x->resv3 = 0x40000000u;
        c.set(x, 7);
        EXPECT_EQ(x->resv3, 0x40000000u | c.bit);
        // Starting from all ones, a 0 must remove the one bit; for bit 4 this leaves 0xFFFFFFFB.
        x->resv3 = 0xFFFFFFFFu;
        c.set(x, 0);
        EXPECT_EQ(x->resv3, ~c.bit);
    }
    // Only the stored address is compared, so any object can lend its address.
    int group_stand_in = 0;
    ZabXDR_SetZabApplicationGroup(x, reinterpret_cast<ZabApplGroup*>(&group_stand_in));
    EXPECT_EQ(x->resv2, &group_stand_in);
}

TEST_F(XdrTest, OperationOutsideTheThreeFails) {
    // Each primitive gets a valid value and enough room, so the operation is the one thing that
    // can make it fail.
    const std::function<int(ZabXDR*)> prims[] = {
        [](ZabXDR* x) {
            int16_t v = 1;
            return ZabXDR_short(x, &v);
        },
        [](ZabXDR* x) {
            int32_t v = 1;
            return ZabXDR_int(x, &v);
        },
        [](ZabXDR* x) {
            int64_t v = 1;
            return ZabXDR_int64(x, &v);
        },
        [](ZabXDR* x) {
            double v = 1;
            return ZabXDR_double(x, &v);
        },
        [](ZabXDR* x) {
            char b[4] = "ab";
            return ZabXDR_opaque(x, b, 4);
        },
        [](ZabXDR* x) {
            char b[4] = "ab";
            char* p = b;
            return ZabXDR_string(x, &p, 4);
        },
        [](ZabXDR* x) {
            char b[4] = "ab";
            return ZabXDR_opaque_string(x, b, 4);
        },
        [](ZabXDR* x) { return EncodeIntArray(x, {1}, 4); },
        [](ZabXDR* x) {
            int32_t v = 1;
            int32_t* p = &v;
            return ZabXDR_pointer(x, &p, sizeof v, ZabXDR_Adapt<ZabXDR_int>);
        },
    };
    ms_.StartEncode();
    // StartEncode has emptied the sink, so the size check below shows that none of the calls wrote
    // a byte before failing. The cast gives a value that is not encode, decode or free.
    ms_.xdrs()->x_op = static_cast<ZabXDROps>(3);
    for (const auto& prim : prims) EXPECT_EQ(prim(ms_.xdrs()), 0);
    EXPECT_EQ(ms_.Size(), 0u);
}

TEST_F(XdrTest, FreeModeLeavesIntegersAndFreeBuildsABareStream) {
    ms_.xdrs()->x_op = ZABXDR_OP_FREE;
    int64_t v = 42;
    EXPECT_EQ(ZabXDR_int64(ms_.xdrs(), &v), 1);
    EXPECT_EQ(v, 42);

    // These are static so that the lambda can use them without a capture; a lambda that captures
    // would not convert to a function pointer.
    static ZabXDR seen;
    static uint32_t seen_bound;
    auto spy = [](ZabXDR* x, void*, uint32_t bound) {
        // Copies the whole stream, so its fields can be examined after ZabXDR_Free has returned.
        seen = *x;
        seen_bound = bound;
        return 1;
    };
    int obj = 0;
    EXPECT_EQ(ZabXDR_Free(spy, &obj), 1);
    EXPECT_EQ(seen.x_op, ZABXDR_OP_FREE);
    EXPECT_EQ(seen.resv1, nullptr);
    EXPECT_EQ(seen.resv2, nullptr);
    EXPECT_EQ(seen.resv3, 0u);
    EXPECT_EQ(seen.get_bytes, nullptr);
    EXPECT_EQ(seen.pri.hton_hndl, nullptr);
    EXPECT_EQ(seen_bound, ZABXDR_NO_BOUND);
}

TEST_F(XdrTest, ByteFunctionFailureFailsTheProcedure) {
    // Six bytes hold the first four-byte unit but not the second, so the sink fails on the second
    // call. The source below fails in the same way with three bytes.
    MemStream tiny(6);
    tiny.StartEncode();
    int32_t v = 1;
    EXPECT_EQ(ZabXDR_int(tiny.xdrs(), &v), 1);
    EXPECT_EQ(ZabXDR_int(tiny.xdrs(), &v), 0) << "sink full";
    tiny.Load({0, 0, 0});
    EXPECT_EQ(ZabXDR_int(tiny.xdrs(), &v), 0) << "source short";
}

// ---- Arrays and optional objects ----

// A record with an owned text, the shape of most archive records.
struct Rec {
    // A record on the wire is this unit followed by the text, so its size varies with the text.
    int32_t id;
    char* text;
};

// Since each primitive follows x_op, this one procedure encodes, decodes and frees. If the id
// fails, the text is left alone. In free mode the integer must answer 1, or the text would never
// be released. The text may hold 32 host bytes.
int XdrRec(ZabXDR* x, Rec* r) {
    return ZabXDR_int(x, &r->id) && ZabXDR_string(x, &r->text, 32);
}

TEST_F(XdrTest, ArrayBoundFailsBothWaysButFreeStillReleases) {
    ms_.StartEncode();
    EXPECT_EQ(EncodeIntArray(ms_.xdrs(), {1, 2, 3}, 2), 0);
    // The bound is checked before the count unit goes out, so the sink stays empty.
    EXPECT_EQ(ms_.Size(), 0u);

    struct {
        const char* what;
        Bytes wire;
        // In the second row the count unit is 65,537. Cut to 16 bits it would be 1 and pass the
        // bound of 0xFFFF, so it has to be checked at full width.
        uint16_t maxsize;
    } refused[] = {
        {"count above the bound", {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, 2},
        {"count unit above 16 bits", {0, 1, 0, 1, 0, 0, 0, 1}, 0xFFFF},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        ms_.Load(c.wire);
        int32_t* p = nullptr;
        uint16_t n = 9;
        EXPECT_EQ(ZabXDR_array(ms_.xdrs(), &p, &n, c.maxsize, sizeof *p, ZabXDR_Adapt<ZabXDR_int>, 0), 0);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(n, 9) << "a refused count is not stored";
    }

    // An array over its bound (made by hand) is still released in free mode.
    Rec* recs = static_cast<Rec*>(std::calloc(3, sizeof(Rec)));
    // Each record owns a heap text, so releasing the array alone is not enough; the element
    // procedure must run for all three.
    for (int k = 0; k < 3; ++k) recs[k].text = strdup("owned");
    uint16_t n = 3;
    ms_.xdrs()->x_op = ZABXDR_OP_FREE;
    // The bound of 1 is below the count of 3. Refusing it here would leave the caller with memory
    // it could not release.
    EXPECT_EQ(ZabXDR_array(ms_.xdrs(), &recs, &n, 1, sizeof(Rec), ZabXDR_Adapt<XdrRec>, 0), 1);
    EXPECT_EQ(recs, nullptr);
}

TEST_F(XdrTest, ArrayDecodesInPlaceAndLeavesEmptyNull) {
    int32_t storage[4] = {9, 9, 9, 9};
    // A pointer that is not null makes the decoder fill the caller's array instead of allocating
    // one; the 9 in the third place must survive a count of 2.
    int32_t* p = storage;
    uint16_t n = 0;
    ms_.Load(PeerEncode([](XDR* x) {
        int v[] = {5, 6};
        char* pp = reinterpret_cast<char*>(v);
        u_int nn = 2;
        return xdr_array(x, &pp, &nn, 4, sizeof(int), reinterpret_cast<xdrproc_t>(xdr_int));
    }));
    ASSERT_EQ(ZabXDR_array(ms_.xdrs(), &p, &n, 4, sizeof *p, ZabXDR_Adapt<ZabXDR_int>, 0), 1);
    EXPECT_EQ(p, storage);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(storage[0], 5);
    EXPECT_EQ(storage[1], 6);
    EXPECT_EQ(storage[2], 9);

    // With a count of 0 nothing is allocated, and n must drop from the 2 left by the first decode
    // to 0.
    int32_t* none = nullptr;
    ms_.Load({0, 0, 0, 0});
    ASSERT_EQ(ZabXDR_array(ms_.xdrs(), &none, &n, 4, sizeof *none, ZabXDR_Adapt<ZabXDR_int>, 0), 1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(XdrTest, ArrayOfRecordsRoundTripsAndAFailedDecodeIsReleasedByFree) {
    // The null text of the second record goes out as length 0 and must come back as null, not as
    // an empty text.
    Rec in[2] = {{1, const_cast<char*>("one")}, {2, nullptr}};
    Rec* pin = in;
    uint16_t n = 2;
    ms_.StartEncode();
    ASSERT_EQ(ZabXDR_array(ms_.xdrs(), &pin, &n, 10, sizeof(Rec), ZabXDR_Adapt<XdrRec>, 0), 1);
    const Bytes whole = ms_.Written();

    ms_.StartDecode();
    Rec* out = nullptr;
    uint16_t m = 0;
    ASSERT_EQ(ZabXDR_array(ms_.xdrs(), &out, &m, 10, sizeof(Rec), ZabXDR_Adapt<XdrRec>, 0), 1);
    ASSERT_EQ(m, 2);
    EXPECT_EQ(out[0].id, 1);
    EXPECT_STREQ(out[0].text, "one");
    EXPECT_EQ(out[1].id, 2);
    EXPECT_EQ(out[1].text, nullptr);
    EXPECT_EQ(ZabXDR_Free(
                  [](ZabXDR* x, void* o, uint32_t) {
                      auto* r = static_cast<Rec**>(o);
                      // ZabXDR_Free hands over just the object, so the wrapper has to supply the
                      // element count itself; a smaller number would leave a record's text behind.
                      uint16_t k = 2;
                      return ZabXDR_array(x, r, &k, 10, sizeof(Rec), ZabXDR_Adapt<XdrRec>, 0);
                  },
                  &out),
              1);
    EXPECT_EQ(out, nullptr);

    // Cut inside the second record: the first record's text was allocated and must be released.
    ms_.Load(Bytes(whole.begin(), whole.end() - 2));
    // The whole form is 28 bytes: 4 for the count, 16 for the first record and 8 for the second.
    // Two fewer end the input within the length of the second text, after its id was read.
    ASSERT_EQ(ZabXDR_array(ms_.xdrs(), &out, &m, 10, sizeof(Rec), ZabXDR_Adapt<XdrRec>, 0), 0);
    ASSERT_NE(out, nullptr);
    ms_.xdrs()->x_op = ZABXDR_OP_FREE;
    // The count is the one the failed decode left in m, so a decoder must leave a count and an
    // array that free mode can walk.
    EXPECT_EQ(ZabXDR_array(ms_.xdrs(), &out, &m, 10, sizeof(Rec), ZabXDR_Adapt<XdrRec>, 0), 1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(XdrTest, ArrayMemoryFollowsTheElementsThatArrive) {
    // 65,535 large elements announced, two sent: the array holds room for a few, not the count.
    struct Big {
        int32_t id;
        char pad[508];
    };
    // Four of the 512 bytes of an element travel on the wire, so a short message can announce a
    // very large block.
    auto big = [](ZabXDR* x, void* o, uint32_t) { return ZabXDR_int(x, &static_cast<Big*>(o)->id); };
    // The count unit says 65,535, which would be about 33 MB of elements, but the input ends after
    // the ids 7 and 8.
    ms_.Load({0, 0, 0xFF, 0xFF, 0, 0, 0, 7, 0, 0, 0, 8});
    Big* out = nullptr;
    uint16_t n = 0;
    EXPECT_EQ(ZabXDR_array(ms_.xdrs(), &out, &n, 0xFFFF, sizeof(Big), big, 0), 0);
    ASSERT_NE(out, nullptr);
    // The decoder makes room in steps and stops at the third element. The count it leaves covers
    // that element, yet stays within the small block, so free mode can use it as it stands.
    EXPECT_LE(n, 16);
    EXPECT_GE(n, 3);
    EXPECT_LT(malloc_usable_size(out), 16 * sizeof(Big));
    EXPECT_EQ(out[0].id, 7);
    EXPECT_EQ(out[1].id, 8);
    ms_.xdrs()->x_op = ZABXDR_OP_FREE;
    EXPECT_EQ(ZabXDR_array(ms_.xdrs(), &out, &n, 0xFFFF, sizeof(Big), big, 0), 1);
    EXPECT_EQ(out, nullptr);

    // A full array of many elements still decodes whole as it grows.
    std::vector<int> values(1000);
    // The values begin at -7 and rise by 3, so they are all different and an element lost or moved
    // while the array grows would be noticed.
    for (int i = 0; i < 1000; ++i) values[static_cast<size_t>(i)] = i * 3 - 7;
    ms_.Load(PeerEncode([&](XDR* x) {
        char* pp = reinterpret_cast<char*>(values.data());
        u_int nn = 1000;
        return xdr_array(x, &pp, &nn, 1000, sizeof(int), reinterpret_cast<xdrproc_t>(xdr_int));
    }));
    int32_t* ints = nullptr;
    ASSERT_EQ(ZabXDR_array(ms_.xdrs(), &ints, &n, 1000, sizeof *ints, ZabXDR_Adapt<ZabXDR_int>, 0), 1);
    ASSERT_EQ(n, 1000);
    int wrong = 0;
    // Mismatches are added up, so a broken decode gives one failure and not up to a thousand.
    for (int i = 0; i < 1000; ++i) wrong += ints[i] != i * 3 - 7;
    EXPECT_EQ(wrong, 0);
    std::free(ints);
}

TEST_F(XdrTest, ArrayElementsGetTheElementBound) {
    char* texts[2] = {const_cast<char*>("abc"), const_cast<char*>("abcdef")};
    char** p = texts;
    uint16_t n = 2;
    ms_.StartEncode();
    // The element bound of 3 does not stop the encoder, so the six-letter text goes out and the
    // refusal is left to the decoder.
    ASSERT_EQ(ZabXDR_array(ms_.xdrs(), &p, &n, 2, sizeof(char*), ZabXDR_Adapt<ZabXDR_string>, 3), 1);
    ms_.StartDecode();
    char** out = nullptr;
    EXPECT_EQ(ZabXDR_array(ms_.xdrs(), &out, &n, 2, sizeof(char*), ZabXDR_Adapt<ZabXDR_string>, 3), 0)
        << "the second text is longer than the element bound";
    // The array is kept after the failure with its first text decoded, and the free call below has
    // to release both.
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out[0], "abc");
    ms_.xdrs()->x_op = ZABXDR_OP_FREE;
    EXPECT_EQ(ZabXDR_array(ms_.xdrs(), &out, &n, 2, sizeof(char*), ZabXDR_Adapt<ZabXDR_string>, 3), 1);
}

TEST_F(XdrTest, OptionalAndReferencedObjectsOwnTheirBlocks) {
    Rec in = {7, const_cast<char*>("seven")};
    Rec* p = &in;
    ms_.StartEncode();
    ASSERT_EQ(ZabXDR_pointer(ms_.xdrs(), &p, sizeof(Rec), ZabXDR_Adapt<XdrRec>), 1);
    ASSERT_EQ(ZabXDR_reference(ms_.xdrs(), &p, sizeof(Rec), ZabXDR_Adapt<XdrRec>), 1);
    // Each object takes 20 bytes: 4 for the id, 4 for the length and 12 for the six units of
    // "seven" with its terminator. The extra 4 are the presence unit of the pointer.
    EXPECT_EQ(ms_.Size(), 4u + 2 * (4 + 4 + 12)) << "the reference has no presence unit";

    ms_.StartDecode();
    Rec* a = nullptr;
    Rec* b = nullptr;
    // The order must be that of encoding, because nothing on the wire tells a pointer from a
    // reference.
    ASSERT_EQ(ZabXDR_pointer(ms_.xdrs(), &a, sizeof(Rec), ZabXDR_Adapt<XdrRec>), 1);
    ASSERT_EQ(ZabXDR_reference(ms_.xdrs(), &b, sizeof(Rec), ZabXDR_Adapt<XdrRec>), 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, 7);
    EXPECT_STREQ(b->text, "seven");

    // ZabXDR_Free expects a procedure that takes a stream, an object and a bound, so this wrapper
    // supplies the size and the record procedure.
    auto free_opt = [](ZabXDR* x, void* o, uint32_t) {
        return ZabXDR_pointer(x, o, sizeof(Rec), ZabXDR_Adapt<XdrRec>);
    };
    EXPECT_EQ(ZabXDR_Free(free_opt, &a), 1);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(ZabXDR_Free(free_opt, &a), 1) << "a null object is done at once";
    ms_.xdrs()->x_op = ZABXDR_OP_FREE;
    EXPECT_EQ(ZabXDR_reference(ms_.xdrs(), &b, sizeof(Rec), ZabXDR_Adapt<XdrRec>), 1);
    EXPECT_EQ(b, nullptr);

    Rec* none = nullptr;
    ms_.StartEncode();
    // A reference has no presence unit that could say the object is absent, so encoding from null
    // has to fail.
    EXPECT_EQ(ZabXDR_reference(ms_.xdrs(), &none, sizeof(Rec), ZabXDR_Adapt<XdrRec>), 0)
        << "an object that is always present cannot be sent from null";
}

}  // namespace
