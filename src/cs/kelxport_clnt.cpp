// The client request engine: one request of the request layer carried to a remote archive server
// over the handle's connection, and the cancel of a running request from another thread.
//
// A request runs one exchange (the unified login one per token step): the transaction id moves on,
// the request goes out (uploads and bulk requests as a header request followed by data or handle
// requests that share messages, with a wait for an acknowledgement after each request window),
// then the responses are read until the one that ends the answer, acknowledging each response
// window under the next transaction id. Records of older exchanges are passed over by their ids.
//
// Threads: the busy flag is taken and released atomically. A canceller announces itself in a
// process-wide table (never in flags1, which the request's thread keeps rewriting), then reaches the
// connection's module handle only under the connection's cancel mutex; whoever destroys that mutex
// first waits until no canceller is announced. A silent server is bounded by an idle time-out
// counted in the module's 1-second idle ticks through the message-pump hook.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kelcsdoc.h"
#include "kelxdrcs.h"
#include "kelxport.h"

namespace {

constexpr ZabIconvCP kNetworkCp = 13488;
constexpr ZabXPortAck kRespBufSize = 0xFFFFFFFFu;
constexpr size_t kUploadPiece = 32767;
constexpr int kUnifiedLoginSteps = 32;  // token steps before a unified login is given up

using Generic = void (*)();

// ---- Shared words of the handle ----

std::atomic_ref<int> Busy(ZabServer* s) {
    return std::atomic_ref<int>(s->con_info.u.net.active);
}
std::atomic_ref<void*> CancelMutex(ZabServer* s) {
    return std::atomic_ref<void*>(s->con_info.u.net.cancel_mutex);
}

// Holds a ZabOS mutex (none for null) for a scope.
class Locked {
  public:
    explicit Locked(void* m) : m_(m) {
        if (m_ != nullptr) ZabOS_WaitForMutex(m_);
    }
    ~Locked() {
        if (m_ != nullptr) ZabOS_ReleaseMutex(m_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    void* m_;
};

// Cancellers in flight, per handle.
std::mutex& CancellersLock() {
    static std::mutex m;
    return m;
}
std::unordered_map<const ZabServer*, int>& Cancellers() {
    static std::unordered_map<const ZabServer*, int> map;
    return map;
}
void Announce(const ZabServer* s) {
    std::lock_guard<std::mutex> g(CancellersLock());
    ++Cancellers()[s];
}
void Withdraw(const ZabServer* s) {
    std::lock_guard<std::mutex> g(CancellersLock());
    auto it = Cancellers().find(s);
    if (it != Cancellers().end() && --it->second <= 0) Cancellers().erase(it);
}
bool CancellerAnnounced(const ZabServer* s) {
    std::lock_guard<std::mutex> g(CancellersLock());
    return Cancellers().count(s) != 0;
}
void WaitForCancellers(const ZabServer* s) {
    while (CancellerAnnounced(s)) ZabOS_Sleep(1);
}

// ---- Idle time-out ----

// The request running on this thread: counts the module's idle seconds through the message-pump
// hook, and at the limit cancels the transfer (resetting the module's cancel count first, so that
// the one cancel ends even a wait that an earlier double cancel keeps going).
struct IdleWatch {
    ZabServer* srvr = nullptr;
    ZabXportXDR* st = nullptr;
    int ticks = 0;
    int limit = 0;
    bool fired = false;
    IdleWatch* prev = nullptr;
};
thread_local IdleWatch* t_watch = nullptr;

// A positive decimal setting from the environment, at most max, else fallback.
long Setting(const char* name, long fallback, long max) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (*end == '\0' && n > 0 && n <= max) return n;
    }
    return fallback;
}

int IdleLimit() {
    return static_cast<int>(Setting(ZABXPORT_IDLE_TIMEOUT_ENV, ZABXPORT_IDLE_TIMEOUT_DEFAULT, 86400));
}

int IdleHook() {
    IdleWatch* w = t_watch;
    if (w == nullptr) return 0;
    if (w->srvr->msg_hndlr != nullptr) {
        while (w->srvr->msg_hndlr() != 0) {
        }
    }
    if (!w->fired && ++w->ticks >= w->limit) {
        w->fired = true;
        ZabXportXDR* st = w->st;
        if (st != nullptr && st->com_pri != nullptr) {
            if (st->funcs.flags != nullptr) {
                st->funcs.flags(st->com_pri, w->srvr->con_info.flags1, w->srvr->con_info.flags2, IdleHook);
            }
            if (st->funcs.cancel != nullptr) st->funcs.cancel(st->com_pri);
        }
    }
    return 0;
}

class WatchScope {
  public:
    explicit WatchScope(ZabServer* srvr) {
        w_.srvr = srvr;
        w_.limit = IdleLimit();
        w_.prev = t_watch;
        t_watch = &w_;
    }
    ~WatchScope() { t_watch = w_.prev; }
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;
    IdleWatch& watch() { return w_; }

  private:
    IdleWatch w_;
};

// ---- Arguments ----

class Args {
  public:
    explicit Args(va_list ap) { va_copy(ap_, ap); }
    ~Args() { va_end(ap_); }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    template <class T>
    T* Ptr() {
        return va_arg(ap_, T*);
    }
    char* Str() { return const_cast<char*>(va_arg(ap_, const char*)); }
    int Int() { return va_arg(ap_, int); }
    uint32_t UInt() { return va_arg(ap_, unsigned int); }
    int64_t I64() { return va_arg(ap_, int64_t); }
    template <class F>
    Generic Fn() {
        return reinterpret_cast<Generic>(va_arg(ap_, F));
    }

  private:
    va_list ap_;
};

// A text of at most 20 characters into its 21-byte field; longer texts are refused, never cut.
bool CopyId(char (&to)[ZABXPORT_PASSWD_SIZE], const char* from) {
    const char* s = from != nullptr ? from : "";
    const size_t n = std::strlen(s);
    if (n >= sizeof to) return false;
    std::memcpy(to, s, n + 1);
    return true;
}

bool IsUpload(ZabXPortFunc f) {
    return f == XPORT_DOC_ADD || f == XPORT_DOC_ADD1 || f == XPORT_DOC_ADD2 || f == XPORT_SM_STORE ||
           f == XPORT_SYSLOG_ADD;
}
bool IsBulk(ZabXPortFunc f) {
    return f == XPORT_DOC_BULK_PROCESS || f == XPORT_DOC_BULK_PROCESS1 || f == XPORT_DOC_BULK_PRINT ||
           f == XPORT_DOC_BULK_SEARCH;
}
bool IsDocQuery(ZabXPortFunc f) {
    return f == XPORT_DOC_QUERY || f == XPORT_DOC_QUERY1 || f == XPORT_DOC_QUERY2;
}

// ---- One call ----

struct Call {
    ZabServer* srvr;
    ZabXPortFunc func;  // as asked
    ZabXPortFunc wire;  // as sent: lowered for an older server
    ZabXDR* xdrs = nullptr;
    ZabXportXDR* st = nullptr;
    IdleWatch* watch = nullptr;
    ZabXPortAck req_ack = 0, resp_ack = 0, resp_ack_saved = 0;
    bool disconnect = false;
    bool opened = false;
    bool msg_open = false;
    uint32_t sent = 0;      // counted data or handle requests
    uint32_t received = 0;  // counted responses
    ZabXPortRequest req{};
    ZabXPortRequestParms body{};  // the first request's body: the caller's records

    // Out-arguments and callbacks.
    Generic row = nullptr;
    ZabDataStoreFunc store = nullptr;
    ZabDataRetrieveFunc retrieve = nullptr;
    ZabHandleFunc handle_func = nullptr;
    ZabDocSearchFoundFunc found = nullptr;
    ZabServerUnifiedLoginClientFunc login_step = nullptr;
    void* out = nullptr;
    void* out2 = nullptr;
    ZabUser* login_user = nullptr;
    uint32_t extra = 0;

    // Working state.
    ZabApplGroup* query_grp = nullptr;
    ZabDoc* query_doc = nullptr;       // decode target of document rows
    ZabCompressHandle comp = nullptr;  // upload compressor or download expander
    char* comp_out = nullptr;
    uint32_t comp_out_size = 0;
    ZabCompressType data_type = ZAB_COMP_TYPE_DISABLED;
    bool expanding = false;    // an expansion of downloaded data is open
    uint32_t pieces = 0;       // data pieces of the current document
    bool seen_handle = false;  // bulk retrieval: a handle response came
    bool new_doc = false;      // bulk retrieval: the next data starts a document
    char* chunk = nullptr;     // upload chunk
    bool chunk_owned = false;
    char* token = nullptr;  // unified login: the server's last token
    uint32_t token_len = 0;
    bool login_done = false;

    ~Call() {
        if (query_doc != nullptr) ZabCS_DocFree(query_grp, query_doc);
        if (chunk_owned) std::free(chunk);
        std::free(comp_out);
        ZabCOMP_CompressTerm(comp);
        std::free(token);
    }

