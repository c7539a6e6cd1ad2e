// Session state images over a local catalog written by the test: saved in this process and
// restored in a fresh one (this program run again as a child), compared record by record; the
// tamper table and a bounded mutation loop under the sanitizers; the MAC recomputed with Python's
// hmac module; no image holding the password.
#include <crypt.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/com/kelcsvstatep.h"
#include "../../src/sec/kelkeyp.h"
#include "cs/kelcsfol_testutil.h"
#include "kel_testutil.h"
#include "kelbytes.h"
#include "kelcfg.h"
#include "kelcsmsg.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelkey.h"
#include "kelprof.h"

extern char** environ;

namespace {

// Holds the parent's working directory. Its presence alone tells a process that it is the child.
constexpr const char* kChildEnv = "KELCSV_STATE_CHILD_DIR";

// Both processes start from the same settings, so a difference between their dumps comes from the
// restore and not from the initialization.
CsvInitInfo Info() {
    CsvInitInfo i{};
    i.GuiType = 'C';
    i.SupportFolders = i.SupportNotes = 1;
    i.Codepage = 819;
    std::strcpy(i.TimezoneInfo, "GMT0");
    std::strcpy(i.CharForToday, "T");
    return i;
}

// Walks the global session list. Tests count before and after a refused restore to see that no
// half-built session stays linked.
int NumSessions() {
    int n = 0;
    for (_CommonServerInternalServer* s = pSrvFirst; s != nullptr; s = s->pNext) ++n;
    return n;
}

// The image a save writes, made with the length the save reports for a null buffer.
template <class Save>
std::string Image(Save save) {
    const CsvNum n = save(nullptr, 0);
    // A save that fails returns no length, and the empty string lets the caller's
    // ASSERT_FALSE(empty()) stop the test.
    if (n <= 0) return {};
    std::string img(static_cast<size_t>(n), '\0');
    EXPECT_EQ(save(img.data(), n), n);
    return img;
}

// What the tests compare of a session: the records a restore must bring back.
std::string Dump(CsvServer* h) {
    _CommonServerInternalServer* s = CsServerOf(h);
    std::ostringstream o;
    const ZabServer& z = s->Server;
    // The mask leaves bits 1, 2 and 5 to 12 of flags1 out of the comparison: 0x2003 is printed as
    // 8193, which is 0x2001. A difference in those bits does not fail a test.
    o << "server=" << z.name << " inst=" << z.instance_name << " type=" << int(z.con_info.type)
      << " flags1=" << (z.con_info.flags1 & ~0x1FE6u) << " flags2=" << z.con_info.flags2 << "\n";
    // The brackets make an empty password visible as "[]". A restored session has none, so the
    // saved one must show the same for the dumps to agree.
    o << "user=" << s->User.userid << " uid=" << s->User.uid << " admin=" << s->User.admin
      << " name=" << s->User.name << " pid=" << s->User.pid << " passwd=[" << s->User.passwd << "]\n";
    o << "info=" << s->UserInfo.pUserID << "/" << s->UserInfo.uid << "/" << s->UserInfo.UserType << "\n";
    // A null id list gets a text of its own, because streaming a null char* is undefined.
    o << "sec=" << z.sec_id->uid << "/" << (z.sec_id->ids != nullptr ? z.sec_id->ids : "(none)") << "/"
      << z.sec_id->admin << "\n";
    o << "system=" << z.system->passwd_exp << "/" << z.system->passwd_min_len << "/" << z.system->time_out
      << "\n";
    o << "os=" << z.os_srvr.os << "/" << z.os_srvr.cp << " support=" << z.support
      << " logged=" << int(s->LoggedOn) << " servername=" << s->ServerName << " numfolders=" << s->NumFolders
      << "\n";
    // Shows only whether a verifier is present. That it still works is tested with
    // CsvComparePassword in the child.
    o << "verifier=" << (s->PasswdVerifier[0] != '\0' ? "set" : "none") << " groups=" << s->NumGroups << "/"
      << int(s->GroupsRetrieved) << ":";
    for (_CommonServerInternalClientGroup* g = s->pClientGroupFirst; g != nullptr; g = g->pNext)
        o << g->pZabGroup->gid << "=" << g->pZabGroup->name << ",";
    o << "\n";
    // The local part of con_info.u is read only when the type says that it is the one in use.
    if (z.con_info.type == ZAB_CONNECT_TYPE_LOCAL)
        o << "local=" << z.con_info.u.local.yb_name << "|" << z.con_info.u.local.yb_cfg << "\n";
    // DateInfo belongs to the process, not to the session. It is dumped because the server image
    // has a date part, which a fresh process must take over.
    o << "date=" << DateInfo.full_mon[0] << "/" << DateInfo.abbv_wd[1] << "/" << DateInfo.tz_name[0] << "\n";
    o << "folders:";
    // Prints an exclamation mark where the next entry does not point back to this one. A chain
    // broken in that way makes the dump differ even if names and order are right.
    for (_CommonServerInternalFolder* f = s->pFolderFirst; f != nullptr; f = f->pNext)
        o << f->pZabFolderOrig->fid << "=" << f->pZabFolderOrig->name
          << (f->pNext != nullptr && f->pNext->pPrev != f ? "!" : "") << ",";
    o << "\n";
    return o.str();
}

// A heap text, as the decoder's records hold them.
char* Dup(const char* t) {
    // strdup must not be given null, so a missing text stays null here.
    return t != nullptr ? strdup(t) : nullptr;
}

// An open folder built in the session's folder-list entry name: two fields (a string with BETWEEN
// defaults, an integer with a default), one group with alias tables, two applications and a
// restriction, the field maps, a criterion with choices and one with segments.
CsvFolder* OpenFolder(_CommonServerInternalServer* s, const char* name, ZabOps op = CSV_OP_BETWEEN) {
    // The entry is found by exact name, and null is returned when the list lacks it. The folder
    // list must therefore be loaded first.
    _CommonServerInternalFolder* f = s->pFolderFirst;
    while (f != nullptr && std::strcmp(f->pZabFolderOrig->name, name) != 0) f = f->pNext;
    if (f == nullptr) return nullptr;
    // The definition starts as a flat copy of the list entry and then gets its own field, group
    // and map arrays. calloc leaves the texts not set below null, which the image has to carry as
    // well.
    auto* z = static_cast<ZabFolder*>(calloc(1, sizeof(ZabFolder)));
    *z = *f->pZabFolderOrig;
    z->flds_num = 2;
    z->flds = static_cast<ZabFieldInfo*>(calloc(2, sizeof(ZabFieldInfo)));
    std::strcpy(z->flds[0].name, "Account");
    z->flds[0].type = 'S';
    z->flds[0].id_info.mask = 0x2;
    z->flds[0].id_info.def_op = op;
    // Both defaults are set whatever op is. With CSV_OP_EQUAL the second is surplus, and a later
    // test checks that the image leaves it out.
    z->flds[0].id_info.def_value[0].str = Dup("A100");
    z->flds[0].id_info.def_value[1].str = Dup("A199");
    std::strcpy(z->flds[1].name, "Amount");
    z->flds[1].type = 'I';
    z->flds[1].id_info.mask = 0x2;
    // An integer field keeps the number itself in the slot where a string field keeps a pointer,
    // so code that reads def_value has to go by the field's type.
    z->flds[1].id_info.def_value[0].i = 4711;
    z->appl_grp_num = 1;
    z->appl_grps = static_cast<ZabApplGroup*>(calloc(1, sizeof(ZabApplGroup)));
    ZabApplGroup& g = z->appl_grps[0];
    g.agid = 5001;
    std::strcpy(g.name, "Statements");
    g.flds_num = 2;
    g.flds = static_cast<ZabFieldFixedInfo*>(calloc(2, sizeof(ZabFieldFixedInfo)));
    std::strcpy(g.flds[0].db_name, "acct");
    g.flds[0].type = 'S';
    // The second internal alias stays null on purpose. The dump then reads {I1;-;} {Ext one;Ext
    // two;}, which shows whether a missing text comes back as missing and not as an empty one.
    g.flds[0].alias_num = 2;
    g.flds[0].internal = static_cast<ZabField*>(calloc(2, sizeof(ZabField)));
    g.flds[0].external = static_cast<ZabField*>(calloc(2, sizeof(ZabField)));
    g.flds[0].internal[0].str = Dup("I1");
    g.flds[0].external[0].str = Dup("Ext one");
    g.flds[0].external[1].str = Dup("Ext two");
    std::strcpy(g.flds[1].db_name, "amt");
    g.flds[1].type = 'I';
    g.appl_num = 2;
    g.appls = static_cast<ZabAppl*>(calloc(2, sizeof(ZabAppl)));
    std::strcpy(g.appls[0].name, "Monthly");
    // The two applications fill different texts: the first has alias, fixed view and view, the
    // second only a preprocessor. A decoder that mixed up two of these slots would change the
    // dump.
    g.appls[0].alias.str = Dup("M");
    g.appls[0].fixed_view = Dup("[VIEW]\nZoom=100\n");
    g.appls[0].id_info.view = Dup("[V]\n");
    std::strcpy(g.appls[1].name, "Yearly");
    g.appls[1].preprocessor = Dup("PRE");
    g.id_info.q_restrict = Dup("acct <> 'X'");
    // The first index is the application group, the second the field within it. FolderDump reads
    // the map the same way.
    z->appl_flds = static_cast<ZabFolAgFld**>(calloc(1, sizeof(ZabFolAgFld*)));
    z->appl_flds[0] = static_cast<ZabFolAgFld*>(calloc(2, sizeof(ZabFolAgFld)));
    z->appl_flds[0][0] = {0, 0xFFFF};
    z->appl_flds[0][1] = {1, 0xFFFF};
    auto* cf = static_cast<CsvFolder*>(calloc(1, sizeof(CsvFolder)));
    cf->NumCrit = 2;
    cf->Crit[0].Type = 'C';
    cf->Crit[0].NumChoices = 2;
    cf->Crit[0].ppChoices = static_cast<char**>(calloc(2, sizeof(char*)));
    cf->Crit[0].ppChoices[0] =
        g.flds[0].external[0].str;  // a text of the definition, as the folder open makes it
    // Unlike the first choice, this text is an allocation of its own. Releasing the criteria has
    // to tell the two kinds apart, or the shared text would be freed twice.
    cf->Crit[0].ppChoices[1] = Dup("Closed");
    // Any non-null pointer will do here, since the dump prints only whether one is set. It is no
    // text and must not be read as one.
    cf->Crit[0].pSearchValue[0] = reinterpret_cast<char*>(cf);  // search input is not carried
    cf->Crit[1].Type = 'S';
    cf->Crit[1].NumSegments = 2;
    cf->Crit[1].pSegments = static_cast<CsvSegment*>(calloc(2, sizeof(CsvSegment)));
    // Builds SEG1 with start date 19000 and qualifier D, and SEG2 with 19001 and C, so swapped
    // segments show in the dump.
    for (int k = 0; k < 2; ++k) {
        auto* seg =
            static_cast<_CommonServerInternalSegment*>(calloc(1, sizeof(_CommonServerInternalSegment)));
        seg->pZabSegment = static_cast<ZabSegment*>(calloc(1, sizeof(ZabSegment)));
        std::snprintf(seg->pZabSegment->table_name, sizeof seg->pZabSegment->table_name, "SEG%d", k + 1);
        seg->pZabSegment->start_date = 19000 + k;
        seg->StartDateQualifier = k == 0 ? 'D' : 'C';
        cf->Crit[1].pSegments[k].Reserved = seg;
        // The internal segments form a chain of their own beside the pSegments array, and a
        // restore has to rebuild both.
        if (k > 0) {
            seg->pPrev = static_cast<_CommonServerInternalSegment*>(cf->Crit[1].pSegments[0].Reserved);
            seg->pPrev->pNext = seg;
        }
    }
    cf->NumQueryCrit = 2;
    cf->QueryOrder[1] = 1;
    // Folder, definition and list entry now point at one another as for an open folder.
    // NumOpenFolders and the session's open-folder list are left alone, so what later tests find
    // there was put there by the restore.
    cf->Reserved = f;
    f->pZabFolder = z;
    f->pCsvFolder = cf;
    f->Open = TRUE;
    return cf;
}

// Writes definition and criteria as text so that a folder can be compared after its memory is
// gone. Missing texts print as "-".
std::string FolderDump(CsvFolder* cf) {
    std::ostringstream o;
    auto* f = static_cast<_CommonServerInternalFolder*>(cf->Reserved);
    const ZabFolder* z = f->pZabFolder;
    o << "open=" << int(f->Open) << " name=" << z->name << " crit=" << cf->NumCrit
      << " q=" << cf->NumQueryCrit << "/" << cf->QueryOrder[1] << "\n";
    for (int k = 0; k < z->flds_num; ++k) {
        const ZabFieldInfo& fi = z->flds[k];
        o << "fld " << fi.name << " " << fi.type;
        // Types other than S are printed as numbers, texts of type T included. The full-text test
        // therefore reads its defaults directly and not through this dump.
        if (fi.type == 'S')
            o << " [" << (fi.id_info.def_value[0].str ? fi.id_info.def_value[0].str : "-") << "|"
              << (fi.id_info.def_value[1].str ? fi.id_info.def_value[1].str : "-") << "]";
        else
            o << " " << fi.id_info.def_value[0].i;
        o << "\n";
    }
    for (int g = 0; g < z->appl_grp_num; ++g) {
        const ZabApplGroup& grp = z->appl_grps[g];
        o << "grp " << grp.agid << " " << grp.name
          << " restrict=" << (grp.id_info.q_restrict ? grp.id_info.q_restrict : "-") << "\n";
        for (int k = 0; k < grp.flds_num; ++k) {
            const ZabFieldFixedInfo& ff = grp.flds[k];
            o << " gfld " << ff.db_name << " n=" << ff.alias_num;
            // The null check lets a field without alias tables print as {} {}.
            for (const ZabField* t : {ff.internal, ff.external}) {
                o << " {";
                for (int a = 0; t != nullptr && a < ff.alias_num; ++a)
                    o << (t[a].str ? t[a].str : "-") << ";";
                o << "}";
            }
            o << " map=" << z->appl_flds[g][k].ag_fld << "\n";
        }
        for (int a = 0; a < grp.appl_num; ++a) {
            const ZabAppl& ap = grp.appls[a];
            o << " appl " << ap.name;
            for (const char* t : {ap.alias.str, ap.fixed_view, ap.indexer, ap.preprocessor, ap.id_info.view})
                o << " <" << (t ? t : "-") << ">";
            o << "\n";
        }
    }
    for (int k = 0; k < cf->NumCrit; ++k) {
        const CsvCrit& c = cf->Crit[k];
        // Reduces the search value to 0 or 1, because the tests put a pointer there that is not a
        // string.
        o << "crit " << k << " " << c.Type << " search=" << (c.pSearchValue[0] != nullptr) << ":";
        for (int n = 0; n < c.NumChoices; ++n) o << c.ppChoices[n] << ",";
        for (int n = 0; n < c.NumSegments; ++n) {
            auto* seg = static_cast<_CommonServerInternalSegment*>(c.pSegments[n].Reserved);
            // An exclamation mark shows a segment whose pPrev is not the segment before it in the
            // array.
            o << seg->pZabSegment->table_name << "/" << seg->StartDateQualifier << "/"
              << seg->pZabSegment->start_date
              << (n > 0 && seg->pPrev != c.pSegments[n - 1].Reserved ? "!" : "") << ",";
        }
        o << "\n";
    }
    return o.str();
}

// Gives each test a small local archive, a key directory and an initialized library. In the child
// process the same fixture works on the directory its parent prepared.
class CsvState : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* child = getenv(kChildEnv);
        dir_ = child != nullptr ? std::string(child) : std::string(tmp_.path());
        console_ = dir_ + "/console";
        // The parent starts with an empty console file. The child leaves it as it is, so what the
        // parent's run wrote there stays.
        if (child == nullptr) kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        root_ = dir_ + "/arch/";
        // The child must not seed again: the catalog is the one the parent's session was logged on
        // to, and the records are already in it.
        if (child == nullptr) {
            mkdir(root_.c_str(), 0750);
            mkdir((root_ + "table").c_str(), 0750);
            kel_test::WriteFile(root_ + "table/system.tbl",
                                "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
            ASSERT_EQ(Seed(), ZABCS_OKAY);
        }
        KelKEYP_SetDir(dir_);  // the installation key of this test, shared with its child
        ASSERT_TRUE(CsvInit(&info_));
    }
    void TearDown() override {
        CsvTerm();
        KelKEYP_SetDir("");
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }

