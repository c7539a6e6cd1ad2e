// The pair core: two tables (or a table and UTF-8) through UCS-2, against ICU's composition, and
// where the input position ends when either half stops.
#include "icvtest.h"

using namespace icvtest;

namespace {

using YbPair = FrameworkTest;

// Every byte of 850 to 37: ICU's character of the byte, then ICU's byte of the character or the
// table's substitute.
TEST_F(YbPair, WholePageAgainstIcu) {
    ybiconv_t cd = Open("CP-037", "CP-850");
    ASSERT_NE(cd, YBICONV_FAILED);
    Icu pc = OpenIcu(850), e = OpenIcu(37);
    std::string in, want;
    for (int b = 0; b < 256; ++b) {
        in.push_back(static_cast<char>(b));
        Outcome u = IcuToUcs(pc.get(), Bytes({b}));
        ASSERT_EQ(u.err, 0);
        const char16_t unit =
            static_cast<char16_t>(static_cast<uint8_t>(u.out[0]) | static_cast<uint8_t>(u.out[1]) << 8);
        Outcome o = IcuFromUcs(e.get(), std::u16string_view(&unit, 1));
        want += o.err ? std::string("\x3F") : o.out;
    }
    Outcome got = Conv(cd, in);
    EXPECT_EQ(got.err, 0);
    EXPECT_EQ(Hex(got.out), Hex(want));
    EXPECT_EQ(got.subs, 32u) << "the characters only 850 has";
}

TEST_F(YbPair, WhereTheInputStops) {
    Icu j = OpenIcu(930);
    const std::string a = IcuFromUcs(j.get(), u"\u3042").out;  // SO xx yy SI
    struct Case {
        const char* what;
        const char* tgt;
        const char* src;
        std::string in;
        size_t cap;
        int err;
        std::string out;
        size_t consumed;
    } cases[] = {
        {"second half full", "CP-037", "UTF-8", "AB\xC3\xA9", 2, E2BIG, Bytes({0xC1, 0xC2}), 2},
        {"second half refuses", "CP-037@sub=no", "CP-850",
         "A\xB0"
         "B",
         0, EILSEQ, Bytes({0xC1}), 1},
        {"first half refuses", "CP-037", "UTF-8",
         "A\xFF"
         "B",
         0, EILSEQ, Bytes({0xC1}), 1},
        {"first half cut", "CP-037", "UTF-8", "A\xE3\x81", 0, EINVAL, Bytes({0xC1}), 1},
        {"a stateful target owes room for its shift-in", "CP-930", "UTF-8", "A\xE3\x81\x82", 4, E2BIG,
         Bytes({0xC1}), 1},
        {"whole stateful result", "CP-930", "UTF-8", "A\xE3\x81\x82", 0, 0, Bytes({0xC1}) + a, 4},
    };
    for (const Case& c : cases) {
        ybiconv_t cd = Open(c.tgt, c.src);
        ASSERT_NE(cd, YBICONV_FAILED) << c.what;
        Outcome o = Conv(cd, c.in, c.cap);
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_EQ(Hex(o.out), Hex(c.out)) << c.what;
        EXPECT_EQ(o.consumed, c.consumed) << c.what;
    }
}

// A conversion continued after a full output gives what one call gives.
TEST_F(YbPair, ContinuingAfterAFullOutput) {
    ybiconv_t whole = Open("CP-939", "UTF-8");
    ybiconv_t parts = Open("CP-939", "UTF-8");
    ASSERT_NE(whole, YBICONV_FAILED);
    ASSERT_NE(parts, YBICONV_FAILED);
    const std::string text =
        "AB\xE3\x81\x82\xE3\x81\x84"
        "C\xE6\x97\xA5\xE6\x9C\xAC"
        "D";
    const std::string want = Conv(whole, text).out;
    std::string got;
    size_t pos = 0;
    for (int round = 0; round < 20 && pos < text.size(); ++round) {
        Outcome o = Conv(parts, text.substr(pos), 3);
        got += o.out;
        pos += o.consumed;
        if (o.err == 0) break;
        ASSERT_EQ(o.err, E2BIG);
    }
    EXPECT_EQ(pos, text.size());
    EXPECT_EQ(Hex(got), Hex(want));
}

// The first half's second run starts from the shift state the first run started in.
TEST_F(YbPair, RerunRestoresTheShiftState) {
    ybiconv_t cd = Open("UTF-8", "CP-930");
    ASSERT_NE(cd, YBICONV_FAILED);
    Icu j = OpenIcu(930);
    const std::string a = IcuFromUcs(j.get(), u"\u3042").out, i = IcuFromUcs(j.get(), u"\u3044").out;
    const std::string in = a.substr(0, 3) + i.substr(1, 2);  // SO, two characters, no SI
    Outcome o = Conv(cd, in, 3);
    EXPECT_EQ(o.err, E2BIG);
    EXPECT_EQ(o.out, "\xE3\x81\x82");
    EXPECT_EQ(o.consumed, 3u) << "after the shift-out and the first character";
    Outcome rest = Conv(cd, in.substr(o.consumed));
    EXPECT_EQ(rest.err, 0);
    EXPECT_EQ(rest.out, "\xE3\x81\x84") << "still in double-byte mode";
}

}  // namespace
