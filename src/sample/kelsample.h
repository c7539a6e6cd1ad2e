/* The sample archive: one local archive built from nothing through the request layer's own
 * requests, the common fixture of the demo and of the tests of the client services, the gateway and
 * the archive server. KelSample_Build makes it in a directory; the constants below say what it
 * holds, so that tests can assert against them.
 *
 * Layout of the directory:
 *   arch/       the archive root (the DIRECTORY of the local server): volume label, catalog tables,
 *               segment indexes and the cache of stored objects
 *   kel/        notes and named queries (kept outside the archive tree by the local database)
 *   KEL.INI     names kel/ as [PATHS] KEL: a process reads and writes the sample's notes only while
 *               its working directory is the sample directory
 *   sample.log  the server messages the build wrote (when KEL_CONSOLE was not set)
 *   sample.ok   written last; its presence with the current stamp makes a second build a no-op
 *
 * The passwords below are settings of the sample, not secrets of the product: every sample archive
 * has them, and they are only fit for a test or a demo on one's own machine.
 *
 * Document data is generated from fixed seeds, so two builds hold the same documents, index values
 * and notes (only password salts and time stamps differ). */
#ifndef KELSAMPLE_H
#define KELSAMPLE_H

#include <stddef.h>
#include <stdint.h>

#include "kelcs.h"
#include "keliconv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Server ======== */

#define KELSAMPLE_SERVER "SAMPLE"     /* server and instance name of the local handle */
#define KELSAMPLE_LABEL "SAMPLE"      /* volume label of the archive root */
#define KELSAMPLE_STAMP "kelsample 3" /* content of sample.ok; a new layout changes it */

/* ======== Users and groups ========
 * User ids and passwords are kept upper case (the system folds both). Every password is at least
 * KELSAMPLE_PASSWD_MIN_LEN long; passwords live KELSAMPLE_PASSWD_EXP days. */

#define KELSAMPLE_PASSWD_MIN_LEN 6
#define KELSAMPLE_PASSWD_EXP 3650

/* The administrator: system, user, group and object administrator (admin bits 0x003C). */
#define KELSAMPLE_ADMIN_USERID "ADMIN"
#define KELSAMPLE_ADMIN_PASSWD "SAMPLE1ADM"
#define KELSAMPLE_ADMIN_BITS 0x003C

/* Two users in different groups; each sees only the rows of its own region. */
#define KELSAMPLE_EAST_USERID "ALICE"
#define KELSAMPLE_EAST_PASSWD "ALICE1PW"
#define KELSAMPLE_WEST_USERID "BOB"
#define KELSAMPLE_WEST_PASSWD "BOB1PWD"
/* A user of group WEST whose password has expired: the logon answers 12 (password change). */
#define KELSAMPLE_EXPIRED_USERID "CAROL"
#define KELSAMPLE_EXPIRED_PASSWD "CAROL1PW"

#define KELSAMPLE_GROUP_EAST "EAST"
#define KELSAMPLE_GROUP_WEST "WEST"

/* ======== Folders ========
 * "Customer Documents" over the line-data and PDF groups, fields in this order:
 *   "Date" (I, qualifier 'D'), "Account" (S), "Name" (S), "Amount" (D, two decimals),
 *   "Region" (S, choices "East" and "West"), "Pages" (I).
 * "Reports" over the AFP group, fields in this order:
 *   "Date" (I, qualifier 'D'), "Report" (S), "Department" (S, choices "Sales" and "Operations"),
 *   "Pages" (I), "Amount" (D, two decimals), "Kind" (S, choices "AFP" and "Segmented").
 * Every user may open both folders. */

#define KELSAMPLE_FOLDER_DOCS "Customer Documents"
#define KELSAMPLE_FOLDER_REPORTS "Reports"
#define KELSAMPLE_DOCS_FIELDS 6
#define KELSAMPLE_REPORTS_FIELDS 6

/* ======== Application groups, applications and documents ========
 * Group field names (the SQL names of a query): "rdate", "account", "name", "amount", "region",
 * "pages" in the two customer groups; "rdate", "report", "dept", "pages", "amount", "kind" in the
 * report group. The region's stored values are 'E' and 'W' (shown "East", "West"); the department's
 * 'S' and 'O' (shown "Sales", "Operations"); the kind's 'AFP' and 'BIG'.
 *
 * Row restrictions: group EAST sees only rows with region 'E' (reports: dept 'S'), group WEST only
 * rows with region 'W' (reports: dept 'O'); the administrator sees all rows.
 *
 * Dates: document i (from 0) of a group is dated KELSAMPLE_FIRST_DAY + (i * 7) % 365 (day numbers,
 * 1 = 1970-01-01); its account is "ACC" followed by 10000 + i; even documents are of region 'E', odd
 * ones of region 'W' (reports: even 'S', odd 'O'); amounts and pages come from the seeded
 * generator. */

