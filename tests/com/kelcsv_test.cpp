// Client services start-up and end, and the results made of request-layer codes and exit refusals:
// the settings CsvInit copies, the time-zone split, whose converter CsvTerm ends, and the whole
// code-by-activity table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "kel_testutil.h"
#include "kelcsload.h"
#include "keliconv.h"

namespace {

// Tests how the client library starts and ends, and how lower-layer codes become client results.
// The start-up tests pass one filled settings record to CsvInit, read the library's process-wide
// globals and call CsvTerm; a start left open would disturb the tests after it, and so would an
// installed calendar, hence the ZabDate_SetInfo(nullptr) after the last end. The result tests
// start nothing: they build a server record by hand, convert codes on it and compare with
// expectations written out here, so a changed mapping has to be changed in both places.
CsvInitInfo Info() {
    CsvInitInfo i{};
    i.GuiType = 'C';
    i.SupportFolders = 1;
    i.SupportNamedQueries = 0;
    i.SupportNotes = 1;
    i.SupportLogicalViews = 1;
    i.SupportHitlistSortDuringSearch = 1;
    i.SupportSecondaryLogInsts = 1;
    i.SupportHitListLocation = 1;
    i.Codepage = 819;
    const char* months[] = {"Januar", "Februar", "Maerz",     "April",   "Mai",      "Juni",
                            "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    for (int m = 0; m < 12; ++m) {
        std::strcpy(i.FullMonthName[m], months[m]);
        // The precision does the cutting: "%.3s" turns "Maerz" into "Mae".
        std::snprintf(i.AbrvMonthName[m], sizeof i.AbrvMonthName[m], "%.3s", months[m]);
    }
    const char* days[] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
    // The week starts at Sunday, so index 6 is "Samstag", cut by "%.2s" to the "Sa" that a later
    // check expects in abbv_wd[6].
    for (int d = 0; d < 7; ++d) {
        std::strcpy(i.FullDayName[d], days[d]);
        std::snprintf(i.AbrvDayName[d], sizeof i.AbrvDayName[d], "%.2s", days[d]);
    }
    std::strcpy(i.AmName, "VM");
    std::strcpy(i.PmName, "NM");
    std::strcpy(i.TimezoneInfo, "CET-1CEST");
    std::strcpy(i.DefaultDateFormat, "%d.%m.%Y");
    std::strcpy(i.DefaultTimeFormat, "%H:%M");
    std::strcpy(i.DefaultDateTimeFormat, "%d.%m.%Y %H:%M");
    std::strcpy(i.NotesDateTimeFormat, "%X %p %Z %A %B %d, %Y");
    i.CharForDecimalPoint = ',';
    i.CharForThouSep = '.';
    // These are lower case so that the upper-casing in CsvInit shows: "h" must come back as "H".
    std::strcpy(i.CharForToday, "h");
    std::strcpy(i.CharForDays, "t");
    std::strcpy(i.CharForMonths, "m");
    std::strcpy(i.CharForYears, "j");
    std::strcpy(i.CharForLatest, "l");
    return i;
}

// Runs two starts with the same record, changed only in the path, so that whatever the first
// session left in the globals would show after the second.
TEST(CsvInitTerm, CopiesTheSettingsAndEndsItsOwnConverter) {
    CsvInitInfo i = Info();
    // Longer than the library keeps: of these 600 characters 511 must remain, a cut copy rather
    // than an overrun or a refusal.
    const std::string path(600, 'p');
    i.pInstallBinPath = const_cast<char*>(path.c_str());
    ASSERT_TRUE(CsvInit(&i));
    // Info() leaves pIconvStartupHandle null, so CsvInit has to start a converter itself.
    // pIconvStartupHandleInit records that the library owns it, and so that CsvTerm has to end it.
    EXPECT_NE(CsvGetIconvHandle(), nullptr);
    EXPECT_TRUE(pIconvStartupHandleInit);
    EXPECT_EQ(TypeOfGui, 'C');
    EXPECT_TRUE(FoldersSupported);
    EXPECT_FALSE(NamedQueriesSupported);
    EXPECT_FALSE(SecondaryLogInstsSupported);  // not read
    EXPECT_FALSE(CommentsSupported);
    EXPECT_EQ(GuiCodepage, 819u);
    EXPECT_EQ(CharacterForDecimalPoint, ',');
    EXPECT_STREQ(CharacterForToday, "H");  // upper-cased
    EXPECT_STREQ(CharacterForYears, "J");
    EXPECT_STREQ(StringForLatest, "L");
    EXPECT_STREQ(NotesDateTimeFmt, "%X %p %Z %A %B %d, %Y");
    EXPECT_STREQ(DateInfo.full_mon[2], "Maerz");
    EXPECT_STREQ(DateInfo.abbv_wd[6], "Sa");
    EXPECT_STREQ(DateInfo.pm, "NM");
    EXPECT_STREQ(DateInfo.def_date_fmt, "%d.%m.%Y");
    EXPECT_STREQ(DateInfo.tz_name[0], "CET");
    EXPECT_STREQ(DateInfo.tz_name[1], "CEST");
    EXPECT_EQ(DateInfo.hours, -1);
    EXPECT_EQ(std::strlen(pInstallBinPath), 511u);
    // Info() sets no field for these three; they are on by default after a start.
    EXPECT_TRUE(SuppressDuplicatesOnFolderSearchAppend && IncludeDocTypeNoneOnFolderSearch &&
                OpenFolderWithApplGroups);
    EXPECT_NE(pMutexServer, nullptr);
    EXPECT_NE(pMutexResGrp, nullptr);
    // The installed calendar is the one date texts use.
    char buf[ZABDATE_STRING_SIZE] = "";
    // The input format is spelled out, so parsing does not depend on the installed default
    // "%d.%m.%Y". Month 3 then picks index 2 of the installed month names.
    ZabDateType lo = 0, hi = 0;
    EXPECT_EQ(ZabDate_StringToDate("03/15/2020", "%m/%d/%Y", 'D', &lo, &hi), 0);
    EXPECT_NE(ZabDate_DateToString(buf, lo, "%B", 'D'), nullptr);
    EXPECT_STREQ(buf, "Maerz");

    // The setters change what later sessions get; CsvInit puts them back.
    CsvSetCommentsSupported(TRUE);
    // With a null server the setters work on the global flag words. The first compression argument
    // sets 0x80000000 and the disconnect mode sets 0x1, together 0x80000001.
    CsvSetServerCompressionMode(nullptr, TRUE, FALSE);
    CsvSetServerDisconnectMode(nullptr, TRUE);
    EXPECT_EQ(ConnectionFlags1, 0x80000001u);
    // Swapping the two arguments must clear 0x80000000 and set 0x00080000 while the disconnect bit
    // stays, which gives 0x00080001.
    CsvSetServerCompressionMode(nullptr, FALSE, TRUE);
    EXPECT_EQ(ConnectionFlags1, 0x00080001u);
    CsvSetServerSingleNodeLogin(nullptr, TRUE);
    EXPECT_EQ(ConnectionFlags2, 0x8u);
    // Switching debug mode on and off again must leave nothing behind: once the disconnect bit is
    // cleared too, only 0x00080000 remains in the first word.
    CsvSetServerDebugMode(nullptr, TRUE);
    CsvSetServerDebugMode(nullptr, FALSE);
    CsvSetServerDisconnectMode(nullptr, FALSE);
    EXPECT_EQ(ConnectionFlags1, 0x00080000u);
    CsvTerm();
    EXPECT_EQ(CsvGetIconvHandle(), nullptr);
    EXPECT_EQ(pMutexServer, nullptr);

    // A null path must give an empty string, not the 511 characters left from the first start.
    i.pInstallBinPath = nullptr;
    ASSERT_TRUE(CsvInit(&i));  // again after the end
    EXPECT_FALSE(CommentsSupported);
    EXPECT_EQ(ConnectionFlags1, 0u);
    EXPECT_EQ(ConnectionFlags2, 0u);
    EXPECT_STREQ(pInstallBinPath, "");
    CsvTerm();
    ZabDate_SetInfo(nullptr);
}

// The start-up sets the load locks up and the end takes them down.
TEST(CsvInitTerm, LoadLocksLiveFromStartUpToTheEnd) {
    CsvInitInfo i = Info();
    // This refusal also depends on the tests before it: had one of them left the library started,
    // the locks would exist and the call would succeed.
    EXPECT_EQ(ZabCSL_Lock(1, 7, 0), ZABCS_FAILED);
    ASSERT_TRUE(CsvInit(&i));
    EXPECT_EQ(ZabCSL_Lock(1, 7, 0), ZABCS_OKAY);
    EXPECT_EQ(ZabCSL_Lock(0, 7, 0), ZABCS_OKAY);
    CsvTerm();
    EXPECT_EQ(ZabCSL_Lock(1, 7, 0), ZABCS_FAILED);
    ZabDate_SetInfo(nullptr);
}

// Ownership follows who started the converter. A handle passed in is used but not taken over, so
// the flag stays false and CsvTerm only forgets the handle. The caller shuts it down, and does so
// after CsvTerm, because the library uses it until then.
TEST(CsvInitTerm, TheCallersConverterOutlivesTheLibrary) {
    ZabIconvStartupHandle own = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&own, nullptr), ZABICONV_OKAY);
    CsvInitInfo i = Info();
    i.pIconvStartupHandle = own;
    ASSERT_TRUE(CsvInit(&i));
    EXPECT_EQ(CsvGetIconvHandle(), own);
    EXPECT_FALSE(pIconvStartupHandleInit);
    CsvTerm();
    EXPECT_EQ(CsvGetIconvHandle(), nullptr);
    // Still usable: CsvTerm did not shut it down.
    ZabIconvHandle* conv = nullptr;
    // A conversion is opened on the handle because a pointer that is merely non-null would not
    // prove that the converter still works.
    ASSERT_EQ(ZabICONV_Init(own, 819, 1208, &conv), ZABICONV_OKAY);
    ZabICONV_Term(conv);
    ZabICONV_Shutdown(own);
    ZabDate_SetInfo(nullptr);
}

