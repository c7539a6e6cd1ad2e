// Printers, print options and server print: the remote branch against the scripted printer peer
// (tests/cs/peer/prt_peer.py), which answers printer, id and option rows and records every change
// and each bulk print's option text; the local branch over a small local catalog.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/com/kelcsvprtp.h"
#include "cs/peer/kelpeer.h"
#include "cs/kelcsfol_testutil.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcsmsg.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"

namespace {

// Values not set here stay zero. Each fixture keeps the result as a member, so the structure
// passed to CsvInit lives until after CsvTerm.
CsvInitInfo Info() {
    CsvInitInfo i{};
    i.GuiType = 'C';
    i.SupportFolders = i.SupportNotes = 1;
    i.Codepage = 819;
    std::strcpy(i.TimezoneInfo, "GMT0");
    std::strcpy(i.CharForToday, "T");
    return i;
}

// An empty piece in the middle is kept, but a separator at the very end adds none: "a||b|" gives
// "a", "" and "b", and an empty text gives no pieces. Option texts end in '|', so the expected
// lists need no blank last entry.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

// Copies the names out, so the result stays usable after the list is changed or destroyed. A list
// that was never fetched gives an empty vector.
std::vector<std::string> PrinterNames(CsvServer* h) {
    std::vector<std::string> v;
    for (CsvPrinter* p = CsvGetFirstPrinter(h); p != nullptr; p = CsvGetNextPrinter(p)) v.push_back(p->pName);
    return v;
}

// The suffix tells a public set from a private one, since both may carry the same name: "A+" is
// public and "A-" is private.
std::vector<std::string> OptNames(CsvServer* h) {
    std::vector<std::string> v;
    for (CsvPrtOpt* o = CsvGetFirstPrtOpt(h); o != nullptr; o = CsvGetNextPrtOpt(o))
        v.push_back(std::string(o->pName) + (o->Public ? "+" : "-"));
    return v;
}

// The match is exact, case included. The result points into the server's list and must not be used
// once that list is destroyed; an unknown name gives null.
CsvPrinter* Named(CsvServer* h, const char* name) {
    for (CsvPrinter* p = CsvGetFirstPrinter(h); p != nullptr; p = CsvGetNextPrinter(p))
        if (std::strcmp(p->pName, name) == 0) return p;
    return nullptr;
}

// An open document of a group without fields, as the print queue hands it to the request.
struct OpenDoc {
    // The document points at grp and appl inside the same object, and its Reserved pointer at
    // itself. A copied OpenDoc would still point into the original, so the tests build each one in
    // place and keep it alive during the calls.
    ZabApplGroup grp{};
    ZabAppl appl{};
    _CommonServerInternalDoc doc{};
    // The pid is the printer id of the application, which the default printer lookup tries first.
    // The default of 0 stands for an application without a printer.
    explicit OpenDoc(CsvServer* h, ZabPid pid = 0) {
        grp.agid = 5001;
        std::strcpy(grp.name, "Statements");
        appl.aid = 1;
        std::strcpy(appl.name, "Monthly");
        appl.doc_type = 'L';
        appl.pid = pid;
        // The client functions take the public UserDoc and get back to the internal structure
        // through Reserved, so it must be set before the document is passed on.
        doc.UserDoc.Reserved = &doc;
        doc.pApplGroup = &grp;
        doc.pAppl = &appl;
        std::strcpy(doc.ADoc.table_name, "SEG1");
        doc.pServer = CsServerOf(h);
    }
};

// ======== Remote branch ========

class CsvPrintersRemote : public ::testing::Test {
  protected:
    // When the assertion fails, the test body is skipped, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(CsvInit(&info_)); }
    void TearDown() override { CsvTerm(); }

