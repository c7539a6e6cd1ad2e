// Storage sets as the request layer reads them, with one object-server handle per remote host; the
// choice of nodes, the route to a node's object server and back, the location texts of the
// storage messages, and the four storage-manager requests (store, retrieve, unload, query).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kelcsfolp.h"
#include "kelcsp.h"
#include "kelcssm.h"
#include "kelcsssp.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelutil.h"
#include "kelxdrcs.h"

namespace {

constexpr const char* kModule = "kelcsss";

// Message rows.
constexpr unsigned int kRowObjRetrieve = 63;
constexpr unsigned int kRowObjStore = 64;
constexpr unsigned int kRowUnloadSM = 67;

// Node status bits.
constexpr ZabNodeStatus kNodeLocal = 0x01;
constexpr ZabNodeStatus kNodeLoads = 0x02;
constexpr ZabNodeStatus kNodePrimary = 0x04;
constexpr ZabNodeStatus kNodeRetrieve = 0x08;
// The same bit that CacheOnly in kelcssm_store.cpp tests; the two must stay equal.
constexpr ZabNodeStatus kNodeCacheOnly = 0x10;

// Location mask bits.
constexpr int kMaskCache = 0x01;
constexpr int kMaskPrimary = 0x02;
constexpr int kMaskSecondary = 0x04;
constexpr int kMaskExtCache = 0x10;

// Group log bits and document rights.
constexpr ZabApplGroupLog kLogObjStore = 0x20;
constexpr ZabApplGroupLog kLogObjRetrieve = 0x40;
constexpr ZabDataPerms kDocView = 0x1;
constexpr ZabDataPerms kDocAdd = 0x2;
constexpr ZabDataPerms kDocDelete = 0x4;

// Administrators see node passwords.
constexpr ZabUsrAdmin kNodeAdmin = 0x0014;

// Protocol levels an object server agrees on as its library server did.
constexpr ZabConnectFlags1 kLevels1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
constexpr ZabConnectFlags2 kLevels2 =
    ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
// Session bits routing mirrors onto the object server.
constexpr ZabConnectFlags2 kSession2 = ZAB_FLAGS2_STORE_MODE | ZAB_FLAGS2_SESSION_8;

// Truncates to N - 1 characters, always terminates, and turns a null source into an empty string.
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
    snprintf(dst, N, "%s", src != nullptr ? src : "");
}

bool IsLocalNode(const ZabStorageNode* n) {
    return (n->status & kNodeLocal) != 0;
}

// Ignores case, so "HostA" and "hosta" are one server, and never reads past the size of a node's
// hostname field.
bool HostsEqual(const char* a, const char* b) {
    return strncasecmp(a, b, sizeof(ZabStorageNode::hostname)) == 0;
}

// The location text of a storage message: node name, node id and server name.
struct Location {
    // The pointers borrow from the node, the server or a literal, so a Location must be used while
    // those records still exist.
    const char* node;
    int nid;
    const char* server;
};

// Expects exactly one mask bit; a combination such as 0x03 yields "-UNKNOWN-". Cache locations
// carry the primary's node id and, for a remote primary, its host name. Otherwise an object server
// reports its own name and any other server "-LOCAL-".
Location LocationOf(const ZabServer* srvr, int mask, const ZabStorageNode* pri, const ZabStorageNode* sec) {
    const int pri_nid = pri != nullptr ? pri->nid : 0;
    const char* pri_server = pri != nullptr && !IsLocalNode(pri) ? pri->hostname : "-LOCAL-";
    if (mask == kMaskCache || mask == kMaskExtCache) {
        const char* server = pri_server;
        if (pri == nullptr || IsLocalNode(pri))
            server = (srvr->con_info.flags1 & ZAB_FLAGS1_OBJECT_SERVER) != 0 ? srvr->name : "-LOCAL-";
        return {mask == kMaskCache ? "-CACHE-" : "-EXTERNAL CACHE-", pri_nid, server};
    }
    if (mask == kMaskPrimary && pri != nullptr) return {pri->name, pri->nid, pri_server};
    if (mask == kMaskSecondary && sec != nullptr)
        return {sec->name, sec->nid, !IsLocalNode(sec) ? sec->hostname : "-LOCAL-"};
    return {"-UNKNOWN-", pri_nid, pri_server};
}