#define KELSAMPLE_FIRST_DAY 20455 /* 2026-01-01 */

#define KELSAMPLE_AG_LINE "Line Statements" /* application "Statement": line data ('L') */
#define KELSAMPLE_AG_PDF "PDF Invoices"     /* application "Invoice": PDF ('R') */
#define KELSAMPLE_AG_AFP                                                \
    "AFP Reports" /* applications "Report" (AFP 'A', kind 'AFP', with a \
                     resource group) and "Segmented Report" (line data  \
                     stored in segments, kind 'BIG') */
#define KELSAMPLE_APPL_LINE "Statement"
/* The public logical views of the line-data application: "Monthly" and "Wide", the default "Wide".
 * Group EAST may also keep private views of the line-data group and update its index values (its
 * row there has id bits 0x0008 and document bits 0x0019: view, update, print). */
#define KELSAMPLE_LINE_VIEWS                                                                            \
    "[@_FIXED_@]\nVIEWS=Monthly,Wide\nDEFVIEW=Wide\n[Monthly]\nBKCOL=GREY\nHDCOL=RED\nSACOL=BLUE\n"     \
    "IMGCOLOR=CYAN\nIMGINT=LITE\nTXFID=WORD\nGRAYSCALE=COLOR\nOVERSTRIKE=MERGE\nZOOM=150\nCONTRAST=100\n" \
    "BRIGHT=90\nCPYGRP=2\nLOCKHDR=1\nLOCKEDFLDS=1\nFLDDISPORD=2,1\n[Wide]\nBKCOL=WHITE\nZOOM=75\n"
#define KELSAMPLE_APPL_PDF "Invoice"
#define KELSAMPLE_APPL_AFP "Report"
#define KELSAMPLE_APPL_BIG "Segmented Report"

#define KELSAMPLE_LINE_DOCS 200    /* in two loads of 100 */
#define KELSAMPLE_PDF_DOCS 60      /* in one load */
#define KELSAMPLE_AFP_DOCS 40      /* in one load, all with the one resource group */
#define KELSAMPLE_BIG_DOCS 1       /* the document stored in segments, a report of the 'AFP' group */
#define KELSAMPLE_BIG_PAGES 30     /* its pages */
#define KELSAMPLE_BIG_PAGES_SEG 10 /* pages per segment: three segments */
#define KELSAMPLE_BIG_REPORT "Quarterly Ledger" /* its report name */
/* Every document of the 'E' region (or department 'S') is half of its group, rounded up. */
#define KELSAMPLE_LINE_EAST ((KELSAMPLE_LINE_DOCS + 1) / 2)
#define KELSAMPLE_PDF_EAST ((KELSAMPLE_PDF_DOCS + 1) / 2)
#define KELSAMPLE_AFP_EAST ((KELSAMPLE_AFP_DOCS + 1) / 2) /* the segmented report is department 'O' */

/* Line data: each statement has KELSAMPLE_LINE_PAGES_MIN to ..._MAX pages of 20 text lines, each
 * page starting with a form feed; the first line is "STATEMENT ACC<number>". */
#define KELSAMPLE_LINE_FIRST "STATEMENT "
#define KELSAMPLE_LINE_PAGES_MIN 1
#define KELSAMPLE_LINE_PAGES_MAX 3

/* Notes: the first document of each customer group (account "ACC10000") has two notes: a public one
 * by the administrator with text KELSAMPLE_NOTE_PUBLIC and a private one (owner the administrator)
 * with text KELSAMPLE_NOTE_PRIVATE. */
#define KELSAMPLE_NOTE_ACCOUNT "ACC10000"
#define KELSAMPLE_NOTE_PUBLIC "Checked against the ledger."
#define KELSAMPLE_NOTE_PRIVATE "Ask the customer about the late payment."

/* ======== Building ======== */

/* Where a built sample lives and how to reach it. */
typedef struct KelSampleInfo {
    char dir[1024];  /* the sample directory, ending in '/' (the working directory for notes) */
    char root[1100]; /* the archive root: dir + "arch/" (the local server's DIRECTORY) */
} KelSampleInfo;

