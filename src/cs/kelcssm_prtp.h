/* Private records of server print and the bulk text search: the context the bulk engine's
 * callbacks receive while documents are written into print files, one entry per document (and per
 * further segment of a large object), the documents announced for a run, and the print jobs. */
#ifndef KELCSSM_PRTP_H
#define KELCSSM_PRTP_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kelcs.h"
#include "kelcslo.h"
#include "kelcsrec.h"

struct PrintFile;

/* One document entry. Data of an expected entry goes straight into its print file; any other
 * entry's data is held until the entries before it in the same file are complete. */
struct File {
    int expected = 0;
    std::string buf; /* the held data */
    ZabDoc* doc = nullptr;
    ZabLargeObject* lo = nullptr; /* the descriptor of a large object */
    PrintFile* prt_file = nullptr;
    int done = 0;     /* every byte of the entry has arrived */
    int made_doc = 0; /* a document made here for a further segment (always released here) */
};

/* One document announced for the current run. */
struct ID {
    size_t id = 0;         /* its entry */
    unsigned long len = 0; /* bytes still expected; 0: unannounced, an empty call ends it */
    unsigned long lo_bytes = 0;
    int done = 0;
    int announced = 0; /* a length was announced */
};

/* One print job (or, for the bulk search, one document fetched into a file). */
struct PrintFile {
    ZabApplGroup* appl_grp = nullptr;
    ZabAppl* appl = nullptr;
    ZabRid rid = 0;
    char* options = nullptr; /* the application's server print options, owned */
    char copies[20] = "";
    char filename[4096] = "";
    const char* usr_opts = nullptr;
    size_t usr_opts_size = 0;
    const char* usr_notes = nullptr;
    size_t usr_notes_size = 0;
    int printed = 0; /* pid of the print command that took the file; 0 not started; -1 failed */
    int is_lo = 0;   /* 1 further segments pending, 0 otherwise, -1 searched and finished */
    unsigned long id = 0;
    size_t num_of_docs = 0;
    size_t docs_retr = 0;
    int docs_err = 0;
    int print_me = 0;
    int has_res = 0;  /* resources were written in front */
    size_t first = 0; /* its first entry (entries of one file are contiguous per engine run) */
    PrintFile* next = nullptr;
};

struct ZabPrintParms {
    int err = 0; /* the first error: an errno value, 12 for no memory */
    int fd = -1;
    size_t index = 0;
    std::vector<File> files_array;
    PrintFile* last_print_file = nullptr;
    std::vector<ID> ids;
    size_t ids_index = 0;
    ZabServer* srvr = nullptr;
};

struct ZabResGetFuncParms {
    int err = 0;
    int fd = -1;
};

struct MsgInfo {
    int fd = -1;
    char file[1024] = "";
    char buf[4096] = "";
};

/* The bulk engine's callbacks over a ZabPrintParms (the data function is in kelcsbulk.h): the
 * entries in array order from index, the group only when the print file changes; each announced
 * document appended to ids. */
extern "C" int ZabCSSMP_PrintDocFunc(void* pri_cb, ZabApplGroup** appl_grp, ZabDoc** doc, uint32_t* id);
extern "C" void ZabCSSMP_PrintHandleFunc(void* pri_cb, uint32_t off, uint32_t len, ZabAnnType ann_type,
                                         uint32_t id);
/* Writes a resource group's data into the file of a ZabResGetFuncParms; always 1. */
extern "C" int ZabCSSMP_ResGetFunc(void* pri_cb, char* buf, uint32_t len);

/* The option lines of a request for printer type type: nine fax lines ('F'), twelve address lines
 * ('I'), none otherwise; CR and LF inside a value become blanks. */
std::string ZabCSSMP_InitPrintOptions(const char* options, ZabPrinterType type);
/* The page list of the option text: "1-3,7-9"; empty without ranges. */
std::string ZabCSSMP_InitPrintPages(const char* options);
/* A print queue the print command may be given: not empty, no leading '-', no control
 * characters. */
bool ZabCSSMP_QueueSound(const char* queue);

#endif /* KELCSSM_PRTP_H */
