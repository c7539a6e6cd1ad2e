// Value checks of an open folder's fields: tables of values with the message and every insert of the
// refusal, the type limits of numbers, the governing folder field, date ranges with their limits in
// the field's format, the today shorthand, the field predicates and the internal date value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../cs/kelcsfol_testutil.h"

namespace {

// Day number ('D': 1 is 1970-01-01) of a calendar date.
int64_t Day(int y, int m, int d) {
    // Noon keeps the division well inside the day. For 2022-01-01 the division gives 18993 whole
    // days, and adding 1 makes 18994; 1970-01-01 gives 0 and so 1.
    struct tm u {};
    u.tm_year = y - 1900;
    u.tm_mon = m - 1;
    u.tm_mday = d;
    u.tm_hour = 12;
    return static_cast<int64_t>(timegm(&u) / 86400) + 1;
}

// Puts the type in front of a number, so an insert with the right value but the wrong type still
// fails: short:10 is not long:10. The type also decides how many bytes are read from pData.
std::string Render(const CsvMsgData& m) {
    char b[600];
    switch (m.Type) {
        case CSV_STRING:
            return static_cast<const char*>(m.pData);
        case CSV_INT:
            std::snprintf(b, sizeof b, "int:%d", *static_cast<const int*>(m.pData));
            break;
        case CSV_LONG:
            std::snprintf(b, sizeof b, "long:%ld", *static_cast<const long*>(m.pData));
            break;
        case CSV_SHORT:
            std::snprintf(b, sizeof b, "short:%d", *static_cast<const int16_t*>(m.pData));
            break;
        case CSV_USHORT:
            std::snprintf(b, sizeof b, "ushort:%u", *static_cast<const uint16_t*>(m.pData));
            break;
        case CSV_BIGINT:
            std::snprintf(b, sizeof b, "big:%lld",
                          static_cast<long long>(*static_cast<const int64_t*>(m.pData)));
            break;
        case CSV_DOUBLE:
            std::snprintf(b, sizeof b, "double:%g", *static_cast<const double*>(m.pData));
            break;
        default:
            return "?";
    }
    return b;
}

// One call and its expected outcome. subs lists the inserts in the order of the message and stays
// empty for accepted values, where Expect does not look at them.
struct Row {
    int field;  // group field number (index check) or query position (criterion check)
    std::string value;
    CsvMsgID msg;
    std::vector<std::string> subs;
};

// Builds an open folder in memory and lets the checks run on it. cf leads through Reserved to
// node, and node to the folder zf and the session record s, which receives the message inserts.
// The index check starts from a group field number and looks for the folder field mapped to it
// through tab; the criterion check starts from a query position in the folder. Both end at the
// group field for the name and at the folder field for limits and formats.
class Valid : public ::testing::Test {
  protected:
    _CommonServerInternalServer* s = nullptr;
    ZabFolder zf{};
    // Fields 0 to 7 pair with the group field of the same number, 8 has none, 9 shares group field
    // 1 with field 1, and 10 is of type G.
    ZabFieldInfo flds[11]{};
    ZabFolAgFld tab[11]{};
    ZabFolAgFld* tabs[1] = {tab};
    ZabApplGroup ag{};
    ZabFieldFixedInfo gf[8]{};
    CsvFolder cf{};
    _CommonServerInternalFolder node{};

    static void SetUpTestSuite() {
        // A fixed zone keeps the expected date texts the same from machine to machine, and tzset
        // makes the new value take effect. The shorthand letters are set here by hand because this
        // suite does not call CsvInit.
        setenv("TZ", "UTC", 1);
        tzset();
        std::strcpy(CharacterForToday, "T");
        std::strcpy(CharacterForDays, "D");
        std::strcpy(CharacterForMonths, "M");
        std::strcpy(CharacterForYears, "Y");
    }

    void Group(int i, const char* name, char type, char qual) {
        std::strcpy(gf[i].db_name, name);
        gf[i].type = static_cast<ZabFieldType>(type);
        gf[i].qual = static_cast<ZabFieldTypeQual>(qual);
    }

