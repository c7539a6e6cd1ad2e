// The typed entry points of the client engine and the variadic form over them: for every request
// code, the bytes a call puts on the wire, through ZabXPORT_ClientRequest and through the code's
// typed entry point, are the same as the committed reference (recorded with the earlier engine,
// whose variadic form unpacked its arguments itself). A small in-process server answers the version
// request of each connection and records what follows; the handle's cancel mark, raised before the
// request, makes the engine close the connection right after sending it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelcsdoc.h"
#include "kelxdrcs.h"
#include "kelxport.h"

namespace {

// Reads four bytes with the most significant first, so 00 00 00 10 gives 16. Widening to uint32_t
// comes before the shifts because a byte otherwise promotes to a signed int, where moving a set
// top bit up by 24 would reach the sign.
uint32_t Be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Gathers exactly n bytes, however TCP splits them, by advancing buf and lowering n after each
// read. It gives false on a timeout, an error or a close that comes too early. With n equal to 0
// it returns true without touching the socket, which Serve relies on when a request has no rest.
bool ReadFull(int fd, unsigned char* buf, size_t n) {
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds bound a single wait, not the whole read: the count starts anew for the
        // next piece.
        if (poll(&p, 1, 10000) <= 0) return false;
        const ssize_t got = read(fd, buf, n);
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Serves one connection: answers its version request, then records every byte until the client
// closes (bounded in time).
class Capture {
  public:
    // Listens on a loopback port and starts the serving thread. The socket is already listening
    // when the constructor returns, so a client can connect at once, even before the thread has
    // reached accept. If the setup fails, no thread runs and port_ stays 0.
    Capture() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0)
            return;
        socklen_t len = sizeof a;
        // The port in the address was left at 0, which lets the kernel pick a free one;
        // getsockname is how the chosen number gets back, in network byte order.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because Serve reads fd_ from the new thread and needs it in its final
        // state.
        thread_ = std::thread([this] { Serve(); });
    }
    // Joins before closing, since Serve still uses fd_ until it has accepted. The join cannot hang
    // for good: the waits in Serve are bounded, so without a client it ends after about ten
    // seconds.
    ~Capture() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // What came after the version exchange.
    std::string Bytes() {
        // The join is what makes bytes_ readable without a lock, as the thread has done its last
        // write by then. Call it after the client has closed its connection, or the join lasts
        // until the ten seconds of silence have run out. A second call skips the join and returns
        // the same bytes.
        if (thread_.joinable()) thread_.join();
        return bytes_;
    }

  private:
    // Handles a single connection and returns. Failures on the way just leave bytes_ empty, which
    // the test sees as a failed expectation on the request. The poll before accept puts a time
    // limit on the wait for a client.
    void Serve() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        unsigned char head[8];
        if (ReadFull(c, head, 8)) {
            // The message opens with two big-endian units: the request id, to be repeated in the
            // answer, and the total length, which counts these eight bytes too.
            const uint32_t rid = Be32(head), len = Be32(head + 4);
            // A length of 28, for example, leaves 20 bytes to read. The lower bound keeps len - 8
            // from wrapping around to a huge unsigned value, and the upper bound limits the
            // allocation; outside them nothing more is read before the answer.
            std::vector<unsigned char> rest(len > 8 && len <= 8192 ? len - 8 : 0);
            if (ReadFull(c, rest.data(), rest.size())) {
                // rc 0 for code 0; a connection without levels has no further header fields.
                const unsigned char answer[16] = {static_cast<unsigned char>(rid >> 24),
                                                  static_cast<unsigned char>(rid >> 16),
                                                  static_cast<unsigned char>(rid >> 8),
                                                  static_cast<unsigned char>(rid),
                                                  0,
                                                  0,
                                                  0,
                                                  16,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0};
                // The answer is the request's id, the total length 16 and two zero units.
                // Recording starts after it has gone out in full, so a version request that was
                // read completely stays out of bytes_.
                if (write(c, answer, sizeof answer) == static_cast<ssize_t>(sizeof answer)) {
                    unsigned char buf[4096];
                    // Pieces are appended in the order of arrival, so the record does not depend
                    // on how the stream was cut. The loop ends when the client closes, on an
                    // error, or after ten seconds without data.
                    for (;;) {
                        pollfd q{c, POLLIN, 0};
                        if (poll(&q, 1, 10000) <= 0) break;
                        const ssize_t n = read(c, buf, sizeof buf);
                        if (n <= 0) break;
                        bytes_.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
                    }
                }
            }
        }
        // Reached on the failure paths after accept as well, so the accepted socket does not
        // outlive the thread.
        close(c);
    }

    // The value -1 stands for no socket and keeps the destructor from closing one.
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Written by the serving thread alone and read after the join in Bytes.
    std::string bytes_;
};

// Gives two lower-case digits for a byte, high half first, so 0x2F becomes 2f. Going through
// unsigned char matters: where char is signed, a byte from 0x80 up would shift to a negative
// index. The result has no tab or line break, so it fits on one line of the reference file.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : s) {
        out.push_back(digits[ch >> 4]);
        out.push_back(digits[ch & 15]);
    }
    return out;
}

// ---- Records and callbacks of the calls ----

