// Gateway configuration: defaults and values of every key, the threshold corrections, the path
// rule, strict numbers, over-long values, the trace texts and the start-up failures.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/www/kelwww_out.h"
#include "kelwww_util_testenv.h"

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

namespace {

// Puts the working directory back at the end of a scope.
class KeepCwd {
  public:
    // If getcwd fails, dir_ stays empty and the destructor leaves the working directory alone.
    KeepCwd() {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf) != nullptr) dir_ = buf;
    }
    // ADD_FAILURE records a non-fatal failure, which can be used in a destructor, where the
    // returning ASSERT macros cannot.
    ~KeepCwd() {
        if (!dir_.empty() && chdir(dir_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << dir_;
    }

  private:
    std::string dir_;
};

// Holds one CONFIG and one SESSION that a test may run through the start-up many times. Fresh
// resets the objects in place, so the pointer given to the output driver stays valid. Results must
// be read before the next Run or Fresh, which wipes them.
class KelWWWCfgTest : public ::testing::Test {
  protected:
    kel_test::TempDir dir{"kelwwwcfg"};
    std::unique_ptr<CONFIG> cfg = std::make_unique<CONFIG>();
    std::unique_ptr<SESSION> ses = std::make_unique<SESSION>();
    // KELCFG changes the working directory during start-up, so a value inherited from the caller's
    // environment must not reach the tests. CurrentDirectoryAndKelcfg sets its own value in an
    // inner scope.
    kel_test::ScopedEnv no_kelcfg{"KELCFG", nullptr};

    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    // The unique_ptrs free only the two structures. The driver, the ini buffer and the mutex hang
    // on raw pointers inside them and need Release.
    void TearDown() override { Release(); }

    // A fresh session whose error output is the no-html lines (or an HTML page).
    void Fresh(bool html = false) {
        // Has to come before the two assignments below, which overwrite the raw pointers and would
        // leak what they point to.
        Release();
        *cfg = CONFIG{};
        *ses = SESSION{};
        // Created after the reset, because assigning SESSION{} would wipe the pointer.
        ses->pOutDrv = new OutputDriver(cfg.get());
        ses->bNoHTML = html ? 0 : 1;
    }
    // Sets each pointer to null after freeing it, so a second call, such as TearDown after a test,
    // does no double free. The mutex pointer may already be null here, as it is after a start-up
    // that stopped early.
    void Release() {
        delete ses->pOutDrv;
        ses->pOutDrv = nullptr;
        free(cfg->pIniFileBuf);
        cfg->pIniFileBuf = nullptr;
        ZabOS_DestroyMutex(cfg->thread_mutex);
        cfg->thread_mutex = nullptr;
    }
    // Writes kelwww.ini into the program directory and runs the configuration on it.
    int Run(const std::string& ini, bool html = false) {
        // Returns the start-up's own result: 0 for success, 1 for a failure whose message Body can
        // then fetch. The ini file is replaced on each call, so no keys carry over from an earlier
        // run.
        kel_test::WriteFile(dir / "kelwww.ini", ini);
        Fresh(html);
        return KelWWW_InitConfig(cfg.get(), ses.get(), dir.path().c_str());
    }
    // getData hands out a malloc'ed buffer that the caller frees. The length comes from n and not
    // from a terminator, and a null buffer is read as empty text.
    std::string Body() {
        char* p = nullptr;
        size_t n = 0;
        ses->pOutDrv->getData(&p, &n);
        std::string s(p != nullptr ? p : "", n);
        free(p);
        return s;
    }
    // The ini text of a configuration whose directories exist.
    std::string Dirs() const {
        // The text ends inside [configuration], so keys appended by a caller without a section
        // header of their own belong to that section. Thresholds relies on this.
        return "[configuration]\nCacheDir=" + dir.path() + "\nTemplateDir=" + dir.path() + "\n";
    }
};

// The temporary directory is new for each test, so kelwww.ini is absent here. rc=2 is ENOENT, and
// the path that was tried is still left in szCgiConfig.
TEST_F(KelWWWCfgTest, NoIniFile) {
    Fresh();
    EXPECT_EQ(KelWWW_InitConfig(cfg.get(), ses.get(), dir.path().c_str()), 1);
    const std::string body = Body();
    EXPECT_NE(body.find("ID=2177\n"), std::string::npos) << body;
    EXPECT_NE(body.find("MSG=Unable to initialize environment.  rc=2\n"), std::string::npos) << body;
    EXPECT_EQ(std::string(cfg->szCgiConfig), dir.path() + "/kelwww.ini");
}

// An empty ini file is valid, unlike a missing one: the start-up succeeds and the fields take the
// values below.
TEST_F(KelWWWCfgTest, Defaults) {
    ASSERT_EQ(Run(""), 0) << Body();
    const std::string d = dir.path() + "/";
    EXPECT_EQ(std::string(cfg->szCgiDir), d);
    EXPECT_EQ(std::string(cfg->szCgiConfig), d + "kelwww.ini");
    EXPECT_STREQ(cfg->pIniFileBuf, "");
    EXPECT_EQ(cfg->bLog, 0);
    EXPECT_STREQ(cfg->szLogFile, "./kelwww.log");
    EXPECT_EQ(std::string(cfg->szInstallDir), std::string(KEL_INSTALL_ROOT) + "www");
    EXPECT_EQ(std::string(cfg->szLocaleDir), std::string(KEL_INSTALL_ROOT) + "www/locale");
    EXPECT_STREQ(cfg->szLanguage, "ENU");
    EXPECT_EQ(cfg->iCodepage, ZabOS_GetCodePage());
    EXPECT_EQ(std::string(cfg->szCacheDir), d) << "unset: the program directory with its slash";
    EXPECT_EQ(std::string(cfg->szTemplateDir), d);
    // d already ends with a slash, and the lock file name is joined with another one, so two
    // slashes in a row are expected here. A CacheDir that is set loses its final slash and gives a
    // single one, as EveryKeySet shows.
    EXPECT_EQ(std::string(cfg->szCgiLockFile), d + "/kelwww.lck");
    EXPECT_EQ(cfg->bDocCaching, 0);
    // The field is in bytes while the key is in megabytes: 10 * 1048576 = 10485760.
    EXPECT_EQ(cfg->ulCacheSize, 10485760u);
    EXPECT_EQ(cfg->iCacheMin, 40);
    EXPECT_EQ(cfg->iCacheMax, 80);
    EXPECT_STREQ(cfg->szImageDir, "/");
    EXPECT_STREQ(cfg->szAppletDir, "/");
    EXPECT_STREQ(cfg->szServerAccessList, "");
    EXPECT_STREQ(cfg->szUserIDCacheList, "");
    EXPECT_EQ(cfg->OutputDelims.cBegin, '[');
    EXPECT_EQ(cfg->OutputDelims.cEnd, ']');
    EXPECT_EQ(cfg->OutputDelims.cSeparator, '^');
    EXPECT_EQ(cfg->iActions, 0);
    EXPECT_EQ(cfg->iAfpViewOpt, 8);
    EXPECT_EQ(cfg->iLineViewOpt, 16);
    EXPECT_EQ(cfg->iEmailViewOpt, 2);
    EXPECT_EQ(cfg->bAutoDocRetrieval, 0);
    EXPECT_EQ(cfg->ulMaxHits, 0u);
    EXPECT_EQ(cfg->bNoLinks, 1);
    EXPECT_EQ(cfg->bAddExtension, 0);
    EXPECT_EQ(cfg->bAddFieldsToDocid, 1);
    EXPECT_EQ(cfg->bShowDocLocation, 0);
    EXPECT_EQ(cfg->iPort, 0);
    EXPECT_EQ(cfg->cConnectType, 'T');
    EXPECT_NE(cfg->thread_mutex, nullptr);
    EXPECT_STREQ(cfg->pszVersion, "2.2.1.10");
    EXPECT_EQ(cfg->osLevel, ZABOS_TYPE_LINUX);
    EXPECT_EQ(Body(), "") << "no page on success";
}

// Gives the keys values that differ from their defaults, so a key that was not read shows up. The
// two directories must exist first, because a missing one stops the start-up.
TEST_F(KelWWWCfgTest, EveryKeySet) {
    ASSERT_EQ(mkdir((dir / "cache").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "tpl").c_str(), 0700), 0);
    // Also covers the ini syntax: a comment line, a section name in capitals, a key in lower case
    // and a quoted value.
    const std::string ini =
        "; comment\n[DEBUG]\nlog=1\nLogDir=" + dir.path() +
        "\n[configuration]\nLanguage=deu_x\nCodepage=850\nCacheDir=cache/\nTemplateDir=" + dir.path() +
        "/tpl/\nCacheDocs=1\nCacheSize=5000\nCacheMinThreshold=10\nCacheMaxThreshold=95\n"
        "ImageDir=/img\nAppletDir=\"/applets/\"\nCacheUserIDs=JOE,ann\n"
        "[security]\nServerAccess=arch1,arch2\n"
        "[no html]\nBegin=<<\nEnd=>\nSeparator=|\n"
        "[default browser]\nServerPrint=1\nViewNotes=1\nAddNotes=0\nAfpViewing=HTML plugin\n"
        "LineViewing=native\nEmailViewing=NATIVE\nAutoDocRetrieval=1\nMaxHits=4294967295\n"
        "NoLinks=0\nAddExtension=yes\nAddFieldsToDocid=0\nShowDocLocation=1\n"
        "[@SRV@_default]\nPORT=1445\nPROTOCOL=4\n";
    ASSERT_EQ(Run(ini), 0) << Body();
    EXPECT_EQ(cfg->bLog, 1);
    EXPECT_EQ(std::string(cfg->szLogFile), dir.path() + "/kelwww.log");
    EXPECT_STREQ(cfg->szLanguage, "deu");
    EXPECT_EQ(cfg->iCodepage, 850);
    EXPECT_EQ(std::string(cfg->szCacheDir), dir.path() + "/cache") << "relative: below the program directory";
    EXPECT_EQ(std::string(cfg->szCgiLockFile), dir.path() + "/cache/kelwww.lck");
    EXPECT_EQ(std::string(cfg->szTemplateDir), dir.path() + "/tpl") << "absolute, final slash dropped";
    EXPECT_EQ(cfg->bDocCaching, 1);
    EXPECT_EQ(cfg->ulCacheSize, 5242880000ull) << "64-bit: no wrap above 4095 megabytes";
    EXPECT_EQ(cfg->iCacheMin, 10);
    EXPECT_EQ(cfg->iCacheMax, 95);
    EXPECT_STREQ(cfg->szImageDir, "/img/");
    EXPECT_STREQ(cfg->szAppletDir, "/applets/");
    EXPECT_STREQ(cfg->szUserIDCacheList, "JOE,ann");
    EXPECT_STREQ(cfg->szServerAccessList, "arch1,arch2");
    // Only the first character of a delimiter value counts, so "<<" gives '<'.
    EXPECT_EQ(cfg->OutputDelims.cBegin, '<');
    EXPECT_EQ(cfg->OutputDelims.cEnd, '>');
    EXPECT_EQ(cfg->OutputDelims.cSeparator, '|');
    // iActions is a set of bits: ServerPrint adds 4, ViewNotes adds 1, and AddNotes=0 leaves out
    // its 2, which makes 5.
    EXPECT_EQ(cfg->iActions, 4 | 1);
    EXPECT_EQ(cfg->iAfpViewOpt, 2) << "html is tried before plugin, case ignored";
    EXPECT_EQ(cfg->iLineViewOpt, 4);
    EXPECT_EQ(cfg->iEmailViewOpt, 4);
    EXPECT_EQ(cfg->bAutoDocRetrieval, 1);
    // The largest value accepted, 2^32 - 1. StrictNumbers shows that the next one is refused.
    EXPECT_EQ(cfg->ulMaxHits, 4294967295u);
    EXPECT_EQ(cfg->bNoLinks, 0);
    EXPECT_EQ(cfg->bAddExtension, 1) << "a flag is true unless its value starts with 0";
    EXPECT_EQ(cfg->bAddFieldsToDocid, 0);
    EXPECT_EQ(cfg->bShowDocLocation, 1);
    EXPECT_EQ(cfg->iPort, 1445);
    EXPECT_EQ(cfg->cConnectType, 'S');
}

