// The client request engine: one request of the request layer carried to a remote archive server
// over the handle's connection, and the cancel of a running request from another thread.
//
// Each request code (or family of codes of one body shape) has a typed entry point that fills a
// typed description of the call: the request body through the code's own member, the callbacks
// and out-arguments each in a field of its own type. The variadic ZabXPORT_ClientRequest only
// takes its argument list apart and forwards it to the entry point of the code.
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
#include <initializer_list>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "kelcsdoc.h"
#include "kelxdrcs.h"
#include "kelxport.h"

namespace {

// Handed to ZabXPORTP_XDRCreate next to the handle's own code page when a connection is opened. A
// stream that cannot be created with this pair is reported as ZABCS_CONVERTER, before any connect
// is tried.
constexpr ZabIconvCP kNetworkCp = 13488;
// Put into the requests that BuildRequest makes. Acknowledgements, cancels and the reset between
// unified login steps pass 0 instead, though a login step then goes through BuildRequest again
// before it is sent.
constexpr ZabXPortAck kRespBufSize = 0xFFFFFFFFu;
// Size of the compressor's output buffer and so the upper limit of one compressed data piece.
// Uncompressed chunks are not cut to it: they go out with the length the data function gave.
constexpr size_t kUploadPiece = 32767;
constexpr int kUnifiedLoginSteps = 32;  // token steps before a unified login is given up

// ---- Shared words of the handle ----

std::atomic_ref<int> Busy(ZabServer* s) {
    // The handle keeps the flag as an ordinary int, so every access has to go through this view to
    // be atomic. Execute takes it with exchange(1), and each of its returns after that point
    // stores 0 again.
    return std::atomic_ref<int>(s->con_info.u.net.active);
}
// The word holding the mutex pointer is itself shared, apart from what the mutex protects. Null
// means that no connection can be reached: none is open, one is being torn down, or the mutex
// could not be created.
std::atomic_ref<void*> CancelMutex(ZabServer* s) {
    return std::atomic_ref<void*>(s->con_info.u.net.cancel_mutex);
}

// Holds a ZabOS mutex (none for null) for a scope.
class Locked {
  public:
    // The pointer is kept in the object because CloseConnection sets the handle's word to null
    // while the lock is held. The destructor must release the mutex that was taken, not whatever
    // the handle holds by then.
    explicit Locked(void* m) : m_(m) {
        if (m_ != nullptr) ZabOS_WaitForMutex(m_);
    }
    ~Locked() {
        if (m_ != nullptr) ZabOS_ReleaseMutex(m_);
    }
    // A copy would release the same mutex a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    void* m_;
};

// Cancellers in flight, per handle.
std::mutex& CancellersLock() {
    // A function-local static is built on first use, with its initialization guarded by the
    // language, so the first canceller may come from any thread.
    static std::mutex m;
    return m;
}
// An entry exists only while its count is above zero, so its mere presence answers the question
// whether a canceller is in flight. Two cancellers on one handle take the count to 2, the first to
// leave makes it 1, and the second removes the entry.
std::unordered_map<const ZabServer*, int>& Cancellers() {
    static std::unordered_map<const ZabServer*, int> map;
    return map;
}
// Must run before the canceller loads the mutex pointer. The side that destroys the mutex stores
// null first and looks here afterwards, so either the canceller finds null or the destroyer finds
// the canceller; reversing the order on one side would let a destroyed mutex be locked.
void Announce(const ZabServer* s) {
    std::lock_guard<std::mutex> g(CancellersLock());
    ++Cancellers()[s];
}
// The canceller's last step, after it has released the connection's mutex. From here on the mutex
// may be destroyed at any moment.
void Withdraw(const ZabServer* s) {
    std::lock_guard<std::mutex> g(CancellersLock());
    auto it = Cancellers().find(s);
    if (it != Cancellers().end() && --it->second <= 0) Cancellers().erase(it);
}
bool CancellerAnnounced(const ZabServer* s) {
    std::lock_guard<std::mutex> g(CancellersLock());
    return Cancellers().count(s) != 0;
}
// Call this after the handle's mutex word is null and with the mutex released. A canceller that
// waits for the mutex cannot withdraw until it gets it, so waiting here with the lock held would
// never end.
void WaitForCancellers(const ZabServer* s) {
    while (CancellerAnnounced(s)) ZabOS_Sleep(1);
}

// ---- Idle time-out ----

// The request running on this thread: counts the module's idle seconds through the message-pump
// hook, and at the limit cancels the transfer (resetting the module's cancel count first, so that
// the one cancel ends even a wait that an earlier double cancel keeps going).
struct IdleWatch {
    // The watch borrows the handle for its message handler and its connection flags.
    ZabServer* srvr = nullptr;
    // Null while there is no stream to cancel. It is set before the connect and taken back before
    // the stream is freed, because the watch lives longer than the stream it points to.
    ZabXportXDR* st = nullptr;
    // Hook calls since something was last sent or received; Call::Progress puts it back to 0.
    int ticks = 0;
    int limit = 0;
    // Stays set once the limit is reached. It keeps the hook from cancelling a second time and
    // tells the request that a failed stream call was really a time-out.
    bool fired = false;
    // The watch this one replaced on the same thread, so a callback may run a request on another
    // handle and leave the outer watch in place afterwards.
    IdleWatch* prev = nullptr;
};
// The hook has no parameters, so it can find its request only through the thread it is called on.
thread_local IdleWatch* t_watch = nullptr;

// A positive decimal setting from the environment, at most max, else fallback.
long Setting(const char* name, long fallback, long max) {
    // Read from the environment at each use, so a changed value applies to the next request
    // without a restart of the process.
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        // The whole text must be a number. With a maximum of 86400, "120" gives 120, while "120s",
        // "0", "-5" and "90000" all give the fallback; a value that is too large is not cut to the
        // maximum.
        if (*end == '\0' && n > 0 && n <= max) return n;
    }
    return fallback;
}

// The upper bound is 86400 ticks, which at one tick a second is a day.
int IdleLimit() {
    return static_cast<int>(Setting(ZABXPORT_IDLE_TIMEOUT_ENV, ZABXPORT_IDLE_TIMEOUT_DEFAULT, 86400));
}