// A failed start has to undo what it had set up, so no CsvTerm follows it and a corrected start
// can come straight after.
TEST(CsvInitTerm, AConverterThatCannotStartFailsTheStart) {
    kel_test::TempDir empty("kelcsv");
    CsvInitInfo i = Info();
    // The string needs a name of its own: the settings record holds only a pointer into it, which
    // must stay valid during CsvInit.
    const std::string dir = empty / "";
    i.pLocaleData = const_cast<char*>(dir.c_str());  // no code-page table there
    EXPECT_FALSE(CsvInit(&i));
    EXPECT_EQ(CsvGetIconvHandle(), nullptr);
    EXPECT_EQ(pMutexServer, nullptr);
    i.pLocaleData = nullptr;
    ASSERT_TRUE(CsvInit(&i));
    CsvTerm();
    ZabDate_SetInfo(nullptr);
}

// The text splits into a name, a signed number and a second name that ends at a comma. The sign is
// kept as written, so "CET-1CEST" gives -1. An offset of 24 is accepted, while 25 and 99 become 0
// without losing the names around them.
TEST(CsvInitTerm, TimeZoneTexts) {
    struct Case {
        const char* text;
        const char* std_name;
        int hours;
        const char* dst_name;
    } cases[] = {
        {"EST5EDT", "EST", 5, "EDT"},
        {"GMT0", "GMT", 0, ""},
        {"CET-1CEST", "CET", -1, "CEST"},
        {"", "", 0, ""},
        {"EST5EDT,M3.2.0,M11.1.0", "EST", 5, "EDT"},  // the rule belongs to no name
        {"CET-1CEST,M3.5.0/2", "CET", -1, "CEST"},
        {"UTC", "UTC", 0, ""},
        {"ABC99XYZ", "ABC", 0, "XYZ"},  // no zone is 99 hours off
        {"ABC-25", "ABC", 0, ""},
        {"NZST-12NZDT", "NZST", -12, "NZDT"},
        {"XX+24YY", "XX", 24, "YY"},
        {"5", "", 5, ""},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZabDateInfo info{};
        CsSplitTimezone(c.text, 31, &info);
        EXPECT_STREQ(info.tz_name[0], c.std_name);
        EXPECT_EQ(info.hours, c.hours);
        EXPECT_STREQ(info.tz_name[1], c.dst_name);
        // is_dst says that the zone has a second name, not that summer time is in force: 1 for
        // "EST5EDT", 0 for "GMT0".
        EXPECT_EQ(info.is_dst, c.dst_name[0] != '\0' ? 1 : 0);
    }
    // The caller's field need not end in a NUL.
    char field[31];
    // All 31 bytes are 'Q', so only the size argument can stop the reading. 30 letters are kept,
    // since the last byte of the name is needed for its NUL.
    std::memset(field, 'Q', sizeof field);
    ZabDateInfo info{};
    CsSplitTimezone(field, sizeof field, &info);
    EXPECT_EQ(std::strlen(info.tz_name[0]), 30u);
}

