// Applications of the application groups and the private views of users and groups in the local
// database (app.tbl, appusr.tbl, the APPLICATIONS key of ag.tbl, and the parameter files of view/
// and load/).
//
// app.tbl: [APPLICATIONS] APPLICATIONS is the id list of all applications; [<aid>] holds one. The
// group's own list ag.tbl [<agid>] APPLICATIONS keeps the order of the adds. appusr.tbl:
// [<agid>|<aid>] IDS lists the ids with a private view; [<agid>|<aid>|<id>] USER_VIEW names its file.
// Every stored text gets a new file named from [SYSTEM] APP_CNT; a view file starts with the byte
// 0x01. File names read from the tables are used only when they name a file of the directory itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "keldbcat.h"
#include "keldbcat_agp.h"
#include "kelxdr.h"
#include "kelxdrcs.h"

using namespace keldbcat;

namespace {

constexpr const char* kApps = "APPLICATIONS";
constexpr const char* kIds = "IDS";
constexpr const char* kUserView = "USER_VIEW";

enum ApplFileType { LOCAL_INDEXER_TYPE = 0, LOCAL_PREPROCESSOR_TYPE = 1, LOCAL_VIEW_TYPE = 2 };

ZabDBP_IdCursor appCursor;
ZabDBP_IdCursor viewCursor;
ZabAgid viewAgid = 0;
ZabAid viewAid = 0;

// A file name from a table that stays inside its directory.
bool FileNameOk(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Stores a parameter text in a new file of dir: 0 with its name, 11 for no text (nothing made).
ZabCS AssignApplFile(std::string* fileName, ApplFileType type, const std::string& dir, const char* contents) {
    if (contents == nullptr || *contents == '\0') return ZABCS_NOT_EXIST;
    const char* prefix;
    const char* suffix;
    switch (type) {
        case LOCAL_INDEXER_TYPE:
            prefix = "indx", suffix = ".lsv";
            break;
        case LOCAL_PREPROCESSOR_TYPE:
            prefix = "prep", suffix = ".lsv";
            break;
        case LOCAL_VIEW_TYPE:
            prefix = "view", suffix = ".fvw";
            break;
        default:
            return ZABCS_FAILED;
    }
    ZabIdLong cnt;
    ZabCS rc = ZabDBP_NextCounter("SYSTEM", "APP_CNT", systemTbl.c_str(), "1", &cnt);
    if (rc != ZABCS_OKAY) return rc;
    char name[255];
    std::snprintf(name, sizeof name, "%s%04d%s", prefix, static_cast<int>(cnt), suffix);
    std::string path = dir + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        makeDirs(path.c_str());
        f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return ZABCS_FAILED;
    }
    size_t len = std::strlen(contents);
    bool ok =
        (type != LOCAL_VIEW_TYPE || std::fputc(0x01, f) == 0x01) && std::fwrite(contents, 1, len, f) == len;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return ZABCS_FAILED;
    *fileName = name;
    return ZABCS_OKAY;
}

// Reads a parameter file of dir into a new zero-filled block of its size plus one; null for no
// name, no file or an empty file. A view file loses its leading 0x01.
char* ReadApplFile(const std::string& dir, const std::string& name, bool view) {
    if (!FileNameOk(name)) return nullptr;
    std::string path = dir + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    char* buf = static_cast<char*>(std::calloc(size + 1, 1));
    if (buf == nullptr) {
        close(fd);
        return nullptr;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (view && got > 0 && static_cast<unsigned char>(buf[0]) == 0x01) std::memmove(buf, buf + 1, got);
    return buf;
}

// The text of a parameter file named by key of section in iniFile, or null.
char* ReadNamedFile(const std::string& section, const char* key, const char* iniFile, const std::string& dir,
                    bool view) {
    std::string name;
    if (!Read(section, key, iniFile, &name)) return nullptr;
    return ReadApplFile(dir, name, view);
}

// Removes the file that key of section names: 0 also when it is gone or no file is named; 14 when
// it may not be removed. *gone tells that the key names a file that is no longer there.
ZabCS RemoveNamedFile(const std::string& section, const char* key, const char* iniFile,
                      const std::string& dir, bool* gone = nullptr) {
    std::string name;
    if (gone != nullptr) *gone = false;
    if (!Read(section, key, iniFile, &name)) return ZABCS_OKAY;
    if (!FileNameOk(name)) return ZABCS_FAILED;
    if (unlink((dir + name).c_str()) != 0 && errno != ENOENT)
        return errno == EACCES || errno == EPERM ? ZABCS_READ_ONLY : ZABCS_FAILED;
    if (gone != nullptr) *gone = true;
    return ZABCS_OKAY;
}

ZabCS AddUpdateInfo(const ZabAppl* app) {
    const char* t = appTbl.c_str();
    std::string sec = Num(app->aid);
    ZabCS rc = Confirmed(sec, "NAME", std::string(app->name, strnlen(app->name, sizeof app->name)), t);
    if (rc != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "DESCRIPTION", app->desc, t)) != ZABCS_OKAY) return rc;
    // The alias is read back trimmed of nothing but its quotes; only a failed write counts.
    if (app->alias.str != nullptr && (rc = Confirmed(sec, "ALIAS", app->alias.str, t)) == ZABCS_FAILED)
        return rc;
    const std::pair<const char*, long long> keys[] = {{"DOC_COMP_TYPE", app->doc_comp_type},
                                                      {"RES_COMP_TYPE", app->res_comp_type},
                                                      {"IDX_TYPE", app->idx_type},
                                                      {"COMP_OBJSIZE", app->comp_obj_size},
                                                      {"PID", app->pid}};
    for (const auto& [key, value] : keys)
        if ((rc = Plain(sec, key, Num(value), t)) != ZABCS_OKAY) return rc;
    return ZABCS_OKAY;
}

