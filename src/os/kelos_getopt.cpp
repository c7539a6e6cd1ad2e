// Option parsing with caller-held state, so that several parsers (and threads) need no globals.
#include "kelos.h"

#include <cstdio>
#include <cstring>

namespace {

// Walks argv one option letter per call, keeping its whole position in the caller's kelos_getopt.
// optind is the index of the current argument and strind points at the next letter inside it, so
// the argv strings must stay in place between calls. For "-ab" with options "ab", the first call
// returns a and leaves strind at "b"; the second returns b and moves optind on. ProgramName only
// supplies the prefix for error messages.
const char* ProgramName(int argc, char* const argv[]) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return "";
    const char* slash = std::strrchr(argv[0], '/');
    return slash != nullptr ? slash + 1 : argv[0];
}

}  // namespace

int ZabOS_getopt(int argc, char* const argv[], const char* options, kelos_getopt* opts) {
    if (opts == nullptr || options == nullptr || argv == nullptr) return -1;
    // A zeroed structure therefore starts after the program name.
    if (opts->optind == 0) opts->optind = 1;

    if (opts->strind == nullptr || *opts->strind == '\0') {
        // Between groups: the next argument must be "-x...", not a plain word or "-" alone.
        if (opts->optind < 0 || opts->optind >= argc || argv[opts->optind] == nullptr) {
            opts->strind = nullptr;
            return -1;
        }
        char* arg = argv[opts->optind];
        if (arg[0] != '-' || arg[1] == '\0') {
            opts->strind = nullptr;
            return -1;
        }
        if (arg[1] == '-') {  // "--" (or any "--word") ends the options and is skipped
            opts->optind++;
            opts->strind = nullptr;
            return -1;
        }
        opts->strind = arg + 1;
    }

    // The cast keeps bytes above 127 positive, so none can be taken for the -1 that ends parsing.
    const int c = static_cast<unsigned char>(*opts->strind++);
    opts->optopt = c;
    // A colon in options marks a letter that takes an argument, so it can't itself be matched as
    // an option.
    const char* spec = c != ':' ? std::strchr(options, c) : nullptr;

    if (spec != nullptr) {
        if (spec[1] == ':') {
            if (*opts->strind != '\0') {
                opts->optarg = opts->strind;  // "-afile"
            } else {
                opts->optind++;
                if (opts->optind >= argc) {
                    opts->strind = nullptr;
                    if (opts->opterr)
                        std::fprintf(stderr, "%s: option requires an argument -- %c\n",
                                     ProgramName(argc, argv), c);
                    return ':';
                }
                opts->optarg = argv[opts->optind];  // "-a file"
            }
            // The argument used up the rest of the group, so the next call must begin at a new
            // element of argv.
            opts->strind = nullptr;
            opts->optind++;
            return c;
        }
        opts->optarg = nullptr;
        // optind moves only after the last letter of a group; until then further calls read the
        // same argument.
        if (*opts->strind == '\0') opts->optind++;
        return c;
    }

    if (c == '-') return -1;
    if (*opts->strind == '\0') opts->optind++;
    if (opts->opterr) std::fprintf(stderr, "%s: illegal option -- %c\n", ProgramName(argc, argv), c);
    return '?';
}
