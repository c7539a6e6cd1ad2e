// Session state images of the session's lists: the folder list, the printers and the print-option
// sets. Each image is bound to its session's server and user; a restore checks the whole image
// before it replaces the list, so a refused image leaves the session as it was.
#include <stdlib.h>
#include <string.h>

#include "kelcsvprtp.h"
#include "kelcsvstatep.h"

namespace {

// Keeps only whether a pointer was set: non-null becomes 1, null stays null. The image therefore
// carries no address, and a restore can still tell that a part was present. The result must never
// be dereferenced or freed, so call this on copies, not on live records.
template <class T>
void Flag(T*& p) {
    p = p != nullptr ? reinterpret_cast<T*>(uintptr_t{1}) : nullptr;
}

// N is deduced from the array, so this works on array fields only, not on pointers. A char[8] gets
// its NUL at index 7, which bounds text copied in raw from an image.
template <size_t N>
void Terminate(char (&a)[N]) {
    a[N - 1] = '\0';
}

const char* ServerOf(const _CommonServerInternalServer* s) {
    return s->Server.name;
}
const char* UserOf(const _CommonServerInternalServer* s) {
    return s->User.userid;
}

// A folder-list record as the image holds it.
ZabFolder FolderCopy(const ZabFolder& f) {
    // The struct assignment leaves the live record alone; only the copy's pointers are flagged.
    ZabFolder c = f;
    Flag(c.flds);
    Flag(c.appl_grps);
    Flag(c.appl_flds);
    return c;
}

// Empties both the folder list and the open-folder list, reading each pNext before its node is
// freed. NumFolders is left to the caller.
void FreeFolderList(_CommonServerInternalServer* s) {
    for (_CommonServerInternalFolder* f = s->pFolderFirst; f != nullptr;) {
        _CommonServerInternalFolder* next = f->pNext;
        CsFreeFolderHoldings(f);  // hit lists, named queries, criteria model, definition
        if (f->pZabFolderOrig != nullptr) ZabCS_FolderFree(f->pZabFolderOrig);
        free(f);
        f = next;
    }
    // All three pointers may refer to nodes just freed, so they are cleared together.
    s->pFolderFirst = s->pFolderLast = s->pFolderCallback = nullptr;
    for (_CommonServerInternalOpenFolder* o = s->pOpenFolderFirst; o != nullptr;) {
        _CommonServerInternalOpenFolder* next = o->pNext;
        free(o);
        o = next;
    }
    s->pOpenFolderFirst = s->pOpenFolderLast = nullptr;
    s->NumOpenFolders = 0;
}

// A printer record as the image holds it.
_CommonServerInternalPrinter PrinterCopy(const _CommonServerInternalPrinter& p) {
    // NumIds and Num_Alloc stay as they are in the copy; a restore needs NumIds to know how many
    // ids follow.
    _CommonServerInternalPrinter c = p;
    Flag(c.UserPrinter.pName);
    Flag(c.UserPrinter.pUserData);
    Flag(c.UserPrinter.Reserved);
    Flag(c.pZabPrinter);
    Flag(c.pIds);
    Flag(c.pServer);
    Flag(c.pPrev);
    Flag(c.pNext);
    return c;
}

}  // namespace

// ======== Folder list ========

CsvNum CsvFolderGetSize(void) {
    // This is also the smallest MaxSize that CsvRestoreFolderNames accepts.
    return static_cast<CsvNum>(sizeof(ZabFolder));
}

CsvNum CsvSaveFolderNames(CsvServer* pCsvServer, char* queue, CsvNum BufSize) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    if (s == nullptr) return 0;
    CsStateBody b;
    uint32_t count = 0;
    // The body can only be appended to and the count comes first, so the list is walked twice.
    // Both walks must skip the same nodes, because the restore refuses an image whose records do
    // not fill the body exactly.
    for (_CommonServerInternalFolder* f = s->pFolderFirst; f != nullptr; f = f->pNext)
        if (f->pZabFolderOrig != nullptr) ++count;
    b.Num(count);
    for (_CommonServerInternalFolder* f = s->pFolderFirst; f != nullptr; f = f->pNext)
        if (f->pZabFolderOrig != nullptr) b.Copy(FolderCopy(*f->pZabFolderOrig));
    // With a null queue this returns just the length, so a caller can size its buffer first.
    return CsStateFinish(CsStateKind::FolderList, ServerOf(s), UserOf(s), b, queue, BufSize);
}

