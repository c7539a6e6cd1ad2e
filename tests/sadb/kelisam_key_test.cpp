// Key forms of the indexed-file engine: byte-wise order of the forms against the values' order.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../../src/sadb/kelisam.h"

namespace {

// Converts numbers and byte strings with ZabISAM_KeyForm and checks that the resulting bytes sort
// as the values do. Form converts one value into a string of the value's own size, and
// ExpectAscending compares the forms of neighbours in an ascending list. The comparison works
// because std::string orders its chars as unsigned bytes, so 0x80 sorts above 0x7f. Further tests
// pin exact bytes, values that must share one key, conversion in place and refused arguments.
template <typename T>
std::string Form(int mode, T v) {
    std::string key(sizeof v, '\0');
    EXPECT_EQ(ZabISAM_KeyForm(mode, &v, sizeof v, reinterpret_cast<unsigned char*>(key.data())),
              ZABISAM_OKAY);
    return key;
}

// Each list is in ascending order; the forms must ascend the same way (unsigned byte order).
template <typename T>
void ExpectAscending(int mode, const std::vector<T>& values) {
    // Neighbours are enough because the order is transitive. The strict comparison also shows that
    // two different values never share a form within a list.
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_LT(Form(mode, values[i - 1]), Form(mode, values[i])) << "at " << i;
}

TEST(KelIsamKey, IntegersOfEveryWidthKeepTheirOrder) {
    ExpectAscending<int8_t>(ZABISAM_KEY_INTEGER, {INT8_MIN, -1, 0, 1, INT8_MAX});
    // 255 and 256 catch a wrong byte order: their forms are 80 FF and 81 00, whereas low byte
    // first would put 256 below 255.
    ExpectAscending<int16_t>(ZABISAM_KEY_INTEGER, {INT16_MIN, -256, -1, 0, 1, 255, 256, INT16_MAX});
    ExpectAscending<int32_t>(ZABISAM_KEY_INTEGER, {INT32_MIN, -65536, -1, 0, 1, 65535, 16777216, INT32_MAX});
    ExpectAscending<int64_t>(ZABISAM_KEY_INTEGER,
                             {INT64_MIN, -(int64_t{1} << 32), -1, 0, 1, int64_t{1} << 40, INT64_MAX});
    // Big-endian with the sign bit turned over.
    EXPECT_EQ(Form<int32_t>(ZABISAM_KEY_INTEGER, 0), std::string("\x80\x00\x00\x00", 4));
    EXPECT_EQ(Form<int32_t>(ZABISAM_KEY_INTEGER, -1), std::string("\x7f\xff\xff\xff", 4));
    // The top byte 0x12 becomes 0x92 once its high bit is flipped, and 0x34 follows unchanged.
    EXPECT_EQ(Form<int16_t>(ZABISAM_KEY_INTEGER, 0x1234), std::string("\x92\x34", 2));
}

TEST(KelIsamKey, DoublesKeepTheirOrderAndBothZerosAreOneKey) {
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Negative zero is left out of this list because it shares the key of 0.0 and would fail the
    // strict comparison.
    ExpectAscending<double>(ZABISAM_KEY_DOUBLE, {-inf, -DBL_MAX, -1.5, -1.0, -DBL_MIN, -tiny, 0.0, tiny,
                                                 DBL_MIN, 1.0, 1.5, 1e300, DBL_MAX, inf});
    EXPECT_EQ(Form(ZABISAM_KEY_DOUBLE, -0.0), Form(ZABISAM_KEY_DOUBLE, 0.0));
    // Every NaN is one key, above +inf.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Form(ZABISAM_KEY_DOUBLE, nan), Form(ZABISAM_KEY_DOUBLE, -nan));
    EXPECT_GT(Form(ZABISAM_KEY_DOUBLE, nan), Form(ZABISAM_KEY_DOUBLE, inf));
}

TEST(KelIsamKey, BytesStayAsTheyAreAndMayBeConvertedInPlace) {
    unsigned char buf[6] = {'a', 'b', ' ', 0xE9, 0x00, 0xFF};
    unsigned char key[6];
    ASSERT_EQ(ZabISAM_KeyForm(ZABISAM_KEY_BYTES, buf, sizeof buf, key), ZABISAM_OKAY);
    EXPECT_EQ(std::memcmp(buf, key, sizeof buf), 0);
    // As 32 bits, -5 is FFFFFFFB, and flipping the sign bit gives 7FFFFFFB. Source and target are
    // the same four bytes here, so the conversion must not overwrite input that it still needs.
    int32_t v = -5;
    auto* p = reinterpret_cast<unsigned char*>(&v);
    ASSERT_EQ(ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, p, 4, p), ZABISAM_OKAY);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 4), std::string("\x7f\xff\xff\xfb", 4));
}

TEST(KelIsamKey, BadModesAndLengthsAreRefused) {
    unsigned char v[8] = {}, key[8];
    struct {
        int mode;
        const void* value;
        size_t length;
    } cases[] = {
        {7, v, 4},                        // unknown mode
        {ZABISAM_KEY_INTEGER, v, 3},      // no such integer width
        {ZABISAM_KEY_DOUBLE, v, 4},       // a double is 8 bytes
        {ZABISAM_KEY_BYTES, v, 0},        // nothing to convert
        {ZABISAM_KEY_BYTES, nullptr, 4},  // no value
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZabISAM_KeyForm(c.mode, c.value, c.length, key), ZABISAM_ERR_ARGUMENT)
            << c.mode << "/" << c.length;
}

}  // namespace