template <class T>
T* New() {
    // Zeroed memory means null pointers, zero counts and empty texts until a test sets them. It
    // comes from calloc because the record is given back with std::free.
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// One full set of arguments for a call, with fixed values so that the bytes repeat from run to
// run. The ids differ from each other (17, 23, 31, 41, 43, 47), so two of them swapped in a call
// would change the bytes sent.
struct Records {
    Records() {
        grp = New<ZabApplGroup>();
        grp->agid = 5;
        std::strcpy(grp->name, "Statements");
        grp->flds_num = 2;
        // The array must hold as many entries as flds_num says. The first is a text field with a
        // length of 12, the second an integer, and calloc leaves the rest of both descriptions at
        // zero.
        grp->flds = static_cast<ZabFieldFixedInfo*>(std::calloc(2, sizeof(ZabFieldFixedInfo)));
        std::strcpy(grp->flds[0].db_name, "acct");
        grp->flds[0].type = 'S';
        grp->flds[0].info.str.type = 'V';
        grp->flds[0].info.str.len = 12;
        std::strcpy(grp->flds[1].db_name, "num");
        grp->flds[1].type = 'I';
        // Comes after the fields have been described, because the group passed here is the
        // description that the documents are made from.
        ZabCS_DocAllocate(grp, &doc, 0, ZAB_DOC_ALLOC_METHOD_CREATE);
        ZabCS_DocAllocate(grp, &doc2, 0, ZAB_DOC_ALLOC_METHOD_CREATE);
        std::strcpy(user.userid, "NORA");
        std::strcpy(owner.userid, "OWEN");
        std::strcpy(group.name, "clerks");
        group.gid = 17;
        folder.fid = 23;
        std::strcpy(folder.name, "Statements");
        appl.aid = 31;
        std::strcpy(appl.name, "Monthly");
        snode.nid = 41;
        sset.sid = 43;
        prt.pid = 47;
        load.agid = 5;
        seg.agid = 5;
        ann.page = 3;
    }
    // The documents go first, as their release still takes the group. ZabXDR_Free then releases
    // what the group points to, and std::free the struct that New made. The records held by value
    // below need no release of their own.
    ~Records() {
        ZabCS_DocFree(grp, doc);
        ZabCS_DocFree(grp, doc2);
        ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, grp);
        std::free(grp);
    }
    // A copy would hold the same grp, doc and doc2, and both destructors would free them.
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    ZabApplGroup* grp = nullptr;
    ZabDoc* doc = nullptr;
    ZabDoc* doc2 = nullptr;
    // The braces zero this record and those after it. What the constructor leaves unset therefore
    // goes out as zero or empty, not as leftover stack content that would differ from the
    // reference.
    ZabUser user{};
    ZabUser owner{};
    ZabGroup group{};
    ZabFolder folder{};
    ZabAppl appl{};
    ZabStorageNode snode{};
    ZabStorageSet sset{};
    ZabPrinter prt{};
    ZabPrinterOptions opts{};
    ZabSystem system{};
    ZabLoad load{};
    ZabSegment seg{};
    ZabAnn ann{};
    ZabNamedQuery named_q{};
    ZabResHandle res{};
    ZabDocHandle hndl{};
    ZabIdApplGroup ag_id{};
    ZabIdAppl appl_id{};
    ZabDocList list{};
    ZabTextSearch text_search{};
    ZabMsgField fld{};
    ZabFolAgFld fol_fld{};
    ZabApplGroupList ag_list{};
};

// The row callbacks differ in their record type, which is what the matching query call asks for.
// The in-process server answers nothing but the version request, so no row reaches them.
int UserRow(void*, ZabUser*) {
    return 0;
}
int GroupRow(void*, ZabGroup*) {
    return 0;
}
int FolderRow(void*, ZabFolder*) {
    return 0;
}
int FolderIdRow(void*, ZabIdFolder*) {
    return 0;
}
int ApplGroupRow(void*, ZabApplGroup*) {
    return 0;
}
int ApplGroupIdRow(void*, ZabIdApplGroup*) {
    return 0;
}
int ApplIdRow(void*, ZabIdAppl*) {
    return 0;
}
int SSetRow(void*, ZabStorageSet*) {
    return 0;
}
int ResRow(void*, ZabResHandle*) {
    return 0;
}
int AnnRow(void*, ZabAnn*) {
    return 0;
}
int NamedQueryRow(void*, ZabNamedQuery*) {
    return 0;
}
int SegmentRow(void*, ZabSegment*) {
    return 0;
}
int PrinterRow(void*, ZabPrinter*) {
    return 0;
}
int OptionsRow(void*, ZabPrinterOptions*) {
    return 0;
}
int UgIdRow(void*, ZabUsrGrpId*) {
    return 0;
}
int DocRow(void*, ZabDoc*) {
    return 0;
}
void PrinterIdRow(void*, ZabId) {}
int Data(void*, char*, uint32_t) {
    return 1;
}
// Sets both outputs although it has no data to give, so that a caller would find a null buffer of
// length 0 and not an unset pointer.
int Store(void*, char** buf, uint32_t* len) {
    *buf = nullptr;
    *len = 0;
    return 0;
}
// Returns 1 and leaves its three output pointers untouched, unlike Store; NextPrint, NextSearch
// and Step do the same with theirs.
int NextDoc(void*, ZabApplGroup**, ZabDoc**, uint32_t*) {
    return 1;
}
void Where(void*, uint32_t, uint32_t, ZabAnnType, uint32_t) {}
int NextPrint(void*, ZabApplGroup**, ZabAppl**, ZabDoc**) {
    return 1;
}
int NextSearch(void*, ZabApplGroup**, ZabAppl**, ZabDoc**, uint32_t*) {
    return 1;
}
void Found(void*, uint32_t, int) {}
int Step(ZabServer*, const char*, uint32_t, char**, uint32_t*, int*) {
    return 1;
}

