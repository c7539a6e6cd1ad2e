// What the XDR tests and the benchmark share: a memory byte source and sink for the stream (the
// counterpart of the peer's xdrmem: a fixed buffer written and read back from the front), and the
// locale directory of the conversion tables this build generates.
#ifndef KEL_TESTS_XDR_TESTKIT_H
#define KEL_TESTS_XDR_TESTKIT_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "kelxdr.h"

namespace kelxdrtest {

// The generated conversion tables of this build, else (null) the installation's.
inline const char* LocaleDir() {
#ifdef KEL_XDR_LOCALE_DIR
    return KEL_XDR_LOCALE_DIR;
#else
    return nullptr;
#endif
}

class MemStream {
  public:
    explicit MemStream(size_t capacity = 1 << 16) : buf_(capacity) {
        xdrs_.get_bytes = &MemStream::Get;
        xdrs_.put_bytes = &MemStream::Put;
        xdrs_.resv1 = this;
        xdrs_.x_op = ZABXDR_OP_ENCODE;
    }
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;

    ZabXDR* xdrs() { return &xdrs_; }

    // Empties the buffer and switches to encoding.
    void StartEncode() {
        len_ = pos_ = 0;
        xdrs_.x_op = ZABXDR_OP_ENCODE;
    }
    // Reads back from the start what was written (or what Load put there).
    void StartDecode() {
        pos_ = 0;
        xdrs_.x_op = ZABXDR_OP_DECODE;
    }
    void Load(const std::vector<uint8_t>& bytes) {
        if (bytes.size() > buf_.size()) buf_.resize(bytes.size());
        if (!bytes.empty()) std::memcpy(buf_.data(), bytes.data(), bytes.size());
        len_ = bytes.size();
        StartDecode();
    }

    std::vector<uint8_t> Written() const { return {buf_.begin(), buf_.begin() + static_cast<long>(len_)}; }
    size_t Consumed() const { return pos_; }
    uint8_t* Data() { return buf_.data(); }
    size_t Size() const { return len_; }

  private:
    static int Put(ZabXDR* x, const void* b, uint32_t n) {
        auto* m = static_cast<MemStream*>(x->resv1);
        if (n > m->buf_.size() - m->len_) return 0;
        if (n == 4) {  // a unit, the common case
            std::memcpy(m->buf_.data() + m->len_, b, 4);
        } else {
            std::memcpy(m->buf_.data() + m->len_, b, n);
        }
        m->len_ += n;
        return 1;
    }
    static int Get(ZabXDR* x, void* b, uint32_t n) {
        auto* m = static_cast<MemStream*>(x->resv1);
        if (n > m->len_ - m->pos_) return 0;
        if (n == 4) {
            std::memcpy(b, m->buf_.data() + m->pos_, 4);
        } else {
            std::memcpy(b, m->buf_.data() + m->pos_, n);
        }
        m->pos_ += n;
        return 1;
    }

    std::vector<uint8_t> buf_;
    size_t len_ = 0;
    size_t pos_ = 0;
    ZabXDR xdrs_{};
};

}  // namespace kelxdrtest

#endif  // KEL_TESTS_XDR_TESTKIT_H
