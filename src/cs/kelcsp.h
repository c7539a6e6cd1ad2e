/* Private header of the request layer: the request frame (start and end of a request), the seam
 * through which the frame and the logger reach the transport, the local database, the storage
 * manager and the request steps built elsewhere, the password helpers, and the templates every
 * request function is written with (the four-step request and the local row contract). */
#ifndef KELCSP_H
#define KELCSP_H

#include <stdint.h>
#include <stdlib.h>

#include "kelcfg.h"
#include "kelcs.h"
#include "kelcsmsg.h"
#include "kelcsrec.h"
#include "kelxport.h"

/* ======== Request frame ======== */

/* Opens one request on srvr. On failure the request is already closed again: return the code at
 * once and call nothing else. */
ZabCS ZabCS_Startup(ZabServer* srvr);
/* Closes the request opened by a successful ZabCS_Startup and returns its final code: 1 when the
 * request was cancelled and act_rc is 0, else act_rc. */
ZabCS ZabCS_Shutdown(ZabServer* srvr, ZabCS act_rc);

/* Capacity of the password buffers of ZabCSP_ConvertPasswd and ZabCSP_crypt, NUL included. */
#define ZABCSP_PASSWD_SIZE 21
/* Converts new_passwd (and old_passwd when not null) between the server code page and 819 (from
 * 819 when in_ascii is nonzero) into new_conv and old_conv (ZABCSP_PASSWD_SIZE bytes each). 0; 3
 * when no converter opens, a conversion fails or a result does not fit (the buffer is then
 * cleared). */
ZabCS ZabCSP_ConvertPasswd(ZabServer* srvr, int in_ascii, const char* new_passwd, const char* old_passwd,
                           char* new_conv, char* old_conv);
/* Hashes passwd with a random two-character salt into result (ZABCSP_PASSWD_SIZE bytes, in the
 * server code page). 0; 3 for a failed conversion; 6 when no random number can be drawn. */
ZabCS ZabCSP_crypt(ZabServer* srvr, const char* passwd, char* result);

/* ======== Seam ========
 *
 * Every call the frame and the logger make into another component goes through this one table, so
 * a test can swap single entries for recording fakes. Production code never changes it. Entries
 * for steps that other parts of the layer build are filled with the real functions as those land;
 * until then they stand in as their comment says. */
