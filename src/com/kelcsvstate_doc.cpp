// The open-document state image and the large-object image that follows it: the document record
// with its line-data fields and fixed view text, its handles and page-index cursors, the session's
// user views, the document's notes and the session's storage sets with their object servers. A
// restore builds the document for the hit the request names and refuses an image whose document
// handle is not the hit's; nothing is installed until the whole image has been read.
#include <stdlib.h>
#include <string.h>

#include "kelbytes.h"
#include "kelcslo.h"
#include "kelcsvstatep.h"

namespace {

// Replaces a set pointer with the value 1 and leaves null as null. An address means nothing to the
// session that later reads the image, so the word only says whether the part it pointed at exists.
// The argument is changed in place, which is why callers pass fields of local copies.
template <class T>
void Flag(T*& p) {
    p = p != nullptr ? reinterpret_cast<T*>(uintptr_t{1}) : nullptr;
}

// Puts a NUL in the last element of an array filled by a raw record copy, so later string calls
// stop inside it. Shorter texts are unchanged: in a 9-byte array, 8 characters survive and index 8
// becomes the NUL.
template <size_t N>
void Terminate(char (&a)[N]) {
    a[N - 1] = '\0';
}

// The parts of a handle that name the stored object (extra_info aside).
bool SameHandle(const ZabDocHandle& a, const ZabDocHandle& b) {
    // extra_info points at a separately allocated text, so its address differs between two records
    // of the same object; both copies drop it before the comparison. memcmp covers every other
    // byte, padding included.
    ZabDocHandle x = a, y = b;
    x.extra_info = y.extra_info = nullptr;
    return memcmp(&x, &y, sizeof x) == 0;
}

// Reads pNext before freeing a note, since the link lies in the freed memory. NumNotes is not
// consulted, so a half-read list is released too, as long as each linked note holds only null or
// owned pointers.
void FreeNotes(_CommonServerInternalNoteInfo* info) {
    if (info == nullptr) return;
    for (_CommonServerInternalNote* n = info->pNoteFirst; n != nullptr;) {
        _CommonServerInternalNote* next = n->pNext;
        free(n->UserNote.pText);
        free(n->UserNote.pGroupName);
        if (n->pZabAnn != nullptr) free(n->pZabAnn->image_buf);
        free(n->pZabAnn);  // its text is the note's
        free(n);
        n = next;
    }
    free(info);
}

// Releases each set from the inside out: system record, server, node array, set, list entry.
// node_num bounds the walk, so a restore raises it only after a node's pointer word has been
// replaced. The session's list ends are left for the caller to reset.
void FreeStorageSets(_CommonServerInternalStorageSet* first) {
    for (_CommonServerInternalStorageSet* n = first; n != nullptr;) {
        _CommonServerInternalStorageSet* next = n->pNext;
        if (n->pZabStorageSet != nullptr) {
            for (uint16_t k = 0; n->pZabStorageSet->nodes != nullptr && k < n->pZabStorageSet->node_num;
                 ++k) {
                ZabServer* srv = n->pZabStorageSet->nodes[k].srvr;
                if (srv != nullptr) free(srv->system);
                free(srv);
            }
            free(n->pZabStorageSet->nodes);
            free(n->pZabStorageSet);
        }
        free(n);
        n = next;
    }
}

// What a restore built for a document that is not installed (or is being closed by a test).
void FreeDocParts(_CommonServerInternalDoc* d, bool own_fields) {
    if (d == nullptr) return;
    // pLogViewClassName is not freed with these: a restore points it at the application's name,
    // which the document only borrows.
    free(d->UserDoc.pLDFields);
    free(d->UserDoc.pFixedViewBufferForAscii);
    free(d->DocHandle.extra_info);
    // own_fields is false when flds is the hit's own array, which has to outlive the document. The
    // group supplies the field types, so it must still exist here: an 'S' field owns its text,
    // other types are plain values inside the array.
    if (own_fields && d->ADoc.flds != nullptr && d->pApplGroup != nullptr) {
        for (ZabIndex k = 0; k < d->pApplGroup->flds_num; ++k)
            if (d->pApplGroup->flds[k].type == 'S') free(d->ADoc.flds[k].str);
        free(d->ADoc.flds);
    }
    FreeNotes(d->pNoteInfo);
    ZabCS_LargeObjectFree(d->pZabLargeObject, 1);
    free(d);
}

}  // namespace

