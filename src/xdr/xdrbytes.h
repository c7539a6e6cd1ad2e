// The big-endian loads and stores of the shared byte helpers, as the XDR stream names them. The
// public ZabXDR_Get*/ZabXDR_Put* helpers and the stream primitives are built on these.
#ifndef KEL_XDR_XDRBYTES_H
#define KEL_XDR_XDRBYTES_H

#include "kelbytes.h"

namespace kelxdr {

using kelbytes::LoadBE16;
using kelbytes::LoadBE32;
using kelbytes::LoadBE64;
using kelbytes::StoreBE16;
using kelbytes::StoreBE32;
using kelbytes::StoreBE64;

}  // namespace kelxdr

#endif  // KEL_XDR_XDRBYTES_H
