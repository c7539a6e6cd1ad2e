// The password hash against the system's libcrypt, which implements the same classic DES hash.

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelos.h"

namespace {

constexpr char kSaltAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string Ours(const std::string& passwd, const std::string& salt) {
    char out[16];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(ZabOS_crypt(passwd.c_str(), salt.c_str(), out), out);
    return std::string(out, strnlen(out, sizeof out));
}

// libcrypt's answer, or "" when it refuses the salt.
class Peer {
  public:
    Peer() : data_(std::make_unique<crypt_data>()) {}
    std::string Hash(const std::string& passwd, const std::string& salt) {
        std::memset(data_.get(), 0, sizeof *data_);
        const char* r = crypt_r(passwd.c_str(), salt.c_str(), data_.get());
        if (r == nullptr || r[0] == '*') return "";
        return r;
    }

  private:
    std::unique_ptr<crypt_data> data_;
};

// A password of 0 to 12 bytes from 1..255: the high bit and everything past 8 bytes must not count.
std::string RandomPassword(std::mt19937& rng) {
    std::uniform_int_distribution<int> len(0, 12);
    std::uniform_int_distribution<int> byte(1, 255);
    std::string p(len(rng), '\0');
    for (char& c : p) c = static_cast<char>(byte(rng));
    return p;
}

TEST(ZabOSCrypt, EqualsLibcryptForEveryTwoCharacterSalt) {
    Peer peer;
    std::mt19937 rng(20240610);
    std::vector<std::string> mismatches;
    for (const char a : std::string(kSaltAlphabet)) {
        for (const char b : std::string(kSaltAlphabet)) {
            const std::string salt{a, b};
            const std::string pw = RandomPassword(rng);
            const std::string want = peer.Hash(pw, salt);
            const std::string got = Ours(pw, salt);
            if (want.empty() || got != want) mismatches.push_back(salt + ": " + got + " != " + want);
        }
    }
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " salts differ, first: "
                                    << (mismatches.empty() ? "" : mismatches.front());
}

// The stored hash serves as the salt when a password is checked: only its first two bytes count.
TEST(ZabOSCrypt, StoredHashAsSaltReproducesIt) {
    Peer peer;
    const struct {
        const char* passwd;
        const char* salt;
    } cases[] = {{"password", "ab"}, {"", ".."}, {"zz", "zz"}, {"P@ss w0rd!", "9A"}};
    for (const auto& c : cases) {
        const std::string hash = Ours(c.passwd, c.salt);
        EXPECT_EQ(Ours(c.passwd, hash), hash) << c.passwd;
        EXPECT_NE(Ours(std::string("x") + c.passwd, hash), hash) << c.passwd;
        EXPECT_EQ(hash, peer.Hash(c.passwd, c.salt));
    }
}

TEST(ZabOSCrypt, OnlyFirstEightSevenBitCharactersCount) {
    const struct {
        const char* a;
        const char* b;
    } same[] = {
        {"abcdefgh", "abcdefghIJKLMNOP"},  // past eight characters
        {"abcdefgh", "abcdefgh\x80"},
        {"a", "\xE1"},  // 0xE1 has the low bits of 'a'
        {"Secret!", "\xD3\xE5\xE3\xF2\xE5\xF4\xA1"},
    };
    for (const auto& c : same) EXPECT_EQ(Ours(c.a, "xy"), Ours(c.b, "xy")) << c.b;
    EXPECT_NE(Ours("abcdefg", "xy"), Ours("abcdefgh", "xy"));
}

// libcrypt refuses these salts, so the expected hashes are fixed. A missing second character adds
// the salt bits of a NUL byte (those of 'G') and is then written as a copy of the first.
TEST(ZabOSCrypt, OneCharacterSalt) {
    const struct {
        const char* passwd;
        const char* salt;
        const char* hash;
    } cases[] = {
        {"password", "a", "aa0LEL4gR0chI"},
        {"", "a", "aaaBp622G6DSw"},
        {"secret12", "z", "zzWpYrCu7aG8Q"},
        {"Kx9!", "/", "//.ohx7JnYQio"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ours(c.passwd, c.salt), c.hash) << c.salt;

    // The same rule for every salt character, with libcrypt on the equivalent salt "<c>G".
    Peer peer;
    for (const char a : std::string(kSaltAlphabet)) {
        std::string want = peer.Hash("tiger", std::string{a, 'G'});
        ASSERT_FALSE(want.empty());
        want[1] = a;
        EXPECT_EQ(Ours("tiger", std::string{a}), want);
    }
}

// An empty salt is read as two NUL bytes, as the one-character rule reads the second, and the
// result names the salt characters with those bits, so it is a full hash that checks against itself.
TEST(ZabOSCrypt, EmptySaltHashesLikeGG) {
    EXPECT_EQ(Ours("password", ""), "GGLjh9TBv2kUk");
    const std::string hash = Ours("hunter2", "");
    EXPECT_EQ(hash, Peer().Hash("hunter2", "GG"));
    EXPECT_EQ(Ours("hunter2", hash), hash);
    char out[16];
    EXPECT_EQ(ZabOS_crypt(nullptr, nullptr, out), out);
    EXPECT_EQ(std::string(out), Ours("", ""));
    EXPECT_EQ(ZabOS_crypt("x", "ab", nullptr), nullptr);
}

// Salt bytes outside the alphabet keep their value in the hash and give the salt bits that the
// arithmetic of the alphabet yields for them (bytes above 0x7F count as negative).
TEST(ZabOSCrypt, SaltOutsideTheAlphabet) {
    const struct {
        char byte;
        char same_bits_as;
    } cases[] = {{'$', 'q'}, {' ', 'm'}, {'[', 'U'}, {'{', '.'}, {'~', '1'}, {'\x80', 'G'}, {'\xFF', 'F'}};
    Peer peer;
    for (const auto& c : cases) {
        std::string want = peer.Hash("abcdefgh", std::string{c.same_bits_as, 'z'});
        ASSERT_FALSE(want.empty());
        want[0] = c.byte;
        EXPECT_EQ(Ours("abcdefgh", std::string{c.byte, 'z'}), want) << int(c.byte);
        want = peer.Hash("abcdefgh", std::string{'z', c.same_bits_as});
        want[1] = c.byte;
        EXPECT_EQ(Ours("abcdefgh", std::string{'z', c.byte}), want) << int(c.byte);
    }
    EXPECT_EQ(Ours("abcdefgh", "$z"), "$zuqrNMJFyAqc");
}

// Exactly the 16 bytes of the result buffer are written: 13 characters, then NULs.
TEST(ZabOSCrypt, WritesSixteenBytes) {
    auto buf = std::make_unique<char[]>(16);  // a heap block of 16, so a longer write trips ASan
    std::memset(buf.get(), 'X', 16);
    ZabOS_crypt("longer than eight", "Zz", buf.get());
    EXPECT_EQ(std::strlen(buf.get()), 13u);
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(buf[1], 'z');
    for (int i = 13; i < 16; ++i) EXPECT_EQ(buf[i], '\0') << i;
}

TEST(ZabOSCrypt, ConcurrentCallsAgree) {
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, std::string>> work;
    std::vector<std::string> want;
    Peer peer;
    for (int i = 0; i < 64; ++i) {
        const std::string salt{kSaltAlphabet[i], kSaltAlphabet[63 - i]};
        work.emplace_back(RandomPassword(rng), salt);
        want.push_back(peer.Hash(work.back().first, salt));
    }
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < work.size(); ++i) {
                char out[16];
                ZabOS_crypt(work[i].first.c_str(), work[i].second.c_str(), out);
                if (want[i] != out) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
