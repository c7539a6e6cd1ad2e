// Message lookups, the catalog of the chosen language, insert counting and filling.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kelbuild.h"
#include "kelmsgs.h"

namespace {

// Catalogs of the tests: "tst" (a made-up language) and an English one whose texts differ from the
// built-in ones, so that a test can tell where a text came from.
const std::string kTestDir = KELMSGS_TEST_LOCALE_DIR;
// The text expected from ZabMSGS_GetMessageText for a row outside the table. It differs from the
// Fallback text, which belongs to a valid row that has no message.
const char kNotFound[] = "***MESSAGE NOT FOUND***";

// Lookups take a row index, not a message number, and the two differ: message 104 sits in row 84.
// The index is worked out at compile time, so a number without a row stops the build.
constexpr unsigned kRowPopen = ZabMSGS_Row<104>;
constexpr unsigned kRowEqualTo = ZabMSGS_Row<2001>;
constexpr unsigned kRowNotEqualTo = ZabMSGS_Row<2002>;
constexpr unsigned kRowDateFormat = ZabMSGS_Row<2056>;
// This row has no built-in text, so whatever a lookup returns for it shows whether a catalog was
// consulted.
constexpr unsigned kRowLast = ZABMSGS_NUM_ROWS - 1;

// The table is process-wide and its first lookup or Init is once only, so every case that touches it
// runs in a child process of its own: it starts from a table nothing has used yet.
template <class F>
void InFreshProcess(F body) {
    // Output still buffered at the fork would be copied into the child and written a second time
    // when the child flushes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        body();
        std::fflush(stdout);
        // Failures recorded in the child stay in its own memory, so the exit status carries them
        // to the parent. _exit keeps the child from running the parent's exit handlers, but it
        // does not flush stdio, hence the flush just before.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal did not exit normally, so a crash counts as a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child reported failures (above)";
}

ZabMessage Lookup(unsigned row) {
    ZabMessage m{};
    EXPECT_EQ(ZabMSGS_GetMessage(row, &m), 0) << "row " << row;
    return m;
}

std::string Text(unsigned row) {
    const ZabMessage m = Lookup(row);
    // A std::string must not be built from a null pointer, so a missing text becomes a visible
    // word and the comparison fails in the ordinary way.
    return m.text != nullptr ? m.text : "(null)";
}

// Holds the wording a lookup must give when neither the table nor a catalog has a text. It names
// the message number, not the row: the last row gives 7534.
std::string Fallback(int num) {
    return "Unable to find message number (" + std::to_string(num) + ")";
}

// ---- Counting inserts

TEST(MsgsInserts, CountsPercentDigits) {
    // The count is of each '%' directly followed by a digit, with no look at what comes after it.
    // So "%0 and %5" counts two although neither is a complete insert, and "%9$s%1$s" counts two,
    // not nine.
    struct Case {
        const char* text;
        int count;
    } const cases[] = {
        {"", 0},
        {"Logoff", 0},
        {"User Add: Userid(%1$s) Id(%2$s)", 2},
        {"a lone percent at the end %", 0},
        {"%%1", 1},  // the second '%' and the digit count; "%%" is not special here
        {"%X %p %Z %A %B %d, %Y", 0},
        {"%9$s%1$s", 2},
        {"%0 and %5", 2},
        {"100%% done", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ZabMSGS_GetNumberOfFormatInserts(c.text), c.count) << c.text;
    EXPECT_EQ(ZabMSGS_GetNumberOfFormatInserts(nullptr), 0);
}

// ---- Filling inserts

TEST(MsgsFormat, FillsInsertsAndLeavesOtherPercents) {
    const char* const ab[ZABMSGS_MAX_INSERTS] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    // The initializer leaves the six slots after "three" null as well, so the array still has the
    // full nine entries that the formatter may index.
    const char* const sparse[ZABMSGS_MAX_INSERTS] = {"one", nullptr, "three"};
    // Only '%', one digit from 1 to 9, '$' and 's' make an insert; "%%" shrinks to one percent,
    // and anything else is copied as it stands. The scan goes from left to right: in "%%%1$s" the
    // first two characters give "%", then "%1$s" gives "a". "%10$s" stays because two digits do
    // not fit the pattern.
    struct Case {
        const char* what;
        const char* text;
        const char* const* inserts;
        const char* want;
    } const cases[] = {
        {"insert 2 before insert 1", "%2$s %1$s", ab, "b a"},
        {"every insert", "%1$s%2$s%3$s%4$s%5$s%6$s%7$s%8$s%9$s", ab, "abcdefghi"},
        {"an insert twice", "%1$s-%1$s", ab, "a-a"},
        {"%% is one percent, the digit is text", "%%1", ab, "%1"},
        {"%%%1$s", "%%%1$s", ab, "%a"},
        {"a trailing percent stays", "100%", ab, "100%"},
        {"a strftime format stays", "%X %p %Z %A %B %d, %Y", ab, "%X %p %Z %A %B %d, %Y"},
        {"printf conversions stay", "%s %d %n %1$d %0$s %10$s", ab, "%s %d %n %1$d %0$s %10$s"},
        {"an unfinished insert stays", "%1$ and %1", ab, "%1$ and %1"},
        {"a null insert is empty", "[%2$s][%1$s][%3$s]", sparse, "[][one][three]"},
        {"no inserts at all", "x%1$sy", nullptr, "xy"},
        {"an empty text", "", ab, ""},
    };
    for (const Case& c : cases) {
        char buf[128];
        // The filler leaves no zero byte in the buffer, so a result without its terminating NUL
        // cannot pass by luck.
        std::memset(buf, 'Z', sizeof buf);
        const int n = ZabMSGS_FormatString(buf, sizeof buf, c.text, c.inserts);
        EXPECT_STREQ(buf, c.want) << c.what;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want))) << c.what;
    }
}

