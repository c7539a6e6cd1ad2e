// Connection profile: the connection information of a server handle, read from the instance's
// section of the instance configuration, and the storage-set hook built on it.
#include "kelpriv.h"
#include "kelprivp.h"

#include "kelcfg.h"
#include "kelos.h"
#include "kelprof.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// The server message logger lives in the request layer, above this one; when it is linked in, the
// failure of a server's start-up goes through it, else to standard error.
extern "C" ZabCS ZabCS_Msg(ZabServer* srvr, int row, int type, ...) __attribute__((weak));

namespace {

// Values are read into buffers of this size (2048 characters and a NUL).
constexpr size_t kValueSize = 2049;

// Row of "Unable to initialize server environment.  rc=%1$s".
constexpr int kMsgRowServerEnv = 126;

// Protocol levels offered on every connection; the version negotiation narrows them.
constexpr ZabConnectFlags1 kFlags1Levels =
    ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
constexpr ZabConnectFlags2 kFlags2Levels =
    ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;

constexpr const char* kArchive = "ARCHIVE";

struct FreeText {
    void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// Reads the keys of one instance section out of the configuration text.
class Section {
  public:
    Section(const char* cfg, const char* instance) : cfg_(cfg), name_(std::string("@SRV@_") + instance) {}

    // The value of key, or def when the key is missing.
    std::string Get(const char* key, const char* def) const {
        char value[kValueSize];
        ZabPROF_BufferGetPrivateProfileString(name_.c_str(), key, def, value, sizeof value, cfg_);
        return value;
    }

    // A decimal number (sign allowed); false for any other text.
    bool Number(const char* key, const char* def, long& out) const {
        const std::string text = Get(key, def);
        if (text.empty()) return false;
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(text.c_str(), &end, 10);
        if (errno != 0 || end == text.c_str() || *end != '\0') return false;
        out = v;
        return true;
    }

