// Server-side logon sessions: the token of the HuxQS cookie, the session file it names, the sealed
// password, the CSRF token and the logon cookies.
#include "kelwww_ses.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kelbytes.h"
#include "kelmsgs.h"
#include "kelprof.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"

namespace {

// Keeps a logon on the server between requests: the browser holds a random token in a cookie,
// while a file in the cache directory holds the server, the user and the encrypted password.
// KelWWW_SesCreate draws the token and stores a Record through Write; a restore reads the file
// back, checks its age, renews it and returns the logon fields as a parameter list. The token
// yields both the file name and the key. szSesToken and szSesCsrf carry the current session to the
// form field, the POST check and the removal.
constexpr char kMagic[4] = {'K', 'S', 'E', 'S'};
constexpr uint8_t kVersion = 1;
constexpr size_t kTokenBytes = 16;
// 12 bytes is the default nonce length of GCM in OpenSSL, so Gcm sets no length of its own.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

std::string IniKey(const CONFIG* c, const char* section, const char* key) {
    if (c == nullptr || c->pIniFileBuf == nullptr) return "";
    std::vector<char> buf(ZABPROF_LINE_SIZE);
    ZabPROF_BufferGetPrivateProfileString(section, key, "", buf.data(), buf.size(), c->pIniFileBuf);
    return std::string(buf.data());
}

bool Flag(const std::string& v) {
    return v == "1" || strcasecmp(v.c_str(), "yes") == 0 || strcasecmp(v.c_str(), "true") == 0 ||
           strcasecmp(v.c_str(), "on") == 0;
}

// Writes lower-case digits, the only ones Unhex and KelWWW_SesTokenWellFormed accept.
std::string Hex(const uint8_t* p, size_t n) {
    static constexpr char k[] = "0123456789abcdef";
    std::string h;
    for (size_t i = 0; i < n; ++i) {
        h.push_back(k[p[i] >> 4]);
        h.push_back(k[p[i] & 15]);
    }
    return h;
}

// Expects 2 * n characters and does not look for the end of the text, so callers must pass one
// that long. "a7" gives 10 * 16 + 7 = 167.
bool Unhex(const char* h, uint8_t* out, size_t n) {
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (size_t i = 0; i < n; ++i) {
        const int a = v(h[2 * i]), b = v(h[2 * i + 1]);
        if (a < 0 || b < 0) return false;
        out[i] = static_cast<uint8_t>(a * 16 + b);
    }
    return true;
}

// getrandom may deliver fewer bytes than asked for, so the loop goes on from got. After false the
// buffer may be partly filled and must not be used.
bool Random(uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(p + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The sealing key of a token: SHA-256 over a label and the token's bytes. The file is named by the
// plain SHA-256 of the token, which does not give the token back, so it does not give the key.
void SealKey(const uint8_t* token, uint8_t key[32]) {
    // The label goes into the key without its terminating NUL. Changing it makes existing session
    // files fail to open.
    static constexpr char kLabel[] = "kelwww session seal\n";
    std::vector<uint8_t> in(kLabel, kLabel + sizeof kLabel - 1);
    in.insert(in.end(), token, token + kTokenBytes);
    SHA256(in.data(), in.size(), key);
    OPENSSL_cleanse(in.data(), in.size());
}

// Runs AES-256-GCM; out needs inLen bytes, as input and output are equally long. tag is written
// when sealing and read when opening. When opening, out is filled before the tag is checked, so
// its content counts only if the result is true.
bool Gcm(bool seal, const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadLen,
         const uint8_t* in, size_t inLen, uint8_t* out, uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0;
    bool ok = (seal ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce)
                    : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce)) == 1;
    if (ok && aadLen > 0)
        ok = (seal ? EVP_EncryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLen))
                   : EVP_DecryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLen))) == 1;
    if (ok && inLen > 0)
        ok = (seal ? EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(inLen))
                   : EVP_DecryptUpdate(ctx, out, &n, in, static_cast<int>(inLen))) == 1;
    // The expected tag must be in place before the final call, which compares it. When sealing,
    // the tag can be fetched only after that call.
    if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1;
    uint8_t last[16];
    if (ok) ok = (seal ? EVP_EncryptFinal_ex(ctx, last, &n) : EVP_DecryptFinal_ex(ctx, last, &n)) == 1;
    if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// What a session holds.
struct Record {
    std::string server;  // the server name as the request named it
    uint32_t port = 0;
    uint32_t codepage = 0;
    std::string user;
    std::string local;  // empty: not a local server
    std::string csrf;   // 32 hex digits
    std::string password;
    int64_t lastUse = 0;
};

