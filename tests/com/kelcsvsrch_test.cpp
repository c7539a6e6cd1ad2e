// Folder searches of the sample archive's customer folder, each case local ('L') and through the
// archive server program on 127.0.0.1 ('T'), which must find the same hits: the WHERE texts of the
// typical searches word for word; every group's hits against SQLite (case-sensitive LIKE) over the
// same rows with the generated condition; the refusals of the value checks; the hits limit, a cancel
// from another thread, the latest word; identical texts under a locale whose decimal point is a
// comma; and the search with a caller's condition held within a fixed default.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsget.h"

namespace {

using kelsample_test::Sample;

// Starts the server program on the first call and keeps that one instance for the whole test run.
// It is given the sample archive's root directory, so the sample has to be built first. Port 0
// leaves the choice of a free port to the system, so callers read the real number from port().
kelsrvd_test::Daemon& Daemon() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

// Criterion numbers of the customer folder.
enum { kDate = 0, kAccount = 1, kName = 2, kAmount = 3, kRegion = 4, kPages = 5 };

// The WHERE text each group's query was given.
std::map<std::string, std::string> gWhere;
// Counts the calls of Record, one for each group that is given its text. A value of 0 after a
// refused search shows that the refusal came before the first group was reached.
int gQueries = 0;
bool gSkip = false;  // record the texts only, send nothing
// Stands in pCsSearchWhereHook while a test runs. A null text is stored as an empty one, so
// Expected still reads the group, without a condition, whereas a group with no entry at all is
// passed over. The count goes up before the return value is chosen, so skipped queries are counted
// too.
int Record(void*, const ZabApplGroup* g, const char* where) {
    gWhere[g->name] = where != nullptr ? where : "";
    ++gQueries;
    return gSkip ? 1 : 0;
}

// Hits as group name and account.
using Hits = std::set<std::pair<std::string, std::string>>;

// Context that Expected hands to Keep through the server structure's pri_cb: the group whose
// fields describe the row, and the SQLite database that takes it.
struct Rows {
    const ZabApplGroup* g;
    sqlite3* db;
};

// Copies one document row into table t. The values are written in the group's field order, which
// has to be the column order of the CREATE TABLE in Expected, since the INSERT names no columns.
int Keep(void* ctx, ZabDoc* d) {
    auto* r = static_cast<Rows*>(ctx);
    std::string sql = "INSERT INTO t VALUES (";
    for (ZabIndex k = 0; k < r->g->flds_num; ++k) {
        if (k > 0) sql += ",";
        const ZabField& v = d->flds[k];
        // The field type decides which member of the value is read, so a type handled here needs
        // its matching column type in Expected as well.
        switch (r->g->flds[k].type) {
            case 'S': {
                // %Q puts the text in quotes and doubles the quotes inside it, so O'Brien becomes
                // 'O''Brien'; a null pointer becomes the word NULL. The result belongs to SQLite's
                // allocator and must go back through sqlite3_free.
                char* q = sqlite3_mprintf("%Q", v.str);
                sql += q;
                sqlite3_free(q);
                break;
            }
            case 'I':
                sql += std::to_string(v.i);
                break;
            case 'N':
                sql += std::to_string(v.n);
                break;
            case 'B':
                sql += std::to_string(v.b);
                break;
            case 'D': {
                char b[64];
                // 17 significant digits bring a double back unchanged, so a comparison in SQLite
                // sees the same number as the row held. The decimal point follows LC_NUMERIC:
                // under a comma locale one amount would read as two values, so Expected must run
                // under a locale with a point.
                std::snprintf(b, sizeof b, "%.17g", v.d);
                sql += b;
                break;
            }
            default:
                // A type without a case still fills its place, which keeps the number of values
                // equal to the number of columns.
                sql += "NULL";
        }
    }
    sql += ")";
    EXPECT_EQ(sqlite3_exec(r->db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    // Nothing of the row is needed any more, as its values now stand in the SQLite table.
    return ZABCS_ROW_RELEASE;
}

// Logs on afresh for each test, over the connection the parameter names. f_ is the folder as a
// caller sees it and zf_ the internal definition behind it; tests change zf_ to alter field masks,
// map types and wild settings before they search through f_.
class Search : public ::testing::TestWithParam<char> {
  protected:
    // The order matters: the server is started by the first Daemon() call and is pointed at the
    // directory that BuildRc fills.
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_GT(Daemon().port(), 0);
    }
    // A failed ASSERT in here skips the test body but not TearDown, which therefore has to cope
    // with a null h_.
    void SetUp() override {
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = 1;
        i.Codepage = 819;
        i.CharForDecimalPoint = '.';
        std::strcpy(i.TimezoneInfo, "GMT0");
        std::strcpy(i.CharForToday, "T");
        // The latest cases type this letter as a search value. A lower-case l must be taken for it
        // too, as the "latest alone" case checks.
        std::strcpy(i.CharForLatest, "L");
        ASSERT_TRUE(CsvInit(&i));
        std::string root = Sample::Get().Info().root;
        // Both roads use the same server name, user and password. The local one is given the
        // archive directory and port 0, the other the server's port and no directory.
        CsvRtn r =
            GetParam() == CSV_CONNECT_LOCAL
                ? CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                           const_cast<char*>(KELSAMPLE_ADMIN_USERID),
                           const_cast<char*>(KELSAMPLE_ADMIN_PASSWD), CSV_CONNECT_LOCAL, 0, root.data(), &h_)
                : CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                           const_cast<char*>(KELSAMPLE_ADMIN_USERID),
                           const_cast<char*>(KELSAMPLE_ADMIN_PASSWD), CSV_CONNECT_TCPIP, Daemon().port(),
                           nullptr, &h_);
        ASSERT_EQ(r.RC, CSV_RC_OKAY);
        ASSERT_EQ(CsvFolderQuery(h_).RC, CSV_RC_OKAY);
        ASSERT_EQ(CsvOpenFolder(h_, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f_).RC, CSV_RC_OKAY);
        zf_ = static_cast<_CommonServerInternalFolder*>(f_->Reserved)->pZabFolder;
        // The sample's group fields are all searchable by the server; marking them so here lets
        // the search write their conditions.
        for (ZabIndex g = 0; g < zf_->appl_grp_num; ++g)
            for (ZabIndex k = 0; k < zf_->appl_grps[g].flds_num; ++k) zf_->appl_grps[g].flds[k].mask |= 0x1;
        Clear();
        // The recorder's variables are globals and outlive a test, so what the previous test left
        // is dropped before the hook goes in.
        gWhere.clear();
        gQueries = 0;
        gSkip = false;
        pCsSearchWhereHook = Record;
    }
    void TearDown() override {
        pCsSearchWhereHook = nullptr;
        if (h_ != nullptr) CsvLogoff(h_, FALSE);
        CsvTerm();
    }

