// Start-up of the transport benchmarks that convert texts: without the installation's conversion
// tables they cannot run, so they say why and exit instead of failing part-way.
#ifndef KELXPORT_BENCH_START_H
#define KELXPORT_BENCH_START_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "kelcfg.h"
#include "keliconv.h"
#include "kelxport.h"

namespace kelxportbench {

// Whether streams converting between code pages 819 and 13488 can be made here.
inline bool ConvertersReady() {
    ZabIconvStartupHandle startup = nullptr;
    if (ZabICONV_Startup(&startup, nullptr) != ZABICONV_OKAY) return false;
    ZabXDR* x = ZabXPORTP_XDRAllocate();
    const bool ok = x != nullptr && ZabXPORTP_XDRCreate(x, startup, 819, 13488) == 1;
    if (ok) ZabXPORTP_XDRDestroy(x, 819);
    ZabXPORTP_XDRFree(x);
    ZabICONV_Shutdown(startup);
    return ok;
}

// The benchmark program's main: checks the conversion tables, then runs what the command line asks.
inline int Main(int argc, char** argv) {
    if (!ConvertersReady()) {
        const char* dir = std::getenv("YBLOCPATH");
        char staged[1024] = "";
        if (dir == nullptr) {
            KelYB_GetLocaleDir(staged, sizeof staged);
            dir = staged;
        }
        std::fprintf(stderr,
                     "%s: cannot start: no code-page conversion tables in %s (configure the build with "
                     "-DKEL_STAGE=ON and build it whole, or point YBLOCPATH at staged tables)\n",
                     argv[0], dir);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kelxportbench

#endif
