// The request frame: the start and end of every request on a server handle, with the nesting of
// local requests, the outermost start and stop of the local sub-systems, the effective ids and the
// file-creation mask around local requests, the idle time-out, cancel, holding a sub-system across
// requests and the local code page.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "kelcsp.h"

namespace {

// The outermost local request of a thread holds this from its start to its end; a request on a
// second local handle in the same thread may nest, other threads wait.
std::recursive_mutex g_run;

// Guards what ZabCS_Cancel reads from another thread: cur_srvr, the nesting counts, the handles
// whose outermost request holds g_run, and whether the local database runs.
std::mutex g_state;
bool g_db_running = false;
std::vector<ZabServer*> g_holders;

bool Holds(ZabServer* srvr) {
    return std::find(g_holders.begin(), g_holders.end(), srvr) != g_holders.end();
}

// What the outermost start of a local handle changed and its end puts back.
struct Outer {
    ZabServer* srvr;
    bool ids_saved;
    zabos_uid_t euid;
    zabos_gid_t egid;
    bool umask_saved;
};
std::vector<Outer> g_outer;  // touched only by the thread holding g_run

uint32_t& Count(ZabServer* srvr) {
    return srvr->con_info.u.local.cnt;
}

ZabConnectFlags1& Flags1(ZabServer* srvr) {
    return srvr->con_info.flags1;
}

bool Has(ZabServer* srvr, ZabConnectFlags1 bits) {
    return (Flags1(srvr) & bits) != 0;
}

// The idle check: the session's time-out, then the cancel mark.
ZabCS check_time_out(ZabServer* srvr) {
    if (!Has(srvr, ZAB_FLAGS1_SERVER_SESSION)) {
        if (Has(srvr, ZAB_FLAGS1_TIMED_OUT)) return ZABCS_TIMEOUT;
        ZabSecId* sec = srvr->sec_id;
        const ZabSystem* sys = srvr->system;
        if (sec != nullptr && sys != nullptr && sec->usr_time_out >= 0 &&
            (sys->time_out > 0 || sec->usr_time_out > 0)) {
            const int64_t now = ZabDate_GetCurrent('C');
            const int64_t last = sec->last_used;
            const int64_t usr = sec->usr_time_out;
            // The largest value marks a session that has not run a request yet.
            const bool timed_out = now < 0 || last < 0 || (last > now && last != INT64_MAX) ||
                                   (last <= now && usr > 0 && now - last > usr) ||
                                   (last <= now && usr == 0 && now - last > sys->time_out);
            if (timed_out) {
                Flags1(srvr) |= ZAB_FLAGS1_TIMED_OUT;
                return ZABCS_TIMEOUT;
            }
            sec->last_used = now;
        }
    }
    return ZabCS_IsCancelled(srvr) ? ZABCS_CANCEL : ZABCS_OKAY;
}

Outer* FindOuter(ZabServer* srvr) {
    auto it =
        std::find_if(g_outer.rbegin(), g_outer.rend(), [srvr](const Outer& o) { return o.srvr == srvr; });
    return it == g_outer.rend() ? nullptr : &*it;
}

// Switches the effective group, then the user id, to the local part's where they differ; the ids
// in force now are kept for the end of the request. 6 when a switch fails.
ZabCS SwitchIds(ZabServer* srvr, Outer& outer) {
    const ZabConnectLocal& local = srvr->con_info.u.local;
    outer.euid = ZabOS_GetEffectiveUserID();
    outer.egid = ZabOS_GetEffectiveGroupID();
    outer.ids_saved = true;
    if (local.gid != outer.egid && ZabOS_SetEffectiveGroupID(local.gid) != 0) return ZABCS_FAILED;
    if (local.uid != outer.euid && ZabOS_SetEffectiveUserID(local.uid) != 0) return ZABCS_FAILED;
    return ZABCS_OKAY;
}

// Back to the ids in force at the outermost start: the user id first, since only the entry's user
// may be allowed to set the group back.
bool RestoreIds(const Outer& outer) {
    bool ok = true;
    if (ZabOS_GetEffectiveUserID() != outer.euid && ZabOS_SetEffectiveUserID(outer.euid) != 0) ok = false;
    if (ZabOS_GetEffectiveGroupID() != outer.egid && ZabOS_SetEffectiveGroupID(outer.egid) != 0) ok = false;
    return ok;
}

// The outermost start of a local request: ids, mask and the sub-systems not yet started or held.
ZabCS StartOutermost(ZabServer* srvr) {
    g_outer.push_back(Outer{srvr, false, 0, 0, false});
    Outer& outer = g_outer.back();
    ZabCS rc = check_time_out(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if ((srvr->con_info.flags2 & ZAB_FLAGS2_KEEP_IDS) == 0) {
        rc = SwitchIds(srvr, outer);
        if (rc != ZABCS_OKAY) return rc;
    }
    srvr->con_info.u.local.umask = ZabOS_UMask(077);
    outer.umask_saved = true;

    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    if (!Has(srvr, ZAB_FLAGS1_DB_STARTED | ZAB_FLAGS1_DB_HELD)) {
        rc = ports.db_startup(srvr);
        if (rc != ZABCS_OKAY) return rc;
        std::lock_guard<std::mutex> lock(g_state);
        Flags1(srvr) |= ZAB_FLAGS1_DB_STARTED;
        g_db_running = true;
    }
    if (!Has(srvr, ZAB_FLAGS1_MSGS_STARTED | ZAB_FLAGS1_MSGS_HELD)) {
        rc = ports.msg_init(srvr, 0);
        if (rc != ZABCS_OKAY) return rc;
        Flags1(srvr) |= ZAB_FLAGS1_MSGS_STARTED;
    }
    if (!Has(srvr, ZAB_FLAGS1_SM_STARTED | ZAB_FLAGS1_SM_HELD)) {
        rc = ports.sm_startup(srvr);
        if (rc != ZABCS_OKAY) return rc;
        std::lock_guard<std::mutex> lock(g_state);
        Flags1(srvr) |= ZAB_FLAGS1_SM_STARTED;
    }
    return ZABCS_OKAY;
}

// The outermost end: the sub-systems that are started and not held stop, mask and ids go back.
// false when the ids could not be put back.
bool EndOutermost(ZabServer* srvr) {
    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    if (Has(srvr, ZAB_FLAGS1_SM_STARTED)) ports.sm_cancel(srvr, 0);
    if (Has(srvr, ZAB_FLAGS1_DB_STARTED)) ports.db_cancel(srvr, 0);
    if (Has(srvr, ZAB_FLAGS1_SM_STARTED) && !Has(srvr, ZAB_FLAGS1_SM_HELD)) {
        ports.sm_shutdown(srvr);
        std::lock_guard<std::mutex> lock(g_state);
        Flags1(srvr) &= ~ZAB_FLAGS1_SM_STARTED;
    }
    if (Has(srvr, ZAB_FLAGS1_MSGS_STARTED) && !Has(srvr, ZAB_FLAGS1_MSGS_HELD)) {
        ports.msg_term();
        Flags1(srvr) &= ~ZAB_FLAGS1_MSGS_STARTED;
    }
    if (Has(srvr, ZAB_FLAGS1_DB_STARTED) && !Has(srvr, ZAB_FLAGS1_DB_HELD)) {
        ports.db_shutdown(srvr);
        std::lock_guard<std::mutex> lock(g_state);
        Flags1(srvr) &= ~ZAB_FLAGS1_DB_STARTED;
        g_db_running = false;
    }
    bool ok = true;
    if (Outer* outer = FindOuter(srvr)) {
        if (outer->umask_saved) ZabOS_UMask(srvr->con_info.u.local.umask);
        if (outer->ids_saved) ok = RestoreIds(*outer);
        g_outer.erase(g_outer.begin() + (outer - g_outer.data()));
    }
    return ok;
}

// Masks the other sub-systems while a request starts or releases one: the masked bits are set for
// the duration and the ones that were set before are put back afterwards.
ZabConnectFlags1 SubSystemMask(ZabSubSystem sub_system) {
    switch (sub_system) {
        case ZABCS_SUBSYSTEM_DB:
            return ZAB_FLAGS1_MSGS_HELD | ZAB_FLAGS1_SM_HELD;
        case ZABCS_SUBSYSTEM_SM:
            return ZAB_FLAGS1_DB_HELD | ZAB_FLAGS1_MSGS_HELD;
        case ZABCS_SUBSYSTEM_MSGS:
            return ZAB_FLAGS1_SM_HELD;
    }
    return 0;
}

class ZabCSP_SubSystemFlags {
  public:
    ZabCSP_SubSystemFlags(ZabServer* srvr, ZabSubSystem sub_system)
        : srvr_(srvr), mask_(SubSystemMask(sub_system)), saved_(Flags1(srvr) & mask_) {
        Flags1(srvr_) |= mask_;
    }
    ~ZabCSP_SubSystemFlags() { Flags1(srvr_) = (Flags1(srvr_) & ~mask_) | saved_; }
    ZabCSP_SubSystemFlags(const ZabCSP_SubSystemFlags&) = delete;
    ZabCSP_SubSystemFlags& operator=(const ZabCSP_SubSystemFlags&) = delete;

  private:
    ZabServer* srvr_;
    ZabConnectFlags1 mask_;
    ZabConnectFlags1 saved_;
};

// Cancel of one handle: raise the mark once, then interrupt what runs.
void CancelOne(ZabServer* srvr, bool local, bool open, bool db_running) {
    if (!ZabCS_CancelRaise(srvr)) return;
    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    if (!local) {
        ports.client_cancel(srvr);
    } else if (open) {
        ports.sm_cancel(srvr, 1);
        if (db_running) ports.db_cancel(srvr, 1);
    }
}

}  // namespace

void ZabCSP_LocalLock() {
    g_run.lock();
}

void ZabCSP_LocalUnlock() {
    g_run.unlock();
}

void ZabCSP_SetCurServer(ZabServer* srvr, ZabServer* cur) {
    std::lock_guard<std::mutex> lock(g_state);
    srvr->cur_srvr = cur;
}

ZabServer* ZabCSP_CurServer(ZabServer* srvr) {
    std::lock_guard<std::mutex> lock(g_state);
    return srvr->cur_srvr;
}

ZabCS ZabCS_Startup(ZabServer* srvr) {
    ZabCSP_SetCurServer(srvr, nullptr);
    std::memcpy(srvr->failed_srvr_name, srvr->name, sizeof srvr->failed_srvr_name);
    srvr->failed_srvr_name[sizeof srvr->failed_srvr_name - 1] = '\0';
    if (!ZabCSP_IsLocal(srvr)) {
        const ZabCS rc = check_time_out(srvr);
        return rc == ZABCS_OKAY ? rc : ZabCS_Shutdown(srvr, rc);
    }
    uint32_t cnt;
    {
        std::lock_guard<std::mutex> lock(g_state);
        cnt = ++Count(srvr);
    }
    if (cnt == 1) {
        ZabCSP_LocalLock();
        {
            std::lock_guard<std::mutex> lock(g_state);
            g_holders.push_back(srvr);
        }
        const ZabCS rc = StartOutermost(srvr);
        if (rc != ZABCS_OKAY) return ZabCS_Shutdown(srvr, rc);
    }
    if (ZabCS_IsCancelled(srvr)) return ZabCS_Shutdown(srvr, ZABCS_CANCEL);
    return ZABCS_OKAY;
}

ZabCS ZabCS_Shutdown(ZabServer* srvr, ZabCS act_rc) {
    if (srvr->sec_id != nullptr) srvr->sec_id->last_used = ZabDate_GetCurrent('C');
    ZabCS rc = act_rc;
    if (ZabCSP_IsLocal(srvr)) {
        uint32_t cnt;
        {
            std::lock_guard<std::mutex> lock(g_state);
            if (Count(srvr) > 0) --Count(srvr);
            cnt = Count(srvr);
        }
        if (cnt == 0) {
            if (!EndOutermost(srvr) && rc == ZABCS_OKAY) rc = ZABCS_FAILED;
            {
                std::lock_guard<std::mutex> lock(g_state);
                g_holders.erase(std::find(g_holders.begin(), g_holders.end(), srvr));
            }
            ZabCSP_LocalUnlock();
        }
    }
    if (rc == ZABCS_OKAY && ZabCS_IsCancelled(srvr)) rc = ZABCS_CANCEL;
    ZabCS_CancelClear(srvr);
    return rc;
}

void ZabCS_Cancel(ZabServer* srvr) {
    if (srvr == nullptr) return;
    ZabServer* cur;
    bool open;
    bool cur_open = false;
    bool db_running;
    const bool local = ZabCSP_IsLocal(srvr);
    bool cur_local = false;
    {
        std::lock_guard<std::mutex> lock(g_state);
        // Only a handle whose request holds the local state may raise the database's flag: a
        // handle still waiting for it must not cancel another handle's request.
        cur = srvr->cur_srvr;
        open = local && Holds(srvr);
        if (cur != nullptr && cur != srvr) {
            cur_local = ZabCSP_IsLocal(cur);
            cur_open = cur_local && Holds(cur);
        }
        db_running = g_db_running;
    }
    CancelOne(srvr, local, open, db_running);
    if (cur != nullptr && cur != srvr) CancelOne(cur, cur_local, cur_open, db_running);
}

ZabCS ZabCS_ServerTimeout(ZabServer* srvr) {
    return check_time_out(srvr);
}

ZabCS ZabCS_InitSubSystem(ZabServer* srvr, ZabSubSystem sub_system) {
    ZabCSP_SubSystemFlags masked(srvr, sub_system);
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    switch (sub_system) {
        case ZABCS_SUBSYSTEM_DB:
            if (Has(srvr, ZAB_FLAGS1_DB_STARTED) && !Has(srvr, ZAB_FLAGS1_DB_HELD)) {
                rc = ZabCSP_GetPorts().db_init(srvr);
                if (rc == ZABCS_OKAY) Flags1(srvr) |= ZAB_FLAGS1_DB_HELD;
            }
            break;
        case ZABCS_SUBSYSTEM_SM:
            if (Has(srvr, ZAB_FLAGS1_SM_STARTED) && !Has(srvr, ZAB_FLAGS1_SM_HELD)) {
                Flags1(srvr) |= ZAB_FLAGS1_SM_HELD;
            }
            break;
        case ZABCS_SUBSYSTEM_MSGS:
            if (Has(srvr, ZAB_FLAGS1_MSGS_STARTED) && !Has(srvr, ZAB_FLAGS1_MSGS_HELD)) {
                Flags1(srvr) |= ZAB_FLAGS1_MSGS_HELD;
            }
            break;
    }
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_TermSubSystem(ZabServer* srvr, ZabSubSystem sub_system) {
    ZabCS_CancelClear(srvr);
    // Started before this call, not by the request it opens.
    const bool db = Has(srvr, ZAB_FLAGS1_DB_STARTED);
    const bool sm = Has(srvr, ZAB_FLAGS1_SM_STARTED);
    const bool msgs = Has(srvr, ZAB_FLAGS1_MSGS_STARTED);
    ZabCSP_SubSystemFlags masked(srvr, sub_system);
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    switch (sub_system) {
        case ZABCS_SUBSYSTEM_DB:
            if (db) {
                rc = ZabCSP_GetPorts().db_term(srvr, ZABCS_OKAY);
                Flags1(srvr) &= ~ZAB_FLAGS1_DB_HELD;
            } else {
                rc = ZABCS_FAILED;
            }
            break;
        case ZABCS_SUBSYSTEM_SM:
            if (sm) {
                Flags1(srvr) &= ~ZAB_FLAGS1_SM_HELD;
            } else {
                rc = ZABCS_FAILED;
            }
            break;
        case ZABCS_SUBSYSTEM_MSGS:
            if (msgs) {
                Flags1(srvr) &= ~ZAB_FLAGS1_MSGS_HELD;
            } else {
                rc = ZABCS_FAILED;
            }
            break;
    }
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_ServerCodePage(ZabServer* srvr, unsigned long* cp) {
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (ZabCSP_IsLocal(srvr)) {
        uint32_t db_cp = 0;
        rc = ZabCSP_DBStep(srvr, [&] { return ZabCSP_GetPorts().db_get_code_page(srvr, &db_cp); });
        if (rc == ZABCS_OKAY) *cp = db_cp;
    } else {
        rc = ZABCS_FAILED;
    }
    return ZabCS_Shutdown(srvr, rc);
}