// The exit is a plain function without a context argument, so the calls it receives are gathered
// in a global. Nothing empties the list; a second test using it would have to clear it first.
std::vector<CsvResGrp*> gDestructed;
void ResGrpExit(CsvResGrp* g) {
    gDestructed.push_back(g);
}

TEST(CsvInitTerm, TheEndReleasesTheResourceGroupCache) {
    CsvInitInfo i = Info();
    ASSERT_TRUE(CsvInit(&i));
    EXPECT_EQ(pResGrpFirst, nullptr);
    EXPECT_EQ(NumResGrps, 0);
    // The exit must be set after CsvInit, because a start clears the hooks, as the end of this
    // test shows.
    CsvSetResGrpDestructExit(ResGrpExit);
    // Two entries, one of them a failed fetch (resource id -1), which the exit never saw.
    auto* ok = static_cast<_CommonServerInternalResGrp*>(calloc(1, sizeof(_CommonServerInternalResGrp)));
    auto* failed = static_cast<_CommonServerInternalResGrp*>(calloc(1, sizeof(_CommonServerInternalResGrp)));
    ok->Rid = 12;
    failed->Rid = -1;
    ok->pNext = failed;
    failed->pPrev = ok;
    // First, last and count have to agree with the links, as they would after real fetches.
    pResGrpFirst = ok;
    pResGrpLast = failed;
    NumResGrps = 2;
    CsvTerm();
    // Only addresses are compared. The entries are gone by now, so their fields must not be read.
    EXPECT_EQ(gDestructed, std::vector<CsvResGrp*>{&ok->UserResGrp});
    EXPECT_EQ(pResGrpFirst, nullptr);
    EXPECT_EQ(NumResGrps, 0);
    // The hooks are cleared by the next start.
    ASSERT_TRUE(CsvInit(&i));
    EXPECT_EQ(pResGrpDestructExit, nullptr);
    CsvTerm();
    ZabDate_SetInfo(nullptr);
}

