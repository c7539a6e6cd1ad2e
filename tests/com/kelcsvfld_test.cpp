// Field descriptions of an open folder, read from a definition built by the test: value texts and
// null markers by type and qualifier, formats, letters, operators, intervals, the group field map,
// the choice between the definition and a permission entry's view, and indexes outside the counts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../src/com/kelcsvp.h"

namespace {

class CsvFields : public ::testing::Test {
  protected:
    void SetUp() override {
        ZabDate_SetInfo(nullptr);
        def_.flds_num = 0;
        node_.pZabFolder = &def_;
        folder_.Reserved = &node_;
    }
    // Makes the definition hold exactly one field of that type and qualifier.
    ZabFieldInfo& One(unsigned char type, unsigned char qual) {
        fields_[0] = ZabFieldInfo{};
        std::strcpy(fields_[0].name, "f0");
        fields_[0].type = type;
        fields_[0].qual = qual;
        def_.flds = fields_;
        def_.flds_num = 1;
        return fields_[0];
    }
    std::string Text(void (*get)(CsvFolder*, CsvFolderPerms*, CsvNum, char*, size_t),
                     CsvFolderPerms* e = nullptr) {
        char buf[256];
        std::memset(buf, 'x', sizeof buf);
        get(&folder_, e, 0, buf, sizeof buf);
        return buf;
    }