// Adds one raw folder record to the session. Item 1 replaces the whole list and any other number
// appends, so a caller must pass the records in order starting from 1. It returns nothing;
// CsvRestoreFolderList detects failure by looking at the list's tail.
void CsvRestoreFolderNames(CsvServer* pCsvServer, uint16_t item, uint16_t MaxSize, char* queue) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    if (s == nullptr || queue == nullptr || MaxSize < sizeof(ZabFolder)) return;
    // Both blocks are obtained before the list is touched, so a failed allocation returns with the
    // old list still in place.
    auto* node = static_cast<_CommonServerInternalFolder*>(calloc(1, sizeof(_CommonServerInternalFolder)));
    auto* f = static_cast<ZabFolder*>(calloc(1, sizeof(ZabFolder)));
    if (node == nullptr || f == nullptr) {
        free(node);
        free(f);
        return;
    }
    memcpy(f, queue, sizeof *f);
    // The saved words are 0 or 1, not addresses, and must be gone before anything follows or frees
    // them.
    f->flds = nullptr;
    f->appl_grps = nullptr;
    f->appl_flds = nullptr;
    Terminate(f->name);
    Terminate(f->desc);
    node->pZabFolderOrig = f;
    node->pServerPrimary = s;
    if (item == 1) {
        // This also nulls pFolderLast. The node's pPrev is already null from calloc.
        FreeFolderList(s);
        s->pFolderFirst = node;
    } else {
        node->pPrev = s->pFolderLast;
        if (s->pFolderLast != nullptr)
            s->pFolderLast->pNext = node;
        else
            s->pFolderFirst = node;
    }
    s->pFolderLast = node;
}

CsvBool CsvRestoreFolderList(CsvServer* pCsvServer, char* pBuffer, CsvNum Len) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    const char* body = nullptr;
    size_t len = 0;
    if (s == nullptr ||
        !CsStateOpen(CsStateKind::FolderList, ServerOf(s), UserOf(s), pBuffer, Len, &body, &len))
        return FALSE;
    CsStateReader r(body, len);
    uint32_t count = 0;
    // The records must fill the rest exactly; the per-record worker counts items in 16 bits.
    if (!r.Num(&count) || !r.Count(count, UINT16_MAX, sizeof(ZabFolder)) ||
        r.left() != static_cast<size_t>(count) * sizeof(ZabFolder))
        return FALSE;
    // The worker frees the old list on item 1, but with no records it never runs, so an empty
    // image has to clear the list here.
    if (count == 0) {
        FreeFolderList(s);
        s->NumFolders = 0;
        return TRUE;
    }
    // The limit of 65535 matters here: an item number of 65537 would wrap to 1 and make the worker
    // drop everything restored so far.
    for (uint32_t k = 0; k < count; ++k) {
        _CommonServerInternalFolder* before = s->pFolderLast;
        // at() does not advance the reader, so record k is found by offset: the third record
        // starts at 2 * sizeof(ZabFolder). The size check above keeps every offset inside the
        // body.
        CsvRestoreFolderNames(pCsvServer, static_cast<uint16_t>(k + 1),
                              static_cast<uint16_t>(sizeof(ZabFolder)),
                              const_cast<char*>(r.at() + k * sizeof(ZabFolder)));
        // An unmoved tail means the worker added nothing. The new node is allocated before the old
        // list is freed, so its address cannot equal the old tail's.
        if (s->pFolderLast == before || (k == 0 && s->pFolderFirst == nullptr)) {
            FreeFolderList(s);  // out of memory: a partial list is no list
            s->NumFolders = 0;
            return FALSE;
        }
    }
    s->NumFolders = static_cast<int32_t>(count);
    return TRUE;
}

// ======== Printers ========

CsvNum CsvSavePrinters(CsvServer* pCsvServer, char* pBuffer, CsvNum BufSize) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    if (s == nullptr) return 0;
    CsStateBody b;
    CsvNum n = 0;
    for (_CommonServerInternalPrinter* p = s->pPrinterFirst; p != nullptr; p = p->pNext) ++n;
    b.Num(n);
    // Each entry is the record, a 32-bit presence word, the ZabPrinter if there is one, then the
    // ids as 32-bit values. CsvRestorePrinters reads them in this same order.
    for (_CommonServerInternalPrinter* p = s->pPrinterFirst; p != nullptr; p = p->pNext) {
        b.Copy(PrinterCopy(*p));
        b.Num(static_cast<uint32_t>(p->pZabPrinter != nullptr ? 1 : 0));
        if (p->pZabPrinter != nullptr) b.Copy(*p->pZabPrinter);
        for (CsvNum k = 0; p->pIds != nullptr && k < p->NumIds; ++k) b.Num(static_cast<int32_t>(p->pIds[k]));
    }
    return CsStateFinish(CsStateKind::Printers, ServerOf(s), UserOf(s), b, pBuffer, BufSize);
}