    void* pri() const { return srvr->pri_cb; }
    ZabCS StreamFailure() {
        if (watch != nullptr && watch->fired) {
            disconnect = true;
            return ZABCS_TIMEOUT;
        }
        return xdrs->pri.hndl_rc != ZABICONV_OKAY ? ZABCS_CONVERTER : ZABCS_CONNECT;
    }
    void Progress() {
        if (watch != nullptr) watch->ticks = 0;
    }
};

// Copies the arguments after the code into the request body and the call's out-arguments.
ZabCS ParseArgs(Call& c, Args& a) {
    ZabXPortRequestParms& p = c.body;
    switch (c.func) {
        case XPORT_VERSION:
            p.version.version = a.UInt();
            break;
        case XPORT_SERVER_LOGIN: {
            const char* userid = a.Str();
            const char* passwd = a.Str();
            c.login_user = a.Ptr<ZabUser>();
            if (!CopyId(p.server_login.userid, userid) || !CopyId(p.server_login.passwd, passwd))
                return ZABCS_FAILED;
            break;
        }
        case XPORT_USER_ADD:
            p.user_add.user = a.Ptr<ZabUser>();
            c.out = a.Ptr<ZabPasswdRC>();
            break;
        case XPORT_USER_DELETE:
            p.user_delete.user = a.Ptr<ZabUser>();
            break;
        case XPORT_USER_UPDATE: {
            p.user_update.user = a.Ptr<ZabUser>();
            const char* passwd = a.Str();
            p.user_update.new_pass = static_cast<uint32_t>(a.Int());
            c.out = a.Ptr<ZabPasswdRC>();
            if (!CopyId(p.user_update.passwd, passwd)) return ZABCS_FAILED;
            break;
        }
        case XPORT_USER_QUERY:
        case XPORT_GROUP_QUERY:
            p.user_query.usr = a.Str();
            p.user_query.grp = a.Str();
            p.user_query.agid = a.Int();
            p.user_query.fid = a.Int();
            c.row = a.Fn<ZabUserQueryFunc>();
            break;
        case XPORT_GROUP_ADD:
        case XPORT_GROUP_DELETE:
            p.group_add.group = a.Ptr<ZabGroup>();
            break;
        case XPORT_GROUP_UPDATE:
            p.group_update.group = a.Ptr<ZabGroup>();
            p.group_update.prev_owner_id = a.Int();
            break;
        case XPORT_GROUP_ADD_USER:
        case XPORT_GROUP_DELETE_USER:
            p.group_add_user.group = a.Ptr<ZabGroup>();
            p.group_add_user.user = a.Ptr<ZabUser>();
            break;
        case XPORT_FOLDER_ADD:
        case XPORT_FOLDER_UPDATE:
            p.folder_add.folder = a.Ptr<ZabFolder>();
            break;
        case XPORT_FOLDER_DELETE:
            p.folder_delete.fid = a.Int();
            break;
        case XPORT_FOLDER_QUERY:
        case XPORT_FOLDER_QUERY1:
            p.folder_query.ids = a.Str();
            p.folder_query.app_grp = a.Str();
            p.folder_query.fold = a.Str();
            if (c.func == XPORT_FOLDER_QUERY1) {
                p.folder_query1.query_type = static_cast<ZabFolderQueryType>(a.Int());
                c.out = a.Ptr<uint32_t>();
            }
            c.row = a.Fn<ZabFolderQueryFunc>();
            break;
        case XPORT_FOLDER_GET_INFO:
            p.folder_get_info.fid = a.Int();
            p.folder_get_info.ids = a.Str();
            c.out = a.Ptr<ZabFolder*>();
            break;
        case XPORT_FOLDER_ID_ADD:
        case XPORT_FOLDER_ID_UPDATE:
            p.folder_id_add.folder = a.Ptr<ZabFolder>();
            p.folder_id_add.id = a.Int();
            break;
        case XPORT_FOLDER_ID_DELETE:
            p.folder_id_delete.fid = a.Int();
            p.folder_id_delete.id = a.Int();
            break;
        case XPORT_FOLDER_ID_QUERY:
            p.folder_id_query.fid = a.Int();
            c.row = a.Fn<ZabFolderIdQueryFunc>();
            break;
        case XPORT_FOLDER_APPLGROUP_ADD:
        case XPORT_FOLDER_APPLGROUP_DELETE:
        case XPORT_FOLDER_APPLGROUP_UPDATE: {
            ZabXPortReqFolderApplGroup& b = p.folder_applgroup_add;
            b.fid = a.Int();
            b.agid = a.Int();
            if (c.func != XPORT_FOLDER_APPLGROUP_UPDATE) b.aid = a.Int();
            if (c.func != XPORT_FOLDER_APPLGROUP_DELETE) {
                b.fld_num = static_cast<ZabIndex>(a.Int());
                b.flds = a.Ptr<ZabFolAgFld>();
            }
            break;
        }
        case XPORT_APPLGROUP_ADD:
        case XPORT_APPLGROUP_UPDATE:
            p.applgroup_add.appl_grp = a.Ptr<ZabApplGroup>();
            p.applgroup_add.sid = a.Int();
            break;
        case XPORT_APPLGROUP_DELETE:
            p.applgroup_delete.appl_grp = a.Ptr<ZabApplGroup>();
            break;
        case XPORT_APPLGROUP_QUERY:
            p.applgroup_query.get_all = static_cast<uint32_t>(a.Int());
            p.applgroup_query.ids = a.Str();
            p.applgroup_query.app_grp = a.Str();
            p.applgroup_query.fid = a.Int();
            c.row = a.Fn<ZabApplGroupQueryFunc>();
            break;
        case XPORT_APPLGROUP_GET_INFO:
            p.applgroup_get_info.agid = a.Int();
            p.applgroup_get_info.ids = a.Str();
            c.out = a.Ptr<ZabApplGroup*>();
            break;
        case XPORT_APPLGROUP_ID_ADD:
        case XPORT_APPLGROUP_ID_UPDATE:
            p.applgroup_id_add.agid = a.Int();
            p.applgroup_id_add.id_info = a.Ptr<ZabIdApplGroup>();
            p.applgroup_id_add.id = a.Int();
            break;
        case XPORT_APPLGROUP_ID_DELETE:
            p.applgroup_id_delete.agid = a.Int();
            p.applgroup_id_delete.id = a.Int();
            break;
        case XPORT_APPLGROUP_ID_QUERY:
            p.applgroup_id_query.agid = a.Int();
            c.row = a.Fn<ZabApplGroupIdQueryFunc>();
            break;
        case XPORT_APPLGROUP_ID_GET_INFO:
            p.applgroup_id_get_info.agid = a.Int();
            p.applgroup_id_get_info.id = a.Int();
            c.out = a.Ptr<ZabIdApplGroup*>();
            break;
        case XPORT_APPL_ADD:
        case XPORT_APPL_UPDATE:
            p.appl_add.agid = a.Int();
            p.appl_add.appl = a.Ptr<ZabAppl>();
            break;
        case XPORT_APPL_DELETE:
            p.appl_delete.agid = a.Int();
            p.appl_delete.aid = a.Int();
            break;
        case XPORT_APPL_ID_ADD:
        case XPORT_APPL_ID_UPDATE:
            p.appl_id_add.agid = a.Int();
            p.appl_id_add.aid = a.Int();
            p.appl_id_add.id_info = a.Ptr<ZabIdAppl>();
            p.appl_id_add.id = a.Int();
            break;
        case XPORT_APPL_ID_DELETE:
            p.appl_id_delete.agid = a.Int();
            p.appl_id_delete.aid = a.Int();
            p.appl_id_delete.id = a.Int();
            break;
        case XPORT_APPL_ID_QUERY:
            p.appl_id_query.agid = a.Int();
            p.appl_id_query.aid = a.Int();
            c.row = a.Fn<ZabApplIdQueryFunc>();
            break;
        case XPORT_APPL_ID_GET_INFO:
            p.appl_id_get_info.agid = a.Int();
            p.appl_id_get_info.aid = a.Int();
            p.appl_id_get_info.id = a.Int();
            c.out = a.Ptr<ZabIdAppl*>();
            break;
        case XPORT_SNODE_ADD:
        case XPORT_SNODE_DELETE:
        case XPORT_SNODE_UPDATE:
            p.snode_add.snode = a.Ptr<ZabStorageNode>();
            p.snode_add.sid = a.Int();
            break;
        case XPORT_SSET_ADD:
        case XPORT_SSET_DELETE:
        case XPORT_SSET_UPDATE:
            p.sset_add.sset = a.Ptr<ZabStorageSet>();
            break;
        case XPORT_SSET_QUERY:
            c.row = a.Fn<ZabStorageSetQueryFunc>();
            break;
        case XPORT_SSET_GET_INFO:
            p.sset_get_info.sid = a.Int();
            c.out = a.Ptr<ZabStorageSet*>();
            break;
        case XPORT_DOC_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2: {
            ZabXPortReqDocAdd& b = p.doc_add;
            b.appl_grp = a.Ptr<ZabApplGroup>();
            b.snode_pri = a.Ptr<ZabStorageNode>();
            b.snode_sec = a.Ptr<ZabStorageNode>();
            b.list = a.Ptr<ZabDocList>();
            b.handle = a.Ptr<ZabDocHandle>();
            if (c.func == XPORT_DOC_ADD2) b.seg_date = a.I64();
            b.comp_type = static_cast<ZabCompressType>(a.Int());
            b.new_comp_type = static_cast<ZabCompressType>(a.Int());
            c.store = reinterpret_cast<ZabDataStoreFunc>(a.Fn<ZabDataStoreFunc>());
            b.doc = 1;
            b.is_func = c.store != nullptr ? 1 : 0;
            break;
        }
        case XPORT_DOC_DELETE:
            p.doc_delete.appl_grp = a.Ptr<ZabApplGroup>();
            p.doc_delete.doc = a.Ptr<ZabDoc>();
            break;
        case XPORT_DOC_UPDATE:
            p.doc_update.appl_grp = a.Ptr<ZabApplGroup>();
            p.doc_update.doc = a.Ptr<ZabDoc>();
            p.doc_update.upd_doc = a.Ptr<ZabDoc>();
            break;
        case XPORT_DOC_LOAD:
        case XPORT_DOC_LOAD1: {
            ZabXPortReqDocLoad& b = p.doc_load;
            b.appl_grp = a.Ptr<ZabApplGroup>();
            b.doc_list = a.Ptr<ZabDocList>();
            b.doc_array = a.Ptr<ZabDocArray>();
            b.seg = a.Ptr<ZabSegment>();
            b.load = a.Ptr<ZabLoad>();
            auto* rows = a.Ptr<uint32_t>();
            c.out = rows;
            if (rows != nullptr) {
                b.rows = *rows;
                *rows = 0;
            }
            break;
        }
        case XPORT_DOC_UNLOAD: {
            p.doc_unload.appl_grp = a.Ptr<ZabApplGroup>();
            p.doc_unload.load = a.Ptr<ZabLoad>();
            auto* rows = a.Ptr<uint32_t>();
            c.out = rows;
            if (rows != nullptr) *rows = 0;
            break;
        }
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2: {
            ZabXPortReqDocQuery& b = p.doc_query;
            b.appl_grp = a.Ptr<ZabApplGroup>();
            b.sql = a.Str();
            b.seg = a.Ptr<ZabDBSeg>();
            b.text_search = a.Ptr<ZabTextSearch>();
            b.ann_search = a.Ptr<ZabAnnSearch>();
            b.search_type = static_cast<ZabSearchType>(a.Int());
            b.ann_type = static_cast<ZabAnnType>(a.Int());
            c.extra = a.UInt();
            c.row = a.Fn<ZabDocQueryFunc>();
            c.query_grp = b.appl_grp;
            break;
        }
        case XPORT_DOC_GET:
        case XPORT_DOC_GET1: {
            ZabXPortReqDocGet& b = p.doc_get;
            b.appl_grp = a.Ptr<ZabApplGroup>();
            b.appl = a.Ptr<ZabAppl>();
            b.snode = a.Ptr<ZabStorageNode>();
            b.doc = a.Ptr<ZabDoc>();
            b.res_hndl = a.Ptr<ZabResHandle>();
            b.doc_type = static_cast<ZabDocType>(a.Int());
            b.comp_type = static_cast<ZabCompressType>(a.Int());
            b.ann_type = static_cast<ZabAnnType>(a.Int());
            c.retrieve = reinterpret_cast<ZabDataRetrieveFunc>(a.Fn<ZabDataRetrieveFunc>());
            break;
        }
        case XPORT_DOC_PRINTER_OPTIONS:
            p.doc_printer_options.appl_grp = a.Ptr<ZabApplGroup>();
            p.doc_printer_options.doc = a.Ptr<ZabDoc>();
            c.out = a.Ptr<char*>();
            break;
        case XPORT_RES_GET: {
            ZabXPortReqDocGet& b = p.res_get;
            b.appl_grp = a.Ptr<ZabApplGroup>();
            b.snode = a.Ptr<ZabStorageNode>();
            b.comp_type = static_cast<ZabCompressType>(a.Int());
            b.res_hndl = a.Ptr<ZabResHandle>();
            c.retrieve = reinterpret_cast<ZabDataRetrieveFunc>(a.Fn<ZabDataRetrieveFunc>());
            break;
        }
        case XPORT_RES_HANDLE_ADD:
            p.res_handle_add.hndl = a.Ptr<ZabResHandle>();
            break;
        case XPORT_RES_HANDLE_GET_INFO:
            p.res_handle_get_info.agid = a.Int();
            p.res_handle_get_info.rid = a.Int();
            c.out = a.Ptr<ZabResHandle*>();
            break;
        case XPORT_RES_HANDLE_QUERY:
            p.res_handle_query.agid = a.Int();
            c.row = a.Fn<ZabResHandleQueryFunc>();
            break;
        case XPORT_RES_GET_ID:
            p.res_get_id.agid = a.Int();
            c.out = a.Ptr<ZabRid>();
            break;
        case XPORT_ANN_ADD:
        case XPORT_ANN_DELETE:
        case XPORT_ANN_UPDATE:
            p.ann_add.appl_grp = a.Ptr<ZabApplGroup>();
            p.ann_add.doc = a.Ptr<ZabDoc>();
            p.ann_add.ann = a.Ptr<ZabAnn>();
            break;
        case XPORT_ANN_QUERY:
            p.ann_query.agid = a.Int();
            p.ann_query.doc_hndl = a.Ptr<ZabDocHandle>();
            c.row = a.Fn<ZabAnnQueryFunc>();
            p.ann_query.func = c.row != nullptr ? 1 : 0;
            break;
        case XPORT_NAMED_QUERY_ADD:
        case XPORT_NAMED_QUERY_UPDATE:
            p.named_query_add.named_q = a.Ptr<ZabNamedQuery>();
            break;
        case XPORT_NAMED_QUERY_DELETE:
            p.named_query_delete.uid = a.Int();
            p.named_query_delete.fid = a.Int();
            p.named_query_delete.name = a.Str();
            break;
        case XPORT_NAMED_QUERY_QUERY:
            p.named_query_query.fid = a.Int();
            c.row = a.Fn<ZabNamedQueryQueryFunc>();
            break;
        case XPORT_SEGMENT_QUERY:
            p.segment_query.sql = a.Str();
            c.row = a.Fn<ZabSegmentQueryFunc>();
            break;
        case XPORT_PRINTER_ADD:
        case XPORT_PRINTER_DELETE:
        case XPORT_PRINTER_UPDATE:
            p.printer_add.prt = a.Ptr<ZabPrinter>();
            break;
        case XPORT_PRINTER_QUERY:
            c.row = a.Fn<ZabPrinterQueryFunc>();
            break;
        case XPORT_PRINTER_OPTIONS_ADD:
        case XPORT_PRINTER_OPTIONS_DELETE:
        case XPORT_PRINTER_OPTIONS_UPDATE:
            p.printer_options_add.opts = a.Ptr<ZabPrinterOptions>();
            break;
        case XPORT_PRINTER_OPTIONS_QUERY:
            c.row = a.Fn<ZabPrinterOptionsQueryFunc>();
            break;
        case XPORT_SYSTEM_UPDATE:
            p.system_update.system = a.Ptr<ZabSystem>();
            break;
        case XPORT_SYSTEM_GET_INFO:
            c.out = a.Ptr<ZabSystem*>();
            break;
        case XPORT_GET_CDID:
            c.out = a.Ptr<ZabCDid>();
            break;
        case XPORT_GET_LOAD_ID:
            p.get_load_id.agid = a.Int();
            c.out = a.Ptr<char>();
            break;
        case XPORT_SM_STORE: {
            ZabXPortReqSM& b = p.sm_store;
            b.appl_grp = a.Ptr<ZabApplGroup>();
            b.snode_pri = a.Ptr<ZabStorageNode>();
            b.snode_sec = a.Ptr<ZabStorageNode>();
            b.sm_mask = static_cast<ZabSMMask>(a.Int());
            b.name = a.Str();
            b.comp_type = static_cast<ZabCompressType>(a.Int());
            b.new_comp_type = static_cast<ZabCompressType>(a.Int());
            b.exp_date = a.I64();
            c.out = a.Ptr<uint32_t>();
            c.store = reinterpret_cast<ZabDataStoreFunc>(a.Fn<ZabDataStoreFunc>());
            b.obj = 1;
            break;
        }
        case XPORT_SM_RETRIEVE: {
            ZabXPortReqSM& b = p.sm_retrieve;
            b.appl_grp = a.Ptr<ZabApplGroup>();
            b.snode_pri = a.Ptr<ZabStorageNode>();
            b.snode_sec = a.Ptr<ZabStorageNode>();
            b.sm_mask = static_cast<ZabSMMask>(a.Int());
            b.name = a.Str();
            b.off = a.UInt();
            b.len = a.UInt();
            c.retrieve = reinterpret_cast<ZabDataRetrieveFunc>(a.Fn<ZabDataRetrieveFunc>());
            break;
        }
        case XPORT_SM_UNLOAD:
            p.sm_unload.appl_grp = a.Ptr<ZabApplGroup>();
            p.sm_unload.snode = a.Ptr<ZabStorageNode>();
            p.sm_unload.load = a.Ptr<ZabLoad>();
            break;
        case XPORT_LOAD_ADD:
            p.load_add.load = a.Ptr<ZabLoad>();
            break;
        case XPORT_SYSLOG_ADD: {
            ZabXPortReqSysLog& b = p.syslog_add;
            b.msg_num = a.UInt();
            b.flds_num = static_cast<ZabIndex>(a.Int());
            b.flds = a.Ptr<ZabMsgField>();
            b.hndl = a.Ptr<ZabDocHandle>();
            b.comp_type = static_cast<ZabCompressType>(a.Int());
            c.store = reinterpret_cast<ZabDataStoreFunc>(a.Fn<ZabDataStoreFunc>());
            b.msg = 1;
            b.is_func = c.store != nullptr ? 1 : 0;
            break;
        }
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PROCESS1:
            p.doc_bulk_process.recompress = static_cast<uint32_t>(a.Int());
            p.doc_bulk_process.ann_type = static_cast<ZabAnnType>(a.Int());
            c.row = a.Fn<ZabDocFunc>();
            c.handle_func = reinterpret_cast<ZabHandleFunc>(a.Fn<ZabHandleFunc>());
            c.retrieve = reinterpret_cast<ZabDataRetrieveFunc>(a.Fn<ZabDataRetrieveFunc>());
            p.doc_bulk_process.call = 1;
            break;
        case XPORT_DOC_BULK_PRINT:
            p.doc_bulk_print.prt = a.Ptr<ZabPrinter>();
            p.doc_bulk_print.options = a.Str();
            p.doc_bulk_print.notes = a.Str();
            c.row = a.Fn<ZabDocPrinterFunc>();
            p.doc_bulk_print.call = 1;
            break;
        case XPORT_SM_QUERY: {
            ZabXPortReqSM& b = p.sm_query;
            b.appl_grp = a.Ptr<ZabApplGroup>();
            b.snode_pri = a.Ptr<ZabStorageNode>();
            b.snode_sec = a.Ptr<ZabStorageNode>();
            b.sm_mask = static_cast<ZabSMMask>(a.Int());
            b.doc = a.Ptr<ZabDoc>();
            b.name = a.Str();
            b.off = a.UInt();
            b.len = a.UInt();
            c.out = a.Ptr<ZabDocLocation>();
            c.out2 = a.Ptr<char*>();
            break;
        }
        case XPORT_DOC_BULK_SEARCH:
            p.doc_bulk_search.text_search = a.Ptr<ZabTextSearch>();
            c.row = a.Fn<ZabDocSearchFunc>();
            c.found = reinterpret_cast<ZabDocSearchFoundFunc>(a.Fn<ZabDocSearchFoundFunc>());
            p.doc_bulk_search.call = 1;
            break;
        case XPORT_APPL_GROUP_MAINT:
            p.appl_group_maint.appl_grp = a.Ptr<ZabApplGroup>();
            p.appl_group_maint.mask = a.UInt();
            p.appl_group_maint.date = a.I64();
            break;
        case XPORT_SEGMENT_IMPORT:
            p.segment_import.appl_grp = a.Ptr<ZabApplGroup>();
            p.segment_import.table_name = a.Str();
            break;
        case XPORT_SM_MAINT: {
            ZabXPortReqMaint& b = p.sm_maint;
            b.ag_list = a.Ptr<ZabApplGroupList>();
            b.all_appl_grps = static_cast<uint32_t>(a.Int());
            b.mask = a.UInt();
            b.date = a.I64();
            b.min_percent = a.UInt();
            b.max_percent = a.UInt();
            b.max_threshold = a.UInt();
            break;
        }
        case XPORT_SERVER_UNIFIED_LOGIN: {
            const char* userid = a.Str();
            c.out = a.Ptr<char>();
            c.login_step =
                reinterpret_cast<ZabServerUnifiedLoginClientFunc>(a.Fn<ZabServerUnifiedLoginClientFunc>());
            if (!CopyId(p.server_unified_login.userid, userid)) return ZABCS_FAILED;
            break;
        }
        case XPORT_STRING_LENGTH:
            p.string_length.str = a.Str();
            c.out = a.Ptr<uint32_t>();
            break;
        case XPORT_FILE_GET:
            p.file_get.file = a.Str();
            c.retrieve = reinterpret_cast<ZabDataRetrieveFunc>(a.Fn<ZabDataRetrieveFunc>());
            break;
        case XPORT_PRINTER_ID_ADD:
        case XPORT_PRINTER_ID_DELETE:
            p.printer_id_add.prt = a.Ptr<ZabPrinter>();
            p.printer_id_add.user = a.Ptr<ZabUser>();
            p.printer_id_add.group = a.Ptr<ZabGroup>();
            break;
        case XPORT_PRINTER_ID_QUERY:
            p.printer_id_query.prt = a.Ptr<ZabPrinter>();
            c.row = a.Fn<ZabPrinterIdQueryFunc>();
            break;
        case XPORT_USER_GROUP_GET_ID:
            p.user_group_get_id.get_user_id = static_cast<uint32_t>(a.Int());
            c.out = a.Ptr<ZabId>();
            break;
        case XPORT_USER_GROUP_ID_ADD:
        case XPORT_USER_GROUP_ID_UPDATE:
        case XPORT_USER_GROUP_ID_DELETE: {
            ZabXPortReqUserGroupId& b = p.user_group_id_add;
            b.user = a.Ptr<ZabUser>();
            b.owner_user = a.Ptr<ZabUser>();
            b.owner_group = a.Ptr<ZabGroup>();
            if (c.func != XPORT_USER_GROUP_ID_DELETE) b.perms = a.UInt();
            break;
        }
        case XPORT_USER_GROUP_ID_QUERY:
            p.user_group_id_query.id = a.Int();
            c.row = a.Fn<ZabUserGroupIdQueryFunc>();
            break;
        case XPORT_ACK:
        case XPORT_CANCEL:
        case XPORT_SERVER_LOGOFF:
        case XPORT_SERVER_DISCONNECT:
        case XPORT_INSTALL:
        case XPORT_INSTALL1:
        case XPORT_SERVER_SUPPORT:
            break;
    }
    return ZABCS_OKAY;
}

// The acknowledgement windows of a code.
void Windows(Call& c) {
    const bool compressed = c.st->allow_compression != 0;
    switch (c.func) {
        case XPORT_DOC_ADD:
        case XPORT_SM_STORE:
        case XPORT_SYSLOG_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
            c.req_ack = 2;
            break;
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2:
            c.resp_ack = 25;
            break;
        case XPORT_DOC_GET:
        case XPORT_RES_GET:
        case XPORT_SM_RETRIEVE:
        case XPORT_DOC_GET1:
        case XPORT_FILE_GET:
            c.resp_ack = 2;
            break;
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PRINT:
        case XPORT_DOC_BULK_PROCESS1:
            c.req_ack = compressed ? 2500 : 50;
            c.resp_ack = 2;
            break;
        case XPORT_DOC_BULK_SEARCH:
            c.req_ack = compressed ? 2500 : 50;
            c.resp_ack = 100;
            break;
        default:
            break;
    }
    c.resp_ack_saved = c.resp_ack;
}

// ---- Connection ----

void ReleaseConnection(ZabServer* srvr, ZabXDR* xdrs, bool bound, bool created) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    if (bound) ZabXPORTP_TermFunc(&st->funcs);
    if (created) ZabXPORTP_XDRDestroy(xdrs, srvr->os_clnt.cp);
    srvr->con_info.u.net.pri_clnt = nullptr;
    ZabXPORTP_XDRFree(xdrs);
    CancelMutex(srvr).store(nullptr);
}