/* Builds the sample archive in dir (made when missing; its parent must exist) through the request
 * layer, or finds it complete already (sample.ok with the current stamp) and does nothing. What an
 * earlier, unfinished build left (arch/, kel/, KEL.INI, sample.ok, mail.ok) is removed first; nothing else in
 * dir is touched. iconv is the process's converter start-up handle (null: the build starts and
 * stops one of its own). The working directory is the caller's again on return. info (may be null)
 * receives the paths. 0; the failing request's ZabCS code (6 for a file that cannot be written or a
 * directory path holding a control character, which the notes' KEL.INI could not name). */
int KelSample_Build(const char* dir, ZabIconvStartupHandle iconv, KelSampleInfo* info);

/* The step of the last build on this thread that failed, with its code ("" after a success). */
const char* KelSample_LastError(void);

/* Fills info for a sample directory without building anything. 0; 6 when the path does not fit. */
int KelSample_Locate(const char* dir, KelSampleInfo* info);

/* Through the client services the sample is the local server of CsvLogon(KELSAMPLE_SERVER,
 * "localhost", userid, passwd, CSV_CONNECT_LOCAL, 0, info.root, &server); through the archive
 * server program it is served by kelsrvd --dir info.root, started in info.dir. */

/* Makes srvr a zero-filled local server handle of the sample: name and instance KELSAMPLE_SERVER,
 * the archive root as DIRECTORY, running as this process, client and server on code page 819,
 * iconv as its converter. Not logged on. Release with KelSample_ReleaseHandle. 0; 9 no memory. */
int KelSample_LocalHandle(const KelSampleInfo* info, ZabIconvStartupHandle iconv, ZabServer* srvr);
/* Adds to a built sample the "System Log" application group (the logger's eight fields: time_stamp,
 * userid, severity, msg_num, msg_text, attach, log_id, account; the documents' storage set;
 * readable by the administrator) and a folder KELSAMPLE_FOLDER_SYSLOG over it, for tests that read
 * the system log. 0, else the failing request's code (KelSample_LastError names it). */
#define KELSAMPLE_FOLDER_SYSLOG "System Log"
int KelSample_AddSystemLog(const KelSampleInfo* info, ZabIconvStartupHandle iconv);

/* Releases what the layer and KelSample_LocalHandle left on a handle (session records, the local
 * configuration text). The handle must be logged off or never logged on. */
void KelSample_ReleaseHandle(ZabServer* srvr);

/* ======== Mail (added on request) ========
 * KelSample_AddMail adds to a built sample the group KELSAMPLE_AG_MAIL with the fields "rdate"
 * (I, 'D'), "sender" (S), "subject" (S) and "kind" (S, 'EML' shown "E-mail", 'CMP' shown
 * "Compound"; the application field), its applications KELSAMPLE_APPL_EMAIL (type 'E') and
 * KELSAMPLE_APPL_YBDOC (type 'O'), readable by both regions, and the folder KELSAMPLE_FOLDER_MAIL
 * ("Date", "Sender", "Subject", "Kind"). It holds KELSAMPLE_MAIL_DOCS e-mails, in date order:
 *   KELSAMPLE_MAIL_SUBJECT_1: a text body, the PDF KELSAMPLE_MAIL_PDF and a text file "NOTES";
 *   "Cafe prices": an alternative of text and html in windows-1252, quoted-printable;
 *   KELSAMPLE_MAIL_SUBJECT_HOSTILE: a hostile subject, body and attachment name;
 * and one compound document, KELSAMPLE_YBDOC_SUBJECT, with two body lines and the embedded
 * documents KELSAMPLE_YBDOC_PDF and KELSAMPLE_YBDOC_NOTE (blocks of the same load object).
 * A second call finds mail.ok and does nothing. 0, else the failing request's code. */
#define KELSAMPLE_FOLDER_MAIL "Mail"
#define KELSAMPLE_AG_MAIL "Mail"
#define KELSAMPLE_APPL_EMAIL "E-mail"
#define KELSAMPLE_APPL_YBDOC "Compound"
#define KELSAMPLE_MAIL_DOCS 3
#define KELSAMPLE_MAIL_SUBJECT_1 "Invoice INV-50000"
#define KELSAMPLE_MAIL_PDF "INV-50000.pdf"
#define KELSAMPLE_MAIL_SUBJECT_HOSTILE "<script>window.__kel_xss=3;alert(3)</script>"
#define KELSAMPLE_YBDOC_SUBJECT "Contract file"
#define KELSAMPLE_YBDOC_PDF "contract.final.pdf"
#define KELSAMPLE_YBDOC_NOTE "signature"
int KelSample_AddMail(const KelSampleInfo* info, ZabIconvStartupHandle iconv);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELSAMPLE_H */
