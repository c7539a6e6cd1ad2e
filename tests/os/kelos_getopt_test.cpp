/*
 * Checks ZabOS_getopt by recording a whole parse as a list of steps and comparing it with glibc's
 * getopt or with fixed results. Argv turns strings into an argument vector with a program name in
 * front. Ours and Glibc run their parser over it and pass each result through Record, which keeps
 * only the fields that mean something for that result. The other tests cover messages, rules that
 * go beyond glibc, and parser state held in the caller's kelos_getopt.
 */
#include "kelos.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// One step of a parse: the result and the state a caller looks at.
struct Step {
    int rc;
    std::string optarg;  // when the option took one
    int optind;
    int optopt;  // for '?' and ':'
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{rc " << s.rc << " optarg '" << s.optarg << "' optind " << s.optind << " optopt "
              << s.optopt << "}";
}

// Mirrors the option string a:p:o:v used by the tests; an option with an argument added there must
// be added here, or its argument goes unrecorded.
bool TakesArgument(int rc) {
    return rc == 'a' || rc == 'p' || rc == 'o';
}

Step Record(int rc, const char* optarg, int optind, int optopt) {
    Step s{rc, "", optind, 0};
    if (TakesArgument(rc) && optarg != nullptr) s.optarg = optarg;
    if (rc == '?' || rc == ':') s.optopt = optopt;
    return s;
}

// Argument vectors as the C calls want them (mutable, null-terminated).
struct Argv {
    explicit Argv(std::vector<std::string> args) : store(std::move(args)) {
        store.insert(store.begin(), "/usr/local/bin/gateway");
        // Pointers are taken only after the insert, which can move the strings. A copy of an Argv
        // would keep pointing into the strings of the original.
        for (auto& s : store) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> store;
    std::vector<char*> ptrs;
};

std::vector<Step> Ours(const std::vector<std::string>& args, const char* options, int opterr = 0) {
    Argv a(args);
    kelos_getopt st{};
    st.opterr = opterr;
    std::vector<Step> steps;
    // The cap of 20 calls ends a parse that never reports -1; a final -1 is recorded as a step
    // too.
    for (int i = 0; i < 20; ++i) {
        const int rc = ZabOS_getopt(a.argc(), a.argv(), options, &st);
        steps.push_back(Record(rc, st.optarg, st.optind, st.optopt));
        if (rc == -1) break;
    }
    return steps;
}

std::vector<Step> Glibc(const std::vector<std::string>& args, const char* options) {
    Argv a(args);
    // '+': stop at the first non-option as ours does; ':': report a missing argument as ':'
    // without a message. optind 0 makes glibc start over.
    const std::string spec = std::string("+:") + options;
    optind = 0;
    opterr = 0;
    std::vector<Step> steps;
    for (int i = 0; i < 20; ++i) {
        const int rc = getopt(a.argc(), a.argv(), spec.c_str());
        steps.push_back(Record(rc, optarg, optind, optopt));
        if (rc == -1) break;
    }
    return steps;
}

TEST(OsGetopt, AgreesWithGlibc) {
    const std::vector<std::vector<std::string>> cases = {
        {"-a", "file", "-v"},
        {"-afile", "-v"},
        {"-v", "-p", "p1", "-o", "o1", "rest", "-v"},
        {"-va", "x"},
        {"-vv"},
        {"-vp", "x", "-o"},
        {"-x"},
        {"-xv"},
        {"-vx", "-a", "y"},
        {"-a"},
        {"-v", "-a"},
        {"--", "-v"},
        {"-v", "--", "-a", "x"},
        {"-", "-v"},
        {"word", "-v"},
        {"-:"},
        {},
        {"-a", "-v"},  // "-v" is the argument of -a
        {"-a", ""},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& s : args) shown += "[" + s + "]";
        // For -vp x -o the steps are v with optind 1, since the group is unfinished, p with x and
        // optind 3, then ':' with optopt o and optind 4.
        EXPECT_EQ(Ours(args, "a:p:o:v"), Glibc(args, "a:p:o:v")) << shown;
    }
}

TEST(OsGetopt, CommandLineOfTheGateway) {
    const auto steps = Ours({"-a", "file", "-v"}, "a:p:o:v");
    ASSERT_EQ(steps.size(), 3u);
    // The program name is element 0, -a and file are 1 and 2, so optind moves on to 3.
    EXPECT_EQ(steps[0], (Step{'a', "file", 3, 0}));
    EXPECT_EQ(steps[1], (Step{'v', "", 4, 0}));
    EXPECT_EQ(steps[2].rc, -1);
}

TEST(OsGetopt, MessagesOnStandardErrorWhenOptErrIsSet) {
    struct Case {
        std::vector<std::string> args;
        int opterr;
        int rc;
        std::string message;
    };
    // Messages name the program by the last part of its path. With opterr 0 the text goes away but
    // the result stays, and a missing argument gives ':' without a leading colon in the option
    // string.
    const Case cases[] = {
        {{"-x"}, 1, '?', "gateway: illegal option -- x\n"},
        {{"-x"}, 0, '?', ""},
        {{"-a"}, 1, ':', "gateway: option requires an argument -- a\n"},
        {{"-a"}, 0, ':', ""},
        {{"-v"}, 1, 'v', ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto steps = Ours(c.args, "a:p:o:v", c.opterr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(steps.front().rc, c.rc) << c.args[0];
        EXPECT_EQ(err, c.message) << c.args[0] << " opterr " << c.opterr;
    }
}

TEST(OsGetopt, OwnRulesBeyondThePeer) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> rcs;
        int final_optind;
        const char* why;
    };
    const Case cases[] = {
        {{"--long", "-v"}, {-1}, 2, "any argument starting with -- ends the options and is skipped"},
        {{"-v-", "-v"}, {'v', -1}, 1, "a '-' inside a group ends the options"},
        {{"-v"}, {'v', -1}, 2, "plain"},
    };
    for (const auto& c : cases) {
        Argv a(c.args);
        kelos_getopt st{};
        std::vector<int> rcs;
        // Up to two calls more than expected are made, so a parse that runs on shows up as a
        // longer list instead of looping forever.
        for (size_t i = 0; i < c.rcs.size() + 2; ++i) {
            const int rc = ZabOS_getopt(a.argc(), a.argv(), "a:p:o:v", &st);
            rcs.push_back(rc);
            if (rc == -1) break;
        }
        EXPECT_EQ(rcs, c.rcs) << c.why;
        EXPECT_EQ(st.optind, c.final_optind) << c.why;
    }
}

TEST(OsGetopt, StateBelongsToTheCaller) {
    // Two parses interleaved give what each gives alone: no hidden globals.
    Argv a({"-va", "one", "-v"});
    Argv b({"-p", "two", "-o", "three"});
    kelos_getopt sa{};
    kelos_getopt sb{};
    sa.optind = 1;  // 1 and 0 both start at the first argument
    std::vector<std::pair<int, std::string>> ra, rb;
    // Four calls cover the three options of a and its end; b is through after two options, so its
    // fourth call checks that -1 repeats.
    for (int i = 0; i < 4; ++i) {
        const int x = ZabOS_getopt(a.argc(), a.argv(), "a:p:o:v", &sa);
        // optarg is read only after an option that takes an argument, since a null pointer must
        // not be turned into a std::string.
        ra.emplace_back(x, x == 'a' ? sa.optarg : "");
        const int y = ZabOS_getopt(b.argc(), b.argv(), "a:p:o:v", &sb);
        rb.emplace_back(y, y == 'p' || y == 'o' ? sb.optarg : "");
    }
    EXPECT_EQ(ra, (std::vector<std::pair<int, std::string>>{{'v', ""}, {'a', "one"}, {'v', ""}, {-1, ""}}));
    EXPECT_EQ(rb,
              (std::vector<std::pair<int, std::string>>{{'p', "two"}, {'o', "three"}, {-1, ""}, {-1, ""}}));
}

}  // namespace