ZabCS OpenConnection(ZabServer* srvr) {
    void* mutex = ZabOS_CreateMutex();  // may be null: then nothing is locked
    CancelMutex(srvr).store(mutex);
    ZabXDR* xdrs = ZabXPORTP_XDRAllocate();
    if (xdrs == nullptr) {
        CancelMutex(srvr).store(nullptr);
        WaitForCancellers(srvr);
        ZabOS_DestroyMutex(mutex);
        return ZABCS_MEMORY;
    }
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    bool created = false, bound = false;
    ZabCS rc = ZABCS_OKAY;
    {
        Locked lock(mutex);
        srvr->con_info.u.net.pri_clnt = xdrs;
        if (ZabCS_IsCancelled(srvr)) {
            rc = ZABCS_CANCEL;
        } else if (!(created =
                         ZabXPORTP_XDRCreate(xdrs, srvr->iconv_startup_hndl, srvr->os_clnt.cp, kNetworkCp))) {
            rc = ZABCS_CONVERTER;
        } else {
            rc = ZabXPORTP_InitFunc(&srvr->con_info, &st->funcs, 0);
            bound = rc == ZABCS_OKAY;
        }
    }
    bool attempted = false, connected = false;
    if (rc == ZABCS_OKAY) {
        // Without the lock: a canceller reaches the module's handle, which the connect stores under it.
        t_watch->st = st;
        attempted = true;
        rc = st->funcs.clnt_connect != nullptr
                 ? st->funcs.clnt_connect(&st->com_pri, &srvr->con_info, IdleHook)
                 : ZABCS_DLL;
        connected = rc == ZABCS_OKAY;
        if (!connected && t_watch->fired) rc = ZABCS_TIMEOUT;
    }
    {
        Locked lock(mutex);
        if (attempted && ZabCS_IsCancelled(srvr)) {
            if (connected) st->funcs.clnt_disconnect(st->com_pri);
            st->com_pri = nullptr;
            rc = ZABCS_CANCEL;
        }
        if (rc == ZABCS_OKAY) return rc;
        t_watch->st = nullptr;
        ReleaseConnection(srvr, xdrs, bound, created);
    }
    WaitForCancellers(srvr);
    ZabOS_DestroyMutex(mutex);
    return rc;
}