// The return value is the length of the full result, as with snprintf, whatever the buffer holds.
// "<0123456789>" has 12 characters, so 13 is the smallest size that takes it whole; size 6 keeps
// five characters and the NUL, "<0123".
TEST(MsgsFormat, CutsAtTheBufferAndReportsTheWholeLength) {
    const char* const ins[ZABMSGS_MAX_INSERTS] = {"0123456789"};
    struct Case {
        size_t size;
        const char* want;
    } const cases[] = {{1, ""}, {2, "<"}, {6, "<0123"}, {13, "<0123456789>"}, {14, "<0123456789>"}};
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(ZabMSGS_FormatString(buf, c.size, "<%1$s>", ins), 12) << c.size;
        EXPECT_STREQ(buf, c.want) << c.size;
        // The largest size tried is 14 and the array has 16 bytes, so the byte just past the
        // stated size still lies inside the array.
        EXPECT_EQ(buf[c.size], 'Z') << "wrote past the buffer of " << c.size;
    }
    // With size 0 nothing is written, not even a NUL, so a null buffer is allowed and the call
    // only measures.
    EXPECT_EQ(ZabMSGS_FormatString(nullptr, 0, "<%1$s>", ins), 12);
    char one = 'Z';
    EXPECT_EQ(ZabMSGS_FormatString(&one, 0, "<%1$s>", ins), 12);
    EXPECT_EQ(one, 'Z');
}