CsvBool CsvRestorePrinters(CsvServer* pCsvServer, char* pBuffer, CsvNum Len) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    const char* body = nullptr;
    size_t len = 0;
    if (s == nullptr ||
        !CsStateOpen(CsStateKind::Printers, ServerOf(s), UserOf(s), pBuffer, Len, &body, &len))
        return FALSE;
    CsStateReader r(body, len);
    CsvNum n = 0;
    // The smallest entry is a record plus its 4-byte presence word, so an impossible count is
    // refused before anything is allocated.
    if (!r.Num(&n) || !r.Count(n, INT32_MAX, sizeof(_CommonServerInternalPrinter) + 4)) return FALSE;
    // Built aside, installed only once the whole image has been read.
    _CommonServerInternalPrinter *first = nullptr, *last = nullptr;
    bool ok = true;
    for (CsvNum k = 0; ok && k < n; ++k) {
        auto* p = static_cast<_CommonServerInternalPrinter*>(calloc(1, sizeof(_CommonServerInternalPrinter)));
        uint32_t present = 0;
        ok = p != nullptr && r.Copy(p) && r.Num(&present);
        if (!ok) {
            free(p);
            break;
        }
        // Copy has overwritten the zeroed node with saved 0 or 1 words. They are reset before the
        // node is linked, so the cleanup below frees only null or real pointers.
        p->pZabPrinter = nullptr;
        p->pIds = nullptr;
        p->pPrev = last;
        p->pNext = nullptr;
        // Linking the node before its parts are read lets a later failure free it through first.
        if (last != nullptr)
            last->pNext = p;
        else
            first = p;
        last = p;
        p->pServer = s;
        p->UserPrinter.Reserved = p;
        p->UserPrinter.pUserData = nullptr;
        p->UserPrinter.pName = nullptr;
        if (present != 0) {
            p->pZabPrinter = static_cast<ZabPrinter*>(malloc(sizeof(ZabPrinter)));
            ok = p->pZabPrinter != nullptr && r.Copy(p->pZabPrinter);
            if (!ok) break;
            Terminate(p->pZabPrinter->name);
            Terminate(p->pZabPrinter->desc);
            Terminate(p->pZabPrinter->queue);
            // The public name points into the ZabPrinter record, so it lives as long as that
            // record and is not freed separately.
            p->UserPrinter.pName = p->pZabPrinter->name;
        }
        // NumIds comes from the image and sizes the allocation below. Each saved id takes 4 bytes,
        // so a NumIds of 3 needs at least 12 bytes left.
        if (p->NumIds < 0 || p->Num_Alloc < p->NumIds || !r.Count(p->NumIds, INT32_MAX, 4)) {
            ok = false;
            p->NumIds = 0;
            break;
        }
        if (p->NumIds > 0) {
            p->pIds = static_cast<CsvId*>(malloc(sizeof(CsvId) * static_cast<size_t>(p->NumIds)));
            // The new array holds exactly NumIds entries, so the saved, possibly larger, capacity
            // no longer applies.
            p->Num_Alloc = p->NumIds;
            for (CsvNum i = 0; ok && i < p->NumIds; ++i) ok = p->pIds != nullptr && r.Num(&p->pIds[i]);
        } else {
            p->Num_Alloc = 0;
        }
    }
    // Bytes left over after the last printer also refuse the image.
    ok = ok && r.Done();
    if (!ok) {
        for (_CommonServerInternalPrinter* p = first; p != nullptr;) {
            _CommonServerInternalPrinter* next = p->pNext;
            free(p->pZabPrinter);
            free(p->pIds);
            free(p);
            p = next;
        }
        return FALSE;
    }
    // The image does not hold this flag, so the session's own value is carried across
    // DestroyPrinters.
    const CsvBool retrieved = s->PrintersRetrieved;
    DestroyPrinters(s);
    s->PrintersRetrieved = retrieved;
    s->pPrinterFirst = first;
    s->pPrinterLast = last;
    s->NumPrinters = n;
    return TRUE;
}

// ======== Print options ========

CsvNum CsvSavePrtOptions(CsvServer* pCsvServer, char* pBuffer, CsvNum BufSize) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    if (s == nullptr) return 0;
    CsStateBody b;
    // Unlike the printers' flag, this one travels in the image, as a single byte ahead of the
    // count.
    b.Num(static_cast<uint8_t>(s->PrtOptsRetrieved));
    CsvNum n = 0;
    for (_CommonServerInternalPrtOpt* o = s->pPrtOptFirst; o != nullptr; o = o->pNext) ++n;
    b.Num(n);
    for (_CommonServerInternalPrtOpt* o = s->pPrtOptFirst; o != nullptr; o = o->pNext) {
        CsvPrtOpt c = o->UserPrtOpt;
        // The real pointer is kept before Flag turns the copy's into 1; Text below has to read the
        // actual string.
        const char* name = c.pName;
        Flag(c.pName);
        Flag(c.Reserved);
        b.Copy(c);
        b.Num(static_cast<uint32_t>(o->pZabPrtOptions != nullptr ? 1 : 0));
        // A null name writes no bytes. The reader learns this from the flagged pName in the
        // record, not from the presence word.
        b.Text(name);
        if (o->pZabPrtOptions != nullptr) {
            ZabPrinterOptions z = *o->pZabPrtOptions;
            const char* text = z.buf;
            Flag(z.buf);
            b.Copy(z);
            b.Text(text);
        }
    }
    return CsStateFinish(CsStateKind::PrtOpts, ServerOf(s), UserOf(s), b, pBuffer, BufSize);
}

