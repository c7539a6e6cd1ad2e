// The request and response messages of the archive protocol: their headers, the body of every
// request code, and the lowering of a request code for an older server.
//
// Each body is one walk over its fields that serves encoding, decoding and free mode alike. Bodies
// that carry documents set the stream's application group to the group sent before them, so the
// documents' values take that group's field types; in free mode those documents are released
// first, while the group whose field list they need still exists.
#include <cstdlib>
#include <cstring>

#include "kelxport.h"
#include "kelxdrcs.h"

namespace {

using X = ZabXDR;
using Parms = ZabXPortRequestParms;
using RParms = ZabXPortResponseParms;

bool Freeing(const X* x) {
    return x->x_op == ZABXDR_OP_FREE;
}
bool Decoding(const X* x) {
    return x->x_op == ZABXDR_OP_DECODE;
}
// Tests the stream's level bits in resv3. Callers below use the answer to decide whether a field
// is on the wire at that level, so the bits have to be settled before the first gated field is
// walked; otherwise the two ends read different layouts.
bool At(const X* x, uint32_t level) {
    return (x->resv3 & level) != 0;
}

// ---- Field helpers ----

template <class T, auto Proc>
int Opt(X* x, T** p) {
    // Hands the optional object to ZabXDR_pointer together with its size and an adapter for its
    // own coder. T and Proc have to belong together: the size decides how much storage the object
    // gets, the coder how that storage is filled and released.
    return ZabXDR_pointer(x, p, sizeof(T), ZabXDR_Adapt<Proc>);
}

int U(X* x, uint32_t* v) {
    return ZabXDR_u_long(x, v);
}
int Text(X* x, char** s) {
    // No length limit is imposed here, so the length of a text is bounded by what the stream
    // routine itself accepts. Texts with a fixed home in a record go through Fixed instead.
    return ZabXDR_string(x, s, ZABXDR_NO_BOUND);
}
template <size_t N>
int Fixed(X* x, char (&a)[N]) {
    // N is deduced from the array, so the bound follows the field's declaration when its size
    // changes. A plain char pointer does not match this parameter and fails to compile.
    return ZabXDR_opaque_string(x, a, N);
}
// User ids, passwords and tokens' user ids travel under the ones'-complement code scheme.
template <size_t N>
int Disguised(X* x, char (&a)[N]) {
    // The scheme is a stream-wide setting, so it is switched on for this one field. The result is
    // kept in ok so that the reset below also runs after a failure; otherwise the fields that
    // follow would be disguised as well. The reset goes to ZABXDR_CS_NONE and not to the former
    // value.
    x->x_cs = ZABXDR_CS_ONES_COMPLEMENT;
    const int ok = ZabXDR_opaque_string(x, a, N);
    x->x_cs = ZABXDR_CS_NONE;
    return ok;
}
int Data(X* x, char** buf, uint32_t* len) {
    return ZabXDR_DATA(x, buf, len, 0);
}
int Byte(X* x, ZabByte* b) {
    return ZabXDR_ZabByte(x, b);
}
int Date(X* x, ZabDateType* d) {
    return ZabXDR_ZabDateType(x, d);
}

int Group(X* x, ZabApplGroup** g) {
    return Opt<ZabApplGroup, ZabXDR_ZabApplGroup>(x, g);
}
int Doc(X* x, ZabDoc** d) {
    return Opt<ZabDoc, ZabXDR_ZabDoc>(x, d);
}
int Node(X* x, ZabStorageNode** n) {
    return Opt<ZabStorageNode, ZabXDR_ZabStorageNode>(x, n);
}
int User(X* x, ZabUser** u) {
    return Opt<ZabUser, ZabXDR_ZabUser>(x, u);
}
int Grp(X* x, ZabGroup** g) {
    return Opt<ZabGroup, ZabXDR_ZabGroup>(x, g);
}
int Appl(X* x, ZabAppl** a) {
    return Opt<ZabAppl, ZabXDR_ZabAppl>(x, a);
}
int Prt(X* x, ZabPrinter** p) {
    return Opt<ZabPrinter, ZabXDR_ZabPrinter>(x, p);
}
int Load(X* x, ZabLoad** l) {
    return Opt<ZabLoad, ZabXDR_ZabLoad>(x, l);
}
int DocHndl(X* x, ZabDocHandle** h) {
    return Opt<ZabDocHandle, ZabXDR_ZabDocHandle>(x, h);
}
int ResHndl(X* x, ZabResHandle** h) {
    return Opt<ZabResHandle, ZabXDR_ZabResHandle>(x, h);
}

// Runs f with the stream's group set to g, and clears it afterwards.
template <class F>
int ByGroup(X* x, ZabApplGroup* g, F&& f) {
    // The group is cleared after f whether or not f succeeded, so no later field is read against a
    // stale field list. Since the setting returns to null and not to its former value, calls must
    // not be nested: an inner one would leave the rest of the outer f without a group.
    ZabXDR_SetZabApplicationGroup(x, g);
    const int ok = f();
    ZabXDR_SetZabApplicationGroup(x, nullptr);
    return ok;
}

// In free mode, releases the documents of a body before the walk releases their group.
template <class F>
void DocsFirst(X* x, ZabApplGroup* g, F&& docs) {
    // Does nothing when encoding or decoding. In free mode the ordinary walk still visits the same
    // document fields after the group is gone, so this early pass has to leave their pointers
    // empty. Its result is dropped, because the caller's own walk reports success or failure.
    if (Freeing(x)) ByGroup(x, g, docs);
}

// The remaining-folder count of a folder row: the presence unit of an optional object (1, absent,
// for a count of 0, which is what servers send), and for a nonzero count one unit holding it.
int Remaining(X* x, uint32_t* count) {
    // A count of 5 is sent as the two units 0 and 5, a count of 0 as the single unit 1. When
    // decoding, this first value is overwritten by the unit read, so the old content of count has
    // no influence.
    uint32_t absent = *count == 0 ? 1u : 0u;
    if (Freeing(x)) return 1;
    if (!U(x, &absent)) return 0;
    // Only the value 1 means absent. Then no second unit follows, and a decoder sets the count to
    // 0 itself so that the caller does not see a leftover value.
    if (absent == 1) {
        if (Decoding(x)) *count = 0;
        return 1;
    }
    return U(x, count);
}

// ---- Request bodies ----

int ReqDocAdd(X* x, ZabXPortFunc f, ZabXPortReqDocAdd* b) {
    // b->doc chooses between two forms: 0 is a bare piece of document data, anything else is the
    // opening part with group, documents and storage nodes. Free mode makes the same choice from
    // memory, so the field must keep its decoded value until the body has been released.
    if (!U(x, &b->doc)) return 0;
    if (b->doc == 0) return Data(x, &b->buf, &b->buf_len);
    DocsFirst(x, b->appl_grp, [&] { return Opt<ZabDocList, ZabXDR_ZabDocList>(x, &b->list); });
    // The order matters: Group fills b->appl_grp when decoding, and the next operand reads that
    // pointer to interpret the list. The && chain evaluates left to right and stops at the first
    // failure. seg_date travels for XPORT_DOC_ADD2 alone; for the other codes the test is true and
    // the field is skipped.
    return Group(x, &b->appl_grp) &&
           ByGroup(x, b->appl_grp, [&] { return Opt<ZabDocList, ZabXDR_ZabDocList>(x, &b->list); }) &&
           Node(x, &b->snode_pri) && Node(x, &b->snode_sec) && DocHndl(x, &b->handle) &&
           (f != XPORT_DOC_ADD2 || Date(x, &b->seg_date)) && Byte(x, &b->comp_type) &&
           Byte(x, &b->new_comp_type) && U(x, &b->is_func);
}

// A group followed by up to two documents of it and, for notes, the note.
int ReqDoc(X* x, ZabXPortFunc f, ZabXPortReqDoc* b) {
    // The same lambda serves the early release and the ordinary walk, so both cover the same
    // fields. The second document exists for XPORT_DOC_UPDATE only, and it is interpreted with the
    // same group as the first.
    auto docs = [&] { return Doc(x, &b->doc) && (f != XPORT_DOC_UPDATE || Doc(x, &b->upd_doc)); };
    DocsFirst(x, b->appl_grp, docs);
    if (!Group(x, &b->appl_grp) || !ByGroup(x, b->appl_grp, docs)) return 0;
    // The delete, update and printer-options requests for documents end after the documents. A
    // caller that sets ann for one of those codes would find it neither sent nor released.
    if (f == XPORT_ANN_ADD || f == XPORT_ANN_DELETE || f == XPORT_ANN_UPDATE) {
        return Opt<ZabAnn, ZabXDR_ZabAnn>(x, &b->ann);
    }
    return 1;
}

int ReqDocLoad(X* x, ZabXPortFunc f, ZabXPortReqDocLoad* b) {
    auto docs = [&] {
        // The array follows the list for XPORT_DOC_LOAD1 and is left out for XPORT_DOC_LOAD. That
        // is why ZabXPORTP_LowerFunc keeps the newer code when an array is present: the older form
        // has no place for it.
        return Opt<ZabDocList, ZabXDR_ZabDocList>(x, &b->doc_list) &&
               (f != XPORT_DOC_LOAD1 || Opt<ZabDocArray, ZabXDR_ZabDocArray>(x, &b->doc_array));
    };
    DocsFirst(x, b->appl_grp, docs);
    return Group(x, &b->appl_grp) && ByGroup(x, b->appl_grp, docs) &&
           Opt<ZabSegment, ZabXDR_ZabSegment>(x, &b->seg) && Load(x, &b->load) && U(x, &b->rows);
}

int ReqDocQuery(X* x, ZabXPortFunc f, ZabXPortReqDocQuery* b) {
    // The three query codes share this beginning and extend it at the end: XPORT_DOC_QUERY stops
    // here, XPORT_DOC_QUERY1 adds the text search and its type, and XPORT_DOC_QUERY2 adds the note
    // search after those. Lowering a code therefore just drops trailing fields. A free walk must
    // use the code the body was built for, or the added objects are not visited.
    if (!(Group(x, &b->appl_grp) && Text(x, &b->sql) && Opt<ZabDBSeg, ZabXDR_ZabDBSeg>(x, &b->seg) &&
          Byte(x, &b->ann_type))) {
        return 0;
    }
    if (f == XPORT_DOC_QUERY) return 1;
    if (!Opt<ZabTextSearch, ZabXDR_ZabTextSearch>(x, &b->text_search) || !Byte(x, &b->search_type)) return 0;
    return f != XPORT_DOC_QUERY2 || Opt<ZabAnnSearch, ZabXDR_ZabAnnSearch>(x, &b->ann_search);
}

int ReqDocGet(X* x, ZabXPortReqDocGet* b) {
    // Both get codes send this same body, so the function code is not needed here. They differ in
    // the response, where XPORT_DOC_GET1 brings a location byte after the data.
    auto docs = [&] { return Doc(x, &b->doc); };
    DocsFirst(x, b->appl_grp, docs);
    return Group(x, &b->appl_grp) && ByGroup(x, b->appl_grp, docs) && Appl(x, &b->appl) &&
           Node(x, &b->snode) && ResHndl(x, &b->res_hndl) && Byte(x, &b->doc_type) &&
           Byte(x, &b->comp_type) && Byte(x, &b->ann_type);
}

int ReqSM(X* x, ZabXPortFunc f, ZabXPortReqSM* b) {
    // Only a store has the two-way form: obj of 0 means a bare piece of data, anything else the
    // opening part. Retrieve and query start directly with the group and leave obj untouched.
    if (f == XPORT_SM_STORE) {
        if (!U(x, &b->obj)) return 0;
        if (b->obj == 0) return Data(x, &b->buf, &b->buf_len);
    }
    auto docs = [&] { return Doc(x, &b->doc); };
    // For a query the document stands behind the storage nodes and the mask, not directly behind
    // the group. When the free walk gets there the group has been released already, so the
    // document has to be released up here.
    if (f == XPORT_SM_QUERY) DocsFirst(x, b->appl_grp, docs);
    if (!(Group(x, &b->appl_grp) && Node(x, &b->snode_pri) && Node(x, &b->snode_sec) &&
          Byte(x, &b->sm_mask))) {
        return 0;
    }
    // By now b->appl_grp holds the group decoded above, which gives the document's values their
    // types.
    if (f == XPORT_SM_QUERY && !ByGroup(x, b->appl_grp, docs)) return 0;
    if (!Text(x, &b->name)) return 0;
    // The tail depends on the code: a store ends with the compression bytes and the expiry date,
    // retrieve and query end with an offset and a length.
    if (f == XPORT_SM_STORE) {
        return Byte(x, &b->comp_type) && Byte(x, &b->new_comp_type) && Date(x, &b->exp_date);
    }
    return U(x, &b->off) && U(x, &b->len);
}

int ReqSysLog(X* x, ZabXPortReqSysLog* b) {
    // As with document adds, a value of 0 announces a bare piece of data, and a nonzero value
    // announces the message itself with its number and fields.
    if (!U(x, &b->msg)) return 0;
    if (b->msg == 0) return Data(x, &b->buf, &b->buf_len);
    // The array coder is given 0xFFFF as the upper limit for the field count, so a larger count
    // from the peer is not accepted as an array size. The element size must match the element
    // coder.
    return U(x, &b->msg_num) &&
           ZabXDR_array(x, &b->flds, &b->flds_num, 0xFFFF, sizeof(ZabMsgField),
                        ZabXDR_Adapt<ZabXDR_ZabMsgField>, 0) &&
           DocHndl(x, &b->hndl) && Byte(x, &b->comp_type) && U(x, &b->is_func);
}

// Bulk requests: a call part, then handle parts naming one document each.
int ReqBulk(X* x, ZabXPortFunc f, ZabXPortReqBulk* b) {
    // A nonzero call selects the opening part, whose content depends on the function code. With 0
    // the walk falls through to the handle part below. The value is also what free mode goes by.
    if (!U(x, &b->call)) return 0;
    if (b->call != 0) {
        switch (f) {
            case XPORT_DOC_BULK_PRINT:
                return Prt(x, &b->prt) && Text(x, &b->options) && Text(x, &b->notes);
            case XPORT_DOC_BULK_SEARCH:
                return Opt<ZabTextSearch, ZabXDR_ZabTextSearch>(x, &b->text_search);
            default:
                // Reached by XPORT_DOC_BULK_PROCESS and XPORT_DOC_BULK_PROCESS1, whose opening
                // parts are alike; their difference lies in the response.
                return U(x, &b->recompress) && Byte(x, &b->ann_type);
        }
    }
    // The current group travels only when it changes; otherwise the caller names it in appl_grp,
    // and it is neither sent nor released here.
    const bool with_appl = f == XPORT_DOC_BULK_PRINT || f == XPORT_DOC_BULK_SEARCH;
    auto docs = [&] { return Doc(x, &b->doc); };
    // This runs before new_ag is looked at because the document needs its group's field list in
    // both cases, whether the group belongs to the request or to the caller.
    DocsFirst(x, b->appl_grp, docs);
    if (!U(x, &b->new_ag)) return 0;
    if (b->new_ag != 0) {
        // A new group decodes into a record of the request's own, never into the current group
        // the caller named (whose arrays would be refilled in place with the peer's counts).
        if (Decoding(x)) b->appl_grp = nullptr;
        // Skipping this for new_ag of 0 is what leaves the caller's group alone in free mode. For
        // the handle parts that follow with the same group, a decoding caller has to put the group
        // into appl_grp before the walk.
        if (!Group(x, &b->appl_grp)) return 0;
    }
    if (with_appl && !Appl(x, &b->appl)) return 0;
    // Uses whichever group is now current, the one just decoded or the one named by the caller. It
    // must come after the block above, since decoding a new group replaces the pointer.
    if (!ByGroup(x, b->appl_grp, docs)) return 0;
    // A print request carries no id; for it the first operand is true and the walk ends here with
    // success.
    return f == XPORT_DOC_BULK_PRINT || U(x, &b->id);
}

int RequestBody(X* x, ZabXPortFunc f, Parms* p) {
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point out a new code without a body. A value that matches no case reaches the final return
    // and fails. Codes that share a case also share one member of the parameters, and callers have
    // to fill that member.
    switch (f) {
        case XPORT_VERSION:
            return ZabXDR_ZabXPortVersion(x, &p->version.version);
        case XPORT_ACK:
        case XPORT_CANCEL:
        case XPORT_SERVER_LOGOFF:
        case XPORT_SERVER_DISCONNECT:
        case XPORT_SSET_QUERY:
        case XPORT_PRINTER_QUERY:
        case XPORT_PRINTER_OPTIONS_QUERY:
        case XPORT_SYSTEM_GET_INFO:
        case XPORT_GET_CDID:
        case XPORT_SERVER_SUPPORT:
            // These requests have no body. Returning 1 is the success result, so the header alone
            // forms a complete request.
            return 1;
        case XPORT_SERVER_LOGIN:
            return Disguised(x, p->server_login.userid) && Disguised(x, p->server_login.passwd);
        case XPORT_USER_ADD:
        case XPORT_USER_DELETE:
            return User(x, &p->user_add.user);
        case XPORT_USER_UPDATE:
            // The password field travels whatever new_pass says, and it stands in front of it. A
            // receiver therefore has to look at new_pass after the walk before it uses the
            // password.
            return User(x, &p->user_update.user) && Disguised(x, p->user_update.passwd) &&
                   U(x, &p->user_update.new_pass);
        case XPORT_USER_QUERY:
        case XPORT_GROUP_QUERY: {
            // A group query goes through the user query's member, so both kinds of query have the
            // same four filters on the wire.
            ZabXPortReqIdQuery& b = p->user_query;
            return Text(x, &b.usr) && Text(x, &b.grp) && ZabXDR_ZabAgid(x, &b.agid) &&
                   ZabXDR_ZabFid(x, &b.fid);
        }
        case XPORT_GROUP_ADD:
        case XPORT_GROUP_DELETE:
            return Grp(x, &p->group_add.group);
        case XPORT_GROUP_UPDATE:
            return Grp(x, &p->group_update.group) && ZabXDR_ZabId(x, &p->group_update.prev_owner_id);
        case XPORT_GROUP_ADD_USER:
        case XPORT_GROUP_DELETE_USER:
            return Grp(x, &p->group_add_user.group) && User(x, &p->group_add_user.user);
        case XPORT_FOLDER_ADD:
        case XPORT_FOLDER_UPDATE:
            return Opt<ZabFolder, ZabXDR_ZabFolder>(x, &p->folder_add.folder);
        case XPORT_FOLDER_DELETE:
        case XPORT_FOLDER_ID_QUERY:
            return ZabXDR_ZabFid(x, &p->folder_delete.fid);
        case XPORT_FOLDER_QUERY:
        case XPORT_FOLDER_QUERY1: {
            ZabXPortReqFolderQuery& b = p->folder_query;
            // query_type is the single addition of XPORT_FOLDER_QUERY1, at the very end. Lowering
            // to XPORT_FOLDER_QUERY leaves it off and keeps the three texts unchanged.
            return Text(x, &b.ids) && Text(x, &b.app_grp) && Text(x, &b.fold) &&
                   (f != XPORT_FOLDER_QUERY1 || ZabXDR_ZabFolderQueryType(x, &b.query_type));
        }
        case XPORT_FOLDER_GET_INFO:
            return ZabXDR_ZabFid(x, &p->folder_get_info.fid) && Text(x, &p->folder_get_info.ids);
        case XPORT_FOLDER_ID_ADD:
        case XPORT_FOLDER_ID_UPDATE:
            return Opt<ZabFolder, ZabXDR_ZabFolder>(x, &p->folder_id_add.folder) &&
                   ZabXDR_ZabId(x, &p->folder_id_add.id);
        case XPORT_FOLDER_ID_DELETE:
            return ZabXDR_ZabFid(x, &p->folder_id_delete.fid) && ZabXDR_ZabId(x, &p->folder_id_delete.id);
        case XPORT_FOLDER_APPLGROUP_ADD:
        case XPORT_FOLDER_APPLGROUP_DELETE:
        case XPORT_FOLDER_APPLGROUP_UPDATE: {
            // One record serves three layouts. Add sends fid, agid, aid and the fields; update
            // sends fid, agid and the fields; delete sends fid, agid and aid. What a code leaves
            // out is not written when decoding and keeps its earlier content.
            ZabXPortReqFolderApplGroup& b = p->folder_applgroup_add;
            if (!ZabXDR_ZabFid(x, &b.fid) || !ZabXDR_ZabAgid(x, &b.agid)) return 0;
            if (f != XPORT_FOLDER_APPLGROUP_UPDATE && !ZabXDR_ZabAid(x, &b.aid)) return 0;
            // For a delete the left side is already true, so the array is not touched. For add and
            // update the result is that of the array, with at most 0xFFFF entries.
            return f == XPORT_FOLDER_APPLGROUP_DELETE ||
                   ZabXDR_array(x, &b.flds, &b.fld_num, 0xFFFF, sizeof(ZabFolAgFld),
                                ZabXDR_Adapt<ZabXDR_ZabFolAgFld>, 0);
        }
        case XPORT_APPLGROUP_ADD:
        case XPORT_APPLGROUP_UPDATE:
            return Group(x, &p->applgroup_add.appl_grp) && ZabXDR_ZabSid(x, &p->applgroup_add.sid);
        case XPORT_APPLGROUP_DELETE:
            return Group(x, &p->applgroup_delete.appl_grp);
        case XPORT_APPLGROUP_QUERY: {
            ZabXPortReqApplGroup& b = p->applgroup_query;
            return U(x, &b.get_all) && Text(x, &b.ids) && Text(x, &b.app_grp) && ZabXDR_ZabFid(x, &b.fid);
        }
        case XPORT_APPLGROUP_GET_INFO:
            return ZabXDR_ZabAgid(x, &p->applgroup_get_info.agid) && Text(x, &p->applgroup_get_info.ids);
        case XPORT_APPLGROUP_ID_ADD:
        case XPORT_APPLGROUP_ID_UPDATE: {
            ZabXPortReqApplGroup& b = p->applgroup_id_add;
            return ZabXDR_ZabAgid(x, &b.agid) && Opt<ZabIdApplGroup, ZabXDR_ZabIdApplGroup>(x, &b.id_info) &&
                   ZabXDR_ZabId(x, &b.id);
        }
        case XPORT_APPLGROUP_ID_DELETE:
        case XPORT_APPLGROUP_ID_GET_INFO:
            // Delete and get-info both need nothing but the two ids, so they share one member. The
            // object itself is found by the receiver.
            return ZabXDR_ZabAgid(x, &p->applgroup_id_delete.agid) &&
                   ZabXDR_ZabId(x, &p->applgroup_id_delete.id);
        case XPORT_APPLGROUP_ID_QUERY:
        case XPORT_GET_LOAD_ID:
            return ZabXDR_ZabAgid(x, &p->applgroup_id_query.agid);
        case XPORT_RES_HANDLE_QUERY:
        case XPORT_RES_GET_ID:
            return ZabXDR_ZabAgid(x, &p->res_handle_query.agid);
        case XPORT_APPL_ADD:
        case XPORT_APPL_UPDATE:
            return ZabXDR_ZabAgid(x, &p->appl_add.agid) && Appl(x, &p->appl_add.appl);
        case XPORT_APPL_DELETE:
        case XPORT_APPL_ID_QUERY:
            return ZabXDR_ZabAgid(x, &p->appl_delete.agid) && ZabXDR_ZabAid(x, &p->appl_delete.aid);
        case XPORT_APPL_ID_ADD:
        case XPORT_APPL_ID_UPDATE: {
            ZabXPortReqAppl& b = p->appl_id_add;
            return ZabXDR_ZabAgid(x, &b.agid) && ZabXDR_ZabAid(x, &b.aid) &&
                   Opt<ZabIdAppl, ZabXDR_ZabIdAppl>(x, &b.id_info) && ZabXDR_ZabId(x, &b.id);
        }
        case XPORT_APPL_ID_DELETE:
        case XPORT_APPL_ID_GET_INFO: {
            // Delete and get-info use the same record type as add and update but leave id_info out
            // of the walk, so an object placed there is neither sent nor released for these codes.
            ZabXPortReqAppl& b = p->appl_id_delete;
            return ZabXDR_ZabAgid(x, &b.agid) && ZabXDR_ZabAid(x, &b.aid) && ZabXDR_ZabId(x, &b.id);
        }
        case XPORT_SNODE_ADD:
        case XPORT_SNODE_DELETE:
        case XPORT_SNODE_UPDATE:
            return Node(x, &p->snode_add.snode) && ZabXDR_ZabSid(x, &p->snode_add.sid);
        case XPORT_SSET_ADD:
        case XPORT_SSET_DELETE:
        case XPORT_SSET_UPDATE:
            return Opt<ZabStorageSet, ZabXDR_ZabStorageSet>(x, &p->sset_add.sset);
        case XPORT_SSET_GET_INFO:
            return ZabXDR_ZabSid(x, &p->sset_get_info.sid);
        case XPORT_DOC_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
            // XPORT_DOC_ADD and XPORT_DOC_ADD1 send identical requests. They differ in the answer:
            // the first gets the header alone, the second and XPORT_DOC_ADD2 get a document
            // handle.
            return ReqDocAdd(x, f, &p->doc_add);
        case XPORT_DOC_DELETE:
        case XPORT_DOC_PRINTER_OPTIONS:
        case XPORT_DOC_UPDATE:
        case XPORT_ANN_ADD:
        case XPORT_ANN_DELETE:
        case XPORT_ANN_UPDATE:
            return ReqDoc(x, f, &p->doc_delete);
        case XPORT_DOC_LOAD:
        case XPORT_DOC_LOAD1:
            return ReqDocLoad(x, f, &p->doc_load);
        case XPORT_DOC_UNLOAD:
            return Group(x, &p->doc_unload.appl_grp) && Load(x, &p->doc_unload.load);
        case XPORT_SM_UNLOAD:
            return Group(x, &p->sm_unload.appl_grp) && Node(x, &p->sm_unload.snode) &&
                   Load(x, &p->sm_unload.load);
        case XPORT_LOAD_ADD:
            return Load(x, &p->load_add.load);
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2:
            return ReqDocQuery(x, f, &p->doc_query);
        case XPORT_DOC_GET:
        case XPORT_DOC_GET1:
            return ReqDocGet(x, &p->doc_get);
        case XPORT_RES_GET: {
            // The record type is that of a document get, but just four of its fields travel, and
            // the compression byte comes before the resource handle here, not after it as in
            // ReqDocGet. The two walks therefore can't be merged.
            ZabXPortReqDocGet& b = p->res_get;
            return Group(x, &b.appl_grp) && Node(x, &b.snode) && Byte(x, &b.comp_type) &&
                   ResHndl(x, &b.res_hndl);
        }
        case XPORT_RES_HANDLE_ADD:
            return ResHndl(x, &p->res_handle_add.hndl);
        case XPORT_RES_HANDLE_GET_INFO:
            return ZabXDR_ZabAgid(x, &p->res_handle_get_info.agid) &&
                   ZabXDR_ZabRid(x, &p->res_handle_get_info.rid);
        case XPORT_ANN_QUERY:
            return ZabXDR_ZabAgid(x, &p->ann_query.agid) && DocHndl(x, &p->ann_query.doc_hndl) &&
                   U(x, &p->ann_query.func);
        case XPORT_NAMED_QUERY_ADD:
        case XPORT_NAMED_QUERY_UPDATE:
            return Opt<ZabNamedQuery, ZabXDR_ZabNamedQuery>(x, &p->named_query_add.named_q);
        case XPORT_NAMED_QUERY_DELETE: {
            ZabXPortReqText& b = p->named_query_delete;
            return ZabXDR_ZabId(x, &b.uid) && ZabXDR_ZabFid(x, &b.fid) && Text(x, &b.name);
        }
        case XPORT_NAMED_QUERY_QUERY:
            return ZabXDR_ZabFid(x, &p->named_query_query.fid);
        case XPORT_SEGMENT_QUERY:
            return Text(x, &p->segment_query.sql);
        case XPORT_SEGMENT_IMPORT:
            return Group(x, &p->segment_import.appl_grp) && Text(x, &p->segment_import.table_name);
        case XPORT_STRING_LENGTH:
            return Text(x, &p->string_length.str);
        case XPORT_FILE_GET:
            return Text(x, &p->file_get.file);
        case XPORT_PRINTER_ADD:
        case XPORT_PRINTER_DELETE:
        case XPORT_PRINTER_UPDATE:
        case XPORT_PRINTER_ID_QUERY:
            return Prt(x, &p->printer_add.prt);
        case XPORT_PRINTER_OPTIONS_ADD:
        case XPORT_PRINTER_OPTIONS_DELETE:
        case XPORT_PRINTER_OPTIONS_UPDATE:
            return Opt<ZabPrinterOptions, ZabXDR_ZabPrinterOptions>(x, &p->printer_options_add.opts);
        case XPORT_SYSTEM_UPDATE:
            return Opt<ZabSystem, ZabXDR_ZabSystem>(x, &p->system_update.system);
        case XPORT_PRINTER_ID_ADD:
        case XPORT_PRINTER_ID_DELETE: {
            // The three objects are optional independently of one another: an assignment can name
            // a user, a group or neither, and the presence units tell the receiver which are
            // there.
            ZabXPortReqPrinter& b = p->printer_id_add;
            return Prt(x, &b.prt) && User(x, &b.user) && Grp(x, &b.group);
        }
        case XPORT_SM_STORE:
        case XPORT_SM_RETRIEVE:
        case XPORT_SM_QUERY:
            return ReqSM(x, f, &p->sm_store);
        case XPORT_SYSLOG_ADD:
            return ReqSysLog(x, &p->syslog_add);
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PROCESS1:
        case XPORT_DOC_BULK_PRINT:
        case XPORT_DOC_BULK_SEARCH:
            return ReqBulk(x, f, &p->doc_bulk_process);
        case XPORT_APPL_GROUP_MAINT: {
            ZabXPortReqMaint& b = p->appl_group_maint;
            return Group(x, &b.appl_grp) && U(x, &b.mask) && Date(x, &b.date);
        }
        case XPORT_SM_MAINT: {
            ZabXPortReqMaint& b = p->sm_maint;
            return Opt<ZabApplGroupList, ZabXDR_ZabApplGroupList>(x, &b.ag_list) && U(x, &b.all_appl_grps) &&
                   U(x, &b.mask) && Date(x, &b.date) && U(x, &b.min_percent) && U(x, &b.max_percent) &&
                   U(x, &b.max_threshold);
        }
        case XPORT_SERVER_UNIFIED_LOGIN: {
            ZabXPortReqUnifiedLogin& b = p->server_unified_login;
            // data of 0 announces a user id, disguised as in the ordinary login; anything else
            // announces a block of data with its size. The response makes the same choice with the
            // same meaning.
            if (!U(x, &b.data)) return 0;
            return b.data == 0 ? Disguised(x, b.userid) : Data(x, &b.buf, &b.size);
        }
        case XPORT_USER_GROUP_GET_ID:
            return U(x, &p->user_group_get_id.get_user_id);
        case XPORT_USER_GROUP_ID_ADD:
        case XPORT_USER_GROUP_ID_UPDATE:
        case XPORT_USER_GROUP_ID_DELETE: {
            ZabXPortReqUserGroupId& b = p->user_group_id_add;
            // A delete identifies the entry by user and owner and stops there; the permissions
            // follow for add and update only.
            return User(x, &b.user) && User(x, &b.owner_user) && Grp(x, &b.owner_group) &&
                   (f == XPORT_USER_GROUP_ID_DELETE || ZabXDR_ZabUsrGrpIdPerms(x, &b.perms));
        }
        case XPORT_USER_GROUP_ID_QUERY:
            return ZabXDR_ZabId(x, &p->user_group_id_query.id);
        case XPORT_INSTALL:
        case XPORT_INSTALL1:
            return 0;  // no form on the wire
    }
    return 0;
}

// ---- Response bodies ----

int RespLogin(X* x, ZabXPortRespLogin* b) {
    // The user and the message information lie inside the response record, while sec_id and system
    // are separate optional objects. The server support at the end travels at every level, after a
    // middle part whose length depends on the level.
    if (!(ZabXDR_ZabUser(x, &b->user) && ZabXDR_ZabMsgInfo(x, &b->msg_info) &&
          Opt<ZabSecId, ZabXDR_ZabSecId>(x, &b->sec_id) && Opt<ZabSystem, ZabXDR_ZabSystem>(x, &b->system))) {
        return 0;
    }
    // Older levels carry the bare operating system value, newer ones the whole record. The server
    // id is tested inside this branch, so it needs both the 2209 and the 2219 level. When decoding
    // an older form, the rest of os_srvr and srvr_id are not written and keep what the caller left
    // there.
    if (At(x, ZABXDR_VERSION_2209)) {
        if (!ZabXDR_ZabOSInfo(x, &b->os_srvr)) return 0;
        if (At(x, ZABXDR_VERSION_2219) && !ZabXDR_opaque(x, b->srvr_id, sizeof b->srvr_id)) return 0;
    } else if (!ZabXDR_ZabOS(x, &b->os_srvr.os)) {
        return 0;
    }
    return ZabXDR_ZabServerSupport(x, &b->support);
}

int RespData(X* x, ZabXPortFunc f, ZabXPortRespData* b) {
    // The compression byte has no common place: document and resource gets send it before the
    // data, a file get after it, and a storage-manager retrieve leaves it out. The location byte
    // comes last and for XPORT_DOC_GET1 alone. The cases have to keep these orders to stay in step
    // with the peer.
    switch (f) {
        case XPORT_DOC_GET:
        case XPORT_DOC_GET1:
            return Byte(x, &b->comp_type) && Byte(x, &b->ann_type) && Data(x, &b->buf, &b->size) &&
                   (f != XPORT_DOC_GET1 || Byte(x, &b->location));
        case XPORT_RES_GET:
            return Byte(x, &b->comp_type) && Data(x, &b->buf, &b->size);
        case XPORT_FILE_GET:
            return Data(x, &b->buf, &b->size) && Byte(x, &b->comp_type);
        default:  // storage-manager retrieval
            return Data(x, &b->buf, &b->size);
    }
}

int RespBulk(X* x, ZabXPortFunc f, ZabXPortRespBulk* b) {
    if (!U(x, &b->handle)) return 0;
    // A nonzero handle describes where a document lies, by offset, length and id, and brings no
    // data. With 0 the part is data, and XPORT_DOC_BULK_PROCESS1 adds the compression byte behind
    // it.
    if (b->handle != 0) return U(x, &b->off) && U(x, &b->len) && Byte(x, &b->ann_type) && U(x, &b->id);
    return Data(x, &b->buf, &b->buf_len) && (f != XPORT_DOC_BULK_PROCESS1 || Byte(x, &b->comp_type));
}

int ResponseBody(X* x, ZabXPortFunc f, RParms* p) {
    // The response's own function code picks the body, so it has to be decoded first. As in
    // RequestBody there is no default label, and a value without a case fails at the end.
    switch (f) {
        case XPORT_SERVER_LOGIN:
            return RespLogin(x, &p->server_login);
        case XPORT_USER_ADD:
        case XPORT_USER_UPDATE:
            return User(x, &p->user_add.user) && ZabXDR_ZabPasswdRC(x, &p->user_add.passwd_rc);
        case XPORT_USER_QUERY:
            return User(x, &p->user_query.user);
        case XPORT_GROUP_ADD:
        case XPORT_GROUP_UPDATE:
        case XPORT_GROUP_QUERY:
            return Grp(x, &p->group_add.group);
        case XPORT_GROUP_DELETE:
        case XPORT_GROUP_ADD_USER:
        case XPORT_GROUP_DELETE_USER:
            return Text(x, &p->group_delete.ids);
        case XPORT_FOLDER_ADD:
            return ZabXDR_ZabFid(x, &p->folder_add.fid);
        case XPORT_FOLDER_QUERY:
        case XPORT_FOLDER_QUERY1:
            // A folder query fills the folder record with a shorter coder than a get-info does.
            // The free walk passes through the same case and so uses the coder that built the
            // object.
            return Opt<ZabFolder, ZabXDR_ZabFolderPartial>(x, &p->folder_query.folder) &&
                   (f != XPORT_FOLDER_QUERY1 || Remaining(x, &p->folder_query1.remaining_folders));
        case XPORT_FOLDER_GET_INFO:
            return Opt<ZabFolder, ZabXDR_ZabFolder>(x, &p->folder_get_info.folder);
        case XPORT_FOLDER_ID_QUERY:
            return Opt<ZabIdFolder, ZabXDR_ZabIdFolder>(x, &p->folder_id_query.id_info);
        case XPORT_APPLGROUP_ADD:
            return ZabXDR_ZabAgid(x, &p->applgroup_add.agid) && Fixed(x, p->applgroup_add.agid_name);
        case XPORT_APPLGROUP_QUERY:
        case XPORT_APPLGROUP_GET_INFO:
            return Group(x, &p->applgroup_query.appl_grp);
        case XPORT_APPLGROUP_ID_QUERY:
        case XPORT_APPLGROUP_ID_GET_INFO:
            return Opt<ZabIdApplGroup, ZabXDR_ZabIdApplGroup>(x, &p->applgroup_id_query.id_info);
        case XPORT_GET_LOAD_ID:
            return Fixed(x, p->get_load_id.load_id);
        case XPORT_APPL_ADD:
            return ZabXDR_ZabAid(x, &p->appl_add.aid);
        case XPORT_APPL_ID_QUERY:
        case XPORT_APPL_ID_GET_INFO:
            return Opt<ZabIdAppl, ZabXDR_ZabIdAppl>(x, &p->appl_id_query.id_info);
        case XPORT_SNODE_ADD:
            return ZabXDR_ZabNid(x, &p->snode_add.nid);
        case XPORT_SSET_ADD:
            return ZabXDR_ZabSid(x, &p->sset_add.sid);
        case XPORT_SSET_QUERY:
        case XPORT_SSET_GET_INFO:
            return Opt<ZabStorageSet, ZabXDR_ZabStorageSet>(x, &p->sset_query.sset);
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
            // The handle lies inside the response and is not an optional object, so no presence
            // unit precedes it and the free walk has no separate handle object to release.
            return ZabXDR_ZabDocHandle(x, &p->doc_add1.hndl);
        case XPORT_DOC_PRINTER_OPTIONS:
            return Text(x, &p->doc_printer_options.opts);
        case XPORT_ANN_ADD:
            return Date(x, &p->ann_add.time);
        case XPORT_DOC_LOAD:
        case XPORT_DOC_LOAD1:
            // Segment and load are walked as parts of the response record. In the matching request
            // they are optional objects, so the two bodies differ on the wire although they name
            // the same types.
            return ZabXDR_ZabSegment(x, &p->doc_load.seg) && ZabXDR_ZabLoad(x, &p->doc_load.load) &&
                   U(x, &p->doc_load.rows);
        case XPORT_DOC_UNLOAD:
            return U(x, &p->doc_unload.rows);
        // The caller has to store the query's group in doc_query.appl_grp before the body is
        // walked, in free mode too, because the document's values are interpreted with it.
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2:
            // The group is the request's: it does not travel and stays its owner's.
            return ByGroup(x, p->doc_query.appl_grp, [&] { return Doc(x, &p->doc_query.doc); });
        case XPORT_DOC_GET:
        case XPORT_DOC_GET1:
        case XPORT_RES_GET:
        case XPORT_SM_RETRIEVE:
        case XPORT_FILE_GET:
            // The five data responses share one member, and RespData sorts out the order of their
            // fields by code.
            return RespData(x, f, &p->doc_get);
        case XPORT_RES_HANDLE_GET_INFO:
        case XPORT_RES_HANDLE_QUERY:
            return ResHndl(x, &p->res_handle_get_info.hndl);
        case XPORT_RES_GET_ID:
            return ZabXDR_ZabRid(x, &p->res_get_id.rid);
        case XPORT_ANN_QUERY:
            return Opt<ZabAnn, ZabXDR_ZabAnn>(x, &p->ann_query.ann) && Byte(x, &p->ann_query.ann_type);
        case XPORT_NAMED_QUERY_QUERY:
            return Opt<ZabNamedQuery, ZabXDR_ZabNamedQuery>(x, &p->named_query_query.named_q);
        case XPORT_SEGMENT_QUERY:
            return Opt<ZabSegment, ZabXDR_ZabSegment>(x, &p->segment_query.seg);
        case XPORT_PRINTER_ADD:
            return ZabXDR_ZabPid(x, &p->printer_add.pid);
        case XPORT_PRINTER_QUERY:
            return Prt(x, &p->printer_query.prt);
        case XPORT_PRINTER_OPTIONS_QUERY:
            return Opt<ZabPrinterOptions, ZabXDR_ZabPrinterOptions>(x, &p->printer_options_query.opts);
        case XPORT_SYSTEM_GET_INFO:
            return Opt<ZabSystem, ZabXDR_ZabSystem>(x, &p->system_get_info.system);
        case XPORT_USER_GROUP_ID_QUERY:
            return Opt<ZabUsrGrpId, ZabXDR_ZabUsrGrpId>(x, &p->user_group_id_query.ug_id);
        case XPORT_GET_CDID:
        case XPORT_PRINTER_ID_QUERY:
        case XPORT_USER_GROUP_GET_ID:
            // Three codes that return a single number share the get_cdid member, so callers read
            // the new or requested id from there.
            return ZabXDR_ZabIdLong(x, &p->get_cdid.id);
        case XPORT_SM_STORE:
            return U(x, &p->sm_store.bytes_stored);
        case XPORT_STRING_LENGTH:
            return U(x, &p->string_length.len);
        case XPORT_SERVER_SUPPORT:
            return ZabXDR_ZabServerSupport(x, &p->server_support.support);
        case XPORT_SM_QUERY:
            return Byte(x, &p->sm_query.location) && Text(x, &p->sm_query.info);
        case XPORT_DOC_BULK_SEARCH: {
            ZabXPortRespValue& b = p->doc_bulk_search;
            return ZabXDR_int(x, &b.found) && ZabXDR_ZabIdLong(x, &b.id);
        }
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PROCESS1:
            return RespBulk(x, f, &p->doc_bulk_process);
        case XPORT_SERVER_UNIFIED_LOGIN: {
            ZabXPortRespUnifiedLogin& b = p->server_unified_login;
            if (!U(x, &b.data)) return 0;
            // The arms are those of the request: a nonzero data means a block with its size, 0 a
            // disguised user id.
            return b.data != 0 ? Data(x, &b.buf, &b.size) : Disguised(x, b.userid);
        }
        case XPORT_INSTALL:
        case XPORT_INSTALL1:
            return 0;
        case XPORT_VERSION:
        case XPORT_ACK:
        case XPORT_CANCEL:
        case XPORT_SERVER_LOGOFF:
        case XPORT_SERVER_DISCONNECT:
        case XPORT_USER_DELETE:
        case XPORT_FOLDER_DELETE:
        case XPORT_FOLDER_UPDATE:
        case XPORT_FOLDER_ID_ADD:
        case XPORT_FOLDER_ID_DELETE:
        case XPORT_FOLDER_ID_UPDATE:
        case XPORT_FOLDER_APPLGROUP_ADD:
        case XPORT_FOLDER_APPLGROUP_DELETE:
        case XPORT_FOLDER_APPLGROUP_UPDATE:
        case XPORT_APPLGROUP_DELETE:
        case XPORT_APPLGROUP_UPDATE:
        case XPORT_APPLGROUP_ID_ADD:
        case XPORT_APPLGROUP_ID_DELETE:
        case XPORT_APPLGROUP_ID_UPDATE:
        case XPORT_APPL_DELETE:
        case XPORT_APPL_UPDATE:
        case XPORT_APPL_ID_ADD:
        case XPORT_APPL_ID_DELETE:
        case XPORT_APPL_ID_UPDATE:
        case XPORT_SNODE_DELETE:
        case XPORT_SNODE_UPDATE:
        case XPORT_SSET_DELETE:
        case XPORT_SSET_UPDATE:
        case XPORT_DOC_ADD:
        case XPORT_DOC_DELETE:
        case XPORT_DOC_UPDATE:
        case XPORT_RES_HANDLE_ADD:
        case XPORT_ANN_DELETE:
        case XPORT_ANN_UPDATE:
        case XPORT_NAMED_QUERY_ADD:
        case XPORT_NAMED_QUERY_UPDATE:
        case XPORT_NAMED_QUERY_DELETE:
        case XPORT_PRINTER_DELETE:
        case XPORT_PRINTER_UPDATE:
        case XPORT_PRINTER_OPTIONS_ADD:
        case XPORT_PRINTER_OPTIONS_DELETE:
        case XPORT_PRINTER_OPTIONS_UPDATE:
        case XPORT_SYSTEM_UPDATE:
        case XPORT_SM_UNLOAD:
        case XPORT_LOAD_ADD:
        case XPORT_SYSLOG_ADD:
        case XPORT_DOC_BULK_PRINT:
        case XPORT_APPL_GROUP_MAINT:
        case XPORT_SEGMENT_IMPORT:
        case XPORT_SM_MAINT:
        case XPORT_PRINTER_ID_ADD:
        case XPORT_PRINTER_ID_DELETE:
        case XPORT_USER_GROUP_ID_ADD:
        case XPORT_USER_GROUP_ID_DELETE:
        case XPORT_USER_GROUP_ID_UPDATE:
            return 1;  // the header alone
    }
    return 0;
}

// ---- The server's message ----

// Length of the longest prefix of text, at most limit bytes, that ends on a character boundary of
// the host code page of the stream.
size_t CharBoundary(X* x, const char* text, size_t limit) {
    // The handle that converts from network to host has the host's code page as its output page.
    // Without such a handle the page counts as 0, and the text is cut at the plain limit.
    const ZabIconvHandle* to_host = x->pri.ntoh_hndl;
    const ZabIconvCP cp = to_host != nullptr ? to_host->out_cp : 0;
    size_t n = limit;
    // With one byte per character a cut at any position is a character boundary, so the limit
    // itself can be used. The same is returned for an unknown page.
    if (cp == 0 || ZabICONV_IsSBCS(cp)) return n;
    // Steps back while the first byte left out is a continuation byte. With a limit of 5 and the
    // bytes of abcd followed by E2 82 AC, text[5] is 82, so n drops to 4; text[4] is E2, the start
    // of a character, and abcd is kept. This reads text[limit], so the text must be longer than
    // the limit or end right there with its zero.
    if (ZabICONV_IsUTF8(cp)) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    }
    if (ZabICONV_IsEBCDICStatefull(cp)) {
        // Cut where the text is in its single-byte state: a prefix that ends inside a double-byte
        // run (after shift-out 0x0E, before shift-in 0x0F) is no text of the page and could not be
        // sent back.
        size_t cut = 0;
        // Tracks which state position i is in. For C1 0E 42 C1 42 C2 0F and a limit of 6, cut
        // becomes 1 after C1, and the open double-byte run does not move it, so 1 is returned.
        // With a limit of 7 the closing 0F is included and cut becomes 7.
        bool dbcs = false;
        for (size_t i = 0; i < limit;) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == 0x0E || c == 0x0F) {
                if (!dbcs) cut = i;
                dbcs = c == 0x0E;
                ++i;
            } else {
                // In the double-byte state both bytes are passed over together, so a second byte
                // that happens to be 0E or 0F is not taken for a shift. The step can carry i
                // beyond the limit, which ends the loop without moving cut.
                i += dbcs ? 2 : 1;
            }
            if (!dbcs && i <= limit) cut = i;
        }
        return cut;
    }
    // Other multi-byte pages: the longest prefix, at most four bytes shorter, that converts whole.
    ZabIconvHandle* to_net = x->pri.hton_hndl;
    // Without a converter back to the network page no length can be tested, so the plain limit is
    // returned.
    if (to_net == nullptr) return n;
    // Tries the lengths n, n-1, n-2 and n-3 and takes the first that converts. A character broken
    // at the end makes the conversion fail, and dropping its leading bytes one at a time reaches
    // the boundary before it. If none of the lengths converts, the full limit is returned.
    for (size_t back = 0; back < 4 && back < n; ++back) {
        char* out = nullptr;
        size_t out_size = 0;
        const ZabIconvRC rc = ZabICONV_ConvertAndAlloc(to_net, text, n - back, &out, &out_size);
        // Only the return code is of interest. The converted text is released on each pass, before
        // the loop can leave with a result; free accepts the null pointer of a pass that allocated
        // nothing.
        std::free(out);
        if (rc == ZABICONV_OKAY) return n - back;
    }
    return n;
}

