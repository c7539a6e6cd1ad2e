// What a local server does not keep (loads, printers, printer options, owner rows, segment export,
// import and maintenance): fixed answers that touch no table and no state, so the request layer's
// walks over these requests end as they would on an empty server.
#include "keldbcat.h"

namespace {

constexpr ZabCS kRefused = ZABCS_FAILED;     // creating or changing something
constexpr ZabCS kNothing = ZABCS_NOT_EXIST;  // a removal or query finds nothing
constexpr ZabCS kNoWalk = ZABCS_FAILED;      // a continuation without a query

}  // namespace

ZabCS ZabDB_LoadAdd(ZabServer*, ZabLoad*) {
    return kRefused;
}
ZabCS ZabDB_LoadDelete(ZabServer*, ZabLoad*) {
    return kNothing;
}
ZabCS ZabDB_LoadQuery(ZabServer*, ZabAgid, ZabDateType, ZabLoad*) {
    return kNothing;
}
ZabCS ZabDB_LoadQueryNext(ZabServer*, ZabLoad*) {
    return kNoWalk;
}

ZabCS ZabDB_PrinterAdd(ZabServer*, ZabPrinter*) {
    return kRefused;
}
ZabCS ZabDB_PrinterDelete(ZabServer*, ZabPid) {
    return kNothing;
}
ZabCS ZabDB_PrinterUpdate(ZabServer*, ZabPrinter*) {
    return kRefused;
}
ZabCS ZabDB_PrinterQuery(ZabServer*, ZabPrinter*) {
    return kNothing;
}
ZabCS ZabDB_PrinterQueryNext(ZabServer*, ZabPrinter*) {
    return kNoWalk;
}
ZabCS ZabDB_PrinterIdAdd(ZabServer*, ZabPrinter*, ZabId) {
    return kRefused;
}
ZabCS ZabDB_PrinterIdDelete(ZabServer*, ZabPrinter*, ZabId) {
    return kNothing;
}
ZabCS ZabDB_PrinterIdQuery(ZabServer*, ZabPrinter*, const char*, ZabId*) {
    return kNothing;
}
ZabCS ZabDB_PrinterIdQueryNext(ZabServer*, ZabId*) {
    return kNoWalk;
}

ZabCS ZabDB_PrinterOptionsAdd(ZabServer*, ZabPrinterOptions*) {
    return kRefused;
}
ZabCS ZabDB_PrinterOptionsDelete(ZabServer*, ZabId, ZabPrinterOptions*) {
    return kNothing;
}
ZabCS ZabDB_PrinterOptionsQuery(ZabServer*, const char*, ZabPrinterOptions*) {
    return kNothing;
}
ZabCS ZabDB_PrinterOptionsQueryNext(ZabServer*, ZabPrinterOptions*) {
    return kNoWalk;
}
ZabCS ZabDB_PrinterOptionsUpdate(ZabServer*, ZabPrinterOptions*) {
    return kRefused;
}

ZabCS ZabDB_SegmentImpExp(ZabServer*, ZabApplGroup*, ZabSegment*, const char*, int) {
    return kRefused;
}
ZabCS ZabDB_SegmentMaint(ZabServer*, ZabApplGroup*, ZabSegment*, ZabSegMask) {
    return kRefused;
}
ZabCS ZabDB_UserDeletePrinter(ZabServer*, ZabPid) {
    return kRefused;
}

// Owner rows: the request layer writes them for every user change, so the writes succeed.
ZabCS ZabDB_UserGroupIdAdd(ZabServer*, ZabUsrGrpId*) {
    return ZABCS_OKAY;
}
ZabCS ZabDB_UserGroupIdDelete(ZabServer*, ZabUsrGrpId*) {
    return ZABCS_OKAY;
}
ZabCS ZabDB_UserGroupIdUpdate(ZabServer*, ZabUsrGrpId*) {
    return ZABCS_OKAY;
}
ZabCS ZabDB_UserGroupIdQuery(ZabServer*, ZabId, const char*, ZabUsrGrpId*) {
    return kNothing;
}
ZabCS ZabDB_UserGroupIdQueryNext(ZabServer*, ZabUsrGrpId*) {
    return kNothing;  // unlike the other continuations
}