// The text "abc" becomes the bytes 00 03 61 62 63. With a 16-bit length, a text may have at most
// 65535 bytes.
void PutStr(std::vector<uint8_t>& b, const std::string& s) {
    uint8_t n[2];
    kelbytes::StoreBE16(static_cast<uint16_t>(s.size()), n);
    b.insert(b.end(), n, n + 2);
    b.insert(b.end(), s.begin(), s.end());
}

// Reads a byte image front to back without copying, so the image must outlive the pointers Take
// returns. The first read past the end clears ok and later reads then fail too, which lets Decode
// read all its fields and test once.
struct Reader {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;
    bool ok = true;
    const uint8_t* Take(size_t k) {
        // Comparing k with the bytes left avoids the overflow that pos + k could have. Take(0)
        // succeeds even at the end, so an empty text is not mistaken for a failure.
        if (!ok || n - pos < k) {
            ok = false;
            return nullptr;
        }
        const uint8_t* r = p + pos;
        pos += k;
        return r;
    }
    uint16_t U16() {
        const uint8_t* q = Take(2);
        return q != nullptr ? kelbytes::LoadBE16(q) : 0;
    }
    uint32_t U32() {
        const uint8_t* q = Take(4);
        return q != nullptr ? kelbytes::LoadBE32(q) : 0;
    }
    std::string Str() {
        const uint16_t k = U16();
        const uint8_t* q = Take(k);
        return q != nullptr ? std::string(reinterpret_cast<const char*>(q), k) : std::string();
    }
};

// Record layout (big-endian): "KSES", version, server, port, code page, user, local directory,
// CSRF token (texts with a 16-bit length), nonce, sealed password (16-bit length) and its tag,
// last use (64-bit seconds). Everything before the nonce is bound to the seal.
bool Encode(const Record& r, const uint8_t* token, std::vector<uint8_t>& out) {
    out.assign(kMagic, kMagic + 4);
    out.push_back(kVersion);
    PutStr(out, r.server);
    uint8_t n[8];
    kelbytes::StoreBE32(r.port, n);
    out.insert(out.end(), n, n + 4);
    kelbytes::StoreBE32(r.codepage, n);
    out.insert(out.end(), n, n + 4);
    PutStr(out, r.user);
    PutStr(out, r.local);
    PutStr(out, r.csrf);
    // Marks the end of the authenticated part. Decode must arrive at the same position, so a
    // change to the fields has to be made in both, with a new kVersion.
    const size_t aadLen = out.size();
    uint8_t nonce[kNonceBytes];
    // Each write needs a new nonce: the key depends on the token alone and stays the same when a
    // session is renewed, and GCM loses its protection if a nonce repeats under one key.
    if (!Random(nonce, sizeof nonce)) return false;
    uint8_t key[32];
    SealKey(token, key);
    std::vector<uint8_t> ct(r.password.size() + 1);
    uint8_t tag[kTagBytes];
    const bool ok =
        Gcm(true, key, nonce, out.data(), aadLen, reinterpret_cast<const uint8_t*>(r.password.data()),
            r.password.size(), ct.data(), tag);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return false;
    // For a password of 8 bytes the rest of the image takes 12 + 2 + 8 + 16 + 8 = 46 bytes.
    out.insert(out.end(), nonce, nonce + kNonceBytes);
    kelbytes::StoreBE16(static_cast<uint16_t>(r.password.size()), n);
    out.insert(out.end(), n, n + 2);
    out.insert(out.end(), ct.begin(), ct.begin() + static_cast<ptrdiff_t>(r.password.size()));
    out.insert(out.end(), tag, tag + kTagBytes);
    kelbytes::StoreBE64(static_cast<uint64_t>(r.lastUse), n);
    out.insert(out.end(), n, n + 8);
    return true;
}