// ======== Results ========

// What each request-layer code must give, written from the rules rather than from the code.
struct Expect {
    CsvRC rc;
    CsvMsgID id;
};

// The table is indexed by the activity's number, so its order must follow ACTIVITY: 8 gives the
// document retrieval message and 43 to 49 the application group one. Numbers outside 0 to 49, such
// as -1 or 50, give the search message. Activity 0 gives no message although the result is still
// an error.
CsvMsgID GeneralMessage(int a) {
    static const CsvMsgID table[50] = {
        CSV_MSG_NO_MESSAGE,
        CSV_MSG_SERVER_FAILED_LOGON,
        CSV_MSG_SERVER_FAILED_SEARCH,
        CSV_MSG_SERVER_FAILED_FOLDER,
        CSV_MSG_SERVER_FAILED_FOLDER,
        CSV_MSG_SERVER_FAILED_FOLDER,
        CSV_MSG_SERVER_FAILED_FOLDER,
        CSV_MSG_SERVER_FAILED_FOLDER,
        CSV_MSG_SERVER_FAILED_DOC_RET,
        CSV_MSG_SERVER_FAILED_DOC_UPD,
        CSV_MSG_SERVER_FAILED_DOC_STO,
        CSV_MSG_SERVER_FAILED_DOC_DEL,
        CSV_MSG_NOT_ENOUGH_MEMORY,
        CSV_MSG_SERVER_FAILED_RES_RET,
        CSV_MSG_SERVER_FAILED_NOTE_RET,
        CSV_MSG_SERVER_FAILED_NOTE_STO,
        CSV_MSG_SERVER_FAILED_NOTE_DEL,
        CSV_MSG_SERVER_FAILED_NOTE_DEL,
        CSV_MSG_SERVER_FAILED_NQ_RET,
        CSV_MSG_SERVER_FAILED_NQ_UPD,
        CSV_MSG_SERVER_FAILED_STOSET,
        CSV_MSG_SERVER_FAILED_STOSET_ADD,
        CSV_MSG_SERVER_FAILED_STOSET_DELETE,
        CSV_MSG_SERVER_FAILED_STOSET_UPDATE,
        CSV_MSG_SERVER_FAILED_STOSET_NODEADD,
        CSV_MSG_SERVER_FAILED_STOSET_NODEDELETE,
        CSV_MSG_SERVER_FAILED_STOSET_NODEUPDATE,
        CSV_MSG_SERVER_FAILED_USER,
        CSV_MSG_SERVER_FAILED_USER,
        CSV_MSG_SERVER_FAILED_USER,
        CSV_MSG_SERVER_FAILED_USER,
        CSV_MSG_SERVER_FAILED_APPL,
        CSV_MSG_SERVER_FAILED_QPRT,
        CSV_MSG_SERVER_FAILED_PRINTER,
        CSV_MSG_SERVER_FAILED_PRINTER,
        CSV_MSG_SERVER_FAILED_PRINTER,
        CSV_MSG_SERVER_FAILED_PRT,
        CSV_MSG_SERVER_FAILED_GROUP,
        CSV_MSG_SERVER_FAILED_GROUP,
        CSV_MSG_SERVER_FAILED_GROUP,
        CSV_MSG_SERVER_FAILED_GROUP,
        CSV_MSG_SERVER_FAILED_GROUP,
        CSV_MSG_SERVER_FAILED_GROUP,
        CSV_MSG_SERVER_FAILED_APPLGROUP,
        CSV_MSG_SERVER_FAILED_APPLGROUP,
        CSV_MSG_SERVER_FAILED_APPLGROUP,
        CSV_MSG_SERVER_FAILED_APPLGROUP,
        CSV_MSG_SERVER_FAILED_APPLGROUP,
        CSV_MSG_SERVER_FAILED_APPLGROUP,
        CSV_MSG_SERVER_FAILED_APPLGROUP,
    };
    return a >= 0 && a < 50 ? table[a] : CSV_MSG_SERVER_FAILED_SEARCH;
}

