// Helpers of the operating-system tests (the shared temporary directory and environment guard).
#ifndef KELOS_TESTDIR_H
#define KELOS_TESTDIR_H

#include "kel_testutil.h"

using kel_test::ScopedEnv;
using kel_test::TempDir;

#endif
