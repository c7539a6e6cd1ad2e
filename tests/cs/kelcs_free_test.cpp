// Release of the layer's heap records: every owned member goes with the record (the leak checker
// of the test build sees any that stays), and null is accepted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kelcs.h"
#include "kelcsrec.h"

namespace {

// Builds records on the C heap, fills in the pointers they own and hands each one to its release
// function, then passes null to the same functions. Nothing is asserted, so a fault shows as a
// crash or as a leak report. Zeroed uses calloc so that members a test leaves out are null or 0,
// which the release functions can skip.
template <typename T>
T* Zeroed(size_t n = 1) {
    return static_cast<T*>(std::calloc(n, sizeof(T)));
}

ZabApplGroup* MakeGroup() {
    ZabApplGroup* g = Zeroed<ZabApplGroup>();
    // The counts must match the arrays allocated for them, as a plain pointer carries no length.
    g->flds_num = 2;
    g->flds = Zeroed<ZabFieldFixedInfo>(2);
    // A string field whose single internal and external values own text; the integer field below
    // has neither array, so both kinds meet in one group.
    g->flds[0].type = ZAB_FIELD_TYPE_STRING;
    g->flds[0].alias_num = 1;
    g->flds[0].internal = Zeroed<ZabField>();
    g->flds[0].internal[0].str = strdup("in");
    g->flds[0].external = Zeroed<ZabField>();
    g->flds[0].external[0].str = strdup("ex");
    g->flds[1].type = ZAB_FIELD_TYPE_INTEGER;
    g->appl_num = 1;
    g->appls = Zeroed<ZabAppl>();
    g->appls[0].alias.str = strdup("T");
    g->appls[0].fixed_view = strdup("view");
    g->appls[0].indexer = strdup("idx");
    g->appls[0].id_info.view = strdup("user view");
    g->id_info.q_restrict = strdup("a = 1");
    return g;
}

TEST(Free, RecordsWithOwnedMembers) {
    ZabCS_ApplGroupFree(MakeGroup());

    ZabFolder* f = Zeroed<ZabFolder>();
    f->flds_num = 1;
    f->flds = Zeroed<ZabFieldInfo>();
    f->flds[0].type = ZAB_FIELD_TYPE_STRING;
    f->flds[0].id_info.def_value[0].str = strdup("d0");
    f->flds[0].id_info.def_value[1].str = strdup("d1");
    f->appl_grp_num = 1;
    f->appl_grps = Zeroed<ZabApplGroup>();
    // The pointer array and the record its entry points to are separate allocations, and both have
    // to be released.
    f->appl_flds = Zeroed<ZabFolAgFld*>();
    f->appl_flds[0] = Zeroed<ZabFolAgFld>();
    ZabCS_FolderFree(f);

    ZabAppl* a = Zeroed<ZabAppl>();
    a->alias.str = strdup("T");
    a->preprocessor = strdup("pre");
    ZabCS_ApplFree(a);

    ZabIdAppl* ia = Zeroed<ZabIdAppl>();
    ia->view = strdup("v");
    ZabCS_ApplIdFree(ia);

    ZabIdApplGroup* iag = Zeroed<ZabIdApplGroup>();
    iag->q_restrict = strdup("x");
    ZabCS_ApplGroupIdFree(iag);

    ZabAnn* ann = Zeroed<ZabAnn>();
    ann->text_buf = strdup("note");
    ann->image_buf_size = 4;
    // The image has a size and no terminator. Its four bytes stay unset, since releasing it needs
    // only the pointer.
    ann->image_buf = static_cast<char*>(std::malloc(4));
    ZabCS_AnnFree(ann);

    ZabNamedQuery* nq = Zeroed<ZabNamedQuery>();
    nq->buf = strdup("where");
    ZabCS_NamedQueryFree(nq);

    ZabPrinterOptions* po = Zeroed<ZabPrinterOptions>();
    po->buf = strdup("opts");
    ZabCS_PrinterOptionsFree(po);

    // From here on no member is set, so each call has just the zeroed record itself to release.
    ZabCS_UserFree(Zeroed<ZabUser>());
    ZabCS_GroupFree(Zeroed<ZabGroup>());
    ZabCS_UserGroupIdFree(Zeroed<ZabUsrGrpId>());
    ZabCS_FolderIdFree(Zeroed<ZabIdFolder>());
    ZabCS_SegmentFree(Zeroed<ZabSegment>());
    ZabCS_PrinterFree(Zeroed<ZabPrinter>());
    ZabCS_SystemFree(Zeroed<ZabSystem>());
    ZabCS_LoadFree(Zeroed<ZabLoad>());
}

TEST(Free, NullIsAccepted) {
    ZabCS_UserFree(nullptr);
    ZabCS_GroupFree(nullptr);
    ZabCS_UserGroupIdFree(nullptr);
    ZabCS_FolderFree(nullptr);
    ZabCS_FolderIdFree(nullptr);
    ZabCS_ApplGroupFree(nullptr);
    ZabCS_ApplGroupIdFree(nullptr);
    ZabCS_ApplFree(nullptr);
    ZabCS_ApplIdFree(nullptr);
    ZabCS_AnnFree(nullptr);
    ZabCS_NamedQueryFree(nullptr);
    ZabCS_SegmentFree(nullptr);
    ZabCS_PrinterFree(nullptr);
    ZabCS_PrinterOptionsFree(nullptr);
    ZabCS_SystemFree(nullptr);
    ZabCS_LoadFree(nullptr);
}

}  // namespace
