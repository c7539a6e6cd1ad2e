// A folder of many fields over many application groups, built the same way by the folder tests and
// the catalog benchmark: every field type with settings, every group with its own fields and a map.
#ifndef KELDBCAT_FOLBUILD_H
#define KELDBCAT_FOLBUILD_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keldbcat.h"

namespace keldbcat_build {

// The field type letters a folder cycles through, with a qualifier each ('D' makes the date keys).
constexpr struct {
    ZabFieldType type;
    ZabFieldTypeQual qual;
} kKinds[] = {{'S', 0}, {'I', 'D'}, {'N', 0}, {'B', 'T'}, {'D', 0}, {'C', 0}, {'A', 0}, {'I', 0}};

// Owns a folder record with nFields fields (settings in id_info) and nGroups groups of nFields
// fields, each group mapping folder field i to group field (i + g) % nFields.
struct FolderSet {
    // The record's flds points into the fields vector and the string defaults point into texts, so
    // neither vector may be resized after construction. A copied FolderSet would still point into
    // the one it was copied from.
    ZabFolder folder{};
    std::vector<ZabFieldInfo> fields;
    std::vector<std::string> texts;  // default texts of string fields
    std::vector<ZabApplGroup> groups;
    std::vector<std::vector<ZabFieldFixedInfo>> groupFields;
    std::vector<std::vector<ZabFolAgFld>> maps;