TEST_F(KelWWWCfgTest, ViewingAndProtocolChoices) {
    struct Case {
        const char* key;
        const char* value;
        // A pointer to member lets one table check different CONFIG fields; it is applied to the
        // current object in the loop below.
        int32_t CONFIG::*field;
        int32_t expect;
    } const cases[] = {
        {"AfpViewing", "ascii html", &CONFIG::iAfpViewOpt, 1},
        {"AfpViewing", "Native", &CONFIG::iAfpViewOpt, 4},
        {"AfpViewing", "PDF", &CONFIG::iAfpViewOpt, 32},
        {"AfpViewing", "other", &CONFIG::iAfpViewOpt, 8},
        {"LineViewing", "ASCII", &CONFIG::iLineViewOpt, 1},
        {"LineViewing", "plugin", &CONFIG::iLineViewOpt, 8},
        {"LineViewing", "applet", &CONFIG::iLineViewOpt, 16},
        {"LineViewing", "other", &CONFIG::iLineViewOpt, 16},
        {"EmailViewing", "html", &CONFIG::iEmailViewOpt, 2},
        {"EmailViewing", "other", &CONFIG::iEmailViewOpt, 2},
        {"ViewNotes", "1", &CONFIG::iActions, 1},
        {"AddNotes", "1", &CONFIG::iActions, 2},
        {"ServerPrint", "0", &CONFIG::iActions, 0},
    };
    // An unknown word is no error: the option falls back to its default, 8 for AFP, 16 for line
    // data and 2 for e-mail. With several known words the order of the tests decides, not the
    // order in the text, and "ascii" comes before "html".
    for (const Case& c : cases) {
        ASSERT_EQ(Run(std::string("[default browser]\n") + c.key + "=" + c.value + "\n"), 0) << c.key;
        EXPECT_EQ(cfg.get()->*c.field, c.expect) << c.key << "=" << c.value;
    }
    // Only 1 and 4 select another connection type. Other numbers such as 0 and 2 give 'T', while
    // text that is not a number is refused, as StrictNumbers shows.
    const struct {
        const char* value;
        char type;
    } protocols[] = {{"1", 'L'}, {"4", 'S'}, {"2", 'T'}, {"0", 'T'}};
    for (const auto& p : protocols) {
        ASSERT_EQ(Run(std::string("[@SRV@_default]\nPROTOCOL=") + p.value + "\n"), 0);
        EXPECT_EQ(cfg->cConnectType, p.type) << p.value;
    }
    // A key that is present but empty differs from an absent one, which would give the default
    // '['.
    ASSERT_EQ(Run("[no html]\nBegin=\n"), 0);
    EXPECT_EQ(cfg->OutputDelims.cBegin, '\0') << "an empty Begin gives a NUL character";
}

