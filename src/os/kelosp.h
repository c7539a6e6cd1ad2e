// Private to the operating-system services and their tests.
#ifndef KELOSP_H
#define KELOSP_H

#include <stddef.h>

// Fills buf with n bytes from the kernel's random source; false when it fails.
bool ZabOSP_RandomBytes(void* buf, size_t n);

// Copies the process title last formatted by ZabOS_SetProcTitle into buf (cut to size - 1 bytes).
void ZabOSP_GetProcTitle(char* buf, size_t size);

#endif
