// Printers, the ids that may use them, and the named printer-option sets. Printers and printer ids
// are for system administrators; a listing shows others only the printers their ids may use.
#include <cstdlib>
#include <cstring>

#include "kelcsp.h"
#include "kelcsusrp.h"
#include "keldb.h"
#include "keldbcat.h"

namespace {

// Changes and lists printers, the ids attached to them and option sets through the four-step
// request, so one function serves both a remote and a local server. A change to a printer or to
// its ids is tested for the system administrator bit on the local path, then runs in one database
// step and is logged after success. The listings have no rights test; they narrow the rows inside
// the local step by the caller's ids instead. The rights, end-code and message helpers below are
// shared by the requests.
constexpr const char* kModule = "kelcsprt";

// System-log message rows. Each must match the argument list of the helper that sends it, since
// the arguments are passed untyped apart from their letters.
constexpr unsigned int kRowPrinterAdd = 80;
constexpr unsigned int kRowPrinterDelete = 81;
constexpr unsigned int kRowPrinterUpdate = 82;
// Option sets have two rows for each change, chosen by OptionsMsg: adding a set with id 7 logs row
// 112, adding one with id 0 logs row 111.
constexpr unsigned int kRowOptsAdd = 111;
constexpr unsigned int kRowIdOptsAdd = 112;
constexpr unsigned int kRowOptsDelete = 113;
constexpr unsigned int kRowIdOptsDelete = 114;
constexpr unsigned int kRowOptsUpdate = 115;
constexpr unsigned int kRowIdOptsUpdate = 116;
constexpr unsigned int kRowPrinterIdAdd = 180;
constexpr unsigned int kRowPrinterIdDelete = 181;

// Rights step of the printer and printer-id changes. ZabCSP_Request calls it for a local server
// only, before the database step opens, so a refusal touches no data.
ZabCS SystemRights(ZabServer* srvr) {
    return ZabCSP_HasAdmin(srvr, ZABCSP_ADM_SYSTEM) ? ZABCS_OKAY : ZABCS_PERMISSIONS;
}

// Turns code 11, the normal end of a walk or a delete that found no rows, into 0. Use it only
// where finding nothing is acceptable; other codes pass through.
ZabCS EndIsOkay(ZabCS rc) {
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

// The caller passes its own __LINE__, so the log points at the request and not at this helper. In
// the argument list a letter gives the type of the value after it, and 'V' ends the list.
void PrinterMsg(ZabServer* srvr, unsigned int row, const ZabPrinter* prt, int line) {
    ZabCS_Msg(srvr, row, 'S', prt->name, 'S', prt->queue, 'I', prt->pid, 'S', kModule, 'I', line, 'V');
}

// The options messages: the id form for a set of its own, else the public form.
void OptionsMsg(ZabServer* srvr, unsigned int public_row, unsigned int id_row, const ZabPrinterOptions* opts,
                int line) {
    if (opts->id != 0)
        ZabCS_Msg(srvr, id_row, 'I', opts->id, 'S', opts->name, 'S', kModule, 'I', line, 'V');
    else
        ZabCS_Msg(srvr, public_row, 'S', opts->name, 'S', kModule, 'I', line, 'V');
}

// Null when there is no security record.
const char* CallerIds(const ZabServer* srvr) {
    return srvr->sec_id != nullptr ? srvr->sec_id->ids : nullptr;
}

// One printer-id request: the id is the user's when given, else the group's.
ZabCS PrinterIdWrite(ZabServer* srvr, bool add, ZabPrinter* prt, ZabUser* user, ZabGroup* group) {
    // Checked before the request opens, because the id and name are read from these records right
    // below.
    if (prt == nullptr || (user == nullptr && group == nullptr)) return ZABCS_FAILED;
    // The user wins when both are given: with uid 12 and gid 30 the local database gets 12. The
    // name for the log is chosen by the same test, so both describe the same holder.
    const ZabId id = user != nullptr ? user->uid : group->gid;
    const char* id_name = user != nullptr ? user->userid : group->name;
    return ZabCSP_Request(
        srvr,
        [&] {
            // The remote side gets both records as passed, not the id chosen above.
            return ZabXPORT_ClientPrinterId(srvr, add ? XPORT_PRINTER_ID_ADD : XPORT_PRINTER_ID_DELETE, prt,
                                            user, group);
        },
        [&] { return SystemRights(srvr); },
        [&] { return add ? ZabDB_PrinterIdAdd(srvr, prt, id) : ZabDB_PrinterIdDelete(srvr, prt, id); },
        [&] {
            ZabCS_Msg(srvr, add ? kRowPrinterIdAdd : kRowPrinterIdDelete, 'S', prt->name, 'S', prt->queue,
                      'I', prt->pid, 'S', id_name, 'I', id, 'S', kModule, 'I', __LINE__, 'V');
        });
}

}  // namespace

ZabCS ZabCS_PrinterAdd(ZabServer* srvr, ZabPrinter* prt) {
    if (prt == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinter(srvr, XPORT_PRINTER_ADD, prt); },
        [&] { return SystemRights(srvr); },
        [&]() -> ZabCS {
            ZabPid pid = 0;
            // The number is drawn in the same database step as the insert. Writing it into prt
            // first gives the insert its key, the caller the new pid, and the log message its
            // value.
            ZabCS rc = ZabDB_GetNextPid(srvr, &pid);
            if (rc != ZABCS_OKAY) return rc;
            prt->pid = pid;
            return ZabDB_PrinterAdd(srvr, prt);
        },
        [&] { PrinterMsg(srvr, kRowPrinterAdd, prt, __LINE__); });
}

