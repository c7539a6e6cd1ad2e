// Start, stop and steps of the local database, its process-wide state, and the two entry points kept
// for embedding applications (server lookup, file-system set-up).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kelcfg.h"
#include "keldbp.h"
#include "keldbstore.h"
#include "kelos.h"
#include "kelprof.h"

// Startup sets defaultPath to a root that ends in '/', and Init derives the other paths from it.
// Callers share these strings for the whole process: a failed start and Shutdown empty them again,
// and an empty tableDir is the sign that the paths still have to be built. LocalMessageHandler is
// set by Init and dropped by Term, while LocalCancel is reset by each Init, so both belong to one
// step rather than to the whole run.
std::string defaultPath;
std::string dataDir, fixedViewDir, indexDir, loadDir, noteDir, tableDir, viewDir;
std::string agTbl, ag2folTbl, agfldTbl, agfldalTbl, agpermsTbl, annTbl, appTbl, appusrTbl;
std::string folagappTbl, folfldTbl, folfldusTbl, folTbl, folpermsTbl, groupTbl, noteTbl;
std::string resTbl, segTbl, snodeTbl, ssTbl, systemTbl, ugidTbl, userTbl;
int LocalCancel = 0;
ZabMsgHandler LocalMessageHandler = nullptr;

namespace {

// A static inside the function is built on first use, so a registration made during another file's
// static initialisation still finds a live list.
std::vector<void (*)(void)>& Releases() {
    static std::vector<void (*)(void)> releases;
    return releases;
}

// The catalog tables in the order their paths are built.
struct TableName {
    const char* name;
    std::string* path;
};
// Building and clearing both walk this table, so a path listed here can't be set by one and
// forgotten by the other. The name is also the file name: "ag" under root "/db/" gives
// "/db/table/ag.tbl".
const TableName kTables[] = {
    {"ag", &agTbl},
    {"ag2fol", &ag2folTbl},
    {"agfld", &agfldTbl},
    {"agfldal", &agfldalTbl},
    {"agperms", &agpermsTbl},
    {"ann", &annTbl},
    {"app", &appTbl},
    {"appusr", &appusrTbl},
    {"folagapp", &folagappTbl},
    {"folfld", &folfldTbl},
    {"folfldus", &folfldusTbl},
    {"fol", &folTbl},
    {"folperms", &folpermsTbl},
    {"group", &groupTbl},
    {"note", &noteTbl},
    {"res", &resTbl},
    {"seg", &segTbl},
    {"snode", &snodeTbl},
    {"ss", &ssTbl},
    {"system", &systemTbl},
    {"ugid", &ugidTbl},
    {"user", &userTbl},
};

// Leaves defaultPath alone. Emptying tableDir makes the next Init run BuildPaths again.
void ClearPaths() {
    for (std::string* dir : {&dataDir, &fixedViewDir, &indexDir, &loadDir, &noteDir, &tableDir, &viewDir})
        dir->clear();
    for (const TableName& t : kTables) t.path->clear();
}

// The caller must have checked that the connection is local. h is a reference to the server's own
// field, so nulling it makes a second call harmless.
void FreeHandle(ZabServer* srvr) {
    ZabDBHandle*& h = srvr->con_info.u.local.pri_db;
    if (h == nullptr) return;
    std::free(h->setName);
    std::free(h);
    h = nullptr;
}

// kNone lets the start go on without a handle, and so without a volume check; kRefused makes it
// fail.
enum class Label { kNone, kFound, kRefused };

// The label of a tree: line 1 of its "volume" file without the line end. A file that cannot be read,
// or whose first line is empty, gives no label. A label becomes a directory name in the stores'
// paths, so one that could leave that directory is refused.
Label ReadLabel(const std::string& path, std::string& label) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return Label::kNone;
    char line[1024];
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return Label::kNone;
    // fgets stops after 1023 bytes, so a longer first line is cut there. "VOL1\r\n" becomes
    // "VOL1".
    label = line;
    while (!label.empty() && (label.back() == '\n' || label.back() == '\r')) label.pop_back();
    if (label.empty()) return Label::kNone;
    if (label.find('/') != std::string::npos || label == "." || label == "..") return Label::kRefused;
    return Label::kFound;
}

// Builds the directory and table paths below defaultPath and checks the system table's code page;
// the paths are kept only when the check passes, so a later step checks again.
ZabCS BuildPaths() {
    const std::string& root = defaultPath;
    std::string table = root + "table/";
    std::string system = table + "system.tbl";
    char cp[ZABDBP_COUNTER_SIZE];
    // With an empty default the result is 0 for an unreadable file, a missing section or key, and
    // an empty value alike. Only the presence of a code page is tested, not its value.
    if (ZabPROF_GetPrivateProfileString("SYSTEM", "CODEPAGE", "", cp, sizeof cp, system.c_str()) == 0)
        return ZABCS_FAILED;
    dataDir = root + "data/";
    fixedViewDir = root + "view/";
    indexDir = root + "index/";
    loadDir = root + "load/";
    noteDir = root + "note/";
    viewDir = root + "view/";
    for (const TableName& t : kTables) *t.path = table + t.name + ".tbl";
    // Set last because Init takes a non-empty tableDir to mean that all the paths are complete.
    tableDir = table;
    return ZABCS_OKAY;
}

