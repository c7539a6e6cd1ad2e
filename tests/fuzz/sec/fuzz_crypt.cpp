// The password hash: password and salt from the input. The result is always 13 characters and a
// NUL in the 16-byte buffer, starts with the salt characters as given, and for salts of the
// classic alphabet equals libcrypt's.
//
// Input: salt \0 password.
#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>

#include "kelfuzz.h"
#include "kelos.h"

namespace {

bool InAlphabet(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 2);
    const std::string salt = kelfuzz::CText(in[0]);
    const std::string passwd = kelfuzz::CText(in[1]);

    // Exactly 16 bytes, so that AddressSanitizer sees a write past the end.
    std::unique_ptr<char[]> out(new char[16]);
    KELFUZZ_CHECK(ZabOS_crypt(passwd.c_str(), salt.c_str(), out.get()) == out.get(), "result pointer");
    KELFUZZ_CHECK(std::memchr(out.get(), '\0', 16) == out.get() + 13, "not 13 characters");
    const std::string hash(out.get());
    for (size_t i = 2; i < 13; ++i) KELFUZZ_CHECK(InAlphabet(hash[i]), "byte %zu of '%s'", i, hash.c_str());
    if (salt.size() >= 2) {
        KELFUZZ_CHECK(hash.compare(0, 2, salt, 0, 2) == 0, "'%s' does not start with the salt", hash.c_str());
    } else if (salt.size() == 1) {
        KELFUZZ_CHECK(hash[0] == salt[0] && hash[1] == salt[0], "'%s' for a one-character salt",
                      hash.c_str());
    }

    if (salt.size() >= 2 && InAlphabet(salt[0]) && InAlphabet(salt[1])) {
        // Only the two salt characters: libcrypt refuses settings with some other bytes behind them.
        crypt_data peer{};
        const char* want = crypt_r(passwd.c_str(), salt.substr(0, 2).c_str(), &peer);
        KELFUZZ_CHECK(want != nullptr && hash == want, "'%s', libcrypt '%s'", hash.c_str(), want ? want : "");
    }
    return 0;
}