// For texts made only of positional string inserts (1 to k, none skipped) and "%%", glibc's
// printf with the 9 strings is a peer: every such text of the table must come out the same.
TEST(MsgsFormat, AgreesWithPrintfOnTheTableTexts) {
    // The values "%1$s" and "d%%" look like format text themselves; they must come out unchanged,
    // which shows that an inserted string is not scanned again. The empty one checks an insert of
    // no length.
    const char* const ins[ZABMSGS_MAX_INSERTS] = {"Alpha", "b", "", "%1$s", "d%%", "e", "ffff", "g", "h"};
    int compared = 0;
    for (const ZabMessage& row : ZabMsgsPInfo) {
        if (row.text == nullptr) continue;
        bool used[10] = {};
        bool plain = true;
        // Marks which inserts the text uses and gives up at the first percent that is neither "%%"
        // nor a positional string. The tests run from left to right and stop at a mismatch, so a
        // percent at the very end does not lead to reads past the NUL.
        for (const char* p = row.text; *p != '\0' && plain; ++p) {
            if (*p != '%') continue;
            if (p[1] == '%') {
                ++p;
            } else if (p[1] >= '1' && p[1] <= '9' && p[2] == '$' && p[3] == 's') {
                used[p[1] - '0'] = true;
                // Three steps here and one from the loop pass the four characters of the insert.
                p += 3;
            } else {
                plain = false;
            }
        }
        int k = 9;
        while (k > 0 && !used[k]) --k;
        // printf has no type for a positional argument that the format skips, so a text with a gap
        // is no fair comparison. With "%3$s %1$s", k is 3 and used[2] is false, so the text is
        // left out. Arguments beyond k do no harm, because printf ignores surplus ones.
        for (int i = 1; i <= k; ++i) plain = plain && used[i];
        if (!plain) continue;
        char ours[1024];
        char peer[1024];
        ZabMSGS_FormatString(ours, sizeof ours, row.text, ins);
        std::snprintf(peer, sizeof peer, row.text, ins[0], ins[1], ins[2], ins[3], ins[4], ins[5], ins[6],
                      ins[7], ins[8]);
        EXPECT_STREQ(ours, peer) << "message " << row.num;
        ++compared;
    }
    // A lower bound keeps the filter above from quietly rejecting nearly every text and letting
    // the test pass on nothing.
    EXPECT_GT(compared, 300);
}

// ---- Lookups and the catalog

TEST(MsgsLookup, EnglishFromTheInstalledCatalog) {
    if (!KELMSGS_STAGED) GTEST_SKIP() << "no catalog staged under " << KEL_INSTALL_ROOT;
    InFreshProcess([] {
        // No Init: the first lookup opens the installation's English catalog.
        const ZabMessage m = Lookup(kRowPopen);
        EXPECT_EQ(m.num, 104);
        EXPECT_EQ(m.id, 104);
        EXPECT_EQ(m.severity, '2');
        EXPECT_EQ(m.mask, 1u);
        EXPECT_EQ(m.location, 7);
        // Both sides are const char pointers, so this compares addresses: the lookup must return
        // the table's own string, not an equal copy from the catalog.
        EXPECT_EQ(m.text, ZabMsgsPInfo[kRowPopen].text) << "English keeps the built-in text";
        // The lookup above has already opened a catalog, so Init reports success and its null
        // arguments do not matter.
        EXPECT_EQ(ZabMSGS_Init(nullptr, nullptr), 0) << "the catalog is open already";

        // Rows without a built-in text: the catalog has no message for them, so the fallback.
        const ZabMessage zero = Lookup(0);
        EXPECT_EQ(zero.severity, '5');
        EXPECT_EQ(std::string(zero.text), Fallback(0));
        EXPECT_EQ(Text(kRowLast), Fallback(7534));
        EXPECT_EQ(Lookup(kRowLast).text, Lookup(kRowLast).text) << "a fetched text is kept";
    });
}

TEST(MsgsLookup, RefusesRowsOutOfRange) {
    InFreshProcess([] {
        ZabMessage m;
        // A known byte pattern in the whole struct, padding included, lets the memcmp below notice
        // any write made by a refused lookup.
        std::memset(&m, 0x5a, sizeof m);
        const ZabMessage before = m;
        // The row count itself is the first index past the end; the next call tries the largest
        // unsigned value, which is what -1 turns into.
        EXPECT_EQ(ZabMSGS_GetMessage(ZABMSGS_NUM_ROWS, &m), 1);
        EXPECT_EQ(ZabMSGS_GetMessage(0xffffffffu, &m), 1);
        EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0) << "nothing copied";
        EXPECT_EQ(ZabMSGS_GetMessage(0, nullptr), 1);
        EXPECT_STREQ(ZabMSGS_GetMessageText(ZABMSGS_NUM_ROWS), kNotFound);
        EXPECT_STREQ(ZabMSGS_GetMessageText(kRowEqualTo), "Equal To");
    });
}

