// Opening and closing a session: the protocol-level negotiation with a remote server, the login
// with user id and password (sent on, or checked here against the local catalog), the login by
// operating-system identity, the server's feature bits, the logoff and the disconnect.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kelcsloginp.h"
#include "kelcsp.h"
#include "keldbcat.h"
#include "kelexits.h"
#include "kelsec.h"
#include "kelxportsrv.h"

namespace {

constexpr const char* kModule = "kelcslogin";

// Message rows.
constexpr unsigned int kRowLogin = 12;          // "Login: %1$s"
constexpr unsigned int kRowFailedLogin = 13;    // "Failed login: %1$s"
constexpr unsigned int kRowLogoff = 14;         // "Logoff"
constexpr unsigned int kRowLogoffTimeout = 15;  // "Logoff Timeout"

constexpr ZabUsrAdmin kSystemAdmin = 0x0004;
constexpr size_t kIdSize = 21;      // user id and password buffers, NUL included
constexpr size_t kHashLength = 13;  // a stored hash: two salt characters and eleven of the hash

// The level bits of the flag words, and what each level adds.
constexpr ZabConnectFlags1 kLevelBits1 =
    ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
constexpr ZabConnectFlags2 kLevelBits2 =
    ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
struct Level {
    ZabXPortVersion version;
    ZabConnectFlags1 flags1;
    ZabConnectFlags2 flags2;
};
constexpr Level kLevels[] = {
    {2219, 0x50100000u, 0x145u}, {2210, 0x50100000u, 0x45u},
    {22014, 0x50100000u, 0x5u},  {2209, 0x50100000u, 0x1u},
    {2208, 0x50100000u, 0},      {2207, 0x10100000u, 0},
    {2114, 0x00100000u, 0},      {210, 0, 0},
};

// The handle whose login this thread's unified login runs: only this call, never a flag word that
// may have come from a peer, makes a login a unified one.
thread_local ZabServer* t_unified = nullptr;

ZabConnectFlags1& Flags1(ZabServer* srvr) {
    return srvr->con_info.flags1;
}

// A user id or password fits the 20 bytes of its field; a user id names no profile section or key
// and holds no control character.
bool FitsField(const char* s) {
    return std::strlen(s) < kIdSize;
}
bool CleanUserid(const char* s) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7f || *p == '[' || *p == ']' || *p == '=') return false;
    }
    return true;
}