CsvBool CsvRestorePrtOptions(CsvServer* pCsvServer, char* pBuffer, CsvNum Len) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    const char* body = nullptr;
    size_t len = 0;
    if (s == nullptr || !CsStateOpen(CsStateKind::PrtOpts, ServerOf(s), UserOf(s), pBuffer, Len, &body, &len))
        return FALSE;
    CsStateReader r(body, len);
    uint8_t retrieved = 0;
    CsvNum n = 0;
    if (!r.Num(&retrieved) || !r.Num(&n) || !r.Count(n, INT32_MAX, sizeof(CsvPrtOpt) + 4)) return FALSE;
    _CommonServerInternalPrtOpt *first = nullptr, *last = nullptr;
    bool ok = true;
    for (CsvNum k = 0; ok && k < n; ++k) {
        auto* o = static_cast<_CommonServerInternalPrtOpt*>(calloc(1, sizeof(_CommonServerInternalPrtOpt)));
        uint32_t present = 0;
        ok = o != nullptr && r.Copy(&o->UserPrtOpt) && r.Num(&present);
        if (!ok) {
            free(o);
            break;
        }
        o->pPrev = last;
        if (last != nullptr)
            last->pNext = o;
        else
            first = o;
        last = o;
        CsvPrtOpt& u = o->UserPrtOpt;
        // The saved word has to be read before it is cleared, since it alone tells whether a name
        // text follows.
        const bool had_name = u.pName != nullptr;
        u.pName = nullptr;
        u.Reserved = o;
        o->pServer = s;
        // Index 50 ends each of these texts after at most 50 characters, whatever the image held.
        for (char* f : {u.FaxReceiverName, u.FaxReceiverCompany, u.FaxSenderName, u.FaxSenderCompany})
            f[50] = '\0';
        u.FaxReceiverFaxNumber[32] = u.FaxSenderTelNumber[32] = u.FaxSenderFaxNumber[32] = '\0';
        u.FaxSenderCoverPage[8] = '\0';
        // The entry's name is its options record's; a copy of the saved text names an entry without one.
        char* name = had_name ? r.Text() : nullptr;
        // Text returns null when no NUL is found in the bytes left or memory runs out. With
        // had_name false, null is the normal result and nothing was read.
        if (had_name && name == nullptr) {
            ok = false;
            break;
        }
        if (present != 0) {
            // The zeroed block keeps buf null if Copy fails, because a refused read writes
            // nothing; the cleanup can then free buf.
            auto* z = static_cast<ZabPrinterOptions*>(calloc(1, sizeof(ZabPrinterOptions)));
            ok = z != nullptr && r.Copy(z);
            if (ok) {
                const bool had_buf = z->buf != nullptr;
                z->buf = had_buf ? r.Text() : nullptr;
                ok = !had_buf || z->buf != nullptr;
                Terminate(z->name);
            }
            // Attached even after a failure, so that the cleanup loop releases z and its buf.
            o->pZabPrtOptions = z;
            // The saved name had to be read to move past it, but the entry uses the name inside
            // its options record.
            free(name);
            if (!ok) break;
            u.pName = z->name;
        } else {
            u.pName = name;  // owned by the entry: freed with it below or at the list's release
            if (name != nullptr) {
                // An entry without its options record cannot exist in a live list; refuse it.
                free(name);
                u.pName = nullptr;
                ok = false;
                break;
            }
        }
    }
    ok = ok && r.Done();
    if (!ok) {
        // pName is not freed here: it is null or points into the options record.
        for (_CommonServerInternalPrtOpt* o = first; o != nullptr;) {
            _CommonServerInternalPrtOpt* next = o->pNext;
            if (o->pZabPrtOptions != nullptr) {
                free(o->pZabPrtOptions->buf);
                free(o->pZabPrtOptions);
            }
            free(o);
            o = next;
        }
        return FALSE;
    }
    // The old list goes only after the new one is complete. The flag is set after this call, with
    // any nonzero byte read as TRUE.
    DestroyPrtOpts(s);
    s->pPrtOptFirst = first;
    s->pPrtOptLast = last;
    s->NumPrtOpts = n;
    s->PrtOptsRetrieved = retrieved != 0 ? TRUE : FALSE;
    return TRUE;
}