// ======== Writing ========

CsvNum CsvSaveDoc(CsvServer* pCsvServer, char* pBuffer, CsvDoc* pCsvDoc, CsvNum BufSize) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    auto* d = pCsvDoc != nullptr ? static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved) : nullptr;
    if (s == nullptr || d == nullptr) return 0;
    // The reader finds each value only by its position, so the order and width of everything put
    // into the body are a contract with CsvRestoreDoc. A value added, moved or widened here needs
    // the same change there.
    CsStateBody b;
    CsvDoc c = d->UserDoc;
    Flag(c.pResGrp);
    Flag(c.pLDFields);
    Flag(c.pLogViewClassName);
    Flag(c.pFixedViewBufferForAscii);
    Flag(c.pUserData);
    Flag(c.Reserved);
    b.Copy(c);
    for (CsvNum k = 0; d->UserDoc.pLDFields != nullptr && k < d->UserDoc.NumLDFields; ++k)
        b.Copy(d->UserDoc.pLDFields[k]);
    b.Text(d->UserDoc.pFixedViewBufferForAscii);
    b.Num(static_cast<CsvNum>(d->Ag));
    ZabDocHandle h = d->DocHandle;
    Flag(h.extra_info);
    b.Copy(h);
    b.Text(d->DocHandle.extra_info);
    b.Copy(d->ResHandle);
    // Written unsigned, and the restore refuses anything above INT32_MAX. A value of -1 would go
    // out as 4294967295 and make the image unreadable rather than come back as a negative number.
    b.Num(static_cast<uint32_t>(d->PageInfoNum));
    b.Num(static_cast<uint8_t>(d->CurrentAttributeIndex));
    b.Num(static_cast<int32_t>(d->CurrentValueNum));
    b.Num(static_cast<uint8_t>(d->ConvertToLinedata));
    b.Num(static_cast<uint8_t>(d->AttributesHaveBeenXlated));
    b.Num(static_cast<uint32_t>(d->pNoteInfo != nullptr ? 1 : 0));
    // Finds the position of the document's view while counting the list. With three views and the
    // document on the second, index is 1 and views is 3. When no view matches, index becomes 3,
    // one past the last, so the restore attaches none.
    uint32_t views = 0, index = 0;
    bool met = false;
    for (_CommonServerInternalUserView* v = s->pUserViewFirst; v != nullptr; v = v->pNext, ++views)
        if (v == d->pUserView && !met) index = views, met = true;
    if (views > UINT16_MAX) return 0;
    if (!met) index = views;
    b.Num(static_cast<uint16_t>(index));
    b.Num(static_cast<uint16_t>(views));
    for (_CommonServerInternalUserView* v = s->pUserViewFirst; v != nullptr; v = v->pNext) {
        _CommonServerInternalUserView c2 = *v;
        Flag(c2.pAppl);
        Flag(c2.pIdInfoView);
        Flag(c2.pPrev);
        Flag(c2.pNext);
        b.Copy(c2);
    }
    if (d->pNoteInfo != nullptr) {
        _CommonServerInternalNoteInfo ni = *d->pNoteInfo;
        // The notes are counted from the list instead of taking NumNotes, because the reader loops
        // on this number and it must equal the records that follow.
        int32_t notes = 0;
        for (_CommonServerInternalNote* n = d->pNoteInfo->pNoteFirst; n != nullptr; n = n->pNext) ++notes;
        ni.NumNotes = notes;
        Flag(ni.pNoteFirst);
        Flag(ni.pNoteLast);
        b.Copy(ni);
        for (_CommonServerInternalNote* n = d->pNoteInfo->pNoteFirst; n != nullptr; n = n->pNext) {
            CsvNote nc = n->UserNote;
            Flag(nc.pGroupName);
            Flag(nc.pText);
            Flag(nc.pData);
            Flag(nc.pUserData);
            Flag(nc.Reserved);
            b.Copy(nc);
            b.Text(n->UserNote.pText);
            b.Text(n->UserNote.pGroupName);
            // A note without an annotation still writes a zeroed record, which keeps the layout
            // the same for every note. After a restore such a note therefore has an empty
            // annotation record instead of a null pointer.
            ZabAnn a{};
            if (n->pZabAnn != nullptr) a = *n->pZabAnn;
            Flag(a.text_buf);
            // Only the flag of the image buffer is written, not its bytes; the restore clears both
            // the pointer and the size.
            Flag(a.image_buf);
            b.Copy(a);
            b.Num(static_cast<uint8_t>(n->Added));
        }
    }
    CsvNum sets = 0;
    for (_CommonServerInternalStorageSet* n = s->pStorageSetFirst; n != nullptr; n = n->pNext) ++sets;
    b.Num(sets);
    for (_CommonServerInternalStorageSet* n = s->pStorageSetFirst; n != nullptr; n = n->pNext) {
        _CommonServerInternalStorageSet sc = *n;
        Flag(sc.UserStorageSet.pName);
        Flag(sc.UserStorageSet.Reserved);
        Flag(sc.pZabStorageSet);
        Flag(sc.pPrev);
        Flag(sc.pNext);
        b.Copy(sc);
        // The flag in the copy just written tells the reader that no set, node or server records
        // follow for this entry.
        if (n->pZabStorageSet == nullptr) continue;
        ZabStorageSet zs = *n->pZabStorageSet;
        // Without a node array the count has to be zero in the image, since the reader expects
        // exactly node_num node records.
        if (n->pZabStorageSet->nodes == nullptr) zs.node_num = 0;
        Flag(zs.nodes);
        b.Copy(zs);
        for (uint16_t k = 0; k < zs.node_num; ++k) {
            ZabStorageNode nc = n->pZabStorageSet->nodes[k];
            memset(nc.passwd, 0, sizeof nc.passwd);  // no image holds a password
            Flag(nc.srvr);
            b.Copy(nc);
        }
        // Servers come in a second pass, after all nodes of the set. The srvr flags in the node
        // records tell the reader which nodes have one, and both sides go through the nodes in the
        // same order.
        for (uint16_t k = 0; k < zs.node_num; ++k) {
            const ZabServer* srv = n->pZabStorageSet->nodes[k].srvr;
            if (srv == nullptr) continue;
            ZabServer sc2 = *srv;
            CsStateScrubServer(sc2);
            // The reader decides from the system word in this copy whether a ZabSystem record
            // follows, so the word must still be null or set exactly as in srv.
            b.Copy(sc2);
            if (srv->system != nullptr) b.Copy(*srv->system);
        }
    }
    return CsStateFinish(CsStateKind::Document, s->Server.name, s->User.userid, b, pBuffer, BufSize);
}