using Caller = std::function<ZabCS(ZabServer*, Records&)>;

// A request written twice, with the same argument values in both forms. Both results are held
// against one reference line, so a value changed in one form has to change in the other, and the
// reference with it.
struct Case {
    // The second half of the reference key, after the level: code 9 at level 2219 has the key
    // "2219 9". It must be unique in the table, which is why the second annotation query is named
    // "69 without rows".
    const char* name;
    Caller variadic;
    // May be empty, as in a build with KELXPORT_VARIADIC_ONLY; the test then runs the variadic
    // form alone.
    Caller typed;
};

// Out-arguments the calls may write (the cancel stops them before any answer).
struct Outs {
    ZabPasswdRC passwd_rc{};
    uint32_t count = 0;
    ZabFolder* folder = nullptr;
    ZabApplGroup* appl_grp = nullptr;
    ZabIdApplGroup* ag_id = nullptr;
    ZabIdAppl* appl_id = nullptr;
    ZabStorageSet* sset = nullptr;
    char* text = nullptr;
    ZabResHandle* res = nullptr;
    ZabRid rid = 0;
    ZabSystem* system = nullptr;
    ZabCDid cdid = 0;
    char load_id[ZABXPORT_LOAD_ID_SIZE] = {};
    ZabDocLocation location = 0;
    char userid[ZABXPORT_PASSWD_SIZE] = {};
    ZabId id = 0;
};
// At namespace scope so that the lambdas made by V and T can name it without a capture. The calls
// share it and nothing resets it in between, so no expectation may rest on its content.
Outs o;

// Delays the call: the arguments are evaluated when Sent runs the lambda, with the server and the
// Records of that run. A literal keeps its own type here, hence int64_t{1234567} in the table
// where the typed form is given plain 1234567. The cast to void covers rows that use no record.
#define V(...)                                         \
    [](ZabServer* s, Records& r) -> ZabCS {            \
        (void)r;                                       \
        return ZabXPORT_ClientRequest(s, __VA_ARGS__); \
    }
#ifdef KELXPORT_VARIADIC_ONLY
// Drops the arguments unread, so a build without the typed entry points still compiles the same
// table.
#define T(...) Caller()
#else
// Pastes the name onto the common stem: T(FolderDelete, 23) becomes a call of
// ZabXPORT_ClientFolderDelete(s, 23).
#define T(f, ...)                                  \
    [](ZabServer* s, Records& r) -> ZabCS {        \
        (void)r;                                   \
        return ZabXPORT_Client##f(s, __VA_ARGS__); \
    }
#define T0(f) [](ZabServer* s, Records&) -> ZabCS { return ZabXPORT_Client##f(s); }
#endif