// srvr_msg: a longer text from the server is cut to fit instead of failing the response.
int ServerMessage(X* x, char (&msg)[ZABXPORT_SRVR_MSG_SIZE]) {
    // Encoding and free mode treat the message as an ordinary fixed field. Only decoding takes the
    // detour through a separately allocated text, because the fixed coder's bound would apply to
    // the incoming length.
    if (!Decoding(x)) return Fixed(x, msg);
    char* text = nullptr;
    // The text starts as null so that the stream allocates it at the length that arrives. A failed
    // read may have allocated already, so the error path releases it too.
    if (!ZabXDR_string(x, &text, ZABXDR_NO_BOUND)) {
        std::free(text);
        return 0;
    }
    size_t n = text != nullptr ? std::strlen(text) : 0;
    // A text of exactly sizeof msg bytes is already too long, because the terminating zero needs a
    // place. The limit of sizeof msg - 1 also satisfies CharBoundary's need to look at
    // text[limit], since the text has at least one byte more. The result does not exceed the
    // limit, so msg[n] stays inside the array.
    if (n >= sizeof msg) n = CharBoundary(x, text, sizeof msg - 1);
    if (n > 0) std::memcpy(msg, text, n);
    msg[n] = '\0';
    std::free(text);
    return 1;
}

void MirrorLevels(X* x) {
    // Copies the level bits into the transport's own record, where ZabXDR_ZabXPortRespBufSize
    // looks for them. It has to run after the levels have been set, as the copy does not follow
    // later changes. A stream without such a record is left as it is.
    auto* st = static_cast<ZabXportXDR*>(x->resv1);
    if (st == nullptr) return;
    st->mod_2114 = At(x, ZABXDR_VERSION_2114);
    st->mod_2208 = At(x, ZABXDR_VERSION_2208);
    st->mod_2209 = At(x, ZABXDR_VERSION_2209);
    st->mod_2210 = At(x, ZABXDR_VERSION_2210);
    st->mod_2219 = At(x, ZABXDR_VERSION_2219);
}

}  // namespace

