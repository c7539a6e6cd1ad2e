// The session's password verifier: the stored value a later request's password is checked against,
// made from the whole password by libcrypt with a fresh kernel-random salt.
#include <crypt.h>
#include <stdlib.h>
#include <string.h>

#include "kelcsvp.h"
#include "keliconv.h"
#include "kelos.h"

namespace {

constexpr size_t PasswdSize = sizeof(ZabUser::passwd);  // 20 characters and the NUL

// Method prefix (null: libcrypt's default) and cost (0: the method's default) of new verifiers.
const char* VerifierPrefix = nullptr;
unsigned long VerifierCost = 0;

bool PasswordsCaseSensitive(const _CommonServerInternalServer* s) {
    return s->Server.system != nullptr && (s->Server.system->sys_mask & ZAB_SYSTEM_MASK_PASSWD_CASE) != 0;
}

// Converts text (with its NUL) through h into out (PasswdSize bytes); false when it does not fit.
bool ConvertOne(ZabIconvHandle* h, const char* text, char* out) {
    size_t out_size = PasswdSize;
    if (ZabICONV_Convert(h, text, strlen(text) + 1, out, &out_size) != ZABICONV_OKAY || out_size == 0 ||
        out[out_size - 1] != '\0')
        return false;
    return true;
}

// The folded password in the code page 819 form that the verifier is made of; false when passwd is
// null or longer than a password may be.
bool PreparePassword(_CommonServerInternalServer* s, const char* passwd, char* prepared) {
    if (passwd == nullptr || strlen(passwd) >= PasswdSize) return false;
    char folded[PasswdSize];
    strcpy(folded, passwd);
    if (!PasswordsCaseSensitive(s)) ZabOS_strupr(folded);
    if (CsvConvertPasswd(&s->Server, FALSE, folded, nullptr, prepared, nullptr) != 0)
        strcpy(prepared, folded);
    explicit_bzero(folded, sizeof(folded));
    return true;
}

}  // namespace

int CsvConvertPasswd(ZabServer* srvr, CsvBool in_ascii, char* new_passwd, char* old_passwd, char* new_conv,
                     char* old_conv) {
    if (srvr == nullptr || new_passwd == nullptr || new_conv == nullptr ||
        (old_passwd != nullptr && old_conv == nullptr))
        return 1;
    ZabIconvCP cp = srvr->os_srvr.cp;
    if (ZabICONV_IsASCII(cp)) {
        if (strlen(new_passwd) >= PasswdSize || (old_passwd != nullptr && strlen(old_passwd) >= PasswdSize))
            return 1;
        memmove(new_conv, new_passwd, strlen(new_passwd) + 1);
        if (old_passwd != nullptr) memmove(old_conv, old_passwd, strlen(old_passwd) + 1);
        return 0;
    }
    ZabIconvHandle* h = nullptr;
    if (srvr->iconv_startup_hndl == nullptr ||
        ZabICONV_Init(srvr->iconv_startup_hndl, in_ascii ? 819u : cp, in_ascii ? cp : 819u, &h) !=
            ZABICONV_OKAY ||
        h == nullptr)
        return 1;
    bool ok = ConvertOne(h, new_passwd, new_conv);
    if (ok && old_passwd != nullptr) ok = ConvertOne(h, old_passwd, old_conv);
    ZabICONV_Term(h);
    return ok ? 0 : 1;
}

void CsSetPasswordVerifierMethod(const char* pPrefix, unsigned long Cost) {
    VerifierPrefix = pPrefix;
    VerifierCost = Cost;
}

void CsvSetPassword(CsvServer* pServer, char* passwd) {
    _CommonServerInternalServer* s = CsServerOf(pServer);
    if (s == nullptr) return;
    // Whatever happens below, the old verifier is gone: a failed set leaves one that never matches.
    explicit_bzero(s->PasswdVerifier, sizeof(s->PasswdVerifier));
    char prepared[PasswdSize];
    if (!PreparePassword(s, passwd, prepared)) return;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    auto* data = static_cast<crypt_data*>(calloc(1, sizeof(crypt_data)));
    if (data != nullptr &&
        crypt_gensalt_rn(VerifierPrefix, VerifierCost, nullptr, 0, setting, sizeof(setting)) != nullptr) {
        const char* out = crypt_rn(prepared, setting, data, sizeof(*data));
        if (out != nullptr && out[0] != '*' && strlen(out) < sizeof(s->PasswdVerifier))
            strcpy(s->PasswdVerifier, out);
    }
    explicit_bzero(prepared, sizeof(prepared));
    if (data != nullptr) {
        explicit_bzero(data, sizeof(*data));
        free(data);
    }
}

int CsvComparePassword(CsvServer* pServer, char* passwd) {
    _CommonServerInternalServer* s = CsServerOf(pServer);
    if (s == nullptr || s->PasswdVerifier[0] == '\0' || s->PasswdVerifier[0] == '*') return 1;
    char prepared[PasswdSize];
    if (!PreparePassword(s, passwd, prepared)) return 1;
    int diff = 1;
    auto* data = static_cast<crypt_data*>(calloc(1, sizeof(crypt_data)));
    if (data != nullptr) {
        const char* out = crypt_rn(prepared, s->PasswdVerifier, data, sizeof(*data));
        if (out != nullptr && out[0] != '*') {
            // Every byte of both fixed-size buffers, so the time says nothing of where they differ.
            char got[sizeof(s->PasswdVerifier)] = {};
            size_t n = strnlen(out, sizeof(got));
            if (n < sizeof(got)) {
                memcpy(got, out, n);
                unsigned char acc = 0;
                for (size_t i = 0; i < sizeof(got); i++)
                    acc |= static_cast<unsigned char>(got[i] ^ s->PasswdVerifier[i]);
                diff = acc != 0;
            }
            explicit_bzero(got, sizeof(got));
        }
        explicit_bzero(data, sizeof(*data));
        free(data);
    }
    explicit_bzero(prepared, sizeof(prepared));
    return diff;
}

CsvBool CsvGetUseridCaseSensitivity(CsvServer* pServer) {
    _CommonServerInternalServer* s = CsServerOf(pServer);
    return s != nullptr && s->Server.system != nullptr &&
                   (s->Server.system->sys_mask & ZAB_SYSTEM_MASK_USERID_CASE) != 0
               ? TRUE
               : FALSE;
}
