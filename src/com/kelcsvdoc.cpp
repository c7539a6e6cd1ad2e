// Open documents: fetching a hit's document through the request layer, the session's list of open
// documents with their line-data description, user views and segments, further segments, the
// display name of a hit and the page index questions the viewer asks of a segmented document.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcslo.h"
#include "kelcsvp.h"
#include "kelparms.h"

namespace {

using Server = _CommonServerInternalServer;
using Folder = _CommonServerInternalFolder;
using Hit = _CommonServerInternalHit;
using Doc = _CommonServerInternalDoc;

// The public CsvDoc lies inside the internal record, and AllocateDoc points its Reserved field
// back at that record. Null gives null, so the getters below can pass their argument straight in.
Doc* DocOf(CsvDoc* d) {
    return d != nullptr ? static_cast<Doc*>(d->Reserved) : nullptr;
}

Folder* FolderOf(CsvFolder* f) {
    return f != nullptr ? static_cast<Folder*>(f->Reserved) : nullptr;
}

// Prefers pZabFolder and falls back to pZabFolderOrig. The result can still be null, so callers
// test it before reading fields.
ZabFolder* DefinitionOf(Folder* f) {
    if (f == nullptr) return nullptr;
    return f->pZabFolder != nullptr ? f->pZabFolder : f->pZabFolderOrig;
}

// Both the flag and the pointer must be set. Either one alone makes the hit go through the
// ordinary request layer.
bool IsExitHit(const Hit* h) {
    return h != nullptr && h->ExitDoc && h->pExitDoc != nullptr;
}

// Fields of these types hold a heap string in str, the others a plain value. AllocateDoc copies by
// this test and CsvCloseDoc frees by it, so the two must keep using the same one.
bool IsStringField(ZabFieldType t) {
    return t == 'S' || t == 'T';
}

// Without a session there is nothing to convert the code with, so the caller gets a zeroed result
// that carries only the general error code.
CsvRtn Failed(Server* s, ZabCS rc, ACTIVITY a) {
    if (s != nullptr) return CsConvertReturnCode(s, rc, a);
    CsvRtn r{};
    r.RC = CSV_RC_MISC_ERROR;
    return r;
}

// Converts an OKAY code first to obtain a filled-in result, then overwrites the return code and
// the message number.
CsvRtn MiscError(Server* s, CsvMsgID id) {
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = id;
    return r;
}

// Type and viewer letters of an application's document type letter.
void TypeLetters(unsigned char app, unsigned char* type, unsigned char* viewer) {
    // Each row is application letter, type, viewer. For example 'P' gives type 'X' with viewer
    // 'A', and 'J' gives type 'F' with viewer 'A'. A letter without a row falls through to 'N' for
    // both.
    static const struct {
        unsigned char app, type, viewer;
    } kMap[] = {{'A', 'A', 'A'}, {'B', 'B', 'A'}, {'E', 'E', 'L'}, {'G', 'G', 'A'}, {'J', 'F', 'A'},
                {'L', 'L', 'L'}, {'M', 'M', 'N'}, {'O', 'O', 'O'}, {'P', 'X', 'A'}, {'R', 'P', 'P'},
                {'S', 'S', 'L'}, {'T', 'T', 'A'}, {'U', 'U', 'N'}, {'X', 'C', 'A'}};
    for (const auto& m : kMap) {
        if (m.app == app) {
            *type = m.type;
            *viewer = m.viewer;
            return;
        }
    }
    *type = 'N';
    *viewer = 'N';
}

// Copies at most size - 1 bytes of src and a NUL; null gives the empty text.
void CopyText(char* dst, size_t size, const char* src) {
    // A size of 0 must leave before the subtraction below, which would wrap to a huge bound.
    if (size == 0) return;
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

// The decimal number after the first occurrence of opt in cmd (blanks between allowed), saturated
// at CsvNum's largest value; 0 when the option or its digits are missing.
CsvNum NumberAfterOption(const char* cmd, const char* opt) {
    // For "-c 12 -l 8" the option "-l" gives 8 and "-c" gives 12, because reading stops at the
    // first character that is not a digit.
    if (cmd == nullptr) return 0;
    const char* p = strstr(cmd, opt);
    if (p == nullptr) return 0;
    p += strlen(opt);
    while (*p == ' ' || *p == '\t') ++p;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Clamping after each digit keeps v * 10 + 9 well inside long long, however many digits
        // follow.
        if (v > INT32_MAX) v = INT32_MAX;
    }
    return static_cast<CsvNum>(v);
}

// The line-data description of the document from its application's fixed-view text.
void BuildPhysicalView(Doc* d) {
    CsvDoc& u = d->UserDoc;
    // The values below are parsed out of this one text, which stays owned by the application
    // record.
    const char* b = d->pAppl->fixed_view;
    u.pLDFields = nullptr;
    u.NumLDFields = 0;
    u.DoInitialFindIfAutoview = FALSE;
    u.PaperWidth = ParmsGetPaperWidth(b);
    u.PaperLength = ParmsGetPaperLength(b);
    // This switch and those for orientation, carriage control and record format have no default. A
    // value outside their cases leaves the field at the zero that calloc gave the record.
    switch (ParmsGetPages(b)) {
        case PAGES_CURRENT:
            u.DefPagesToPrint = 'C';
            break;
        case PAGES_ALL:
            u.DefPagesToPrint = 'A';
            break;
        case PAGES_SELECTED:
            u.DefPagesToPrint = 'S';
            break;
    }
    switch (ParmsGetOrient(b)) {
        case ORIENT_0:
            u.Rotation = '0';
            break;
        case ORIENT_90:
            u.Rotation = '9';
            break;
        case ORIENT_180:
            u.Rotation = '1';
            break;
        case ORIENT_270:
            u.Rotation = '2';
            break;
    }
    // Unlike its neighbours this one has a default, so PrMode ends up as '1', '2' or 'N'.
    switch (ParmsGetPrMode(b)) {
        case PRMODE_SOSI1:
            u.PrMode = '1';
            break;
        case PRMODE_SOSI2:
            u.PrMode = '2';
            break;
        default:
            u.PrMode = 'N';
            break;
    }
    switch (ParmsGetCCType(b)) {
        case CCTYPE_ANSI:
            u.CarriageControl = 'A';
            break;
        case CCTYPE_NONE:
            u.CarriageControl = 'N';
            break;
        case CCTYPE_MACHINE:
            u.CarriageControl = 'M';
            break;
    }
    switch (ParmsGetRecFm(b)) {
        case RECFM_FIXED:
            u.RecordFormat = 'F';
            break;
        case RECFM_VARIABLE:
            u.RecordFormat = 'V';
            break;
        case RECFM_STREAM:
            u.RecordFormat = 'S';
            break;
    }
    // The string getters hand over heap text, so each result is copied into the fixed array and
    // freed before t is used again. CopyText turns a null result into the empty text.
    char* t = ParmsGetPrintOptions(b);
    CopyText(u.PrintOptions, sizeof u.PrintOptions, t);
    free(t);
    u.TrcPresent = ParmsGetTrcPresent(b) != 0 ? TRUE : FALSE;
    u.RecordLen = ParmsGetLrecl(b);
    t = ParmsGetRecordDelimiter(b);
    CopyText(u.RecordDelimiter, sizeof u.RecordDelimiter, t);
    free(t);
    u.Codepage = ParmsGetCodepage(b);
    u.PageBreakLinecount = ParmsGetLinecount(b);
    // One command text feeds both numbers: "-c 10 -l 6" gives 10 characters and 6 lines per inch,
    // and a missing option gives 0.
    t = ParmsGetAfpToLineCommand(b);
    u.AfpToLineCharsPerInch = NumberAfterOption(t, "-c");
    u.AfpToLineLinesPerInch = NumberAfterOption(t, "-l");
    free(t);
    u.NumPageHeaderRows = ParmsGetNumPageHeaderRows(b);
    u.NumFieldHeaderRows = ParmsGetNumFieldHeaderRows(b);
    u.HeaderValidationRow = ParmsGetHeaderValidationRow(b);
    u.HeaderValidationCol = ParmsGetHeaderValidationCol(b);
    t = ParmsGetHeaderValidationValue(b);
    CopyText(u.HeaderValidationValue, sizeof u.HeaderValidationValue, t);
    free(t);

    CsvFolder* cf = d->pFolder != nullptr ? d->pFolder->pCsvFolder : nullptr;
    ZabFolder* zf = DefinitionOf(d->pFolder);
    int n = ParmsGetNumFields(b);
    // Limits the count before the allocation, so further fields in the text are dropped.
    if (n > CSV_MAX_LD_FIELDS) n = CSV_MAX_LD_FIELDS;
    ParmsField* pf = n > 0 ? ParmsGetFields(b) : nullptr;
    if (pf != nullptr) {
        u.pLDFields = static_cast<CsvLDField*>(calloc(static_cast<size_t>(n), sizeof(CsvLDField)));
        // The count is set only once the array exists. If the allocation fails it stays 0, and the
        // loop below does not run.
        if (u.pLDFields != nullptr) u.NumLDFields = n;
    }
    for (int i = 0; i < u.NumLDFields; ++i) {
        CsvLDField& f = u.pLDFields[i];
        f.StartCol = pf[i].start_col;
        f.EndCol = pf[i].end_col;
        CopyText(f.Desc, sizeof f.Desc, pf[i].desc);
        f.MapsToCrit = FALSE;
        const char* name = pf[i].db_name;
        // A field without a database name, or without a folder to map through, keeps its columns
        // and description but is tied to no criterion.
        if (name[0] == '\0' || d->pApplGroup->flds_num == 0 || cf == nullptr || zf == nullptr) continue;
        // The name "1" is not looked up as a database name; it accepts the first suitable
        // criterion instead.
        const bool any = strcmp(name, "1") == 0;
        // The folder's field map for this document's application group, chosen by the group's
        // index in the folder. It is null when that index is out of range, and then named fields
        // match nothing.
        const ZabFolAgFld* map = zf->appl_flds != nullptr && d->Ag >= 0 && d->Ag < zf->appl_grp_num
                                     ? zf->appl_flds[d->Ag]
                                     : nullptr;
        // Criteria are tried in query order and the first match wins, so the order decides which
        // one a line-data field is tied to.
        for (CsvNum q = 0; q < cf->NumQueryCrit && q < CSV_MAX_CRITS; ++q) {
            const CsvNum c = cf->QueryOrder[q];
            // QueryOrder holds indexes into the folder's fields, and one outside that range is
            // skipped before it is used as a subscript.
            if (c < 0 || c >= zf->flds_num) continue;
            bool match = false;
            if (any) {
                match = zf->flds[c].map_type != 1;
            } else if (map != nullptr) {
                // The map leads from a folder field to a field of the application group. 0xFFFF is
                // treated as no mapping, and the range test protects the subscript on the next
                // line.
                const ZabIndex g = map[c].ag_fld;
                match = g != 0xFFFF && g < d->pApplGroup->flds_num &&
                        strcmp(d->pApplGroup->flds[g].db_name, name) == 0;
            }
            if (match) {
                f.MapsToCrit = TRUE;
                f.CritNum = c;
                // One tied field is enough to ask for the initial find.
                u.DoInitialFindIfAutoview = TRUE;
                break;
            }
        }
    }
    free(pf);
    if (cf != nullptr)
        for (CsvNum q = 0; q < cf->NumQueryCrit && q < CSV_MAX_CRITS; ++q) {
            const CsvNum c = cf->QueryOrder[q];
            // A query criterion of type 'T' also asks for the initial find, even when the document
            // has no line-data fields at all.
            if (c >= 0 && c < cf->NumCrit && cf->Crit[c].Type == 'T') u.DoInitialFindIfAutoview = TRUE;
        }
}

// The session's user-view entry of the document's application, made when missing.
_CommonServerInternalUserView* UserViewFor(Server* s, Doc* d) {
    // Entries are keyed by application group and application, so documents of the same application
    // share one entry and see the same view buffer.
    const ZabAgid agid = d->pApplGroup->agid;
    const ZabAid aid = d->pAppl->aid;
    for (_CommonServerInternalUserView* v = s->pUserViewFirst; v != nullptr; v = v->pNext)
        if (v->agid == agid && v->aid == aid) return v;
    auto* v = static_cast<_CommonServerInternalUserView*>(calloc(1, sizeof(_CommonServerInternalUserView)));
    // The caller stores this null as it is: the document still opens, and CsvGetBuffers then
    // reports no logical buffer.
    if (v == nullptr) return nullptr;
    v->pAppl = d->pAppl;
    v->agid = agid;
    v->aid = aid;
    // An application without a view text gets an empty one. NewBuffer records that the text was
    // made here and did not come with the application.
    if (d->pAppl->id_info.view == nullptr) {
        d->pAppl->id_info.view = strdup("");
        v->NewBuffer = TRUE;
    }
    // This is the application's own pointer, not a copy, so both names refer to the same buffer.
    v->pIdInfoView = d->pAppl->id_info.view;
    v->pPrev = s->pUserViewLast;
    if (s->pUserViewLast != nullptr)
        s->pUserViewLast->pNext = v;
    else
        s->pUserViewFirst = v;
    s->pUserViewLast = v;
    ++s->NumUserViews;
    return v;
}

// Frees the whole note list and its head. Call it only when no other open document still points to
// the same head, which CsvCloseDoc checks.
void FreeNoteInfo(_CommonServerInternalNoteInfo* info) {
    if (info == nullptr) return;
    for (_CommonServerInternalNote* n = info->pNoteFirst; n != nullptr;) {
        // The link is read first because the note is freed before the loop moves on.
        _CommonServerInternalNote* next = n->pNext;
        // The exit runs before the note's text and group name are released, so it still sees a
        // complete note.
        if (pNoteDestructExit != nullptr) pNoteDestructExit(&n->UserNote);
        free(n->UserNote.pText);
        free(n->UserNote.pGroupName);
        if (n->pZabAnn != nullptr) free(n->pZabAnn->image_buf);
        free(n->pZabAnn);
        free(n);
        n = next;
    }
    free(info);
}

// The record of a new open document of the hit; null when out of memory.
Doc* AllocateDoc(Server* s, Folder* fol, Hit* h, Doc* same) {
    // Zeroed memory matters here: the failure path below frees members that may not have been
    // filled yet, and null is harmless to free.
    auto* d = static_cast<Doc*>(calloc(1, sizeof(Doc)));
    if (d == nullptr) return nullptr;
    d->UserDoc.Reserved = d;
    d->pFolder = fol;
    d->pHit = h;
    d->Ag = h->Ag;
    d->pApplGroup = h->pApplGroup;
    d->pAppl = h->pAppl;
    d->pServer = s;
    d->ExitDoc = IsExitHit(h) ? TRUE : FALSE;
    d->ExitHandle = d->ExitDoc ? CsGetExitHandleFromHit(h) : 0;
    // The structure copy brings along the hit's extra_info pointer. It is cleared at once and then
    // duplicated, so a failed strdup cannot make the cleanup free the hit's own text.
    d->DocHandle = *h->pADoc->handle;
    d->DocHandle.extra_info = nullptr;
    bool ok = true;
    if (h->pADoc->handle->extra_info != nullptr)
        ok = (d->DocHandle.extra_info = strdup(h->pADoc->handle->extra_info)) != nullptr;
    d->ADoc = *h->pADoc;
    // The copied description must refer to the document's own handle, since CsvGetDocSegment later
    // sends this description with its requests.
    d->ADoc.handle = &d->DocHandle;
    // Drops the hit's array before a new one is allocated, so cleanup touches only memory that
    // belongs to this document.
    d->ADoc.flds = nullptr;
    const ZabIndex nf = h->pApplGroup->flds_num;
    if (ok && nf > 0 && h->pADoc->flds != nullptr) {
        d->ADoc.flds = static_cast<ZabField*>(calloc(nf, sizeof(ZabField)));
        ok = d->ADoc.flds != nullptr;
        for (ZabIndex k = 0; ok && k < nf; ++k) {
            // Strings are duplicated, so the document's values outlive changes to the hit. Other
            // types are copied by value.
            if (IsStringField(h->pApplGroup->flds[k].type)) {
                const char* v = h->pADoc->flds[k].str;
                d->ADoc.flds[k].str = v != nullptr ? strdup(v) : nullptr;
                // A null value is copied as null and is no failure; only a strdup that returned
                // nothing is.
                ok = v == nullptr || d->ADoc.flds[k].str != nullptr;
            } else {
                d->ADoc.flds[k] = h->pADoc->flds[k];
            }
        }
    }
    if (ok) {
        // A second document of the same hit joins the first one's note list instead of starting
        // its own. CsvCloseDoc frees that list when its last user closes.
        if (same != nullptr && same->pNoteInfo != nullptr) {
            d->pNoteInfo = same->pNoteInfo;
            d->DocHandle.annot = same->DocHandle.annot;
        } else {
            d->pNoteInfo =
                static_cast<_CommonServerInternalNoteInfo*>(calloc(1, sizeof(_CommonServerInternalNoteInfo)));
            ok = d->pNoteInfo != nullptr;
        }
    }
    // Undoes the copies made so far. The record is not linked into the session yet, so the list
    // needs no repair.
    if (!ok) {
        if (d->ADoc.flds != nullptr)
            for (ZabIndex k = 0; k < nf; ++k)
                if (IsStringField(h->pApplGroup->flds[k].type)) free(d->ADoc.flds[k].str);
        free(d->ADoc.flds);
        free(d->DocHandle.extra_info);
        if (d->pNoteInfo != nullptr && (same == nullptr || d->pNoteInfo != same->pNoteInfo))
            free(d->pNoteInfo);
        free(d);
        return nullptr;
    }
    // Linked only after every allocation succeeded, and at the end, so the session's list runs in
    // opening order.
    d->pPrev = s->pDocLast;
    if (s->pDocLast != nullptr)
        s->pDocLast->pNext = d;
    else
        s->pDocFirst = d;
    s->pDocLast = d;
    ++s->NumDocs;
    return d;
}

}  // namespace