int ZabXDR_ZabXPortFunc(ZabXDR* xdrs, ZabXPortFunc* func) {
    // The code goes through a local integer, so a number from the peer is checked before it
    // becomes an enumerator. On failure func keeps its old value. Encoding refuses an out-of-range
    // code before a unit is written.
    uint32_t v = static_cast<uint32_t>(*func);
    if (xdrs->x_op == ZABXDR_OP_ENCODE && v > XPORT_FUNC_MAX) return 0;
    if (!ZabXDR_u_long(xdrs, &v)) return 0;
    if (Decoding(xdrs)) {
        if (v > XPORT_FUNC_MAX) return 0;  // no such code
        *func = static_cast<ZabXPortFunc>(v);
    }
    return 1;
}

int ZabXDR_ZabXPortAck(ZabXDR* xdrs, ZabXPortAck* ack) {
    // The three coders from here on pass their pointer straight to the 32-bit coder, so these
    // types must remain unsigned 32-bit integers.
    return ZabXDR_u_long(xdrs, ack);
}
int ZabXDR_ZabXPortVersion(ZabXDR* xdrs, ZabXPortVersion* version) {
    return ZabXDR_u_long(xdrs, version);
}
int ZabXDR_ZabXPortResponseFlags(ZabXDR* xdrs, ZabXPortResponseFlags* flags) {
    return ZabXDR_u_long(xdrs, flags);
}