// Closes the connection; rc is the request's result so far.
ZabCS CloseConnection(ZabServer* srvr, ZabCS rc) {
    ZabXDR* xdrs = srvr->con_info.u.net.pri_clnt;
    void* mutex = CancelMutex(srvr).load();
    {
        Locked lock(mutex);
        CancelMutex(srvr).store(nullptr);
        ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
        const ZabCS closed =
            st->funcs.clnt_disconnect != nullptr ? st->funcs.clnt_disconnect(st->com_pri) : ZABCS_OKAY;
        st->com_pri = nullptr;
        if (rc == ZABCS_OKAY) rc = ZabCS_IsCancelled(srvr) ? ZABCS_CANCEL : closed;
        ZabXPORTP_TermFunc(&st->funcs);
        if (!ZabXPORTP_XDRDestroy(xdrs, srvr->os_clnt.cp) && rc == ZABCS_OKAY) rc = ZABCS_CONVERTER;
        srvr->con_info.u.net.pri_clnt = nullptr;
        if (t_watch != nullptr && t_watch->st == st) t_watch->st = nullptr;
        ZabXPORTP_XDRFree(xdrs);
    }
    WaitForCancellers(srvr);
    ZabOS_DestroyMutex(mutex);
    return rc;
}

// ---- Sending ----