// Runs inside the module's waits, on the thread whose request is waiting. It reports 0 even when
// the limit is reached: the transfer is ended by the module's cancel function, not by this result.
int IdleHook() {
    IdleWatch* w = t_watch;
    // Nothing is watched on this thread, so neither messages nor ticks are handled.
    if (w == nullptr) return 0;
    if (w->srvr->msg_hndlr != nullptr) {
        // The caller's handler is called until it reports 0, so all its pending work is done in
        // each idle second. This goes on after the watch has fired, while the request is still
        // being wound up.
        while (w->srvr->msg_hndlr() != 0) {
        }
    }
    // The test of fired comes first, so counting stops after the limit. With a limit of 3, the
    // third hook call in a row without progress fires.
    if (!w->fired && ++w->ticks >= w->limit) {
        w->fired = true;
        ZabXportXDR* st = w->st;
        // During a connect the module may not have stored its handle yet. Then only the mark is
        // left behind, and OpenConnection turns the failed connect into ZABCS_TIMEOUT.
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
    // The limit is read here, once per request, and the new watch is put in front of the one that
    // was active. Its address goes into t_watch, which is why the scope may not be copied.
    explicit WatchScope(ZabServer* srvr) {
        w_.srvr = srvr;
        w_.limit = IdleLimit();
        w_.prev = t_watch;
        t_watch = &w_;
    }
    // Scopes on one thread end in the reverse order of their start, so putting the previous
    // pointer back is enough.
    ~WatchScope() { t_watch = w_.prev; }
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;
    IdleWatch& watch() { return w_; }

  private:
    IdleWatch w_;
};

// ---- The typed request description ----

// A text of at most 20 characters into its 21-byte field; longer texts are refused, never cut.
bool CopyId(char (&to)[ZABXPORT_PASSWD_SIZE], const char* from) {
    // A null text counts as an empty one, so an absent user id or password goes out as an empty
    // field.
    const char* s = from != nullptr ? from : "";
    const size_t n = std::strlen(s);
    // The field has to hold the terminator as well. With its 21 bytes a text of 20 characters fits
    // and one of 21 is refused, and a refusal leaves the target untouched.
    if (n >= sizeof to) return false;
    std::memcpy(to, s, n + 1);
    return true;
}

// Null stays null here, unlike in CopyId.
char* Text(const char* s) {
    return const_cast<char*>(s);  // request bodies hold the caller's texts; encoding never writes them
}

// Decides two things: SendAll chooses the send path with a data phase, and Run leaves the stream's
// own compression off for these codes.
bool IsUpload(ZabXPortFunc f) {
    return f == XPORT_DOC_ADD || f == XPORT_DOC_ADD1 || f == XPORT_DOC_ADD2 || f == XPORT_SM_STORE ||
           f == XPORT_SYSLOG_ADD;
}
// These requests name their documents through a callback while they are being sent, so SendAll
// refuses them when that callback is null.
bool IsBulk(ZabXPortFunc f) {
    return f == XPORT_DOC_BULK_PROCESS || f == XPORT_DOC_BULK_PROCESS1 || f == XPORT_DOC_BULK_PRINT ||
           f == XPORT_DOC_BULK_SEARCH;
}
// Asked with the caller's code at the entry point but with the code actually sent in Receive,
// because the answer comes in the shape of the latter.
bool IsDocQuery(ZabXPortFunc f) {
    return f == XPORT_DOC_QUERY || f == XPORT_DOC_QUERY1 || f == XPORT_DOC_QUERY2;
}

// The body members of the codes that share a shape, each code through its own member.
ZabXPortReqDocAdd& DocAddBody(ZabXPortRequestParms& p, ZabXPortFunc f) {
    // A code outside the family falls through to doc_add, so callers must have settled the family
    // before. UploadCompType and SendData do so by handling the other two upload codes first.
    return f == XPORT_DOC_ADD1 ? p.doc_add1 : f == XPORT_DOC_ADD2 ? p.doc_add2 : p.doc_add;
}
ZabXPortReqBulk& BulkBody(ZabXPortRequestParms& p, ZabXPortFunc f) {
    // The default covers XPORT_DOC_BULK_PROCESS and also a code that is no bulk request at all;
    // callers check the family first.
    switch (f) {
        case XPORT_DOC_BULK_PROCESS1:
            return p.doc_bulk_process1;
        case XPORT_DOC_BULK_PRINT:
            return p.doc_bulk_print;
        case XPORT_DOC_BULK_SEARCH:
            return p.doc_bulk_search;
        default:
            return p.doc_bulk_process;
    }
}
// Answers are looked up by the code that was sent, not by the one that was asked for. Reading
// another member than the one the response procedure filled would miss the row.
ZabXPortRespDocQuery& DocRows(ZabXPortResponseParms& p, ZabXPortFunc f) {
    return f == XPORT_DOC_QUERY1 ? p.doc_query1 : f == XPORT_DOC_QUERY2 ? p.doc_query2 : p.doc_query;
}
ZabXPortRespData& DataBody(ZabXPortResponseParms& p, ZabXPortFunc f) {
    // Used with c.wire: a request for XPORT_DOC_GET1 that was lowered to XPORT_DOC_GET finds its
    // data in doc_get.
    switch (f) {
        case XPORT_DOC_GET1:
            return p.doc_get1;
        case XPORT_RES_GET:
            return p.res_get;
        case XPORT_SM_RETRIEVE:
            return p.sm_retrieve;
        case XPORT_FILE_GET:
            return p.file_get;
        default:
            return p.doc_get;
    }
}

// The callbacks of a request, each of its own type; a code's entry point sets its own.
struct Callbacks {
    // Null means that the caller gave no function. Rows are then still read up to the end of the
    // answer but dropped, which keeps the stream in step for the next request.
    ZabUserQueryFunc user_query = nullptr;
    ZabGroupQueryFunc group_query = nullptr;
    ZabFolderQueryFunc folder_query = nullptr;
    ZabFolderIdQueryFunc folder_id_query = nullptr;
    ZabApplGroupQueryFunc applgroup_query = nullptr;
    ZabApplGroupIdQueryFunc applgroup_id_query = nullptr;
    ZabApplIdQueryFunc appl_id_query = nullptr;
    ZabStorageSetQueryFunc sset_query = nullptr;
    ZabDocQueryFunc doc_query = nullptr;
    ZabResHandleQueryFunc res_handle_query = nullptr;
    ZabAnnQueryFunc ann_query = nullptr;
    ZabNamedQueryQueryFunc named_query_query = nullptr;
    ZabSegmentQueryFunc segment_query = nullptr;
    ZabPrinterQueryFunc printer_query = nullptr;
    ZabPrinterOptionsQueryFunc printer_options_query = nullptr;
    ZabPrinterIdQueryFunc printer_id_query = nullptr;
    ZabUserGroupIdQueryFunc user_group_id_query = nullptr;
    // The three bulk functions below are called during the send phase, once per document. A null
    // document ends the list, and a nonzero result cancels the request and drops the connection.
    ZabDocFunc bulk_doc = nullptr;
    ZabDocPrinterFunc bulk_print = nullptr;
    ZabDocSearchFunc bulk_search = nullptr;
    // Called for each hit while the answer of a bulk search is read, after the whole list of
    // documents has gone out.
    ZabDocSearchFoundFunc found = nullptr;
    ZabHandleFunc handle = nullptr;
    // Supplies upload data a chunk at a time. Its result says who owns the chunk: ZABCS_STORE_TAKE
    // hands it to the engine, which releases it with free; after anything else the chunk remains
    // the caller's.
    ZabDataStoreFunc store = nullptr;
    // Gets downloaded data. A document without any data is reported by one call with a null buffer
    // and size 0.
    ZabDataRetrieveFunc retrieve = nullptr;
    // Turns the server's last token into the next one for the unified login. The buffer it returns
    // is released with free by the engine.
    ZabServerUnifiedLoginClientFunc login_step = nullptr;
};

// Where the answer goes: the caller's out-arguments, and the caller's records of the request that
// the answer completes (null when not given).
struct Outs {
    // Codes quoted in the notes here are the numeric values of the request codes.
    ZabUser* login_user = nullptr;  // 3: filled from the login answer
    ZabPasswdRC* passwd_rc = nullptr;
    uint32_t* remaining = nullptr;
    ZabFolder** folder = nullptr;
    ZabApplGroup** appl_grp = nullptr;
    ZabIdApplGroup** appl_grp_id = nullptr;
    ZabIdAppl** appl_id = nullptr;
    ZabStorageSet** sset = nullptr;
    char** opts = nullptr;
    ZabResHandle** res_hndl = nullptr;
    ZabRid* rid = nullptr;
    ZabSystem** system = nullptr;
    ZabCDid* cdid = nullptr;
    char* load_id = nullptr;  // ZABXPORT_LOAD_ID_SIZE bytes
    uint32_t* bytes_stored = nullptr;
    // Used in both directions for the load codes: Execute sends the value found here and then sets
    // it to 0, so a request that fails later leaves 0 and not the old count.
    uint32_t* rows = nullptr;
    ZabDocLocation* location = nullptr;
    char** info = nullptr;
    char* userid = nullptr;  // 108: ZABXPORT_PASSWD_SIZE bytes
    uint32_t* len = nullptr;
    ZabId* id = nullptr;

    // The records from here on are also part of the request body. They are changed only while the
    // answer is handled, so the server has been sent the values from before the call.
    ZabUser* user = nullptr;               // 6, 8: the record the server returns is copied over it
    ZabGroup* group = nullptr;             // 10, 12
    ZabFolder* new_folder = nullptr;       // 16: gets its fid
    ZabApplGroup* new_appl_grp = nullptr;  // 28: gets its agid and name
    ZabAppl* new_appl = nullptr;           // 38: gets its aid
    ZabStorageNode* new_snode = nullptr;   // 46: gets its nid
    ZabStorageSet* new_sset = nullptr;     // 49: gets its sid
    ZabPrinter* new_prt = nullptr;         // 75: gets its pid
    ZabAnn* new_ann = nullptr;             // 67: gets its time stamp
    ZabDocHandle* stored_hndl = nullptr;   // 95, 96: the handle the server made
    ZabSegment* loaded_seg = nullptr;      // 57, 103
    ZabLoad* loaded = nullptr;             // 57, 103
    ZabDoc* fetched_doc = nullptr;         // 60, 101: gets its annotation type and location
    ZabDocHandle* ann_doc_hndl = nullptr;  // 69 without a row function: gets the annotation type
};

// ---- One call ----

struct Call {
    // Both codes start out equal; Run replaces wire once the server's level is known. Code that
    // builds request bodies goes by func, and code that reads answers goes by wire.
    Call(ZabServer* s, ZabXPortFunc f) : srvr(s), func(f), wire(f) {}
    ZabServer* srvr;
    ZabXPortFunc func;  // as asked
    ZabXPortFunc wire;  // as sent: lowered for an older server
    ZabXDR* xdrs = nullptr;
    ZabXportXDR* st = nullptr;
    IdleWatch* watch = nullptr;
    // Number of data requests or responses per acknowledgement; 0 means none are exchanged. Bulk
    // retrieval switches resp_ack off and on during the answer, and resp_ack_saved keeps the value
    // to go back to.
    ZabXPortAck req_ack = 0, resp_ack = 0, resp_ack_saved = 0;
    // The connection is closed after the request. After Run has set the starting value from the
    // handle's flags, later steps only ever turn it on.
    bool disconnect = false;
    // This call tried to open the connection itself. A read that fails on such a fresh connection
    // makes Receive drop it.
    bool opened = false;
    // A message has been begun and not yet ended, so the next data request joins it instead of
    // starting its own.
    bool msg_open = false;
    uint32_t sent = 0;      // counted data or handle requests
    uint32_t received = 0;  // counted responses
    // Rebuilt for each request that is sent, while body keeps what the entry point filled in.
    ZabXPortRequest req{};
    ZabXPortRequestParms body{};  // the first request's body: the caller's records

    // The typed description the entry point made.
    ZabCS prepare_rc = ZABCS_OKAY;  // an argument the body cannot take
    Callbacks cb;
    Outs out;
    uint32_t extra = 0;             // 59, 100, 112: the caller's bytes after each document
    // Points into the body of this same Call, one of the reasons why a Call must not be copied.
    uint32_t* send_rows = nullptr;  // 57, 103: the body field that sends the caller's row count
    bool has_doc_array = false;     // 103

    // Working state.
    ZabApplGroup* query_grp = nullptr;
    // Allocated once per query and filled again by each row; row functions get duplicates of it.
    ZabDoc* query_doc = nullptr;       // decode target of document rows
    // One handle serves both directions. Uploads open it in SendUpload and downloads in Expand,
    // and the destructor ends it in either case.
    ZabCompressHandle comp = nullptr;  // upload compressor or download expander
    char* comp_out = nullptr;
    uint32_t comp_out_size = 0;
    ZabCompressType data_type = ZAB_COMP_TYPE_DISABLED;
    bool expanding = false;    // an expansion of downloaded data is open
    // Tells DataPiece which piece is the first, the one that fixes the compression type and opens
    // the expansion.
    uint32_t pieces = 0;       // data pieces of the current document
    // Until this is set, a response without a handle means that the whole answer is empty.
    bool seen_handle = false;  // bulk retrieval: a handle response came
    bool new_doc = false;      // bulk retrieval: the next data starts a document
    // Stays in place until the compressor has used it up, because without compression the bytes to
    // send are the chunk itself.
    char* chunk = nullptr;     // upload chunk
    bool chunk_owned = false;
    char* token = nullptr;  // unified login: the server's last token
    uint32_t token_len = 0;
    bool login_done = false;

    ~Call() {
        // The send and receive steps return early in many places and leave their buffers here for
        // release. The document goes through its group, since the group describes its fields.
        if (query_doc != nullptr) ZabCS_DocFree(query_grp, query_doc);
        if (chunk_owned) std::free(chunk);
        std::free(comp_out);
        ZabCOMP_CompressTerm(comp);
        std::free(token);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    void* pri() const { return srvr->pri_cb; }
    // Names the reason for a failed stream call. The time-out is tested first because the watch
    // ends a wait by cancelling the transfer, which then looks like any broken connection. A
    // stored conversion error comes next, and everything else counts as a lost connection.
    ZabCS StreamFailure() {
        if (watch != nullptr && watch->fired) {
            disconnect = true;
            return ZABCS_TIMEOUT;
        }
        return xdrs->pri.hndl_rc != ZABICONV_OKAY ? ZABCS_CONVERTER : ZABCS_CONNECT;
    }
    // The limit bounds silence and not the length of a request. With a limit of 60, a server that
    // answers every 50 seconds is never timed out.
    void Progress() {
        if (watch != nullptr) watch->ticks = 0;
    }
};

// The acknowledgement windows of a code.
void Windows(Call& c) {
    // Read from the stream, so Run must have set the stream's compression before it calls this.
    const bool compressed = c.st->allow_compression != 0;
    switch (c.func) {
        case XPORT_DOC_ADD:
        case XPORT_SM_STORE:
        case XPORT_SYSLOG_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
            // The server acknowledges every second data piece of an upload; the empty piece that
            // ends the data is not counted.
            c.req_ack = 2;
            break;
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2:
            // A query with 60 rows is acknowledged after rows 25 and 50. The response that ends
            // the rows needs no acknowledgement.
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
            // Handle requests are acknowledged every 50 documents on a plain stream and every 2500
            // on a compressed one. For 120 documents on a plain stream the client waits twice,
            // after the 50th and the 100th.
            c.req_ack = compressed ? 2500 : 50;
            c.resp_ack = 2;
            break;
        case XPORT_DOC_BULK_SEARCH:
            c.req_ack = compressed ? 2500 : 50;
            // Hits are small responses compared with data pieces, so many more of them share a
            // window.
            c.resp_ack = 100;
            break;
        // The remaining codes keep both windows at 0: they send a single request and read their
        // answer without acknowledgements.
        default:
            break;
    }
    c.resp_ack_saved = c.resp_ack;
}

// ---- Connection ----

void ReleaseConnection(ZabServer* srvr, ZabXDR* xdrs, bool bound, bool created) {
    // Undoes as much of OpenConnection as was reached, told by bound and created, in the reverse
    // order. The caller holds the mutex, so a canceller sees the stream either whole or not at
    // all. The mutex itself is left to the caller, which can destroy it only after releasing it.
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    if (bound) ZabXPORTP_TermFunc(&st->funcs);
    if (created) ZabXPORTP_XDRDestroy(xdrs, srvr->os_clnt.cp);
    // Taken off the handle before the stream is freed: a canceller looks for the stream in this
    // field.
    srvr->con_info.u.net.pri_clnt = nullptr;
    ZabXPORTP_XDRFree(xdrs);
    CancelMutex(srvr).store(nullptr);
}

ZabCS OpenConnection(ZabServer* srvr) {
    void* mutex = ZabOS_CreateMutex();  // may be null: then nothing is locked
    // Published before the stream, so that no canceller can find a connection whose mutex it does
    // not know.
    CancelMutex(srvr).store(mutex);
    ZabXDR* xdrs = ZabXPORTP_XDRAllocate();
    if (xdrs == nullptr) {
        // The usual order for giving up the mutex: hide it, wait for those who may have loaded it
        // already, then destroy it. No stream was published yet, so nothing else needs undoing.
        CancelMutex(srvr).store(nullptr);
        WaitForCancellers(srvr);
        ZabOS_DestroyMutex(mutex);
        return ZABCS_MEMORY;
    }
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    bool created = false, bound = false;
    ZabCS rc = ZABCS_OKAY;
    {
        // The stream is put on the handle and set up under one lock, so a canceller cannot meet it
        // with half of its functions bound.
        Locked lock(mutex);
        srvr->con_info.u.net.pri_clnt = xdrs;
        // A cancel that came before the connection existed had nothing to act on. Its mark is
        // looked at here, so that no connect is started for a request already given up.
        if (ZabCS_IsCancelled(srvr)) {
            rc = ZABCS_CANCEL;
        } else if (!(created =
                         ZabXPORTP_XDRCreate(xdrs, srvr->iconv_startup_hndl, srvr->os_clnt.cp, kNetworkCp))) {
            rc = ZABCS_CONVERTER;
        } else {
            rc = ZabXPORTP_InitFunc(&srvr->con_info, &st->funcs, 0);
            // Recorded separately from created, because a failed bind leaves a stream to destroy
            // but no functions to end.
            bound = rc == ZABCS_OKAY;
        }
    }
    bool attempted = false, connected = false;
    if (rc == ZABCS_OKAY) {
        // Without the lock: a canceller reaches the module's handle, which the connect stores under it.
        t_watch->st = st;
        // Separates a connect that was tried from a setup that failed earlier; only the former can
        // leave a module handle behind.
        attempted = true;
        rc = st->funcs.clnt_connect != nullptr
                 ? st->funcs.clnt_connect(&st->com_pri, &srvr->con_info, IdleHook)
                 : ZABCS_DLL;
        connected = rc == ZABCS_OKAY;
        // A connect that the idle watch cut short fails with the module's own code, which would
        // hide the real cause.
        if (!connected && t_watch->fired) rc = ZABCS_TIMEOUT;
    }
    {
        Locked lock(mutex);
        // A cancel may have arrived while the connect ran without the lock. It wins over the
        // connect's result: a connection that did come about is closed again, and the caller gets
        // ZABCS_CANCEL.
        if (attempted && ZabCS_IsCancelled(srvr)) {
            if (connected) st->funcs.clnt_disconnect(st->com_pri);
            // Cleared under the lock, so that a canceller no longer passes this handle to the
            // module.
            st->com_pri = nullptr;
            rc = ZABCS_CANCEL;
        }
        // On success the mutex stays published and undestroyed for as long as the connection
        // lives. CloseConnection takes both down.
        if (rc == ZABCS_OKAY) return rc;
        // The hook must not follow a pointer to the stream that is released next.
        t_watch->st = nullptr;
        ReleaseConnection(srvr, xdrs, bound, created);
    }
    // Reached after the inner scope has released the lock, which lets cancellers that are still
    // queued for the mutex get through and withdraw.
    WaitForCancellers(srvr);
    ZabOS_DestroyMutex(mutex);
    return rc;
}

// Closes the connection; rc is the request's result so far.
ZabCS CloseConnection(ZabServer* srvr, ZabCS rc) {
    ZabXDR* xdrs = srvr->con_info.u.net.pri_clnt;
    // Loaded before the word is cleared below: the lock and the destruction at the end both need
    // the same pointer.
    void* mutex = CancelMutex(srvr).load();
    {
        Locked lock(mutex);
        // Cancellers that load the word from now on find null and leave. Those that loaded it
        // earlier wait for the lock and then find no stream.
        CancelMutex(srvr).store(nullptr);
        ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
        const ZabCS closed =
            st->funcs.clnt_disconnect != nullptr ? st->funcs.clnt_disconnect(st->com_pri) : ZABCS_OKAY;
        st->com_pri = nullptr;
        // An earlier error stays the result. After a request that went well, a cancel mark comes
        // before a failed disconnect: with both present the caller sees ZABCS_CANCEL.
        if (rc == ZABCS_OKAY) rc = ZabCS_IsCancelled(srvr) ? ZABCS_CANCEL : closed;
        ZabXPORTP_TermFunc(&st->funcs);
        // The stream is destroyed in every case, but a failure in doing so is reported only when
        // nothing else went wrong.
        if (!ZabXPORTP_XDRDestroy(xdrs, srvr->os_clnt.cp) && rc == ZABCS_OKAY) rc = ZABCS_CONVERTER;
        srvr->con_info.u.net.pri_clnt = nullptr;
        // The watch belongs to the running request and outlives the stream. The comparison leaves
        // alone a watch that follows another connection.
        if (t_watch != nullptr && t_watch->st == st) t_watch->st = nullptr;
        ZabXPORTP_XDRFree(xdrs);
    }
    // Outside the lock for the same reason as in OpenConnection: a queued canceller needs the
    // mutex before it can withdraw.
    WaitForCancellers(srvr);
    ZabOS_DestroyMutex(mutex);
    return rc;
}

// ---- Sending ----

void BuildRequest(Call& c, bool clear, bool prefix) {
    // With clear false the body that Run or UnifiedLogin put into the request is kept for the
    // first request of an exchange. Data and handle requests pass true and fill in just the fields
    // they need. Every request names both windows, so they must be fixed before the first one is
    // built.
    ZabXPORTP_InitRequest(&c.req, clear ? 1 : 0, prefix ? c.srvr : nullptr, c.wire, c.req_ack, c.resp_ack,
                          kRespBufSize);
}

ZabCS AwaitAck(Call& c);

// The result of one sent request. A cancel noticed while sending (also one that cut a send or the
// wait for a request window short) leaves the server inside an unfinished request, so the
// connection is not kept.
ZabCS Sent(Call& c, ZabCS rc) {
    // The cancel mark replaces whatever the send reported, success included. A failed stream call
    // after a cancel is usually the effect of that cancel and would mislead the caller.
    if (ZabCS_IsCancelled(c.srvr)) {
        c.disconnect = true;
        return ZABCS_CANCEL;
    }
    return rc;
}

// Sends the built request. data is set for data and handle requests, which share one message until
// a request window completes; final marks the request that ends the send phase.
ZabCS SendRequest(Call& c, bool first, bool data, bool final) {
    // Requests that carry no data begin a message of their own. For an upload with a window of 2,
    // the header is one message, pieces 1 and 2 share the next, and piece 3 travels with the
    // closing empty piece in the third.
    if (!c.msg_open || !data) {
        ZabXPORTP_XDRNewRecord(c.xdrs, c.st->out_id);
        c.msg_open = true;
    }
    c.xdrs->x_op = ZABXDR_OP_ENCODE;
    const int ok = ZabXPORTP_XDRRequest(c.xdrs, &c.req);
    // ZABXDR_OP_FREE is the state of the stream between two coding steps; each place that sets
    // another mode puts this one back, also after a failure.
    c.xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok) return Sent(c, c.StreamFailure());
    // The closing request is left out of the count. If it were counted and happened to fill a
    // window, the client would wait for an acknowledgement where the answer itself follows.
    const bool counted = data && !final;
    if (counted) ++c.sent;
    const bool window = counted && c.req_ack != 0 && c.sent % c.req_ack == 0;
    // A message is ended where the server has to act on it: after the header, at the end of the
    // send phase and at each full window. In between, data requests stay in the open message.
    if (first || final || !data || window) {
        c.msg_open = false;
        if (!ZabXPORTP_XDREndRecord(c.xdrs)) return Sent(c, c.StreamFailure());
    }
    c.Progress();
    // Waiting happens after the message has been ended, since the server cannot acknowledge
    // requests it has not been sent. The wait shares the check for a cancel with the send.
    return Sent(c, window ? AwaitAck(c) : ZABCS_OKAY);
}

void FreeResponse(ZabXPortResponse* resp) {
    // Runs the response procedure in free mode over the whole record. Whatever a handler passes on
    // to the caller must have been set to null in the response before, or it would be released
    // here while the caller still uses it.
    ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRResponse>, resp);
}

// A response of another kind than the one expected: its body is never decoded, and the stream,
// left inside that message, is closed.
ZabCS Unexpected(Call& c) {
    c.disconnect = true;
    return ZABCS_FAILED;
}

ZabCS AwaitAck(Call& c) {
    // The acknowledgement comes as a message of its own under the current transaction id, so the
    // rest of what was read before is left behind first.
    if (!ZabXPORTP_XDRSkipRecord(c.xdrs)) return c.StreamFailure();
    ZabXPortResponse resp;
    ZabXPORTP_InitResponse(&resp);
    c.xdrs->x_op = ZABXDR_OP_DECODE;
    int ok = ZabXPORTP_XDRResponseHeader(c.xdrs, &resp);
    // Besides the acknowledgement, a response with the request's own code is accepted: that is how
    // a server ends the request before all the data has been sent.
    const bool expected = ok && (resp.func == XPORT_ACK || resp.func == c.wire);
    if (expected) ok = ZabXPORTP_XDRResponseBody(c.xdrs, &resp);
    c.xdrs->x_op = ZABXDR_OP_FREE;
    ZabCS rc = ZABCS_OKAY;
    // The order matters. A failed read says nothing about the code in the header, and a response
    // of a foreign kind has no decoded body to look at, so both are settled before the result
    // fields are used.
    if (!ok) {
        rc = c.StreamFailure();
    } else if (!expected) {
        rc = Unexpected(c);
    } else if (resp.func != XPORT_ACK || resp.rc != ZABCS_OKAY) {
        // The server stopped the send phase. Its result code is replaced by a general failure, and
        // its text is what tells the caller the reason.
        rc = ZABCS_FAILED;
        std::memcpy(c.srvr->srvr_msg, resp.srvr_msg, sizeof c.srvr->srvr_msg);
    } else {
        // The acknowledgement shows that the server is alive, so the idle count starts again for
        // the next window.
        c.Progress();
    }
    FreeResponse(&resp);
    // A successful wait is still turned into a cancel here; Sent then marks the connection for
    // closing.
    if (rc == ZABCS_OKAY && ZabCS_IsCancelled(c.srvr)) return ZABCS_CANCEL;
    return rc;
}

// Asks the data function for the next upload chunk, releasing an owned previous one.
void NextChunk(Call& c, uint32_t* len) {
    // Called when the compressor asks for input, so the old chunk has been used up and nothing
    // still to be encoded points into it.
    if (c.chunk_owned) std::free(c.chunk);
    c.chunk = nullptr;
    c.chunk_owned = false;
    *len = 0;
    // A storage upload without a data function gets here and goes on as one with no bytes.
    if (c.cb.store == nullptr) return;
    char* buf = nullptr;
    const int owner = c.cb.store(c.pri(), &buf, len);
    c.chunk = buf;
    // The result of the function is the only sign of ownership, so it is kept next to the chunk
    // until the next call or the destructor.
    c.chunk_owned = owner == ZABCS_STORE_TAKE;
    // A null chunk with a length is taken as the end of the data, so no one reads from null.
    if (c.chunk == nullptr) *len = 0;
}

// A data function that cancelled (its source failed) must not end the data: the server would
// take the part sent so far as the whole document. The connection is dropped instead.
bool UploadCancelled(Call& c) {
    if (!ZabCS_IsCancelled(c.srvr)) return false;
    c.disconnect = true;
    return true;
}