int ZabXDR_ZabXPortResponseVersion(ZabXDR* xdrs, ZabXPortResponse* resp) {
    // The response does not name its own level, so the stream must carry the level bits before the
    // header is read. A server below 2114 sends no flags, and the decoder supplies 0 in their
    // place.
    if (At(xdrs, ZABXDR_VERSION_2114)) {
        if (!ZabXDR_ZabXPortResponseFlags(xdrs, &resp->flags)) return 0;
    } else if (Decoding(xdrs)) {
        resp->flags = 0;
    }
    // misc is released at every level: a free-mode stream knows no levels.
    if (At(xdrs, ZABXDR_VERSION_2208) || Freeing(xdrs)) {
        return Text(xdrs, &resp->misc) && ServerMessage(xdrs, resp->srvr_msg);
    }
    // Below level 2208 no message arrives, and the text is made empty so that a caller can print
    // it regardless. misc is not touched here and keeps the value from before the call, which is
    // null after ZabXPORTP_InitResponse.
    if (Decoding(xdrs)) resp->srvr_msg[0] = '\0';
    return 1;
}

int ZabXDR_ZabXPortRespBufSize(ZabXDR* xdrs, ZabXPortAck* size) {
    const auto* st = static_cast<const ZabXportXDR*>(xdrs->resv1);
    // The level comes from the record filled by MirrorLevels, not from the stream's own bits. When
    // there is no record or the level is below 2114, nothing is read or written and a decoder
    // reports a size of 0.
    if (st != nullptr && st->mod_2114) return ZabXDR_ZabXPortAck(xdrs, size);
    if (Decoding(xdrs)) *size = 0;
    return 1;
}