bool IsLocal(const ZabServer* srvr) {
    return srvr != nullptr && srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL;
}

}  // namespace

ZabDBHandle* ZabDBP_Handle(const ZabServer* srvr) {
    return IsLocal(srvr) ? srvr->con_info.u.local.pri_db : nullptr;
}

// An empty name counts as no label, so callers need to test for null only.
const char* ZabDBP_VolumeLabel(const ZabServer* srvr) {
    const ZabDBHandle* h = ZabDBP_Handle(srvr);
    return h != nullptr && h->setName != nullptr && *h->setName != '\0' ? h->setName : nullptr;
}

// A function registered twice is kept once. The list is not emptied by a shutdown, so one
// registration serves later start and stop rounds too.
void ZabDBP_OnShutdown(void (*release)(void)) {
    if (release == nullptr) return;
    try {
        std::vector<void (*)(void)>& r = Releases();
        if (std::find(r.begin(), r.end(), release) == r.end()) r.push_back(release);
    } catch (const std::bad_alloc&) {
    }
}

ZabCS ZabDB_Startup(ZabServer* srvr) {
    if (!IsLocal(srvr)) return ZABCS_FAILED;
    try {
        if (const char* s = std::getenv("KEL_SLEEP_DB"); s != nullptr && *s != '\0') {
            long secs = std::strtol(s, nullptr, 10);
            if (secs > 0) ZabOS_Sleep(static_cast<unsigned int>(secs));
        }
        ZabConnectLocal& local = srvr->con_info.u.local;
        char section[600];
        ZabCFG_GetSectionName(srvr->instance_name, section, sizeof section);
        char dir[2049];
        ZabPROF_BufferGetPrivateProfileString(section, "DIRECTORY", "", dir, sizeof dir, local.yb_cfg);
        std::string value(dir);
        size_t start = value.find_first_not_of(',');
        if (start == std::string::npos) return ZABCS_FAILED;  // no value, or only commas
        // Takes the first non-empty item of a comma list: for ",,/db,/db2" start is 2, the next
        // comma is at 5, and the three bytes "/db" are kept, which become "/db/" below. Without a
        // later comma the count is huge and substr stops at the end of the value.
        std::string root = value.substr(start, value.find(',', start) - start);
        if (root.back() != '/') root += '/';
        if (root.size() > ZABDBP_ROOT_MAX) return ZABCS_FAILED;
        // Must come before the assignment. With an unchanged root the built paths stay, and Init
        // skips the code page check.
        if (root != defaultPath) ClearPaths();  // paths of another tree must not survive
        defaultPath = root;

        bool madeHandle = false;
        if (local.pri_db == nullptr) {
            std::string label;
            Label got = ReadLabel(root + "volume", label);
            if (got == Label::kRefused) {
                defaultPath.clear();
                ClearPaths();
                return ZABCS_FAILED;
            }
            if (got == Label::kFound) {
                // calloc and strdup match the free calls in FreeHandle. The handle is attached to
                // the server only once it has its name.
                auto* h = static_cast<ZabDBHandle*>(std::calloc(1, sizeof(ZabDBHandle)));
                char* name = h != nullptr ? strdup(label.c_str()) : nullptr;
                if (name == nullptr) {
                    std::free(h);
                    defaultPath.clear();
                    ClearPaths();
                    return ZABCS_FAILED;
                }
                h->setName = name;
                local.pri_db = h;
                // Remembered so that a failure below frees only a handle made by this call, not
                // one the server already had.
                madeHandle = true;
            }
        }

        // Needs defaultPath and the handle in place, since it checks the volume label against that
        // root.
        ZabCS rc = ZabDB_Init(srvr);
        if (rc == ZABCS_OKAY) {
            int isam = ZabISAM_Start(1024, 33, 32);
            if (isam != 0 && isam != 125) rc = ZABCS_FAILED;
        }
        if (rc != ZABCS_OKAY) {
            if (madeHandle) FreeHandle(srvr);
            defaultPath.clear();
            ClearPaths();
            LocalMessageHandler = nullptr;
        }
        return rc;
    } catch (const std::bad_alloc&) {
        defaultPath.clear();
        ClearPaths();
        return ZABCS_FAILED;
    }
}

ZabCS ZabDB_Shutdown(ZabServer* srvr) {
    // Runs first, while the paths and the handle still exist for the release functions. None of
    // them may register a new function, as growing the vector would invalidate this loop.
    for (void (*release)(void) : Releases()) release();
    if (IsLocal(srvr)) FreeHandle(srvr);
    defaultPath.clear();
    ClearPaths();
    int rc = ZabISAM_Stop();
    // These codes also count as a clean stop. With any other the call reports failure, though the
    // state above is already cleared.
    return rc == 0 || rc == 133 || rc == 162 || rc == 410 ? ZABCS_OKAY : ZABCS_FAILED;
}