void BuildRequest(Call& c, bool clear, bool prefix) {
    ZabXPORTP_InitRequest(&c.req, clear ? 1 : 0, prefix ? c.srvr : nullptr, c.wire, c.req_ack, c.resp_ack,
                          kRespBufSize);
}

ZabCS AwaitAck(Call& c);

// The result of one sent request. A cancel noticed while sending (also one that cut a send or the
// wait for a request window short) leaves the server inside an unfinished request, so the
// connection is not kept.
ZabCS Sent(Call& c, ZabCS rc) {
    if (ZabCS_IsCancelled(c.srvr)) {
        c.disconnect = true;
        return ZABCS_CANCEL;
    }
    return rc;
}

// Sends the built request. data is set for data and handle requests, which share one message until
// a request window completes; final marks the request that ends the send phase.
ZabCS SendRequest(Call& c, bool first, bool data, bool final) {
    if (!c.msg_open || !data) {
        ZabXPORTP_XDRNewRecord(c.xdrs, c.st->out_id);
        c.msg_open = true;
    }
    c.xdrs->x_op = ZABXDR_OP_ENCODE;
    const int ok = ZabXPORTP_XDRRequest(c.xdrs, &c.req);
    c.xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok) return Sent(c, c.StreamFailure());
    const bool counted = data && !final;
    if (counted) ++c.sent;
    const bool window = counted && c.req_ack != 0 && c.sent % c.req_ack == 0;
    if (first || final || !data || window) {
        c.msg_open = false;
        if (!ZabXPORTP_XDREndRecord(c.xdrs)) return Sent(c, c.StreamFailure());
    }
    c.Progress();
    return Sent(c, window ? AwaitAck(c) : ZABCS_OKAY);
}

void FreeResponse(ZabXPortResponse* resp) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRResponse>, resp);
}

// A response of another kind than the one expected: its body is never decoded, and the stream,
// left inside that message, is closed.
ZabCS Unexpected(Call& c) {
    c.disconnect = true;
    return ZABCS_FAILED;
}

ZabCS AwaitAck(Call& c) {
    if (!ZabXPORTP_XDRSkipRecord(c.xdrs)) return c.StreamFailure();
    ZabXPortResponse resp;
    ZabXPORTP_InitResponse(&resp);
    c.xdrs->x_op = ZABXDR_OP_DECODE;
    int ok = ZabXPORTP_XDRResponseHeader(c.xdrs, &resp);
    const bool expected = ok && (resp.func == XPORT_ACK || resp.func == c.wire);
    if (expected) ok = ZabXPORTP_XDRResponseBody(c.xdrs, &resp);
    c.xdrs->x_op = ZABXDR_OP_FREE;
    ZabCS rc = ZABCS_OKAY;
    if (!ok) {
        rc = c.StreamFailure();
    } else if (!expected) {
        rc = Unexpected(c);
    } else if (resp.func != XPORT_ACK || resp.rc != ZABCS_OKAY) {
        rc = ZABCS_FAILED;
        std::memcpy(c.srvr->srvr_msg, resp.srvr_msg, sizeof c.srvr->srvr_msg);
    } else {
        c.Progress();
    }
    FreeResponse(&resp);
    if (rc == ZABCS_OKAY && ZabCS_IsCancelled(c.srvr)) return ZABCS_CANCEL;
    return rc;
}

// Asks the data function for the next upload chunk, releasing an owned previous one.
void NextChunk(Call& c, uint32_t* len) {
    if (c.chunk_owned) std::free(c.chunk);
    c.chunk = nullptr;
    c.chunk_owned = false;
    *len = 0;
    if (c.store == nullptr) return;
    char* buf = nullptr;
    const int owner = c.store(c.pri(), &buf, len);
    c.chunk = buf;
    c.chunk_owned = owner == ZABCS_STORE_TAKE;
    if (c.chunk == nullptr) *len = 0;
}

ZabCompressType* UploadCompType(Call& c) {
    switch (c.func) {
        case XPORT_SM_STORE:
            return &c.req.parms.sm_store.comp_type;
        case XPORT_SYSLOG_ADD:
            return &c.req.parms.syslog_add.comp_type;
        default:
            return &c.req.parms.doc_add.comp_type;
    }
}

// A data request of an upload: no prefix, selector 0, n bytes at buf.
ZabCS SendData(Call& c, char* buf, uint32_t n, bool final) {
    BuildRequest(c, true, false);
    switch (c.func) {
        case XPORT_SM_STORE:
            c.req.parms.sm_store.buf = buf;
            c.req.parms.sm_store.buf_len = n;
            break;
        case XPORT_SYSLOG_ADD:
            c.req.parms.syslog_add.buf = buf;
            c.req.parms.syslog_add.buf_len = n;
            break;
        default:
            c.req.parms.doc_add.buf = buf;
            c.req.parms.doc_add.buf_len = n;
            break;
    }
    return SendRequest(c, false, true, final);
}

ZabCS SendUpload(Call& c) {
    BuildRequest(c, false, true);
    const bool data = c.store != nullptr || c.func == XPORT_SM_STORE;
    uint32_t len = 0;
    ZabCompressType working = ZAB_COMP_TYPE_DISABLED;
    if (data) {
        ZabCompressType* type = UploadCompType(c);
        if (*type == ZAB_COMP_TYPE_NONE) {
            *type = ZAB_COMP_TYPE_LZW12;
            working = ZAB_COMP_TYPE_LZW12;
        }
        NextChunk(c, &len);
        if (working != ZAB_COMP_TYPE_DISABLED && ZabCOMP_DoICompressWithSize(working, len) != 1) {
            working = ZAB_COMP_TYPE_NONE;  // the first chunk is too short to gain from compression
            *type = ZAB_COMP_TYPE_NONE;
        }
        const ZabCompRC crc = ZabCOMP_CompressInit(ZAB_COMP_TYPE_NONE, working, 0, 0, nullptr, &c.comp);
        if (crc != ZAB_COMP_RC_OKAY) return ZabCS_ConvertCompRC(crc);
        if (working != ZAB_COMP_TYPE_DISABLED && working != ZAB_COMP_TYPE_NONE) {
            c.comp_out = static_cast<char*>(std::malloc(kUploadPiece));
            if (c.comp_out == nullptr) return ZABCS_MEMORY;
        }
    }
    ZabCS rc = SendRequest(c, true, false, !data);
    if (rc != ZABCS_OKAY || !data) return rc;

    const bool pass = c.comp_out == nullptr;
    unsigned char none = 0;  // an output for the pass-through end, which writes nothing
    for (;;) {
        auto* in = reinterpret_cast<unsigned char*>(c.chunk);
        unsigned char* out =
            pass ? (in != nullptr ? in : &none) : reinterpret_cast<unsigned char*>(c.comp_out);
        const size_t room = pass ? len : kUploadPiece;
        size_t n = 0;
        const ZabCompRC crc = ZabCOMP_CompressData(c.comp, len != 0 ? in : nullptr, len, out, room, &n);
        switch (crc) {
            case ZAB_COMP_RC_NEED_INPUT:
                NextChunk(c, &len);
                break;
            case ZAB_COMP_RC_OUTPUT_FULL:
                if (n > room) return ZABCS_FAILED;
                if (n > 0) {
                    rc = SendData(c, reinterpret_cast<char*>(out), static_cast<uint32_t>(n), false);
                    if (rc != ZABCS_OKAY) return rc;
                }
                break;
            case ZAB_COMP_RC_FINISHED:
                return SendData(c, nullptr, 0, true);
            case ZAB_COMP_RC_OKAY:
                break;
            default:
                return ZabCS_ConvertCompRC(crc);
        }
    }
}

ZabCS SendBulk(Call& c) {
    BuildRequest(c, false, true);
    ZabCS rc = SendRequest(c, true, false, false);
    if (rc != ZABCS_OKAY) return rc;
    const bool with_appl = c.func == XPORT_DOC_BULK_PRINT || c.func == XPORT_DOC_BULK_SEARCH;
    bool first = true, have_appl = false;
    ZabAgid prev_agid = 0;
    ZabAid prev_aid = 0;
    for (;;) {
        ZabApplGroup* grp = nullptr;
        ZabAppl* appl = nullptr;
        ZabDoc* doc = nullptr;
        uint32_t id = 0;
        int stop;
        switch (c.func) {
            case XPORT_DOC_BULK_PRINT:
                stop = reinterpret_cast<ZabDocPrinterFunc>(c.row)(c.pri(), &grp, &appl, &doc);
                break;
            case XPORT_DOC_BULK_SEARCH:
                stop = reinterpret_cast<ZabDocSearchFunc>(c.row)(c.pri(), &grp, &appl, &doc, &id);
                break;
            default:
                stop = reinterpret_cast<ZabDocFunc>(c.row)(c.pri(), &grp, &doc, &id);
                break;
        }
        if (stop != 0) {
            c.disconnect = true;
            return ZABCS_CANCEL;
        }
        BuildRequest(c, true, false);
        ZabXPortReqBulk& b = c.req.parms.doc_bulk_process;
        b.call = 0;
        if (doc == nullptr) return SendRequest(c, false, true, true);
        const bool new_ag = first || grp == nullptr || grp->agid != prev_agid;
        b.new_ag = new_ag ? 1 : 0;
        b.appl_grp = grp;
        if (grp != nullptr) prev_agid = grp->agid;
        if (with_appl && appl != nullptr && (!have_appl || appl->aid != prev_aid)) {
            b.appl = appl;
            prev_aid = appl->aid;
            have_appl = true;
        }
        b.doc = doc;
        b.id = id;
        first = false;
        rc = SendRequest(c, false, true, false);
        if (rc != ZABCS_OKAY) return rc;
    }
}

