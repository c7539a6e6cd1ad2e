// The sample archive builder: a local archive made from an empty directory through the request
// layer's own requests (a trusted first session adds the administrator; the administrator's session
// adds everything else), with seeded documents stored through the storage manager and loaded through
// the load path.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelcfg.h"
#include "kelcs.h"
#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcslo.h"
#include "kelcsload.h"
#include "kelcsmsg.h"
#include "kelcsreq.h"
#include "kelprof.h"
#include "kelsample.h"
#include "kelsamplep.h"

namespace {

using kelsample::Copy;
using kelsample::MakeUser;
using kelsample::Rng;
using kelsample::Session;

// The step that failed last, for the program's error text.
thread_local std::string t_failed;

// Records the failing step of a request and hands its code on.
ZabCS Step(ZabCS rc, const char* what, ZabCS want = ZABCS_OKAY) {
    // The text is set only while t_failed is empty. KS_TRY calls nest, so the innermost step
    // writes its name and code first, such as "group id (5)", and the outer steps that pass the
    // failure up leave it alone. The entry points clear the text before they start.
    if (rc != want && t_failed.empty()) t_failed = std::string(what) + " (" + std::to_string(rc) + ")";
    // A wanted code other than ZABCS_OKAY is turned into ZABCS_OKAY for the caller. The reverse
    // holds too: when ZABCS_PASSWD_CHNG is wanted and ZABCS_OKAY comes back, the result is
    // ZABCS_FAILED, so an unexpected success cannot pass for the expected answer.
    return rc == want ? ZABCS_OKAY : (rc == ZABCS_OKAY ? ZABCS_FAILED : rc);
}
// Evaluates expr once and returns from the enclosing function on failure, so it fits only
// functions that return a ZabCS or an int. The do/while makes it a single statement, which lets it
// stand unbraced after if and for. Anything that needs undoing on the way out has to sit in a
// destructor or be undone before the macro.
#define KS_TRY(expr, what)                         \
    do {                                           \
        const ZabCS ks_rc_ = Step((expr), (what)); \
        if (ks_rc_ != ZABCS_OKAY) return ks_rc_;   \
    } while (0)

// ---- Files ----

bool WriteFile(const std::string& path, const std::string& data) {
    // The data goes to a neighbour file first and takes the final name by rename, which replaces
    // the target in one step within a file system. A reader of path therefore finds the earlier
    // content or the whole new content, never half of it.
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        // A signal before any byte was written is no failure, so the same piece is tried again.
        // Any other error, or a write of nothing, ends the loop with at short of the size, which
        // makes ok false below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename, so that after a crash the final name does not
    // stand for content that was never written out.
    const bool ok = at == data.size() && fsync(fd) == 0;
    // close stands first in the condition so that it runs whether or not the writes went well; its
    // own error counts as a failed write.
    if (close(fd) != 0 || !ok) {
        unlink(tmp.c_str());
        return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// A file that is missing or cannot be opened reads as an empty string. The callers compare the
// result with the stamp, so no stamp file and a stamp file with other content both mean "not
// built".
std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Callback of nftw: a value other than 0 stops the walk and makes RemoveTree fail. An entry that
// is already gone counts as removed.
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// Removes a file or a tree (symbolic links are removed, never followed).
bool RemoveTree(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a symbolic link to a directory goes to unlink below and
    // its target stays. A path that does not exist is a success, which is what a first build in an
    // empty directory meets for each name it clears.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    // FTW_DEPTH hands over the contents of a directory before the directory, as remove fails on
    // one that is not empty. FTW_PHYS keeps the walk from following links out of the tree. The 16
    // limits how many directories nftw holds open at once.
    return nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// Restores the working directory and the console setting of the caller at the end of a build.
struct ProcessState {
    // An open descriptor of the caller's directory, owned here, or -1 while there is none. A
    // descriptor rather than a path is kept so that the way back still works if the directory is
    // renamed during the build.
    int cwd = -1;
    // True only when the build set the variable itself; a setting that the caller brought along is
    // then not removed by the destructor.
    bool console_set = false;
    ~ProcessState() {
        if (cwd >= 0) {
            if (fchdir(cwd) != 0) { /* the caller's directory went away: nothing to go back to */
            }
            close(cwd);
        }
        if (console_set) unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }
};

// ---- Sessions ----

ZabCS Open(Session& ses, const KelSampleInfo& info, ZabIconvStartupHandle iconv) {
    // Whatever code KelSample_LocalHandle fails with, the caller sees ZABCS_MEMORY.
    return KelSample_LocalHandle(&info, iconv, &ses.s) == 0 ? ZABCS_OKAY : ZABCS_MEMORY;
}

// Logs on; a first logon of a new user answers 12 (its password is still the administrator's),
// after which the user sets it itself.
ZabCS LogOn(Session& ses, const char* userid, const char* passwd, ZabCS want) {
    // The user id doubles as the step name, so a failed logon shows in the error text whose it
    // was.
    return Step(ses.Login(userid, passwd), userid, want);
}

// The flag makes a second call do nothing, and it is cleared whatever the logoff answers. After
// this the same handle can log on again, as SetOwnPassword does.
void LogOff(Session& ses) {
    if (ses.logged_on) ZabCS_ServerLogoff(&ses.s);
    ses.logged_on = false;
}

// ---- Users and groups ----

struct UserDef {
    const char* userid;
    const char* passwd;
    const char* name;
    ZabUsrAdmin admin;
    const char* group;    // null: none
    bool set_own_passwd;  // false leaves the password expired
};

// BuildArchive keeps the added users in a vector of the same order and matches users[i] with
// kUsers[i] when the passwords are set, so no entry may be skipped in its loop.
constexpr UserDef kUsers[] = {
    {KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD, "Alice East", 0, KELSAMPLE_GROUP_EAST, true},
    {KELSAMPLE_WEST_USERID, KELSAMPLE_WEST_PASSWD, "Bob West", 0, KELSAMPLE_GROUP_WEST, true},
    {KELSAMPLE_EXPIRED_USERID, KELSAMPLE_EXPIRED_PASSWD, "Carol West", 0, KELSAMPLE_GROUP_WEST, false},
};

ZabCS AddUser(ZabServer* s, const char* userid, const char* passwd, const char* name, ZabUsrAdmin admin,
              ZabUser* out) {
    ZabId uid = 0;
    // The id has to be fetched before the user is put together, because MakeUser writes it into
    // the record.
    KS_TRY(ZabCS_UserGetId(s, &uid), "user id");
    *out = MakeUser(uid, userid, passwd, name, admin);
    // The request gets a copy, so *out keeps the record as MakeUser made it, whatever the request
    // writes into its argument. SetOwnPassword later starts from that record.
    ZabUser u = *out;
    int prc = 0;
    return Step(ZabCS_UserAdd(s, &u, &prc), userid);
}

// The user's own first change of password, which starts its lifetime.
ZabCS SetOwnPassword(const KelSampleInfo& info, ZabIconvStartupHandle iconv, const ZabUser& user,
                     const char* passwd) {
    // Works in a session of its own in three steps: a logon that must answer ZABCS_PASSWD_CHNG, an
    // update that sets the same password again, and a second logon that must answer ZABCS_OKAY.
    // The last one proves that the change took effect; without it a user that still has to change
    // the password would show up only later.
    Session ses;
    KS_TRY(Open(ses, info, iconv), "handle");
    KS_TRY(LogOn(ses, user.userid, passwd, ZABCS_PASSWD_CHNG), "first logon");
    ZabUser u = user;
    Copy(u.passwd, passwd);
    int prc = 0;
    KS_TRY(ZabCS_UserUpdate(&ses.s, &u, passwd, &prc), "own password");
    // The second logon uses the same handle, so the first session has to end here.
    LogOff(ses);
    return LogOn(ses, user.userid, passwd, ZABCS_OKAY);
}

// ---- Catalog definitions ----

struct AliasDef {
    // internal is the value the index rows hold and external the one shown for it: CustomerRows
    // stores "E", which stands for "East".
    const char* internal;
    const char* external;
};

// A field's place in its group's list is its number everywhere else: Row::flds is filled by that
// index and FolderFieldDef::ag_fld refers to it. Inserting a field in the middle means changing
// both. str_type and len are read for type 'S' alone.
struct GroupFieldDef {
    const char* db_name;
    ZabFieldType type;
    ZabFieldTypeQual qual;
    ZabFieldStringType str_type;
    uint16_t len;
    ZabFldMask mask;
    std::vector<AliasDef> aliases;
};

struct ApplDef {
    const char* name;
    const char* alias;  // value of the application field ("" without one)
    ZabDocType doc_type;
    const char* fixed_view = nullptr;  // the public logical views
};

// One permission row of a region's group: q_restrict is a condition over the application group's
// fields that narrows the rows its members get. The defaults serve the rows that name no
// permissions; the East row of the line group sets its own, with bit 0x8 added to both.
struct RestrictDef {
    const char* group;
    const char* q_restrict;
    ZabApplGroupIdPerms id_perms = 0x0001;
    ZabDataPerms doc_perms = 0x0011;  // view and print
};

struct GroupDef {
    const char* name;
    const char* desc;
    std::vector<GroupFieldDef> fields;
    std::vector<ApplDef> appls;
    std::vector<RestrictDef> rows;
};

// Shared by the line and the PDF group, since the documents folder covers both with one field map
// and CustomerRows fills both by the same fixed indexes: 0 the day, 1 the account, 2 the name, 3
// the amount, 4 the region, 5 the pages.
const std::vector<GroupFieldDef> kCustomerFields = {
    {"rdate", 'I', 'D', 0, 0, 0x4, {}},
    {"account", 'S', 0, 'F', 8, 0x20, {}},
    {"name", 'S', 0, 'V', 40, 0, {}},
    {"amount", 'D', 0, 0, 0, 0, {}},
    {"region", 'S', 0, 'F', 1, 0, {{"E", "East"}, {"W", "West"}}},
    {"pages", 'I', 0, 0, 0, 0, {}},
};

// The positions matter: Catalog::agid, the groups lists of kFolders and LoadDocuments use 0 for
// lines, 1 for PDF and 2 for AFP. In the third group the values of kind equal the aliases of the
// two applications, so the field of a row tells which application it belongs to.
const GroupDef kGroups[] = {
    {KELSAMPLE_AG_LINE,
     "Monthly account statements as line data",
     kCustomerFields,
     {{KELSAMPLE_APPL_LINE, "", 'L', KELSAMPLE_LINE_VIEWS}},
     {{KELSAMPLE_GROUP_EAST, "region = 'E'", 0x0009, 0x0019}, {KELSAMPLE_GROUP_WEST, "region = 'W'"}}},
    {KELSAMPLE_AG_PDF,
     "Invoices as PDF",
     kCustomerFields,
     {{KELSAMPLE_APPL_PDF, "", 'R'}},
     {{KELSAMPLE_GROUP_EAST, "region = 'E'"}, {KELSAMPLE_GROUP_WEST, "region = 'W'"}}},
    {KELSAMPLE_AG_AFP,
     "Department reports as AFP, and the ledger stored in segments",
     {{"rdate", 'I', 'D', 0, 0, 0x4, {}},
      {"report", 'S', 0, 'V', 40, 0x20, {}},
      {"dept", 'S', 0, 'F', 1, 0, {{"S", "Sales"}, {"O", "Operations"}}},
      {"pages", 'I', 0, 0, 0, 0, {}},
      {"amount", 'D', 0, 0, 0, 0, {}},
      {"kind", 'S', 0, 'F', 3, 0x8, {{"AFP", "AFP"}, {"BIG", "Segmented"}}}},
     {{KELSAMPLE_APPL_AFP, "AFP", 'A'}, {KELSAMPLE_APPL_BIG, "BIG", 'L'}},
     {{KELSAMPLE_GROUP_EAST, "dept = 'S'"}, {KELSAMPLE_GROUP_WEST, "dept = 'O'"}}},
};

struct FolderFieldDef {
    const char* name;
    ZabFieldType type;
    ZabFieldTypeQual qual;
    ZabIndex ag_fld;  // the group field it maps to, by index
};

struct FolderDef {
    const char* name;
    const char* desc;
    std::vector<FolderFieldDef> fields;
    std::vector<int> groups;  // indexes into kGroups
};

// AddFolder uses one field map for all groups of a folder, so groups listed together, as 0 and 1
// are here, must have the same fields in the same order.
const FolderDef kFolders[] = {
    {KELSAMPLE_FOLDER_DOCS,
     "Statements and invoices of our customers",
     {{"Date", 'I', 'D', 0},
      {"Account", 'S', 0, 1},
      {"Name", 'S', 0, 2},
      {"Amount", 'D', 0, 3},
      {"Region", 'S', 0, 4},
      {"Pages", 'I', 0, 5}},
     {0, 1}},
    {KELSAMPLE_FOLDER_REPORTS,
     "Department reports",
     {{"Date", 'I', 'D', 0},
      {"Report", 'S', 0, 1},
      {"Department", 'S', 0, 2},
      {"Pages", 'I', 0, 3},
      {"Amount", 'D', 0, 4},
      {"Kind", 'S', 0, 5}},
     {2}},
};

constexpr ZabOps kAllOps = 0x0FFF;
// 0x0FFF less 0x0300, so the two pattern operators are the bits 0x100 and 0x200. FolderField gives
// them to string fields alone.
constexpr ZabOps kNumberOps = 0x0CFF;       // every operator but the two patterns
constexpr ZabNodeStatus kCacheNode = 0x1F;  // local, takes loads, primary, serves retrieval, cache only

// The ids of the catalog as the build made them.
struct Catalog {
    ZabUser admin{};
    ZabId east = 0, west = 0;
    // 0 stands for "not found yet": the functions that look the storage set up by name treat a sid
    // still at 0 as a missing set.
    ZabSid sid = 0;
    // In the build, slot i belongs to kGroups[i]. The mail and system log functions use a Catalog
    // of their own with their single group in slot 0, which is why their folder definitions name
    // group 0.
    ZabAgid agid[3] = {};
    ZabFid fid[2] = {};
};

ZabCS AddGroups(ZabServer* s, Catalog& cat) {
    for (const char* name : {KELSAMPLE_GROUP_EAST, KELSAMPLE_GROUP_WEST}) {
        ZabGroup g{};
        // The id is reserved by a request of its own and sent along with the new group; it is kept
        // in cat because the users and the permission rows refer to groups by id.
        KS_TRY(ZabCS_GroupGetId(s, &g.gid), "group id");
        Copy(g.name, name);
        Copy(g.desc, std::string("Sample region ") + name);
        KS_TRY(ZabCS_GroupAdd(s, &g), name);
        (std::strcmp(name, KELSAMPLE_GROUP_EAST) == 0 ? cat.east : cat.west) = g.gid;
    }
    return ZABCS_OKAY;
}

// Knows the two region groups only: a name other than KELSAMPLE_GROUP_EAST yields cat.west. A
// third group needs a case here and in AddGroups. The ids are 0 until AddGroups or a catalog query
// has filled them.
ZabId GroupId(const Catalog& cat, const char* name) {
    return std::strcmp(name, KELSAMPLE_GROUP_EAST) == 0 ? cat.east : cat.west;
}

ZabCS AddStorage(ZabServer* s, Catalog& cat) {
    ZabStorageSet ss{};
    // AddMailGroup and KelSample_AddSystemLog find the storage set again by exactly this name, so
    // a change here has to be made in their callbacks too.
    Copy(ss.name, "SAMPLE");
    Copy(ss.desc, "The sample's cache");
    ss.type = 'F';
    KS_TRY(ZabCS_StorageSetAdd(s, &ss), "storage set");
    // The add request leaves the new set's id in ss. The node below needs it, and so does each
    // application group added later.
    cat.sid = ss.sid;
    ZabStorageNode node{};
    Copy(node.name, "SAMPLE.CACHE");
    Copy(node.desc, "Cache of the sample archive");
    Copy(node.logon, "1");
    node.status = kCacheNode;
    KS_TRY(ZabCS_StorageNodeAdd(s, &node, cat.sid), "storage node");
    return ZABCS_OKAY;
}

// Adds the group first, then its permission rows and its applications, because both refer to the
// group by the id that the add leaves in ag. Needs cat.sid, and the region ids as well when the
// definition has permission rows.
ZabCS AddApplGroup(ZabServer* s, const GroupDef& def, Catalog& cat, ZabAgid* agid) {
    ZabApplGroup ag{};
    Copy(ag.name, def.name);
    Copy(ag.desc, def.desc);
    ag.type = 1;
    ag.db_seg = 'M';
    ag.seg_rows = 1000;
    ag.ann_type = 'Y';
    ag.exp_type = 'S';
    ag.exp_date = 0;
    ag.sm_cache_exp_doc = 36500;  // documents live in the cache ...
    ag.sm_cache_mgrt = 0;         // ... and never move to an archive store
    ag.obj_size = 1u << 20;
    // ag holds bare pointers into flds, in and ex, and those hold pointers into the static
    // definition texts. The three vectors are therefore sized once up front and have to live until
    // ZabCS_ApplGroupAdd has returned.
    std::vector<ZabFieldFixedInfo> flds(def.fields.size());
    std::vector<std::vector<ZabField>> in(def.fields.size()), ex(def.fields.size());
    for (size_t i = 0; i < def.fields.size(); ++i) {
        const GroupFieldDef& f = def.fields[i];
        ZabFieldFixedInfo& x = flds[i];
        Copy(x.db_name, f.db_name);
        x.type = f.type;
        x.qual = f.qual;
        x.mask = f.mask;
        // Only strings have a type, a length and a case rule; for the other field types this part
        // stays zero.
        if (f.type == 'S') {
            x.info.str.type = f.str_type;
            x.info.str.len = f.len;
            x.info.str.s_case = 'M';
        }
        for (const AliasDef& a : f.aliases) {
            ZabField vi{}, ve{};
            vi.str = const_cast<char*>(a.internal);
            ve.str = const_cast<char*>(a.external);
            in[i].push_back(vi);
            ex[i].push_back(ve);
        }
        // The addresses are taken after the alias loop, since push_back may move the elements.
        // Both lists grow together, so one count serves for both; a field without aliases gets 0
        // and two null pointers.
        x.alias_num = static_cast<ZabIndex>(in[i].size());
        x.internal = in[i].empty() ? nullptr : in[i].data();
        x.external = ex[i].empty() ? nullptr : ex[i].data();
    }
    ag.flds_num = static_cast<ZabIndex>(flds.size());
    ag.flds = flds.data();
    // The public row grants nothing: the regions' rows decide what a user sees.
    KS_TRY(ZabCS_ApplGroupAdd(s, &ag, cat.sid), def.name);
    *agid = ag.agid;
    for (const RestrictDef& r : def.rows) {
        ZabIdApplGroup row{};
        // Each row carries the id of a region's group, so one row covers all of that group's
        // members.
        row.id = GroupId(cat, r.group);
        row.id_perms = r.id_perms;
        row.doc_perms = r.doc_perms;
        row.annot_perms = 0x0003;  // view and add notes
        row.q_restrict = const_cast<char*>(r.q_restrict);
        KS_TRY(ZabCS_ApplGroupIdAdd(s, ag.agid, &row, row.id), r.group);
    }
    for (const ApplDef& a : def.appls) {
        ZabAppl appl{};
        Copy(appl.name, a.name);
        Copy(appl.desc, std::string("Sample application ") + a.name);
        // The alias must be one of the internal values of the application field, such as "BIG" in
        // the AFP group. A group with a single application uses the empty text.
        appl.alias.str = const_cast<char*>(a.alias);
        appl.doc_type = a.doc_type;
        appl.fixed_view = const_cast<char*>(a.fixed_view);
        appl.doc_comp_type = 'O';
        appl.res_comp_type = 'O';
        appl.idx_type = 'X';
        KS_TRY(ZabCS_ApplAdd(s, ag.agid, &appl), a.name);
    }
    return ZABCS_OKAY;
}

// order starts at 1 and is also the place in the query form and in the hit list. Only the field
// with order 1 gets a sort position, so hits are sorted ascending by the first field, which is the
// date or time in each folder defined here.
ZabFieldInfo FolderField(const FolderFieldDef& f, ZabIndex order) {
    ZabFieldInfo x{};
    Copy(x.name, f.name);
    Copy(x.desc, std::string("The ") + f.name + " of the document");
    x.type = f.type;
    x.qual = f.qual;
    x.id_info.query_order = order;
    x.id_info.dspl_order = order;
    x.id_info.sort_order = order == 1 ? 1 : 0;
    x.id_info.sort_type = 'A';
    // Example: Name, a string, gets 0x0FFF with the patterns; Amount gets 0x0CFF without them. The
    // default operator is one of the allowed bits in both cases, as 0x400 and 0x1 lie in both
    // masks.
    x.id_info.ops = f.type == 'S' ? kAllOps : kNumberOps;
    x.id_info.def_op = f.qual == 'D' ? 0x400 : 0x1;  // dates: between; else equal
    switch (f.type) {
        case 'I':
            x.id_info.info.i.min = f.qual == 'D' ? 1 : 0;
            // A date gets limits and formats of its own; any other integer field is limited to 0
            // to 99999.
            x.id_info.info.i.max = f.qual == 'D' ? 2932896 : 99999;
            if (f.qual == 'D') {
                Copy(x.id_info.info.i.qual.date.def_fmt, "%Y-%m-%d");
                Copy(x.id_info.info.i.qual.date.dspl_fmt, "%Y-%m-%d");
            }
            break;
        case 'D':
            x.id_info.info.d.min = 0;
            x.id_info.info.d.max = 9999999.99;
            x.id_info.info.d.right = 2;
            break;
        case 'S':
            x.id_info.info.str.wild = 'B';
            break;
        default:
            break;
    }
    return x;
}

ZabCS AddFolder(ZabServer* s, const FolderDef& def, const Catalog& cat, ZabFid* fid) {
    ZabFolder f{};
    Copy(f.name, def.name);
    Copy(f.desc, def.desc);
    f.search_type = 1;
    std::vector<ZabFieldInfo> flds;
    // The fields are collected completely before f.flds takes the vector's address, since a later
    // push_back could move them.
    for (size_t i = 0; i < def.fields.size(); ++i)
        flds.push_back(FolderField(def.fields[i], static_cast<ZabIndex>(i + 1)));
    f.flds_num = static_cast<ZabIndex>(flds.size());
    f.flds = flds.data();
    f.id_info.id_perms = 0x0001;  // every user may open it
    f.id_info.hits = -1;
    KS_TRY(ZabCS_FolderAdd(s, &f), def.name);
    *fid = f.fid;
    std::vector<ZabFolAgFld> map;
    // Entry k of the map belongs to folder field k and names the group field it reads from, so the
    // map must be as long and in the same order as the folder's field list.
    for (const FolderFieldDef& ff : def.fields) map.push_back({ff.ag_fld, 0xFFFF});
    for (int g : def.groups)
        KS_TRY(
            ZabCS_FolderApplGroupAdd(s, f.fid, cat.agid[g], 0, static_cast<ZabIndex>(map.size()), map.data()),
            def.name);
    return ZABCS_OKAY;
}

// ---- Documents ----

// One document: its index values (owned texts in strs) and its data.
struct Row {
    // The text fields point into strs, so strs must not be resized or its texts changed once
    // SetStrings has run. Moving a Row keeps the pointers good, because the vector's buffer moves
    // with it; a copied Row would still point into the first one.
    std::vector<ZabField> flds;
    std::vector<std::string> strs;
    std::string data;
    // Says where the data lies in the archive. It is filled when the data is packed or stored and
    // must be complete before the row goes to StoreAndLoad or AddNotes.
    ZabDocHandle hndl{};
};

// Pairs text k with the field whose index stands at place k: with {1, 2, 4} the third text, "E"
// for a customer row, goes to flds[4], the region. flds must have its final size and strs all its
// texts before the call.
void SetStrings(Row& r, const std::vector<size_t>& string_fields) {
    for (size_t k = 0; k < string_fields.size(); ++k) r.flds[string_fields[k]].str = r.strs[k].data();
}

// Starting at 10000 keeps the number at five digits, so "ACC10000" fills the account field's fixed
// length of 8; that holds for i below 90000.
std::string Account(int i) {
    return "ACC" + std::to_string(10000 + i);
}

// Steps a week at a time and wraps within 365 days: i = 52 gives offset 364, i = 53 gives 371 %
// 365 = 6. As 7 and 365 share no factor, a day comes back only after 365 rows.
int32_t DayOf(int i) {
    return KELSAMPLE_FIRST_DAY + (i * 7) % 365;
}

// The rows of a customer group: line statements or PDF invoices.
std::vector<Row> CustomerRows(bool pdf, int count, uint32_t seed) {
    static const char* kFirst[] = {"Ada", "Ben", "Cleo", "Dan", "Eva", "Finn", "Gus", "Hana", "Ivo", "June"};
    static const char* kLast[] = {"Archer", "Brook", "Cole", "Dale", "Ellis", "Frost", "Grant", "Hale"};
    // One generator runs through all rows, so the same seed gives the same documents. One more or
    // one fewer draw in a row changes every row after it, and LineStatement draws from the same
    // generator.
    Rng rng(seed);
    std::vector<Row> rows(count);
    for (int i = 0; i < count; ++i) {
        Row& r = rows[i];
        const std::string name = std::string(kFirst[rng.Below(10)]) + " " + kLast[rng.Below(8)];
        // Drawn in cents and divided, so amounts run from 0.00 to 99999.99 with two decimals.
        const double amount = static_cast<double>(rng.Below(10000000)) / 100.0;
        const int pages = pdf ? 1 : 1 + static_cast<int>(rng.Below(3));
        // Even rows go to the East and odd ones to the West, so with the condition on region each
        // group gets its own half of the documents.
        r.strs = {Account(i), name, i % 2 == 0 ? "E" : "W"};
        r.flds.resize(6);
        r.flds[0].i = DayOf(i);
        r.flds[3].d = amount;
        r.flds[5].i = pages;
        SetStrings(r, {1, 2, 4});
        r.data = pdf ? kelsample::PdfInvoice("INV-" + std::to_string(50000 + i), name, amount)
                     : kelsample::LineStatement(Account(i), name, amount, pages, rng);
    }
    return rows;
}

std::vector<Row> ReportRows(int count, uint32_t seed) {
    static const char* kReports[] = {"Weekly Sales", "Stock Levels", "Open Orders", "Returns", "Staffing"};
    Rng rng(seed);
    std::vector<Row> rows(count);
    for (int i = 0; i < count; ++i) {
        Row& r = rows[i];
        const std::string report = kReports[rng.Below(5)];
        // Alternates like the region of the customer rows: S rows match the condition of the East
        // group, O rows that of the West group.
        const std::string dept = i % 2 == 0 ? "S" : "O";
        const int pages = 1 + static_cast<int>(rng.Below(4));
        r.strs = {report, dept, "AFP"};
        r.flds.resize(6);
        r.flds[0].i = DayOf(i);
        r.flds[3].i = pages;
        r.flds[4].d = static_cast<double>(rng.Below(1000000)) / 100.0;
        SetStrings(r, {1, 2, 5});
        r.data = kelsample::AfpReport(report, dept == "S" ? "SALES" : "OPERATIONS", pages);
    }
    return rows;
}

std::string Deflate(const std::string& in) {
    // compressBound gives the largest size the result can take, so the buffer is never too small.
    // n goes in as the room available and comes out as the length used, to which the string is
    // then cut.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                  in.size(), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    out.resize(n);
    return out;
}

// Hands one buffer to a store, then the end.
struct Feed {
    // Borrowed: the store reads straight from this string, so it must live and stay unchanged
    // until the store request has returned.
    const std::string* data;
    bool sent = false;
    static int Next(void* cb, char** buf, uint32_t* len) {
        // The first call hands out the whole buffer at once, the second a null pointer with length
        // 0, which ends the object. The length is 32 bits wide, so an object has to stay below 4
        // GiB.
        auto* f = static_cast<Feed*>(cb);
        if (f->sent) {
            *buf = nullptr;
            *len = 0;
        } else {
            *buf = const_cast<char*>(f->data->data());
            *len = static_cast<uint32_t>(f->data->size());
            f->sent = true;
        }
        return ZABCS_STORE_LENT;
    }
};

// Stores one object of the group under name, as it stands (compressed already or not at all).
ZabCS StoreObject(ZabServer* s, ZabApplGroup* ag, ZabStorageSet* sset, const char* name,
                  const std::string& data) {
    Feed feed{&data};
    // The callback finds its Feed through the handle's pri_cb. The caller's own value is put back
    // whether or not the store works, as feed is gone once this function returns.
    void* saved = s->pri_cb;
    s->pri_cb = &feed;
    uint32_t bytes = 0;
    const ZabCS rc = ZabCS_SMStore(s, ag, sset, 0, 0, 0x03, name, 'N', 'N', 0, &bytes, Feed::Next);
    s->pri_cb = saved;
    // A store that answers okay but counts a different number of bytes is a failure, since the
    // handles' offsets rely on the object being there in full.
    if (rc == ZABCS_OKAY && bytes != data.size()) return Step(ZABCS_FAILED, name);
    return Step(rc, name);
}

// The first node of the set stands for its cache; AddStorage gives the sample's set just one. A
// null set or one without nodes yields 0.
ZabNid CacheNid(const ZabStorageSet* sset) {
    return sset != nullptr && sset->node_num > 0 ? sset->nodes[0].nid : 0;
}

// Appends data, compressed on its own, to the object of load load_id, and sets h to name it there.
bool AddBlock(std::string& object, const char* load_id, const ZabStorageSet* sset, const std::string& data,
              ZabDocHandle* h) {
    const std::string block = Deflate(data);
    // A compressed stream has a header even for empty input, so an empty result from Deflate means
    // failure and never an empty document.
    if (block.empty()) return false;
    *h = ZabDocHandle{};
    Copy(h->name, load_id);
    h->off = 0;
    h->len = static_cast<uint32_t>(data.size());
    // The block starts where the object ends now, so this must be read before the append below.
    // With blocks of 500 and 300 bytes the offsets are 0 and 500 and the object ends at 800. off
    // stays 0 because each block is compressed alone and its document starts at its first byte.
    h->comp_off = static_cast<uint32_t>(object.size());
    h->comp_len = static_cast<uint32_t>(block.size());
    h->comp_type = 'O';
    h->annot = 'N';
    h->pri_nid = CacheNid(sset);
    object += block;
    return true;
}

// Stores the object of load load_id, then loads the index rows of rows (their handles set) through
// the load path, the load spanning the days start to stop.
ZabCS StoreAndLoad(ZabServer* s, ZabApplGroup* ag, ZabStorageSet* sset, const char* load_id,
                   const std::string& object, const std::vector<Row*>& rows, ZabDateType start,
                   ZabDateType stop) {
    // The object is stored before its index rows are loaded, so that no row can be found whose
    // data is not there yet.
    KS_TRY(StoreObject(s, ag, sset, load_id, object), "load object");
    // Sized once, because each entry holds the address of the next one. The entries only borrow
    // the fields and handles of the rows, which must outlive the load request.
    std::vector<ZabDocList> list(rows.size());
    for (size_t k = 0; k < list.size(); ++k) {
        list[k].doc.alloc_type = ZAB_DOC_ALLOC_TYPE_PIECES;
        list[k].doc.flds = rows[k]->flds.data();
        list[k].doc.handle = &rows[k]->hndl;
        list[k].next = k + 1 < list.size() ? &list[k + 1] : nullptr;
    }
    ZabSegment seg{};
    ZabLoad load{};
    load.agid = ag->agid;
    load.pri_nid = CacheNid(sset);
    Copy(load.name, load_id);
    load.start = start;
    load.stop = stop;
    uint32_t loaded = 0;
    KS_TRY(ZabCS_DocLoad(s, ag, list.data(), nullptr, &seg, &load, &loaded), "load");
    // An okay answer with fewer rows than were handed in still fails the build.
    if (loaded != list.size()) return Step(ZABCS_FAILED, "rows loaded");
    return ZABCS_OKAY;
}

// One load: the rows' data, each compressed on its own, in one new object named by a new load id,
// then the index rows through the load path.
ZabCS LoadRows(ZabServer* s, ZabApplGroup* ag, ZabStorageSet* sset, std::vector<Row>& rows, size_t from,
               size_t count, ZabRid rid, Row* extra) {
    char load_id[16] = {};
    KS_TRY(ZabCS_GetLoadId(s, ag->agid, load_id), "load id");
    std::string object;
    // Opposite starting values, so the first row sets both ends of the span: lo_day can only fall
    // from the largest number and hi_day only rise from 0.
    ZabDateType lo_day = INT64_MAX, hi_day = 0;
    std::vector<Row*> loaded;
    for (size_t i = from; i < from + count; ++i) {
        Row& r = rows[i];
        if (!AddBlock(object, load_id, sset, r.data, &r.hndl)) return Step(ZABCS_MEMORY, "compress");
        // Set after AddBlock, which resets the whole handle and would wipe it out. 0 means the
        // documents have no resource group.
        r.hndl.rid = rid;
        lo_day = std::min<ZabDateType>(lo_day, r.flds[0].i);
        hi_day = std::max<ZabDateType>(hi_day, r.flds[0].i);
        loaded.push_back(&r);
    }
    // The extra row brings a finished handle to data stored in other objects, so it gets an index
    // row in this load but adds nothing to object.
    if (extra != nullptr) loaded.push_back(extra);
    return StoreAndLoad(s, ag, sset, load_id, object, loaded, lo_day, hi_day);
}

// Collects the descriptor that ZabCS_DocPutLargeObject writes, piece by piece in the order of the
// calls.
struct LoPut {
    std::string out;
    static int Put(void* pri, char* buf, uint32_t len) {
        static_cast<LoPut*>(pri)->out.append(buf, len);
        return 0;
    }
};

// The ledger stored in segments: its descriptor and first pages in the object "LOBAA", each further
// segment in an object of its own named by the segment ("LOBAB", "LOBAC").
ZabCS StoreLedger(ZabServer* s, ZabApplGroup* ag, ZabStorageSet* sset, Row* row) {
    // Division rounded up, so a last segment that is not full still counts: 250 pages at 100 a
    // segment give (250 + 99) / 100 = 3.
    constexpr uint32_t kSegs = (KELSAMPLE_BIG_PAGES + KELSAMPLE_BIG_PAGES_SEG - 1) / KELSAMPLE_BIG_PAGES_SEG;
    // With fewer than two segments the table below would be empty. With at most 25 the letter 'A'
    // + k stays within the alphabet, 'Y' being the last.
    static_assert(kSegs >= 2 && kSegs <= 25);
    // Covers the segments after the first one, which travels with the descriptor; segment k is at
    // index k - 1, here and in blocks.
    std::vector<ZabLargeObjectSegment> segs(kSegs - 1);
    std::vector<std::string> blocks;
    for (uint32_t k = 1; k < kSegs; ++k) {
        // Pages count from 1. With 250 pages at 100 a segment, segment 2 starts at page 201, and
        // the min below cuts it to 250 - 201 + 1 = 50 pages.
        const int first = static_cast<int>(k * KELSAMPLE_BIG_PAGES_SEG) + 1;
        const int n = std::min<int>(KELSAMPLE_BIG_PAGES_SEG, KELSAMPLE_BIG_PAGES - first + 1);
        blocks.push_back(Deflate(kelsample::LedgerPages(first, n)));
        if (blocks.back().empty()) return Step(ZABCS_MEMORY, "compress");
        // Each further segment has an object to itself, so it starts at its beginning.
        segs[k - 1].comp_off = 0;
        segs[k - 1].comp_len = static_cast<uint32_t>(blocks.back().size());
        segs[k - 1].name[0] = 'A';
        segs[k - 1].name[1] = static_cast<char>('A' + k);
    }
    ZabLargeObjectSegment* table = segs.data();
    ZabLargeObject lo{};
    lo.version = ZAB_LO_VERSION_ALL_OFFSETS;
    lo.pages = KELSAMPLE_BIG_PAGES;
    lo.pages_seg = KELSAMPLE_BIG_PAGES_SEG;
    lo.segs_num = kSegs;
    lo.segs_per_array = ZAB_LO_SEGS_PER_ARRAY_MAX;
    lo.seg = &table;
    LoPut put;
    // The descriptor holds the compressed length of each segment, which is why all of them were
    // compressed above before any is stored. segs and table are read through pointers and have to
    // live up to here.
    KS_TRY(ZabCS_DocPutLargeObject(s->iconv_startup_hndl, &lo, &put, LoPut::Put), "ledger descriptor");
    // Descriptor and first pages become one stream, with the descriptor in front.
    row->data = put.out + kelsample::LedgerPages(1, KELSAMPLE_BIG_PAGES_SEG);
    const std::string first = Deflate(row->data);
    if (first.empty()) return Step(ZABCS_MEMORY, "compress");
    KS_TRY(StoreObject(s, ag, sset, "LOBAA", first), "ledger");
    for (uint32_t k = 1; k < kSegs; ++k) {
        const std::string name = std::string("LOB") + segs[k - 1].name[0] + segs[k - 1].name[1];
        KS_TRY(StoreObject(s, ag, sset, name.c_str(), blocks[k - 1]), "ledger segment");
    }
    row->hndl = ZabDocHandle{};
    // The handle's name ends in '$', which the stored object's name, "LOBAA", does not have.
    Copy(row->hndl.name, "LOBAA$");
    row->hndl.off = 0;
    // Only the descriptor's length, although the block goes on with the first pages; comp_len
    // below covers the whole compressed block.
    row->hndl.len = static_cast<uint32_t>(put.out.size());
    row->hndl.comp_off = 0;
    row->hndl.comp_len = static_cast<uint32_t>(first.size());
    row->hndl.comp_type = 'O';
    row->hndl.annot = 'N';
    row->hndl.pri_nid = CacheNid(sset);
    return ZABCS_OKAY;
}

// The group as the catalog holds it, with the session user's row.
struct GroupHold {
    // Both definitions are owned and freed by the destructor, also when a KS_TRY returns early.
    // Pass the struct by reference, as a copy would free them a second time.
    ZabApplGroup* ag = nullptr;
    ZabStorageSet* sset = nullptr;
    ~GroupHold() {
        ZabCS_ApplGroupFree(ag);
        ZabCS_StorageSetFree(sset);
    }
};

ZabCS Hold(ZabServer* s, ZabAgid agid, GroupHold& h) {
    // Needs a logged on session, because the user's ids come from sec_id. The storage set is read
    // second, as its id comes from the group's definition.
    KS_TRY(ZabCS_ApplGroupGetInfo(s, agid, s->sec_id->ids, &h.ag), "group definition");
    KS_TRY(ZabCS_StorageSetGetInfo(s, h.ag->sid, nullptr, &h.sset), "storage set definition");
    return ZABCS_OKAY;
}

ZabCS AddNotes(ZabServer* s, ZabApplGroup* ag, Row& row) {
    // Borrows the fields and handle of the row, which must be loaded already so that the notes
    // refer to a document the group holds.
    ZabDoc doc{};
    doc.flds = row.flds.data();
    doc.handle = &row.hndl;
    for (int priv = 0; priv < 2; ++priv) {
        ZabAnn ann{};
        // The first pass adds the public note under id 0, the second the private one under the
        // session user's own id.
        ann.id = priv ? s->sec_id->uid : 0;
        ann.page = 1;
        ann.text_buf = const_cast<char*>(priv ? KELSAMPLE_NOTE_PRIVATE : KELSAMPLE_NOTE_PUBLIC);
        KS_TRY(ZabCS_AnnAdd(s, ag, &doc, &ann), "note");
    }
    return ZABCS_OKAY;
}

ZabCS LoadDocuments(ZabServer* s, const Catalog& cat) {
    {
        GroupHold h;
        KS_TRY(Hold(s, cat.agid[0], h), KELSAMPLE_AG_LINE);
        std::vector<Row> rows = CustomerRows(false, KELSAMPLE_LINE_DOCS, 35001);
        // Two loads give the group two load ids and two objects. With an odd number the second
        // load takes the extra row: 41 rows are split into 20 and 21.
        const size_t half = rows.size() / 2;
        KS_TRY(LoadRows(s, h.ag, h.sset, rows, 0, half, 0, nullptr), KELSAMPLE_AG_LINE);
        KS_TRY(LoadRows(s, h.ag, h.sset, rows, half, rows.size() - half, 0, nullptr), KELSAMPLE_AG_LINE);
        KS_TRY(AddNotes(s, h.ag, rows[0]), KELSAMPLE_AG_LINE);
    }
    {
        GroupHold h;
        KS_TRY(Hold(s, cat.agid[1], h), KELSAMPLE_AG_PDF);
        std::vector<Row> rows = CustomerRows(true, KELSAMPLE_PDF_DOCS, 35002);
        KS_TRY(LoadRows(s, h.ag, h.sset, rows, 0, rows.size(), 0, nullptr), KELSAMPLE_AG_PDF);
        KS_TRY(AddNotes(s, h.ag, rows[0]), KELSAMPLE_AG_PDF);
    }
    GroupHold h;
    KS_TRY(Hold(s, cat.agid[2], h), KELSAMPLE_AG_AFP);
    // The reports' resource group, stored under its resource id.
    ZabRid rid = 0;
    // Fetched before the reports are loaded, since LoadRows writes it into the handle of each of
    // them.
    KS_TRY(ZabCS_ResGetId(s, h.ag->agid, &rid), "resource id");
    const std::string res = Deflate(kelsample::AfpResourceGroup());
    KS_TRY(StoreObject(s, h.ag, h.sset, std::to_string(rid).c_str(), res), "resource group");
    ZabResHandle rh{};
    rh.rid = rid;
    rh.agid = h.ag->agid;
    rh.pri_nid = CacheNid(h.sset);
    rh.comp_type = 'O';
    // The handle is added only after the object is stored under the same id, so it never names a
    // missing object.
    KS_TRY(ZabCS_ResHandleAdd(s, &rh), "resource handle");
    std::vector<Row> rows = ReportRows(KELSAMPLE_AFP_DOCS, 35003);
    Row ledger;
    // The same order as in ReportRows: report, department, kind. "O" puts the ledger within the
    // West group's condition, and "BIG" assigns it to the segmented application.
    ledger.strs = {KELSAMPLE_BIG_REPORT, "O", "BIG"};
    ledger.flds.resize(6);
    ledger.flds[0].i = KELSAMPLE_FIRST_DAY + 89;
    ledger.flds[3].i = KELSAMPLE_BIG_PAGES;
    ledger.flds[4].d = 123456.78;
    SetStrings(ledger, {1, 2, 5});
    // Must come before LoadRows, which takes the ledger as its extra row and expects the handle to
    // be set.
    KS_TRY(StoreLedger(s, h.ag, h.sset, &ledger), KELSAMPLE_APPL_BIG);
    return LoadRows(s, h.ag, h.sset, rows, 0, rows.size(), rid, &ledger);
}

// ---- The build ----

ZabSystem SampleSystem() {
    // WriteBase puts zeros into the system table for these settings; BuildArchive replaces them
    // with these values in the trusted session, before the administrator is added.
    ZabSystem sys{};
    sys.passwd_exp = KELSAMPLE_PASSWD_EXP;
    sys.passwd_min_len = KELSAMPLE_PASSWD_MIN_LEN;
    sys.time_out = 0;
    sys.syslog_mask = 0;
    sys.exitlog_mask = 0;
    sys.sys_mask = 0;
    return sys;
}

// The files no request makes: the volume label, the system table with its counters and parameters,
// and the file that names the notes directory.
ZabCS WriteBase(const KelSampleInfo& info) {
    const std::string root = info.root;
    const std::string dir = info.dir;
    // Parents come before children, as mkdir makes one level only. root and dir end in a slash, so
    // names are simply appended.
    for (const std::string& d : {root, root + "table", dir + "kel"}) {
        if (mkdir(d.c_str(), 0750) != 0 && errno != EEXIST) return Step(ZABCS_FAILED, "directory");
    }
    const std::string system =
        "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=1\r\nAPP_CNT=1\r\nNID=1\r\nNAME=A\r\n"
        "PASSWD_EXP=0\r\nTIME_OUT=0\r\nSYSLOG_MASK=0\r\nEXITLOG_MASK=0\r\nPASSWD_MIN_LEN=0\r\nSYS_MASK=0\r\n";
    if (!WriteFile(root + "volume", std::string(KELSAMPLE_LABEL) + "\n1\n") ||
        !WriteFile(root + "table/system.tbl", system) ||
        !WriteFile(dir + "KEL.INI", "[PATHS]\r\nKEL=" + dir + "kel\r\n"))
        return Step(ZABCS_FAILED, "base files");
    return ZABCS_OKAY;
}

ZabCS BuildArchive(const KelSampleInfo& info, ZabIconvStartupHandle iconv) {
    KS_TRY(WriteBase(info), "base");
    Catalog cat;
    {
        // The first session trusts its caller: it sets the system parameters and adds the
        // administrator, who does everything else.
        Session boot;
        KS_TRY(Open(boot, info, iconv), "handle");
        // Has to be set before the logon: at that point the administrator does not exist yet, and
        // the logon below goes through with an empty password.
        boot.s.con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;
        KS_TRY(LogOn(boot, KELSAMPLE_ADMIN_USERID, "", ZABCS_OKAY), "trusted logon");
        ZabSystem sys = SampleSystem();
        KS_TRY(ZabCS_SystemUpdate(&boot.s, &sys), "system parameters");
        KS_TRY(AddUser(&boot.s, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, "Sample Administrator",
                       KELSAMPLE_ADMIN_BITS, &cat.admin),
               "administrator");
    }
    Session adm;
    KS_TRY(Open(adm, info, iconv), "handle");
    // Comes before the administrator's logon on adm, which has to answer ZABCS_OKAY; a password
    // still to be changed would answer ZABCS_PASSWD_CHNG and stop the build.
    KS_TRY(SetOwnPassword(info, iconv, cat.admin, KELSAMPLE_ADMIN_PASSWD), "administrator password");
    KS_TRY(LogOn(adm, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, ZABCS_OKAY), "administrator logon");
    ZabServer* s = &adm.s;
    KS_TRY(AddGroups(s, cat), "groups");
    std::vector<ZabUser> users;
    for (const UserDef& u : kUsers) {
        ZabUser made{};
        KS_TRY(AddUser(s, u.userid, u.passwd, u.name, u.admin, &made), u.userid);
        ZabGroup g{};
        g.gid = GroupId(cat, u.group);
        Copy(g.name, u.group);
        // The request works on a copy, so the record kept for SetOwnPassword stays as AddUser made
        // it.
        ZabUser ref = made;
        KS_TRY(ZabCS_GroupAddUser(s, &g, &ref), u.userid);
        users.push_back(made);
    }
    // The order follows the ids: the application groups need the storage set and the region
    // groups, the folders need the application groups, and the documents need the groups and their
    // applications.
    KS_TRY(AddStorage(s, cat), "storage");
    for (int g = 0; g < 3; ++g) KS_TRY(AddApplGroup(s, kGroups[g], cat, &cat.agid[g]), kGroups[g].name);
    for (int f = 0; f < 2; ++f) KS_TRY(AddFolder(s, kFolders[f], cat, &cat.fid[f]), kFolders[f].name);
    KS_TRY(LoadDocuments(s, cat), "documents");
    LogOff(adm);
    // A user with set_own_passwd false is passed over and keeps the administrator's password, so
    // its next logon answers that the password must be changed.
    for (size_t i = 0; i < users.size(); ++i) {
        if (kUsers[i].set_own_passwd)
            KS_TRY(SetOwnPassword(info, iconv, users[i], kUsers[i].passwd), kUsers[i].userid);
    }
    return ZABCS_OKAY;
}

}  // namespace

extern "C" {

// Works out the paths only and touches no file: "/tmp/kel" gives dir "/tmp/kel/" and root
// "/tmp/kel/arch/". The rest of the code relies on both ending in a slash.
int KelSample_Locate(const char* dir, KelSampleInfo* info) {
    if (dir == nullptr || info == nullptr || *dir == '\0') return ZABCS_FAILED;
    std::string d = dir;
    if (d.back() != '/') d += '/';
    const std::string root = d + "arch/";
    // The comparison with >= leaves room for the ending zero, which the memset below supplies.
    if (d.size() >= sizeof info->dir || root.size() >= sizeof info->root) return ZABCS_FAILED;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->dir, d.c_str(), d.size());
    std::memcpy(info->root, root.c_str(), root.size());
    return ZABCS_OKAY;
}

int KelSample_Build(const char* dir, ZabIconvStartupHandle iconv, KelSampleInfo* out) {
    t_failed.clear();
    if (dir == nullptr || *dir == '\0') return Step(ZABCS_FAILED, "no directory");
    if (mkdir(dir, 0750) != 0 && errno != EEXIST) return Step(ZABCS_FAILED, "directory");
    // The build changes the working directory, after which a relative path would lead elsewhere,
    // so the absolute one is used from here on. The result comes from malloc and is freed on each
    // way out.
    char* real = realpath(dir, nullptr);
    if (real == nullptr) return Step(ZABCS_FAILED, "directory");
    // The path goes into KEL.INI as a profile value: a line break in it would start a key of its own.
    for (const char* c = real; *c != '\0'; ++c) {
        // The cast matters for names in UTF-8: as a signed char a byte from 0x80 up is negative
        // and would be taken for a control character.
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
            std::free(real);
            return Step(ZABCS_FAILED, "directory name with a control character");
        }
    }
    KelSampleInfo info{};
    const int lrc = KelSample_Locate(real, &info);
    std::free(real);
    if (lrc != 0) return Step(static_cast<ZabCS>(lrc), "directory name");
    // Filled before the build starts, so the caller has the paths even when a later step fails.
    if (out != nullptr) *out = info;
    const std::string d = info.dir;
    // A finished build with the same stamp is kept as it is, which makes repeated calls cheap. A
    // changed KELSAMPLE_STAMP leads to a rebuild from scratch.
    if (ReadFile(d + "sample.ok") == KELSAMPLE_STAMP "\n") return ZABCS_OKAY;
    // The stamp goes first: if the clearing or the build breaks off, nothing is left that claims a
    // finished archive. mail.ok goes too, because the mail group disappears together with arch.
    for (const char* part : {"sample.ok", "mail.ok", "arch", "kel", "KEL.INI"}) {
        if (!RemoveTree(d + part)) return Step(ZABCS_FAILED, "earlier build");
    }

    // Declared before anything is changed, so that its destructor restores directory and variable
    // on each later return. Both belong to the whole process, so other threads see the change
    // while a build runs.
    ProcessState state;
    state.cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Notes are found through KEL.INI of the working directory.
    if (state.cwd < 0 || chdir(info.dir) != 0) return Step(ZABCS_FAILED, "working directory");
    const char* console = std::getenv(ZABCS_MSG_CONSOLE_ENV);
    // An unset or empty setting is replaced by a log file in the sample's directory; a setting
    // with a value is left to the caller.
    if (console == nullptr || *console == '\0') {
        setenv(ZABCS_MSG_CONSOLE_ENV, (d + "sample.log").c_str(), 1);
        state.console_set = true;
    }
    ZabIconvStartupHandle own = nullptr;
    // A converter is started only when the caller brings none, and own remembers that, so the
    // caller's converter is never shut down here.
    if (iconv == nullptr) {
        if (ZabICONV_Startup(&own, nullptr) != ZABICONV_OKAY) return Step(ZABCS_CONVERTER, "converter");
        iconv = own;
    }
    ZabCS rc = BuildArchive(info, iconv);
    // The sessions used the converter and ended inside BuildArchive, so it can go now.
    if (own != nullptr) ZabICONV_Shutdown(own);
    // Written last, as it vouches for everything before it.
    if (rc == ZABCS_OKAY && !WriteFile(d + "sample.ok", KELSAMPLE_STAMP "\n"))
        rc = Step(ZABCS_FAILED, "sample.ok");
    return rc;
}

int KelSample_AddSystemLog(const KelSampleInfo* info, ZabIconvStartupHandle iconv) {
    t_failed.clear();
    if (info == nullptr) return Step(ZABCS_FAILED, "sample");
    // The group is made under another name and renamed once its text application is there: a
    // "System Log" without one stops every request of a local server at its start.
    const GroupDef group{"System Log (new)",
                         "Messages of the server",
                         {{"time_stamp", 'I', 'Z', 0, 0, 0x4, {}},
                          {"userid", 'S', 0, 'V', 20, 0, {}},
                          {"severity", 'S', 0, 'F', 1, 0, {}},
                          {"msg_num", 'N', 0, 0, 0, 0, {}},
                          {"msg_text", 'S', 0, 'V', 254, 0, {}},
                          {"attach", 'S', 0, 'F', 1, 0, {}},
                          {"log_id", 'I', 0, 0, 0, 0, {}},
                          {"account", 'S', 0, 'V', 60, 0, {}}},
                         {{"Messages", "T", 'L'}},
                         {}};
    const FolderDef folder{KELSAMPLE_FOLDER_SYSLOG,
                           "Messages of the server",
                           {{"Time", 'I', 'Z', 0},
                            {"User", 'S', 0, 1},
                            {"Severity", 'S', 0, 2},
                            {"Message Number", 'N', 0, 3},
                            {"Message", 'S', 0, 4},
                            {"Attachment", 'S', 0, 5},
                            {"Log Id", 'I', 0, 6},
                            {"Account", 'S', 0, 7}},
                           {0}};
    Session ses;
    KS_TRY(Open(ses, *info, iconv), "handle");
    ZabUser admin{};
    // Calls the logon request directly because the administrator's id is needed for the permission
    // row further down. The flag below is then set by hand, so that LogOff knows there is a
    // session to end.
    ZabCS rc = ZabCS_ServerLogin(&ses.s, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, &admin);
    if (rc != ZABCS_OKAY) return Step(rc, "administrator logon");
    ses.logged_on = true;
    // The messages are stored in the storage set of the sample's documents.
    Catalog cat;
    struct Sid {
        // Called for each storage set; the one named "SAMPLE" leaves its id where pri_cb points.
        // The cast fits only because pri_cb is set to cat.sid just before the query.
        static int Take(void* cb, ZabStorageSet* row) {
            if (std::strcmp(row->name, "SAMPLE") == 0) *static_cast<ZabSid*>(cb) = row->sid;
            return ZABCS_ROW_RELEASE;
        }
    };
    void* saved = ses.s.pri_cb;
    ses.s.pri_cb = &cat.sid;
    rc = ZabCS_StorageSetQuery(&ses.s, Sid::Take);
    ses.s.pri_cb = saved;
    // A query that works but finds no such set leaves sid at 0 and is reported as ZABCS_NOT_EXIST.
    if (rc != ZABCS_OKAY || cat.sid == 0) return Step(rc != ZABCS_OKAY ? rc : ZABCS_NOT_EXIST, "storage set");
    KS_TRY(AddApplGroup(&ses.s, group, cat, &cat.agid[0]), group.name);
    ZabApplGroup* made = nullptr;
    // Reads the complete definition back and changes nothing but the name, so the update carries
    // the group's other settings along unchanged.
    KS_TRY(ZabCS_ApplGroupGetInfo(&ses.s, cat.agid[0], nullptr, &made), "System Log");
    Copy(made->name, "System Log");
    rc = ZabCS_ApplGroupUpdate(&ses.s, made, cat.sid);
    // Freed before the result is looked at, as KS_TRY may return.
    ZabCS_ApplGroupFree(made);
    KS_TRY(rc, "System Log");
    ZabIdApplGroup row{};
    row.id = admin.uid;
    row.id_perms = 0x0001;
    row.doc_perms = 0x0011;
    row.annot_perms = 0x0001;
    // The group's creator may have its row already.
    rc = ZabCS_ApplGroupIdAdd(&ses.s, cat.agid[0], &row, row.id);
    if (rc != ZABCS_EXISTS) KS_TRY(rc, "administrator row");
    KS_TRY(AddFolder(&ses.s, folder, cat, &cat.fid[0]), folder.name);
    return ZABCS_OKAY;
}

// The pointer leads into the calling thread's own text: it is empty after a success and holds good
// until the next call into this builder on the same thread.
const char* KelSample_LastError(void) {
    return t_failed.c_str();
}

int KelSample_LocalHandle(const KelSampleInfo* info, ZabIconvStartupHandle iconv, ZabServer* srvr) {
    // Clears the handle without freeing anything, so a handle in use has to go through
    // KelSample_ReleaseHandle first.
    std::memset(srvr, 0, sizeof *srvr);
    std::strcpy(srvr->name, KELSAMPLE_SERVER);
    std::strcpy(srvr->instance_name, KELSAMPLE_SERVER);
    srvr->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    srvr->con_info.u.local.uid = geteuid();
    srvr->con_info.u.local.gid = getegid();
    std::strcpy(srvr->con_info.u.local.clnt_id, "kelsample");
    srvr->os_clnt = {ZAB_OS_LINUX, 819};
    srvr->os_srvr = {ZAB_OS_LINUX, 819};
    srvr->iconv_startup_hndl = iconv;
    char section[64];
    if (ZabCFG_GetSectionName(KELSAMPLE_SERVER, section, sizeof section) == 0) return ZABCS_FAILED;
    // The handle carries its own configuration: a profile text whose DIRECTORY key names the
    // archive's root under the server's section. The buffer belongs to the handle and is freed by
    // KelSample_ReleaseHandle.
    if (ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", info->root,
                                                &srvr->con_info.u.local.yb_cfg) != 0 ||
        srvr->con_info.u.local.yb_cfg == nullptr)
        return ZABCS_MEMORY;
    return ZABCS_OKAY;
}

void KelSample_ReleaseHandle(ZabServer* srvr) {
    if (srvr->sec_id != nullptr) {
        // The id list hangs on sec_id and has to be freed before it. The pointers are set to null
        // afterwards, so a repeated release does not free them twice.
        std::free(srvr->sec_id->ids);
        std::free(srvr->sec_id);
        srvr->sec_id = nullptr;
    }
    ZabCS_SystemFree(srvr->system);
    srvr->system = nullptr;
    // These two buffers belong to a local connection, so they are touched only when the handle is
    // of that type.
    if (srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        std::free(srvr->con_info.u.local.yb_cfg);
        srvr->con_info.u.local.yb_cfg = nullptr;
        std::free(srvr->con_info.u.local.yb_name);
        srvr->con_info.u.local.yb_name = nullptr;
    }
}

}  // extern "C"