int ZabXPORTP_XDRRequest(ZabXDR* xdrs, ZabXPortRequest* objp) {
    // The server record has to come first: its connection flags decide which of the later fields
    // exist. When decoding, the flags used below are those that have just arrived, so sender and
    // receiver derive the same layout.
    if (!Opt<ZabServer, ZabXDR_ZabServer>(xdrs, &objp->zab_srvr)) return 0;
    ZabServer* srvr = objp->zab_srvr;
    // Free mode leaves the levels alone, because nothing is on the wire. Without a server record
    // there are no flags to go by, and the stream keeps the levels it had.
    if (srvr != nullptr && !Freeing(xdrs)) {
        const ZabConnectFlags1 flags1 = srvr->con_info.flags1;
        const bool l2208 = (flags1 & ZAB_FLAGS1_LEVEL_2208) != 0;
        ZabXDR_SetVersion2114(xdrs, (flags1 & ZAB_FLAGS1_LEVEL_2114) != 0);
        ZabXDR_SetVersion2208(xdrs, l2208);
        // The second flag word travels separately and at level 2208 or above only, so that bit has
        // to be known first. It lands in the server record, where the next line reads it.
        if (l2208 && !ZabXDR_ZabConnectFlags2(xdrs, &srvr->con_info.flags2)) return 0;
        // Below 2208 the second flag word counts as 0, even if the record in memory holds bits.
        // With flags1 naming 2114 alone, the levels 2209, 2210 and 2219 are all switched off, as
        // the receiver, which gets no such word, would also conclude.
        const ZabConnectFlags2 flags2 = l2208 ? srvr->con_info.flags2 : 0;
        ZabXDR_SetVersion2209(xdrs, (flags2 & ZAB_FLAGS2_LEVEL_2209) != 0);
        ZabXDR_SetVersion2210(xdrs, (flags2 & ZAB_FLAGS2_LEVEL_2210) != 0);
        ZabXDR_SetVersion2219(xdrs, (flags2 & ZAB_FLAGS2_LEVEL_2219) != 0);
        MirrorLevels(xdrs);
    }
    // The function code must be walked before the body at the end, which is chosen by it. The two
    // acknowledgement values travel at every level.
    if (!(ZabXDR_ZabXPortFunc(xdrs, &objp->func) && ZabXDR_ZabXPortAck(xdrs, &objp->req_ack) &&
          ZabXDR_ZabXPortAck(xdrs, &objp->resp_ack))) {
        return 0;
    }
    if (srvr != nullptr && At(xdrs, ZABXDR_VERSION_2114) && !ZabXDR_ZabXPortAck(xdrs, &objp->resp_buf_size))
        return 0;
    // Optional fields stand on both sides of this text, so their positions are part of the format:
    // the buffer size comes before it, the server id after it.
    if (!Text(xdrs, &objp->misc)) return 0;
    // The server id is stored in the server record but travels down here, away from the rest of
    // that record. It therefore needs a record to go into, and the 2219 level.
    if (srvr != nullptr && At(xdrs, ZABXDR_VERSION_2219) &&
        !ZabXDR_opaque(xdrs, srvr->srvr_id, sizeof srvr->srvr_id)) {
        return 0;
    }
    // Free mode takes the code from memory, so func must not be changed between filling or
    // decoding the parameters and releasing them.
    return RequestBody(xdrs, objp->func, &objp->parms);
}