ZabCS SendAll(Call& c) {
    if (c.row == nullptr && IsBulk(c.func))
        return ZABCS_LOGIC_ERROR;  // bulk requests need their document function
    if (IsUpload(c.func)) return SendUpload(c);
    if (IsBulk(c.func)) return SendBulk(c);
    BuildRequest(c, false, c.func != XPORT_VERSION);
    return SendRequest(c, true, false, true);
}

// ---- Receiving ----

ZabCS SendAck(Call& c) {
    ZabXPortRequest ack{};
    ZabXPORTP_InitRequest(&ack, 1, c.srvr, XPORT_ACK, 0, 0, 0);
    c.st->out_id += 1;
    ZabXPORTP_XDRNewRecord(c.xdrs, c.st->out_id);
    c.xdrs->x_op = ZABXDR_OP_ENCODE;
    const int ok = ZabXPORTP_XDRRequest(c.xdrs, &ack) && ZabXPORTP_XDREndRecord(c.xdrs);
    c.xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok) return c.StreamFailure();
    c.Progress();
    return ZABCS_OKAY;
}

// Hands a row to the row function; a kept row is removed from the response.
template <class T>
void Row(Call& c, T** rec) {
    auto f = reinterpret_cast<int (*)(void*, T*)>(c.row);
    if (f != nullptr && f(c.pri(), *rec) == ZABCS_ROW_KEPT) *rec = nullptr;
}

// A row response: a present record goes to the row function, an absent one ends.
template <class T>
bool RowOrEnd(Call& c, T** rec) {
    if (*rec == nullptr) return true;
    Row(c, rec);
    return false;
}

template <class T>
void GiveOut(Call& c, T** rec) {
    if (c.out != nullptr) {
        *static_cast<T**>(c.out) = *rec;
        *rec = nullptr;
    }
}

template <class T>
void PutOut(Call& c, const T& v) {
    if (c.out != nullptr) *static_cast<T*>(c.out) = v;
}

// Passes one data piece through the expansion to the data function.
ZabCS Expand(Call& c, char** buf, uint32_t size, bool first) {
    int free_in = 1;
    char* kept = *buf;
    const ZabCS rc = ZabXPORTP_DecompressData(c.data_type, *buf, size, &c.comp_out_size, c.pri(), c.retrieve,
                                              first ? 1 : 0, &c.comp, &kept, &c.comp_out, 0, &free_in);
    if (!free_in) *buf = nullptr;  // the data function kept the response's buffer
    if (first && c.comp != nullptr) c.expanding = true;
    return rc;
}

ZabCS Flush(Call& c) {
    if (!c.expanding) return ZABCS_OKAY;
    c.expanding = false;
    char* none = nullptr;
    return Expand(c, &none, 0, false);
}

// Data pieces of 60, 101, 62 and 111.
ZabCS DataPiece(Call& c, ZabXPortRespData& d, bool* ends) {
    const bool first = c.pieces++ == 0;
    if (first) c.data_type = d.comp_type;
    if (d.size == 0 || d.buf == nullptr) {
        *ends = true;
        if (c.func == XPORT_DOC_GET || c.func == XPORT_DOC_GET1) {
            ZabDoc* doc = c.body.doc_get.doc;
            if (doc != nullptr && doc->handle != nullptr) doc->handle->annot = d.ann_type;
            if (c.wire == XPORT_DOC_GET1 && doc != nullptr) doc->location = d.location;
        }
        if (first) {
            if (c.retrieve != nullptr) c.retrieve(c.pri(), nullptr, 0);
            return ZABCS_OKAY;
        }
        return Flush(c);
    }
    return Expand(c, &d.buf, d.size, first);
}

ZabCS BulkResponse(Call& c, ZabXPortRespBulk& b, bool* ends) {
    if (b.handle != 0) {
        const ZabCS rc = Flush(c);
        if (rc != ZABCS_OKAY) return rc;
        c.received = 0;
        c.resp_ack = 0;
        if (c.handle_func != nullptr) c.handle_func(c.pri(), b.off, b.len, b.ann_type, b.id);
        c.seen_handle = true;
        c.new_doc = true;
        return ZABCS_OKAY;
    }
    if (!c.seen_handle) {
        *ends = true;
        return ZABCS_OKAY;
    }
    c.resp_ack = c.resp_ack_saved;
    c.data_type = c.func == XPORT_DOC_BULK_PROCESS1 ? b.comp_type : ZAB_COMP_TYPE_DISABLED;
    if (b.buf_len == 0 || b.buf == nullptr) {
        *ends = true;
        return Flush(c);
    }
    const bool first = c.new_doc;
    c.new_doc = false;
    return Expand(c, &b.buf, b.buf_len, first);
}

void ReplaceIds(Call& c, char** ids) {
    ZabSecId* sec = c.srvr->sec_id;
    if (sec == nullptr) return;
    std::free(sec->ids);
    sec->ids = *ids;
    *ids = nullptr;
}

void TakeLogin(Call& c, ZabXPortRespLogin& l) {
    ZabServer* s = c.srvr;
    if (c.login_user != nullptr) *c.login_user = l.user;
    s->msg_info = l.msg_info;
    if (s->sec_id != nullptr) {
        ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabSecId>, s->sec_id);
        std::free(s->sec_id);
    }
    s->sec_id = l.sec_id;
    l.sec_id = nullptr;
    if (s->sec_id != nullptr) s->sec_id->usr_time_out = l.user.time_out;
    std::free(s->system);
    s->system = l.system;
    l.system = nullptr;
    s->os_srvr = l.os_srvr;
    s->support = l.support;
    std::memcpy(s->srvr_id, l.srvr_id, sizeof s->srvr_id);
}