// ---- The mail group: archived e-mails and a compound document ----

namespace {

// Both conditions name the two values kind can take, so East and West each see all of this group.
// LoadMail fills the fields by position: 0 the day, 1 the sender, 2 the subject, 3 the kind.
const GroupDef kMailGroup = {KELSAMPLE_AG_MAIL,
                             "Archived e-mail and compound documents",
                             {{"rdate", 'I', 'D', 0, 0, 0x4, {}},
                              {"sender", 'S', 0, 'V', 60, 0, {}},
                              {"subject", 'S', 0, 'V', 120, 0, {}},
                              {"kind", 'S', 0, 'F', 3, 0x8, {{"EML", "E-mail"}, {"CMP", "Compound"}}}},
                             {{KELSAMPLE_APPL_EMAIL, "EML", 'E'}, {KELSAMPLE_APPL_YBDOC, "CMP", 'O'}},
                             {{KELSAMPLE_GROUP_EAST, "kind = 'EML' OR kind = 'CMP'"},
                              {KELSAMPLE_GROUP_WEST, "kind = 'EML' OR kind = 'CMP'"}}};

const FolderDef kMailFolder = {
    KELSAMPLE_FOLDER_MAIL,
    "Archived e-mail and compound documents",
    {{"Date", 'I', 'D', 0}, {"Sender", 'S', 0, 1}, {"Subject", 'S', 0, 2}, {"Kind", 'S', 0, 3}},
    {0}};

std::string Base64(const std::string& s) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (size_t i = 0; i < s.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes. "Ma" gives
        // 0x4D6100, hence 19, 22 and 4, which are "TWE"; the missing third byte becomes "=".
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 16;
        if (i + 1 < s.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8;
        if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
        o += k[(v >> 18) & 63];
        o += k[(v >> 12) & 63];
        o += i + 1 < s.size() ? k[(v >> 6) & 63] : '=';
        o += i + 2 < s.size() ? k[v & 63] : '=';
        if (o.size() % 77 == 76) o += "\r\n";
    }
    return o;
}

// The stored messages of the group, as a mail program writes them (CRLF line ends).
std::vector<std::string> SampleMails() {
    auto crlf = [](const std::string& s) {
        std::string r;
        for (char c : s) {
            if (c == '\n') r += '\r';
            r += c;
        }
        return r;
    };
    const std::string invoice = kelsample::PdfInvoice("INV-50000", "Ada Archer", 1234.50);
    // The order counts: LoadMail takes the sender and subject of message i from its own lists, so
    // a message added here needs an entry in both.
    std::vector<std::string> m;
    m.push_back(crlf(
        "From: Ada Archer <ada.archer@example.com>\nTo: Billing <billing@example.com>\n"
        "Date: Thu, 01 Jan 2026 09:30:00 +0000\nSubject: " KELSAMPLE_MAIL_SUBJECT_1
        "\nMessage-ID: <inv-50000@example.com>\n"
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"=_mix_1\"\n\n"
        "This is a message in MIME format.\n\n--=_mix_1\nContent-Type: text/plain; charset=utf-8\n"
        "Content-Transfer-Encoding: 8bit\n\nHello,\n\nplease find invoice INV-50000 "
        "attached.\n\nRegards,\nAda\n"
        "--=_mix_1\nContent-Type: application/pdf; name=\"" KELSAMPLE_MAIL_PDF
        "\"\n"
        "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" KELSAMPLE_MAIL_PDF
        "\"\n\n" +
        Base64(invoice) +
        "\n--=_mix_1\nContent-Type: text/plain; charset=us-ascii\nContent-Disposition: attachment; "
        "filename=NOTES\n\n"
        "Paid by transfer.\n--=_mix_1--\n"));
    // Subject and both bodies are in windows-1252 with the non-ASCII characters escaped, E9 for é
    // and 80 for the euro sign, so they read correctly only if the declared character set is
    // applied.
    m.push_back(crlf(
        "From: Ben Brook <ben.brook@example.com>\nTo: Support <support@example.com>\n"
        "Date: Thu, 08 Jan 2026 14:00:00 +0100\nSubject: =?windows-1252?Q?Caf=E9_prices?=\nMIME-Version: "
        "1.0\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain; "
        "charset=windows-1252\n"
        "Content-Transfer-Encoding: quoted-printable\n\nThe caf=E9 now charges =80 3 for a coffee.\n--alt\n"
        "Content-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: quoted-printable\n\n"
        "<p>The caf=E9 now charges =80 3 for a coffee.</p>\n--alt--\n"));
    m.push_back(crlf(
        "From: \"Mallory\" <mallory@example.com>\nTo: Billing <billing@example.com>\n"
        "Date: Thu, 15 Jan 2026 08:00:00 +0000\nSubject: " KELSAMPLE_MAIL_SUBJECT_HOSTILE
        "\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"h\"\n\n--h\nContent-Type: text/plain\n\n"
        "<script>window.__kel_xss=1;alert(1)</script>\n--h\nContent-Type: text/plain\n"
        "Content-Disposition: attachment; filename=\"\\\"><img src=x onerror=alert(2)>.txt\"\n\nx\n--h--\n"));
    return m;
}

// The text form of the compound document, naming its two embedded documents in load object name.
std::string CompoundText(const char* name, const ZabDocHandle& pdf, const ZabDocHandle& note) {
    // Writes one embedded document as its file name, the object that holds it and the offsets and
    // lengths of its block. Both handles must be final by now, because the numbers become part of
    // the text.
    auto group = [&](const char* file, const ZabDocHandle& h) {
        return std::string("YB-Doc-Emb-Doc-Name=") + file + "\r\nYB-Doc-Emb-Doc-Obj-Name=" + name +
               "\r\nYB-Doc-Emb-Doc-Obj-Off=" + std::to_string(h.off) +
               "\r\nYB-Doc-Emb-Doc-Obj-Len=" + std::to_string(h.len) +
               "\r\nYB-Doc-Emb-Doc-Obj-CompOff=" + std::to_string(h.comp_off) +
               "\r\nYB-Doc-Emb-Doc-Obj-CompLen=" + std::to_string(h.comp_len) + "\r\n";
    };
    return "YB-Doc-Bgn\r\nYB-Doc-Bdy-Bgn\r\nContract file of Ada Archer\r\nStatus=signed\r\n"
           "YB-Doc-Bdy-End\r\n" +
           group(KELSAMPLE_YBDOC_PDF, pdf) + group(KELSAMPLE_YBDOC_NOTE, note) + "YB-Doc-End\r\n";
}

// The e-mails and the compound document in one load object, each compressed on its own; the
// compound document's embedded documents are blocks of the same object.
ZabCS LoadMail(ZabServer* s, ZabApplGroup* ag, ZabStorageSet* sset) {
    char load_id[16] = {};
    KS_TRY(ZabCS_GetLoadId(s, ag->agid, load_id), "load id");
    std::string object;
    // Each call appends to the same object, so the order of the calls decides the offsets.
    auto block = [&](const std::string& data, ZabDocHandle* h) {
        return AddBlock(object, load_id, sset, data, h);
    };
    static const char* kSenders[] = {"Ada Archer", "Ben Brook", "Mallory"};
    static const char* kSubjects[] = {KELSAMPLE_MAIL_SUBJECT_1, "Cafe prices",
                                      KELSAMPLE_MAIL_SUBJECT_HOSTILE};
    const std::vector<std::string> mails = SampleMails();
    // One row more than there are messages; the last is the compound document.
    std::vector<Row> rows(mails.size() + 1);
    for (size_t i = 0; i < mails.size(); ++i) {
        rows[i].strs = {kSenders[i], kSubjects[i], "EML"};
        rows[i].data = mails[i];
    }
    // The embedded documents are packed first, since the compound document's text quotes their
    // offsets. They get no index row and are found only through that text.
    ZabDocHandle pdf{}, note{};
    if (!block(kelsample::PdfInvoice("INV-50001", "Ada Archer", 99.00), &pdf) ||
        !block("Signed on 2026-01-20.\n", &note))
        return Step(ZABCS_MEMORY, "compress");
    Row& cmp = rows.back();
    cmp.strs = {"Ada Archer", KELSAMPLE_YBDOC_SUBJECT, "CMP"};
    cmp.data = CompoundText(load_id, pdf, note);
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        r.flds.resize(4);
        // One week apart: the three messages and the compound document fall on offsets 0, 7, 14
        // and 21. The span given to StoreAndLoad ends at 7 * (4 - 1) = 21, the day of the last
        // row.
        r.flds[0].i = KELSAMPLE_FIRST_DAY + static_cast<int32_t>(7 * i);
        SetStrings(r, {1, 2, 3});
        if (!block(r.data, &r.hndl)) return Step(ZABCS_MEMORY, "compress");
    }
    std::vector<Row*> loaded;
    for (Row& r : rows) loaded.push_back(&r);
    return StoreAndLoad(s, ag, sset, load_id, object, loaded, KELSAMPLE_FIRST_DAY,
                        KELSAMPLE_FIRST_DAY + static_cast<int32_t>(7 * (rows.size() - 1)));
}

