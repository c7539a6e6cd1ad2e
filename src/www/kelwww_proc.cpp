// Request dispatch: the command table of the gateway, the ordering function of selection lists, the
// command-line usage, and the gateway's start of the client services.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <utility>

#include "kelcsv.h"
#include "kelmsgs.h"
#include "kelwww.h"
#include "kelwww_hitlist.h"
#include "kelwww_logon.h"
#include "kelwww_msg.h"
#include "kelwww_notes.h"
#include "kelwww_print.h"
#include "kelwww_upd.h"
#include "kelwww_retr.h"
#include "kelwww_search.h"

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
    {"logon", "l", logon, false},
    {"logoff", "f", logoff, false},
    {"chgpassword", "c", chgpassword, false},
    {"searchcrit", "s", searchcrit, true},
    {"dochitlist", "d", dochitlist, true},
    {"retrieve", "r", retrieve, true},
    {"getsegment", "g", getsegment, false},
    {"updatedoc", "u", updatedoc, false},
    {"printdocs", "p", printdocs, false},
    {"getnotes", "n", getnotes, false},
    {"addnote", "a", addnote, false},
    {"YBA2H", nullptr, KelWWW_ShowAfpApplet, false},  // the applet page "ZURev2Iduv"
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

namespace {

// Rows of the messages First, First + 1, ... (each checked by the compiler).
template <int First, size_t... I>
constexpr std::array<unsigned, sizeof...(I)> Rows(std::index_sequence<I...>) {
    return {ZabMSGS_Row<First + static_cast<int>(I)>...};
}

template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
    snprintf(dst, N, "%s", src != nullptr ? src : "");
}

}  // namespace

// Starts the client services with the gateway's calendar words, formats and time zone.
bool CS_Init(CONFIG* pConfig, SESSION* pSession) {
    (void)pSession;
    static constexpr auto kMonths = Rows<2018>(std::make_index_sequence<12>());
    static constexpr auto kAbrvMonths = Rows<2030>(std::make_index_sequence<12>());
    static constexpr auto kDays = Rows<2042>(std::make_index_sequence<7>());
    static constexpr auto kAbrvDays = Rows<2049>(std::make_index_sequence<7>());
    CsvInitInfo info{};
    info.GuiType = 'C';
    info.SupportFolders = 1;
    info.SupportNamedQueries = 0;
    info.SupportNotes = 1;
    info.SupportLogicalViews = 1;
    info.SupportHitlistSortDuringSearch = 1;
    info.SupportSecondaryLogInsts = 0;
    info.SupportHitListLocation = 1;
    info.Codepage = pConfig->iCodepage != 0 ? static_cast<uint32_t>(pConfig->iCodepage) : 819u;
    for (size_t m = 0; m < 12; ++m) {
        CopyText(info.FullMonthName[m], ZabMSGS_GetMessageText(kMonths[m]));
        CopyText(info.AbrvMonthName[m], ZabMSGS_GetMessageText(kAbrvMonths[m]));
    }
    for (size_t d = 0; d < 7; ++d) {
        CopyText(info.FullDayName[d], ZabMSGS_GetMessageText(kDays[d]));
        CopyText(info.AbrvDayName[d], ZabMSGS_GetMessageText(kAbrvDays[d]));
    }
    CopyText(info.AmName, ZabMSGS_GetMessageText(ZabMSGS_Row<2204>));
    CopyText(info.PmName, ZabMSGS_GetMessageText(ZabMSGS_Row<2205>));
    // TZ, cut at its first ',' (the rule part names no zone).
    const char* tz = getenv("TZ");
    CopyText(info.TimezoneInfo, tz);
    if (char* comma = strchr(info.TimezoneInfo, ',')) *comma = '\0';
    CopyText(info.DefaultDateFormat, "%m/%d/%y");
    CopyText(info.DefaultTimeFormat, "%H:%M:%S");
    CopyText(info.DefaultDateTimeFormat, "%m/%d/%y %H:%M:%S");
    CopyText(info.NotesDateTimeFormat, ZabMSGS_GetMessageText(ZabMSGS_Row<2056>));
    info.CharForDecimalPoint = '.';
    info.CharForThouSep = ',';
    CopyText(info.CharForToday, ZabMSGS_GetMessageText(ZabMSGS_Row<2013>));
    CopyText(info.CharForDays, ZabMSGS_GetMessageText(ZabMSGS_Row<2014>));
    CopyText(info.CharForMonths, ZabMSGS_GetMessageText(ZabMSGS_Row<2015>));
    CopyText(info.CharForYears, ZabMSGS_GetMessageText(ZabMSGS_Row<2016>));
    CopyText(info.CharForLatest, ZabMSGS_GetMessageText(ZabMSGS_Row<2017>));
    info.pLocaleData = pConfig->szLocaleDir;
    info.pIconvStartupHandle = pWWWIconvStartupHandle;
    info.pInstallBinPath = pConfig->szInstallDir;
    return CsvInit(&info) == TRUE;
}
