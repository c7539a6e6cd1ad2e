// A folder's full definition as a folder open reads it (10 groups of 32 fields): the folder with the
// public field settings, its groups, each group's field map and each group's definition, through the
// catalog calls (every value read from its table file) beside the same values looked up in one
// parsed copy of each table file (parsed inside the timing).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../src/sadb/keldbp.h"
#include "kel_testutil.h"
#include "keldbcat.h"
#include "kelxdr.h"
#include "kelxdrcs.h"
#include "sadb/keldbcat_folbuild.h"

namespace {

constexpr ZabFid kFid = 100;
constexpr int kFields = 32, kGroups = 10;
constexpr ZabAgid kFirstAgid = 200;

// One catalog tree for the whole run.
struct Tree {
    // Members are initialised in this order, so the directory exists before the constructor body
    // asks for its path.
    kel_test::TempDir dir{"keldbcat_bench"};
    keldbcat_build::FolderSet set{kFid, kFields, kGroups, kFirstAgid};
    bool ok = false;

    Tree() {
        // The trailing slash matters, as the table names are appended to this directly.
        tableDir = dir.path() + "/";
        // Points the catalog's global path variables into the temporary directory, so agTbl ends
        // in "/ag.tbl". This comes before Store, which must write there, and BM_ParsedCopies later
        // opens its files through the same variables.
        const std::pair<std::string*, const char*> paths[] = {{&agTbl, "ag"},
                                                              {&agfldTbl, "agfld"},
                                                              {&agfldalTbl, "agfldal"},
                                                              {&agpermsTbl, "agperms"},
                                                              {&folTbl, "fol"},
                                                              {&folfldTbl, "folfld"},
                                                              {&folfldusTbl, "folfldus"},
                                                              {&folpermsTbl, "folperms"},
                                                              {&ag2folTbl, "ag2fol"},
                                                              {&folagappTbl, "folagapp"},
                                                              {&appTbl, "app"},
                                                              {&systemTbl, "system"}};
        for (const auto& [path, name] : paths) *path = tableDir + name + ".tbl";
        ok = set.Store(nullptr) == ZABCS_OKAY;
    }
};

// Built on first use. Both benchmarks call this before their loops, so writing the catalog is not
// timed.
Tree& TheTree() {
    static Tree tree;
    return tree;
}

void BM_CatalogCalls(benchmark::State& state) {
    Tree& tree = TheTree();
    if (!tree.ok) {
        state.SkipWithError("catalog not written");
        return;
    }
    for (auto _ : state) {
        // Starts zeroed in each round, because the last step of the round frees what the read put
        // in it.
        ZabFolder folder{};
        if (ZabDB_FolderGetInfo(nullptr, kFid, 0, &folder) != ZABCS_OKAY) state.SkipWithError("folder read");
        std::vector<ZabAgid> agids;
        ZabApplGroup row{};
        // The query gives the first group and each further call the next, until a code other than
        // ZABCS_OKAY ends the walk. The ids are gathered first, so the detailed reads start after
        // the walk is over.
        for (ZabCS rc = ZabDB_ApplGroupQuery(nullptr, nullptr, kFid, &row); rc == ZABCS_OKAY;
             rc = ZabDB_ApplGroupQueryNext(nullptr, &row))
            agids.push_back(row.agid);
        size_t values = 0;
        for (ZabAgid agid : agids) {
            // One entry per folder field, so the size comes from the folder read above and that
            // read has to come first.
            std::vector<ZabFolAgFld> map(folder.flds_num);
            if (ZabDB_FolderApplGroupFields(nullptr, kFid, agid, folder.flds_num, map.data()) != ZABCS_OKAY)
                state.SkipWithError("map read");
            ZabApplGroup ag{};
            if (ZabDB_ApplGroupGetInfo(nullptr, agid, &ag) != ZABCS_OKAY) state.SkipWithError("group read");
            // The count serves only to give the loop a result that depends on the reads.
            values += ag.flds_num + map.size();
            // Releases what the group read allocated. It belongs inside the loop, since `ag` is a
            // new object for each group and its memory would otherwise pile up.
            ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, &ag);
        }
        benchmark::DoNotOptimize(values);
        // Comes last because the group loop still uses folder.flds_num.
        ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabFolder>, &folder);
    }
}
BENCHMARK(BM_CatalogCalls)->Unit(benchmark::kMillisecond);

// ---- One parsed copy of each file ----