ZabCS AddMailGroup(const KelSampleInfo& info, ZabIconvStartupHandle iconv) {
    Session ses;
    KS_TRY(Open(ses, info, iconv), "handle");
    KS_TRY(LogOn(ses, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, ZABCS_OKAY), "administrator logon");
    ZabServer* s = &ses.s;
    // Starts empty: the sample may have been built by an earlier process, so the ids are looked up
    // by name in the catalog.
    Catalog cat;
    struct Ids {
        static int Sid(void* cb, ZabStorageSet* row) {
            if (std::strcmp(row->name, "SAMPLE") == 0) *static_cast<ZabSid*>(cb) = row->sid;
            return ZABCS_ROW_RELEASE;
        }
        static int Gid(void* cb, ZabGroup* row) {
            Catalog* c = static_cast<Catalog*>(cb);
            if (std::strcmp(row->name, KELSAMPLE_GROUP_EAST) == 0) c->east = row->gid;
            if (std::strcmp(row->name, KELSAMPLE_GROUP_WEST) == 0) c->west = row->gid;
            return ZABCS_ROW_RELEASE;
        }
    };
    void* saved = s->pri_cb;
    // pri_cb changes between the queries because the callbacks expect different things: Sid casts
    // it to a ZabSid, Gid to a Catalog. The handle's former value is put back whether or not the
    // queries work.
    s->pri_cb = &cat.sid;
    ZabCS rc = ZabCS_StorageSetQuery(s, Ids::Sid);
    s->pri_cb = &cat;
    if (rc == ZABCS_OKAY) rc = ZabCS_GroupQuery(s, nullptr, nullptr, 0, 0, Ids::Gid);
    s->pri_cb = saved;
    if (rc != ZABCS_OKAY || cat.sid == 0 || cat.east == 0 || cat.west == 0)
        return Step(rc != ZABCS_OKAY ? rc : ZABCS_NOT_EXIST, "catalog of the sample");
    KS_TRY(AddApplGroup(s, kMailGroup, cat, &cat.agid[0]), kMailGroup.name);
    KS_TRY(AddFolder(s, kMailFolder, cat, &cat.fid[0]), kMailFolder.name);
    GroupHold h;
    KS_TRY(Hold(s, cat.agid[0], h), KELSAMPLE_AG_MAIL);
    return LoadMail(s, h.ag, h.sset);
}

}  // namespace

