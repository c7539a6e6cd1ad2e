// Helpers of the permission and logical-view tests: a local archive with two users (VIEWER, who may
// keep private views, and READER, who may not), one application group with a line-data application
// whose fixed view text holds two public views and a default, and open-document records built the
// way opening a document builds them.
#ifndef KELCSVVIEW_TESTUTIL_H
#define KELCSVVIEW_TESTUTIL_H

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "cs/kelcsadm_testutil.h"
#include "kelcs.h"
#include "keldbcat.h"

namespace kelcsvview_test {

// The application's public views: two views and a default.
inline const char kPublicText[] =
    "[@_FIXED_@]\n"
    "VIEWS=Monthly,Wide\n"
    "DEFVIEW=Wide\n"
    "[Monthly]\n"
    "BKCOL=GREY\n"
    "HDCOL=RED\n"
    "SACOL=BLUE\n"
    "IMGCOLOR=CYAN\n"
    "IMGINT=LITE\n"
    "TXFID=WORD\n"
    "GRAYSCALE=COLOR\n"
    "OVERSTRIKE=MERGE\n"
    "ZOOM=150\n"
    "CONTRAST=100\n"
    "BRIGHT=90\n"
    "CPYGRP=2\n"
    "LOCKHDR=1\n"
    "LOCKEDFLDS=1\n"
    "FLDDISPORD=2,1\n"
    "[Wide]\n"
    "BKCOL=WHITE\n"
    "ZOOM=75\n";

// Rights of the two users on the application group and the folder.
struct UserRights {
    const char* userid;
    const char* password;
    ZabId uid;
    ZabApplGroupIdPerms id_perms;
    ZabDataPerms doc_perms;
    ZabDataPerms annot_perms;
    ZabFolderIdPerms folder_perms;
};
inline const UserRights kViewer{"VIEWER", "VIEWPW", 7, 0x0009, 0x005F, 0x004F, 0x00E1};
inline const UserRights kReader{"READER", "READPW", 8, 0x0001, 0x0011, 0x0001, 0x0081};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A local archive grown by the request layer as an administrator, and the client services started.
class ViewArchive : public kelcsadm_test::Archive {
  protected:
    void SetUp() override {
        Archive::SetUp();
        ASSERT_EQ(Db([](ZabServer* s) {
                      ZabSystem sys{};
                      sys.passwd_exp = 90;
                      sys.passwd_min_len = 2;
                      ZabCS rc = ZabDB_SystemUpdate(s, &sys);
                      for (const UserRights* u : {&kViewer, &kReader}) {
                          ZabUser rec{};
                          std::strcpy(rec.userid, u->userid);
                          rec.uid = u->uid;
                          crypt_data data{};
                          std::strcpy(rec.passwd, crypt_r(u->password, "ab", &data));
                          rec.last_pw_chng = ZabDate_GetCurrent('Z');
                          if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(s, &rec);
                      }
                      return rc;
                  }),
                  ZABCS_OKAY);
        ASSERT_EQ(ZabCS_ApplGroupAdd(S(), &grp_.ag, 0), ZABCS_OKAY);
        agid_ = grp_.ag.agid;
        std::strcpy(appl_.name, "Lines");
        appl_.doc_type = 'L';
        appl_.fixed_view = const_cast<char*>(kPublicText);
        ASSERT_EQ(ZabCS_ApplAdd(S(), agid_, &appl_), ZABCS_OKAY);
        for (const UserRights* u : {&kViewer, &kReader}) {
            ZabIdApplGroup row{};
            row.id_perms = u->id_perms;
            row.doc_perms = u->doc_perms;
            row.annot_perms = u->annot_perms;
            ASSERT_EQ(ZabCS_ApplGroupIdAdd(S(), agid_, &row, u->uid), ZABCS_OKAY);
        }
        ASSERT_EQ(ZabCS_FolderAdd(S(), &folder_.f), ZABCS_OKAY);
        ZabFolAgFld map{0, 0};
        ASSERT_EQ(ZabCS_FolderApplGroupAdd(S(), folder_.f.fid, agid_, 0, 1, &map), ZABCS_OKAY);
        for (const UserRights* u : {&kViewer, &kReader}) {
            folder_.f.id_info.id_perms = u->folder_perms;
            ASSERT_EQ(ZabCS_FolderIdAdd(S(), &folder_.f, u->uid), ZABCS_OKAY);
        }
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = i.SupportNotes = i.SupportLogicalViews = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        std::strcpy(i.CharForToday, "T");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override {
        CsvTerm();
        Archive::TearDown();
    }

    CsvServer* Logon(const UserRights& u) {
        CsvServer* h = nullptr;
        CsvRtn r =
            CsvLogon(const_cast<char*>("LOCALARCH"), const_cast<char*>("localhost"),
                     const_cast<char*>(u.userid), const_cast<char*>(u.password), 'L', 0, root_.data(), &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        return h;
    }

    // The private view text the server holds for uid, read back with the id-row query; "-" when it
    // holds none.
    std::string Stored(ZabId uid) {
        struct Rows {
            ZabId want;
            std::string text = "-";
            static int Take(void* cb, ZabIdAppl* row) {
                auto* self = static_cast<Rows*>(cb);
                if (row->id == self->want) self->text = row->view != nullptr ? row->view : "";
                ZabCS_ApplIdFree(row);
                return ZABCS_ROW_KEPT;
            }
        } rows{uid};
        kelcsadm_test::LogOn(S(), 9, "IN (9)", 0x0008);  // a user administrator sees every row
        S()->pri_cb = &rows;
        EXPECT_EQ(ZabCS_ApplIdQuery(S(), agid_, appl_.aid, Rows::Take), ZABCS_OKAY);
        Admin();
        return rows.text;
    }

    kelcsadm_test::GroupDef grp_{"Statements"};
    kelcsadm_test::FolderDef folder_{"Accounts"};
    ZabAgid agid_ = 0;
    ZabAppl appl_{};
};

// An open document of the archive's application as opening it makes one: the private record with
// the group row the server gave the user, the application and the user's view record (its text
// fetched from the server, NewBuffer while there is none).
struct OpenDoc {
    _CommonServerInternalDoc d{};
    ZabApplGroup group{};
    ZabAppl appl{};
    _CommonServerInternalUserView uv{};
    std::vector<CsvLDField> fields;

    OpenDoc(CsvServer* h, ZabAgid agid, ZabAid aid, const UserRights& u, const char* publicText,
            int numFields = 3) {
        d.UserDoc.Reserved = &d;
        d.UserDoc.Type = 'L';
        d.pServer = CsServerOf(h);
        group.agid = agid;
        std::strcpy(group.name, "Statements");
        group.id_info.id = u.uid;
        group.id_info.id_perms = u.id_perms;
        group.id_info.doc_perms = u.doc_perms;
        group.id_info.annot_perms = u.annot_perms;
        d.pApplGroup = &group;
        appl.aid = aid;
        appl.fixed_view = publicText != nullptr ? strdup(publicText) : nullptr;
        d.pAppl = &appl;
        uv.agid = agid;
        uv.aid = aid;
        uv.pAppl = static_cast<ZabAppl*>(std::calloc(1, sizeof(ZabAppl)));
        uv.pAppl->aid = aid;
        uv.pAppl->id_info.id = u.uid;
        ZabIdAppl* got = nullptr;
        if (h != nullptr &&
            ZabCS_ApplIdGetInfo(&CsServerOf(h)->Server, agid, aid, u.uid, &got) == ZABCS_OKAY) {
            uv.pAppl->id_info.view = got->view;
            got->view = nullptr;
            ZabCS_ApplIdFree(got);
        }
        uv.pIdInfoView = uv.pAppl->id_info.view;
        uv.NewBuffer = uv.pIdInfoView == nullptr ? TRUE : FALSE;
        d.pUserView = &uv;
        fields.resize(static_cast<size_t>(numFields));
        for (int i = 0; i < numFields; ++i) {
            fields[static_cast<size_t>(i)].StartCol = 1 + 10 * i;
            fields[static_cast<size_t>(i)].EndCol = 10 + 10 * i;
        }
        d.UserDoc.NumLDFields = numFields;
        d.UserDoc.pLDFields = numFields > 0 ? fields.data() : nullptr;
    }
    ~OpenDoc() {
        std::free(appl.fixed_view);
        if (uv.pAppl != nullptr) {
            if (uv.pAppl->id_info.view != uv.pIdInfoView) std::free(uv.pIdInfoView);
            ZabCS_ApplFree(uv.pAppl);
        } else {
            std::free(uv.pIdInfoView);
        }
    }
    OpenDoc(const OpenDoc&) = delete;
    OpenDoc& operator=(const OpenDoc&) = delete;

    CsvDoc* doc() { return &d.UserDoc; }
    std::string Private() const { return uv.pIdInfoView != nullptr ? uv.pIdInfoView : "-"; }
};

}  // namespace kelcsvview_test

#endif  // KELCSVVIEW_TESTUTIL_H