// The session user's document rights on the group, from the server's own catalog: 13 without
// right.
ZabCS DocRight(ZabServer* srvr, const ZabApplGroup* grp, ZabDataPerms right) {
    // Without a group or a signed-on user there is nothing to check against, so the request is
    // refused.
    if (grp == nullptr || srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    return ZabCSP_DBStep(srvr, [&] {
        ZabIdApplGroup row{};
        ZabCS rc = ZabCSP_ApplGroupPermsCheck(srvr, grp->agid, 0, srvr->sec_id->ids, &row);
        // Only doc_perms is needed from the row, so its allocated query restriction is released
        // before any of the returns.
        std::free(row.q_restrict);
        // A missing permission entry is reported just like a refused one.
        if (rc == ZABCS_NOT_EXIST || rc == ZABCS_PERMISSIONS) return ZABCS_PERMISSIONS;
        if (rc != ZABCS_OKAY) return rc;
        return (row.doc_perms & right) != 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
    });
}

// A new object server for host, made from the library server lib. It borrows lib's system and
// security records (routing refreshes them before each use).
void FillServer(ZabServer* lib, const char* host, ZabServer* os) {
    CopyText(os->name, host);
    CopyText(os->instance_name, host);
    CopyText(os->failed_srvr_name, host);
    // The message and client settings are copied by value, whereas system and sec_id remain lib's
    // property and must not be freed through os.
    os->msg_info = lib->msg_info;
    os->os_clnt = lib->os_clnt;
    os->os_srvr = lib->os_srvr;
    std::memcpy(os->srvr_id, lib->srvr_id, sizeof os->srvr_id);
    os->system = lib->system;
    os->sec_id = lib->sec_id;
    // The way back that ZabCS_GetLibraryServer follows.
    os->lib_srvr = lib;
    std::memcpy(os->con_info.dll_name_buf, lib->con_info.dll_name_buf, sizeof os->con_info.dll_name_buf);
    ZabConnectType type = 0;
    uint16_t port = 0;
    // The object server is assumed to listen as its library server does: if lib uses TCP/IP on
    // port 1500, host "b" is also addressed by TCP/IP on port 1500. For a local lib the values
    // come from its own network settings. Any other type leaves type and port at 0, which the hook
    // may still fill in.
    if (lib->con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        const ZabConnectNetworkServer& net = lib->con_info.u.local.net;
        if (net.type == ZAB_CONNECT_TYPE_TCPIP || net.type == ZAB_CONNECT_TYPE_IPXSPX) {
            type = net.type;
            port = net.type == ZAB_CONNECT_TYPE_TCPIP ? net.u.tcpip.port : net.u.ipx.port;
        }
    } else if (lib->con_info.type == ZAB_CONNECT_TYPE_TCPIP) {
        type = ZAB_CONNECT_TYPE_TCPIP;
        port = lib->con_info.u.net.u.tcpip.port;
    } else if (lib->con_info.type == ZAB_CONNECT_TYPE_IPXSPX) {
        type = ZAB_CONNECT_TYPE_IPXSPX;
        port = lib->con_info.u.net.u.ipx.port;
    }
    os->con_info.type = type;
    CopyText(os->con_info.u.net.hostname, host);
    // The port has its own member per protocol, so the type decides which one is set.
    if (type == ZAB_CONNECT_TYPE_IPXSPX)
        os->con_info.u.net.u.ipx.port = port;
    else
        os->con_info.u.net.u.tcpip.port = port;
}

// The settings a handle made by the layer takes from its library server after the hook had its say.
void FinishServer(ZabServer* lib, ZabServer* os) {
    // The level bits are added on top of what the hook may have set in con_info, so its flags
    // survive.
    os->con_info.flags1 |= ZAB_FLAGS1_DISCONNECT | ZAB_FLAGS1_MSGS_HELD | (lib->con_info.flags1 & kLevels1);
    os->con_info.flags2 |= lib->con_info.flags2 & kLevels2;
    // The rest concerns local connections only; the hook can have turned the handle into one.
    if (os->con_info.type != ZAB_CONNECT_TYPE_LOCAL) return;
    ZabConnectLocal& local = os->con_info.u.local;
    if (lib->con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        std::memcpy(local.clnt_id, lib->con_info.u.local.clnt_id, sizeof local.clnt_id);
        local.uid = lib->con_info.u.local.uid;
        local.gid = lib->con_info.u.local.gid;
    }
    // The handle starts without database or storage-manager handles, so it does not share those of
    // the library server.
    local.cnt = 0;
    local.umask = 0;
    local.pri_db = nullptr;
    local.pri_sm = nullptr;
    local.pri_sm2 = nullptr;
}

// The target's session is the library server's for the routed request.
void CopySession(const ZabServer* lib, ZabServer* os) {
    os->msg_hndlr = lib->msg_hndlr;
    os->sec_id = lib->sec_id;
    os->system = lib->system;
    os->pri_cb = lib->pri_cb;
    os->msg_func = lib->msg_func;
    os->pri_msg_cb = lib->pri_msg_cb;
    os->iconv_startup_hndl = lib->iconv_startup_hndl;
    // The session bits are replaced, so one that is off in lib is switched off in os as well. All
    // other bits, among them the agreed protocol levels, keep os's own value.
    os->con_info.flags2 = (os->con_info.flags2 & ~kSession2) | (lib->con_info.flags2 & kSession2);
    std::memcpy(os->srvr_id, lib->srvr_id, sizeof os->srvr_id);
}

// A node must accept loads and also be primary or cache only: status 0x06 or 0x12 qualifies, 0x02
// alone does not.
bool QualifiesForStore(const ZabStorageNode& n) {
    return (n.status & kNodeLoads) != 0 && (n.status & (kNodePrimary | kNodeCacheOnly)) != 0;
}

// The storing node by the set's load type; null when none qualifies.
ZabCS StoreNode(ZabStorageSet* sset, ZabStorageNode** out) {
    ZabStorageNode* nodes = sset->nodes;
    // Returns the lowest-numbered qualifying node that meets the extra condition, so the order of
    // the nodes in the set decides between equals.
    auto first = [&](auto&& pred) -> ZabStorageNode* {
        for (ZabIndex i = 0; i < sset->node_num; ++i) {
            if (QualifiesForStore(nodes[i]) && pred(nodes[i])) return &nodes[i];
        }
        return nullptr;
    };
    // Type 'F' takes the first qualifying node, wherever it lives.
    if (sset->type == 'F') {
        *out = first([](const ZabStorageNode&) { return true; });
        return ZABCS_OKAY;
    }
    // Type 'L' prefers nearness and tries four conditions in falling order: a handle with a local
    // connection, a handle named like its node's host, a node marked local, and finally any
    // qualifying node. Each later pass runs only if the earlier ones found nothing.
    if (sset->type != 'L') return ZABCS_FAILED;
    *out = first([](const ZabStorageNode& n) {
        return n.srvr != nullptr && n.srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL;
    });
    if (*out == nullptr)
        *out = first([](const ZabStorageNode& n) {
            // Handles set up by FillServer are named after their host and match here; one supplied
            // by the caller matches only if its name is the host name.
            return n.srvr != nullptr && HostsEqual(n.srvr->name, n.hostname);
        });
    if (*out == nullptr) *out = first([](const ZabStorageNode& n) { return IsLocalNode(&n); });
    if (*out == nullptr) *out = first([](const ZabStorageNode&) { return true; });
    return ZABCS_OKAY;
}

ZabStorageNode* NodeById(ZabStorageSet* sset, ZabNid nid) {
    for (ZabIndex i = 0; i < sset->node_num; ++i) {
        if (sset->nodes[i].nid == nid) return &sset->nodes[i];
    }
    return nullptr;
}

// Chooses the nodes of a routed request; both null on failure.
ZabCS Nodes(ZabStorageSet* sset, ZabNid pri_nid, ZabNid sec_nid, ZabStorageNode** pri, ZabStorageNode** sec) {
    ZabCS rc = ZabCS_StorageSetGetNodes(sset, pri_nid, sec_nid, 0, pri, sec);
    if (rc != ZABCS_OKAY) *pri = *sec = nullptr;
    return rc;
}

}  // namespace

