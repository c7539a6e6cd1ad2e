// Storage sets and their nodes in the local database (ss.tbl, snode.tbl).
//
// ss.tbl: [STORAGE_SETS] STORAGE_SETS lists the sets in the order they were added; [<sid>] holds a
// set with STORAGE_NODES (its nodes in the order added) and NODE_NUM. snode.tbl: [<sid>|<nid>] holds
// a node. Node ids are 16-bit; they are written and read in one unsigned decimal form, and node
// passwords never leave the table (nothing here logs or traces a record).
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "keldbcat.h"
#include "keldbcat_agp.h"

using namespace keldbcat;

namespace {

// Serves as both the section and the key of the list of sets; kNodes and kNodeNum are keys within
// the section of a single set.
constexpr const char* kSets = "STORAGE_SETS";
constexpr const char* kNodes = "STORAGE_NODES";
constexpr const char* kNodeNum = "NODE_NUM";

// Shared by the set walk and by single lookups, which both start by resetting it.
ZabDBP_IdCursor setCursor;

// A node id in its one written form: the unsigned 16-bit value.
std::string NidText(ZabNid nid) {
    return std::to_string(static_cast<uint16_t>(nid));
}

// Both parts must be spelled the same way on writing and reading, or a stored node would not be
// found again; hence NidText for the id.
std::string NodeSection(ZabSid sid, ZabNid nid) {
    return Num(sid) + "|" + NidText(nid);
}

// A node id read back: any decimal number, taken as its 16-bit value.
bool ParseNid(std::string_view text, ZabNid* nid) {
    long long v;
    // Larger numbers are cut to their low 16 bits, so "65537" is read as 1. On failure *nid is
    // left unset.
    if (!ParseNumber(text, &v)) return false;
    *nid = static_cast<ZabNid>(static_cast<uint16_t>(v));
    return true;
}

// Is the set used by an application group? 5 when one names it, 6 for a group without SID, else 0.
ZabCS SetCheck(ZabSid sid) {
    const char* t = agTbl.c_str();
    std::string list;
    // No list means that there are no application groups, so nothing can be using the set.
    if (!Read("APPLICATION_GROUPS", "APPLICATION_GROUPS", t, &list)) return ZABCS_OKAY;
    for (ZabIdLong agid : ListIds(list)) {
        long long s;
        // A group whose set is unknown might use this one, so the check fails instead of passing
        // over it.
        if (!ReadNumber(Num(agid), "SID", t, &s)) return ZABCS_FAILED;
        if (s == sid) return ZABCS_EXISTS;
    }
    return ZABCS_OKAY;
}

// The list edit does the checking for add and update alike; the set's own keys are written only
// after it has succeeded.
ZabCS SetAddUpdate(bool add, ZabStorageSet* ss) {
    const char* t = ssTbl.c_str();
    if (!EnsureTable(t)) return ZABCS_FAILED;
    std::string sec = Num(ss->sid);
    std::string name(ss->name, strnlen(ss->name, sizeof ss->name));
    ZabCS rc = ZabDBP_UpdateValue(kSets, kSets, t, [&](std::string& v) {
        // An empty list holds nothing to update, while an add starts the list with this set.
        if (v.empty()) {
            if (!add) return static_cast<int>(ZABCS_FAILED);
            v = sec;
            return ZABDBP_EDIT_WRITE;
        }
        size_t others = 0;
        std::string other;
        for (const std::string& m : SplitAll(v)) {
            long long id;
            // Ids are compared as numbers and names without regard to case. An add is refused when
            // either is taken; an update does not look for name clashes.
            bool same = ParseNumber(m, &id) && id == ss->sid;
            bool named = Read(m, "NAME", t, &other) && strcasecmp(other.c_str(), name.c_str()) == 0;
            if (add && (same || named)) return static_cast<int>(ZABCS_EXISTS);
            if (!same) ++others;
        }
        // Keeps the list within what a cursor can hold, so that FillCursor can take all sets in
        // one walk. On an add every entry counts as another set, and the new one must still fit.
        if (others >= ZABDBP_CURSOR_MAX) return static_cast<int>(ZABCS_FAILED);
        // An update needs only the checks above and leaves the list unwritten.
        if (!add) return ZABDBP_EDIT_KEEP;
        v += ',';
        v += sec;
        return ZABDBP_EDIT_WRITE;
    });
    if (rc != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "DESCRIPTION", ss->desc, t)) != ZABCS_OKAY) return rc;
    if ((rc = Confirmed(sec, "NAME", name, t)) != ZABCS_OKAY) return rc;
    return Confirmed(sec, "LOAD_TYPE", Num(ss->type), t);
}

