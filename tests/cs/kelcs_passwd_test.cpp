// Password conversion between the server code page and 819, and the password hash with its salt;
// the EBCDIC forms are checked against glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <string>

#include "../../src/cs/kelcsp.h"
#include "kelbuild.h"
#include "kelos.h"

namespace {

// Checks password conversion and hashing against results obtained another way: iconv for the
// EBCDIC bytes, and ZabOS_crypt run again with the salt read back from the hash. The fixture
// starts the converter and sets the server page to 819; tests of the EBCDIC path change it to 500
// before their calls. The second argument of ZabCSP_ConvertPasswd gives the direction, 1 towards
// the server page and 0 back to 819. The alphabet holds the 64 characters a salt may use.
constexpr const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The text in code page IBM500 as glibc converts it.
std::string ToEbcdic(const std::string& text) {
    // iconv_open takes the target page first and the source page second.
    iconv_t cd = iconv_open("IBM500", "ISO-8859-1");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = text;
    std::string out(text.size() * 4 + 4, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv lowers ol by the bytes it writes. For 8 characters the buffer has 36 bytes, 28 are
    // left over and 8 are kept.
    out.resize(out.size() - ol);
    return out;
}

class Passwd : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body.
        ASSERT_EQ(
            ZabICONV_Startup(&srvr_.iconv_startup_hndl, (std::string(KEL_INSTALL_ROOT) + "locale").c_str()),
            ZABICONV_OKAY);
        srvr_.os_srvr.cp = 819;
    }
    void TearDown() override { ZabICONV_Shutdown(srvr_.iconv_startup_hndl); }
    ZabServer srvr_{};
};

TEST_F(Passwd, AsciiServerCopiesBothPasswords) {
    char n[ZABCSP_PASSWD_SIZE];
    char o[ZABCSP_PASSWD_SIZE];
    EXPECT_EQ(ZabCSP_ConvertPasswd(&srvr_, 1, "new pw", "old pw", n, o), ZABCS_OKAY);
    EXPECT_STREQ(n, "new pw");
    EXPECT_STREQ(o, "old pw");
    // A null old password must leave its output buffer untouched, which this marker shows.
    std::strcpy(o, "kept");
    EXPECT_EQ(ZabCSP_ConvertPasswd(&srvr_, 0, "x", nullptr, n, o), ZABCS_OKAY);
    EXPECT_STREQ(o, "kept");
}

TEST_F(Passwd, PasswordThatDoesNotFitIsRefused) {
    // One byte of the buffer goes to the terminator, so this is the longest password that fits.
    const std::string fits(ZABCSP_PASSWD_SIZE - 1, 'p');
    const std::string too_long(ZABCSP_PASSWD_SIZE, 'p');
    char n[ZABCSP_PASSWD_SIZE];
    char o[ZABCSP_PASSWD_SIZE];
    for (ZabIconvCP cp : {819u, 500u}) {
        SCOPED_TRACE(cp);
        srvr_.os_srvr.cp = cp;
        EXPECT_EQ(ZabCSP_ConvertPasswd(&srvr_, 1, fits.c_str(), nullptr, n, o), ZABCS_OKAY);
        EXPECT_EQ(std::strlen(n), fits.size());
        EXPECT_EQ(ZabCSP_ConvertPasswd(&srvr_, 1, too_long.c_str(), nullptr, n, o), ZABCS_CONVERTER);
        // A refused password leaves an empty string, not a shortened one.
        EXPECT_EQ(n[0], '\0');
        EXPECT_EQ(ZabCSP_ConvertPasswd(&srvr_, 1, "ok", too_long.c_str(), n, o), ZABCS_CONVERTER);
        EXPECT_EQ(o[0], '\0');
    }
}

TEST_F(Passwd, EbcdicServerConvertsBothWays) {
    srvr_.os_srvr.cp = 500;
    char n[ZABCSP_PASSWD_SIZE];
    char o[ZABCSP_PASSWD_SIZE];
    // Square brackets have different codes in different EBCDIC pages, so they would reveal a
    // conversion to the wrong one.
    ASSERT_EQ(ZabCSP_ConvertPasswd(&srvr_, 1, "Secret#1", "old[pw]", n, o), ZABCS_OKAY);
    EXPECT_EQ(std::string(n), ToEbcdic("Secret#1"));
    EXPECT_EQ(std::string(o), ToEbcdic("old[pw]"));
    char back[ZABCSP_PASSWD_SIZE];
    ASSERT_EQ(ZabCSP_ConvertPasswd(&srvr_, 0, n, nullptr, back, nullptr), ZABCS_OKAY);
    EXPECT_STREQ(back, "Secret#1");
}

TEST_F(Passwd, NoConverterForTheServerPage) {
    ZabServer bare{};  // no code-page start-up handle: nothing can be converted
    bare.os_srvr.cp = 500;
    char n[ZABCSP_PASSWD_SIZE];
    char result[ZABCSP_PASSWD_SIZE];
    EXPECT_EQ(ZabCSP_ConvertPasswd(&bare, 1, "x", nullptr, n, nullptr), ZABCS_CONVERTER);
    EXPECT_EQ(ZabCSP_crypt(&bare, "x", result), ZABCS_CONVERTER);
}

TEST_F(Passwd, HashUsesASaltFromTheAlphabet) {
    std::set<std::string> salts;
    for (int i = 0; i < 16; ++i) {
        char result[ZABCSP_PASSWD_SIZE];
        ASSERT_EQ(ZabCSP_crypt(&srvr_, "hunter2", result), ZABCS_OKAY);
        ASSERT_EQ(std::strlen(result), 13u);
        // strchr would also match a terminator, but the length check above rules out a zero
        // character here.
        ASSERT_NE(std::strchr(kAlphabet, result[0]), nullptr);
        ASSERT_NE(std::strchr(kAlphabet, result[1]), nullptr);
        char check[16];
        // The first two characters of the hash are its salt, so the hash can be computed again and
        // compared.
        const char salt[3] = {result[0], result[1], '\0'};
        EXPECT_STREQ(ZabOS_crypt("hunter2", salt, check), result);
        salts.insert(salt);
    }
    // Repeats among the 16 draws are allowed, so more than one distinct salt is enough.
    EXPECT_GT(salts.size(), 1u);  // drawn, not fixed
}

TEST_F(Passwd, HashOnAnEbcdicServerIsComputedInAsciiAndGivenBackInEbcdic) {
    srvr_.os_srvr.cp = 500;
    char result[ZABCSP_PASSWD_SIZE];
    ASSERT_EQ(ZabCSP_crypt(&srvr_, ToEbcdic("hunter2").c_str(), result), ZABCS_OKAY);
    char ascii[ZABCSP_PASSWD_SIZE];
    // The salt can be read only after converting back, as the hash itself is in EBCDIC.
    ASSERT_EQ(ZabCSP_ConvertPasswd(&srvr_, 0, result, nullptr, ascii, nullptr), ZABCS_OKAY);
    const char salt[3] = {ascii[0], ascii[1], '\0'};
    char check[16];
    EXPECT_STREQ(ZabOS_crypt("hunter2", salt, check), ascii);
    EXPECT_EQ(std::string(result), ToEbcdic(ascii));
}

}  // namespace
