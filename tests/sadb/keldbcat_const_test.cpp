// The fixed answers: each code with null records, and no table file touched.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "keldbcat_agtest.h"

namespace {

using keldbcat_test::ReadFile;
using keldbcat_test::WriteFile;

// Calls a row of catalog functions through one table of cases and compares each result with its
// fixed code. Two table files are filled first, and afterwards their contents and the number of
// files in the directory must be unchanged. A call that wrote a key or created another table would
// be caught by one of those two checks.
class FixedAnswers : public keldbcat_test::Tables {};

TEST_F(FixedAnswers, EveryEntryPointGivesItsCodeAndTouchesNothing) {
    // The tables hold a group and a system id, so an answer such as ZABCS_NOT_EXIST for group 5
    // does not come from empty tables.
    WriteFile(agTbl, "[APPLICATION_GROUPS]\r\nAPPLICATION_GROUPS=5\r\n");
    WriteFile(systemTbl, "[SYSTEM]\r\nID=41\r\n");
    const std::string ag = ReadFile(agTbl), sys = ReadFile(systemTbl);
    // The lambdas below copy this local pointer. Capturing the member itself would need the test
    // object.
    ZabServer* s = srvr;
    // The code does not follow from the kind of call, so a new row needs its own value.
    // LoadQueryNext and PrinterQueryNext fail, for example, while UserGroupIdQueryNext answers
    // ZABCS_NOT_EXIST, and the UserGroupId writers report success.
    struct Case {
        const char* name;
        // The calls take different arguments, so each is wrapped in a function without parameters
        // and runs only in the loop.
        std::function<ZabCS()> call;
        ZabCS rc;
    } cases[] = {
        {"LoadAdd", [s] { return ZabDB_LoadAdd(s, nullptr); }, ZABCS_FAILED},
        {"LoadDelete", [s] { return ZabDB_LoadDelete(s, nullptr); }, ZABCS_NOT_EXIST},
        {"LoadQuery", [s] { return ZabDB_LoadQuery(s, 5, 0, nullptr); }, ZABCS_NOT_EXIST},
        {"LoadQueryNext", [s] { return ZabDB_LoadQueryNext(s, nullptr); }, ZABCS_FAILED},
        {"PrinterAdd", [s] { return ZabDB_PrinterAdd(s, nullptr); }, ZABCS_FAILED},
        {"PrinterDelete", [s] { return ZabDB_PrinterDelete(s, 3); }, ZABCS_NOT_EXIST},
        {"PrinterUpdate", [s] { return ZabDB_PrinterUpdate(s, nullptr); }, ZABCS_FAILED},
        {"PrinterQuery", [s] { return ZabDB_PrinterQuery(s, nullptr); }, ZABCS_NOT_EXIST},
        {"PrinterQueryNext", [s] { return ZabDB_PrinterQueryNext(s, nullptr); }, ZABCS_FAILED},
        {"PrinterIdAdd", [s] { return ZabDB_PrinterIdAdd(s, nullptr, 7); }, ZABCS_FAILED},
        {"PrinterIdDelete", [s] { return ZabDB_PrinterIdDelete(s, nullptr, 7); }, ZABCS_NOT_EXIST},
        {"PrinterIdQuery", [s] { return ZabDB_PrinterIdQuery(s, nullptr, nullptr, nullptr); },
         ZABCS_NOT_EXIST},
        {"PrinterIdQueryNext", [s] { return ZabDB_PrinterIdQueryNext(s, nullptr); }, ZABCS_FAILED},
        {"PrinterOptionsAdd", [s] { return ZabDB_PrinterOptionsAdd(s, nullptr); }, ZABCS_FAILED},
        {"PrinterOptionsDelete", [s] { return ZabDB_PrinterOptionsDelete(s, 7, nullptr); }, ZABCS_NOT_EXIST},
        {"PrinterOptionsQuery", [s] { return ZabDB_PrinterOptionsQuery(s, "IN (7)", nullptr); },
         ZABCS_NOT_EXIST},
        {"PrinterOptionsQueryNext", [s] { return ZabDB_PrinterOptionsQueryNext(s, nullptr); }, ZABCS_FAILED},
        {"PrinterOptionsUpdate", [s] { return ZabDB_PrinterOptionsUpdate(s, nullptr); }, ZABCS_FAILED},
        {"SegmentImpExp", [s] { return ZabDB_SegmentImpExp(s, nullptr, nullptr, "/tmp/x", 1); },
         ZABCS_FAILED},
        {"SegmentMaint", [s] { return ZabDB_SegmentMaint(s, nullptr, nullptr, 0xFFFFFFFFu); }, ZABCS_FAILED},
        {"UserDeletePrinter", [s] { return ZabDB_UserDeletePrinter(s, 3); }, ZABCS_FAILED},
        {"UserGroupIdAdd", [s] { return ZabDB_UserGroupIdAdd(s, nullptr); }, ZABCS_OKAY},
        {"UserGroupIdDelete", [s] { return ZabDB_UserGroupIdDelete(s, nullptr); }, ZABCS_OKAY},
        {"UserGroupIdUpdate", [s] { return ZabDB_UserGroupIdUpdate(s, nullptr); }, ZABCS_OKAY},
        {"UserGroupIdQuery", [s] { return ZabDB_UserGroupIdQuery(s, 7, "IN (7)", nullptr); },
         ZABCS_NOT_EXIST},
        {"UserGroupIdQueryNext", [s] { return ZabDB_UserGroupIdQueryNext(s, nullptr); }, ZABCS_NOT_EXIST},
    };
    // A wrong code is reported with its case name and the loop goes on, so one run shows all the
    // mismatches.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.rc) << c.name;
    EXPECT_EQ(ReadFile(agTbl), ag);
    EXPECT_EQ(ReadFile(systemTbl), sys);
    size_t files = 0;
    // Each regular file adds 1. The two expected are the group and system tables written above,
    // and a file in a subdirectory would not be counted.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

}  // namespace
