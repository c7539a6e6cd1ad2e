// The request-string parser: the split rules, unescaping and conversion of each piece, lookups,
// the pair limit, and urllib.parse as the peer of well-formed request strings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelwww_util_testenv.h"

using kelwww_test::Hex;
using kelwww_test::Unhex;

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(const Parse& p) {
    Pairs v;
    for (int32_t i = 0; i < p.count(); ++i) v.emplace_back(p.nameAt(i), p.valueAt(i));
    return v;
}

std::string Show(const Pairs& v) {
    // An empty name or value stays visible: _p with no value shows as [_p|], and an empty list as
    // an empty text.
    std::string s;
    for (const auto& [n, val] : v) s += "[" + n + "|" + val + "]";
    return s;
}

class KelWWWParseTest : public ::testing::Test {
  protected:
    CONFIG cfg{};
    void SetUp() override { cfg.iCodepage = 819; }
};

TEST_F(KelWWWParseTest, SplitRules) {
    // Each name runs to the next = and each value to the next &, so & inside a name is kept. In
    // a=1&=2&b=3 the = right after the first & does not end an empty name; the name goes on to the
    // next = and is =2&b. Only at the very start of the text may a name be empty.
    struct Case {
        const char* in;
        Pairs out;
        const char* what;
    } const cases[] = {
        {"_a=l&_s=srv&_u=me&_p=", {{"_a", "l"}, {"_s", "srv"}, {"_u", "me"}, {"_p", ""}}, "empty last value"},
        {"x&y=1", {{"x&y", "1"}}, "text before the first '=' joins the name"},
        {"a&b=1", {{"a&b", "1"}}, "the same"},
        {"a=1&=2&b=3", {{"a", "1"}, {"=2&b", "3"}}, "an empty name after the first pair is not seen"},
        {"=1", {{"", "1"}}, "an '=' at the very start gives an empty name"},
        {"=2&b", {{"", "2"}}, "a leading '=' gives an empty name; the final b is no pair"},
        {"a=b=c", {{"a", "b=c"}}, "a value may hold '='"},
        {"HuxQS=_s=srv&_pt=1445", {{"HuxQS", "_s=srv"}, {"_pt", "1445"}}, "cookie text"},
        {"f=My+Folder%21&g=%41%4a", {{"f", "My Folder!"}, {"g", "AJ"}}, "unescaped values"},
        {"v=%zz", {{"v", "\x33"}}, "%zz gives 0x33"},
        {"n%5F1=x", {{"n_1", "x"}}, "names are unescaped too"},
        {"a=1&b", {{"a", "1"}}, "a final name without '=' is no pair"},
        {"", {}, "empty text"},
        {"noequals", {}, "no pair at all"},
        {"t=100%", {{"t", "100%"}}, "a final % stays"},
    };
    for (const Case& c : cases) {
        Parse p(&cfg, c.in);
        EXPECT_EQ(Show(PairsOf(p)), Show(c.out)) << c.what << ": " << c.in;
    }
}