struct ParmFile {
    const char* key;
    ApplFileType type;
    const std::string* dir;
    const char* text;
};

ZabCS ApplAddUpdate(bool add, ZabAgid agid, ZabAppl* app) {
    const char* t = appTbl.c_str();
    std::string sec = Num(app->aid), list, v;
    if (Read(kApps, kApps, t, &list)) {
        bool named = Read(sec, "NAME", t, &v);
        if (add && named) return ZABCS_EXISTS;
        if (!add && !named) return ZABCS_NOT_EXIST;
    }
    ZabCS rc;
    if (add) {
        if ((rc = ListInsertKey(kApps, kApps, app->aid, t)) != ZABCS_OKAY) return rc;
        if ((rc = Confirmed(sec, "DOC_TYPE", Num(app->doc_type), t)) != ZABCS_OKAY) return rc;
        if ((rc = ListAppendKey(Num(agid), kApps, app->aid, agTbl.c_str())) != ZABCS_OKAY) return rc;
    }
    if ((rc = AddUpdateInfo(app)) != ZABCS_OKAY) return rc;
    const ParmFile files[] = {{"FIXED_VIEW", LOCAL_VIEW_TYPE, &fixedViewDir, app->fixed_view},
                              {"INDEXER", LOCAL_INDEXER_TYPE, &loadDir, app->indexer},
                              {"PREPROCESSOR", LOCAL_PREPROCESSOR_TYPE, &loadDir, app->preprocessor}};
    for (const ParmFile& f : files) {
        bool gone = false;
        if (!add && (rc = RemoveNamedFile(sec, f.key, t, *f.dir, &gone)) != ZABCS_OKAY) return rc;
        std::string name;
        rc = AssignApplFile(&name, f.type, *f.dir, f.text);
        if (rc == ZABCS_NOT_EXIST) {
            // No new text: a key whose file was removed names nothing any more.
            if (gone && ZabPROF_WritePrivateProfileString(sec.c_str(), f.key, nullptr, t) != 0)
                return ZABCS_FAILED;
            continue;
        }
        if (rc != ZABCS_OKAY) return rc;
        if ((rc = Confirmed(sec, f.key, name, t)) != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

// Removes one application's list entry, parameter files and section.
ZabCS ApplDeleteOne(ZabAid aid) {
    if (aid == 0) return ZABCS_FAILED;
    const char* t = appTbl.c_str();
    std::string sec = Num(aid), list;
    if (!Read(kApps, kApps, t, &list)) return ZABCS_NOT_EXIST;
    bool removed = false;
    ZabCS rc = ListRemoveKey(kApps, kApps, aid, t, &removed);
    if (rc != ZABCS_OKAY) return rc;
    if (!removed) return ZABCS_NOT_EXIST;
    if ((rc = RemoveNamedFile(sec, "FIXED_VIEW", t, fixedViewDir)) != ZABCS_OKAY) return rc;
    if ((rc = RemoveNamedFile(sec, "INDEXER", t, loadDir)) != ZABCS_OKAY) return rc;
    if ((rc = RemoveNamedFile(sec, "PREPROCESSOR", t, loadDir)) != ZABCS_OKAY) return rc;
    return DeleteSection(sec, t);
}

// The next row of the view cursor; agid 0 uses the application remembered from the last call.
ZabCS ViewGetInfo(ZabAgid agid, ZabAid aid, ZabIdAppl* idInfo) {
    if (viewCursor.next >= viewCursor.ids.size()) return ZABCS_NOT_EXIST;
    if (agid != 0) {
        viewAgid = agid;
        viewAid = aid;
    }
    const ZabIdLong* id = viewCursor.Next();
    idInfo->id = *id;
    idInfo->view = nullptr;
    std::string sec = ZabDBP_Section(viewAgid, viewAid, *id), name;
    if (Read(sec, kUserView, appusrTbl.c_str(), &name)) {
        idInfo->view = ReadApplFile(viewDir, name, true);
    } else {
        idInfo->view = ReadNamedFile(Num(viewAid), "FIXED_VIEW", appTbl.c_str(), fixedViewDir, true);
        idInfo->id = 0;
    }
    return ZABCS_OKAY;
}

ZabCS IdDelete(ZabAgid agid, ZabAid aid, ZabId id) {
    const char* t = appusrTbl.c_str();
    std::string sec = ZabDBP_Section(agid, aid), list;
    ZabCS rc;
    if (id != 0) {
        if (!Read(sec, kIds, t, &list)) return ZABCS_NOT_EXIST;
        bool removed = false;
        if ((rc = ListRemoveKey(sec, kIds, id, t, &removed)) != ZABCS_OKAY) return rc;
        if (!removed) return ZABCS_NOT_EXIST;
        std::string vsec = ZabDBP_Section(agid, aid, id);
        if ((rc = RemoveNamedFile(vsec, kUserView, t, viewDir)) != ZABCS_OKAY) return rc;
        // The section would name a file that is gone.
        return DeleteSection(vsec, t);
    }
    if (Read(sec, kIds, t, &list)) {
        for (ZabIdLong m : ListIds(list)) {
            std::string vsec = ZabDBP_Section(agid, aid, m);
            if ((rc = RemoveNamedFile(vsec, kUserView, t, viewDir)) != ZABCS_OKAY) return rc;
            if ((rc = DeleteSection(vsec, t)) != ZABCS_OKAY) return rc;
        }
    }
    return DeleteSection(sec, t);
}

ZabCS IdAddUpdate(bool add, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl* idInfo) {
    if (id == 0 && idInfo == nullptr) return ZABCS_OKAY;
    ZabCS rc;
    if (!add) {
        if (id == 0) return ZABCS_OKAY;
        rc = IdDelete(agid, aid, id);
        if (rc != ZABCS_OKAY && rc != ZABCS_NOT_EXIST) return rc;
    }
    if (idInfo == nullptr) return ZABCS_OKAY;
    const char* t = appusrTbl.c_str();
    std::string sec = ZabDBP_Section(agid, aid), list;
    // An id that has a view already is refused before a file is made for it.
    if (id != 0 && Read(sec, kIds, t, &list))
        for (ZabIdLong m : ListIds(list))
            if (m == id) return ZABCS_EXISTS;
    std::string name;
    rc = AssignApplFile(&name, LOCAL_VIEW_TYPE, viewDir, idInfo->view);
    if (rc == ZABCS_OKAY)
        rc = Confirmed(ZabDBP_Section(agid, aid, id), kUserView, name, t);
    else if (rc == ZABCS_NOT_EXIST)
        rc = ZABCS_OKAY;
    if (rc != ZABCS_OKAY || id == 0) return rc;
    return ListInsertKey(sec, kIds, id, t);
}

// Pads an alias to the length of the group's naming field when that is a string.
ZabCS AliasPad(ZabServer* srvr, ZabAgid agid, size_t* pad) {
    *pad = 0;
    ZabApplGroup ag{};
    ZabCS rc = ZabDB_ApplGroupGetInfo(srvr, agid, &ag);
    if (rc == ZABCS_OKAY) {
        for (ZabIndex i = 0; i < ag.flds_num && ag.flds != nullptr; ++i) {
            if (ag.flds[i].mask & 0x8) {
                if (ag.flds[i].type == ZAB_FIELD_TYPE_STRING) *pad = ag.flds[i].info.str.len;
                break;
            }
        }
    }
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, &ag);
    return rc;
}

// The application at the application cursor's position.
ZabCS ApplGetInfo(ZabServer* srvr, ZabAgid agid, ZabAppl* appl, bool extra) {
    const ZabIdLong* aid = appCursor.Next();
    if (aid == nullptr) return ZABCS_NOT_EXIST;
    const char* t = appTbl.c_str();
    std::string sec = Num(*aid), v;
    appl->aid = *aid;
    if (!Read(sec, "NAME", t, &v)) return ZABCS_FAILED;
    CopyField(appl->name, sizeof appl->name, v);
    CopyField(appl->desc, sizeof appl->desc, ReadOr(sec, "DESCRIPTION", t, ""));
    ZabCS rc = ZABCS_OKAY;
    auto req = [&](const char* key, auto& field) {
        long long n;
        if (ReadNumber(sec, key, t, &n))
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
        else
            rc = ZABCS_FAILED;
    };
    req("DOC_TYPE", appl->doc_type);
    req("DOC_COMP_TYPE", appl->doc_comp_type);
    req("RES_COMP_TYPE", appl->res_comp_type);
    appl->comp_obj_size = static_cast<uint32_t>(ReadNumberOr(sec, "COMP_OBJSIZE", t, 102400));
    req("PID", appl->pid);
    if (!extra) return rc;
    appl->alias.str = nullptr;
    if (Read(sec, "ALIAS", t, &v)) {
        size_t pad = 0;
        ZabCS grc = AliasPad(srvr, agid, &pad);
        if (grc != ZABCS_OKAY && rc == ZABCS_OKAY) rc = grc;
        if (v.size() < pad) v.append(pad - v.size(), ' ');
        appl->alias.str = strdup(v.c_str());
        if (appl->alias.str == nullptr) return ZABCS_MEMORY;
    }
    if (rc != ZABCS_OKAY) return rc;
    appl->fixed_view = ReadNamedFile(sec, "FIXED_VIEW", t, fixedViewDir, true);
    long long n;
    if (ReadNumber(sec, "IDX_TYPE", t, &n)) appl->idx_type = static_cast<ZabIndexType>(n);
    appl->indexer = ReadNamedFile(sec, "INDEXER", t, loadDir, false);
    appl->preprocessor = ReadNamedFile(sec, "PREPROCESSOR", t, loadDir, false);
    return ZABCS_OKAY;
}

void ReleaseRow(ZabAppl* appl) {
    for (char** p :
         {&appl->id_info.view, &appl->fixed_view, &appl->indexer, &appl->preprocessor, &appl->alias.str}) {
        std::free(*p);
        *p = nullptr;
    }
}

// Reads the next application and the view of ugid into its id_info.
ZabCS ApplRow(ZabServer* srvr, ZabAgid agid, ZabId ugid, bool extra, ZabAppl* appl) {
    appl->fixed_view = appl->indexer = appl->preprocessor = nullptr;
    appl->alias.str = nullptr;
    appl->id_info.view = nullptr;
    ZabCS rc = ApplGetInfo(srvr, agid, appl, extra);
    if (rc == ZABCS_OKAY) {
        rc = ZabDB_ApplIdGetInfo(srvr, agid, appl->aid, ugid, &appl->id_info);
        if (rc == ZABCS_NOT_EXIST) rc = ZABCS_FAILED;
    }
    if (rc != ZABCS_OKAY) ReleaseRow(appl);
    return rc;
}

template <typename F>
ZabCS Guard(F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

}  // namespace

ZabCS ZabDB_ApplAdd(ZabServer* /*srvr*/, ZabAgid agid, ZabAppl* app) {
    if (app == nullptr) return ZABCS_FAILED;
    return Guard([&] { return ApplAddUpdate(true, agid, app); });
}

ZabCS ZabDB_ApplUpdate(ZabServer* /*srvr*/, ZabAgid agid, ZabAppl* appl) {
    if (appl == nullptr) return ZABCS_FAILED;
    return Guard([&] { return ApplAddUpdate(false, agid, appl); });
}

ZabCS ZabDB_ApplDelete(ZabServer* /*srvr*/, ZabAgid agid, ZabAid aid) {
    if (agid == 0) return aid == 0 ? ZABCS_FAILED : ZABCS_OKAY;
    return Guard([&] {
        const char* t = agTbl.c_str();
        std::string sec = Num(agid), list;
        if (!Read(sec, kApps, t, &list)) return aid != 0 ? ZABCS_FAILED : ZABCS_NOT_EXIST;
        ZabCS rc;
        if (aid != 0) {
            if ((rc = ApplDeleteOne(aid)) != ZABCS_OKAY) return rc;
            return ListRemoveKey(sec, kApps, aid, t);
        }
        for (ZabIdLong m : ListIds(list))
            if ((rc = ApplDeleteOne(m)) != ZABCS_OKAY) return rc;
        return ZabPROF_WritePrivateProfileString(sec.c_str(), kApps, nullptr, t) == 0 ? ZABCS_OKAY
                                                                                      : ZABCS_FAILED;
    });
}

ZabCS ZabDB_ApplDeletePrinter(ZabServer* /*srvr*/, ZabPid /*pid*/) {
    return ZABCS_NOT_EXIST;
}

ZabCS ZabDB_ApplQuery(ZabServer* srvr, ZabAgid agid, ZabId ugid, int getExtraInfo, ZabAppl* appl) {
    if (appl == nullptr) return ZABCS_FAILED;
    return Guard([&] {
        appCursor.Reset();
        std::string list;
        if (!Read(Num(agid), kApps, agTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
        ZabCS rc = FillCursor(appCursor, list);
        if (rc != ZABCS_OKAY) return rc;
        return ApplRow(srvr, agid, ugid, getExtraInfo != 0, appl);
    });
}

ZabCS ZabDB_ApplQueryNext(ZabServer* srvr, ZabAgid agid, ZabId ugid, int getExtraInfo, ZabAppl* appl) {
    if (appl == nullptr) return ZABCS_FAILED;
    return Guard([&] { return ApplRow(srvr, agid, ugid, getExtraInfo != 0, appl); });
}

ZabCS ZabDB_ApplIdAdd(ZabServer* /*srvr*/, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl* idInfo) {
    return Guard([&] { return IdAddUpdate(true, agid, aid, id, idInfo); });
}

ZabCS ZabDB_ApplIdUpdate(ZabServer* /*srvr*/, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl* idInfo) {
    return Guard([&] { return IdAddUpdate(false, agid, aid, id, idInfo); });
}

ZabCS ZabDB_ApplIdDelete(ZabServer* /*srvr*/, ZabAgid agid, ZabAid aid, ZabId id) {
    return Guard([&] { return IdDelete(agid, aid, id); });
}

ZabCS ZabDB_ApplIdGetInfo(ZabServer* /*srvr*/, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl* idInfo) {
    if (idInfo == nullptr) return ZABCS_FAILED;
    return Guard([&] {
        viewCursor.Reset();
        viewCursor.Add(id);
        return ViewGetInfo(agid, aid, idInfo);
    });
}

ZabCS ZabDB_ApplIdQuery(ZabServer* /*srvr*/, ZabAgid agid, ZabAid aid, ZabIdAppl* idInfo) {
    if (idInfo == nullptr) return ZABCS_FAILED;
    return Guard([&] {
        viewCursor.Reset();
        std::string list;
        if (!Read(ZabDBP_Section(agid, aid), kIds, appusrTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
        ZabCS rc = FillCursor(viewCursor, list);
        if (rc != ZABCS_OKAY) return rc;
        return ViewGetInfo(agid, aid, idInfo);
    });
}

ZabCS ZabDB_ApplIdQueryNext(ZabServer* /*srvr*/, ZabIdAppl* idInfo) {
    if (idInfo == nullptr) return ZABCS_FAILED;
    return Guard([&] { return ViewGetInfo(0, 0, idInfo); });
}
