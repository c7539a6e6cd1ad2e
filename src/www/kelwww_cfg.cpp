// Gateway configuration: fills CONFIG from "kelwww.ini" in the program's
// directory and keeps the whole file in memory for the sections that later
// steps read.
//
// Numbers are read strictly: a value that is not a plain decimal number, or
// that is out of its range, stops the start-up with the message that names the
// key; nothing wraps. A value longer than the field that receives it stops the
// start-up too, since a cut path or list would name something else than was
// configured.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kelbuild.h"
#include "kelcsv.h"
#include "kelmsgs.h"
#include "kelprof.h"
#include "kelwww.h"
#include "kelwww_msg.h"

namespace {

constexpr char kIniName[] = "kelwww.ini";
constexpr char kLogName[] = "kelwww.log";
constexpr char kLockName[] = "kelwww.lck";
constexpr char kInstallDir[] = KEL_INSTALL_ROOT "www";
constexpr char kLocaleDir[] = KEL_INSTALL_ROOT "www/locale";

// A key's value as the profile gives it: def only when the key is missing, so that an empty value
// stays empty (an empty no-html delimiter is a NUL character).
std::string ReadRaw(const CONFIG* c, const char* section, const char* key, const char* def) {
    std::vector<char> buf(ZABPROF_LINE_SIZE);
    ZabPROF_BufferGetPrivateProfileString(section, key, def, buf.data(), buf.size(), c->pIniFileBuf);
    return std::string(buf.data());
}

// Value of a key; empty when the key is missing or empty.
std::string ReadKey(const CONFIG* c, const char* section, const char* key) {
    return ReadRaw(c, section, key, "");
}

// A key's value, or def when it is not set (a key is set when its value is not empty).
std::string ReadKey(const CONFIG* c, const char* section, const char* key, const char* def) {
    std::string v = ReadKey(c, section, key);
    return v.empty() ? std::string(def) : v;
}

bool Flag(const std::string& v) {
    return v[0] != '0';
}

// Strict decimal: digits only, not empty, at most max.
bool Decimal(const std::string& v, uint64_t max, uint64_t& out) {
    if (v.empty() || !numeric(v.c_str())) return false;
    uint64_t n = 0;
    for (char ch : v) {
        const unsigned d = static_cast<unsigned>(ch - '0');
        if (n > (max - d) / 10) return false;
        n = n * 10 + d;
    }
    out = n;
    return true;
}

bool Contains(const std::string& v, const char* what) {
    return ZabOS_stristr(v.c_str(), what) != nullptr;
}

// Copies v into a field of size bytes; false (field untouched) when it does not
// fit.
bool Store(char* field, size_t size, const std::string& v) {
    if (v.size() >= size) return false;
    memcpy(field, v.c_str(), v.size() + 1);
    return true;
}

class Init {
  public:
    Init(CONFIG* c, SESSION* s) : c_(c), s_(s) {}

    int Run(const char* pConfigPath);

  private:
    void Trace(const char* format, const char* value) {
        if (c_->bLog) log_message(c_, format, value);
    }
    int Message(bool version, unsigned row, std::initializer_list<const char*> inserts) {
        CsvMsgData data[ZABMSGS_MAX_INSERTS] = {};
        size_t n = 0;
        for (const char* t : inserts) {
            if (n == ZABMSGS_MAX_INSERTS) break;
            data[n].pData = const_cast<char*>(t);
            data[n].Type = CSV_STRING;
            ++n;
        }
        CmGuiIssueMessage(c_, s_, version ? TRUE : FALSE, row, 0, data, static_cast<int>(n));
        return 1;
    }
    int NotEnvironment(int rc) {
        char text[24];
        snprintf(text, sizeof text, "%d", rc);
        return Message(true, ZabMSGS_Row<2177>, {text});
    }
    int NotDecimal(const char* key, bool version = true) {
        return Message(version, ZabMSGS_Row<2169>, {key});
    }
    // Value too long for its field: the start-up stops rather than using a cut
    // value.
    int TooLong(const char* key) {
        if (c_->bLog) log_message(c_, "KelWWW_InitConfig: value of '%s' is too long", key);
        return NotEnvironment(ENAMETOOLONG);
    }
    int Directory(const char* key, char* field);
    int Number(const char* section, const char* key, const char* def, uint64_t max, uint64_t& out,
               bool version = true, std::string* text = nullptr);
    int UrlDir(const char* key, char* field);
    int Browser();