// Compares the whole of two 13-character hashes, taking the same time wherever they differ.
bool SameHash(const char* a, const char* b) {
    unsigned char diff = 0;
    for (size_t i = 0; i < kHashLength; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void FreeSecId(ZabSecId* sec) {
    if (sec == nullptr) return;
    std::free(sec->ids);
    std::free(sec);
}

// Checks the given password against the stored hash: 0 passes, 13 fails, 3 a failed conversion.
ZabCS CheckPasswd(ZabServer* srvr, const char* given, const char* stored) {
    if (stored[0] == '\0') return given[0] == '\0' ? ZABCS_OKAY : ZABCS_PERMISSIONS;
    char plain[ZABCSP_PASSWD_SIZE] = {};
    char hash_819[ZABCSP_PASSWD_SIZE] = {};
    ZabCS rc = ZabCSP_ConvertPasswd(srvr, 0, given, stored, plain, hash_819);
    if (rc == ZABCS_OKAY) {
        // A stored value of any other length is no hash: with a short one, a comparison over its
        // own length would let any password through.
        if (std::strlen(hash_819) != kHashLength) {
            rc = ZABCS_PERMISSIONS;
        } else {
            char result[16] = {};
            ZabOS_crypt(plain, hash_819, result);
            rc = std::strlen(result) == kHashLength && SameHash(result, hash_819) ? ZABCS_OKAY
                                                                                  : ZABCS_PERMISSIONS;
            explicit_bzero(result, sizeof result);
        }
    }
    explicit_bzero(plain, sizeof plain);
    explicit_bzero(hash_819, sizeof hash_819);
    return rc;
}

// 12 when the user's password has expired under the system's lifetime, else 0.
ZabCS Expiry(const ZabSystem* sys, const ZabUser* user) {
    if (sys->passwd_exp < 0) return ZABCS_OKAY;
    if (sys->passwd_exp == 0 || user->last_pw_chng == 0) return ZABCS_PASSWD_CHNG;
    const ZabDateType until = ZabDate_DateAdd(user->last_pw_chng, sys->passwd_exp, 0, 0, 0, 0, 0, 'Z');
    return until <= ZabDate_GetCurrent('Z') ? ZABCS_PASSWD_CHNG : ZABCS_OKAY;
}

// Writes a login message naming the client.
void LoginMsg(ZabServer* srvr, unsigned int row, int line) {
    char* clnt_id = srvr->con_info.u.local.clnt_id;
    if ((Flags1(srvr) & ZAB_FLAGS1_SERVER_SESSION) != 0)
        ZabXPORT_ServerClientInfo(srvr, nullptr, nullptr, clnt_id);
    ZabCS_Msg(srvr, row, 'S', clnt_id, 'S', kModule, 'I', line, 'V');
}

// Everything of a local login between the start and the end of its database step (the steps from
// the trusted handle to the expiry). On 0 or 12 the security record is on the handle; *exit_rc is
// the security exit's verdict (0 or 12) and *exit_cleared says the exit bit must be set again.
ZabCS LocalCheck(ZabServer* srvr, const char* userid, const char* passwd, ZabUser* user, bool unified,
                 bool trusted, ZabCS* exit_rc, bool* exit_cleared) {
    char* ids = nullptr;
    ZabCS rc = ZABCS_OKAY;
    if (trusted) {
        std::memset(user, 0, sizeof *user);
        std::memcpy(user->userid, userid, kIdSize);
        user->admin = kSystemAdmin;
    } else {
        // A client's declared operating system never lets a login past the exit, the password
        // check or the expiry: only this process's own unified login does.
        if (!unified && (Flags1(srvr) & ZAB_FLAGS1_SECURITY_EXIT) != 0) {
            rc =
                ZabCSX_Security(srvr, userid, userid, passwd, nullptr, nullptr, ZABCSXIT_SECURITY_USER_LOGIN);
            if (rc == ZABCS_NOT_AVAILABLE) {
                rc = ZABCS_OKAY;
                Flags1(srvr) &= ~ZAB_FLAGS1_SECURITY_EXIT;
                *exit_cleared = true;
            } else if (rc == ZABCS_OKAY || rc == ZABCS_PASSWD_CHNG) {
                *exit_rc = rc;
                rc = ZABCS_OKAY;
            } else {
                return rc;
            }
        }
        rc = ZabDB_UserQuery(srvr, userid, nullptr, ZABDB_USRQ_LOGIN, user);
        if (rc == ZABCS_NOT_EXIST) return ZABCS_PERMISSIONS;
        if (rc != ZABCS_OKAY) return rc;
        user->id_perms = 3;
        if (!unified && (Flags1(srvr) & ZAB_FLAGS1_SECURITY_EXIT) == 0) {
            rc = CheckPasswd(srvr, passwd, user->passwd);
            if (rc != ZABCS_OKAY) {
                explicit_bzero(user->passwd, sizeof user->passwd);
                return rc;
            }
        }
        rc = ZabCSP_CreateSecIds(srvr, user->uid, &ids);
        if (rc != ZABCS_OKAY) {
            explicit_bzero(user->passwd, sizeof user->passwd);
            return rc;
        }
    }
    auto* sec = static_cast<ZabSecId*>(std::calloc(1, sizeof(ZabSecId)));
    if (sec == nullptr) {
        std::free(ids);
        explicit_bzero(user->passwd, sizeof user->passwd);
        return ZABCS_MEMORY;
    }
    sec->uid = user->uid;
    sec->ids = ids;
    sec->admin = user->admin;
    sec->last_used = 0;
    sec->usr_time_out = user->time_out;
    srvr->sec_id = sec;
    std::memcpy(srvr->msg_info.userid, user->userid, sizeof srvr->msg_info.userid);
    std::memcpy(srvr->msg_info.acct_info, user->acct_info, sizeof srvr->msg_info.acct_info);
    explicit_bzero(user->passwd, sizeof user->passwd);
    if (trusted || unified) return ZABCS_OKAY;
    return Expiry(srvr->system, user);
}

// The local login inside its request.
ZabCS LocalLogin(ZabServer* srvr, const char* userid_in, const char* passwd_in, ZabUser* user, bool unified) {
    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    char userid[kIdSize] = {};
    char passwd[kIdSize] = {};
    // Ids and passwords longer than their 20-byte fields, and user ids that could name a profile
    // section or key of the catalog, are refused outright.
    const bool refused = !FitsField(userid_in) || !FitsField(passwd_in) || !CleanUserid(userid_in);
    if (refused) {
        std::memset(srvr->msg_info.userid, 0, sizeof srvr->msg_info.userid);
    } else {
        std::strcpy(userid, userid_in);
        std::strcpy(passwd, passwd_in);
        std::memcpy(srvr->msg_info.userid, userid, sizeof srvr->msg_info.userid);
    }
    if (srvr->msg_info.log_id == 0) srvr->msg_info.log_id = static_cast<ZabMsgLogId>(ZabOS_GetProcessID());
    const ZabMsgLogId log_id = srvr->msg_info.log_id;
    std::memset(srvr->msg_info.acct_info, 0, sizeof srvr->msg_info.acct_info);

    // What an earlier login on this handle left is released: its security record, and the system
    // record it fetched, so that this login reads the parameters afresh.
    if (srvr->sec_id != nullptr) {
        FreeSecId(srvr->sec_id);
        srvr->sec_id = nullptr;
        ZabCS_SystemFree(srvr->system);
        srvr->system = nullptr;
    }

    ZabCS rc = ZABCS_OKAY;
    if (srvr->system != nullptr) {
        // The record came with the handle and stays its owner's: the session works on a copy.
        auto* copy = static_cast<ZabSystem*>(std::malloc(sizeof(ZabSystem)));
        if (copy != nullptr) std::memcpy(copy, srvr->system, sizeof *copy);
        srvr->system = copy;
        if (copy == nullptr) rc = ZABCS_MEMORY;
    } else {
        rc = ZabCS_SystemGetInfo(srvr, &srvr->system);
    }
    if (rc == ZABCS_OKAY && refused) rc = ZABCS_PERMISSIONS;
    if (rc == ZABCS_OKAY) {
        if ((srvr->system->sys_mask & ZAB_SYSTEM_MASK_USERID_CASE) == 0) ZabOS_strupr(userid);
        if ((srvr->system->sys_mask & ZAB_SYSTEM_MASK_PASSWD_CASE) == 0) ZabOS_strupr(passwd);
    }

    ZabUser own{};
    if (user == nullptr) user = &own;
    if (rc == ZABCS_OKAY) {
        rc = ports.db_init(srvr);
        if (rc == ZABCS_OKAY) {
            // On a server-side session the flag words come from the peer's requests, which must
            // not be able to declare a login trusted.
            const bool trusted = (Flags1(srvr) & ZAB_FLAGS1_TRUSTED_LOGIN) != 0 &&
                                 (Flags1(srvr) & ZAB_FLAGS1_SERVER_SESSION) == 0;
            ZabCS exit_rc = ZABCS_OKAY;
            bool exit_cleared = false;
            rc = LocalCheck(srvr, userid, passwd, user, unified, trusted, &exit_rc, &exit_cleared);
            rc = ports.db_term(srvr, rc);
            if (exit_cleared) Flags1(srvr) |= ZAB_FLAGS1_SECURITY_EXIT;
            if (rc == ZABCS_OKAY) rc = exit_rc;
        }
    }
    srvr->msg_info.log_id = log_id;
    explicit_bzero(passwd, sizeof passwd);
    explicit_bzero(own.passwd, sizeof own.passwd);

    if (rc == ZABCS_OKAY || rc == ZABCS_PASSWD_CHNG) {
        if ((Flags1(srvr) & ZAB_FLAGS1_NO_LOGIN_MSG) == 0) LoginMsg(srvr, kRowLogin, __LINE__);
        ZabCS_ServerSupport(srvr);
    } else {
        if (rc == ZABCS_PERMISSIONS && !unified) LoginMsg(srvr, kRowFailedLogin, __LINE__);
        ZabCS_SystemFree(srvr->system);
        srvr->system = nullptr;
        FreeSecId(srvr->sec_id);
        srvr->sec_id = nullptr;
    }
    return rc;
}

// Suspends the idle limits of the session while a closing request starts, so that a timed-out
// session can still be closed.
struct Limits {
    explicit Limits(ZabServer* srvr) : srvr_(srvr) {
        if (srvr_->system != nullptr) {
            sys_ = srvr_->system->time_out;
            srvr_->system->time_out = 0;
        }
        if (srvr_->sec_id != nullptr) {
            usr_ = srvr_->sec_id->usr_time_out;
            srvr_->sec_id->usr_time_out = 0;
        }
    }
    void Restore() {
        if (srvr_->system != nullptr) srvr_->system->time_out = sys_;
        if (srvr_->sec_id != nullptr) srvr_->sec_id->usr_time_out = usr_;
    }
    ZabServer* srvr_;
    ZabDateType sys_ = 0;
    ZabDateType usr_ = 0;
};

}  // namespace

ZabCS ZabCSP_Version(ZabServer* srvr, int unified_login, int support) {
    if (ZabCSP_IsLocal(srvr)) return ZABCS_OKAY;
    ZabConnectInfo& ci = srvr->con_info;
    const ZabConnectFlags1 kept1 = ci.flags1 & ~kLevelBits1;
    const ZabConnectFlags2 kept2 = ci.flags2 & ~kLevelBits2;
    ci.flags1 = 0;
    ci.flags2 = 0;

    const char* env = std::getenv(ZABCSP_SKIP_VERSION_ENV);
    const bool skip_newest = env != nullptr && *env != '\0' && std::strtol(env, nullptr, 10) != 0;
    const bool skip_middle = env != nullptr && !skip_newest;

    const Level* agreed = nullptr;
    ZabCS rc = ZABCS_VERSION;
    auto ask = [&](ZabXPortVersion v) {
        if (rc != ZABCS_VERSION) return;
        rc = ZabXPORT_ClientVersion(srvr, v);
        if (rc == ZABCS_OKAY) {
            for (const Level& l : kLevels) {
                if (l.version == v) agreed = &l;
            }
        }
    };
    if (!skip_newest) {
        ask(2219);
        ask(2210);
    }
    if (rc == ZABCS_VERSION && (srvr->clnt_flags & ZAB_CLNT_FLAGS_STOP_AT_2210) == 0) {
        if (!skip_middle) {
            ask(22014);
            ask(2209);
            ask(2208);
        }
        if (rc == ZABCS_VERSION && support == 0) {
            if (!skip_middle) ask(2207);
            if (rc == ZABCS_VERSION && unified_login == 0) {
                ask(2114);
                ask(210);
            }
        }
    }
    // A cancel raised while the levels were asked for stays raised.
    const ZabConnectFlags1 cancelled = ci.flags1 & ZAB_FLAGS1_CANCELLED;
    ci.flags1 = kept1 | cancelled | (agreed != nullptr ? agreed->flags1 : 0);
    ci.flags2 = kept2 | (agreed != nullptr ? agreed->flags2 : 0);
    return rc;
}

ZabCS ZabCSP_CreateSecIds(ZabServer* srvr, ZabId uid, char** ids_ptr) {
    *ids_ptr = nullptr;
    try {
        // Grows as needed: a user may belong to any number of groups.
        std::string ids = "IN (" + std::to_string(uid);
        const std::string uids = std::to_string(uid);
        ZabGroup group{};
        ZabCS rc = ZabDB_GroupQuery(srvr, nullptr, uids.c_str(), uid, &group);
        while (rc == ZABCS_OKAY) {
            ids += ',';
            ids += std::to_string(group.gid);
            group = ZabGroup{};
            rc = ZabDB_GroupQueryNext(srvr, &group);
        }
        if (rc != ZABCS_NOT_EXIST) return rc;
        ids += ')';
        char* out = static_cast<char*>(std::malloc(ids.size() + 1));
        if (out == nullptr) return ZABCS_MEMORY;
        std::memcpy(out, ids.c_str(), ids.size() + 1);
        *ids_ptr = out;
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabCS_ServerLogin(ZabServer* srvr, const char* userid, const char* passwd, ZabUser* user) {
    if (userid == nullptr) userid = "";
    if (passwd == nullptr) passwd = "";
    const bool unified = t_unified == srvr;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (ZabCSP_IsLocal(srvr)) {
        rc = LocalLogin(srvr, userid, passwd, user, unified);
    } else if (!FitsField(userid) || !FitsField(passwd)) {
        rc = ZABCS_PERMISSIONS;
    } else {
        std::memset(srvr->msg_info.userid, 0, sizeof srvr->msg_info.userid);
        std::memcpy(srvr->msg_info.userid, userid, std::strlen(userid));
        rc = ZabCSP_Version(srvr, 0, 0);
        if (rc == ZABCS_OKAY) {
            ZabUser own{};
            rc = ZabXPORT_ClientLogin(srvr, userid, passwd, user != nullptr ? user : &own);
            if (user != nullptr) explicit_bzero(user->passwd, sizeof user->passwd);
        }
    }
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_ServerUnifiedLogin(ZabServer* srvr, ZabUser* user) {
    char name[kIdSize] = {};
    if (ZabOS_GetUserName(name, sizeof name) != 0 || name[0] == '\0') return ZABCS_PERMISSIONS;
    char actual[kIdSize] = {};
    ZabCS rc = ZabCSP_ServerUnifiedLogin(srvr, name, actual, nullptr, nullptr);
    if (rc != ZABCS_OKAY) return rc;
    if (user == nullptr) return ZABCS_OKAY;
    Flags1(srvr) |= ZAB_FLAGS1_UNIFIED_LOGIN;
    ZabServer* const outer = t_unified;
    t_unified = srvr;
    rc = ZabCS_ServerLogin(srvr, actual, nullptr, user);
    t_unified = outer;
    Flags1(srvr) &= ~ZAB_FLAGS1_UNIFIED_LOGIN;
    return rc;
}

int ZabCSP_ServerUnifiedLoginClient(ZabServer* srvr, const char* inbuf, uint32_t inbuf_size, char** outbuf,
                                    uint32_t* outbuf_size, int* done) {
    void* out = nullptr;
    const int rc = ZabSECURITY_Client(static_cast<ZabSecurityHandle>(srvr->pri_cb), inbuf, inbuf_size, &out,
                                      outbuf_size, done);
    *outbuf = static_cast<char*>(out);
    return rc;
}

ZabCS ZabCSP_ServerUnifiedLogin(ZabServer* srvr, const char* userid, char* actual_userid,
                                ZabServerUnifiedLoginRecvFunc recv_func,
                                ZabServerUnifiedLoginSendFunc send_func) {
    // Bounds the exchange with a peer that never finishes.
    constexpr int kMaxSteps = 64;
    std::memset(actual_userid, 0, kIdSize);
    if (userid != nullptr) std::strncpy(actual_userid, userid, kIdSize - 1);
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    ZabSecurityHandle hndl = nullptr;
    if (ZabSECURITY_Init(&hndl) != 0) return ZabCS_Shutdown(srvr, ZABCS_FAILED);
    if (!ZabCSP_IsLocal(srvr)) {
        rc = ZabCSP_Version(srvr, 1, 0);
        if (rc == ZABCS_VERSION) rc = ZABCS_PERMISSIONS;
        if (rc == ZABCS_OKAY) {
            void* const saved = srvr->pri_cb;
            srvr->pri_cb = hndl;
            rc = ZabXPORT_ClientUnifiedLogin(srvr, actual_userid, actual_userid,
                                             ZabCSP_ServerUnifiedLoginClient);
            srvr->pri_cb = saved;
        }
    } else if (recv_func == nullptr || send_func == nullptr || send_func(srvr->pri_cb, nullptr, 0) != 0) {
        rc = ZABCS_FAILED;
    } else {
        rc = ZABCS_FAILED;
        for (int step = 0; step < kMaxSteps; ++step) {
            void* token = nullptr;
            uint32_t size = 0;
            if (recv_func(srvr->pri_cb, &token, &size) != 0) {
                std::free(token);
                break;
            }
            void* out = nullptr;
            uint32_t out_size = 0;
            int done = 0;
            const int failed = ZabSECURITY_Server(hndl, token, size, &out, &out_size, &done);
            std::free(token);
            if (failed != 0 || done != 0) {
                std::free(out);
                if (failed == 0) rc = ZABCS_OKAY;
                break;
            }
            const int sent = send_func(srvr->pri_cb, out, out_size);
            std::free(out);
            if (sent != 0) break;
        }
    }
    ZabSECURITY_Term(hndl);
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_ServerSupport(ZabServer* srvr) {
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        rc = ZabCSP_Version(srvr, 0, 1);
        if (rc != ZABCS_OKAY) {
            srvr->support = 0;
        } else {
            rc = ZabXPORT_ClientNoBody(srvr, XPORT_SERVER_SUPPORT);
        }
    }
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_ServerLogoff(ZabServer* srvr) {
    const ZabConnectFlags1 kept = Flags1(srvr);
    const bool timed_out = (kept & ZAB_FLAGS1_TIMED_OUT) != 0;
    Flags1(srvr) &= ~ZAB_FLAGS1_TIMED_OUT;
    Limits limits(srvr);
    ZabCS rc = ZabCS_Startup(srvr);
    if (timed_out) Flags1(srvr) |= ZAB_FLAGS1_TIMED_OUT;
    limits.Restore();
    if (rc != ZABCS_OKAY) return rc;

    const bool forced = (Flags1(srvr) & ZAB_FLAGS1_DISCONNECT) == 0;
    Flags1(srvr) |= ZAB_FLAGS1_DISCONNECT;
    if (ZabCSP_IsLocal(srvr)) {
        if ((kept & ZAB_FLAGS1_NO_LOGOFF_MSG) == 0) {
            ZabCS_Msg(srvr, timed_out ? kRowLogoffTimeout : kRowLogoff, 'S', kModule, 'I', __LINE__, 'V');
        }
    } else {
        rc = ZabXPORT_ClientNoBody(srvr, XPORT_SERVER_LOGOFF);
    }
    FreeSecId(srvr->sec_id);
    srvr->sec_id = nullptr;
    rc = ZabCS_Shutdown(srvr, rc);
    if ((Flags1(srvr) & ZAB_FLAGS1_SERVER_SESSION) == 0) {
        ZabCS_SystemFree(srvr->system);
        srvr->system = nullptr;
    }
    if (forced) Flags1(srvr) &= ~ZAB_FLAGS1_DISCONNECT;
    Flags1(srvr) &= ~ZAB_FLAGS1_TIMED_OUT;
    return rc;
}

ZabCS ZabCS_ServerDisconnect(ZabServer* srvr) {
    const bool timed_out = (Flags1(srvr) & ZAB_FLAGS1_TIMED_OUT) != 0;
    Flags1(srvr) &= ~ZAB_FLAGS1_TIMED_OUT;
    Limits limits(srvr);
    ZabCS rc = ZabCS_Startup(srvr);
    limits.Restore();
    if (rc == ZABCS_OKAY) {
        const bool forced = (Flags1(srvr) & ZAB_FLAGS1_DISCONNECT) == 0;
        Flags1(srvr) |= ZAB_FLAGS1_DISCONNECT;
        if (!ZabCSP_IsLocal(srvr) && srvr->con_info.u.net.pri_clnt != nullptr) {
            rc = ZabXPORT_ClientNoBody(srvr, XPORT_SERVER_DISCONNECT);
        }
        rc = ZabCS_Shutdown(srvr, rc);
        if (forced) Flags1(srvr) &= ~ZAB_FLAGS1_DISCONNECT;
    }
    if (timed_out) Flags1(srvr) |= ZAB_FLAGS1_TIMED_OUT;
    return rc;
}
