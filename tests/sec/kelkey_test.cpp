// The installation key: the key file's making, reading and refusal, two processes making it at
// once, and subkeys and MACs against Python's hmac module.
#include "kelkeyp.h"

#include "kel_testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace {

using kel_test::ReadFile;
using kel_test::TempDir;
using kel_test::WriteFile;
using Key = std::array<uint8_t, KELKEY_LEN>;

std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The high half of the byte comes first, so 0x5A gives "5a".
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string Bytes(const Key& k) {
    // Built from the range, not from a C string, so zero bytes in the key survive and it can be
    // compared with a file's content.
    return std::string(k.begin(), k.end());
}

// Writes a key file of the given bytes and mode.
void PutKeyFile(const std::string& path, const std::string& bytes, mode_t mode) {
    WriteFile(path, bytes);
    // The mode is set after the writing because the umask could take bits away from a mode given
    // at creation, and the cases below depend on the exact bits.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Python's hmac: the subkey of label under key, then the MAC of msg under that subkey, in hex.
std::string PythonMac(const std::string& key, const std::string& label, const std::string& msg) {
    // The arguments travel as hex, so no byte of theirs can upset the shell. The quotes around the
    // message keep an empty one as an argument; without them sys.argv[3] would be missing.
    std::string cmd =
        "python3 -c 'import hmac,hashlib,sys;"
        "k=hmac.new(bytes.fromhex(sys.argv[1]),bytes.fromhex(sys.argv[2]),"
        "hashlib.sha256).digest();"
        "print(k.hex(),hmac.new(k,bytes.fromhex(sys.argv[3]),hashlib.sha256).hexdigest())' " +
        Hex(reinterpret_cast<const uint8_t*>(key.data()), key.size()) + " " +
        Hex(reinterpret_cast<const uint8_t*>(label.data()), label.size()) + " '" +
        Hex(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()) + "'";
    FILE* p = popen(cmd.c_str(), "r");
    // An empty answer cannot equal the expected line, so a command that does not start fails the
    // comparison.
    if (p == nullptr) return "";
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

class KelKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        // The calls that take no directory use the one set here, which is state of the whole
        // process; each test therefore gets its own directory.
        KelKEYP_SetDir(dir_.path());
    }
    // Runs before dir_ is destroyed, so the setting does not outlast the directory it names.
    void TearDown() override { KelKEYP_SetDir(""); }
    std::string KeyFile() const { return dir_ / kKelKeyFileName; }
    TempDir dir_{"kelkey"};
};