ZabCompressType* UploadCompType(Call& c) {
    // Gives a pointer into the request that is about to be sent, not into the caller's body: a
    // change made through it goes out with the header.
    switch (c.func) {
        case XPORT_SM_STORE:
            return &c.req.parms.sm_store.comp_type;
        case XPORT_SYSLOG_ADD:
            return &c.req.parms.syslog_add.comp_type;
        default:
            return &DocAddBody(c.req.parms, c.func).comp_type;
    }
}

// A data request of an upload: no prefix, selector 0, n bytes at buf.
ZabCS SendData(Call& c, char* buf, uint32_t n, bool final) {
    // Starts from a cleared request, so the header's records are not sent again with each piece.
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
        default: {
            ZabXPortReqDocAdd& b = DocAddBody(c.req.parms, c.func);
            b.buf = buf;
            b.buf_len = n;
            break;
        }
    }
    // Marked as data, which lets it share a message and count towards the request window.
    return SendRequest(c, false, true, final);
}

ZabCS SendUpload(Call& c) {
    BuildRequest(c, false, true);
    // A storage request has a data phase even without a data function. The other uploads have one
    // only when a function was given; otherwise the header is the whole request.
    const bool data = c.cb.store != nullptr || c.func == XPORT_SM_STORE;
    uint32_t len = 0;
    // ZAB_COMP_TYPE_DISABLED stands for no work here: the caller's bytes are sent unchanged under
    // the type the caller named.
    ZabCompressType working = ZAB_COMP_TYPE_DISABLED;
    if (data) {
        ZabCompressType* type = UploadCompType(c);
        // Data that the caller calls uncompressed is compressed on the way. Any other type is left
        // as it is, and the bytes are passed through.
        if (*type == ZAB_COMP_TYPE_NONE) {
            *type = ZAB_COMP_TYPE_LZW12;
            working = ZAB_COMP_TYPE_LZW12;
        }
        // The first chunk is fetched before the header goes out, because the header names the
        // compression type and that depends on the chunk's length. If the function cancels at this
        // point, the check after sending the header notices it.
        NextChunk(c, &len);
        if (working != ZAB_COMP_TYPE_DISABLED && ZabCOMP_DoICompressWithSize(working, len) != 1) {
            working = ZAB_COMP_TYPE_NONE;  // the first chunk is too short to gain from compression
            *type = ZAB_COMP_TYPE_NONE;
        }
        const ZabCompRC crc = ZabCOMP_CompressInit(ZAB_COMP_TYPE_NONE, working, 0, 0, nullptr, &c.comp);
        if (crc != ZAB_COMP_RC_OKAY) return ZabCS_ConvertCompRC(crc);
        // An output buffer is needed only for real compression. Its absence is what selects the
        // pass-through path further down.
        if (working != ZAB_COMP_TYPE_DISABLED && working != ZAB_COMP_TYPE_NONE) {
            c.comp_out = static_cast<char*>(std::malloc(kUploadPiece));
            if (c.comp_out == nullptr) return ZABCS_MEMORY;
        }
    }
    // Without a data phase this request also ends the send phase, and the answer comes next.
    ZabCS rc = SendRequest(c, true, false, !data);
    if (rc != ZABCS_OKAY || !data) return rc;

    // When nothing is compressed, the chunk serves as input and output at once and no copy is
    // made.
    const bool pass = c.comp_out == nullptr;
    unsigned char none = 0;  // an output for the pass-through end, which writes nothing
    for (;;) {
        auto* in = reinterpret_cast<unsigned char*>(c.chunk);
        unsigned char* out =
            pass ? (in != nullptr ? in : &none) : reinterpret_cast<unsigned char*>(c.comp_out);
        // In pass-through the room is exactly the length of the chunk, so a chunk can go out as
        // one piece.
        const size_t room = pass ? len : kUploadPiece;
        size_t n = 0;
        // A length of 0 is given with a null input and tells the compressor that the data has
        // ended. It then empties what it still holds and reports that it is finished.
        const ZabCompRC crc = ZabCOMP_CompressData(c.comp, len != 0 ? in : nullptr, len, out, room, &n);
        switch (crc) {
            // The current chunk is used up. This is also the path by which the end of the data is
            // found: the next chunk has length 0 and the call above passes it on.
            case ZAB_COMP_RC_NEED_INPUT:
                NextChunk(c, &len);
                if (UploadCancelled(c)) return ZABCS_CANCEL;
                break;
            case ZAB_COMP_RC_OUTPUT_FULL:
                // A count beyond the offered room could not be real output, so nothing is sent
                // from it.
                if (n > room) return ZABCS_FAILED;
                if (n > 0) {
                    // The chunk and its length stay as they are after this. The loop hands them
                    // over again, and the compressor goes on from where it stopped.
                    rc = SendData(c, reinterpret_cast<char*>(out), static_cast<uint32_t>(n), false);
                    if (rc != ZABCS_OKAY) return rc;
                }
                break;
            case ZAB_COMP_RC_FINISHED:
                // An empty data request tells the server that the upload is complete. It is marked
                // final and so ends the message and the send phase.
                return SendData(c, nullptr, 0, true);
            case ZAB_COMP_RC_OKAY:
                break;
            default:
                return ZabCS_ConvertCompRC(crc);
        }
    }
}

ZabCS SendBulk(Call& c) {
    // The first request carries the settings for the whole run; the documents follow in handle
    // requests of their own.
    BuildRequest(c, false, true);
    ZabCS rc = SendRequest(c, true, false, false);
    if (rc != ZABCS_OKAY) return rc;
    // Printing and searching also name the application of each document; the two processing codes
    // have no such argument.
    const bool with_appl = c.func == XPORT_DOC_BULK_PRINT || c.func == XPORT_DOC_BULK_SEARCH;
    // have_appl marks that an application has been sent. Without it, a first application whose id
    // equals the starting value 0 would be taken for unchanged and left out.
    bool first = true, have_appl = false;
    ZabAgid prev_agid = 0;
    ZabAid prev_aid = 0;
    for (;;) {
        // Set to null again for each document, so a function that leaves an argument alone does
        // not repeat the previous document's value.
        ZabApplGroup* grp = nullptr;
        ZabAppl* appl = nullptr;
        ZabDoc* doc = nullptr;
        uint32_t id = 0;
        int stop;
        switch (c.func) {
            case XPORT_DOC_BULK_PRINT:
                stop = c.cb.bulk_print(c.pri(), &grp, &appl, &doc);
                break;
            case XPORT_DOC_BULK_SEARCH:
                stop = c.cb.bulk_search(c.pri(), &grp, &appl, &doc, &id);
                break;
            default:
                stop = c.cb.bulk_doc(c.pri(), &grp, &doc, &id);
                break;
        }
        // The server is in the middle of a list that will not be finished, so the connection
        // cannot be used for another request.
        if (stop != 0) {
            c.disconnect = true;
            return ZABCS_CANCEL;
        }
        BuildRequest(c, true, false);
        ZabXPortReqBulk& b = BulkBody(c.req.parms, c.func);
        // Marks a handle request; the header built by the entry point has 1 here.
        b.call = 0;
        // Without a document the request stays empty apart from its selector. It is sent as the
        // final one and closes the list.
        if (doc == nullptr) return SendRequest(c, false, true, true);
        // Group ids 5, 5, 7 give 1, 0, 1. The first document counts as a new group whatever its
        // id, and so does a document without a group, which leaves the remembered id unchanged.
        const bool new_ag = first || grp == nullptr || grp->agid != prev_agid;
        b.new_ag = new_ag ? 1 : 0;
        b.appl_grp = grp;
        if (grp != nullptr) prev_agid = grp->agid;
        // The application goes along only when it differs from the last one sent; otherwise its
        // field stays empty, as the request was cleared.
        if (with_appl && appl != nullptr && (!have_appl || appl->aid != prev_aid)) {
            b.appl = appl;
            prev_aid = appl->aid;
            have_appl = true;
        }
        b.doc = doc;
        b.id = id;
        first = false;
        // Counted towards the window, so this call may wait for an acknowledgement before the next
        // document is asked for.
        rc = SendRequest(c, false, true, false);
        if (rc != ZABCS_OKAY) return rc;
    }
}

bool HasDocFunction(const Call& c) {
    switch (c.func) {
        case XPORT_DOC_BULK_PRINT:
            return c.cb.bulk_print != nullptr;
        case XPORT_DOC_BULK_SEARCH:
            return c.cb.bulk_search != nullptr;
        // Covers the two processing codes; SendAll calls this for bulk codes alone.
        default:
            return c.cb.bulk_doc != nullptr;
    }
}

ZabCS SendAll(Call& c) {
    // Checked before the first byte is sent, so a missing function leaves the connection usable.
    if (IsBulk(c.func) && !HasDocFunction(c))
        return ZABCS_LOGIC_ERROR;  // bulk requests need their document function
    if (IsUpload(c.func)) return SendUpload(c);
    if (IsBulk(c.func)) return SendBulk(c);
    // All remaining codes fit into one request. XPORT_VERSION alone goes out without the prefix
    // that is built from the handle.
    BuildRequest(c, false, c.func != XPORT_VERSION);
    return SendRequest(c, true, false, true);
}

// ---- Receiving ----

ZabCS SendAck(Call& c) {
    // A request of its own, so that the one in c.req stays as it was. Its windows are 0: an
    // acknowledgement is not itself acknowledged.
    ZabXPortRequest ack{};
    ZabXPORTP_InitRequest(&ack, 1, c.srvr, XPORT_ACK, 0, 0, 0);
    // The rest of the answer comes under this new id. With a request sent as 10, the first window
    // is acknowledged as 11 and the responses after it carry 11, which is why Receive looks for a
    // new message afterwards.
    c.st->out_id += 1;
    ZabXPORTP_XDRNewRecord(c.xdrs, c.st->out_id);
    c.xdrs->x_op = ZABXDR_OP_ENCODE;
    // The message is ended only when the request was encoded completely; a half-written one is not
    // sent on purpose.
    const int ok = ZabXPORTP_XDRRequest(c.xdrs, &ack) && ZabXPORTP_XDREndRecord(c.xdrs);
    c.xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok) return c.StreamFailure();
    // Sending counts as progress too, so the server gets the full idle time for its next window.
    c.Progress();
    return ZABCS_OKAY;
}

// A row response: a present record goes to the row function (a kept row is removed from the
// response), an absent one ends.
template <class T>
bool RowOrEnd(Call& c, int (*row)(void*, T*), T** rec) {
    // A true result means that the answer ends here. Without a row function the rows are left in
    // the response and are released with it.
    if (*rec == nullptr) return true;
    if (row != nullptr && row(c.pri(), *rec) == ZABCS_ROW_KEPT) *rec = nullptr;
    return false;
}

// Hands a record of the response to the caller's out-argument, when one was given.
template <class T>
void GiveOut(T** to, T** rec) {
    // Ownership passes by setting the response's pointer to null. Without an out-argument the
    // record stays in the response and is freed there, so nothing leaks when a caller does not
    // want it.
    if (to != nullptr) {
        *to = *rec;
        *rec = nullptr;
    }
}

template <class T>
void PutOut(T* to, const T& v) {
    if (to != nullptr) *to = v;
}

// Passes one data piece through the expansion to the data function.
ZabCS Expand(Call& c, char** buf, uint32_t size, bool first) {
    // Starts out saying that the response's buffer is still to be released; the call below clears
    // it when the buffer was handed on.
    int free_in = 1;
    // The call works on a copy of the pointer, so the response keeps its own until it is clear who
    // owns the buffer.
    char* kept = *buf;
    const ZabCS rc =
        ZabXPORTP_DecompressData(c.data_type, *buf, size, &c.comp_out_size, c.pri(), c.cb.retrieve,
                                 first ? 1 : 0, &c.comp, &kept, &c.comp_out, 0, &free_in);
    if (!free_in) *buf = nullptr;  // the data function kept the response's buffer
    // Only the first piece opens an expansion, and plain data opens none. Flush relies on this to
    // know whether there is anything to finish.
    if (first && c.comp != nullptr) c.expanding = true;
    return rc;
}

ZabCS Flush(Call& c) {
    if (!c.expanding) return ZABCS_OKAY;
    // Cleared before the last call, so an expansion is finished once even if that call fails or
    // Flush is reached again.
    c.expanding = false;
    char* none = nullptr;
    // An empty input that is not the first piece tells the expansion that the data is complete.
    return Expand(c, &none, 0, false);
}

// Data pieces of 60, 101, 62 and 111.
ZabCS DataPiece(Call& c, ZabXPortRespData& d, bool* ends) {
    // Counted here and not taken from the response, because a piece does not say whether it is the
    // first.
    const bool first = c.pieces++ == 0;
    // The type of the first piece holds for the whole document; what later pieces say is not
    // looked at.
    if (first) c.data_type = d.comp_type;
    // The empty piece ends the document and carries its annotation type and, for XPORT_DOC_GET1,
    // its location.
    if (d.size == 0 || d.buf == nullptr) {
        *ends = true;
        if (ZabDoc* doc = c.out.fetched_doc; doc != nullptr) {
            if (doc->handle != nullptr) doc->handle->annot = d.ann_type;
            // Tested with the code that was sent: when the request was lowered to XPORT_DOC_GET,
            // the caller's location is left alone.
            if (c.wire == XPORT_DOC_GET1) doc->location = d.location;
        }
        if (first) {
            // The first piece is already the end, so the document is empty. The data function is
            // told once, and there is no expansion to finish.
            if (c.cb.retrieve != nullptr) c.cb.retrieve(c.pri(), nullptr, 0);
            return ZABCS_OKAY;
        }
        return Flush(c);
    }
    return Expand(c, &d.buf, d.size, first);
}

ZabCS BulkResponse(Call& c, ZabXPortRespBulk& b, bool* ends) {
    // A handle announces the next document. The responses of a bulk retrieval run as handle, data,
    // data, handle, data and so on, until an empty data response.
    if (b.handle != 0) {
        // The previous document is finished before the caller hears of the next one, so its last
        // bytes are not attributed to the wrong document.
        const ZabCS rc = Flush(c);
        if (rc != ZABCS_OKAY) return rc;
        c.received = 0;
        // Handle responses are outside the windows, and the count starts again with each document.
        // After a handle, the second data piece is the first to be acknowledged.
        c.resp_ack = 0;
        if (c.cb.handle != nullptr) c.cb.handle(c.pri(), b.off, b.len, b.ann_type, b.id);
        c.seen_handle = true;
        c.new_doc = true;
        return ZABCS_OKAY;
    }
    // No document was announced, so this response is the end of an answer without documents.
    if (!c.seen_handle) {
        *ends = true;
        return ZABCS_OKAY;
    }
    // Data is acknowledged again, with the window that the handle response switched off.
    c.resp_ack = c.resp_ack_saved;
    // Only XPORT_DOC_BULK_PROCESS1 names a type for its data; under XPORT_DOC_BULK_PROCESS the
    // pieces are passed on as they are.
    c.data_type = c.func == XPORT_DOC_BULK_PROCESS1 ? b.comp_type : ZAB_COMP_TYPE_DISABLED;
    if (b.buf_len == 0 || b.buf == nullptr) {
        *ends = true;
        return Flush(c);
    }
    const bool first = c.new_doc;
    // Cleared as soon as it is used, so just one piece after each handle opens an expansion.
    c.new_doc = false;
    return Expand(c, &b.buf, b.buf_len, first);
}

void ReplaceIds(Call& c, char** ids) {
    ZabSecId* sec = c.srvr->sec_id;
    // Without security data on the handle there is no place for the list; it stays in the response
    // and is freed with it.
    if (sec == nullptr) return;
    // The list that came with the login is out of date once the user's groups have changed. The
    // new one is moved over, not copied.
    std::free(sec->ids);
    sec->ids = *ids;
    *ids = nullptr;
}

void TakeLogin(Call& c, ZabXPortRespLogin& l) {
    ZabServer* s = c.srvr;
    // Copied first, because the user's time-out is needed again below.
    if (c.out.login_user != nullptr) *c.out.login_user = l.user;
    s->msg_info = l.msg_info;
    if (s->sec_id != nullptr) {
        // The free procedure releases what the old security record points to, and the record
        // itself has to be freed after it.
        ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabSecId>, s->sec_id);
        std::free(s->sec_id);
    }
    s->sec_id = l.sec_id;
    // The security record and the system record now belong to the handle, so the response must
    // forget them before it is released.
    l.sec_id = nullptr;
    // The session's time-out is held in the user record, and code that works with the security
    // data finds it there from now on.
    if (s->sec_id != nullptr) s->sec_id->usr_time_out = l.user.time_out;
    std::free(s->system);
    s->system = l.system;
    l.system = nullptr;
    s->os_srvr = l.os_srvr;
    s->support = l.support;
    std::memcpy(s->srvr_id, l.srvr_id, sizeof s->srvr_id);
}

// 6 and 8: the server's user record replaces the caller's when rc is 0; passwd_rc always.
void TakeUser(Call& c, ZabXPortRespUser& u, ZabCS rc) {
    // Under ZABCS_PERMISSIONS the answer is handled too, but only for the password result; the
    // caller's user record keeps its values.
    if (rc == ZABCS_OKAY && c.out.user != nullptr && u.user != nullptr) *c.out.user = *u.user;
    PutOut(c.out.passwd_rc, u.passwd_rc);
}