    // Logs on over TCP to the port the scripted peer listens on. An ASSERT cannot be used in a
    // function that returns a value, so failures are recorded with EXPECT and each test asserts
    // that the handle is not null.
    CsvServer* Logon(kelpeer::ScriptPeer& peer) {
        EXPECT_GT(peer.port(), 0);
        CsvServer* h = nullptr;
        CsvRtn r =
            CsvLogon(const_cast<char*>("REMOTE"), const_cast<char*>("127.0.0.1"), const_cast<char*>("nora"),
                     const_cast<char*>("s3cret"), 'T', peer.port(), nullptr, &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        return h;
    }
    // The caller owns the returned peer and puts it into a unique_ptr at once. The args go to the
    // script and change its answers, as "query_rc=6" does for the printer query.
    static kelpeer::ScriptPeer* Start(const std::vector<std::string>& args = {}) {
        return new kelpeer::ScriptPeer(kelpeer::Script("prt_peer.py"), "printers", args,
                                       {60000, 60000, true});
    }

    CsvInitInfo info_ = Info();
};

// Takes one printer list through its whole life: fetch, walk, id lists, default printer, changes
// and destruction. The peer's records are compared at the end, so a call added in between also
// changes the expected strings there.
TEST_F(CsvPrintersRemote, ListFetchedOnceWalkedAndAdministered) {
    std::unique_ptr<kelpeer::ScriptPeer> peer(Start());
    CsvServer* h = Logon(*peer);
    ASSERT_NE(h, nullptr);
    // Walking the list does not fetch it: before CsvRetrievePrinters there is no first printer.
    EXPECT_EQ(CsvGetFirstPrinter(h), nullptr);
    ASSERT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_OKAY) << "the second call sends nothing";
    EXPECT_EQ(PrinterNames(h), (std::vector<std::string>{"LASER1", "FAX1", "ODD"})) << "the server's order";
    EXPECT_EQ(CsvGetNumPrinters(h), 3);
    // These pointers are held through the test. Updating or refreshing a printer changes its node
    // in place, so laser and fax stay valid until the list is destroyed, while odd must not be
    // used after its deletion.
    CsvPrinter* laser = CsvGetFirstPrinter(h);
    CsvPrinter* fax = CsvGetNextPrinter(laser);
    CsvPrinter* odd = CsvGetLastPrinter(h);
    EXPECT_EQ(CsvGetPrevPrinter(odd), fax);
    EXPECT_EQ(CsvGetPrevPrinter(laser), nullptr);
    EXPECT_EQ(CsvGetNextPrinter(odd), nullptr);
    EXPECT_EQ(laser->Type, 'P');
    EXPECT_EQ(fax->Type, 'F');
    EXPECT_EQ(odd->Type, 0) << "an unknown letter is not copied";
    EXPECT_STREQ(CsvGetPrinterDesc(fax), "Fax line");
    EXPECT_EQ(CsvGetPrinterPID(fax), 2);
    CsvPrinterInfo info{};
    CsvRetrievePrinterInfo(fax, &info);
    EXPECT_STREQ(info.pName, "FAX1");
    EXPECT_STREQ(info.pQueue, "FQ");
    EXPECT_EQ(info.Type, 'F');

    // Ids: a second fetch appends; positions outside the array give 0.
    ASSERT_EQ(CsvRetrieveIdsPrinter(h, laser).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvRetrieveIdsPrinter(h, laser).RC, CSV_RC_OKAY);
    // The peer answers three ids to each request, so two fetches give 3 + 3 = 6, at positions 0 to
    // 5. Position 5 holds the last id of the second answer.
    ASSERT_EQ(CsvGetNumIdsPrinter(laser), 6);
    EXPECT_EQ(CsvGetIdPrinter(laser, 0), 10);
    EXPECT_EQ(CsvGetIdPrinter(laser, 5), 30);
    EXPECT_EQ(CsvGetIdPrinter(laser, 6), 0);
    EXPECT_EQ(CsvGetIdPrinter(laser, -1), 0);
    CsvIdsPrinterFree(laser);
    EXPECT_EQ(CsvGetNumIdsPrinter(laser), 0);
    EXPECT_EQ(CsvGetIdPrinter(laser, 0), 0);

    // Default printer: the application's when listed, else the user's, else none.
    CsServerOf(h)->User.pid = 2;
    OpenDoc listed(h, 1), unlisted(h, 99);
    EXPECT_EQ(CsvGetDefaultPrinterForDoc(&listed.doc.UserDoc), laser);
    EXPECT_EQ(CsvGetDefaultPrinterForDoc(&unlisted.doc.UserDoc), fax) << "the user's default printer";
    CsServerOf(h)->User.pid = 98;
    EXPECT_EQ(CsvGetDefaultPrinterForDoc(&unlisted.doc.UserDoc), nullptr);

