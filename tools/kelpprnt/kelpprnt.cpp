// Stand-in of the installation's PDF-to-PostScript tool: "kelpprnt -f <pdf file> -o <ps file>"
// turns the PDF into PostScript with the system's ghostscript (its pdf2ps program) and ends with
// its exit status. Messages go to standard output and standard error, which the archive server
// collects in the job's ".msgs" file.
//
// Settings (environment):
//   KELPPRNT_FAIL     a number 1..255: fail with that exit status and a message, converting nothing.
//   KELPPRNT_PDF2PS   the converter program to run instead of "pdf2ps" (same two arguments).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    const char* in = nullptr;
    const char* out = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "f:o:")) != -1) {
        if (opt == 'f')
            in = optarg;
        else if (opt == 'o')
            out = optarg;
        else
            in = out = nullptr;
    }
    if (in == nullptr || out == nullptr || optind != argc) {
        std::fprintf(stderr, "usage: kelpprnt -f file.pdf -o file.ps\n");
        return 2;
    }
    if (const char* f = std::getenv("KELPPRNT_FAIL"); f != nullptr && *f != '\0') {
        const long status = std::strtol(f, nullptr, 10);
        if (status > 0 && status < 256) {
            std::fprintf(stderr, "kelpprnt: told to fail with %ld\n", status);
            return static_cast<int>(status);
        }
    }
    const char* prog = std::getenv("KELPPRNT_PDF2PS");
    if (prog == nullptr || *prog == '\0') prog = "pdf2ps";
    const char* args[] = {prog, in, out, nullptr};
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, prog, nullptr, nullptr, const_cast<char* const*>(args), environ);
    if (err != 0) {
        std::fprintf(stderr, "kelpprnt: cannot run %s: %s\n", prog, std::strerror(err));
        return 127;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 3;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "kelpprnt: %s ended by signal %d\n", prog, WTERMSIG(status));
    return 128 + WTERMSIG(status);
}
