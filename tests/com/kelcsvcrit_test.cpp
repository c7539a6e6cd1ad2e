// The criteria model built from folder definitions made in the test: orders and their ties, the
// 32-criterion cut, kinds and choices, operators, widths and hints by type, column positions, and
// the getters, including numbers outside the model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"

namespace {

// A definition held by the test: fields, groups, their fields and the field maps.
struct Def {
    std::vector<ZabFieldInfo> flds;
    std::vector<ZabApplGroup> groups;
    std::vector<std::vector<ZabFieldFixedInfo>> gflds;
    std::vector<std::vector<ZabFolAgFld>> maps;
    std::vector<ZabFolAgFld*> mapRows;
    ZabFolder z{};

    // Room for every field and group a test adds: references handed out stay valid.
    Def() {
        flds.reserve(64);
        groups.reserve(8);
        gflds.reserve(8);
        maps.reserve(8);
    }
    ZabFieldInfo& Add(const char* name, char type, char qual = 0) {
        ZabFieldInfo f{};
        std::snprintf(f.name, sizeof f.name, "%s", name);
        std::snprintf(f.desc, sizeof f.desc, "about %s", name);
        f.type = static_cast<ZabFieldType>(type);
        f.qual = static_cast<ZabFieldTypeQual>(qual);
        f.map_type = 1;
        f.id_info.ops = CSV_OP_EQUAL | CSV_OP_BETWEEN | CSV_OP_LIKE;
        f.id_info.def_op = CSV_OP_EQUAL;
        flds.push_back(f);
        return flds.back();
    }
    void Group(const char* name) {
        ZabApplGroup g{};
        std::snprintf(g.name, sizeof g.name, "%s", name);
        groups.push_back(g);
        gflds.emplace_back();
        maps.emplace_back();
    }
    // Maps folder field c to a new field of the last group.
    ZabFieldFixedInfo& Map(size_t c, char type) {
        ZabFieldFixedInfo gf{};
        gf.type = static_cast<ZabFieldType>(type);
        gflds.back().push_back(gf);
        auto& m = maps.back();
        if (m.size() < flds.size()) m.resize(flds.size(), ZabFolAgFld{0xFFFF, 0xFFFF});
        m[c].ag_fld = static_cast<ZabIndex>(gflds.back().size() - 1);
        return gflds.back().back();
    }
    ZabFolder* Done() {
        z = ZabFolder{};
        std::snprintf(z.name, sizeof z.name, "Test");
        z.flds_num = static_cast<ZabIndex>(flds.size());
        z.flds = flds.data();
        z.appl_grp_num = static_cast<ZabIndex>(groups.size());
        z.appl_grps = groups.data();
        mapRows.clear();
        for (size_t g = 0; g < groups.size(); ++g) {
            maps[g].resize(flds.size(), ZabFolAgFld{0xFFFF, 0xFFFF});
            groups[g].flds_num = static_cast<ZabIndex>(gflds[g].size());
            groups[g].flds = gflds[g].data();
            mapRows.push_back(maps[g].data());
        }
        z.appl_flds = groups.empty() ? nullptr : mapRows.data();
        return &z;
    }
};

class CsvCrit_ : public ::testing::Test {
  protected:
    void SetUp() override {
        s_ = CsNewServerRecord();
        ASSERT_NE(s_, nullptr);
        s_->LoggedOn = TRUE;
    }
    void TearDown() override {
        CsFreeCritModel(&node_);
        CsFreeServerRecord(s_);
    }
    CsvFolder* Build(Def& d) {
        CsFreeCritModel(&node_);
        node_ = _CommonServerInternalFolder{};
        node_.pZabFolder = d.Done();
        node_.pServerPrimary = s_;
        node_.pCsvFolder = static_cast<CsvFolder*>(std::calloc(1, sizeof(CsvFolder)));
        node_.pCsvFolder->Reserved = &node_;
        CsvRtn r = CsBuildCritModel(s_, &node_);
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        return node_.pCsvFolder;
    }
    static std::vector<CsvNum> Q(const CsvFolder* f) {
        return {f->QueryOrder, f->QueryOrder + f->NumQueryCrit};
    }
    static std::vector<CsvNum> D(const CsvFolder* f) {
        return {f->DisplayOrder, f->DisplayOrder + f->NumDisplayCrit};
    }
    _CommonServerInternalServer* s_ = nullptr;
    _CommonServerInternalFolder node_{};
};

// A string field every group maps, with its query and display orders.
ZabFieldInfo& Str(Def& d, const char* name, ZabIndex q, ZabIndex disp, uint16_t len) {
    ZabFieldInfo& f = d.Add(name, 'S');
    f.id_info.query_order = q;
    f.id_info.dspl_order = disp;
    d.Map(d.flds.size() - 1, 'S').info.str.len = len;
    return f;
}

TEST_F(CsvCrit_, FortyFieldsGiveThirtyTwoCriteriaAndOrdersOverThemOnly) {
    Def d;
    d.Group("G1");
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%d", i);
        // Fields 32 to 39 come first by every order: a model over all fields would pick them.
        const ZabIndex key = static_cast<ZabIndex>(i >= 32 ? 1 : 10 + i);
        ZabFieldInfo& f = Str(d, name, key, key, 4);
        f.id_info.sort_order = key;
        f.id_info.sort_type = i % 2 == 0 ? 'A' : 'D';
    }
    CsvFolder* f = Build(d);
    EXPECT_EQ(f->NumCrit, 32);
    ASSERT_EQ(f->NumQueryCrit, 32);
    ASSERT_EQ(f->NumDisplayCrit, 32);
    ASSERT_EQ(f->NumSortCrit, 32);
    for (CsvNum i = 0; i < 32; ++i) {
        EXPECT_EQ(f->QueryOrder[i], i);
        EXPECT_EQ(f->DisplayOrder[i], i);
        EXPECT_EQ(f->SortOrder[i].CritNum, i);
        EXPECT_EQ(f->SortOrder[i].Ascending, i % 2 == 0 ? TRUE : FALSE);
    }
}