    void SetUp() override {
        s = CsNewServerRecord();
        ASSERT_NE(s, nullptr);
        // The fixture owns this buffer: it is allocated here, and TearDown frees it before the
        // record that points to it.
        s->pSavedSubs = static_cast<char*>(std::calloc(1, CSV_SAVED_SUBS_SIZE));
        // Qualifiers D and Z mark the two date fields: rdate holds a day number, bdate a count of
        // seconds. The others are a plain 32-bit, 16-bit and 64-bit integer, a decimal and two
        // strings.
        Group(0, "rdate", 'I', 'D');
        Group(1, "amount", 'I', 'N');
        Group(2, "small", 'N', 'N');
        Group(3, "big", 'B', 'N');
        Group(4, "price", 'D', 'N');
        Group(5, "name", 'S', 'N');
        gf[5].info.str.len = 10;
        Group(6, "note", 'S', 'N');
        gf[6].info.str.len = 10;
        // note has the same length of 10 as name, yet with this bit its limit is 254: the index
        // rows accept 254 characters and refuse 255.
        gf[6].mask = 0x8;
        Group(7, "bdate", 'B', 'Z');
        for (int i = 0; i < 11; ++i) {
            flds[i].id_info.query_order = static_cast<ZabIndex>(i);
            // 0xFFFF stands for no group field; the entry of field 9 is replaced further down.
            tab[i].ag_fld = i < 8 ? static_cast<ZabIndex>(i) : 0xFFFF;
            flds[i].type = i < 8 ? gf[i].type : 'S';
            flds[i].qual = i < 8 ? gf[i].qual : 'N';
        }
        auto& di = flds[0].id_info.info.i;
        // The limits are day numbers. The row with a bare T needs today to lie between these two
        // dates, and the row that adds 100 years needs to pass the upper one.
        di.min = static_cast<int32_t>(Day(2022, 1, 1));
        di.max = static_cast<int32_t>(Day(2030, 12, 31));
        // The two formats differ, so a mix-up fails: criterion values are read and shown in
        // def_fmt, index values and the input of CsvGetInternalDate in dspl_fmt.
        std::strcpy(di.qual.date.def_fmt, "%Y-%m-%d");
        std::strcpy(di.qual.date.dspl_fmt, "%m/%d/%Y");
        di.qual.date.def = 'D';
        flds[1].id_info.info.i.min = 0;
        // A plain number is not held to min and max: 500 is accepted in the index rows. The limits
        // appear as inserts when a text is no valid integer.
        flds[1].id_info.info.i.max = 100;
        flds[2].id_info.info.n.min = -10;
        flds[2].id_info.info.n.max = 10;
        flds[3].id_info.info.b.min = 0;
        flds[3].id_info.info.b.max = 1000;
        // Lowest value, highest value and decimal places; the 2 comes back as the fifth insert and
        // in NumDecPoints.
        flds[4].id_info.info.d = {0.5, 99.5, 2};
        auto& bi = flds[7].id_info.info.b;
        bi.min = 0;
        bi.max = 2000000000;
        std::strcpy(bi.qual.date.def_fmt, "%Y-%m-%d %H:%M:%S");
        std::strcpy(bi.qual.date.dspl_fmt, "%Y-%m-%d %H:%M:%S");
        bi.qual.date.def = 'D';
        // Folder field 9 maps to the same group field as field 1; field 1 comes first and governs.
        tab[9].ag_fld = 1;
        flds[9].type = 'I';
        // Limits unlike those of field 1, so that long:50 and long:60 would give away the wrong
        // field.
        flds[9].id_info.info.i.min = 50;
        flds[9].id_info.info.i.max = 60;
        flds[10].type = 'G';
        std::strcpy(ag.name, "AG1");
        ag.flds_num = 8;
        ag.flds = gf;
        zf.flds_num = 11;
        zf.flds = flds;
        zf.appl_grp_num = 1;
        zf.appl_grps = &ag;
        zf.appl_flds = tabs;
        node.pZabFolder = &zf;
        node.pServerPrimary = s;
        cf.Reserved = &node;
    }
    void TearDown() override {
        std::free(s->pSavedSubs);
        CsFreeServerRecord(s);
    }
    CsvServer* H() { return &s->UserServer; }

