// Release of the records the request layer hands out: the record's XDR procedure in free mode
// releases every member it owns, then the record itself goes.
#include <cstdlib>

#include "kelcs.h"
#include "kelcsrec.h"
#include "kelxdrcs.h"

namespace {

// Each public function names the XDR procedure of its record type as a template argument and
// passes the record here. The record must come from the malloc family, since std::free ends it,
// and the caller's pointer is dangling afterwards. A null record is accepted and nothing happens.
template <auto Proc, typename Rec>
void Release(Rec* rec) {
    if (rec == nullptr) return;
    // Members go first, because the pointers to them are stored in the record and would be lost
    // once it is freed. ZabXDR_Adapt<Proc> wraps the typed procedure in the form ZabXDR_Free
    // takes.
    ZabXDR_Free(ZabXDR_Adapt<Proc>, rec);
    std::free(rec);
}

}  // namespace

void ZabCS_UserFree(ZabUser* user) {
    Release<ZabXDR_ZabUser>(user);
}
void ZabCS_GroupFree(ZabGroup* group) {
    Release<ZabXDR_ZabGroup>(group);
}
void ZabCS_UserGroupIdFree(ZabUsrGrpId* id) {
    Release<ZabXDR_ZabUsrGrpId>(id);
}
void ZabCS_FolderFree(ZabFolder* folder) {
    Release<ZabXDR_ZabFolder>(folder);
}
void ZabCS_FolderIdFree(ZabIdFolder* id) {
    Release<ZabXDR_ZabIdFolder>(id);
}
void ZabCS_ApplGroupFree(ZabApplGroup* appl_grp) {
    Release<ZabXDR_ZabApplGroup>(appl_grp);
}
void ZabCS_ApplGroupIdFree(ZabIdApplGroup* id) {
    Release<ZabXDR_ZabIdApplGroup>(id);
}
void ZabCS_ApplFree(ZabAppl* appl) {
    Release<ZabXDR_ZabAppl>(appl);
}
void ZabCS_ApplIdFree(ZabIdAppl* id) {
    Release<ZabXDR_ZabIdAppl>(id);
}
void ZabCS_AnnFree(ZabAnn* ann) {
    Release<ZabXDR_ZabAnn>(ann);
}
void ZabCS_NamedQueryFree(ZabNamedQuery* named_q) {
    Release<ZabXDR_ZabNamedQuery>(named_q);
}
void ZabCS_SegmentFree(ZabSegment* seg) {
    Release<ZabXDR_ZabSegment>(seg);
}
void ZabCS_PrinterFree(ZabPrinter* prt) {
    Release<ZabXDR_ZabPrinter>(prt);
}
void ZabCS_PrinterOptionsFree(ZabPrinterOptions* opts) {
    Release<ZabXDR_ZabPrinterOptions>(opts);
}
void ZabCS_SystemFree(ZabSystem* system) {
    Release<ZabXDR_ZabSystem>(system);
}
void ZabCS_LoadFree(ZabLoad* load) {
    Release<ZabXDR_ZabLoad>(load);
}