TEST_F(CsvCrit_, OrdersKeepFieldOrderOnTiesAndDropWhatCannotBeEntered) {
    Def d;
    d.Group("G1");
    Str(d, "B", 2, 1, 5);
    Str(d, "A", 1, 0, 5);
    Str(d, "Same", 2, 1, 5);
    Str(d, "Hidden", 0, 3, 5);
    // A numeric field no group maps: entry width 0, off the form and off the columns.
    ZabFieldInfo& n = d.Add("Unmapped", 'I');
    n.id_info.query_order = 3;
    n.id_info.dspl_order = 2;
    n.id_info.info.i.min = -5;
    n.id_info.info.i.max = 100;
    d.flds[0].id_info.sort_order = 2;
    d.flds[2].id_info.sort_order = 1;
    d.flds[2].id_info.sort_type = 'A';
    CsvFolder* f = Build(d);
    EXPECT_EQ(Q(f), (std::vector<CsvNum>{1, 0, 2}));
    EXPECT_EQ(D(f), (std::vector<CsvNum>{0, 2, 3}));
    ASSERT_EQ(f->NumSortCrit, 2);
    EXPECT_EQ(f->SortOrder[0].CritNum, 2);
    EXPECT_TRUE(f->SortOrder[0].Ascending);
    EXPECT_EQ(f->SortOrder[1].CritNum, 0);
    EXPECT_FALSE(f->SortOrder[1].Ascending);
    EXPECT_EQ(f->Crit[4].MaxEntryChars, 0);
    EXPECT_TRUE(f->Crit[4].PropFont.DigitsOnly);
}

