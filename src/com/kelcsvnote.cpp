// Notes of open documents: fetched once per hit, kept newest first, added, deleted and updated
// through the request layer's note requests, counted, walked and sorted for the caller.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kelcsreq.h"
#include "kelcsvp.h"
#include "keldate.h"
#include "kelos.h"

namespace {

using Server = _CommonServerInternalServer;
using Doc = _CommonServerInternalDoc;
using Hit = _CommonServerInternalHit;
using Note = _CommonServerInternalNote;
using NoteInfo = _CommonServerInternalNoteInfo;

using RetrieveNotesExitFunc = unsigned long (*)(unsigned long, int (*)(unsigned long, KelExitNote*), void*);
using NoteExitFunc = unsigned long (*)(unsigned long, KelExitNote*);
using FreeNoteExitFunc = void (*)(KelExitNote*);

// Bits combined in a record's type: one of the copy pair with one of the kind pair. A copyable
// text note is 0x2 | 0x4 = 0x6, a comment that may not be copied 0x1 | 0x8 = 0x9.
constexpr ZabAnnMask kNoCopy = 0x1, kCopy = 0x2, kNote = 0x4, kComment = 0x8;

// Colour letters by code.
constexpr unsigned char kColors[] = {'D', 'W', 'B', 'R', 'L', 'G', 'Y', 'M', 'C', '0'};

// The public structure carries its internal record in Reserved, so a null argument and an empty
// Reserved both come back as null for the callers to test.
Doc* DocOf(CsvDoc* d) {
    return d != nullptr ? static_cast<Doc*>(d->Reserved) : nullptr;
}
Note* NoteOf(CsvNote* n) {
    return n != nullptr ? static_cast<Note*>(n->Reserved) : nullptr;
}

// Without a server there is nothing to convert against, so the result is a zero-filled CsvRtn;
// this lets Misc be called before a server is known.
CsvRtn Okay(Server* s) {
    if (s != nullptr) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    CsvRtn r{};
    return r;
}
// Starts from a converted success so the other fields are filled in, then overrides the code and
// message id.
CsvRtn Misc(Server* s, CsvMsgID id) {
    CsvRtn r = Okay(s);
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = id;
    return r;
}

template <class F>
F ExitAs(CsvExternalExit e) {
    // Goes through a generic function pointer type. The result may be called only if F matches the
    // signature the exit was really written with, which nothing here can check.
    return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(e));
}

// The handle letter of a hit, 0 when it has none.
ZabAnnType* HitFlag(Hit* h) {
    // Hands back the address rather than the letter, so SetFlags and CsvRetrieveNotes can write
    // through it; null means there is no handle to read or mark.
    if (h == nullptr || h->pADoc == nullptr || h->pADoc->handle == nullptr) return nullptr;
    return &h->pADoc->handle->annot;
}

// Anything other than 'Y' or 'N', including a zero letter, counts as unknown.
CsvExist MapFlag(ZabAnnType a) {
    return a == 'Y' ? 'Y' : a == 'N' ? 'N' : 'U';
}

// Sets the flag of every open document sharing these notes, and of its hit.
void SetFlags(Server* s, NoteInfo* info, unsigned char flag) {
    for (Doc* o = s->pDocFirst; o != nullptr; o = o->pNext) {
        // Documents share notes when they point at the same NoteInfo, so comparing the pointers is
        // enough.
        if (o->pNoteInfo != info) continue;
        o->DocHandle.annot = flag;
        if (ZabAnnType* f = HitFlag(o->pHit)) *f = flag;
    }
}

// The exit note borrows the record's text instead of copying it, so it must not outlive the
// record. The raw record bytes travel in Reserved, from where ExitNoteCallback copies them back.
void ExitNoteOf(KelExitNote* e, const ZabAnn* a, time_t when) {
    memset(e, 0, sizeof *e);
    e->TimeStamp = when;
    e->pText = a->text_buf;
    // Copies the smaller of the two sizes, so neither the record is overread nor Reserved overrun.
    memcpy(e->Reserved, a, sizeof(ZabAnn) < sizeof e->Reserved ? sizeof(ZabAnn) : sizeof e->Reserved);
}

// Copies n bytes and adds a terminator, so n = 0 still gives an allocated empty string. Null
// therefore means that memory ran out, and the caller owns the result.
char* Dup(const char* p, size_t n) {
    auto* c = static_cast<char*>(malloc(n + 1));
    if (c == nullptr) return nullptr;
    if (n > 0) memcpy(c, p, n);
    c[n] = '\0';
    return c;
}

