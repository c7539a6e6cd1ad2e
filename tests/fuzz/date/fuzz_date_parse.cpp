// Date parsing of arbitrary texts with arbitrary formats, or formats built from the input's choice
// of pieces (every letter among them), under each qualifier, through the built-in table or a table
// of names made from the input's bytes (fields without their NUL, formats that name each other).
// A parse fails and leaves its results alone, or gives a span of real values whose earliest end
// reads back to itself; formatting with the same table and format stays in its buffer.
//
// Input: flags \0 format \0 text \0 table bytes.
//   flags[0]: qualifier 'D' 'T' 'C' 'Z' (bits 0-1; with bit 2 set the raw byte flags[1] instead),
//             bit 3 the format is built from pieces, bit 4 a null format, bit 5 install the table
//             made of the table bytes (laid over the built-in table's image).
//   flags[2..9]: a value to format with the same format and table.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "date/datefuzz.h"
#include "kelfuzz.h"
#include "keldate.h"

namespace {

const ZabDateInfo kEnglish = datefuzz::EnglishTable();

// The earliest value of a span, written to the second and read back, is itself.
void CheckReadsBack(ZabDateType v, ZabDateQual qual) {
    const char* fmt = qual == 'T' ? "%H%M%S" : qual == 'D' ? "%Y%m%d" : "%Y%m%d%H%M%S";
    char text[ZABDATE_STRING_SIZE];
    KELFUZZ_CHECK(ZabDate_DateToString(text, v, fmt, qual) != nullptr, "%c %lld cannot be written", qual,
                  static_cast<long long>(v));
    ZabDateType lo = -7;
    ZabDateType hi = -7;
    KELFUZZ_CHECK(ZabDate_StringToDate(text, fmt, qual, &lo, &hi) == 0, "'%s' does not read back", text);
    // An epoch value of a repeated hour may come back as the other one.
    const ZabDateType slack = qual == 'Z' ? 3600 : 0;
    KELFUZZ_CHECK(lo == hi && lo >= v - slack && lo <= v + slack, "'%s' as %c reads back as %lld, was %lld",
                  text, qual, static_cast<long long>(lo), static_cast<long long>(v));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    datefuzz::FixZone();
    setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 4);
    const unsigned flags = in.Flag(0);
    const ZabDateQual qual = (flags & 4) != 0 ? static_cast<ZabDateQual>(in.Flag(1)) : "DTCZ"[flags & 3];
    const std::string fmtText = (flags & 8) != 0 ? datefuzz::BuildFormat(in[1]) : kelfuzz::CText(in[1]);
    const char* fmt = (flags & 16) != 0 ? nullptr : fmtText.c_str();
    const std::string text = kelfuzz::CText(in[2]);

    // The table on the heap at its exact size, so that a read past a field without its NUL is seen.
    std::unique_ptr<ZabDateInfo> table;
    if ((flags & 32) != 0) {
        table.reset(new ZabDateInfo(kEnglish));
        std::memcpy(table.get(), in[3].data(), std::min(in[3].size(), sizeof(ZabDateInfo)));
        ZabDate_SetInfo(table.get());
    }

    ZabDateType lo = -7;
    ZabDateType hi = -7;
    const int rc = ZabDate_StringToDate(text.c_str(), fmt, qual, &lo, &hi);
    KELFUZZ_CHECK(rc == 0 || rc == -1, "result %d", rc);
    if (rc != 0) {
        KELFUZZ_CHECK(lo == -7 && hi == -7, "a failed parse changed its results");
    } else {
        KELFUZZ_CHECK(qual == 'D' || qual == 'T' || qual == 'C' || qual == 'Z', "qualifier %u parsed", qual);
        switch (qual) {
            case 'D':
                KELFUZZ_CHECK(lo >= 1 && lo <= hi && hi <= 2932897, "days %lld..%lld", (long long)lo,
                              (long long)hi);
                break;
            case 'T':
                KELFUZZ_CHECK(lo >= 0 && lo <= hi && hi <= 28799, "times %lld..%lld", (long long)lo,
                              (long long)hi);
                break;
            case 'C':
                KELFUZZ_CHECK(lo >= 0 && lo <= hi && hi <= 253402300799, "wall %lld..%lld", (long long)lo,
                              (long long)hi);
                break;
            default:
                KELFUZZ_CHECK(lo <= hi + 3600 && lo >= -86400 && hi <= 253402300799 + 86400,
                              "epoch %lld..%lld", (long long)lo, (long long)hi);
                break;
        }
        CheckReadsBack(lo, qual);
        CheckReadsBack(hi, qual);
    }

    // Formatting with the same table and format stays inside the result buffer.
    uint64_t raw = 0;
    for (size_t i = 2; i < 10; ++i) raw = (raw << 8) | in.Flag(i);
    std::unique_ptr<char[]> out(new char[ZABDATE_STRING_SIZE]);
    const char* s = ZabDate_DateToString(out.get(), static_cast<ZabDateType>(raw), fmt, qual);
    if (s != nullptr) KELFUZZ_CHECK(std::strlen(s) < ZABDATE_STRING_SIZE, "result too long");
    if (rc == 0) {
        s = ZabDate_DateToString(out.get(), lo, fmt, qual);
        if (s != nullptr) KELFUZZ_CHECK(std::strlen(s) < ZABDATE_STRING_SIZE, "result too long");
    }
    const ZabDateQual quals[] = {'D', 'T', 'C', 'Z', qual};
    for (ZabDateQual q : quals) {
        char buf[ZABDATE_FMT_SIZE];
        KELFUZZ_CHECK(std::strlen(ZabDate_GetDefaultFormat(buf, q)) < ZABDATE_FMT_SIZE,
                      "default format too long");
        KELFUZZ_CHECK(std::strlen(ZabDate_GetDefaultFormat(nullptr, q)) < ZABDATE_FMT_SIZE,
                      "default format too long");
    }
    ZabDate_SetInfo(nullptr);
    return 0;
}
