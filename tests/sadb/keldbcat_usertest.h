// Helpers of the user, storage, resource, segment and application catalog tests: every table path
// and the index, view and load directories pointed below one fresh directory.
#ifndef KELDBCAT_USERTEST_H
#define KELDBCAT_USERTEST_H

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "keldbcat_agtest.h"

namespace keldbcat_test {

class Catalog : public Tables {
  protected:
    void SetUp() override {
        Tables::SetUp();
        for (auto& [path, name] : More()) *path = tableDir + name + ".tbl";
        root = tmp.path() + "/";
        indexDir = root + "index/";
        viewDir = fixedViewDir = root + "view/";
        loadDir = root + "load/";
    }
    void TearDown() override {
        for (auto& [path, name] : More()) path->clear();
        indexDir.clear();
        viewDir.clear();
        fixedViewDir.clear();
        loadDir.clear();
        Tables::TearDown();
    }
    static std::vector<std::pair<std::string*, const char*>> More() {
        return {{&userTbl, "user"}, {&groupTbl, "group"}, {&ssTbl, "ss"},        {&snodeTbl, "snode"},
                {&resTbl, "res"},   {&segTbl, "seg"},     {&appusrTbl, "appusr"}};
    }
    static int Mode(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }
    std::string root;  // the tree's root, ending in '/'
};

}  // namespace keldbcat_test

#endif
