// Operations on the server handle's cancel mark and the mapping of compression results.
//
// The mark is raised by ZabCS_Cancel from another thread while the request's thread keeps
// rewriting other bits of flags1, so it lives in a word of its own that only atomic operations
// touch; flags1 carries a copy of it (for the request prefix) that only the request's thread writes.
#include <atomic>

#include "kelcs.h"

namespace {

static_assert(std::atomic_ref<int>::required_alignment <= alignof(int),
              "the mark is a plain int of the handle");

std::atomic_ref<int> Mark(ZabServer* srvr) {
    return std::atomic_ref<int>(srvr->cancel_mark);
}

void Mirror(ZabServer* srvr, bool raised) {
    if (raised) {
        srvr->con_info.flags1 |= ZAB_FLAGS1_CANCELLED;
    } else {
        srvr->con_info.flags1 &= ~ZAB_FLAGS1_CANCELLED;
    }
}

}  // namespace

int ZabCS_CancelRaise(ZabServer* srvr) {
    return Mark(srvr).exchange(1, std::memory_order_acq_rel) == 0 ? 1 : 0;
}

int ZabCS_IsCancelled(ZabServer* srvr) {
    if (srvr->msg_hndlr != nullptr) {
        while (srvr->msg_hndlr() != 0) {
        }
    }
    const bool raised = Mark(srvr).load(std::memory_order_acquire) != 0;
    Mirror(srvr, raised);
    return raised ? 1 : 0;
}

void ZabCS_CancelClear(ZabServer* srvr) {
    const ZabConnectInfo& ci = srvr->con_info;
    if (ci.type == ZAB_CONNECT_TYPE_LOCAL && ci.u.local.cnt > 0) return;
    Mark(srvr).store(0, std::memory_order_release);
    Mirror(srvr, false);
}

ZabCS ZabCS_ConvertCompRC(ZabCompRC comp_rc) {
    switch (comp_rc) {
        case ZAB_COMP_RC_OKAY:
            return ZABCS_OKAY;
        case ZAB_COMP_RC_MEMORY:
            return ZABCS_MEMORY;
        default:
            return ZABCS_FAILED;
    }
}