    // Puts each criterion back to "equal" with empty values, which counts as not filled in: a
    // search straight after it is refused for having no values. Operators that Set has permitted
    // stay permitted.
    void Clear() {
        for (CsvNum c = 0; c < f_->NumCrit; ++c) {
            f_->Crit[c].SearchOperator = CSV_OP_EQUAL;
            text_[c][0] = text_[c][1] = "";
            f_->Crit[c].pSearchValue[0] = text_[c][0].data();
            f_->Crit[c].pSearchValue[1] = text_[c][1].data();
            f_->Crit[c].pSearchSegment = nullptr;
        }
    }
    // Fills one criterion and permits the operator on it, so that a case is not turned down for an
    // operator the sample folder does not offer. The pointers are taken after the assignments
    // because assigning a longer text can move a string's buffer.
    void Set(CsvNum c, CsvOp op, const std::string& v0, const std::string& v1 = "") {
        f_->Crit[c].SearchOperator = op;
        f_->Crit[c].PermittedSearchOperators |= op;
        text_[c][0] = v0;
        text_[c][1] = v1;
        f_->Crit[c].pSearchValue[0] = text_[c][0].data();
        f_->Crit[c].pSearchValue[1] = text_[c][1].data();
    }
    // The group field that criterion c maps to in group g.
    ZabFieldFixedInfo& GroupField(ZabIndex g, CsvNum c) {
        // Folder fields and criteria share their numbering, so c indexes the mapping directly, and
        // ag_fld is then the position among the group's fields. It must be a real position: after
        // LatestKeepsTheHighestOfEqualDocuments has put 0xFFFF there, this would index far past
        // the array.
        return zf_->appl_grps[g].flds[zf_->appl_flds[g][c].ag_fld];
    }
    std::string DateText(ZabDateType day) {
        char buf[ZABDATE_STRING_SIZE];
        // Uses the folder field's own default format, so the text reads back as the same day when
        // the search checks it.
        EXPECT_NE(ZabDate_DateToString(buf, day, zf_->flds[kDate].id_info.info.i.qual.date.def_fmt, 'D'),
                  nullptr);
        return buf;
    }