// The response's rc. A code above those this client knows still decodes, as a failure: the rest
// of the response (the server's message above all) is kept and the stream stays in step.
static int ResponseRc(ZabXDR* xdrs, ZabCS* rc) {
    // Encoding and free mode use the ordinary coder. Decoding reads the raw number and compares it
    // with ZABCS_VERSION, which serves as the highest known code: ZABCS_VERSION + 1 becomes
    // ZABCS_FAILED, and the original number is not kept.
    if (xdrs->x_op != ZABXDR_OP_DECODE) return ZabXDR_ZabCS(xdrs, rc);
    uint32_t u = 0;
    if (!ZabXDR_u_long(xdrs, &u)) return 0;
    *rc = u > static_cast<uint32_t>(ZABCS_VERSION) ? ZABCS_FAILED : static_cast<ZabCS>(u);
    return 1;
}

int ZabXPORTP_XDRResponseHeader(ZabXDR* xdrs, ZabXPortResponse* objp) {
    // The result code and function code come first at every level; the fields that depend on the
    // level follow. The function code read here is the one the body is chosen by.
    return ResponseRc(xdrs, &objp->rc) && ZabXDR_ZabXPortFunc(xdrs, &objp->func) &&
           ZabXDR_ZabXPortResponseVersion(xdrs, objp);
}