// Takes nid out of its set's STORAGE_NODES and counts it off NODE_NUM.
ZabCS SetRemoveNode(ZabSid sid, ZabNid nid) {
    const char* t = ssTbl.c_str();
    if (!EnsureTable(t)) return ZABCS_FAILED;
    std::string sec = Num(sid);
    // An id that is not listed fails here, before the count is touched. Taking 7 out of "3,7,9"
    // leaves "3,9", and NODE_NUM then goes from 3 to 2.
    ZabCS rc = ZabDBP_UpdateValue(sec.c_str(), kNodes, t, [&](std::string& v) {
        if (v.empty()) return static_cast<int>(ZABCS_FAILED);
        std::string out;
        bool removed = false;
        for (const std::string& m : SplitAll(v)) {
            ZabNid n;
            if (ParseNid(m, &n) && n == nid) {
                removed = true;
                continue;
            }
            out += (out.empty() ? "" : ",") + m;
        }
        if (!removed) return static_cast<int>(ZABCS_FAILED);
        v = out;
        return ZABDBP_EDIT_WRITE;
    });
    if (rc != ZABCS_OKAY) return rc;
    return ZabDBP_UpdateValue(sec.c_str(), kNodeNum, t, [](std::string& v) {
        long long n;
        if (!ParseNumber(v, &n)) return static_cast<int>(ZABCS_FAILED);
        v = Num(n - 1);
        return ZABDBP_EDIT_WRITE;
    });
}

// An add writes the node's record first, then links it into the set's list, then raises the count.
// SetGetInfo fails on a listed node without a NAME, so the record has to be there before the link.
ZabCS NodeAddUpdate(bool add, ZabSid sid, ZabStorageNode* node) {
    const char* t = snodeTbl.c_str();
    std::string sec = NodeSection(sid, node->nid), v;
    // A stored NAME marks the node as existing, and an add must not overwrite it.
    if (add && Read(sec, "NAME", t, &v)) return ZABCS_FAILED;
    ZabCS rc = Confirmed(sec, "NAME", std::string(node->name, strnlen(node->name, sizeof node->name)), t);
    if (rc != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "DESCRIPTION", node->desc, t)) != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "LOGON", node->logon, t)) != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "PASSWORD", node->passwd, t)) != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "SERVER", node->hostname, t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "STATUS", Num(node->status), t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "SEC_NID", NidText(node->sec_nid), t)) != ZABCS_OKAY) return rc;
    // An update changes neither membership nor count, so the set is left alone.
    if (!add) return ZABCS_OKAY;
    const char* st = ssTbl.c_str();
    if (!EnsureTable(st)) return ZABCS_FAILED;
    std::string ssec = Num(sid);
    rc = ZabDBP_UpdateValue(ssec.c_str(), kNodes, st, [&](std::string& list) {
        for (const std::string& m : SplitAll(list)) {
            ZabNid n;
            if (ParseNid(m, &n) && n == node->nid) return static_cast<int>(ZABCS_EXISTS);
        }
        list += (list.empty() ? "" : ",") + NidText(node->nid);
        return ZABDBP_EDIT_WRITE;
    });
    if (rc != ZABCS_OKAY) return rc;
    // SetAddUpdate writes no NODE_NUM, so the count starts from "0" here and the first node makes
    // it 1.
    return ZabDBP_UpdateValue(
        ssec.c_str(), kNodeNum, st,
        [](std::string& n) {
            long long c;
            if (!ParseNumber(n, &c)) return static_cast<int>(ZABCS_FAILED);
            n = Num(c + 1);
            return ZABDBP_EDIT_WRITE;
        },
        "0");
}