// Handles one decoded response; *ends when it ends the exchange. A nonzero result is a failure of
// the handling itself.
ZabCS HandleResponse(Call& c, ZabXPortResponse& r, ZabCS rc, bool* ends) {
    ZabXPortResponseParms& p = r.parms;
    ZabXPortRequestParms& q = c.body;
    *ends = true;
    switch (c.wire) {
        case XPORT_USER_QUERY:
            *ends = RowOrEnd(c, &p.user_query.user);
            break;
        case XPORT_GROUP_QUERY:
            *ends = RowOrEnd(c, &p.group_query.group);
            break;
        case XPORT_FOLDER_ID_QUERY:
            *ends = RowOrEnd(c, &p.folder_id_query.id_info);
            break;
        case XPORT_APPLGROUP_QUERY:
            *ends = RowOrEnd(c, &p.applgroup_query.appl_grp);
            break;
        case XPORT_APPLGROUP_ID_QUERY:
            *ends = RowOrEnd(c, &p.applgroup_id_query.id_info);
            break;
        case XPORT_APPL_ID_QUERY:
            *ends = RowOrEnd(c, &p.appl_id_query.id_info);
            break;
        case XPORT_SSET_QUERY:
            *ends = RowOrEnd(c, &p.sset_query.sset);
            break;
        case XPORT_RES_HANDLE_QUERY:
            *ends = RowOrEnd(c, &p.res_handle_query.hndl);
            break;
        case XPORT_NAMED_QUERY_QUERY:
            *ends = RowOrEnd(c, &p.named_query_query.named_q);
            break;
        case XPORT_SEGMENT_QUERY:
            *ends = RowOrEnd(c, &p.segment_query.seg);
            break;
        case XPORT_PRINTER_QUERY:
            *ends = RowOrEnd(c, &p.printer_query.prt);
            break;
        case XPORT_PRINTER_OPTIONS_QUERY:
            *ends = RowOrEnd(c, &p.printer_options_query.opts);
            break;
        case XPORT_USER_GROUP_ID_QUERY:
            *ends = RowOrEnd(c, &p.user_group_id_query.ug_id);
            break;
        case XPORT_FOLDER_QUERY:
        case XPORT_FOLDER_QUERY1:
            *ends = RowOrEnd(c, &p.folder_query.folder);
            if (*ends && c.wire == XPORT_FOLDER_QUERY1) PutOut(c, p.folder_query1.remaining_folders);
            break;
        case XPORT_ANN_QUERY:
            if (c.row != nullptr) {
                *ends = RowOrEnd(c, &p.ann_query.ann);
            } else if (q.ann_query.doc_hndl != nullptr) {
                q.ann_query.doc_hndl->annot = p.ann_query.ann_type;
            }
            break;
        case XPORT_PRINTER_ID_QUERY:
            if (p.printer_id_query.id != -1) {
                *ends = false;
                if (c.row != nullptr)
                    reinterpret_cast<ZabPrinterIdQueryFunc>(c.row)(c.pri(), p.printer_id_query.id);
            }
            break;
        case XPORT_DOC_BULK_SEARCH:
            if (p.doc_bulk_search.found != 0) {
                *ends = false;
                if (c.found != nullptr) {
                    c.found(c.pri(), static_cast<uint32_t>(p.doc_bulk_search.id), p.doc_bulk_search.found);
                }
            }
            break;
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2: {
            ZabDoc* doc = p.doc_query.doc;
            p.doc_query.doc = nullptr;  // the decode target stays the engine's
            if (doc == nullptr) break;
            *ends = false;
            if (c.wire == XPORT_DOC_QUERY) doc->location = 0;
            ZabDoc* copy = doc;
            const ZabCS arc = ZabCS_DocAllocate(c.query_grp, &copy, c.extra, ZAB_DOC_ALLOC_METHOD_DUPLICATE);
            if (arc != ZABCS_OKAY) return arc;
            auto f = reinterpret_cast<ZabDocQueryFunc>(c.row);
            if (f == nullptr || f(c.pri(), copy) != ZABCS_ROW_KEPT) ZabCS_DocFree(c.query_grp, copy);
            break;
        }
        case XPORT_FOLDER_GET_INFO:
            GiveOut(c, &p.folder_get_info.folder);
            break;
        case XPORT_APPLGROUP_GET_INFO:
            GiveOut(c, &p.applgroup_get_info.appl_grp);
            break;
        case XPORT_APPLGROUP_ID_GET_INFO:
            GiveOut(c, &p.applgroup_id_get_info.id_info);
            break;
        case XPORT_APPL_ID_GET_INFO:
            GiveOut(c, &p.appl_id_get_info.id_info);
            break;
        case XPORT_SSET_GET_INFO:
            GiveOut(c, &p.sset_get_info.sset);
            break;
        case XPORT_DOC_PRINTER_OPTIONS:
            GiveOut(c, &p.doc_printer_options.opts);
            break;
        case XPORT_RES_HANDLE_GET_INFO:
            GiveOut(c, &p.res_handle_get_info.hndl);
            break;
        case XPORT_SYSTEM_GET_INFO:
            GiveOut(c, &p.system_get_info.system);
            break;
        case XPORT_DOC_UNLOAD:
            PutOut(c, p.doc_unload.rows);
            break;
        case XPORT_RES_GET_ID:
            PutOut(c, p.res_get_id.rid);
            break;
        case XPORT_GET_CDID:
            PutOut<ZabCDid>(c, p.get_cdid.id);
            break;
        case XPORT_STRING_LENGTH:
            PutOut(c, p.string_length.len);
            break;
        case XPORT_USER_GROUP_GET_ID:
            PutOut<ZabId>(c, p.user_group_get_id.id);
            break;
        case XPORT_SM_STORE:
            PutOut(c, p.sm_store.bytes_stored);
            break;
        case XPORT_GET_LOAD_ID:
            if (c.out != nullptr) std::memcpy(c.out, p.get_load_id.load_id, sizeof p.get_load_id.load_id);
            break;
        case XPORT_FOLDER_ADD:
            if (q.folder_add.folder != nullptr) q.folder_add.folder->fid = p.folder_add.fid;
            break;
        case XPORT_APPLGROUP_ADD:
            if (q.applgroup_add.appl_grp != nullptr) {
                q.applgroup_add.appl_grp->agid = p.applgroup_add.agid;
                std::memcpy(q.applgroup_add.appl_grp->agid_name, p.applgroup_add.agid_name,
                            sizeof p.applgroup_add.agid_name);
            }
            break;
        case XPORT_APPL_ADD:
            if (q.appl_add.appl != nullptr) q.appl_add.appl->aid = p.appl_add.aid;
            break;
        case XPORT_SNODE_ADD:
            if (q.snode_add.snode != nullptr) q.snode_add.snode->nid = p.snode_add.nid;
            break;
        case XPORT_SSET_ADD:
            if (q.sset_add.sset != nullptr) q.sset_add.sset->sid = p.sset_add.sid;
            break;
        case XPORT_PRINTER_ADD:
            if (q.printer_add.prt != nullptr) q.printer_add.prt->pid = p.printer_add.pid;
            break;
        case XPORT_ANN_ADD:
            if (q.ann_add.ann != nullptr) q.ann_add.ann->time_stamp = p.ann_add.time;
            break;
        case XPORT_USER_ADD:
        case XPORT_USER_UPDATE:
            if (rc == ZABCS_OKAY && q.user_add.user != nullptr && p.user_add.user != nullptr) {
                *q.user_add.user = *p.user_add.user;
            }
            PutOut(c, p.user_add.passwd_rc);
            break;
        case XPORT_GROUP_ADD:
        case XPORT_GROUP_UPDATE:
            if (q.group_add.group != nullptr && p.group_add.group != nullptr)
                *q.group_add.group = *p.group_add.group;
            break;
        case XPORT_GROUP_DELETE:
        case XPORT_GROUP_ADD_USER:
        case XPORT_GROUP_DELETE_USER:
            ReplaceIds(c, &p.group_delete.ids);
            break;
        case XPORT_DOC_LOAD:
        case XPORT_DOC_LOAD1:
            if (q.doc_load.seg != nullptr) *q.doc_load.seg = p.doc_load.seg;
            if (q.doc_load.load != nullptr) *q.doc_load.load = p.doc_load.load;
            PutOut(c, p.doc_load.rows);
            break;
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
            if (ZabDocHandle* h = q.doc_add.handle; h != nullptr) {
                if (h->extra_info != p.doc_add1.hndl.extra_info) std::free(h->extra_info);
                *h = p.doc_add1.hndl;
                p.doc_add1.hndl.extra_info = nullptr;
            }
            break;
        case XPORT_SM_QUERY:
            PutOut(c, p.sm_query.location);
            if (c.out2 != nullptr) {
                *static_cast<char**>(c.out2) = p.sm_query.info;
                p.sm_query.info = nullptr;
            }
            break;
        case XPORT_SERVER_LOGIN:
            TakeLogin(c, p.server_login);
            break;
        case XPORT_SERVER_UNIFIED_LOGIN: {
            ZabXPortRespUnifiedLogin& u = p.server_unified_login;
            if (u.data != 0) {
                std::free(c.token);
                c.token = u.buf;
                c.token_len = u.size;
                u.buf = nullptr;
            } else {
                if (c.out != nullptr) std::memcpy(c.out, u.userid, sizeof u.userid);
                c.login_done = true;
            }
            break;
        }
        case XPORT_SERVER_SUPPORT:
            c.srvr->support = p.server_support.support;
            break;
        case XPORT_DOC_GET:
        case XPORT_DOC_GET1:
        case XPORT_RES_GET:
        case XPORT_FILE_GET:
            *ends = false;
            return DataPiece(c, p.doc_get, ends);
        case XPORT_SM_RETRIEVE: {
            ZabXPortRespData& d = p.sm_retrieve;
            if (d.size != 0 && d.buf != nullptr) {
                *ends = false;
                if (c.retrieve != nullptr && c.retrieve(c.pri(), d.buf, d.size) == 0) d.buf = nullptr;
            }
            break;
        }
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PROCESS1:
            *ends = false;
            return BulkResponse(c, p.doc_bulk_process, ends);
        case XPORT_ACK:
        case XPORT_CANCEL:
            return ZABCS_FAILED;  // neither can be asked for as a request of its own
        default:
            break;
    }
    return ZABCS_OKAY;
}

ZabCS CancelPath(Call& c) {
    ZabXportXDR* st = c.st;
    if (st->funcs.cancel != nullptr && st->com_pri != nullptr) st->funcs.cancel(st->com_pri);
    int terminate = c.disconnect ? 1 : 0;
    const ZabCS rc = ZabXPORTP_CancelRequest(c.srvr, c.xdrs, &terminate, c.query_grp);
    if (terminate) c.disconnect = true;
    if (rc != ZABCS_CANCEL && c.watch->fired) {
        c.disconnect = true;
        return ZABCS_TIMEOUT;
    }
    return rc;
}

ZabCS Receive(Call& c) {
    const bool rows_of_docs = IsDocQuery(c.wire);
    if (rows_of_docs) {
        const ZabCS rc = ZabCS_DocAllocate(c.query_grp, &c.query_doc, c.extra, ZAB_DOC_ALLOC_METHOD_CREATE);
        if (rc != ZABCS_OKAY) return rc;
    }
    bool after_row = false;
    for (;;) {
        if (ZabCS_IsCancelled(c.srvr)) return CancelPath(c);
        if (!after_row && !ZabXPORTP_XDRSkipRecord(c.xdrs)) {
            if (c.opened) c.disconnect = true;
            return c.StreamFailure();
        }
        ZabXPortResponse resp;
        ZabXPORTP_InitResponse(&resp);
        c.xdrs->x_op = ZABXDR_OP_DECODE;
        int ok = ZabXPORTP_XDRResponseHeader(c.xdrs, &resp);
        const bool expected = ok && resp.func == c.wire;
        ZabDoc* row_doc = nullptr;
        if (expected) {
            if (rows_of_docs) {
                // The row decodes into the engine's document by the request's group.
                ZabDocHandle* h = c.query_doc->handle;
                if (h != nullptr) {
                    std::free(h->extra_info);
                    h->extra_info = nullptr;
                }
                resp.parms.doc_query.appl_grp = c.query_grp;
                resp.parms.doc_query.doc = c.query_doc;
            }
            ok = ZabXPORTP_XDRResponseBody(c.xdrs, &resp);
            if (rows_of_docs) {
                row_doc = resp.parms.doc_query.doc;  // null for the end of the rows
                resp.parms.doc_query.doc = nullptr;  // never released with the response
            }
        }
        c.xdrs->x_op = ZABXDR_OP_FREE;
        if (!ok) {
            if (c.opened) c.disconnect = true;
            FreeResponse(&resp);
            return c.StreamFailure();
        }
        if (!expected) {
            FreeResponse(&resp);
            return Unexpected(c);
        }
        c.Progress();
        if ((resp.flags & ZABXPORT_RESP_FLAG_CLOSE) != 0) c.disconnect = true;
        if (ZabCS_IsCancelled(c.srvr)) {
            FreeResponse(&resp);
            return CancelPath(c);
        }
        const ZabCS rc = resp.rc;
        std::memcpy(c.srvr->srvr_msg, resp.srvr_msg, sizeof c.srvr->srvr_msg);
        const bool handled_anyway =
            (c.func == XPORT_SERVER_LOGIN && rc == ZABCS_PASSWD_CHNG) ||
            ((c.func == XPORT_USER_ADD || c.func == XPORT_USER_UPDATE) && rc == ZABCS_PERMISSIONS);
        if (rc != ZABCS_OKAY && !handled_anyway) {
            FreeResponse(&resp);
            return rc;
        }
        bool ends = true;
        if (rows_of_docs) resp.parms.doc_query.doc = row_doc;
        ZabCS hrc = HandleResponse(c, resp, rc, &ends);
        if (rows_of_docs) resp.parms.doc_query.doc = nullptr;
        bool acked = false;
        if (hrc == ZABCS_OKAY && !ends && c.resp_ack != 0 && ++c.received % c.resp_ack == 0) {
            hrc = SendAck(c);
            acked = true;
        }
        FreeResponse(&resp);
        if (hrc != ZABCS_OKAY) return hrc;
        if (ends) return rc;
        after_row = !acked;  // after an acknowledgement the answer goes on under its id
    }
}

