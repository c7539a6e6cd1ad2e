// Request set-up of the gateway on hostile request strings, browser names, cookies and script
// names. Whatever the request says: no reply header holds CR or LF, the template it chooses lies
// inside the template directory (not through the link planted there), and the cache file named for
// a document id it carries lies inside the cache directory.
//
// Input fields: query string, user agent, cookies, script name, a document id.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../../src/www/kelwww.h"
#include "../../src/www/kelwww_out.h"
#include "kelfuzz.h"

namespace {

struct World {
    std::string dir, tpl, cache, outside;
    World() {
        dir = kelfuzz::TempDir().File("gw");
        tpl = dir + "/tpl";
        cache = dir + "/cache";
        outside = kelfuzz::TempDir().File("outside");
        for (const std::string& d : {dir, tpl, tpl + "/t", cache, outside}) mkdir(d.c_str(), 0700);
        kelfuzz::WriteFile(tpl + "/t/searchcrit.html", "<html>\n<!-- Hux# Marker -->\n</html>\n");
        kelfuzz::WriteFile(outside + "/searchcrit.html", "outside\n");
        // A link inside the template directory that leads out of it.
        KELFUZZ_CHECK(symlink(outside.c_str(), (tpl + "/out").c_str()) == 0, "symlink");
        kelfuzz::WriteFile(dir + "/kelwww.ini",
                           "[configuration]\nCacheDir=cache\nTemplateDir=tpl\nCodepage=819\nDocCaching=1\n"
                           "[@SRV@_arch]\nHOST=127.0.0.1\nPORT=1445\n");
        KELFUZZ_CHECK(ZabICONV_Startup(&pWWWIconvStartupHandle, KELFUZZ_LOCALE_DIR) == ZABICONV_OKAY,
                      "converter start-up on %s", KELFUZZ_LOCALE_DIR);
    }
};

// Whether path names an entry below dir once resolved as far as it exists.
bool Inside(const std::string& dir, std::string path) {
    char base[PATH_MAX];
    KELFUZZ_CHECK(realpath(dir.c_str(), base) != nullptr, "realpath %s", dir.c_str());
    const size_t n = strlen(base);
    while (!path.empty()) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr)
            return strncmp(resolved, base, n) == 0 && (resolved[n] == '/' || resolved[n] == '\0');
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        // What does not exist yet may not climb: no ".." among the missing components.
        if (path.compare(slash + 1, std::string::npos, "..") == 0) return false;
        path.resize(slash);
    }
    return false;
}

void Release(CONFIG* c, SESSION* s) {
    free(s->pszFunction);
    free(s->pszFrame);
    free(s->pszDateFmt);
    free(s->pszHtmlTag);
    delete s->pQueryList;
    delete s->pHuxCookieQueryList;
    delete s->pIECookieQueryList;
    delete s->pOutDrv;
    free(c->pIniFileBuf);
    ZabOS_DestroyMutex(c->thread_mutex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    kelfuzz::Fields f(data, size, 5);
    auto cfg = std::make_unique<CONFIG>();
    auto ses = std::make_unique<SESSION>();
    ses->pOutDrv = new OutputDriver(cfg.get());
    if (KelWWW_InitConfig(cfg.get(), ses.get(), world.dir.c_str()) == 0) {
        ses->pOutDrv->setOutputCP(819);
        const char* agent = f.size() > 1 ? f.c_str(1) : nullptr;
        const char* cookies = f.size() > 2 ? f.c_str(2) : nullptr;
        const char* script = f.size() > 3 ? f.c_str(3) : "/cgi-bin/ferrogate";
        KelWWW_InitSession(cfg.get(), ses.get(), f.c_str(0), script, agent, cookies);

        for (uint32_t i = 0; i < ses->pOutDrv->getNumHttpHeaders(); ++i) {
            const char* name = nullptr;
            const char* value = nullptr;
            ses->pOutDrv->getHttpHeader(i, &name, &value);
            for (const char* t : {name, value})
                KELFUZZ_CHECK(t == nullptr || strpbrk(t, "\r\n") == nullptr, "header %s: %s holds CR or LF",
                              name != nullptr ? name : "", value != nullptr ? value : "");
        }
        if (ses->szHtmlPage[0] != '\0') {
            const std::string page = std::string(cfg->szTemplateDir) + "/" + ses->szHtmlPage;
            KELFUZZ_CHECK(Inside(cfg->szTemplateDir, page), "template %s lies outside %s", page.c_str(),
                          cfg->szTemplateDir);
        }
        char file[KELWWW_PATH_SIZE] = {};
        for (const char* ext : {"doc", "asc", "idoc"}) {
            if (Util_GetDocCacheFilename(cfg.get(), ses.get(), f.c_str(4), ext, file))
                KELFUZZ_CHECK(Inside(cfg->szCacheDir, file), "cache file %s lies outside %s", file,
                              cfg->szCacheDir);
        }
    }
    Release(cfg.get(), ses.get());
    return 0;
}