// Sets the session up for one data request and clears it again.
void CsDocBeginRequest(Server* s, Folder* fol, CsvDataCB cb, CsvYieldCB ycb) {
    // The data callback gets its context from the session rather than from arguments, so these
    // members must be set before the request starts. The large-object members are not touched
    // here; the caller sets them itself.
    s->pFolderCallback = fol;
    s->pDataCallback = cb;
    // Without a yield callback the message handler is left as it is, and CsDocEndRequest leaves it
    // null.
    if (ycb != nullptr) {
        pYieldControlCallback = ycb;
        s->Server.msg_hndlr = CsYieldControlCallback;
    }
    s->Server.pri_cb = s;
    s->CancellableOperationInProgress = TRUE;
}

// Must follow each CsDocBeginRequest, also after a failed request, because pYieldControlCallback
// is shared by the whole process. The folder and data callback stay set until the next request
// replaces them.
void CsDocEndRequest(Server* s) {
    s->CancellableOperationInProgress = FALSE;
    s->Server.msg_hndlr = nullptr;
    pYieldControlCallback = nullptr;
    s->DataCallbackIsForLargeObject = FALSE;
    s->DataCallbackFirstCall = FALSE;
}

namespace {

// A descriptor the document can be shown with: segments that hold the pages it counts.
bool SoundDescriptor(const ZabLargeObject* lo) {
    // The zero test comes first because segs_num - 1 would otherwise wrap.
    if (lo == nullptr || lo->segs_num == 0) return false;
    // The pages that the segments before the last must hold, computed in 64 bits so that the
    // product cannot overflow. With 3 segments of 10 pages this is 20: a total of 21 passes and 20
    // fails, as the last segment would be empty.
    const uint64_t before = static_cast<uint64_t>(lo->segs_num - 1) * lo->pages_seg;
    return lo->pages > before;
}

// Gives a block to the caller's data callback; FALSE from it cancels the request.
void Deliver(Server* s, char* pData, uint32_t len) {
    // With no callback the block is dropped and the request goes on.
    if (s->pDataCallback == nullptr) return;
    CsvFolder* f = s->pFolderCallback != nullptr ? s->pFolderCallback->pCsvFolder : nullptr;
    if (!s->pDataCallback(f, pData, static_cast<long>(len))) CsvCancelOperation(&s->UserServer);
}

}  // namespace