ZabCS Exchange(Call& c) {
    c.st->out_id += 1;
    c.sent = 0;
    c.received = 0;
    c.msg_open = false;
    const ZabCS rc = SendAll(c);
    if (rc != ZABCS_OKAY) return rc;
    return Receive(c);
}

// The unified login: one exchange per token step, bounded in steps.
ZabCS UnifiedLogin(Call& c) {
    ZabCS rc = Exchange(c);  // the user id
    for (int step = 0; rc == ZABCS_OKAY && !c.login_done; ++step) {
        if (step >= kUnifiedLoginSteps || c.login_step == nullptr) return ZABCS_FAILED;
        char* out = nullptr;
        uint32_t out_len = 0;
        int done = 0;
        const int failed = c.login_step(c.srvr, c.token, c.token_len, &out, &out_len, &done);
        std::free(c.token);
        c.token = nullptr;
        c.token_len = 0;
        if (failed != 0) {
            std::free(out);
            return ZABCS_FAILED;
        }
        ZabXPortReqUnifiedLogin& b = c.body.server_unified_login;
        b.data = 1;
        b.buf = out;
        b.size = out != nullptr ? out_len : 0;
        ZabXPORTP_InitRequest(&c.req, 1, nullptr, c.wire, 0, 0, 0);
        c.req.parms = c.body;
        rc = Exchange(c);
        std::free(out);
        b.buf = nullptr;
        b.size = 0;
    }
    return rc;
}

ZabCS Run(Call& c) {
    c.disconnect = (c.srvr->con_info.flags1 & ZAB_FLAGS1_DISCONNECT) != 0;
    {
        Locked lock(CancelMutex(c.srvr).load());
        if (c.st->funcs.flags != nullptr) {
            c.st->funcs.flags(c.st->com_pri, c.srvr->con_info.flags1, c.srvr->con_info.flags2, IdleHook);
        }
    }
    const ZabConnectFlags1 f1 = c.srvr->con_info.flags1;
    const bool compress = (f1 & ZAB_FLAGS1_LEVEL_2208) != 0 && (f1 & 0x80000000u) == 0 && !IsUpload(c.func);
    ZabXPORTP_XDRCompression(c.xdrs, compress ? 1 : 0);
    Windows(c);
    c.wire = ZabXPORTP_LowerFunc(c.func, f1, c.srvr->con_info.flags2,
                                 c.func == XPORT_DOC_LOAD1 && c.body.doc_load1.doc_array != nullptr);
    c.req.parms = c.body;
    if (c.func == XPORT_SERVER_UNIFIED_LOGIN) return UnifiedLogin(c);
    return Exchange(c);
}

}  // namespace

ZabCS ZabXPORT_ClientRequestV(ZabServer* srvr, ZabXPortFunc func, va_list args) {
    if (srvr == nullptr) return ZABCS_LOGIC_ERROR;
    if (srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL) return ZABCS_LOGIC_ERROR;  // served in process
    if (Busy(srvr).exchange(1) != 0) return ZABCS_IN_PROGRESS;  // the running request keeps the flag
    srvr->srvr_msg[0] = '\0';
    Call c{srvr, func, func};
    {
        Args a(args);
        const ZabCS rc = ParseArgs(c, a);
        if (rc != ZABCS_OKAY) {
            Busy(srvr).store(0);
            return rc;
        }
    }
    WatchScope scope(srvr);
    c.watch = &scope.watch();
    ZabCS rc = ZABCS_OKAY;
    if (srvr->con_info.u.net.pri_clnt == nullptr) {
        rc = OpenConnection(srvr);
        c.opened = true;
    }
    if (rc != ZABCS_OKAY) {
        Busy(srvr).store(0);
        return rc;
    }
    c.xdrs = srvr->con_info.u.net.pri_clnt;
    c.st = ZabXPORTP_XDRState(c.xdrs);
    c.watch->st = c.st;
    rc = Run(c);
    if (ZabCS_IsCancelled(srvr)) rc = ZABCS_CANCEL;
    const bool close = c.disconnect || c.watch->fired || c.st->in_broken ||
                       (func == XPORT_SERVER_LOGIN && rc != ZABCS_OKAY && rc != ZABCS_PASSWD_CHNG) ||
                       ((func == XPORT_VERSION || func == XPORT_SERVER_UNIFIED_LOGIN) && rc != ZABCS_OKAY);
    if (close) rc = CloseConnection(srvr, rc);
    Busy(srvr).store(0);
    return rc;
}

ZabCS ZabXPORT_ClientRequest(ZabServer* srvr, ZabXPortFunc func, ...) {
    va_list ap;
    va_start(ap, func);
    const ZabCS rc = ZabXPORT_ClientRequestV(srvr, func, ap);
    va_end(ap);
    return rc;
}

ZabCS ZabXPORT_ClientCancel(ZabServer* srvr) {
    if (srvr == nullptr || srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL) return ZABCS_OKAY;
    Announce(srvr);
    if (void* mutex = CancelMutex(srvr).load(); mutex != nullptr) {
        // Without a mutex the connection cannot be reached safely; the request still notices the
        // handle's cancel mark at its next check.
        Locked lock(mutex);
        if (ZabXDR* xdrs = srvr->con_info.u.net.pri_clnt; xdrs != nullptr) {
            ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
            if (st->com_pri != nullptr && st->funcs.cancel != nullptr) st->funcs.cancel(st->com_pri);
        }
    }
    Withdraw(srvr);
    return ZABCS_OKAY;
}

ZabCS ZabXPORTP_CancelRequest(ZabServer* srvr, ZabXDR* xdrs, int* terminate, ZabApplGroup* appl_grp) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    auto failure = [&] { return xdrs->pri.hndl_rc != ZABICONV_OKAY ? ZABCS_CONVERTER : ZABCS_CONNECT; };
    ZabXPortRequest req{};
    ZabXPORTP_InitRequest(&req, 1, srvr, XPORT_CANCEL, 0, 0, 0);
    st->out_id += 1;
    ZabXPORTP_XDRNewRecord(xdrs, st->out_id);
    xdrs->x_op = ZABXDR_OP_ENCODE;
    int ok = ZabXPORTP_XDRRequest(xdrs, &req) && ZabXPORTP_XDREndRecord(xdrs);
    xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok) return failure();

    // Bounded: what is passed over, and the idle seconds of the whole exchange (the watch's count
    // starts again and is no longer reset by what arrives).
    uint32_t budget =
        static_cast<uint32_t>(Setting(ZABXPORT_CANCEL_PASS_ENV, ZABXPORT_CANCEL_PASS_DEFAULT, 0x7FFFFFFF));
    IdleWatch* watch = t_watch;
    const bool fired_before = watch == nullptr || watch->fired;
    if (!fired_before) {
        watch->ticks = 0;
        watch->limit = std::min<int>(
            watch->limit,
            static_cast<int>(Setting(ZABXPORT_CANCEL_IDLE_ENV, ZABXPORT_CANCEL_IDLE_DEFAULT, 86400)));
    }
    auto bounded = [&] {
        if (terminate != nullptr) *terminate = 1;
        return ZABCS_CANCEL;
    };
    auto read_failure = [&] { return !fired_before && watch->fired ? bounded() : failure(); };
    if (const int skipped = ZabXPORTP_XDRSkipRecordBounded(xdrs, &budget); skipped <= 0)
        return skipped < 0 ? bounded() : read_failure();
    for (;;) {
        ZabXPortResponse resp;
        ZabXPORTP_InitResponse(&resp);
        xdrs->x_op = ZABXDR_OP_DECODE;
        ok = ZabXPORTP_XDRResponseHeader(xdrs, &resp);
        if (ok) {
            // Whatever still comes is passed over, each response decoded by its own code; document
            // rows by the query's group.
            if (IsDocQuery(resp.func)) resp.parms.doc_query.appl_grp = appl_grp;
            ok = ZabXPORTP_XDRResponseBody(xdrs, &resp);
        }
        xdrs->x_op = ZABXDR_OP_FREE;
        if (!ok) {
            FreeResponse(&resp);
            return read_failure();
        }
        const bool answer = resp.func == XPORT_CANCEL;
        if (answer && (resp.flags & ZABXPORT_RESP_FLAG_CLOSE) != 0 && terminate != nullptr) *terminate = 1;
        FreeResponse(&resp);
        if (answer) return ZABCS_CANCEL;
        if (budget == 0) return bounded();
        --budget;
    }
}