    // Runs a search that does not append, over what Set has filled in. Tests that do not look at
    // the place of an error leave info out, and a local one is passed instead.
    CsvRtn Run(bool orSearch = false, CsvInvlSearchInfo* info = nullptr) {
        CsvInvlSearchInfo own{-1, -1};
        return CsvSearchFolder(h_, f_, orSearch ? TRUE : FALSE, FALSE, nullptr, nullptr, nullptr,
                               info != nullptr ? info : &own);
    }
    // Collects the hits as a set, so their order and duplicates are lost; tests that care about
    // duplicates compare CsvGetNumHits instead.
    Hits Found() {
        Hits out;
        for (CsvHit* hit = CsvGetFirstHit(h_, f_); hit != nullptr; hit = CsvGetNextHit(hit)) {
            char* g = nullptr;
            char* a = nullptr;
            CsvGetApplGroupAndApplNames(hit, &g, &a);
            out.emplace(g, CsvGetHitValue(h_, f_, hit, kAccount));
        }
        return out;
    }
    // What SQLite finds over every row of the groups with the texts the search gave them.
    Hits Expected() {
        Hits out;
        _CommonServerInternalServer* s = CsServerOf(h_);
        for (ZabIndex g = 0; g < zf_->appl_grp_num; ++g) {
            const ZabApplGroup& ag = zf_->appl_grps[g];
            auto w = gWhere.find(ag.name);
            // No entry means the search never gave this group a text, so no hits are expected from
            // it. Tests with several searches clear gWhere in between, or an old text would be
            // used here.
            if (w == gWhere.end()) continue;
            sqlite3* db = nullptr;
            EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
            // The columns carry the group's database names, so a recorded WHERE text runs on this
            // table word for word.
            std::string create = "CREATE TABLE t (";
            for (ZabIndex k = 0; k < ag.flds_num; ++k) {
                if (k > 0) create += ",";
                const char t = static_cast<char>(ag.flds[k].type);
                create += std::string(ag.flds[k].db_name) + (t == 'S'                           ? " TEXT"
                                                             : t == 'D'                         ? " REAL"
                                                             : t == 'I' || t == 'N' || t == 'B' ? " INTEGER"
                                                                                                : "");
            }
            create += ")";
            EXPECT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            // SQLite's LIKE ignores the case of ASCII letters unless told otherwise; without this,
            // acc% would match ACC10001 and the "like is case-sensitive" case would disagree.
            EXPECT_EQ(sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            Rows rows{&ag, db};
            // pri_cb belongs to the session that the searches use as well. It is lent to Keep for
            // this one query and put back straight after.
            void* saved = s->Server.pri_cb;
            s->Server.pri_cb = &rows;
            // No condition is passed, so the rows come unfiltered and only SQLite applies the
            // recorded text.
            EXPECT_EQ(ZabCS_DocQuery(&s->Server, const_cast<ZabApplGroup*>(&ag), nullptr, nullptr, nullptr,
                                     nullptr, 0, 'N', 0, Keep),
                      ZABCS_OKAY);
            s->Server.pri_cb = saved;
            // The recorded text brings its own WHERE, or is empty and selects all rows. The
            // account column is named outright here, so each group needs a database field called
            // account.
            const std::string q = "SELECT account FROM t " + w->second;
            sqlite3_stmt* st = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK)
                << q << sqlite3_errmsg(db);
            // When the statement does not compile, st is null: the loop is left out and
            // sqlite3_finalize does nothing with a null pointer.
            while (st != nullptr && sqlite3_step(st) == SQLITE_ROW)
                out.emplace(ag.name, reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        return out;
    }

    CsvServer* h_ = nullptr;
    CsvFolder* f_ = nullptr;
    ZabFolder* zf_ = nullptr;
    // Owns the characters that pSearchValue points to, two values for each criterion. As a member
    // it lives through every search of the test.
    std::string text_[CSV_MAX_CRITS][2];
};

// The 75 characters held for a segment date condition plus the 5 of the " AND " that would follow
// it. They stay blank when a search has no such condition.
const std::string kBlanks(80, ' ');

TEST_P(Search, WhereTextsOfTheTypicalSearches) {
    // The names are read from group 0 only. The comparison of the two groups' texts below holds
    // because both use the same database names.
    const std::string acc = GroupField(0, kAccount).db_name, nm = GroupField(0, kName).db_name;
    const std::string pg = GroupField(0, kPages).db_name, dt = GroupField(0, kDate).db_name;
    // One quoted string.
    Set(kName, CSV_OP_EQUAL, "O'Brien");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], "WHERE " + kBlanks + " ( " + nm + " = 'O''Brien' ) ");
    EXPECT_EQ(gWhere[KELSAMPLE_AG_PDF], gWhere[KELSAMPLE_AG_LINE]);
    // OR with a fixed default: the default holds beside the OR of the others.
    Clear();
    // The two bits 0x6 make the pages value a fixed default. Account and name are then joined by
    // OR inside one pair of parentheses, and pages > 1 is tied to them by AND instead of becoming
    // a third alternative.
    zf_->flds[kPages].id_info.mask |= 0x6;
    Set(kAccount, CSV_OP_EQUAL, "ACC10002");
    Set(kPages, CSV_OP_GRTR_THAN, "1");
    Set(kName, CSV_OP_EQUAL, "x");
    ASSERT_EQ(Run(true).RC, CSV_RC_OKAY);
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], "WHERE " + kBlanks + " ( " + acc + " = 'ACC10002' OR " + nm +
                                             " = 'x' ) " + " AND " + " ( " + pg + " > 1 ) ");
    // The folder stays open for the searches below, where pages has to be an ordinary criterion
    // again.
    zf_->flds[kPages].id_info.mask &= ~0x6;
    // The segment date condition first, cut after the reserved room when it stands alone.
    Clear();
    const ZabDateType day = KELSAMPLE_FIRST_DAY + 7;
    Set(kDate, CSV_OP_EQUAL, DateText(day));
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    // An equal date is written as a range from the day to itself, in day numbers rather than in
    // the typed date text.
    std::string cond = dt + " BETWEEN " + std::to_string(day) + " AND " + std::to_string(day);
    // A condition of 30 characters, for example, is followed by 45 blanks. The condition must not
    // exceed 75 characters, because the unsigned subtraction would wrap round.
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], "WHERE " + cond + std::string(75 - cond.size(), ' '));
    // In with three words, two of them two blanks apart.
    Clear();
    Set(kAccount, CSV_OP_IN, "ACC10001 ACC10002  ACC10005");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE],
              "WHERE " + kBlanks + " ( " + acc + " IN  ( 'ACC10001' , 'ACC10002' , 'ACC10005' )  ) ");
    // Like with wild 'B': a "%" on each side, none doubled in front.
    Clear();
    zf_->flds[kName].id_info.info.str.wild = 'B';
    Set(kName, CSV_OP_LIKE, "%ar");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], "WHERE " + kBlanks + " ( " + nm + " LIKE '%ar%' ) ");
}

