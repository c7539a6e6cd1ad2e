// The store of one document: its data on the object server of the group's storage set (appended to
// the load's open object where the storage manager can, else a new object under a new load id),
// then its index row on the library server through a nested load of one row.
#include <cstdio>
#include <cstring>

#include "kelcsload.h"
#include "kelcsloadp.h"
#include "kelcsp.h"
#include "kelcssm.h"
#include "kelcsssp.h"
#include "keldate.h"
#include "kelmsgs.h"
#include "kelxport.h"

namespace {

constexpr const char* kModule = "kelcsload_add";
constexpr unsigned int kRowAppend = ZabMSGS_Row<83>;
constexpr ZabApplGroupLog kLogAppend = 0x20;
constexpr ZabFldMask kFldSegDate = 0x4;
constexpr ZabSMMask kStoreMask = 0x0F;
constexpr int kRouteMask = 0x01;
constexpr ZabNodeStatus kNodeLocal = 0x01;

// The segment date field's value, read by the field's type; 0 without such a field.
int64_t SegDateValue(const ZabApplGroup* grp, const ZabField* flds, int* field) {
    *field = ZabCSP_SegDateField(grp, kFldSegDate, 0);
    if (*field < 0 || flds == nullptr) return 0;
    return ZabCSP_FieldNumber(grp->flds[*field].type, flds[*field]);
}

// Counts the calls of the caller's data function while an append is tried, so that a refused
// append that took no data can fall back to a new object.
struct AppendWatch {
    ZabDataStoreFunc func;
    void* pri_cb;
    int calls;
    static int Feed(void* cb, char** buf, uint32_t* len) {
        auto* w = static_cast<AppendWatch*>(cb);
        ++w->calls;
        return w->func(w->pri_cb, buf, len);
    }
};

ZabCS TryAppend(ZabServer* srvr, ZabApplGroup* grp, ZabStorageNode* pri, ZabStorageNode* sec,
                ZabDocHandle* hndl, ZabDateType seg_date, ZabCompressType comp_type,
                ZabCompressType new_comp_type, ZabDataStoreFunc func) {
    AppendWatch w{func, srvr->pri_cb, 0};
    srvr->pri_cb = &w;
    ZabCS rc = ZabCSSM_ObjectAppend(srvr, grp, pri, sec, hndl, seg_date, static_cast<char>(comp_type),
                                    static_cast<char>(new_comp_type), AppendWatch::Feed);
    srvr->pri_cb = w.pri_cb;
    // A store that cannot append at all (the local cache keeps no open objects) has nothing to
    // append to; once data was taken, a failure stands.
    if (rc != ZABCS_OKAY && rc != ZABCS_NOT_EXIST && rc != ZABCS_CANCEL && w.calls == 0) rc = ZABCS_NOT_EXIST;
    return rc;
}

void AppendMsg(ZabServer* srvr, const ZabApplGroup* grp, const ZabStorageNode* pri,
               const ZabDocHandle* hndl) {
    if ((grp->log & kLogAppend) == 0) return;
    const char* server = "-LOCAL-";
    if (pri != nullptr && (pri->status & kNodeLocal) == 0)
        server = pri->hostname;
    else if ((srvr->con_info.flags1 & ZAB_FLAGS1_OBJECT_SERVER) != 0)
        server = srvr->name;
    char name[sizeof hndl->name + 1] = "";
    std::memcpy(name, hndl->name, strnlen(hndl->name, sizeof hndl->name));
    char off[16], len[16];
    std::snprintf(off, sizeof off, "%u", static_cast<unsigned>(hndl->comp_off));
    std::snprintf(len, sizeof len, "%u", static_cast<unsigned>(hndl->comp_len));
    ZabCS_Msg(srvr, kRowAppend, 'S', grp->name, 'I', static_cast<int>(grp->agid), 'S', "-CACHE-", 'N',
              pri != nullptr ? pri->nid : 0, 'S', server, 'S', name, 'S', off, 'S', len, 'S', kModule, 'I',
              __LINE__, 'V');
}

// The object half of a local store.
ZabCS StoreObject(ZabServer* srvr, ZabApplGroup* grp, ZabStorageNode* pri, ZabStorageNode* sec,
                  ZabDocHandle* hndl, ZabDateType seg_date, ZabCompressType comp_type,
                  ZabCompressType new_comp_type, ZabDataStoreFunc func) {
    ZabCS rc = TryAppend(srvr, grp, pri, sec, hndl, seg_date, comp_type, new_comp_type, func);
    if (rc == ZABCS_OKAY) {
        AppendMsg(srvr, grp, pri, hndl);
        return rc;
    }
    if (rc != ZABCS_NOT_EXIST) return rc;
    ZabServer* lib = ZabCS_GetLibraryServer(srvr);
    char name[sizeof hndl->name] = "";
    rc = ZabCS_GetLoadId(lib, grp->agid, name);
    if (rc != ZABCS_OKAY) return rc;
    std::memcpy(hndl->name, name, sizeof hndl->name);
    hndl->name[sizeof hndl->name - 1] = '\0';
    uint32_t stored = 0;
    rc = ZabCSP_SMStore(srvr, grp, pri, sec, kStoreMask, hndl->name, comp_type, new_comp_type, seg_date,
                        &stored, func);
    if (rc != ZABCS_OKAY) return rc;
    hndl->off = 0;
    hndl->len = 0;
    hndl->comp_off = 0;
    hndl->comp_len = stored;
    hndl->comp_type = new_comp_type;
    hndl->pri_nid = pri != nullptr ? pri->nid : 0;
    hndl->sec_nid = sec != nullptr ? sec->nid : 0;
    return ZABCS_OKAY;
}

// The index half: a load of one row with the handle, into the group's open table.
ZabCS LoadOwnRow(ZabServer* srvr, ZabApplGroup* grp, ZabField* flds, ZabDocHandle* hndl,
                 ZabDateType seg_date) {
    ZabDocList one{};
    one.doc.flds = flds;
    one.doc.handle = hndl;
    ZabSegment seg{};
    ZabLoad load{};
    load.agid = grp->agid;
    if (hndl != nullptr) {
        load.pri_nid = hndl->pri_nid;
        load.sec_nid = hndl->sec_nid;
        std::memcpy(load.name, hndl->name, sizeof load.name);
        load.name[sizeof load.name - 1] = '\0';
    }
    int field = -1;
    load.start = SegDateValue(grp, flds, &field);
    load.stop = load.start;
    load.exp_date = seg_date;
    const bool was_set = (srvr->con_info.flags2 & ZAB_FLAGS2_STORE_OWN_ROW) != 0;
    srvr->con_info.flags2 |= ZAB_FLAGS2_STORE_OWN_ROW;
    uint32_t rows = 0;
    const ZabCS rc = ZabCS_DocLoad(srvr, grp, &one, nullptr, &seg, &load, &rows);
    if (!was_set) srvr->con_info.flags2 &= ~ZAB_FLAGS2_STORE_OWN_ROW;
    return rc;
}

}  // namespace