TEST_F(KelWWWParseTest, CodePages) {
    // The request bytes are UTF-8; each piece ends in the configured page, 819 here.
    Parse raw(&cfg, "f=caf\xC3\xA9");
    EXPECT_EQ(Hex(raw.getItem("f", false)), Hex("caf\xE9")) << "raw UTF-8";
    Parse esc(&cfg, "f=caf%C3%A9");
    EXPECT_EQ(Hex(esc.getItem("f", false)), Hex("caf\xE9")) << "escaped UTF-8";
    // The request text itself is plain ASCII here, so it counts as UTF-8 and is split; just the
    // unescaped byte E9 fails to convert, and the piece is kept instead of being dropped.
    Parse latin(&cfg, "f=caf%E9");
    EXPECT_EQ(Hex(latin.getItem("f", false)), Hex("caf\xE9")) << "not UTF-8 after unescaping: kept as it is";
    // C3 starts a two-byte character that is never finished. The text is refused as a whole and
    // not pair by pair, so a=1 is lost along with f.
    Parse bad(&cfg, "a=1&f=\xC3");
    EXPECT_EQ(bad.count(), 0) << "a text that is not UTF-8 gives an empty list";
    EXPECT_EQ(bad.getItem("a", false), nullptr);
    Parse none(&cfg, nullptr);
    EXPECT_EQ(none.count(), 0);

    // Splitting happens on characters: a multi-byte character never yields a separator.
    CONFIG utf8{};
    utf8.iCodepage = 1208;
    // The first character is U+3026, whose low byte is 26, the code of &; the second is U+FF1D,
    // the full-width equals sign. Neither may be taken for a separator.
    Parse wide(&utf8, "k=\xE3\x80\xA6&m=\xEF\xBC\x9D");
    EXPECT_EQ(Show(PairsOf(wide)), Show({{"k", "\xE3\x80\xA6"}, {"m", "\xEF\xBC\x9D"}}));
}

TEST_F(KelWWWParseTest, Lookups) {
    // _server stands first in the text, so getting short proves that the order of the names asked
    // for decides, not the order of the pairs.
    Parse p(&cfg, "_server=long&x=1&_s=short&x=2");
    char* v = p.getItemN("_s", "_server");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "short") << "the short name comes first";
    free(v);
    Parse only(&cfg, "_server=long");
    v = only.getItemN("_s", "_server");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "long");
    free(v);
    EXPECT_EQ(only.getItemN(nullptr, "_server"), nullptr);
    EXPECT_EQ(only.getItemN("_s", nullptr), nullptr);
    EXPECT_STREQ(only.getItemNNoCopy("_s", "_server"), "long");

    EXPECT_STREQ(p.getItem("x", false), "1") << "the first pair of a name counts";
    EXPECT_EQ(p.getItem("_serve", false), nullptr) << "a prefix is no match";
    EXPECT_EQ(p.getItem("_serverx", false), nullptr);
    EXPECT_EQ(p.getItem("X", false), nullptr) << "names compare exactly";
    EXPECT_TRUE(p.itemExists("_s"));
    EXPECT_FALSE(p.itemExists("y"));
    char* copy = p.getItem("x", true);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, p.getItem("x", false)) << "a copy is a new text";
    free(copy);
}

TEST_F(KelWWWParseTest, AddItem) {
    Parse p(&cfg, "a=1");
    // An array and not a literal, because addItem writes into it. Unescaping never lengthens the
    // text: %C3%A9 takes six characters and becomes two bytes.
    char v[] = "caf%C3%A9+x";
    p.addItem("_d", v);
    EXPECT_STREQ(v, "caf\xC3\xA9 x") << "the caller's value is unescaped in place";
    EXPECT_EQ(Hex(p.getItem("_d", false)), Hex("caf\xE9 x")) << "and converted";
    char w[] = "1";
    p.addItem(nullptr, w);
    char bad[] = "\xC3";
    p.addItem("b", bad);
    EXPECT_EQ(p.count(), 2) << "no name or a failed conversion adds nothing";
    EXPECT_TRUE(p.addToList(strdup("own"), strdup("ed")));
    EXPECT_STREQ(p.getItem("own", false), "ed");
}

TEST_F(KelWWWParseTest, PairLimit) {
    auto text = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "&p" : "p") + std::to_string(i) + "=" + std::to_string(i);
        return s;
    };
    Parse full(&cfg, text(Parse::kMaxPairs).c_str());
    EXPECT_EQ(full.count(), Parse::kMaxPairs);
    EXPECT_FALSE(full.tooManyPairs());
    // p1023 is the 1024th pair, since counting starts at p0, so the limit cannot go below 1024
    // without failing here.
    EXPECT_STREQ(full.getItem("p1023", false), "1023");
    EXPECT_FALSE(full.addToList(strdup("more"), strdup("x"))) << "a full list takes no more";

    Parse over(&cfg, text(Parse::kMaxPairs + 1).c_str());
    EXPECT_TRUE(over.tooManyPairs());
    EXPECT_EQ(over.count(), 0) << "too many pairs: the whole text is refused, not cut";
    EXPECT_EQ(over.getItem("p0", false), nullptr);

    // set also clears the too-many mark, so one object can be used again after a refused text.
    over.set("a=1");
    EXPECT_FALSE(over.tooManyPairs());
    EXPECT_EQ(over.count(), 1) << "set replaces the list";
}