TEST_P(Search, LongSegmentDateConditionWidensTheLayout) {
    // The date field mapped a second time (map type 3) under a long name: its condition outgrows
    // the 75 characters held for it. Texts only: no group field has that name.
    gSkip = true;
    ZabFieldFixedInfo& gf = GroupField(0, kDate);
    // A copy is needed because the name is overwritten in place and is written back at the end.
    // Only group 0 is renamed, so only its text is compared.
    const std::string saved = gf.db_name;
    std::strcpy(gf.db_name, "segment_date_field");
    for (ZabIndex g = 0; g < zf_->appl_grp_num; ++g)
        zf_->appl_flds[g][kDate].ag_fld2 = zf_->appl_flds[g][kDate].ag_fld;
    zf_->flds[kDate].map_type = 3;
    Set(kDate, CSV_OP_BETWEEN, DateText(KELSAMPLE_FIRST_DAY), DateText(KELSAMPLE_FIRST_DAY + 30));
    Set(kPages, CSV_OP_GRTR_THAN, "1");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    const std::string range = " BETWEEN " + std::to_string(KELSAMPLE_FIRST_DAY) + " AND " +
                              std::to_string(KELSAMPLE_FIRST_DAY + 30);
    const std::string cond = " ( segment_date_field" + range + " OR segment_date_field" + range + " ) ";
    // Makes sure the case is really the wide one. The fixed parts come to 74 characters, and the
    // digits of four day numbers are added to that.
    ASSERT_GT(cond.size(), 75u);
    const std::string pg = GroupField(0, kPages).db_name;
    // The condition is followed directly by " AND ", with no padding, and nothing of it is lost.
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], "WHERE " + cond + " AND " + " ( " + pg + " > 1 ) ");
    // Alone it is not cut.
    Set(kPages, CSV_OP_EQUAL, "");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], "WHERE " + cond);
    std::strcpy(gf.db_name, saved.c_str());
}

TEST_P(Search, TextPastItsRoomIsRefused) {
    gSkip = true;
    // 200 values of 254 characters: the IN list outgrows the 32,000 bytes of a WHERE text.
    std::string words;
    // Each word takes 255 bytes with its blank, so the list is 51,000 bytes long before any quotes
    // or commas.
    for (int i = 0; i < 200; ++i) words += std::string(254, static_cast<char>('a' + i % 26)) + " ";
    // One value that is too long gives the same message as a text that outgrows its room. With the
    // limit at 254 the single words pass, and the refusal can only come from the sum.
    f_->Crit[kName].MaxEntryChars = 254;
    Set(kName, CSV_OP_IN, words);
    Set(kPages, CSV_OP_EQUAL, "1");
    // Starts at -1, which is no criterion number, so a place that was never filled in shows up in
    // the comparison.
    CsvInvlSearchInfo info{-1, -1};
    CsvRtn r = Run(false, &info);
    EXPECT_EQ(r.RC, CSV_RC_INVALID_SEARCH);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_TOO_MANY_VALUE_CHARS);
    EXPECT_EQ(info.CritNum, kName);
    EXPECT_EQ(gQueries, 0);
}

// Each search finds in every group what SQLite finds over the same rows with the same text.
struct HitCase {
    const char* what;
    bool orSearch;
    std::vector<std::tuple<int, CsvOp, std::string, std::string>> crits;
};