// ======== Reading ========

CsvDoc* CsvRestoreDoc(CsvServer* pCsvServer, char* pBuffer, CsvNum Len, CsvFolder* pCsvFolder,
                      CsvNum hitnumber, CsvHit* pCsvHit) {
    (void)hitnumber;
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    auto* hit = pCsvHit != nullptr ? static_cast<_CommonServerInternalHit*>(pCsvHit->Reserved) : nullptr;
    auto* folder =
        pCsvFolder != nullptr ? static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved) : nullptr;
    const char* body = nullptr;
    size_t len = 0;
    // The hit must bring its own document record, application group and application, because the
    // restored document borrows from all three. A session that already has a document is refused,
    // since the install at the end sets up a list of exactly one.
    if (s == nullptr || hit == nullptr || hit->pADoc == nullptr || hit->pApplGroup == nullptr ||
        hit->pAppl == nullptr || s->pDocFirst != nullptr ||
        !CsStateOpen(CsStateKind::Document, s->Server.name, s->User.userid, pBuffer, Len, &body, &len))
        return nullptr;
    CsStateReader r(body, len);
    auto* d = static_cast<_CommonServerInternalDoc*>(calloc(1, sizeof(_CommonServerInternalDoc)));
    if (d == nullptr) return nullptr;
    CsvDoc& u = d->UserDoc;
    bool ok = r.Copy(&u);
    // The flags are taken before the pointers are cleared. Clearing happens even when the copy
    // failed, because FreeDocParts frees these members and must never meet a word that came from
    // the image.
    const bool ld = u.pLDFields != nullptr, fixed = u.pFixedViewBufferForAscii != nullptr;
    u.pResGrp = nullptr;
    u.pLDFields = nullptr;
    u.pLogViewClassName = nullptr;
    u.pFixedViewBufferForAscii = nullptr;
    u.pUserData = nullptr;
    u.Reserved = d;
    const CsvNum nld = u.NumLDFields;
    u.NumLDFields = 0;
    if (ok && ld && nld > 0) {
        // The count is checked against its ceiling and the record size before memory is requested.
        // NumLDFields stays 0 until the last field has been read, so it never promises entries
        // that were not filled.
        ok = r.Count(nld, CSV_MAX_LD_FIELDS, sizeof(CsvLDField));
        u.pLDFields =
            ok ? static_cast<CsvLDField*>(calloc(static_cast<size_t>(nld), sizeof(CsvLDField))) : nullptr;
        ok = u.pLDFields != nullptr;
        for (CsvNum k = 0; ok && k < nld; ++k) ok = r.Copy(&u.pLDFields[k]);
        if (ok) u.NumLDFields = nld;
    } else if (nld != 0) {
        // A count without its pointer flag, or a negative count, contradicts the layout and
        // refuses the image. A set flag with a count of 0 is accepted and leaves the array null.
        ok = false;
    }
    if (ok && fixed) ok = (u.pFixedViewBufferForAscii = r.Text()) != nullptr;
    CsvNum ag = 0;
    ok = ok && r.Num(&ag) && r.Copy(&d->DocHandle);
    const bool extra = ok && d->DocHandle.extra_info != nullptr;
    d->DocHandle.extra_info = nullptr;
    if (extra) ok = (d->DocHandle.extra_info = r.Text()) != nullptr;
    // The document belongs to the hit the request names.
    ok = ok && hit->pADoc->handle != nullptr && SameHandle(d->DocHandle, *hit->pADoc->handle);
    uint32_t page_info = 0, note_word = 0;
    uint8_t attr = 0, to_line = 0, xlated = 0;
    int32_t value = 0;
    uint16_t view_index = 0, views = 0;
    // The chain stops at the first failed read, leaving later locals at zero. The limit on
    // page_info makes the cast to int32_t below exact.
    ok = ok && r.Copy(&d->ResHandle) && r.Num(&page_info) && r.Num(&attr) && r.Num(&value) &&
         r.Num(&to_line) && r.Num(&xlated) && r.Num(&note_word) && r.Num(&view_index) && r.Num(&views) &&
         r.Count(views, UINT16_MAX, sizeof(_CommonServerInternalUserView)) && page_info <= INT32_MAX;
    d->Ag = ag;
    d->PageInfoNum = static_cast<int32_t>(page_info);
    d->CurrentAttributeIndex = attr;
    d->CurrentValueNum = value;
    d->ConvertToLinedata = to_line != 0 ? TRUE : FALSE;
    d->AttributesHaveBeenXlated = xlated != 0 ? TRUE : FALSE;
    // User views, built aside.
    _CommonServerInternalUserView *vfirst = nullptr, *vlast = nullptr;
    for (uint16_t k = 0; ok && k < views; ++k) {
        auto* v =
            static_cast<_CommonServerInternalUserView*>(calloc(1, sizeof(_CommonServerInternalUserView)));
        ok = v != nullptr && r.Copy(v);
        if (v == nullptr) break;
        // The record is linked even if its copy failed, so the cleanup loop finds it. Its pointers
        // are overwritten first, because that loop follows pNext.
        v->pAppl = nullptr;
        v->pIdInfoView = nullptr;
        v->pNext = nullptr;
        v->pPrev = vlast;
        (vlast != nullptr ? vlast->pNext : vfirst) = v;
        vlast = v;
        if (k == view_index) {
            // Only the document's own view carries the application and its view text.
            v->pAppl = hit->pAppl;
            v->pIdInfoView = hit->pAppl->id_info.view;
            d->pUserView = v;
        }
    }
    if (ok && note_word != 0) {
        d->pNoteInfo =
            static_cast<_CommonServerInternalNoteInfo*>(calloc(1, sizeof(_CommonServerInternalNoteInfo)));
        _CommonServerInternalNoteInfo* ni = d->pNoteInfo;
        ok = ni != nullptr && r.Copy(ni);
        // The count moves to a local and the record restarts at 0, growing by one for each note
        // that is linked. NumNotes thus matches the list at every exit.
        const int32_t notes = ok ? ni->NumNotes : 0;
        if (ni != nullptr) {
            ni->pNoteFirst = ni->pNoteLast = nullptr;
            ni->NumNotes = 0;
        }
        // The size per note is the least one can occupy: its record, its annotation and one byte
        // for Added. Texts come on top of that.
        ok = ok && r.Count(notes, INT32_MAX, sizeof(CsvNote) + sizeof(ZabAnn) + 1);
        for (int32_t k = 0; ok && k < notes; ++k) {
            auto* n = static_cast<_CommonServerInternalNote*>(calloc(1, sizeof(_CommonServerInternalNote)));
            if (n == nullptr) {
                ok = false;
                break;
            }
            // Linking before reading lets FreeNotes release a note whose read fails halfway. The
            // pointers copied from the image are cleared right after the copy for the same reason.
            n->pPrev = ni->pNoteLast;
            (ni->pNoteLast != nullptr ? ni->pNoteLast->pNext : ni->pNoteFirst) = n;
            ni->pNoteLast = n;
            ni->NumNotes = k + 1;
            CsvNote& note = n->UserNote;
            ok = r.Copy(&note);
            const bool text = note.pText != nullptr, group = note.pGroupName != nullptr;
            note.pText = note.pGroupName = note.pData = nullptr;
            note.pUserData = nullptr;
            note.Reserved = n;
            Terminate(note.UserID);
            Terminate(note.DateTime);
            if (ok && text) ok = (note.pText = r.Text()) != nullptr;
            if (ok && group) ok = (note.pGroupName = r.Text()) != nullptr;
            // If an earlier step failed, no annotation is allocated, and the null pointer keeps ok
            // false in the next line.
            n->pZabAnn = ok ? static_cast<ZabAnn*>(calloc(1, sizeof(ZabAnn))) : nullptr;
            ok = n->pZabAnn != nullptr && r.Copy(n->pZabAnn);
            if (n->pZabAnn != nullptr) {
                // The annotation shares the note's text instead of holding a copy. FreeNotes frees
                // that text once, through the note, so giving text_buf its own allocation would
                // need a matching free there.
                const bool had_text = n->pZabAnn->text_buf != nullptr;
                n->pZabAnn->text_buf = had_text ? note.pText : nullptr;
                n->pZabAnn->image_buf = nullptr;
                n->pZabAnn->image_buf_size = 0;
            }
            uint8_t added = 0;
            ok = ok && r.Num(&added);
            n->Added = added != 0 ? TRUE : FALSE;
            n->pExitNote = nullptr;
            n->pDoc = d;
            n->pServer = s;
        }
    }
    // Storage sets with their nodes and object servers.
    CsvNum sets = 0;
    _CommonServerInternalStorageSet *sfirst = nullptr, *slast = nullptr;
    ok = ok && r.Num(&sets) && r.Count(sets, INT32_MAX, sizeof(_CommonServerInternalStorageSet));
    for (CsvNum k = 0; ok && k < sets; ++k) {
        auto* n =
            static_cast<_CommonServerInternalStorageSet*>(calloc(1, sizeof(_CommonServerInternalStorageSet)));
        // At this point the entry is not yet in the list, so a failed copy is freed here; from the
        // linking below onwards FreeStorageSets is responsible for it.
        if (n == nullptr || !r.Copy(n)) {
            free(n);
            ok = false;
            break;
        }
        const bool has_set = n->pZabStorageSet != nullptr;
        n->UserStorageSet.pName = nullptr;
        n->UserStorageSet.Reserved = nullptr;
        n->pZabStorageSet = nullptr;
        n->pNext = nullptr;
        n->pPrev = slast;
        (slast != nullptr ? slast->pNext : sfirst) = n;
        slast = n;
        if (!has_set) continue;
        auto* zs = static_cast<ZabStorageSet*>(calloc(1, sizeof(ZabStorageSet)));
        ok = zs != nullptr && r.Copy(zs);
        if (zs == nullptr) break;
        n->pZabStorageSet = zs;
        // node_num is reset and then raised node by node, after srvr has been cleared. If the
        // third node fails to read, it stays 2 and the cleanup visits only the first two.
        const uint16_t nodes = zs->node_num;
        zs->nodes = nullptr;
        zs->node_num = 0;
        Terminate(zs->name);
        ok = ok && r.Count(nodes, UINT16_MAX, sizeof(ZabStorageNode));
        if (ok && nodes > 0) {
            zs->nodes = static_cast<ZabStorageNode*>(calloc(nodes, sizeof(ZabStorageNode)));
            ok = zs->nodes != nullptr;
            // Holds one byte per node, 1 when a server record follows. The flag is saved here
            // because srvr is cleared at once, long before the server itself is read.
            std::string servers;
            for (uint16_t j = 0; ok && j < nodes; ++j) {
                ok = r.Copy(&zs->nodes[j]);
                servers.push_back(zs->nodes[j].srvr != nullptr ? 1 : 0);
                zs->nodes[j].srvr = nullptr;
                memset(zs->nodes[j].passwd, 0, sizeof zs->nodes[j].passwd);
                Terminate(zs->nodes[j].name);
                if (ok) zs->node_num = static_cast<uint16_t>(j + 1);
            }
            for (uint16_t j = 0; ok && j < zs->node_num; ++j) {
                if (!servers[j]) continue;
                auto* srv = static_cast<ZabServer*>(calloc(1, sizeof(ZabServer)));
                ok = srv != nullptr && r.Copy(srv);
                if (srv == nullptr) break;
                const bool sys = srv->system != nullptr;
                // An object server of this session: its security record, no connection, no hooks.
                srv->system = nullptr;
                // The security id and the iconv handle are the session's own values. The server
                // record only borrows them, and FreeStorageSets does not release them.
                srv->sec_id = s->Server.sec_id;
                srv->lib_srvr = srv->cur_srvr = nullptr;
                srv->pri_cb = nullptr;
                srv->msg_hndlr = nullptr;
                srv->msg_func = nullptr;
                srv->pri_msg_cb = nullptr;
                srv->iconv_startup_hndl = s->Server.iconv_startup_hndl;
                srv->cancel_mark = 0;
                if (srv->con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
                    memset(&srv->con_info.u.local, 0, sizeof srv->con_info.u.local);
                } else {
                    srv->con_info.u.net.pri_clnt = nullptr;
                    srv->con_info.u.net.dll_name = nullptr;
                    srv->con_info.u.net.cancel_mutex = nullptr;
                    srv->con_info.u.net.active = 0;
                }
                Terminate(srv->name);
                // The server is attached before its system record is read, so a failure there is
                // released with the set.
                zs->nodes[j].srvr = srv;
                if (ok && sys) {
                    srv->system = static_cast<ZabSystem*>(malloc(sizeof(ZabSystem)));
                    ok = srv->system != nullptr && r.Copy(srv->system);
                }
            }
        }
    }
    ok = ok && r.Done();
    // These links are set even when ok is already false: FreeDocParts needs pApplGroup to tell
    // which copied fields own a text.
    d->pHit = hit;
    d->pApplGroup = hit->pApplGroup;
    d->pAppl = hit->pAppl;
    // The document's own record: the hit's index values (texts copied) on its own handle.
    const ZabDoc& hd = *hit->pADoc;
    d->ADoc.alloc_type = ZAB_DOC_ALLOC_TYPE_PIECES;
    d->ADoc.location = hd.location;
    memcpy(d->ADoc.table_name, hd.table_name, sizeof d->ADoc.table_name);
    // The record's handle points into the same allocation, so a document must not be moved or
    // copied bytewise; the copy would refer to the old handle.
    d->ADoc.handle = &d->DocHandle;
    const ZabIndex nflds = hit->pApplGroup->flds_num;
    bool own_fields = false;
    if (ok && nflds > 0 && hd.flds != nullptr) {
        d->ADoc.flds = static_cast<ZabField*>(calloc(nflds, sizeof(ZabField)));
        ok = d->ADoc.flds != nullptr;
        own_fields = ok;
        for (ZabIndex k = 0; ok && k < nflds; ++k) {
            if (hit->pApplGroup->flds[k].type == 'S') {
                // Texts are duplicated so the document can free them without touching the hit. If
                // a strdup fails, the remaining entries are still null from calloc and the cleanup
                // can walk the whole array.
                d->ADoc.flds[k].str = hd.flds[k].str != nullptr ? strdup(hd.flds[k].str) : nullptr;
                ok = hd.flds[k].str == nullptr || d->ADoc.flds[k].str != nullptr;
            } else {
                d->ADoc.flds[k] = hd.flds[k];
            }
        }
    } else {
        // With no fields to copy, or after a failure, the hit's array is only shared. own_fields
        // stays false, which keeps FreeDocParts from freeing it.
        d->ADoc.flds = hd.flds;
    }
    if (!ok) {
        // Views and storage sets were built in local lists and are not reachable from the
        // document, so they need their own release beside FreeDocParts. The session has not been
        // changed yet.
        for (_CommonServerInternalUserView* v = vfirst; v != nullptr;) {
            _CommonServerInternalUserView* next = v->pNext;
            free(v);
            v = next;
        }
        FreeStorageSets(sfirst);
        FreeDocParts(d, own_fields);
        return nullptr;
    }
    u.pLogViewClassName = hit->pAppl->name;
    d->pFolder = folder;
    d->pServer = s;
    // From here nothing can fail. The session's old views and storage sets are destroyed first,
    // and the lists built above take their place.
    DestroyUserViews(s);
    s->pUserViewFirst = vfirst;
    s->pUserViewLast = vlast;
    s->NumUserViews = views;
    const CsvNum keep_sets = sets;
    DestroyStorageSets(s);
    s->pStorageSetFirst = sfirst;
    s->pStorageSetLast = slast;
    s->NumStorageSets = keep_sets;
    s->pDocFirst = s->pDocLast = d;
    s->NumDocs = 1;
    return &d->UserDoc;
}

