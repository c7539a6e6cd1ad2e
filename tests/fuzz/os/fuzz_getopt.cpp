// Option parsing: an option string and an argument vector from the input, parsed to the end. Every
// step must stay inside the vector and make progress; where glibc's getopt reads the same rules
// (no "--word", no '-' or '+' inside a group, options of letters and digits), the steps must be its
// own.
//
// Input: flags \0 options \0 argv[0] \0 argv[1] \0 ...
//   flags[0]: bit 0 sets opterr (the messages are checked too).
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelfuzz.h"
#include "kelos.h"

namespace {

constexpr size_t kMaxArgs = 64;

struct Step {
    int rc;
    std::string optarg;
    int optind;
    int optopt;
    bool operator==(const Step&) const = default;
};

// The result, and what a caller looks at after it.
Step Record(int rc, const char* optarg, int optind, int optopt, const std::string& options) {
    Step s{rc, "", optind, 0};
    const size_t at = rc > 0 ? options.find(static_cast<char>(rc)) : std::string::npos;
    if (rc != ':' && at != std::string::npos && at + 1 < options.size() && options[at + 1] == ':' && optarg)
        s.optarg = optarg;
    if (rc == '?' || rc == ':') s.optopt = optopt & 0xFF;
    return s;
}

// Options and arguments on which glibc ("+:" in front: stop at the first non-option, ':' for a
// missing argument) follows the same rules.
bool GlibcReadsTheSame(const std::string& options, const std::vector<std::string>& args) {
    for (size_t i = 0; i < options.size(); ++i) {
        const unsigned char c = options[i];
        if (c == ':' ? i == 0 || options[i - 1] == ':' : !std::isalnum(c)) return false;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // '+' would find glibc's own '+' in front of the options.
        if (a.size() > 1 && a[0] == '-' && a != "--" && a.find_first_of("-+", 1) != std::string::npos)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 2 + kMaxArgs);
    const std::string options = kelfuzz::CText(in[1]);
    std::vector<std::string> args;
    for (size_t i = 2; i < in.size(); ++i) args.push_back(kelfuzz::CText(in[i]));
    if (args.empty()) args.push_back("prog");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    // Each step uses up at least one character of the arguments, so this many steps are enough.
    size_t budget = 2;
    for (const std::string& a : args) budget += a.size() + 1;

    kelos_getopt st{};
    st.opterr = in.Flag(0) & 1;
    // With opterr the messages are caught in memory (the C library's stderr stream is swapped
    // around each call; sanitizer reports go to the descriptor and are not affected).
    char* said = nullptr;
    size_t said_len = 0, seen = 0;
    FILE* capture = st.opterr != 0 ? open_memstream(&said, &said_len) : nullptr;
    KELFUZZ_CHECK(st.opterr == 0 || capture != nullptr, "open_memstream");
    const std::string prog = args[0].substr(args[0].rfind('/') + 1);

    std::vector<Step> ours;
    for (;;) {
        KELFUZZ_CHECK(budget-- > 0, "the parse does not end");
        FILE* saved = stderr;
        if (capture != nullptr) stderr = capture;
        const int rc = ZabOS_getopt(argc, argv.data(), options.c_str(), &st);
        stderr = saved;
        if (capture != nullptr) {
            std::fflush(capture);
            const std::string message(said + seen, said_len - seen);
            seen = said_len;
            const char c = static_cast<char>(st.optopt);
            std::string want;
            if (rc == ':') {
                want = prog + ": option requires an argument -- " + c + "\n";
            } else if (rc == '?' && (c == ':' || options.find(c) == std::string::npos)) {
                want = prog + ": illegal option -- " + c + "\n";
            }
            KELFUZZ_CHECK(message == want, "said '%s', want '%s'", message.c_str(), want.c_str());
        }
        KELFUZZ_CHECK(st.optind >= 1 && st.optind <= argc, "optind %d of argc %d", st.optind, argc);
        KELFUZZ_CHECK(rc == -1 || rc == '?' || rc == ':' ||
                          (rc > 0 && options.find(static_cast<char>(rc)) != std::string::npos),
                      "result %d", rc);
        if (st.strind != nullptr && *st.strind != '\0') {
            // Inside a group: strind points into the argument just read.
            bool inside = false;
            for (const std::string& a : args)
                inside |= st.strind > a.data() && st.strind <= a.data() + a.size();
            KELFUZZ_CHECK(inside, "strind outside the arguments");
        }
        ours.push_back(Record(rc, st.optarg, st.optind, st.optopt, options));
        if (rc == -1) break;
    }
    if (capture != nullptr) std::fclose(capture);
    std::free(said);

    if (st.opterr == 0 && GlibcReadsTheSame(options, args)) {
        const std::string spec = "+:" + options;
        ::optind = 0;  // glibc starts over
        ::opterr = 0;
        std::vector<Step> theirs;
        for (size_t i = 0; i <= ours.size(); ++i) {
            const int rc = getopt(argc, argv.data(), spec.c_str());
            theirs.push_back(Record(rc, ::optarg, ::optind, ::optopt, options));
            if (rc == -1) break;
        }
        KELFUZZ_CHECK(ours == theirs, "%zu steps, glibc %zu; first difference at step %zu", ours.size(),
                      theirs.size(), [&] {
                          size_t i = 0;
                          while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
                          return i;
                      }());
    }
    return 0;
}