    CONFIG* c_;
    SESSION* s_;
};

// A directory key by the path rule; the directory must exist.
int Init::Directory(const char* key, char* field) {
    if (Util_GetPathVarFromEnv(c_, "configuration", key, field) == nullptr) return TooLong(key);
    if (access(field, F_OK) != 0) {
        const int err = errno;
        char num[24];
        snprintf(num, sizeof num, "%d", err);
        return Message(true, ZabMSGS_Row<194>, {field, num});
    }
    return 0;
}

// A decimal key (def when not set) into out; text receives the value as read.
int Init::Number(const char* section, const char* key, const char* def, uint64_t max, uint64_t& out,
                 bool version, std::string* text) {
    const std::string v = ReadKey(c_, section, key);
    if (text != nullptr) *text = v;
    if (!Decimal(v.empty() ? std::string(def) : v, max, out)) return NotDecimal(key, version);
    return 0;
}

// ImageDir or AppletDir: a URL path that ends with '/'.
int Init::UrlDir(const char* key, char* field) {
    std::string v = ReadKey(c_, "configuration", key, "/");
    if (v.back() != '/') v.push_back('/');
    if (!Store(field, KELWWW_PATH_SIZE, v)) return TooLong(key);
    return 0;
}

int Init::Browser() {
    const char* sec = "default browser";
    c_->iActions = 0;
    if (Flag(ReadKey(c_, sec, "ServerPrint", "0"))) c_->iActions |= 4;
    if (Flag(ReadKey(c_, sec, "ViewNotes", "0"))) c_->iActions |= 1;
    if (Flag(ReadKey(c_, sec, "AddNotes", "0"))) c_->iActions |= 2;

    const std::string afp = ReadKey(c_, sec, "AfpViewing", "plugin");
    c_->iAfpViewOpt = Contains(afp, "ascii")    ? 1
                      : Contains(afp, "html")   ? 2
                      : Contains(afp, "native") ? 4
                      : Contains(afp, "pdf")    ? 32
                                                : 8;
    const std::string line = ReadKey(c_, sec, "LineViewing", "applet");
    c_->iLineViewOpt = Contains(line, "ascii")    ? 1
                       : Contains(line, "native") ? 4
                       : Contains(line, "plugin") ? 8
                                                  : 16;
    const std::string email = ReadKey(c_, sec, "EmailViewing", "html");
    c_->iEmailViewOpt = Contains(email, "native") ? 4 : 2;

    c_->bAutoDocRetrieval = Flag(ReadKey(c_, sec, "AutoDocRetrieval", "0"));
    uint64_t hits = 0;
    if (Number(sec, "MaxHits", "0", UINT32_MAX, hits) != 0) return 1;
    c_->ulMaxHits = static_cast<uint32_t>(hits);
    c_->bNoLinks = Flag(ReadKey(c_, sec, "NoLinks", "1"));
    c_->bAddExtension = Flag(ReadKey(c_, sec, "AddExtension", "0"));
    c_->bAddFieldsToDocid = Flag(ReadKey(c_, sec, "AddFieldsToDocid", "1"));
    c_->bShowDocLocation = Flag(ReadKey(c_, sec, "ShowDocLocation", "0"));
    return 0;
}

int Init::Run(const char* pConfigPath) {
    // 1-2. A fresh record, the version text and the platform.
    memset(c_, 0, sizeof *c_);
    c_->pszVersion = CsvGetProductVersionString();
    c_->osLevel = ZabOS_OperatingSystemType();

    // 3. KELCFG names the directory to work in.
    if (const char* demo = getenv("KELCFG"); demo != nullptr) {
        if (!Store(c_->szDemoExePath, sizeof c_->szDemoExePath, demo)) return TooLong("KELCFG");
        ZabOS_chdir(c_->szDemoExePath);
    }

    // 4-5. The locale's code page, then the file itself.
    c_->iCodepage = ZabOS_GetCodePage();
    if (c_->iCodepage == 0) c_->iCodepage = 819;
    if (int rc = KelWWWP_LoadIni(c_, pConfigPath); rc != 0) return NotEnvironment(rc);

    // 6. Tracing.
    c_->bLog = Flag(ReadKey(c_, "debug", "Log", "0"));
    if (!Store(c_->szLogFile, sizeof c_->szLogFile, ReadKey(c_, "debug", "LogDir", ".") + "/" + kLogName))
        return TooLong("LogDir");

    // 7. Fixed directories of the installation.
    strcpy(c_->szInstallDir, kInstallDir);
    strcpy(c_->szLocaleDir, kLocaleDir);
    Trace("KelWWW_InitConfig: install directory = '%s'", c_->szInstallDir);
    Trace("KelWWW_InitConfig: locale directory = '%s'", c_->szLocaleDir);

    // 8. Language and code page.
    const std::string lang = ReadKey(c_, "configuration", "Language", "ENU");
    snprintf(c_->szLanguage, sizeof c_->szLanguage, "%.3s", lang.c_str());
    if (const std::string cp = ReadKey(c_, "configuration", "Codepage"); !cp.empty()) {
        uint64_t n = 0;
        if (!Decimal(cp, 65535, n) || n == 0) return NotDecimal("Codepage", false);
        c_->iCodepage = static_cast<int32_t>(n);
    }

    // 9. Delimiters of the no-html replies.
    c_->OutputDelims.cBegin = ReadRaw(c_, "no html", "Begin", "[")[0];
    c_->OutputDelims.cEnd = ReadRaw(c_, "no html", "End", "]")[0];
    c_->OutputDelims.cSeparator = ReadRaw(c_, "no html", "Separator", "^")[0];
    if (c_->bLog) {
        log_message(c_, "KelWWW_InitConfig: nohtml begin     char = '%c'", c_->OutputDelims.cBegin);
        log_message(c_, "KelWWW_InitConfig: nohtml end       char = '%c'", c_->OutputDelims.cEnd);
        log_message(c_, "KelWWW_InitConfig: nohtml separator char = '%c'", c_->OutputDelims.cSeparator);
    }

    // 10-11. Cache and template directories.
    if (Directory("CacheDir", c_->szCacheDir) != 0) return 1;
    Trace("KelWWW_InitConfig: cache directory = '%s'", c_->szCacheDir);
    if (snprintf(c_->szCgiLockFile, sizeof c_->szCgiLockFile, "%s%c%s", c_->szCacheDir, '/', kLockName) >=
        static_cast<int>(sizeof c_->szCgiLockFile)) {
        c_->szCgiLockFile[0] = '\0';
        return TooLong("CacheDir");
    }
    Trace("KelWWW_InitConfig: cgi lock file = '%s'", c_->szCgiLockFile);
    if (Directory("TemplateDir", c_->szTemplateDir) != 0) return 1;
    Trace("KelWWW_InitConfig: template directory = '%s'", c_->szTemplateDir);

    // 12. Document caching and the cache limits.
    const std::string docs = ReadKey(c_, "configuration", "CacheDocs", "0");
    c_->bDocCaching = Flag(docs);
    Trace("KelWWW_InitConfig: doc caching = '%s'", docs.c_str());
    std::string text;
    uint64_t n = 0;
    if (Number("configuration", "CacheSize", "10", UINT64_MAX / 1048576, n, true, &text) != 0) return 1;
    c_->ulCacheSize = n * 1048576;
    Trace("KelWWW_InitConfig: cache size = '%s'", text.c_str());
    if (Number("configuration", "CacheMinThreshold", "40", INT32_MAX, n, true, &text) != 0) return 1;
    c_->iCacheMin = static_cast<int32_t>(n);
    Trace("KelWWW_InitConfig: cache min = '%s'", text.c_str());
    if (Number("configuration", "CacheMaxThreshold", "80", INT32_MAX, n, true, &text) != 0) return 1;
    c_->iCacheMax = static_cast<int32_t>(n);
    Trace("KelWWW_InitConfig: cache max = '%s'", text.c_str());

    // 13. Threshold corrections.
    if (c_->iCacheMax < c_->iCacheMin) {
        c_->iCacheMin = 40;
        c_->iCacheMax = 80;
        Trace("%s", "KelWWW_InitConfig: cache max less than cache min");
    }
    if (c_->iCacheMax > 100) {
        c_->iCacheMax = 80;
        Trace("%s", "KelWWW_InitConfig: cache max greater than 100");
    }

    // 14. URL paths and the two lists.
    if (UrlDir("ImageDir", c_->szImageDir) != 0) return 1;
    Trace("KelWWW_InitConfig: image directory = '%s'", c_->szImageDir);
    if (UrlDir("AppletDir", c_->szAppletDir) != 0) return 1;
    Trace("KelWWW_InitConfig: applet directory = '%s'", c_->szAppletDir);
    if (const std::string v = ReadKey(c_, "security", "ServerAccess"); !v.empty())
        if (!Store(c_->szServerAccessList, sizeof c_->szServerAccessList, v)) return TooLong("ServerAccess");
    if (const std::string v = ReadKey(c_, "configuration", "CacheUserIDs"); !v.empty())
        if (!Store(c_->szUserIDCacheList, sizeof c_->szUserIDCacheList, v)) return TooLong("CacheUserIDs");

    // 15. Viewing defaults of a browser.
    if (Browser() != 0) return 1;

    // 16. The default server connection.
    if (Number("@SRV@_default", "PORT", "0", 65535, n) != 0) return 1;
    c_->iPort = static_cast<int32_t>(n);
    if (Number("@SRV@_default", "PROTOCOL", "0", INT32_MAX, n) != 0) return 1;
    c_->cConnectType = n == 1 ? 'L' : n == 4 ? 'S' : 'T';

    // 17. The mutex of the cache files.
    c_->thread_mutex = ZabOS_CreateMutex();
    if (c_->thread_mutex == nullptr) return Message(true, ZabMSGS_Row<1109>, {"kelwww", "8072"});
    return 0;
}

}  // namespace