// Splits the incoming stream: the first LargeObjectHeaderLen bytes of a large object go to the
// descriptor parser, what follows goes to the caller. It returns 1 in each case and stops a
// request through CsvCancelOperation instead.
int CsDocDataCallback(void* pServerVoid, char* pData, uint32_t DataLen) {
    auto* s = static_cast<Server*>(pServerVoid);
    if (s == nullptr) return 1;
    // Ordinary documents, and large ones whose descriptor is complete, pass straight through.
    if (!s->DataCallbackIsForLargeObject || s->LargeObjectHeaderLenCaptured >= s->LargeObjectHeaderLen) {
        Deliver(s, pData, DataLen);
        return 1;
    }
    // Blocks need not end where the descriptor does. With a descriptor of 100 bytes and blocks of
    // 60 and 70, the first block is parsed whole, then 40 bytes of the second are parsed and 30
    // are delivered.
    const uint32_t rest = s->LargeObjectHeaderLen - s->LargeObjectHeaderLenCaptured;
    // Tells the parser that this is the first piece. The flag is cleared right after, so later
    // pieces continue the same descriptor.
    const int start = s->DataCallbackFirstCall ? 1 : 0;
    s->DataCallbackFirstCall = FALSE;
    ZabCS rc;
    if (DataLen >= rest) {
        rc = ZabCS_DocGetLargeObject(pIconvStartupHandle, pData, rest, start, &s->pCallbackZabLargeObject);
        s->LargeObjectHeaderLenCaptured = s->LargeObjectHeaderLen;
        // The descriptor's bytes are all here: it must have ended with them.
        if (rc == ZABCS_OKAY) rc = ZabCS_DocEndLargeObject(&s->pCallbackZabLargeObject);
        // Kept in the session because the request itself will only report a cancellation;
        // CsvOpenDoc uses this value to recover the real cause.
        s->DataCallbackLargeObjectResult = rc;
        // A block that ends exactly with the descriptor still calls the caller's function, with a
        // length of 0.
        if (rc == ZABCS_OKAY) Deliver(s, pData + rest, DataLen - rest);
    } else {
        rc = ZabCS_DocGetLargeObject(pIconvStartupHandle, pData, DataLen, start, &s->pCallbackZabLargeObject);
        s->LargeObjectHeaderLenCaptured += DataLen;
        s->DataCallbackLargeObjectResult = rc;
    }
    // A parse failure ends the request early, so the caller is not sent the rest of a document
    // that cannot be described.
    if (rc != ZABCS_OKAY) CsvCancelOperation(&s->UserServer);
    return 1;
}

