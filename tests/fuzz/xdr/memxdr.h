// The XDR stream over memory that the fuzz targets share.
#ifndef KELFUZZ_XDR_MEMXDR_H
#define KELFUZZ_XDR_MEMXDR_H

#include <stdint.h>

#include <cstring>
#include <vector>

#include "kelxdr.h"

struct ZabApplGroup;

namespace kelfuzz_xdr {

using Bytes = std::vector<uint8_t>;

// An XDR stream over memory: decoding reads a given buffer, encoding appends to a vector (at most
// 64 MB, more fails like a full connection).
class MemXDR {
  public:
    MemXDR(const ZabXDRPri& pri, uint32_t levels, ZabApplGroup* group) {
        x_.pri = pri;
        x_.resv1 = this;
        x_.resv2 = group;
        x_.resv3 = levels;
        x_.get_bytes = Get;
        x_.put_bytes = Put;
    }
    MemXDR(const MemXDR&) = delete;
    MemXDR& operator=(const MemXDR&) = delete;

    ZabXDR* x() { return &x_; }
    void StartDecode(const uint8_t* data, size_t size) {
        in_ = data;
        in_size_ = size;
        pos_ = 0;
        x_.x_op = ZABXDR_OP_DECODE;
        ZabXDR_Reset(&x_);
    }
    void StartEncode() {
        out_.clear();
        x_.x_op = ZABXDR_OP_ENCODE;
        ZabXDR_Reset(&x_);
    }
    const Bytes& out() const { return out_; }
    size_t consumed() const { return pos_; }

  private:
    static int Get(ZabXDR* x, void* buf, uint32_t len) {
        auto* m = static_cast<MemXDR*>(x->resv1);
        if (len > m->in_size_ - m->pos_) return 0;
        if (len != 0) std::memcpy(buf, m->in_ + m->pos_, len);
        m->pos_ += len;
        return 1;
    }
    static int Put(ZabXDR* x, const void* buf, uint32_t len) {
        auto* m = static_cast<MemXDR*>(x->resv1);
        if (len > (size_t{64} << 20) - m->out_.size()) return 0;
        const auto* b = static_cast<const uint8_t*>(buf);
        m->out_.insert(m->out_.end(), b, b + len);
        return 1;
    }

    ZabXDR x_{};
    const uint8_t* in_ = nullptr;
    size_t in_size_ = 0;
    size_t pos_ = 0;
    Bytes out_;
};

}  // namespace kelfuzz_xdr

#endif
