// Private to the installation layout and instance configuration and their tests: the same
// operations with the executables directory or the instance file given, so they can be checked
// against any layout.
#ifndef KELCFGP_H
#define KELCFGP_H

#include "kelcfg.h"

#include <stddef.h>

#include <string>
#include <string_view>

// The directories of the layout.
enum class KelYBP_Dir {
    kExec,
    kBase,
    kBin,
    kBinSrvr,
    kClient,
    kConfig,
    kExit,
    kFont,
    kFontMaps,
    kLocale,
    kNull
};

// The executables directory of this installation (the build's root + "bin/").
std::string KelYBP_ExecDir();
// Path of dir for an installation whose executables directory is exec_dir (ending in '/').
std::string KelYBP_DirPath(std::string_view exec_dir, KelYBP_Dir dir);
// Path of a tool or file for that installation; "" for a cmd outside 0 to 15.
std::string KelYBP_CommandPath(std::string_view exec_dir, int cmd);
// Copies path with a NUL into buf when it fits in buf_len bytes and returns its length; else writes
// "" (when buf_len > 0) and returns 0.
int KelYBP_CopyOut(std::string_view path, char* buf, size_t buf_len);

// The section name of an instance ("@SRV@_" and the name, or ARCHIVE).
std::string ZabCFGP_SectionName(const char* instance);
// ZabCFG_InitEnvironment reading the instance file ini_path.
int ZabCFGP_InitEnvironment(const char* instance, const std::string& ini_path, char** cfg);

#endif
