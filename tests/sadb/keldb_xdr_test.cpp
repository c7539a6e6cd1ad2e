// Documents in index records: the 37-byte handle and the field values against hand-written big-endian
// bytes, and the lookup id with its bounds and refused parts.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "keldb_testutil.h"
#include "kelxdr.h"

namespace {

// Checks how index records are laid out by comparing encoded buffers with bytes written out by
// hand, then decoding the same buffers again. Buffers are filled with a marker byte first, so a
// write past the expected length is noticed. Both converters take an operation code: encode and
// decode move data, free changes nothing, and an unknown code returns 0. The lookup id tests apply
// the same idea to text, where a refused call must leave the buffer as it was.
std::string Bytes(const char* p, size_t n) {
    return std::string(p, n);
}

// The layout has no padding: 11 name bytes, four 4-byte numbers, two single characters, a 4-byte
// rid and two 2-byte node ids make 11 + 16 + 2 + 4 + 4 = 37.
TEST(XDRDocHandle, ThirtySevenBigEndianBytes) {
    ZabDocHandle h{};
    // Copies the terminator too, but only the 11 letters are part of the record.
    std::memcpy(h.name, "ABCDEFGHIJK", 12);
    h.off = 0x01020304;
    // The top bit is set, so a mistake in sign handling would change the value on its way back.
    h.len = 0xA0B0C0D0;
    h.comp_off = 5;
    h.comp_len = 0xFFFFFFFF;
    h.annot = 'Y';
    h.comp_type = 'O';
    // Negative numbers travel as two's complement, which makes -2 the bytes FF FF FF FE.
    h.rid = -2;
    h.pri_nid = 0x1234;
    h.sec_nid = -1;
    const unsigned char expect[37] = {
        'A',  'B',  'C',  'D',  'E', 'F', 'G', 'H', 'I', 'J', 'K',  // name
        0x01, 0x02, 0x03, 0x04,                                     // off
        0xA0, 0xB0, 0xC0, 0xD0,                                     // len
        0x00, 0x00, 0x00, 0x05,                                     // comp_off
        0xFF, 0xFF, 0xFF, 0xFF,                                     // comp_len
        'Y',  'O',                                                  // annot, comp_type
        0xFF, 0xFF, 0xFF, 0xFE,                                     // rid
        0x12, 0x34,                                                 // pri_nid
        0xFF, 0xFF,                                                 // sec_nid
    };
    char buf[40];
    std::memset(buf, 0x55, sizeof buf);
    ASSERT_EQ(ZabSADB_XDRDocHandle(&h, buf, ZABXDR_OP_ENCODE), 1);
    EXPECT_EQ(Bytes(buf, 37), Bytes(reinterpret_cast<const char*>(expect), 37));
    EXPECT_EQ(static_cast<unsigned char>(buf[37]), 0x55) << "nothing past byte 36";

    ZabDocHandle d{};
    // A marker in the byte that the record does not carry; decoding must leave it alone and so
    // adds no terminator to the name.
    d.name[11] = '#';
    char extra[] = "x";
    // Set to a real pointer because decoding has to reset it to null; the record holds no such
    // field.
    d.extra_info = extra;
    ASSERT_EQ(ZabSADB_XDRDocHandle(&d, buf, ZABXDR_OP_DECODE), 1);
    EXPECT_EQ(std::string(d.name, 11), "ABCDEFGHIJK");
    EXPECT_EQ(d.name[11], '#') << "the twelfth byte stays";
    EXPECT_EQ(d.off, h.off);
    EXPECT_EQ(d.len, h.len);
    EXPECT_EQ(d.comp_off, h.comp_off);
    EXPECT_EQ(d.comp_len, h.comp_len);
    EXPECT_EQ(d.annot, 'Y');
    EXPECT_EQ(d.comp_type, 'O');
    EXPECT_EQ(d.rid, -2);
    EXPECT_EQ(d.pri_nid, 0x1234);
    EXPECT_EQ(d.sec_nid, -1);
    EXPECT_EQ(d.extra_info, nullptr);

    ZabDocHandle before = d;
    EXPECT_EQ(ZabSADB_XDRDocHandle(&d, buf, ZABXDR_OP_FREE), 1);
    // Freeing must not clear or alter the handle, which owns nothing that came from the record.
    EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);
    EXPECT_EQ(ZabSADB_XDRDocHandle(&d, buf, 3), 0);
}

// The type letter decides both which member is used and how many bytes are written: 8 for 'B' and
// 'D', 4 for 'I' and 2 for 'N'. For example, -300 is 0xFED4 in 16 bits and is stored as FE D4.
TEST(XDRField, NumbersBigEndianByType) {
    struct Case {
        ZabFieldType type;
        ZabField value;
        // The length is given explicitly because the bytes of 1.5 contain zeros, which would
        // otherwise end the string early.
        std::string bytes;
    } cases[] = {
        {'B', ZabField{.b = -2}, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8)},
        {'D', ZabField{.d = 1.5}, std::string("\x3F\xF8\x00\x00\x00\x00\x00\x00", 8)},
        {'I', ZabField{.i = 0x01020304}, std::string("\x01\x02\x03\x04", 4)},
        {'N', ZabField{.n = -300}, std::string("\xFE\xD4", 2)},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 0x55, sizeof buf);
        ZabField v = c.value;
        ASSERT_EQ(ZabSADB_XDRField(&v, buf, ZABXDR_OP_ENCODE, c.type, 0), 1) << c.type;
        EXPECT_EQ(Bytes(buf, c.bytes.size()), c.bytes) << c.type;
        EXPECT_EQ(static_cast<unsigned char>(buf[c.bytes.size()]), 0x55) << c.type;
        ZabField back{};
        ASSERT_EQ(ZabSADB_XDRField(&back, buf, ZABXDR_OP_DECODE, c.type, 0), 1) << c.type;
        // Compares just the bytes that this type uses, in the machine's own order, so the decode
        // has to undo the big-endian form.
        EXPECT_EQ(std::memcmp(&back, &c.value, c.bytes.size()), 0) << c.type;
    }
}