// Request strings of well-formed pairs (no empty names, no '=' in values) read the same as
// urllib.parse.parse_qsl reads them, escapes of UTF-8 and '+' included.
TEST_F(KelWWWParseTest, AgainstUrllib) {
    std::mt19937 rng(104);
    // The characters &, =, % and + are left out, since they have a meaning in the request text;
    // the other branches bring them in, as escapes or as a plain + for a space.
    const std::string plain = "abcXYZ019-_.~!*'()/:;,@$";
    auto piece = [&](bool allow_empty) {
        std::string s;
        // A name gets 1 to 8 pieces and a value 0 to 7, so names are never empty, as this
        // comparison requires.
        const int n = static_cast<int>(rng() % 8) + (allow_empty ? 0 : 1);
        for (int k = 0; k < n; ++k) {
            switch (rng() % 5) {
                case 0:
                    s += '+';
                    break;
                case 1: {
                    // A Latin-1 character as escaped UTF-8.
                    const unsigned c = 0xA0 + rng() % 0x60;
                    char e[8];
                    // For E9 this gives C0 | 3 = C3 and 80 | 29 = A9, so %C3%A9, six characters
                    // that fit in e with the final zero.
                    snprintf(e, sizeof e, "%%%02X%%%02X", 0xC0 | (c >> 6), 0x80 | (c & 0x3F));
                    s += e;
                    break;
                }
                case 2: {
                    char e[4];
                    // The range is 20 to 7E, so escaped &, = and % can occur and must not split
                    // the text.
                    snprintf(e, sizeof e, "%%%02X", 0x20 + static_cast<unsigned>(rng() % 0x5F));
                    s += e;
                    break;
                }
                default:
                    s += plain[rng() % plain.size()];
            }
        }
        return s;
    };
    std::vector<std::string> texts;
    std::string input;
    for (int n = 0; n < 100; ++n) {
        std::string t;
        const int pairs = static_cast<int>(rng() % 6) + 1;
        for (int k = 0; k < pairs; ++k) t += (k ? "&" : "") + piece(false) + "=" + piece(true);
        texts.push_back(t);
        input += t + "\n";
    }
    // Blank values have to be kept, or the peer would drop pairs that the parser lists. Every
    // character generated is at most U+00FF, so the latin-1 encoding has a byte for each and gives
    // the same bytes as page 819.
    const std::string peer = kelwww_test::Python(
        "import sys, urllib.parse\n"
        "for line in sys.stdin:\n"
        "    pairs = urllib.parse.parse_qsl(line.rstrip('\\n'), keep_blank_values=True,\n"
        "                                   strict_parsing=True, separator='&')\n"
        "    print(' '.join(n.encode('latin-1').hex() + ':' + v.encode('latin-1').hex() for n, v in "
        "pairs))\n",
        input);
    std::istringstream lines(peer);
    for (const std::string& t : texts) {
        std::string line;
        // Each text has one line of output; if the peer failed and wrote fewer, the test stops
        // here instead of comparing an empty line.
        ASSERT_TRUE(std::getline(lines, line)) << t;
        Parse p(&cfg, t.c_str());
        std::string ours;
        for (int32_t i = 0; i < p.count(); ++i)
            ours += (i ? " " : "") + Hex(p.nameAt(i)) + ":" + Hex(p.valueAt(i));
        EXPECT_EQ(ours, line) << t;
    }
}

}  // namespace