// Only NAME is required. Other keys that are missing give an empty text or 0, and so does a
// SEC_NID that is not a number.
ZabCS NodeGetInfo(ZabSid sid, ZabNid nid, ZabStorageNode* node) {
    const char* t = snodeTbl.c_str();
    std::string sec = NodeSection(sid, nid), v;
    node->nid = nid;
    if (!Read(sec, "NAME", t, &v)) return ZABCS_FAILED;
    CopyField(node->name, sizeof node->name, v);
    CopyField(node->desc, sizeof node->desc, ReadOr(sec, "DESCRIPTION", t, ""));
    CopyField(node->logon, sizeof node->logon, ReadOr(sec, "LOGON", t, ""));
    CopyField(node->passwd, sizeof node->passwd, ReadOr(sec, "PASSWORD", t, ""));
    CopyField(node->hostname, sizeof node->hostname, ReadOr(sec, "SERVER", t, ""));
    node->status = static_cast<ZabNodeStatus>(ReadNumberOr(sec, "STATUS", t, 0));
    ZabNid sec_nid = 0;
    if (!ParseNid(ReadOr(sec, "SEC_NID", t, "0"), &sec_nid)) sec_nid = 0;
    node->sec_nid = sec_nid;
    return ZABCS_OKAY;
}

ZabCS SetGetInfo(ZabSid sid, ZabStorageSet* ss) {
    const char* t = ssTbl.c_str();
    std::string sec = Num(sid), v;
    ZabCS rc = ZABCS_OKAY;
    ss->sid = sid;
    // The pointer is overwritten without being freed. The caller owns the array from an earlier
    // call and must release it before passing the same structure again.
    ss->nodes = nullptr;
    bool named = Read(sec, "NAME", t, &v);
    if (named)
        CopyField(ss->name, sizeof ss->name, v);
    else
        rc = ZABCS_FAILED;
    CopyField(ss->desc, sizeof ss->desc, ReadOr(sec, "DESCRIPTION", t, ""));
    ss->type = static_cast<ZabStorageLoadType>(ReadNumberOr(sec, "LOAD_TYPE", t, 0));
    long long num = ReadNumberOr(sec, kNodeNum, t, 0);
    // A count outside 1 to 65535 is treated as no nodes: 70000 gives 0.
    ss->node_num = num > 0 && num <= 0xFFFF ? static_cast<ZabIndex>(num) : 0;
    // A set without nodes returns here with what could be read, and with ZABCS_FAILED if its NAME
    // was missing.
    if (ss->node_num == 0) return rc;
    // Leaves no partial array behind: after a failure through here, nodes is null and node_num is
    // 0, so the caller has nothing to release.
    auto fail = [ss](ZabCS code) {
        std::free(ss->nodes);
        ss->nodes = nullptr;
        ss->node_num = 0;
        return code;
    };
    std::string list;
    if (!Read(sec, kNodes, t, &list)) return fail(ZABCS_FAILED);
    // Zeroed memory matters when the list is shorter than NODE_NUM: with a count of 3 and the list
    // "1,2", the third entry stays all zero. It comes from calloc, so it must be released with
    // free.
    ss->nodes = static_cast<ZabStorageNode*>(std::calloc(ss->node_num, sizeof(ZabStorageNode)));
    if (ss->nodes == nullptr) return fail(ZABCS_MEMORY);
    if (!named) return fail(rc);
    size_t i = 0;
    for (const std::string& m : SplitAll(list)) {
        // A list longer than NODE_NUM is cut off here, which keeps the writes inside the array.
        if (i >= ss->node_num) break;
        ZabNid nid;
        if (!ParseNid(m, &nid)) return fail(ZABCS_FAILED);
        if ((rc = NodeGetInfo(sid, nid, &ss->nodes[i++])) != ZABCS_OKAY) return fail(rc);
    }
    return ZABCS_OKAY;
}

