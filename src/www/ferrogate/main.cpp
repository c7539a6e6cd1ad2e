// The CGI program of the gateway: reads its configuration, starts the message catalog, the
// code-page converter and the client services, serves the one request of the CGI environment and
// writes the collected reply to standard output. Started from a shell with options, it runs the
// command-line packing mode instead.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelcfg.h"
#include "kelmsgs.h"
#include "kelwww.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_plugin.h"

namespace {

CONFIG Config;

void Issue(SESSION* s, unsigned row, const char* insert) {
    CsvMsgData data{const_cast<char*>(insert), CSV_STRING};
    CmGuiIssueMessage(&Config, s, TRUE, row, 0, &data, 1);
}

// Options count only when no web server started the program: a web server turns a query string
// without '=' into arguments, and a request must never pick the files the options name.
void Options(int argc, char** argv) {
    if (getenv("GATEWAY_INTERFACE") != nullptr) return;
    kelos_getopt state{};
    int ch;
    while ((ch = ZabOS_getopt(argc, argv, "a:p:o:v", &state)) != -1) {
        Config.bCommandLine = TRUE;
        if (Config.bLog) log_message(&Config, "main: command line invoked");
        const char* arg = state.optarg != nullptr ? state.optarg : "";
        switch (ch) {
            case 'a':
                if (arg[0] == '\0' || strlen(arg) >= sizeof Config.szInputFile) KelWWW_Usage(argv[0]);
                strcpy(Config.szInputFile, arg);
                break;
            case 'o':
                if (arg[0] == '\0' || strlen(arg) >= sizeof Config.szOutputFile) KelWWW_Usage(argv[0]);
                strcpy(Config.szOutputFile, arg);
                break;
            case 'p':
                if (strlen(arg) >= sizeof Config.szParmPath) KelWWW_Usage(argv[0]);
                strcpy(Config.szParmPath, arg[0] != '\0' ? arg : "kelwww.parms");
                break;
            case 'v':
                printf("Brillow Version ");
                printf("%s, AFP Plugin Release %d.\n", Config.pszVersion != nullptr ? Config.pszVersion : "",
                       2000);
                fflush(stdout);
                exit(1);
            default:
                KelWWW_Usage(argv[0]);
        }
    }
}

// One CGI request: read it, set the session up and dispatch.
void ServeRequest(SESSION* session) {
    char* text = nullptr;
    if (KelWWW_ReadCgiRequest(&Config, session, stdin, &text) != 0) return;
    if (Config.bLog) {
        std::string masked(text);
        KelWWW_MaskForTrace(masked.data());
        log_message(&Config, "main: QUERY_STRING = '%s'", masked.c_str());
    }
    if (KelWWW_InitSession(&Config, session, text, getenv("SCRIPT_NAME"), getenv("HTTP_USER_AGENT"),
                           getenv("HTTP_COOKIE")) == 0)
        KelWWW_ProcessRequest(&Config, session);
    free(text);
}

void FreeSession(SESSION* s) {
    free(s->pszFunction);
    free(s->pszFrame);
    free(s->pszDateFmt);
    free(s->pszHtmlTag);
    delete s->pQueryList;
    delete s->pHuxCookieQueryList;
    delete s->pIECookieQueryList;
    delete s->pOutDrv;
    delete s;
}

enum class Stage { Served, StartFailed, ConfigFailed };

}  // namespace

int main(int argc, char** argv) {
    // 1-2. The session, its reply collector and the program's directory.
    int status = 0;
    pWWWIconvStartupHandle = nullptr;
    SESSION* session = new SESSION();
    session->pOutDrv = new OutputDriver(&Config);
    std::string dir(argv[0] != nullptr ? argv[0] : "");
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);

    Stage stage = Stage::Served;
    if (KelWWW_InitConfig(&Config, session, dir.c_str()) != 0) {
        stage = Stage::ConfigFailed;
    } else {
        // 4-8. Reply code page, catalog, converter, client services.
        session->pOutDrv->setInputCP(Config.iCodepage);
        char num[24];
        if (int rc = ZabMSGS_Init(Config.szLocaleDir, Config.szLanguage); rc != 0) {
            status = rc;
            snprintf(num, sizeof num, "%d", rc);
            Issue(session, ZabMSGS_Row<1179>, num);
            stage = Stage::StartFailed;
        } else if (int irc = ZabICONV_Startup(&pWWWIconvStartupHandle, Config.szLocaleDir); irc != 0) {
            status = irc;
            snprintf(num, sizeof num, "%d", irc);
            Issue(session, ZabMSGS_Row<1179>, num);
            stage = Stage::StartFailed;
        } else if (!CS_Init(&Config, session)) {
            Issue(session, ZabMSGS_Row<2078>, Config.szLocaleDir);
            stage = Stage::StartFailed;
        }
    }

    if (stage == Stage::Served) {
        // 9-11. Trace, options, then the request or the packing run.
        if (Config.bLog) log_message(&Config, "main: entering, version '%s'", Config.pszVersion);
        Options(argc, argv);
        if (Config.bCommandLine) {
            // The packing run: an AFP file (and its resources) into a plug-in stream.
            if (Config.szInputFile[0] == '\0') KelWWW_Usage(argv[0]);
            status = KelWWW_PackRun(&Config);
            CsvTerm();
        } else {
            ServeRequest(session);
            CsvTerm();
        }
    }

    // End: mutex, a converter for the reply, the reply, clean-up.
    if (stage != Stage::ConfigFailed) ZabOS_DestroyMutex(Config.thread_mutex);
    if (pWWWIconvStartupHandle == nullptr) {
        char locale[1024];
        KelYB_GetLocaleDir(locale, sizeof locale);
        status = ZabICONV_Startup(&pWWWIconvStartupHandle, locale);
    }
    if (!Config.bCommandLine) session->pOutDrv->outputToStdOut();
    if (pWWWIconvStartupHandle != nullptr) ZabICONV_Shutdown(pWWWIconvStartupHandle);
    pWWWIconvStartupHandle = nullptr;
    FreeSession(session);
    if (Config.bLog) log_message(&Config, "main: exiting");
    free(Config.pIniFileBuf);
    return status;
}