    // Compares one result with its row. An accepted value must carry no message; a refusal must
    // point at the session's own MsgSubs, which the session's calls share, so it is checked before
    // another call is made. Only the inserts listed in the row are compared.
    void Expect(const CsvRtn& r, const Row& row) {
        SCOPED_TRACE(row.value.substr(0, 40) + " / " + std::to_string(row.field));
        if (row.msg == CSV_MSG_NO_MESSAGE) {
            EXPECT_EQ(r.RC, CSV_RC_OKAY);
            EXPECT_EQ(r.Msg.ID, CSV_MSG_NO_MESSAGE);
            return;
        }
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
        EXPECT_EQ(r.Msg.ID, row.msg);
        ASSERT_EQ(r.Msg.pMsgData, s->MsgSubs);
        for (size_t i = 0; i < row.subs.size(); ++i) EXPECT_EQ(Render(r.Msg.pMsgData[i]), row.subs[i]) << i;
        // The first three texts sit in the session's substitution buffer at 0, 256 and 512.
        for (size_t i = 0; i < row.subs.size() && i < 3; ++i) {
            if (r.Msg.pMsgData[i].Type == CSV_STRING) {
                EXPECT_EQ(r.Msg.pMsgData[i].pData, s->pSavedSubs + 256 * i);
            }
        }
    }
};

TEST_F(Valid, IndexValues) {
    const std::string d1 = "01/01/2022", d2 = "12/31/2030";
    // The integer rows sit on the edges of each type: 32767 passes for small and 32768 does not.
    // 4294967308 is 2 to the power 32 plus 12 and would turn into a valid 12 if cut to 32 bits.
    // Blanks around a number and an empty value are accepted.
    const std::vector<Row> rows = {
        {1, "12 ", CSV_MSG_NO_MESSAGE, {}},
        {1, "", CSV_MSG_NO_MESSAGE, {}},
        {1, "  -7", CSV_MSG_NO_MESSAGE, {}},
        {1, "500", CSV_MSG_NO_MESSAGE, {}},  // beyond max, inside the type
        {1, "12a", CSV_MSG_INVALID_INTEGER, {"12a", "amount", "long:0", "long:100"}},
        {1, "1.5", CSV_MSG_INVALID_INTEGER, {"1.5", "amount", "long:0", "long:100"}},
        {1, "2147483647", CSV_MSG_NO_MESSAGE, {}},
        {1, "-2147483648", CSV_MSG_NO_MESSAGE, {}},
        {1, "2147483648", CSV_MSG_INVALID_INTEGER, {"2147483648", "amount", "long:0", "long:100"}},
        {1, "-2147483649", CSV_MSG_INVALID_INTEGER, {"-2147483649", "amount", "long:0", "long:100"}},
        {1, "4294967308", CSV_MSG_INVALID_INTEGER, {"4294967308", "amount", "long:0", "long:100"}},
        {2, "32767", CSV_MSG_NO_MESSAGE, {}},
        {2, "-32768", CSV_MSG_NO_MESSAGE, {}},
        {2, "32768", CSV_MSG_INVALID_INTEGER, {"32768", "small", "short:-10", "short:10"}},
        {2, "-32769", CSV_MSG_INVALID_INTEGER, {"-32769", "small", "short:-10", "short:10"}},
        {3, "9223372036854775807", CSV_MSG_NO_MESSAGE, {}},
        {3, "-9223372036854775808", CSV_MSG_NO_MESSAGE, {}},
        {3,
         "9223372036854775808",
         CSV_MSG_INVALID_INTEGER,
         {"9223372036854775808", "big", "big:0", "big:1000"}},
        {3, "x", CSV_MSG_INVALID_INTEGER, {"x", "big", "big:0", "big:1000"}},
        {4, "3.5", CSV_MSG_NO_MESSAGE, {}},
        {4, " 1e3 ", CSV_MSG_NO_MESSAGE, {}},
        {4, "3,5", CSV_MSG_INVALID_DECIMAL, {"3,5", "price", "double:0.5", "double:99.5", "ushort:2"}},
        {5, "0123456789", CSV_MSG_NO_MESSAGE, {}},
        {5, "0123456789x", CSV_MSG_TOO_MANY_VALUE_CHARS, {"0123456789x", "name", "int:10"}},
        {6, std::string(254, 'n'), CSV_MSG_NO_MESSAGE, {}},
        {6, std::string(255, 'n'), CSV_MSG_TOO_MANY_VALUE_CHARS, {std::string(255, 'n'), "note", "int:254"}},
        // Insert texts are cut to fit their 256-byte slots.
        {6, std::string(300, 'n'), CSV_MSG_TOO_MANY_VALUE_CHARS, {std::string(255, 'n'), "note", "int:254"}},
        {0, "01/15/2023", CSV_MSG_NO_MESSAGE, {}},
        {0, "01/15/2099", CSV_MSG_INVALID_DATE, {"01/15/2099", "rdate", d1, d2}},
        {0, "garbage", CSV_MSG_INVALID_DATE, {"garbage", "rdate", d1, d2}},
        {0, "T", CSV_MSG_NO_MESSAGE, {}},
        {0, "T +100 Y", CSV_MSG_INVALID_DATE, {"T +100 Y", "rdate", d1, d2}},
        {7, "2030-01-01 00:00:00", CSV_MSG_NO_MESSAGE, {}},
        // A limit of 0 is shown as the date of value 1.
        {7,
         "2040-01-01 00:00:00",
         CSV_MSG_INVALID_DATE,
         {"2040-01-01 00:00:00", "bdate", "1970-01-01 00:00:01", "2033-05-18 03:33:20"}},
        {99, "anything", CSV_MSG_NO_MESSAGE, {}},
        {0xFFFF, "anything", CSV_MSG_NO_MESSAGE, {}},
        {-1, "anything", CSV_MSG_NO_MESSAGE, {}},
    };
    for (const Row& row : rows) {
        std::string v = row.value;
        CsvRtn r = CsvIsIndexValueValid(H(), &cf, v.data(), row.field);
        Expect(r, row);
        if (row.msg == CSV_MSG_INVALID_DECIMAL) {
            EXPECT_EQ(r.Msg.NumDecPoints, 2);
        }
    }
}

TEST_F(Valid, CriterionValues) {
    const std::string d1 = "2022-01-01", d2 = "2030-12-31";
    // The shorthand works in lower case and without blanks: t-1m is today less one month. A
    // position without a group field, or outside the folder, is accepted unchecked.
    const std::vector<Row> rows = {
        {0, "2023-01-15", CSV_MSG_NO_MESSAGE, {}},
        {0, "2099-01-15", CSV_MSG_INVALID_DATE, {"2099-01-15", "rdate", d1, d2}},
        {0, "t-1m", CSV_MSG_NO_MESSAGE, {}},
        {1, "7", CSV_MSG_NO_MESSAGE, {}},
        // The first folder field that maps to the group field gives the limits.
        {9, "12a", CSV_MSG_INVALID_INTEGER, {"12a", "amount", "long:0", "long:100"}},
        {8, "anything", CSV_MSG_NO_MESSAGE, {}},  // maps to no group field
        {99, "anything", CSV_MSG_NO_MESSAGE, {}},
        {-1, "anything", CSV_MSG_NO_MESSAGE, {}},
    };
    char group[] = "AG1";
    for (const Row& row : rows) {
        std::string v = row.value;
        Expect(CsvIsCritValueValid(H(), &cf, group, v.data(), row.field), row);
    }
    // The named group must belong to the folder, even though position 1 exists; a null name is
    // answered in the same way.
    char other[] = "AG2", value[] = "1";
    CsvRtn r = CsvIsCritValueValid(H(), &cf, other, value, 1);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_NO_APPL_GROUPS);
    r = CsvIsCritValueValid(H(), &cf, nullptr, value, 1);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_NO_APPL_GROUPS);
}

