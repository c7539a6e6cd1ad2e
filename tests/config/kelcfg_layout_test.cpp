// Installation layout: directories and tool paths below the build's root and below the layout's
// reference root, and the bounds of the caller's buffer.
#include "kelcfg.h"
#include "kelcfgp.h"

#include <kelbuild.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using DirFn = int (*)(char*, size_t);

// One row serves both layout tests: fn is called for the build's own root and dir is passed to the
// function that takes the reference directory, with the same expected tail.
struct DirCase {
    const char* name;
    DirFn fn;
    KelYBP_Dir dir;
    const char* below_root;  // the path with the root cut off; null for an absolute path
    const char* absolute;
};

// The directories end in '/', so a file name can be appended directly. "exec" and "bin" share one
// path, and the base is the root itself, hence its empty tail.
const DirCase kDirCases[] = {
    {"exec", KelYB_GetExecDir, KelYBP_Dir::kExec, "bin/", nullptr},
    {"base", KelYB_GetBaseDir, KelYBP_Dir::kBase, "", nullptr},
    {"bin", KelYB_GetBinDir, KelYBP_Dir::kBin, "bin/", nullptr},
    {"bin srvr", KelYB_GetBinSrvrDir, KelYBP_Dir::kBinSrvr, "bin/srvr/", nullptr},
    {"client", KelYB_GetClientDir, KelYBP_Dir::kClient, "client/", nullptr},
    {"config", KelYB_GetConfigDir, KelYBP_Dir::kConfig, "config/", nullptr},
    {"exits", KelYB_GetExitDir, KelYBP_Dir::kExit, "bin/exits/", nullptr},
    {"font", KelYB_GetFontDir, KelYBP_Dir::kFont, "font/", nullptr},
    {"font maps", KelYB_GetFontMapsDir, KelYBP_Dir::kFontMaps, "font/maps/", nullptr},
    {"locale", KelYB_GetLocaleDir, KelYBP_Dir::kLocale, "locale/", nullptr},
    {"null device", KelYB_GetNullDir, KelYBP_Dir::kNull, nullptr, "/dev/null"},
};

// The root must end in '/', as nothing is put between the parts: "/opt/vellwick/" and "font/maps/"
// give "/opt/vellwick/font/maps/". An absolute row ignores the root.
std::string Expected(const DirCase& c, const std::string& root) {
    return c.below_root != nullptr ? root + c.below_root : std::string(c.absolute);
}

TEST(InstallLayout, DirectoriesBelowTheBuildRoot) {
    for (const DirCase& c : kDirCases) {
        SCOPED_TRACE(c.name);
        char path[4096];
        int n = c.fn(path, sizeof path);
        EXPECT_STREQ(path, Expected(c, KEL_INSTALL_ROOT).c_str());
        // The result is the length without the terminator.
        EXPECT_EQ(n, static_cast<int>(std::strlen(path)));
    }
}

TEST(InstallLayout, DirectoriesOfTheReferenceLayout) {
    for (const DirCase& c : kDirCases) {
        SCOPED_TRACE(c.name);
        // The function is given the executables directory, not the root, so it has to strip "bin/"
        // before it appends the tail.
        EXPECT_EQ(KelYBP_DirPath("/opt/vellwick/bin/", c.dir), Expected(c, "/opt/vellwick/"));
    }
    // The base is the executables directory cut after its second-to-last '/'.
    EXPECT_EQ(KelYBP_DirPath("/a/b/c/", KelYBP_Dir::kBase), "/a/b/");
    // The second-to-last '/' is the first character here, so the base shrinks to "/" and the
    // result is "/config/".
    EXPECT_EQ(KelYBP_DirPath("/bin/", KelYBP_Dir::kConfig), "/config/");
}

// Every path must begin with the 14 characters of "/opt/vellwick/", because the test skips that
// many to get the tail it expects below the build's root.
struct CommandCase {
    KelYBCommand cmd;
    const char* path;
};