/* ======== Storage sets ======== */

ZabCS ZabCSP_StorageSetServers(ZabServer* lib, ZabSSetServerFunc func, ZabStorageSet* sset) {
    // Gives each remote node a handle, sharing one between nodes on the same host. Local nodes
    // keep a null srvr, which routing reads as "served by the current server".
    for (ZabIndex i = 0; i < sset->node_num; ++i) {
        ZabStorageNode* node = &sset->nodes[i];
        node->srvr = nullptr;
        // The name is used as a string from here on, so it is terminated first, whatever the field
        // held.
        node->hostname[sizeof node->hostname - 1] = '\0';
        if (IsLocalNode(node)) continue;
        // Only earlier nodes are searched, as they already have their handles. For the hosts "A",
        // "b", "a" the third node takes over the first one's handle.
        for (ZabIndex j = 0; j < i; ++j) {
            const ZabStorageNode& prev = sset->nodes[j];
            if (!IsLocalNode(&prev) && HostsEqual(prev.hostname, node->hostname)) {
                node->srvr = prev.srvr;
                break;
            }
        }
        if (node->srvr != nullptr) continue;
        auto* os = static_cast<ZabServer*>(std::calloc(1, sizeof(ZabServer)));
        // Handles made so far stay in the set; ZabCS_StorageSetGetInfo releases them by freeing
        // the set.
        if (os == nullptr) return ZABCS_MEMORY;
        FillServer(lib, node->hostname, os);
        // The hook may edit the connection settings in place and return null, or return a handle
        // of its own, in which case the prepared one is discarded.
        ZabServer* own = func != nullptr ? func(lib->pri_cb, node->hostname, &os->con_info) : nullptr;
        if (own != nullptr) {
            std::free(os);
            // Keeps ZabCS_StorageSetFree from freeing a handle that belongs to the caller.
            own->con_info.flags1 |= ZAB_FLAGS1_CALLER_OWNED;
            node->srvr = own;
            continue;
        }
        FinishServer(lib, os);
        node->srvr = os;
    }
    return ZABCS_OKAY;
}