TEST_F(KelWWWCfgTest, Thresholds) {
    // At most one correction applies to a pair. With 90 and 50 the maximum is below the minimum
    // and both go back to 40 and 80. With 90 and 150 only the maximum is replaced, by 80, and the
    // minimum keeps its 90 without a second comparison. A minimum of 120 is likewise kept as it
    // stands.
    struct Case {
        const char* ini;
        int32_t min, max;
        const char* trace;
    } const cases[] = {
        {"CacheMinThreshold=90\nCacheMaxThreshold=50\n", 40, 80, "cache max less than cache min"},
        {"CacheMaxThreshold=150\n", 40, 80, "cache max greater than 100"},
        {"CacheMinThreshold=90\nCacheMaxThreshold=150\n", 90, 80, "cache max greater than 100"},
        {"CacheMinThreshold=0\nCacheMaxThreshold=100\n", 0, 100, nullptr},
        {"CacheMinThreshold=120\nCacheMaxThreshold=150\n", 120, 80, "cache max greater than 100"},
    };
    for (const Case& c : cases) {
        // Removes the log of the previous case, so a text found below can only come from this run.
        // For the first case there is nothing to remove and the result is ignored.
        unlink((dir / "kelwww.log").c_str());
        ASSERT_EQ(Run("[debug]\nLog=1\nLogDir=" + dir.path() + "\n" + Dirs() + c.ini), 0) << c.ini;
        EXPECT_EQ(cfg->iCacheMin, c.min) << c.ini;
        EXPECT_EQ(cfg->iCacheMax, c.max) << c.ini;
        const std::string log = kel_test::ReadFile(dir / "kelwww.log");
        // Compares two truth values: a correction text must be in the log exactly when the case
        // names one. This also catches a correction traced for the valid pair 0 and 100.
        EXPECT_EQ(log.find("less than cache min") != std::string::npos ||
                      log.find("greater than 100") != std::string::npos,
                  c.trace != nullptr)
            << c.ini;
        if (c.trace != nullptr) {
            EXPECT_NE(log.find(std::string("KelWWW_InitConfig: ") + c.trace), std::string::npos);
        }
    }
    // Sizes are multiplied by 1048576. The last value is 2^44 - 1, the largest whose product fits
    // in 64 bits: 2^64 - 2^20 = 18446744073708503040. One more is refused in StrictNumbers.
    struct Size {
        const char* value;
        uint64_t bytes;
    } const sizes[] = {
        {"25", 26214400u}, {"0", 0}, {"4096", 4294967296ull}, {"17592186044415", 18446744073708503040ull}};
    for (const Size& s : sizes) {
        ASSERT_EQ(Run(Dirs() + "CacheSize=" + s.value + "\n"), 0) << s.value;
        EXPECT_EQ(cfg->ulCacheSize, s.bytes) << s.value;
    }
}