TEST_F(CsvCrit_, KindsChoicesAndOperators) {
    Def d;
    d.Add("Note", 'A').id_info.query_order = 1;
    d.Add("Colour", 'C').id_info.query_order = 2;
    d.Add("Group", 'G').id_info.query_order = 3;
    d.Add("Text", 'T').id_info.query_order = 4;
    ZabFieldInfo& region = d.Add("Region", 'S');
    region.id_info.query_order = 5;
    ZabFieldInfo& dept = d.Add("Dept", 'S');
    dept.id_info.query_order = 6;
    dept.id_info.mask = 0x10 | 0x4;
    // Group Alpha's aliases, then Beta's: "East" is in both and listed once.
    static char iE[] = "E", iW[] = "W", iN[] = "N", xE[] = "East", xW[] = "West", xN[] = "North";
    static ZabField aInt[] = {{.str = iE}, {.str = iW}}, aExt[] = {{.str = xE}, {.str = xW}};
    static ZabField bInt[] = {{.str = iN}, {.str = iE}}, bExt[] = {{.str = xN}, {.str = xE}};
    static ZabField dInt[] = {{.str = iN}, {.str = nullptr}};
    auto alias = [](ZabFieldFixedInfo& g, ZabField* in, ZabField* ex) {
        g.alias_num = 2;
        g.internal = in;
        g.external = ex;
    };
    // Alpha maps Region and Dept, Beta only Region.
    d.Group("Alpha");
    alias(d.Map(4, 'S'), aInt, aExt);
    alias(d.Map(5, 'S'), dInt, dInt);
    d.Group("Beta");
    alias(d.Map(4, 'S'), bInt, bExt);
    CsvFolder* f = Build(d);
    const char kinds[] = {'A', 'Z', 'C', 'T', 'C', 'C'};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(f->Crit[c].Type, kinds[c]) << c;
    auto choices = [](const CsvCrit& c) {
        std::vector<std::string> v;
        for (CsvNum i = 0; i < c.NumChoices; ++i) v.push_back(c.ppChoices[i]);
        return v;
    };
    EXPECT_EQ(choices(f->Crit[2]), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(f->Crit[2].ppChoices[0], node_.pZabFolder->appl_grps[0].name);  // not copied
    EXPECT_EQ(choices(f->Crit[4]), (std::vector<std::string>{"East", "West", "North"}));
    EXPECT_EQ(choices(f->Crit[5]), (std::vector<std::string>{"N", ""}));  // internal texts
    EXPECT_TRUE(f->Crit[5].FixedDefault);
    EXPECT_FALSE(f->Crit[4].FixedDefault);
    for (int c : {1, 2, 4, 5}) {
        EXPECT_EQ(f->Crit[c].PermittedSearchOperators, CSV_OP_EQUAL) << c;
        EXPECT_EQ(f->Crit[c].DefSearchOperator, CSV_OP_EQUAL) << c;
        EXPECT_EQ(f->Crit[c].NumPermittedSearchOperators, 1) << c;
    }
    EXPECT_EQ(f->Crit[0].PermittedSearchOperators, CSV_OP_EQUAL | CSV_OP_BETWEEN | CSV_OP_LIKE);
    EXPECT_EQ(f->Crit[0].NumPermittedSearchOperators, 3);
    // Widths: choice kinds by the longest choice, note and text kinds 254.
    EXPECT_EQ(f->Crit[4].MaxEntryChars, 5);
    EXPECT_EQ(f->Crit[4].MaxDisplayChars, 5);
    EXPECT_EQ(f->Crit[2].MaxEntryChars, 5);
    for (int c : {0, 1, 3}) {
        EXPECT_EQ(f->Crit[c].MaxEntryChars, 254) << c;
        EXPECT_EQ(f->Crit[c].MaxDisplayChars, 0) << c;
    }
    EXPECT_TRUE(CsvShowSearchStringShouldBeEnabled(f));  // the text criterion
}

TEST_F(CsvCrit_, WidthsHintsAndColumnPositions) {
    Def d;
    // Right-aligned number, name shorter than the width: title at p + u, value ends at p + w - 1.
    ZabFieldInfo& amt = d.Add("Amt", 'D');
    amt.id_info.dspl_order = 1;
    amt.id_info.info.d = {-5.0, 123456.5, 2};  // "123456.50": 9 wide
    ZabFieldInfo& big = d.Add("A long column title", 'B');
    big.id_info.dspl_order = 2;
    big.id_info.info.b.min = -1000;
    big.id_info.info.b.max = 99;  // "-1000": 5 wide, name 19
    ZabFieldInfo& day = d.Add("Day", 'I', 'D');
    day.id_info.dspl_order = 3;
    std::snprintf(day.id_info.info.i.qual.date.dspl_fmt, 61, "%%Y-%%m-%%d");
    ZabFieldInfo& nm = d.Add("Name", 'S');
    nm.id_info.dspl_order = 4;
    ZabFieldInfo& sm = d.Add("Small", 'N');
    sm.id_info.dspl_order = 5;
    sm.id_info.info.n.min = -32768;
    sm.id_info.info.n.max = 7;
    // G1 maps all; "Name" is fixed 12 there and variable 20 in G2.
    d.Group("G1");
    for (size_t c : {0, 1, 2, 4}) d.Map(c, d.flds[c].type);
    d.Map(3, 'S').info.str = {'F', 12, 'M'};
    d.Group("G2");
    d.Map(3, 'S').info.str = {'V', 20, 'M'};
    CsvFolder* f = Build(d);
    const struct {
        CsvNum entry, disp, title, value;
        bool right, digits, dec;
    } want[] = {
        // p = 0: t 3, w 9, d 6, u 3; next p = 12.
        {9, 9, 3, 8, true, false, true},
        // p = 12: t 19 > w 5, d 14, h 7: value at p + h, then its last column; next p = 34.
        {5, 5, 12, 19 + 4, true, true, false},
        // p = 34: a date, 10 wide, left-aligned; centred since 1994-05-01 is 10 wide too.
        {254, 10, 34 + 3, 34, false, true, false},
        // p = 47: string 20 wide from the wider group; variable length: not centred.
        {20, 20, 47, 47, false, false, false},
        // p = 70: "-32768" 6 wide, name 5: d 1, u 1.
        {6, 6, 71, 75, true, true, false},
    };
    for (int c = 0; c < 5; ++c) {
        const CsvCrit& k = f->Crit[c];
        EXPECT_EQ(k.MaxEntryChars, want[c].entry) << c;
        EXPECT_EQ(k.MaxDisplayChars, want[c].disp) << c;
        EXPECT_EQ(k.MonoFont.TitleStart, want[c].title) << c;
        EXPECT_EQ(k.MonoFont.ValueStartOrEnd, want[c].value) << c;
        EXPECT_EQ(k.RightAlignedValue != 0, want[c].right) << c;
        EXPECT_EQ(k.PropFont.DigitsOnly != 0, want[c].digits) << c;
        EXPECT_EQ(k.PropFont.DigitsAndDecPointOnly != 0, want[c].dec) << c;
    }
}

TEST_F(CsvCrit_, DateWidthWhenTheSamplesCannotBeFormatted) {
    Def d;
    ZabFieldInfo& day = d.Add("When", 'I', 'D');
    day.id_info.dspl_order = 1;
    // A format that the formatter refuses: width 8.
    std::snprintf(day.id_info.info.i.qual.date.dspl_fmt, 61, "%%Q%%Q");
    d.Group("G1");
    d.Map(0, 'I');
    CsvFolder* f = Build(d);
    EXPECT_EQ(f->Crit[0].MaxEntryChars, 254);
    const CsvNum w = f->Crit[0].MaxDisplayChars;
    char buf[ZABDATE_STRING_SIZE];
    if (ZabDate_DateToString(buf, 8309, "%Q%Q", 'D') == nullptr)
        EXPECT_EQ(w, 8);
    else
        EXPECT_EQ(w, static_cast<CsvNum>(std::strlen(buf)));
}

TEST_F(CsvCrit_, GettersAndNumbersOutsideTheModel) {
    Def d;
    ZabFieldInfo& day = d.Add("Day", 'I', 'D');
    day.id_info.query_order = 1;
    day.id_info.mask = 0x2;
    day.id_info.def_op = CSV_OP_BETWEEN;
    ZabFieldDateInfo& di = day.id_info.info.i.qual.date;
    std::snprintf(di.def_fmt, sizeof di.def_fmt, "%%Y-%%m-%%d");
    std::snprintf(di.dspl_fmt, sizeof di.dspl_fmt, "%%Y-%%m-%%d");
    di.def = 'D';
    di.def_i = 0;
    day.id_info.def_value[0].i = 8309;
    day.id_info.def_value[1].i = 9131;
    ZabFieldInfo& name = d.Add("Name", 'S');
    name.id_info.query_order = 2;
    name.id_info.mask = 0x2;
    static char dflt[] = "Smith";
    name.id_info.def_value[0].str = dflt;
    d.Group("G1");
    d.Map(0, 'I');
    d.Map(1, 'S').info.str.len = 10;
    CsvFolder* f = Build(d);
    CsvServer* h = &s_->UserServer;

    EXPECT_STREQ(CsvGetCritName(f, 1), "Name");
    EXPECT_STREQ(CsvGetCritDescription(f, 1), "about Name");
    EXPECT_EQ(CsvGetCritName(f, 1), node_.pZabFolder->flds[1].name);
    EXPECT_STREQ(CsvGetCritDefaultValue(h, f, 0, 0), "1992-09-30");
    EXPECT_STREQ(CsvGetCritDefaultValue(h, f, 0, 1), "1994-12-31");
    EXPECT_STREQ(CsvGetCritDefaultValue(h, f, 1, 0), "Smith");
    // Value 1 of a criterion whose default operator is equal.
    EXPECT_STREQ(CsvGetCritDefaultValue(h, f, 1, 1), "");
    for (CsvNum bad : {-1, 2, 32, 1000}) {
        EXPECT_STREQ(CsvGetCritName(f, bad), "") << bad;
        EXPECT_STREQ(CsvGetCritDescription(f, bad), "") << bad;
        EXPECT_STREQ(CsvGetCritDefaultValue(h, f, bad, 0), "") << bad;
    }
    EXPECT_STREQ(CsvGetCritDefaultValue(h, f, 0, 2), "");
    EXPECT_STREQ(CsvGetCritDefaultValue(h, f, 0, -1), "");

    node_.pZabFolder->flds[0].id_info.info.i.qual.date.def_i = 10;
    char end[ZABDATE_STRING_SIZE];
    CsvBool swap = TRUE;
    char start[] = "1992-09-30";
    ASSERT_EQ(CsvGetBetweenEndingText(f, 0, start, end, &swap), end);
    EXPECT_STREQ(end, "1992-10-10");
    EXPECT_FALSE(swap);
    // A count back in time sets the swap flag.
    node_.pZabFolder->flds[0].id_info.info.i.qual.date.def_i = -1;
    node_.pZabFolder->flds[0].id_info.info.i.qual.date.def = 'M';
    ASSERT_NE(CsvGetBetweenEndingText(f, 0, start, end, &swap), nullptr);
    EXPECT_STREQ(end, "1992-08-30");
    EXPECT_TRUE(swap);
    // Count 0: the second default value is the end.
    node_.pZabFolder->flds[0].id_info.info.i.qual.date.def_i = 0;
    ASSERT_NE(CsvGetBetweenEndingText(f, 0, start, end, nullptr), nullptr);
    EXPECT_STREQ(end, "1994-12-31");
    // A text that spans a month is no single day; a non-date criterion, an empty start, a number
    // outside the model: nothing.
    std::snprintf(di.def_fmt, sizeof di.def_fmt, "%%Y-%%m");
    node_.pZabFolder->flds[0].id_info.info.i.qual.date = di;
    char month[] = "1992-09";
    swap = TRUE;
    EXPECT_STREQ(CsvGetBetweenEndingText(f, 0, month, end, &swap), "");
    EXPECT_FALSE(swap);
    EXPECT_STREQ(CsvGetBetweenEndingText(f, 1, start, end, &swap), "");
    char empty[] = "";
    EXPECT_STREQ(CsvGetBetweenEndingText(f, 0, empty, end, &swap), "");
    EXPECT_EQ(CsvGetBetweenEndingText(f, 40, start, end, &swap), nullptr);
    EXPECT_STREQ(end, "");

    EXPECT_FALSE(CsvShowSearchStringShouldBeEnabled(f));
    node_.pZabFolder->flds[1].map_type = 2;
    EXPECT_TRUE(CsvShowSearchStringShouldBeEnabled(f));

    node_.pZabFolder->search_type = 0x10 | 0x1;
    EXPECT_TRUE(CsvDocLocationShouldBeShown(f));
    const CsvBool keep = HitListLocationSupported;
    HitListLocationSupported = FALSE;
    EXPECT_EQ(CsvUseLocation(node_.pZabFolder), 0x1);
    HitListLocationSupported = TRUE;
    EXPECT_EQ(CsvUseLocation(node_.pZabFolder), 0x11);
    HitListLocationSupported = keep;
}

// A session of the list whose server is not reached: its segment queries fail. The folder entry
// holds a definition already, so an open goes straight to the build.
class CsvOpenLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        ASSERT_TRUE(CsvInit(&i));
        s_ = CsNewServerRecord();
        ASSERT_NE(s_, nullptr);
        s_->LoggedOn = TRUE;
        CsAppendSession(s_);
        node_ =
            static_cast<_CommonServerInternalFolder*>(std::calloc(1, sizeof(_CommonServerInternalFolder)));
        node_->pServerPrimary = s_;
        node_->pZabFolderOrig = static_cast<ZabFolder*>(std::calloc(1, sizeof(ZabFolder)));
        std::strcpy(node_->pZabFolderOrig->name, "Segments");
        s_->pFolderFirst = s_->pFolderLast = node_;
        s_->NumFolders = 1;
        node_->pZabFolder = Definition();
    }
    void TearDown() override {
        CsFreeFolderHoldings(node_);
        ZabCS_FolderFree(node_->pZabFolderOrig);
        std::free(node_);
        for (auto* o = s_->pOpenFolderFirst; o != nullptr;) {
            auto* next = o->pNext;
            std::free(o);
            o = next;
        }
        // Out of the session list again before the end logs everyone off.
        pSrvFirst = pSrvLast = nullptr;
        CsFreeServerRecord(s_);
        CsvTerm();
    }
    // A heap definition (the close frees it): one segment field over one group.
    static ZabFolder* Definition() {
        auto* z = static_cast<ZabFolder*>(std::calloc(1, sizeof(ZabFolder)));
        std::strcpy(z->name, "Segments");
        z->flds_num = 1;
        z->flds = static_cast<ZabFieldInfo*>(std::calloc(1, sizeof(ZabFieldInfo)));
        std::strcpy(z->flds[0].name, "Segment");
        z->flds[0].type = 'R';
        z->flds[0].id_info.query_order = 1;
        z->appl_grp_num = 1;
        z->appl_grps = static_cast<ZabApplGroup*>(std::calloc(1, sizeof(ZabApplGroup)));
        std::strcpy(z->appl_grps[0].name, "G1");
        z->appl_flds = static_cast<ZabFolAgFld**>(std::calloc(1, sizeof(ZabFolAgFld*)));
        z->appl_flds[0] = static_cast<ZabFolAgFld*>(std::calloc(1, sizeof(ZabFolAgFld)));
        z->appl_flds[0][0] = ZabFolAgFld{0xFFFF, 0xFFFF};
        return z;
    }
    _CommonServerInternalServer* s_ = nullptr;
    _CommonServerInternalFolder* node_ = nullptr;
};