const std::vector<Case>& Cases() {
    // Built on the first call and then shared by the three levels. Where codes share a typed entry
    // point, the typed form passes the code as its first argument, as for XPORT_GROUP_ADD and
    // XPORT_GROUP_DELETE. DocAdd serves three codes of which XPORT_DOC_ADD2 alone takes a 64-bit
    // value in the variadic form, so the typed rows of the other two put 0 in that place.
    static const std::vector<Case> cases = {
        {"0", V(XPORT_VERSION, 2219u), T(Version, 2219u)},
        {"2", V(XPORT_CANCEL), T(NoBody, XPORT_CANCEL)},
        {"4", V(XPORT_SERVER_LOGOFF), T(NoBody, XPORT_SERVER_LOGOFF)},
        {"5", V(XPORT_SERVER_DISCONNECT), T(NoBody, XPORT_SERVER_DISCONNECT)},
        {"109", V(XPORT_SERVER_SUPPORT), T(NoBody, XPORT_SERVER_SUPPORT)},
        {"3", V(XPORT_SERVER_LOGIN, "NORA", "secret", &r.user), T(Login, "NORA", "secret", &r.user)},
        {"6", V(XPORT_USER_ADD, &r.user, &o.passwd_rc), T(UserAdd, &r.user, &o.passwd_rc)},
        {"7", V(XPORT_USER_DELETE, &r.user), T(UserDelete, &r.user)},
        {"8", V(XPORT_USER_UPDATE, &r.user, "newpw", 1, &o.passwd_rc),
         T(UserUpdate, &r.user, "newpw", 1, &o.passwd_rc)},
        {"9", V(XPORT_USER_QUERY, "NO%", "cl%", 5, 23, UserRow), T(UserQuery, "NO%", "cl%", 5, 23, UserRow)},
        {"10", V(XPORT_GROUP_ADD, &r.group), T(Group, XPORT_GROUP_ADD, &r.group)},
        {"11", V(XPORT_GROUP_DELETE, &r.group), T(Group, XPORT_GROUP_DELETE, &r.group)},
        {"12", V(XPORT_GROUP_UPDATE, &r.group, 99), T(GroupUpdate, &r.group, 99)},
        {"13", V(XPORT_GROUP_QUERY, "NO%", "cl%", 5, 23, GroupRow),
         T(GroupQuery, "NO%", "cl%", 5, 23, GroupRow)},
        {"14", V(XPORT_GROUP_ADD_USER, &r.group, &r.user),
         T(GroupUser, XPORT_GROUP_ADD_USER, &r.group, &r.user)},
        {"15", V(XPORT_GROUP_DELETE_USER, &r.group, &r.user),
         T(GroupUser, XPORT_GROUP_DELETE_USER, &r.group, &r.user)},
        {"16", V(XPORT_FOLDER_ADD, &r.folder), T(Folder, XPORT_FOLDER_ADD, &r.folder)},
        {"17", V(XPORT_FOLDER_DELETE, 23), T(FolderDelete, 23)},
        {"18", V(XPORT_FOLDER_UPDATE, &r.folder), T(Folder, XPORT_FOLDER_UPDATE, &r.folder)},
        {"19", V(XPORT_FOLDER_QUERY, "IN (7)", "Stat%", "F%", FolderRow),
         T(FolderQuery, "IN (7)", "Stat%", "F%", FolderRow)},
        {"121", V(XPORT_FOLDER_QUERY1, "IN (7)", "Stat%", "F%", 2, &o.count, FolderRow),
         T(FolderQuery1, "IN (7)", "Stat%", "F%", 2, &o.count, FolderRow)},
        {"20", V(XPORT_FOLDER_GET_INFO, 23, "IN (7)", &o.folder), T(FolderGetInfo, 23, "IN (7)", &o.folder)},
        {"21", V(XPORT_FOLDER_ID_ADD, &r.folder, 8), T(FolderId, XPORT_FOLDER_ID_ADD, &r.folder, 8)},
        {"22", V(XPORT_FOLDER_ID_DELETE, 23, 8), T(FolderIdDelete, 23, 8)},
        {"23", V(XPORT_FOLDER_ID_UPDATE, &r.folder, 8), T(FolderId, XPORT_FOLDER_ID_UPDATE, &r.folder, 8)},
        {"24", V(XPORT_FOLDER_ID_QUERY, 23, FolderIdRow), T(FolderIdQuery, 23, FolderIdRow)},
        {"25", V(XPORT_FOLDER_APPLGROUP_ADD, 23, 5, 31, 1, &r.fol_fld),
         T(FolderApplGroupAdd, 23, 5, 31, 1, &r.fol_fld)},
        {"26", V(XPORT_FOLDER_APPLGROUP_DELETE, 23, 5, 31), T(FolderApplGroupDelete, 23, 5, 31)},
        {"27", V(XPORT_FOLDER_APPLGROUP_UPDATE, 23, 5, 1, &r.fol_fld),
         T(FolderApplGroupUpdate, 23, 5, 1, &r.fol_fld)},
        {"28", V(XPORT_APPLGROUP_ADD, r.grp, 43), T(ApplGroup, XPORT_APPLGROUP_ADD, r.grp, 43)},
        {"29", V(XPORT_APPLGROUP_DELETE, r.grp), T(ApplGroupDelete, r.grp)},
        {"30", V(XPORT_APPLGROUP_UPDATE, r.grp, 43), T(ApplGroup, XPORT_APPLGROUP_UPDATE, r.grp, 43)},
        {"31", V(XPORT_APPLGROUP_QUERY, 1, "IN (7)", "Stat%", 23, ApplGroupRow),
         T(ApplGroupQuery, 1, "IN (7)", "Stat%", 23, ApplGroupRow)},
        {"32", V(XPORT_APPLGROUP_GET_INFO, 5, "IN (7)", &o.appl_grp),
         T(ApplGroupGetInfo, 5, "IN (7)", &o.appl_grp)},
        {"33", V(XPORT_APPLGROUP_ID_ADD, 5, &r.ag_id, 8),
         T(ApplGroupId, XPORT_APPLGROUP_ID_ADD, 5, &r.ag_id, 8)},
        {"34", V(XPORT_APPLGROUP_ID_DELETE, 5, 8), T(ApplGroupIdDelete, 5, 8)},
        {"35", V(XPORT_APPLGROUP_ID_UPDATE, 5, &r.ag_id, 8),
         T(ApplGroupId, XPORT_APPLGROUP_ID_UPDATE, 5, &r.ag_id, 8)},
        {"36", V(XPORT_APPLGROUP_ID_QUERY, 5, ApplGroupIdRow), T(ApplGroupIdQuery, 5, ApplGroupIdRow)},
        {"37", V(XPORT_APPLGROUP_ID_GET_INFO, 5, 8, &o.ag_id), T(ApplGroupIdGetInfo, 5, 8, &o.ag_id)},
        {"38", V(XPORT_APPL_ADD, 5, &r.appl), T(Appl, XPORT_APPL_ADD, 5, &r.appl)},
        {"39", V(XPORT_APPL_DELETE, 5, 31), T(ApplDelete, 5, 31)},
        {"40", V(XPORT_APPL_UPDATE, 5, &r.appl), T(Appl, XPORT_APPL_UPDATE, 5, &r.appl)},
        {"41", V(XPORT_APPL_ID_ADD, 5, 31, &r.appl_id, 8),
         T(ApplId, XPORT_APPL_ID_ADD, 5, 31, &r.appl_id, 8)},
        {"42", V(XPORT_APPL_ID_DELETE, 5, 31, 8), T(ApplIdDelete, 5, 31, 8)},
        {"43", V(XPORT_APPL_ID_UPDATE, 5, 31, &r.appl_id, 8),
         T(ApplId, XPORT_APPL_ID_UPDATE, 5, 31, &r.appl_id, 8)},
        {"44", V(XPORT_APPL_ID_QUERY, 5, 31, ApplIdRow), T(ApplIdQuery, 5, 31, ApplIdRow)},
        {"45", V(XPORT_APPL_ID_GET_INFO, 5, 31, 8, &o.appl_id), T(ApplIdGetInfo, 5, 31, 8, &o.appl_id)},
        {"46", V(XPORT_SNODE_ADD, &r.snode, 43), T(StorageNode, XPORT_SNODE_ADD, &r.snode, 43)},
        {"47", V(XPORT_SNODE_DELETE, &r.snode, 43), T(StorageNode, XPORT_SNODE_DELETE, &r.snode, 43)},
        {"48", V(XPORT_SNODE_UPDATE, &r.snode, 43), T(StorageNode, XPORT_SNODE_UPDATE, &r.snode, 43)},
        {"49", V(XPORT_SSET_ADD, &r.sset), T(StorageSet, XPORT_SSET_ADD, &r.sset)},
        {"50", V(XPORT_SSET_DELETE, &r.sset), T(StorageSet, XPORT_SSET_DELETE, &r.sset)},
        {"51", V(XPORT_SSET_UPDATE, &r.sset), T(StorageSet, XPORT_SSET_UPDATE, &r.sset)},
        {"52", V(XPORT_SSET_QUERY, SSetRow), T(StorageSetQuery, SSetRow)},
        {"53", V(XPORT_SSET_GET_INFO, 43, &o.sset), T(StorageSetGetInfo, 43, &o.sset)},
        {"54", V(XPORT_DOC_ADD, r.grp, &r.snode, nullptr, &r.list, &r.hndl, 'N', 'N', nullptr),
         T(DocAdd, XPORT_DOC_ADD, r.grp, &r.snode, nullptr, &r.list, &r.hndl, 0, 'N', 'N', nullptr)},
        {"95", V(XPORT_DOC_ADD1, r.grp, &r.snode, &r.snode, &r.list, &r.hndl, 'N', 'O', nullptr),
         T(DocAdd, XPORT_DOC_ADD1, r.grp, &r.snode, &r.snode, &r.list, &r.hndl, 0, 'N', 'O', nullptr)},
        {"96",
         V(XPORT_DOC_ADD2, r.grp, &r.snode, nullptr, &r.list, &r.hndl, int64_t{1234567}, 'N', 'N', Store),
         T(DocAdd, XPORT_DOC_ADD2, r.grp, &r.snode, nullptr, &r.list, &r.hndl, 1234567, 'N', 'N', Store)},
        {"55", V(XPORT_DOC_DELETE, r.grp, r.doc), T(DocDelete, r.grp, r.doc)},
        {"56", V(XPORT_DOC_UPDATE, r.grp, r.doc, r.doc2), T(DocUpdate, r.grp, r.doc, r.doc2)},
        {"57", V(XPORT_DOC_LOAD, r.grp, &r.list, nullptr, &r.seg, &r.load, &o.count),
         T(DocLoad, XPORT_DOC_LOAD, r.grp, &r.list, nullptr, &r.seg, &r.load, &o.count)},
        {"103", V(XPORT_DOC_LOAD1, r.grp, &r.list, nullptr, &r.seg, &r.load, &o.count),
         T(DocLoad, XPORT_DOC_LOAD1, r.grp, &r.list, nullptr, &r.seg, &r.load, &o.count)},
        {"58", V(XPORT_DOC_UNLOAD, r.grp, &r.load, &o.count), T(DocUnload, r.grp, &r.load, &o.count)},
        {"59", V(XPORT_DOC_QUERY, r.grp, "num > 0", nullptr, nullptr, nullptr, 0, 'N', 16u, DocRow),
         T(DocQuery, XPORT_DOC_QUERY, r.grp, "num > 0", nullptr, nullptr, nullptr, 0, 'N', 16u, DocRow)},
        {"100", V(XPORT_DOC_QUERY1, r.grp, "num > 0", nullptr, &r.text_search, nullptr, 1, 'N', 0u, DocRow),
         T(DocQuery, XPORT_DOC_QUERY1, r.grp, "num > 0", nullptr, &r.text_search, nullptr, 1, 'N', 0u,
           DocRow)},
        {"112", V(XPORT_DOC_QUERY2, r.grp, "num > 0", nullptr, nullptr, nullptr, 0, 'N', 0u, DocRow),
         T(DocQuery, XPORT_DOC_QUERY2, r.grp, "num > 0", nullptr, nullptr, nullptr, 0, 'N', 0u, DocRow)},
        {"60", V(XPORT_DOC_GET, r.grp, &r.appl, &r.snode, r.doc, nullptr, 'A', 'O', 'N', Data),
         T(DocGet, XPORT_DOC_GET, r.grp, &r.appl, &r.snode, r.doc, nullptr, 'A', 'O', 'N', Data)},
        {"101", V(XPORT_DOC_GET1, r.grp, &r.appl, &r.snode, r.doc, &r.res, 'A', 'O', 'N', Data),
         T(DocGet, XPORT_DOC_GET1, r.grp, &r.appl, &r.snode, r.doc, &r.res, 'A', 'O', 'N', Data)},
        {"61", V(XPORT_DOC_PRINTER_OPTIONS, r.grp, r.doc, &o.text),
         T(DocPrinterOptions, r.grp, r.doc, &o.text)},
        {"62", V(XPORT_RES_GET, r.grp, &r.snode, 'O', &r.res, Data),
         T(ResGet, r.grp, &r.snode, 'O', &r.res, Data)},
        {"63", V(XPORT_RES_HANDLE_ADD, &r.res), T(ResHandleAdd, &r.res)},
        {"64", V(XPORT_RES_HANDLE_GET_INFO, 5, 3, &o.res), T(ResHandleGetInfo, 5, 3, &o.res)},
        {"65", V(XPORT_RES_HANDLE_QUERY, 5, ResRow), T(ResHandleQuery, 5, ResRow)},
        {"66", V(XPORT_RES_GET_ID, 5, &o.rid), T(ResGetId, 5, &o.rid)},
        {"67", V(XPORT_ANN_ADD, r.grp, r.doc, &r.ann), T(Ann, XPORT_ANN_ADD, r.grp, r.doc, &r.ann)},
        {"68", V(XPORT_ANN_DELETE, r.grp, r.doc, &r.ann), T(Ann, XPORT_ANN_DELETE, r.grp, r.doc, &r.ann)},
        {"99", V(XPORT_ANN_UPDATE, r.grp, r.doc, &r.ann), T(Ann, XPORT_ANN_UPDATE, r.grp, r.doc, &r.ann)},
        {"69", V(XPORT_ANN_QUERY, 5, &r.hndl, AnnRow), T(AnnQuery, 5, &r.hndl, AnnRow)},
        {"69 without rows", V(XPORT_ANN_QUERY, 5, &r.hndl, nullptr), T(AnnQuery, 5, &r.hndl, nullptr)},
        {"70", V(XPORT_NAMED_QUERY_ADD, &r.named_q), T(NamedQuery, XPORT_NAMED_QUERY_ADD, &r.named_q)},
        {"71", V(XPORT_NAMED_QUERY_UPDATE, &r.named_q), T(NamedQuery, XPORT_NAMED_QUERY_UPDATE, &r.named_q)},
        {"72", V(XPORT_NAMED_QUERY_DELETE, 8, 23, "mine"), T(NamedQueryDelete, 8, 23, "mine")},
        {"73", V(XPORT_NAMED_QUERY_QUERY, 23, NamedQueryRow), T(NamedQueryQuery, 23, NamedQueryRow)},
        {"74", V(XPORT_SEGMENT_QUERY, "agid = 5", SegmentRow), T(SegmentQuery, "agid = 5", SegmentRow)},
        {"75", V(XPORT_PRINTER_ADD, &r.prt), T(Printer, XPORT_PRINTER_ADD, &r.prt)},
        {"76", V(XPORT_PRINTER_DELETE, &r.prt), T(Printer, XPORT_PRINTER_DELETE, &r.prt)},
        {"77", V(XPORT_PRINTER_UPDATE, &r.prt), T(Printer, XPORT_PRINTER_UPDATE, &r.prt)},
        {"78", V(XPORT_PRINTER_QUERY, PrinterRow), T(PrinterQuery, PrinterRow)},
        {"79", V(XPORT_PRINTER_OPTIONS_ADD, &r.opts), T(PrinterOptions, XPORT_PRINTER_OPTIONS_ADD, &r.opts)},
        {"80", V(XPORT_PRINTER_OPTIONS_DELETE, &r.opts),
         T(PrinterOptions, XPORT_PRINTER_OPTIONS_DELETE, &r.opts)},
        {"81", V(XPORT_PRINTER_OPTIONS_UPDATE, &r.opts),
         T(PrinterOptions, XPORT_PRINTER_OPTIONS_UPDATE, &r.opts)},
        {"82", V(XPORT_PRINTER_OPTIONS_QUERY, OptionsRow), T(PrinterOptionsQuery, OptionsRow)},
        {"83", V(XPORT_SYSTEM_UPDATE, &r.system), T(SystemUpdate, &r.system)},
        {"84", V(XPORT_SYSTEM_GET_INFO, &o.system), T(SystemGetInfo, &o.system)},
        {"85", V(XPORT_GET_CDID, &o.cdid), T(GetCDid, &o.cdid)},
        {"86", V(XPORT_GET_LOAD_ID, 5, o.load_id), T(GetLoadId, 5, o.load_id)},
        {"87",
         V(XPORT_SM_STORE, r.grp, &r.snode, nullptr, 3, "obj.1", 'N', 'N', int64_t{7654321}, &o.count, Store),
         T(SMStore, r.grp, &r.snode, nullptr, 3, "obj.1", 'N', 'N', 7654321, &o.count, Store)},
        {"88", V(XPORT_SM_RETRIEVE, r.grp, &r.snode, &r.snode, 3, "obj.1", 100u, 200u, Data),
         T(SMRetrieve, r.grp, &r.snode, &r.snode, 3, "obj.1", 100u, 200u, Data)},
        {"89", V(XPORT_SM_UNLOAD, r.grp, &r.snode, &r.load), T(SMUnload, r.grp, &r.snode, &r.load)},
        {"90", V(XPORT_LOAD_ADD, &r.load), T(LoadAdd, &r.load)},
        {"91", V(XPORT_SYSLOG_ADD, 88u, 1, &r.fld, &r.hndl, 'N', nullptr),
         T(SysLogAdd, 88u, 1, &r.fld, &r.hndl, 'N', nullptr)},
        {"92", V(XPORT_DOC_BULK_PROCESS, 1, 'N', NextDoc, Where, Data),
         T(DocBulkProcess, XPORT_DOC_BULK_PROCESS, 1, 'N', NextDoc, Where, Data)},
        {"97", V(XPORT_DOC_BULK_PROCESS1, 0, 'N', NextDoc, Where, Data),
         T(DocBulkProcess, XPORT_DOC_BULK_PROCESS1, 0, 'N', NextDoc, Where, Data)},
        {"93", V(XPORT_DOC_BULK_PRINT, &r.prt, "copies=2", "notes", NextPrint),
         T(DocBulkPrint, &r.prt, "copies=2", "notes", NextPrint)},
        {"102",
         V(XPORT_SM_QUERY, r.grp, &r.snode, nullptr, 3, r.doc, "obj.1", 10u, 20u, &o.location, &o.text),
         T(SMQuery, r.grp, &r.snode, nullptr, 3, r.doc, "obj.1", 10u, 20u, &o.location, &o.text)},
        {"104", V(XPORT_DOC_BULK_SEARCH, &r.text_search, NextSearch, Found),
         T(DocBulkSearch, &r.text_search, NextSearch, Found)},
        {"105", V(XPORT_APPL_GROUP_MAINT, r.grp, 6u, int64_t{42}), T(ApplGroupMaint, r.grp, 6u, 42)},
        {"106", V(XPORT_SEGMENT_IMPORT, r.grp, "SEG1"), T(SegmentImport, r.grp, "SEG1")},
        {"107", V(XPORT_SM_MAINT, &r.ag_list, 1, 7u, int64_t{43}, 10u, 90u, 5u),
         T(SMMaint, &r.ag_list, 1, 7u, 43, 10u, 90u, 5u)},
        {"108", V(XPORT_SERVER_UNIFIED_LOGIN, "NORA", o.userid, Step),
         T(UnifiedLogin, "NORA", o.userid, Step)},
        {"110", V(XPORT_STRING_LENGTH, "naïve", &o.count), T(StringLength, "naïve", &o.count)},
        {"111", V(XPORT_FILE_GET, "logo.gif", Data), T(FileGet, "logo.gif", Data)},
        {"113", V(XPORT_PRINTER_ID_ADD, &r.prt, &r.user, &r.group),
         T(PrinterId, XPORT_PRINTER_ID_ADD, &r.prt, &r.user, &r.group)},
        {"114", V(XPORT_PRINTER_ID_DELETE, &r.prt, &r.user, &r.group),
         T(PrinterId, XPORT_PRINTER_ID_DELETE, &r.prt, &r.user, &r.group)},
        {"115", V(XPORT_PRINTER_ID_QUERY, &r.prt, PrinterIdRow), T(PrinterIdQuery, &r.prt, PrinterIdRow)},
        {"116", V(XPORT_USER_GROUP_GET_ID, 1, &o.id), T(UserGroupGetId, 1, &o.id)},
        {"117", V(XPORT_USER_GROUP_ID_ADD, &r.user, &r.owner, &r.group, 0x15u),
         T(UserGroupId, XPORT_USER_GROUP_ID_ADD, &r.user, &r.owner, &r.group, 0x15u)},
        {"118", V(XPORT_USER_GROUP_ID_DELETE, &r.user, &r.owner, &r.group),
         T(UserGroupIdDelete, &r.user, &r.owner, &r.group)},
        {"119", V(XPORT_USER_GROUP_ID_UPDATE, &r.user, &r.owner, &r.group, 0x3u),
         T(UserGroupId, XPORT_USER_GROUP_ID_UPDATE, &r.user, &r.owner, &r.group, 0x3u)},
        {"120", V(XPORT_USER_GROUP_ID_QUERY, 8, UgIdRow), T(UserGroupIdQuery, 8, UgIdRow)},
    };
    return cases;
}