// For records whose parts all came from malloc or calloc. Records allocated by the server library
// go to ZabCS_AnnFree instead; see DestroyNotes.
void FreeOwnAnn(ZabAnn* a) {
    if (a == nullptr) return;
    free(a->text_buf);
    free(a->image_buf);
    free(a);
}

// 'D' compares time stamps and 'P' pages; any other type falls through to the user id, byte by
// byte and case-sensitive.
int32_t SortKeyCompare(const Note* a, const Note* b, unsigned char type) {
    if (type == 'D') {
        ZabDateType x = a->pZabAnn->time_stamp, y = b->pZabAnn->time_stamp;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (type == 'P') {
        // Compared rather than subtracted: the pages are unsigned, so 1 - 2 would wrap to
        // 4294967295 and not to a negative number.
        uint32_t x = a->pZabAnn->page, y = b->pZabAnn->page;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    int c = strcmp(a->pZabAnn->userid, b->pZabAnn->userid);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Builds a record, stores it through the server or the save exit, marks the flags, and then either
// drops the record or links it into the list. Until NotesQueryCallback answers ZABCS_ROW_KEPT the
// record belongs to this function, so every earlier way out has to free it.
CsvRtn AddNoteOrComment(CsvDoc* pCsvDoc, CsvBool Public, CsvBool OkToCopy, CsvPageNum PageNumber,
                        CsvNum OffsetX, CsvNum OffsetY, CsvColor Color, char* pText, char* pData,
                        CsvNum DataLen) {
    Doc* d = DocOf(pCsvDoc);
    Server* s = d != nullptr ? d->pServer : nullptr;
    if (d == nullptr || s == nullptr || d->pNoteInfo == nullptr)
        return Misc(s, CSV_MSG_SERVER_FAILED_NOTE_STO);
    // Must come before the length is cast to size_t, where -1 would become the largest possible
    // size.
    if (DataLen < 0) return Misc(s, CSV_MSG_SERVER_FAILED_NOTE_STO);
    // 2. The record.
    auto* a = static_cast<ZabAnn*>(calloc(1, sizeof(ZabAnn)));
    if (a == nullptr) return Misc(s, CSV_MSG_SERVER_FAILED_NOTE_STO);
    // One byte less than the field is copied; the zero from calloc stays behind it as terminator
    // even for a full-length user id.
    strncpy(a->userid, s->User.userid, sizeof a->userid - 1);
    if (!Public) {
        // A private note belongs to the current group if there is one, else to the user. A public
        // note keeps the id 0 from calloc, which NotesQueryCallback reads back as Public.
        a->id = s->pClientGroupCurrent != nullptr && s->pClientGroupCurrent->pZabGroup != nullptr
                    ? s->pClientGroupCurrent->pZabGroup->gid
                    : s->User.uid;
    }
    // The data length alone decides the kind: 0 makes a text note, anything above it a comment.
    a->type = (OkToCopy ? kCopy : kNoCopy) | (DataLen > 0 ? kComment : kNote);
    a->page = static_cast<uint32_t>(PageNumber);
    a->x_off = static_cast<int32_t>(OffsetX);
    a->y_off = static_cast<int32_t>(OffsetY);
    // The colour travels as a one-byte code in the first reserved byte; CsvUpdateNote writes the
    // same byte and NotesQueryCallback decodes it.
    a->reserved[0] = static_cast<uint8_t>(CsvColorToCode(Color));
    bool ok = true;
    if (pText != nullptr) ok = (a->text_buf = Dup(pText, strlen(pText))) != nullptr;
    if (ok && DataLen != 0) {
        a->image_buf = static_cast<char*>(malloc(static_cast<size_t>(DataLen)));
        ok = a->image_buf != nullptr;
        if (ok) {
            // A length without data still gives a buffer of that length, filled with zeros.
            if (pData != nullptr)
                memcpy(a->image_buf, pData, static_cast<size_t>(DataLen));
            else
                memset(a->image_buf, 0, static_cast<size_t>(DataLen));
            a->image_buf_size = static_cast<uint32_t>(DataLen);
        }
    }
    if (!ok) {
        FreeOwnAnn(a);
        return Misc(s, CSV_MSG_SERVER_FAILED_NOTE_STO);
    }
    // 3.
    CsvRtn r = Okay(s);
    // Documents served by an exit never reach the server library. With no save exit set, the
    // result stays okay and the note is kept in memory only.
    if (!d->ExitDoc) {
        r = CsConvertReturnCode(s, ZabCS_AnnAdd(&s->Server, d->pApplGroup, &d->ADoc, a),
                                ACTIVITY_NOTE_STORAGE);
    } else if (pSaveNoteExit != nullptr) {
        KelExitNote e;
        ExitNoteOf(&e, a, time(nullptr));
        unsigned long x = ExitAs<NoteExitFunc>(pSaveNoteExit)(d->ExitHandle, &e);
        if (x != 0) r = CsConvertExternalExitException(s, x, nullptr);
    }
    // 4.
    if (r.RC != CSV_RC_OKAY) {
        FreeOwnAnn(a);
        return r;
    }
    // 5.
    SetFlags(s, d->pNoteInfo, 'Y');
    // 6. Not fetched yet: the next fetch brings it.
    if (!d->pNoteInfo->NotesRetrieved && CsvPermToViewNotes(pCsvDoc)) {
        // Without permission to view, no fetch would bring the note, so in that case it goes on
        // into the list below.
        FreeOwnAnn(a);
        return r;
    }
    // NotesQueryCallback takes its document and its insert position from these two session fields.
    // Both are reset right after the call, or a later fetch would put its rows at the head.
    s->pDocCallback = d;
    s->AddingNote = TRUE;
    const int kept = NotesQueryCallback(s, a);
    s->AddingNote = FALSE;
    s->pDocCallback = nullptr;
    if (kept != ZABCS_ROW_KEPT) {
        FreeOwnAnn(a);
    } else {
        // While adding, the callback links at the head, so the first note is the one just made.
        Note* n = d->pNoteInfo->pNoteFirst;
        // Tells DestroyNotes that this record was allocated here and must not go to ZabCS_AnnFree.
        n->Added = TRUE;
        n->pExitNote = nullptr;
    }
    return r;
}

}  // namespace

// ======== Colours ========

unsigned char CsvColorToCode(CsvColor Color) {
    // The code is the position in the table: 'R' is 3. A letter that is not listed becomes 0, the
    // code of 'D'.
    for (unsigned char c = 0; c < sizeof kColors; ++c)
        if (kColors[c] == Color) return c;
    return 0;
}

CsvColor CsvCodeToColor(unsigned char Code) {
    // Codes from 10 upwards lie past the table and read as 'D'.
    return Code < sizeof kColors ? kColors[Code] : 'D';
}

// ======== Notes flags ========

CsvExist CsvGetDocNoteStatus(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    return d != nullptr ? MapFlag(d->DocHandle.annot) : 'U';
}

CsvExist CsvGetHitNoteStatus(CsvServer* pCsvServer, CsvHit* pCsvHit) {
    Hit* h = CsHitOf(pCsvHit);
    ZabAnnType* f = HitFlag(h);
    if (f == nullptr) return 'U';
    // An undecided hit asks its open document, whose flag may already be settled by a fetch; with
    // no open document the answer is 'U'.
    if (*f != 'Y' && *f != 'N') {
        CsvDoc* d = CsvGetDocForHit(pCsvServer, pCsvHit);
        if (d != nullptr) return CsvGetDocNoteStatus(d);
    }
    return MapFlag(*f);
}

// ======== Fetching ========

int NotesQueryCallback(void* pServerVoid, ZabAnn* pZabAnn) {
    // Serves both fetching and adding. ZABCS_ROW_KEPT means the list now owns the record;
    // ZABCS_ROW_RELEASE leaves it with the caller, as every early return does before the list is
    // touched.
    auto* s = static_cast<Server*>(pServerVoid);
    if (s == nullptr || pZabAnn == nullptr) return ZABCS_ROW_RELEASE;
    Doc* d = s->pDocCallback;
    if (d == nullptr || d->pNoteInfo == nullptr) return ZABCS_ROW_RELEASE;
    // 1. Comments are left out while they are not supported.
    if ((pZabAnn->type & kComment) != 0 && !CommentsSupported) return ZABCS_ROW_RELEASE;
    NoteInfo* info = d->pNoteInfo;
    auto* n = static_cast<Note*>(calloc(1, sizeof(Note)));
    if (n == nullptr) return ZABCS_ROW_RELEASE;
    // A kept record always has a text, if only an empty one, so readers of pText need no null
    // test. The new buffer hangs on the record and is freed with it, also when a later step fails.
    if (pZabAnn->text_buf == nullptr && (pZabAnn->text_buf = static_cast<char*>(calloc(1, 1))) == nullptr) {
        free(n);
        return ZABCS_ROW_RELEASE;
    }
    // 4 (first the parts that can fail). The owning group's name.
    if (pZabAnn->id != 0) {
        // The name is copied before the note is linked, so running out of memory here needs no
        // unlinking. An id that matches no group, such as a user's own, leaves the name null.
        for (_CommonServerInternalClientGroup* g = s->pClientGroupFirst; g != nullptr; g = g->pNext) {
            if (g->pZabGroup != nullptr && g->pZabGroup->gid == pZabAnn->id) {
                n->UserNote.pGroupName = Dup(g->pZabGroup->name, strlen(g->pZabGroup->name));
                if (n->UserNote.pGroupName == nullptr) {
                    free(n);
                    return ZABCS_ROW_RELEASE;
                }
                break;
            }
        }
    }
    // 2. Into the list: at the head while adding, else newest first keeping arrival order.
    if (s->AddingNote || info->pNoteFirst == nullptr) {
        n->pNext = info->pNoteFirst;
        if (info->pNoteFirst != nullptr) info->pNoteFirst->pPrev = n;
        info->pNoteFirst = n;
        if (info->pNoteLast == nullptr) info->pNoteLast = n;
    } else if (pZabAnn->time_stamp <= info->pNoteLast->pZabAnn->time_stamp) {
        // Not newer than the last note, so it goes to the end; an equal time stamp also lands
        // here, which keeps arrival order.
        n->pPrev = info->pNoteLast;
        info->pNoteLast->pNext = n;
        info->pNoteLast = n;
    } else {
        // The walk needs no null test: the branch above has ruled out that the last note is as
        // new, so it stops there at the latest. With stamps 30, 20, 10 a new 20 passes 30 and 20
        // and goes in before 10.
        Note* at = info->pNoteFirst;
        while (at->pZabAnn->time_stamp >= pZabAnn->time_stamp) at = at->pNext;
        n->pNext = at;
        n->pPrev = at->pPrev;
        if (at->pPrev != nullptr)
            at->pPrev->pNext = n;
        else
            info->pNoteFirst = n;
        at->pPrev = n;
    }
    // 3.
    ++info->NumNotes;
    n->pZabAnn = pZabAnn;
    n->Added = FALSE;
    // Deleting and updating get only the public note, so the note itself must lead back to its
    // document and session.
    n->pDoc = d;
    n->pServer = s;
    CsvNote& u = n->UserNote;
    u.pUserData = nullptr;
    // The way back from the public note to this record, used by NoteOf.
    u.Reserved = n;
    // 4.
    u.Public = pZabAnn->id == 0 ? TRUE : FALSE;
    u.OkToCopy = (pZabAnn->type & kCopy) != 0 ? TRUE : FALSE;
    u.Deleted = FALSE;
    u.PageNumber = static_cast<CsvPageNum>(pZabAnn->page);
    u.OffsetX = pZabAnn->x_off;
    u.OffsetY = pZabAnn->y_off;
    u.Color = CsvCodeToColor(pZabAnn->reserved[0]);
    // The note came from calloc, so the byte left out stays zero and ends the string.
    strncpy(u.UserID, pZabAnn->userid, sizeof u.UserID - 1);
    char when[ZABDATE_STRING_SIZE] = "";
    ZabDate_DateToString(when, pZabAnn->time_stamp, NotesDateTimeFmt, ZABDATE_QUAL_EPOCH);
    strncpy(u.DateTime, when, 90);
    // Text and data are borrowed from the record, not copied: whoever replaces the record's
    // buffers must reset these pointers too, as CsvUpdateComment does.
    u.pText = pZabAnn->text_buf;
    u.pData = pZabAnn->image_buf;
    u.DataLen = static_cast<CsvNum>(pZabAnn->image_buf_size);
    u.Type = (pZabAnn->type & kNote) != 0 ? 'T' : 'C';
    // 5.
    if (s->AddingNote) {
        // NumNotes is already raised, so a note added to two others gets 3 and the existing
        // numbers stay as they are.
        u.NoteNumber = info->NumNotes;
    } else {
        // A fetched note may land anywhere, so the whole list is renumbered from the head down:
        // three notes read 3, 2, 1 and the last one is always 1.
        CsvNum k = info->NumNotes;
        for (Note* m = info->pNoteFirst; m != nullptr; m = m->pNext) m->UserNote.NoteNumber = k--;
    }
    return ZABCS_ROW_KEPT;
}

// Turns one note handed over by the retrieve exit into a record of our own and passes it on to
// NotesQueryCallback. It relies on CsvRetrieveNotes having set pDocCallback on the session.
int ExitNoteCallback(unsigned long ExitHandle, KelExitNote* pExitNote) {
    if (pExitNote == nullptr) return 0;
    Server* s = nullptr;
    // The mutex covers the walk over the session list, since the exit knows a session only by its
    // logon handle.
    ZabOS_WaitForMutex(pMutexServer);
    for (Server* o = pSrvFirst; o != nullptr; o = o->pNext)
        if (o->ExitLogonHandle == ExitHandle) s = o;
    ZabOS_ReleaseMutex(pMutexServer);
    if (s == nullptr) return 0;
    auto* a = static_cast<ZabAnn*>(calloc(1, sizeof(ZabAnn)));
    if (a != nullptr) {
        memcpy(a, pExitNote->Reserved,
               sizeof(ZabAnn) < sizeof pExitNote->Reserved ? sizeof(ZabAnn) : sizeof pExitNote->Reserved);
        // The copied bytes include pointers that belong to someone else. They are cleared or
        // replaced by own copies, so FreeOwnAnn frees nothing foreign.
        a->image_buf = nullptr;
        a->image_buf_size = 0;
        a->text_buf = pExitNote->pText != nullptr ? Dup(pExitNote->pText, strlen(pExitNote->pText)) : nullptr;
        a->time_stamp = static_cast<ZabDateType>(pExitNote->TimeStamp);
    }
    CsYieldControlCallback();
    const int kept = a != nullptr ? NotesQueryCallback(s, a) : ZABCS_ROW_RELEASE;
    if (kept != ZABCS_ROW_KEPT) {
        FreeOwnAnn(a);
        // A note that was not kept goes back to the exit at once; a kept one is remembered and
        // returned in DestroyNotes.
        if (pFreeNoteExit != nullptr) ExitAs<FreeNoteExitFunc>(pFreeNoteExit)(pExitNote);
    } else {
        // The note was placed by its time stamp, so it is found again by its record and not by
        // position.
        for (Note* n = s->pDocCallback->pNoteInfo->pNoteFirst; n != nullptr; n = n->pNext)
            if (n->pZabAnn == a) n->pExitNote = pExitNote;
    }
    // A cancelled operation answers 0, the same as a missing note or an unknown handle.
    return s->ExitOperationCancelled ? 0 : 1;
}

// Makes at most one attempt per NoteInfo: the retrieved mark is set after a failed fetch too, and
// also when a missing permission or an 'N' flag makes the fetch needless.
CsvRtn CsvRetrieveNotes(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    Server* s = d != nullptr ? d->pServer : nullptr;
    if (d == nullptr || s == nullptr || d->pNoteInfo == nullptr)
        return Misc(s, CSV_MSG_SERVER_FAILED_NOTE_RET);
    NoteInfo* info = d->pNoteInfo;
    CsvRtn r = Okay(s);
    // 1.
    if (info->NotesRetrieved || !CsvPermToViewNotes(pCsvDoc) || d->DocHandle.annot == 'N') {
        info->NotesRetrieved = TRUE;
        return r;
    }
    // 2.
    s->pDocCallback = d;
    if (!d->ExitDoc) {
        // Comes before the query because the callback looks up each note's group name in the
        // session's group list. Its result is ignored; a group that is not found just leaves the
        // name empty.
        if (CsvServerSupport(&s->UserServer, CSV_SERVER_SUPPORT_GROUP_ANNOTATIONS))
            (void)CsRetrieveGroupsForUser(&s->UserServer);
        ZabCS rc = ZabCS_AnnQuery(&s->Server, d->pApplGroup != nullptr ? d->pApplGroup->agid : 0,
                                  &d->DocHandle, NotesQueryCallback);
        r = CsConvertReturnCode(s, rc, ACTIVITY_NOTE_RETRIEVAL);
    } else if (pRetrieveNotesExit != nullptr) {
        unsigned long x =
            ExitAs<RetrieveNotesExitFunc>(pRetrieveNotesExit)(d->ExitHandle, ExitNoteCallback, nullptr);
        if (x != 0) r = CsConvertExternalExitException(s, x, nullptr);
    }
    // Cleared on success and failure alike, so a stray callback finds no document and releases its
    // row.
    s->pDocCallback = nullptr;
    // 3.
    if (r.RC == CSV_RC_OKAY) {
        // Counts what the callback kept, so released rows do not make it 'Y'. After an error the
        // old flag stays, since an empty list then proves nothing.
        const unsigned char flag = info->NumNotes > 0 ? 'Y' : 'N';
        d->DocHandle.annot = flag;
        if (ZabAnnType* f = HitFlag(d->pHit)) *f = flag;
    }
    // 4.
    info->NotesRetrieved = TRUE;
    return r;
}

// ======== Adding, deleting, updating ========

CsvRtn CsvAddNote(CsvDoc* pCsvDoc, CsvBool Public, CsvBool OkToCopy, CsvPageNum PageNumber, CsvNum OffsetX,
                  CsvNum OffsetY, CsvColor Color, char* pText) {
    // No data and length 0 make the shared function build a text note.
    return AddNoteOrComment(pCsvDoc, Public, OkToCopy, PageNumber, OffsetX, OffsetY, Color, pText, nullptr,
                            0);
}

CsvRtn CsvAddComment(CsvDoc* pCsvDoc, CsvBool Public, CsvBool OkToCopy, CsvPageNum PageNumber, CsvNum OffsetX,
                     CsvNum OffsetY, CsvColor /*Color*/, char* pText, char* pData, CsvNum DataLen) {
    Doc* d = DocOf(pCsvDoc);
    // The exit note is given a text but no data buffer, so comments are refused for documents
    // served by an exit.
    if (d != nullptr && d->ExitDoc) return Misc(d->pServer, CSV_MSG_SERVER_FAILED_NOTE_STO);
    // The caller's colour is ignored; comments are stored as 'B'.
    return AddNoteOrComment(pCsvDoc, Public, OkToCopy, PageNumber, OffsetX, OffsetY, 'B', pText, pData,
                            DataLen);
}

// The note is only marked: it stays in the list, keeps its number and is still walked, so pointers
// to it remain valid until DestroyNotes.
CsvRtn CsvDeleteNote(CsvNote* pCsvNote) {
    Note* n = NoteOf(pCsvNote);
    if (n == nullptr || n->pDoc == nullptr || n->pServer == nullptr)
        return Misc(nullptr, CSV_MSG_SERVER_FAILED_NOTE_DEL);
    Server* s = n->pServer;
    Doc* d = n->pDoc;
    CsvRtn r = Okay(s);
    // Deleting twice succeeds without asking the server or the exit again.
    if (pCsvNote->Deleted) return r;
    if (!d->ExitDoc) {
        r = CsConvertReturnCode(s, ZabCS_AnnDelete(&s->Server, d->pApplGroup, &d->ADoc, n->pZabAnn),
                                ACTIVITY_NOTE_DELETION);
    } else if (pDeleteNoteExit != nullptr) {
        KelExitNote e;
        ExitNoteOf(&e, n->pZabAnn, 0);
        unsigned long x = ExitAs<NoteExitFunc>(pDeleteNoteExit)(d->ExitHandle, &e);
        if (x != 0) r = CsConvertExternalExitException(s, x, nullptr);
    }
    if (r.RC != CSV_RC_OKAY) return r;
    pCsvNote->Deleted = TRUE;
    // The mark has to be set first, since the count reads it. Of two notes, the first deletion
    // leaves 1 and the flags alone; the second leaves 0 and turns them to 'N'.
    if (d->pNoteInfo != nullptr && CsvGetNumNotesNotDeleted(&d->UserDoc) == 0) SetFlags(s, d->pNoteInfo, 'N');
    return r;
}

CsvRtn CsvUpdateNote(CsvNote* pCsvNote, CsvNum OffsetX, CsvNum OffsetY, CsvColor Color) {
    Note* n = NoteOf(pCsvNote);
    if (n == nullptr || n->pDoc == nullptr || n->pServer == nullptr)
        return Misc(nullptr, CSV_MSG_SERVER_FAILED_NOTE_STO);
    Server* s = n->pServer;
    Doc* d = n->pDoc;
    CsvRtn r = Okay(s);
    // These cases return success without changing anything, so an okay result does not prove that
    // the note was updated.
    if (pCsvNote->Deleted || !CsvPermToUpdateNotes(&d->UserDoc) || d->ExitDoc) return r;
    // The server gets an updated copy; the kept record changes only when it took it.
    ZabAnn copy = *n->pZabAnn;
    copy.x_off = static_cast<int32_t>(OffsetX);
    copy.y_off = static_cast<int32_t>(OffsetY);
    copy.reserved[0] = CsvColorToCode(Color);
    r = CsConvertReturnCode(s, ZabCS_AnnUpdate(&s->Server, d->pApplGroup, &d->ADoc, &copy),
                            ACTIVITY_NOTE_UPDATE);
    // The copy shares its text and data pointers with the record, so assigning it back neither
    // leaks nor frees a buffer.
    if (r.RC == CSV_RC_OKAY) *n->pZabAnn = copy;
    return r;
}

CsvRtn CsvUpdateComment(CsvNote* pCsvNote, CsvNum OffsetX, CsvNum OffsetY, char* pText, char* pData,
                        CsvNum DataLen) {
    Note* n = NoteOf(pCsvNote);
    if (n == nullptr || n->pDoc == nullptr || n->pServer == nullptr)
        return Misc(nullptr, CSV_MSG_SERVER_FAILED_NOTE_STO);
    Server* s = n->pServer;
    Doc* d = n->pDoc;
    CsvRtn r = Okay(s);
    if (pCsvNote->Deleted || !CsvPermToUpdateNotes(&d->UserDoc)) return r;
    if (DataLen < 0) return Misc(s, CSV_MSG_SERVER_FAILED_NOTE_STO);
    ZabAnn copy = *n->pZabAnn;
    copy.x_off = static_cast<int32_t>(OffsetX);
    copy.y_off = static_cast<int32_t>(OffsetY);
    // A null text is stored as an empty string, keeping the rule that a record always has a text.
    copy.text_buf = pText != nullptr ? Dup(pText, strlen(pText)) : Dup("", 0);
    // Drops the pointer shared with the kept record before anything can fail; otherwise the
    // cleanup below would free data still in use.
    copy.image_buf = nullptr;
    copy.image_buf_size = 0;
    bool ok = copy.text_buf != nullptr;
    if (ok && DataLen > 0) {
        copy.image_buf = static_cast<char*>(malloc(static_cast<size_t>(DataLen)));
        ok = copy.image_buf != nullptr;
        if (ok) {
            if (pData != nullptr)
                memcpy(copy.image_buf, pData, static_cast<size_t>(DataLen));
            else
                memset(copy.image_buf, 0, static_cast<size_t>(DataLen));
            copy.image_buf_size = static_cast<uint32_t>(DataLen);
        }
    }
    if (ok)
        r = CsConvertReturnCode(s, ZabCS_AnnUpdate(&s->Server, d->pApplGroup, &d->ADoc, &copy),
                                ACTIVITY_NOTE_UPDATE);
    else
        r = Misc(s, CSV_MSG_SERVER_FAILED_NOTE_STO);
    // Frees just the new buffers. The kept record and the public note still have the old ones and
    // are unchanged.
    if (r.RC != CSV_RC_OKAY) {
        free(copy.text_buf);
        free(copy.image_buf);
        return r;
    }
    // The old buffers go only after the update was accepted. A caller may pass the note's own
    // pText or pData, as both were copied further up.
    free(n->pZabAnn->text_buf);
    free(n->pZabAnn->image_buf);
    *n->pZabAnn = copy;
    // The public text and data point at the record's, which were just replaced.
    pCsvNote->pText = copy.text_buf;
    pCsvNote->pData = copy.image_buf;
    pCsvNote->DataLen = static_cast<CsvNum>(copy.image_buf_size);
    return r;
}

// ======== Counting, walking, sorting ========

CsvNum CsvGetNumNotes(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    // Includes notes marked as deleted; CsvGetNumNotesNotDeleted leaves them out.
    return d != nullptr && d->pNoteInfo != nullptr ? d->pNoteInfo->NumNotes : 0;
}

CsvNum CsvGetNumNotesNotDeleted(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pNoteInfo == nullptr) return 0;
    CsvNum k = 0;
    for (Note* n = d->pNoteInfo->pNoteFirst; n != nullptr; n = n->pNext)
        if (!n->UserNote.Deleted) ++k;
    return k;
}

CsvNote* CsvGetFirstNote(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    // First and last follow the current list order, so they change after CsvSortNotes; deleted
    // notes are not skipped.
    if (d == nullptr || d->pNoteInfo == nullptr || d->pNoteInfo->NumNotes == 0) return nullptr;
    return d->pNoteInfo->pNoteFirst != nullptr ? &d->pNoteInfo->pNoteFirst->UserNote : nullptr;
}

CsvNote* CsvGetLastNote(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pNoteInfo == nullptr || d->pNoteInfo->NumNotes == 0) return nullptr;
    return d->pNoteInfo->pNoteLast != nullptr ? &d->pNoteInfo->pNoteLast->UserNote : nullptr;
}