// ======== Large object ========

namespace {

// Collects the pieces of a large object in one growing buffer. It returns 1 even when memory runs
// out and records that in Failed, so the caller has to test the flag as well as the return code.
int PutLargeObjectCallback(void* pri, char* pData, uint32_t DataLen) {
    auto* b = static_cast<LARGE_OBJECT_BUFFER*>(pri);
    if (DataLen == 0 || b->Failed) return 1;
    // Grows in steps of 65536 until the piece fits. With 60000 bytes held and 200000 arriving,
    // 260000 are needed, so a 65536-byte buffer grows three times to 262144.
    while (b->LargeObjectSize + DataLen > b->LargeObjectQueueSize) {
        char* grown = static_cast<char*>(realloc(b->pLargeObjectQueue, b->LargeObjectQueueSize + 65536));
        if (grown == nullptr) {
            b->Failed = TRUE;  // the buffer stays as it was: the save fails
            return 1;
        }
        b->pLargeObjectQueue = grown;
        b->LargeObjectQueueSize += 65536;
    }
    memcpy(b->pLargeObjectQueue + b->LargeObjectSize, pData, DataLen);
    b->LargeObjectSize += DataLen;
    return 1;
}

}  // namespace

CsvNum CsvSaveLargeObject(CsvDoc* pCsvDoc, char* pBuffer, CsvNum BufSize) {
    auto* d = pCsvDoc != nullptr ? static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved) : nullptr;
    if (d == nullptr || d->pServer == nullptr || GetServer(&d->pServer->UserServer) == nullptr) return 0;
    _CommonServerInternalServer* s = d->pServer;
    CsStateBody b;
    b.Num(static_cast<uint32_t>(d->pZabLargeObject != nullptr ? 1 : 0));
    if (d->pZabLargeObject != nullptr) {
        LARGE_OBJECT_BUFFER lob{};
        lob.pLargeObjectQueue = static_cast<char*>(malloc(65536));
        if (lob.pLargeObjectQueue == nullptr) return 0;
        lob.LargeObjectQueueSize = 65536;
        const ZabCS rc = ZabCS_DocPutLargeObject(s->Server.iconv_startup_hndl, d->pZabLargeObject, &lob,
                                                 PutLargeObjectCallback);
        // The object's bytes are the last thing in the body and no length is written for them
        // here; the restore takes everything left after the presence word.
        if (rc == ZABCS_OKAY && !lob.Failed) b.Bytes(lob.pLargeObjectQueue, lob.LargeObjectSize);
        free(lob.pLargeObjectQueue);
        if (rc != ZABCS_OKAY || lob.Failed) return 0;
    }
    return CsStateFinish(CsStateKind::LargeObject, s->Server.name, s->User.userid, b, pBuffer, BufSize);
}

