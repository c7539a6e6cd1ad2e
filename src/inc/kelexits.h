/* User exits: the records and entry-point types that an installation's exit libraries are built
 * against, and the request layer's calls that run them.
 *
 * Each exit is a shared library in the installation's exits directory (KelYB_GetCommandPath) with
 * one entry point named after the exit: "kelufax" FAXOPTS, "kelusec" SECURITY, "kelusmxc" SMEXTCAC,
 * "kelusdoc" DOCSRCH, "kelusxct" DOCXTRAC, "kelutbl" TBLSPCRT. Every call loads the library, calls
 * the entry once and unloads it again, so a replaced library takes effect at the next call. Every
 * entry returns an int, 0 for success unless said otherwise. Pointers handed to an exit are valid
 * for the call only; the exit must not keep them. */
#ifndef KELEXITS_H
#define KELEXITS_H

#include "kelcs.h"
#include "kelcsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Records seen by the exits ======== */

typedef int64_t ZabCSXitBigInt;

/* The application group: pointers into the group record. */
typedef struct ZabCSXitApplGroup {
    char* name;
    long agid;
    char* agid_name;
} ZabCSXitApplGroup;

/* A field type letter: 'B', 'D', 'I', 'N' or 'S'; 0 for a field of any other type (no value). */
typedef unsigned char ZabCSXitFieldType;

/* One field of a document: its database name and its value by type. */
typedef struct ZabCSXitField {
    char* db_name;
    ZabCSXitFieldType type;
    union {
        double d;
        ZabCSXitBigInt b;
        long i;
        short n;
        char* str;
    } u;
} ZabCSXitField;

typedef struct ZabCSXitDocFields {
    int flds_num;
    ZabCSXitField* flds; /* null when flds_num is 0 */
} ZabCSXitDocFields;

typedef struct ZabCSXitDocHandle {
    char name[12]; /* object name, not terminated when it is 12 characters long */
    unsigned long doc_off;
    unsigned long doc_len;
    unsigned long comp_off;
    unsigned long comp_len;
} ZabCSXitDocHandle;

typedef struct ZabCSXitDoc {
    ZabCSXitDocFields doc_flds;
    ZabCSXitDocHandle doc_hndl;
} ZabCSXitDoc;

/* Fax and printer options, zeroed before the call; the exit fills NUL-terminated texts. */
typedef struct KelCSXitFaxOptions {
    char recipient_attn[51];
    char recipient_company[51];
    char recipient_fax[33];
    char sender_name[51];
    char sender_company[51];
    char sender_phone[33];
    char sender_fax[33];
    char sender_coverpage[9];
} KelCSXitFaxOptions;

typedef enum ZabCSXitSecurityAction {
    ZABCSXIT_SECURITY_USER_LOGIN = 0,
    ZABCSXIT_SECURITY_USER_ADD = 1,
    ZABCSXIT_SECURITY_USER_DELETE = 2,
    ZABCSXIT_SECURITY_USER_UPDATE = 3
} ZabCSXitSecurityAction;

typedef enum ZabCSXitSecurityRC {
    ZABCSXIT_SECURITY_RC_OKAY = 0,
    ZABCSXIT_SECURITY_RC_PERMS = 1,
    ZABCSXIT_SECURITY_RC_PASSWD_CHNG = 2,
    ZABCSXIT_SECURITY_RC_FAILED = 3,
    ZABCSXIT_SECURITY_RC_OKAY_BUT_VALIDATE_IN_YB = 4
} ZabCSXitSecurityRC;

/* Size of the server's message buffer handed to the security exit. */
#define ZABCSXIT_SRVR_MSG_SIZE 1025

/* ======== Entry points ======== */

/* FAXOPTS: fills *opts from the group and the document (only the fields marked for the exit). */
typedef int (*ZabCSXitFaxOpts)(ZabCSXitApplGroup* ag, ZabCSXitDoc* doc, KelCSXitFaxOptions* opts);
/* SECURITY: any text may be null; srvr_msg (ZABCSXIT_SRVR_MSG_SIZE bytes) may receive a text for
 * the user. Returns a ZabCSXitSecurityRC. */
typedef int (*ZabCSXitSecurity)(const char* act_userid, const char* cur_userid, const char* cur_passwd,
                                const char* new_userid, const char* new_passwd, ZabCSXitSecurityAction action,
                                char* srvr_msg);
/* SMEXTCAC: delivers the document's data in a block from malloc (*data, *data_len bytes). */
typedef int (*ZabCSXitSMExit)(ZabCSXitApplGroup* ag, ZabCSXitDoc* doc, char** data, unsigned long* data_len);
/* DOCSRCH: sets *found when the file matches the text conditions. */
typedef int (*ZabCSXitDocSearch)(ZabIconvStartupHandle iconv_startup_hndl, ZabApplGroup* appl_grp,
                                 ZabAppl* appl, ZabTextSearch* text, const char* file_name, int* found);
/* DOCXTRAC: writes the listed pages of in_file into out_file. */
typedef int (*ZabCSXitDocExtract)(ZabIconvStartupHandle iconv_startup_hndl, ZabApplGroup* appl_grp,
                                  ZabAppl* appl, const char* pages, const char* in_file,
                                  const char* out_file);
/* TBLSPCRT: creates a database table space for the group. */
typedef int (*ZabCSXitTableSpaceCreate)(ZabCSXitApplGroup* ag, const char* tblspace);

/* ======== Calls of the request layer ========
 * Each returns 0 or 6 (the library or its entry cannot be loaded: message 160; the exit failed:
 * message 161), 9 when memory runs out, and the codes named below. */

/* Runs FAXOPTS; *opts becomes a new parameter text (freed by the caller) with one print-options
 * entry per option the exit filled, or stays null when it filled none. */
ZabCS ZabCSX_DocPrinterOptions(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, char** opts);
/* Runs SECURITY: the exit's 0 gives 0, 4 (validate in the archive) 10, 1 13, 2 12, anything else
 * 6. The passwords are handed on in copies that are cleared afterwards and never logged. */
ZabCS ZabCSX_Security(ZabServer* srvr, const char* act_userid, const char* cur_userid, const char* cur_passwd,
                      const char* new_userid, const char* new_passwd, ZabCSXitSecurityAction action);
/* Runs SMEXTCAC with every field of the document; *buf (from malloc, freed by the caller) and
 * *len receive the document's data. */
ZabCS ZabCSX_SMExit(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, char** buf, unsigned long* len);
/* Runs DOCSRCH or DOCXTRAC with the server's converter start-up handle and these arguments. */
ZabCS ZabCSX_DocSearch(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, ZabTextSearch* text,
                       const char* file_name, int* found);
ZabCS ZabCSX_DocExtract(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, const char* pages,
                        const char* in_file, const char* out_file);
/* Runs TBLSPCRT of lib_path when it is an absolute path inside the exits directory (another
 * absolute path is refused with 6), else of the exits directory's "kelutbl". */
ZabCS ZabCSX_DBTableSpaceCreate(ZabServer* srvr, ZabApplGroup* appl_grp, const char* tblspace,
                                const char* lib_path);

#ifdef __cplusplus
}
#endif

#endif /* KELEXITS_H */
