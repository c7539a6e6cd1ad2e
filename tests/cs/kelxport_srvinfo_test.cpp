// The request layer's view of a server-side session: its client (through hooks standing in for the
// server side, over a real loopback connection wrapped by the socket module) and the piece size of
// the server's data senders.
#include "kelxportsrv.h"

#include <gtest/gtest.h>

#include "cs/kelsock_testutil.h"

namespace {

using namespace kelsock_test;

// A stand-in for the server side's per-connection state, as far as these hooks need one.
struct FakeState {
    uint32_t xact_id;
    ZabComFuncs funcs;
    void* com;
    uint32_t resp_buf_size;
    ZabCS rc;
};

// The handle is opaque to the request layer: AsPri disguises a FakeState as one and this cast
// undoes it. A pointer that did not come from a FakeState must not reach the hooks, because they
// read its fields through this cast.
FakeState* Of(ZabXPortPri* pri) {
    return reinterpret_cast<FakeState*>(pri);
}

ZabXPortPri* AsPri(FakeState* s) {
    return reinterpret_cast<ZabXPortPri*>(s);
}

// Stands in for the server's connection lookup. A non-OKAY rc returns before any output is
// written, so a test can set state_.rc and then check that the caller's variables kept their
// values.
ZabCS Connection(ZabXPortPri* p, uint32_t* xact_id, ZabComFuncs** funcs, void** com_pri) {
    FakeState* pri = Of(p);
    if (pri->rc != ZABCS_OKAY) return pri->rc;
    *xact_id = pri->xact_id;
    *funcs = &pri->funcs;
    *com_pri = pri->com;
    return ZABCS_OKAY;
}

// The three callbacks do no work; what matters is their addresses, which IsSender compares.
// DocSender and ResSender count as the server's own, while Consumer plays a function it does not
// recognise.
int DocSender(void*, char*, uint32_t) {
    return 0;
}
int ResSender(void*, char*, uint32_t) {
    return 0;
}
int Consumer(void*, char*, uint32_t) {
    return 0;
}

int IsSender(ZabDataRetrieveFunc f) {
    return f == &DocSender || f == &ResSender ? 1 : 0;
}

uint32_t PieceSize(ZabXPortPri* pri) {
    return Of(pri)->resp_buf_size;
}

// Positional initialisation: the entries must follow the member order of ZabXPortSrvHooks.
const ZabXPortSrvHooks kHooks = {Connection, IsSender, PieceSize};

class SrvInfoTest : public ::testing::Test {
  protected:
    // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs. The
    // accepted descriptor has to exist before ZabCOM_Info can wrap it into state_.com, which
    // Connection later hands out.
    void SetUp() override {
        env_.Set("KELSOCK_RESOLVE_CLIENT_NAME", nullptr);
        ASSERT_TRUE(listener_.ok());
        client_ = Dial(listener_.port());
        accepted_ = listener_.Accept();
        ASSERT_GE(accepted_.get(), 0);
        int fd = accepted_.get();
        ZabCOM_GetFuncs(&state_.funcs);
        ASSERT_EQ(ZabCOM_Info(&state_.com, &fd, nullptr, 0), ZABCS_OKAY);
        state_.xact_id = 4242;
        state_.resp_buf_size = 32767;
        state_.rc = ZABCS_OKAY;
        srvr_.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
        srvr_.con_info.flags1 = ZAB_FLAGS1_SERVER_SESSION;
        srvr_.con_info.u.local.net.pri_srvr = AsPri(&state_);
        // The hooks are installed without naming a handle, so they outlast this fixture unless
        // TearDown clears them; kHooks must stay alive while installed.
        ZabXPORT_ServerSetHooks(&kHooks);
    }
    void TearDown() override {
        ZabXPORT_ServerSetHooks(nullptr);
        ZabCOM_ServerTerm(state_.com);
    }