// Both sides run the same generated text, so this checks how it is carried out, not whether it is
// the right text for the criteria. The right wording is pinned down in
// WhereTextsOfTheTypicalSearches.
TEST_P(Search, HitsAgreeWithSqliteOverTheSameRows) {
    const std::string d0 = DateText(KELSAMPLE_FIRST_DAY + 14), d1 = DateText(KELSAMPLE_FIRST_DAY + 70);
    const std::vector<HitCase> cases = {
        {"equal", false, {{kAccount, CSV_OP_EQUAL, "ACC10003", ""}}},
        {"not equal", false, {{kPages, CSV_OP_NOT_EQUAL, "2", ""}}},
        {"less", false, {{kAmount, CSV_OP_LESS_THAN, "100.00", ""}}},
        {"less or equal", false, {{kPages, CSV_OP_LESS_THAN_EQUAL, "2", ""}}},
        {"greater", false, {{kAmount, CSV_OP_GRTR_THAN, "500.5", ""}}},
        {"greater or equal", false, {{kPages, CSV_OP_GRTR_THAN_EQUAL, "3", ""}}},
        {"between", false, {{kAmount, CSV_OP_BETWEEN, "100", "300.25"}}},
        {"not between", false, {{kPages, CSV_OP_NOT_BETWEEN, "2", "4"}}},
        {"in", false, {{kAccount, CSV_OP_IN, "ACC10001 ACC10002  ACC10059 ACC10199", ""}}},
        {"not in", false, {{kAccount, CSV_OP_NOT_IN, "ACC10001 ACC10002", ""}}},
        {"like", false, {{kAccount, CSV_OP_LIKE, "ACC1001%", ""}}},
        {"not like", false, {{kAccount, CSV_OP_NOT_LIKE, "%5", ""}}},
        {"like is case-sensitive", false, {{kAccount, CSV_OP_LIKE, "acc%", ""}}},
        {"quotes", false, {{kName, CSV_OP_NOT_EQUAL, "it's", ""}}},
        {"date between", false, {{kDate, CSV_OP_BETWEEN, d0, d1}}},
        {"date less", false, {{kDate, CSV_OP_LESS_THAN, d1, ""}, {kPages, CSV_OP_GRTR_THAN, "1", ""}}},
        {"date equal and choice",
         false,
         {{kDate, CSV_OP_GRTR_THAN, d0, ""}, {kRegion, CSV_OP_EQUAL, "West", ""}}},
        {"choice", false, {{kRegion, CSV_OP_EQUAL, "East", ""}}},
        {"or", true, {{kAccount, CSV_OP_EQUAL, "ACC10004", ""}, {kPages, CSV_OP_EQUAL, "1", ""}}},
    };
    for (const HitCase& k : cases) {
        Clear();
        // Expected takes any text it finds here, so one left by the case before would give hits
        // for a group that was not searched now.
        gWhere.clear();
        for (const auto& [c, op, v0, v1] : k.crits) Set(c, op, v0, v1);
        ASSERT_EQ(Run(k.orSearch).RC, CSV_RC_OKAY) << k.what;
        EXPECT_EQ(Found(), Expected()) << k.what << ": " << gWhere[KELSAMPLE_AG_LINE];
    }
    // A fixed default in an OR search, wild 'B' on a like value.
    Clear();
    gWhere.clear();
    zf_->flds[kRegion].id_info.mask |= 0x6;
    // Wild 'B' turns 1005 into '%1005%', which matches ACC10051, for instance.
    zf_->flds[kAccount].id_info.info.str.wild = 'B';
    Set(kAccount, CSV_OP_LIKE, "1005");
    Set(kPages, CSV_OP_EQUAL, "2");
    Set(kRegion, CSV_OP_EQUAL, "West");
    ASSERT_EQ(Run(true).RC, CSV_RC_OKAY);
    Hits fixedOr = Found();
    EXPECT_EQ(fixedOr, Expected()) << gWhere[KELSAMPLE_AG_LINE];
    // Two empty sets would agree as well, so the comparison needs at least one hit to mean
    // anything.
    EXPECT_FALSE(fixedOr.empty());
    zf_->flds[kRegion].id_info.mask &= ~0x6;
    // Map types 2 (a range in two fields) and 3 (either field).
    for (ZabIndex g = 0; g < zf_->appl_grp_num; ++g) {
        // Pages is given the same group field for both ends of its range, and account gets the
        // name field as its second one. The second fields are set here before the map types that
        // read them.
        zf_->appl_flds[g][kPages].ag_fld2 = zf_->appl_flds[g][kPages].ag_fld;
        zf_->appl_flds[g][kAccount].ag_fld2 = zf_->appl_flds[g][kName].ag_fld;
    }
    Clear();
    gWhere.clear();
    zf_->flds[kPages].map_type = 2;
    Set(kPages, CSV_OP_EQUAL, "3");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(Found(), Expected()) << gWhere[KELSAMPLE_AG_LINE];
    // With both ends in one field, a plain "= 3" would find the same rows. Only the text shows
    // that the range form was written.
    EXPECT_NE(gWhere[KELSAMPLE_AG_LINE].find(" >= 3 ) "), std::string::npos);
    zf_->flds[kPages].map_type = 1;
    Clear();
    gWhere.clear();
    zf_->flds[kAccount].map_type = 3;
    Set(kAccount, CSV_OP_IN, "ACC10007 ACC10008");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(Found(), Expected()) << gWhere[KELSAMPLE_AG_LINE];
    // Two accounts in each of the two groups; the name field, searched as well, adds none.
    EXPECT_EQ(Found().size(), 4u);
    zf_->flds[kAccount].map_type = 1;
}