// Returns either a complete set, to be released with ZabCS_StorageSetFree, or null. Once
// ZabCS_Startup has succeeded, every path leaves through ZabCS_Shutdown, which also receives the
// result.
ZabCS ZabCS_StorageSetGetInfo(ZabServer* srvr, ZabSid sid, ZabSSetServerFunc func, ZabStorageSet** sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    *sset = nullptr;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        rc = ZabXPORT_ClientStorageSetGetInfo(srvr, sid, sset);
    } else {
        rc = ZabCSP_DBStep(srvr, [&] {
            return ZabCSP_GetInfo<ZabStorageSet>(sset, ZabCS_StorageSetFree, [&](ZabStorageSet* s) {
                return ZabDB_StorageSetGetInfo(srvr, sid, s);
            });
        });
        // Node passwords are for administrators only.
        if (rc == ZABCS_OKAY && *sset != nullptr && !ZabCSP_HasAdmin(srvr, kNodeAdmin)) {
            // The passwords are wiped in the reply itself, before the set reaches the caller.
            for (ZabIndex i = 0; (*sset)->nodes != nullptr && i < (*sset)->node_num; ++i)
                std::memset((*sset)->nodes[i].passwd, 0, sizeof(*sset)->nodes[i].passwd);
        }
    }
    // With ZAB_FLAGS1_NO_NODE_SERVERS set, the nodes are returned without handles being made for
    // them.
    if (rc == ZABCS_OKAY && *sset != nullptr && (srvr->con_info.flags1 & ZAB_FLAGS1_NO_NODE_SERVERS) == 0 &&
        (*sset)->node_num > 0 && (*sset)->nodes != nullptr)
        rc = ZabCSP_StorageSetServers(srvr, func, *sset);
    if (rc != ZABCS_OKAY && *sset != nullptr) {
        ZabCS_StorageSetFree(*sset);
        *sset = nullptr;
    }
    return ZabCS_Shutdown(srvr, rc);
}

void ZabCS_StorageSetFree(ZabStorageSet* sset) {
    if (sset == nullptr) return;
    for (ZabIndex i = 0; sset->nodes != nullptr && i < sset->node_num; ++i) {
        ZabServer* os = sset->nodes[i].srvr;
        if (os == nullptr) continue;
        sset->nodes[i].srvr = nullptr;
        // The flag is read from the caller's handle, so that handle must outlive the set.
        if ((os->con_info.flags1 & ZAB_FLAGS1_CALLER_OWNED) != 0) continue;
        // Nodes on one host share a handle, so the later references are cleared before it is
        // freed; otherwise the loop would reach it again and free it twice.
        for (ZabIndex j = i + 1; j < sset->node_num; ++j) {
            if (sset->nodes[j].srvr == os) sset->nodes[j].srvr = nullptr;
        }
        std::free(os);
    }
    // Releases what the set points to; the struct itself is freed separately afterwards.
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabStorageSet>, sset);
    std::free(sset);
}