    // Writes the system record, two users and three folders. The steps after the first run only
    // while rc is okay, so the first failure is the one returned.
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
            for (const auto& u : users) {
                ZabUser rec{};
                std::strcpy(rec.userid, u.id);
                std::strcpy(rec.name, "Nora Jones");
                rec.uid = u.uid;
                // crypt_r needs its work area zeroed before the first use, which the braces do.
                crypt_data data{};
                // The hash is made from the upper-case password while Logon sends it in lower case
                // and expects success. Tests that look for a leaked password therefore search for
                // both spellings.
                std::strcpy(rec.passwd, crypt_r("ROOTPW", "ab", &data));
                rec.admin = u.admin;
                // Set to the current date so that the password is new when measured against the
                // passwd_exp of 90 above.
                rec.last_pw_chng = ZabDate_GetCurrent('Z');
                if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &rec);
            }
            // The names are not in alphabetical order, and Audit is added last. The folder list
            // nevertheless has Audit first, which the last test relies on.
            ZabFid fid = 100;
            for (const char* name : {"Taxes", "bills", "Audit"}) {
                ZabFolder f{};
                f.fid = fid++;
                std::strcpy(f.name, name);
                std::strcpy(f.desc, "Folder");
                if (rc == ZABCS_OKAY) rc = ZabDB_FolderAdd(&s, &f);
                // The permission row is for id 8, the uid of ADMIN, and follows the folder record
                // it belongs to. CLERK, with uid 9, gets no row.
                f.id_info = {8, 0x7, -1};
                if (rc == ZABCS_OKAY) rc = ZabDB_FolderIdAdd(&s, &f, 8);
            }
            return rc;
        });
    }

    // Both users share one password, so the name alone picks the session. The result can be null
    // after a failed logon, and callers check for it.
    CsvServer* Logon(const char* user = "ADMIN") {
        CsvServer* h = nullptr;
        CsvRtn r = CsvLogon(const_cast<char*>("LOCALARCH"), const_cast<char*>("localhost"),
                            const_cast<char*>(user), const_cast<char*>("rootpw"), 'L', 0, root_.data(), &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        return h;
    }

    // A logged-on session with its folder list, a group list and the password verifier.
    CsvServer* Session() {
        CsvServer* h = Logon();
        if (h == nullptr) return nullptr;
        EXPECT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
        CsvSetPassword(h, const_cast<char*>("rootpw"));
        _CommonServerInternalServer* s = CsServerOf(h);
        // The catalog has no groups, so two are linked in by hand. They come from calloc, to be
        // released with the session like its other C records.
        for (ZabId gid : {31, 32}) {
            auto* node = static_cast<_CommonServerInternalClientGroup*>(
                calloc(1, sizeof(_CommonServerInternalClientGroup)));
            auto* g = static_cast<ZabGroup*>(calloc(1, sizeof(ZabGroup)));
            g->gid = gid;
            std::snprintf(g->name, sizeof g->name, "GRP%d", gid);
            node->pZabGroup = g;
            // Appends at the tail. The first node finds no last one and becomes the head, the
            // second is hung behind it, and both directions have to be set because a restore
            // rebuilds both.
            node->pPrev = s->pClientGroupLast;
            (s->pClientGroupLast != nullptr ? s->pClientGroupLast->pNext : s->pClientGroupFirst) = node;
            s->pClientGroupLast = node;
            s->NumGroups++;
        }
        s->GroupsRetrieved = TRUE;
        return h;
    }

    std::string ServerImage(CsvServer* h) {
        return Image([&](char* b, CsvNum n) { return CsvSaveServer(h, b, n); });
    }

    // Re-frames an image with a valid MAC after a change, as one who held the key could.
    static void Remac(std::string& img, uint16_t kind, const char* server, const char* user) {
        // The MAC covers the image without its last part, followed by data that is not stored in
        // that form: the kind and the two names. For kind 1, LOCALARCH and ADMIN these are 2 + 4 +
        // 9 + 4 + 5 = 24 bytes.
        std::string msg = img.substr(0, img.size() - CS_STATE_MAC_SIZE);
        char w[4];
        kelbytes::StoreBE16(kind, w);
        msg.append(w, 2);
        for (const char* t : {server, user}) {
            // The length before each name keeps the split unique. Without it, "AB" with "C" and
            // "A" with "BC" would give the same bytes.
            kelbytes::StoreBE32(static_cast<uint32_t>(std::strlen(t)), w);
            msg.append(w, 4);
            msg += t;
        }
        uint8_t mac[CS_STATE_MAC_SIZE];
        // A failing ASSERT leaves this helper, not the calling test, which then goes on with the
        // old MAC.
        ASSERT_EQ(KelKEY_Mac(CS_STATE_LABEL, msg.data(), msg.size(), mac), KELKEY_OK);
        img.replace(img.size() - CS_STATE_MAC_SIZE, CS_STATE_MAC_SIZE, reinterpret_cast<char*>(mac),
                    sizeof mac);
    }

    // Takes the image by value because the restore wants a writable buffer. The caller's copy
    // stays as it was for the next attempt.
    CsvServer* Restore(std::string img, const char* user = "ADMIN") {
        return CsvRestoreServer(img.data(), static_cast<CsvNum>(img.size()), "LOCALARCH", user, nullptr);
    }

    kel_test::TempDir tmp_{"kelcsvstate"};
    std::string dir_, root_, console_;
    CsvInitInfo info_ = Info();
};

