// Document id texts: written and read back equal, the fixed layout with its markers and escapes,
// the integrity token checked against Python's hmac, and a table of tampered and hostile texts that
// must never give a document.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../../src/sec/kelkeyp.h"
#include "kel_testutil.h"
#include "kelcsdoc.h"
#include "kelcsvhit_testutil.h"
#include "kelkey.h"

// Checks document id texts at two levels. The DocId tests call CsDocIdWrite and CsDocIdRead on a
// hand-built folder with one group, while the DocIdHits tests go through CsvSaveHitInBuffer and
// CsvRestoreHitFromBuffer with hits filed by a search. A text is a body followed by a token, and
// the token depends on the key directory set at that moment and on the server and user names in
// the session record. The fixtures therefore set the directory and names before a text is written,
// and tests change one of them to see a text refused. A Python child process recomputes tokens
// independently.
extern char** environ;

namespace {

// Passed both when a source document is allocated and when CsDocIdRead makes one, so the two kinds
// are created with the same argument.
constexpr uint32_t kHitBytes = 64;

// Runs python3 with args and returns what it printed.
std::string Python(const std::vector<std::string>& args) {
    // The child writes to fds[1] and this process reads from fds[0]. An empty result stands for
    // failure, which the callers notice because they compare against expected output.
    int fds[2];
    if (pipe(fds) != 0) return "";
    std::vector<std::string> argv = {"python3"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, so they are collected only after argv has
    // stopped growing; a later insertion could move the strings.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    // posix_spawnp reports failure through its return value. With rc not zero there is no child,
    // so both the read loop and the wait are skipped.
    const int rc = posix_spawnp(&pid, "python3", &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Must come before the read loop: while this process holds the write end open, read never
    // reports end of file and the loop would hang.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Waits only after the pipe is drained, since a child blocked on a full pipe would never exit.
    // The exit status is dropped; a failed script shows by its wrong or missing output.
    if (rc == 0) waitpid(pid, nullptr, 0);
    return out;
}

// Writes the high half of a byte first and uses lower case, as Python's hexdigest does, so the
// results compare as plain text: 0x0B becomes "0b".
std::string Hex(const uint8_t* b, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) (s += d[b[i] >> 4]) += d[b[i] & 0xF];
    return s;
}

// A group with one field of every type, the last naming the application; two applications.
struct Archive {
    // The group points at these two arrays and the folder points at the group, so a copied Archive
    // would still refer to the members of the original.
    ZabFieldFixedInfo flds[6]{};
    ZabAppl appls[2]{};
    ZabApplGroup group{};
    ZabFolder folder{};
    // Owned by this object: made here and released in the destructor.
    _CommonServerInternalServer* s = CsNewServerRecord();

    Archive() {
        const struct {
            const char* name;
            char type;
            uint16_t len;
            uint16_t mask;
        } defs[6] = {{"big", 'B', 0, 0},   {"amount", 'D', 0, 0}, {"count", 'I', 0, 0},
                     {"small", 'N', 0, 0}, {"acct", 'S', 12, 0},  {"appl", 'S', 8, 0x8}};
        for (int i = 0; i < 6; ++i) {
            std::strcpy(flds[i].db_name, defs[i].name);
            // The letter is cast straight to the enum, so the table above has to hold the enum's
            // own values.
            flds[i].type = static_cast<ZabFieldType>(defs[i].type);
            // The lengths 12 and 8 are the most a text may hold: the tests read back a
            // 12-character acct and expect 13 characters to be refused.
            flds[i].info.str.len = defs[i].len;
            flds[i].info.str.type = 'V';
            flds[i].mask = defs[i].mask;
        }
        group.agid = 5012;
        std::strcpy(group.name, "Statements");
        // Documents read back take their note flag from here and not from the text, so Doc sets
        // the same letter in its handle.
        group.ann_type = 'Y';
        group.flds_num = 6;
        group.flds = flds;
        appls[0].aid = 3;
        std::strcpy(appls[0].name, "Lines");
        // 65539 has the same low 16 bits as 3, so an id cut to 16 bits would pick the first
        // application instead of this one.
        appls[1].aid = 3 + 65536;
        // Only this application has an alias, which lets a test tell from the restored document
        // which of the two was found.
        appls[1].alias.str = const_cast<char*>("LETTER");
        group.appl_num = 2;
        group.appls = appls;
        folder.appl_grp_num = 1;
        folder.appl_grps = &group;
        // Server and user go into the token, so these names must agree with the defaults of Sign
        // and with the names spelled out in the Python scripts.
        std::strcpy(s->ServerName, "ARCHIVE");
        std::strcpy(s->User.userid, "VIEWER");
    }
    ~Archive() { CsFreeServerRecord(s); }

    // A document of the group with the example handle of the id text format.
    ZabDoc* Doc() {
        ZabDoc* d = nullptr;
        // The caller owns the document and returns it with ZabCS_DocFree, naming the same group.
        EXPECT_EQ(ZabCS_DocAllocate(&group, &d, kHitBytes, ZAB_DOC_ALLOC_METHOD_CREATE), ZABCS_OKAY);
        std::strcpy(d->table_name, "ABC1");
        // These members supply the fixed fields of the text from the object name on, in the order
        // off, len, comp_off, comp_len, annot, comp_type, rid, pri_nid, sec_nid. The two letters
        // appear as numbers, 'Y' as 89 and 'O' as 79.
        ZabDocHandle& h = *d->handle;
        std::strcpy(h.name, "12FAAA");
        h.off = 0;
        h.len = 2048;
        h.comp_off = 0;
        h.comp_len = 1200;
        h.annot = 'Y';
        h.comp_type = 'O';
        h.rid = 7;
        h.pri_nid = 2;
        h.sec_nid = 0;
        // The smallest 64-bit value. It is built by subtraction because 9223372036854775808 does
        // not fit a signed literal before the minus is applied.
        d->flds[0].b = -9223372036854775807LL - 1;
        // Has no exact binary form, so it reads back equal only if the text carries enough digits.
        d->flds[1].d = 1234.5625e-7;
        d->flds[2].i = -2147483647 - 1;
        d->flds[3].n = -32768;
        // Holds both the dash that separates the fixed fields and the tilde that starts an escape.
        std::strcpy(d->flds[4].str, "A-1~2");
        std::strcpy(d->flds[5].str, "");
        return d;
    }

    // Calls the writer twice: with no buffer to learn the size, then with a buffer of that size,
    // expecting the same number again. The size counts the closing NUL and may exceed what is
    // used. A result of zero or less means refusal and becomes an empty string. The numbers 11 to
    // 44 show up in the text only when obj is given.
    std::string Write(const ZabDoc* d, CsvBool values, const ZabAppl* a = nullptr,
                      const char* obj = nullptr) {
        const ZabAppl* appl = a != nullptr ? a : &appls[0];
        const CsvNum n = CsDocIdWrite(s, &group, appl, d, obj, 11, 22, 33, 44, values, nullptr, 0);
        if (n <= 0) return "";
        // The filler exposes a missing NUL: strlen would then run to the string's own terminator,
        // giving len equal to n, and the check of len + 1 against n fails.
        std::string buf(static_cast<size_t>(n), '\x7f');
        EXPECT_EQ(CsDocIdWrite(s, &group, appl, d, obj, 11, 22, 33, 44, values, buf.data(), buf.size()), n);
        const size_t len = std::strlen(buf.c_str());
        EXPECT_LE(len + 1, static_cast<size_t>(n)) << "the size pass is never short";
        buf.resize(len);
        return buf;
    }

    CsvDocIdStatus Read(const std::string& text, CsvBool values, ZabDoc** out) {
        // Starts at -1 so that a successful read that leaves the group index unset is noticed; the
        // folder has one group, hence index 0.
        CsvNum ag = -1;
        const CsvDocIdStatus st = CsDocIdRead(s, &folder, text.c_str(), values, kHitBytes, out, &ag, nullptr);
        if (st == CSV_DOCID_OK) {
            EXPECT_EQ(ag, 0);
        }
        return st;
    }

    // The token for body as the system makes it: the label, the server and the user bound in.
    std::string Sign(const std::string& body, const char* server = "ARCHIVE", const char* user = "VIEWER") {
        // sizeof counts the literal's NUL, so the label enters the message as 18 bytes. The NUL
        // after each part keeps the borders fixed: server "AB" with user "C" differs from "A" with
        // "BC".
        std::string msg("kel document id 1", sizeof "kel document id 1");
        msg += server;
        msg += '\0';
        msg += user;
        msg += '\0';
        msg += body;
        uint8_t mac[KELKEY_MAC_LEN];
        EXPECT_EQ(KelKEY_Mac("document-id", msg.data(), msg.size(), mac), KELKEY_OK);
        // Only the first 16 bytes of the MAC are kept. As 32 hex digits behind 0x01 and 'h' they
        // make the 34 characters that the tests cut off or add.
        return body + "\x01h" + Hex(mac, 16);
    }
};

class DocId : public ::testing::Test {
  protected:
    // The setting is not tied to a session or an object, so TearDown replaces it before the
    // temporary directory goes away with the fixture.
    void SetUp() override { KelKEYP_SetDir(dir_.path()); }
    void TearDown() override { KelKEYP_SetDir(""); }
    kel_test::TempDir dir_{"kelcsvid"};
    Archive a_;
};

TEST_F(DocId, TheFixedLayoutAndItsToken) {
    ZabDoc* d = a_.Doc();
    const std::string text = a_.Write(d, FALSE);
    // Without extra information and without values the body ends in the bare markers 0x01, 0x0B,
    // 0x01.
    const std::string body = std::string("5012-3-ABC1-12FAAA-0-2048-0-1200-89-79-7-2-0") + "\x01\x0B\x01";
    ASSERT_EQ(text.size(), body.size() + 34);
    EXPECT_EQ(text.substr(0, body.size()), body);
    EXPECT_EQ(text.substr(body.size(), 2), "\x01h");
    EXPECT_EQ(text, a_.Sign(body));

    // Python's hmac computes the same token from the subkey of the installation key.
    uint8_t sub[KELKEY_LEN];
    // The label must be the one Sign gives to KelKEY_Mac, otherwise Python would work with a
    // different key.
    ASSERT_EQ(KelKEY_Subkey("document-id", sub), KELKEY_OK);
    // The message travels in a file because it contains NUL bytes, which a command line argument
    // cannot hold.
    const std::string msgFile = dir_ / "msg";
    std::string msg("kel document id 1", sizeof "kel document id 1");
    msg += std::string("ARCHIVE") + '\0' + "VIEWER" + '\0' + body;
    kel_test::WriteFile(msgFile, msg);
    const std::string py =
        Python({"-c",
                "import hmac,hashlib,sys;k=bytes.fromhex(sys.argv[1]);"
                "m=open(sys.argv[2],'rb').read();print(hmac.new(k,m,hashlib.sha256).hexdigest()[:32])",
                Hex(sub, KELKEY_LEN), msgFile});
    // Skips 0x01 and 'h' to reach the 32 digits; the newline is the one Python's print adds.
    EXPECT_EQ(py, text.substr(body.size() + 2) + "\n");

    // An object inside the document: its name in field 3 and the caller's four numbers.
    EXPECT_EQ(a_.Write(d, FALSE, nullptr, "OBJ9").substr(0, 37), "5012-3-OBJ9-12FAAA-11-22-33-44-89-79-");
    ZabCS_DocFree(&a_.group, d);
}

// Writes and reads each changed document twice, with and without its values. The handle has to
// survive both ways, the field values only the first.
TEST_F(DocId, EveryDocumentReadsBackEqual) {
    struct Case {
        const char* what;
        void (*change)(ZabDoc*);
    } cases[] = {
        {"the example", [](ZabDoc*) {}},
        {"empty names and no extra information",
         [](ZabDoc* d) {
             d->table_name[0] = '\0';
             d->handle->name[0] = '\0';
         }},
        {"the table name l", [](ZabDoc* d) { std::strcpy(d->table_name, "l"); }},
        {"dashes and tildes in the names",
         [](ZabDoc* d) {
             // "~m" is the escape for a dash, so a name that really contains those two characters
             // must not come back with a dash in their place.
             std::strcpy(d->table_name, "-A~B--~m");
             std::strcpy(d->handle->name, "~~-x");
         }},
        {"negative nodes and resource",
         [](ZabDoc* d) {
             // The minus sign is also the field separator, so a negative number has to be escaped:
             // -1 is written as ~m1.
             d->handle->pri_nid = -1;
             d->handle->sec_nid = -32768;
             d->handle->rid = -5;
         }},
        {"the widest numbers",
         [](ZabDoc* d) {
             // 4294967295 is the last value accepted here; the table of refused bodies tries
             // 4294967296.
             d->handle->off = d->handle->len = d->handle->comp_off = d->handle->comp_len = UINT32_MAX;
             d->handle->comp_type = 255;
             d->flds[0].b = INT64_MAX;
             d->flds[1].d = -1.7976931348623157e308;
             d->flds[2].i = INT32_MAX;
             d->flds[3].n = INT16_MAX;
         }},
        {"extra information with control bytes",
         [](ZabDoc* d) {
             // A heap copy handed to the document; the test itself frees only the document. The
             // literal is split because "\x01b" would be read as the single byte 0x1B. The plain
             // text "~x01" inside looks like an escape and must come back unchanged.
             d->handle->extra_info = strdup(
                 "a\x01"
                 "b\tc~x01\x0b\x7f-end");
         }},
        {"values with tabs, 0x01, 0x0B and tildes",
         [](ZabDoc* d) { std::strcpy(d->flds[4].str, "\t\x01~x\x0B~~"); }},
        {"every text empty",
         [](ZabDoc* d) {
             d->flds[4].str[0] = '\0';
             d->flds[5].str[0] = '\0';
         }},
        {"a full text field", [](ZabDoc* d) { std::strcpy(d->flds[4].str, "123456789012"); }},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        ZabDoc* d = a_.Doc();
        c.change(d);
        for (CsvBool values : {CsvBool{TRUE}, CsvBool{FALSE}}) {
            const std::string text = a_.Write(d, values);
            texts.push_back(text);
            ASSERT_FALSE(text.empty()) << c.what;
            ZabDoc* back = nullptr;
            ASSERT_EQ(a_.Read(text, values, &back), CSV_DOCID_OK) << c.what;
            // The members are also compared one by one below, so the test does not depend on which
            // of them ZabCS_DocHandleCmp looks at.
            EXPECT_EQ(ZabCS_DocHandleCmp(&a_.group, d->handle, &a_.group, back->handle), 0) << c.what;
            EXPECT_STREQ(back->table_name, d->table_name) << c.what;
            EXPECT_STREQ(back->handle->name, d->handle->name) << c.what;
            EXPECT_EQ(back->handle->rid, d->handle->rid) << c.what;
            EXPECT_EQ(back->handle->pri_nid, d->handle->pri_nid) << c.what;
            EXPECT_EQ(back->handle->sec_nid, d->handle->sec_nid) << c.what;
            EXPECT_EQ(back->handle->comp_type, d->handle->comp_type) << c.what;
            EXPECT_EQ(back->handle->annot, 'Y') << "from the group's note type";
            // A missing extra information and an empty one count as equal.
            EXPECT_STREQ(back->handle->extra_info != nullptr ? back->handle->extra_info : "",
                         d->handle->extra_info != nullptr ? d->handle->extra_info : "")
                << c.what;
            if (values) {
                EXPECT_EQ(ZabCS_DocCmp(&a_.group, d, &a_.group, back), 0) << c.what;
                // Compared exactly, without tolerance: the decimal text must lead back to the very
                // same double.
                EXPECT_EQ(back->flds[1].d, d->flds[1].d) << c.what;
            } else {
                // The text carried no values, so the fields must be zero or empty. The last field
                // is left out here because it takes the application's alias, which is tested at
                // the end.
                EXPECT_EQ(back->flds[0].b, 0);
                EXPECT_EQ(back->flds[1].d, 0.0);
                EXPECT_EQ(back->flds[2].i, 0);
                EXPECT_EQ(back->flds[3].n, 0);
                EXPECT_STREQ(back->flds[4].str, "");
            }
            ZabCS_DocFree(&a_.group, back);
        }
        ZabCS_DocFree(&a_.group, d);
    }

    // Python's hmac agrees on every token written above: each text is one line of hex, and the
    // program prints "ok" when every token is the HMAC of its body.
    uint8_t sub[KELKEY_LEN];
    ASSERT_EQ(KelKEY_Subkey("document-id", sub), KELKEY_OK);
    std::string lines;
    for (const std::string& t : texts)
        lines += Hex(reinterpret_cast<const uint8_t*>(t.data()), t.size()) + "\n";
    const std::string file = dir_ / "texts";
    kel_test::WriteFile(file, lines);
    // Cuts the last 34 bytes from each text, rebuilds the message with label, server and user, and
    // counts tokens that differ or lack the 0x01 and 'h' in front.
    EXPECT_EQ(Python({"-c",
                      "import hmac,hashlib,sys\n"
                      "k=bytes.fromhex(sys.argv[1]);bad=0\n"
                      "for l in open(sys.argv[2]):\n"
                      "  t=bytes.fromhex(l.strip());b,tok=t[:-34],t[-32:].decode()\n"
                      "  m=b'kel document id 1\\0ARCHIVE\\0VIEWER\\0'+b\n"
                      "  bad+=hmac.new(k,m,hashlib.sha256).hexdigest()[:32]!=tok or t[-34:-32]!=b'\\x01h'\n"
                      "print('ok' if bad==0 else 'bad %d'%bad)",
                      Hex(sub, KELKEY_LEN), file}),
              "ok\n");
    // Ten cases, each written two ways. An empty file would also make the script print "ok", so
    // the count shows that there was something to check.
    EXPECT_EQ(texts.size(), 20u);

    // The field naming the application takes the application's alias.
    ZabDoc* d = a_.Doc();
    // The text is written without values, so the alias can only come from the application found by
    // its id, 65539.
    ZabDoc* back = nullptr;
    ASSERT_EQ(a_.Read(a_.Write(d, FALSE, &a_.appls[1]), FALSE, &back), CSV_DOCID_OK);
    EXPECT_STREQ(back->flds[5].str, "LETTER");
    ZabCS_DocFree(&a_.group, back);
    ZabCS_DocFree(&a_.group, d);
}

// A refusal shows in the size pass already, where Write gets zero or less and returns an empty
// string. The two cases without a NUL fill the whole array, so the writer has to stop at the end
// of the field by itself.
TEST_F(DocId, TheWriterRefusesWhatTheTextCannotCarry) {
    struct Case {
        const char* what;
        void (*change)(ZabDoc*);
    } cases[] = {
        {"a document of a search exit",
         [](ZabDoc* d) { std::memcpy(d->table_name, "\x04\x03\x02\x01xxxx", 9); }},
        {"a slash in the table name", [](ZabDoc* d) { std::strcpy(d->table_name, "A/B"); }},
        {"a slash in the object name", [](ZabDoc* d) { std::strcpy(d->handle->name, "../x"); }},
        {"a control byte in a name", [](ZabDoc* d) { std::strcpy(d->handle->name, "A\tB"); }},
        {"a table name without its NUL",
         [](ZabDoc* d) { std::memset(d->table_name, 'T', sizeof d->table_name); }},
        {"an object name without its NUL",
         [](ZabDoc* d) { std::memset(d->handle->name, 'N', sizeof d->handle->name); }},
    };
    for (const Case& c : cases) {
        ZabDoc* d = a_.Doc();
        c.change(d);
        EXPECT_EQ(a_.Write(d, TRUE), "") << c.what;
        ZabCS_DocFree(&a_.group, d);
    }
    ZabDoc* d = a_.Doc();
    // The limit counts the characters of the name and not its escaped form: the accepted name of
    // 18 bytes contains two dashes, which take more room in the text.
    EXPECT_EQ(a_.Write(d, FALSE, nullptr, "NINETEEN-BYTES-LONG"), "") << "an object name of 19 bytes";
    EXPECT_NE(a_.Write(d, FALSE, nullptr, "EIGHTEEN-BYTES-LON"), "");
    // Without a key nothing is written, and nothing is read.
    const std::string text = a_.Write(d, FALSE);
    // The text was written while the key was available, so the failing read can only be due to the
    // key directory.
    KelKEYP_SetDir("/nonexistent/kelcsvid");
    EXPECT_EQ(a_.Write(d, FALSE), "");
    ZabDoc* back = nullptr;
    EXPECT_EQ(a_.Read(text, FALSE, &back), CSV_DOCID_NO_KEY);
    EXPECT_EQ(back, nullptr);
    ZabCS_DocFree(&a_.group, d);
}

TEST_F(DocId, TamperedAndHostileTextsGiveNoDocument) {
    ZabDoc* d = a_.Doc();
    const std::string good = a_.Write(d, TRUE);
    ZabCS_DocFree(&a_.group, d);
    ZabDoc* back = nullptr;
    ASSERT_EQ(a_.Read(good, TRUE, &back), CSV_DOCID_OK);
    ZabCS_DocFree(&a_.group, back);

    // Every byte flipped, the text cut at every length and lengthened: never a document.
    for (size_t i = 0; i < good.size(); ++i) {
        // 0x01 turns the separator byte 0x01 into NUL, which ends the text early; 0x20 changes the
        // case of letters, so a token digit 'a' becomes 'A' and must not match; 0x80 takes the
        // byte out of ASCII.
        for (unsigned char bit : {0x01, 0x20, 0x80}) {
            std::string t = good;
            t[i] = static_cast<char>(t[i] ^ bit);
            back = nullptr;
            // Which of the two statuses comes back depends on whether the altered byte harms the
            // shape of the text or only its content, so both are accepted.
            const CsvDocIdStatus st = a_.Read(t, TRUE, &back);
            EXPECT_TRUE(st == CSV_DOCID_FORGED || st == CSV_DOCID_MALFORMED) << i << " " << int(bit);
            EXPECT_EQ(back, nullptr);
        }
    }
    // Begins with the empty text and ends one character short of the whole.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_NE(a_.Read(good.substr(0, n), TRUE, &back), CSV_DOCID_OK) << n;
    EXPECT_NE(a_.Read(good + "0", TRUE, &back), CSV_DOCID_OK);
    EXPECT_NE(a_.Read("x" + good, TRUE, &back), CSV_DOCID_OK);

    // Another user's, another server's or another key's token is forged.
    std::string body = good.substr(0, good.size() - 34);
    // The body is unchanged, so nothing but the name bound into the token can cause the refusal.
    EXPECT_EQ(a_.Read(a_.Sign(body, "ARCHIVE", "READER"), TRUE, &back), CSV_DOCID_FORGED);
    EXPECT_EQ(a_.Read(a_.Sign(body, "OTHER", "VIEWER"), TRUE, &back), CSV_DOCID_FORGED);
    kel_test::TempDir other("kelcsvid");
    // Sign uses the key of the directory set at that moment; the first directory is set again
    // before the text is read.
    KelKEYP_SetDir(other.path());
    const std::string foreign = a_.Sign(body);
    KelKEYP_SetDir(dir_.path());
    EXPECT_EQ(a_.Read(foreign, TRUE, &back), CSV_DOCID_FORGED);
    // The counterpart to the refusals above: the same body signed with the right names and key is
    // accepted.
    EXPECT_EQ(a_.Read(a_.Sign(body), TRUE, &back), CSV_DOCID_OK);
    ZabCS_DocFree(&a_.group, back);

    // Bodies signed properly that still must be refused: the parser is reached and holds.
    const std::string tail = std::string("\x01\x0B\x01");
    // Starts at the object name, so that a case can vary the group id, application id and table
    // name in front of it.
    const std::string fix = "-12FAAA-0-2048-0-1200-89-79-7-2-0";
    // A bare -1 gives "7--1-0", which adds an empty field, while ~m1 is accepted. Group id 70548
    // is 5012 + 65536 and must not be cut down to 5012. Fewer values than fields are allowed, more
    // are not. A tab must be written ~x09, yet ~x41 for a plain 'A' is refused. Values stand in
    // separate literals because a digit after \x01 would become part of the hex escape.
    struct Case {
        const char* what;
        std::string body;
        // A well-formed id that the folder lacks gives CSV_DOCID_NOT_IN_FOLDER; a body that breaks
        // the format gives CSV_DOCID_MALFORMED.
        CsvDocIdStatus want;
    } cases[] = {
        {"the example", "5012-3-ABC1" + fix + tail, CSV_DOCID_OK},
        {"an exit document's table name", "5012-3-\x04\x03\x02\x01" + fix + tail, CSV_DOCID_MALFORMED},
        {"a negative node id written bare", "5012-3-ABC1-12FAAA-0-2048-0-1200-89-79-7--1-0" + tail,
         CSV_DOCID_MALFORMED},
        {"a negative node id escaped", "5012-3-ABC1-12FAAA-0-2048-0-1200-89-79-7-~m1-0" + tail, CSV_DOCID_OK},
        {"twelve fixed fields", "5012-3-12FAAA-0-2048-0-1200-89-79-7-2-0" + tail, CSV_DOCID_MALFORMED},
        {"fourteen fixed fields", "5012-3-ABC1-X" + fix + tail, CSV_DOCID_MALFORMED},
        {"a slash in a name", "5012-3-..~m..~m/etc" + fix + tail, CSV_DOCID_MALFORMED},
        {"a tab in a name", "5012-3-AB\tC" + fix + tail, CSV_DOCID_MALFORMED},
        {"an unknown escape", "5012-3-AB~q" + fix + tail, CSV_DOCID_MALFORMED},
        {"a table name too long", "5012-3-ABCDEFGHIJKLMNOPQRS" + fix + tail, CSV_DOCID_MALFORMED},
        {"an object name too long", "5012-3-ABC1-123456789012-0-2048-0-1200-89-79-7-2-0" + tail,
         CSV_DOCID_MALFORMED},
        {"an offset one past 32 bits", "5012-3-ABC1-12FAAA-4294967296-2048-0-1200-89-79-7-2-0" + tail,
         CSV_DOCID_MALFORMED},
        {"a group id one past 32 bits", "2147483648-3-ABC1" + fix + tail, CSV_DOCID_MALFORMED},
        {"a group id 65536 past the folder's", "70548-3-ABC1" + fix + tail, CSV_DOCID_NOT_IN_FOLDER},
        {"an application 65536 past the first", "5012-65539-ABC1" + fix + tail, CSV_DOCID_OK},
        {"an application not in the group", "5012-4-ABC1" + fix + tail, CSV_DOCID_NOT_IN_FOLDER},
        {"a note flag one past a byte", "5012-3-ABC1-12FAAA-0-2048-0-1200-256-79-7-2-0" + tail,
         CSV_DOCID_MALFORMED},
        {"a node id one past 16 bits", "5012-3-ABC1-12FAAA-0-2048-0-1200-89-79-7-32768-0" + tail,
         CSV_DOCID_MALFORMED},
        {"a number with a sign", "5012-3-ABC1-12FAAA-+0-2048-0-1200-89-79-7-2-0" + tail, CSV_DOCID_MALFORMED},
        {"an empty fixed field", "5012--ABC1" + fix + tail, CSV_DOCID_MALFORMED},
        {"no separator after the extra information", "5012-3-ABC1" + fix + "\x01\x0B", CSV_DOCID_MALFORMED},
        {"values",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2.5\x01"
             "3\x01"
             "4\x01"
             "acct\x01"
             "x",
         CSV_DOCID_OK},
        {"fewer values than fields",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2.5",
         CSV_DOCID_OK},
        {"more values than fields",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2\x01"
             "3\x01"
             "4\x01"
             "a\x01"
             "b\x01"
             "c",
         CSV_DOCID_MALFORMED},
        {"an empty value token",
         "5012-3-ABC1" + fix + tail +
             "1\x01\x01"
             "3",
         CSV_DOCID_MALFORMED},
        {"a raw tab in a value",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2\x01"
             "3\x01"
             "4\x01"
             "a\tb",
         CSV_DOCID_MALFORMED},
        {"an escaped tab in a value",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2\x01"
             "3\x01"
             "4\x01"
             "a~x09b",
         CSV_DOCID_OK},
        {"an escape of a plain letter",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2\x01"
             "3\x01"
             "4\x01"
             "~x41",
         CSV_DOCID_MALFORMED},
        {"a text one past its field",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2\x01"
             "3\x01"
             "4\x01"
             "1234567890123",
         CSV_DOCID_MALFORMED},
        {"a 64-bit value one past", "5012-3-ABC1" + fix + tail + "9223372036854775808", CSV_DOCID_MALFORMED},
        {"a 32-bit value one past",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2\x01"
             "2147483648",
         CSV_DOCID_MALFORMED},
        {"a 16-bit value one past",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "2\x01"
             "3\x01"
             "-32769",
         CSV_DOCID_MALFORMED},
        {"a decimal that is no number",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "nan",
         CSV_DOCID_MALFORMED},
        {"a decimal beyond a double",
         "5012-3-ABC1" + fix + tail +
             "1\x01"
             "1e999",
         CSV_DOCID_MALFORMED},
    };
    for (const Case& c : cases) {
        back = nullptr;
        EXPECT_EQ(a_.Read(a_.Sign(c.body), TRUE, &back), c.want) << c.what;
        // Status and pointer must agree: a document exists exactly when the status is
        // CSV_DOCID_OK.
        EXPECT_EQ(back != nullptr, c.want == CSV_DOCID_OK) << c.what;
        ZabCS_DocFree(&a_.group, back);
    }

    // The status of the last restore of this thread on the session.
    CsvServer* h = &a_.s->UserServer;
    // Ten characters leave no room for a token, so the shape is wrong. Dropping just the first
    // character, as done next, keeps the token in place but changes the body it covers, so the
    // status becomes forged.
    EXPECT_EQ(a_.Read(good.substr(0, 10), TRUE, &back), CSV_DOCID_MALFORMED);
    EXPECT_EQ(CsvGetDocIdStatus(h), CSV_DOCID_MALFORMED);
    EXPECT_EQ(a_.Read(good.substr(1), TRUE, &back), CSV_DOCID_FORGED);
    EXPECT_EQ(CsvGetDocIdStatus(h), CSV_DOCID_FORGED);
    // Asking without a session gives CSV_DOCID_OK, even right after a failed restore.
    EXPECT_EQ(CsvGetDocIdStatus(nullptr), CSV_DOCID_OK);
}

}  // namespace

namespace {

using kelcsvhit_test::g0Account;
using kelcsvhit_test::g0Appl;

// Hits of a two-group folder filed the way a search files them, written and restored.
class DocIdHits : public ::testing::Test {
  protected:
    // Files three hits in the first group and one in the second, so list positions 0 to 2 have
    // group index 0 and position 3 has index 1. The data includes a tilde, negative numbers, a
    // value beyond 32 bits, an entry with empty values, and a text with 0x01 and a tab.
    void SetUp() override {
        KelKEYP_SetDir(dir_.path());
        std::strcpy(a_.srv->ServerName, "ARCHIVE");
        std::strcpy(a_.srv->User.userid, "VIEWER");
        a_.Search(0);
        ASSERT_EQ(DocQueryCallback(a_.srv, a_.Doc0(20240131, "ACC-1", 12.5, "E", 3, -77, 1)), 0);
        ASSERT_EQ(DocQueryCallback(a_.srv, a_.Doc0(20240229, "ACC~2", -0.125, "W1", -4, 1LL << 40, 2, "CUS")),
                  0);
        ASSERT_EQ(DocQueryCallback(a_.srv, a_.Doc0(1, "", 0, "", 0, 0, 0, "STM")), 0);
        a_.Search(1, true);
        ASSERT_EQ(DocQueryCallback(a_.srv, a_.Doc1(20240301, "INV\x01\t7")), 0);
    }
    void TearDown() override { KelKEYP_SetDir(""); }

