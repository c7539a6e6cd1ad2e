// Recording fakes of the client request engine, the local database, the storage manager and the
// request steps the logger reaches, swapped into the request layer's table of entry points for the
// life of one test.
#ifndef KELCS_FAKES_H
#define KELCS_FAKES_H

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/cs/kelcsp.h"

namespace kelcs_fakes {

struct SysLogRequest {
    uint32_t num;
    int flds_num;
    std::vector<std::string> texts;  // each field's text ('S' str, else not_str)
    ZabDocHandle* hndl;
    int comp_type;
};

struct StoredDoc {
    std::string server;
    bool guard_set;  // the logger's guard bit was set on the server during the store
    int32_t time;
    std::string userid, severity, text, attach, acct;
    int16_t num;
    int32_t log_id;
    ZabCompressType comp_type, new_comp_type;
    bool has_hndl;
    ZabAnnType annot;
};

struct Record {
    int db_startup = 0, db_shutdown = 0, db_init = 0, db_term = 0, db_cancel_set = 0, db_cancel_clear = 0;
    int sm_startup = 0, sm_shutdown = 0, sm_cancel_set = 0, sm_cancel_clear = 0;
    int msg_init = 0, msg_term = 0, client_cancel = 0;
    std::vector<int> requests;          // codes sent through the client engine
    std::vector<SysLogRequest> syslog;  // their system-log requests
    std::vector<StoredDoc> docs;        // system-log documents stored
    int group_queries = 0;
    ZabCS db_startup_rc = ZABCS_OKAY, db_init_rc = ZABCS_OKAY, sm_startup_rc = ZABCS_OKAY;
    ZabCS client_rc = ZABCS_OKAY, doc_add_rc = ZABCS_OKAY;
    // Answers of the group walk: the group given to the first step (null: 11), then 11.
    const ZabApplGroup* group = nullptr;
    int groups_found = 1;
    // Run inside a remote request or a local database step, once.
    void (*during)(ZabServer*) = nullptr;
    bool real_msg = false;  // the frame starts the real logger instead of counting
};

inline Record& R() {
    static Record r;
    return r;
}

inline ZabCS ClientRequest(ZabServer* srvr, ZabXPortFunc func, ...) {
    R().requests.push_back(func);
    if (func == XPORT_SYSLOG_ADD) {
        va_list ap;
        va_start(ap, func);
        SysLogRequest req{};
        req.num = va_arg(ap, uint32_t);
        req.flds_num = va_arg(ap, int);
        ZabMsgField* flds = va_arg(ap, ZabMsgField*);
        req.hndl = va_arg(ap, ZabDocHandle*);
        req.comp_type = va_arg(ap, int);
        va_end(ap);
        for (int i = 0; i < req.flds_num; ++i) {
            req.texts.push_back(flds[i].type == 'S' ? (flds[i].str ? flds[i].str : "") : flds[i].not_str);
        }
        R().syslog.push_back(req);
    }
    if (auto f = R().during) {
        R().during = nullptr;
        f(srvr);
    }
    return R().client_rc;
}
inline ZabCS ClientCancel(ZabServer*) {
    ++R().client_cancel;
    return ZABCS_OKAY;
}
inline ZabCS DBStartup(ZabServer*) {
    ++R().db_startup;
    return R().db_startup_rc;
}
inline ZabCS DBShutdown(ZabServer*) {
    ++R().db_shutdown;
    return ZABCS_OKAY;
}
inline ZabCS DBInit(ZabServer*) {
    ++R().db_init;
    return R().db_init_rc;
}
inline ZabCS DBTerm(ZabServer* srvr, ZabCS rc) {
    ++R().db_term;
    (void)srvr;
    return rc;
}
inline void DBCancel(ZabServer*, int set) {
    ++(set ? R().db_cancel_set : R().db_cancel_clear);
}
inline ZabCS DBCodePage(ZabServer*, uint32_t* cp) {
    *cp = 0;
    return ZABCS_OKAY;
}
inline ZabCS SMStartup(ZabServer*) {
    ++R().sm_startup;
    return R().sm_startup_rc;
}
inline ZabCS SMShutdown(ZabServer*) {
    ++R().sm_shutdown;
    return ZABCS_OKAY;
}
inline void SMCancel(ZabServer*, int set) {
    ++(set ? R().sm_cancel_set : R().sm_cancel_clear);
}
inline ZabCS MsgInit(ZabServer* srvr, int force) {
    ++R().msg_init;
    return R().real_msg ? ZabMsg_Init(srvr, force) : ZABCS_OKAY;
}
inline ZabCS MsgTerm() {
    ++R().msg_term;
    return R().real_msg ? ZabMsg_Term() : ZABCS_OKAY;
}
inline ZabCS DocAdd(ZabServer* srvr, ZabApplGroup*, ZabStorageSet*, ZabField* flds, ZabDocHandle* hndl,
                    ZabCompressType comp_type, ZabCompressType new_comp_type, ZabDataStoreFunc) {
    StoredDoc d{};
    d.server = srvr->name;
    d.guard_set = (srvr->con_info.flags1 & ZAB_FLAGS1_MSG_GUARD1) != 0;
    d.time = flds[0].i;
    d.userid = flds[1].str;
    d.severity = flds[2].str;
    d.num = flds[3].n;
    d.text = flds[4].str;
    d.attach = flds[5].str;
    d.log_id = flds[6].i;
    d.acct = flds[7].str;
    d.comp_type = comp_type;
    d.new_comp_type = new_comp_type;
    d.has_hndl = hndl != nullptr;
    d.annot = hndl != nullptr ? hndl->annot : 0;
    R().docs.push_back(d);
    if (auto f = R().during) {
        R().during = nullptr;
        f(srvr);
    }
    return R().doc_add_rc;
}
// Copies the configured group into out (its arrays deep, so the layer may free them).
inline ZabCS ApplGroupQuery(ZabServer*, ZabId, const char*, const char* filter, ZabFid, int start, int, int,
                            int, int, ZabApplGroup* out) {
    ++R().group_queries;
    if (std::strcmp(filter, "= 'System Log'") != 0) return ZABCS_FAILED;
    const ZabApplGroup* g = R().group;
    if (g == nullptr || (!start && R().groups_found < 2)) return ZABCS_NOT_EXIST;
    *out = *g;
    out->flds = static_cast<ZabFieldFixedInfo*>(calloc(g->flds_num, sizeof(ZabFieldFixedInfo)));
    std::memcpy(out->flds, g->flds, g->flds_num * sizeof(ZabFieldFixedInfo));
    out->appls = static_cast<ZabAppl*>(calloc(g->appl_num, sizeof(ZabAppl)));
    for (ZabIndex i = 0; i < g->appl_num; ++i) {
        out->appls[i] = g->appls[i];
        out->appls[i].alias.str = g->appls[i].alias.str ? strdup(g->appls[i].alias.str) : nullptr;
    }
    return ZABCS_OKAY;
}

// Installs the fakes (clearing the record) and puts the production table back at the end.
class Scope {
  public:
    Scope() : saved_(ZabCSP_GetPorts()) {
        R() = Record{};
        ZabCSP_Ports& p = ZabCSP_GetPorts();
        p.client_request = ClientRequest;
        p.client_cancel = ClientCancel;
        p.db_startup = DBStartup;
        p.db_shutdown = DBShutdown;
        p.db_init = DBInit;
        p.db_term = DBTerm;
        p.db_cancel = DBCancel;
        p.db_get_code_page = DBCodePage;
        p.sm_startup = SMStartup;
        p.sm_shutdown = SMShutdown;
        p.sm_cancel = SMCancel;
        p.msg_init = MsgInit;
        p.msg_term = MsgTerm;
        p.doc_add = DocAdd;
        p.appl_grp_query = ApplGroupQuery;
    }
    ~Scope() { ZabCSP_GetPorts() = saved_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    ZabCSP_Ports saved_;
};

// A zeroed local server that keeps the ids in force.
inline ZabServer LocalServer(const char* name = "LOCAL") {
    ZabServer s{};
    std::snprintf(s.name, sizeof s.name, "%s", name);
    s.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    s.con_info.flags2 = ZAB_FLAGS2_KEEP_IDS;
    return s;
}

inline ZabServer RemoteServer(const char* name = "REMOTE") {
    ZabServer s{};
    std::snprintf(s.name, sizeof s.name, "%s", name);
    s.con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    return s;
}

}  // namespace kelcs_fakes

#endif  // KELCS_FAKES_H