// ======== Exit data ========

CsvBool ExitDataCallback(unsigned long ServerHandle, char* pExitData, long Len) {
    // The exit knows only its logon handle, so the session is found by searching the process-wide
    // list under its mutex. The mutex is released before the caller's function runs.
    Server* s = nullptr;
    if (pMutexServer != nullptr) ZabOS_WaitForMutex(pMutexServer);
    for (Server* p = pSrvFirst; p != nullptr; p = p->pNext)
        if (p->ExitLogonHandle == ServerHandle) {
            s = p;
            break;
        }
    if (pMutexServer != nullptr) ZabOS_ReleaseMutex(pMutexServer);
    // FALSE is the answer for an unknown session, a cancelled operation or a negative length.
    if (s == nullptr || s->ExitOperationCancelled || Len < 0) return FALSE;
    // Data that nobody wants is accepted and dropped, and the exit may carry on.
    if (s->pDataCallback == nullptr) return TRUE;
    CsvFolder* f = s->pFolderCallback != nullptr ? s->pFolderCallback->pCsvFolder : nullptr;
    return s->pDataCallback(f, pExitData, Len);
}

// ======== Opening ========

using OpenDocExitFunc = unsigned long (*)(unsigned long, CsvBool (*)(unsigned long, char*, long),
                                          int (*)(void));
using CloseDocExitFunc = unsigned long (*)(unsigned long);