TEST_F(KelKeyTest, FirstUseMakesAPrivateKeyFileThatLaterUsesRead) {
    uint8_t a[KELKEY_LEN], b[KELKEY_LEN];
    ASSERT_EQ(KelKEY_Subkey("document-id", a), KELKEY_OK);
    struct stat st;
    // lstat does not follow links, so a symbolic link in the key file's place would fail the next
    // check.
    ASSERT_EQ(lstat(KeyFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask takes in the set-id and sticky bits too, so the mode must be exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, KELKEY_LEN);
    const std::string first = ReadFile(KeyFile());

    // A second use in this process, and a fresh read of the file, see the same key; only the key
    // file is left in the directory.
    ASSERT_EQ(KelKEY_Subkey("document-id", b), KELKEY_OK);
    EXPECT_EQ(Hex(a, KELKEY_LEN), Hex(b, KELKEY_LEN));
    Key loaded;
    // Load takes the directory and fills the caller's buffer, so it shows what the file holds,
    // apart from the key the process already keeps.
    ASSERT_EQ(KelKEYP_Load(dir_.path(), loaded.data()), KELKEY_OK);
    EXPECT_EQ(Bytes(loaded), first);
    EXPECT_EQ(ReadFile(KeyFile()), first);
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
    EXPECT_EQ(entries, 1);

    // The key is read once: replacing the file does not change the key of this process.
    PutKeyFile(KeyFile(), std::string(KELKEY_LEN, 'x'), 0600);
    // The file now holds only 'x' bytes, yet the subkey must still equal the first one.
    ASSERT_EQ(KelKEY_Subkey("document-id", b), KELKEY_OK);
    EXPECT_EQ(Hex(a, KELKEY_LEN), Hex(b, KELKEY_LEN));

    // Another installation gets another key.
    TempDir other("kelkey");
    KelKEYP_SetDir(other.path());
    ASSERT_EQ(KelKEY_Subkey("document-id", b), KELKEY_OK);
    EXPECT_NE(Hex(a, KELKEY_LEN), Hex(b, KELKEY_LEN));
}

TEST_F(KelKeyTest, BadKeyFilesAreRefusedAndLeftAlone) {
    // It has the right length, so the first three cases can be refused only for their mode.
    const std::string good(KELKEY_LEN, '\x5a');
    struct Case {
        const char* what;
        std::string bytes;
        mode_t mode;
    };
    const Case cases[] = {
        {"group may read", good, 0640},
        {"others may read", good, 0604},
        {"group may write", good, 0620},
        {"one byte short", std::string(KELKEY_LEN - 1, 'a'), 0600},
        {"one byte long", std::string(KELKEY_LEN + 1, 'a'), 0600},
        {"empty", "", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutKeyFile(KeyFile(), c.bytes, c.mode);
        Key key;
        EXPECT_EQ(KelKEYP_Load(dir_.path(), key.data()), KELKEY_ERR_NOKEY);
        // A refused file must keep its bytes; replacing it with a new key would change every
        // subkey and MAC derived from it.
        EXPECT_EQ(ReadFile(KeyFile()), c.bytes);
        // The directory is set again in each pass so that KelKEY_Mac is tried on this case's file
        // through the public call as well.
        KelKEYP_SetDir(dir_.path());
        uint8_t mac[KELKEY_MAC_LEN];
        EXPECT_EQ(KelKEY_Mac("document-id", "m", 1, mac), KELKEY_ERR_NOKEY);
        unlink(KeyFile().c_str());
    }

    // A symbolic link, even to a good key file, and a directory in the key file's place.
    const std::string target = dir_ / "elsewhere";
    // The target would pass on its own, with its good length and mode, so the refusal must come
    // from the link.
    PutKeyFile(target, good, 0600);
    ASSERT_EQ(symlink(target.c_str(), KeyFile().c_str()), 0);
    Key key;
    EXPECT_EQ(KelKEYP_Load(dir_.path(), key.data()), KELKEY_ERR_NOKEY);
    unlink(KeyFile().c_str());
    ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), KeyFile().c_str()), 0);
    EXPECT_EQ(KelKEYP_Load(dir_.path(), key.data()), KELKEY_ERR_NOKEY);
    // The link leads to a name that does not exist. Making a key must not follow it and create the
    // file there.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
    unlink(KeyFile().c_str());
    ASSERT_EQ(mkdir(KeyFile().c_str(), 0700), 0);
    EXPECT_EQ(KelKEYP_Load(dir_.path(), key.data()), KELKEY_ERR_NOKEY);
    rmdir(KeyFile().c_str());
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
    // that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(KeyFile().c_str(), 0600), 0);
    EXPECT_EQ(KelKEYP_Load(dir_.path(), key.data()), KELKEY_ERR_NOKEY);
    unlink(KeyFile().c_str());

    // A file of another user (the test can hand it over only when it runs as root).
    if (geteuid() == 0) {
        PutKeyFile(KeyFile(), good, 0600);
        ASSERT_EQ(chown(KeyFile().c_str(), 65534, 65534), 0);
        EXPECT_EQ(KelKEYP_Load(dir_.path(), key.data()), KELKEY_ERR_NOKEY);
        unlink(KeyFile().c_str());
    }

    // A directory where no key can be made.
    EXPECT_EQ(KelKEYP_Load(dir_ / "missing", key.data()), KELKEY_ERR_NOKEY);
}

TEST_F(KelKeyTest, ProcessesRacingOnFirstUseEndWithOneKey) {
    constexpr int kProcs = 6;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Each round has to start without a key file, or the children would only read the key of
        // the round before.
        unlink(KeyFile().c_str());
        // The pipe go holds the children back until the start, and out carries the key each of
        // them got back to the parent.
        int go[2], out[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(out), 0);
        std::vector<pid_t> kids;
        for (int i = 0; i < kProcs; ++i) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The read below sees the end of the pipe only when every copy of the write end is
                // closed, so each child has to drop the one it inherited.
                close(go[1]);
                char c;
                // Every child waits for the start signal, so they open the directory together.
                if (read(go[0], &c, 1) != 0) _exit(3);
                Key key;
                if (KelKEYP_Load(dir_.path(), key.data()) != KELKEY_OK) _exit(2);
                // _exit skips the exit handlers and buffered output copied from the parent. The
                // codes tell the failures apart: 2 for the load, 3 for the start signal, 4 for the
                // write. A key is far below PIPE_BUF, so the writes of several children do not
                // mix.
                _exit(write(out[1], key.data(), key.size()) == KELKEY_LEN ? 0 : 4);
            }
            kids.push_back(pid);
        }
        close(go[0]);
        // Without this the parent would itself hold the write end open, and its read loop would
        // never reach the end.
        close(out[1]);
        // Nothing is ever written to go: closing the last write end makes all the waiting reads
        // return 0 at once.
        close(go[1]);  // start
        for (pid_t pid : kids) {
            int status = 0;
            // Waiting before reading is fine here, as six short keys fit into the pipe and no
            // child blocks on its write.
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::string all;
        char buf[512];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
        close(out[0]);
        const std::string file = ReadFile(KeyFile());
        ASSERT_EQ(file.size(), static_cast<size_t>(KELKEY_LEN));
        ASSERT_EQ(all.size(), static_cast<size_t>(KELKEY_LEN * kProcs));
        // The keys come in any order, but each must equal the file: for i = 2 the piece starts at
        // 2 * KELKEY_LEN.
        for (int i = 0; i < kProcs; ++i) EXPECT_EQ(all.substr(i * KELKEY_LEN, KELKEY_LEN), file);
        int entries = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
        EXPECT_EQ(entries, 1);
    }
}

