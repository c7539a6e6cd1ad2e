// Helpers of the profile and configuration tests (the shared temporary directory and file helpers).
#ifndef KELPROF_TESTUTIL_H
#define KELPROF_TESTUTIL_H

#include "kel_testutil.h"

namespace kelprof_test {
using kel_test::ReadFile;
using kel_test::TempDir;
using kel_test::WriteFile;
}  // namespace kelprof_test

#endif