CsvBool CsvRestoreLargeObject(CsvDoc* pCsvDoc, char* queue, CsvNum Len) {
    auto* d = pCsvDoc != nullptr ? static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved) : nullptr;
    if (d == nullptr || d->pServer == nullptr) return FALSE;
    _CommonServerInternalServer* s = GetServer(&d->pServer->UserServer);
    const char* body = nullptr;
    size_t len = 0;
    if (s == nullptr ||
        !CsStateOpen(CsStateKind::LargeObject, s->Server.name, s->User.userid, queue, Len, &body, &len))
        return FALSE;
    CsStateReader r(body, len);
    uint32_t present = 0;
    if (!r.Num(&present)) return FALSE;
    // An image saved without a large object counts as success when nothing else follows. An object
    // the document already holds stays in place.
    if (present == 0) return r.Done() ? TRUE : FALSE;
    ZabLargeObject* lo = nullptr;
    ZabCS rc = ZabCS_DocGetLargeObject(s->Server.iconv_startup_hndl, r.at(), r.left(), 1, &lo);
    if (rc == ZABCS_OKAY) rc = ZabCS_DocEndLargeObject(&lo);
    if (rc != ZABCS_OKAY || lo == nullptr) {
        ZabCS_LargeObjectFree(lo, 1);
        return FALSE;
    }
    // The old object is released only once the new one is complete, so a failed restore leaves the
    // document as it was.
    ZabCS_LargeObjectFree(d->pZabLargeObject, 1);
    d->pZabLargeObject = lo;
    return TRUE;
}