const CommandCase kCommandCases[] = {
    {KELYB_KELJORV, "/opt/vellwick/bin/keljorv"},       {KELYB_KELADMIN, "/opt/vellwick/bin/keladmin"},
    {KELYB_KELINI_CFG, "/opt/vellwick/config/kel.ini"}, {KELYB_KELLOAD, "/opt/vellwick/bin/kelload"},
    {KELYB_KELLOG, "/opt/vellwick/bin/kellog"},         {KELYB_KELPDOCI, "/opt/vellwick/bin/kelpdoci"},
    {KELYB_KELPPRNT, "/opt/vellwick/bin/kelpprnt"},     {KELYB_KELPRT, "/opt/vellwick/bin/kelprt"},
    {KELYB_KELUFAX, "/opt/vellwick/bin/exits/kelufax"}, {KELYB_KELUSDOC, "/opt/vellwick/bin/exits/kelusdoc"},
    {KELYB_KELUSEC, "/opt/vellwick/bin/exits/kelusec"}, {KELYB_KELUSMXC, "/opt/vellwick/bin/exits/kelusmxc"},
    {KELYB_KELUTBL, "/opt/vellwick/bin/exits/kelutbl"}, {KELYB_KELUSXCT, "/opt/vellwick/bin/exits/kelusxct"},
    {KELYB_KELVIEW, "/opt/vellwick/bin/kelview"},       {KELYB_KELXENOS, "/opt/vellwick/bin/kelxenos"},
};

TEST(InstallLayout, CommandPaths) {
    // A command added to the table changes this count, and the value 16 in the list of bad
    // commands below has to move with it.
    static_assert(std::size(kCommandCases) == 16);
    for (const CommandCase& c : kCommandCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(KelYBP_CommandPath("/opt/vellwick/bin/", c.cmd), c.path);
        // The build's own root puts the same tail below it.
        std::string own = std::string(KEL_INSTALL_ROOT) + (c.path + std::strlen("/opt/vellwick/"));
        char path[4096];
        EXPECT_EQ(KelYB_GetCommandPath(c.cmd, path, sizeof path), static_cast<int>(own.size()));
        EXPECT_EQ(path, own);
    }
    // 14 characters of root, 4 of "bin/", 6 of "exits/" and 8 of the name make 32.
    EXPECT_EQ(KelYBP_CommandPath("/opt/vellwick/bin/", KELYB_KELUSXCT).size(), 32u);

    // -1 and 16 lie just outside the sixteen commands. The buffer starts with text in it, so the
    // empty result shows that the call cleared it.
    for (int bad : {-1, 16, 1000}) {
        char path[64] = "untouched";
        EXPECT_EQ(KelYB_GetCommandPath(static_cast<KelYBCommand>(bad), path, sizeof path), 0);
        EXPECT_STREQ(path, "");
    }
}

TEST(InstallLayout, PathLenIsHonoured) {
    char full[4096];
    const int n = KelYB_GetCommandPath(KELYB_KELUSXCT, full, sizeof full);
    ASSERT_GT(n, 0);
    struct Case {
        size_t path_len;
        int want;
    };
    // n+1 is the smallest length that takes the path and its terminator. With n the terminator has
    // no room, so the call gives 0 and an empty text; with 1 there is room for the terminator
    // alone.
    const Case cases[] = {{static_cast<size_t>(n) + 1, n}, {static_cast<size_t>(n), 0}, {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path_len);
        // The '#' filling makes a write behind path_len visible.
        std::string buf(4096, '#');
        EXPECT_EQ(KelYB_GetCommandPath(KELYB_KELUSXCT, buf.data(), c.path_len), c.want);
        EXPECT_STREQ(buf.c_str(), c.want > 0 ? full : "");
        // Nothing is written past path_len.
        EXPECT_EQ(buf.find_first_not_of('#', c.path_len), std::string::npos);
    }
    // With a length of 0 not even a terminator may be written, so the buffer keeps its four
    // characters.
    char untouched[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(KelYB_GetConfigDir(untouched, 0), 0);
    EXPECT_EQ(std::string(untouched, 4), "####");
    // A null buffer gives 0 even when the length claims room.
    EXPECT_EQ(KelYB_GetConfigDir(nullptr, 100), 0);
}

}  // namespace
