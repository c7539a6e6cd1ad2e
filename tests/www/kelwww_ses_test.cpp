// Server-side logon sessions: the token and its file, the sealed password read back by an
// independent AES-GCM implementation, refused files (tampered, another token, cut, idle too long),
// the refresh of each use, the clean-up of idle files, the CSRF check and the cookie attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../src/www/kelwww_out.h"
#include "../src/www/kelwww_ses.h"
#include "kelwww_util_testenv.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

// Each test has its own cache directory, configuration and request. The fixture owns the ini text
// in cfg_ and the objects hung on ses_, and tests move to the next request through NewRequest.
class KelWWWSes : public ::testing::Test {
  protected:
    // cfg_ starts zeroed, so the first SetIni frees a null pointer. NewRequest comes last because
    // the output driver and the parser are built on the finished configuration.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        cache_ = dir_ / "cache";
        mkdir(cache_.c_str(), 0700);
        snprintf(cfg_.szCacheDir, sizeof cfg_.szCacheDir, "%s", cache_.c_str());
        snprintf(cfg_.szCgiLockFile, sizeof cfg_.szCgiLockFile, "%s/kelwww.lck", cache_.c_str());
        cfg_.ulCacheSize = 100ull << 20;
        cfg_.iCacheMax = 80;
        cfg_.iCacheMin = 40;
        cfg_.thread_mutex = ZabOS_CreateMutex();
        SetIni("");
        NewRequest();
    }
    // The request's objects were built with a pointer to cfg_, so they go before its ini text and
    // mutex are released.
    void TearDown() override {
        Clear();
        free(cfg_.pIniFileBuf);
        ZabOS_DestroyMutex(cfg_.thread_mutex);
    }
    // The buffer is swapped as a whole, and strdup matches the free used here and in TearDown.
    // Pointers into the old text are dead after this call.
    void SetIni(const std::string& text) {
        free(cfg_.pIniFileBuf);
        cfg_.pIniFileBuf = strdup(text.c_str());
    }
    // Deleting and then resetting leaves null pointers, so a second call does nothing. A restored
    // list stored in pHuxCookieQueryList is freed here too, and the session token is wiped along
    // with the rest.
    void Clear() {
        delete ses_.pOutDrv;
        delete ses_.pQueryList;
        delete ses_.pHuxCookieQueryList;
        ses_ = SESSION{};
    }
    // A request of user "CLERK" at server "ARCH" (host "arch.example") with password "Se&cr%t".
    void NewRequest(const char* query = "_s=ARCH") {
        Clear();
        ses_.pOutDrv = new OutputDriver(&cfg_);
        ses_.pQueryList = new Parse(&cfg_, query);
        // The query names the server ARCH while szServer holds the host. The restore test depends
        // on this difference to see which of the two was saved.
        snprintf(ses_.szServer, sizeof ses_.szServer, "arch.example");
        snprintf(ses_.szUser, sizeof ses_.szUser, "CLERK");
        // The doubled percent sign is printf escaping; the stored password has one. Both & and %
        // have a meaning in query strings, so the password also shows that the value survives
        // storage unchanged.
        snprintf(ses_.szPassword, sizeof ses_.szPassword, "Se&cr%%t");
        ses_.iPort = 1445;
        ses_.cConnectType = 'T';
        ses_.pszFunction = nullptr;
    }
    // Gives an empty string when the token is refused, since no file name is built then.
    std::string FileOf(const std::string& token) {
        char name[KELWWW_PATH_SIZE];
        return KelWWW_SesFileName(&cfg_, token.c_str(), name) ? std::string(name) : std::string();
    }
    // One header value per line in the order they were added, so a comparison with the result also
    // checks the order and number of cookies.
    std::string Cookies() {
        std::string all;
        for (uint32_t i = 0; i < ses_.pOutDrv->getNumHttpHeaders(); ++i) {
            const char *n = nullptr, *v = nullptr;
            ses_.pOutDrv->getHttpHeader(i, &n, &v);
            if (strcmp(n, "Set-Cookie") == 0) all += std::string(v) + "\n";
        }
        return all;
    }

    kel_test::TempDir dir_{"kelwwwses"};
    std::string cache_;
    CONFIG cfg_{};
    SESSION ses_{};
};