    // Administration changes the list after the server's answer.
    char name[] = "NEWPRINTER", desc[] = "Second floor", queue[] = "Q2";
    CsvPrinterInfo add{name, desc, queue, 'I'};
    ASSERT_EQ(CsvPrinterAdd(h, &add).RC, CSV_RC_OKAY);
    CsvPrinter* added = CsvGetLastPrinter(h);
    EXPECT_STREQ(added->pName, "NEWPRINTER");
    EXPECT_EQ(CsvGetPrinterPID(added), 42) << "the id the server gave";
    char renamed[] = "FAX2";
    // Description and queue are null in this update, and the peer records name and type alone:
    // "77:2:FAX2:F".
    CsvPrinterInfo upd{renamed, nullptr, nullptr, 'F'};
    ASSERT_EQ(CsvPrinterUpdate(h, fax, &upd).RC, CSV_RC_OKAY);
    EXPECT_STREQ(fax->pName, "FAX2");
    EXPECT_EQ(CsvGetPrinterPID(fax), 2);
    // Ids: a user's uid, else a group's gid, else an empty user.
    ZabUser zu{};
    // The uid and gid set here are what reaches the peer, read through Reserved and the ZabUser
    // and ZabGroup rows. The values differ, so the recorded changes show which of the two was
    // sent.
    zu.uid = 77;
    std::strcpy(zu.userid, "CLERK");
    _CommonServerInternalUser user{};
    user.aCsvUser.Reserved = &user;
    user.pZabUser = &zu;
    ZabGroup zg{};
    zg.gid = 88;
    std::strcpy(zg.name, "CLERKS");
    _CommonServerInternalGroup group{};
    group.aCsvGroup.Reserved = &group;
    group.pZabGroup = &zg;
    // Both are given and the user wins: the peer records uid 77 and no group. The delete below
    // passes no user, so gid 88 is sent, and the last call passes neither, which sends uid 0.
    ASSERT_EQ(CsvIdPrinterAdd(h, fax, &user.aCsvUser, &group.aCsvGroup).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvIdPrinterDelete(h, fax, nullptr, &group.aCsvGroup).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvIdPrinterAdd(h, fax, nullptr, nullptr).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumIdsPrinter(fax), 0) << "the lists are not changed";
    // This asks the server again even though the list is already there. The peer still answers
    // with its own row for id 2, which replaces the name FAX2 in the client's node.
    ASSERT_EQ(CsvGetLatestPrinterInfo(h, fax).RC, CSV_RC_OKAY);
    EXPECT_STREQ(fax->pName, "FAX1") << "refreshed from the server's row";
    // The refreshed printer is also handed back through the handle's pUserData. The test clears
    // it, so that the handle keeps no pointer to a node that is destroyed further down.
    EXPECT_EQ(h->pUserData, fax);
    h->pUserData = nullptr;
    int destructed = 0;
    // The exit is a plain function pointer, so the lambda cannot capture anything and reaches the
    // local count through a static pointer.
    static int* counter = nullptr;
    counter = &destructed;
    CsvSetPrinterDestructExit([](CsvPrinter*) { ++*counter; });
    ASSERT_EQ(CsvPrinterDelete(h, odd).RC, CSV_RC_OKAY);
    EXPECT_EQ(destructed, 1);
    EXPECT_EQ(PrinterNames(h), (std::vector<std::string>{"LASER1", "FAX1", "NEWPRINTER"}));
    // The exit is removed before the rest of the list is destroyed, so those printers are not
    // counted and the static pointer is not used after the test has returned.
    CsvSetPrinterDestructExit(nullptr);
    CsvDestroyPrintersList(h);
    EXPECT_EQ(CsvGetNumPrinters(h), 0);
    EXPECT_EQ(CsvGetFirstPrinter(h), nullptr);
    CsvLogoff(h, FALSE);
    EXPECT_EQ(peer->Result(), "ok");
    // In call order: 78 fetches the list, 115 twice the ids, 75 adds, 77 updates, 113, 114 and 113
    // change the ids, 78 refreshes one printer and 76 deletes. The second CsvRetrievePrinters left
    // no entry.
    EXPECT_EQ(peer->Obs("funcs"), "78,115,115,75,77,113,114,113,78,76");
    EXPECT_EQ(
        peer->Obs("changes"),
        "ids:1;ids:1;75:NEWPRINTER:Second floor:Q2:I;77:2:FAX2:F;113:2:77:-;114:2:-:88;113:2:0:-;76:3:ODD:X")
        << "the user's uid, the group's gid, the empty user";
}

// A failed fetch must not mark the list as fetched. Two calls therefore give two requests of
// function 78, where a successful first call would have made the second one send nothing.
TEST_F(CsvPrintersRemote, FailedFetchKeepsNothingAndAsksAgain) {
    std::unique_ptr<kelpeer::ScriptPeer> peer(Start({"query_rc=6"}));
    CsvServer* h = Logon(*peer);
    ASSERT_NE(h, nullptr);
    CsvRtn r = CsvRetrievePrinters(h);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_FAILED_QPRT);
    EXPECT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(CsvGetNumPrinters(h), 0);
    CsvLogoff(h, FALSE);
    EXPECT_EQ(peer->Obs("funcs"), "78,78");
}

