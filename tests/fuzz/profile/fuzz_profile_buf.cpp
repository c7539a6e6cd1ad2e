// Profile texts in memory: the reader and the writer on a text, section, key and value from the
// input, compared with the plain reading of the rules in profref.h (sets the readers could not find
// again must be refused); a key that was set reads back.
//
// Input: flags \0 section \0 key \0 value \0 profile text.
//   flags[0]: bit 0 null key, bit 1 null value (and null default), bit 2 no text at all (null).
//   flags[1]: picks the reader's buffer length.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kelfuzz.h"
#include "kelprof.h"
#include "profile/profref.h"

namespace {

constexpr size_t kBufLens[] = {0, 1, 2, 3, 8, 64, 2049, ZABPROF_LINE_SIZE + 8};

void CheckRead(const char* section, const char* entry, const char* def, size_t buf_len, const char* text) {
    // Exactly buf_len bytes (one spare byte when 0, to see that it is left alone), so that AddressSanitizer
    // catches any write past the end.
    std::unique_ptr<char[]> buf(new char[buf_len == 0 ? 1 : buf_len]);
    buf[0] = '#';
    const int rc = ZabPROF_BufferGetPrivateProfileString(section, entry, def, buf.get(), buf_len, text);
    if (buf_len == 0) {
        KELFUZZ_CHECK(rc == 0 && buf[0] == '#', "buf_len 0 must write nothing (rc %d)", rc);
        return;
    }
    std::string want = profref::Read(text != nullptr ? text : "", section, entry, def);
    if (want.size() > buf_len - 1) want.resize(buf_len - 1);
    KELFUZZ_CHECK(std::strlen(buf.get()) == want.size() && rc == static_cast<int>(want.size()),
                  "rc %d, length %zu, want length %zu", rc, std::strlen(buf.get()), want.size());
    KELFUZZ_CHECK(want == buf.get(), "read '%s', want '%s'", buf.get(), want.c_str());
}

// A set that was not refused reads back as written, unless its key has blanks at an end: the writer
// matches keys trimmed, the reader as they stand.
bool RoundTrips(const std::string& entry) {
    return profref::Trim(entry).size() == entry.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 5);
    const unsigned flags = in.Flag(0);
    const std::string section = kelfuzz::CText(in[1]);
    const std::string entry = kelfuzz::CText(in[2]);
    const std::string value = kelfuzz::CText(in[3]);
    const std::string text = kelfuzz::CText(in[4]);
    const char* e = (flags & 1) != 0 ? nullptr : entry.c_str();
    const char* v = (flags & 2) != 0 ? nullptr : value.c_str();
    const bool no_text = (flags & 4) != 0;
    const size_t buf_len = kBufLens[in.Flag(1) % std::size(kBufLens)];

    CheckRead(section.c_str(), e, v, buf_len, no_text ? nullptr : text.c_str());

    // The writer on a heap copy of exactly the text's size.
    char* buf = nullptr;
    if (!no_text) {
        buf = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(buf, text.c_str(), text.size() + 1);
    }
    std::string want = no_text ? std::string() : text;
    const int want_rc = profref::Write(want, section.c_str(), e, v);
    const int rc = ZabPROF_BufferWritePrivateProfileString(section.c_str(), e, v, &buf);
    KELFUZZ_CHECK(rc == want_rc, "write rc %d, want %d", rc, want_rc);
    if (no_text && buf == nullptr) {
        KELFUZZ_CHECK(want.empty(), "null text left null, want '%s'", want.c_str());
    } else {
        KELFUZZ_CHECK(buf != nullptr && want == buf, "text after the write is '%s', want '%s'",
                      buf != nullptr ? buf : "<null>", want.c_str());
    }

    if (rc == 0 && e != nullptr && v != nullptr && RoundTrips(entry)) {
        char got[ZABPROF_LINE_SIZE + 1];
        ZabPROF_BufferGetPrivateProfileString(section.c_str(), e, "\x01", got, sizeof got, buf);
        const std::string expect = profref::Clean(value);
        KELFUZZ_CHECK(expect == got, "set '%s' reads back as '%s'", expect.c_str(), got);
    }
    std::free(buf);
    return 0;
}