TEST_P(Search, ValidationRefusesAndSendsNothing) {
    // One refused search: crit -1 sets no criterion at all, a null v0 stands for the 255-character
    // text, and valueNum says which of the two values has to be reported, counted from 0.
    struct Case {
        const char* what;
        int crit;
        CsvOp op;
        const char* v0;
        const char* v1;
        CsvMsgID msg;
        CsvNum valueNum;
    };
    // The table keeps only the pointers from c_str(), so this string has to live as long as the
    // table does.
    const std::string date = DateText(KELSAMPLE_FIRST_DAY);
    // 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and quietly search for the wrong
    // number. ACC100001 is one character longer than an account such as ACC10001. For a
    // half-filled range the reported value is the empty one, not the one that was typed.
    const std::vector<Case> cases = {
        {"no values", -1, 0, "", "", CSV_MSG_NO_VALUES_SPECIFIED, 0},
        {"latest alone", kPages, CSV_OP_EQUAL, "l", "", CSV_MSG_NO_VALUES_SPECIFIED, 0},
        {"latest with less", kPages, CSV_OP_LESS_THAN, "L", "", CSV_MSG_LATEST_CANNOT_BE_USED, 0},
        {"only the second", kPages, CSV_OP_BETWEEN, "", "5", CSV_MSG_ONLY_ONE_VALUE_GIVEN, 0},
        {"only the first", kPages, CSV_OP_BETWEEN, "5", "", CSV_MSG_ONLY_ONE_VALUE_GIVEN, 1},
        {"range reversed", kPages, CSV_OP_BETWEEN, "20", "10", CSV_MSG_INVALID_RANGE, 1},
        {"32-bit overflow", kPages, CSV_OP_EQUAL, "4294967297", "", CSV_MSG_INVALID_INTEGER, 0},
        {"trailing text", kPages, CSV_OP_EQUAL, "12x", "", CSV_MSG_INVALID_INTEGER, 0},
        {"second value bad", kPages, CSV_OP_BETWEEN, "1", "x", CSV_MSG_INVALID_INTEGER, 1},
        {"too many decimals", kAmount, CSV_OP_EQUAL, "1.234", "", CSV_MSG_INVALID_DECIMAL, 0},
        {"not a number", kAmount, CSV_OP_EQUAL, "nan", "", CSV_MSG_INVALID_DECIMAL, 0},
        {"infinity", kAmount, CSV_OP_EQUAL, "inf", "", CSV_MSG_INVALID_DECIMAL, 0},
        {"too long", kAccount, CSV_OP_EQUAL, "ACC100001", "", CSV_MSG_TOO_MANY_VALUE_CHARS, 0},
        {"over 254", kName, CSV_OP_EQUAL, nullptr, "", CSV_MSG_TOO_MANY_VALUE_CHARS, 0},
        {"bad date", kDate, CSV_OP_EQUAL, "31.02.x", "", CSV_MSG_INVALID_DATE, 0},
        {"date in", kDate, CSV_OP_IN, date.c_str(), "", CSV_MSG_INVALID_OPERATOR, 0},
        {"date like", kDate, CSV_OP_LIKE, date.c_str(), "", CSV_MSG_INVALID_OPERATOR, 0},
        {"no such choice", kRegion, CSV_OP_EQUAL, "North", "", CSV_MSG_INVALID_CHOICE, 0},
    };
    const std::string longText(255, 'a');
    // Takes away the required bit 0x1 and the fixed default bits 0x6 along with the rest, so the
    // pages cases turn on the typed value alone.
    zf_->flds[kPages].id_info.mask = 0;
    for (const Case& k : cases) {
        Clear();
        if (k.crit >= 0) Set(k.crit, k.op, k.v0 != nullptr ? k.v0 : longText, k.v1);
        CsvInvlSearchInfo info{-1, -1};
        CsvRtn r = Run(false, &info);
        EXPECT_EQ(r.RC, CSV_RC_INVALID_SEARCH) << k.what;
        EXPECT_EQ(r.Msg.ID, k.msg) << k.what;
        // Without any value there is no criterion to blame, so the first one in the folder's query
        // order is reported.
        EXPECT_EQ(info.CritNum, k.msg == CSV_MSG_NO_VALUES_SPECIFIED ? f_->QueryOrder[0] : k.crit) << k.what;
        EXPECT_EQ(info.ValueNum, k.valueNum) << k.what;
        EXPECT_EQ(r.Msg.pOverrideText, nullptr);
        // The message carries the number of decimals the amount field allows, which is why 1.234
        // is refused.
        if (k.msg == CSV_MSG_INVALID_DECIMAL) {
            EXPECT_EQ(r.Msg.NumDecPoints, 2) << k.what;
        }
        // The message data is compared with v0, which is the offending text only when value 0 was
        // refused.
        if (k.msg == CSV_MSG_INVALID_INTEGER && k.valueNum == 0) {
            EXPECT_STREQ(static_cast<char*>(r.Msg.pMsgData[0].pData), k.v0);
            EXPECT_EQ(r.Msg.pMsgData[2].Type, CSV_LONG);
        }
    }
    EXPECT_EQ(gQueries, 0);
    // A required field without a value.
    Clear();
    // On a folder field bit 0x1 means a value is required. It is not the 0x1 that SetUp puts on
    // the group fields, which marks those as searchable.
    zf_->flds[kName].id_info.mask |= 0x1;
    Set(kPages, CSV_OP_EQUAL, "1");
    CsvInvlSearchInfo info{-1, -1};
    CsvRtn r = Run(false, &info);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_VALUE_NOT_SPECIFIED);
    EXPECT_EQ(info.CritNum, kName);
    zf_->flds[kName].id_info.mask &= ~0x1;
    // Choices that no one group holds together.
    Clear();
    // Renames the choice East to Xast in group 1 only, so that East can be translated to a stored
    // value in group 0 but not in group 1.
    for (ZabIndex g = 0; g < zf_->appl_grp_num; ++g) {
        ZabFieldFixedInfo& gf = GroupField(g, kRegion);
        for (ZabIndex a = 0; a < gf.alias_num; ++a)
            if (g == 1 && std::strcmp(gf.external[a].str, "East") == 0) gf.external[a].str[0] = 'X';
    }
    ASSERT_EQ(CsvSearchFolder(h_, f_, FALSE, FALSE, nullptr, nullptr, nullptr, &info).RC,
              CSV_RC_INVALID_SEARCH);
    Set(kRegion, CSV_OP_EQUAL, "East");
    gQueries = 0;
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(gQueries, 1);  // only the group that holds it
    // Asks with count because the index operator would add an empty entry, which Expected would
    // take for a search without a condition.
    EXPECT_EQ(gWhere.count(KELSAMPLE_AG_PDF), 0u);
    EXPECT_EQ(gQueries, 1);
}