// Follows the option sets from the sorted fetch through saving and deleting. The client's list and
// the peer's records are both compared, so a change made on one side alone would show.
TEST_F(CsvPrintersRemote, OptionSetsInNameOrderCutSavedAndDeleted) {
    std::unique_ptr<kelpeer::ScriptPeer> peer(Start());
    CsvServer* h = Logon(*peer);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvRetrievePrtOpts(h).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvRetrievePrtOpts(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(OptNames(h), (std::vector<std::string>{"A-", "b+", "c+"}))
        << "b, A, c arrive; case-blind order";
    EXPECT_EQ(CsvGetNumPrtOpts(h), 3);
    CsvPrtOpt* a = CsvGetFirstPrtOpt(h);
    CsvPrtOpt* c = CsvGetLastPrtOpt(h);
    EXPECT_EQ(CsvGetPrevPrtOpt(CsvGetNextPrtOpt(a)), a);
    EXPECT_STREQ(a->FaxReceiverName, "Ann");
    EXPECT_STREQ(a->FaxSenderFaxNumber, "555-1");
    EXPECT_EQ(a->Type, 'P');
    // The name field holds 50 characters and the number field 32, each followed by a terminator;
    // longer values from the server lose their end.
    EXPECT_EQ(std::string(c->FaxReceiverName), std::string(50, 'N')) << "cut to the field";
    EXPECT_EQ(std::string(c->FaxReceiverFaxNumber), std::string(32, '9'));
    EXPECT_STREQ(c->FaxSenderCoverPage, "COVERPAG");
    EXPECT_STREQ(CsvGetNextPrtOpt(a)->FaxReceiverName, "") << "a set without option text";

    // Refused without a request: no name, a name over 60 characters.
    CsvPrtOpt in{};
    CsvRtn r = CsvSavePrtOpt(h, &in);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_PRTOPT);
    // One character over the limit. The set before it had a null name, because in starts zeroed.
    // Neither refusal appears in the function list at the end.
    std::string longname(61, 'x');
    in.pName = longname.data();
    EXPECT_EQ(CsvSavePrtOpt(h, &in).Msg.ID, CSV_MSG_INVALID_PRTOPT);

    // A public set named like the user's private one is a second set; saving it again updates it.
    char nameA[] = "A";
    in.pName = nameA;
    in.Public = TRUE;
    in.Type = 'F';
    std::strcpy(in.FaxReceiverName, "Bob\r\nSmith");
    std::strcpy(in.FaxSenderCoverPage, "CP1");
    // Name and Public flag together pick the set. "A" exists as private only, so this save is sent
    // as an add, function 79; the next one finds the public "A" and is sent as an update, function
    // 81.
    ASSERT_EQ(CsvSavePrtOpt(h, &in).RC, CSV_RC_OKAY);
    EXPECT_EQ(OptNames(h), (std::vector<std::string>{"A-", "A+", "b+", "c+"}));
    std::strcpy(in.FaxReceiverName, "Carl");
    ASSERT_EQ(CsvSavePrtOpt(h, &in).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumPrtOpts(h), 4);
    // The private set comes before the public one of the same name, so the second entry is the
    // public "A".
    CsvPrtOpt* pub = CsvGetNextPrtOpt(CsvGetFirstPrtOpt(h));
    EXPECT_STREQ(pub->FaxReceiverName, "Carl");
    EXPECT_EQ(pub->Type, 'F');
    in.Public = FALSE;
    ASSERT_EQ(CsvSavePrtOpt(h, &in).RC, CSV_RC_OKAY) << "updates the private one";
    EXPECT_STREQ(CsvGetFirstPrtOpt(h)->FaxReceiverName, "Carl");

    // The set itself is enough to find its server, so no handle is passed. The last entry is the
    // public "c", which gives the record "80:0:c:".
    ASSERT_EQ(CsvDeletePrtOpt(CsvGetLastPrtOpt(h)).RC, CSV_RC_OKAY);
    EXPECT_EQ(OptNames(h), (std::vector<std::string>{"A-", "A+", "b+"}));
    CsvLogoff(h, FALSE);
    EXPECT_EQ(peer->Result(), "ok");
    EXPECT_EQ(peer->Obs("funcs"), "82,79,81,81,80");
    const std::vector<std::string> ch = Split(peer->Obs("changes"), ';');
    // The size is asserted first because the entries are then read by index.
    ASSERT_EQ(ch.size(), 4u);
    // A record holds function, owner, name, type and option text; owner 0 marks a public set.
    // RAttn is written first and so ends up last. In "Bob\r\nSmith" the CR and the LF each become
    // a blank, which gives the two blanks in "Bob  Smith".
    EXPECT_EQ(ch[0],
              "79:0:A:F:[@_PRINT_OPTIONS_@]|SCoverPage=CP1|SFax=|SPhone=|SCompany=|SFrom=|RFax=|RCompany=|"
              "RAttn=Bob  Smith|")
        << "CR and LF of a one-line value become blanks; each key written goes to the top";
    EXPECT_EQ(ch[1],
              "81:0:A:F:[@_PRINT_OPTIONS_@]|SCoverPage=CP1|SFax=|SPhone=|SCompany=|SFrom=|RFax=|RCompany=|"
              "RAttn=Carl|");
    // Seven characters cover function, owner and name. Owner 7 is the user's id, against 0 for the
    // public sets.
    EXPECT_EQ(ch[2].substr(0, 7), "81:7:A:") << "the private set is the user's";
    EXPECT_EQ(ch[3].substr(0, 7), "80:0:c:");
}

