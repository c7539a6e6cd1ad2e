// kelview: turns an AFP document into line data. It walks the structured fields of the input file
// (0x5A, a two-byte big-endian length that counts itself and what follows, a three-byte identifier,
// a flag byte and two sequence bytes, then the data), writes a form feed at each Begin Page and the
// text of each Presentation Text record as one line on standard output.
//
// kelview [--fail=N] [--sleep=S] [--big=BYTES] input-file
//   --fail=N    exit with status N without output (a failing converter)
//   --sleep=S   wait S seconds before converting (a slow converter)
//   --big=BYTES write that many bytes of extra lines after the document (a talkative converter)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kBeginPage = 0xD3A8AF;
constexpr unsigned kPresentationText = 0xD3EE9B;

bool ReadAll(const char* path, std::vector<unsigned char>* out) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    long fail = -1, sleep_s = 0, big = 0;
    const char* input = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--fail=", 7) == 0) {
            fail = std::strtol(argv[i] + 7, nullptr, 10);
        } else if (std::strncmp(argv[i], "--sleep=", 8) == 0) {
            sleep_s = std::strtol(argv[i] + 8, nullptr, 10);
        } else if (std::strncmp(argv[i], "--big=", 6) == 0) {
            big = std::strtol(argv[i] + 6, nullptr, 10);
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "kelview: unknown option %s\n", argv[i]);
            return 2;
        } else {
            input = argv[i];
        }
    }
    if (fail >= 0) return static_cast<int>(fail);
    if (sleep_s > 0) sleep(static_cast<unsigned>(sleep_s));
    if (input == nullptr) {
        std::fprintf(stderr, "kelview: no input file\n");
        return 2;
    }
    std::vector<unsigned char> d;
    if (!ReadAll(input, &d)) {
        std::fprintf(stderr, "kelview: cannot read %s\n", input);
        return 1;
    }
    size_t at = 0;
    while (at < d.size()) {
        if (d[at] != 0x5A || at + 9 > d.size()) {
            std::fprintf(stderr, "kelview: no structured field at byte %zu\n", at);
            return 1;
        }
        const size_t len = (static_cast<size_t>(d[at + 1]) << 8) | d[at + 2];
        if (len < 8 || at + 1 + len > d.size()) {
            std::fprintf(stderr, "kelview: bad field length at byte %zu\n", at);
            return 1;
        }
        const unsigned id = (unsigned{d[at + 3]} << 16) | (unsigned{d[at + 4]} << 8) | d[at + 5];
        if (id == kBeginPage) {
            std::fputc('\f', stdout);
        } else if (id == kPresentationText) {
            std::fwrite(d.data() + at + 9, 1, len - 8, stdout);
            std::fputc('\n', stdout);
        }
        at += 1 + len;
    }
    std::string line(79, 'x');
    line += '\n';
    for (long left = big; left > 0; left -= static_cast<long>(line.size()))
        std::fwrite(line.data(), 1, std::min<size_t>(line.size(), static_cast<size_t>(left)), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
