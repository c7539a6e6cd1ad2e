// Load ids and storage-node id pairs read into their records, as the C library reads numbers.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kelcsload.h"

namespace {

TEST(LoadIdTest, WellFormedIdsFillTheRecord) {
    const struct {
        const char* text;
        ZabAgid agid;
        ZabNid pri, sec;
        const char* name;
        ZabDateType start, stop;
    } cases[] = {
        {"12-1-0-abc-100-200", 12, 1, 0, "ABC", 100, 200},
        {"5-3-4-ABCDEFGHIJK-1--2", 5, 3, 4, "ABCDEFGHIJK", 1, -2},     // 11 characters, a negative stop
        {" +7- 2-3-x1y-0-99999999999", 7, 2, 3, "X1Y", 0, INT32_MAX},  // blanks, sign, a held value
        {"-4-0-0-n-5-6", -4, 0, 0, "N", 5, 6},
    };
    for (const auto& c : cases) {
        ZabLoad load{};
        load.exp_date = 777;
        ASSERT_EQ(ZabCSL_ParseLoadId(c.text, &load), ZABCS_OKAY) << c.text;
        EXPECT_EQ(load.agid, c.agid) << c.text;
        EXPECT_EQ(load.pri_nid, c.pri) << c.text;
        EXPECT_EQ(load.sec_nid, c.sec) << c.text;
        EXPECT_STREQ(load.name, c.name) << c.text;
        EXPECT_EQ(load.start, c.start) << c.text;
        EXPECT_EQ(load.stop, c.stop) << c.text;
        EXPECT_EQ(load.exp_date, 777) << c.text;
    }
}

TEST(LoadIdTest, MalformedIdsAreRefused) {
    const char* bad[] = {
        "12-1-0-ABCDEFGHIJKL-100-200",  // a name of 12 characters
        "12-1-0--100-200",              // an empty name
        "12-1-0-abc-100-200x",          // something after the stop value
        "12-1-0-abc-100-200-",          //
        "12-1-0-abc-100",               // a missing field
        "12-1-0-abc",                   //
        "12 1-0-abc-100-200",           // the group id not followed by '-'
        "12-(-1)-0-abc-1-2",            //
        "12--1-0-abc-1-2",              // a negative node id
        "12-1--3-abc-1-2",              //
        "12-32768-0-abc-1-2",           // negative in 16 bits
        "12-0-40000-abc-1-2",           //
        "",                             //
    };
    for (const char* text : bad) {
        ZabLoad load{};
        EXPECT_EQ(ZabCSL_ParseLoadId(text, &load), ZABCS_FAILED) << text;
    }
    // The fields read before the failure stay written.
    ZabLoad load{};
    EXPECT_EQ(ZabCSL_ParseLoadId("9-2-3-toolongname12-1-2", &load), ZABCS_FAILED);
    EXPECT_EQ(load.agid, 9);
    EXPECT_EQ(load.pri_nid, 2);
    EXPECT_EQ(load.sec_nid, 3);
    EXPECT_EQ(load.name[0], '\0');
}

TEST(NodeIdPairTest, EndPointerDecidesWhatMayFollow) {
    ZabNid pri = -1, sec = -1;
    EXPECT_EQ(ZabCSL_ParseSNodeId("3-4", nullptr, &pri, &sec), ZABCS_OKAY);
    EXPECT_EQ(pri, 3);
    EXPECT_EQ(sec, 4);
    EXPECT_EQ(ZabCSL_ParseSNodeId("3-4-", nullptr, &pri, &sec), ZABCS_FAILED);
    const char text[] = "3-4-";
    char* end = nullptr;
    EXPECT_EQ(ZabCSL_ParseSNodeId(text, &end, &pri, &sec), ZABCS_OKAY);
    EXPECT_EQ(end, text + 3);
    end = nullptr;
    EXPECT_EQ(ZabCSL_ParseSNodeId("3-4", &end, &pri, &sec), ZABCS_FAILED);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(ZabCSL_ParseSNodeId("3", nullptr, &pri, &sec), ZABCS_FAILED);
    EXPECT_EQ(ZabCSL_ParseSNodeId("65539-1", nullptr, &pri, &sec), ZABCS_OKAY);  // the low 16 bits
    EXPECT_EQ(pri, 3);
    EXPECT_EQ(ZabCSL_ParseSNodeId("1-32768", nullptr, &pri, &sec), ZABCS_FAILED);
    EXPECT_EQ(ZabCSL_ParseSNodeId("-1-2", nullptr, &pri, &sec), ZABCS_FAILED);
}

}  // namespace