// Prints the same texts on a laser and on a fax printer and compares the option text the peer
// received for each. The printer's type decides whether an address is split into numbered lines or
// sent as one value.
TEST_F(CsvPrintersRemote, ServerPrintOptionTextKeyByKey) {
    std::unique_ptr<kelpeer::ScriptPeer> peer(Start());
    CsvServer* h = Logon(*peer);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_OKAY);
    CsvPrinter* laser = Named(h, "LASER1");
    CsvPrinter* fax = Named(h, "FAX1");
    OpenDoc d(h);
    // Lines end in CR LF or in LF alone, and both count as one line break on the laser: the text
    // gives FROM_0, FROM_1 and FROM_2 with no blank line between.
    char recv[] = "Ann Smith\r\nAcme Road 1\nSpringfield";
    // Eight lines, of which the laser takes the first six as TO_0 to TO_5; l7 and l8 are dropped.
    // The fax printer gets all eight joined by blanks.
    char company[] = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8";
    char rfax[] = "555\r\n0100", from[] = "Sam", scomp[] = "Ours", phone[] = "1", sfax[] = "2",
         cover[] = "CP";
    char subject[] = "Your\r\nstatement", notes[] = "note text";
    // The two ranges form a doubly linked list. The second is declared first so that r1 can point
    // to it, and its back pointer is set once r1 exists. The print gets the head, r1, and numbers
    // the ranges from 1 in list order.
    CsvPageRange r2{7, 9, nullptr, nullptr};
    CsvPageRange r1{1, 3, nullptr, &r2};
    r2.pPrev = &r1;
    ASSERT_EQ(CsvPrintDoc(laser, &d.doc.UserDoc, 2, recv, company, rfax, from, scomp, phone, sfax, cover,
                          subject, notes, &r1)
                  .RC,
              CSV_RC_OKAY);
    EXPECT_STREQ(recv, "Ann Smith\r\nAcme Road 1\nSpringfield") << "the caller's text is not cut";
    ASSERT_EQ(CsvPrintDoc(fax, &d.doc.UserDoc, 1, recv, company, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr)
                  .RC,
              CSV_RC_OKAY);
    // No hits: nothing is sent.
    EXPECT_EQ(CsvPrintHits(laser, nullptr, 0, 1, recv, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr)
                  .RC,
              CSV_RC_OKAY);
    // A print whose options would not fit the server's option text is refused without a request.
    std::string big(2100, 's');
    CsvRtn r = CsvPrintDoc(laser, &d.doc.UserDoc, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, big.data(), nullptr, nullptr);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_PRTOPT);
    CsvLogoff(h, FALSE);
    EXPECT_EQ(peer->Result(), "ok");
    // One list fetch and two prints. The print without hits and the refused one left no request.
    EXPECT_EQ(peer->Obs("funcs"), "78,93,93");
    EXPECT_EQ(peer->Obs("prt1"), "LASER1");
    EXPECT_EQ(peer->Obs("docs1"), "1");
    // The notes travel beside the option text and not as a key in it, so the expected keys below
    // have none for them.
    EXPECT_EQ(peer->Obs("notes1"), "note text");
    // Each key written goes to the top of the section: read from the end, the text lists the keys
    // in the order print writes them.
    const std::vector<std::string> want = {"Copies=2",
                                           "FROM_0=Ann Smith",
                                           "FROM_1=Acme Road 1",
                                           "FROM_2=Springfield",
                                           "TO_0=l1",
                                           "TO_1=l2",
                                           "TO_2=l3",
                                           "TO_3=l4",
                                           "TO_4=l5",
                                           "TO_5=l6",
                                           "RFax=555  0100",
                                           "SFrom=Sam",
                                           "SCompany=Ours",
                                           "SPhone=1",
                                           "SFax=2",
                                           "SCoverPage=CP",
                                           "SSubject=Your  statement",
                                           "PAGE_RANGE_BGN_1=1",
                                           "PAGE_RANGE_END_1=3",
                                           "PAGE_RANGE_BGN_2=7",
                                           "PAGE_RANGE_END_2=9",
                                           "[@_PRINT_OPTIONS_@]"};
    // The pieces are compared in reverse, which puts "Copies", the first key written, at the front
    // and the section heading at the end.
    std::vector<std::string> got = Split(peer->Obs("opts1"), '|');
    EXPECT_EQ(std::vector<std::string>(got.rbegin(), got.rend()), want);
    got = Split(peer->Obs("opts2"), '|');
    // CR and LF each become a blank here too, so "Ann Smith" is followed by two blanks and "Acme
    // Road 1" by one. The texts passed as null leave no key at all.
    EXPECT_EQ(std::vector<std::string>(got.rbegin(), got.rend()),
              (std::vector<std::string>{"Copies=1", "RAttn=Ann Smith  Acme Road 1 Springfield",
                                        "RCompany=l1 l2 l3 l4 l5 l6 l7 l8", "[@_PRINT_OPTIONS_@]"}))
        << "a fax printer takes each text as one value";
    EXPECT_EQ(peer->Obs("docs2"), "1");
}