using Section = std::map<std::string, std::string>;
using Profile = std::map<std::string, Section>;

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    // The carriage return is in the end set only, to drop what a CRLF line leaves once it is split
    // at the newline.
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The table's sections and keys (names case-blind), values trimmed with one pair of quotes removed.
Profile Parse(const std::string& file) {
    Profile p;
    std::string text = kel_test::ReadFile(file);
    // Null until the first section header, so key lines before any header are dropped.
    Section* cur = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline still counts: it runs to the end of the text.
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // Map nodes do not move on insertion, so the pointer stays good while sections are
            // added. A header seen again reopens the same section, and a repeated key then
            // replaces the earlier value.
            cur = &p[Upper(line.substr(1, line.size() - 2))];
        } else if (size_t eq = line.find('='); cur != nullptr && eq != std::string::npos) {
            // The split is at the first equals sign, so NAME = "A=B" gives the key NAME and the
            // value A=B.
            std::string v = Trim(line.substr(eq + 1));
            // Both ends must carry the same quote and the length must be at least 2, so a lone
            // quote stays as text. Blanks inside the quotes are kept.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            (*cur)[Upper(Trim(line.substr(0, eq)))] = v;
        }
    }
    return p;
}

// A missing section, a missing key and an empty value all give null. Parse stores names in upper
// case, so `sec` and `key` must be given that way. The result points into `p` and lives no longer
// than it.
const std::string* Find(const Profile& p, const std::string& sec, const char* key) {
    auto s = p.find(sec);
    if (s == p.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() || k->second.empty() ? nullptr : &k->second;
}

// Every value of a section, each converted as the catalog read converts it (a number or a text).
size_t TakeSection(const Profile& p, const std::string& sec) {
    size_t n = 0;
    auto s = p.find(sec);
    if (s == p.end()) return 0;
    for (const auto& [key, v] : s->second) {
        char* end = nullptr;
        long long num = std::strtoll(v.c_str(), &end, 10);
        // Text that is a number to its last character adds its lowest bit, other text its length:
        // "33" adds 1, "32" adds 0 and "abc" adds 3. The sum just makes the loop depend on each
        // value.
        n += *end == '\0' ? static_cast<size_t>(num & 1) : v.size();
    }
    return n;
}

void BM_ParsedCopies(benchmark::State& state) {
    Tree& tree = TheTree();
    if (!tree.ok) {
        state.SkipWithError("catalog not written");
        return;
    }
    const std::string f = std::to_string(kFid);
    for (auto _ : state) {
        // Each round parses the seven files afresh, once each, however many lookups follow.
        Profile fol = Parse(folTbl), folfld = Parse(folfldTbl), folfldus = Parse(folfldusTbl),
                ag2fol = Parse(ag2folTbl), ag = Parse(agTbl), agfld = Parse(agfldTbl),
                agfldal = Parse(agfldalTbl);
        size_t values = TakeSection(fol, f);
        const std::string* nf = Find(fol, f, "FLDS_NUM");
        // Without a field count the loop below does nothing.
        int fields = nf != nullptr ? std::atoi(nf->c_str()) : 0;
        for (int i = 0; i < fields; ++i) {
            // Section names join ids with a bar: field 0 of folder 100 is "100|0" here and
            // "0|100|0" in the next table.
            values += TakeSection(folfld, f + "|" + std::to_string(i));
            values += TakeSection(folfldus, "0|" + f + "|" + std::to_string(i));
        }
        const std::string* groups = Find(fol, f, "APPLICATION_GROUPS");
        std::vector<std::string> agids;
        for (size_t pos = 0; groups != nullptr && pos <= groups->size();) {
            // With no further comma, find gives npos and min turns it into the end of the list.
            // For "200,201" the ends are 3 and 7; pos then becomes 8, past the size of 7, and the
            // loop stops.
            size_t end = std::min(groups->find(',', pos), groups->size());
            agids.push_back(groups->substr(pos, end - pos));
            pos = end + 1;
        }
        for (const std::string& g : agids) {
            values += TakeSection(ag2fol, f + "|" + g);
            values += TakeSection(ag, g);
            // The field count is read per group, since it sets how many sections to visit in the
            // two field tables.
            const std::string* ng = Find(ag, g, "FLDS_NUM");
            int gf = ng != nullptr ? std::atoi(ng->c_str()) : 0;
            for (int i = 0; i < gf; ++i) {
                values += TakeSection(agfld, g + "|" + std::to_string(i));
                values += TakeSection(agfldal, g + "|" + std::to_string(i));
            }
        }
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_ParsedCopies)->Unit(benchmark::kMillisecond);

}  // namespace