// Init with its directory and language: which catalog opens and whether the built-in texts stay.
TEST(MsgsLookup, InitChoosesTheCatalog) {
    const std::string longDir(4095, 'd');
    struct Case {
        const char* what;
        std::string dir;
        const char* lang;
        int rc;
        const char* popen;  // row 84 after Init; null: the built-in text
    } const cases[] = {
        {"English, no language given", kTestDir, nullptr, 0, nullptr},
        {"English with a final slash", kTestDir + "/", "enu", 0, nullptr},
        {"ENU in capitals is English", kTestDir, "ENU", 0, nullptr},
        {"only 3 characters count", kTestDir, "enu_US.UTF-8", 0, nullptr},
        {"another language", kTestDir, "tst", 0, "tst: popen >%1$s< errno=%2$s"},
        {"another language in mixed case", kTestDir + "/", "TsT", 0, "tst: popen >%1$s< errno=%2$s"},
        {"a language that is not letters", kTestDir, "../", 1, nullptr},
        {"a language with a digit", kTestDir, "e1u", 1, nullptr},
        {"an empty language", kTestDir, "", 1, nullptr},
        {"a directory leaving no room for the name", longDir, "tst", 1, nullptr},
        {"a directory without catalogs", kTestDir + "/nowhere", "enu", 1, nullptr},
    };
    // Where Init returns 1 here, the built-in texts still stand: a malformed language or an
    // overlong directory leaves them alone, and so does a missing English catalog. A well-formed
    // other language whose catalog is missing does drop them, as
    // MissingLanguageFallsBackToTheInstalledEnglish shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InFreshProcess([&c] {
            EXPECT_EQ(ZabMSGS_Init(c.dir.c_str(), c.lang), c.rc);
            const ZabMessage m = Lookup(kRowPopen);
            if (c.popen == nullptr) {
                // An address comparison again, since the test English catalog has a different text
                // for this row and an equal copy would not prove where the text came from.
                EXPECT_EQ(m.text, ZabMsgsPInfo[kRowPopen].text);
            } else {
                EXPECT_STREQ(m.text, c.popen);
            }
        });
    }
}

TEST(MsgsLookup, EnglishCatalogFillsOnlyRowsWithoutText) {
    InFreshProcess([] {
        ASSERT_EQ(ZabMSGS_Init(kTestDir.c_str(), "enu"), 0);
        EXPECT_EQ(Lookup(kRowPopen).text, ZabMsgsPInfo[kRowPopen].text) << "built-in text, not the catalog's";
        EXPECT_EQ(Text(kRowLast), "catalog: caption of the last row");
        EXPECT_EQ(Text(0), Fallback(0));
    });
}

TEST(MsgsLookup, AnotherLanguageTakesEveryTextFromItsCatalog) {
    InFreshProcess([] {
        ASSERT_EQ(ZabMSGS_Init(kTestDir.c_str(), "tst"), 0);
        // Init does not switch languages while a catalog is open. It returns 0 all the same, and
        // the lookups that follow still give the "tst" texts; a change of language needs
        // ZabMSGS_Term first.
        EXPECT_EQ(ZabMSGS_Init(kTestDir.c_str(), "enu"), 0) << "a catalog is open already";
        EXPECT_EQ(Text(kRowEqualTo), "tst: Equal To");
        EXPECT_EQ(Text(kRowDateFormat), "%d.%m.%Y %H:%M");
        EXPECT_EQ(Text(kRowLast), "tst: caption of the last row");
        EXPECT_EQ(Text(kRowNotEqualTo), Fallback(2002)) << "not in the catalog: no English either";
        EXPECT_EQ(Text(0), Fallback(0));
        const ZabMessage first = Lookup(kRowEqualTo);
        EXPECT_EQ(first.num, 2001);
        EXPECT_EQ(first.text, Lookup(kRowEqualTo).text) << "fetched once and kept";
        EXPECT_STREQ(ZabMSGS_GetMessageText(kRowEqualTo), "tst: Equal To");
    });
}