struct ZabCSP_Ports {
    /* Transport: the client request engine and its cancel. */
    ZabCS (*client_request)(ZabServer* srvr, ZabXPortFunc func, ...);
    ZabCS (*client_cancel)(ZabServer* srvr);
    /* Local database. */
    ZabCS (*db_startup)(ZabServer* srvr);
    ZabCS (*db_shutdown)(ZabServer* srvr);
    ZabCS (*db_init)(ZabServer* srvr);
    ZabCS (*db_term)(ZabServer* srvr, ZabCS rc);
    void (*db_cancel)(ZabServer* srvr, int set);
    ZabCS (*db_get_code_page)(ZabServer* srvr, uint32_t* cp);
    /* Storage manager: start, stop and cancel of the storage-manager client (kelcssm.h). */
    ZabCS (*sm_startup)(ZabServer* srvr);
    ZabCS (*sm_shutdown)(ZabServer* srvr);
    void (*sm_cancel)(ZabServer* srvr, int set);
    /* Message logger, as the frame starts and stops it. */
    ZabCS (*msg_init)(ZabServer* srvr, int force_init);
    ZabCS (*msg_term)(void);
    /* Stores one system-log document: the document store ZabCS_DocAdd. */
    ZabCS (*doc_add)(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabField* flds,
                     ZabDocHandle* hndl, ZabCompressType comp_type, ZabCompressType new_comp_type,
                     ZabDataStoreFunc func);
    /* The application-group walk (start nonzero: the first group of the filter, else the next):
     * ZabCSP_ApplGroupQuery. */
    ZabCS (*appl_grp_query)(ZabServer* srvr, ZabId uid, const char* ids, const char* app_grp, ZabFid fid,
                            int start, int get_ag_info, int get_ag_app, int get_ag_app_xtra, int query,
                            ZabApplGroup* out);
    /* Reads one storage set with object-server handles: ZabCS_StorageSetGetInfo. */
    ZabCS (*sset_get_info)(ZabServer* srvr, ZabSid sid, ZabSSetServerFunc func, ZabStorageSet** sset);
    /* Releases a storage set with the object-server handles of its nodes: ZabCS_StorageSetFree. */
    void (*sset_free)(ZabStorageSet* sset);
    /* Routes back from an object server to its library server: ZabCS_GetLibraryServer. */
    ZabServer* (*library_server)(ZabServer* srvr);
    /* Locates an installation tool (the log exit command). */
    int (*command_path)(KelYBCommand cmd, char* path, size_t path_len);
    /* Removes the stored objects of a load from a node (null: the cache) as the object server srvr
     * keeps them: ZabCSP_SMUnLoad. */
    ZabCS (*sm_unload)(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, ZabLoad* load);
    /* The object server of a primary or secondary node (sm_mask in/out): ZabCSP_GetServer. */
    ZabServer* (*get_server)(ZabServer* srvr, ZabStorageNode* snode_pri, ZabStorageNode* snode_sec, int* sm_mask);
    /* The storage-manager client's object operations on a local node (kelcssm.h); the location
     * query answers 6 until bulk retrieval, which builds it, lands. */
    ZabCS (*sm_object_store)(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                             ZabStorageNode* snode_sec, ZabSMMask* sm_mask, const char* name, char comp_type,
                             char new_comp_type, ZabDateType exp_date, unsigned long* bytes_stored,
                             ZabDataStoreFunc func);
    ZabCS (*sm_object_retrieve)(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                                ZabStorageNode* snode_sec, ZabSMMask* sm_mask, const char* name,
                                const char* obj_info, unsigned long off, unsigned long len,
                                ZabDataRetrieveFunc func);
    ZabCS (*sm_delete)(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, const char* name,
                       unsigned long* obj_num);
    ZabCS (*sm_object_query)(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                             ZabStorageNode* snode_sec, ZabSMMask sm_mask, ZabDoc* doc, const char* name,
                             const char* obj_info, unsigned long off, unsigned long len,
                             ZabDocLocation* location, char** info);
    /* The bulk text search a local document query runs on an object server: ZabCS_DocBulkSearch. */
    ZabCS (*doc_bulk_search)(ZabServer* srvr, ZabTextSearch* text_search, ZabDocSearchFunc next_doc,
                             ZabDocSearchFoundFunc found);
};

/* The next-document function a local document query hands the bulk text search (whose context is
 * the query's own); the bulk search tells it from a caller's function by its address. */
int ZabCSP_DocSearchFunc(void* pri_cb, ZabApplGroup** appl_grp, ZabAppl** appl, ZabDoc** doc, uint32_t* id);

/* The table in use. */
ZabCSP_Ports& ZabCSP_GetPorts();
/* The production table. */
const ZabCSP_Ports& ZabCSP_DefaultPorts();

/* ======== The four-step request ========
 *
 * Every request function reads, for instance:
 *
 *   ZabCS ZabCS_GroupDelete(ZabServer* srvr, ZabGroup* group) {
 *       return ZabCSP_Request(
 *           srvr, [&] { return ZabCSP_Remote(srvr, XPORT_GROUP_DELETE, group); },
 *           [&] { return ZabCSP_HasAdmin(srvr, 0x0020) ? ZABCS_OKAY : ZABCS_PERMISSIONS; },
 *           [&] { return ZabDB_GroupDelete(srvr, group); },
 *           [&] { ZabCS_Msg(srvr, row, 'S', group->name, ..., 'S', "kelcsgrp", 'I', __LINE__, 'V'); });
 *   }
 *
 * ZabCSP_Request opens the request; for a remote server runs remote(); for a local one runs
 * rights() (nonzero: that code and nothing else), then local() inside one database step, and on
 * success logged(); closes the request with the code. Pass ZabCSP_NoRights / ZabCSP_NoLog where a
 * request has no rights test or no message. */

inline ZabCS ZabCSP_NoRights() {
    return ZABCS_OKAY;
}
inline void ZabCSP_NoLog() {}

/* A local server (connection type 1). */
inline bool ZabCSP_IsLocal(const ZabServer* srvr) {
    return srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL;
}