// Picks the primary by id, by default or by the store rules, then its secondary. A primary id of 0
// asks for the default. A secondary id below 0 follows the primary's own link, 0 asks for the
// default and any other value names a node. The outputs are filled only at the end, so every
// failure leaves them null.
ZabCS ZabCS_StorageSetGetNodes(ZabStorageSet* sset, ZabNid pri_nid, ZabNid sec_nid, int store,
                               ZabStorageNode** snode_pri, ZabStorageNode** snode_sec) {
    ZabStorageNode* pri = nullptr;
    ZabStorageNode* sec = nullptr;
    if (snode_pri != nullptr) *snode_pri = nullptr;
    if (snode_sec != nullptr) *snode_sec = nullptr;
    // An empty set is not an error: the call succeeds with both nodes null, so callers must test
    // the pointers.
    if (sset == nullptr || sset->node_num == 0 || sset->nodes == nullptr) return ZABCS_OKAY;
    // When storing, the load type alone picks the node; pri_nid matters only for the result if
    // none is found.
    if (store != 0) {
        ZabCS rc = StoreNode(sset, &pri);
        if (rc != ZABCS_OKAY) return rc;
    } else {
        for (ZabIndex i = 0; pri == nullptr && i < sset->node_num; ++i) {
            const ZabStorageNode& n = sset->nodes[i];
            // The default primary has both the primary and the retrieve bit, 0x0C together; the
            // default secondary below has the retrieve bit without the primary one.
            const bool default_pri = (n.status & kNodePrimary) != 0 && (n.status & kNodeRetrieve) != 0;
            if (n.nid == pri_nid || (pri_nid == 0 && default_pri)) pri = &sset->nodes[i];
        }
    }
    // Asking for a particular node that is missing is an error, while finding no default is not.
    if (pri == nullptr) return pri_nid != 0 ? ZABCS_NOT_EXIST : ZABCS_OKAY;
    if (sec_nid < 0) {
        // A primary without a linked secondary is fine, but a link to a node outside the set fails
        // the call.
        if (pri->sec_nid != 0) {
            sec = NodeById(sset, pri->sec_nid);
            if (sec == nullptr) return ZABCS_NOT_EXIST;
        }
    } else {
        for (ZabIndex i = 0; sec == nullptr && i < sset->node_num; ++i) {
            const ZabStorageNode& n = sset->nodes[i];
            const bool default_sec = (n.status & kNodeRetrieve) != 0 && (n.status & kNodePrimary) == 0;
            if ((sec_nid != 0 && n.nid == sec_nid) || (sec_nid == 0 && default_sec)) sec = &sset->nodes[i];
        }
        // Only a secondary asked for by id must exist; without a default one, sec stays null and
        // the call succeeds.
        if (sec == nullptr && sec_nid != 0) return ZABCS_NOT_EXIST;
    }
    if (snode_pri != nullptr) *snode_pri = pri;
    if (snode_sec != nullptr) *snode_sec = sec;
    return ZABCS_OKAY;
}

/* ======== Routing ======== */

ZabServer* ZabCSP_GetServer(ZabServer* srvr, ZabStorageNode* snode_pri, ZabStorageNode* snode_sec,
                            int* sm_mask) {
    // Picks the one server that can do the request, or a first part of it, and cuts *sm_mask down
    // to that part. With the primary on host A, the secondary on host B and mask 0x07, the result
    // is A with mask 0x03; the caller handles the remaining 0x04 itself.
    int mask = sm_mask != nullptr ? *sm_mask : 0;
    auto served_by = [&](const ZabStorageNode* n) { return n->srvr != nullptr ? n->srvr : srvr; };
    ZabServer* target = srvr;
    // Cache and primary requests follow the primary node's server; the secondary decides only when
    // it is asked for alone.
    if ((mask & (kMaskCache | kMaskPrimary | kMaskExtCache)) != 0) {
        if (snode_pri != nullptr)
            target = served_by(snode_pri);
        else
            mask &= ~kMaskPrimary;
        // The secondary's archive goes along only when the same server keeps it.
        if (snode_sec == nullptr || served_by(snode_sec) != target) mask &= ~kMaskSecondary;
    } else if ((mask & kMaskSecondary) != 0 && snode_sec != nullptr) {
        target = served_by(snode_sec);
    } else {
        // Nothing can be routed, so the current server is returned with an empty mask.
        mask = 0;
    }
    if (target == srvr) {
        // Clears the record of an earlier routed request, so that no other server counts as the
        // current one.
        ZabCSP_SetCurServer(srvr, nullptr);
        CopyText(srvr->failed_srvr_name, srvr->name);
    } else {
        // Done on every routing, because the target outlives a request and the session's user,
        // callbacks and flags may have changed since.
        CopySession(srvr, target);
        ZabCS_CancelClear(target);
        ZabCSP_SetCurServer(srvr, target);
        CopyText(srvr->failed_srvr_name, target->name);
    }
    if (sm_mask != nullptr) *sm_mask = mask;
    return target;
}

