// Application parameter texts: the getters on a hostile text, then one setter on a copy of it in a
// buffer of a chosen size. A set that is accepted reads back as written and keeps the text a text
// within its buffer; a refused set leaves every byte of the buffer as it was.
//
// Input: flags \0 value \0 view name \0 parameter text.
//   flags[0]: picks the setter; flags[1]: the spare room of the buffer; flags[2]: a number to set.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kelfuzz.h"
#include "kelparms.h"

namespace {

std::string Take(char* p) {
    if (p == nullptr) return "<none>";
    std::string s(p);
    std::free(p);
    return s;
}

// Every getter once: none may read past the text or crash on it.
void ReadAll(const char* b, const char* view) {
    (void)ParmsGetCCType(b);
    (void)ParmsGetCodepage(b);
    (void)ParmsGetLinecount(b);
    (void)ParmsGetPaperWidth(b);
    Take(ParmsGetRecordDelimiter(b));
    Take(ParmsGetExtension(b));
    Take(ParmsGetPrintOptions(b));
    Take(ParmsGetHeaderValidationValue(b));
    Take(ParmsGetServerQEBPrintOptions(b));
    (void)ParmsGetNumFields(b);
    std::free(ParmsGetFields(b));
    (void)ParmsGetNumViews(b);
    std::free(ParmsGetViewNames(b));
    Take(ParmsGetDefaultViewName(b));
    (void)ParmsGetViewZoom(b, view);
    (void)ParmsGetViewBackgroundColor(b, view);
    std::free(ParmsGetViewFieldDisplayOrder(b, view));
    (void)ParmsGetPrtOptionsCopies(b);
    Take(ParmsGetPrtOptionsRecipientAttn(b));
    Take(ParmsGetPrtOptionsFrom(b, 1));
    long begin = 0, end = 0;
    ParmsGetPrtOptionsPageRange(b, &begin, &end, 1);
}

struct TextKey {
    ParmsRC (*set)(char*, size_t, const char*);
    char* (*get)(const char*);
    size_t limit;  // longest value the getter returns
};

const TextKey kTextKeys[] = {
    {ParmsSetExtension, ParmsGetExtension, 20},
    {ParmsSetPrintOptions, ParmsGetPrintOptions, 1024},
    {ParmsSetHeaderValidationValue, ParmsGetHeaderValidationValue, 8},
    {ParmsSetServerQEBPrintOptions, ParmsGetServerQEBPrintOptions, 1u << 20},
    {ParmsSetAfpToLineCommand, ParmsGetAfpToLineCommand, 1u << 20},
    {ParmsSetRecordDelimiter, ParmsGetRecordDelimiter, 16},
    {ParmsSetPrtOptionsRecipientAttn, ParmsGetPrtOptionsRecipientAttn, 1024},
    {ParmsSetPrtOptionsSenderSubject, ParmsGetPrtOptionsSenderSubject, 1024},
};

bool HasLineEnd(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (ParmsInit(nullptr, 850), true);
    (void)init;
    kelfuzz::Fields in(data, size, 4);
    const std::string value = kelfuzz::CText(in[1]);
    const std::string view = kelfuzz::CText(in[2]);
    const std::string text = kelfuzz::CText(in[3]);

    ReadAll(text.c_str(), view.c_str());

    // The buffer: the text, its NUL and a chosen spare room, exactly that long.
    const size_t spare = in.Flag(1) % 4 == 0 ? 0 : in.Flag(1);
    const size_t cap = text.size() + 1 + spare;
    std::vector<char> buf(cap, '\0');
    std::memcpy(buf.data(), text.data(), text.size());
    const std::vector<char> before = buf;
    const int number = static_cast<int>(in.Flag(2)) - 16;

    const unsigned pick = in.Flag(0) % (std::size(kTextKeys) + 3);
    ParmsRC rc;
    std::function<void()> check_read;
    if (pick < std::size(kTextKeys)) {
        const TextKey& k = kTextKeys[pick];
        rc = k.set(buf.data(), cap, value.c_str());
        check_read = [&] {
            const std::string got = Take(k.get(buf.data()));
            const std::string want = value.substr(0, k.limit);
            KELFUZZ_CHECK(got == want, "setter %u: read '%s', set '%s'", pick, got.c_str(), want.c_str());
        };
    } else if (pick == std::size(kTextKeys)) {
        rc = ParmsSetLinecount(buf.data(), cap, number);
        check_read = [&] {
            const int got = ParmsGetLinecount(buf.data());
            KELFUZZ_CHECK(got == number, "line count read %d, set %d", got, number);
        };
    } else if (pick == std::size(kTextKeys) + 1) {
        rc = ParmsSetViewZoom(buf.data(), cap, view.c_str(), number);
        check_read = [&] {
            const int got = ParmsGetViewZoom(buf.data(), view.c_str());
            KELFUZZ_CHECK(got == number, "zoom of '%s' read %d, set %d", view.c_str(), got, number);
        };
    } else {
        rc = ParmsSetPrtOptionsFrom(buf.data(), cap, number, value.c_str());
        check_read = [&] {
            const std::string got = Take(ParmsGetPrtOptionsFrom(buf.data(), number));
            const std::string want = value.substr(0, 1024);
            KELFUZZ_CHECK(got == want, "FROM_%d read '%s', set '%s'", number, got.c_str(), want.c_str());
        };
    }

    KELFUZZ_CHECK(std::memchr(buf.data(), '\0', cap) != nullptr, "setter %u left no NUL in the buffer", pick);
    if (rc != PARMS_RC_OKAY) {
        KELFUZZ_CHECK(buf == before, "setter %u refused (rc %d) but changed the text", pick, rc);
        return 0;
    }
    // Texts are cut to their longest value before they are written, so only that part must be clean.
    KELFUZZ_CHECK(pick >= std::size(kTextKeys) || !HasLineEnd(value.substr(0, kTextKeys[pick].limit)),
                  "setter %u accepted a value with CR or LF", pick);
    check_read();
    ReadAll(buf.data(), view.c_str());
    return 0;
}