TEST_F(CsvPrintersRemote, HitsPrintedInOneRequestAndFaxInfoCut) {
    std::unique_ptr<kelpeer::ScriptPeer> peer(Start());
    CsvServer* h = Logon(*peer);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_OKAY);
    OpenDoc d1(h, 2), d2(h);
    // Each hit points to itself through Reserved and borrows group, application and document from
    // an OpenDoc, so d1 and d2 must outlive the print. The OpenDocs carry the same group id and
    // table name, and their hits are sent together.
    _CommonServerInternalHit hits[2]{};
    CsvHit* list[2];
    for (int k = 0; k < 2; ++k) {
        OpenDoc& d = k == 0 ? d1 : d2;
        hits[k].UserHit.Reserved = &hits[k];
        hits[k].pApplGroup = &d.grp;
        hits[k].pAppl = &d.appl;
        hits[k].pADoc = &d.doc.ADoc;
        list[k] = &hits[k].UserHit;
    }
    EXPECT_EQ(CsvGetDefaultPrinterForHit(h, list[0]), Named(h, "FAX1")) << "the application's printer";
    char subject[] = "Statements";
    ASSERT_EQ(CsvPrintHits(Named(h, "LASER1"), list, 2, 3, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, subject, nullptr)
                  .RC,
              CSV_RC_OKAY);
    // The print queue hangs on the server structure during the call and must be empty again when
    // it returns.
    EXPECT_EQ(CsServerOf(h)->pPrtFirst, nullptr);

    // The sizes are the field lengths plus a terminator: 50, 32 and 8 characters. The caller
    // supplies these buffers and the function cuts longer values to fit.
    char rname[51], rcomp[51], rfax[33], sname[51], scomp[51], stel[33], sfax[33], cover[9];
    // The buffer is filled without a terminator, so the empty text expected below has to come from
    // the call itself.
    std::memset(rcomp, 'x', sizeof rcomp);
    ASSERT_EQ(CsvGetFaxInfoForDoc(&d1.doc.UserDoc, rname, rcomp, rfax, sname, scomp, stel, sfax, cover).RC,
              CSV_RC_OKAY);
    EXPECT_EQ(std::string(rname), std::string(50, 'R')) << "cut to the field";
    EXPECT_STREQ(rcomp, "") << "a missing key gives the empty text";
    EXPECT_STREQ(rfax, "+1 555 0100");
    EXPECT_STREQ(cover, "COVERPAG");
    // Outputs that are not wanted may be null; this call asks for the receiver's fax number alone.
    ASSERT_EQ(
        CsvGetFaxInfoForHit(h, list[1], nullptr, nullptr, rfax, nullptr, nullptr, nullptr, nullptr, nullptr)
            .RC,
        CSV_RC_OKAY);
    EXPECT_STREQ(rfax, "+1 555 0100");
    CsvLogoff(h, FALSE);
    EXPECT_EQ(peer->Result(), "ok");
    EXPECT_EQ(peer->Obs("funcs"), "78,93,61,61");
    EXPECT_EQ(peer->Obs("docs1"), "2") << "both hits in one request";
    // Here the text is compared from the top down. Copies is written before the subject, so it
    // stands below it.
    const std::vector<std::string> got = Split(peer->Obs("opts1"), '|');
    EXPECT_EQ(got, (std::vector<std::string>{"[@_PRINT_OPTIONS_@]", "SSubject=Statements", "Copies=3"}));
}

