// Compiled by the build's tests, never linked: a typed entry point of the client engine takes only
// its own callback type. Built as it stands, the call hands a group row function to the user query
// and must not compile; with KELXPORT_RIGHT_CALLBACK it hands the right one and compiles.
#include "kelxport.h"

static int OnGroupRow(void* pri_cb, ZabGroup* row) {
    (void)pri_cb;
    (void)row;
    return 0;
}

static int OnUserRow(void* pri_cb, ZabUser* row) {
    (void)pri_cb;
    (void)row;
    return 0;
}

ZabCS QueryUsers(ZabServer* srvr) {
#ifdef KELXPORT_RIGHT_CALLBACK
    (void)OnGroupRow;
    return ZabXPORT_ClientUserQuery(srvr, "NO%", "", 0, 0, OnUserRow);
#else
    (void)OnUserRow;
    return ZabXPORT_ClientUserQuery(srvr, "NO%", "", 0, 0, OnGroupRow);
#endif
}