// Checks the file from outside: its mode, what must not be readable in it, and its layout and seal
// as decoded by a separate program.
TEST_F(KelWWWSes, NewSessionIsAHashedFileWithTheSealedPassword) {
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 1208));
    const std::string token = ses_.szSesToken;
    ASSERT_TRUE(KelWWW_SesTokenWellFormed(token.c_str())) << token;
    EXPECT_TRUE(KelWWW_SesTokenWellFormed(ses_.szSesCsrf));
    // The cookie token and the CSRF token have the same form but must be separate values, because
    // the second is written into pages.
    EXPECT_NE(token, ses_.szSesCsrf);
    const std::string path = FileOf(token);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // Owner read and write only, with no bits for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string data = kel_test::ReadFile(path);
    EXPECT_EQ(data.find("Se&cr%t"), std::string::npos);
    EXPECT_EQ(data.find(token), std::string::npos);

    // Python names the file and opens the seal on its own: SHA-256 of the token's bytes, and
    // AES-256-GCM under SHA-256 of the label and the token, bound to the record before the nonce.
    const std::string script = R"PY(
import sys, hashlib, struct
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
tok = bytes.fromhex(sys.stdin.readline().strip())
rec = bytes.fromhex(sys.stdin.readline().strip())
print(hashlib.sha256(tok).hexdigest())
p = 5
def s():
    global p
    n = struct.unpack('>H', rec[p:p+2])[0]; v = rec[p+2:p+2+n]; p += 2 + n; return v
server = s(); port, cp = struct.unpack('>II', rec[p:p+8]); p += 8
user = s(); local = s(); csrf = s()
aad = rec[:p]; nonce = rec[p:p+12]; p += 12
n = struct.unpack('>H', rec[p:p+2])[0]; p += 2
ct = rec[p:p+n+16]
key = hashlib.sha256(b'kelwww session seal\n' + tok).digest()
print(server.decode(), port, cp, user.decode(), repr(local.decode()), csrf.decode())
print(AESGCM(key).decrypt(nonce, ct, aad).decode())
)PY";
    // Token and record go in as two lines of hex. The script skips a five-byte header, then reads
    // strings with a two-byte big-endian length. All bytes up to the nonce are authenticated, and
    // a 16-byte tag follows the encrypted password.
    const std::string out = kelwww_test::Python(script, token + "\n" + kelwww_test::Hex(data) + "\n");
    const std::string base = path.substr(path.rfind('/') + 1);
    // The first 64 characters of the file name are the SHA-256 in hex; what follows them is left
    // out. The two quotes after CLERK are Python's form of an empty local directory.
    EXPECT_EQ(out, base.substr(0, 64) + "\nARCH 1445 1208 CLERK '' " + ses_.szSesCsrf + "\nSe&cr%t\n");
}

