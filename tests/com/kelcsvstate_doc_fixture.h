// The open document that the state-image tests and the document fuzz target save: its hit and
// the session objects around it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../src/com/kelcsvstatep.h"

namespace kelcsvdoc_test {

// The hit a document belongs to: a group of a string and an integer field.
struct Hit {
    // Parallel arrays: flds[k] gives the type of values[k], so index 0 is the string and index 1
    // the integer.
    ZabFieldFixedInfo flds[2]{};
    ZabApplGroup grp{};
    ZabAppl appl{};
    ZabField values[2]{};
    ZabDocHandle handle{};
    ZabDoc doc{};
    _CommonServerInternalHit hit{};
    char view[16] = "[VIEW]\n";
    char acct[8] = "ACCT1";
    // Wires the members to one another by address. A Hit therefore has to stay where it was
    // constructed: a copy would keep pointers into the first object.
    Hit() {
        flds[0].type = 'S';
        flds[1].type = 'I';
        grp.agid = 5001;
        grp.flds_num = 2;
        grp.flds = flds;
        std::strcpy(appl.name, "Monthly");
        appl.id_info.view = view;
        values[0].str = acct;
        values[1].i = 42;
        std::strcpy(handle.name, "OBJ1$A1");
        handle.off = 10;
        handle.len = 99;
        std::strcpy(doc.table_name, "SEG1");
        doc.location = 2;
        doc.flds = values;
        doc.handle = &handle;
        // Leads from the public hit back to the internal one; the restore calls in the tests are
        // handed only the public part.
        hit.UserHit.Reserved = &hit;
        hit.pApplGroup = &grp;
        hit.pAppl = &appl;
        hit.pADoc = &doc;
    }
};

// Adds to the session: three user views (the document's the second), a storage set of two nodes
// with object servers (TCP/IP, the first with its system record; each_node(node, k, set) adds
// what a caller needs more); returns the open document (two notes, one with a group name).
template <class EachNode>
_CommonServerInternalDoc* OpenDoc(_CommonServerInternalServer* s, Hit& h, EachNode each_node) {
    // Zeroed memory, so whatever is not set below starts as null or 0. The texts hung on it are
    // heap copies, since the document is released through the same call as a restored one.
    auto* d = static_cast<_CommonServerInternalDoc*>(calloc(1, sizeof(_CommonServerInternalDoc)));
    d->UserDoc.Reserved = d;
    d->UserDoc.Type = 'L';
    d->UserDoc.NumSegments = 2;
    d->UserDoc.NumLDFields = 2;
    d->UserDoc.pLDFields = static_cast<CsvLDField*>(calloc(2, sizeof(CsvLDField)));
    d->UserDoc.pLDFields[1].StartCol = 5;
    std::strcpy(d->UserDoc.pLDFields[1].Desc, "Amount");
    d->UserDoc.pFixedViewBufferForAscii = strdup("[FIXED]\n");
    d->Ag = 3;
    d->DocHandle = h.handle;
    // The assignment above copied the hit's null pointer; the document gets heap text of its own
    // here, and the hit's handle stays without any.
    d->DocHandle.extra_info = strdup("X1");
    d->ResHandle.rid = 77;
    // Nonzero values, unlike what calloc leaves, so a field dropped from the image shows up as a 0
    // after the restore.
    d->PageInfoNum = 1;
    d->CurrentValueNum = 2;
    d->CurrentAttributeIndex = 1;
    d->ConvertToLinedata = TRUE;
    d->pServer = s;
    for (int k = 0; k < 3; ++k) {
        auto* v =
            static_cast<_CommonServerInternalUserView*>(calloc(1, sizeof(_CommonServerInternalUserView)));
        // The views get 5000, 5001 and 5002; the middle one matches the hit's group, 5001.
        v->agid = 5000 + k;
        v->aid = k;
        v->NewBuffer = k == 1;
        v->pAppl = &h.appl;
        // Appends at the tail: the old last view is read here and linked forward below before
        // pUserViewLast moves on.
        v->pPrev = s->pUserViewLast;
        (s->pUserViewLast != nullptr ? s->pUserViewLast->pNext : s->pUserViewFirst) = v;
        s->pUserViewLast = v;
        s->NumUserViews++;
        // The middle view has a neighbour on each side, so both of its links can be checked after
        // a restore.
        if (k == 1) d->pUserView = v;
    }
    d->pNoteInfo =
        static_cast<_CommonServerInternalNoteInfo*>(calloc(1, sizeof(_CommonServerInternalNoteInfo)));
    d->pNoteInfo->NotesRetrieved = TRUE;
    for (int k = 0; k < 2; ++k) {
        auto* n = static_cast<_CommonServerInternalNote*>(calloc(1, sizeof(_CommonServerInternalNote)));
        n->UserNote.pText = strdup(k == 0 ? "first note" : "second note");
        n->UserNote.pGroupName = k == 1 ? strdup("CLERKS") : nullptr;
        n->UserNote.NoteNumber = k + 1;
        n->UserNote.Reserved = n;
        n->pZabAnn = static_cast<ZabAnn*>(calloc(1, sizeof(ZabAnn)));
        // Shares the note's text rather than copying it: one allocation with two pointers, to be
        // freed once.
        n->pZabAnn->text_buf = n->UserNote.pText;
        // The two notes differ on purpose of coverage: the first is marked Added and has no group
        // name, the second the reverse.
        n->Added = k == 0;
        n->pDoc = d;
        n->pServer = s;
        n->pPrev = d->pNoteInfo->pNoteLast;
        (d->pNoteInfo->pNoteLast != nullptr ? d->pNoteInfo->pNoteLast->pNext : d->pNoteInfo->pNoteFirst) = n;
        d->pNoteInfo->pNoteLast = n;
        d->pNoteInfo->NumNotes++;
    }
    auto* set =
        static_cast<_CommonServerInternalStorageSet*>(calloc(1, sizeof(_CommonServerInternalStorageSet)));
    set->pZabStorageSet = static_cast<ZabStorageSet*>(calloc(1, sizeof(ZabStorageSet)));
    std::strcpy(set->pZabStorageSet->name, "SET1");
    set->pZabStorageSet->node_num = 2;
    set->pZabStorageSet->nodes = static_cast<ZabStorageNode*>(calloc(2, sizeof(ZabStorageNode)));
    for (int k = 0; k < 2; ++k) {
        ZabStorageNode& node = set->pZabStorageSet->nodes[k];
        node.nid = 10 + k;
        node.srvr = static_cast<ZabServer*>(calloc(1, sizeof(ZabServer)));
        std::snprintf(node.srvr->name, sizeof node.srvr->name, "OBJSRV%d", k);
        node.srvr->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
        // Runs once the node has its server and connection type but before any system record is
        // attached, so the callback sees a null system pointer for both nodes.
        each_node(node, k, set);
        if (k == 0) {
            node.srvr->system = static_cast<ZabSystem*>(calloc(1, sizeof(ZabSystem)));
            node.srvr->system->passwd_exp = 33;
        }
    }
    set->UserStorageSet.Reserved = set;
    // Replaces the session's list instead of appending to it, so the session must hold no storage
    // sets when this runs.
    s->pStorageSetFirst = s->pStorageSetLast = set;
    s->NumStorageSets = 1;
    // The document points at the session, but it is neither linked into the session's document
    // list nor counted in NumDocs here.
    return d;
}

}  // namespace kelcsvdoc_test
