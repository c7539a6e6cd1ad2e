// Private to the connection-profile reader and its tests: the reader with the configuration
// builder given, so tests can hand it a configuration text of their own.
#ifndef KELPRIVP_H
#define KELPRIVP_H

#include "kelcs.h"

// Builds the configuration text of an instance as ZabCFG_InitEnvironment does: 0 and a heap text
// in *cfg (freed by the reader), or an error number and a null *cfg.
using ZabPRIVP_InitEnvFunc = int (*)(const char* instance, char** cfg);

// ZabPRIV_GetServerConnectionInfo with init_env in place of ZabCFG_InitEnvironment.
ZabCS ZabPRIVP_GetServerConnectionInfo(const char* name, int server, ZabConnectInfo* con_info,
                                       ZabPRIVP_InitEnvFunc init_env);

#endif
