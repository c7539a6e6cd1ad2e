// Bulk retrieval requests: the choice of the object server for a storage set's nodes, and the
// request on it, remote or run locally on the engine after the session's view right on every
// group has been checked.
#include <cstdlib>
#include <vector>

#include "kelcsbulk.h"
#include "kelcsdoc.h"
#include "kelcsfolp.h"
#include "kelcsp.h"

namespace {

constexpr uint8_t kRouteMask = 0x01;
constexpr ZabDataPerms kDocView = 0x1;

// The documents of a local request, read whole before the engine starts so that every group's
// right is known before any byte is sent.
struct Handed {
    struct Item {
        ZabApplGroup* ag;
        ZabDoc* doc;
        uint32_t id;
    };
    std::vector<Item> items;
    size_t next = 0;
    ZabApplGroup* last_ag = nullptr;  // the group record handed with the end of the list

    static int Next(void*, ZabApplGroup** ag, ZabDoc** doc, uint32_t* id);
};

// The list of the running local request (the engine's callbacks keep the caller's context).
thread_local Handed* t_handed = nullptr;

int Handed::Next(void*, ZabApplGroup** ag, ZabDoc** doc, uint32_t* id) {
    Handed* h = t_handed;
    if (h->next < h->items.size()) {
        const Item& it = h->items[h->next++];
        *ag = it.ag;
        *doc = it.doc;
        *id = it.id;
    } else {
        *ag = h->last_ag;
        *doc = nullptr;
        *id = 0;
        h->last_ag = nullptr;
    }
    return 0;
}

// The remote road names the group of every document: the wire has no form for "the previous
// document's group" other than the group itself.
struct Named {
    ZabDocFunc func;
    ZabApplGroup* last;
    bool orphan;  // a first document without a group: the request stops as a logic error
};
thread_local Named* t_named = nullptr;

int NamedDoc(void* cb, ZabApplGroup** ag, ZabDoc** doc, uint32_t* id) {
    Named* n = t_named;
    *ag = nullptr;
    const int rc = n->func(cb, ag, doc, id);
    if (rc == 0 && *doc != nullptr) {
        if (*ag == nullptr) *ag = n->last;
        if (*ag == nullptr) {
            n->orphan = true;
            return 1;
        }
        n->last = *ag;
    }
    return rc;
}

ZabCS ViewRight(ZabServer* srvr, ZabAgid agid) {
    if (srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    return ZabCSP_DBStep(srvr, [&] {
        ZabIdApplGroup row{};
        const ZabCS rc = ZabCSP_ApplGroupPermsCheck(srvr, agid, 0, srvr->sec_id->ids, &row);
        free(row.q_restrict);
        if (rc == ZABCS_NOT_EXIST || rc == ZABCS_PERMISSIONS) return ZABCS_PERMISSIONS;
        if (rc != ZABCS_OKAY) return rc;
        return (row.doc_perms & kDocView) != 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
    });
}

// Releases records the engine will not see (only when they are the layer's).
void Release(Handed* h, bool free_data) {
    if (!free_data) return;
    std::vector<ZabApplGroup*> groups;
    ZabApplGroup* cur = nullptr;
    for (Handed::Item& it : h->items) {
        if (it.ag != nullptr) cur = it.ag;
        if (it.doc != nullptr && (h->items.empty() || &it == &h->items.front() || it.doc != (&it - 1)->doc))
            ZabCS_DocFree(cur, it.doc);
        if (it.ag != nullptr) {
            bool seen = false;
            for (ZabApplGroup* g : groups) seen = seen || g == it.ag;
            if (!seen) groups.push_back(it.ag);
        }
    }
    if (h->last_ag != nullptr) {
        bool seen = false;
        for (ZabApplGroup* g : groups) seen = seen || g == h->last_ag;
        if (!seen) groups.push_back(h->last_ag);
    }
    for (ZabApplGroup* g : groups) ZabCS_ApplGroupFree(g);
    h->items.clear();
    h->last_ag = nullptr;
}

ZabCS Local(ZabServer* srvr, int recompress, char ann_type, ZabDocFunc doc_func, ZabHandleFunc handle_func,
            ZabCompressFunc comp_func, ZabDataRetrieveFunc send_func) {
    const bool free_data = (srvr->con_info.flags1 & ZAB_FLAGS1_SERVER_SESSION) != 0;
    Handed handed;
    std::vector<ZabAgid> checked;
    ZabCS rc = ZABCS_OKAY;
    ZabApplGroup* cur = nullptr;
    for (;;) {
        Handed::Item it{};
        if (doc_func(srvr->pri_cb, &it.ag, &it.doc, &it.id) != 0) {
            rc = ZABCS_CANCEL;
            break;
        }
        if (it.doc == nullptr) {
            handed.last_ag = it.ag;
            break;
        }
        handed.items.push_back(it);
        if (it.ag != nullptr) cur = it.ag;
        if (cur == nullptr) {
            rc = ZABCS_LOGIC_ERROR;
            break;
        }
        bool known = false;
        for (ZabAgid a : checked) known = known || a == cur->agid;
        if (known) continue;
        // The right comes from the catalog for the session's ids, never from the record received.
        rc = ViewRight(srvr, cur->agid);
        if (rc != ZABCS_OKAY) break;
        checked.push_back(cur->agid);
    }
    if (rc != ZABCS_OKAY) {
        Release(&handed, free_data);
        return rc;
    }
    char* ann_ids = ann_type == 'Y' && srvr->sec_id != nullptr ? srvr->sec_id->ids : nullptr;
    Handed* saved = t_handed;
    t_handed = &handed;
    rc = ZabCSSM_DocBulkProcess(srvr, free_data ? 1 : 0, recompress, ann_ids, Handed::Next, handle_func,
                                comp_func, send_func);
    t_handed = saved;
    return rc;
}

}  // namespace

ZabCS ZabCSP_DocBulkProcess(ZabServer* srvr, int recompress, char ann_type, ZabDocFunc doc_func,
                            ZabHandleFunc handle_func, ZabCompressFunc comp_func,
                            ZabDataRetrieveFunc send_func) {
    if (srvr == nullptr || doc_func == nullptr || handle_func == nullptr || send_func == nullptr)
        return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr,
        [&] {
            Named named{doc_func, nullptr, false};
            Named* saved = t_named;
            t_named = &named;
            const ZabCS rc =
                ZabCSP_Remote(srvr, XPORT_DOC_BULK_PROCESS1, recompress, static_cast<ZabAnnType>(ann_type),
                              NamedDoc, handle_func, send_func);
            t_named = saved;
            return named.orphan ? ZABCS_LOGIC_ERROR : rc;
        },
        ZabCSP_NoRights,
        [&] { return Local(srvr, recompress, ann_type, doc_func, handle_func, comp_func, send_func); },
        ZabCSP_NoLog);
}