    EnvGuard env_;
    Listener listener_;
    Fd client_;
    Fd accepted_;
    // Value-initialised, so com is null until ZabCOM_Info fills it.
    FakeState state_{};
    ZabServer srvr_{};
};

TEST_F(SrvInfoTest, ServerSessionReportsItsClient) {
    uint32_t id = 0;
    int fd = -1;
    char clnt_id[ZABCOM_CLIENT_ID_SIZE] = "";
    ASSERT_EQ(ZabXPORT_ServerClientInfo(&srvr_, &id, &fd, clnt_id), ZABCS_OKAY);
    EXPECT_EQ(id, 4242u);
    EXPECT_EQ(fd, accepted_.get());
    EXPECT_STREQ(clnt_id, "localhost 127.0.0.1");

    // An identification already held is left alone; absent outputs are skipped.
    char kept[ZABCOM_CLIENT_ID_SIZE] = "forwarded client";
    EXPECT_EQ(ZabXPORT_ServerClientInfo(&srvr_, nullptr, nullptr, kept), ZABCS_OKAY);
    EXPECT_STREQ(kept, "forwarded client");
}

TEST_F(SrvInfoTest, OtherHandlesAnswerZeroAndTouchNothing) {
    // Only the session flag changes; hooks and state stay in place, so the flag alone decides the
    // outcome. The 7s are markers that would reveal a write.
    srvr_.con_info.flags1 = 0;
    uint32_t id = 7;
    int fd = 7;
    char clnt_id[ZABCOM_CLIENT_ID_SIZE] = "";
    EXPECT_EQ(ZabXPORT_ServerClientInfo(&srvr_, &id, &fd, clnt_id), ZABCS_OKAY);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(fd, 7);
    EXPECT_STREQ(clnt_id, "");
    EXPECT_EQ(ZabXPORT_ServerClientInfo(nullptr, &id, &fd, clnt_id), ZABCS_OKAY);
}

TEST_F(SrvInfoTest, SessionWithoutAConnection) {
    struct Case {
        const char* what;
        bool hooks;
        bool state;
        ZabCS hook_rc;
        ZabCS want;
    };
    const Case cases[] = {
        {"no server side installed", false, true, ZABCS_OKAY, ZABCS_FAILED},
        {"no state on the handle", true, false, ZABCS_OKAY, ZABCS_FAILED},
        {"the server side's own answer", true, true, ZABCS_NOT_AVAILABLE, ZABCS_NOT_AVAILABLE},
    };
    // Each pass sets the hooks, the state pointer and rc afresh, so no case depends on the one
    // before. In the last case the hook's ZABCS_NOT_AVAILABLE must come through unchanged instead
    // of becoming ZABCS_FAILED.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZabXPORT_ServerSetHooks(c.hooks ? &kHooks : nullptr);
        srvr_.con_info.u.local.net.pri_srvr = c.state ? AsPri(&state_) : nullptr;
        state_.rc = c.hook_rc;
        uint32_t id = 9;
        EXPECT_EQ(ZabXPORT_ServerClientInfo(&srvr_, &id, nullptr, nullptr), c.want);
        EXPECT_EQ(id, 9u);
    }
}

TEST_F(SrvInfoTest, PieceSizeOnlyForTheServersDataSenders) {
    struct Case {
        const char* what;
        bool hooks;
        ZabDataRetrieveFunc func;
        void* pri;
        uint32_t want;
    };
    // The context is the FakeState itself, which PieceSize casts back. A result of 0 means no
    // piece size applies: 32767 is expected only when hooks, a recognised sender and a context are
    // all present.
    const Case cases[] = {
        {"document sender", true, &DocSender, &state_, 32767},
        {"resource sender", true, &ResSender, &state_, 32767},
        {"a client's own consumer", true, &Consumer, &state_, 0},
        {"no consumer", true, nullptr, &state_, 0},
        {"no context", true, &DocSender, nullptr, 0},
        {"no server side installed", false, &DocSender, &state_, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZabXPORT_ServerSetHooks(c.hooks ? &kHooks : nullptr);
        EXPECT_EQ(ZabXPORT_ServerResponseBufferSize(c.pri, c.func), c.want);
    }
    // The last case left the hooks uninstalled, so they go back in first. Changing the size from
    // 32767 to 100 then shows that the answer follows the current state rather than a remembered
    // value.
    ZabXPORT_ServerSetHooks(&kHooks);
    state_.resp_buf_size = 100;
    EXPECT_EQ(ZabXPORT_ServerResponseBufferSize(&state_, &DocSender), 100u);
}

}  // namespace