// Undoes Encode and succeeds only when the layout fits to the last byte and the tag matches. After
// false, r may hold some fields but no password, and must be ignored.
bool Decode(const uint8_t* data, size_t size, const uint8_t* token, Record& r) {
    Reader rd{data, size};
    const uint8_t* magic = rd.Take(4);
    const uint8_t* ver = rd.Take(1);
    if (magic == nullptr || memcmp(magic, kMagic, 4) != 0 || ver == nullptr || *ver != kVersion) return false;
    r.server = rd.Str();
    r.port = rd.U32();
    r.codepage = rd.U32();
    r.user = rd.Str();
    r.local = rd.Str();
    r.csrf = rd.Str();
    const size_t aadLen = rd.pos;
    const uint8_t* nonce = rd.Take(kNonceBytes);
    const uint16_t len = rd.U16();
    const uint8_t* ct = rd.Take(len);
    const uint8_t* tag = rd.Take(kTagBytes);
    const uint8_t* last = rd.Take(8);
    // Testing rd.ok here covers the reads above, so nonce, ct, tag and last are not null
    // afterwards. Leftover bytes are refused too.
    if (!rd.ok || rd.pos != size || r.csrf.size() != KELWWW_SES_TOKEN_HEX || r.server.empty() ||
        r.user.empty())
        return false;
    uint8_t key[32];
    SealKey(token, key);
    std::vector<uint8_t> pw(len + 1u);
    uint8_t tagCopy[kTagBytes];
    memcpy(tagCopy, tag, kTagBytes);
    const bool ok = Gcm(false, key, nonce, data, aadLen, ct, len, pw.data(), tagCopy);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return false;
    r.password.assign(reinterpret_cast<const char*>(pw.data()), len);
    OPENSSL_cleanse(pw.data(), pw.size());
    r.lastUse = static_cast<int64_t>(kelbytes::LoadBE64(last));
    return true;
}

// Serves both a new session and the renewal on restore. The file is touched only after the
// encoding succeeded, so a failed seal leaves an earlier file as it was.
bool Write(CONFIG* c, SESSION* s, const char* tokenHex, const Record& r) {
    uint8_t token[kTokenBytes];
    char filename[KELWWW_PATH_SIZE];
    if (!Unhex(tokenHex, token, kTokenBytes) || !KelWWW_SesFileName(c, tokenHex, filename)) return false;
    std::vector<uint8_t> image;
    const bool ok = Encode(r, token, image) && WriteDataToFile(c, s, filename, image.data(), image.size());
    OPENSSL_cleanse(token, sizeof token);
    return ok;
}

// The server name the request used: its own "_s"/"_server", else the session's.
std::string ServerName(SESSION* s) {
    // A value that is present but empty in the request does not fall back to the cookie list; it
    // leads straight to szServer.
    const char* v = nullptr;
    if (s->pQueryList != nullptr) v = s->pQueryList->getItemNNoCopy("_s", "_server");
    if (v == nullptr && s->pHuxCookieQueryList != nullptr)
        v = s->pHuxCookieQueryList->getItemNNoCopy("_s", "_server");
    return v != nullptr && v[0] != '\0' ? std::string(v) : std::string(s->szServer);
}

void AddPair(Parse* list, const char* name, const std::string& value) {
    list->addToList(strdup(name), strdup(value.c_str()));
}

// Shared by setting and clearing the cookies. HttpOnly hides them from scripts, and
// SameSite=Strict keeps them out of requests started by other sites.
std::string Attributes(CONFIG* c, SESSION* s) {
    return std::string("; HttpOnly; SameSite=Strict") + (KelWWW_SesSecure(c, s) ? "; Secure" : "");
}

}  // namespace

// Reads minutes and returns seconds, so "30" gives 1800. An empty text, "0" or one with another
// character, such as "5m", gives the default.
int64_t KelWWW_SesIdleSeconds(CONFIG* pConfig) {
    const std::string v = IniKey(pConfig, "security", "SessionIdle");
    int64_t n = 0;
    for (char ch : v) {
        // The bound is tested before the next digit is added, so n never exceeds 10000009 and
        // cannot overflow.
        if (ch < '0' || ch > '9' || n > 1000000) return KELWWW_SES_IDLE_DEFAULT * 60;
        n = n * 10 + (ch - '0');
    }
    return n > 0 ? n * 60 : KELWWW_SES_IDLE_DEFAULT * 60;
}

bool KelWWW_SesSecure(CONFIG* pConfig, SESSION* pSession) {
    return (pSession != nullptr && pSession->bHttps) || Flag(IniKey(pConfig, "security", "SecureCookies"));
}