int ZabXPORTP_XDRResponseBody(ZabXDR* xdrs, ZabXPortResponse* objp) {
    // Must follow the header, or run with func already set. Because it is separate, a caller can
    // look at the header first and, for a document query, put the request's group in place before
    // the document arrives.
    return ResponseBody(xdrs, objp->func, &objp->parms);
}

int ZabXPORTP_XDRResponse(ZabXDR* xdrs, ZabXPortResponse* objp) {
    return ZabXPORTP_XDRResponseHeader(xdrs, objp) && ZabXPORTP_XDRResponseBody(xdrs, objp);
}

void ZabXPORTP_InitRequest(ZabXPortRequest* req, int clear_req, ZabServer* srvr, ZabXPortFunc func,
                           ZabXPortAck req_ack, ZabXPortAck resp_ack, ZabXPortAck resp_buf_size) {
    // With clear_req of 0 the parameters and misc survive, so a caller can fill them first and set
    // the header fields afterwards. With a nonzero value they are zeroed, and they have to be
    // filled after this call. Pointers are overwritten without being released.
    if (clear_req) std::memset(static_cast<void*>(req), 0, sizeof *req);
    // Only the pointer is stored. A free walk over the request reaches this record as well, so a
    // caller that keeps the server record has to take it out of the request before such a walk.
    req->zab_srvr = srvr;
    req->func = func;
    req->req_ack = req_ack;
    req->resp_ack = resp_ack;
    req->resp_buf_size = resp_buf_size;
}