TEST(MsgsLookup, MissingLanguageFallsBackToTheInstalledEnglish) {
    if (!KELMSGS_STAGED) GTEST_SKIP() << "no catalog staged under " << KEL_INSTALL_ROOT;
    InFreshProcess([] {
        EXPECT_EQ(ZabMSGS_Init(kTestDir.c_str(), "xyz"), 1);
        // Built-in texts are gone; the first lookup opens the installation's English catalog.
        const ZabMessage m = Lookup(kRowPopen);
        // The address differs while the words are equal, so the text was fetched from the
        // installed catalog and the built-in one is really out of use.
        EXPECT_NE(m.text, ZabMsgsPInfo[kRowPopen].text);
        EXPECT_STREQ(m.text, ZabMsgsPInfo[kRowPopen].text);
        EXPECT_EQ(Text(kRowDateFormat), "%X %p %Z %A %B %d, %Y");
        EXPECT_EQ(Text(0), Fallback(0));
    });
}

TEST(MsgsLookup, WithoutAnyCatalogEveryRowStillHasAText) {
    InFreshProcess([] {
        // Spend the one implicit open on a catalog, then close it and fail to open another.
        ASSERT_EQ(ZabMSGS_Init(kTestDir.c_str(), "enu"), 0);
        Lookup(0);
        EXPECT_EQ(ZabMSGS_Term(), 0);
        EXPECT_EQ(ZabMSGS_Term(), 0) << "nothing open";
        // The failed open of a language other than English drops the built-in texts, and no lookup
        // after it opens the installed catalog, so message 104 is left with its fallback.
        EXPECT_EQ(ZabMSGS_Init((kTestDir + "/nowhere").c_str(), "xyz"), 1);
        EXPECT_EQ(Text(kRowPopen), Fallback(104));
        EXPECT_EQ(Text(kRowLast), Fallback(7534));
    });
}

TEST(MsgsLookup, TermFreesAnotherLanguagesTexts) {
    InFreshProcess([] {
        ASSERT_EQ(ZabMSGS_Init(kTestDir.c_str(), "tst"), 0);
        // This lookup stores a fetched text for the row, so that Term has something to free.
        EXPECT_EQ(Text(kRowEqualTo), "tst: Equal To");
        EXPECT_EQ(ZabMSGS_Term(), 0);
        // The built-in texts do not come back; the catalog can be opened again.
        EXPECT_EQ(Text(kRowEqualTo), Fallback(2001));
        ASSERT_EQ(ZabMSGS_Init(kTestDir.c_str(), "tst"), 0);
        // Opening another language drops every text again, so the catalog's texts come back too.
        EXPECT_EQ(Text(kRowPopen), "tst: popen >%1$s< errno=%2$s");
        // This row was given its fallback text after Term. Had Init kept stored texts, that
        // fallback would still be returned here in place of the catalog's.
        EXPECT_EQ(Text(kRowEqualTo), "tst: Equal To");
    });
}

