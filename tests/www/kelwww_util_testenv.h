// Helpers shared by the gateway's parser, helper and configuration tests: the converter started on
// the staged locale directory, and Python run as an independent peer.
#ifndef KELWWW_UTIL_TESTENV_H
#define KELWWW_UTIL_TESTENV_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "../../src/www/kelwww.h"
#include "kel_testutil.h"
#include "kelbuild.h"

namespace kelwww_test {

// Starts the gateway's converter for the whole test program.
class ConverterEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::string dir = std::string(KEL_INSTALL_ROOT) + "locale";
        ASSERT_EQ(ZabICONV_Startup(&pWWWIconvStartupHandle, dir.c_str()), ZABICONV_OKAY) << dir;
    }
    void TearDown() override {
        ZabICONV_Shutdown(pWWWIconvStartupHandle);
        pWWWIconvStartupHandle = nullptr;
    }
};

inline std::string Hex(const std::string& s) {
    static constexpr char k[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(k[c >> 4]);
        h.push_back(k[c & 15]);
    }
    return h;
}

inline std::string Unhex(const std::string& h) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(v(h[i]) * 16 + v(h[i + 1])));
    return s;
}

// Runs python3 with script; the script reads lines of hex from standard input and prints lines.
// The input goes through a file, so that nothing depends on pipe timing.
inline std::string Python(const std::string& script, const std::string& input) {
    kel_test::TempDir dir("kelwwwpy");
    kel_test::WriteFile(dir / "in.txt", input);
    kel_test::WriteFile(dir / "peer.py", script);
    const std::string cmd = "python3 " + dir / "peer.py" + " < " + dir / "in.txt";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace kelwww_test

#endif