ZabCS ZabCSP_DocAdd(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                    ZabStorageNode* snode_sec, ZabField* flds, ZabDocHandle* hndl, ZabDateType seg_date,
                    ZabCompressType comp_type, ZabCompressType new_comp_type, ZabDataStoreFunc func) {
    if (srvr == nullptr || appl_grp == nullptr) return ZABCS_FAILED;
    // The message guard is parked for the store, so that its own messages may be stored; a nested
    // store leaves it as the outer one set it.
    const ZabConnectFlags1 parked = srvr->con_info.flags1 & (ZAB_FLAGS1_MSG_GUARD1 | ZAB_FLAGS1_MSG_GUARD2);
    const bool park = (parked & ZAB_FLAGS1_MSG_GUARD2) == 0 && (parked & ZAB_FLAGS1_MSG_GUARD1) != 0;
    if (park) {
        srvr->con_info.flags1 &= ~ZAB_FLAGS1_MSG_GUARD1;
        srvr->con_info.flags1 |= ZAB_FLAGS1_MSG_GUARD2;
    }
    auto restore = [&] {
        srvr->con_info.flags1 &= ~(ZAB_FLAGS1_MSG_GUARD1 | ZAB_FLAGS1_MSG_GUARD2);
        srvr->con_info.flags1 |= parked;
    };

    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) {
        if (park) restore();
        return rc;
    }
    if (!ZabCSP_IsLocal(srvr)) {
        // The index row travels as a one-element list with the field values and the handle.
        ZabDocList one{};
        one.doc.flds = flds;
        one.doc.handle = hndl;
        rc = ZabXPORT_ClientDocAdd(srvr, XPORT_DOC_ADD2, appl_grp, snode_pri, snode_sec,
                                   flds != nullptr ? &one : nullptr, hndl, seg_date, comp_type, new_comp_type,
                                   func);
    } else {
        rc = ZabCSP_LoadDocRight(srvr, appl_grp->agid, ZABCSP_DOC_ADD);
        if (rc == ZABCS_OKAY && func != nullptr) {
            rc = hndl != nullptr ? StoreObject(srvr, appl_grp, snode_pri, snode_sec, hndl, seg_date,
                                               comp_type, new_comp_type, func)
                                 : ZABCS_FAILED;
        }
        if (rc == ZABCS_OKAY && flds != nullptr) rc = LoadOwnRow(srvr, appl_grp, flds, hndl, seg_date);
    }
    rc = ZabCS_Shutdown(srvr, rc);
    if (park) restore();
    return rc;
}

