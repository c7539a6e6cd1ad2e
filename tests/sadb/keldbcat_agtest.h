// Helpers of the application-group and folder catalog tests: the catalog tables pointed at a fresh
// directory, record release, and table reads.
#ifndef KELDBCAT_AGTEST_H
#define KELDBCAT_AGTEST_H

#include <string>

#include <gtest/gtest.h>

#include "../../src/sadb/keldbp.h"
#include "kel_testutil.h"
#include "keldbcat.h"
#include "kelxdr.h"
#include "kelxdrcs.h"

namespace keldbcat_test {

using kel_test::ReadFile;
using kel_test::TempDir;
using kel_test::WriteFile;

// Points every table path of the catalog at a fresh directory, as a start-up would.
class Tables : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        const std::string d = tmp.path() + "/";
        tableDir = d;
        for (auto& [path, name] : Paths()) *path = d + name + ".tbl";
    }
    void TearDown() override {
        tableDir.clear();
        for (auto& [path, name] : Paths()) path->clear();
    }
    static std::vector<std::pair<std::string*, const char*>> Paths() {
        return {{&agTbl, "ag"},
                {&agfldTbl, "agfld"},
                {&agfldalTbl, "agfldal"},
                {&agpermsTbl, "agperms"},
                {&folTbl, "fol"},
                {&folfldTbl, "folfld"},
                {&folfldusTbl, "folfldus"},
                {&folpermsTbl, "folperms"},
                {&ag2folTbl, "ag2fol"},
                {&folagappTbl, "folagapp"},
                {&appTbl, "app"},
                {&systemTbl, "system"}};
    }
    // The value of a key, "<none>" when missing.
    static std::string Get(const std::string& section, const char* entry, const std::string& file) {
        return ZabDBP_GetValue(section.c_str(), entry, file.c_str(), "<none>");
    }
    TempDir tmp{"keldbcat"};
    ZabServer* srvr = nullptr;  // the catalog does not look at the server
};

inline void FreeGroup(ZabApplGroup* ag) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, ag);
}
inline void FreeFolder(ZabFolder* f) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabFolder>, f);
}

}  // namespace keldbcat_test

#endif