// Time is passed in as an argument, so the idle limit is tested without waiting.
TEST_F(KelWWWSes, RestoreGivesThePairsAndRefreshes) {
    ses_.cConnectType = 'L';
    snprintf(ses_.szLocalDir, sizeof ses_.szLocalDir, "/srv/arch");
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 850));
    const std::string token = ses_.szSesToken, csrf = ses_.szSesCsrf;
    // An empty query and a reset SESSION: the pairs checked below can only come from the session
    // file.
    NewRequest("");
    const int64_t now = time(nullptr);
    // The caller owns the returned list.
    std::unique_ptr<Parse> list(KelWWWP_SesRestoreAt(&cfg_, &ses_, token.c_str(), now + 25 * 60));
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->getItem("_s", false), "ARCH");  // the name the request used, not the host
    EXPECT_STREQ(list->getItem("_pt", false), "1445");
    EXPECT_STREQ(list->getItem("_cp", false), "850");
    EXPECT_STREQ(list->getItem("_u", false), "CLERK");
    EXPECT_STREQ(list->getItem("_p", false), "Se&cr%t");
    EXPECT_STREQ(list->getItem("_local", false), "/srv/arch");
    // Restoring also fills both tokens of the SESSION that NewRequest had emptied, and neither
    // value changes from one use to the next.
    EXPECT_EQ(token, ses_.szSesToken);
    EXPECT_EQ(csrf, ses_.szSesCsrf);
    // That use counts: 25 minutes after it the session still lives, though 50 after its start.
    std::unique_ptr<Parse> again(KelWWWP_SesRestoreAt(&cfg_, &ses_, token.c_str(), now + 50 * 60));
    ASSERT_NE(again, nullptr);
    // Idle longer than 30 minutes: gone, file and all.
    EXPECT_EQ(KelWWWP_SesRestoreAt(&cfg_, &ses_, token.c_str(), now + 81 * 60), nullptr);
    // The last use was at minute 50, so minute 81 is 31 minutes idle. The refused restore itself
    // deletes the file, without a separate clean-up.
    EXPECT_NE(access(FileOf(token).c_str(), F_OK), 0);
}

// The setting is given in minutes and returned in seconds.
TEST_F(KelWWWSes, IdleSettingAndMalformedValues) {
    EXPECT_EQ(KelWWW_SesIdleSeconds(&cfg_), 30 * 60);
    SetIni("[security]\nSessionIdle=5\n");
    EXPECT_EQ(KelWWW_SesIdleSeconds(&cfg_), 5 * 60);
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 819));
    const std::string token = ses_.szSesToken;
    // Six minutes would be within the default limit, so this refusal proves that the restore uses
    // the configured five.
    EXPECT_EQ(KelWWWP_SesRestoreAt(&cfg_, &ses_, token.c_str(), time(nullptr) + 6 * 60), nullptr);
    // Zero, a negative number, a word and an empty value all fall back to the default of 30
    // minutes, so a bad setting can neither end sessions at once nor keep them forever.
    for (const char* bad : {"0", "-3", "ten", ""}) {
        SetIni(std::string("[security]\nSessionIdle=") + bad + "\n");
        EXPECT_EQ(KelWWW_SesIdleSeconds(&cfg_), 30 * 60) << bad;
    }
}