ZabCS ZabDB_Init(ZabServer* srvr) {
    ZabCS rc = ZABCS_OKAY;
    try {
        if (!IsLocal(srvr) || defaultPath.empty()) {
            rc = ZABCS_FAILED;
        } else {
            LocalMessageHandler = srvr->msg_hndlr;
            if (const char* label = ZabDBP_VolumeLabel(srvr); label != nullptr) {
                // The check answers 4 while the volume is still to be inserted; a prompt that
                // never gets the volume must not keep the request for ever.
                int answer = 4;
                // If the answer is still 4 when the prompts run out, it falls to the failure
                // branch below.
                for (int asked = 0; answer == 4 && asked < ZABSMS_PROMPT_MAX; ++asked)
                    answer = ZabSMSPri_CheckDrive(srvr, defaultPath.c_str(), label, "1");
                if (answer == 1)
                    rc = ZABCS_CANCEL;
                else if (answer != 0)
                    rc = ZABCS_FAILED;
            }
            if (rc == ZABCS_OKAY && tableDir.empty()) rc = BuildPaths();
        }
    } catch (const std::bad_alloc&) {
        ClearPaths();
        rc = ZABCS_FAILED;
    }
    // Reached on failure as well, so a cancel meant for an earlier step never carries over into
    // the next.
    LocalCancel = 0;
    return rc;
}

ZabCS ZabDB_Term(ZabServer*, ZabCS rc) {
    LocalMessageHandler = nullptr;
    return rc;
}

ZabCS ZabDB_Commit(ZabServer*, ZabCS rc, const char*, int) {
    return rc;
}

void ZabDB_Cancel(ZabServer*, int set) {
    LocalCancel = set != 0 ? 1 : 0;
}

ZabCS ZabDB_GetCodePage(ZabServer*, uint32_t* cp) {
    if (cp != nullptr) *cp = 0;
    return ZABCS_OKAY;
}

ZabCS ZabDB_LookupServer(ZabServer* srvr, const char* hostname) {
    if (srvr == nullptr || hostname == nullptr) return ZABCS_FAILED;
    char ini[1024];
    if (KelYB_GetCommandPath(KELYB_KELINI_CFG, ini, sizeof ini) == 0) return ZABCS_FAILED;
    char section[600];
    // snprintf returns the length it wanted to write, so a result of 600 or more means the name
    // was cut and could match another server's section.
    if (std::snprintf(section, sizeof section, "@SRV@_%s", hostname) >= static_cast<int>(sizeof section))
        return ZABCS_FAILED;
    char host[255];
    // A missing or empty HOST is reported as an unknown server; gaps in the later keys are plain
    // failures.
    if (ZabPROF_GetPrivateProfileString(section, "HOST", "", host, sizeof host, ini) == 0)
        return ZABCS_NOT_EXIST;
    char protocol[ZABDBP_COUNTER_SIZE];
    if (ZabPROF_GetPrivateProfileString(section, "PROTOCOL", "", protocol, sizeof protocol, ini) == 0)
        return ZABCS_FAILED;
    ZabConnectInfo& con = srvr->con_info;
    // Text that is not a number gives 0 and so takes the TCP/IP branch.
    if (std::atoi(protocol) == 1) {
        char dir[2049];
        if (ZabPROF_GetPrivateProfileString(section, "DIRECTORY", "", dir, sizeof dir, ini) == 0)
            return ZABCS_FAILED;
        char own[600];
        ZabCFG_GetSectionName(srvr->instance_name, own, sizeof own);
        // Starting from null makes the writer allocate a new text, "[own]\nDIRECTORY=/db\n\n" for
        // "/db", which Startup later reads through yb_cfg. It is complete before the old one is
        // freed, so a failure leaves the connection as it was.
        char* cfg = nullptr;
        if (ZabPROF_BufferWritePrivateProfileString(own, "DIRECTORY", dir, &cfg) != 0) {
            std::free(cfg);
            return ZABCS_MEMORY;
        }
        if (con.type == ZAB_CONNECT_TYPE_LOCAL)
            std::free(con.u.local.yb_cfg);
        else
            std::memset(&con.u, 0, sizeof con.u);
        con.type = ZAB_CONNECT_TYPE_LOCAL;
        con.u.local.yb_cfg = cfg;
    } else {
        char port[ZABDBP_COUNTER_SIZE];
        if (ZabPROF_GetPrivateProfileString(section, "PORT", "", port, sizeof port, ini) == 0)
            return ZABCS_FAILED;
        if (con.type == ZAB_CONNECT_TYPE_LOCAL) {
            std::free(con.u.local.yb_cfg);
            std::free(con.u.local.yb_name);
        }
        std::memset(&con.u, 0, sizeof con.u);
        con.type = ZAB_CONNECT_TYPE_TCPIP;
        con.u.net.u.tcpip.port = static_cast<uint16_t>(std::atoi(port));
    }
    std::snprintf(srvr->name, sizeof srvr->name, "%s", host);
    return ZABCS_OKAY;
}

int ZabDB_FSInit(int, char**) {
    return 0;
}

int ZabDB_FSTerm(void) {
    return 0;
}