void TakeGroup(Call& c, ZabXPortRespGroup& g) {
    if (c.out.group != nullptr && g.group != nullptr) *c.out.group = *g.group;
}

void TakeLoad(Call& c, ZabXPortRespDocLoad& l) {
    if (c.out.loaded_seg != nullptr) *c.out.loaded_seg = l.seg;
    if (c.out.loaded != nullptr) *c.out.loaded = l.load;
    // Execute has set the caller's count to 0 already, so this is where it gets a value again.
    PutOut(c.out.rows, l.rows);
}

void TakeStoredHandle(Call& c, ZabXPortRespDoc& d) {
    if (ZabDocHandle* h = c.out.stored_hndl; h != nullptr) {
        // The old text is freed unless the response holds the very same pointer, which would
        // otherwise be freed and then stored again.
        if (h->extra_info != d.hndl.extra_info) std::free(h->extra_info);
        *h = d.hndl;
        // The text went over with the structure copy, so the response gives up its claim to it.
        d.hndl.extra_info = nullptr;
    }
}

// A document row of 59, 100 and 112: a copy of the engine's decode target goes to the row function.
ZabCS DocRow(Call& c, ZabXPortRespDocQuery& rows, bool* ends) {
    ZabDoc* doc = rows.doc;
    rows.doc = nullptr;  // the decode target stays the engine's
    // No document means the end of the rows, and *ends is still true from HandleResponse.
    if (doc == nullptr) return ZABCS_OKAY;
    *ends = false;
    // The decode target is used again for each row, so under this code its location is set here
    // and cannot stem from an earlier row.
    if (c.wire == XPORT_DOC_QUERY) doc->location = 0;
    ZabDoc* copy = doc;
    // The row function may keep its row, but the decode target is overwritten by the next one, so
    // each row is duplicated first. The pointer goes in as the source and comes back as the copy.
    const ZabCS arc = ZabCS_DocAllocate(c.query_grp, &copy, c.extra, ZAB_DOC_ALLOC_METHOD_DUPLICATE);
    if (arc != ZABCS_OKAY) return arc;
    // A copy that nobody keeps is freed at once, so a large result set needs memory for one row at
    // a time.
    if (c.cb.doc_query == nullptr || c.cb.doc_query(c.pri(), copy) != ZABCS_ROW_KEPT)
        ZabCS_DocFree(c.query_grp, copy);
    return ZABCS_OKAY;
}