CsvNote* CsvGetNextNote(CsvNote* pCsvNote) {
    Note* n = NoteOf(pCsvNote);
    // Walks over deleted notes as well, so callers test Deleted themselves.
    return n != nullptr && n->pNext != nullptr ? &n->pNext->UserNote : nullptr;
}

CsvNote* CsvGetPrevNote(CsvNote* pCsvNote) {
    Note* n = NoteOf(pCsvNote);
    return n != nullptr && n->pPrev != nullptr ? &n->pPrev->UserNote : nullptr;
}

// An insertion sort that moves the existing notes into a new chain, so note pointers held by the
// caller stay valid. Note numbers are not reassigned.
void CsvSortNotes(CsvDoc* pCsvDoc, CsvNoteType Type, CsvBool Ascending) {
    Doc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pNoteInfo == nullptr) return;
    NoteInfo* info = d->pNoteInfo;
    Note* first = nullptr;
    Note* last = nullptr;
    for (Note* n = info->pNoteFirst; n != nullptr;) {
        // Saved first, because linking the note into the new chain overwrites its pNext.
        Note* next = n->pNext;
        Note* at = first;
        for (; at != nullptr; at = at->pNext) {
            const int32_t c = SortKeyCompare(n, at, Type);
            // Stops at an equal key too, so a later note goes before its equals. Ascending pages
            // 3, 1, 3 end as 1, then the second 3, then the first 3.
            if (c == 0 || (Ascending ? c < 0 : c > 0)) break;
        }
        if (at == nullptr) {
            n->pPrev = last;
            n->pNext = nullptr;
            if (last != nullptr)
                last->pNext = n;
            else
                first = n;
            last = n;
        } else {
            n->pNext = at;
            // Taking over the neighbour's pPrev also covers the head, where it is null and the
            // note becomes the first.
            n->pPrev = at->pPrev;
            if (at->pPrev != nullptr)
                at->pPrev->pNext = n;
            else
                first = n;
            at->pPrev = n;
        }
        n = next;
    }
    info->pNoteFirst = first;
    info->pNoteLast = last;
}