// Fetches first and builds the record afterwards, so a failed or cancelled request leaves no
// half-open document in the session. The record keeps its own copies of the handle and values, and
// CsvGetDocSegment works from those.
CsvRtn CsvOpenDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit, CsvDoc** ppCsvDoc,
                  CsvBool DoNotCallback, CsvBool ConvertToLinedata, CsvDataCB DataCBFunc,
                  CsvYieldCB YieldCBFunc) {
    Server* s = CsServerOf(pCsvServer);
    Folder* fol = FolderOf(pCsvFolder);
    Hit* h = CsHitOf(pCsvHit);
    // Cleared before the checks, so the caller finds null after any failure.
    if (ppCsvDoc != nullptr) *ppCsvDoc = nullptr;
    if (s == nullptr || fol == nullptr || h == nullptr || ppCsvDoc == nullptr || h->pADoc == nullptr ||
        h->pADoc->handle == nullptr || h->pApplGroup == nullptr || h->pAppl == nullptr)
        return Failed(s, ZABCS_FAILED, ACTIVITY_DOC_RETRIEVAL);
    ZabDocHandle* hh = h->pADoc->handle;
    const bool exitDoc = IsExitHit(h);
    const ZabAgid agid = h->pApplGroup->agid;

    // 1. The resource handle: the cache's, else the server's.
    ZabResHandle res{};
    bool haveRes = false;
    // Exit documents and handles with a resource id of 0 have no resource to look up.
    if (!exitDoc && hh->rid != 0) {
        haveRes = CsLookupResHandle(s, agid, hh->rid, &res);
        if (!haveRes) {
            ZabResHandle* out = nullptr;
            const ZabCS rc = ZabCS_ResHandleGetInfo(&s->Server, agid, hh->rid, &out);
            if (rc != ZABCS_OKAY || out == nullptr) {
                ZabCS_ResHandleFree(out);
                return CsConvertReturnCode(s, rc != ZABCS_OKAY ? rc : ZABCS_FAILED, ACTIVITY_DOC_RETRIEVAL);
            }
            // The structure is copied to the local variable so that the library's handle can be
            // freed here.
            res = *out;
            ZabCS_ResHandleFree(out);
            haveRes = true;
        }
    }

    // 2. The data.
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    ZabLargeObject* captured = nullptr;
    bool large = false;
    // With DoNotCallback nothing is fetched: r stays OKAY, and the descriptor is taken later from
    // a document of the same hit that is already open.
    if (!DoNotCallback) {
        s->pDataCallback = DataCBFunc;
        if (exitDoc) {
            // With no exit installed the fetch is skipped and r stays OKAY, so the document opens
            // without any data having been delivered.
            if (pOpenDocExit != nullptr) {
                s->pFolderCallback = fol;
                if (YieldCBFunc != nullptr) pYieldControlCallback = YieldCBFunc;
                // Reset before the call because ExitDataCallback refuses data while this flag is
                // set.
                s->ExitOperationCancelled = FALSE;
                s->ExitOperationInProgress = TRUE;
                const unsigned long x =
                    reinterpret_cast<OpenDocExitFunc>(reinterpret_cast<void (*)(void)>(pOpenDocExit))(
                        CsGetExitHandleFromHit(h), ExitDataCallback,
                        YieldCBFunc != nullptr ? CsYieldControlCallback : nullptr);
                if (x != 0) r = CsConvertExternalExitException(s, x, nullptr);
                pYieldControlCallback = nullptr;
                s->ExitOperationInProgress = FALSE;
            }
        } else {
            large = ZabCS_DocIsLargeObject(hh) != 0;
            // The members down to pCallbackZabLargeObject are the callback's parsing state. They
            // must be reset before the request, or leftovers from an earlier document would steer
            // this one.
            s->DataCallbackIsForLargeObject = large ? TRUE : FALSE;
            s->DataCallbackFirstCall = TRUE;
            // For a large object the handle's length is taken as the size of the descriptor at the
            // head of the stream.
            s->LargeObjectHeaderLen = hh->len;
            s->LargeObjectHeaderLenCaptured = 0;
            s->DataCallbackLargeObjectResult = 0;
            s->pCallbackZabLargeObject = nullptr;
            CsDocBeginRequest(s, fol, DataCBFunc, YieldCBFunc);
            ZabFolder* zf = DefinitionOf(fol);
            // Both bits of 0x44 must be set in the folder's search type: 0x44 gives 'Y', 0x40
            // alone gives 'N'.
            const char notes =
                AnnotationsSupported && zf != nullptr && (zf->search_type & 0x44) == 0x44 ? 'Y' : 'N';
            // Conversion asks for 'L' whatever the application's own type is.
            const char type = ConvertToLinedata ? 'L' : static_cast<char>(h->pAppl->doc_type);
            const char comp =
                (s->DataOptions & CSV_DATA_OPTION_COMPRESSED) != 0 ? static_cast<char>(hh->comp_type) : 'N';
            _CommonServerInternalStorageSet* ss = CsGetStorageSet(s, h->pApplGroup);
            const ZabCS rc = ZabCS_DocGet(
                &s->Server, h->pApplGroup, h->pAppl, ss != nullptr ? ss->pZabStorageSet : nullptr, h->pADoc,
                haveRes ? &res : nullptr, type, comp, notes, CsDocDataCallback, nullptr, 0);
            r = CsConvertReturnCode(s, rc, ACTIVITY_DOC_RETRIEVAL);
            // Takes ownership of the parsed descriptor away from the session. From here it is
            // either freed on failure or handed to the document.
            captured = s->pCallbackZabLargeObject;
            s->pCallbackZabLargeObject = nullptr;
            if (large) {
                // The callback cancels the request when the descriptor does not parse. A stored
                // non-zero result therefore replaces the plain cancel code, while a cancel asked
                // for by the caller stays a cancel.
                if (r.RC == CSV_RC_CANCEL && s->DataCallbackLargeObjectResult != 0) {
                    r = CsConvertReturnCode(s, static_cast<ZabCS>(s->DataCallbackLargeObjectResult),
                                            ACTIVITY_DOC_RETRIEVAL);
                } else if (r.RC == CSV_RC_OKAY &&
                           (s->LargeObjectHeaderLenCaptured < s->LargeObjectHeaderLen ||
                            !SoundDescriptor(captured))) {
                    // The stream ended inside the descriptor, or it describes no pages to show.
                    r = CsConvertReturnCode(s, ZABCS_FAILED, ACTIVITY_DOC_RETRIEVAL);
                }
            }
            // The message for an unavailable document names it, so the hit's display name is built
            // into the session's buffer, at most 199 characters and a NUL.
            if (r.RC == CSV_RC_DOC_UNAVAILABLE && s->pSavedSubs != nullptr) {
                CsvGetDocNameForHit(pCsvServer, pCsvFolder, pCsvHit, s->pSavedSubs, 200);
                s->MsgSubs[0].pData = s->pSavedSubs;
                s->MsgSubs[0].Type = CSV_STRING;
            }
            CsDocEndRequest(s);
        }
    }
    // 3. A failed fetch makes no document.
    if (r.RC != CSV_RC_OKAY) {
        // The descriptor may have been parsed before the request failed, and no document will own
        // it.
        ZabCS_LargeObjectFree(captured, 1);
        return r;
    }

    // 4. The record.
    Doc* same = DocOf(CsvGetDocForHit(pCsvServer, pCsvHit));
    // The search for a document of the same hit runs before the new record is linked, otherwise it
    // could find the new one.
    Doc* d = AllocateDoc(s, fol, h, same);
    if (d == nullptr) {
        ZabCS_LargeObjectFree(captured, 1);
        return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_DOC_RETRIEVAL);
    }
    CsvDoc& u = d->UserDoc;
    // 5. The descriptor.
    if (DoNotCallback) {
        // The pointer is shared, not copied. CsvCloseDoc frees the descriptor only when no other
        // open document holds it.
        d->pZabLargeObject = same != nullptr ? same->pZabLargeObject : nullptr;
        if (same != nullptr && d->pZabLargeObject != nullptr)
            d->AttributesHaveBeenXlated = same->AttributesHaveBeenXlated;
    } else {
        d->pZabLargeObject = captured;
    }
    d->PageInfoNum = 0;
    d->CurrentAttributeIndex = 0;
    d->CurrentValueNum = -1;
    d->ConvertToLinedata = ConvertToLinedata ? TRUE : FALSE;
    // 6. and 7.
    TypeLetters(h->pAppl->doc_type, &u.Type, &u.ViewerType);
    // Needs pFolder, Ag, pAppl and pApplGroup, which AllocateDoc has filled in.
    BuildPhysicalView(d);
    // 8.
    d->pUserView = UserViewFor(s, d);
    // 9.
    u.RequiresResGrp = u.ViewerType == 'A' && haveRes ? TRUE : FALSE;
    // Depends on the viewer letter set by TypeLetters above. The handle is kept in the record
    // because later segment requests pass it again.
    if (u.RequiresResGrp) {
        d->ResHandle = res;
        u.pResGrp = CsSessionResGrp(s, agid, res.rid, &d->ResHandle);
    }
    // 10.
    u.pLogViewClassName = h->pAppl->name;
    if (LogicalViewsSupported)
        CsvGetDefaultLogView(&u, nullptr, FALSE);
    else
        CsvGetResetLogView(&u, nullptr);
    // 11.
    ZabLargeObject* lo = d->pZabLargeObject;
    // Without a descriptor the document counts as one segment, and its page counts are 0.
    if (lo == nullptr) {
        u.NumSegments = 1;
        u.NumPagesInSegment = 0;
        u.NumPagesInLastSegment = 0;
    } else {
        // The last segment takes what the full ones leave: 25 pages in 3 segments of 10 give 25 -
        // 2 * 10 = 5. For a descriptor fetched here, SoundDescriptor has already ruled out a
        // result of 0 or less.
        u.NumSegments = static_cast<CsvNum>(lo->segs_num);
        u.NumPagesInSegment = static_cast<CsvNum>(lo->pages_seg);
        u.NumPagesInLastSegment =
            static_cast<CsvNum>(lo->pages - static_cast<uint64_t>(lo->segs_num - 1) * lo->pages_seg);
    }
    // 12.
    u.PageIdentifiersAreValid = (lo == nullptr || lo->page_info_num != 0) &&
                                        h->pAppl->preprocessor != nullptr &&
                                        ParmsGetLoadPageIdentifier(h->pAppl->preprocessor) != 0
                                    ? TRUE
                                    : FALSE;
    u.pFixedViewBufferForAscii = nullptr;
    *ppCsvDoc = &u;
    return r;
}