extern "C" int KelSample_AddMail(const KelSampleInfo* info, ZabIconvStartupHandle iconv) {
    t_failed.clear();
    if (info == nullptr) return Step(ZABCS_FAILED, "sample");
    const std::string d = info->dir;
    // The mail group needs the storage set and the region groups of a finished build with the same
    // stamp; without one the answer is ZABCS_NOT_EXIST.
    if (ReadFile(d + "sample.ok") != KELSAMPLE_STAMP "\n") return Step(ZABCS_NOT_EXIST, "built sample");
    // Already added: a second call changes nothing. KelSample_Build removes this stamp when it
    // rebuilds the archive.
    if (ReadFile(d + "mail.ok") == KELSAMPLE_STAMP "\n") return ZABCS_OKAY;
    ZabIconvStartupHandle own = nullptr;
    if (iconv == nullptr) {
        if (ZabICONV_Startup(&own, nullptr) != ZABICONV_OKAY) return Step(ZABCS_CONVERTER, "converter");
        iconv = own;
    }
    ZabCS rc = AddMailGroup(*info, iconv);
    if (own != nullptr) ZabICONV_Shutdown(own);
    if (rc == ZABCS_OKAY && !WriteFile(d + "mail.ok", KELSAMPLE_STAMP "\n"))
        rc = Step(ZABCS_FAILED, "mail.ok");
    return rc;
}