TEST_F(KelWWWCfgTest, StrictNumbers) {
    // The cases cover signs, inner blanks, trailing letters and values just past a limit, such as
    // 65536 for a port or 2147483648 for a signed 32-bit threshold. A number out of range gets the
    // same message as text that is no number.
    struct Case {
        const char* ini;
        const char* key;
    } const cases[] = {
        {"[configuration]\nCodepage=abc\n", "Codepage"},
        {"[configuration]\nCodepage=-850\n", "Codepage"},
        {"[configuration]\nCodepage=0\n", "Codepage"},
        {"[configuration]\nCodepage=70000\n", "Codepage"},
        {"[configuration]\nCacheSize=10MB\n", "CacheSize"},
        {"[configuration]\nCacheSize=17592186044416\n", "CacheSize"},
        {"[configuration]\nCacheSize=99999999999999999999999\n", "CacheSize"},
        {"[configuration]\nCacheMinThreshold=+5\n", "CacheMinThreshold"},
        {"[configuration]\nCacheMaxThreshold=2147483648\n", "CacheMaxThreshold"},
        {"[default browser]\nMaxHits=4294967296\n", "MaxHits"},
        {"[default browser]\nMaxHits=1 000\n", "MaxHits"},
        {"[@SRV@_default]\nPORT=65536\n", "PORT"},
        {"[@SRV@_default]\nPROTOCOL=tcp\n", "PROTOCOL"},
    };
    // EXPECT instead of ASSERT lets the remaining cases run after one fails.
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.ini), 1) << c.ini;
        const std::string body = Body();
        EXPECT_NE(body.find("ID=2169\nMSG=The argument '" + std::string(c.key) +
                            "' is not a valid decimal number\n"),
                  std::string::npos)
            << c.ini << body;
        // A successful start-up leaves a mutex here, as Defaults checks, so null proves that it
        // stopped before that step.
        EXPECT_EQ(cfg->thread_mutex, nullptr) << "nothing after the key is done";
    }
    // Nothing after the key is read; only the code page message goes without the version line.
    ASSERT_EQ(Run("[configuration]\nCodepage=abc\n", true), 1);
    // Still empty from the reset, which shows that the code page is handled before the cache
    // directory.
    EXPECT_STREQ(cfg->szCacheDir, "");
    EXPECT_EQ(Body().find("Version"), std::string::npos);
    ASSERT_EQ(Run("[configuration]\nCacheSize=abc\n", true), 1);
    EXPECT_NE(Body().find("Version 2.2.1.10"), std::string::npos);
}

