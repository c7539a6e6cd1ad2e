// Filling the inserts of a message text: text, inserts and buffer size from the input, the result
// compared with a plain reading of the rules; the insert count likewise.
//
// Input: flags \0 text \0 insert 1 \0 ... \0 insert 9.
//   flags[0]: bit 0 null insert array, bit 1 null text. flags[1], flags[2] bit 0: null inserts 1-9.
//   flags[3]: picks the buffer length.
#include <memory>
#include <string>

#include "kelfuzz.h"
#include "kelmsgs.h"

namespace {

constexpr size_t kBufLens[] = {0, 1, 2, 5, 32, 256, 4096, 65536};

// "%n$s" takes insert n (null: nothing), "%%" is one '%', any other byte stands as it is.
std::string Fill(const std::string& text, const char* const* inserts) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            i += 2;
        } else if (text[i] == '%' && i + 3 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
                   text[i + 2] == '$' && text[i + 3] == 's') {
            const char* ins = inserts != nullptr ? inserts[text[i + 1] - '1'] : nullptr;
            if (ins != nullptr) out += ins;
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

int Count(const std::string& text) {
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
            ++n;
            ++i;
        }
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 2 + ZABMSGS_MAX_INSERTS);
    const unsigned nulls = in.Flag(1) | (in.Flag(2) & 1u) << 8;
    const bool null_array = (in.Flag(0) & 1) != 0;
    const bool null_text = (in.Flag(0) & 2) != 0;
    const size_t buf_len = kBufLens[in.Flag(3) % std::size(kBufLens)];
    const std::string text = kelfuzz::CText(in[1]);

    std::string store[ZABMSGS_MAX_INSERTS];
    const char* inserts[ZABMSGS_MAX_INSERTS];
    for (int i = 0; i < ZABMSGS_MAX_INSERTS; ++i) {
        store[i] = kelfuzz::CText(in[2 + i]);
        inserts[i] = (nulls >> i & 1) != 0 ? nullptr : store[i].c_str();
    }

    const std::string want = null_text ? std::string() : Fill(text, null_array ? nullptr : inserts);
    // Exactly buf_len bytes, so that AddressSanitizer sees a write past the end.
    std::unique_ptr<char[]> buf(buf_len > 0 ? new char[buf_len] : nullptr);
    const int n = ZabMSGS_FormatString(buf.get(), buf_len, null_text ? nullptr : text.c_str(),
                                       null_array ? nullptr : inserts);
    KELFUZZ_CHECK(n == static_cast<int>(want.size()), "length %d, want %zu", n, want.size());
    if (buf_len > 0) {
        const std::string shown = want.substr(0, buf_len - 1);
        KELFUZZ_CHECK(shown == buf.get(), "'%s', want '%s'", buf.get(), shown.c_str());
    }

    const int count = ZabMSGS_GetNumberOfFormatInserts(null_text ? nullptr : text.c_str());
    KELFUZZ_CHECK(count == (null_text ? 0 : Count(text)), "%d inserts, want %d", count, Count(text));
    return 0;
}