class TypedEntryTest : public ::testing::Test {
  protected:
    // Started once for the suite; Sent lends the handle to each session it opens, so it has to
    // outlive them.
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() {
        ZabICONV_Shutdown(startup_);
        startup_ = nullptr;
    }
    // Writing to a socket whose other end is gone raises SIGPIPE, which by default ends the whole
    // process. Ignored, it turns into a failed write that the test can report.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }

    // The bytes of one request, sent on a fresh connection at the given level.
    std::string Sent(const Caller& call, uint32_t level, ZabConnectFlags1 flags1, ZabConnectFlags2 flags2) {
        // Listening before the engine connects, and declared first so that it is destroyed after
        // the session handle.
        Capture peer;
        // make_unique zeroes the handle, so the fields not set below start as zero or null, among
        // them the sec_id and system that are released at the end.
        auto srvr = std::make_unique<ZabServer>();
        ZabServer* s = srvr.get();
        s->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
        std::strcpy(s->con_info.u.net.hostname, "127.0.0.1");
        s->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(peer.port());
        // Fixed values instead of the machine's own, because they are written into the requests
        // that carry a prefix and would otherwise change the bytes from host to host.
        s->os_clnt = {ZAB_OS_LINUX, 819};
        s->iconv_startup_hndl = startup_;
        std::strcpy(s->msg_info.userid, "NORA");
        // Sixty-four different bytes, 0 to 63. The first is zero, so code that treated the id as a
        // C string would send it short.
        for (int i = 0; i < 64; ++i) s->srvr_id[i] = static_cast<char>(i);
        // Has to come before the cancel mark, which would stop this exchange too. It opens the
        // connection and takes the one answer that Capture gives.
        EXPECT_EQ(ZabXPORT_ClientRequest(s, XPORT_VERSION, level), ZABCS_OKAY);
        // Set after the exchange, so that the request is written at the wanted level whatever the
        // exchange left in these flags.
        s->con_info.flags1 = flags1;
        s->con_info.flags2 = flags2;
        ZabCS_CancelRaise(s);
        // A new set for each call: if a call changed one of its records, the next one would not
        // see it.
        Records r;
        const ZabCS rc = call(s, r);
        // The cancel code shows that the call got as far as the mark. An earlier failure would
        // give another code, and the bytes would then mean little.
        EXPECT_EQ(rc, ZABCS_CANCEL);
        // A null here tells that the engine has closed the connection, which Bytes below waits
        // for.
        EXPECT_EQ(s->con_info.u.net.pri_clnt, nullptr);
        ZabCS_CancelClear(s);
        // The handle is deleted as a plain struct, so what it points to is released by hand: first
        // the contents of sec_id, then its own memory. The system record is freed without a check
        // because free accepts null.
        if (s->sec_id != nullptr) {
            ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabSecId>, s->sec_id);
            std::free(s->sec_id);
        }
        std::free(s->system);
        // Last, when the client side is closed and the serving thread can reach its end.
        return peer.Bytes();
    }

    static ZabIconvStartupHandle startup_;
};

