// Shared libraries: load by name, look up entry points, fall back to built-in code when no
// library was named.
#include "kelos.h"

#include <dlfcn.h>

#include <cstdio>
#include <new>

struct ZabLLibHandlePri {
    void* h_dl = nullptr;  // the loader's handle; null for a handle made from an empty name
};

ZabLLibHandle ZabOS_LoadLibrary(const char* lib_name) {
    auto* handle = new (std::nothrow) ZabLLibHandlePri;
    if (handle == nullptr) return nullptr;
    if (lib_name == nullptr || *lib_name == '\0') return handle;
    handle->h_dl = dlopen(lib_name, RTLD_LAZY);
    if (handle->h_dl == nullptr) {
        // dlerror holds one pending text at a time; report until none is left.
        for (const char* err = dlerror(); err != nullptr; err = dlerror()) std::fprintf(stderr, "%s\n", err);
        delete handle;
        return nullptr;
    }
    return handle;
}

void* ZabOS_GetProcAddress(ZabLLibHandle handle, const char* func_name, void* def_func) {
    if (handle == nullptr) return nullptr;
    if (handle->h_dl == nullptr) return def_func;  // no library named: the built-in code, whatever the name
    if (func_name == nullptr) return nullptr;
    return dlsym(handle->h_dl, func_name);
}

void ZabOS_FreeLibrary(ZabLLibHandle handle) {
    if (handle == nullptr) return;
    if (handle->h_dl != nullptr) dlclose(handle->h_dl);
    delete handle;
}