    ZabFieldInfo fields_[3]{};
    ZabFolder def_{};
    _CommonServerInternalFolder node_{};
    CsvFolder folder_{};
};

TEST_F(CsvFields, ValueTextsAndNullMarkers) {
    using Get = void (*)(CsvFolder*, CsvFolderPerms*, CsvNum, char*, size_t);
    const Get d1 = CsvGetFolderFieldDefault1, d2 = CsvGetFolderFieldDefault2, mn = CsvGetFolderFieldMinimum,
              mx = CsvGetFolderFieldMaximum;
    // Type N, qualifier D: a day number shown in the entry format; 0 is no value.
    ZabFieldInfo& n = One('N', 'D');
    std::strcpy(n.id_info.info.n.qual.date.def_fmt, "%Y-%m-%d");
    n.id_info.def_value[0].n = 0;
    EXPECT_EQ(Text(d1), "");
    n.id_info.def_value[0].n = 1;
    EXPECT_EQ(Text(d1), "1970-01-01");
    n.id_info.def_value[1].n = -32767;
    EXPECT_EQ(Text(d2), "");
    // Type N without a date: plain numbers, markers at the ends.
    ZabFieldInfo& p = One('N', 0);
    p.id_info.def_value[0].n = -12;
    p.id_info.info.n.min = -32768;
    p.id_info.info.n.max = 32767;
    EXPECT_EQ(Text(d1), "-12");
    EXPECT_EQ(Text(mn), "");
    EXPECT_EQ(Text(mx), "");
    // Type I.
    ZabFieldInfo& i = One('I', 0);
    i.id_info.info.i.min = -2147483647;
    i.id_info.info.i.max = 2147483647;
    EXPECT_EQ(Text(mn), "");
    EXPECT_EQ(Text(mx), "");
    i.id_info.info.i.max = 2147483646;
    EXPECT_EQ(Text(mx), "2147483646");
    i.id_info.def_value[0].i = INT_MIN;
    EXPECT_EQ(Text(d1), "");
    // Type I with qualifier Z: epoch seconds as date and time.
    ZabFieldInfo& z = One('I', 'Z');
    std::strcpy(z.id_info.info.i.qual.date.def_fmt, "%Y-%m-%d %H:%M:%S");
    z.id_info.def_value[0].i = 86400 + 3661;
    EXPECT_EQ(Text(d1), "1970-01-02 01:01:01");
    // Type B: no date formatting, its own markers.
    ZabFieldInfo& b = One('B', 'D');
    b.id_info.def_value[0].b = 5000000000LL;
    b.id_info.info.b.min = LLONG_MIN;
    b.id_info.info.b.max = LLONG_MAX;
    EXPECT_EQ(Text(d1), "5000000000");
    EXPECT_EQ(Text(mn), "");
    EXPECT_EQ(Text(mx), "");
    // Type D: the precision of the field; -1e9 is no first value, 1e9 no second one.
    ZabFieldInfo& d = One('D', 0);
    d.id_info.info.d.right = 2;
    d.id_info.def_value[0].d = 12.5;
    EXPECT_EQ(Text(d1), "12.50");
    d.id_info.def_value[0].d = -1000000000.0;
    EXPECT_EQ(Text(d1), "");
    d.id_info.def_value[1].d = -1000000000.0;
    EXPECT_EQ(Text(d2), "-1000000000.00");
    d.id_info.def_value[1].d = 1000000000.0;
    EXPECT_EQ(Text(d2), "");
    // Strings: the first default for A, C, S and T, the second only for S; no limits.
    char value[] = "Smith";
    for (unsigned char type : {'A', 'C', 'S', 'T'}) {
        SCOPED_TRACE(type);
        ZabFieldInfo& s = One(type, 0);
        s.id_info.def_value[0].str = value;
        s.id_info.def_value[1].str = value;
        EXPECT_EQ(Text(d1), "Smith");
        EXPECT_EQ(Text(d2), type == 'S' ? "Smith" : "");
        EXPECT_EQ(Text(mn), "");
    }
    // Other types have no text.
    One('G', 0);
    EXPECT_EQ(Text(d1), "");
}

TEST_F(CsvFields, TextsRespectTheCallersSize) {
    char value[] = "A rather long default value";
    ZabFieldInfo& s = One('S', 0);
    s.id_info.def_value[0].str = value;
    char small[8];
    std::memset(small, 'x', sizeof small);
    CsvGetFolderFieldDefault1(&folder_, nullptr, 0, small, sizeof small);
    EXPECT_STREQ(small, "A rathe");
    CsvGetFolderFieldDefault1(&folder_, nullptr, 0, nullptr, 10);  // no buffer: nothing happens
}

TEST_F(CsvFields, FormatsLettersOperatorsAndIntervals) {
    struct Case {
        unsigned char type, qual;
        bool formats;
    } cases[] = {{'I', 'C', true}, {'I', 'Z', true},  {'I', 'D', true},  {'I', 'B', false}, {'N', 'D', true},
                 {'N', 'T', true}, {'N', 'C', false}, {'B', 'D', false}, {'S', 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.type)) + static_cast<char>(c.qual));
        ZabFieldInfo& f = One(c.type, c.qual);
        std::strcpy(f.id_info.info.i.qual.date.def_fmt, "%m/%d/%Y");
        std::strcpy(f.id_info.info.i.qual.date.dspl_fmt, "%d.%m.%Y");
        EXPECT_EQ(Text(CsvGetFolderFieldDefFmt), c.formats ? "%m/%d/%Y" : "");
        EXPECT_EQ(Text(CsvGetFolderFieldDsplFmt), c.formats ? "%d.%m.%Y" : "");
    }
    ZabFieldInfo& f = One('I', 'D');
    f.id_info.def_op = 0x001 | 0x400;
    f.id_info.ops = 0xFFFF;
    f.id_info.mask = 0xFF;
    f.id_info.sort_type = 'D';
    f.id_info.info.i.qual.date.def = 'M';
    f.id_info.info.i.qual.date.def_i = -3;
    f.map_type = 4;
    EXPECT_EQ(CsvGetFolderFieldDefOp(&folder_, nullptr, 0), 0x400u);
    EXPECT_EQ(CsvGetFolderFieldOps(&folder_, nullptr, 0), 0xFFFu);
    EXPECT_EQ(CsvGetFolderFieldMask(&folder_, nullptr, 0), 0x1F);
    EXPECT_EQ(CsvGetFolderFieldSortType(&folder_, nullptr, 0), 'D');
    EXPECT_EQ(CsvGetFolderFieldIntervalUnit(&folder_, nullptr, 0), 'M');
    EXPECT_EQ(CsvGetFolderFieldIntervalValue(&folder_, nullptr, 0), -3);
    EXPECT_EQ(CsvGetFolderFieldPrecision(&folder_, nullptr, 0), 0);  // not a decimal field
    EXPECT_EQ(CsvGetFolderFieldType(&folder_, 0), 'I');
    EXPECT_EQ(CsvGetFolderFieldQual(&folder_, 0), 'D');
    EXPECT_EQ(CsvGetFolderFieldMapType(&folder_, 0), 0);  // outside 1 to 3
    f.type = 'X';
    f.qual = 'Q';
    f.id_info.sort_type = 'Z';
    EXPECT_EQ(CsvGetFolderFieldType(&folder_, 0), 0);  // letters outside their sets
    EXPECT_EQ(CsvGetFolderFieldQual(&folder_, 0), 0);
    EXPECT_EQ(CsvGetFolderFieldSortType(&folder_, nullptr, 0), 0);
    const std::pair<ZabSearchType, unsigned char> search[] = {
        {0x41, 'A'}, {0x44, 'D'}, {0x48, 'H'}, {0x4C, 'H'}, {0x45, 'D'}, {0x01, 0}, {0x40, 0}};
    for (auto [bits, letter] : search) {
        def_.search_type = bits;
        EXPECT_EQ(CsvGetFolderSearchType(&folder_), letter) << int(bits);
    }
}

