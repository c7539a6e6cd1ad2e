// What the search-page tests add to a built sample archive, through the request layer's own
// administration requests: the customer and report group fields marked for filtering (the sample
// keeps them unmarked, so a criterion value there only chooses segments), a group with a hostile
// name that the administrator belongs to, and a folder whose texts are hostile and whose criteria
// cover every kind (text, choice, group, segment, colour, note text) with default, fixed-default
// and date values.
#ifndef KELWWW_SEARCH_PREP_H
#define KELWWW_SEARCH_PREP_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kelcs.h"
#include "kelcsreq.h"
#include "kelsample.h"

namespace kelwww_search_prep {

// The hostile texts the prepared archive holds (each fits its field).
constexpr char kFolder[] = "Hostile \"'><script>alert(9)</script>";
constexpr char kCrit[] = "<img src=x onerror=alert(2)>";
constexpr char kDefault[] = "\"'><script>alert(1)</script>";
constexpr char kGroup[] = "<b>G'\"</b>";
constexpr char kFixed[] = "Fixed Region";
// The report name "Staffing" is shown as this text: a hostile choice and hit value of "Reports".
constexpr char kShown[] = "<svg/onload=alert(7)>";

namespace detail {

inline void Copy(char* dst, size_t n, const char* src) {
    snprintf(dst, n, "%s", src);
}

struct Ses {
    ZabServer s{};
    bool on = false;
    ~Ses() {
        if (on) ZabCS_ServerLogoff(&s);
        KelSample_ReleaseHandle(&s);
    }
};

inline ZabFieldInfo Field(const char* name, ZabFieldType type, ZabFieldTypeQual qual, ZabIndex order) {
    ZabFieldInfo x{};
    Copy(x.name, sizeof x.name, name);
    Copy(x.desc, sizeof x.desc, "test field");
    x.type = type;
    x.qual = qual;
    x.id_info.query_order = order;
    x.id_info.dspl_order = order;
    x.id_info.sort_type = 'A';
    x.id_info.ops = type == 'S' ? 0x0FFF : 0x0CFF;
    x.id_info.def_op = 0x1;
    if (type == 'I' && qual == 'D') {
        x.id_info.info.i.min = 1;
        x.id_info.info.i.max = 2932896;
        Copy(x.id_info.info.i.qual.date.def_fmt, sizeof x.id_info.info.i.qual.date.def_fmt, "%Y-%m-%d");
        Copy(x.id_info.info.i.qual.date.dspl_fmt, sizeof x.id_info.info.i.qual.date.dspl_fmt, "%Y-%m-%d");
    } else if (type == 'S') {
        x.id_info.info.str.wild = 'B';
    } else if (type == 'I') {
        x.id_info.info.i.max = 99999;
    }
    return x;
}

}  // namespace detail

// Prepares the sample; "" on success, else the step that failed.
inline std::string Prepare(const KelSampleInfo& info, ZabIconvStartupHandle iconv) {
    using namespace detail;
    Ses ses;
    if (KelSample_LocalHandle(&info, iconv, &ses.s) != 0) return "handle";
    ZabUser admin{};
    if (ZabCS_ServerLogin(&ses.s, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, &admin) != ZABCS_OKAY)
        return "logon";
    ses.on = true;
    ZabServer* s = &ses.s;
    // The folder ids, from the folder list.
    struct Fids {
        std::vector<ZabFid> fids;
        static int Take(void* cb, ZabFolder* f) {
            static_cast<Fids*>(cb)->fids.push_back(f->fid);
            ZabCS_FolderFree(f);
            return ZABCS_ROW_KEPT;
        }
    } fids;
    s->pri_cb = &fids;
    ZabCS rc = ZabCS_FolderQuery(s, s->sec_id->ids, nullptr, nullptr, 0, nullptr, Fids::Take);
    s->pri_cb = nullptr;
    if (rc != ZABCS_OKAY) return "folders";
    std::vector<ZabAgid> agids;
    ZabAgid line = 0;
    for (ZabFid fid : fids.fids) {
        ZabFolder* f = nullptr;
        if (ZabCS_FolderGetInfo(s, fid, s->sec_id->ids, &f) != ZABCS_OKAY) return "folder";
        for (ZabIndex g = 0; g < f->appl_grp_num; ++g) {
            agids.push_back(f->appl_grps[g].agid);
            if (strcmp(f->appl_grps[g].name, KELSAMPLE_AG_LINE) == 0) line = f->appl_grps[g].agid;
        }
        ZabCS_FolderFree(f);
    }
    for (ZabAgid agid : agids) {
        ZabApplGroup* ag = nullptr;
        if (ZabCS_ApplGroupGetInfo(s, agid, nullptr, &ag) != ZABCS_OKAY) return "group";
        for (ZabIndex i = 0; i < ag->flds_num; ++i) {
            ZabFieldFixedInfo& gf = ag->flds[i];
            if ((gf.mask & 0x8) == 0) gf.mask |= 0x2;
            if (strncmp(gf.db_name, "report", 6) == 0 && (gf.db_name[6] == '\0' || gf.db_name[6] == ' ') &&
                gf.alias_num == 0) {
                // Owned by the record from here on (ZabCS_ApplGroupFree frees them).
                gf.internal = static_cast<ZabField*>(calloc(1, sizeof(ZabField)));
                gf.external = static_cast<ZabField*>(calloc(1, sizeof(ZabField)));
                if (gf.internal == nullptr || gf.external == nullptr) return "memory";
                gf.internal[0].str = strdup("Staffing");
                gf.external[0].str = strdup(kShown);
                gf.alias_num = 1;
            }
        }
        rc = ZabCS_ApplGroupUpdate(s, ag, ag->sid);
        ZabCS_ApplGroupFree(ag);
        if (rc != ZABCS_OKAY) return "group update " + std::to_string(rc);
    }
    // A group of the administrator.
    ZabGroup g{};
    if (ZabCS_GroupGetId(s, &g.gid) != ZABCS_OKAY) return "group id";
    Copy(g.name, sizeof g.name, kGroup);
    Copy(g.desc, sizeof g.desc, "hostile group");
    if (ZabCS_GroupAdd(s, &g) != ZABCS_OKAY) return "group add";
    ZabUser ref = admin;
    if (ZabCS_GroupAddUser(s, &g, &ref) != ZABCS_OKAY) return "group member";
    // The hostile folder over the line-data group: the date with a default range, a criterion with
    // a hostile name and default, the region fixed to East, the group choice and the segments.
    std::vector<ZabFieldInfo> flds;
    flds.push_back(Field("Date", 'I', 'D', 1));
    flds.back().id_info.def_op = 0x400;
    flds.back().id_info.mask = 0x2;
    flds.back().id_info.def_value[0].i = KELSAMPLE_FIRST_DAY;       // 2026-01-01
    flds.back().id_info.def_value[1].i = KELSAMPLE_FIRST_DAY + 30;  // 2026-01-31
    flds.push_back(Field(kCrit, 'S', 0, 2));
    flds.back().id_info.mask = 0x2;
    std::string def = kDefault;
    flds.back().id_info.def_value[0].str = def.data();
    flds.push_back(Field(kFixed, 'S', 0, 3));
    flds.back().id_info.mask = 0x6;
    std::string east = "E";
    flds.back().id_info.def_value[0].str = east.data();
    flds.push_back(Field("Pages", 'I', 0, 4));
    flds.push_back(Field("Group", 'G', 0, 5));
    flds.push_back(Field("Segment", 'R', 0, 6));
    flds.push_back(Field("Colour", 'C', 0, 7));
    flds.push_back(Field("Note", 'A', 0, 8));
    ZabFolder f{};
    Copy(f.name, sizeof f.name, kFolder);
    Copy(f.desc, sizeof f.desc, "hostile texts");
    f.search_type = 1;
    f.flds_num = static_cast<ZabIndex>(flds.size());
    f.flds = flds.data();
    f.id_info.id_perms = 0x0001;
    f.id_info.hits = -1;
    rc = ZabCS_FolderAdd(s, &f);
    if (rc != ZABCS_OKAY) return "folder add " + std::to_string(rc);
    std::vector<ZabFolAgFld> map = {{0, 0xFFFF},      {2, 0xFFFF},      {4, 0xFFFF},      {5, 0xFFFF},
                                    {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}};
    rc = ZabCS_FolderApplGroupAdd(s, f.fid, line, 0, static_cast<uint16_t>(map.size()), map.data());
    if (rc != ZABCS_OKAY) return "folder group " + std::to_string(rc);
    return "";
}

}  // namespace kelwww_search_prep

#endif
