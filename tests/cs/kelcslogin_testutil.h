// Helpers of the session and system-parameter tests: the scripted archive server (the Python peer
// tests/cs/peer/xport_peer.py) as a child process, a remote handle pointed at it, and a local
// server over a small catalog tree written by the test.
#ifndef KELCSLOGIN_TESTUTIL_H
#define KELCSLOGIN_TESTUTIL_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cs/peer/kelpeer.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcs.h"
#include "kelcsmsg.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"
#include "kelxdrcs.h"
#include "kelxport.h"

extern char** environ;

namespace kelcslogin_test {

// The scripted archive server tests/cs/peer/xport_peer.py.
class Peer : public kelpeer::ScriptPeer {
  public:
    Peer(const std::string& scenario, const std::vector<std::string>& args)
        : ScriptPeer(kelpeer::Script("xport_peer.py"), scenario, args) {}
};

// Releases what a session left on a handle, and the local parts a handle owns.
inline void ReleaseHandle(ZabServer* s) {
    if (s->sec_id != nullptr) {
        std::free(s->sec_id->ids);
        std::free(s->sec_id);
        s->sec_id = nullptr;
    }
    std::free(s->system);
    s->system = nullptr;
    if (s->con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        std::free(s->con_info.u.local.yb_cfg);
        s->con_info.u.local.yb_cfg = nullptr;
    }
}

// A remote handle for the peer on port.
inline void RemoteHandle(ZabServer* s, int port, ZabIconvStartupHandle startup) {
    std::memset(s, 0, sizeof *s);
    std::strcpy(s->name, "ARCHIVE");
    s->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    std::strcpy(s->con_info.u.net.hostname, "127.0.0.1");
    s->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(port);
    s->os_clnt = {ZAB_OS_LINUX, 819};
    s->iconv_startup_hndl = startup;
}

// A local server of instance "T" over the tree at root (ending in '/'), running as this process.
inline void LocalHandle(ZabServer* s, const std::string& root) {
    std::memset(s, 0, sizeof *s);
    std::strcpy(s->name, "LOCAL");
    std::strcpy(s->instance_name, "T");
    s->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    s->con_info.u.local.uid = geteuid();
    s->con_info.u.local.gid = getegid();
    std::strcpy(s->con_info.u.local.clnt_id, "client-7");
    s->os_srvr = {ZAB_OS_LINUX, 819};
    char section[64];
    ZabCFG_GetSectionName("T", section, sizeof section);
    ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", root.c_str(), &s->con_info.u.local.yb_cfg);
}

// A catalog tree below tmp: the table directory with the system table (code page, id and CD id
// counters); returns the root ending in '/'.
inline std::string MakeTree(const kel_test::TempDir& tmp) {
    const std::string root = tmp / "arch/";
    mkdir(root.c_str(), 0750);
    mkdir((root + "table").c_str(), 0750);
    kel_test::WriteFile(root + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
    return root;
}

// Runs fill between a start and a stop of the local database of a handle made for root.
template <typename Fill>
ZabCS Seed(const std::string& root, Fill&& fill) {
    ZabServer s;
    LocalHandle(&s, root);
    ZabCS rc = ZabDB_Startup(&s);
    if (rc == ZABCS_OKAY) {
        rc = fill(&s);
        ZabDB_Shutdown(&s);
    }
    ReleaseHandle(&s);
    return rc;
}

}  // namespace kelcslogin_test

#endif  // KELCSLOGIN_TESTUTIL_H
