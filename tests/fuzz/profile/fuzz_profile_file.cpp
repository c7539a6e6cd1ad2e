// Profile files: the file reader must give what the buffer reader gives on the file's text, and the
// file writers must leave exactly the buffer writer's edit of the text without CR bytes (with CR LF
// line ends for the CR LF writer), or the file untouched when they fail (a refused set, a file with a
// NUL byte), and no stray files.
//
// Input: flags \0 section \0 key \0 value \0 file contents (NUL bytes included).
//   flags[0]: bit 0 null key, bit 1 null value (and null default), bit 2 no file,
//             bits 3-4 the writer: CR LF, LF, and their second names.
//   flags[1]: picks the reader's buffer length.
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelfuzz.h"
#include "kelprof.h"
#include "profile/profref.h"

namespace {

constexpr size_t kBufLens[] = {1, 2, 16, 2049, ZABPROF_LINE_SIZE + 8};

using Writer = int (*)(const char*, const char*, const char*, const char*);
constexpr Writer kWriters[] = {ZabPROF_WritePrivateProfileString, ZabPROF_WritePrivateProfileStringOS,
                               ZabPROF_XWritePrivateProfileString, ZabPROF_XWritePrivateProfileStringOS};
constexpr bool kCrlf[] = {true, false, true, false};

std::string WithCrlf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 5);
    const unsigned flags = in.Flag(0);
    const std::string section = kelfuzz::CText(in[1]);
    const std::string entry = kelfuzz::CText(in[2]);
    const std::string value = kelfuzz::CText(in[3]);
    const std::string& contents = in[4];
    const char* e = (flags & 1) != 0 ? nullptr : entry.c_str();
    const char* v = (flags & 2) != 0 ? nullptr : value.c_str();
    const bool no_file = (flags & 4) != 0;
    const unsigned writer = (flags >> 3) & 3;
    const size_t buf_len = kBufLens[in.Flag(1) % std::size(kBufLens)];

    const std::string& dir = kelfuzz::TempDir().path();
    const std::string path = kelfuzz::TempDir().File("kel.ini");
    unlink(path.c_str());
    if (!no_file) kelfuzz::WriteFile(path, contents);
    // The readers see the file as a C text: up to its first NUL.
    const std::string text = no_file ? std::string() : kelfuzz::CText(contents);

    std::vector<char> from_file(buf_len, '#'), from_text(buf_len, '#');
    const int rc_file =
        ZabPROF_GetPrivateProfileString(section.c_str(), e, v, from_file.data(), buf_len, path.c_str());
    const int rc_text =
        ZabPROF_BufferGetPrivateProfileString(section.c_str(), e, v, from_text.data(), buf_len, text.c_str());
    KELFUZZ_CHECK(rc_file == rc_text && from_file == from_text, "file read %d '%s', text read %d '%s'",
                  rc_file, from_file.data(), rc_text, from_text.data());

    // Every CR goes before the edit; the edit is the buffer writer's.
    std::string cleaned;
    for (char c : text) {
        if (c != '\r') cleaned.push_back(c);
    }
    std::string want = cleaned;
    int want_rc = profref::Write(want, section.c_str(), e, v);
    // A refused set, and any write to a file holding a NUL byte (its rewrite would lose the bytes the
    // readers do not see), fail with EINVAL before anything is read.
    if ((e != nullptr && v != nullptr && profref::Unreadable(section, entry, value)) ||
        (!no_file && contents.find('\0') != std::string::npos))
        want_rc = EINVAL;
    const int rc = kWriters[writer](section.c_str(), e, v, path.c_str());
    const std::string after = no_file && access(path.c_str(), F_OK) != 0 ? "<none>" : kelfuzz::ReadFile(path);
    if (want_rc != 0) {
        KELFUZZ_CHECK(rc == want_rc, "write rc %d, want %d", rc, want_rc);
        KELFUZZ_CHECK(after == (no_file ? "<none>" : contents), "a failed write changed the file");
    } else {
        KELFUZZ_CHECK(rc == 0, "write rc %d, want 0", rc);
        const std::string expect = kCrlf[writer] ? WithCrlf(want) : want;
        KELFUZZ_CHECK(after == expect, "file after the write differs (%zu bytes, want %zu)", after.size(),
                      expect.size());
    }

    // Only the file and its lock file remain: no temporary file is left behind.
    for (const std::string& name : kelfuzz::ListDir(dir)) {
        KELFUZZ_CHECK(name == "kel.ini" || name == "kel.ini.lck", "stray file %s", name.c_str());
    }
    return 0;
}