TEST_F(CsvOpenLocal, AFailedSegmentQueryLeavesNoModelAndTheDefinitionStays) {
    CsvServer* h = &s_->UserServer;
    CsvFolder* f = reinterpret_cast<CsvFolder*>(0x1);
    ZabFolder* def = node_->pZabFolder;
    CsvRtn r = CsvOpenFolder(h, const_cast<char*>("Segments"), &f);
    EXPECT_NE(r.RC, CSV_RC_OKAY);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(node_->pCsvFolder, nullptr);
    EXPECT_EQ(node_->pHitInfoFirst, nullptr);
    EXPECT_EQ(node_->NumHitInfos, 0);
    EXPECT_EQ(node_->pZabFolder, def);
    EXPECT_FALSE(node_->Open);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 0);
    EXPECT_EQ(s_->NumSegments, 0);

    // The next open builds again: with the segment field made a note field it succeeds.
    def->flds[0].type = 'A';
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>("Segments"), &f).RC, CSV_RC_OKAY);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Crit[0].Type, 'A');
    EXPECT_EQ(CsvGetNumOpenFolders(h), 1);
    EXPECT_NE(node_->pHitInfoFirst, nullptr);
}

// Documents of other folders point into the session's user views: a close with free memory keeps
// them while any document is open, and frees them when none is.
TEST_F(CsvOpenLocal, CloseWithFreeMemoryKeepsUserViewsWhileADocumentIsOpen) {
    CsvServer* h = &s_->UserServer;
    node_->pZabFolder->flds[0].type = 'A';
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>("Segments"), &f).RC, CSV_RC_OKAY);
    auto* view =
        static_cast<_CommonServerInternalUserView*>(std::calloc(1, sizeof(_CommonServerInternalUserView)));
    s_->pUserViewFirst = s_->pUserViewLast = view;
    s_->NumUserViews = 1;
    _CommonServerInternalDoc other{};
    s_->pDocFirst = s_->pDocLast = &other;
    CsvCloseFolder(h, f, TRUE);
    EXPECT_EQ(node_->pCsvFolder, nullptr);
    EXPECT_EQ(node_->pZabFolder, nullptr);
    EXPECT_EQ(s_->pUserViewFirst, view);
    EXPECT_EQ(s_->NumUserViews, 1);

    s_->pDocFirst = s_->pDocLast = nullptr;
    node_->pZabFolder = Definition();
    node_->pZabFolder->flds[0].type = 'A';
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>("Segments"), &f).RC, CSV_RC_OKAY);
    CsvCloseFolder(h, f, TRUE);
    EXPECT_EQ(s_->pUserViewFirst, nullptr);
    EXPECT_EQ(s_->NumUserViews, 0);
}

}  // namespace