TEST_P(Search, TooManyHitsAndACancelFromAnotherThread) {
    zf_->id_info.hits = 3;
    // Each document has at least 0 pages, so the limit is what ends this search. The three hits
    // found by then are kept.
    Set(kPages, CSV_OP_GRTR_THAN_EQUAL, "0");
    CsvRtn r = Run();
    EXPECT_EQ(r.RC, CSV_RC_CANCEL);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_TOO_MANY_HITS);
    EXPECT_EQ(*static_cast<long*>(r.Msg.pMsgData[0].pData), 3);
    EXPECT_EQ(CsvGetNumHits(h_, f_), 3u);
    // Lifts the limit; the last searches of this test keep 4 hits and must not stop at 3.
    zf_->id_info.hits = -1;
    // The first hit has another thread cancel the search; the hits so far stay.
    static CsvServer* gH;
    gH = h_;
    auto cb = [](CsvFolder*, CsvHit*, long n, long, long) -> CsvBool {
        // Acts when the count passed in reaches 2. The join makes the cancel complete before the
        // callback returns, and returning TRUE leaves the cancel as the only reason to stop.
        // CsvCancelOperation must not wait for the search to end, or the join would never return.
        if (n == 2) std::thread([] { CsvCancelOperation(gH); }).join();
        return TRUE;
    };
    CsvInvlSearchInfo info{};
    r = CsvSearchFolder(h_, f_, FALSE, FALSE, nullptr, cb, nullptr, &info);
    EXPECT_EQ(r.RC, CSV_RC_CANCEL);
    EXPECT_GE(CsvGetNumHits(h_, f_), 2u);
    // Fewer hits than documents proves that the search was cut short; a few more than two may
    // still arrive before the cancel is noticed.
    EXPECT_LT(CsvGetNumHits(h_, f_), static_cast<unsigned long>(KELSAMPLE_LINE_DOCS + KELSAMPLE_PDF_DOCS));
    // An appending search does not file the same documents twice.
    Clear();
    Set(kAccount, CSV_OP_IN, "ACC10001 ACC10002");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    const unsigned long once = CsvGetNumHits(h_, f_);
    EXPECT_EQ(once, 4u);
    ASSERT_EQ(CsvSearchFolder(h_, f_, FALSE, TRUE, nullptr, nullptr, nullptr, &info).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumHits(h_, f_), once);
}

TEST_P(Search, LatestKeepsTheHighestOfEqualDocuments) {
    // Every sample document has its own account: with the account out of the comparison, documents
    // of one group and one region agree, so the latest of each is kept.
    for (ZabIndex g = 0; g < zf_->appl_grp_num; ++g) {
        // 0xFFFF leaves the folder field without a group field. Account, name, amount and date go,
        // so region and pages are what is left to tell documents apart.
        zf_->appl_flds[g][kAccount].ag_fld = 0xFFFF;
        zf_->appl_flds[g][kName].ag_fld = 0xFFFF;
        zf_->appl_flds[g][kAmount].ag_fld = 0xFFFF;
        zf_->appl_flds[g][kDate].ag_fld = 0xFFFF;
    }
    zf_->flds[kPages].id_info.mask = 0;
    Set(kPages, CSV_OP_EQUAL, "L");
    // The latest word needs a real value beside it, since alone it is refused as a search without
    // values.
    Set(kRegion, CSV_OP_EQUAL, "East");
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumHits(h_, f_), 2u);  // one per group
    // The session remembers the latest criterion during a search; it must be back at -1, or it
    // would carry over into the next one.
    EXPECT_EQ(CsServerOf(h_)->LatestCritNum, -1);
}

