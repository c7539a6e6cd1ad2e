// The unified-login hooks fail closed: no handle, no token, never done.

#include <gtest/gtest.h>

#include "kelsec.h"

namespace {

// Calls the login hooks directly and checks that a failing one also clears what the caller handed
// it. Handles and outputs start with non-empty values, so a hook that merely left them alone would
// be caught.
TEST(ZabSecurity, InitFailsAndLeavesNoHandle) {
    ZabSecurityHandle h = reinterpret_cast<ZabSecurityHandle>(0x1234);
    EXPECT_EQ(ZabSECURITY_Init(&h), 1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ZabSECURITY_Init(nullptr), 1);
    ZabSECURITY_Term(h);  // accepted, does nothing
}

using StepFn = int (*)(ZabSecurityHandle, const void*, uint32_t, void**, uint32_t*, int*);

TEST(ZabSecurity, TokenStepsFailWithoutAToken) {
    const struct {
        const char* name;
        StepFn step;
    } steps[] = {{"client", ZabSECURITY_Client}, {"server", ZabSECURITY_Server}};
    const char token[] = "token from the other side";
    for (const auto& s : steps) {
        int dummy = 0;
        void* out = &dummy;
        uint32_t out_size = 99;
        int done = 1;
        EXPECT_NE(s.step(nullptr, token, sizeof token, &out, &out_size, &done), 0) << s.name;
        EXPECT_EQ(out, nullptr) << s.name;
        EXPECT_EQ(out_size, 0u) << s.name;
        EXPECT_EQ(done, 0) << s.name;
        // All output pointers are null here, so a step must test them before clearing; the result
        // must be exactly 1, not just non-zero.
        EXPECT_EQ(s.step(nullptr, nullptr, 0, nullptr, nullptr, nullptr), 1) << s.name;
    }
}

}  // namespace