TEST_F(KelWWWCfgTest, PathRule) {
    // Calls the path function directly on a local CONFIG. Its pIniFileBuf only borrows the memory
    // of a std::string, so this object must not go through Release, and the string must outlive
    // the calls.
    CONFIG c{};
    strcpy(c.szCgiDir, "/srv/cgi/");
    // A relative value goes below szCgiDir and loses its final slash, but a lone "/" is kept. A
    // quoted empty value counts as unset and, like a missing key, gives szCgiDir with its slash.
    std::string ini = "[configuration]\nA=templates/\nB=/abs/dir/\nC=/\nD=rel\nE=''\n";
    c.pIniFileBuf = ini.data();
    struct Case {
        const char* key;
        const char* out;
    } const cases[] = {{"A", "/srv/cgi/templates"}, {"B", "/abs/dir"},  {"C", "/"},
                       {"D", "/srv/cgi/rel"},       {"E", "/srv/cgi/"}, {"missing", "/srv/cgi/"}};
    char dest[KELWWW_PATH_SIZE];
    for (const Case& k : cases) {
        ASSERT_EQ(Util_GetPathVarFromEnv(&c, "configuration", k.key, dest), dest) << k.key;
        EXPECT_STREQ(dest, k.out) << k.key;
    }
    // The leading slash counts too: A is 1 + 4094 = 4095 characters and B is 4096, which leaves no
    // room for the terminator.
    std::string fits =
        "[configuration]\nA=/" + std::string(4094, 'x') + "\nB=/" + std::string(4095, 'x') + "\n";
    c.pIniFileBuf = fits.data();
    EXPECT_EQ(Util_GetPathVarFromEnv(&c, "configuration", "A", dest), dest) << "4095 characters fit";
    EXPECT_EQ(Util_GetPathVarFromEnv(&c, "configuration", "B", dest), nullptr) << "4096 do not";
    // dest still held the long value of A before the failed call, so this shows that a failure
    // clears it.
    EXPECT_STREQ(dest, "");

    // numeric only looks for characters that are not digits, so an empty string passes and a sign
    // or a blank does not.
    EXPECT_TRUE(numeric("0123456789"));
    EXPECT_TRUE(numeric(""));
    EXPECT_FALSE(numeric("12a"));
    EXPECT_FALSE(numeric(" 1"));
    EXPECT_FALSE(numeric("-1"));
}