ZabCS ZabCS_PrinterDelete(ZabServer* srvr, ZabPrinter* prt) {
    if (prt == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinter(srvr, XPORT_PRINTER_DELETE, prt); },
        [&] { return SystemRights(srvr); },
        [&]() -> ZabCS {
            // This code is returned unmapped: deleting a printer that does not exist fails with 11
            // and leaves the dependent rows alone. In the clean-up that follows, 11 only means
            // there was nothing to clear.
            ZabCS rc = ZabDB_PrinterDelete(srvr, prt->pid);
            if (rc != ZABCS_OKAY) return rc;
            // Once the printer is gone, what still names it is cleared; a failure there is reported.
            if ((rc = EndIsOkay(ZabDB_PrinterIdDelete(srvr, prt, -1))) != ZABCS_OKAY) return rc;
            if ((rc = EndIsOkay(ZabDB_UserDeletePrinter(srvr, prt->pid))) != ZABCS_OKAY) return rc;
            return EndIsOkay(ZabDB_ApplDeletePrinter(srvr, prt->pid));
        },
        [&] { PrinterMsg(srvr, kRowPrinterDelete, prt, __LINE__); });
}

ZabCS ZabCS_PrinterUpdate(ZabServer* srvr, ZabPrinter* prt) {
    if (prt == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinter(srvr, XPORT_PRINTER_UPDATE, prt); },
        [&] { return SystemRights(srvr); }, [&] { return ZabDB_PrinterUpdate(srvr, prt); },
        [&] { PrinterMsg(srvr, kRowPrinterUpdate, prt, __LINE__); });
}

