// The session's password verifier, checked against libcrypt itself.
#include <crypt.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "../../src/com/kelcsvp.h"
#include "keliconv.h"

namespace {

// Works on a server record made by hand, with no logon or archive behind it. Set stores a hash in
// PasswdVerifier, Compare checks a text against it, and Peer hashes a text with libcrypt directly,
// so the stored form is judged by something other than the code under test.
class CsvVerifier : public ::testing::Test {
  protected:
    void SetUp() override {
        s = CsNewServerRecord();
        ASSERT_NE(s, nullptr);
        // The record borrows the fixture's sys, so a test changes the password rules by writing to
        // sys.sys_mask.
        s->Server.system = &sys;
        s->Server.os_srvr.cp = 819;
    }
    void TearDown() override {
        if (icv != nullptr) ZabICONV_Shutdown(icv);
        CsFreeServerRecord(s);
    }
    void UseConverters() {
        ASSERT_EQ(ZabICONV_Startup(&icv, nullptr), ZABICONV_OKAY);
        s->Server.iconv_startup_hndl = icv;
    }
    int Compare(const char* p) { return CsvComparePassword(&s->UserServer, const_cast<char*>(p)); }
    void Set(const char* p) { CsvSetPassword(&s->UserServer, const_cast<char*>(p)); }
    // What libcrypt itself makes of phrase under the stored verifier.
    std::string Peer(const char* phrase) {
        crypt_data d = {};
        // A crypt hash begins with its own method and salt, so passing the whole verifier as the
        // setting repeats the same hash. A failure gives an empty string; the result points into d
        // and is copied before d goes.
        const char* out = crypt_rn(phrase, s->PasswdVerifier, &d, sizeof(d));
        return out != nullptr ? out : "";
    }

