/*
 * Checks how a library handle is opened, asked for symbols and closed. A load with a null or empty
 * name still gives a handle, and lookups on it hand back the caller's default; a real module gives
 * its own symbols, and null for a missing one. A load that fails gives null and leaves the
 * loader's message on standard error.
 */
#include "kelos.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int BuiltIn(int x) {
    return x - 1;
}
using AnswerFn = int (*)(int);

void* AsVoid(AnswerFn fn) {
    return reinterpret_cast<void*>(fn);
}

TEST(OsLoadLibrary, NoNameGivesHandleThatAnswersWithTheDefault) {
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        ZabLLibHandle h = ZabOS_LoadLibrary(name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(ZabOS_GetProcAddress(h, "kelos_testmod_answer", AsVoid(&BuiltIn)), AsVoid(&BuiltIn));
        EXPECT_EQ(ZabOS_GetProcAddress(h, "anything", nullptr), nullptr);
        EXPECT_EQ(ZabOS_GetProcAddress(h, nullptr, AsVoid(&BuiltIn)), AsVoid(&BuiltIn));
        ZabOS_FreeLibrary(h);
    }
}

TEST(OsLoadLibrary, RealLibraryGivesItsSymbolsAndNullForMissingOnes) {
    ZabLLibHandle h = ZabOS_LoadLibrary(KELOS_TESTMOD_PATH);
    ASSERT_NE(h, nullptr);
    auto fn = reinterpret_cast<AnswerFn>(ZabOS_GetProcAddress(h, "kelos_testmod_answer", AsVoid(&BuiltIn)));
    ASSERT_NE(fn, nullptr);
    // The module computes 20 * 2 + 1 = 41 while BuiltIn would give 19, so the value shows which of
    // the two functions was found.
    EXPECT_EQ(fn(20), 41);
    // The default stands in only for a library that was not named, never for a missing symbol.
    EXPECT_EQ(ZabOS_GetProcAddress(h, "kelos_testmod_missing", AsVoid(&BuiltIn)), nullptr);
    EXPECT_EQ(ZabOS_GetProcAddress(h, nullptr, AsVoid(&BuiltIn)), nullptr);
    ZabOS_FreeLibrary(h);
}

TEST(OsLoadLibrary, FailureReportsTheLoaderTextOnStandardError) {
    const std::string path = std::string(KEL_TEST_BINARY_DIR) + "/no-such-module.so";
    testing::internal::CaptureStderr();
    ZabLLibHandle h = ZabOS_LoadLibrary(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(err.find(path), std::string::npos) << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');
}

}  // namespace
