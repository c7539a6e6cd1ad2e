// The cancel mark of the server handle and the mapping of compression results.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "kelcs.h"

namespace {

// Exercises the cancel mark of a server handle as it is raised, read and cleared, and checks which
// result code each compression result turns into. The handle tests take a zero-filled handle from
// NewServer, drive ZabCS_CancelRaise, ZabCS_IsCancelled and ZabCS_CancelClear on it, and compare
// the mark with its copy in flags1. The message hook takes no argument, so its script and its call
// count live in two globals that must be set before each read.
std::unique_ptr<ZabServer> NewServer(ZabConnectType type) {
    auto srvr = std::make_unique<ZabServer>();  // zero-filled, as the client services make it
    srvr->con_info.type = type;
    return srvr;
}

int g_pump_calls;
int g_pump_busy;  // the hook answers nonzero this many more times
int Pump() {
    ++g_pump_calls;
    // The post-decrement makes a start value of 2 answer 1, 1, 0 and leaves the counter at -1, so
    // it has to be set again before the next read.
    return g_pump_busy-- > 0 ? 1 : 0;
}

TEST(ServerHandle, IsCancelledRunsTheMessagePumpFirst) {
    struct Case {
        const char* what;
        bool hook;
        int busy;
        // With a hook this is busy plus one, because the call that answers 0 counts too; without a
        // hook it is 0.
        int calls;
    } cases[] = {
        {"no hook: only the mark is read", false, 0, 0},
        {"a hook that answers 0 runs once", true, 0, 1},
        {"nonzero twice then 0: three runs", true, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto srvr = NewServer(ZAB_CONNECT_TYPE_TCPIP);
        srvr->msg_hndlr = c.hook ? Pump : nullptr;
        g_pump_calls = 0;
        g_pump_busy = c.busy;
        EXPECT_EQ(ZabCS_IsCancelled(srvr.get()), 0);
        EXPECT_EQ(g_pump_calls, c.calls);
        // The second half repeats the read with the mark raised: the pump must still run to its
        // end and not be skipped because the answer is already known.
        ZabCS_CancelRaise(srvr.get());
        g_pump_calls = 0;
        g_pump_busy = c.busy;
        EXPECT_EQ(ZabCS_IsCancelled(srvr.get()), 1);
        EXPECT_EQ(g_pump_calls, c.calls);
    }
}

TEST(ServerHandle, RaiseReportsWhetherItWasNew) {
    auto srvr = NewServer(ZAB_CONNECT_TYPE_TCPIP);
    EXPECT_EQ(ZabCS_CancelRaise(srvr.get()), 1);
    EXPECT_EQ(ZabCS_CancelRaise(srvr.get()), 0);
    ZabCS_CancelClear(srvr.get());
    EXPECT_EQ(ZabCS_IsCancelled(srvr.get()), 0);
    EXPECT_EQ(ZabCS_CancelRaise(srvr.get()), 1);
}

// The wire sees the mark in flags1 once the request's thread has looked; other bits are untouched.
TEST(ServerHandle, MarkIsMirroredIntoFlags1) {
    auto srvr = NewServer(ZAB_CONNECT_TYPE_TCPIP);
    const uint32_t others = ZAB_FLAGS1_DISCONNECT | ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2208;
    // The mark itself is clear here, so the read has to remove this bit.
    srvr->con_info.flags1 = others | ZAB_FLAGS1_CANCELLED;  // a stale copy from an earlier state
    EXPECT_EQ(ZabCS_IsCancelled(srvr.get()), 0) << "the mark, not the copy, decides";
    EXPECT_EQ(srvr->con_info.flags1, others);
    ZabCS_CancelRaise(srvr.get());
    EXPECT_EQ(srvr->con_info.flags1, others) << "raising does not touch flags1";
    EXPECT_EQ(ZabCS_IsCancelled(srvr.get()), 1);
    EXPECT_EQ(srvr->con_info.flags1, others | ZAB_FLAGS1_CANCELLED);
    ZabCS_CancelClear(srvr.get());
    // No read comes between the clear and this check, so the clear itself must take the bit out of
    // flags1.
    EXPECT_EQ(srvr->con_info.flags1, others);
}

TEST(ServerHandle, ClearKeepsTheMarkWhileALocalRequestIsOpen) {
    struct Case {
        const char* what;
        ZabConnectType type;
        uint32_t cnt;
        int after;
    } cases[] = {
        {"local with an open request keeps it", ZAB_CONNECT_TYPE_LOCAL, 1, 1},
        {"local with nested requests keeps it", ZAB_CONNECT_TYPE_LOCAL, 3, 1},
        {"local between requests clears it", ZAB_CONNECT_TYPE_LOCAL, 0, 0},
        {"remote clears it", ZAB_CONNECT_TYPE_TCPIP, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto srvr = NewServer(c.type);
        // The open-request count is set for local handles; the 0 in the remote row is not used.
        if (c.type == ZAB_CONNECT_TYPE_LOCAL) srvr->con_info.u.local.cnt = c.cnt;
        ZabCS_CancelRaise(srvr.get());
        ASSERT_EQ(ZabCS_IsCancelled(srvr.get()), 1);
        ZabCS_CancelClear(srvr.get());
        EXPECT_EQ(ZabCS_IsCancelled(srvr.get()), c.after);
        EXPECT_EQ((srvr->con_info.flags1 & ZAB_FLAGS1_CANCELLED) != 0, c.after != 0);
    }
}

// A cancel from another thread while the request's thread keeps rewriting flags1 is never lost, and
// none of the request's own bits is lost either.
TEST(ServerHandle, CancelFromAnotherThreadIsNotLost) {
    for (int round = 0; round < 50; ++round) {
        auto srvr = NewServer(ZAB_CONNECT_TYPE_TCPIP);
        std::atomic<bool> go{false};
        // The thread spins until go is set, so that its raise falls close to the loop below and
        // not before it.
        std::thread canceller([&] {
            while (!go.load()) {
            }
            ZabCS_CancelRaise(srvr.get());
        });
        go = true;
        for (int k = 0; k < 2000; ++k) {
            // These are plain read-modify-write steps; a raise that wrote flags1 directly could be
            // overwritten by them. The 2000 toggles are an even number, so the disconnect bit ends
            // clear.
            srvr->con_info.flags1 ^= ZAB_FLAGS1_DISCONNECT;
            srvr->con_info.flags1 |= ZAB_FLAGS1_LEVEL_2208;
            (void)ZabCS_IsCancelled(srvr.get());
        }
        // Joining first guarantees that the raise has happened before the final read.
        canceller.join();
        EXPECT_EQ(ZabCS_IsCancelled(srvr.get()), 1);
        EXPECT_EQ(srvr->con_info.flags1, ZAB_FLAGS1_LEVEL_2208 | ZAB_FLAGS1_CANCELLED);
    }
}

TEST(ServerHandle, CompressionResultsMapToCodes) {
    const struct {
        ZabCompRC comp;
        ZabCS cs;
    } cases[] = {
        {ZAB_COMP_RC_OKAY, ZABCS_OKAY},
        {ZAB_COMP_RC_NEED_INPUT, ZABCS_FAILED},
        {ZAB_COMP_RC_OUTPUT_FULL, ZABCS_FAILED},
        {ZAB_COMP_RC_FINISHED, ZABCS_FAILED},
        {ZAB_COMP_RC_INVALID_BITS, ZABCS_FAILED},
        {ZAB_COMP_RC_MEMORY, ZABCS_MEMORY},
        {ZAB_COMP_RC_NOT_COMPRESSED, ZABCS_FAILED},
        {ZAB_COMP_RC_NOT_SUPPORTED, ZABCS_FAILED},
        {ZAB_COMP_RC_FAILED, ZABCS_FAILED},
    };
    for (const auto& c : cases) EXPECT_EQ(ZabCS_ConvertCompRC(c.comp), c.cs) << c.comp;
}

}  // namespace