// The activity matters in two places only: code 10, where a document retrieval has a return code
// of its own, and the default branch, which takes its message from the table.
Expect ExpectedFor(int code, int activity) {
    switch (code) {
        case 0:
            return {CSV_RC_OKAY, CSV_MSG_NO_MESSAGE};
        case 1:
            return {CSV_RC_CANCEL, CSV_MSG_NO_MESSAGE};
        case 2:
            return {CSV_RC_MISC_ERROR, CSV_MSG_SERVER_CANNOT_CONNECT};
        case 3:
            return {CSV_RC_MISC_ERROR, CSV_MSG_DATA_CONVERSION_ERROR};
        case 4:
            return {CSV_RC_MISC_ERROR, CSV_MSG_SERVER_DLL_NOT_FOUND};
        case 5:
        case 11:
            return {CSV_RC_MISC_ERROR, CSV_MSG_SERVER_DATA_CHANGED};
        case 7:
            return {CSV_RC_MISC_ERROR, CSV_MSG_OPERATION_IN_PROGRESS};
        case 9:
            return {CSV_RC_MISC_ERROR, CSV_MSG_NOT_ENOUGH_MEMORY};
        case 10:
            return activity == ACTIVITY_DOC_RETRIEVAL
                       ? Expect{CSV_RC_DOC_UNAVAILABLE, CSV_MSG_DOC_UNAVAILABLE}
                       : Expect{CSV_RC_MISC_ERROR, CSV_MSG_MISC_UNAVAILABLE};
        case 12:
            return {CSV_RC_PASSWORD_CHANGE, CSV_MSG_NO_MESSAGE};
        case 13:
            return {CSV_RC_NO_PERMISSION, CSV_MSG_NO_PERMISSION};
        case 14:
            return {CSV_RC_MISC_ERROR, CSV_MSG_READ_ONLY};
        case 15:
            return {CSV_RC_TIMEOUT, CSV_MSG_SERVER_TIMEOUT};
        case 16:
            return {CSV_RC_MISC_ERROR, CSV_MSG_INCOMPAT_CLIENT_SERVER};
        default:  // 6, 8, and codes the layer does not define: a general failure, never success
            return {CSV_RC_MISC_ERROR, GeneralMessage(activity)};
    }
}