bool KelWWW_SesTokenWellFormed(const char* token) {
    if (token == nullptr || strlen(token) != KELWWW_SES_TOKEN_HEX) return false;
    for (const char* p = token; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

// The check of the token guarantees Unhex its digits. filename must hold KELWWW_PATH_SIZE bytes; a
// path that would be cut gives false.
bool KelWWW_SesFileName(CONFIG* pConfig, const char* token, char* filename) {
    if (pConfig == nullptr || filename == nullptr || !KelWWW_SesTokenWellFormed(token)) return false;
    uint8_t raw[kTokenBytes];
    uint8_t digest[SHA256_DIGEST_LENGTH];
    Unhex(token, raw, kTokenBytes);
    SHA256(raw, kTokenBytes, digest);
    OPENSSL_cleanse(raw, sizeof raw);
    const int n = snprintf(filename, KELWWW_PATH_SIZE, "%s/%s%s", pConfig->szCacheDir,
                           Hex(digest, sizeof digest).c_str(), KELWWW_SES_EXT);
    return n > 0 && n < KELWWW_PATH_SIZE;
}

// Judges by the file time without needing the token. A restore rewrites the file, so that time
// follows the last use. With a limit of 1800 seconds, an age of 1800 is still live and 1801 is
// expired.
bool KelWWW_SesFileExpired(CONFIG* pConfig, int64_t mtime) {
    return static_cast<int64_t>(time(nullptr)) - mtime > KelWWW_SesIdleSeconds(pConfig);
}

Parse* KelWWWP_SesRestoreAt(CONFIG* pConfig, SESSION* pSession, const char* token, int64_t now) {
    char filename[KELWWW_PATH_SIZE];
    if (pConfig == nullptr || pSession == nullptr || !KelWWW_SesFileName(pConfig, token, filename))
        return nullptr;
    size_t size = 0;
    char* data = ReadDataFromFile(pConfig, pSession, filename, nullptr, &size, false);
    if (data == nullptr) return nullptr;
    uint8_t raw[kTokenBytes];
    Unhex(token, raw, kTokenBytes);
    Record r;
    const bool ok = Decode(reinterpret_cast<const uint8_t*>(data), size, raw, r);
    OPENSSL_cleanse(data, size);
    free(data);
    OPENSSL_cleanse(raw, sizeof raw);
    // A last use up to 300 seconds ahead of now is accepted, which tolerates a clock set back a
    // little; 301 is refused.
    if (!ok || now - r.lastUse > KelWWW_SesIdleSeconds(pConfig) || r.lastUse - now > 300) {
        if (pConfig->bLog) log_message(pConfig, "KelWWW_SesRestore: session refused or expired");
        // Only a file that this token could open is deleted; one that fails to decode is left
        // alone.
        if (ok) RemoveFile(pConfig, pSession, filename);
        OPENSSL_cleanse(r.password.data(), r.password.size());
        return nullptr;
    }
    // The idle time counts from the latest restore, not from the logon.
    r.lastUse = now;
    Write(pConfig, pSession, token, r);
    snprintf(pSession->szSesToken, sizeof pSession->szSesToken, "%s", token);
    snprintf(pSession->szSesCsrf, sizeof pSession->szSesCsrf, "%s", r.csrf.c_str());
    Parse* list = new Parse(pConfig, nullptr);
    AddPair(list, "_s", r.server);
    if (r.port != 0) AddPair(list, "_pt", std::to_string(r.port));  // 0: the server's default
    AddPair(list, "_cp", std::to_string(r.codepage));
    AddPair(list, "_u", r.user);
    AddPair(list, "_p", r.password);
    if (!r.local.empty()) AddPair(list, "_local", r.local);
    // The list has its own copies by now, so the one in the Record can be wiped.
    OPENSSL_cleanse(r.password.data(), r.password.size());
    return list;
}

Parse* KelWWW_SesRestore(CONFIG* pConfig, SESSION* pSession, const char* token) {
    return KelWWWP_SesRestoreAt(pConfig, pSession, token, static_cast<int64_t>(time(nullptr)));
}

bool KelWWW_SesRemove(CONFIG* pConfig, SESSION* pSession) {
    if (pConfig == nullptr || pSession == nullptr || pSession->szSesToken[0] == '\0') return true;
    char filename[KELWWW_PATH_SIZE];
    bool gone = true;
    if (KelWWW_SesFileName(pConfig, pSession->szSesToken, filename)) {
        RemoveFile(pConfig, pSession, filename);
        // The result tells whether the file is really gone. The session forgets its token and CSRF
        // value in either case.
        gone = access(filename, F_OK) != 0;
    }
    pSession->szSesToken[0] = '\0';
    pSession->szSesCsrf[0] = '\0';
    return gone;
}

bool KelWWW_SesCreate(CONFIG* pConfig, SESSION* pSession, int32_t codepage) {
    if (pConfig == nullptr || pSession == nullptr) return false;
    // Removes the former session's file first, so a new logon replaces the old token instead of
    // adding a second one.
    KelWWW_SesRemove(pConfig, pSession);
    uint8_t token[kTokenBytes], csrf[kTokenBytes];
    if (!Random(token, sizeof token) || !Random(csrf, sizeof csrf)) return false;
    Record r;
    r.server = ServerName(pSession);
    r.port = static_cast<uint32_t>(pSession->iPort);
    r.codepage = static_cast<uint32_t>(codepage);
    r.user = pSession->szUser;
    if (pSession->cConnectType == 'L') r.local = pSession->szLocalDir;
    r.csrf = Hex(csrf, sizeof csrf);
    r.password = pSession->szPassword;
    r.lastUse = static_cast<int64_t>(time(nullptr));
    const std::string hex = Hex(token, sizeof token);
    OPENSSL_cleanse(token, sizeof token);
    // The session takes over the token only once the file is written; after a failure szSesToken
    // stays empty.
    const bool ok = Write(pConfig, pSession, hex.c_str(), r);
    OPENSSL_cleanse(r.password.data(), r.password.size());
    if (!ok) return false;
    snprintf(pSession->szSesToken, sizeof pSession->szSesToken, "%s", hex.c_str());
    snprintf(pSession->szSesCsrf, sizeof pSession->szSesCsrf, "%s", r.csrf.c_str());
    return true;
}

bool KelWWW_SesCheckPost(CONFIG* pConfig, SESSION* pSession) {
    // An unknown method passes like POST. The _csrf value is required only if the request has a
    // logon cookie list; without one, the method alone decides.
    bool ok = strcmp(pSession->szMethod, "POST") == 0 || pSession->bMethodUnknown;
    if (ok && pSession->pHuxCookieQueryList != nullptr) {
        const char* given = pSession->pQueryList != nullptr
                                ? pSession->pQueryList->getItemNNoCopy("_csrf", nullptr)
                                : nullptr;
        // The length test must come first, because the comparison reads KELWWW_SES_TOKEN_HEX bytes
        // of both texts. CRYPTO_memcmp takes the same time wherever they differ.
        ok = given != nullptr && strlen(given) == KELWWW_SES_TOKEN_HEX && pSession->szSesCsrf[0] != '\0' &&
             CRYPTO_memcmp(given, pSession->szSesCsrf, KELWWW_SES_TOKEN_HEX) == 0;
    }
    if (!ok) {
        if (pConfig->bLog)
            log_message(pConfig, "%s: refused: needs POST and the session's _csrf",
                        pSession->pszFunction != nullptr ? pSession->pszFunction : "");
        CmGuiIssueMessage(pConfig, pSession, TRUE, ZabMSGS_Row<2111>, 0, nullptr, 0);
    }
    return ok;
}

// The field name must match the one KelWWW_SesCheckPost looks up. Without a session the result is
// empty, so a form can insert it without a test.
std::string KelWWW_SesCsrfField(SESSION* pSession) {
    if (pSession == nullptr || pSession->szSesCsrf[0] == '\0') return "";
    return "<input type=hidden name=_csrf value=\"" + KelWWW_HtmlAttr(pSession->szSesCsrf) + "\">\n";
}

void setCookies(CONFIG* pConfig, SESSION* pSession, int32_t codepage, unsigned long logid) {
    if (pSession == nullptr || pSession->pOutDrv == nullptr) return;
    const std::string attrs = Attributes(pConfig, pSession);
    if (pSession->bSendPWCookie) {
        // Has to run before the header is built, as it fills szSesToken. If it fails, no HuxQS
        // cookie is sent, while HuxLOGID is decided separately below.
        if (KelWWW_SesCreate(pConfig, pSession, codepage))
            pSession->pOutDrv->addHTTPHeader("Set-Cookie", "HuxQS=%s%s", pSession->szSesToken, attrs.c_str());
        else if (pConfig->bLog)
            log_message(pConfig, "setCookies: the logon session could not be saved");
    }
    if (pSession->bSendLogidCookie)
        pSession->pOutDrv->addHTTPHeader("Set-Cookie", "HuxLOGID=%lu%s", logid, attrs.c_str());
}

// Max-Age=0 makes the browser drop both cookies. The session file is not touched here;
// KelWWW_SesRemove deletes that.
void clearCookies(CONFIG* pConfig, SESSION* pSession) {
    if (pSession == nullptr || pSession->pOutDrv == nullptr) return;
    const std::string attrs = "; Max-Age=0" + Attributes(pConfig, pSession);
    pSession->pOutDrv->addHTTPHeader("Set-Cookie", "HuxQS=%s", attrs.c_str());
    pSession->pOutDrv->addHTTPHeader("Set-Cookie", "HuxLOGID=%s", attrs.c_str());
}
