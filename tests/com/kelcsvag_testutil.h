// Copies of a folder with its application groups from one server to another through the client
// services, and a field-by-field description of what a server holds, shared by the copy tests.
#ifndef KELCSVAG_TESTUTIL_H
#define KELCSVAG_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "kelcsreq.h"

namespace kel_agcopy {

// The session's folder named name as an open folder: its definition fetched (again) into the node.
inline CsvFolder* Open(CsvServer* h, const char* name) {
    // Refreshes the session's folder list first, so a folder exported a moment ago can be found.
    EXPECT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
    _CommonServerInternalServer* s = CsServerOf(h);
    for (_CommonServerInternalFolder* f = s->pFolderFirst; f != nullptr; f = f->pNext) {
        if (std::strcmp(f->pZabFolderOrig->name, name) != 0) continue;
        // The definition as the server holds it now (a copy may have changed it since).
        if (f->pZabFolder != nullptr) ZabCS_FolderFree(f->pZabFolder);
        // Cleared so that a failed fetch, which only records a test failure, cannot leave the node
        // pointing at the freed definition. Texts taken from the definition before this call are
        // no longer valid, so callers that keep names copy them.
        f->pZabFolder = nullptr;
        EXPECT_EQ(
            ZabCS_FolderGetInfo(&s->Server, f->pZabFolderOrig->fid, s->Server.sec_id->ids, &f->pZabFolder),
            ZABCS_OKAY);
        // Makes a bare handle that leads back to the node, without building a criteria model. A
        // later call for the same node returns the same handle, now over the new definition.
        if (f->pCsvFolder == nullptr) {
            f->pCsvFolder = static_cast<CsvFolder*>(calloc(1, sizeof(CsvFolder)));
            f->pCsvFolder->Reserved = f;
        }
        return f->pCsvFolder;
    }
    // No folder of that name; the callers check for null.
    return nullptr;
}
// Searches the list the session has already loaded, so CsvRetrieveUsers must have run on h. The
// same holds for the user lookup by name, and CsvRetrieveGroups for the group lookups.
inline CsvUser* UserById(CsvServer* h, long uid) {
    for (CsvUser* u = CsvGetFirstUser(h); u != nullptr; u = CsvGetNextUser(u))
        if (CsvGetUserUID(u) == uid) return u;
    return nullptr;
}
inline CsvUser* UserByName(CsvServer* h, const char* name) {
    for (CsvUser* u = CsvGetFirstUser(h); u != nullptr; u = CsvGetNextUser(u))
        if (std::string(CsvGetUserName(u)) == name) return u;
    return nullptr;
}
inline CsvGroup* GroupByGid(CsvServer* h, long gid) {
    for (CsvGroup* g = CsvGetFirstGroup(h); g != nullptr; g = CsvGetNextGroup(g))
        if (CsvGetGroupGID(g) == gid) return g;
    return nullptr;
}
inline CsvGroup* GroupByName(CsvServer* h, const char* name) {
    for (CsvGroup* g = CsvGetFirstGroup(h); g != nullptr; g = CsvGetNextGroup(g))
        if (std::string(CsvGetGroupName(g)) == name) return g;
    return nullptr;
}
// The name of an entry's id on its server ("public" for 0).
inline std::string Who(CsvServer* h, long id) {
    if (id == 0) return "public";
    // Ids up to 79999 belong to users and higher ones to groups: 2 is looked up as a user, 80001
    // as a group.
    const char* n = id <= 79999 ? CsvGetUserName(UserById(h, id)) : CsvGetGroupName(GroupByGid(h, id));
    // An id without a name stays visible in the text, for instance as "?80005", instead of
    // vanishing from the comparison.
    return n != nullptr ? n : "?" + std::to_string(id);
}
// Names the entry's user or group on the target by the name it has on the source.
inline void Translate(CsvServer* from, CsvServer* to, long id, CsvUser** user, CsvGroup** group) {
    // The two servers may give the same name different ids, so the name is the link between them.
    // Only one of the two pointers is set; the other keeps its value.
    if (id <= 79999)
        *user = UserByName(to, CsvGetUserName(UserById(from, id)));
    else
        *group = GroupByName(to, CsvGetGroupName(GroupByGid(from, id)));
}

// Everything a group says, as text, with its entries (ids shown by name) and applications.
inline std::string Describe(CsvServer* h, CsvApplGroup* g) {
    // The letter getters return numbers, so their results are cast to char to be appended as
    // letters. A letter that reads as 0 becomes a zero byte, which std::string keeps and compares.
    std::string d =
        std::string(CsvGetApplGroupName(g)) + "|" + CsvGetApplGroupDesc(g) + "|" +
        std::to_string(CsvGetApplGroupIdPerms(g)) + "|" + std::to_string(CsvGetApplGroupType(g)) + "|" +
        static_cast<char>(CsvGetApplGroupDBSeg(g)) + static_cast<char>(CsvGetApplGroupAnnType(g)) +
        static_cast<char>(CsvGetApplGroupExpType(g)) + "|" + std::to_string(CsvGetApplGroupSegRows(g)) + "|" +
        std::to_string(CsvGetApplGroupObjSize(g));
    for (CsvNum f = 0; f < CsvGetNumApplGrpFields(g); ++f)
        d += std::string("|F:") + CsvGetApplGrpFieldName(g, f) + ":" +
             static_cast<char>(CsvGetApplGrpFieldType(g, f)) +
             static_cast<char>(CsvGetApplGrpFieldCase(g, f)) +
             static_cast<char>(CsvGetApplGrpFieldStringType(g, f)) +
             std::to_string(CsvGetApplGrpFieldStringLen(g, f)) + ":" + CsvGetApplGrpFieldQLeading(g, f);
    EXPECT_EQ(CsvApplGroupPermsQuery(h, g).RC, CSV_RC_OKAY);
    // Keyed by name, so the entries come out sorted and the order in which a server returns them
    // does not matter.
    std::map<std::string, std::string> perms;
    for (CsvApplGroupPerms* p = CsvGetFirstApplGroupPerms(g); p != nullptr; p = CsvGetNextApplGroupPerms(p)) {
        const std::string who = Who(h, p->Id);
        // A missing restriction is written as "-", which keeps it distinct from an empty one.
        const char* q = CsvGetApplGrpPermsQRestrict(p);
        perms[who] = std::to_string(CsvGetApplGrpPermsIdPerms(p)) + "," +
                     std::to_string(CsvGetApplGrpPermsDocPerms(p)) + "," +
                     std::to_string(CsvGetApplGrpPermsAnnotPerms(p)) + "," + (q != nullptr ? q : "-");
    }
    for (auto& [who, what] : perms) d += "|P:" + who + "=" + what;
    // Applications are written in index order, so two servers match only if they hold them in the
    // same order. The same goes for the view entries, which are not sorted as the permission
    // entries are.
    for (CsvNum a = 0; a < CsvGetNumAppls(g); ++a) {
        d += std::string("|A:") + CsvGetApplName(g, a) + ":" + CsvGetApplDesc(g, a) + ":" +
             static_cast<char>(CsvGetApplDocType(g, a)) + static_cast<char>(CsvGetApplDocCompType(g, a)) +
             static_cast<char>(CsvGetApplResCompType(g, a)) + static_cast<char>(CsvGetApplIndexerType(g, a)) +
             ":" + std::to_string(CsvGetApplPID(g, a)) + ":" +
             (CsvGetApplFixedView(g, a) ? CsvGetApplFixedView(g, a) : "-");
        // View entries are queried per application, before the loop below can walk them.
        EXPECT_EQ(CsvApplIdsQuery(h, g, a).RC, CSV_RC_OKAY);
        for (CsvApplIds* e = CsvGetFirstApplIds(g, a); e != nullptr; e = CsvGetNextApplIds(e))
            d += std::string(":V:") + Who(h, e->Id) + "=" +
                 (CsvGetApplIdView(e) != nullptr ? CsvGetApplIdView(e) : "-");
    }
    return d;
}

// True for the entries an add makes on its own: the public row and the creating administrator's.
inline bool MadeByTheAdd(CsvServer* h, long id) {
    // The caller passes the source session, so this assumes that the user logged on there is the
    // one who created the group or folder.
    return id == 0 || id == static_cast<long>(CsServerOf(h)->User.uid);
}

// Copies folder `folder` of src to dst: each of its application groups (whole definition, fetched
// by name) with applications, permission entries and view entries, onto storage set sid; then the
// folder, its entries and its mapping. names receives the group names.
inline void CopyGroupsAndFolder(CsvServer* src, CsvServer* dst, CsvSid sid, const char* folder,
                                std::vector<std::string>* names) {
    // Both sides need their user and group lists: Translate reads names from the source and finds
    // them on the target.
    for (CsvServer* h : {src, dst}) {
        ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
        ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
    }
    CsvFolder* from = Open(src, folder);
    ASSERT_NE(from, nullptr);
    for (CsvNum k = 0; k < CsvGetNumApplGroupsInFolder(from); ++k)
        names->emplace_back(CsvGetApplGroupNameFromFolder(from, k));
    // Without this check a folder with no groups would pass through the loops below with nothing
    // copied.
    ASSERT_FALSE(names->empty());
    for (const std::string& name : *names) {
        ASSERT_EQ(CsvRetrieveOneApplGroup(src, const_cast<char*>(name.c_str())).RC, CSV_RC_OKAY);
        // The fetch by name appends its record, so the wanted group is the last in the list; the
        // name check confirms it.
        CsvApplGroup* g = CsvGetLastApplGroup(src);
        ASSERT_STREQ(CsvGetApplGroupName(g), name.c_str());
        ASSERT_GT(CsvGetNumApplGrpFields(g), 0);
        // Loads the source entries that the loop below walks.
        ASSERT_EQ(CsvApplGroupPermsQuery(src, g).RC, CSV_RC_OKAY);
        ASSERT_EQ(CsvApplGroupExport(dst, g, sid).RC, CSV_RC_OKAY);
        // A successful export puts the new group at the end of the target's list. That record is
        // needed as the destination of the entries below.
        CsvApplGroup* made = CsvGetLastApplGroup(dst);
        ASSERT_STREQ(CsvGetApplGroupName(made), name.c_str());
        for (CsvApplGroupPerms* p = CsvGetFirstApplGroupPerms(g); p != nullptr;
             p = CsvGetNextApplGroupPerms(p)) {
            // The export has already made these rows on the target, so they are not sent a second
            // time.
            if (MadeByTheAdd(src, p->Id)) continue;
            const long before = p->Id;
            Translate(src, dst, p->Id, &p->pCsvUser, &p->pCsvGroup);
            EXPECT_EQ(CsvApplGroupPermsExport(dst, made, p).RC, CSV_RC_OKAY) << name << " " << p->Id;
            // The target may use another id for the same name, but the export must not write it
            // back into the source entry. The id is still what names the entry on the source.
            EXPECT_EQ(p->Id, before);
        }
        // Index a is used for both groups, which relies on the export keeping the applications in
        // their order.
        for (CsvNum a = 0; a < CsvGetNumAppls(g); ++a) {
            ASSERT_EQ(CsvApplIdsQuery(src, g, a).RC, CSV_RC_OKAY);
            for (CsvApplIds* e = CsvGetFirstApplIds(g, a); e != nullptr; e = CsvGetNextApplIds(e)) {
                // View entries are looked up as users only, so their ids must be in the user
                // range.
                e->pCsvUser = UserByName(dst, CsvGetUserName(UserById(src, e->Id)));
                EXPECT_EQ(CsvApplIdsExport(dst, made, a, e).RC, CSV_RC_OKAY);
            }
        }
    }
    // Loads the entries before the folder is exported; the loop after it sends them one at a time.
    ASSERT_EQ(CsvFolderPermsQuery(src, from).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvFolderExport(dst, from).RC, CSV_RC_OKAY);
    // The export has put the folder in the target archive; opening it gives the handle that the
    // mapping calls need.
    CsvFolder* to = Open(dst, folder);
    ASSERT_NE(to, nullptr);
    for (CsvFolderPerms* p = CsvGetFirstFolderPerms(from); p != nullptr; p = CsvGetNextFolderPerms(p)) {
        if (MadeByTheAdd(src, p->Id)) continue;
        Translate(src, dst, p->Id, &p->pCsvUser, &p->pCsvGroup);
        EXPECT_EQ(CsvFolderPermsExport(dst, from, p).RC, CSV_RC_OKAY) << p->Id;
    }
    // The mapping comes last because it joins the new folder to groups that must already exist on
    // the target.
    for (CsvNum k = 0; k < CsvGetNumApplGroupsInFolder(from); ++k) {
        CsvApplGroup* target = nullptr;
        // The search runs to the end, so if the list holds the name more than once, the last
        // record wins.
        for (CsvApplGroup* g = CsvGetFirstApplGroup(dst); g != nullptr; g = CsvGetNextApplGroup(g))
            if (std::string(CsvGetApplGroupName(g)) == CsvGetApplGroupNameFromFolder(from, k)) target = g;
        ASSERT_NE(target, nullptr);
        // k is the group's position in the source folder, from which its field mapping is taken.
        EXPECT_EQ(CsvApplGroupToFolderExport(dst, from, to, target, k).RC, CSV_RC_OKAY);
    }
}

// What h holds of the groups named and of the folder, read afresh, one text per group and one for
// the folder.
inline std::vector<std::string> Snapshot(CsvServer* h, const std::vector<std::string>& names,
                                         const char* folder) {
    std::vector<std::string> seen;
    EXPECT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
    // Drops the records left by the copy, so the groups described below are fetched again along
    // with their entries.
    CsvDestroyApplGroupsList(h);
    for (const std::string& name : names) {
        EXPECT_EQ(CsvRetrieveOneApplGroup(h, const_cast<char*>(name.c_str())).RC, CSV_RC_OKAY);
        CsvApplGroup* g = CsvGetLastApplGroup(h);
        // A placeholder keeps one text per name, so later positions do not shift.
        seen.push_back(g != nullptr ? Describe(h, g) : "-");
    }
    CsvFolder* f = Open(h, folder);
    if (f == nullptr) {
        // The ASSERT macros need a void function, so the failure is added by hand. The result then
        // lacks the folder text, which a check of its size also notices.
        ADD_FAILURE() << "no folder " << folder;
        return seen;
    }
    // After a copy the source's entries still hold pointers to users and groups of the other
    // session. They are released and queried again before being read.
    CsvFolderPermsFree(f);
    EXPECT_EQ(CsvFolderPermsQuery(h, f).RC, CSV_RC_OKAY);
    // Sorted by name for the same reason as in Describe.
    std::map<std::string, std::string> perms;
    for (CsvFolderPerms* p = CsvGetFirstFolderPerms(f); p != nullptr; p = CsvGetNextFolderPerms(p))
        perms[Who(h, p->Id)] =
            std::to_string(CsvGetFolderPermsIdPerms(p)) + "," + std::to_string(CsvGetFolderPermsIdHits(p));
    std::string d = std::to_string(CsvGetFolderSearchType(f));
    for (CsvNum n = 0; n < CsvGetNumFolderFields(f); ++n)
        d += std::string("|F:") + CsvGetFolderFieldName(f, n) + ":" + CsvGetFolderFieldDesc(f, n) + ":" +
             static_cast<char>(CsvGetFolderFieldType(f, n)) + std::to_string(CsvGetFolderFieldQual(f, n)) +
             ":" + std::to_string(CsvGetFolderFieldOps(f, nullptr, n)) + ":" +
             std::to_string(CsvGetFolderFieldQueryOrder(f, nullptr, n));
    for (auto& [who, what] : perms) d += "|" + who + "=" + what;
    // Writes a line part for every pair of group and field, so a mapping lost for one group shows
    // up. A pair without a database field name gets "-".
    for (CsvNum k = 0; k < CsvGetNumApplGroupsInFolder(f); ++k)
        for (CsvNum n = 0; n < CsvGetNumFolderFields(f); ++n)
            d += std::string("|G:") + CsvGetApplGroupNameFromFolder(f, k) + ":" +
                 std::to_string(CsvFolderApplGrpFieldsMapped(f, k, n, 0)) + ":" +
                 (CsvGetFolderFldDBName(f, k, n, 0) != nullptr ? CsvGetFolderFldDBName(f, k, n, 0) : "-");
    // The folder's text comes after those of the groups, so two groups give three texts with the
    // folder at index 2.
    seen.push_back(d);
    return seen;
}

}  // namespace kel_agcopy

#endif  // KELCSVAG_TESTUTIL_H