// Handles one decoded response of the code sent; *ends when it ends the exchange. A nonzero result
// is a failure of the handling itself. Each code reads its own response member.
ZabCS HandleResponse(Call& c, ZabXPortResponse& r, ZabCS rc, bool* ends) {
    ZabXPortResponseParms& p = r.parms;
    Outs& o = c.out;
    const Callbacks& cb = c.cb;
    *ends = true;
    // Chosen by the code that was sent, since an older server answers in the shape of the older
    // code. *ends starts as true, so the codes with a single response need not set it.
    switch (c.wire) {
        case XPORT_USER_QUERY:
            *ends = RowOrEnd(c, cb.user_query, &p.user_query.user);
            break;
        case XPORT_GROUP_QUERY:
            *ends = RowOrEnd(c, cb.group_query, &p.group_query.group);
            break;
        case XPORT_FOLDER_ID_QUERY:
            *ends = RowOrEnd(c, cb.folder_id_query, &p.folder_id_query.id_info);
            break;
        case XPORT_APPLGROUP_QUERY:
            *ends = RowOrEnd(c, cb.applgroup_query, &p.applgroup_query.appl_grp);
            break;
        case XPORT_APPLGROUP_ID_QUERY:
            *ends = RowOrEnd(c, cb.applgroup_id_query, &p.applgroup_id_query.id_info);
            break;
        case XPORT_APPL_ID_QUERY:
            *ends = RowOrEnd(c, cb.appl_id_query, &p.appl_id_query.id_info);
            break;
        case XPORT_SSET_QUERY:
            *ends = RowOrEnd(c, cb.sset_query, &p.sset_query.sset);
            break;
        case XPORT_RES_HANDLE_QUERY:
            *ends = RowOrEnd(c, cb.res_handle_query, &p.res_handle_query.hndl);
            break;
        case XPORT_NAMED_QUERY_QUERY:
            *ends = RowOrEnd(c, cb.named_query_query, &p.named_query_query.named_q);
            break;
        case XPORT_SEGMENT_QUERY:
            *ends = RowOrEnd(c, cb.segment_query, &p.segment_query.seg);
            break;
        case XPORT_PRINTER_QUERY:
            *ends = RowOrEnd(c, cb.printer_query, &p.printer_query.prt);
            break;
        case XPORT_PRINTER_OPTIONS_QUERY:
            *ends = RowOrEnd(c, cb.printer_options_query, &p.printer_options_query.opts);
            break;
        case XPORT_USER_GROUP_ID_QUERY:
            *ends = RowOrEnd(c, cb.user_group_id_query, &p.user_group_id_query.ug_id);
            break;
        case XPORT_FOLDER_QUERY:
            *ends = RowOrEnd(c, cb.folder_query, &p.folder_query.folder);
            break;
        case XPORT_FOLDER_QUERY1:
            *ends = RowOrEnd(c, cb.folder_query, &p.folder_query1.folder);
            // The number of folders left out comes with the response that ends the rows; on the
            // earlier ones the caller's variable is not touched.
            if (*ends) PutOut(o.remaining, p.folder_query1.remaining_folders);
            break;
        case XPORT_ANN_QUERY:
            // With a row function the answer is a series of annotations. Without one it is a
            // single response that tells just the annotation type, which goes into the caller's
            // document handle.
            if (cb.ann_query != nullptr) {
                *ends = RowOrEnd(c, cb.ann_query, &p.ann_query.ann);
            } else if (o.ann_doc_hndl != nullptr) {
                o.ann_doc_hndl->annot = p.ann_query.ann_type;
            }
            break;
        case XPORT_PRINTER_ID_QUERY:
            // An id of -1 ends the list. Here the row is a plain number, so there is no null
            // record to mark the end as in the other queries.
            if (p.printer_id_query.id != -1) {
                *ends = false;
                if (cb.printer_id_query != nullptr) cb.printer_id_query(c.pri(), p.printer_id_query.id);
            }
            break;
        case XPORT_DOC_BULK_SEARCH:
            // A count of 0 ends the hits; any other value is one hit and is passed on with its
            // document's id.
            if (p.doc_bulk_search.found != 0) {
                *ends = false;
                if (cb.found != nullptr) {
                    cb.found(c.pri(), static_cast<uint32_t>(p.doc_bulk_search.id), p.doc_bulk_search.found);
                }
            }
            break;
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2:
            return DocRow(c, DocRows(p, c.wire), ends);
        case XPORT_FOLDER_GET_INFO:
            GiveOut(o.folder, &p.folder_get_info.folder);
            break;
        case XPORT_APPLGROUP_GET_INFO:
            GiveOut(o.appl_grp, &p.applgroup_get_info.appl_grp);
            break;
        case XPORT_APPLGROUP_ID_GET_INFO:
            GiveOut(o.appl_grp_id, &p.applgroup_id_get_info.id_info);
            break;
        case XPORT_APPL_ID_GET_INFO:
            GiveOut(o.appl_id, &p.appl_id_get_info.id_info);
            break;
        case XPORT_SSET_GET_INFO:
            GiveOut(o.sset, &p.sset_get_info.sset);
            break;
        case XPORT_DOC_PRINTER_OPTIONS:
            GiveOut(o.opts, &p.doc_printer_options.opts);
            break;
        case XPORT_RES_HANDLE_GET_INFO:
            GiveOut(o.res_hndl, &p.res_handle_get_info.hndl);
            break;
        case XPORT_SYSTEM_GET_INFO:
            GiveOut(o.system, &p.system_get_info.system);
            break;
        case XPORT_DOC_UNLOAD:
            PutOut(o.rows, p.doc_unload.rows);
            break;
        case XPORT_RES_GET_ID:
            PutOut(o.rid, p.res_get_id.rid);
            break;
        case XPORT_GET_CDID:
            PutOut<ZabCDid>(o.cdid, p.get_cdid.id);
            break;
        case XPORT_STRING_LENGTH:
            PutOut(o.len, p.string_length.len);
            break;
        case XPORT_USER_GROUP_GET_ID:
            PutOut<ZabId>(o.id, p.user_group_get_id.id);
            break;
        case XPORT_SM_STORE:
            PutOut(o.bytes_stored, p.sm_store.bytes_stored);
            break;
        case XPORT_GET_LOAD_ID:
            if (o.load_id != nullptr)
                std::memcpy(o.load_id, p.get_load_id.load_id, sizeof p.get_load_id.load_id);
            break;
        case XPORT_FOLDER_ADD:
            if (o.new_folder != nullptr) o.new_folder->fid = p.folder_add.fid;
            break;
        case XPORT_APPLGROUP_ADD:
            if (o.new_appl_grp != nullptr) {
                o.new_appl_grp->agid = p.applgroup_add.agid;
                std::memcpy(o.new_appl_grp->agid_name, p.applgroup_add.agid_name,
                            sizeof p.applgroup_add.agid_name);
            }
            break;
        case XPORT_APPL_ADD:
            if (o.new_appl != nullptr) o.new_appl->aid = p.appl_add.aid;
            break;
        case XPORT_SNODE_ADD:
            if (o.new_snode != nullptr) o.new_snode->nid = p.snode_add.nid;
            break;
        case XPORT_SSET_ADD:
            if (o.new_sset != nullptr) o.new_sset->sid = p.sset_add.sid;
            break;
        case XPORT_PRINTER_ADD:
            if (o.new_prt != nullptr) o.new_prt->pid = p.printer_add.pid;
            break;
        case XPORT_ANN_ADD:
            if (o.new_ann != nullptr) o.new_ann->time_stamp = p.ann_add.time;
            break;
        case XPORT_USER_ADD:
            // The result code goes along because this answer is also handled when the server
            // refused the permission.
            TakeUser(c, p.user_add, rc);
            break;
        case XPORT_USER_UPDATE:
            TakeUser(c, p.user_update, rc);
            break;
        case XPORT_GROUP_ADD:
            TakeGroup(c, p.group_add);
            break;
        case XPORT_GROUP_UPDATE:
            TakeGroup(c, p.group_update);
            break;
        case XPORT_GROUP_DELETE:
            ReplaceIds(c, &p.group_delete.ids);
            break;
        case XPORT_GROUP_ADD_USER:
            ReplaceIds(c, &p.group_add_user.ids);
            break;
        case XPORT_GROUP_DELETE_USER:
            ReplaceIds(c, &p.group_delete_user.ids);
            break;
        case XPORT_DOC_LOAD:
            TakeLoad(c, p.doc_load);
            break;
        case XPORT_DOC_LOAD1:
            TakeLoad(c, p.doc_load1);
            break;
        case XPORT_DOC_ADD1:
            TakeStoredHandle(c, p.doc_add1);
            break;
        case XPORT_DOC_ADD2:
            TakeStoredHandle(c, p.doc_add2);
            break;
        case XPORT_SM_QUERY:
            PutOut(o.location, p.sm_query.location);
            if (o.info != nullptr) {
                *o.info = p.sm_query.info;
                p.sm_query.info = nullptr;
            }
            break;
        case XPORT_SERVER_LOGIN:
            TakeLogin(c, p.server_login);
            break;
        case XPORT_SERVER_UNIFIED_LOGIN: {
            ZabXPortRespUnifiedLogin& u = p.server_unified_login;
            // The server wants another step. The buffer is moved to the call, where UnifiedLogin
            // passes it to the step function and then frees it.
            if (u.data != 0) {
                std::free(c.token);
                c.token = u.buf;
                c.token_len = u.size;
                u.buf = nullptr;
            } else {
                // The server may know the user under another id than the one that was sent, so the
                // final id is given back to the caller.
                if (o.userid != nullptr) std::memcpy(o.userid, u.userid, sizeof u.userid);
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
            // DataPiece sets *ends at the empty piece, so it has to start as false here.
            return DataPiece(c, DataBody(p, c.wire), ends);
        case XPORT_SM_RETRIEVE: {
            ZabXPortRespData& d = p.sm_retrieve;
            // Pieces of a storage object go to the data function as they come, with no expansion.
            // A result of 0 means that the function kept the buffer, which must then not be freed
            // with the response.
            if (d.size != 0 && d.buf != nullptr) {
                *ends = false;
                if (cb.retrieve != nullptr && cb.retrieve(c.pri(), d.buf, d.size) == 0) d.buf = nullptr;
            }
            break;
        }
        case XPORT_DOC_BULK_PROCESS:
            *ends = false;
            return BulkResponse(c, p.doc_bulk_process, ends);
        case XPORT_DOC_BULK_PROCESS1:
            *ends = false;
            return BulkResponse(c, p.doc_bulk_process1, ends);
        case XPORT_ACK:
        case XPORT_CANCEL:
            return ZABCS_FAILED;  // neither can be asked for as a request of its own
        // Codes without a payload in their answer: the result code and the message text, which
        // Receive has stored already, are all there is.
        default:
            break;
    }
    return ZABCS_OKAY;
}

ZabCS CancelPath(Call& c) {
    ZabXportXDR* st = c.st;
    // The module is stopped first, so that it gives up the transfer that was cancelled. After that
    // the server is told in its own protocol.
    if (st->funcs.cancel != nullptr && st->com_pri != nullptr) st->funcs.cancel(st->com_pri);
    // Goes in with the present decision and comes back set when the server asked for a close or
    // when its reply was given up. It can add a reason to close but not remove one.
    int terminate = c.disconnect ? 1 : 0;
    const ZabCS rc = ZabXPORTP_CancelRequest(c.srvr, c.xdrs, &terminate, c.query_grp);
    if (terminate) c.disconnect = true;
    // A cancel that went through stays a cancel even if the idle limit was reached on the way.
    // Only a failed one is reported as a time-out.
    if (rc != ZABCS_CANCEL && c.watch->fired) {
        c.disconnect = true;
        return ZABCS_TIMEOUT;
    }
    return rc;
}

ZabCS Receive(Call& c) {
    const bool rows_of_docs = IsDocQuery(c.wire);
    if (rows_of_docs) {
        // One document for all rows of the query. The Call owns it from here, so the early returns
        // below need not free it.
        const ZabCS rc = ZabCS_DocAllocate(c.query_grp, &c.query_doc, c.extra, ZAB_DOC_ALLOC_METHOD_CREATE);
        if (rc != ZABCS_OKAY) return rc;
    }
    // Responses of one window share a message. After a handled row the next one is read from where
    // the last ended; skipping there would lose the rest of the message.
    bool after_row = false;
    for (;;) {
        // Looked at before each wait, so a cancel between two responses does not have to sit out
        // the next one.
        if (ZabCS_IsCancelled(c.srvr)) return CancelPath(c);
        if (!after_row && !ZabXPORTP_XDRSkipRecord(c.xdrs)) {
            // A connection that this call opened and that fails while its first answers are read
            // is not kept for later requests.
            if (c.opened) c.disconnect = true;
            return c.StreamFailure();
        }
        ZabXPortResponse resp;
        ZabXPORTP_InitResponse(&resp);
        c.xdrs->x_op = ZABXDR_OP_DECODE;
        // The header is decoded alone, because the body's layout depends on the code it names. A
        // body of another kind would be read with the wrong procedure.
        int ok = ZabXPORTP_XDRResponseHeader(c.xdrs, &resp);
        const bool expected = ok && resp.func == c.wire;
        ZabDoc* row_doc = nullptr;
        if (expected) {
            if (rows_of_docs) {
                // The row decodes into the engine's document by the request's group.
                ZabDocHandle* h = c.query_doc->handle;
                // The previous row's text hangs on the document that is used again. It is released
                // before the next row is decoded over it.
                if (h != nullptr) {
                    std::free(h->extra_info);
                    h->extra_info = nullptr;
                }
                DocRows(resp.parms, c.wire).appl_grp = c.query_grp;
                DocRows(resp.parms, c.wire).doc = c.query_doc;
            }
            // The procedure needs the group to know which fields a row has, so both pointers were
            // put into the response before this call.
            ok = ZabXPORTP_XDRResponseBody(c.xdrs, &resp);
            if (rows_of_docs) {
                row_doc = DocRows(resp.parms, c.wire).doc;  // null for the end of the rows
                DocRows(resp.parms, c.wire).doc = nullptr;  // never released with the response
            }
        }
        c.xdrs->x_op = ZABXDR_OP_FREE;
        if (!ok) {
            if (c.opened) c.disconnect = true;
            // The response may be filled in part. The document is already out of it, so the
            // release touches only what was decoded for the response.
            FreeResponse(&resp);
            return c.StreamFailure();
        }
        if (!expected) {
            FreeResponse(&resp);
            return Unexpected(c);
        }
        c.Progress();
        // The server will not go on after this answer. The request still runs to its end, and the
        // connection is closed afterwards.
        if ((resp.flags & ZABXPORT_RESP_FLAG_CLOSE) != 0) c.disconnect = true;
        // Looked at a second time, because the cancel may have come during the wait or the
        // decoding. The row just read is dropped and not shown to the caller.
        if (ZabCS_IsCancelled(c.srvr)) {
            FreeResponse(&resp);
            return CancelPath(c);
        }
        const ZabCS rc = resp.rc;
        // Copied for each response, successful or not, so the handle holds the text of the last
        // one.
        std::memcpy(c.srvr->srvr_msg, resp.srvr_msg, sizeof c.srvr->srvr_msg);
        // Two results are refusals with a usable answer: a login whose password must be changed
        // still delivers its session data, and a user change without permission still delivers the
        // password result.
        const bool handled_anyway =
            (c.func == XPORT_SERVER_LOGIN && rc == ZABCS_PASSWD_CHNG) ||
            ((c.func == XPORT_USER_ADD || c.func == XPORT_USER_UPDATE) && rc == ZABCS_PERMISSIONS);
        // Any other error ends the exchange at once, and its body is not passed to a handler.
        if (rc != ZABCS_OKAY && !handled_anyway) {
            FreeResponse(&resp);
            return rc;
        }
        bool ends = true;
        // Put in for the handler and taken out again after it, so the response never owns the
        // document when it is released.
        if (rows_of_docs) DocRows(resp.parms, c.wire).doc = row_doc;
        ZabCS hrc = HandleResponse(c, resp, rc, &ends);
        if (rows_of_docs) DocRows(resp.parms, c.wire).doc = nullptr;
        bool acked = false;
        // Responses that end the answer are not counted, and nothing is acknowledged after them.
        // The count moves only while a window is set, which keeps bulk handle responses out of it.
        if (hrc == ZABCS_OKAY && !ends && c.resp_ack != 0 && ++c.received % c.resp_ack == 0) {
            hrc = SendAck(c);
            acked = true;
        }
        FreeResponse(&resp);
        if (hrc != ZABCS_OKAY) return hrc;
        // Gives the server's result and not a plain success, so a login can end with
        // ZABCS_PASSWD_CHNG although its data was taken over.
        if (ends) return rc;
        after_row = !acked;  // after an acknowledgement the answer goes on under its id
    }
}

ZabCS Exchange(Call& c) {
    // Each exchange gets an id of its own, which lets late messages of an earlier one be told
    // apart.
    c.st->out_id += 1;
    // The unified login runs several exchanges on one Call, so the counts must not carry over from
    // one to the next.
    c.sent = 0;
    c.received = 0;
    c.msg_open = false;
    const ZabCS rc = SendAll(c);
    if (rc != ZABCS_OKAY) return rc;
    return Receive(c);
}

// The unified login: one exchange per token step, bounded in steps.
ZabCS UnifiedLogin(Call& c) {
    // The first exchange sends the user id. After it come token steps: the server's token goes to
    // the step function, its result goes out, and the server replies with another token or with
    // the final user id.
    ZabCS rc = Exchange(c);  // the user id
    for (int step = 0; rc == ZABCS_OKAY && !c.login_done; ++step) {
        // Steps 0 to 31 are allowed, so together with the first exchange at most 33 are run before
        // the login fails. A missing step function fails as soon as a token has to be answered.
        if (step >= kUnifiedLoginSteps || c.cb.login_step == nullptr) return ZABCS_FAILED;
        char* out = nullptr;
        uint32_t out_len = 0;
        int done = 0;
        const int failed = c.cb.login_step(c.srvr, c.token, c.token_len, &out, &out_len, &done);
        // The token has served its purpose and is freed before the exchange that may bring the
        // next one.
        std::free(c.token);
        c.token = nullptr;
        c.token_len = 0;
        if (failed != 0) {
            // A failing step may have made a buffer all the same, and it belongs to the engine.
            std::free(out);
            return ZABCS_FAILED;
        }
        ZabXPortReqUnifiedLogin& b = c.body.server_unified_login;
        b.data = 1;
        b.buf = out;
        // A length without a buffer is not sent.
        b.size = out != nullptr ? out_len : 0;
        ZabXPORTP_InitRequest(&c.req, 1, nullptr, c.wire, 0, 0, 0);
        // The reset above clears the request, so the changed body has to be copied in again after
        // it.
        c.req.parms = c.body;
        rc = Exchange(c);
        // The exchange has encoded the buffer by now. The body's pointer is cleared along with it,
        // so the next step cannot send freed memory.
        std::free(out);
        b.buf = nullptr;
        b.size = 0;
    }
    return rc;
}

ZabCS Run(Call& c) {
    // The starting value: a caller that wants no lasting connection has set this flag on the
    // handle. Reasons found later are added to it.
    c.disconnect = (c.srvr->con_info.flags1 & ZAB_FLAGS1_DISCONNECT) != 0;
    {
        // A canceller calls into the module with the same handle, so the two calls must not
        // overlap.
        Locked lock(CancelMutex(c.srvr).load());
        if (c.st->funcs.flags != nullptr) {
            c.st->funcs.flags(c.st->com_pri, c.srvr->con_info.flags1, c.srvr->con_info.flags2, IdleHook);
        }
    }
    // Read into a local so that the choice of compression and the lowering of the code are made
    // from the same value.
    const ZabConnectFlags1 f1 = c.srvr->con_info.flags1;
    // Stream compression needs the server's level bit set and the top bit of the flags clear.
    // Uploads do without it, as SendUpload deals with the compression of their data itself.
    const bool compress = (f1 & ZAB_FLAGS1_LEVEL_2208) != 0 && (f1 & 0x80000000u) == 0 && !IsUpload(c.func);
    ZabXPORTP_XDRCompression(c.xdrs, compress ? 1 : 0);
    // After the compression setting, because the request window of the bulk codes depends on it.
    Windows(c);
    // The server may be too old for the code that was asked for. A load with a document array is
    // pointed out, because that choice depends on the form of its arguments too.
    c.wire = ZabXPORTP_LowerFunc(c.func, f1, c.srvr->con_info.flags2,
                                 c.func == XPORT_DOC_LOAD1 && c.has_doc_array);
    // Comes after Execute has written the caller's row count into the body, so that the count is
    // part of what is sent.
    c.req.parms = c.body;
    if (c.func == XPORT_SERVER_UNIFIED_LOGIN) return UnifiedLogin(c);
    return Exchange(c);
}

// Runs the request a typed entry point described.
ZabCS Execute(Call& c) {
    ZabServer* srvr = c.srvr;
    if (srvr == nullptr) return ZABCS_LOGIC_ERROR;
    if (srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL) return ZABCS_LOGIC_ERROR;  // served in process
    // Taking and testing the flag is one atomic step, so of two threads that start a request on
    // one handle exactly one goes on. The other leaves without touching the handle any further.
    if (Busy(srvr).exchange(1) != 0) return ZABCS_IN_PROGRESS;  // the running request keeps the flag
    // Cleared only after the flag is held; before that, the text may belong to a running request.
    srvr->srvr_msg[0] = '\0';
    if (c.prepare_rc != ZABCS_OKAY) {
        Busy(srvr).store(0);
        return c.prepare_rc;
    }
    // The caller's row count of 57 and 103 is sent, and the caller's variable (also 58's) starts at 0.
    if (c.out.rows != nullptr) {
        // The count is read before the next line clears it. A request that sends no count skips
        // this and only has its variable cleared.
        if (c.send_rows != nullptr) *c.send_rows = *c.out.rows;
        *c.out.rows = 0;
    }
    // Must exist before a connection is opened, because OpenConnection uses the thread's watch for
    // its connect.
    WatchScope scope(srvr);
    c.watch = &scope.watch();
    ZabCS rc = ZABCS_OKAY;
    // A connection left open by an earlier request is used again; only a handle without one goes
    // through a connect.
    if (srvr->con_info.u.net.pri_clnt == nullptr) {
        rc = OpenConnection(srvr);
        c.opened = true;
    }
    if (rc != ZABCS_OKAY) {
        // OpenConnection has cleaned up after itself, so there is nothing to close here.
        Busy(srvr).store(0);
        return rc;
    }
    c.xdrs = srvr->con_info.u.net.pri_clnt;
    c.st = ZabXPORTP_XDRState(c.xdrs);
    c.watch->st = c.st;
    rc = Run(c);
    // A cancel that was noticed late, even after a complete answer, is still reported as a cancel.
    if (ZabCS_IsCancelled(srvr)) rc = ZABCS_CANCEL;
    const ZabXPortFunc func = c.func;
    // The connection is kept unless something speaks against it: a request to close, a time-out, a
    // broken input stream, or a failed request that had to establish the session. A login that
    // only asks for a new password keeps it, so the change can follow on the same connection.
    const bool close = c.disconnect || c.watch->fired || c.st->in_broken ||
                       (func == XPORT_SERVER_LOGIN && rc != ZABCS_OKAY && rc != ZABCS_PASSWD_CHNG) ||
                       ((func == XPORT_VERSION || func == XPORT_SERVER_UNIFIED_LOGIN) && rc != ZABCS_OKAY);
    // Done while the flag is still held, so no other request can pick up a connection that is
    // being closed.
    if (close) rc = CloseConnection(srvr, rc);
    // The last use of the handle in this call; from here on another thread may start its request.
    Busy(srvr).store(0);
    return rc;
}

// A request with no arguments at all.
ZabCS ExecuteBare(ZabServer* srvr, ZabXPortFunc func) {
    Call c(srvr, func);
    return Execute(c);
}

bool In(ZabXPortFunc f, std::initializer_list<ZabXPortFunc> family) {
    return std::find(family.begin(), family.end(), f) != family.end();
}

// ---- The argument lists of ZabXPORT_ClientRequest ----

// Takes the arguments after the code in order, each as the C type it is passed as (integers of 32
// bits or less as int or unsigned, 64-bit dates as int64_t).
class Args {
  public:
    // Works on a copy, so the caller's list is left where it was and the caller still ends it. The
    // copy needs a va_end of its own, which the destructor gives.
    explicit Args(va_list ap) { va_copy(ap_, ap); }
    ~Args() { va_end(ap_); }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    template <class T>
    T Get() {
        // Covers records, texts and callback functions alike, since a function pointer is a
        // pointer type too.
        if constexpr (std::is_pointer_v<T>) {
            return va_arg(ap_, T);
        } else if constexpr (sizeof(T) > sizeof(int)) {
            // Wider values, such as the 64-bit dates, are read as int64_t. A caller has to pass
            // them with that width: a plain literal 0 would be an int and shift all arguments
            // after it.
            return static_cast<T>(va_arg(ap_, int64_t));
        } else if constexpr (sizeof(T) == sizeof(int) && std::is_unsigned_v<T>) {
            // Tested on the exact size, because smaller unsigned types are promoted to int when
            // they are passed.
            return static_cast<T>(va_arg(ap_, unsigned int));
        } else {
            // Signed integers, enumerations and everything narrower than an int, which the
            // language passes as int in a variable list.
            return static_cast<T>(va_arg(ap_, int));
        }
    }

  private:
    va_list ap_;
};

// Calls a typed entry point with the arguments that follow in the list, taken in order (a braced
// list is evaluated left to right).
template <class... T>
ZabCS Forward(Args& a, ZabCS (*entry)(ZabServer*, T...), ZabServer* srvr) {
    std::tuple<T...> args{a.Get<T>()...};
    return std::apply([&](T... v) { return entry(srvr, v...); }, args);
}
// For entry points that serve several codes. The code is put in by the caller of this function and
// not read from the list, where it was never passed.
template <class... T>
ZabCS Forward(Args& a, ZabCS (*entry)(ZabServer*, ZabXPortFunc, T...), ZabServer* srvr, ZabXPortFunc func) {
    std::tuple<T...> args{a.Get<T>()...};
    return std::apply([&](T... v) { return entry(srvr, func, v...); }, args);
}

}  // namespace

// ---- Typed entry points ----

ZabCS ZabXPORT_ClientNoBody(ZabServer* srvr, ZabXPortFunc func) {
    // The acknowledgement and the cancel are let through here, but HandleResponse reports a
    // failure for them: they have a meaning only inside another request.
    if (!In(func, {XPORT_ACK, XPORT_CANCEL, XPORT_SERVER_LOGOFF, XPORT_SERVER_DISCONNECT, XPORT_INSTALL,
                   XPORT_INSTALL1, XPORT_SERVER_SUPPORT}))
        return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    return Execute(c);
}

ZabCS ZabXPORT_ClientVersion(ZabServer* srvr, ZabXPortVersion version) {
    Call c(srvr, XPORT_VERSION);
    c.body.version.version = version;
    return Execute(c);
}

ZabCS ZabXPORT_ClientLogin(ZabServer* srvr, const char* userid, const char* passwd, ZabUser* user) {
    Call c(srvr, XPORT_SERVER_LOGIN);
    c.out.login_user = user;
    // The request is not ended on the spot. The result is stored and Execute returns it before any
    // connection is opened, so an overlong id never reaches the server.
    if (!CopyId(c.body.server_login.userid, userid) || !CopyId(c.body.server_login.passwd, passwd))
        c.prepare_rc = ZABCS_FAILED;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUserAdd(ZabServer* srvr, ZabUser* user, ZabPasswdRC* passwd_rc) {
    Call c(srvr, XPORT_USER_ADD);
    c.body.user_add.user = user;
    // The same record is sent and later overwritten with what the server returns, which lets the
    // caller see the values as stored.
    c.out.user = user;
    c.out.passwd_rc = passwd_rc;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUserDelete(ZabServer* srvr, ZabUser* user) {
    Call c(srvr, XPORT_USER_DELETE);
    c.body.user_delete.user = user;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUserUpdate(ZabServer* srvr, ZabUser* user, const char* passwd, int new_pass,
                                ZabPasswdRC* passwd_rc) {
    Call c(srvr, XPORT_USER_UPDATE);
    ZabXPortReqUser& b = c.body.user_update;
    b.user = user;
    b.new_pass = static_cast<uint32_t>(new_pass);
    c.out.user = user;
    c.out.passwd_rc = passwd_rc;
    if (!CopyId(b.passwd, passwd)) c.prepare_rc = ZABCS_FAILED;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUserQuery(ZabServer* srvr, const char* usr, const char* grp, ZabAgid agid, ZabFid fid,
                               ZabUserQueryFunc row) {
    Call c(srvr, XPORT_USER_QUERY);
    ZabXPortReqIdQuery& b = c.body.user_query;
    b.usr = Text(usr);
    b.grp = Text(grp);
    b.agid = agid;
    b.fid = fid;
    c.cb.user_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientGroupQuery(ZabServer* srvr, const char* usr, const char* grp, ZabAgid agid, ZabFid fid,
                                ZabGroupQueryFunc row) {
    Call c(srvr, XPORT_GROUP_QUERY);
    ZabXPortReqIdQuery& b = c.body.group_query;
    b.usr = Text(usr);
    b.grp = Text(grp);
    b.agid = agid;
    b.fid = fid;
    c.cb.group_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientGroup(ZabServer* srvr, ZabXPortFunc func, ZabGroup* group) {
    if (!In(func, {XPORT_GROUP_ADD, XPORT_GROUP_DELETE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    // Only the added group comes back as a record. A deletion brings a new list of ids for the
    // handle instead, so the caller's group is not changed.
    if (func == XPORT_GROUP_ADD) {
        c.body.group_add.group = group;
        c.out.group = group;
    } else {
        c.body.group_delete.group = group;
    }
    return Execute(c);
}

ZabCS ZabXPORT_ClientGroupUpdate(ZabServer* srvr, ZabGroup* group, ZabId prev_owner_id) {
    Call c(srvr, XPORT_GROUP_UPDATE);
    c.body.group_update.group = group;
    c.body.group_update.prev_owner_id = prev_owner_id;
    c.out.group = group;
    return Execute(c);
}

ZabCS ZabXPORT_ClientGroupUser(ZabServer* srvr, ZabXPortFunc func, ZabGroup* group, ZabUser* user) {
    if (!In(func, {XPORT_GROUP_ADD_USER, XPORT_GROUP_DELETE_USER})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqGroup& b = func == XPORT_GROUP_ADD_USER ? c.body.group_add_user : c.body.group_delete_user;
    b.group = group;
    b.user = user;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolder(ZabServer* srvr, ZabXPortFunc func, ZabFolder* folder) {
    if (!In(func, {XPORT_FOLDER_ADD, XPORT_FOLDER_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    if (func == XPORT_FOLDER_ADD) {
        c.body.folder_add.folder = folder;
        // The caller's folder gets its id from the answer. An update knows the id already and
        // leaves the record alone.
        c.out.new_folder = folder;
    } else {
        c.body.folder_update.folder = folder;
    }
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderDelete(ZabServer* srvr, ZabFid fid) {
    Call c(srvr, XPORT_FOLDER_DELETE);
    c.body.folder_delete.fid = fid;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderQuery(ZabServer* srvr, const char* ids, const char* app_grp, const char* fold,
                                 ZabFolderQueryFunc row) {
    Call c(srvr, XPORT_FOLDER_QUERY);
    ZabXPortReqFolderQuery& b = c.body.folder_query;
    b.ids = Text(ids);
    b.app_grp = Text(app_grp);
    b.fold = Text(fold);
    c.cb.folder_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderQuery1(ZabServer* srvr, const char* ids, const char* app_grp, const char* fold,
                                  ZabFolderQueryType query_type, uint32_t* remaining,
                                  ZabFolderQueryFunc row) {
    Call c(srvr, XPORT_FOLDER_QUERY1);
    ZabXPortReqFolderQuery& b = c.body.folder_query1;
    b.ids = Text(ids);
    b.app_grp = Text(app_grp);
    b.fold = Text(fold);
    b.query_type = query_type;
    // Written when the rows have ended, so a query that fails leaves the caller's variable as it
    // was.
    c.out.remaining = remaining;
    c.cb.folder_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderGetInfo(ZabServer* srvr, ZabFid fid, const char* ids, ZabFolder** folder) {
    Call c(srvr, XPORT_FOLDER_GET_INFO);
    c.body.folder_get_info.fid = fid;
    c.body.folder_get_info.ids = Text(ids);
    // A folder that is delivered here belongs to the caller from then on.
    c.out.folder = folder;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderId(ZabServer* srvr, ZabXPortFunc func, ZabFolder* folder, ZabId id) {
    if (!In(func, {XPORT_FOLDER_ID_ADD, XPORT_FOLDER_ID_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqFolder& b = func == XPORT_FOLDER_ID_ADD ? c.body.folder_id_add : c.body.folder_id_update;
    b.folder = folder;
    b.id = id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderIdDelete(ZabServer* srvr, ZabFid fid, ZabId id) {
    Call c(srvr, XPORT_FOLDER_ID_DELETE);
    c.body.folder_id_delete.fid = fid;
    c.body.folder_id_delete.id = id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderIdQuery(ZabServer* srvr, ZabFid fid, ZabFolderIdQueryFunc row) {
    Call c(srvr, XPORT_FOLDER_ID_QUERY);
    c.body.folder_id_query.fid = fid;
    c.cb.folder_id_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderApplGroupAdd(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabAid aid,
                                        ZabIndex fld_num, ZabFolAgFld* flds) {
    Call c(srvr, XPORT_FOLDER_APPLGROUP_ADD);
    ZabXPortReqFolderApplGroup& b = c.body.folder_applgroup_add;
    b.fid = fid;
    b.agid = agid;
    b.aid = aid;
    b.fld_num = fld_num;
    b.flds = flds;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderApplGroupDelete(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabAid aid) {
    Call c(srvr, XPORT_FOLDER_APPLGROUP_DELETE);
    ZabXPortReqFolderApplGroup& b = c.body.folder_applgroup_delete;
    b.fid = fid;
    b.agid = agid;
    b.aid = aid;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFolderApplGroupUpdate(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabIndex fld_num,
                                           ZabFolAgFld* flds) {
    Call c(srvr, XPORT_FOLDER_APPLGROUP_UPDATE);
    // This form takes no application id, so that field of the body keeps its initial zero.
    ZabXPortReqFolderApplGroup& b = c.body.folder_applgroup_update;
    b.fid = fid;
    b.agid = agid;
    b.fld_num = fld_num;
    b.flds = flds;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroup(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, ZabSid sid) {
    if (!In(func, {XPORT_APPLGROUP_ADD, XPORT_APPLGROUP_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqApplGroup& b = func == XPORT_APPLGROUP_ADD ? c.body.applgroup_add : c.body.applgroup_update;
    b.appl_grp = appl_grp;
    b.sid = sid;
    // The answer to an addition gives the group its id and name; an update has nothing to write
    // back.
    if (func == XPORT_APPLGROUP_ADD) c.out.new_appl_grp = appl_grp;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroupDelete(ZabServer* srvr, ZabApplGroup* appl_grp) {
    Call c(srvr, XPORT_APPLGROUP_DELETE);
    c.body.applgroup_delete.appl_grp = appl_grp;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroupQuery(ZabServer* srvr, int get_all, const char* ids, const char* app_grp,
                                    ZabFid fid, ZabApplGroupQueryFunc row) {
    Call c(srvr, XPORT_APPLGROUP_QUERY);
    ZabXPortReqApplGroup& b = c.body.applgroup_query;
    b.get_all = static_cast<uint32_t>(get_all);
    b.ids = Text(ids);
    b.app_grp = Text(app_grp);
    b.fid = fid;
    c.cb.applgroup_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroupGetInfo(ZabServer* srvr, ZabAgid agid, const char* ids,
                                      ZabApplGroup** appl_grp) {
    Call c(srvr, XPORT_APPLGROUP_GET_INFO);
    c.body.applgroup_get_info.agid = agid;
    c.body.applgroup_get_info.ids = Text(ids);
    // On success the caller owns the record, because GiveOut takes it out of the response.
    c.out.appl_grp = appl_grp;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroupId(ZabServer* srvr, ZabXPortFunc func, ZabAgid agid, ZabIdApplGroup* id_info,
                                 ZabId id) {
    if (!In(func, {XPORT_APPLGROUP_ID_ADD, XPORT_APPLGROUP_ID_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqApplGroup& b =
        func == XPORT_APPLGROUP_ID_ADD ? c.body.applgroup_id_add : c.body.applgroup_id_update;
    b.agid = agid;
    b.id_info = id_info;
    b.id = id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroupIdDelete(ZabServer* srvr, ZabAgid agid, ZabId id) {
    Call c(srvr, XPORT_APPLGROUP_ID_DELETE);
    c.body.applgroup_id_delete.agid = agid;
    c.body.applgroup_id_delete.id = id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroupIdQuery(ZabServer* srvr, ZabAgid agid, ZabApplGroupIdQueryFunc row) {
    Call c(srvr, XPORT_APPLGROUP_ID_QUERY);
    c.body.applgroup_id_query.agid = agid;
    c.cb.applgroup_id_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroupIdGetInfo(ZabServer* srvr, ZabAgid agid, ZabId id, ZabIdApplGroup** id_info) {
    Call c(srvr, XPORT_APPLGROUP_ID_GET_INFO);
    c.body.applgroup_id_get_info.agid = agid;
    c.body.applgroup_id_get_info.id = id;
    c.out.appl_grp_id = id_info;
    return Execute(c);
}

ZabCS ZabXPORT_ClientAppl(ZabServer* srvr, ZabXPortFunc func, ZabAgid agid, ZabAppl* appl) {
    if (!In(func, {XPORT_APPL_ADD, XPORT_APPL_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqAppl& b = func == XPORT_APPL_ADD ? c.body.appl_add : c.body.appl_update;
    b.agid = agid;
    b.appl = appl;
    if (func == XPORT_APPL_ADD) c.out.new_appl = appl;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplDelete(ZabServer* srvr, ZabAgid agid, ZabAid aid) {
    Call c(srvr, XPORT_APPL_DELETE);
    c.body.appl_delete.agid = agid;
    c.body.appl_delete.aid = aid;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplId(ZabServer* srvr, ZabXPortFunc func, ZabAgid agid, ZabAid aid, ZabIdAppl* id_info,
                            ZabId id) {
    if (!In(func, {XPORT_APPL_ID_ADD, XPORT_APPL_ID_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqAppl& b = func == XPORT_APPL_ID_ADD ? c.body.appl_id_add : c.body.appl_id_update;
    b.agid = agid;
    b.aid = aid;
    b.id_info = id_info;
    b.id = id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplIdDelete(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id) {
    Call c(srvr, XPORT_APPL_ID_DELETE);
    ZabXPortReqAppl& b = c.body.appl_id_delete;
    b.agid = agid;
    b.aid = aid;
    b.id = id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplIdQuery(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabApplIdQueryFunc row) {
    Call c(srvr, XPORT_APPL_ID_QUERY);
    c.body.appl_id_query.agid = agid;
    c.body.appl_id_query.aid = aid;
    c.cb.appl_id_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplIdGetInfo(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl** id_info) {
    Call c(srvr, XPORT_APPL_ID_GET_INFO);
    ZabXPortReqAppl& b = c.body.appl_id_get_info;
    b.agid = agid;
    b.aid = aid;
    b.id = id;
    c.out.appl_id = id_info;
    return Execute(c);
}

ZabCS ZabXPORT_ClientStorageNode(ZabServer* srvr, ZabXPortFunc func, ZabStorageNode* snode, ZabSid sid) {
    if (!In(func, {XPORT_SNODE_ADD, XPORT_SNODE_DELETE, XPORT_SNODE_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqStorage& b = func == XPORT_SNODE_ADD      ? c.body.snode_add
                            : func == XPORT_SNODE_DELETE ? c.body.snode_delete
                                                         : c.body.snode_update;
    b.snode = snode;
    b.sid = sid;
    // Only an added node gets its id from the server, so the other two codes set no record to be
    // completed.
    if (func == XPORT_SNODE_ADD) c.out.new_snode = snode;
    return Execute(c);
}

ZabCS ZabXPORT_ClientStorageSet(ZabServer* srvr, ZabXPortFunc func, ZabStorageSet* sset) {
    if (!In(func, {XPORT_SSET_ADD, XPORT_SSET_DELETE, XPORT_SSET_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqStorage& b = func == XPORT_SSET_ADD      ? c.body.sset_add
                            : func == XPORT_SSET_DELETE ? c.body.sset_delete
                                                        : c.body.sset_update;
    b.sset = sset;
    if (func == XPORT_SSET_ADD) c.out.new_sset = sset;
    return Execute(c);
}

ZabCS ZabXPORT_ClientStorageSetQuery(ZabServer* srvr, ZabStorageSetQueryFunc row) {
    Call c(srvr, XPORT_SSET_QUERY);
    c.cb.sset_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientStorageSetGetInfo(ZabServer* srvr, ZabSid sid, ZabStorageSet** sset) {
    Call c(srvr, XPORT_SSET_GET_INFO);
    c.body.sset_get_info.sid = sid;
    c.out.sset = sset;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocAdd(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp,
                            ZabStorageNode* snode_pri, ZabStorageNode* snode_sec, ZabDocList* list,
                            ZabDocHandle* handle, ZabDateType seg_date, ZabCompressType comp_type,
                            ZabCompressType new_comp_type, ZabDataStoreFunc store) {
    if (!In(func, {XPORT_DOC_ADD, XPORT_DOC_ADD1, XPORT_DOC_ADD2})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    // The member is chosen by the code as asked; the upload path later looks for it in the same
    // way.
    ZabXPortReqDocAdd& b = DocAddBody(c.body, func);
    b.appl_grp = appl_grp;
    b.snode_pri = snode_pri;
    b.snode_sec = snode_sec;
    b.list = list;
    b.handle = handle;
    if (func == XPORT_DOC_ADD2) b.seg_date = seg_date;  // only 96 sends it
    b.comp_type = comp_type;
    b.new_comp_type = new_comp_type;
    // Marks the request that describes the document. The data requests after it start from a
    // cleared body and so do not have this mark.
    b.doc = 1;
    // Must agree with the callback below: SendUpload starts a data phase only with a function, and
    // the server has to know whether to expect one.
    b.is_func = store != nullptr ? 1 : 0;
    c.cb.store = store;
    // The caller's handle goes out with the request and is replaced by the server's under the two
    // later codes. XPORT_DOC_ADD returns none, so there it keeps its values.
    c.out.stored_hndl = handle;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocDelete(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc) {
    Call c(srvr, XPORT_DOC_DELETE);
    c.body.doc_delete.appl_grp = appl_grp;
    c.body.doc_delete.doc = doc;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocUpdate(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* orig_doc, ZabDoc* upd_doc) {
    Call c(srvr, XPORT_DOC_UPDATE);
    ZabXPortReqDoc& b = c.body.doc_update;
    b.appl_grp = appl_grp;
    b.doc = orig_doc;
    b.upd_doc = upd_doc;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocLoad(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, ZabDocList* doc_list,
                             ZabDocArray* doc_array, ZabSegment* seg, ZabLoad* load, uint32_t* rows) {
    if (!In(func, {XPORT_DOC_LOAD, XPORT_DOC_LOAD1})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqDocLoad& b = func == XPORT_DOC_LOAD ? c.body.doc_load : c.body.doc_load1;
    b.appl_grp = appl_grp;
    b.doc_list = doc_list;
    b.doc_array = doc_array;
    b.seg = seg;
    b.load = load;
    // The count is not known to the body yet. Execute fills this field from *rows just before it
    // clears the caller's variable.
    c.send_rows = &b.rows;
    // Needed when the code is lowered for an older server, since the array form and the list form
    // are not treated alike.
    c.has_doc_array = doc_array != nullptr;
    c.out.rows = rows;
    c.out.loaded_seg = seg;
    c.out.loaded = load;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocUnload(ZabServer* srvr, ZabApplGroup* appl_grp, ZabLoad* load, uint32_t* rows) {
    Call c(srvr, XPORT_DOC_UNLOAD);
    c.body.doc_unload.appl_grp = appl_grp;
    c.body.doc_unload.load = load;
    // Here the count only comes back: no body field is named for it, so the caller's starting
    // value is not sent.
    c.out.rows = rows;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocQuery(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, const char* sql,
                              ZabDBSeg* seg, ZabTextSearch* text_search, ZabAnnSearch* ann_search,
                              ZabSearchType search_type, ZabAnnType ann_type, uint32_t extra,
                              ZabDocQueryFunc row) {
    // Settled before the Call is made, because the choice of body below would take any unknown
    // code for XPORT_DOC_QUERY2.
    if (!IsDocQuery(func)) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqDocQuery& b = func == XPORT_DOC_QUERY    ? c.body.doc_query
                             : func == XPORT_DOC_QUERY1 ? c.body.doc_query1
                                                        : c.body.doc_query2;
    b.appl_grp = appl_grp;
    b.sql = Text(sql);
    b.seg = seg;
    b.text_search = text_search;
    b.ann_search = ann_search;
    b.search_type = search_type;
    b.ann_type = ann_type;
    // Not a part of the body. It is used on this side alone, when the decode target and its
    // duplicates are allocated.
    c.extra = extra;
    c.cb.doc_query = row;
    // The rows have no description of their own, so the group has to be at hand while they are
    // decoded.
    c.query_grp = appl_grp;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocGet(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, ZabAppl* appl,
                            ZabStorageNode* snode, ZabDoc* doc, ZabResHandle* res_hndl, ZabDocType doc_type,
                            ZabCompressType comp_type, ZabAnnType ann_type, ZabDataRetrieveFunc retrieve) {
    if (!In(func, {XPORT_DOC_GET, XPORT_DOC_GET1})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqDocGet& b = func == XPORT_DOC_GET ? c.body.doc_get : c.body.doc_get1;
    b.appl_grp = appl_grp;
    b.appl = appl;
    b.snode = snode;
    b.doc = doc;
    b.res_hndl = res_hndl;
    b.doc_type = doc_type;
    b.comp_type = comp_type;
    b.ann_type = ann_type;
    c.cb.retrieve = retrieve;
    // The document that was asked for also gets its annotation type, and where the code allows it
    // its location, with the end of the data.
    c.out.fetched_doc = doc;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocPrinterOptions(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, char** opts) {
    Call c(srvr, XPORT_DOC_PRINTER_OPTIONS);
    c.body.doc_printer_options.appl_grp = appl_grp;
    c.body.doc_printer_options.doc = doc;
    c.out.opts = opts;
    return Execute(c);
}

ZabCS ZabXPORT_ClientResGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode,
                            ZabCompressType comp_type, ZabResHandle* hndl, ZabDataRetrieveFunc retrieve) {
    Call c(srvr, XPORT_RES_GET);
    // Shares the data path of the documents but names no document to complete, so the closing
    // piece changes nothing on the caller's side.
    ZabXPortReqDocGet& b = c.body.res_get;
    b.appl_grp = appl_grp;
    b.snode = snode;
    b.comp_type = comp_type;
    b.res_hndl = hndl;
    c.cb.retrieve = retrieve;
    return Execute(c);
}

ZabCS ZabXPORT_ClientResHandleAdd(ZabServer* srvr, ZabResHandle* hndl) {
    Call c(srvr, XPORT_RES_HANDLE_ADD);
    c.body.res_handle_add.hndl = hndl;
    return Execute(c);
}

ZabCS ZabXPORT_ClientResHandleGetInfo(ZabServer* srvr, ZabAgid agid, ZabRid rid, ZabResHandle** hndl) {
    Call c(srvr, XPORT_RES_HANDLE_GET_INFO);
    c.body.res_handle_get_info.agid = agid;
    c.body.res_handle_get_info.rid = rid;
    c.out.res_hndl = hndl;
    return Execute(c);
}

ZabCS ZabXPORT_ClientResHandleQuery(ZabServer* srvr, ZabAgid agid, ZabResHandleQueryFunc row) {
    Call c(srvr, XPORT_RES_HANDLE_QUERY);
    c.body.res_handle_query.agid = agid;
    c.cb.res_handle_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientResGetId(ZabServer* srvr, ZabAgid agid, ZabRid* rid) {
    Call c(srvr, XPORT_RES_GET_ID);
    c.body.res_get_id.agid = agid;
    c.out.rid = rid;
    return Execute(c);
}

ZabCS ZabXPORT_ClientAnn(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, ZabDoc* doc,
                         ZabAnn* ann) {
    if (!In(func, {XPORT_ANN_ADD, XPORT_ANN_DELETE, XPORT_ANN_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqDoc& b = func == XPORT_ANN_ADD      ? c.body.ann_add
                        : func == XPORT_ANN_DELETE ? c.body.ann_delete
                                                   : c.body.ann_update;
    b.appl_grp = appl_grp;
    b.doc = doc;
    b.ann = ann;
    // Adding an annotation brings back its time stamp, which the server sets.
    if (func == XPORT_ANN_ADD) c.out.new_ann = ann;
    return Execute(c);
}

ZabCS ZabXPORT_ClientAnnQuery(ZabServer* srvr, ZabAgid agid, ZabDocHandle* doc_hndl, ZabAnnQueryFunc row) {
    Call c(srvr, XPORT_ANN_QUERY);
    ZabXPortReqRes& b = c.body.ann_query;
    b.agid = agid;
    b.doc_hndl = doc_hndl;
    // Tells the server which of the two answers is wanted, a row per annotation or just the
    // annotation type.
    b.func = row != nullptr ? 1 : 0;
    c.cb.ann_query = row;
    // Set in both cases, but written only when there is no row function.
    c.out.ann_doc_hndl = doc_hndl;
    return Execute(c);
}

ZabCS ZabXPORT_ClientNamedQuery(ZabServer* srvr, ZabXPortFunc func, ZabNamedQuery* named_q) {
    if (!In(func, {XPORT_NAMED_QUERY_ADD, XPORT_NAMED_QUERY_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    (func == XPORT_NAMED_QUERY_ADD ? c.body.named_query_add : c.body.named_query_update).named_q = named_q;
    return Execute(c);
}

ZabCS ZabXPORT_ClientNamedQueryDelete(ZabServer* srvr, ZabId uid, ZabFid fid, const char* name) {
    Call c(srvr, XPORT_NAMED_QUERY_DELETE);
    ZabXPortReqText& b = c.body.named_query_delete;
    b.uid = uid;
    b.fid = fid;
    b.name = Text(name);
    return Execute(c);
}

ZabCS ZabXPORT_ClientNamedQueryQuery(ZabServer* srvr, ZabFid fid, ZabNamedQueryQueryFunc row) {
    Call c(srvr, XPORT_NAMED_QUERY_QUERY);
    c.body.named_query_query.fid = fid;
    c.cb.named_query_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSegmentQuery(ZabServer* srvr, const char* sql, ZabSegmentQueryFunc row) {
    Call c(srvr, XPORT_SEGMENT_QUERY);
    c.body.segment_query.sql = Text(sql);
    c.cb.segment_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientPrinter(ZabServer* srvr, ZabXPortFunc func, ZabPrinter* prt) {
    if (!In(func, {XPORT_PRINTER_ADD, XPORT_PRINTER_DELETE, XPORT_PRINTER_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqPrinter& b = func == XPORT_PRINTER_ADD      ? c.body.printer_add
                            : func == XPORT_PRINTER_DELETE ? c.body.printer_delete
                                                           : c.body.printer_update;
    b.prt = prt;
    if (func == XPORT_PRINTER_ADD) c.out.new_prt = prt;
    return Execute(c);
}

ZabCS ZabXPORT_ClientPrinterQuery(ZabServer* srvr, ZabPrinterQueryFunc row) {
    Call c(srvr, XPORT_PRINTER_QUERY);
    c.cb.printer_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientPrinterOptions(ZabServer* srvr, ZabXPortFunc func, ZabPrinterOptions* opts) {
    if (!In(func, {XPORT_PRINTER_OPTIONS_ADD, XPORT_PRINTER_OPTIONS_DELETE, XPORT_PRINTER_OPTIONS_UPDATE}))
        return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqPrinter& b = func == XPORT_PRINTER_OPTIONS_ADD      ? c.body.printer_options_add
                            : func == XPORT_PRINTER_OPTIONS_DELETE ? c.body.printer_options_delete
                                                                   : c.body.printer_options_update;
    b.opts = opts;
    return Execute(c);
}

ZabCS ZabXPORT_ClientPrinterOptionsQuery(ZabServer* srvr, ZabPrinterOptionsQueryFunc row) {
    Call c(srvr, XPORT_PRINTER_OPTIONS_QUERY);
    c.cb.printer_options_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSystemUpdate(ZabServer* srvr, ZabSystem* system) {
    Call c(srvr, XPORT_SYSTEM_UPDATE);
    c.body.system_update.system = system;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSystemGetInfo(ZabServer* srvr, ZabSystem** system) {
    Call c(srvr, XPORT_SYSTEM_GET_INFO);
    c.out.system = system;
    return Execute(c);
}

ZabCS ZabXPORT_ClientGetCDid(ZabServer* srvr, ZabCDid* id) {
    Call c(srvr, XPORT_GET_CDID);
    c.out.cdid = id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientGetLoadId(ZabServer* srvr, ZabAgid agid, char* load_id) {
    Call c(srvr, XPORT_GET_LOAD_ID);
    c.body.get_load_id.agid = agid;
    // Filled with a copy of fixed size, so the caller's array must have the full length whatever
    // the id looks like.
    c.out.load_id = load_id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSMStore(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                             ZabStorageNode* snode_sec, ZabSMMask sm_mask, const char* name,
                             ZabCompressType comp_type, ZabCompressType new_comp_type, ZabDateType exp_date,
                             uint32_t* bytes_stored, ZabDataStoreFunc store) {
    Call c(srvr, XPORT_SM_STORE);
    ZabXPortReqSM& b = c.body.sm_store;
    b.appl_grp = appl_grp;
    b.snode_pri = snode_pri;
    b.snode_sec = snode_sec;
    b.sm_mask = sm_mask;
    b.name = Text(name);
    b.comp_type = comp_type;
    b.new_comp_type = new_comp_type;
    b.exp_date = exp_date;
    // Marks the header of the upload, as the same kind of field does for documents; the data
    // requests are sent without it.
    b.obj = 1;
    c.out.bytes_stored = bytes_stored;
    // May be null: the object is then stored without any bytes, as NextChunk reports the end at
    // once.
    c.cb.store = store;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSMRetrieve(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                                ZabStorageNode* snode_sec, ZabSMMask sm_mask, const char* name, uint32_t off,
                                uint32_t len, ZabDataRetrieveFunc retrieve) {
    Call c(srvr, XPORT_SM_RETRIEVE);
    ZabXPortReqSM& b = c.body.sm_retrieve;
    b.appl_grp = appl_grp;
    b.snode_pri = snode_pri;
    b.snode_sec = snode_sec;
    b.sm_mask = sm_mask;
    b.name = Text(name);
    b.off = off;
    b.len = len;
    c.cb.retrieve = retrieve;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSMUnload(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, ZabLoad* load) {
    Call c(srvr, XPORT_SM_UNLOAD);
    ZabXPortReqDocLoad& b = c.body.sm_unload;
    b.appl_grp = appl_grp;
    b.snode = snode;
    b.load = load;
    return Execute(c);
}

ZabCS ZabXPORT_ClientLoadAdd(ZabServer* srvr, ZabLoad* load) {
    Call c(srvr, XPORT_LOAD_ADD);
    c.body.load_add.load = load;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSysLogAdd(ZabServer* srvr, uint32_t msg_num, ZabIndex flds_num, ZabMsgField* flds,
                               ZabDocHandle* hndl, ZabCompressType comp_type, ZabDataStoreFunc store) {
    Call c(srvr, XPORT_SYSLOG_ADD);
    ZabXPortReqSysLog& b = c.body.syslog_add;
    b.msg_num = msg_num;
    b.flds_num = flds_num;
    b.flds = flds;
    b.hndl = hndl;
    b.comp_type = comp_type;
    // Marks the request with the message itself, as opposed to the data requests that may follow
    // with an attachment.
    b.msg = 1;
    b.is_func = store != nullptr ? 1 : 0;
    // Without a function the message goes out as one request and the answer is read next.
    c.cb.store = store;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocBulkProcess(ZabServer* srvr, ZabXPortFunc func, int recompress, ZabAnnType ann_type,
                                    ZabDocFunc next_doc, ZabHandleFunc handle, ZabDataRetrieveFunc retrieve) {
    if (!In(func, {XPORT_DOC_BULK_PROCESS, XPORT_DOC_BULK_PROCESS1})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqBulk& b = BulkBody(c.body, func);
    b.recompress = static_cast<uint32_t>(recompress);
    b.ann_type = ann_type;
    // Marks the opening request of the run; SendBulk sets 0 in the handle requests after it.
    b.call = 1;
    // Required, unlike the two functions below: SendAll refuses the request without it, while a
    // missing handle or data function only drops what arrives.
    c.cb.bulk_doc = next_doc;
    c.cb.handle = handle;
    c.cb.retrieve = retrieve;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocBulkPrint(ZabServer* srvr, ZabPrinter* prt, const char* options, const char* notes,
                                  ZabDocPrinterFunc next_doc) {
    Call c(srvr, XPORT_DOC_BULK_PRINT);
    ZabXPortReqBulk& b = c.body.doc_bulk_print;
    b.prt = prt;
    b.options = Text(options);
    b.notes = Text(notes);
    b.call = 1;
    // Printing happens on the server, so there is no function for handles or data; the answer only
    // closes the run.
    c.cb.bulk_print = next_doc;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSMQuery(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                             ZabStorageNode* snode_sec, ZabSMMask sm_mask, ZabDoc* doc, const char* name,
                             uint32_t off, uint32_t len, ZabDocLocation* location, char** info) {
    Call c(srvr, XPORT_SM_QUERY);
    ZabXPortReqSM& b = c.body.sm_query;
    b.appl_grp = appl_grp;
    b.snode_pri = snode_pri;
    b.snode_sec = snode_sec;
    b.sm_mask = sm_mask;
    b.doc = doc;
    b.name = Text(name);
    b.off = off;
    b.len = len;
    c.out.location = location;
    // A text that is delivered here belongs to the caller, as HandleResponse takes it out of the
    // response.
    c.out.info = info;
    return Execute(c);
}

ZabCS ZabXPORT_ClientDocBulkSearch(ZabServer* srvr, ZabTextSearch* text_search, ZabDocSearchFunc next_doc,
                                   ZabDocSearchFoundFunc found) {
    Call c(srvr, XPORT_DOC_BULK_SEARCH);
    ZabXPortReqBulk& b = c.body.doc_bulk_search;
    b.text_search = text_search;
    b.call = 1;
    c.cb.bulk_search = next_doc;
    c.cb.found = found;
    return Execute(c);
}

ZabCS ZabXPORT_ClientApplGroupMaint(ZabServer* srvr, ZabApplGroup* appl_grp, uint32_t mask,
                                    ZabDateType date) {
    Call c(srvr, XPORT_APPL_GROUP_MAINT);
    ZabXPortReqMaint& b = c.body.appl_group_maint;
    b.appl_grp = appl_grp;
    b.mask = mask;
    b.date = date;
    return Execute(c);
}

ZabCS ZabXPORT_ClientSegmentImport(ZabServer* srvr, ZabApplGroup* appl_grp, const char* table_name) {
    Call c(srvr, XPORT_SEGMENT_IMPORT);
    c.body.segment_import.appl_grp = appl_grp;
    c.body.segment_import.table_name = Text(table_name);
    return Execute(c);
}

ZabCS ZabXPORT_ClientSMMaint(ZabServer* srvr, ZabApplGroupList* ag_list, int all_appl_grps, uint32_t mask,
                             ZabDateType date, uint32_t min_percent, uint32_t max_percent,
                             uint32_t max_threshold) {
    Call c(srvr, XPORT_SM_MAINT);
    ZabXPortReqMaint& b = c.body.sm_maint;
    b.ag_list = ag_list;
    b.all_appl_grps = static_cast<uint32_t>(all_appl_grps);
    b.mask = mask;
    b.date = date;
    b.min_percent = min_percent;
    b.max_percent = max_percent;
    b.max_threshold = max_threshold;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUnifiedLogin(ZabServer* srvr, const char* userid, char* actual_userid,
                                  ZabServerUnifiedLoginClientFunc step) {
    Call c(srvr, XPORT_SERVER_UNIFIED_LOGIN);
    c.out.userid = actual_userid;
    c.cb.login_step = step;
    // Only the user id is checked for its length. The tokens that follow have a length of their
    // own and are sent as counted buffers.
    if (!CopyId(c.body.server_unified_login.userid, userid)) c.prepare_rc = ZABCS_FAILED;
    return Execute(c);
}

ZabCS ZabXPORT_ClientStringLength(ZabServer* srvr, const char* str, uint32_t* len) {
    Call c(srvr, XPORT_STRING_LENGTH);
    c.body.string_length.str = Text(str);
    c.out.len = len;
    return Execute(c);
}

ZabCS ZabXPORT_ClientFileGet(ZabServer* srvr, const char* file, ZabDataRetrieveFunc retrieve) {
    Call c(srvr, XPORT_FILE_GET);
    c.body.file_get.file = Text(file);
    c.cb.retrieve = retrieve;
    return Execute(c);
}

ZabCS ZabXPORT_ClientPrinterId(ZabServer* srvr, ZabXPortFunc func, ZabPrinter* prt, ZabUser* user,
                               ZabGroup* group) {
    if (!In(func, {XPORT_PRINTER_ID_ADD, XPORT_PRINTER_ID_DELETE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqPrinter& b = func == XPORT_PRINTER_ID_ADD ? c.body.printer_id_add : c.body.printer_id_delete;
    b.prt = prt;
    b.user = user;
    b.group = group;
    return Execute(c);
}

ZabCS ZabXPORT_ClientPrinterIdQuery(ZabServer* srvr, ZabPrinter* prt, ZabPrinterIdQueryFunc row) {
    Call c(srvr, XPORT_PRINTER_ID_QUERY);
    c.body.printer_id_query.prt = prt;
    c.cb.printer_id_query = row;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUserGroupGetId(ZabServer* srvr, int get_user_id, ZabId* id) {
    Call c(srvr, XPORT_USER_GROUP_GET_ID);
    c.body.user_group_get_id.get_user_id = static_cast<uint32_t>(get_user_id);
    c.out.id = id;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUserGroupId(ZabServer* srvr, ZabXPortFunc func, ZabUser* user, ZabUser* owner_user,
                                 ZabGroup* owner_group, ZabUsrGrpIdPerms perms) {
    if (!In(func, {XPORT_USER_GROUP_ID_ADD, XPORT_USER_GROUP_ID_UPDATE})) return ZABCS_LOGIC_ERROR;
    Call c(srvr, func);
    ZabXPortReqUserGroupId& b =
        func == XPORT_USER_GROUP_ID_ADD ? c.body.user_group_id_add : c.body.user_group_id_update;
    b.user = user;
    b.owner_user = owner_user;
    b.owner_group = owner_group;
    b.perms = perms;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUserGroupIdDelete(ZabServer* srvr, ZabUser* user, ZabUser* owner_user,
                                       ZabGroup* owner_group) {
    Call c(srvr, XPORT_USER_GROUP_ID_DELETE);
    ZabXPortReqUserGroupId& b = c.body.user_group_id_delete;
    b.user = user;
    b.owner_user = owner_user;
    b.owner_group = owner_group;
    return Execute(c);
}

ZabCS ZabXPORT_ClientUserGroupIdQuery(ZabServer* srvr, ZabId id, ZabUserGroupIdQueryFunc row) {
    Call c(srvr, XPORT_USER_GROUP_ID_QUERY);
    c.body.user_group_id_query.id = id;
    c.cb.user_group_id_query = row;
    return Execute(c);
}

// ---- The variadic form ----

ZabCS ZabXPORT_ClientRequestV(ZabServer* srvr, ZabXPortFunc func, va_list args) {
    // The copy is ended by its destructor on each of the many returns below.
    Args a(args);
    // Each case must name the entry point whose parameters match the list that callers pass for
    // the code. Forward derives the types to read from that signature, so changing a parameter
    // there changes what is read here.
    switch (func) {
        case XPORT_ACK:
        case XPORT_CANCEL:
        case XPORT_SERVER_LOGOFF:
        case XPORT_SERVER_DISCONNECT:
        case XPORT_INSTALL:
        case XPORT_INSTALL1:
        case XPORT_SERVER_SUPPORT:
            return ZabXPORT_ClientNoBody(srvr, func);
        case XPORT_VERSION:
            return Forward(a, ZabXPORT_ClientVersion, srvr);
        case XPORT_SERVER_LOGIN:
            return Forward(a, ZabXPORT_ClientLogin, srvr);
        case XPORT_USER_ADD:
            return Forward(a, ZabXPORT_ClientUserAdd, srvr);
        case XPORT_USER_DELETE:
            return Forward(a, ZabXPORT_ClientUserDelete, srvr);
        case XPORT_USER_UPDATE:
            return Forward(a, ZabXPORT_ClientUserUpdate, srvr);
        case XPORT_USER_QUERY:
            return Forward(a, ZabXPORT_ClientUserQuery, srvr);
        case XPORT_GROUP_QUERY:
            return Forward(a, ZabXPORT_ClientGroupQuery, srvr);
        case XPORT_GROUP_ADD:
        case XPORT_GROUP_DELETE:
            return Forward(a, ZabXPORT_ClientGroup, srvr, func);
        case XPORT_GROUP_UPDATE:
            return Forward(a, ZabXPORT_ClientGroupUpdate, srvr);
        case XPORT_GROUP_ADD_USER:
        case XPORT_GROUP_DELETE_USER:
            return Forward(a, ZabXPORT_ClientGroupUser, srvr, func);
        case XPORT_FOLDER_ADD:
        case XPORT_FOLDER_UPDATE:
            return Forward(a, ZabXPORT_ClientFolder, srvr, func);
        case XPORT_FOLDER_DELETE:
            return Forward(a, ZabXPORT_ClientFolderDelete, srvr);
        case XPORT_FOLDER_QUERY:
            return Forward(a, ZabXPORT_ClientFolderQuery, srvr);
        case XPORT_FOLDER_QUERY1:
            return Forward(a, ZabXPORT_ClientFolderQuery1, srvr);
        case XPORT_FOLDER_GET_INFO:
            return Forward(a, ZabXPORT_ClientFolderGetInfo, srvr);
        case XPORT_FOLDER_ID_ADD:
        case XPORT_FOLDER_ID_UPDATE:
            return Forward(a, ZabXPORT_ClientFolderId, srvr, func);
        case XPORT_FOLDER_ID_DELETE:
            return Forward(a, ZabXPORT_ClientFolderIdDelete, srvr);
        case XPORT_FOLDER_ID_QUERY:
            return Forward(a, ZabXPORT_ClientFolderIdQuery, srvr);
        case XPORT_FOLDER_APPLGROUP_ADD:
            return Forward(a, ZabXPORT_ClientFolderApplGroupAdd, srvr);
        case XPORT_FOLDER_APPLGROUP_DELETE:
            return Forward(a, ZabXPORT_ClientFolderApplGroupDelete, srvr);
        case XPORT_FOLDER_APPLGROUP_UPDATE:
            return Forward(a, ZabXPORT_ClientFolderApplGroupUpdate, srvr);
        case XPORT_APPLGROUP_ADD:
        case XPORT_APPLGROUP_UPDATE:
            return Forward(a, ZabXPORT_ClientApplGroup, srvr, func);
        case XPORT_APPLGROUP_DELETE:
            return Forward(a, ZabXPORT_ClientApplGroupDelete, srvr);
        case XPORT_APPLGROUP_QUERY:
            return Forward(a, ZabXPORT_ClientApplGroupQuery, srvr);
        case XPORT_APPLGROUP_GET_INFO:
            return Forward(a, ZabXPORT_ClientApplGroupGetInfo, srvr);
        case XPORT_APPLGROUP_ID_ADD:
        case XPORT_APPLGROUP_ID_UPDATE:
            return Forward(a, ZabXPORT_ClientApplGroupId, srvr, func);
        case XPORT_APPLGROUP_ID_DELETE:
            return Forward(a, ZabXPORT_ClientApplGroupIdDelete, srvr);
        case XPORT_APPLGROUP_ID_QUERY:
            return Forward(a, ZabXPORT_ClientApplGroupIdQuery, srvr);
        case XPORT_APPLGROUP_ID_GET_INFO:
            return Forward(a, ZabXPORT_ClientApplGroupIdGetInfo, srvr);
        case XPORT_APPL_ADD:
        case XPORT_APPL_UPDATE:
            return Forward(a, ZabXPORT_ClientAppl, srvr, func);
        case XPORT_APPL_DELETE:
            return Forward(a, ZabXPORT_ClientApplDelete, srvr);
        case XPORT_APPL_ID_ADD:
        case XPORT_APPL_ID_UPDATE:
            return Forward(a, ZabXPORT_ClientApplId, srvr, func);
        case XPORT_APPL_ID_DELETE:
            return Forward(a, ZabXPORT_ClientApplIdDelete, srvr);
        case XPORT_APPL_ID_QUERY:
            return Forward(a, ZabXPORT_ClientApplIdQuery, srvr);
        case XPORT_APPL_ID_GET_INFO:
            return Forward(a, ZabXPORT_ClientApplIdGetInfo, srvr);
        case XPORT_SNODE_ADD:
        case XPORT_SNODE_DELETE:
        case XPORT_SNODE_UPDATE:
            return Forward(a, ZabXPORT_ClientStorageNode, srvr, func);
        case XPORT_SSET_ADD:
        case XPORT_SSET_DELETE:
        case XPORT_SSET_UPDATE:
            return Forward(a, ZabXPORT_ClientStorageSet, srvr, func);
        case XPORT_SSET_QUERY:
            return Forward(a, ZabXPORT_ClientStorageSetQuery, srvr);
        case XPORT_SSET_GET_INFO:
            return Forward(a, ZabXPORT_ClientStorageSetGetInfo, srvr);
        case XPORT_DOC_ADD:
        case XPORT_DOC_ADD1: {
            // The list of 54 and 95 has no segment date.
            std::tuple<ZabApplGroup*, ZabStorageNode*, ZabStorageNode*, ZabDocList*, ZabDocHandle*,
                       ZabCompressType, ZabCompressType, ZabDataStoreFunc>
                v{a.Get<ZabApplGroup*>(),   a.Get<ZabStorageNode*>(), a.Get<ZabStorageNode*>(),
                  a.Get<ZabDocList*>(),     a.Get<ZabDocHandle*>(),   a.Get<ZabCompressType>(),
                  a.Get<ZabCompressType>(), a.Get<ZabDataStoreFunc>()};
            // The braces above fix the reading order; as plain arguments of this call the reads
            // could happen in any order. The date is filled with 0, and the entry point does not
            // store it for these two codes.
            return ZabXPORT_ClientDocAdd(srvr, func, std::get<0>(v), std::get<1>(v), std::get<2>(v),
                                         std::get<3>(v), std::get<4>(v), 0, std::get<5>(v), std::get<6>(v),
                                         std::get<7>(v));
        }
        case XPORT_DOC_ADD2:
            // This code has the segment date in its list, so the list matches the entry point as
            // it stands.
            return Forward(a, ZabXPORT_ClientDocAdd, srvr, func);
        case XPORT_DOC_DELETE:
            return Forward(a, ZabXPORT_ClientDocDelete, srvr);
        case XPORT_DOC_UPDATE:
            return Forward(a, ZabXPORT_ClientDocUpdate, srvr);
        case XPORT_DOC_LOAD:
        case XPORT_DOC_LOAD1:
            return Forward(a, ZabXPORT_ClientDocLoad, srvr, func);
        case XPORT_DOC_UNLOAD:
            return Forward(a, ZabXPORT_ClientDocUnload, srvr);
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2:
            return Forward(a, ZabXPORT_ClientDocQuery, srvr, func);
        case XPORT_DOC_GET:
        case XPORT_DOC_GET1:
            return Forward(a, ZabXPORT_ClientDocGet, srvr, func);
        case XPORT_DOC_PRINTER_OPTIONS:
            return Forward(a, ZabXPORT_ClientDocPrinterOptions, srvr);
        case XPORT_RES_GET:
            return Forward(a, ZabXPORT_ClientResGet, srvr);
        case XPORT_RES_HANDLE_ADD:
            return Forward(a, ZabXPORT_ClientResHandleAdd, srvr);
        case XPORT_RES_HANDLE_GET_INFO:
            return Forward(a, ZabXPORT_ClientResHandleGetInfo, srvr);
        case XPORT_RES_HANDLE_QUERY:
            return Forward(a, ZabXPORT_ClientResHandleQuery, srvr);
        case XPORT_RES_GET_ID:
            return Forward(a, ZabXPORT_ClientResGetId, srvr);
        case XPORT_ANN_ADD:
        case XPORT_ANN_DELETE:
        case XPORT_ANN_UPDATE:
            return Forward(a, ZabXPORT_ClientAnn, srvr, func);
        case XPORT_ANN_QUERY:
            return Forward(a, ZabXPORT_ClientAnnQuery, srvr);
        case XPORT_NAMED_QUERY_ADD:
        case XPORT_NAMED_QUERY_UPDATE:
            return Forward(a, ZabXPORT_ClientNamedQuery, srvr, func);
        case XPORT_NAMED_QUERY_DELETE:
            return Forward(a, ZabXPORT_ClientNamedQueryDelete, srvr);
        case XPORT_NAMED_QUERY_QUERY:
            return Forward(a, ZabXPORT_ClientNamedQueryQuery, srvr);
        case XPORT_SEGMENT_QUERY:
            return Forward(a, ZabXPORT_ClientSegmentQuery, srvr);
        case XPORT_PRINTER_ADD:
        case XPORT_PRINTER_DELETE:
        case XPORT_PRINTER_UPDATE:
            return Forward(a, ZabXPORT_ClientPrinter, srvr, func);
        case XPORT_PRINTER_QUERY:
            return Forward(a, ZabXPORT_ClientPrinterQuery, srvr);
        case XPORT_PRINTER_OPTIONS_ADD:
        case XPORT_PRINTER_OPTIONS_DELETE:
        case XPORT_PRINTER_OPTIONS_UPDATE:
            return Forward(a, ZabXPORT_ClientPrinterOptions, srvr, func);
        case XPORT_PRINTER_OPTIONS_QUERY:
            return Forward(a, ZabXPORT_ClientPrinterOptionsQuery, srvr);
        case XPORT_SYSTEM_UPDATE:
            return Forward(a, ZabXPORT_ClientSystemUpdate, srvr);
        case XPORT_SYSTEM_GET_INFO:
            return Forward(a, ZabXPORT_ClientSystemGetInfo, srvr);
        case XPORT_GET_CDID:
            return Forward(a, ZabXPORT_ClientGetCDid, srvr);
        case XPORT_GET_LOAD_ID:
            return Forward(a, ZabXPORT_ClientGetLoadId, srvr);
        case XPORT_SM_STORE:
            return Forward(a, ZabXPORT_ClientSMStore, srvr);
        case XPORT_SM_RETRIEVE:
            return Forward(a, ZabXPORT_ClientSMRetrieve, srvr);
        case XPORT_SM_UNLOAD:
            return Forward(a, ZabXPORT_ClientSMUnload, srvr);
        case XPORT_LOAD_ADD:
            return Forward(a, ZabXPORT_ClientLoadAdd, srvr);
        case XPORT_SYSLOG_ADD:
            return Forward(a, ZabXPORT_ClientSysLogAdd, srvr);
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PROCESS1:
            return Forward(a, ZabXPORT_ClientDocBulkProcess, srvr, func);
        case XPORT_DOC_BULK_PRINT:
            return Forward(a, ZabXPORT_ClientDocBulkPrint, srvr);
        case XPORT_SM_QUERY:
            return Forward(a, ZabXPORT_ClientSMQuery, srvr);
        case XPORT_DOC_BULK_SEARCH:
            return Forward(a, ZabXPORT_ClientDocBulkSearch, srvr);
        case XPORT_APPL_GROUP_MAINT:
            return Forward(a, ZabXPORT_ClientApplGroupMaint, srvr);
        case XPORT_SEGMENT_IMPORT:
            return Forward(a, ZabXPORT_ClientSegmentImport, srvr);
        case XPORT_SM_MAINT:
            return Forward(a, ZabXPORT_ClientSMMaint, srvr);
        case XPORT_SERVER_UNIFIED_LOGIN:
            return Forward(a, ZabXPORT_ClientUnifiedLogin, srvr);
        case XPORT_STRING_LENGTH:
            return Forward(a, ZabXPORT_ClientStringLength, srvr);
        case XPORT_FILE_GET:
            return Forward(a, ZabXPORT_ClientFileGet, srvr);
        case XPORT_PRINTER_ID_ADD:
        case XPORT_PRINTER_ID_DELETE:
            return Forward(a, ZabXPORT_ClientPrinterId, srvr, func);
        case XPORT_PRINTER_ID_QUERY:
            return Forward(a, ZabXPORT_ClientPrinterIdQuery, srvr);
        case XPORT_USER_GROUP_GET_ID:
            return Forward(a, ZabXPORT_ClientUserGroupGetId, srvr);
        case XPORT_USER_GROUP_ID_ADD:
        case XPORT_USER_GROUP_ID_UPDATE:
            return Forward(a, ZabXPORT_ClientUserGroupId, srvr, func);
        case XPORT_USER_GROUP_ID_DELETE:
            return Forward(a, ZabXPORT_ClientUserGroupIdDelete, srvr);
        case XPORT_USER_GROUP_ID_QUERY:
            return Forward(a, ZabXPORT_ClientUserGroupIdQuery, srvr);
    }
    // A code outside the protocol: nothing to take; the send refuses it.
    return ExecuteBare(srvr, func);
}

ZabCS ZabXPORT_ClientRequest(ZabServer* srvr, ZabXPortFunc func, ...) {
    va_list ap;
    va_start(ap, func);
    // Reads through a copy of the list, so ap is still ours to end.
    const ZabCS rc = ZabXPORT_ClientRequestV(srvr, func, ap);
    va_end(ap);
    return rc;
}

ZabCS ZabXPORT_ClientCancel(ZabServer* srvr) {
    // Nothing to stop over a connection: a local handle has none, so this counts as success.
    if (srvr == nullptr || srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL) return ZABCS_OKAY;
    // Before the mutex pointer is loaded on the next line; the thread that closes the connection
    // looks in the opposite order. The busy flag is not asked for, since the running request holds
    // it for as long as there is something to cancel.
    Announce(srvr);
    if (void* mutex = CancelMutex(srvr).load(); mutex != nullptr) {
        // Without a mutex the connection cannot be reached safely; the request still notices the
        // handle's cancel mark at its next check.
        Locked lock(mutex);
        // Read under the lock: a close that got the mutex first has taken the stream off the
        // handle by now.
        if (ZabXDR* xdrs = srvr->con_info.u.net.pri_clnt; xdrs != nullptr) {
            ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
            // The module's handle is null before the connect has stored it and after a disconnect.
            // In both cases there is no transfer to stop.
            if (st->com_pri != nullptr && st->funcs.cancel != nullptr) st->funcs.cancel(st->com_pri);
        }
    }
    // The lock was released at the end of the block above. Withdrawing while holding it would let
    // the closing thread destroy a locked mutex.
    Withdraw(srvr);
    return ZABCS_OKAY;
}

ZabCS ZabXPORTP_CancelRequest(ZabServer* srvr, ZabXDR* xdrs, int* terminate, ZabApplGroup* appl_grp) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    // Tells a conversion error from a lost connection as StreamFailure does, but without the
    // time-out, which has its own handling below.
    auto failure = [&] { return xdrs->pri.hndl_rc != ZABICONV_OKAY ? ZABCS_CONVERTER : ZABCS_CONNECT; };
    ZabXPortRequest req{};
    ZabXPORTP_InitRequest(&req, 1, srvr, XPORT_CANCEL, 0, 0, 0);
    // The cancel runs under an id of its own, so the answers to the cancelled request lie under
    // older ids and can be passed over.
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
    // Without a watch, or with one that has already fired, no further idle limit can be applied.
    // Both are treated alike: failures are then reported as stream failures.
    const bool fired_before = watch == nullptr || watch->fired;
    if (!fired_before) {
        watch->ticks = 0;
        // The limit can only become tighter. With 300 for the request and 60 for the cancel, 60
        // holds; with 30 for the request, 30 stays.
        watch->limit = std::min<int>(
            watch->limit,
            static_cast<int>(Setting(ZABXPORT_CANCEL_IDLE_ENV, ZABXPORT_CANCEL_IDLE_DEFAULT, 86400)));
    }
    // Giving up is still a successful cancel for the caller. The unread rest would confuse the
    // next request, so the connection has to be closed.
    auto bounded = [&] {
        if (terminate != nullptr) *terminate = 1;
        return ZABCS_CANCEL;
    };
    // A read that failed because the limit ran out during this exchange counts as giving up. Any
    // other failure is one of the stream.
    auto read_failure = [&] { return !fired_before && watch->fired ? bounded() : failure(); };
    // A negative result means that the allowance was used up while older messages were skipped,
    // and 0 that the read failed.
    if (const int skipped = ZabXPORTP_XDRSkipRecordBounded(xdrs, &budget); skipped <= 0)
        return skipped < 0 ? bounded() : read_failure();
    // Responses may still come before the one that answers the cancel. They are decoded and
    // released so that the stream stays in step, and no callback sees them.
    for (;;) {
        ZabXPortResponse resp;
        ZabXPORTP_InitResponse(&resp);
        xdrs->x_op = ZABXDR_OP_DECODE;
        ok = ZabXPORTP_XDRResponseHeader(xdrs, &resp);
        if (ok) {
            // Whatever still comes is passed over, each response decoded by its own code; document
            // rows by the query's group.
            if (IsDocQuery(resp.func)) DocRows(resp.parms, resp.func).appl_grp = appl_grp;
            ok = ZabXPORTP_XDRResponseBody(xdrs, &resp);
        }
        xdrs->x_op = ZABXDR_OP_FREE;
        if (!ok) {
            FreeResponse(&resp);
            return read_failure();
        }
        const bool answer = resp.func == XPORT_CANCEL;
        // Only ever set and never cleared, because the caller passes in its own earlier decision
        // to close.
        if (answer && (resp.flags & ZABXPORT_RESP_FLAG_CLOSE) != 0 && terminate != nullptr) *terminate = 1;
        FreeResponse(&resp);
        if (answer) return ZABCS_CANCEL;
        // The allowance is shared with the skipping above. With 3 left at this point, three
        // foreign responses are passed over and the fourth makes the exchange give up.
        if (budget == 0) return bounded();
        --budget;
    }
}