TEST_F(KelWWWSes, RefusedTokensAndFiles) {
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 819));
    const std::string token = ses_.szSesToken;
    const std::string path = FileOf(token);
    // Keep the original bytes: the cases below overwrite the file, and the last step puts it back.
    const std::string data = kel_test::ReadFile(path);
    const int64_t now = time(nullptr);
    // Malformed tokens name no file at all.
    for (std::string bad : {std::string(""), token.substr(1), token + "0", std::string(32, 'G'),
                            std::string("../") + token.substr(3)}) {
        // The last two values are 32 characters long like a real token, so length alone does not
        // refuse them: G is no hex digit, and the other holds path characters.
        char name[KELWWW_PATH_SIZE];
        EXPECT_FALSE(KelWWW_SesFileName(&cfg_, bad.c_str(), name)) << bad;
        EXPECT_EQ(KelWWWP_SesRestoreAt(&cfg_, &ses_, bad.c_str(), now), nullptr) << bad;
    }
    std::string upper = token;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    // A token made only of digits has no different upper-case form and would rightly be accepted,
    // so the check is skipped for it.
    if (upper != token) {
        EXPECT_EQ(KelWWWP_SesRestoreAt(&cfg_, &ses_, upper.c_str(), now), nullptr);
    }
    // A forged token (well formed, no file) is no session.
    EXPECT_EQ(KelWWWP_SesRestoreAt(&cfg_, &ses_, std::string(32, 'a').c_str(), now), nullptr);
    // The file under another token's name does not open: its seal is bound to its own token.
    const std::string other = std::string(31, '0') + "1";
    kel_test::WriteFile(FileOf(other), data);
    EXPECT_EQ(KelWWWP_SesRestoreAt(&cfg_, &ses_, other.c_str(), now), nullptr);
    // A changed user, a cut record or a changed seal is refused.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {{"user", data}, {"cut", data.substr(0, data.size() - 9)}, {"seal", data}, {"version", data}};
    // The user name is stored readable, so it can be found and changed in place. It belongs to the
    // authenticated bytes, so the seal no longer opens after the change.
    const size_t userAt = data.find("CLERK");
    ASSERT_NE(userAt, std::string::npos);
    cases[0].bytes[userAt] = 'K';
    // The record ends with the 16-byte tag, so the twelfth byte from the end lies inside it.
    cases[2].bytes[data.size() - 12] ^= 1;
    cases[3].bytes[4] = 9;
    for (const Case& c : cases) {
        kel_test::WriteFile(path, c.bytes);
        EXPECT_EQ(KelWWWP_SesRestoreAt(&cfg_, &ses_, token.c_str(), now), nullptr) << c.what;
    }
    // With the original bytes back the same token works again, which shows that the refusals came
    // from the changed content and left no lasting mark.
    kel_test::WriteFile(path, data);
    std::unique_ptr<Parse> ok(KelWWWP_SesRestoreAt(&cfg_, &ses_, token.c_str(), now));
    EXPECT_NE(ok, nullptr);
}

// Idle sessions whose browser never returns are removed by the cache walk; no restore of the idle
// token takes place here.
TEST_F(KelWWWSes, CleanupWalkRemovesIdleSessions) {
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 819));
    const std::string idle = FileOf(ses_.szSesToken);
    // Creating a session removes the one already named in SESSION, so without this line the first
    // file would be gone before the walk.
    ses_.szSesToken[0] = '\0';  // another browser's session
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 819));
    const std::string fresh = FileOf(ses_.szSesToken);
    ASSERT_NE(idle, fresh);
    // One minute past the default limit, set for both access and modification time.
    const struct timespec old[2] = {{time(nullptr) - 31 * 60, 0}, {time(nullptr) - 31 * 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, idle.c_str(), old, 0), 0);
    // Just as old but not a session file: the idle rule must leave it alone.
    kel_test::WriteFile(cache_ + "/other.txt", "kept");
    utimensat(AT_FDCWD, (cache_ + "/other.txt").c_str(), old, 0);
    CheckCacheSize(&cfg_, 10);
    EXPECT_NE(access(idle.c_str(), F_OK), 0);
    EXPECT_EQ(access(fresh.c_str(), F_OK), 0);
    EXPECT_EQ(access((cache_ + "/other.txt").c_str(), F_OK), 0);
}

// A new logon must not leave the previous session usable beside the new one.
TEST_F(KelWWWSes, NewSessionReplacesTheOneTheRequestNamed) {
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 819));
    const std::string first = ses_.szSesToken;
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 819));
    EXPECT_NE(first, ses_.szSesToken);
    EXPECT_NE(access(FileOf(first).c_str(), F_OK), 0);
    EXPECT_TRUE(KelWWW_SesRemove(&cfg_, &ses_));
    // Removing also blanks the token in SESSION, so later code in the same request no longer sees
    // a session.
    EXPECT_EQ(ses_.szSesToken[0], '\0');
}

