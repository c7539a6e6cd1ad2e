// Binding a communication module to a connection: the library named in the connection information,
// or the built-in socket module when no name is given.
#include "kelcom.h"

#include "kelos.h"

namespace {

// Reduces a function pointer of whatever type to void*, the one form in which ZabOS_GetProcAddress
// takes the built-in counterpart of an entry.
template <class Fp>
void* Untyped(Fp f) {
    return reinterpret_cast<void*>(f);
}

// Fills an empty slot from the library's entry of that name (the built-in function for the
// built-in module); false when it stays empty.
template <class Fp>
bool FillSlot(ZabLLibHandle lib, const char* entry, Fp& slot, Fp builtin) {
    // A slot the module's own ZabCOM_GetFuncs has filled is kept; the lookup by name serves only
    // the gaps.
    if (slot == nullptr) slot = reinterpret_cast<Fp>(ZabOS_GetProcAddress(lib, entry, Untyped(builtin)));
    return slot != nullptr;
}

// Requires all fifteen entries. The &= does not short-circuit, so a missing entry still lets the
// later slots be filled.
bool FillSlots(ZabLLibHandle lib, ZabComFuncs* t) {
    bool ok = true;
    ok &= FillSlot(lib, "ZabCOM_ClientConnect", t->clnt_connect, ZabCOM_ClientConnect);
    ok &= FillSlot(lib, "ZabCOM_ClientDisconnect", t->clnt_disconnect, ZabCOM_ClientDisconnect);
    ok &= FillSlot(lib, "ZabCOM_ServerInit", t->srvr_init, ZabCOM_ServerInit);
    ok &= FillSlot(lib, "ZabCOM_ServerTerm", t->srvr_term, ZabCOM_ServerTerm);
    ok &= FillSlot(lib, "ZabCOM_ServerConnect", t->srvr_connect, ZabCOM_ServerConnect);
    ok &= FillSlot(lib, "ZabCOM_ServerDisconnect", t->srvr_disconnect, ZabCOM_ServerDisconnect);
    ok &= FillSlot(lib, "ZabCOM_Recv", t->recv, ZabCOM_Recv);
    ok &= FillSlot(lib, "ZabCOM_Send", t->send, ZabCOM_Send);
    ok &= FillSlot(lib, "ZabCOM_Cancel", t->cancel, ZabCOM_Cancel);
    ok &= FillSlot(lib, "ZabCOM_Flags", t->flags, ZabCOM_Flags);
    ok &= FillSlot(lib, "ZabCOM_Info", t->info, ZabCOM_Info);
    ok &= FillSlot(lib, "ZabCOM_Version", t->version, ZabCOM_Version);
    ok &= FillSlot(lib, "ZabCOM_Init", t->init, ZabCOM_Init);
    ok &= FillSlot(lib, "ZabCOM_Term", t->term, ZabCOM_Term);
    ok &= FillSlot(lib, "ZabCOM_HostInfo", t->host_info, ZabCOM_HostInfo);
    return ok;
}

}  // namespace

// Loads the module, lets its ZabCOM_GetFuncs fill the table, looks up the gaps by name and then
// checks the version. Each failure after loading releases the library again, and the caller gets
// ZABCS_DLL.
ZabCS ZabXPORTP_InitFunc(ZabConnectInfo* info, ZabComFuncs* funcs, int /*server*/) {
    if (funcs == nullptr) return ZABCS_DLL;
    *funcs = ZabComFuncs{};
    if (info == nullptr) return ZABCS_DLL;
    // Points at the name field inside info rather than at the text, so that a default can be
    // written back into the record.
    char** name = nullptr;
    switch (info->type) {
        case ZAB_CONNECT_TYPE_LOCAL:
            name = &info->u.local.net.dll_name;
            break;
        case ZAB_CONNECT_TYPE_TCPIP:
        case ZAB_CONNECT_TYPE_IPXSPX:
            name = &info->u.net.dll_name;
            break;
        default:
            return ZABCS_DLL;
    }
    // The replacement name lives in the record's own buffer, so the pointer stored in info is
    // valid only as long as info itself.
    if (*name == nullptr) {
        info->dll_name_buf[0] = '\0';
        *name = info->dll_name_buf;
    }

    ZabLLibHandle lib = ZabOS_LoadLibrary(*name);
    if (lib == nullptr) return ZABCS_DLL;
    auto get_funcs = reinterpret_cast<ZabComGetFuncs>(
        ZabOS_GetProcAddress(lib, "ZabCOM_GetFuncs", Untyped(ZabCOM_GetFuncs)));
    if (get_funcs == nullptr) {
        ZabOS_FreeLibrary(lib);
        return ZABCS_DLL;
    }
    get_funcs(funcs);
    funcs->pri = nullptr;

    // The order matters: version() may be called only once FillSlots has shown that its slot is
    // not null.
    if (!FillSlots(lib, funcs) || funcs->version() != ZABCOM_VERSION) {
        *funcs = ZabComFuncs{};
        ZabOS_FreeLibrary(lib);
        return ZABCS_DLL;
    }
    // Keeps the library handle for ZabXPORTP_TermFunc, which must release it after the last call
    // through the table.
    funcs->pri = lib;
    return ZABCS_OKAY;
}

void ZabXPORTP_TermFunc(ZabComFuncs* funcs) {
    if (funcs == nullptr) return;
    ZabOS_FreeLibrary(funcs->pri);
    funcs->pri = nullptr;
}

// Binds the module for a single call. The library is released only after host_info has returned,
// since that function's code may lie in it.
ZabCS ZabXPORT_HostInfo(ZabConnectInfo* con_info, char* name, char* name_addr) {
    ZabComFuncs funcs;
    const ZabCS rc = ZabXPORTP_InitFunc(con_info, &funcs, 0);
    if (rc != ZABCS_OKAY) return rc;
    const ZabCS host_rc = funcs.host_info(con_info, name, name_addr);
    ZabXPORTP_TermFunc(&funcs);
    return host_rc;
}