ZabCS ZabCS_DocAdd(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabField* flds,
                   ZabDocHandle* hndl, ZabCompressType comp_type, ZabCompressType new_comp_type,
                   ZabDataStoreFunc func) {
    if (srvr == nullptr || appl_grp == nullptr) return ZABCS_FAILED;
    ZabDocHandle own{};
    ZabDocHandle* h = hndl != nullptr ? hndl : &own;
    if (hndl == nullptr || func != nullptr) {
        char* extra = h->extra_info;
        std::memset(h, 0, sizeof *h);
        h->extra_info = extra;
        h->annot = appl_grp->ann_type == 'Y' ? 'N' : 'U';
    }
    int field = -1;
    const int64_t value = SegDateValue(appl_grp, flds, &field);
    ZabDateType seg_date;
    if (field >= 0) {
        const ZabDateQual qual =
            appl_grp->flds[field].qual != 0 ? static_cast<ZabDateQual>(appl_grp->flds[field].qual) : 'D';
        seg_date = ZabDate_Convert(value, qual, 'D');
    } else {
        seg_date = ZabDate_GetCurrent('D');
    }
    if (appl_grp->db_seg == 'S' || appl_grp->exp_type == 'L') return ZABCS_FAILED;

    ZabCS rc;
    if (func != nullptr) {
        if (sset == nullptr) return ZABCS_FAILED;
        ZabStorageNode* pri = nullptr;
        ZabStorageNode* sec = nullptr;
        rc = ZabCS_StorageSetGetNodes(sset, 0, -1, 1, &pri, &sec);
        if (rc != ZABCS_OKAY) return rc;
        int mask = kRouteMask;
        ZabServer* target = ZabCSP_GetPorts().get_server(srvr, pri, sec, &mask);
        const bool library = target == srvr;
        rc = ZabCSP_DocAdd(target, appl_grp, pri, sec, library ? flds : nullptr, h, seg_date, comp_type,
                           new_comp_type, func);
        if (rc != ZABCS_OKAY || library) {
            ZabCS_CancelClear(srvr);
            return rc;
        }
    }
    rc =
        ZabCSP_DocAdd(srvr, appl_grp, nullptr, nullptr, flds, h, seg_date, comp_type, new_comp_type, nullptr);
    ZabCS_CancelClear(srvr);
    return rc;
}