// ======== Further segments ========

CsvRtn CsvGetDocSegment(CsvDoc* pCsvDoc, CsvSegNum SegmentNum, CsvDataCB DataCBFunc, CsvYieldCB YieldCBFunc) {
    // Works from the record's own handle and values, so the hit is not consulted again.
    Doc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pServer == nullptr) return Failed(nullptr, ZABCS_FAILED, ACTIVITY_DOC_RETRIEVAL);
    Server* s = d->pServer;
    // Segments count from 0. A document with 3 segments accepts 0 to 2, and one without a
    // descriptor accepts only 0.
    if (SegmentNum < 0 || SegmentNum >= d->UserDoc.NumSegments)
        return MiscError(s, CSV_MSG_INVALID_SEGMENT_NUM);
    CsDocBeginRequest(s, d->pFolder, DataCBFunc, YieldCBFunc);
    // The descriptor was captured when the document was opened, so each block of this request goes
    // straight to the caller.
    s->DataCallbackIsForLargeObject = FALSE;
    // Line data is sent when the session option asks for it or when the document was opened
    // converted, so its segments keep one format.
    const char type = (s->DataOptions & CSV_DATA_OPTION_SEG_LINEDATA) != 0 || d->ConvertToLinedata
                          ? 'L'
                          : static_cast<char>(d->pAppl->doc_type);
    const char comp =
        (s->DataOptions & CSV_DATA_OPTION_COMPRESSED) != 0 ? static_cast<char>(d->DocHandle.comp_type) : 'N';
    _CommonServerInternalStorageSet* ss = CsGetStorageSet(s, d->pApplGroup);
    // The descriptor and segment number select the part to fetch. The notes argument is a fixed
    // 'N' here, while CsvOpenDoc works it out from the folder.
    const ZabCS rc =
        ZabCS_DocGet(&s->Server, d->pApplGroup, d->pAppl, ss != nullptr ? ss->pZabStorageSet : nullptr,
                     &d->ADoc, d->UserDoc.RequiresResGrp ? &d->ResHandle : nullptr, type, comp, 'N',
                     CsDocDataCallback, d->pZabLargeObject, SegmentNum);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_DOC_RETRIEVAL);
    CsDocEndRequest(s);
    return r;
}

// ======== Closing ========

void CsvCloseDoc(CsvDoc* pCsvDoc) {
    // The record leaves the list first, so the search for sharers below finds only other
    // documents. The document exit runs before the line-data buffers are freed, and the record
    // itself goes last.
    Doc* d = DocOf(pCsvDoc);
    if (d == nullptr) return;
    Server* s = d->pServer;
    // 1. Out of the session's list.
    if (s != nullptr) {
        // With no predecessor the head moves only if it really is this record, and the tail is
        // treated the same way below.
        if (d->pPrev != nullptr)
            d->pPrev->pNext = d->pNext;
        else if (s->pDocFirst == d)
            s->pDocFirst = d->pNext;
        if (d->pNext != nullptr)
            d->pNext->pPrev = d->pPrev;
        else if (s->pDocLast == d)
            s->pDocLast = d->pPrev;
        if (s->NumDocs > 0) --s->NumDocs;
    }
    // 2. The value copies (a restored document may share the hit's own values).
    const bool own = d->pHit == nullptr || d->pHit->pADoc == nullptr || d->ADoc.flds != d->pHit->pADoc->flds;
    // The field types come from the application group, so the strings can be told from plain
    // values only while it is known.
    if (own && d->ADoc.flds != nullptr && d->pApplGroup != nullptr)
        for (ZabIndex k = 0; k < d->pApplGroup->flds_num; ++k)
            if (IsStringField(d->pApplGroup->flds[k].type)) free(d->ADoc.flds[k].str);
    if (own) free(d->ADoc.flds);
    free(d->DocHandle.extra_info);
    // 3. The descriptor, unless another document still uses it.
    Doc* sharer = nullptr;
    Doc* notesSharer = nullptr;
    // Looks for one other user of the descriptor and one of the notes. They are separate searches
    // because two documents can share either one without the other.
    for (Doc* o = s != nullptr ? s->pDocFirst : nullptr; o != nullptr; o = o->pNext) {
        if (d->pZabLargeObject != nullptr && o->pZabLargeObject == d->pZabLargeObject && sharer == nullptr)
            sharer = o;
        if (d->pNoteInfo != nullptr && o->pNoteInfo == d->pNoteInfo && notesSharer == nullptr)
            notesSharer = o;
    }
    // With no other user the descriptor goes now; otherwise the last document holding it frees it.
    if (sharer == nullptr) ZabCS_LargeObjectFree(d->pZabLargeObject, 1);
    // 4.
    if (pDocDestructExit != nullptr) pDocDestructExit(&d->UserDoc);
    // 5. The notes.
    if (notesSharer == nullptr) {
        // Also reached when the document has no note list, which FreeNoteInfo accepts.
        FreeNoteInfo(d->pNoteInfo);
    } else {
        // The list lives on with another document. Notes that point to this record are moved to
        // that document, or they would refer to freed memory.
        for (_CommonServerInternalNote* n = d->pNoteInfo->pNoteFirst; n != nullptr; n = n->pNext)
            if (n->pDoc == d) n->pDoc = notesSharer;
    }
    // 6.
    free(d->UserDoc.pLDFields);
    // The user view is not released here: it belongs to the session's list and may serve other
    // documents of the application.
    free(d->UserDoc.pFixedViewBufferForAscii);
    // 7.
    if (d->ExitDoc && pCloseDocExit != nullptr)
        reinterpret_cast<CloseDocExitFunc>(reinterpret_cast<void (*)(void)>(pCloseDocExit))(d->ExitHandle);
    // 8.
    free(d);
}

