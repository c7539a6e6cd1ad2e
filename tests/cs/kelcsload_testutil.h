// Helpers of the store and load tests: a local server over a catalog with one application group of
// two fields (a day-number segment date and an account), documents of that group, and the tables
// and rows the local database holds afterwards.
#ifndef KELCSLOAD_TESTUTIL_H
#define KELCSLOAD_TESTUTIL_H

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kelcsdoc.h"
#include "kelcsfol_testutil.h"
#include "kelcsget.h"
#include "kelcsload.h"

namespace kelcsload_test {

using namespace kelcsfol_test;

constexpr ZabAgid kAgid = 10;

// The group as the tests pass it: field 0 "rdate" ('I', qualifier 'D', segment date, shown in
// messages), field 1 "acct" ('S' of 8, shown in messages).
struct Group {
    ZabApplGroup ag{};
    ZabFieldFixedInfo flds[2]{};
    explicit Group(char db_seg = 'M', uint32_t seg_rows = 1000, ZabApplGroupLog log = 0, ZabAgid agid = kAgid,
                   const char* name = "Letters", ZabFieldType date_type = 'I') {
        ag.agid = agid;
        std::strncpy(ag.name, name, sizeof ag.name - 1);
        std::snprintf(ag.agid_name, sizeof ag.agid_name, "A%d", static_cast<int>(agid));
        ag.db_seg = db_seg;
        ag.seg_rows = seg_rows;
        ag.ann_type = 'N';
        ag.exp_type = 'D';
        ag.type = 1;
        ag.sid = 0;
        ag.log = log;
        ag.obj_size = 1024;
        std::strcpy(flds[0].db_name, "rdate");
        flds[0].type = date_type;
        flds[0].qual = 'D';
        flds[0].mask = 0x4 | 0x1 | 0x20;
        std::strcpy(flds[1].db_name, "acct");
        flds[1].type = 'S';
        flds[1].info.str.type = 'F';
        flds[1].info.str.len = 8;
        flds[1].info.str.s_case = 'M';
        flds[1].mask = 0x20;
        ag.flds_num = 2;
        ag.flds = flds;
    }
    Group(const Group&) = delete;
};

// Writes g into the catalog with a public row of document rights doc.
inline ZabCS AddGroupRecord(ZabServer* s, Group& g, ZabDataPerms doc = 0x0F) {
    ZabCS rc = ZabDB_ApplGroupAdd(s, &g.ag);
    if (rc != ZABCS_OKAY) return rc;
    ZabIdApplGroup idi{};
    idi.id = 0;
    idi.id_perms = 0x1;
    idi.doc_perms = doc;
    idi.annot_perms = 0x3;
    return ZabDB_ApplGroupIdAdd(s, g.ag.agid, 0, &idi);
}

// A catalog tree with the index directory; returns the root.
inline std::string MakeLoadTree(const kel_test::TempDir& tmp) {
    const std::string root = MakeTree(tmp);
    mkdir((root + "index").c_str(), 0750);
    return root;
}

// Documents of the group: rows with dates first, first + 1, ... and accounts "A<i>", handles
// naming object obj.
struct Docs {
    std::vector<ZabDocList> nodes;
    std::vector<std::unique_ptr<ZabField[]>> values;
    std::vector<std::string> accts;
    std::vector<ZabDocHandle> handles;
    Docs(size_t n, int32_t first, const char* obj = "1AAA") : nodes(n), accts(n), handles(n) {
        for (size_t i = 0; i < n; ++i) {
            accts[i] = "A" + std::to_string(i);
            values.emplace_back(new ZabField[2]{});
            values[i][0].i = first + static_cast<int32_t>(i);
            values[i][1].str = accts[i].data();
            std::strcpy(handles[i].name, obj);
            handles[i].off = static_cast<uint32_t>(i * 10);
            handles[i].len = 10;
            handles[i].annot = 'U';
            handles[i].comp_type = 'N';
            nodes[i].doc.flds = values[i].get();
            nodes[i].doc.handle = &handles[i];
            nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
        }
    }
    ZabDocList* list() { return nodes.empty() ? nullptr : nodes.data(); }
};

// The group's tables as the segment query lists them.
inline std::vector<ZabSegment> Tables(ZabServer* s, ZabAgid agid = kAgid) {
    std::vector<ZabSegment> out;
    s->pri_cb = &out;
    const std::string sql = "AGID = " + std::to_string(agid);
    EXPECT_EQ(ZabCS_SegmentQuery(s, sql.c_str(),
                                 [](void* cb, ZabSegment* seg) {
                                     static_cast<std::vector<ZabSegment>*>(cb)->push_back(*seg);
                                     ZabCS_SegmentFree(seg);
                                     return ZABCS_ROW_KEPT;
                                 }),
              ZABCS_OKAY);
    s->pri_cb = nullptr;
    return out;
}

// A string value without the blanks that pad it to its field's length.
inline std::string Trimmed(const char* value) {
    std::string s = value != nullptr ? value : "";
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The accounts of every row of the group, in search order.
inline std::vector<std::string> Rows(ZabServer* s, ZabApplGroup* ag) {
    std::vector<std::string> out;
    s->pri_cb = &out;
    const ZabCS rc =
        ZabCS_DocQuery(s, ag, nullptr, nullptr, nullptr, nullptr, 0, 'N', 0, [](void* cb, ZabDoc* doc) {
            static_cast<std::vector<std::string>*>(cb)->push_back(Trimmed(doc->flds[1].str));
            return ZABCS_ROW_RELEASE;
        });
    EXPECT_EQ(rc, ZABCS_OKAY);
    s->pri_cb = nullptr;
    return out;
}

}  // namespace kelcsload_test

#endif  // KELCSLOAD_TESTUTIL_H