// Both loops run past the defined values on either side: 21 codes by 54 activities make 1134
// pairs, including negative numbers and numbers beyond the tables.
TEST(CsConvertReturnCode, EveryCodeWithEveryActivity) {
    _CommonServerInternalServer* rec = CsNewServerRecord();
    ASSERT_NE(rec, nullptr);
    // The public part points back to the whole record, so a caller's handle can lead to the
    // internal data.
    EXPECT_EQ(rec->UserServer.Reserved, rec);
    // The failed server's name fills the message for code 2 and the module name the one for code
    // 4; they differ so that a mix-up shows.
    std::strcpy(rec->Server.failed_srvr_name, "ARCHIVE2");
    std::strcpy(rec->Server.srvr_msg, "the server's own words");
    char dll[] = "libcomx.so";
    rec->Server.con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    rec->Server.con_info.u.net.dll_name = dll;
    char kept[] = "kept";
    // A marker in the second slot: a conversion may write slot 0 at most, so this pointer must
    // survive each round.
    rec->MsgSubs[1] = {kept, CSV_STRING};
    for (int code = -2; code <= 18; ++code) {
        for (int a = -1; a <= 52; ++a) {
            SCOPED_TRACE(std::to_string(code) + " / " + std::to_string(a));
            // Cleared in each round, otherwise the name written for code 2 would still be there at
            // code 3 and look like a substitution.
            rec->MsgSubs[0] = {nullptr, CSV_INT};
            const CsvRtn r = CsConvertReturnCode(rec, static_cast<ZabCS>(code), static_cast<ACTIVITY>(a));
            const Expect e = ExpectedFor(code, a);
            // ASSERT stops at the first wrong pair, which the trace names; EXPECT could report
            // over a thousand.
            ASSERT_EQ(r.RC, e.rc);
            ASSERT_EQ(r.Msg.ID, e.id);
            ASSERT_EQ(r.Msg.NumDecPoints, 0);
            ASSERT_EQ(r.Msg.pMsgData, &rec->MsgSubs[0]);
            ASSERT_EQ(r.Msg.pOverrideText, rec->Server.srvr_msg);
            if (code == 2 || code == 4) {
                ASSERT_EQ(rec->MsgSubs[0].Type, CSV_STRING);
                ASSERT_STREQ(static_cast<char*>(rec->MsgSubs[0].pData),
                             code == 2 ? "ARCHIVE2" : "libcomx.so");
            } else {
                ASSERT_EQ(rec->MsgSubs[0].pData, nullptr);  // no substitution written
            }
            ASSERT_EQ(rec->MsgSubs[1].pData, kept);
        }
    }
    // A local connection has no network part: the module is the one its connection names.
    _CommonServerInternalServer* local = CsNewServerRecord();
    ASSERT_NE(local, nullptr);
    local->Server.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    // The client id is filled without a closing NUL, so using these bytes as the module name would
    // not give the expected "/opt/bin".
    std::memset(local->Server.con_info.u.local.clnt_id, 'x', sizeof local->Server.con_info.u.local.clnt_id);
    std::strcpy(local->Server.con_info.dll_name_buf, "/opt/bin");
    CsConvertReturnCode(local, ZABCS_DLL, ACTIVITY_LOGON);
    EXPECT_STREQ(static_cast<char*>(local->MsgSubs[0].pData), "/opt/bin");
    CsFreeServerRecord(local);
    CsFreeServerRecord(rec);
}