// Starting fills the cursor with either one id or the whole list; then, as for "next", one set is
// taken from it and read. Both kinds of start give ZABCS_NOT_EXIST when no list of sets is stored.
ZabCS SetQuery(ZabSid sid, bool info, bool start, ZabStorageSet* ss) {
    if (start) {
        setCursor.Reset();
        std::string list;
        if (!Read(kSets, kSets, ssTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
        if (info) {
            setCursor.Add(sid);
        } else {
            ZabCS rc = FillCursor(setCursor, list);
            if (rc != ZABCS_OKAY) return rc;
        }
    }
    const ZabIdLong* id = setCursor.Next();
    if (id == nullptr) return ZABCS_NOT_EXIST;
    return SetGetInfo(*id, ss);
}

// Turns an allocation failure inside the body into ZABCS_MEMORY, so that it reaches callers as a
// return code.
template <typename F>
ZabCS Guard(F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

}  // namespace

ZabCS ZabDB_StorageSetAdd(ZabServer* /*srvr*/, ZabStorageSet* sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SetAddUpdate(true, sset); });
}

ZabCS ZabDB_StorageSetUpdate(ZabServer* /*srvr*/, ZabStorageSet* sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SetAddUpdate(false, sset); });
}

// Refuses while an application group names the set. Only the set's list entry and section go; its
// node records stay in snode.tbl. To remove those too, call ZabDB_StorageNodeDelete with nid 0
// first, since it finds them through the section deleted here.
ZabCS ZabDB_StorageSetDelete(ZabServer* /*srvr*/, ZabSid sid) {
    return Guard([&] {
        ZabCS rc = SetCheck(sid);
        if (rc != ZABCS_OKAY) return rc;
        const char* t = ssTbl.c_str();
        std::string v;
        if (!Read(kSets, kSets, t, &v)) return ZABCS_FAILED;
        bool removed = false;
        if ((rc = ListRemoveKey(kSets, kSets, sid, t, &removed)) != ZABCS_OKAY) return rc;
        if (!removed) return ZABCS_NOT_EXIST;
        return DeleteSection(Num(sid), t);
    });
}

// Replaces the cursor with this one id, so a walk in progress ends: the following
// ZabDB_StorageSetQueryNext returns ZABCS_NOT_EXIST.
ZabCS ZabDB_StorageSetGetInfo(ZabServer* /*srvr*/, ZabSid sid, ZabStorageSet* sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SetQuery(sid, true, true, sset); });
}

ZabCS ZabDB_StorageSetQuery(ZabServer* /*srvr*/, ZabStorageSet* sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SetQuery(0, false, true, sset); });
}

ZabCS ZabDB_StorageSetQueryNext(ZabServer* /*srvr*/, ZabStorageSet* sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SetQuery(0, false, false, sset); });
}

ZabCS ZabDB_StorageNodeAdd(ZabServer* /*srvr*/, ZabSid sid, ZabStorageNode* snode) {
    if (snode == nullptr) return ZABCS_FAILED;
    return Guard([&] { return NodeAddUpdate(true, sid, snode); });
}

ZabCS ZabDB_StorageNodeUpdate(ZabServer* /*srvr*/, ZabSid sid, ZabStorageNode* snode) {
    if (snode == nullptr) return ZABCS_FAILED;
    return Guard([&] { return NodeAddUpdate(false, sid, snode); });
}

ZabCS ZabDB_StorageNodeDelete(ZabServer* /*srvr*/, ZabSid sid, ZabNid nid) {
    return Guard([&] {
        const char* t = snodeTbl.c_str();
        ZabCS rc;
        // A single node is removed without asking whether the set is in use; only clearing the
        // whole set, with nid 0, goes through SetCheck.
        if (nid != 0) {
            if ((rc = DeleteSection(NodeSection(sid, nid), t)) != ZABCS_OKAY) return rc;
            return SetRemoveNode(sid, nid);
        }
        if ((rc = SetCheck(sid)) != ZABCS_OKAY) return rc;
        std::string list;
        if (!Read(Num(sid), kNodes, ssTbl.c_str(), &list)) return ZABCS_OKAY;
        // Loops over a copy, because SetRemoveNode rewrites the stored list on each pass. Nodes
        // are unlinked one by one, so after a failure the list still names those not yet handled.
        for (const std::string& m : SplitAll(list)) {
            ZabNid n;
            if (!ParseNid(m, &n)) return ZABCS_FAILED;
            if ((rc = DeleteSection(NodeSection(sid, n), t)) != ZABCS_OKAY) return rc;
            if ((rc = SetRemoveNode(sid, n)) != ZABCS_OKAY) return rc;
        }
        return ZABCS_OKAY;
    });
}
