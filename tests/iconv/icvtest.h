// Helpers shared by the conversion tests: temporary locale directories with a code page list and
// tables made for the test, the tables the build generated, and ICU converters as peers.
#ifndef ICVTEST_H
#define ICVTEST_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kel_testutil.h"
#include "kelbuild.h"
#include "keliconv.h"
#include "uctabicu.h"
#include "uctabwrite.h"
#include "ybiconv.h"

namespace icvtest {

// The locale directory the build staged the generated tables in.
inline std::string StagedLocaleDir() {
    return std::string(KEL_INSTALL_ROOT) + "locale";
}

inline std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// UCS-2 little-endian bytes of the units.
inline std::string Ucs(std::u16string_view units) {
    std::string s;
    for (char16_t u : units) {
        s.push_back(static_cast<char>(u & 0xFF));
        s.push_back(static_cast<char>(u >> 8));
    }
    return s;
}

inline std::string Hex(const std::string& s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    return h;
}

// A temporary directory, removed with everything in it, that can hold a table directory.
class TempDir : public kel_test::TempDir {
  public:
    TempDir() : kel_test::TempDir("kelicv") {}
    void Write(const std::string& rel, const std::string& data) const {
        std::filesystem::path p = std::filesystem::path(path()) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    void WriteTable(const std::string& name, const std::vector<uint8_t>& image) const {
        Write("uconvtab/" + name, std::string(image.begin(), image.end()));
    }
};

inline std::vector<uint8_t> Build(const uctab::UcMap& m) {
    std::vector<uint8_t> image;
    std::string err;
    EXPECT_TRUE(uctab::BuildTable(m, &image, &err)) << err;
    return image;
}

// A start-up handle on a locale directory, shut down at the end.
struct Startup {
    ZabIconvStartupHandle h = nullptr;
    ZabIconvRC rc;
    explicit Startup(const std::string& dir) { rc = ZabICONV_Startup(&h, dir.c_str()); }
    ~Startup() {
        if (h) ZabICONV_Shutdown(h);
    }
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;
};

// A test with a start-up handle on the generated tables and the framework converters it opens,
// all closed (and checked to close) at its end.
class FrameworkTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(s_.rc, ZABICONV_OKAY); }
    void TearDown() override {
        for (ybiconv_t cd : open_) EXPECT_EQ(ybiconv_close(s_.h, cd), 0);
    }
    ybiconv_t Open(const char* tgt, const char* src) {
        ybiconv_t cd = ybiconv_open(s_.h, tgt, src);
        if (cd != YBICONV_FAILED) open_.push_back(cd);
        return cd;
    }
    Startup s_{StagedLocaleDir()};
    std::vector<ybiconv_t> open_;
};

// Result of one framework conversion of a whole input.
struct Outcome {
    std::string out;
    int err = 0;  // errno of a failed call, else 0
    size_t consumed = 0;
    size_t subs = 0;
    bool operator==(const Outcome& o) const { return out == o.out && err == o.err; }
};

inline Outcome Conv(ybiconv_t cd, const std::string& in, size_t cap = 0) {
    if (cap == 0) cap = 8 * in.size() + 16;
    std::string buf(cap, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf.data();
    size_t ol = cap;
    Outcome o;
    errno = 0;
    size_t r = ybiconv(cd, &ip, &il, &op, &ol);
    o.err = r == static_cast<size_t>(-1) ? errno : 0;
    o.subs = r == static_cast<size_t>(-1) ? 0 : r;
    o.consumed = in.size() - il;
    o.out.assign(buf.data(), cap - ol);
    return o;
}

// ---- ICU peers ----

struct IcuCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Icu = std::unique_ptr<UConverter, IcuCloser>;

// ICU's converter of a code page, fallbacks from Unicode off, stopping at the first problem.
inline Icu OpenIcu(uint32_t cp) {
    std::string name;
    if (!uctab::IcuConverterName(cp, &name)) return nullptr;
    UErrorCode e = U_ZERO_ERROR;
    Icu c(ucnv_open(name.c_str(), &e));
    if (U_FAILURE(e)) return nullptr;
    ucnv_setFallback(c.get(), false);
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    return c;
}

// ICU's result in the framework's terms: the output before the stop and the errno it stands for.
inline Outcome IcuFromUcs(UConverter* c, std::u16string_view units) {
    ucnv_resetFromUnicode(c);
    std::string buf(8 * units.size() + 16, '\0');
    char* t = buf.data();
    const UChar* s = reinterpret_cast<const UChar*>(units.data());
    UErrorCode e = U_ZERO_ERROR;
    ucnv_fromUnicode(c, &t, buf.data() + buf.size(), &s, s + units.size(), nullptr, true, &e);
    Outcome o;
    o.out.assign(buf.data(), t);
    o.err = U_SUCCESS(e) ? 0 : e == U_TRUNCATED_CHAR_FOUND ? EINVAL : EILSEQ;
    return o;
}

inline Outcome IcuToUcs(UConverter* c, const std::string& bytes) {
    ucnv_resetToUnicode(c);
    std::u16string buf(bytes.size() + 8, u'\0');
    UChar* t = reinterpret_cast<UChar*>(buf.data());
    const char* s = bytes.data();
    UErrorCode e = U_ZERO_ERROR;
    ucnv_toUnicode(c, &t, t + buf.size(), &s, bytes.data() + bytes.size(), nullptr, true, &e);
    Outcome o;
    o.out =
        Ucs(std::u16string_view(buf.data(), static_cast<size_t>(t - reinterpret_cast<UChar*>(buf.data()))));
    o.err = U_SUCCESS(e) ? 0 : e == U_TRUNCATED_CHAR_FOUND ? EINVAL : EILSEQ;
    return o;
}

// The code pages the build made tables for, from the staged code page list.
inline std::vector<uint32_t> GeneratedPages() {
    std::vector<uint32_t> pages;
    std::ifstream list(StagedLocaleDir() + "/kelcpcs.cfg");
    std::string line;
    while (std::getline(list, line))
        if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) pages.push_back(std::stoul(line));
    return pages;
}

}  // namespace icvtest

#endif  // ICVTEST_H