ZabServer* ZabCS_GetLibraryServer(ZabServer* srvr) {
    ZabServer* lib = srvr->lib_srvr;
    // A server without a separate library server is its own, and nothing is switched.
    if (lib == nullptr || lib == srvr) return srvr;
    // Carries the session in the opposite direction to CopySession, but only the message, security
    // and callback fields; lib keeps its own system record, conversion handle and flags.
    lib->msg_hndlr = srvr->msg_hndlr;
    lib->sec_id = srvr->sec_id;
    lib->pri_cb = srvr->pri_cb;
    lib->msg_func = srvr->msg_func;
    lib->pri_msg_cb = srvr->pri_msg_cb;
    // Recorded on srvr, so that it knows which server is at work on its behalf.
    ZabCSP_SetCurServer(srvr, lib);
    CopyText(srvr->failed_srvr_name, lib->name);
    ZabCS_CancelClear(lib);
    return lib;
}

/* ======== Storage-manager requests ======== */

ZabCS ZabCSP_SMStore(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                     ZabStorageNode* snode_sec, ZabSMMask sm_mask, const char* name,
                     ZabCompressType comp_type, ZabCompressType new_comp_type, ZabDateType exp_date,
                     uint32_t* bytes_stored, ZabDataStoreFunc func) {
    // Testing the group here lets the log step use appl_grp without a further null check.
    const bool log = appl_grp != nullptr && (appl_grp->log & kLogObjStore) != 0;
    ZabUtilTimeVal started{};
    // Shared by the work and log steps: the store gets its address and can change it, and the log
    // step reports the places left in it.
    ZabSMMask where = 0;
    return ZabCSP_Request(
        srvr,
        [&] {
            return ZabXPORT_ClientSMStore(srvr, appl_grp, snode_pri, snode_sec, sm_mask, name, comp_type,
                                          new_comp_type, exp_date, bytes_stored, func);
        },
        [&] { return DocRight(srvr, appl_grp, kDocAdd); },
        [&] {
            if (log) ZabUTIL_StartTime(&started);
            where = sm_mask;
            // The port counts in unsigned long, so a local variable stands between it and the
            // caller's 32-bit field. It starts at 0, which is what the caller gets if the port
            // sets nothing.
            unsigned long bytes = 0;
            ZabCS rc = ZabCSP_GetPorts().sm_object_store(
                srvr, appl_grp, snode_pri, snode_sec, &where, name, static_cast<char>(comp_type),
                static_cast<char>(new_comp_type), exp_date, &bytes, func);
            if (bytes_stored != nullptr) *bytes_stored = static_cast<uint32_t>(bytes);
            return rc;
        },
        [&] {
            if (!log) return;
            double secs = ZabUTIL_StopTime(&started);
            // One row is written per place, primary first. The elapsed time covers them all and
            // goes on the first row only: a store of 1.5 seconds to primary and cache logs 1.5 and
            // then 0, so adding up the rows stays right.
            for (int bit : {kMaskPrimary, kMaskSecondary, kMaskCache}) {
                if ((where & bit) == 0) continue;
                const Location at = LocationOf(srvr, bit, snode_pri, snode_sec);
                ZabCS_Msg(srvr, kRowObjStore, 'S', appl_grp->name, 'I', appl_grp->agid, 'S', at.node, 'N',
                          at.nid, 'S', at.server, 'S', name, 'D', secs, 'S', kModule, 'I', __LINE__, 'V');
                secs = 0;
            }
        });
}

// Stores in one or two requests, since the secondary may live on another server than the primary.
// The second request calls func again, so func must be able to deliver the data from the start
// once more.
ZabCS ZabCS_SMStore(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabNid pri_nid,
                    ZabNid sec_nid, ZabSMMask sm_mask, const char* name, ZabCompressType comp_type,
                    ZabCompressType new_comp_type, ZabDateType exp_date, uint32_t* bytes_stored,
                    ZabDataStoreFunc func) {
    ZabStorageNode* pri;
    ZabStorageNode* sec;
    ZabCS rc = Nodes(sset, pri_nid, sec_nid, &pri, &sec);
    if (rc == ZABCS_OKAY) {
        int wanted = sm_mask;
        // Matches the rule in ZabCSSMP_Store that delayed migration writes only the cache. Without
        // it the secondary bit would survive the first request and trigger an archive store at
        // once: 0x07 becomes 0x01 here.
        if (appl_grp != nullptr && appl_grp->sm_cache_mgrt >= 0 && (wanted & kMaskCache) != 0)
            wanted = kMaskCache;
        int routed = wanted;
        ZabServer* target = ZabCSP_GetServer(srvr, pri, sec, &routed);
        rc = ZabCSP_SMStore(target, appl_grp, pri, sec, static_cast<ZabSMMask>(routed), name, comp_type,
                            new_comp_type, exp_date, bytes_stored, func);
        // Leaves the places the first server did not take on; only a secondary bit leads to the
        // second request.
        wanted &= ~routed;
        if (rc == ZABCS_OKAY && (wanted & kMaskSecondary) != 0) {
            routed = kMaskSecondary;
            target = ZabCSP_GetServer(srvr, pri, sec, &routed);
            rc = ZabCSP_SMStore(target, appl_grp, pri, sec, static_cast<ZabSMMask>(routed), name, comp_type,
                                new_comp_type, exp_date, bytes_stored, func);
        }
    }
    // Runs after failures as well, so a cancel aimed at this request does not hit the next one.
    ZabCS_CancelClear(srvr);
    return rc;
}