TEST_F(KelWWWCfgTest, CurrentDirectoryAndKelcfg) {
    kel_test::WriteFile(dir / "kelwww.ini", "[configuration]\nLanguage=FRA\n");
    {
        KeepCwd keep;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // A null and an empty program directory mean the same: paths start with "./" and the ini
        // file is looked up in the working directory, which the chdir above made the temporary
        // one.
        for (const char* path : {static_cast<const char*>(nullptr), ""}) {
            Fresh();
            ASSERT_EQ(KelWWW_InitConfig(cfg.get(), ses.get(), path), 0) << Body();
            EXPECT_STREQ(cfg->szCgiDir, "./");
            EXPECT_STREQ(cfg->szCgiConfig, "./kelwww.ini");
            EXPECT_STREQ(cfg->szLanguage, "FRA");
        }
    }
    {
        // The start-up itself changes the working directory when KELCFG is set, so it has to be
        // put back although this block never calls chdir.
        KeepCwd keep;
        kel_test::ScopedEnv env("KELCFG", dir.path().c_str());
        Fresh();
        ASSERT_EQ(KelWWW_InitConfig(cfg.get(), ses.get(), nullptr), 0) << Body();
        EXPECT_EQ(std::string(cfg->szDemoExePath), dir.path());
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        // getcwd returns a path with symbolic links resolved, so this holds only if the temporary
        // directory's path contains none.
        EXPECT_EQ(std::string(buf), dir.path()) << "KELCFG is the working directory";
        EXPECT_STREQ(cfg->szLanguage, "FRA");
    }
}

TEST_F(KelWWWCfgTest, MissingDirectories) {
    const std::string gone = dir / "gone";
    // In the TemplateDir round CacheDir is unset and falls back to the existing program directory,
    // so the message can only be about the template directory. errno=2 is ENOENT.
    for (const char* key : {"CacheDir", "TemplateDir"}) {
        ASSERT_EQ(Run("[configuration]\n" + std::string(key) + "=" + gone + "\n"), 1) << key;
        const std::string body = Body();
        EXPECT_NE(body.find("ID=194\nMSG=Unable to open directory >" + gone + "<.  errno=2\n"),
                  std::string::npos)
            << key << body;
    }
}

