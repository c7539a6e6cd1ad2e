// Stand-in of the installation's print command, for tests and demos on a machine without a print
// spooler. The archive server runs it once per print file with seven arguments:
//
//   kelprt <queue> <copies> <userid> <application group> <application> <print options> <file>
//
// Settings (environment):
//   KELPRT_RECORD_DIR  when set, each job is recorded in a new directory "job-<n>" below it (n = 1,
//                      2, ... the first free one): "args" holds the seven arguments, one per line;
//                      "file" is a copy of the print file; "opts" and "notes" copies of
//                      "<file>.opts" and "<file>.notes" when those exist; "done" is written last,
//                      so a reader that sees it sees the whole job.
//   KELPRT_FAIL        a number 1..255: the job fails with that exit status before anything is
//                      recorded or removed. A file "fail" in the record directory holding such a
//                      number does the same, so a test can change a running server's behaviour.
//   KELPRT_SLEEP       seconds to wait before the job is handled (to test time-outs and cancel);
//                      likewise a file "sleep" in the record directory.
//   KELPRT_LP          a spooler program (for instance "lp"): the file is handed on to it as
//                      "<prog> -d <queue> -n <copies> <file>" and its exit status becomes ours.
//
// The archive server runs the program named by KEL_PRINT_COMMAND when that is set, else this tool
// where the installation keeps it (bin/kelprt below the installation root; a test build stages it
// there), and it puts the print files into the directories of KEL_PRINT_PATH.
//
// Like a spooler, it takes the job over: the print file and its ".opts" and ".notes" companions
// are removed once recorded (or handed on). Exit status 0 for a job taken, 2 for wrong arguments, 3
// when a record cannot be written.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

bool CopyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t off = 0; off < n && ok;) {
            const ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            off += w > 0 ? w : 0;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wx");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A new job directory below dir.
std::string NewJobDir(const std::string& dir) {
    for (int n = 1; n < 1000000; ++n) {
        std::string job = dir + "/job-" + std::to_string(n);
        if (mkdir(job.c_str(), 0700) == 0) return job;
        if (errno != EEXIST) break;
    }
    return std::string();
}

int Record(const char* dir, char** args) {
    const std::string job = NewJobDir(dir);
    if (job.empty()) return 3;
    std::string lines;
    for (int i = 0; i < 7; ++i) lines += std::string(args[i]) + "\n";
    const std::string file = args[6];
    bool ok = WriteText(job + "/args", lines) && CopyFile(file, job + "/file");
    if (ok && Exists(file + ".opts")) ok = CopyFile(file + ".opts", job + "/opts");
    if (ok && Exists(file + ".notes")) ok = CopyFile(file + ".notes", job + "/notes");
    if (ok) ok = WriteText(job + "/done", "");
    return ok ? 0 : 3;
}

int HandOn(const char* prog, char** args) {
    const char* argv[] = {prog, "-d", args[0], "-n", args[1], args[6], nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, prog, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return 3;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// A number from the environment variable var, else from the file name in the record directory.
long Setting(const char* var, const char* name) {
    if (const char* v = std::getenv(var); v != nullptr && *v != '\0') return std::strtol(v, nullptr, 10);
    const char* dir = std::getenv("KELPRT_RECORD_DIR");
    if (dir == nullptr || *dir == '\0') return 0;
    FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "r");
    if (f == nullptr) return 0;
    long n = 0;
    if (std::fscanf(f, "%ld", &n) != 1) n = 0;
    std::fclose(f);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: kelprt queue copies userid group application options file\n");
        return 2;
    }
    if (const long secs = Setting("KELPRT_SLEEP", "sleep"); secs > 0) sleep(static_cast<unsigned>(secs));
    if (const long status = Setting("KELPRT_FAIL", "fail"); status > 0 && status < 256) {
        std::fprintf(stderr, "kelprt: told to fail with %ld\n", status);
        return static_cast<int>(status);
    }
    char** args = argv + 1;
    int rc = 0;
    if (const char* dir = std::getenv("KELPRT_RECORD_DIR"); dir != nullptr && *dir != '\0')
        rc = Record(dir, args);
    if (rc == 0)
        if (const char* lp = std::getenv("KELPRT_LP"); lp != nullptr && *lp != '\0') rc = HandOn(lp, args);
    const std::string file = args[6];
    if (rc == 0) {
        unlink(file.c_str());
        unlink((file + ".opts").c_str());
        unlink((file + ".notes").c_str());
    }
    return rc;
}