bool numeric(const char* p) {
    if (p == nullptr) return true;
    for (; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

int KelWWWP_LoadIni(CONFIG* pConfig, const char* pConfigPath) {
    if (pConfigPath != nullptr && pConfigPath[0] != '\0') {
        const size_t len = strlen(pConfigPath);
        const bool slash = pConfigPath[len - 1] == '/';
        if (len + (slash ? 0 : 1) >= sizeof pConfig->szCgiDir) return ENAMETOOLONG;
        snprintf(pConfig->szCgiDir, sizeof pConfig->szCgiDir, "%s%s", pConfigPath, slash ? "" : "/");
    } else {
        strcpy(pConfig->szCgiDir, "./");
    }
    if (snprintf(pConfig->szCgiConfig, sizeof pConfig->szCgiConfig, "%s%s", pConfig->szCgiDir, kIniName) >=
        static_cast<int>(sizeof pConfig->szCgiConfig))
        return ENAMETOOLONG;

    FILE* f = fopen(pConfig->szCgiConfig, "rb");
    if (f == nullptr) return errno;
    int rc = 0;
    int64_t size = -1;
    if (ZabOS_fseek(f, 0, SEEK_END) != 0 || (size = ZabOS_ftell(f)) < 0 || ZabOS_fseek(f, 0, SEEK_SET) != 0) {
        rc = errno != 0 ? errno : EIO;
    } else if (static_cast<uint64_t>(size) >= SIZE_MAX) {
        rc = 1;
    } else {
        char* buf = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
        if (buf == nullptr) {
            rc = 1;
        } else {
            const size_t got = fread(buf, 1, static_cast<size_t>(size), f);
            if (got != static_cast<size_t>(size) && ferror(f)) {
                rc = errno != 0 ? errno : EIO;
                free(buf);
            } else {
                buf[got] = '\0';
                free(pConfig->pIniFileBuf);
                pConfig->pIniFileBuf = buf;
            }
        }
    }
    fclose(f);
    return rc;
}

char* Util_GetPathVarFromEnv(CONFIG* pConfig, const char* section, const char* entry, char* dest) {
    if (dest == nullptr) return nullptr;
    const std::string v = ReadKey(pConfig, section, entry);
    std::string path;
    if (v.empty())
        path = pConfig->szCgiDir;
    else if (v[0] == '/')
        path = v;
    else
        path = std::string(pConfig->szCgiDir) + v;
    if (!v.empty() && path.size() > 1 && path.back() == '/') path.pop_back();
    if (!Store(dest, KELWWW_PATH_SIZE, path)) {
        dest[0] = '\0';
        return nullptr;
    }
    return dest;
}

int KelWWW_InitConfig(CONFIG* pConfig, SESSION* pSession, const char* pConfigPath) {
    try {
        return Init(pConfig, pSession).Run(pConfigPath);
    } catch (...) {
        // Only a failed allocation throws here.
        try {
            CsvMsgData data[2] = {{const_cast<char*>("kelwww"), CSV_STRING},
                                  {const_cast<char*>("8072"), CSV_STRING}};
            CmGuiIssueMessage(pConfig, pSession, TRUE, ZabMSGS_Row<1109>, 0, data, 2);
        } catch (...) {
        }
        return 1;
    }
}
