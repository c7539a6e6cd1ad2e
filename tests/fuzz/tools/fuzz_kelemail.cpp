// The e-mail splitter on hostile messages, run in this process (the tool's own source, its main
// renamed). Every entity it finds lies inside the message: a part's content lies inside its
// parent's body, after the part before it. What it writes holds together: the body starts the
// output, the attachments follow one after the other to its end, each at most as long as the
// message and all of them together too (a decoding never grows), every name and type one line of
// text, the code page one of the three kept ones and a UTF-8 body valid UTF-8. A message without
// a header fails with status 1, any other splits with 0. Agreement with Python's email package is
// checked on the corpus's "py-" messages by the splitter's test.
//
// Input: the message as it stands.
#include <cstdio>
#include <string>

#include "kelfuzz.h"

#define main kelemail_main
#include "../../../tools/kelemail/kelemail.cpp"
#undef main

namespace {

bool Inside(std::string_view inner, std::string_view outer) {
    return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

// The entity's parts lie inside its body, in order and apart.
void CheckEntity(const Entity& e, std::string_view whole, int depth) {
    KELFUZZ_CHECK(Inside(e.body, whole), "a body outside its entity at depth %d", depth);
    KELFUZZ_CHECK(e.multipart == !e.parts.empty(), "a multipart without parts at depth %d", depth);
    const char* after = e.body.data();
    for (const Entity& p : e.parts) {
        KELFUZZ_CHECK(Inside(p.body, e.body), "a part outside its parent's body at depth %d", depth);
        KELFUZZ_CHECK(p.body.data() >= after, "parts overlap or go back at depth %d", depth);
        after = p.body.data() + p.body.size();
        CheckEntity(p, e.body, depth + 1);
    }
}

bool OneLineText(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return !s.empty();
}

// "name:value" lines of the index, in order.
std::vector<std::pair<std::string, std::string>> IndexLines(const std::string& idx) {
    std::vector<std::pair<std::string, std::string>> lines;
    size_t at = 0;
    while (at < idx.size()) {
        size_t nl = idx.find('\n', at);
        KELFUZZ_CHECK(nl != std::string::npos, "an index line without its line end");
        const std::string line = idx.substr(at, nl - at);
        const size_t colon = line.find(':');
        KELFUZZ_CHECK(colon != std::string::npos, "an index line without a colon: %s", line.c_str());
        lines.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        at = nl + 1;
    }
    return lines;
}

size_t Number(const std::string& s) {
    KELFUZZ_CHECK(!s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos,
                  "not a number: %s", s.c_str());
    return std::stoull(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    Entity top;
    ParseEntity(raw, &top, "text/plain", 0);
    CheckEntity(top, raw, 0);

    static const std::string mail = kelfuzz::TempDir().File("mail"), out = kelfuzz::TempDir().File("out"),
                             index = kelfuzz::TempDir().File("idx");
    kelfuzz::WriteFile(mail, raw);
    std::remove(out.c_str());
    std::remove(index.c_str());
    std::string a0 = "kelemail", a1 = "-m", a3 = "-o", a5 = "-i";
    std::string a2 = mail, a4 = out, a6 = index;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), a6.data(), nullptr};
    // The tool's complaints about a message go nowhere: they are expected.
    static const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::fflush(stderr);
    const int err = dup(2);
    dup2(quiet, 2);
    const int rc = kelemail_main(7, argv);
    std::fflush(stderr);
    dup2(err, 2);
    close(err);
    if (top.fields.empty()) {
        KELFUZZ_CHECK(rc == 1, "a message without a header gave %d", rc);
        return 0;
    }
    KELFUZZ_CHECK(rc == 0, "a message with a header gave %d", rc);
    const std::string o = kelfuzz::ReadFile(out);
    const auto lines = IndexLines(kelfuzz::ReadFile(index));
    KELFUZZ_CHECK(lines.size() >= 3 && (lines.size() - 3) % 4 == 0, "an index of %zu lines", lines.size());
    KELFUZZ_CHECK(
        lines[0].first == "CODEPAGE" && lines[1].first == "GROUP_OFFSET" && lines[2].first == "GROUP_LENGTH",
        "the index does not start with the body");
    const std::string cp = lines[0].second;
    KELFUZZ_CHECK(cp == "1208" || cp == "819" || cp == "1252", "code page %s", cp.c_str());
    KELFUZZ_CHECK(Number(lines[1].second) == 0, "the body does not start the output");
    size_t at = Number(lines[2].second);
    KELFUZZ_CHECK(at <= o.size(), "the body runs past the output");
    if (cp == "1208") KELFUZZ_CHECK(ValidUtf8(o.substr(0, at)), "a UTF-8 body that is not UTF-8");
    size_t total = 0;
    for (size_t k = 3; k < lines.size(); k += 4) {
        KELFUZZ_CHECK(lines[k].first == "EMBEDDED_DOC_NAME" && lines[k + 1].first == "EMBEDDED_DOC_TYPE" &&
                          lines[k + 2].first == "EMBEDDED_DOC_OFFSET" &&
                          lines[k + 3].first == "EMBEDDED_DOC_LENGTH",
                      "attachment lines out of order at %zu", k);
        KELFUZZ_CHECK(OneLineText(lines[k].second) && OneLineText(lines[k + 1].second),
                      "a name or type that is not one line of text");
        KELFUZZ_CHECK(Number(lines[k + 2].second) == at, "an attachment not right after the one before");
        const size_t len = Number(lines[k + 3].second);
        KELFUZZ_CHECK(len > 0 && len <= size, "an attachment of %zu bytes from a message of %zu", len, size);
        KELFUZZ_CHECK(len <= o.size() - at, "an attachment runs past the output");
        at += len;
        total += len;
    }
    KELFUZZ_CHECK(at == o.size(), "the output holds %zu bytes that nothing locates", o.size() - at);
    KELFUZZ_CHECK(total <= size, "attachments of %zu bytes from a message of %zu", total, size);
    return 0;
}