ZabCS ZabCS_DocBulkProcess(ZabServer* srvr, ZabStorageSet* sset, ZabDoc* doc, int recompress, char ann_type,
                           ZabDocFunc doc_func, ZabHandleFunc handle_func, ZabDataRetrieveFunc send_func) {
    if (srvr == nullptr) return ZABCS_FAILED;
    ZabStorageNode* pri = nullptr;
    ZabStorageNode* sec = nullptr;
    const ZabDocHandle* h = doc != nullptr ? doc->handle : nullptr;
    ZabCS rc = ZabCS_StorageSetGetNodes(sset, h != nullptr ? h->pri_nid : 0, h != nullptr ? h->sec_nid : 0, 0,
                                        &pri, &sec);
    if (rc == ZABCS_OKAY) {
        int mask = kRouteMask;
        ZabServer* target = ZabCSP_GetPorts().get_server(srvr, pri, sec, &mask);
        // The callbacks receive the caller's context, whichever handle serves the request.
        void* saved = target->pri_cb;
        target->pri_cb = srvr->pri_cb;
        rc = ZabCSP_DocBulkProcess(target, recompress, ann_type, doc_func, handle_func, nullptr, send_func);
        target->pri_cb = saved;
    }
    ZabCS_CancelClear(srvr);
    return rc;
}