/* The logged-on user has one of the administrator bits of mask. */
inline bool ZabCSP_HasAdmin(const ZabServer* srvr, ZabUsrAdmin mask) {
    return srvr->sec_id != nullptr && (srvr->sec_id->admin & mask) != 0;
}

/* Sends the request to the remote server through the client engine (seam). */
template <typename... Args>
ZabCS ZabCSP_Remote(ZabServer* srvr, ZabXPortFunc func, Args... args) {
    return ZabCSP_GetPorts().client_request(srvr, func, args...);
}

/* One local database step around local(): db_init, local(), db_term with its code. */
template <typename Local>
ZabCS ZabCSP_DBStep(ZabServer* srvr, Local&& local) {
    ZabCS rc = ZabCSP_GetPorts().db_init(srvr);
    if (rc != ZABCS_OKAY) return rc;
    return ZabCSP_GetPorts().db_term(srvr, local());
}

template <typename Remote, typename Rights, typename Local, typename Logged>
ZabCS ZabCSP_Request(ZabServer* srvr, Remote&& remote, Rights&& rights, Local&& local, Logged&& logged) {
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        rc = remote();
    } else {
        rc = rights();
        if (rc == ZABCS_OKAY) {
            rc = ZabCSP_DBStep(srvr, local);
            if (rc == ZABCS_OKAY) logged();
        }
    }
    return ZabCS_Shutdown(srvr, rc);
}

/* ======== Local rows ========
 *
 * A local query delivers rows like this: a zeroed heap record is filled by first(rec); while that
 * says 0 the caller's func(pri_cb, rec) gets it and owns it, unless func answers nonzero, when the
 * record is released with release(rec); the next zeroed record is filled by next(rec). The end code
 * 11 becomes 0; the last, unused record is released; a record that cannot be allocated ends the
 * walk with 9. A nonzero code other than 11 from first or next is returned. */
template <typename Rec, typename First, typename Next, typename Func, typename Release>
ZabCS ZabCSP_RowWalk(ZabServer* srvr, Func func, Release release, First&& first, Next&& next) {
    Rec* rec = static_cast<Rec*>(calloc(1, sizeof(Rec)));
    if (rec == nullptr) return ZABCS_MEMORY;
    ZabCS rc = first(rec);
    while (rc == ZABCS_OKAY) {
        if (func == nullptr || func(srvr->pri_cb, rec) != ZABCS_ROW_KEPT) release(rec);
        rec = static_cast<Rec*>(calloc(1, sizeof(Rec)));
        if (rec == nullptr) return ZABCS_MEMORY;
        rc = next(rec);
    }
    release(rec);
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

/* A GetInfo request's record: a zeroed heap record for *out filled by fill(rec); on failure it is
 * released and *out set to null. 9 when it cannot be allocated. */
template <typename Rec, typename Fill, typename Release>
ZabCS ZabCSP_GetInfo(Rec** out, Release release, Fill&& fill) {
    *out = static_cast<Rec*>(calloc(1, sizeof(Rec)));
    if (*out == nullptr) return ZABCS_MEMORY;
    ZabCS rc = fill(*out);
    if (rc != ZABCS_OKAY) {
        release(*out);
        *out = nullptr;
    }
    return rc;
}

/* ======== Process-wide local state ========
 *
 * The local database and the logger keep process-wide state, and a servlet runs requests on several
 * threads: the outermost local request start takes this lock and its end releases it, so local
 * requests of different handles run one at a time in a process. A nested request on the same
 * handle does not take it again. */
void ZabCSP_LocalLock();
void ZabCSP_LocalUnlock();

/* The object server the running request on srvr was routed to (null: none). ZabCS_Cancel reads it
 * from another thread, so it is written and read only through these. */
void ZabCSP_SetCurServer(ZabServer* srvr, ZabServer* cur);
ZabServer* ZabCSP_CurServer(ZabServer* srvr);

/* ======== Logger internals (tests) ======== */

/* Waits for (block nonzero) or collects without waiting the log-exit children started so far; the
 * number still running. */
int ZabMSGP_ReapExits(int block);

#endif /* KELCSP_H */