    // Saves the hits in list order, so text i belongs to hit i. Call it before the first restore,
    // because a restore replaces the list with the single restored hit.
    std::vector<std::string> Texts(CsvBool values) {
        std::vector<std::string> out;
        for (_CommonServerInternalHit* h = CsGetFirstHit(a_.srv, a_.node); h != nullptr; h = h->pNext) {
            const CsvNum n =
                CsvSaveHitInBuffer(a_.server(), &a_.csv, &h->UserHit, nullptr, 0, 0, 0, 0, nullptr, values);
            EXPECT_GT(n, 0);
            std::string buf(static_cast<size_t>(n), '\0');
            EXPECT_EQ(CsvSaveHitInBuffer(a_.server(), &a_.csv, &h->UserHit, nullptr, 0, 0, 0, 0, buf.data(),
                                         values),
                      n);
            // The reported size may be larger than the text, so the buffer is cut at its first
            // NUL.
            buf.resize(std::strlen(buf.c_str()));
            out.push_back(buf);
        }
        return out;
    }

    kel_test::TempDir dir_{"kelcsvid"};
    kelcsvhit_test::Archive a_;
};

TEST_F(DocIdHits, EveryHitComesBackEqualAndEarlierHandlesStay) {
    // The searched hits leave the list at the first restore but stay whole until the folder closes,
    // so they are what the restored hits are compared with.
    std::vector<std::pair<ZabApplGroup*, ZabDoc*>> docs;
    // Keeps the group and document pointers now, since walking the list later would no longer
    // reach these hits.
    for (_CommonServerInternalHit* h = CsGetFirstHit(a_.srv, a_.node); h != nullptr; h = h->pNext)
        docs.emplace_back(h->pApplGroup, h->pADoc);
    ASSERT_EQ(docs.size(), 4u);
    // Both sets are written up front for the same reason: after one restore there is only one hit
    // left to save.
    const std::vector<std::string> withValues = Texts(TRUE), withoutValues = Texts(FALSE);
    for (CsvBool values : {CsvBool{TRUE}, CsvBool{FALSE}}) {
        const std::vector<std::string>& texts = values ? withValues : withoutValues;
        // Collects the handles of one round so that they can be used again after later restores
        // have pushed them out of the list.
        std::vector<CsvHit*> held;
        for (size_t i = 0; i < texts.size(); ++i) {
            std::string t = texts[i];
            CsvHit* hit = CsvRestoreHitFromBuffer(a_.server(), &a_.csv, t.data(), values);
            ASSERT_NE(hit, nullptr) << i;
            EXPECT_EQ(CsGetNumHits(a_.srv, a_.node), 1u) << "the restored hit stands alone in the list";
            EXPECT_EQ(&CsGetFirstHit(a_.srv, a_.node)->UserHit, hit);
            _CommonServerInternalHit* h = CsHitOf(hit);
            EXPECT_EQ(h->pApplGroup, docs[i].first);
            EXPECT_EQ(h->Ag, i < 3 ? 0 : 1);
            EXPECT_EQ(
                ZabCS_DocHandleCmp(h->pApplGroup, h->pADoc->handle, docs[i].first, docs[i].second->handle),
                0);
            if (values) {
                EXPECT_EQ(ZabCS_DocCmp(h->pApplGroup, h->pADoc, docs[i].first, docs[i].second), 0) << i;
                EXPECT_EQ(hit->ReservedLong, 0);
            } else {
                EXPECT_EQ(hit->ReservedLong, CS_HIT_WITHOUT_VALUES);
                // The account and application positions belong to the fields of the first group,
                // so the fourth hit is left out.
                if (i < 3) {
                    EXPECT_STREQ(h->pADoc->flds[g0Account].str, "");
                    EXPECT_STREQ(h->pADoc->flds[g0Appl].str, h->pAppl->alias.str)
                        << "the application's alias";
                }
            }
            held.push_back(hit);
        }
        // Every handle restored in this request is still whole (the sanitizer would see otherwise).
        for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(CsHitOf(held[i])->pApplGroup, docs[i].first);
    }
    // A text written with values but read without them, and the other way round.
    std::string with = withValues[0];
    // The caller's choice wins: the text has values, but the hit is still marked as lacking them.
    CsvHit* hit = CsvRestoreHitFromBuffer(a_.server(), &a_.csv, with.data(), FALSE);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->ReservedLong, CS_HIT_WITHOUT_VALUES);
    std::string without = withoutValues[0];
    hit = CsvRestoreHitFromBuffer(a_.server(), &a_.csv, without.data(), TRUE);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->ReservedLong, CS_HIT_WITHOUT_VALUES) << "no values in the text";
    // Each restore retires the hits listed before it: the 4 from the search, 4 from each round,
    // and the first of the two single restores. The last restored hit is still in the list and is
    // not counted.
    EXPECT_EQ(CsGetHitInfo(a_.srv, a_.node)->NumHitsSaved, 4u + 4u + 4u + 1u)
        << "kept for the folder's close";
}

