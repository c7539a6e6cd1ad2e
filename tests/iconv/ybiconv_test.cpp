// The framework's entry points: which core a pair of names opens, open failures, errno and the
// result of a call, bad converters, and the reset of a stateful converter.
#include "icvtest.h"
#include "ybiconvp.h"

using namespace icvtest;

namespace {

using YbFramework = FrameworkTest;

// The two base names decide the core: UCS-2 with UTF-8 gives utf8, UCS-2 with a table name gives
// table, and a pair without UCS-2 gives uniucs. A missing hyphen, lower case or an '@' suffix on
// the target must not change the choice, so "utf8" from "ucs2" lands in the same core as "UTF-8"
// from "UCS-2".
TEST_F(YbFramework, CoreByNames) {
    struct Case {
        const char* tgt;
        const char* src;
        const char* core;
    } cases[] = {
        {"UTF-8", "UCS-2", "utf8"},         {"UCS-2", "UTF8", "utf8"},
        {"utf8", "ucs2", "utf8"},           {"UCS-2@endian=big", "UTF-8", "utf8"},
        {"CP-037", "UCS-2", "table"},       {"UCS-2", "CP-037", "table"},
        {"CP-037@sub=no", "UCS2", "table"}, {"UCS-2@sub=yes", "CP-930", "table"},
        {"UTF-8", "CP-037", "uniucs"},      {"CP-037", "CP-850", "uniucs"},
        {"CP-037", "UTF-8", "uniucs"},
    };
    for (const Case& c : cases) {
        ybiconv_t cd = Open(c.tgt, c.src);
        // A failed open has to end the test here, because the next check reads through cd.
        ASSERT_NE(cd, YBICONV_FAILED) << c.tgt << " from " << c.src;
        EXPECT_STREQ(cd->core->name, c.core) << c.tgt << " from " << c.src;
    }
}

TEST_F(YbFramework, OpenFailures) {
    struct Case {
        const char* what;
        const char* tgt;
        const char* src;
        int err;
    } cases[] = {
        {"UCS-2 on both sides", "UCS-2", "UCS-2", EINVAL},
        {"unknown table", "NO-SUCH", "UCS-2", EINVAL},
        {"unknown table on the source side", "UCS-2", "NO-SUCH", EINVAL},
        {"a pair with one unknown table", "CP-037", "NO-SUCH", EINVAL},
        {"modifiers on the source name", "UCS-2", "CP-037@sub=no", EINVAL},
        {"a bad modifier", "CP-037@sub=sometimes", "UCS-2", EINVAL},
        {"a path as the name", "../uconvtab/CP-037", "UCS-2", EINVAL},
        {"empty target", "", "CP-037", 0},  // the empty name is UCS-2: this one opens
    };
    for (const Case& c : cases) {
        // Clearing errno for every row keeps an EINVAL left by the row before from satisfying the
        // check below.
        errno = 0;
        ybiconv_t cd = Open(c.tgt, c.src);
        if (c.err == 0) {
            EXPECT_NE(cd, YBICONV_FAILED) << c.what;
            continue;
        }
        EXPECT_EQ(cd, YBICONV_FAILED) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
    }
    errno = 0;
    EXPECT_EQ(ybiconv_open(nullptr, "UTF-8", "UCS-2"), YBICONV_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ybiconv_open(s_.h, nullptr, "UCS-2"), YBICONV_FAILED);
}

TEST_F(YbFramework, ResultAndErrno) {
    ybiconv_t cd = Open("CP-037", "UCS-2");
    ASSERT_NE(cd, YBICONV_FAILED);
    // Eight bytes of input. The two euro signs have no code in this page and are substituted under
    // the default policy, so four bytes are written and 12 of the 16 remain.
    std::string in = Ucs(u"A\u20AC\u20ACB");
    errno = 1234;
    char out[16];
    char* ip = in.data();
    char* op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(ybiconv(cd, &ip, &il, &op, &ol), 2u) << "the number of substitutions";
    EXPECT_EQ(errno, 1234) << "a successful call leaves errno alone";
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(ol, sizeof out - 4);

    // The first call advanced the pointers and used up the counts, so they are set back. With one
    // byte of room, A is written and the first euro sign stops the call, one two-byte unit into
    // the input.
    ip = in.data();
    il = in.size();
    op = out;
    ol = 1;
    EXPECT_EQ(ybiconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(cd->ybiconv_errno, E2BIG);
    EXPECT_EQ(ip, in.data() + 2) << "stopped after the character that fit";

    errno = 0;
    EXPECT_EQ(ybiconv(YBICONV_FAILED, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(ybiconv(nullptr, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(ybiconv_close(s_.h, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

// After a stop inside a double-byte run the converter owes a shift-in; a reset writes it.
TEST_F(YbFramework, ResetWritesThePendingShiftIn) {
    // sub=no turns U+FFFD into an error, which stops the call while the double-byte run is still
    // open. The expected bytes are therefore ICU's SO and two code bytes without their SI.
    ybiconv_t cd = Open("CP-930@sub=no", "UCS-2");
    ASSERT_NE(cd, YBICONV_FAILED);
    Icu icu = OpenIcu(930);
    const std::string kana = IcuFromUcs(icu.get(), u"\u3042").out;  // SO, two bytes, SI
    ASSERT_EQ(kana.size(), 4u);
    Outcome o = Conv(cd, Ucs(u"A\u3042\uFFFD"));
    EXPECT_EQ(o.err, EILSEQ);
    EXPECT_EQ(Hex(o.out), Hex(Bytes({0xC1}) + kana.substr(0, 3)));

    char out[4];
    char* op = out;
    // A reset that finds no room must keep the debt: the next one, given four bytes, still writes
    // the single 0x0F.
    size_t ol = 0;
    EXPECT_EQ(ybiconv(cd, nullptr, nullptr, &op, &ol), static_cast<size_t>(-1)) << "no room for the shift-in";
    EXPECT_EQ(errno, E2BIG);
    ol = sizeof out;
    EXPECT_EQ(ybiconv(cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(ol, sizeof out - 1);
    EXPECT_EQ(out[0], 0x0F);
    ol = sizeof out;
    EXPECT_EQ(ybiconv(cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(ol, sizeof out) << "nothing owed any more";
}

TEST(YbStricmp, CaseBlind) {
    EXPECT_EQ(yb_stricmp("utf-8", "UTF-8"), 0);
    // Compared as raw bytes, 'a' (0x61) would sort after 'B' (0x42); it comes first only when case
    // is folded.
    EXPECT_LT(yb_stricmp("a", "B"), 0);
    EXPECT_GT(yb_stricmp("UCS-2X", "ucs-2"), 0);
    // The part before '@' has to equal one of the two names as a whole, so a longer name that
    // merely begins with "UCS-2" does not match.
    EXPECT_TRUE(ybBaseNameIs("ucs-2@sub=no", "UCS-2", "UCS2"));
    EXPECT_FALSE(ybBaseNameIs("UCS-2X@sub=no", "UCS-2", "UCS2"));
}

}  // namespace