  private:
    const char* cfg_;
    std::string name_;
};

// Reads a switch and sets bit in word when the value is zero (when_zero) or nonzero.
template <class Word>
bool Switch(const Section& sec, const char* key, const char* def, bool when_zero, Word bit, Word& word) {
    long v = 0;
    if (!sec.Number(key, def, v)) return false;
    if ((v == 0) == when_zero) word |= bit;
    return true;
}

bool Port(const Section& sec, uint16_t& port) {
    long v = 0;
    if (!sec.Number("PORT", "0", v) || v < 0 || v > 0xFFFF) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

void ReportServerEnv(int rc) {
    if (ZabCS_Msg != nullptr) {
        ZabCS_Msg(nullptr, kMsgRowServerEnv, 'I', static_cast<int>(rc), 'S', "kelpriv", 'I',
                  static_cast<int>(__LINE__), 'V');
    } else {
        std::fprintf(stderr, "Unable to initialize server environment.  rc=%d\n", rc);
    }
}

// The remote part: host, built-in module, no connection yet, the port.
ZabCS FillNetwork(const Section& sec, const char* instance, uint16_t kept_port, ZabConnectInfo* ci) {
    ZabConnectNetwork& net = ci->u.net;
    std::string host = sec.Get("HOST", instance);
    if (std::strcmp(instance, kArchive) == 0 && host == kArchive) host = "localhost";
    // A name cut to the field would reach some other host.
    if (host.size() >= sizeof net.hostname) return ZABCS_FAILED;
    uint16_t port = 0;
    if (kept_port == 0 && !Port(sec, port)) return ZABCS_FAILED;
    std::memcpy(net.hostname, host.c_str(), host.size() + 1);
    net.dll_name = nullptr;
    net.active = 0;
    net.pri_clnt = nullptr;
    net.cancel_mutex = nullptr;
    net.init = 0;
    const uint16_t value = kept_port != 0 ? kept_port : port;
    if (ci->type == ZAB_CONNECT_TYPE_TCPIP) {
        net.u.tcpip.port = value;
    } else {
        net.u.ipx.port = value;
    }
    return ZABCS_OKAY;
}

// The local part: instance, configuration text, server switches and the network-server record.
ZabCS FillLocal(const Section& sec, const char* instance, long protocol, Text& cfg, ZabConnectInfo* ci) {
    ZabConnectLocal& local = ci->u.local;
    const std::string yb = sec.Get("SRVR_INSTANCE", instance);
    ZabConnectFlags1 f1 = 0;
    ZabConnectFlags2 f2 = 0;
    if (!Switch(sec, "SRVR_FLAGS_DISCONNECT", "1", false, ZAB_FLAGS1_SRVR_DISCONNECT, f1) ||
        !Switch(sec, "SRVR_FLAGS_SECURITY_EXIT", "0", false, ZAB_FLAGS1_SECURITY_EXIT, f1) ||
        !Switch(sec, "SRVR_FLAGS_COM_DEBUG", "0", false, ZAB_FLAGS1_COM_DEBUG, f1) ||
        !Switch(sec, "SRVR_FLAGS_ALLOW_UNIFIED_MULV", "0", false, ZAB_FLAGS2_UNIFIED_MULV, f2))
        return ZABCS_FAILED;
    const long net_type = protocol == ZAB_CONNECT_TYPE_LOCAL ? ZAB_CONNECT_TYPE_TCPIP : protocol;
    uint16_t port = 0;
    if (net_type != ZAB_CONNECT_TYPE_TCPIP && net_type != ZAB_CONNECT_TYPE_IPXSPX) return ZABCS_FAILED;
    if (!Port(sec, port)) return ZABCS_FAILED;

    Text name;
    if (ZabOS_stricmp(yb.c_str(), kArchive) != 0) {
        name.reset(strdup(yb.c_str()));
        if (!name) return ZABCS_MEMORY;
    }
    ci->flags1 |= f1;
    ci->flags2 |= f2;
    if (name) local.yb_name = name.release();
    local.yb_cfg = cfg.release();  // kept by the handle now
    local.net.type = static_cast<uint16_t>(net_type);
    if (net_type == ZAB_CONNECT_TYPE_TCPIP) {
        local.net.u.tcpip.port = port;
    } else {
        local.net.u.ipx.port = port;
    }
    return ZABCS_OKAY;
}

}  // namespace

ZabCS ZabPRIVP_GetServerConnectionInfo(const char* name, int server, ZabConnectInfo* con_info,
                                       ZabPRIVP_InitEnvFunc init_env) {
    if (con_info == nullptr || init_env == nullptr) return ZABCS_FAILED;
    const char* instance = name != nullptr && *name != '\0' ? name : kArchive;
    uint16_t kept_port = 0;
    if (con_info->type == ZAB_CONNECT_TYPE_TCPIP) kept_port = con_info->u.net.u.tcpip.port;
    if (con_info->type == ZAB_CONNECT_TYPE_IPXSPX) kept_port = con_info->u.net.u.ipx.port;

    char* raw = nullptr;
    const int env_rc = init_env(name, &raw);
    Text cfg(env_rc == 0 ? raw : nullptr);
    if (env_rc != 0) {
        std::free(raw);
        if (server != 0) {
            ReportServerEnv(env_rc);
            return ZABCS_FAILED;
        }
        // A client without configuration takes every default.
    }
    const Section sec(cfg.get(), instance);

    long protocol = 0;
    if (!sec.Number("PROTOCOL", "0", protocol)) return ZABCS_FAILED;
    if (protocol == 0) protocol = ZAB_CONNECT_TYPE_TCPIP;
    con_info->flags1 |= kFlags1Levels;
    con_info->flags2 |= kFlags2Levels;

    if (server != 0) {
        con_info->type = ZAB_CONNECT_TYPE_LOCAL;
    } else {
        if (protocol < 0 || protocol > 0xFFFF) return ZABCS_FAILED;
        ZabConnectFlags1 f1 = 0;
        if (!Switch(sec, "COMPRESS", "1", true, ZAB_FLAGS1_NO_DATA_COMPRESS, f1) ||
            !Switch(sec, "COMPRESS_MISC", "1", true, ZAB_FLAGS1_NO_RECORD_COMPRESS, f1) ||
            !Switch(sec, "DISCONNECT", "0", false, ZAB_FLAGS1_DISCONNECT, f1))
            return ZABCS_FAILED;
        con_info->flags1 |= f1;
        con_info->type = static_cast<ZabConnectType>(protocol);
    }

    if (con_info->type == ZAB_CONNECT_TYPE_LOCAL) return FillLocal(sec, instance, protocol, cfg, con_info);
    if (con_info->type != ZAB_CONNECT_TYPE_TCPIP && con_info->type != ZAB_CONNECT_TYPE_IPXSPX)
        return ZABCS_FAILED;
    return FillNetwork(sec, instance, kept_port, con_info);
}

ZabCS ZabPRIV_GetServerConnectionInfo(const char* name, int server, ZabConnectInfo* con_info) {
    try {
        return ZabPRIVP_GetServerConnectionInfo(name, server, con_info, ZabCFG_InitEnvironment);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabServer* ZabPRIV_SSetGetInfoFunc(void* pri, const char* name, ZabConnectInfo* con_info) {
    auto* srvr = static_cast<ZabServer*>(pri);
    if (srvr != nullptr && name != nullptr && std::strncmp(srvr->name, name, sizeof srvr->name) == 0)
        return srvr;
    ZabPRIV_GetServerConnectionInfo(name, 0, con_info);
    return nullptr;
}

ZabServer* ZabPRIV_SSetGetInfoFunc2(void* /*pri*/, const char* name, ZabConnectInfo* con_info) {
    ZabPRIV_GetServerConnectionInfo(name, 0, con_info);
    return nullptr;
}