TEST_P(Search, CallerConditionStaysWithinTheFixedDefault) {
    CsvSearchFolderCB none = nullptr;
    // Searches all groups with a caller's text and no date range. The text is copied first because
    // the function takes a writable pointer, and the empty string serves as both dates.
    auto sql = [&](const char* text) {
        std::string t = text;
        char e[1] = "";
        return CsvSearchFolderWithSQL(h_, f_, t.data(), e, e, nullptr, FALSE, none, nullptr);
    };
    // The first text has as many opening as closing parentheses, yet closes the surrounding one
    // first: ( region = 'E' ) AND ( 1 = 1 ) OR ( 1 = 1 ) would hold for every row, as AND binds
    // tighter than OR. In the last one the doubled quote is an escaped quote, so the string never
    // ends.
    for (const char* bad :
         {"1 = 1 ) OR ( 1 = 1", "account = 'x", "1 = 1; DELETE FROM t", "( pages = 1", "'a'')"}) {
        gQueries = 0;
        CsvRtn r = sql(bad);
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR) << bad;
        EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_FAILED_SEARCH) << bad;
        EXPECT_EQ(gQueries, 0) << bad;
    }
    // Without a fixed default the text is the condition; a leading WHERE is dropped.
    ASSERT_EQ(sql("WHERE pages = 2 OR name = 'it''s'").RC, CSV_RC_OKAY);
    // Doubled quotes inside a closed string are accepted and passed on unchanged.
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], "WHERE ( pages = 2 OR name = 'it''s' )");
    EXPECT_EQ(Found(), Expected());
    // A fixed default region: whatever the text, only that region's rows.
    zf_->flds[kRegion].id_info.mask |= 0x6;
    f_->Crit[kRegion].DefSearchOperator = CSV_OP_EQUAL;
    const std::string reg = GroupField(0, kRegion).db_name;
    std::free(zf_->flds[kRegion].id_info.def_value[0].str);
    // The old value is released with free, so the new one has to come from malloc, as strdup's
    // does. It is the stored code E, not the choice text East, because the default goes into the
    // condition as it stands.
    zf_->flds[kRegion].id_info.def_value[0].str = strdup("E");
    CsvRtn fr = sql("pages >= 0 OR name = 'x'");
    ASSERT_EQ(fr.RC, CSV_RC_OKAY) << fr.Msg.ID << " " << gWhere[KELSAMPLE_AG_LINE];
    // The parentheses round the caller's text keep its OR from reaching past the region condition.
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], "WHERE ( " + reg + " = 'E' ) AND ( pages >= 0 OR name = 'x' )");
    Hits h = Found();
    EXPECT_EQ(h, Expected());
    // pages >= 0 holds for every row, so exactly the East documents of both groups must remain.
    EXPECT_EQ(h.size(), static_cast<size_t>(KELSAMPLE_LINE_EAST + KELSAMPLE_PDF_EAST));
    zf_->flds[kRegion].id_info.mask &= ~0x6;
    // A date range, and one group by name.
    gWhere.clear();
    std::string d1 = DateText(KELSAMPLE_FIRST_DAY), d2 = DateText(KELSAMPLE_FIRST_DAY + 6), t = "pages >= 0";
    ASSERT_EQ(CsvSearchFolderWithSQL(h_, f_, t.data(), d1.data(), d2.data(),
                                     const_cast<char*>(KELSAMPLE_AG_PDF), FALSE, none, nullptr)
                  .RC,
              CSV_RC_OKAY);
    EXPECT_EQ(gWhere.count(KELSAMPLE_AG_LINE), 0u);
    std::string bad = "not a date";
    CsvRtn r = CsvSearchFolderWithSQL(h_, f_, t.data(), bad.data(), d2.data(), nullptr, FALSE, none, nullptr);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    // A bad date shares its return code with a refused text, so only the message ID tells them
    // apart.
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_DATE);
}

TEST_P(Search, CommaLocaleWritesTheSameTexts) {
    Set(kAmount, CSV_OP_BETWEEN, "10.5", "2000.25");
    Set(kPages, CSV_OP_IN, "1 2");
    CsvRtn r = Run();
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID << gWhere[KELSAMPLE_AG_LINE];
    // The text made before the locale changes is the reference. 10.5 was written as 10.50, with
    // the amount field's two decimals.
    const std::string c = gWhere[KELSAMPLE_AG_LINE];
    EXPECT_NE(c.find(" BETWEEN 10.50 AND 2000.25"), std::string::npos) << c;
#ifdef KELCSV_TEST_LOCPATH
    // Has to be set before setlocale, which looks in this directory for the locale.
    setenv("LOCPATH", KELCSV_TEST_LOCPATH, 1);
    const char* loc = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (loc == nullptr) GTEST_SKIP() << "no comma locale";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Shows that the locale really prints a comma; otherwise the comparison below would pass
    // without testing anything.
    EXPECT_STREQ(probe, "1,5");
    gWhere.clear();
    gSkip = true;  // the texts only
    // The criteria are still those set at the top, so only the locale differs between the two
    // runs.
    ASSERT_EQ(Run().RC, CSV_RC_OKAY);
    EXPECT_EQ(gWhere[KELSAMPLE_AG_LINE], c);
    // The locale holds for the whole process, and Keep needs a decimal point in the tests that
    // follow.
    std::setlocale(LC_NUMERIC, "C");
#endif
}

// The parameter is the connection type itself, so SetUp can compare it directly, and the name
// function turns it into a readable test name.
INSTANTIATE_TEST_SUITE_P(Roads, Search, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP),
                         [](const ::testing::TestParamInfo<char>& i) {
                             return std::string(i.param == CSV_CONNECT_LOCAL ? "Local" : "Server");
                         });

}  // namespace