    _CommonServerInternalServer* s = nullptr;
    ZabSystem sys = {};
    ZabIconvStartupHandle icv = nullptr;
};

TEST_F(CsvVerifier, TwoSetsDifferAndEachCompares) {
    Set("secret1");
    std::string first = s->PasswdVerifier;
    EXPECT_EQ(Compare("secret1"), 0);
    Set("secret1");
    std::string second = s->PasswdVerifier;
    EXPECT_NE(first, second) << "each set draws a new salt";
    EXPECT_EQ(Compare("secret1"), 0);
    EXPECT_NE(Compare("secret2"), 0);
    // The traditional DES hash is 13 characters long and takes in eight characters of the
    // password.
    EXPECT_GT(second.size(), 13u) << "not the 8-character hash";
    EXPECT_EQ(second.find("secret"), std::string::npos);
    EXPECT_EQ(second.find("SECRET"), std::string::npos);
    // The peer agrees: the verifier is libcrypt's own of the folded text.
    EXPECT_EQ(Peer("SECRET1"), second);
}

TEST_F(CsvVerifier, EveryCharacterCounts) {
    // Both texts agree in their first eight characters, which is where a DES hash would stop and
    // call them equal.
    Set("abcdefgh1");
    EXPECT_NE(Compare("abcdefgh2"), 0) << "the ninth character";
    EXPECT_NE(Compare("abcdefgh"), 0);
    Set("abcdefghijklmnopqrst");
    EXPECT_EQ(Compare("abcdefghijklmnopqrst"), 0);
    EXPECT_NE(Compare("abcdefghijklmnopqrsu"), 0) << "the twentieth";
}

TEST_F(CsvVerifier, CaseFollowsTheSystemMask) {
    Set("Secret");
    EXPECT_EQ(Compare("SECRET"), 0);
    EXPECT_EQ(Compare("secret"), 0);
    sys.sys_mask = ZAB_SYSTEM_MASK_PASSWD_CASE;
    // Set again, because the verifier from before was made of the folded text SECRET.
    Set("Secret");
    EXPECT_EQ(Compare("Secret"), 0);
    EXPECT_NE(Compare("SECRET"), 0);
    EXPECT_EQ(Peer("Secret"), s->PasswdVerifier);
    EXPECT_FALSE(CsvGetUseridCaseSensitivity(&s->UserServer));
    sys.sys_mask = ZAB_SYSTEM_MASK_USERID_CASE;  // user-id bit alone folds passwords
    EXPECT_TRUE(CsvGetUseridCaseSensitivity(&s->UserServer));
    Set("Secret");
    EXPECT_EQ(Compare("secret"), 0);
}

TEST_F(CsvVerifier, NoVerifierOrABadOneNeverMatches) {
    EXPECT_NE(Compare(""), 0) << "none set";
    Set("");
    EXPECT_EQ(Compare(""), 0) << "an empty password has a verifier too";
    // Each text is written straight over the verifier; ab, for instance, is a bare salt with no
    // hash behind it. Neither an empty nor a plain password may match.
    for (const char* bad : {"", "*0", "!", "$9$garbage", "ab"}) {
        strcpy(s->PasswdVerifier, bad);
        EXPECT_NE(Compare(""), 0) << bad;
        EXPECT_NE(Compare("AB"), 0) << bad;
    }
    Set("good");
    Set("abcdefghijklmnopqrstu");  // 21 characters: refused, the old verifier gone
    EXPECT_EQ(s->PasswdVerifier[0], '\0');
    EXPECT_NE(Compare("good"), 0);
    EXPECT_NE(Compare("abcdefghijklmnopqrstu"), 0);
    EXPECT_NE(CsvComparePassword(nullptr, const_cast<char*>("x")), 0);
    CsvSetPassword(nullptr, const_cast<char*>("x"));
}

TEST_F(CsvVerifier, AnEbcdicServerPage) {
    s->Server.os_srvr.cp = 500;
    // Without its converter the text is taken as it stands, both when set and when compared.
    Set("\xC1\xC2\xC3");
    EXPECT_EQ(Compare("\xC1\xC2\xC3"), 0);
    EXPECT_NE(Compare("ABC"), 0);
    // With it, the verifier is made of the 819 text.
    UseConverters();
    Set("\xC1\xC2\xC3");
    EXPECT_EQ(Peer("ABC"), s->PasswdVerifier);
    EXPECT_EQ(Compare("\xC1\xC2\xC3"), 0);
    char a[21], b[21];
    // TRUE converts from page 819 to the server's page and FALSE converts back; the second pair
    // may be null. The buffers hold 20 characters and the terminating zero.
    EXPECT_EQ(CsvConvertPasswd(&s->Server, TRUE, const_cast<char*>("AB"), const_cast<char*>("C"), a, b), 0);
    EXPECT_STREQ(a, "\xC1\xC2");
    EXPECT_STREQ(b, "\xC3");
    EXPECT_EQ(CsvConvertPasswd(&s->Server, FALSE, a, nullptr, b, nullptr), 0);
    EXPECT_STREQ(b, "AB");
}

TEST_F(CsvVerifier, ConvertOnAnAsciiPageCopies) {
    // No converter is started: on page 819 the text goes across unchanged both ways. A text of 21
    // characters would need 22 bytes and is refused with 1.
    char a[21], b[21];
    EXPECT_EQ(CsvConvertPasswd(&s->Server, TRUE, const_cast<char*>("pw"), nullptr, a, nullptr), 0);
    EXPECT_STREQ(a, "pw");
    EXPECT_EQ(CsvConvertPasswd(&s->Server, FALSE, const_cast<char*>("n"), const_cast<char*>("o"), a, b), 0);
    EXPECT_STREQ(a, "n");
    EXPECT_STREQ(b, "o");
    EXPECT_EQ(
        CsvConvertPasswd(&s->Server, TRUE, const_cast<char*>("abcdefghijklmnopqrstu"), nullptr, a, nullptr),
        1);
}

}  // namespace