ZabIconvStartupHandle TypedEntryTest::startup_ = nullptr;

// The version number goes into the version request and the key, while the two flag words are what
// shapes the request that follows.
struct LevelBits {
    uint32_t version;
    ZabConnectFlags1 flags1;
    ZabConnectFlags2 flags2;
};
// The newest level first, then one with a single flag, then 210 with none, whose requests go out
// without the level-dependent fields.
constexpr LevelBits kLevels[] = {{2219, 0x50100000u, 0x145u}, {2114, 0x00100000u, 0}, {210, 0, 0}};

// One line for each request: the level and the case name, a tab, then the bytes in hex. The path
// starts from a directory that the build passes in as a macro.
const std::string kReference = std::string(KEL_TEST_DATA_DIR) + "/../cs/peer/engine_requests.txt";

// Builds the key, sends the request in the variadic form and compares, then sends it again in the
// typed form on a new connection and compares with the same line. In recording mode it gathers the
// lines and compares nothing.
TEST_F(TypedEntryTest, EveryCodeSendsTheReferenceBytesThroughBothForms) {
    std::map<std::string, std::string> want;
    {
        std::ifstream in(kReference);
        std::string key, hex;
        for (std::string line; std::getline(in, line);) {
            // A tab separates key and bytes because the key itself has spaces, as in "2219 69
            // without rows". A line without a tab is skipped.
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) want[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    const char* record = std::getenv("KELXPORT_RECORD_REFERENCE");  // writes the reference instead
    std::ostringstream out;
    for (const LevelBits& l : kLevels) {
        for (const Case& c : Cases()) {
            const std::string key = std::to_string(l.version) + " " + c.name;
            SCOPED_TRACE(key);
            const std::string sent = Hex(Sent(c.variadic, l.version, l.flags1, l.flags2));
            out << key << '\t' << sent << '\n';
            // Recording must work when the reference is missing or outdated, so the expectations
            // are passed over, and the typed form is not sent.
            if (record != nullptr) continue;
            // A key that is missing from the reference reads as an empty string below. Without
            // this check, a request that sent nothing would match it.
            EXPECT_FALSE(sent.empty());
            EXPECT_EQ(sent, want[key]) << "variadic form";
            if (c.typed) {
                EXPECT_EQ(Hex(Sent(c.typed, l.version, l.flags1, l.flags2)), want[key]) << "typed form";
            }
        }
    }
    // Written in one go after the last level; the temporary stream is closed at the end of the
    // statement.
    if (record != nullptr) std::ofstream(record) << out.str();
}

#ifndef KELXPORT_VARIADIC_ONLY
TEST_F(TypedEntryTest, AFamilyEntryRefusesACodeOfAnotherFamily) {
    ZabServer s{};
    ZabGroup g{};
    // XPORT_GROUP_UPDATE takes one more argument and has an entry point of its own, so the plain
    // group entry must turn it down instead of sending a body that lacks it.
    EXPECT_EQ(ZabXPORT_ClientGroup(&s, XPORT_GROUP_UPDATE, &g), ZABCS_LOGIC_ERROR);
    EXPECT_EQ(ZabXPORT_ClientNoBody(&s, XPORT_VERSION), ZABCS_LOGIC_ERROR);
    // The pointers are null, so the code has to be refused before the arguments are used.
    EXPECT_EQ(
        ZabXPORT_ClientDocQuery(&s, XPORT_DOC_GET, nullptr, "", nullptr, nullptr, nullptr, 0, 0, 0, nullptr),
        ZABCS_LOGIC_ERROR);
    // Still the 0 that the braces gave it: the three refused calls left no mark in the session.
    EXPECT_EQ(std::atomic_ref<int>(s.con_info.u.net.active).load(), 0);
}
#endif

}  // namespace