ZabCS ZabCSP_SMRetrieve(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                        ZabStorageNode* snode_sec, ZabSMMask sm_mask, const char* name, uint32_t off,
                        uint32_t len, ZabDataRetrieveFunc func) {
    const bool log = appl_grp != nullptr && (appl_grp->log & kLogObjRetrieve) != 0;
    ZabUtilTimeVal started{};
    // Filled by the retrieve through its address, so the log step can name the place the data came
    // from.
    ZabSMMask where = 0;
    return ZabCSP_Request(
        srvr,
        [&] {
            return ZabXPORT_ClientSMRetrieve(srvr, appl_grp, snode_pri, snode_sec, sm_mask, name, off, len,
                                             func);
        },
        [&] { return DocRight(srvr, appl_grp, kDocView); },
        [&] {
            if (log) ZabUTIL_StartTime(&started);
            where = sm_mask;
            return ZabCSP_GetPorts().sm_object_retrieve(srvr, appl_grp, snode_pri, snode_sec, &where, name,
                                                        nullptr, off, len, func);
        },
        [&] {
            if (!log) return;
            // A location is found only if the retrieve left a single bit in where; several bits
            // are logged as "-UNKNOWN-".
            const Location at = LocationOf(srvr, where, snode_pri, snode_sec);
            ZabCS_Msg(srvr, kRowObjRetrieve, 'S', appl_grp->name, 'I', appl_grp->agid, 'S', name, 'S',
                      at.node, 'N', at.nid, 'S', at.server, 'B', static_cast<int64_t>(off), 'B',
                      static_cast<int64_t>(len), 'D', ZabUTIL_StopTime(&started), 'S', kModule, 'I', __LINE__,
                      'V');
        });
}

// Makes a single routed request. If the cache or primary is asked for and the secondary is kept on
// another server, the secondary's bit is dropped and that server is not tried.
ZabCS ZabCS_SMRetrieve(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabSMMask sm_mask,
                       ZabNid pri_nid, ZabNid sec_nid, const char* name, uint32_t off, uint32_t len,
                       ZabDataRetrieveFunc func) {
    ZabStorageNode* pri;
    ZabStorageNode* sec;
    ZabCS rc = Nodes(sset, pri_nid, sec_nid, &pri, &sec);
    if (rc == ZABCS_OKAY) {
        int routed = sm_mask;
        ZabServer* target = ZabCSP_GetServer(srvr, pri, sec, &routed);
        rc = ZabCSP_SMRetrieve(target, appl_grp, pri, sec, static_cast<ZabSMMask>(routed), name, off, len,
                               func);
    }
    ZabCS_CancelClear(srvr);
    return rc;
}