// A request that runs on a restored session needs POST and that session's CSRF token. One with its
// own credentials needs only POST.
TEST_F(KelWWWSes, PostAndCsrfCheck) {
    ASSERT_TRUE(KelWWW_SesCreate(&cfg_, &ses_, 819));
    const std::string token = ses_.szSesToken, csrf = ses_.szSesCsrf;
    std::string wrong = csrf;
    // Changing the last character to 1 if it was 0, and to 0 otherwise, gives a different value
    // that is still well formed.
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    struct Case {
        const char* method;
        std::string query;
        bool session;
        bool ok;
    } cases[] = {
        {"POST", "_s=ARCH", false, true},         // credentials of its own: no token needed
        {"GET", "_s=ARCH", false, false},         // never by GET
        {"", "_s=ARCH", false, false},            // nor when the method is unknown
        {"POST", "_csrf=" + csrf, true, true},    // the session's own token
        {"POST", "", true, false},                // the session without its token
        {"POST", "_csrf=" + wrong, true, false},  // another token
        {"POST", "_csrf=" + csrf.substr(0, 31), true, false},
        {"GET", "_csrf=" + csrf, true, false},
    };
    for (const Case& c : cases) {
        NewRequest(c.query.c_str());
        snprintf(ses_.szMethod, sizeof ses_.szMethod, "%s", c.method);
        ses_.pszFunction = const_cast<char*>("logoff");
        if (c.session) {
            // Clear frees this list on the next NewRequest. Its presence is what sets the session
            // cases apart from those with their own credentials.
            ses_.pHuxCookieQueryList = KelWWW_SesRestore(&cfg_, &ses_, token.c_str());
            ASSERT_NE(ses_.pHuxCookieQueryList, nullptr);
        }
        EXPECT_EQ(KelWWW_SesCheckPost(&cfg_, &ses_), c.ok) << c.method << " " << c.query;
        char* body = nullptr;
        size_t n = 0;
        // The body comes back as a heap block that this test must free.
        ses_.pOutDrv->getData(&body, &n);
        const std::string text(body != nullptr ? body : "", n);
        free(body);
        // Both directions are checked: a refusal must explain itself, and an accepted request must
        // not write the message.
        EXPECT_EQ(text.find("not permitted") != std::string::npos, !c.ok) << text;
        ses_.pszFunction = nullptr;
    }
}

// Secure is set when the request came over HTTPS or when the setting forces it, as in the third
// case with plain HTTP.
TEST_F(KelWWWSes, CookieAttributes) {
    struct Case {
        bool https;
        const char* ini;
        bool secure;
    } cases[] = {{false, "", false}, {true, "", true}, {false, "[security]\nSecureCookies=1\n", true}};
    for (const Case& c : cases) {
        SetIni(c.ini);
        NewRequest();
        ses_.bHttps = c.https ? 1 : 0;
        ses_.bSendPWCookie = 1;
        ses_.bSendLogidCookie = 1;
        // No session is created beforehand: setCookies does it, and the cookie then carries the
        // token it left in SESSION.
        setCookies(&cfg_, &ses_, 819, 77);
        const std::string sfx = std::string("; HttpOnly; SameSite=Strict") + (c.secure ? "; Secure" : "");
        EXPECT_EQ(Cookies(), "HuxQS=" + std::string(ses_.szSesToken) + sfx + "\nHuxLOGID=77" + sfx + "\n");
        EXPECT_EQ(Cookies().find("Se&cr"), std::string::npos);
        NewRequest();
        ses_.bHttps = c.https ? 1 : 0;
        // Cookies are cleared by sending them again with an empty value and Max-Age=0, which makes
        // the browser drop them at once; the other attributes stay the same.
        clearCookies(&cfg_, &ses_);
        EXPECT_EQ(Cookies(), "HuxQS=; Max-Age=0" + sfx + "\nHuxLOGID=; Max-Age=0" + sfx + "\n");
    }
    // Neither flag: no cookie at all.
    NewRequest();
    setCookies(&cfg_, &ses_, 819, 77);
    EXPECT_EQ(Cookies(), "");
}

}  // namespace