TEST_F(DocIdHits, ForeignTextsAndOtherSessions) {
    std::string t = Texts(TRUE)[0];
    const size_t hits = CsGetNumHits(a_.srv, a_.node);
    // Another user of the same server reads it as forged, and the list is left alone.
    std::strcpy(a_.srv->User.userid, "READER");
    std::string copy = t;
    EXPECT_EQ(CsvRestoreHitFromBuffer(a_.server(), &a_.csv, copy.data(), TRUE), nullptr);
    EXPECT_EQ(CsvGetDocIdStatus(a_.server()), CSV_DOCID_FORGED);
    EXPECT_EQ(CsGetNumHits(a_.srv, a_.node), hits);
    // The text was signed for VIEWER, so the name must be back before the session can read it
    // again.
    std::strcpy(a_.srv->User.userid, "VIEWER");
    // A folder that does not hold the group.
    kelcsvhit_test::Archive other;
    // With the same server, user and key directory the token holds in this session too, so only
    // the folder's content can decide the outcome.
    std::strcpy(other.srv->ServerName, "ARCHIVE");
    std::strcpy(other.srv->User.userid, "VIEWER");
    // The text names the group by its id; with 6001 in its place the lookup in this folder finds
    // nothing.
    other.folder.appl_grps[0].agid = 6001;
    copy = t;
    EXPECT_EQ(CsvRestoreHitFromBuffer(other.server(), &other.csv, copy.data(), TRUE), nullptr);
    EXPECT_EQ(CsvGetDocIdStatus(other.server()), CSV_DOCID_NOT_IN_FOLDER);
    // This session reported a forged text above. The later restore on the other session replaced
    // that result, and the new one is not reported for this session.
    EXPECT_EQ(CsvGetDocIdStatus(a_.server()), CSV_DOCID_OK) << "the status is the session's";
    // Without a session the save returns 0, the size of nothing written.
    EXPECT_EQ(CsvSaveHitInBuffer(nullptr, &a_.csv, &CsGetFirstHit(a_.srv, a_.node)->UserHit, nullptr, 0, 0, 0,
                                 0, nullptr, TRUE),
              0);
}

}  // namespace