ZabCS ZabCS_PrinterQuery(ZabServer* srvr, ZabPrinterQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinterQuery(srvr, func); }, ZabCSP_NoRights,
        [&]() -> ZabCS {
            const bool all = ZabCSP_HasAdmin(srvr, ZABCSP_ADM_SYSTEM);
            // The walk is written out here because ZabCSP_RowWalk hands over every row it reads,
            // while this one must skip some. For three printers of which the caller may use the
            // first and third, func runs twice and the second record is reused.
            auto* rec = static_cast<ZabPrinter*>(std::calloc(1, sizeof(ZabPrinter)));
            if (rec == nullptr) return ZABCS_MEMORY;
            ZabCS rc = ZabDB_PrinterQuery(srvr, rec);
            while (rc == ZABCS_OKAY) {
                bool usable = all;
                if (!usable && CallerIds(srvr) != nullptr) {
                    ZabId id = 0;
                    // One matching id is enough, so the result is taken from the first fetch and
                    // the remaining ids are only read to the end. The separate r keeps the end of
                    // this inner query from ending the printer walk in rc.
                    ZabCS r = ZabDB_PrinterIdQuery(srvr, rec, CallerIds(srvr), &id);
                    usable = r == ZABCS_OKAY;
                    while (r == ZABCS_OKAY) r = ZabDB_PrinterIdQueryNext(srvr, &id);
                }
                if (usable) {
                    // A record func keeps now belongs to the caller, otherwise it is freed here.
                    // Either way rec may no longer be used, hence the fresh allocation.
                    if (func == nullptr || func(srvr->pri_cb, rec) != ZABCS_ROW_KEPT) ZabCS_PrinterFree(rec);
                    rec = static_cast<ZabPrinter*>(std::calloc(1, sizeof(ZabPrinter)));
                    // Nothing is left to free at this point, and the surrounding database step is
                    // still closed with this code.
                    if (rec == nullptr) return ZABCS_MEMORY;
                } else {
                    // A skipped record was never handed out, so it is zeroed and serves for the
                    // next fetch, which expects an empty record.
                    std::memset(rec, 0, sizeof *rec);
                }
                rc = ZabDB_PrinterQueryNext(srvr, rec);
            }
            // The record of the fetch that ended the walk was not delivered, so it is still owned
            // here.
            ZabCS_PrinterFree(rec);
            return EndIsOkay(rc);
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_PrinterIdAdd(ZabServer* srvr, ZabPrinter* prt, ZabUser* user, ZabGroup* group) {
    return PrinterIdWrite(srvr, true, prt, user, group);
}

ZabCS ZabCS_PrinterIdDelete(ZabServer* srvr, ZabPrinter* prt, ZabUser* user, ZabGroup* group) {
    return PrinterIdWrite(srvr, false, prt, user, group);
}

ZabCS ZabCS_PrinterIdQuery(ZabServer* srvr, ZabPrinter* prt, ZabPrinterIdQueryFunc func) {
    if (prt == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinterIdQuery(srvr, prt, func); }, ZabCSP_NoRights,
        [&]() -> ZabCS {
            int count = 0;
            ZabId* array = nullptr;
            // Prepares the count and array that ZabCSP_IdAccess consults for each id below; the
            // array is this function's to free.
            ZabCS rc = ZabCSP_AccessGroupInit(srvr, &count, &array);
            if (rc != ZABCS_OKAY) return rc;
            const char* filter = ZabCSP_HasAdmin(srvr, ZABCSP_ADM_SYSTEM) ? nullptr : CallerIds(srvr);
            ZabId id = 0;
            rc = ZabDB_PrinterIdQuery(srvr, prt, filter, &id);
            while (rc == ZABCS_OKAY) {
                int acc = 0;
                // Two filters apply: the query is narrowed by the caller's ids, then each id must
                // also pass this access test. A failed test leaves by break, not return, so that
                // the array is still freed.
                if ((rc = ZabCSP_IdAccess(srvr, id, count, array, &acc)) != ZABCS_OKAY) break;
                // The id goes by value, so there is no record to own and the answer of func is not
                // used. With a null func the ids are walked without delivery.
                if (acc && func != nullptr) func(srvr->pri_cb, id);
                rc = ZabDB_PrinterIdQueryNext(srvr, &id);
            }
            std::free(array);
            return EndIsOkay(rc);
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_PrinterOptionsAdd(ZabServer* srvr, ZabPrinterOptions* opts) {
    if (opts == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinterOptions(srvr, XPORT_PRINTER_OPTIONS_ADD, opts); },
        ZabCSP_NoRights, [&] { return ZabDB_PrinterOptionsAdd(srvr, opts); },
        [&] { OptionsMsg(srvr, kRowOptsAdd, kRowIdOptsAdd, opts, __LINE__); });
}

ZabCS ZabCS_PrinterOptionsDelete(ZabServer* srvr, ZabPrinterOptions* opts) {
    if (opts == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinterOptions(srvr, XPORT_PRINTER_OPTIONS_DELETE, opts); },
        ZabCSP_NoRights, [&] { return ZabDB_PrinterOptionsDelete(srvr, opts->id, opts); },
        [&] { OptionsMsg(srvr, kRowOptsDelete, kRowIdOptsDelete, opts, __LINE__); });
}

ZabCS ZabCS_PrinterOptionsUpdate(ZabServer* srvr, ZabPrinterOptions* opts) {
    if (opts == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinterOptions(srvr, XPORT_PRINTER_OPTIONS_UPDATE, opts); },
        ZabCSP_NoRights, [&] { return ZabDB_PrinterOptionsUpdate(srvr, opts); },
        [&] { OptionsMsg(srvr, kRowOptsUpdate, kRowIdOptsUpdate, opts, __LINE__); });
}

ZabCS ZabCS_PrinterOptionsQuery(ZabServer* srvr, ZabPrinterOptionsQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientPrinterOptionsQuery(srvr, func); }, ZabCSP_NoRights,
        [&] {
            // Here the database query does all the selecting through the filter, and no row is
            // skipped afterwards, so the shared row walk fits, unlike in ZabCS_PrinterQuery.
            const char* filter = ZabCSP_HasAdmin(srvr, ZABCSP_ADM_SYSTEM) ? nullptr : CallerIds(srvr);
            return ZabCSP_RowWalk<ZabPrinterOptions>(
                srvr, func, ZabCS_PrinterOptionsFree,
                [&](ZabPrinterOptions* r) { return ZabDB_PrinterOptionsQuery(srvr, filter, r); },
                [&](ZabPrinterOptions* r) { return ZabDB_PrinterOptionsQueryNext(srvr, r); });
        },
        ZabCSP_NoLog);
}