void CsvCloseAllFolderDocs(CsvServer* pCsvServer, CsvFolder* pCsvFolder) {
    Server* s = CsServerOf(pCsvServer);
    Folder* fol = FolderOf(pCsvFolder);
    if (s == nullptr) return;
    for (Doc* d = s->pDocFirst; d != nullptr;) {
        // Closing frees the record, so its successor is read beforehand.
        Doc* next = d->pNext;
        if (d->pFolder == fol) CsvCloseDoc(&d->UserDoc);
        d = next;
    }
}

// Restarts from the head each time. The loop ends because CsvCloseDoc unlinks the record it
// closes.
void CsvCloseAllDocs(CsvServer* pCsvServer) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    while (s->pDocFirst != nullptr) CsvCloseDoc(&s->pDocFirst->UserDoc);
}

// ======== The document list and its getters ========

CsvNum CsvGetNumDocs(CsvServer* pCsvServer) {
    Server* s = CsServerOf(pCsvServer);
    return s != nullptr ? s->NumDocs : 0;
}

// The first document is the one opened earliest, since new records are appended.
CsvDoc* CsvGetFirstDoc(CsvServer* pCsvServer) {
    Server* s = CsServerOf(pCsvServer);
    return s != nullptr && s->pDocFirst != nullptr ? &s->pDocFirst->UserDoc : nullptr;
}

CsvDoc* CsvGetLastDoc(CsvServer* pCsvServer) {
    Server* s = CsServerOf(pCsvServer);
    return s != nullptr && s->pDocLast != nullptr ? &s->pDocLast->UserDoc : nullptr;
}

// Null marks the end of the list, and a null argument gives the same answer.
CsvDoc* CsvGetNextDoc(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    return d != nullptr && d->pNext != nullptr ? &d->pNext->UserDoc : nullptr;
}

CsvDoc* CsvGetPrevDoc(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    return d != nullptr && d->pPrev != nullptr ? &d->pPrev->UserDoc : nullptr;
}

CsvFolder* CsvGetFolderForDoc(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    return d != nullptr && d->pFolder != nullptr ? d->pFolder->pCsvFolder : nullptr;
}

CsvHit* CsvGetHitForDoc(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    return d != nullptr && d->pHit != nullptr ? &d->pHit->UserHit : nullptr;
}

// Decided by the presence of a descriptor, not by asking the request layer again.
CsvBool CsvDocIsLargeObject(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    return d != nullptr && d->pZabLargeObject != nullptr ? TRUE : FALSE;
}

// The document keeps ownership, perhaps together with others of the same hit. The pointer ends
// with the last of them to close.
ZabLargeObject* CsvGetLargeObjectPointer(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    return d != nullptr ? d->pZabLargeObject : nullptr;
}

// Hands out the live buffers of the application and the user view, not copies. The result is TRUE
// even for a null document, whose buffers come back as null, so callers should test the pointers.
CsvBool CsvGetBuffers(CsvDoc* pCsvDoc, char** ppPhysBuffer, char** ppLogBuffer) {
    Doc* d = DocOf(pCsvDoc);
    if (ppPhysBuffer != nullptr)
        *ppPhysBuffer = d != nullptr && d->pAppl != nullptr ? d->pAppl->fixed_view : nullptr;
    if (ppLogBuffer != nullptr)
        *ppLogBuffer = d != nullptr && d->pUserView != nullptr ? d->pUserView->pIdInfoView : nullptr;
    return TRUE;
}

// Returns the earliest opened match. Exit hits compare exit handles, ordinary ones document
// handles, and the two kinds never match each other.
CsvDoc* CsvGetDocForHit(CsvServer* pCsvServer, CsvHit* pCsvHit) {
    Server* s = CsServerOf(pCsvServer);
    Hit* h = CsHitOf(pCsvHit);
    if (s == nullptr || h == nullptr || h->pADoc == nullptr) return nullptr;
    const bool exitHit = IsExitHit(h);
    const unsigned long x = exitHit ? CsGetExitHandleFromHit(h) : 0;
    for (Doc* d = s->pDocFirst; d != nullptr; d = d->pNext) {
        // A marked document is passed over here, so CsvOpenDoc will not share its notes or
        // descriptor with a new one either.
        if (d->IgnoreDuringHitTest) continue;
        if (exitHit) {
            if (d->ExitDoc && d->ExitHandle == x) return &d->UserDoc;
        } else if (!d->ExitDoc && h->pADoc->handle != nullptr &&
                   ZabCS_DocHandleCmp(h->pApplGroup, h->pADoc->handle, d->pApplGroup, &d->DocHandle) == 0) {
            return &d->UserDoc;
        }
    }
    return nullptr;
}

// The viewer letter is discarded. A null hit, or one without an application, gives 'N'.
CsvDocType CsvGetDocTypeForHit(CsvHit* pCsvHit) {
    Hit* h = CsHitOf(pCsvHit);
    unsigned char type = 'N', viewer = 'N';
    if (h != nullptr && h->pAppl != nullptr) TypeLetters(h->pAppl->doc_type, &type, &viewer);
    return type;
}