TEST(CsConvertExternalExitException, EachException) {
    _CommonServerInternalServer* rec = CsNewServerRecord();
    ASSERT_NE(rec, nullptr);
    // Unlike CsConvertReturnCode, this conversion must not offer the server's text: pOverrideText
    // is expected to be null although a message is present.
    std::strcpy(rec->Server.srvr_msg, "ignored");
    struct Case {
        unsigned long exception;
        CsvRC rc;
        CsvMsgID id;
    } cases[] = {
        {0, CSV_RC_MISC_ERROR, CSV_MSG_EXT_SERVER_ERROR},
        {1, CSV_RC_MISC_ERROR, CSV_MSG_EXT_SERVER_ERROR},
        {3, CSV_RC_MISC_ERROR, CSV_MSG_SERVER_CANNOT_CONNECT},
        {4, CSV_RC_TIMEOUT, CSV_MSG_SERVER_TIMEOUT},
        {5, CSV_RC_MISC_ERROR, CSV_MSG_NOT_ENOUGH_MEMORY},
        {6, CSV_RC_NO_PERMISSION, CSV_MSG_NO_PERMISSION},
        {7, CSV_RC_CANCEL, CSV_MSG_NO_MESSAGE},
        {8, CSV_RC_MISC_ERROR, CSV_MSG_EXT_SERVER_ERROR},
        {99, CSV_RC_MISC_ERROR, CSV_MSG_EXT_SERVER_ERROR},
    };
    for (bool saved : {false, true}) {
        // The first pass runs without a saved buffer and checks only the text; the second also
        // expects the text to be copied into the buffer. The buffer stays in place for the
        // overlong fill below.
        if (saved) rec->pSavedSubs = static_cast<char*>(calloc(1, CSV_SAVED_SUBS_SIZE));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.exception);
            const CsvRtn r = CsConvertExternalExitException(rec, c.exception, "host.example");
            EXPECT_EQ(r.RC, c.rc);
            EXPECT_EQ(r.Msg.ID, c.id);
            EXPECT_EQ(r.Msg.pOverrideText, nullptr);
            EXPECT_EQ(r.Msg.pMsgData, &rec->MsgSubs[0]);
            if (c.exception == 3) {
                EXPECT_STREQ(static_cast<char*>(rec->MsgSubs[0].pData), "host.example");
                if (saved) {
                    EXPECT_EQ(rec->MsgSubs[0].pData, rec->pSavedSubs);
                }
            }
        }
    }
    // A fill longer than the buffer is cut.
    const std::string big(3000, 'h');
    CsConvertExternalExitException(rec, 3, big.c_str());
    // The NUL takes the last byte of the buffer, hence one character less than its size.
    EXPECT_EQ(std::strlen(static_cast<char*>(rec->MsgSubs[0].pData)), CSV_SAVED_SUBS_SIZE - 1u);
    // Freed only after the length check, because MsgSubs[0] points into this buffer.
    free(rec->pSavedSubs);
    CsFreeServerRecord(rec);
}

TEST(CsvGetProductVersionString, IsTheProductsVersion) {
    // The version is written out, so raising it in the product means changing this line too.
    EXPECT_STREQ(CsvGetProductVersionString(), "2.2.1.10");
}

}  // namespace
