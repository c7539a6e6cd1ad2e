// Password helpers of the request layer: conversion between the server code page and 819 (the code
// page the hash is computed in) and the hash of a new password with a random salt.
#include <cstring>
#include <string_view>

#include "kelcsp.h"
#include "kelos.h"

namespace {

// The crypt(3) salt alphabet, in the order the salt characters are drawn from.
constexpr std::string_view kSaltAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(kSaltAlphabet.size() == 64);

constexpr ZabIconvCP kHashCP = 819;

// Copies text with its NUL into out (ZABCSP_PASSWD_SIZE bytes); false when it does not fit.
bool CopyPasswd(const char* text, char* out) {
    const size_t len = std::strlen(text);
    if (len >= ZABCSP_PASSWD_SIZE) {
        std::memset(out, 0, ZABCSP_PASSWD_SIZE);
        return false;
    }
    std::memcpy(out, text, len + 1);
    return true;
}

// Converts text with its NUL into out; the result must fit whole, NUL included.
bool ConvertPasswd(ZabIconvHandle* conv, const char* text, char* out) {
    const size_t in_size = std::strlen(text) + 1;
    size_t out_size = ZABCSP_PASSWD_SIZE;
    if (in_size > ZABCSP_PASSWD_SIZE ||
        ZabICONV_Convert(conv, text, in_size, out, &out_size) != ZABICONV_OKAY || out_size == 0 ||
        out[out_size - 1] != '\0') {
        std::memset(out, 0, ZABCSP_PASSWD_SIZE);
        return false;
    }
    return true;
}

}  // namespace

ZabCS ZabCSP_ConvertPasswd(ZabServer* srvr, int in_ascii, const char* new_passwd, const char* old_passwd,
                           char* new_conv, char* old_conv) {
    const ZabIconvCP cp = srvr->os_srvr.cp;
    if (ZabICONV_IsASCII(cp)) {
        if (!CopyPasswd(new_passwd, new_conv)) return ZABCS_CONVERTER;
        if (old_passwd != nullptr && !CopyPasswd(old_passwd, old_conv)) return ZABCS_CONVERTER;
        return ZABCS_OKAY;
    }
    ZabIconvHandle* conv = nullptr;
    if (ZabICONV_Init(srvr->iconv_startup_hndl, in_ascii ? kHashCP : cp, in_ascii ? cp : kHashCP, &conv) !=
            ZABICONV_OKAY ||
        conv == nullptr) {
        return ZABCS_CONVERTER;
    }
    ZabCS rc = ZABCS_OKAY;
    if (!ConvertPasswd(conv, new_passwd, new_conv) ||
        (old_passwd != nullptr && !ConvertPasswd(conv, old_passwd, old_conv))) {
        rc = ZABCS_CONVERTER;
    }
    ZabICONV_Term(conv);
    return rc;
}

ZabCS ZabCSP_crypt(ZabServer* srvr, const char* passwd, char* result) {
    const int r = ZabOS_RandomNumber();
    if (r < 0) return ZABCS_FAILED;
    const char salt[3] = {kSaltAlphabet[r % 64], kSaltAlphabet[(r / 64) % 64], '\0'};
    char plain[ZABCSP_PASSWD_SIZE];
    ZabCS rc = ZabCSP_ConvertPasswd(srvr, 0, passwd, nullptr, plain, nullptr);
    if (rc != ZABCS_OKAY) return rc;
    char hash[16] = {};
    ZabOS_crypt(plain, salt, hash);
    explicit_bzero(plain, sizeof plain);
    rc = ZabCSP_ConvertPasswd(srvr, 1, hash, nullptr, result, nullptr);
    explicit_bzero(hash, sizeof hash);
    return rc;
}
