// Request dispatch: the command table of the gateway, the ordering function of selection lists, the
// command-line usage, and the gateway's start of the client services.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelmsgs.h"
#include "kelwww.h"
#include "kelwww_msg.h"

namespace {

using Handler = int (*)(CONFIG*, SESSION*);

struct Command {
    const char* name;    // long name
    const char* letter;  // one-letter name, or null
    Handler run;         // null: the command is not part of this build yet
    bool needs_folder;   // szFolder must not be empty
};

// Tested in this order; names compare exactly, case included. Each command's own work sets its
// handler here. A row without a handler answers like an unknown function (message 2172), so a
// request never reaches a command that does not exist yet.
constexpr Command kCommands[] = {
    {"logon", "l", nullptr, false},       {"logoff", "f", nullptr, false},
    {"chgpassword", "c", nullptr, false}, {"searchcrit", "s", nullptr, true},
    {"dochitlist", "d", nullptr, true},   {"retrieve", "r", nullptr, true},
    {"getsegment", "g", nullptr, false},  {"updatedoc", "u", nullptr, false},
    {"printdocs", "p", nullptr, false},   {"getnotes", "n", nullptr, false},
    {"addnote", "a", nullptr, false},     {"YBA2H", nullptr, nullptr, false},  // the applet page "ZURev2Iduv"
};

int Message(CONFIG* c, SESSION* s, unsigned row, const char* insert) {
    CsvMsgData data{const_cast<char*>(insert), CSV_STRING};
    CmGuiIssueMessage(c, s, TRUE, row, 0, &data, 1);
    return 1;
}

}  // namespace

int KelWWW_ProcessRequest(CONFIG* pConfig, SESSION* pSession) {
    const char* fn = pSession->pszFunction != nullptr ? pSession->pszFunction : "";
    for (const Command& cmd : kCommands) {
        if (strcmp(fn, cmd.name) != 0 && (cmd.letter == nullptr || strcmp(fn, cmd.letter) != 0)) continue;
        if (cmd.needs_folder && pSession->szFolder[0] == '\0')
            return Message(pConfig, pSession, ZabMSGS_Row<2171>, "_folder");
        if (cmd.run == nullptr) {
            if (pConfig->bLog) log_message(pConfig, "KelWWW_ProcessRequest: '%s' is not available", cmd.name);
            break;
        }
        return cmd.run(pConfig, pSession);
    }
    return Message(pConfig, pSession, ZabMSGS_Row<2172>, fn);
}

int string_cmp(const void* p1, const void* p2) {
    return ZabOS_strcmp(*static_cast<const char* const*>(p1), *static_cast<const char* const*>(p2));
}

void KelWWW_Usage(const char* me) {
    fprintf(stderr, "\nUsage: %s -a [-p] [-o] [-v]\n", me != nullptr ? me : "");
    fprintf(stderr, "   -a <file>     AFP file\n");
    fprintf(stderr, "   -p <file>     Parameter file\n");
    fprintf(stderr, "   -o <file>     Output file\n");
    fprintf(stderr, "   -v            Version string\n");
    exit(1);
}

// The client services are not linked into the gateway yet, so there is nothing to start: the
// logon work fills this with the start-up record and the call of CsvInit.
bool CS_Init(CONFIG* pConfig, SESSION* pSession) {
    (void)pConfig;
    (void)pSession;
    return true;
}

// Stand-in for the end of the client services until they are linked into the gateway; their
// definition replaces it. With no start-up there is nothing to end.
extern "C" __attribute__((weak)) void CsvTerm(void) {}
