// Compiler probe, not linked into any program: message 9999 has no row, so this must not compile.
#include "kelmsgs.h"

unsigned probe_row = ZabMSGS_Row<9999>;
