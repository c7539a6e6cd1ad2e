// Helpers of the local database tests: a tree with its table directory, a local server handle whose
// configuration names the tree, and table paths pointed at a directory without a start-up.
#ifndef KELDB_TESTUTIL_H
#define KELDB_TESTUTIL_H

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../../src/sadb/keldbp.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelprof.h"

namespace keldb_test {

using kel_test::ReadFile;
using kel_test::TempDir;
using kel_test::WriteFile;

struct ServerFree {
    void operator()(ZabServer* s) const {
        if (s == nullptr) return;
        ZabConnectLocal& l = s->con_info.u.local;
        if (l.pri_db != nullptr) {
            std::free(l.pri_db->setName);
            std::free(l.pri_db);
        }
        std::free(l.yb_cfg);
        std::free(s);
    }
};
using ServerPtr = std::unique_ptr<ZabServer, ServerFree>;

// A zeroed local server of instance "T" whose DIRECTORY setting is directory.
inline ServerPtr LocalServer(const std::string& directory) {
    ServerPtr s(static_cast<ZabServer*>(std::calloc(1, sizeof(ZabServer))));
    s->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    std::strcpy(s->instance_name, "T");
    char section[64];
    ZabCFG_GetSectionName("T", section, sizeof section);
    ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", directory.c_str(),
                                            &s->con_info.u.local.yb_cfg);
    return s;
}

// A tree below tmp: <tmp>/arch/table/system.tbl holding systemText; returns the root without '/'.
inline std::string MakeTree(const TempDir& tmp, const std::string& systemText) {
    std::string root = tmp / "arch";
    mkdir(root.c_str(), 0750);
    mkdir((root + "/table").c_str(), 0750);
    WriteFile(root + "/table/system.tbl", systemText);
    return root;
}

// Points the system and group tables at dir, as a start-up would for a tree whose table dir it is.
inline void UseTables(const std::string& dir) {
    systemTbl = dir + "/system.tbl";
    agTbl = dir + "/ag.tbl";
}

inline std::string Get(const char* section, const char* entry, const std::string& file) {
    return ZabDBP_GetValue(section, entry, file.c_str(), "<none>");
}

}  // namespace keldb_test

#endif