TEST_F(CsvFields, PermissionEntryChoosesTheSource) {
    ZabFieldInfo& f = One('S', 0);
    f.id_info.query_order = 4;
    ZabFieldInfo own = f;
    own.id_info.query_order = 9;
    ZabFolder view{};
    view.flds = &own;
    view.flds_num = 1;
    ZabIdFolder row0{0, 0x10, -1};
    ZabIdFolder row7{7, 0x10, -1};
    _CommonServerInternalFolderPerms e0{}, e7{};
    e0.aCsvFolderPerms.Reserved = &e0;
    e0.pId_Info = &row0;
    e0.pZabFolder = &view;  // id 0 reads the definition even with a view
    e7.aCsvFolderPerms.Reserved = &e7;
    e7.pId_Info = &row7;
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(&folder_, &e0.aCsvFolderPerms, 0), 4);
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(&folder_, &e7.aCsvFolderPerms, 0), 0);  // view not fetched
    EXPECT_EQ(Text(CsvGetFolderFieldDefault1, &e7.aCsvFolderPerms), "");
    e7.pZabFolder = &view;
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(&folder_, &e7.aCsvFolderPerms, 0), 9);
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(&folder_, nullptr, 0), 4);
}

TEST_F(CsvFields, GroupFieldMapAndIndexesOutside) {
    for (int k = 0; k < 2; ++k) {
        fields_[k] = ZabFieldInfo{};
        std::snprintf(fields_[k].name, sizeof fields_[k].name, "field%d", k);
    }
    def_.flds = fields_;
    def_.flds_num = 2;
    ZabFieldFixedInfo gf[2]{};
    std::strcpy(gf[0].db_name, "acct");
    std::strcpy(gf[1].db_name, "rdate");
    ZabApplGroup g{};
    g.flds = gf;
    g.flds_num = 2;
    ZabFolAgFld map[2] = {{1, 0xFFFF}, {0xFFFF, 0xFFFF}};
    ZabFolAgFld* rows[1] = {map};
    def_.appl_grps = &g;
    def_.appl_grp_num = 1;
    def_.appl_flds = rows;
    EXPECT_EQ(CsvFolderApplGrpFieldsMapped(&folder_, 0, 0, 0), 1);
    EXPECT_STREQ(CsvGetFolderFldDBName(&folder_, 0, 0, 0), "rdate");
    EXPECT_EQ(CsvFolderApplGrpFieldsMapped(&folder_, 0, 0, 1), 0);
    EXPECT_EQ(CsvGetFolderFldDBName(&folder_, 0, 1, 0), nullptr);
    map[1].ag_fld = 7;  // beyond the group's fields
    EXPECT_EQ(CsvGetFolderFldDBName(&folder_, 0, 1, 0), nullptr);
    // Each index outside its count reads nothing.
    struct Case {
        CsvNum ag, fld, index;
    } outside[] = {{1, 0, 0}, {-1, 0, 0}, {0, 2, 0}, {0, -1, 0}, {0, 0, 2}};
    for (const Case& c : outside) {
        EXPECT_EQ(CsvFolderApplGrpFieldsMapped(&folder_, c.ag, c.fld, c.index), 0);
        EXPECT_EQ(CsvGetFolderFldDBName(&folder_, c.ag, c.fld, c.index), nullptr);
    }
    EXPECT_EQ(CsvGetNumFolderFields(&folder_), 2);
    EXPECT_STREQ(CsvGetFolderFieldName(&folder_, 1), "field1");
    for (CsvNum num : {CsvNum{2}, CsvNum{-1}}) {
        EXPECT_EQ(CsvGetFolderFieldName(&folder_, num), nullptr);
        EXPECT_EQ(CsvGetFolderFieldDesc(&folder_, num), nullptr);
        EXPECT_EQ(CsvGetFolderFieldType(&folder_, num), 0);
        EXPECT_EQ(CsvGetFolderFieldQueryOrder(&folder_, nullptr, num), 0);
        char buf[16] = "x";
        CsvGetFolderFieldMaximum(&folder_, nullptr, num, buf, sizeof buf);
        EXPECT_STREQ(buf, "");
    }
    EXPECT_EQ(CsvGetNumFolderFields(nullptr), 0);
    node_.pZabFolder = nullptr;  // a folder whose definition was never fetched
    EXPECT_EQ(CsvGetNumFolderFields(&folder_), 0);
    EXPECT_EQ(CsvGetFolderSearchType(&folder_), 0);
}

}  // namespace