int ZabXPORTP_InitResponse(ZabXPortResponse* resp) {
    // Zeroing gives the decoder null pointers to start from. It also clears the group that a
    // document query's response needs, so that group has to be set after this call. Existing
    // contents are overwritten without being released, and the 0 returned is a plain constant, not
    // a failure as in the coders.
    std::memset(static_cast<void*>(resp), 0, sizeof *resp);
    return 0;
}

ZabXPortFunc ZabXPORTP_LowerFunc(ZabXPortFunc func, ZabConnectFlags1 flags1, ZabConnectFlags2 flags2,
                                 int has_doc_array) {
    // The decision rests on the server's flags passed in, not on a stream, so the code can be
    // lowered before encoding starts. The returned code must then be used for the request as well,
    // since it determines the layout of both bodies.
    const bool l2114 = (flags1 & ZAB_FLAGS1_LEVEL_2114) != 0;
    switch (func) {
        case XPORT_FOLDER_QUERY1:
            return (flags2 & ZAB_FLAGS2_LEVEL_2219) != 0 ? func : XPORT_FOLDER_QUERY;
        case XPORT_DOC_QUERY2:
            // A query can fall by two steps. Without the 22014 flag but with 2114 it becomes
            // XPORT_DOC_QUERY1 and loses the note search; without both it becomes XPORT_DOC_QUERY
            // and loses the text search too.
            if ((flags2 & ZAB_FLAGS2_LEVEL_22014) != 0) return func;
            return l2114 ? XPORT_DOC_QUERY1 : XPORT_DOC_QUERY;
        case XPORT_DOC_QUERY1:
            return l2114 ? func : XPORT_DOC_QUERY;
        case XPORT_DOC_GET1:
            // The request is the same for both codes, so lowering costs just the location byte of
            // the response.
            return l2114 ? func : XPORT_DOC_GET;
        case XPORT_DOC_LOAD1:
            // The array outweighs the level: with an array the newer code is kept even for a
            // server below 2114, because XPORT_DOC_LOAD would silently leave the documents in it
            // behind. Without an array the older form loses nothing.
            return has_doc_array || l2114 ? func : XPORT_DOC_LOAD;
        default:
            // The other codes have no older form here and go out unchanged, whatever level the
            // server has.
            return func;
    }
}