// Tells where one image ends in a buffer that may hold several. Only the magic and the length word
// are examined, so a nonzero result does not mean that the image can be restored.
CsvNum CsvGetStateImageLength(const char* pBuffer, CsvNum Avail) {
    if (pBuffer == nullptr || Avail < static_cast<CsvNum>(CS_STATE_HEADER_SIZE + CS_STATE_MAC_SIZE) ||
        kelbytes::LoadBE32(pBuffer) != CS_STATE_MAGIC)
        return 0;
    // The total length is stored at offset 12, most significant byte first: 00 00 0F A0 is 4000.
    // With 5000 bytes available the result is 4000, with 3000 it is 0, as the image would be cut
    // short.
    const uint32_t n = kelbytes::LoadBE32(pBuffer + 12);
    return n >= CS_STATE_HEADER_SIZE + CS_STATE_MAC_SIZE && n <= static_cast<uint32_t>(Avail)
               ? static_cast<CsvNum>(n)
               : 0;
}

void CsFreeRestoredDoc(CsvDoc* pCsvDoc) {
    auto* d = pCsvDoc != nullptr ? static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved) : nullptr;
    if (d == nullptr) return;
    _CommonServerInternalServer* s = d->pServer;
    if (s != nullptr && s->pDocFirst == d) {
        s->pDocFirst = s->pDocLast = nullptr;
        s->NumDocs = 0;
    }
    // Recovers what own_fields was during the restore: an array different from the hit's is the
    // document's own copy, the same array is shared. The hit must therefore still exist when its
    // document is freed.
    const bool own = d->pHit == nullptr || d->pHit->pADoc == nullptr || d->ADoc.flds != d->pHit->pADoc->flds;
    FreeDocParts(d, own);
}

// Releases the whole list and resets both ends and the count, so a second call finds nothing to
// free.
void CsFreeRestoredStorageSets(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    FreeStorageSets(s->pStorageSetFirst);
    s->pStorageSetFirst = s->pStorageSetLast = nullptr;
    s->NumStorageSets = 0;
}

// Releases the document only; the user views and storage sets that the restore installed stay with
// the session.
void CsvDiscardRestoredDoc(CsvDoc* pCsvDoc) {
    CsFreeRestoredDoc(pCsvDoc);
}