TEST_F(Valid, NoGroupsIsMessage37) {
    // Count and pointers are cleared together, as in a folder with no groups. The marker in out
    // shows that this refusal writes nothing to the caller's buffer.
    zf.appl_grp_num = 0;
    zf.appl_grps = nullptr;
    zf.appl_flds = nullptr;
    char v[] = "1", g[] = "AG1", n[] = "amount", out[32] = "keep";
    EXPECT_EQ(CsvIsIndexValueValid(H(), &cf, v, 1).Msg.ID, CSV_MSG_NO_APPL_GROUPS);
    EXPECT_EQ(CsvIsCritValueValid(H(), &cf, g, v, 1).Msg.ID, CSV_MSG_NO_APPL_GROUPS);
    EXPECT_EQ(CsvGetInternalDate(H(), &cf, g, n, v, out).Msg.ID, CSV_MSG_NO_APPL_GROUPS);
    EXPECT_STREQ(out, "keep");
}

TEST_F(Valid, InternalDate) {
    char g[] = "AG1", rdate[] = "rdate", bdate[] = "bdate", none[] = "nosuch";
    char out[32];
    char v1[] = "01/15/2023";
    CsvRtn r = CsvGetInternalDate(H(), &cf, g, rdate, v1, out);
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    // Day number as text, here 19373.
    EXPECT_EQ(std::string(out), std::to_string(Day(2023, 1, 15)));
    // Out of range: the value is still written, with message 44.
    char v2[] = "01/15/2099";
    r = CsvGetInternalDate(H(), &cf, g, rdate, v2, out);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_DATE);
    EXPECT_EQ(std::string(out), std::to_string(Day(2099, 1, 15)));
    char v3[] = "2030-01-01 00:00:00";
    r = CsvGetInternalDate(H(), &cf, g, bdate, v3, out);
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    EXPECT_STREQ(out, "1893456000");
    // The text stays within the 21 bytes the caller provides.
    flds[7].id_info.info.b.min = INT64_MIN;
    flds[7].id_info.info.b.max = INT64_MAX;
    std::strcpy(flds[7].id_info.info.b.qual.date.dspl_fmt, "%Y");
    char v4[] = "2200";
    // A block of exactly 21 bytes lets a memory checker catch a longer write. The longest 64-bit
    // value, -9223372036854775808, takes 20 characters and the terminating zero.
    char* tight = static_cast<char*>(std::malloc(21));
    r = CsvGetInternalDate(H(), &cf, g, bdate, v4, tight);
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    EXPECT_STREQ(tight, "7258118400");
    std::free(tight);
    std::strcpy(out, "keep");
    // An unknown field name is no error: the result is OKAY and out is left as it was, so the
    // return code alone does not tell whether a date was written.
    r = CsvGetInternalDate(H(), &cf, g, none, v1, out);
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    EXPECT_STREQ(out, "keep");
    char other[] = "AG9";
    EXPECT_EQ(CsvGetInternalDate(H(), &cf, other, rdate, v1, out).Msg.ID, CSV_MSG_NO_APPL_GROUPS);
}

