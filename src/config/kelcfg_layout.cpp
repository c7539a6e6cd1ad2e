// Installation layout: the directories below the build's installation root and the paths of the
// installation's tools, exit libraries and instance file.
#include "kelcfg.h"
#include "kelcfgp.h"

#include <kelbuild.h>

#include <cstring>
#include <new>

namespace {

// Builds paths as plain text from the installation root fixed at build time, without looking at
// the file system. The public getters start from KelYBP_ExecDir, KelYBP_DirPath cuts that to the
// base and appends a subdirectory, and KelYBP_CopyOut moves the result into the caller's buffer.
// Directories below the base end in '/', so a file name can be appended directly. Running out of
// memory while a path is built gives the caller an empty text and 0, the same answer as for a path
// that does not fit.
struct CommandRow {
    KelYBP_Dir dir;
    const char* file;
};

// Indexed by KelYBCommand.
constexpr CommandRow kCommands[] = {
    {KelYBP_Dir::kBin, "keljorv"},   {KelYBP_Dir::kBin, "keladmin"},  {KelYBP_Dir::kConfig, "kel.ini"},
    {KelYBP_Dir::kBin, "kelload"},   {KelYBP_Dir::kBin, "kellog"},    {KelYBP_Dir::kBin, "kelpdoci"},
    {KelYBP_Dir::kBin, "kelpprnt"},  {KelYBP_Dir::kBin, "kelprt"},    {KelYBP_Dir::kExit, "kelufax"},
    {KelYBP_Dir::kExit, "kelusdoc"}, {KelYBP_Dir::kExit, "kelusec"},  {KelYBP_Dir::kExit, "kelusmxc"},
    {KelYBP_Dir::kExit, "kelutbl"},  {KelYBP_Dir::kExit, "kelusxct"}, {KelYBP_Dir::kBin, "kelview"},
    {KelYBP_Dir::kBin, "kelxenos"},
};

// The executables directory without its last component: cut after its second-to-last '/'.
std::string BaseOf(std::string_view exec_dir) {
    std::string_view dir = exec_dir;
    if (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    // With the closing '/' gone, this finds the one before the last component: "/a/bin/" becomes
    // "/a/bin", the '/' is at index 2, and "/a/" is returned. "bin/" has no other '/' and gives
    // "".
    size_t slash = dir.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash + 1));
}

// Writes a directory of this installation into the caller's buffer.
int WriteDir(KelYBP_Dir dir, char* path, size_t path_len) {
    try {
        return KelYBP_CopyOut(KelYBP_DirPath(KelYBP_ExecDir(), dir), path, path_len);
    } catch (const std::bad_alloc&) {
        return KelYBP_CopyOut("", path, path_len);
    }
}

}  // namespace

std::string KelYBP_ExecDir() {
    // Joined without a separator, so the root must end in '/': "/a/" gives "/a/bin/".
    return std::string(KEL_INSTALL_ROOT) + "bin/";
}

std::string KelYBP_DirPath(std::string_view exec_dir, KelYBP_Dir dir) {
    // Nested directories are built from their parent's case: for "/a/bin/", kExit takes kBin's
    // "/a/bin/" and adds "exits/". Only kExec returns exec_dir unchanged; kBin is rebuilt from the
    // base.
    switch (dir) {
        case KelYBP_Dir::kExec:
            return std::string(exec_dir);
        case KelYBP_Dir::kBase:
            return BaseOf(exec_dir);
        case KelYBP_Dir::kBin:
            return BaseOf(exec_dir) + "bin/";
        case KelYBP_Dir::kBinSrvr:
            return KelYBP_DirPath(exec_dir, KelYBP_Dir::kBin) + "srvr/";
        case KelYBP_Dir::kClient:
            return BaseOf(exec_dir) + "client/";
        case KelYBP_Dir::kConfig:
            return BaseOf(exec_dir) + "config/";
        case KelYBP_Dir::kExit:
            return KelYBP_DirPath(exec_dir, KelYBP_Dir::kBin) + "exits/";
        case KelYBP_Dir::kFont:
            return BaseOf(exec_dir) + "font/";
        case KelYBP_Dir::kFontMaps:
            return KelYBP_DirPath(exec_dir, KelYBP_Dir::kFont) + "maps/";
        case KelYBP_Dir::kLocale:
            return BaseOf(exec_dir) + "locale/";
        case KelYBP_Dir::kNull:
            return "/dev/null";
    }
    // Reached only by a value outside the enumerators.
    return std::string();
}

std::string KelYBP_CommandPath(std::string_view exec_dir, int cmd) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (cmd < 0 || static_cast<size_t>(cmd) >= std::size(kCommands)) return std::string();
    const CommandRow& row = kCommands[cmd];
    return KelYBP_DirPath(exec_dir, row.dir) + row.file;
}

int KelYBP_CopyOut(std::string_view path, char* buf, size_t buf_len) {
    if (buf == nullptr || buf_len == 0) return 0;
    // The NUL needs a byte too: the 7 characters of "/a/bin/" need a buf_len of at least 8.
    if (path.size() >= buf_len) {
        // A cut path would name another file: give none.
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, path.data(), path.size());
    buf[path.size()] = '\0';
    // An empty path also returns 0, so 0 means that no path was given.
    return static_cast<int>(path.size());
}

int KelYB_GetCommandPath(KelYBCommand cmd, char* path, size_t path_len) {
    try {
        return KelYBP_CopyOut(KelYBP_CommandPath(KelYBP_ExecDir(), static_cast<int>(cmd)), path, path_len);
    } catch (const std::bad_alloc&) {
        return KelYBP_CopyOut("", path, path_len);
    }
}

int KelYB_GetExecDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kExec, path, path_len);
}
int KelYB_GetBaseDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kBase, path, path_len);
}
int KelYB_GetBinDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kBin, path, path_len);
}
int KelYB_GetBinSrvrDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kBinSrvr, path, path_len);
}
int KelYB_GetClientDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kClient, path, path_len);
}
int KelYB_GetConfigDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kConfig, path, path_len);
}
int KelYB_GetExitDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kExit, path, path_len);
}
int KelYB_GetFontDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kFont, path, path_len);
}
int KelYB_GetFontMapsDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kFontMaps, path, path_len);
}
int KelYB_GetLocaleDir(char* path, size_t path_len) {
    return WriteDir(KelYBP_Dir::kLocale, path, path_len);
}
int KelYB_GetNullDir(char* path, size_t path_len) {
    // The device path has no closing '/', so no file name can be appended to it.
    return WriteDir(KelYBP_Dir::kNull, path, path_len);
}
