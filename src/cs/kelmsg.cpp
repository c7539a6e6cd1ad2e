// The server message logger: packing the typed fields of a message, formatting its text, the hook
// or standard error, the system-log store of a local server or the system-log request of a remote
// one, the log exit command and the console; and the process-wide logger state.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kelcfg.h"
#include "kelcsp.h"
#include "keldate.h"
#include "kelmsgs.h"
#include "kelpriv.h"
#include "kelxdrcs.h"

// Turns a message row and its field values into finished text, then sends it where the row's
// location bits and severity call for. The variadic entries pack their arguments into fields and
// meet in ZabMsg, which formats, calls the hook, stores and falls back to the console. A local
// library server is served by StoreLocal, a remote one by ZabCS_SysLogAdd, which sends a request
// instead of entering ZabMsg again. StoreLocal needs the group that ZabMsg_Init puts in g_logger
// and ZabMsg_Term releases. While a document is being added, a guard flag on the library server
// diverts messages raised by that same store to the console and the exit command, which ends the
// recursion.
extern char** environ;

namespace {

// The logger state: loaded by the outermost request start of a local server, released by its end.
// Only local requests touch it, and they run one at a time in a process.
struct LoggerState {
    ZabApplGroup* appl_grp = nullptr;  // the "System Log" group, or null
    ZabStorageSet* sset = nullptr;     // its storage set, or null
    ZabCompressType comp_type = 0;     // compression of stored messages
    // True once a load has been tried, even if it found no group or failed; appl_grp tells whether
    // a store is possible.
    bool loaded = false;
};
LoggerState g_logger;

// Log-exit children not reaped yet.
std::mutex g_children_lock;
// Guarded by g_children_lock. A pid stays here until waitpid reaps it or reports an error other
// than an interruption.
std::vector<pid_t> g_children;

// A condition, not a bare name: the operator and quotes are part of the text handed to both group
// lookups in ZabCS_MsgInit.
constexpr const char kSysLogGroup[] = "= 'System Log'";

// Text of a field position for the inserts and the exit: 'S' its string, any other its text.
const char* FieldText(const ZabMsgField& f) {
    // A null string argument becomes an empty insert, so the formatter and the exit are not handed
    // a null pointer from a field.
    if (f.type == ZAB_FIELD_TYPE_STRING) return f.str != nullptr ? f.str : "";
    return f.not_str;
}

// Control characters (and DEL) become \xNN, so a message cannot forge console or exit lines.
std::string Escape(const char* text) {
    std::string out;
    // Reading as unsigned char matters: with a signed char, bytes from 0x80 up would be negative,
    // pass the test below 0x20 and be escaped. As it is they go through unchanged.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            // Four characters and the terminator: a newline, 0x0A, becomes a backslash followed by
            // x0A.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// The values a stored message, the console line and the exit show.
struct MsgValues {
    // The defaults stand for a message without a library server. ZabMsg replaces the instance when
    // a non-empty name is known, and PrepareValues fills in the rest.
    std::string instance = "ARCHIVE";
    char time_text[ZABDATE_STRING_SIZE] = "N/A";
    int64_t time_value = 0;
    char num_text[16] = "";
    char log_id_text[24] = "";
    ZabMsgLogId log_id = 0;
    std::string userid = "KELMSG";
    std::string acct;
    char severity[2] = "";
    int16_t num = 0;
};

// Leaves v.instance alone, because ZabMsg has already set it. With a null lib the log id stays 0,
// the user id KELMSG and the account empty.
void PrepareValues(ZabServer* lib, const ZabMessage& msg, MsgValues& v) {
    v.time_value = ZabDate_GetCurrent('Z');
    // A failed clock read or conversion leaves N/A in the text, also overwriting anything a failed
    // conversion may have put there.
    if (v.time_value < 0 || ZabDate_DateToString(v.time_text, v.time_value, nullptr, 'Z') == nullptr) {
        std::snprintf(v.time_text, sizeof v.time_text, "N/A");
    }
    v.num = msg.num;
    std::snprintf(v.num_text, sizeof v.num_text, "%hd", msg.num);
    if (lib != nullptr) {
        v.log_id = lib->msg_info.log_id;
        // strnlen bounds the read by the array size, so a user id that fills its array without a
        // terminator is still copied correctly.
        v.userid.assign(lib->msg_info.userid, strnlen(lib->msg_info.userid, sizeof lib->msg_info.userid));
        v.acct.assign(lib->msg_info.acct_info,
                      strnlen(lib->msg_info.acct_info, sizeof lib->msg_info.acct_info));
    }
    std::snprintf(v.log_id_text, sizeof v.log_id_text, "%ld", static_cast<long>(v.log_id));
    v.severity[0] = static_cast<char>(msg.severity);
    v.severity[1] = '\0';
}

// An empty environment variable counts as unset. The pointer may refer to the environment itself,
// so callers must neither free nor change it.
const char* ConsolePath() {
    const char* path = std::getenv(ZABCS_MSG_CONSOLE_ENV);
    return path != nullptr && *path != '\0' ? path : ZABCS_MSG_CONSOLE_DEFAULT;
}

// One line on the console; a console that cannot be opened is skipped.
void ZabMSGP_Console(const MsgValues& v, const char* text) {
    // Without O_CREAT a missing path is not created. O_NOCTTY keeps a terminal opened here from
    // becoming the controlling terminal, and O_CLOEXEC keeps the descriptor out of spawned exit
    // commands.
    const int fd = open(ConsolePath(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    std::string line = "kelsockd (" + Escape(v.instance.c_str()) + "): " + v.time_text + " " + v.log_id_text +
                       " " + Escape(v.userid.c_str()) + " " + Escape(v.acct.c_str()) + " " +
                       Escape(v.severity) + " " + v.num_text + " " + Escape(text) + "\n";
    const char* p = line.data();
    size_t left = line.size();
    // write may accept only part of the line, so the loop moves on by what was taken. An
    // interrupted call is repeated; any other error, or a zero result, drops the rest of the line.
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
}

// With block set, waits for each listed child in turn while holding the lock, so a thread that has
// just spawned an exit command waits to record its pid until this is done.
void ReapChildren(bool block) {
    std::lock_guard<std::mutex> lock(g_children_lock);
    auto done = [block](pid_t pid) {
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        // With WNOHANG a result of 0 means the child is still running, so its pid is kept. A pid
        // means it was reaped, and -1, for instance when it is not a child of this process, drops
        // the entry too.
        return r != 0;  // reaped, or no longer ours
    };
    g_children.erase(std::remove_if(g_children.begin(), g_children.end(), done), g_children.end());
}

// Starts the log exit command with the message as its arguments and does not wait for it; it runs
// with the ids in force (never raised) and file-creation mask 077. 0, or 6 when it cannot start.
ZabCS ZabMSGP_KelLog(const MsgValues& v, const char* text) {
    // Clearing finished children before each new start keeps zombies from piling up in a process
    // that logs many messages.
    ReapChildren(false);
    char path[4096];
    if (ZabCSP_GetPorts().command_path(KELYB_KELLOG, path, sizeof path) == 0) return ZABCS_FAILED;
    // These strings own the bytes that argv points into, so they must outlive the spawn call. The
    // order is the argument order the exit command receives, with the path as argument zero.
    std::string args[] = {path,
                          Escape(v.instance.c_str()),
                          v.time_text,
                          v.log_id_text,
                          Escape(v.userid.c_str()),
                          Escape(v.acct.c_str()),
                          Escape(v.severity),
                          v.num_text,
                          Escape(text)};
    // One slot more than there are strings: nine arguments need ten pointers, the last being the
    // null that ends the list.
    char* argv[std::size(args) + 1];
    for (size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
    argv[std::size(args)] = nullptr;
    // posix_spawn cannot set the child's mask: the parent's is 077 during local requests already,
    // and is swapped only around the spawn otherwise.
    const mode_t old_mask = umask(077);
    pid_t pid = 0;
    // A failed exec is reported here: the spawn then fails and its child is already gone.
    const int err = posix_spawn(&pid, path, nullptr, nullptr, argv, environ);
    // The mask belongs to the whole process, so it is put back at once, before the spawn result is
    // examined and any return is taken.
    if (old_mask != 077) umask(old_mask);
    if (err != 0) return ZABCS_FAILED;
    std::lock_guard<std::mutex> lock(g_children_lock);
    // Only a successful spawn gets here, so the list holds no pid of a command that failed to
    // start.
    g_children.push_back(pid);
    return ZABCS_OKAY;
}

// A private copy of the kept storage set for a store whose data comes from a callback: the nodes'
// object-server handles are copied too and owned by the copy. Null when out of memory.
ZabStorageSet* ZabMSGP_CopyStorageSet(const ZabStorageSet* sset) {
    auto* copy = static_cast<ZabStorageSet*>(std::malloc(sizeof(ZabStorageSet)));
    if (copy == nullptr) return nullptr;
    *copy = *sset;
    // The structure assignment copied the source's node pointer. Clearing it keeps the two sets
    // from sharing one array, and node_num stays 0 until the copy has an array of its own.
    copy->nodes = nullptr;
    copy->node_num = 0;
    if (sset->nodes != nullptr && sset->node_num > 0) {
        copy->nodes = static_cast<ZabStorageNode*>(std::calloc(sset->node_num, sizeof(ZabStorageNode)));
        if (copy->nodes == nullptr) {
            std::free(copy);
            return nullptr;
        }
        copy->node_num = sset->node_num;
        // Clears the handle in each node before any handle is duplicated. If the allocation for
        // node 1 of 3 then fails, sset_free sees the copy's own handle in node 0 and null in the
        // others, never one that belongs to the source.
        for (ZabIndex i = 0; i < sset->node_num; ++i) {
            copy->nodes[i] = sset->nodes[i];
            copy->nodes[i].srvr = nullptr;
        }
        for (ZabIndex i = 0; i < sset->node_num; ++i) {
            if (sset->nodes[i].srvr == nullptr) continue;
            auto* s = static_cast<ZabServer*>(std::malloc(sizeof(ZabServer)));
            if (s == nullptr) {
                ZabCSP_GetPorts().sset_free(copy);
                return nullptr;
            }
            *s = *sset->nodes[i].srvr;
            // The duplicate belongs to this set even if the original handle was marked as owned by
            // a caller, so the mark must not be carried over.
            s->con_info.flags1 &= ~ZAB_FLAGS1_CALLER_OWNED;
            copy->nodes[i].srvr = s;
        }
    }
    return copy;
}

// Stores the message as a system-log document of a local library server.
ZabCS StoreLocal(ZabServer* lib, const ZabMessage& msg, const MsgValues& v, const char* text,
                 ZabDocHandle* hndl, int comp_type, ZabDataStoreFunc func) {
    // The logger state belongs to the thread whose local request runs; a message raised outside a
    // request waits for it.
    ZabCSP_LocalLock();
    // Releases the lock on each return path below. Being declared before the other locals with
    // destructors, it is destroyed after them.
    struct Unlock {
        ~Unlock() { ZabCSP_LocalUnlock(); }
    } unlock;
    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    ZabApplGroup* grp = g_logger.appl_grp;
    // No group means nothing was loaded or the lookup found none. The failure goes back to ZabMsg
    // as the store result.
    if (grp == nullptr) return ZABCS_FAILED;
    // A message the mask leaves out counts as a success, not an error. A null system means no
    // filtering. ZabMsg tests the exit mask separately, so the exit command can still run for a
    // message that is not stored.
    if (lib->system != nullptr && (lib->system->syslog_mask & msg.mask) == 0) return ZABCS_OKAY;

    ZabDocHandle hcopy{};
    if (hndl != nullptr) {
        // The annotation setting is changed on a copy, so the caller's handle keeps its own value.
        hcopy = *hndl;
        hcopy.annot = grp->ann_type == 'Y' ? 'N' : 'U';
    }
    ZabStorageSet* sset = g_logger.sset;
    ZabStorageSet* own = nullptr;
    if (func != nullptr && sset != nullptr) {
        own = ZabMSGP_CopyStorageSet(sset);
        if (own == nullptr) return ZABCS_MEMORY;
        sset = own;
    }

    std::string userid = v.userid;
    // Field index 1 of the group is the user id, matching values[1] below. Its case rule is
    // applied here so the stored value agrees with the field: with 'L' the default KELMSG is
    // stored as kelmsg.
    if (grp->flds != nullptr && grp->flds_num >= 2) {
        const ZabFieldStringCase s_case = grp->flds[1].info.str.s_case;
        if (s_case == 'L' || s_case == 'U') {
            for (char& c : userid) {
                c = static_cast<char>(s_case == 'L' ? std::tolower(static_cast<unsigned char>(c))
                                                    : std::toupper(static_cast<unsigned char>(c)));
            }
        }
    }
    std::string stored(text, strnlen(text, ZABCS_MSG_STORED_TEXT_MAX));
    std::string severity = v.severity;
    // A document handle takes precedence over a callback: 'A' for a handle, 'T' for callback data
    // alone, 'N' for neither.
    std::string attach = hndl != nullptr ? "A" : func != nullptr ? "T" : "N";
    std::string acct = v.acct;
    // The positions must follow the field order of the log group. The string entries point into
    // the locals above, which therefore have to live until doc_add returns.
    ZabField values[8];
    values[0].i = static_cast<int32_t>(v.time_value);
    values[1].str = userid.data();
    values[2].str = severity.data();
    values[3].n = v.num;
    values[4].str = stored.data();
    values[5].str = attach.data();
    values[6].i = v.log_id;
    values[7].str = acct.data();

    // Set only around doc_add. A message raised inside it for this library server finds the flag
    // in ZabMsg and skips the store; without it a failing store could log its own failure without
    // end.
    lib->con_info.flags1 |= ZAB_FLAGS1_MSG_GUARD1;
    const ZabCS rc = ports.doc_add(lib, grp, sset, values, hndl != nullptr ? &hcopy : nullptr,
                                   static_cast<ZabCompressType>(comp_type), g_logger.comp_type, func);
    lib->con_info.flags1 &= ~ZAB_FLAGS1_MSG_GUARD1;
    // The private copy is released whether or not the store succeeded; the kept set in g_logger is
    // untouched.
    if (own != nullptr) ports.sset_free(own);
    return rc;
}

// Both pointers may be null, as when ZabMsg_Term follows a lookup that found nothing, so both free
// functions have to accept null. The loaded flag is left to the callers.
void ReleaseState() {
    ZabCS_ApplGroupFree(g_logger.appl_grp);
    ZabCSP_GetPorts().sset_free(g_logger.sset);
    g_logger.appl_grp = nullptr;
    g_logger.sset = nullptr;
    g_logger.comp_type = 0;
}

}  // namespace

// Returns how many exit commands are still listed. After a blocking call that is 0 unless another
// thread started one between the reaping and the count.
int ZabMSGP_ReapExits(int block) {
    ReapChildren(block != 0);
    std::lock_guard<std::mutex> lock(g_children_lock);
    return static_cast<int>(g_children.size());
}

// The list after type alternates value and next type letter and must end with 'V'. For example
// 'I', 5, 'S', "abc", 'V' gives two fields, "5" and "abc".
ZabCS ZabCS_Msg(ZabServer* srvr, unsigned int msg_row, int type, ...) {
    va_list args;
    va_start(args, type);
    const ZabCS rc = ZabCS_HandleMsgv(srvr, msg_row, nullptr, 'D', nullptr, type, args);
    va_end(args);
    return rc;
}

ZabCS ZabCS_Msgv(ZabServer* srvr, unsigned int msg_row, int type, va_list args) {
    return ZabCS_HandleMsgv(srvr, msg_row, nullptr, 'D', nullptr, type, args);
}

ZabCS ZabCS_HandleMsg(ZabServer* srvr, unsigned int msg_row, ZabDocHandle* hndl, int comp_type,
                      ZabDataStoreFunc func, int type, ...) {
    va_list args;
    va_start(args, type);
    const ZabCS rc = ZabCS_HandleMsgv(srvr, msg_row, hndl, comp_type, func, type, args);
    va_end(args);
    return rc;
}

// Packs the typed argument list into a field array and hands it to ZabMsg. An unknown type letter
// returns ZABCS_FAILED before anything is logged, since the size of its argument is unknown and
// the list cannot be walked further.
ZabCS ZabCS_HandleMsgv(ZabServer* srvr, unsigned int msg_row, ZabDocHandle* hndl, int comp_type,
                       ZabDataStoreFunc func, int type, va_list args) {
    ZabMsgField flds[ZABCS_MSG_FIELDS_MAX] = {};
    int count = ZABCS_MSG_FIELDS_MAX;
    va_list ap;
    // Works on a copy, so the caller's va_list is not advanced and remains the caller's to end.
    va_copy(ap, args);
    int letter = type;
    for (int i = 0; i < ZABCS_MSG_FIELDS_MAX; ++i) {
        // The first letter arrives as the named parameter; each later one is read from the list
        // after the preceding value.
        if (i > 0) letter = va_arg(ap, int);
        ZabMsgField& f = flds[i];
        f.type = static_cast<ZabFieldType>(letter);
        switch (letter) {
            case 'B':
                // The argument must really be 64 bits wide. Passing a plain int for 'B' would make
                // va_arg read the wrong type.
                std::snprintf(f.not_str, sizeof f.not_str, "%lld",
                              static_cast<long long>(va_arg(ap, int64_t)));
                continue;
            case 'D':
                std::snprintf(f.not_str, sizeof f.not_str, "%.3f", va_arg(ap, double));
                continue;
            case 'I':
                std::snprintf(f.not_str, sizeof f.not_str, "%ld", static_cast<long>(va_arg(ap, int)));
                continue;
            case 'N':
                // A short is promoted to int when passed through an ellipsis, so it has to be
                // fetched as int and narrowed afterwards.
                std::snprintf(f.not_str, sizeof f.not_str, "%hd", static_cast<short>(va_arg(ap, int)));
                continue;
            case 'S':
                // Only the pointer is kept, so the string must stay valid until the call returns.
                f.str = const_cast<char*>(va_arg(ap, const char*));
                continue;
            case 'V':
                // The break leaves just the switch; the one after it ends the loop. The value
                // cases use continue to skip that second break. If no 'V' comes within
                // ZABCS_MSG_FIELDS_MAX fields, count keeps the maximum.
                count = i;
                break;
            default:
                va_end(ap);
                return ZABCS_FAILED;
        }
        break;
    }
    va_end(ap);
    // Marks the unused tail as 'V', so the array also shows its end to code that looks at the
    // types instead of the count.
    for (int i = count; i < ZABCS_MSG_FIELDS_MAX; ++i) {
        flds[i].type = 'V';
        flds[i].str = nullptr;
        flds[i].not_str[0] = '\0';
    }
    return ZabMsg(srvr, msg_row, count, flds, hndl, comp_type, func);
}

// A successful ZabCS_Startup is matched by ZabCS_Shutdown, which receives the result and supplies
// the return value. A failed startup returns without a shutdown.
ZabCS ZabCS_SysLogAdd(ZabServer* srvr, unsigned int msg_row, int flds_num, ZabMsgField* flds,
                      ZabDocHandle* hndl, int comp_type, ZabDataStoreFunc func) {
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (ZabCSP_IsLocal(srvr)) {
        rc = ZabMsg(srvr, msg_row, flds_num, flds, hndl, comp_type, func);
    } else {
        // The number, not the row index, travels: rows are positions of this build's table.
        ZabMessage msg{};
        // The cast through uint16_t prevents sign extension: a number of -1 travels as 65535, not
        // as 4294967295. A row the table does not know is sent as it was given.
        const uint32_t num =
            ZabMSGS_GetMessage(msg_row, &msg) == 0 ? static_cast<uint16_t>(msg.num) : msg_row;
        rc = ZabCSP_Remote(srvr, XPORT_SYSLOG_ADD, num, flds_num, flds, hndl, comp_type, func);
    }
    return ZabCS_Shutdown(srvr, rc);
}

// Formats one message and delivers it. A null srvr is allowed: there is then no store, the text
// goes to standard error if the output bit is set, and severe messages still reach the console and
// the exit command.
ZabCS ZabMsg(ZabServer* srvr, unsigned int msg_row, int flds_num, ZabMsgField* flds, ZabDocHandle* hndl,
             int comp_type, ZabDataStoreFunc func) {
    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    ZabServer* lib = srvr != nullptr ? ports.library_server(srvr) : nullptr;
    MsgValues v;
    if (lib != nullptr) {
        const char* name = ZabCSP_IsLocal(lib) ? lib->con_info.u.local.yb_name : lib->instance_name;
        // An empty name is as good as none, as it is for instance sections.
        if (name != nullptr && *name != '\0') v.instance = name;
    }

    ZabMessage msg{};
    if (ZabMSGS_GetMessage(msg_row, &msg) != 0) {
        // An unknown row still produces a message, with the row itself as its number. Severity '4'
        // is not severe, so it does not force a console line by itself.
        msg = ZabMessage{};
        msg.num = static_cast<int16_t>(msg_row);
        msg.severity = '4';
        msg.mask = 1;
        msg.location = 1;
        msg.text = "Message Error";
    }
    if (msg.text == nullptr) msg.text = "Message has no text";
    const bool guard = lib != nullptr && (lib->con_info.flags1 & ZAB_FLAGS1_MSG_GUARD1) != 0;
    const bool severe = msg.severity == '1' || msg.severity == '2';

    // Each slot gets a valid string, so a message text that refers to more inserts than the caller
    // supplied formats them as empty.
    const char* inserts[ZABMSGS_MAX_INSERTS];
    for (int i = 0; i < ZABMSGS_MAX_INSERTS; ++i) {
        inserts[i] = flds != nullptr && i < flds_num ? FieldText(flds[i]) : "";
    }
    // If the buffer cannot be allocated, the raw message text is used, without inserts or suffix,
    // so running out of memory does not lose the message.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[ZABCS_MSG_TEXT_MAX]);
    const char* text = msg.text;
    if (buf) {
        ZabMSGS_FormatString(buf.get(), ZABCS_MSG_TEXT_MAX, msg.text, inserts);
        if (srvr != nullptr && (msg.location & ZABCS_MSG_LOC_SUFFIX) != 0) {
            const ZabConnectFlags1 f1 = srvr->con_info.flags1;
            // The client id is shown only for a local connection that has the suffix flag and is
            // not an object server; otherwise the server name is used.
            const bool client = ZabCSP_IsLocal(srvr) && (f1 & ZAB_FLAGS1_MSG_SUFFIX) != 0 &&
                                (f1 & ZAB_FLAGS1_OBJECT_SERVER) == 0;
            const char* who = client ? srvr->con_info.u.local.clnt_id : srvr->name;
            const size_t len = std::strlen(buf.get());
            // A suffix that does not fit is cut at the buffer's end.
            std::snprintf(buf.get() + len, ZABCS_MSG_TEXT_MAX - len, "  Srvr->%.*s<-", 286, who);
        }
        text = buf.get();
    }

    // A hook failure is remembered but does not stop the store. It is returned only if nothing
    // later fails.
    ZabCS hook_rc = ZABCS_OKAY;
    if ((msg.location & ZABCS_MSG_LOC_OUTPUT) != 0) {
        if (srvr == nullptr) {
            std::fprintf(stderr, "%s\n", text);
        } else if ((srvr->con_info.flags1 & ZAB_FLAGS1_SERVER_SESSION) == 0) {
            if (srvr->msg_func != nullptr) {
                if (srvr->msg_func(srvr->pri_msg_cb, text) != 0) hook_rc = ZABCS_FAILED;
            } else {
                std::fprintf(stderr, "%s\n", text);
            }
        }
    }

    const bool to_store = lib != nullptr && !guard && (msg.location & ZABCS_MSG_LOC_STORE) != 0;
    // Ends here for a message that needs neither store nor console, such as severity '3' without
    // the store bit and outside a running store.
    if (!(guard || (msg.location & ZABCS_MSG_LOC_STORE) != 0 || severe)) {
        return hook_rc;
    }
    PrepareValues(lib, msg, v);

    ZabCS store_rc = ZABCS_OKAY;
    bool delivered = false;
    bool exit_ran = false;
    if (to_store) {
        if (!ZabCSP_IsLocal(lib)) {
            const bool had_suffix = (lib->con_info.flags1 & ZAB_FLAGS1_MSG_SUFFIX) != 0;
            const bool suffix = (msg.location & ZABCS_MSG_LOC_SUFFIX) != 0;
            // The flag is raised just for this call and cleared afterwards only if it was clear
            // before, so a setting already on the connection survives.
            if (suffix) lib->con_info.flags1 |= ZAB_FLAGS1_MSG_SUFFIX;
            store_rc = ZabCS_SysLogAdd(lib, msg_row, flds_num, flds, hndl, comp_type, func);
            if (suffix && !had_suffix) lib->con_info.flags1 &= ~ZAB_FLAGS1_MSG_SUFFIX;
            // srvr cannot be null here, because to_store requires a library server, which is
            // looked up only for a non-null srvr.
            delivered = store_rc == ZABCS_OKAY && (srvr->con_info.flags1 & ZAB_FLAGS1_NO_CONSOLE_COPY) != 0;
        } else {
            store_rc = StoreLocal(lib, msg, v, text, hndl, comp_type, func);
            // Runs even if the store failed, and also when there is no system record to filter by.
            // Its error is reported only if the store succeeded, so the first failure is kept.
            if (lib->system == nullptr || (lib->system->exitlog_mask & msg.mask) != 0) {
                const ZabCS exit_rc = ZabMSGP_KelLog(v, text);
                exit_ran = true;
                if (store_rc == ZABCS_OKAY) store_rc = exit_rc;
            }
        }
    }

    // A severe message is repeated on the console unless a remote store succeeded and the
    // connection asks for no copy. A local store never sets delivered, so a stored severity '1'
    // message still gets a console line.
    const bool console = guard || store_rc > ZABCS_CANCEL || (!delivered && severe);
    if (console) {
        ZabMSGP_Console(v, text);
        // Keeps the exit command from running twice for a message that the local branch has
        // already passed to it.
        if (!exit_ran) {
            const ZabCS exit_rc = ZabMSGP_KelLog(v, text);
            if (store_rc == ZABCS_OKAY) store_rc = exit_rc;
        }
    }
    return store_rc != ZABCS_OKAY ? store_rc : hook_rc;
}

// Loads the new group and storage set before releasing the old ones, so a failed forced reload
// leaves the previous state in use.
ZabCS ZabMsg_Init(ZabServer* srvr, int force_init) {
    if (g_logger.loaded && force_init == 0) return ZABCS_OKAY;
    // Set before the lookup, so after a failure later calls return at once until ZabMsg_Term
    // clears the flag or force_init is nonzero.
    g_logger.loaded = true;
    ZabApplGroup* grp = nullptr;
    ZabStorageSet* sset = nullptr;
    const ZabCS rc = ZabCS_MsgInit(srvr, &grp, &sset);
    // A system without the log group is not an error: the old state is dropped and requests go on,
    // but StoreLocal then reports failure for each message.
    if (rc == ZABCS_NOT_EXIST) {
        ReleaseState();
        return ZABCS_OKAY;
    }
    if (rc != ZABCS_OKAY) return rc;
    const ZabAppl* text_appl = nullptr;
    // Takes the first application whose alias begins with 'T'; its compression type is the one
    // StoreLocal passes on for the message.
    for (ZabIndex i = 0; grp->appls != nullptr && i < grp->appl_num; ++i) {
        const char* alias = grp->appls[i].alias.str;
        if (alias != nullptr && alias[0] == 'T') {
            text_appl = &grp->appls[i];
            break;
        }
    }
    if (text_appl == nullptr) {
        ZabCS_ApplGroupFree(grp);
        ZabCSP_GetPorts().sset_free(sset);
        return ZABCS_FAILED;
    }
    const ZabCompressType comp = text_appl->doc_comp_type;
    ReleaseState();
    g_logger.appl_grp = grp;
    g_logger.sset = sset;
    g_logger.comp_type = comp;
    return ZABCS_OKAY;
}

// Exit commands still running stay in the list, to be reaped by a later start, a later term or
// ZabMSGP_ReapExits.
ZabCS ZabMsg_Term(void) {
    ReleaseState();
    g_logger.loaded = false;
    ReapChildren(false);
    return ZABCS_OKAY;
}

// On success the caller owns both results and must release them; the storage set is null when the
// group names none. A remote server is refused.
ZabCS ZabCS_MsgInit(ZabServer* srvr, ZabApplGroup** appl_grp, ZabStorageSet** sset) {
    *appl_grp = nullptr;
    *sset = nullptr;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) return ZabCS_Shutdown(srvr, ZABCS_FAILED);

    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    // Zeroed memory lets the error path release the group even if the query never filled it.
    auto* grp = static_cast<ZabApplGroup*>(std::calloc(1, sizeof(ZabApplGroup)));
    if (grp == nullptr) return ZabCS_Shutdown(srvr, ZABCS_MEMORY);
    rc = ZabCSP_DBStep(srvr, [&] {
        // The lookup runs with system-administrator rights, whoever is logged on.
        ZabSecId temp{};
        ZabSecId* sec = srvr->sec_id;
        ZabUsrAdmin saved_admin = 0;
        if (sec == nullptr) {
            // Without a logged-on identity a temporary one stands in. It lives on this step's
            // stack, so srvr->sec_id must be null again before the step returns.
            srvr->sec_id = &temp;
        } else {
            saved_admin = sec->admin;
        }
        srvr->sec_id->admin = 0x0004;
        // The applications come with their aliases, which name the text application.
        ZabCS step = ports.appl_grp_query(srvr, srvr->sec_id->uid, srvr->sec_id->ids, kSysLogGroup, 0, 1, 1,
                                          1, 1, 0, grp);
        if (step == ZABCS_OKAY) {
            ZabApplGroup second{};
            // Asks for a further match after the first. Only ZABCS_NOT_EXIST passes: a second
            // group, or any error in this query, makes the lookup fail.
            const ZabCS next = ports.appl_grp_query(srvr, srvr->sec_id->uid, srvr->sec_id->ids, kSysLogGroup,
                                                    0, 0, 1, 1, 0, 0, &second);
            ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, &second);
            if (next != ZABCS_NOT_EXIST) step = ZABCS_FAILED;  // the name must be unique
        }
        if (sec == nullptr) {
            srvr->sec_id = nullptr;
        } else {
            // Puts back the caller's own admin value, so the raised rights end with the lookup on
            // success and failure alike.
            sec->admin = saved_admin;
        }
        return step;
    });
    ZabStorageSet* set = nullptr;
    if (rc == ZABCS_OKAY && grp->sid != 0) {
        void* saved_cb = srvr->pri_cb;
        // The private pointer is lent to the callback for the duration of the query and restored
        // whatever the result.
        srvr->pri_cb = srvr;
        rc = ports.sset_get_info(srvr, grp->sid, ZabPRIV_SSetGetInfoFunc, &set);
        srvr->pri_cb = saved_cb;
    }
    if (rc != ZABCS_OKAY) {
        ZabCS_ApplGroupFree(grp);
        ports.sset_free(set);
    } else {
        *appl_grp = grp;
        *sset = set;
    }
    return ZabCS_Shutdown(srvr, rc);
}
