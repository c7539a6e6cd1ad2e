// User exits: load the installation's exit library for each call, hand it the records in its own
// plain form, call its entry point, map the result, log a failure and unload the library again.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "kelcfg.h"
#include "kelcsmsg.h"
#include "keldb.h"
#include "kelexits.h"
#include "kelparms.h"

namespace {

// Goes with __LINE__ into each message and each ZabDB_Commit here, so a log entry leads back to
// the place that raised it.
constexpr const char* kModule = "kelcsx";
constexpr unsigned int kRowLoadFailed = 138;  // "Unable to load module >%1$s<.  rc=%2$s"
constexpr unsigned int kRowExitFailed = 139;  // "The userexit >%1$s< failed.  rc=%2$s"
constexpr ZabFldMask kExitField = 0x40;       // the field is handed to the fax exit
constexpr size_t kOptionsSize = 32701;

void ZabCSXP_UnLoadLibrary(void* h) {
    if (h != nullptr) dlclose(h);
}

// The loader's handle, closed when the call is over. The loader is driven directly rather than
// through the OS wrapper so that its own error text reaches the failure message.
struct ExitLib {
    // Copying is deleted because two objects holding one handle would each call dlclose on it.
    ExitLib() = default;
    ExitLib(const ExitLib&) = delete;
    ExitLib& operator=(const ExitLib&) = delete;
    ~ExitLib() { ZabCSXP_UnLoadLibrary(h); }
    void* h = nullptr;
};

// Gives an empty string when the lookup returns no positive length. ZabCSXP_LoadLibrary takes an
// empty path as a load failure, so callers pass the result on unchecked.
std::string CommandPath(KelYBCommand cmd) {
    char path[PATH_MAX];
    return KelYB_GetCommandPath(cmd, path, sizeof path) > 0 ? std::string(path) : std::string();
}

// The message arguments are pairs of a type letter and a value, 'S' for a string and 'I' for an
// int, and a lone 'V' ends the list. A letter that does not match its value would make the
// variadic call read the wrong type.
void LogLoadFailure(ZabServer* srvr, const std::string& path, const std::string& why) {
    ZabCS_Msg(srvr, kRowLoadFailed, 'S', path.c_str(), 'S', why.c_str(), 'S', kModule, 'I',
              static_cast<int>(__LINE__), 'V');
}

// Returns ZABCS_FAILED whatever rc was, so a caller can log and leave in one statement; the exit's
// own code survives only in the message.
ZabCS ExitFailed(ZabServer* srvr, const std::string& path, int rc) {
    ZabCS_Msg(srvr, kRowExitFailed, 'S', path.c_str(), 'I', static_cast<int>(rc), 'S', kModule, 'I',
              static_cast<int>(__LINE__), 'V');
    return ZABCS_FAILED;
}

// Opens the library and finds its entry. On failure the local database step ends first (when
// asked) and message 160 names the path with errno and the loader's text.
ZabCS ZabCSXP_LoadLibrary(ZabServer* srvr, bool db, const std::string& path, const char* entry, ExitLib* lib,
                          void** func) {
    *func = nullptr;
    // Drops any loader error left from earlier, so that the text fetched after a failure belongs
    // to this attempt.
    dlerror();
    errno = 0;
    // RTLD_NOW makes a library with unresolved functions fail here, where it can be reported, and
    // not in the middle of the exit call. RTLD_LOCAL keeps its symbols from resolving references
    // in libraries loaded later. An empty path never reaches dlopen.
    lib->h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Saved at once, since the calls that follow may change errno.
    const int err = errno;
    if (lib->h != nullptr) {
        *func = dlsym(lib->h, entry);
        if (*func != nullptr) return ZABCS_OKAY;
    }
    // The loader's text has to be copied into why before the library is closed, because another
    // loader call may overwrite it. With an empty path there is no loader text and errno is still
    // 0, so why becomes "0 (no exits directory)".
    const char* text = dlerror();
    const std::string why = std::to_string(err) + " (" +
                            (text != nullptr ? text
                             : path.empty()  ? "no exits directory"
                                             : "no entry") +
                            ")";
    // Reached with a handle when the library opened but lacks the entry. Clearing lib->h
    // afterwards keeps the ExitLib destructor from closing it a second time.
    ZabCSXP_UnLoadLibrary(lib->h);
    lib->h = nullptr;
    // Only ZabCSX_Security asks for this; the other exits pass false and leave any database step
    // as it is.
    if (db) ZabDB_Commit(srvr, ZABCS_FAILED, kModule, __LINE__);
    LogLoadFailure(srvr, path, why);
    return ZABCS_FAILED;
}

// The exit's view of a group and, optionally, a document; the field array lives as long as this.
struct XitRecords {
    ZabCSXitApplGroup ag{};
    ZabCSXitDoc doc{};
    // Owns the array that doc.doc_flds.flds points into, so the vector must not grow or go away
    // while the exit runs.
    std::vector<ZabCSXitField> flds;
};

// Fills x for one exit call; use a fresh XitRecords each time, since fields are appended to flds.
// Without with_doc only the group part is set and all_fields has no effect. A null doc, or one
// without values, still yields the field names and types, with zero or null values.
ZabCS ZabCSXP_InitStructures(ZabApplGroup* appl_grp, XitRecords* x, ZabDoc* doc, bool with_doc,
                             bool all_fields) {
    x->ag.name = appl_grp->name;
    x->ag.agid = appl_grp->agid;
    x->ag.agid_name = appl_grp->agid_name;
    if (!with_doc) return ZABCS_OKAY;
    x->doc = ZabCSXitDoc{};
    if (doc != nullptr && doc->handle != nullptr) {
        const ZabDocHandle& h = *doc->handle;
        memcpy(x->doc.doc_hndl.name, h.name, strnlen(h.name, sizeof h.name));
        x->doc.doc_hndl.doc_off = h.off;
        x->doc.doc_hndl.doc_len = h.len;
        x->doc.doc_hndl.comp_off = h.comp_off;
        x->doc.doc_hndl.comp_len = h.comp_len;
    }
    try {
        // The index i runs over the group's definitions and also picks the value in doc->flds, so
        // both arrays must have the same order. The result is packed: if only field 2 of fields 0
        // to 2 carries kExitField and all_fields is false, flds gets one entry, with its value
        // from doc->flds[2].
        for (ZabIndex i = 0; appl_grp->flds != nullptr && i < appl_grp->flds_num; ++i) {
            ZabFieldFixedInfo& fi = appl_grp->flds[i];
            if (!all_fields && (fi.mask & kExitField) == 0) continue;
            ZabCSXitField f{};
            f.db_name = fi.db_name;
            const ZabField* v = doc != nullptr && doc->flds != nullptr ? &doc->flds[i] : nullptr;
            switch (fi.type) {
                case ZAB_FIELD_TYPE_BIGINT:
                    f.type = 'B';
                    f.u.b = v != nullptr ? v->b : 0;
                    break;
                case ZAB_FIELD_TYPE_DECIMAL:
                    f.type = 'D';
                    f.u.d = v != nullptr ? v->d : 0.0;
                    break;
                case ZAB_FIELD_TYPE_INTEGER:
                    f.type = 'I';
                    f.u.i = v != nullptr ? v->i : 0;
                    break;
                case ZAB_FIELD_TYPE_SMALLINT:
                    f.type = 'N';
                    f.u.n = v != nullptr ? v->n : 0;
                    break;
                case ZAB_FIELD_TYPE_STRING:
                    f.type = 'S';
                    // Only the pointer is handed over, so the document's string must stay in place
                    // until the exit has returned.
                    f.u.str = v != nullptr ? v->str : nullptr;
                    break;
                default:
                    f.type = 0;  // a type the exits do not know: the name only
                    break;
            }
            x->flds.push_back(f);
        }
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
    // Set after the loop because push_back may move the array; a pointer taken earlier could
    // dangle.
    x->doc.doc_flds.flds_num = static_cast<int>(x->flds.size());
    x->doc.doc_flds.flds = x->flds.empty() ? nullptr : x->flds.data();
    return ZABCS_OKAY;
}

// A text of a fixed array an exit filled: read within the array and ended at its last byte, which
// belongs to the terminator.
std::string Bounded(const char* a, size_t size) {
    return std::string(a, strnlen(a, size - 1));
}

// Whether path (absolute) names a file inside the installation's exits directory, links resolved.
bool InExitsDir(const std::string& path) {
    char dir[PATH_MAX];
    char real_dir[PATH_MAX];
    if (KelYB_GetExitDir(dir, sizeof dir) == 0 || realpath(dir, real_dir) == nullptr) return false;
    char real[PATH_MAX];
    std::string resolved;
    if (realpath(path.c_str(), real) != nullptr) {
        resolved = real;
    } else {
        // A file that is missing is judged by its directory; the load then reports it.
        const size_t slash = path.find_last_of('/');
        // A file directly under the root has its slash at 0, where substr would give an empty
        // parent, so "/" is used instead.
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        if (realpath(parent.c_str(), real) == nullptr) return false;
        resolved = std::string(real) + path.substr(slash);
    }
    // The closing slash keeps a sibling out: with /a/exits as the directory, /a/exits/x.so passes
    // but /a/exits2/x.so does not. The size test also refuses the bare directory.
    const std::string prefix = std::string(real_dir) + "/";
    return resolved.size() > prefix.size() && resolved.compare(0, prefix.size(), prefix) == 0;
}

// A copy of a secret for the exit, cleared when the call is over.
class SecretCopy {
  public:
    explicit SecretCopy(const char* s) {
        // Copies the terminator too, so an empty secret still makes a one-byte buffer and get()
        // returns "", while a null secret stays null. The exit can therefore tell the two apart.
        if (s != nullptr) buf_.assign(s, s + strlen(s) + 1);
    }
    ~SecretCopy() {
        // explicit_bzero is used because a plain memset just before the memory is freed may be
        // optimized away.
        if (!buf_.empty()) explicit_bzero(buf_.data(), buf_.size());
    }
    SecretCopy(const SecretCopy&) = delete;
    SecretCopy& operator=(const SecretCopy&) = delete;
    const char* get() const { return buf_.empty() ? nullptr : buf_.data(); }

  private:
    std::vector<char> buf_;
};

}  // namespace

// Asks the fax exit for its options and builds them into one option text. On success *opts is a
// malloc'd string that the caller frees, or null when the exit supplied nothing usable. Only
// fields marked kExitField are shown to the exit.
ZabCS ZabCSX_DocPrinterOptions(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, char** opts) {
    if (opts == nullptr || appl_grp == nullptr) return ZABCS_FAILED;
    *opts = nullptr;
    const std::string path = CommandPath(KELYB_KELUFAX);
    ExitLib lib;
    void* func = nullptr;
    ZabCS rc = ZabCSXP_LoadLibrary(srvr, false, path, "FAXOPTS", &lib, &func);
    if (rc != ZABCS_OKAY) return rc;
    // Declared after lib, so it is destroyed before the library is unloaded.
    XitRecords x;
    rc = ZabCSXP_InitStructures(appl_grp, &x, doc, true, false);
    if (rc != ZABCS_OKAY) return rc;
    KelCSXitFaxOptions fo;
    // Any option the exit does not fill reads as empty and is skipped below.
    memset(&fo, 0, sizeof fo);
    const int xrc = reinterpret_cast<ZabCSXitFaxOpts>(func)(&x.ag, &x.doc, &fo);
    if (xrc != 0) return ExitFailed(srvr, path, xrc);

    std::vector<char> text;
    try {
        // The zero fill makes the buffer a valid empty string, which each setter then extends
        // within the given size.
        text.assign(kOptionsSize, '\0');
        const struct {
            ParmsRC (*set)(char*, size_t, const char*);
            std::string value;
        } items[] = {
            {ParmsSetPrtOptionsRecipientAttn, Bounded(fo.recipient_attn, sizeof fo.recipient_attn)},
            {ParmsSetPrtOptionsRecipientCompany, Bounded(fo.recipient_company, sizeof fo.recipient_company)},
            {ParmsSetPrtOptionsRecipientFax, Bounded(fo.recipient_fax, sizeof fo.recipient_fax)},
            {ParmsSetPrtOptionsSenderFrom, Bounded(fo.sender_name, sizeof fo.sender_name)},
            {ParmsSetPrtOptionsSenderCompany, Bounded(fo.sender_company, sizeof fo.sender_company)},
            {ParmsSetPrtOptionsSenderTelephone, Bounded(fo.sender_phone, sizeof fo.sender_phone)},
            {ParmsSetPrtOptionsSenderFax, Bounded(fo.sender_fax, sizeof fo.sender_fax)},
            {ParmsSetPrtOptionsSenderCoverpage, Bounded(fo.sender_coverpage, sizeof fo.sender_coverpage)},
        };
        // An option holding a line break cannot stand in the text; it is left out.
        for (const auto& it : items)
            if (!it.value.empty()) it.set(text.data(), text.size(), it.value.c_str());
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
    const size_t len = strlen(text.data());
    if (len == 0) return ZABCS_OKAY;
    *opts = static_cast<char*>(malloc(len + 1));
    if (*opts == nullptr) return ZABCS_MEMORY;
    // The result is cut to its real length, so the caller does not hold the full kOptionsSize
    // bytes.
    memcpy(*opts, text.data(), len + 1);
    return ZABCS_OKAY;
}

// Passes the user ids through as given and the passwords as private copies. The exit may write its
// own text to srvr->srvr_msg, which is why a null srvr is refused first.
ZabCS ZabCSX_Security(ZabServer* srvr, const char* act_userid, const char* cur_userid, const char* cur_passwd,
                      const char* new_userid, const char* new_passwd, ZabCSXitSecurityAction action) {
    if (srvr == nullptr) return ZABCS_FAILED;
    const std::string path = CommandPath(KELYB_KELUSEC);
    ExitLib lib;
    void* func = nullptr;
    const ZabCS rc = ZabCSXP_LoadLibrary(srvr, true, path, "SECURITY", &lib, &func);
    if (rc != ZABCS_OKAY) return rc;
    int xrc;
    {
        // The inner block ends right after the call, so both copies are wiped before the result is
        // looked at or anything is logged.
        SecretCopy cur(cur_passwd), fresh(new_passwd);
        xrc = reinterpret_cast<ZabCSXitSecurity>(func)(act_userid, cur_userid, cur.get(), new_userid,
                                                       fresh.get(), action, srvr->srvr_msg);
    }
    // The exit writes straight into the array, so its last byte is forced to a terminator before
    // anyone reads the text.
    srvr->srvr_msg[sizeof srvr->srvr_msg - 1] = '\0';
    switch (xrc) {
        case ZABCSXIT_SECURITY_RC_OKAY:
            return ZABCS_OKAY;
        case ZABCSXIT_SECURITY_RC_OKAY_BUT_VALIDATE_IN_YB:
            // Kept apart from ZABCS_OKAY so that the caller can tell an exit that settled the
            // request from one that leaves the validation to the server.
            return ZABCS_NOT_AVAILABLE;
        case ZABCSXIT_SECURITY_RC_PERMS:
            return ZABCS_PERMISSIONS;
        case ZABCSXIT_SECURITY_RC_PASSWD_CHNG:
            return ZABCS_PASSWD_CHNG;
        default:
            // An unknown code ends the database step with a failed status before the message is
            // logged, the same order as in a failed load. The results above leave the step to the
            // caller.
            ZabDB_Commit(srvr, ZABCS_FAILED, kModule, __LINE__);
            return ExitFailed(srvr, path, xrc);
    }
}

// On success *buf belongs to the caller, with its length in *len. The exit must allocate it with
// malloc or a relative, as it is released with free() here on failure, and it cannot be the
// library's own static storage, since the library is unloaded on return.
ZabCS ZabCSX_SMExit(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, char** buf, unsigned long* len) {
    if (appl_grp == nullptr || buf == nullptr || len == nullptr) return ZABCS_FAILED;
    *buf = nullptr;
    *len = 0;
    const std::string path = CommandPath(KELYB_KELUSMXC);
    ExitLib lib;
    void* func = nullptr;
    ZabCS rc = ZabCSXP_LoadLibrary(srvr, false, path, "SMEXTCAC", &lib, &func);
    if (rc != ZABCS_OKAY) return rc;
    XitRecords x;
    rc = ZabCSXP_InitStructures(appl_grp, &x, doc, true, true);
    if (rc != ZABCS_OKAY) return rc;
    const int xrc = reinterpret_cast<ZabCSXitSMExit>(func)(&x.ag, &x.doc, buf, len);
    // An exit that returns 0 without a buffer is no failure: the caller gets ZABCS_OKAY, a null
    // *buf and length 0, even if the exit had set a length.
    if (xrc != 0 || *buf == nullptr) {
        free(*buf);
        *buf = nullptr;
        *len = 0;
        if (xrc != 0) return ExitFailed(srvr, path, xrc);
    }
    return ZABCS_OKAY;
}

// Hands the server's own records to the exit, not the plain XitRecords form. *found is left
// untouched when the library cannot be loaded, so read it only after ZABCS_OKAY.
ZabCS ZabCSX_DocSearch(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, ZabTextSearch* text,
                       const char* file_name, int* found) {
    if (srvr == nullptr) return ZABCS_FAILED;
    const std::string path = CommandPath(KELYB_KELUSDOC);
    ExitLib lib;
    void* func = nullptr;
    const ZabCS rc = ZabCSXP_LoadLibrary(srvr, false, path, "DOCSRCH", &lib, &func);
    if (rc != ZABCS_OKAY) return rc;
    const int xrc = reinterpret_cast<ZabCSXitDocSearch>(func)(srvr->iconv_startup_hndl, appl_grp, appl, text,
                                                              file_name, found);
    return xrc != 0 ? ExitFailed(srvr, path, xrc) : ZABCS_OKAY;
}

// As in ZabCSX_DocSearch the records go over unconverted; the exit works from in_file to out_file,
// and only its return code is examined here.
ZabCS ZabCSX_DocExtract(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, const char* pages,
                        const char* in_file, const char* out_file) {
    if (srvr == nullptr) return ZABCS_FAILED;
    const std::string path = CommandPath(KELYB_KELUSXCT);
    ExitLib lib;
    void* func = nullptr;
    const ZabCS rc = ZabCSXP_LoadLibrary(srvr, false, path, "DOCXTRAC", &lib, &func);
    if (rc != ZABCS_OKAY) return rc;
    const int xrc = reinterpret_cast<ZabCSXitDocExtract>(func)(srvr->iconv_startup_hndl, appl_grp, appl,
                                                               pages, in_file, out_file);
    return xrc != 0 ? ExitFailed(srvr, path, xrc) : ZABCS_OKAY;
}

ZabCS ZabCSX_DBTableSpaceCreate(ZabServer* srvr, ZabApplGroup* appl_grp, const char* tblspace,
                                const char* lib_path) {
    if (appl_grp == nullptr) return ZABCS_FAILED;
    std::string path;
    // A null, empty or relative lib_path falls back to the default exit; only an absolute one
    // selects another library.
    if (lib_path != nullptr && lib_path[0] == '/') {
        // Only the installation's own exits run: a library elsewhere is refused.
        path = lib_path;
        if (!InExitsDir(path)) {
            LogLoadFailure(srvr, path, std::to_string(EACCES) + " (not in the exits directory)");
            return ZABCS_FAILED;
        }
    } else {
        path = CommandPath(KELYB_KELUTBL);
    }
    ExitLib lib;
    void* func = nullptr;
    ZabCS rc = ZabCSXP_LoadLibrary(srvr, false, path, "TBLSPCRT", &lib, &func);
    if (rc != ZABCS_OKAY) return rc;
    XitRecords x;
    // Only the group part is filled, as this exit gets no document.
    rc = ZabCSXP_InitStructures(appl_grp, &x, nullptr, false, true);
    if (rc != ZABCS_OKAY) return rc;
    const int xrc = reinterpret_cast<ZabCSXitTableSpaceCreate>(func)(&x.ag, tblspace);
    return xrc != 0 ? ExitFailed(srvr, path, xrc) : ZABCS_OKAY;
}