// ======== Local branch ========

class CsvPrintersLocal : public ::testing::Test {
  protected:
    // The order matters: the directories and system.tbl must exist before Seed opens the catalog,
    // and the catalog must hold its users before a test logs on.
    void SetUp() override {
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        // The trailing slash is needed because file and directory names are appended to root_
        // directly.
        root_ = tmp_ / "arch/";
        mkdir(root_.c_str(), 0750);
        mkdir((root_ + "table").c_str(), 0750);
        kel_test::WriteFile(root_ + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
        ASSERT_EQ(Seed(), ZABCS_OKAY);
        ASSERT_TRUE(CsvInit(&info_));
    }
    // The environment belongs to the whole process, so the variable is removed; otherwise later
    // tests would inherit a path into a deleted directory.
    void TearDown() override {
        CsvTerm();
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }

    // Fills the catalog with password rules and two users. The first error stops further users
    // from being added and is returned, which makes the assertion in SetUp fail.
    ZabCS Seed() {
        return kelcsfol_test::Seed(root_, [&](ZabServer* seed) {
            ZabServer& s = *seed;
            ZabCS rc = ZABCS_OKAY;
            ZabSystem sys{};
            sys.passwd_exp = 90;
            sys.passwd_min_len = 2;
            rc = ZabDB_SystemUpdate(&s, &sys);
            const struct {
                const char* id;
                ZabId uid;
                ZabUsrAdmin admin;
            } users[] = {{"ADMIN", 8, 0x4 | 0x40 | 0x1}, {"CLERK", 9, 0}};
            // ADMIN has administrator bits and CLERK has none; that difference decides how far
            // CsvPrinterAdd gets in the rights test.
            for (const auto& u : users) {
                ZabUser rec{};
                std::strcpy(rec.userid, u.id);
                rec.uid = u.uid;
                // crypt_r needs its work area zeroed before the first call. The result points into
                // that area, so it is copied into the record while data still exists.
                crypt_data data{};
                // The stored hash is made from the password in capitals, while Logon passes
                // "rootpw". The logon succeeds because the password is folded to capitals before
                // it is compared.
                std::strcpy(rec.passwd, crypt_r("ROOTPW", "ab", &data));
                rec.admin = u.admin;
                // A password dated now keeps the user within the expiry limit of 90 set above, so
                // the logon does not fail for its age.
                rec.last_pw_chng = ZabDate_GetCurrent('Z');
                if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &rec);
            }
            return rc;
        });
    }