    FolderSet(ZabFid fid, int nFields, int nGroups, ZabAgid firstAgid) {
        fields.resize(nFields);
        // Two slots for each field, one for each default value. The vector gets its full size
        // before any data() is taken, because a reallocation would move short strings and leave
        // the stored pointers dangling.
        texts.resize(2 * nFields);
        folder.fid = fid;
        std::snprintf(folder.name, sizeof folder.name, "Folder %ld", static_cast<long>(fid));
        std::strcpy(folder.desc, "All the letters of one \"customer\"");
        folder.search_type = 2;
        folder.flds_num = static_cast<ZabIndex>(nFields);
        folder.flds = fields.data();
        folder.id_info.id_perms = 0x10;
        folder.id_info.hits = 500;
        for (int i = 0; i < nFields; ++i) {
            ZabFieldInfo& f = fields[i];
            // The kinds repeat every eight fields: field 9 takes entry 9 % 8 = 1, an 'I' with
            // qualifier 'D', while field 7 is a plain 'I'.
            const auto& k = kKinds[i % (sizeof kKinds / sizeof kKinds[0])];
            std::snprintf(f.name, sizeof f.name, "Field %02d", i);
            std::snprintf(f.desc, sizeof f.desc, "Description of field %d", i);
            f.type = k.type;
            f.qual = k.qual;
            f.map_type = static_cast<ZabFieldMapType>(i % 3);
            ZabFieldIdInfo& s = f.id_info;
            s.query_order = static_cast<ZabIndex>(i);
            // Display order runs against query order. With 8 fields, field 0 gets 7 and field 7
            // gets 0, so a mix-up of the two orders shows.
            s.dspl_order = static_cast<ZabIndex>(nFields - 1 - i);
            // Only the values 0 to 3 occur, so a folder of more than four fields has fields that
            // share a sort order.
            s.sort_order = static_cast<ZabIndex>(i % 4);
            s.sort_type = i % 2 ? 'D' : 'A';
            s.mask = static_cast<ZabFldIdMask>(0x2 | (i & 0x10));
            // The bit 0x1 is set for each field, which keeps def_op among the allowed operators.
            // Fields 0 and 1 both give 0x41, and field 2 gives 0xC1.
            s.ops = static_cast<ZabOps>(0x1 | 0x40 | (i << 6));
            s.def_op = 0x1;
            switch (f.type) {
                case 'S':
                case 'A':
                    texts[2 * i] = "v" + std::to_string(i);
                    // The second default is empty for fields 0, 16, 32 and so on, which are all of
                    // type 'S'. This covers an empty text beside a filled one.
                    texts[2 * i + 1] = i % 16 == 0 ? "" : "w " + std::to_string(i);
                    s.def_value[0].str = texts[2 * i].data();
                    s.def_value[1].str = texts[2 * i + 1].data();
                    s.info.str.wild = 'B';
                    break;
                case 'I':
                    s.def_value[0].i = -i;
                    s.def_value[1].i = 100000 + i;
                    s.info.i.min = -5;
                    s.info.i.max = 2000000000;
                    // Only the 'I' kind with the date qualifier gets formats. Fields 7, 15 and so
                    // on skip this block.
                    if (f.qual == 'D') {
                        std::strcpy(s.info.i.qual.date.dspl_fmt, "%m/%d/%Y");
                        std::strcpy(s.info.i.qual.date.def_fmt, "%Y-%m-%d");
                        s.info.i.qual.date.def = 'D';
                        s.info.i.qual.date.def_i = -30;
                    }
                    break;
                case 'N':
                    // The limits and the second default reach the ends of the 16-bit range.
                    s.def_value[0].n = static_cast<int16_t>(-i);
                    s.def_value[1].n = 32767;
                    s.info.n.min = -32768;
                    s.info.n.max = 32767;
                    break;
                case 'B':
                    // These values need more than 32 bits, so a cut to 32 bits anywhere on the way
                    // would be seen. The shift is done on a positive number and negated
                    // afterwards.
                    s.def_value[0].b = 1LL << 40;
                    s.def_value[1].b = -(1LL << 50) - i;
                    s.info.b.min = -(1LL << 62);
                    s.info.b.max = 1LL << 62;
                    std::strcpy(s.info.b.qual.date.dspl_fmt, "%H:%M:%S");
                    s.info.b.qual.date.def = 'H';
                    s.info.b.qual.date.def_i = 12;
                    break;
                case 'D':
                    // All the doubles here are exact in binary, for example -0.25 * 12 = -3, so
                    // they can be compared for equality after a trip through text.
                    s.def_value[0].d = 1.5;
                    s.def_value[1].d = -0.25 * i;
                    s.info.d.min = -1000.5;
                    s.info.d.max = 99999.125;
                    s.info.d.right = 2;
                    break;
                default:
                    break;
            }
        }
        groups.resize(nGroups);
        groupFields.resize(nGroups);
        maps.resize(nGroups);
        for (int g = 0; g < nGroups; ++g) {
            ZabApplGroup& ag = groups[g];
            ag.agid = firstAgid + g;
            std::string name = "Group " + std::to_string(g);
            // The copy stops one byte short of the array, and the zeroed record supplies the
            // terminator.
            std::strncpy(ag.name, name.c_str(), sizeof ag.name - 1);
            ag.agid_name[0] = 'A';
            // Group 0 becomes "AAA" and group 1 "ABA". The letter wraps after 26 groups, so the
            // names are distinct only up to that count.
            ag.agid_name[1] = static_cast<char>('A' + g % 26);
            ag.agid_name[2] = 'A';
            ag.db_seg = 'M';
            ag.ann_type = 'N';
            ag.exp_type = 'L';
            ag.type = 1;
            ag.sid = 5;
            ag.seg_rows = 10000000;
            ag.obj_size = 10240;
            groupFields[g].resize(nFields);
            for (int i = 0; i < nFields; ++i) {
                ZabFieldFixedInfo& f = groupFields[g][i];
                // Group and field number both go into the name, as in "g2f5", so no two groups
                // share a field name.
                std::string dbName = "g" + std::to_string(g) + "f" + std::to_string(i);
                std::strncpy(f.db_name, dbName.c_str(), sizeof f.db_name - 1);
                f.type = i % 2 ? 'I' : 'S';
                f.qual = 0;
                f.info.str.type = 'F';
                f.info.str.len = static_cast<uint16_t>(10 + i);
                f.info.str.s_case = 'M';
                f.mask = static_cast<ZabFldMask>(i == 0 ? 0x8 : 0);
            }
            ag.flds_num = static_cast<ZabIndex>(nFields);
            ag.flds = groupFields[g].data();
            maps[g].resize(nFields);
            for (int i = 0; i < nFields; ++i) {
                // With 8 fields, group 3 maps folder field 6 to (6 + 3) % 8 = 1. The last field of
                // group 0 is the exception and gets 0xFFFF in place of an index.
                maps[g][i].ag_fld =
                    static_cast<ZabIndex>(i == nFields - 1 && g == 0 ? 0xFFFF : (i + g) % nFields);
                maps[g][i].ag_fld2 = static_cast<ZabIndex>(g);
            }
        }
    }

    // Writes the groups, the folder, the public settings and the maps: 0 or the first failure.
    ZabCS Store(ZabServer* srvr) {
        // Groups and folder are written before the maps that carry their ids. A failure returns at
        // once and undoes nothing, so earlier records stay in the catalog.
        for (ZabApplGroup& ag : groups)
            if (ZabCS rc = ZabDB_ApplGroupAdd(srvr, &ag); rc != ZABCS_OKAY) return rc;
        if (ZabCS rc = ZabDB_FolderAdd(srvr, &folder); rc != ZABCS_OKAY) return rc;
        if (ZabCS rc = ZabDB_FolderIdAdd(srvr, &folder, 0); rc != ZABCS_OKAY) return rc;
        if (ZabCS rc = ZabDB_FolderIdFldsAdd(srvr, &folder, 0); rc != ZABCS_OKAY) return rc;
        for (size_t g = 0; g < groups.size(); ++g) {
            ZabCS rc = ZabDB_FolderApplGroupAdd(srvr, groups[g].agid, folder.fid, 0, maps[g].data(),
                                                folder.flds_num);
            if (rc != ZABCS_OKAY) return rc;
        }
        return ZABCS_OKAY;
    }
};

}  // namespace keldbcat_build

#endif