// ======== Releasing ========

void DestroyNotes(_CommonServerInternalDoc* pDoc) {
    // Empties the list but leaves the NoteInfo itself and its retrieved mark in place.
    if (pDoc == nullptr || pDoc->pNoteInfo == nullptr) return;
    NoteInfo* info = pDoc->pNoteInfo;
    for (Note* n = info->pNoteFirst; n != nullptr;) {
        Note* next = n->pNext;
        // Runs before anything is freed, so the exit still sees the complete public note.
        if (pNoteDestructExit != nullptr) pNoteDestructExit(&n->UserNote);
        if (n->Added) {
            FreeOwnAnn(n->pZabAnn);
        } else if (!pDoc->ExitDoc) {
            // Each record returns to where it came from: added ones and copies of exit notes to
            // free, fetched ones to the server library that allocated them.
            ZabCS_AnnFree(n->pZabAnn);
        } else {
            if (n->pExitNote != nullptr && pFreeNoteExit != nullptr)
                ExitAs<FreeNoteExitFunc>(pFreeNoteExit)(static_cast<KelExitNote*>(n->pExitNote));
            FreeOwnAnn(n->pZabAnn);
        }
        // The group name is a separate copy; pText and pData have already gone with the record
        // they point into.
        free(n->UserNote.pGroupName);
        free(n);
        n = next;
    }
    info->pNoteFirst = info->pNoteLast = nullptr;
    info->NumNotes = 0;
}