// The saving half. Session image, folder list and expected dump go into dir_, and the child's
// verdict comes back through a file there.
TEST_F(CsvState, RestoredInAFreshProcess) {
    if (getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the parent's half";
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    const std::string srv = ServerImage(h);
    const std::string fnm = Image([&](char* b, CsvNum n) { return CsvSaveFolderNames(h, b, n); });
    ASSERT_FALSE(srv.empty());
    ASSERT_FALSE(fnm.empty());
    kel_test::WriteFile(dir_ + "/image.srv", srv);
    kel_test::WriteFile(dir_ + "/image.fnm", fnm);
    // Has to precede the logoff, which ends the session that the dump reads.
    kel_test::WriteFile(dir_ + "/expected", Dump(h));
    CsvLogoff(h, TRUE);
    // The child: this program with only the restoring test, in a new process.
    std::string exe(4096, '\0');
    // The link gives the path of the running binary, so the child is the same build. That matters
    // because images carry an ABI tag.
    exe.resize(static_cast<size_t>(readlink("/proc/self/exe", exe.data(), exe.size())));
    std::string filter = "--gtest_filter=CsvState.RestoringChild";
    std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
    std::string env = std::string(kChildEnv) + "=" + dir_;
    std::vector<std::string> envs = {env};
    // An inherited copy of the variable is dropped, so the child sees the directory set here and
    // no second entry.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, kChildEnv, std::strlen(kChildEnv)) != 0) envs.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The exit code reports a crash or a failed check. It cannot tell a skipped test from a passed
    // one, hence the file check that follows.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the restoring process failed";
    EXPECT_EQ(kel_test::ReadFile(dir_ + "/child.result"), "restored\n");
}

TEST_F(CsvState, RestoringChild) {
    if (getenv(kChildEnv) == nullptr) GTEST_SKIP() << "runs as the child of RestoredInAFreshProcess";
    std::string srv = kel_test::ReadFile(dir_ + "/image.srv");
    std::string fnm = kel_test::ReadFile(dir_ + "/image.fnm");
    // Shows that the process is fresh: the session found later can come only from the image.
    ASSERT_EQ(NumSessions(), 0);
    CsvServer* h =
        CsvRestoreServer(srv.data(), static_cast<CsvNum>(srv.size()), "LOCALARCH", "ADMIN", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(NumSessions(), 1);
    ASSERT_TRUE(CsvRestoreFolderList(h, fnm.data(), static_cast<CsvNum>(fnm.size())));
    std::string want = kel_test::ReadFile(dir_ + "/expected");
    EXPECT_EQ(Dump(h), want);
    EXPECT_EQ(CsvComparePassword(h, const_cast<char*>("rootpw")), 0) << "the verifier came along";
    // The counterpart of the check before it. A comparison that accepted whatever it was given
    // would pass that one but fail here.
    EXPECT_NE(CsvComparePassword(h, const_cast<char*>("other")), 0);
    // The dump follows pNext from the head and does not look at the tail pointer, so it is checked
    // here.
    EXPECT_EQ(CsServerOf(h)->pFolderLast->pNext, nullptr);
    // The restored session works: a request on the local server, on its own new handles.
    EXPECT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvFolderQueryByName(h, const_cast<char*>("Audit")).RC, CSV_RC_OKAY);
    CsvLogoff(h, TRUE);
    EXPECT_EQ(NumSessions(), 0);
    // The parent takes this file as the sign of success, so it is written last and not after a
    // failure.
    if (!HasFailure()) kel_test::WriteFile(dir_ + "/child.result", "restored\n");
}

TEST_F(CsvState, LengthsCapacityAndNoPassword) {
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    const CsvNum need = CsvSaveServer(h, nullptr, 0);
    ASSERT_GT(need, 0);
    // The buffer is ten bytes larger than needed, so the same memory serves for one byte too few
    // and for ten too many.
    std::string buf(static_cast<size_t>(need) + 10, 'q');
    EXPECT_EQ(CsvSaveServer(h, buf.data(), need - 1), 0) << "a short buffer fails";
    // With room to spare, the save must return what it wrote and not the capacity. The image is
    // cut to that length for the checks below.
    EXPECT_EQ(CsvSaveServer(h, buf.data(), need + 10), need) << "the exact length";
    const std::string img = buf.substr(0, static_cast<size_t>(need));
    for (const char* secret : {"rootpw", "ROOTPW"}) EXPECT_EQ(img.find(secret), std::string::npos) << secret;
    crypt_data data{};
    const std::string hash = crypt_r("ROOTPW", "ab", &data);
    EXPECT_EQ(img.find(hash), std::string::npos) << "no stored password hash";
    // A traditional crypt hash begins with its two salt characters. The search is repeated without
    // them, in case the hash had been stored in that form.
    EXPECT_EQ(img.find(hash.substr(2)), std::string::npos);
    EXPECT_NE(img.find(CsServerOf(h)->PasswdVerifier), std::string::npos)
        << "the verifier is the only password data";
    // This handle points one record past a real session. The save has to look the address up among
    // the known sessions and must not read through it.
    CsvServer fake{nullptr, CsServerOf(h) + 1};
    EXPECT_EQ(CsvSaveServer(&fake, nullptr, 0), 0) << "an unregistered session";
    EXPECT_EQ(CsvRestoreServer(nullptr, 0, "LOCALARCH", "ADMIN", nullptr), nullptr);

    // Saving a restored session again gives the same parts after the session record.
    CsvServer* r = Restore(img);
    ASSERT_NE(r, nullptr);
    const std::string again = ServerImage(r);
    // Offset of the first part after the session record. The record may differ between two live
    // sessions, and so may the MAC that covers it, so the comparison below leaves both out.
    const size_t rec = CS_STATE_HEADER_SIZE + sizeof(_CommonServerInternalServer);
    ASSERT_EQ(again.size(), img.size());
    EXPECT_EQ(again.substr(rec, again.size() - rec - CS_STATE_MAC_SIZE),
              img.substr(rec, img.size() - rec - CS_STATE_MAC_SIZE));
    EXPECT_STREQ(CsServerOf(r)->User.passwd, "");
    CsvLogoff(r, TRUE);
    CsvLogoff(h, TRUE);
}

// Damages one image in many ways and expects null each time, with no session left behind. The
// first group keeps the old MAC, the second gets a new valid one so that the checks behind the MAC
// are reached.
TEST_F(CsvState, TamperedCutForeignAndOtherUsersImagesAreRefused) {
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    const std::string img = ServerImage(h);
    const std::string fnm = Image([&](char* b, CsvNum n) { return CsvSaveFolderNames(h, b, n); });
    const size_t n = img.size();
    const size_t body = CS_STATE_HEADER_SIZE, rec = body + sizeof(_CommonServerInternalServer);
    const int sessions = NumSessions();
    struct Case {
        const char* what;
        std::string image;
        const char* user;
    };
    // Flipping one bit guarantees a changed byte, whatever its value was. Writing a fixed
    // character could leave the byte as it was.
    auto flip = [&](size_t at) {
        std::string t = img;
        t[at] = static_cast<char>(t[at] ^ 0x20);
        return t;
    };
    // The header is big-endian: magic in bytes 0 to 3, version in 4 and 5, kind in 6 and 7, ABI
    // tag in 8 to 11 and total length in 12 to 15. Each offset below hits one of these fields or a
    // later part.
    std::vector<Case> cases = {
        {"magic", flip(0), "ADMIN"},
        {"version", flip(5), "ADMIN"},
        {"kind", flip(7), "ADMIN"},
        {"ABI tag", flip(9), "ADMIN"},
        {"length", flip(13), "ADMIN"},
        {"session record", flip(body + 300), "ADMIN"},
        {"security record", flip(rec + 2), "ADMIN"},
        {"id list and groups", flip(n - CS_STATE_MAC_SIZE - 40), "ADMIN"},
        {"MAC", flip(n - 1), "ADMIN"},
        {"cut in the MAC", img.substr(0, n - 1), "ADMIN"},
        {"cut after the body", img.substr(0, n - CS_STATE_MAC_SIZE), "ADMIN"},
        {"cut after the session record", img.substr(0, rec), "ADMIN"},
        {"header only", img.substr(0, CS_STATE_HEADER_SIZE), "ADMIN"},
        {"empty", std::string(), "ADMIN"},
        {"another user's", img, "CLERK"},
        {"another kind", fnm, "ADMIN"},
    };
    // Changes that keep a valid MAC: refused by the header checks or the reader.
    std::string abi = img;
    // Byte 11 is the lowest byte of the ABI tag. With the MAC made again, the tag check itself has
    // to refuse the image.
    abi[11] = static_cast<char>(abi[11] ^ 1);
    Remac(abi, 1, "LOCALARCH", "ADMIN");
    cases.push_back({"ABI tag of another build", abi, "ADMIN"});
    std::string kind = img;
    // The kind becomes 2, and the MAC is computed for kind 2 as well. A session restore wants kind
    // 1 and must not take the image at its word.
    kind[7] = 2;
    Remac(kind, 2, "LOCALARCH", "ADMIN");
    cases.push_back({"kind changed with its MAC", kind, "ADMIN"});
    std::string idslen = img;
    // Behind the session record come the security, system and date records, each at its full size,
    // and then the length of the id list. A new part placed before it has to be added to this sum.
    const size_t ids_at = rec + sizeof(ZabSecId) + sizeof(ZabSystem) + sizeof(ZabDateInfo);
    // The value is close to the largest signed 32-bit number, and adding 16 already passes it. A
    // bounds check has to compare it with the bytes left, because a sum could overflow.
    kelbytes::StoreLE32(0x7FFFFFF0u, &idslen[ids_at]);
    Remac(idslen, 1, "LOCALARCH", "ADMIN");
    cases.push_back({"id list longer than the image", idslen, "ADMIN"});
    std::string groups = img;
    // The group count stands four bytes further on. 5000 is more than the rest of the image can
    // hold, so the reader must stop at the end of the body.
    kelbytes::StoreLE32(5000u, &groups[ids_at + 4]);
    Remac(groups, 1, "LOCALARCH", "ADMIN");
    cases.push_back({"more groups than bytes", groups, "ADMIN"});
    std::string longer =
        img.substr(0, n - CS_STATE_MAC_SIZE) + std::string("x") + img.substr(n - CS_STATE_MAC_SIZE);
    // The total length is raised by one to match. With length and MAC both right, the surplus byte
    // is the only thing left to object to.
    kelbytes::StoreBE32(static_cast<uint32_t>(longer.size()), &longer[12]);
    Remac(longer, 1, "LOCALARCH", "ADMIN");
    cases.push_back({"a byte after the last part", longer, "ADMIN"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string t = c.image;
        // An empty std::string still has a non-null data pointer, so the empty case passes null
        // explicitly.
        EXPECT_EQ(CsvRestoreServer(t.empty() ? nullptr : t.data(), static_cast<CsvNum>(t.size()), "LOCALARCH",
                                   c.user, nullptr),
                  nullptr);
        EXPECT_EQ(NumSessions(), sessions) << "the session list is unchanged";
    }
    // Under another installation key the image is foreign.
    kel_test::TempDir other{"kelcsvstate-key"};
    KelKEYP_SetDir(other.path());
    std::string same = img;
    EXPECT_EQ(Restore(same), nullptr) << "another installation's key";
    // The first key has to be back before Remac and the next restore, which both work with the key
    // of the current directory.
    KelKEYP_SetDir(dir_);
    // The control for the cases above: an unchanged image with a new MAC is accepted. Otherwise a
    // mistake in Remac could make those refusals meaningless.
    std::string good = img;
    Remac(good, 1, "LOCALARCH", "ADMIN");
    CsvServer* r = Restore(good);
    ASSERT_NE(r, nullptr) << "the re-framing itself is sound";
    CsvLogoff(r, TRUE);
    CsvLogoff(h, TRUE);
}

// Random changes with a valid MAC reach the reader behind the MAC check. A mutation may be refused
// or accepted; the test asks that nothing breaks and that the number of sessions stays the same.
TEST_F(CsvState, BoundedMutationsOfTheBody) {
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    const std::string img = ServerImage(h);
    // A fixed seed gives the same 400 mutations on every run, so the number in a failure message
    // leads back to the same image.
    std::mt19937 rng(20261227);
    const int sessions = NumSessions();
    const size_t body_end = img.size() - CS_STATE_MAC_SIZE;
    const size_t tail = CS_STATE_HEADER_SIZE + sizeof(_CommonServerInternalServer);
    for (int k = 0; k < 400; ++k) {
        std::string t = img;
        // Most mutations hit the variable parts after the session record, where the counts are.
        const size_t lo = k % 4 == 0 ? CS_STATE_HEADER_SIZE : tail;
        // Changes one to three bytes. The offsets stay between lo and the start of the MAC, so the
        // header is left intact and does not cause the refusal.
        for (int m = 0; m < 1 + k % 3; ++m) {
            const size_t at = lo + rng() % (body_end - lo);
            t[at] = static_cast<char>(rng());
        }
        if (k % 5 == 0) {
            // The cut lies before body_end, so at least one body byte goes. The last 32 bytes are
            // put back behind it to keep room for the new MAC.
            const size_t cut = tail + rng() % (body_end - tail);
            t = t.substr(0, cut) + t.substr(body_end);
            // Without the corrected length the header check would end the attempt before the
            // shortened body was read.
            kelbytes::StoreBE32(static_cast<uint32_t>(t.size()), &t[12]);
        }
        Remac(t, 1, "LOCALARCH", "ADMIN");
        CsvServer* r = Restore(t);
        // An accepted image is a real session and must be logged off, or the count below would
        // grow.
        if (r != nullptr) CsvLogoff(r, TRUE);
        ASSERT_EQ(NumSessions(), sessions) << "mutation " << k;
    }
    CsvLogoff(h, TRUE);
}

// Checks the MAC with an independent implementation, so that a mistake shared by the save, the
// restore and Remac would still be noticed.
TEST_F(CsvState, PythonRecomputesTheMac) {
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    const std::string img = ServerImage(h);
    CsvLogoff(h, TRUE);
    const std::string path = dir_ + "/image.srv";
    kel_test::WriteFile(path, img);
    uint8_t subkey[KELKEY_LEN];
    ASSERT_EQ(KelKEY_Subkey(CS_STATE_LABEL, subkey), KELKEY_OK);
    char hex[2 * KELKEY_LEN + 1];
    // Writes two digits and a NUL per byte. The next round overwrites that NUL, and the last one
    // fits into the extra byte of hex.
    for (int k = 0; k < KELKEY_LEN; ++k) std::snprintf(hex + 2 * k, 3, "%02x", subkey[k]);
    // The script repeats the framing of Remac: the image without its last 32 bytes, then the kind
    // and both names with their lengths, all big-endian. A change to the format has to be made
    // here too.
    const std::string script =
        "import hmac,hashlib,struct,sys\n"
        "d=open(sys.argv[1],'rb').read(); key=bytes.fromhex(sys.argv[2])\n"
        "magic,ver,kind,abi,total=struct.unpack('>IHHII',d[:16])\n"
        "assert magic==0x4B535449 and ver==1 and kind==1 and total==len(d)\n"
        "bind=struct.pack('>H',kind)+b''.join(struct.pack('>I',len(t))+t for t in (b'LOCALARCH',b'ADMIN'))\n"
        "m=hmac.new(key,d[:-32]+bind,hashlib.sha256).digest()\n"
        "print('match' if hmac.compare_digest(m,d[-32:]) else 'differ')\n";
    kel_test::WriteFile(dir_ + "/mac.py", script);
    const std::string cmd = "python3 '" + dir_ + "/mac.py' '" + path + "' " + hex;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {};
    // A missing interpreter or a failed assert in the script prints nothing to standard output,
    // and fgets then returns null.
    ASSERT_NE(fgets(out, sizeof out, p), nullptr);
    pclose(p);
    EXPECT_STREQ(out, "match\n");
}

TEST_F(CsvState, FolderListPrintersAndPrintOptions) {
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    _CommonServerInternalServer* s = CsServerOf(h);
    std::string fnm = Image([&](char* b, CsvNum n) { return CsvSaveFolderNames(h, b, n); });
    // The list is a four-byte count followed by whole ZabFolder records, three here. The exact
    // size shows that nothing else is carried.
    ASSERT_EQ(fnm.size(), CS_STATE_HEADER_SIZE + 4 + 3 * sizeof(ZabFolder) + CS_STATE_MAC_SIZE);
    const std::string before = Dump(h);
    std::string cut = fnm.substr(0, fnm.size() - 1);
    EXPECT_FALSE(CsvRestoreFolderList(h, cut.data(), static_cast<CsvNum>(cut.size())));
    EXPECT_EQ(Dump(h), before) << "a refused image leaves the list";
    ASSERT_TRUE(CsvRestoreFolderList(h, fnm.data(), static_cast<CsvNum>(fnm.size())));
    // Restored twice in a row, because a restore has to replace the list. Appending would give six
    // entries and another dump.
    ASSERT_TRUE(CsvRestoreFolderList(h, fnm.data(), static_cast<CsvNum>(fnm.size())));
    EXPECT_EQ(Dump(h), before) << "item 1 restarts the list: the same three in image order";
    // Two steps back from the tail must reach the head, which checks the backward links of a list
    // of three.
    EXPECT_EQ(s->pFolderLast->pPrev->pPrev, s->pFolderFirst);

    // Printers: an empty list, then two printers, one without its record.
    const std::string empty = Image([&](char* b, CsvNum n) { return CsvSavePrinters(h, b, n); });
    // With no printers the body is just the four-byte count, and that is still a valid image.
    EXPECT_EQ(empty.size(), CS_STATE_HEADER_SIZE + 4 + CS_STATE_MAC_SIZE);
    // The first printer has a record and two ids, the second has neither. The second one tests
    // that a missing record is carried as missing.
    for (int k = 0; k < 2; ++k) {
        auto* p = static_cast<_CommonServerInternalPrinter*>(calloc(1, sizeof(_CommonServerInternalPrinter)));
        p->UserPrinter.Reserved = p;
        p->pServer = s;
        if (k == 0) {
            p->pZabPrinter = static_cast<ZabPrinter*>(calloc(1, sizeof(ZabPrinter)));
            p->pZabPrinter->pid = 5;
            std::strcpy(p->pZabPrinter->name, "LASER");
            p->UserPrinter.pName = p->pZabPrinter->name;
            p->UserPrinter.Type = 'P';
            p->pIds = static_cast<CsvId*>(malloc(100 * sizeof(CsvId)));
            // Room for 100 ids is allocated but two are in use, so a save has to go by NumIds and
            // not by the allocation.
            p->Num_Alloc = 100;
            p->pIds[0] = 10, p->pIds[1] = 20;
            p->NumIds = 2;
        }
        p->pPrev = s->pPrinterLast;
        (s->pPrinterLast != nullptr ? s->pPrinterLast->pNext : s->pPrinterFirst) = p;
        s->pPrinterLast = p;
        s->NumPrinters++;
    }
    std::string prt = Image([&](char* b, CsvNum n) { return CsvSavePrinters(h, b, n); });
    // Empties the list first, so the printers found afterwards come from the image.
    DestroyPrinters(s);
    ASSERT_TRUE(CsvRestorePrinters(h, prt.data(), static_cast<CsvNum>(prt.size())));
    ASSERT_EQ(CsvGetNumPrinters(h), 2);
    CsvPrinter* first = CsvGetFirstPrinter(h);
    EXPECT_STREQ(first->pName, "LASER");
    EXPECT_EQ(first->Type, 'P');
    // Ids are counted from 0, so index 1 is the second one, 20.
    EXPECT_EQ(CsvGetIdPrinter(first, 1), 20);
    EXPECT_EQ(CsvGetNumIdsPrinter(first), 2);
    EXPECT_EQ(CsvGetNextPrinter(first)->pName, nullptr) << "a printer without its record";
    EXPECT_EQ(CsvGetPrevPrinter(CsvGetLastPrinter(h)), first);
    std::string bad = prt;
    // Changes one bit of the MAC and leaves the content alone. The restore must notice before it
    // drops the existing list.
    bad[bad.size() - 1] ^= 1;
    EXPECT_FALSE(CsvRestorePrinters(h, bad.data(), static_cast<CsvNum>(bad.size())));
    EXPECT_EQ(CsvGetNumPrinters(h), 2) << "a refused image leaves the list";

    // Print options: an empty list is flag and count, then a round trip with its option text.
    const std::string none = Image([&](char* b, CsvNum n) { return CsvSavePrtOptions(h, b, n); });
    // The five bytes are one for the retrieved flag and four for the count.
    EXPECT_EQ(none.size(), CS_STATE_HEADER_SIZE + 5 + CS_STATE_MAC_SIZE);
    auto* o = static_cast<_CommonServerInternalPrtOpt*>(calloc(1, sizeof(_CommonServerInternalPrtOpt)));
    o->pZabPrtOptions = static_cast<ZabPrinterOptions*>(calloc(1, sizeof(ZabPrinterOptions)));
    std::strcpy(o->pZabPrtOptions->name, "Fax to HQ");
    o->pZabPrtOptions->type = 'F';
    o->pZabPrtOptions->buf = strdup("[@_PRINT_OPTIONS_@]\nRAttn=HQ\n");
    // The public entry borrows the name from the internal record. After a restore the pointer has
    // to refer to the new record, as the old one is released by DestroyPrtOpts.
    o->UserPrtOpt.pName = o->pZabPrtOptions->name;
    o->UserPrtOpt.Reserved = o;
    o->UserPrtOpt.Public = TRUE;
    std::strcpy(o->UserPrtOpt.FaxReceiverName, "HQ");
    o->pServer = s;
    s->pPrtOptFirst = s->pPrtOptLast = o;
    s->NumPrtOpts = 1;
    s->PrtOptsRetrieved = TRUE;
    std::string opts = Image([&](char* b, CsvNum n) { return CsvSavePrtOptions(h, b, n); });
    DestroyPrtOpts(s);
    ASSERT_TRUE(CsvRestorePrtOptions(h, opts.data(), static_cast<CsvNum>(opts.size())));
    EXPECT_TRUE(s->PrtOptsRetrieved);
    ASSERT_EQ(CsvGetNumPrtOpts(h), 1);
    CsvPrtOpt* e = CsvGetFirstPrtOpt(h);
    EXPECT_STREQ(e->pName, "Fax to HQ");
    EXPECT_STREQ(e->FaxReceiverName, "HQ");
    EXPECT_STREQ(static_cast<_CommonServerInternalPrtOpt*>(e->Reserved)->pZabPrtOptions->buf,
                 "[@_PRINT_OPTIONS_@]\nRAttn=HQ\n");
    // Another user's session cannot take this session's images.
    CsvServer* clerk = Logon("CLERK");
    // The user name is part of what the MAC covers, so images saved by ADMIN do not verify in a
    // session of CLERK, even on the same server and with the same key.
    ASSERT_NE(clerk, nullptr);
    EXPECT_FALSE(CsvRestorePrtOptions(clerk, opts.data(), static_cast<CsvNum>(opts.size())));
    EXPECT_FALSE(CsvRestoreFolderList(clerk, fnm.data(), static_cast<CsvNum>(fnm.size())));
    CsvLogoff(clerk, TRUE);
    CsvLogoff(h, TRUE);
}

// Carries an open folder into a second session and checks the text, the links between the
// structures and the bookkeeping of the session.
TEST_F(CsvState, OpenFolderRebuiltInTheRestoredSession) {
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    CsvFolder* cf = OpenFolder(CsServerOf(h), "Taxes");
    ASSERT_NE(cf, nullptr);
    const std::string want = FolderDump(cf);
    const CsvNum n = CsvFolderCalculateSaveLength(cf);
    ASSERT_GT(n, 0);
    // The buffer gets exactly the calculated length. One byte less must fail, and the full length
    // must be used up to the last byte.
    std::string fld(static_cast<size_t>(n), '\0');
    EXPECT_EQ(CsvSaveFolder(fld.data(), cf, n - 1), 0) << "a short buffer";
    ASSERT_EQ(CsvSaveFolder(fld.data(), cf, n), n) << "the calculated length is exact";
    const std::string srv = ServerImage(h);
    std::string fnm = Image([&](char* b, CsvNum k) { return CsvSaveFolderNames(h, b, k); });
    // The folder was built by hand and is not in the session's open-folder list, so the test
    // releases it itself, before the logoff.
    CsFreeRestoredCriteria(cf);
    CsvLogoff(h, TRUE);

    CsvServer* r = Restore(srv);
    ASSERT_NE(r, nullptr);
    std::string copy = fld;
    // An open folder is attached to an entry of the folder list, found by name. With no list there
    // is nothing to attach it to.
    EXPECT_EQ(CsvRestoreFolder(r, copy.data(), n), nullptr) << "no folder list yet";
    ASSERT_TRUE(CsvRestoreFolderList(r, fnm.data(), static_cast<CsvNum>(fnm.size())));
    // Forty bytes are more than the MAC, so the end of the body goes as well.
    std::string cut = fld.substr(0, fld.size() - 40);
    EXPECT_EQ(CsvRestoreFolder(r, cut.data(), static_cast<CsvNum>(cut.size())), nullptr);
    EXPECT_EQ(CsServerOf(r)->NumOpenFolders, 0);
    CsvFolder* back = CsvRestoreFolder(r, copy.data(), n);
    ASSERT_NE(back, nullptr);
    std::string got = FolderDump(back);
    EXPECT_EQ(got.find("search=1"), std::string::npos) << "search input is not carried";
    std::string want0 = want;
    // Just the first criterion had a search value, so replacing the first match is enough. The
    // remaining text must be identical.
    want0.replace(want0.find("search=1"), 8, "search=0");
    EXPECT_EQ(got, want0);
    _CommonServerInternalServer* s = CsServerOf(r);
    auto* f = static_cast<_CommonServerInternalFolder*>(back->Reserved);
    EXPECT_EQ(s->NumOpenFolders, 1);
    ASSERT_NE(s->pOpenFolderFirst, nullptr);
    EXPECT_EQ(s->pOpenFolderFirst, s->pOpenFolderLast);
    EXPECT_EQ(s->pOpenFolderFirst->pFolder, f);
    // The restore gives the folder one hit record with no hits, tied to the new session. Hits of
    // the old session are not brought over.
    EXPECT_EQ(f->NumHitInfos, 1);
    ASSERT_NE(f->pHitInfoFirst, nullptr);
    EXPECT_EQ(f->pHitInfoFirst->NumHits, 0u);
    EXPECT_EQ(f->pHitInfoFirst->pServerVoid, s);
    EXPECT_EQ(std::string(f->pZabFolderOrig->name), "Taxes");
    EXPECT_EQ(back->pUserData, nullptr);
    EXPECT_EQ(back->Crit[0].ppChoices[0], f->pZabFolder->appl_grps[0].flds[0].external[0].str)
        << "a choice of the definition points into the restored definition";
    CsFreeRestoredCriteria(back);
    // CsFreeRestoredCriteria leaves the hit record alone, so it is freed here. Clearing both
    // pointers keeps the logoff from meeting freed memory.
    free(f->pHitInfoFirst);
    f->pHitInfoFirst = f->pHitInfoLast = nullptr;
    CsvLogoff(r, TRUE);
}

// A full-text field's defaults are texts as a string field's are: the image carries the texts, never
// the words that pointed at them.
TEST_F(CsvState, FullTextFieldDefaultsAreCarriedAsTexts) {
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    CsvFolder* cf = OpenFolder(CsServerOf(h), "Audit");
    ASSERT_NE(cf, nullptr);
    auto* f = static_cast<_CommonServerInternalFolder*>(cf->Reserved);
    // Changing the type before the save turns the two string defaults into those of a full-text
    // field.
    f->pZabFolder->flds[0].type = 'T';
    std::string fld = Image([&](char* b, CsvNum n) { return CsvSaveFolder(b, cf, n); });
    ASSERT_FALSE(fld.empty());
    // The length is given because the literal has NULs inside: 4 + 1 + 4 + 1 = 10 bytes. Without
    // it, the search would stop at A100 and miss that the texts follow each other.
    EXPECT_NE(fld.find(std::string("A100\0A199\0", 10)), std::string::npos);
    CsFreeRestoredCriteria(cf);
    // The folder goes back into the same session and the same list entry, which is free again
    // after the release above. f therefore stays valid and now holds the restored definition.
    CsvFolder* got = CsvRestoreFolder(h, fld.data(), static_cast<CsvNum>(fld.size()));
    ASSERT_NE(got, nullptr);
    const ZabFieldInfo& fi = f->pZabFolder->flds[0];
    ASSERT_NE(fi.id_info.def_value[0].str, nullptr);
    ASSERT_NE(fi.id_info.def_value[1].str, nullptr);
    EXPECT_STREQ(fi.id_info.def_value[0].str, "A100");
    EXPECT_STREQ(fi.id_info.def_value[1].str, "A199");
    CsFreeRestoredCriteria(got);
    free(f->pHitInfoFirst);
    f->pHitInfoFirst = f->pHitInfoLast = nullptr;
    // The count is reset together with the pointers, so the entry is consistent again at logoff.
    f->NumHitInfos = 0;
    CsvLogoff(h, TRUE);
}

TEST_F(CsvState, EqualDefaultCarriesOneTextAndAnUnknownFolderIsNotRestored) {
    CsvServer* h = Session();
    ASSERT_NE(h, nullptr);
    CsvFolder* cf = OpenFolder(CsServerOf(h), "Audit", CSV_OP_EQUAL);
    ASSERT_NE(cf, nullptr);
    std::string fld = Image([&](char* b, CsvNum n) { return CsvSaveFolder(b, cf, n); });
    ASSERT_FALSE(fld.empty());
    // One default text: the image holds A100 but not A199.
    EXPECT_NE(fld.find("A100"), std::string::npos);
    // OpenFolder did set this text, so its absence shows that the save goes by the operator and
    // not by what the slots contain.
    EXPECT_EQ(fld.find("A199"), std::string::npos);
    CsFreeRestoredCriteria(cf);
    // A session whose folder list lacks the folder.
    _CommonServerInternalFolder* audit = CsServerOf(h)->pFolderFirst;
    // The image names the folder Audit. With the first list entry renamed, the lookup finds
    // nothing, and the restore must fail without counting an open folder.
    std::strcpy(audit->pZabFolderOrig->name, "Renamed");
    EXPECT_EQ(CsvRestoreFolder(h, fld.data(), static_cast<CsvNum>(fld.size())), nullptr);
    EXPECT_EQ(CsServerOf(h)->NumOpenFolders, 0);
    // Mutated bodies with a valid frame are read without harm.
    std::mt19937 rng(7);
    // Changes two bytes per round in the body of the folder image, again from a fixed seed. Null
    // is an acceptable answer.
    for (int k = 0; k < 300; ++k) {
        std::string t = fld;
        const size_t body_end = t.size() - CS_STATE_MAC_SIZE;
        for (int m = 0; m < 2; ++m)
            t[CS_STATE_HEADER_SIZE + rng() % (body_end - CS_STATE_HEADER_SIZE)] = static_cast<char>(rng());
        // Folder images have kind 3 where session images have 1. The MAC covers the kind, so the
        // wrong number would end the attempt before the body was read.
        Remac(t, 3, "LOCALARCH", "ADMIN");
        CsvFolder* got = CsvRestoreFolder(h, t.data(), static_cast<CsvNum>(t.size()));
        // An accepted mutation leaves its folder attached to a list entry. It is released by hand
        // so that the next round and the final logoff start from a closed one.
        if (got != nullptr) {
            auto* f = static_cast<_CommonServerInternalFolder*>(got->Reserved);
            CsFreeRestoredCriteria(got);
            free(f->pHitInfoFirst);
            f->pHitInfoFirst = f->pHitInfoLast = nullptr;
            f->NumHitInfos = 0;
        }
    }
    CsvLogoff(h, TRUE);
}

}  // namespace