TEST_F(KelKeyTest, SubkeysAndMacsMatchPythonHmac) {
    std::string key;
    // A fixed key with varied bytes: 11, 48, 85 and so on, wrapping past 255, so that i = 7 gives
    // 270 - 256 = 14.
    for (int i = 0; i < KELKEY_LEN; ++i) key += static_cast<char>(i * 37 + 11);
    // The file has to be in place before the first subkey is asked for, since the process reads
    // its key only once.
    PutKeyFile(KeyFile(), key, 0600);
    std::string long_msg;
    // A thousand bytes run over many 64-byte SHA-256 blocks; the second one is 7919 & 0xff = 239.
    for (int i = 0; i < 1000; ++i) long_msg += static_cast<char>((i * 7919) & 0xff);
    struct Case {
        const char* label;
        std::string msg;
    };
    // The first message is split after \x01 because the hex escape would otherwise take in the d
    // of "doc". The second gives its length, as it contains zero bytes.
    const Case cases[] = {
        {"document-id",
         "FOLDER\x01"
         "doc 42"},
        {"state-image", std::string("\0\x01\xff\0", 4)},
        {"document-id", ""},
        {"a label longer than the sixty-four bytes of one SHA-256 block, to be sure", long_msg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        uint8_t sub[KELKEY_LEN], mac[KELKEY_MAC_LEN];
        ASSERT_EQ(KelKEY_Subkey(c.label, sub), KELKEY_OK);
        ASSERT_EQ(KelKEY_Mac(c.label, c.msg.data(), c.msg.size(), mac), KELKEY_OK);
        // Both sides have the form "subkey mac" with a newline, which Python's print adds.
        // Comparing the subkey too shows which of the two steps went wrong.
        EXPECT_EQ(Hex(sub, sizeof sub) + " " + Hex(mac, sizeof mac) + "\n", PythonMac(key, c.label, c.msg));
    }

    // Different labels give different subkeys; an empty message may come as null.
    uint8_t a[KELKEY_LEN], b[KELKEY_LEN], m1[KELKEY_MAC_LEN], m2[KELKEY_MAC_LEN];
    ASSERT_EQ(KelKEY_Subkey("document-id", a), KELKEY_OK);
    ASSERT_EQ(KelKEY_Subkey("state-image", b), KELKEY_OK);
    EXPECT_FALSE(KelKEY_Equal(a, b, KELKEY_LEN));
    ASSERT_EQ(KelKEY_Mac("document-id", nullptr, 0, m1), KELKEY_OK);
    ASSERT_EQ(KelKEY_Mac("document-id", "", 0, m2), KELKEY_OK);
    EXPECT_TRUE(KelKEY_Equal(m1, m2, KELKEY_MAC_LEN));

    // Bad arguments.
    EXPECT_EQ(KelKEY_Subkey(nullptr, a), KELKEY_ERR_ARG);
    EXPECT_EQ(KelKEY_Subkey("", a), KELKEY_ERR_ARG);
    EXPECT_EQ(KelKEY_Subkey("document-id", nullptr), KELKEY_ERR_ARG);
    // A null message is accepted only with length 0, as above; with length 1 it is a bad argument.
    EXPECT_EQ(KelKEY_Mac("document-id", nullptr, 1, m1), KELKEY_ERR_ARG);
    EXPECT_EQ(KelKEY_Mac("document-id", "x", 1, nullptr), KELKEY_ERR_ARG);
}

TEST(KelKeyEqual, ComparesEveryByte) {
    uint8_t a[KELKEY_MAC_LEN], b[KELKEY_MAC_LEN];
    for (size_t i = 0; i < sizeof a; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(KelKEY_Equal(a, b, sizeof a), 1);
    // The first, a middle and the last byte are tried, so a comparison that stops early or starts
    // late is noticed.
    for (size_t i : {size_t{0}, size_t{15}, sizeof a - 1}) {
        SCOPED_TRACE(i);
        b[i] ^= 0x80;
        EXPECT_EQ(KelKEY_Equal(a, b, sizeof a), 0);
        // The same XOR a second time restores the byte, so each pass tests a single difference.
        b[i] ^= 0x80;
    }
    // With length 0 there is nothing to differ, so the answer is equal; a null pointer with a real
    // length is answered with 0.
    EXPECT_EQ(KelKEY_Equal(a, b, 0), 1);
    EXPECT_EQ(KelKEY_Equal(nullptr, b, sizeof b), 0);
    EXPECT_EQ(KelKEY_Equal(a, nullptr, sizeof a), 0);
}

}  // namespace