// Deletes the objects of one load from one place: the cache when snode is null, otherwise the
// node's archive.
ZabCS ZabCSP_SMUnLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, ZabLoad* load) {
    if (load == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientSMUnload(srvr, appl_grp, snode, load); },
        [&] { return DocRight(srvr, appl_grp, kDocDelete); },
        [&] {
            // A cache-only node has no archive to clear, so this step counts as done.
            if (snode != nullptr && (snode->status & kNodeCacheOnly) != 0) return ZABCS_OKAY;
            char load_name[sizeof load->name + 1];
            // The load's name may fill its field without a terminator, so it is copied into an
            // array one byte larger and terminated there.
            std::memcpy(load_name, load->name, sizeof load->name);
            load_name[sizeof load->name] = '\0';
            // One byte more than load_name, which leaves room for the asterisk even when the name
            // fills its field.
            char pattern[sizeof load_name + 1];
            snprintf(pattern, sizeof pattern, "%s*", load_name);
            unsigned long deleted = 0;
            ZabCS rc = ZabCSP_GetPorts().sm_delete(srvr, appl_grp, snode, pattern, &deleted);
            // A delete that failed after removing some objects is still logged with its count; the
            // error is returned all the same.
            if (rc != ZABCS_OKAY && deleted == 0) return rc;
            // LocationOf looks at the node argument that fits the mask, so the node is passed as
            // primary or secondary according to its status.
            const Location at = snode == nullptr ? LocationOf(srvr, kMaskCache, nullptr, nullptr)
                                : (snode->status & kNodePrimary) != 0
                                    ? LocationOf(srvr, kMaskPrimary, snode, nullptr)
                                    : LocationOf(srvr, kMaskSecondary, nullptr, snode);
            ZabCS_Msg(srvr, kRowUnloadSM, 'S', appl_grp->name, 'I', appl_grp->agid, 'S', at.node, 'N', at.nid,
                      'S', at.server, 'S', load_name, 'B', static_cast<int64_t>(deleted), 'S', kModule, 'I',
                      __LINE__, 'V');
            return rc;
        },
        ZabCSP_NoLog);
}

// Clears the cache first, then the primary and then the secondary archive, stopping at the first
// failure; what was deleted by then stays deleted.
ZabCS ZabCS_SMUnLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabLoad* load) {
    if (load == nullptr) return ZABCS_FAILED;
    ZabStorageNode* pri;
    ZabStorageNode* sec;
    ZabCS rc = Nodes(sset, load->pri_nid, load->sec_nid, &pri, &sec);
    if (rc == ZABCS_OKAY) {
        // The cache bit routes to the primary node's server, whose cache is meant; the null node
        // passed on selects the cache there.
        int routed = kMaskCache;
        rc = ZabCSP_SMUnLoad(ZabCSP_GetServer(srvr, pri, sec, &routed), appl_grp, nullptr, load);
    }
    if (rc == ZABCS_OKAY && pri != nullptr) {
        int routed = kMaskPrimary;
        rc = ZabCSP_SMUnLoad(ZabCSP_GetServer(srvr, pri, sec, &routed), appl_grp, pri, load);
    }
    if (rc == ZABCS_OKAY && sec != nullptr) {
        // Routed anew, as the secondary may be kept on a different server from the primary.
        int routed = kMaskSecondary;
        rc = ZabCSP_SMUnLoad(ZabCSP_GetServer(srvr, pri, sec, &routed), appl_grp, sec, load);
    }
    ZabCS_CancelClear(srvr);
    return rc;
}

ZabCS ZabCSP_SMQuery(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                     ZabStorageNode* snode_sec, ZabSMMask sm_mask, ZabDoc* doc, const char* name,
                     uint32_t off, uint32_t len, ZabDocLocation* location, char** info) {
    return ZabCSP_Request(
        srvr,
        [&] {
            return ZabXPORT_ClientSMQuery(srvr, appl_grp, snode_pri, snode_sec, sm_mask, doc, name, off, len,
                                          location, info);
        },
        [&] { return DocRight(srvr, appl_grp, kDocView); },
        [&] {
            // The extra object information exists only for a document with a handle; otherwise the
            // port gets null.
            const char* obj_info =
                doc != nullptr && doc->handle != nullptr ? doc->handle->extra_info : nullptr;
            return ZabCSP_GetPorts().sm_object_query(srvr, appl_grp, snode_pri, snode_sec, sm_mask, doc, name,
                                                     obj_info, off, len, location, info);
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_SMQuery(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabSMMask sm_mask,
                    ZabNid pri_nid, ZabNid sec_nid, ZabDoc* doc, const char* name, uint32_t off, uint32_t len,
                    ZabDocLocation* loc, char** info) {
    ZabStorageNode* pri;
    ZabStorageNode* sec;
    ZabCS rc = Nodes(sset, pri_nid, sec_nid, &pri, &sec);
    if (rc == ZABCS_OKAY) {
        // The routed mask, not the requested one, is passed on, so the target is asked only about
        // places it serves.
        int routed = sm_mask;
        ZabServer* target = ZabCSP_GetServer(srvr, pri, sec, &routed);
        rc = ZabCSP_SMQuery(target, appl_grp, pri, sec, static_cast<ZabSMMask>(routed), doc, name, off, len,
                            loc, info);
    }
    ZabCS_CancelClear(srvr);
    return rc;
}