TEST_F(Valid, Predicates) {
    EXPECT_TRUE(CsvIsCritDataTypeDate(&cf, 0));
    EXPECT_TRUE(CsvIsCritDataTypeDate(&cf, 7));
    EXPECT_FALSE(CsvIsCritDataTypeDate(&cf, 1));
    EXPECT_FALSE(CsvIsCritDataTypeDate(&cf, -1));
    EXPECT_FALSE(CsvIsCritDataTypeDate(&cf, 99));
    EXPECT_TRUE(CsvIsCritDataTypeApplGrp(&cf, 10));
    EXPECT_FALSE(CsvIsCritDataTypeApplGrp(&cf, 5));
    EXPECT_FALSE(CsvIsCritDataTypeApplGrp(&cf, 99));
    // Query positions, not field numbers: swap two positions.
    flds[0].id_info.query_order = 1;
    flds[1].id_info.query_order = 0;
    EXPECT_TRUE(CsvIsCritDataTypeDate(&cf, 1));
    EXPECT_FALSE(CsvIsCritDataTypeDate(&cf, 0));

    // Marker values, to see which outputs were written. dq receives the def letter of the field's
    // date settings, sq the qualifier of the field itself.
    char def[61] = "x", dsp[61] = "y", dq = '?', sq = '?';
    EXPECT_EQ(CsvGetCritDefaultAndDisplayFormats(&cf, 0, def, &dq, dsp, &sq), 0);
    EXPECT_STREQ(def, "%Y-%m-%d");
    EXPECT_STREQ(dsp, "%m/%d/%Y");
    EXPECT_EQ(dq, 'D');
    EXPECT_EQ(sq, 'D');
    EXPECT_EQ(CsvGetCritDefaultAndDisplayFormats(&cf, 7, def, nullptr, nullptr, &sq), 0);
    EXPECT_STREQ(def, "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(sq, 'Z');
    std::strcpy(def, "x");
    dq = '?';
    // A string field, a plain integer and two positions outside the folder: -1 is returned, and
    // def and dq keep their markers.
    for (int c : {5, 1, 99, -1}) {
        EXPECT_EQ(CsvGetCritDefaultAndDisplayFormats(&cf, c, def, &dq, dsp, &sq), -1) << c;
        EXPECT_STREQ(def, "x");
        EXPECT_EQ(dq, '?');
    }
}

// The same checks over a folder definition read from a local catalog the test writes.
TEST(ValidCatalog, FolderReadFromALocalCatalog) {
    setenv("TZ", "UTC", 1);
    tzset();
    kel_test::TempDir tmp("kelcsvvalid");
    const std::string root = kelcsfol_test::MakeTree(tmp);
    const int32_t lo = static_cast<int32_t>(Day(2022, 1, 1)), hi = static_cast<int32_t>(Day(2030, 12, 31));
    // Stores group, group permissions, folder, folder fields, folder permissions and at last the
    // map between folder 201 and group 10, which names both. r stops the chain at the first
    // failure, and rc brings that code out to the assertion.
    ZabCS rc = kelcsfol_test::Seed(root, [&](ZabServer* srv) {
        ZabApplGroup ag{};
        ag.agid = 10;
        std::strcpy(ag.name, "Bills");
        std::strcpy(ag.agid_name, "A10");
        ag.db_seg = 'M';
        ag.ann_type = 'N';
        ag.exp_type = 'L';
        ag.type = 1;
        ag.sid = 5;
        ag.seg_rows = 1000;
        ag.obj_size = 1024;
        ZabFieldFixedInfo g[4]{};
        const char* names[] = {"rdate", "amount", "price", "name"};
        const char types[] = {'I', 'I', 'D', 'S'};
        for (int i = 0; i < 4; ++i) {
            std::strcpy(g[i].db_name, names[i]);
            g[i].type = static_cast<ZabFieldType>(types[i]);
            g[i].qual = i == 0 ? 'D' : 'N';
            g[i].info.str.type = 'F';
            g[i].info.str.len = 10;
            g[i].info.str.s_case = 'M';
        }
        ag.flds_num = 4;
        ag.flds = g;
        ZabCS r = ZabDB_ApplGroupAdd(srv, &ag);
        ZabIdApplGroup idi{};
        idi.id_perms = 0x1;
        idi.doc_perms = 0x1;
        if (r == ZABCS_OKAY) r = ZabDB_ApplGroupIdAdd(srv, 10, 0, &idi);
        ZabFolder f{};
        f.fid = 201;
        std::strcpy(f.name, "Bills");
        f.search_type = 1;
        ZabFieldInfo fl[4]{};
        for (int i = 0; i < 4; ++i) {
            std::strcpy(fl[i].name, names[i]);
            fl[i].type = static_cast<ZabFieldType>(types[i]);
            fl[i].qual = g[i].qual;
            fl[i].id_info.query_order = static_cast<ZabIndex>(i);
            fl[i].id_info.ops = 0x1;
            fl[i].id_info.def_op = 0x1;
        }
        fl[0].id_info.info.i.min = lo;
        fl[0].id_info.info.i.max = hi;
        std::strcpy(fl[0].id_info.info.i.qual.date.def_fmt, "%Y-%m-%d");
        std::strcpy(fl[0].id_info.info.i.qual.date.dspl_fmt, "%m/%d/%Y");
        fl[0].id_info.info.i.qual.date.def = 'D';
        fl[1].id_info.info.i.min = 0;
        fl[1].id_info.info.i.max = 100;
        fl[2].id_info.info.d = {0.5, 99.5, 2};
        fl[3].id_info.info.str.wild = 'B';
        f.flds_num = 4;
        f.flds = fl;
        if (r == ZABCS_OKAY) r = ZabDB_FolderAdd(srv, &f);
        if (r == ZABCS_OKAY) r = ZabDB_FolderIdFldsAdd(srv, &f, 0);
        f.id_info.id_perms = 0x1;
        f.id_info.hits = -1;
        if (r == ZABCS_OKAY) r = ZabDB_FolderIdAdd(srv, &f, 0);
        ZabFolAgFld map[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
        if (r == ZABCS_OKAY) r = ZabDB_FolderApplGroupAdd(srv, 10, 201, 0, map, 4);
        return r;
    });
    ASSERT_EQ(rc, ZABCS_OKAY);

    ZabServer srvr;
    kelcsfol_test::LocalHandle(&srvr, root);
    kelcsfol_test::LogOn(&srvr, 7, "IN (7)", 0);
    ZabFolder* zf = nullptr;
    // Hands back a folder that the test must release with ZabCS_FolderFree.
    ASSERT_EQ(ZabCS_FolderGetInfo(&srvr, 201, srvr.sec_id->ids, &zf), ZABCS_OKAY);
    ASSERT_NE(zf, nullptr);
    ASSERT_EQ(zf->flds_num, 4);
    ASSERT_EQ(zf->appl_grp_num, 1);

    _CommonServerInternalServer* s = CsNewServerRecord();
    s->pSavedSubs = static_cast<char*>(std::calloc(1, CSV_SAVED_SUBS_SIZE));
    _CommonServerInternalFolder node{};
    node.pZabFolder = zf;
    CsvFolder cf{};
    cf.Reserved = &node;
    // The fields carry the same limits and formats as in the in-memory suite and expect the same
    // inserts, so a failure here alone points at what was stored or read back.
    const struct {
        int field;
        const char* value;
        CsvMsgID msg;
        std::vector<std::string> subs;
    } rows[] = {
        {0, "01/15/2023", CSV_MSG_NO_MESSAGE, {}},
        {0, "01/15/2099", CSV_MSG_INVALID_DATE, {"01/15/2099", "rdate", "01/01/2022", "12/31/2030"}},
        {1, "500", CSV_MSG_NO_MESSAGE, {}},
        {1, "2147483648", CSV_MSG_INVALID_INTEGER, {"2147483648", "amount", "long:0", "long:100"}},
        {2, "x", CSV_MSG_INVALID_DECIMAL, {"x", "price", "double:0.5", "double:99.5", "ushort:2"}},
        {3, "0123456789x", CSV_MSG_TOO_MANY_VALUE_CHARS, {"0123456789x", "name", "int:10"}},
    };
    for (const auto& row : rows) {
        std::string v = row.value;
        CsvRtn r = CsvIsIndexValueValid(&s->UserServer, &cf, v.data(), row.field);
        EXPECT_EQ(r.Msg.ID, row.msg) << row.value;
        for (size_t i = 0; i < row.subs.size(); ++i)
            EXPECT_EQ(Render(r.Msg.pMsgData[i]), row.subs[i]) << row.value;
    }
    char group[] = "Bills", crit[] = "2099-01-15";
    // The criterion check shows the lower limit in def_fmt, where the index check above gave
    // 01/01/2022 for the same day.
    CsvRtn r = CsvIsCritValueValid(&s->UserServer, &cf, group, crit, 0);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_DATE);
    EXPECT_EQ(Render(r.Msg.pMsgData[2]), "2022-01-01");
    char fmt[61] = "", q = 0;
    EXPECT_EQ(CsvGetCritDefaultAndDisplayFormats(&cf, 0, nullptr, nullptr, fmt, &q), 0);
    EXPECT_STREQ(fmt, "%m/%d/%Y");
    EXPECT_EQ(q, 'D');

    // node and cf only point at the folder and need no release of their own; the handle goes last.
    ZabCS_FolderFree(zf);
    std::free(s->pSavedSubs);
    CsFreeServerRecord(s);
    kelcsfol_test::ReleaseHandle(&srvr);
}

}  // namespace