void CsvGetDocNameForHit(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit, char* pBuffer,
                         CsvNum MaxChars) {
    // MaxChars counts the NUL, so 1 leaves room for the empty text only.
    if (pBuffer == nullptr || MaxChars < 1) return;
    pBuffer[0] = '\0';
    Folder* fol = FolderOf(pCsvFolder);
    ZabFolder* zf = DefinitionOf(fol);
    if (pCsvServer == nullptr || pCsvHit == nullptr || zf == nullptr || pCsvFolder->NumDisplayCrit <= 0)
        return;
    // The count comes from the caller's folder and is limited to the size of the order array.
    const CsvNum nd = pCsvFolder->NumDisplayCrit < CSV_MAX_CRITS ? pCsvFolder->NumDisplayCrit : CSV_MAX_CRITS;
    bool anyMarked = false;
    for (CsvNum i = 0; i < nd; ++i) {
        const CsvNum c = pCsvFolder->DisplayOrder[i];
        // Bit 0x8 marks the fields that make up the name. One marked field among the displayed
        // ones is enough to switch the second pass to marked fields only.
        if (c >= 0 && c < zf->flds_num && (zf->flds[c].id_info.mask & 0x8) != 0) anyMarked = true;
    }
    const size_t cap = static_cast<size_t>(MaxChars) - 1;
    size_t len = 0;
    bool first = true;
    for (CsvNum i = 0; i < nd; ++i) {
        const CsvNum c = pCsvFolder->DisplayOrder[i];
        // With marked fields the unmarked ones are skipped; with none marked the name is just the
        // first displayed value.
        if (anyMarked ? !(c >= 0 && c < zf->flds_num && (zf->flds[c].id_info.mask & 0x8) != 0) : i > 0)
            continue;
        const char* v = CsvGetHitValue(pCsvServer, pCsvFolder, pCsvHit, c);
        size_t n = v != nullptr ? strlen(v) : 0;
        while (n > 0 && v[n - 1] == ' ') --n;
        // The blank is written even when the value is empty, so "A", "" and "B" give "A" and "B"
        // with two blanks between.
        if (!first && len < cap) pBuffer[len++] = ' ';
        first = false;
        // len never passes cap, so the subtraction cannot wrap. With MaxChars 8, the values "ABCD"
        // and "EFGH" give "ABCD EF": 4 characters, a blank and the 2 that still fit.
        const size_t take = n < cap - len ? n : cap - len;
        if (take > 0) memcpy(pBuffer + len, v, take);
        len += take;
    }
    pBuffer[len] = '\0';
}

void CsvIgnoreDocDuringHitTest(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    if (d != nullptr) d->IgnoreDuringHitTest = TRUE;
}

// A null document leaves both outputs unchanged. A document opened without a resource group
// reports 0 for the resource, because its handle was never filled.
void CsvGetCompressionTypes(CsvDoc* pCsvDoc, unsigned char* pResCompression, unsigned char* pDocCompression) {
    Doc* d = DocOf(pCsvDoc);
    if (d == nullptr) return;
    if (pResCompression != nullptr) *pResCompression = d->ResHandle.comp_type;
    if (pDocCompression != nullptr) *pDocCompression = d->DocHandle.comp_type;
}

// Gives the same number through the result and through pSid, which may be null; 0 when the hit has
// no application group.
long CsvGetSidForHit(CsvHit* pCsvHit, long* pSid) {
    Hit* h = CsHitOf(pCsvHit);
    const long sid = h != nullptr && h->pApplGroup != nullptr ? static_cast<long>(h->pApplGroup->sid) : 0;
    if (pSid != nullptr) *pSid = sid;
    return sid;
}

void CsvSetDataRetrievalOptions(CsvServer* pCsvServer, CsvDataOption Option, CsvBool Value) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    if (Value)
        s->DataOptions |= Option;
    else
        s->DataOptions &= ~Option;
    // Raised on each call, also when an option is being switched off, so it records that the
    // options were set at all.
    s->DataOptions |= CSV_DATA_OPTION_SET;
}

// ======== Page index questions ========

namespace {

// The index is stored in blocks of page_info_per_array entries. With 100 per block, entry 250 is
// number 50 of block 2. Null covers an index past the end and a block that is absent.
ZabLargeObjectPageInfo* PageEntry(const ZabLargeObject* lo, uint32_t i) {
    if (lo->page_info == nullptr || lo->page_info_per_array == 0 || i >= lo->page_info_num) return nullptr;
    ZabLargeObjectPageInfo* block = lo->page_info[i / lo->page_info_per_array];
    return block != nullptr ? &block[i % lo->page_info_per_array] : nullptr;
}

}  // namespace

CsvNum CsvGetNumDocAttributes(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    return d != nullptr && d->pZabLargeObject != nullptr ? d->pZabLargeObject->idx_names_num : 0;
}

CsvBool CsvGetAttributeAndValueForPage(CsvDoc* pCsvDoc, CsvNum PageNumber, char** ppAttributeName,
                                       CsvDocAttributeValue* pDocAttributeValue) {
    // Finds the index entry that covers the page, which is the last one starting at or before it.
    // Both search loops rely on the entries being in ascending page order.
    Doc* d = DocOf(pCsvDoc);
    const ZabLargeObject* lo = d != nullptr ? d->pZabLargeObject : nullptr;
    // Pages count from 1. Zero and negative numbers are refused before the conversion to unsigned.
    if (lo == nullptr || lo->page_info_num == 0 || PageNumber < 1) return FALSE;
    const uint32_t page = static_cast<uint32_t>(PageNumber);
    const uint32_t step = lo->page_info_per_array > 0 ? lo->page_info_per_array : 1;
    // Forward in whole steps while the entry a step ahead is still at or before the page.
    uint32_t i = 0;
    // With entries at pages 1, 5, 9, 12 and 20, two per block, page 10 steps from entry 0 to entry
    // 2 and stops because entry 4 starts at 20. The next loop rejects entry 3 at page 12, leaving
    // the one at page 9.
    while (i + step < lo->page_info_num) {
        const ZabLargeObjectPageInfo* e = PageEntry(lo, i + step);
        if (e == nullptr || e->page_num > page) break;
        i += step;
    }
    // Then to the last entry at or before the page.
    while (i + 1 < lo->page_info_num) {
        const ZabLargeObjectPageInfo* e = PageEntry(lo, i + 1);
        if (e == nullptr || e->page_num > page) break;
        ++i;
    }
    const ZabLargeObjectPageInfo* e = PageEntry(lo, i);
    // The page test is needed again for entry 0, which neither loop compared: a page before the
    // first entry has no attribute.
    if (e == nullptr || e->page_num > page || e->val_num == 0 || e->val == nullptr) return FALSE;
    // The last value whose index names an attribute.
    for (int v = e->val_num - 1; v >= 0; --v) {
        const ZabLargeObjectPageValue& pv = e->val[v];
        // An id beyond the name table is skipped, and the search moves on to the value before it.
        if (pv.id >= lo->idx_names_num || lo->idx_names == nullptr) continue;
        // The name and the value point into the descriptor, so they last only as long as it does.
        if (ppAttributeName != nullptr) *ppAttributeName = lo->idx_names[pv.id].name;
        if (pDocAttributeValue != nullptr) {
            pDocAttributeValue->pValue = pv.value;
            pDocAttributeValue->Level = static_cast<CsvNum>(pv.level);
            // This is the page where the entry starts, which can be lower than the page asked for:
            // page 10 in the example above reports 9.
            pDocAttributeValue->PageNumber = static_cast<CsvNum>(e->page_num);
        }
        return TRUE;
    }
    return FALSE;
}