// Threads that look rows up at once all get the one text stored per row.
TEST(MsgsLookup, ConcurrentLookupsShareOneTextPerRow) {
    InFreshProcess([] {
        ASSERT_EQ(ZabMSGS_Init(kTestDir.c_str(), "tst"), 0);
        constexpr int kThreads = 6;
        // Every slot exists before the threads start and each thread writes only to its own inner
        // vector, so the results need no lock and no vector is resized while in use.
        std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(ZABMSGS_NUM_ROWS));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &seen] {
                for (unsigned i = 0; i < ZABMSGS_NUM_ROWS; ++i) {
                    // Even threads walk the table upwards and odd ones downwards, so rows are
                    // first requested in differing orders and threads from both ends meet on the
                    // same rows.
                    const unsigned row = (t % 2 == 0) ? i : ZABMSGS_NUM_ROWS - 1 - i;
                    ZabMessage m{};
                    // A refused lookup leaves the slot null, which the checks after the join
                    // report from the main thread.
                    if (ZabMSGS_GetMessage(row, &m) == 0) seen[t][row] = m.text;
                }
            });
        }
        for (std::thread& th : threads) th.join();
        for (unsigned row = 0; row < ZABMSGS_NUM_ROWS; ++row) {
            ASSERT_NE(seen[0][row], nullptr) << row;
            // Equal addresses are required, not just equal words: a row fetched twice by racing
            // threads must still end up with one stored text.
            for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][row], seen[0][row]) << "row " << row;
        }
        EXPECT_STREQ(seen[3][kRowEqualTo], "tst: Equal To");
    });
}

// ---- Printing rows

std::string Printed(int* n, unsigned row, const char* a = nullptr, const char* b = nullptr,
                    const char* c = nullptr) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    if (f == nullptr) return "(no stream)";
    *n = ZabMSGS_PrintString(f, row, a, b, c, static_cast<const char*>(nullptr));
    // The stream sets data and size when it is flushed or closed, so they are read only after
    // this; the buffer then belongs to the caller and is freed below.
    std::fclose(f);
    std::string out(data, size);
    std::free(data);
    return out;
}

TEST(MsgsPrint, PrintsARowWithItsInserts) {
    InFreshProcess([] {
        ASSERT_EQ(ZabMSGS_Init(kTestDir.c_str(), "enu"), 0);
        int n = 0;
        const unsigned userToGroup = ZabMSGS_Row<42>;
        // The message has four inserts and three are given, so the last comes out empty: "Id()".
        // The return value counts the characters printed, 53 here.
        EXPECT_EQ(Printed(&n, userToGroup, "ann", "7", "staff"),
                  "User to Group Add: User(ann) Id(7), Group(staff) Id()");
        EXPECT_EQ(n, 53);
        // The first null pointer ends the argument list. Insert 2 is therefore empty, and the
        // string after the null is not looked at.
        EXPECT_EQ(Printed(&n, kRowPopen, "ls", nullptr, "never read"),
                  "popen failed for command >ls<.  errno=");
        EXPECT_EQ(n, 38);
        // The row's percents come through untouched, which shows that the text is not handed to
        // printf as a format.
        EXPECT_EQ(Printed(&n, kRowDateFormat), "%X %p %Z %A %B %d, %Y");
        EXPECT_EQ(Printed(&n, ZABMSGS_NUM_ROWS, "x"), "");
        EXPECT_EQ(n, -1);
        EXPECT_EQ(ZabMSGS_PrintString(nullptr, kRowPopen, "x", static_cast<const char*>(nullptr)), -1);
    });
}

// A list normally ends at a null pointer, but nine strings fill it, so the reading stops by count
// and the call below needs no terminator.
TEST(MsgsPrint, TakesAtMostNineInserts) {
    InFreshProcess([] {
        ASSERT_EQ(ZabMSGS_Init(kTestDir.c_str(), "enu"), 0);
        char* data = nullptr;
        size_t size = 0;
        std::FILE* f = open_memstream(&data, &size);
        ASSERT_NE(f, nullptr);
        // Message 66 uses all nine inserts; a tenth argument (not a null pointer) is never read.
        const int n =
            ZabMSGS_PrintString(f, ZabMSGS_Row<66>, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10");
        std::fclose(f);
        const std::string out(data, size);
        std::free(data);
        EXPECT_EQ(out,
                  "ApplGroup DocGet: Name(1) Agid(2) ApplName(3) Aid(4) NodeName(5) Nid(6) Server(7) Time(8) "
                  "Flds(9)");
        EXPECT_EQ(n, static_cast<int>(out.size()));
    });
}

}  // namespace