// A value longer than its field stops the start-up; the longest value that fits is taken whole.
TEST_F(KelWWWCfgTest, OverLongValues) {
    // The two list fields take 4094 characters, one less than the 4095 a path may have.
    const std::string list_ok(4094, 'a'), list_long(4095, 'a');
    ASSERT_EQ(
        Run("[security]\nServerAccess=" + list_ok + "\n[configuration]\nCacheUserIDs=" + list_ok + "\n"), 0);
    EXPECT_EQ(std::string(cfg->szServerAccessList), list_ok);
    EXPECT_EQ(std::string(cfg->szUserIDCacheList), list_ok);
    // Some values are too long only after something is added: ImageDir has 4095 characters and
    // gets a final slash, and LogDir has 4086, to which "/kelwww.log" adds 11. rc=36 is
    // ENAMETOOLONG on Linux.
    const std::string cases[] = {
        "[security]\nServerAccess=" + list_long + "\n",
        "[configuration]\nCacheUserIDs=" + list_long + "\n",
        "[configuration]\nImageDir=/" + std::string(4094, 'i') + "\n",
        "[configuration]\nAppletDir=" + std::string(4096, 'p') + "\n",
        "[debug]\nLogDir=/" + std::string(4085, 'l') + "\n",
        "[configuration]\nCacheDir=/" + std::string(4095, 'c') + "\n",
    };
    for (const std::string& ini : cases) {
        EXPECT_EQ(Run(ini), 1) << ini.substr(0, 40);
        EXPECT_NE(Body().find("ID=2177\nMSG=Unable to initialize environment.  rc=36\n"), std::string::npos)
            << ini.substr(0, 40);
    }
    // Run cannot be used here, since it passes the temporary directory, so the path of 4096
    // characters goes straight to the start-up.
    Fresh();
    EXPECT_EQ(KelWWW_InitConfig(cfg.get(), ses.get(), ("/" + std::string(4095, 'd')).c_str()), 1);
    EXPECT_NE(Body().find("ID=2177"), std::string::npos) << "a program directory that does not fit";
}

TEST_F(KelWWWCfgTest, TraceTexts) {
    ASSERT_EQ(mkdir((dir / "c").c_str(), 0700), 0);
    const std::string ini = "[debug]\nLog=1\nLogDir=" + dir.path() +
                            "\n[configuration]\nCacheDir=c\nTemplateDir=" + dir.path() +
                            "\nCacheSize=25\nCacheMaxThreshold=50\nCacheMinThreshold=60\nImageDir=/img\n";
    ASSERT_EQ(Run(ini), 0) << Body();
    std::istringstream in(kel_test::ReadFile(dir / "kelwww.log"));
    std::vector<std::string> lines;
    // Cuts off the varying prefix up to the first " - ", so only the message text is compared.
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(" - ") + 3));
    const std::string root = KEL_INSTALL_ROOT;
    // The lines follow the order of the start-up steps, not that of the ini file, where the
    // maximum stands before the minimum. Thresholds are traced as read, 60 and 50, before the
    // correction is reported, and the cache size is in megabytes as written.
    const std::vector<std::string> expect = {
        "KelWWW_InitConfig: install directory = '" + root + "www'",
        "KelWWW_InitConfig: locale directory = '" + root + "www/locale'",
        "KelWWW_InitConfig: nohtml begin     char = '['",
        "KelWWW_InitConfig: nohtml end       char = ']'",
        "KelWWW_InitConfig: nohtml separator char = '^'",
        "KelWWW_InitConfig: cache directory = '" + dir.path() + "/c'",
        "KelWWW_InitConfig: cgi lock file = '" + dir.path() + "/c/kelwww.lck'",
        "KelWWW_InitConfig: template directory = '" + dir.path() + "'",
        "KelWWW_InitConfig: doc caching = '0'",
        "KelWWW_InitConfig: cache size = '25'",
        "KelWWW_InitConfig: cache min = '60'",
        "KelWWW_InitConfig: cache max = '50'",
        "KelWWW_InitConfig: cache max less than cache min",
        "KelWWW_InitConfig: image directory = '/img/'",
        "KelWWW_InitConfig: applet directory = '/'",
    };
    // Compares the full list, so an added, dropped or reordered trace line in the start-up needs a
    // matching change above.
    EXPECT_EQ(lines, expect);
}

}  // namespace
