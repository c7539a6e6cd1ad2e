// The structured-field walker of the viewer tool on hostile documents, run in this process (the
// tool's own source, its main renamed). The fields it walks must tile the document: a document
// that converts is a run of whole fields and gives a form feed per Begin Page and each Presentation
// Text's data (and nothing beyond its field) as a line; one that does not stops with status 1 at
// the byte where the first field that does not hold together starts, after the lines before it.
//
// Input: the document as it stands.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kelfuzz.h"

#define main kelview_main
#include "../../../tools/kelview/kelview.cpp"
#undef main

namespace {

// What a walk of the document gives: the lines, and the byte of the first bad field (npos: none).
struct Expected {
    std::string out;
    size_t bad = std::string::npos;
    bool length = false;  // the bad field's length is wrong (not its start)
};

Expected Walk(const std::string& d) {
    Expected e;
    size_t at = 0;
    while (at < d.size()) {
        if (static_cast<unsigned char>(d[at]) != 0x5A || d.size() - at < 9) {
            e.bad = at;
            return e;
        }
        const size_t len =
            size_t{static_cast<unsigned char>(d[at + 1])} << 8 | static_cast<unsigned char>(d[at + 2]);
        if (len < 8 || len > d.size() - at - 1) {
            e.bad = at;
            e.length = true;
            return e;
        }
        const std::string id = d.substr(at + 3, 3);
        if (id == "\xD3\xA8\xAF") e.out += '\f';
        if (id == "\xD3\xEE\x9B") e.out += d.substr(at + 9, len - 8) + '\n';
        at += 1 + len;
    }
    return e;
}

// A file in memory (the disk would make each run wait for its truncations).
struct MemFile {
    int fd = memfd_create("kelfuzz", 0);
    MemFile() { KELFUZZ_CHECK(fd >= 0, "no memory file"); }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd); }
    void Set(const std::string& bytes) {
        KELFUZZ_CHECK(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "cannot reset a memory file");
        KELFUZZ_CHECK(
            bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
            "cannot write a memory file");
    }
    std::string Get() const {
        std::string out;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

// Runs the tool on the document with its standard output and error in memory files of their own.
int Run(const std::string& doc, std::string* out, std::string* err) {
    static MemFile in, o, r;
    in.Set(doc);
    o.Set("");
    r.Set("");
    std::fflush(stdout);
    std::fflush(stderr);
    const int so = dup(1), se = dup(2);
    dup2(o.fd, 1);
    dup2(r.fd, 2);
    std::string arg = in.Path();
    char name[] = "kelview";
    char* argv[] = {name, arg.data(), nullptr};
    const int rc = kelview_main(2, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(so, 1);
    dup2(se, 2);
    close(so);
    close(se);
    *out = o.Get();
    *err = r.Get();
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string doc(reinterpret_cast<const char*>(data), size);
    std::string out, err;
    const int rc = Run(doc, &out, &err);
    const Expected e = Walk(doc);
    KELFUZZ_CHECK(out == e.out, "the lines differ from the fields' (%zu bytes, %zu expected)", out.size(),
                  e.out.size());
    if (e.bad == std::string::npos) {
        KELFUZZ_CHECK(rc == 0 && err.empty(), "a document of whole fields failed with %d: %s", rc,
                      err.c_str());
    } else {
        const std::string at = "at byte " + std::to_string(e.bad) + "\n";
        KELFUZZ_CHECK(
            rc == 1 && err.size() >= at.size() && err.compare(err.size() - at.size(), at.size(), at) == 0,
            "a bad field at byte %zu gave %d: %s", e.bad, rc, err.c_str());
        KELFUZZ_CHECK((err.find("bad field length") != std::string::npos) == e.length, "the wrong fault: %s",
                      err.c_str());
    }
    return 0;
}