// A string field of length 5 takes six bytes: the text cut or padded with blanks to five, then a
// zero byte. "abcdefg" is stored as "abcde" and "ab" gets three blanks.
TEST(XDRField, StringsPaddedAndCopiedWithoutTerminator) {
    struct Case {
        const char* value;
        std::string bytes;
    } cases[] = {
        {"abcdefg", std::string("abcde\0", 6)},
        {"ab", std::string("ab   \0", 6)},
        {"", std::string("     \0", 6)},
    };
    for (const Case& c : cases) {
        char buf[8];
        std::memset(buf, 0x55, sizeof buf);
        char text[16];
        std::strcpy(text, c.value);
        ZabField v{.str = text};
        ASSERT_EQ(ZabSADB_XDRField(&v, buf, ZABXDR_OP_ENCODE, 'S', 5), 1) << c.value;
        EXPECT_EQ(Bytes(buf, 6), c.bytes) << c.value;
        EXPECT_EQ(static_cast<unsigned char>(buf[6]), 0x55) << c.value;
    }
    // Prefilled so that the test can see exactly which bytes the decode overwrites. A caller who
    // needs a C string has to terminate it.
    char target[8] = "zzzzzzz";
    ZabField v{.str = target};
    ASSERT_EQ(ZabSADB_XDRField(&v, const_cast<char*>("ab   \0"), ZABXDR_OP_DECODE, 'S', 5), 1);
    EXPECT_EQ(std::string(target, 7), "ab   zz") << "five bytes copied, no terminator added";

    // Decoding copies into memory supplied by the caller, so a null target is refused.
    ZabField none{.str = nullptr};
    char buf[8];
    EXPECT_EQ(ZabSADB_XDRField(&none, buf, ZABXDR_OP_DECODE, 'S', 5), 0);
    // Letters without an index form move nothing and succeed; the free direction does nothing.
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(ZabSADB_XDRField(&v, buf, ZABXDR_OP_ENCODE, 'T', 5), 1);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x55);
    EXPECT_EQ(ZabSADB_XDRField(&v, buf, ZABXDR_OP_FREE, 'S', 5), 1);
    // An unknown operation fails even for a valid type, unlike an unsupported type letter, which
    // succeeds.
    EXPECT_EQ(ZabSADB_XDRField(&v, buf, 7, 'S', 5), 0);
}

// The parts are joined by '|', and a null or empty last part is left out together with its bar.
TEST(LookupId, FormatAndBounds) {
    char buf[300];
    ASSERT_EQ(ZabDBP_CreateLookupId(buf, sizeof buf, 5012, "1FAA", 0, 4096, 0, 777, "ARCH01"), ZABCS_OKAY);
    EXPECT_STREQ(buf, "5012|1FAA|0|4096|0|777|ARCH01");
    // 4294967295 is the largest unsigned 32-bit number; it would appear as -1 if it were formatted
    // as signed.
    ASSERT_EQ(ZabDBP_CreateLookupId(buf, sizeof buf, 7, "2FAB", 4294967295u, 1, 2, 3, nullptr), ZABCS_OKAY);
    EXPECT_STREQ(buf, "7|2FAB|4294967295|1|2|3");
    ASSERT_EQ(ZabDBP_CreateLookupId(buf, sizeof buf, 7, "2FAB", 0, 1, 2, 3, ""), ZABCS_OKAY);
    EXPECT_STREQ(buf, "7|2FAB|0|1|2|3");

    // 40 characters need a 41st byte for the terminator.
    std::string name(40 - std::string("1||0|0|0|0").size(), 'N');
    // The fixed part "1||0|0|0|0" has 10 characters, so the name is 30 letters long and the id
    // exactly 40.
    char small[41];
    std::memset(small, '#', sizeof small);
    // The length is checked before anything is written, so a buffer one byte too small does not
    // receive a shortened id.
    EXPECT_EQ(ZabDBP_CreateLookupId(small, 40, 1, name.c_str(), 0, 0, 0, 0, nullptr), ZABCS_FAILED);
    EXPECT_EQ(small[0], '#') << "buffer untouched";
    ASSERT_EQ(ZabDBP_CreateLookupId(small, 41, 1, name.c_str(), 0, 0, 0, 0, nullptr), ZABCS_OKAY);
    EXPECT_EQ(std::strlen(small), 40u);

    // The id would have 260 characters and would fit the 300-byte buffer, so the refusal shows a
    // limit that does not depend on the buffer size.
    std::string longName(250, 'N');
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(ZabDBP_CreateLookupId(buf, sizeof buf, 1, longName.c_str(), 0, 0, 0, 0, nullptr), ZABCS_FAILED);
    EXPECT_EQ(buf[0], '#');

    // Parts that would change which section the id names are refused.
    for (const char* bad : {"a|b", "a]b", "a[b", "a\nb"}) {
        // The bad text is tried once as the document name and once as the last part, since both
        // end up in the id.
        EXPECT_EQ(ZabDBP_CreateLookupId(buf, sizeof buf, 1, bad, 0, 0, 0, 0, "V"), ZABCS_FAILED) << bad;
        EXPECT_EQ(ZabDBP_CreateLookupId(buf, sizeof buf, 1, "D", 0, 0, 0, 0, bad), ZABCS_FAILED) << bad;
    }
    EXPECT_EQ(buf[0], '#');
}

}  // namespace
