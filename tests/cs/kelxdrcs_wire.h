// Expected wire bytes written out field by field: 4-byte big-endian units, 64-bit values high word
// first, bytes padded to a unit, and texts as their UCS-2 big-endian form with the terminator counted
// in the length. The texts are plain ASCII (or Latin-1), so their UCS-2 form is 00 followed by the
// byte. Also a stream fixture over a memory stream, host code page ISO 8859-1, network UCS-2.
#ifndef KEL_TESTS_CS_KELXDRCS_WIRE_H
#define KEL_TESTS_CS_KELXDRCS_WIRE_H

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keliconv.h"
#include "kelxdr.h"
#include "xdr/xdr_testkit.h"

namespace kelxdrcstest {

using Bytes = std::vector<uint8_t>;
using kelxdrtest::MemStream;

class Wire {
  public:
    Wire& U(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b_.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    Wire& I(int32_t v) { return U(static_cast<uint32_t>(v)); }
    Wire& H(int64_t v) {
        return U(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32)).U(static_cast<uint32_t>(v));
    }
    Wire& D(double v) { return H(std::bit_cast<int64_t>(v)); }
    Wire& B(uint8_t v) { return U(uint32_t{v} << 24); }
    // Present (0) or absent (1) optional object.
    Wire& Present() { return U(0); }
    Wire& Absent() { return U(1); }
    // A text: length, UCS-2 big-endian characters and terminator, padding.
    Wire& T(const std::string& s) {
        U(static_cast<uint32_t>(2 * (s.size() + 1)));
        for (unsigned char c : s) {
            b_.push_back(0);
            b_.push_back(c);
        }
        b_.push_back(0);
        b_.push_back(0);
        return Pad();
    }
    Wire& NullText() { return U(0); }
    Wire& Raw(const Bytes& bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Wire& Opaque(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b_.insert(b_.end(), c, c + n);
        return Pad();
    }
    Wire& Pad() {
        while (b_.size() % 4 != 0) b_.push_back(0);
        return *this;
    }
    const Bytes& bytes() const { return b_; }
    operator Bytes() const { return b_; }  // NOLINT: wire builders read as byte strings

  private:
    Bytes b_;
};

// A heap copy of s, as decoding would make it (freed by the record's free mode).
inline char* Dup(const char* s) {
    return s == nullptr ? nullptr : strdup(s);
}

// Streams of host code page 819 over UCS-2 in a memory buffer.
class StreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() {
        ZabICONV_Shutdown(startup_);
        startup_ = nullptr;
    }

    void SetUp() override { ASSERT_EQ(ZabXDR_Create(ms_->xdrs(), startup_, 819, 13488), 1); }
    void TearDown() override { EXPECT_EQ(ZabXDR_Destroy(ms_->xdrs(), 819), 1); }

    ZabXDR* X() { return ms_->xdrs(); }
    // A larger buffer for what follows; the stream keeps its converters, levels and group.
    void Grow(size_t capacity) {
        auto bigger = std::make_unique<MemStream>(capacity);
        bigger->xdrs()->pri = X()->pri;
        bigger->xdrs()->resv2 = X()->resv2;
        bigger->xdrs()->resv3 = X()->resv3;
        ms_ = std::move(bigger);
    }
    void Levels(uint32_t bits) { X()->resv3 = bits; }

    // Encodes with f and returns what was written (empty when f failed).
    template <class F>
    Bytes Encode(F&& f) {
        ms_->StartEncode();
        if (!f(X())) return {};
        return ms_->Written();
    }
    // Decodes wire with f; true when f succeeded and consumed all of wire.
    template <class F>
    bool Decode(const Bytes& wire, F&& f) {
        ms_->Load(wire);
        return f(X()) != 0 && ms_->Consumed() == wire.size();
    }
    // Runs f in free mode on this stream (its levels and group kept).
    template <class F>
    int Free(F&& f) {
        const ZabXDROps op = X()->x_op;
        X()->x_op = ZABXDR_OP_FREE;
        const int r = f(X());
        X()->x_op = op;
        return r;
    }

    // Free mode at level 0 on a stream of this stream's group: members that travel only at some
    // levels are released all the same.
    template <auto Proc, class R>
    int FreeAtLevel0(R* rec) {
        ZabXDR xdrs{};
        xdrs.x_op = ZABXDR_OP_FREE;
        xdrs.resv2 = X()->resv2;
        return Proc(&xdrs, rec);
    }

    // The filled record encodes to golden; golden decodes into a zeroed record that encodes back to
    // golden; every shorter prefix of golden fails to decode and is released by free mode. The filled
    // record is released at the end.
    template <auto Proc, class R>
    void Check(const char* what, uint32_t levels, R& filled, const Bytes& golden) {
        SCOPED_TRACE(what);
        Levels(levels);
        EXPECT_EQ(Encode([&](ZabXDR* x) { return Proc(x, &filled); }), golden);
        R dec{};
        EXPECT_TRUE(Decode(golden, [&](ZabXDR* x) { return Proc(x, &dec); }));
        EXPECT_EQ(Encode([&](ZabXDR* x) { return Proc(x, &dec); }), golden);
        EXPECT_EQ(FreeAtLevel0<Proc>(&dec), 1);
        for (size_t cut = 0; cut < golden.size(); cut += 4) {
            R part{};
            ms_->Load(Bytes(golden.begin(), golden.begin() + static_cast<long>(cut)));
            EXPECT_EQ(Proc(X(), &part), 0) << "decoded from " << cut << " of " << golden.size() << " bytes";
            EXPECT_EQ(FreeAtLevel0<Proc>(&part), 1);
        }
        EXPECT_EQ(FreeAtLevel0<Proc>(&filled), 1);
    }

    static ZabIconvStartupHandle startup_;
    std::unique_ptr<MemStream> ms_ = std::make_unique<MemStream>(1 << 16);
};

inline ZabIconvStartupHandle StreamTest::startup_ = nullptr;

}  // namespace kelxdrcstest

#endif  // KEL_TESTS_CS_KELXDRCS_WIRE_H