    // Type 'L' opens the archive under root_ in this process, so the port is 0. As in the remote
    // fixture, the caller asserts that the handle is not null.
    CsvServer* Logon(const char* user) {
        CsvServer* h = nullptr;
        CsvRtn r = CsvLogon(const_cast<char*>("LOCALARCH"), const_cast<char*>("localhost"),
                            const_cast<char*>(user), const_cast<char*>("rootpw"), 'L', 0, root_.data(), &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        return h;
    }

    // Declared first because the paths are built from it, and so destroyed last, after TearDown
    // has ended the client.
    kel_test::TempDir tmp_{"kelcsvprt"};
    std::string root_;
    std::string console_;
    CsvInitInfo info_ = Info();
};

// Both users can read the empty lists; they differ in adding a printer. CLERK is stopped by the
// rights test, while ADMIN passes it and fails in the database, so the two return different codes
// and messages.
TEST_F(CsvPrintersLocal, NoPrintersAdministrationByRights) {
    char name[] = "LOCALP";
    CsvPrinterInfo add{name, nullptr, nullptr, 'P'};
    struct {
        const char* user;
        CsvRC rc;
        CsvMsgID msg;
    } cases[] = {
        {"CLERK", CSV_RC_NO_PERMISSION, CSV_MSG_NO_PERMISSION},       // not a system administrator
        {"ADMIN", CSV_RC_MISC_ERROR, CSV_MSG_SERVER_FAILED_PRINTER},  // the local database keeps none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        CsvServer* h = Logon(c.user);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_OKAY);
        EXPECT_EQ(CsvGetNumPrinters(h), 0);
        EXPECT_EQ(CsvGetFirstPrinter(h), nullptr);
        CsvRtn r = CsvPrinterAdd(h, &add);
        EXPECT_EQ(r.RC, c.rc);
        EXPECT_EQ(r.Msg.ID, c.msg);
        EXPECT_EQ(CsvGetNumPrinters(h), 0) << "nothing added after a failure";
        ASSERT_EQ(CsvRetrievePrtOpts(h).RC, CSV_RC_OKAY);
        EXPECT_EQ(CsvGetNumPrtOpts(h), 0);
        CsvLogoff(h, FALSE);
    }
}

TEST_F(CsvPrintersLocal, ServerPrintRefusesAPrinterWithoutQueue) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    // The local server lists no printer; one made here stands for a printer of another server.
    ZabPrinter* row = static_cast<ZabPrinter*>(calloc(1, sizeof(ZabPrinter)));
    std::strcpy(row->name, "P");
    row->type = 'P';
    _CommonServerInternalPrinter p{};
    p.UserPrinter.Reserved = &p;
    p.pZabPrinter = row;
    p.pServer = CsServerOf(h);
    OpenDoc d(h);
    CsvRtn r = CsvPrintDoc(&p.UserPrinter, &d.doc.UserDoc, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The local server prints itself, but a printer without a queue is refused before any file.
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_FAILED_PRT);
    EXPECT_EQ(CsServerOf(h)->pPrtFirst, nullptr) << "the queue lives only during the print";
    free(row);
    CsvLogoff(h, FALSE);
}

}  // namespace
