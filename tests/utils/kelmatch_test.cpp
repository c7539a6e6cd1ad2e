// The wildcard matcher: its rules as a table, SQLite's LIKE as a peer, and patterns that would
// overflow a fixed element array, a recursion or a backtracking search.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kelutil.h"

namespace {

// The why texts read on from one entry of the table to the next, as in "or one byte" and "but not
// two", so the order of the entries matters.
struct Case {
    const char* pattern;
    const char* subject;
    int match;
    const char* why;
};

TEST(ZabUtilSubstring, Rules) {
    const Case cases[] = {
        {"a_c", "ac", 1, "a one-byte wildcard may take no byte"},
        {"a_c", "abc", 1, "or one byte"},
        {"a_c", "abbc", 0, "but not two"},
        {"a?c", "abc", 1, "'?' is the same as '_'"},
        {"a__c", "ac", 1, "a run of two takes 0 bytes"},
        {"a_?c", "abc", 1, "or 1"},
        {"a?_c", "abbc", 1, "or 2"},
        {"a__c", "abbbc", 0, "but not 3"},
        {"a__b", "a", 0, "the run stops at the subject's end; b is still missing"},
        {"a__", "a", 1, "a trailing run may take nothing"},
        {"a__", "abc", 1, "or all it allows"},
        {"a__", "abcd", 0, "but no more"},
        {"_%", "", 1, "a run followed by a star matches any run, even none"},
        {"?*", "", 1, "in either spelling"},
        {"_%_", "", 1, "wildcards behind a star are swallowed by it"},
        {"a_%_b", "ab", 1, "mixed run with a star: any run"},
        {"a_%_b", "axxxxb", 1, "mixed run with a star: any run"},
        {"%", "", 1, "a star matches the empty subject"},
        {"%", "anything at all", 1, "and everything"},
        {"*", "x", 1, "'*' is the same as '%'"},
        {"", "", 1, "the empty pattern matches the empty subject"},
        {"", "a", 0, "and nothing else"},
        {"%ab", "xaxab", 1, "the scan for a resumes behind a failed occurrence"},
        {"%ab", "xaxa", 0, "b is missing"},
        {"AB", "ab", 0, "bytes compare exactly"},
        {"ab", "AB", 0, "bytes compare exactly"},
        {"abc", "abc", 1, "a literal pattern matches itself"},
        {"abc", "abcd", 0, "the whole subject must match"},
        {"abc", "ab", 0, "the whole pattern must match"},
        {"%a_b", "aaxb", 1, "the a at the second byte is tried too"},
        {"%a_c", "xac", 1, "the run takes no byte"},
        {"%a_c", "axxac", 1, "a run starts from no byte wherever the scan stands"},
        {"%a%b%c", "xxaxxbxxc", 1, "stars between literals"},
        {"%a%b%c", "cba", 0, "order counts"},
        {"a%", "a", 1, "a trailing star may take nothing"},
        {"a%", "ba", 0, "the start is anchored"},
        {"%a", "ba", 1, "a leading star"},
        {"%a", "ab", 0, "the end is anchored"},
        {"%%%", "x", 1, "a run of stars is one star"},
        {"_", "", 1, "a single '_' may take nothing"},
        {"_", "\xC3\xA9", 0, "one wildcard is one byte, not one UTF-8 character"},
        {"__", "\xC3\xA9", 1, "two wildcards take both bytes"},
        {"\xC3\xA9%", "\xC3\xA9t\xC3\xA9", 1, "bytes above 0x7F are literals"},
        {"%.txt", "report.txt", 1, "other punctuation is literal"},
        {"[ab]", "a", 0, "brackets are literal, not a class"},
        {"[ab]", "[ab]", 1, "brackets are literal, not a class"},
        {"a\\%", "a\\", 1, "there is no escape character"},
        {"a\\%", "a%", 0, "there is no escape character"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZabUTIL_Substring(c.pattern, c.subject), c.match)
            << "'" << c.pattern << "' on '" << c.subject << "': " << c.why;
    }
}

// A null pointer gives 0 on either side, even where an empty string in its place would match: the
// empty pattern matches the empty subject, and so does a star.
TEST(ZabUtilSubstring, NullIsNoMatch) {
    EXPECT_EQ(ZabUTIL_Substring(nullptr, ""), 0);
    EXPECT_EQ(ZabUTIL_Substring("%", nullptr), 0);
}

// SQLite's LIKE with '%' any run and '_' exactly one character. Ours agrees for ASCII when a run
// of k one-byte wildcards is read as "0 to k '_'" and a wildcard run holding a star as one '%'.
class SqliteLike {
  public:
    SqliteLike() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // LIKE ignores the case of ASCII letters by default, while ZabUTIL_Substring tells AB from
        // ab.
        EXPECT_EQ(sqlite3_exec(db_, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT ?1 LIKE ?2", -1, &stmt_, nullptr), SQLITE_OK);
        // sqlite3_limit returns the former value, so this checks only that the limit exists. It
        // cannot go past the maximum set when SQLite was built, 50000 bytes by default.
        EXPECT_EQ(sqlite3_limit(db_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1 << 20) > 0, true);
    }
    ~SqliteLike() {
        // The statement goes first, since sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }
    bool Like(const std::string& subject, const std::string& pattern) {
        // A statement that has been stepped must be reset before new values can be bound; on the
        // first call this does nothing.
        sqlite3_reset(stmt_);
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so both strings must
        // live until the step below is done. Parameter 1 is the subject and 2 the pattern, the
        // order of LIKE.
        sqlite3_bind_text(stmt_, 1, subject.data(), static_cast<int>(subject.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt_, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
        // A SELECT without FROM gives one row. An error, such as a pattern over the limit, is
        // reported here instead of passing as no match.
        EXPECT_EQ(sqlite3_step(stmt_), SQLITE_ROW);
        return sqlite3_column_int(stmt_, 0) != 0;
    }
    // Our pattern through SQLite: true when any of its SQLite readings matches.
    bool Matches(const std::string& subject, const std::string& ours) {
        // Starts with one empty reading and extends the whole list element by element. a__b
        // becomes ab, a_b and a__b; a_%b becomes a%b alone. Separate runs multiply: five runs of
        // two wildcards give 3 * 3 * 3 * 3 * 3 = 243 readings, so this suits only short patterns.
        std::vector<std::string> readings{""};
        for (size_t i = 0; i < ours.size();) {
            auto wild = [](char c) { return c == '%' || c == '*' || c == '_' || c == '?'; };
            if (!wild(ours[i])) {
                for (auto& r : readings) r += ours[i];
                ++i;
                continue;
            }
            // The whole run is taken at once, because a star anywhere in it changes the meaning of
            // the wildcards before it too.
            size_t end = i;
            bool star = false;
            while (end < ours.size() && wild(ours[end])) star |= ours[end] == '%' || ours[end] == '*', ++end;
            std::vector<std::string> next;
            for (const auto& r : readings) {
                if (star) {
                    next.push_back(r + '%');
                } else {
                    for (size_t k = 0; k <= end - i; ++k) next.push_back(r + std::string(k, '_'));
                }
            }
            readings.swap(next);
            i = end;
        }
        for (const auto& r : readings) {
            if (Like(subject, r)) return true;
        }
        return false;
    }

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Every string over the alphabet of length 0 to max_len.
std::vector<std::string> AllStrings(const std::string& alphabet, size_t max_len) {
    // The list serves as its own queue: begin to end are the strings of the previous length, and
    // each gets every byte of the alphabet appended. With ab the list grows from 1 to 3 to 7, and
    // to 63 at length 5.
    std::vector<std::string> out{""};
    for (size_t begin = 0, len = 0; len < max_len; ++len) {
        // The end is fixed before the loop, which itself appends; otherwise the loop would run
        // into its own new strings and not stop.
        const size_t end = out.size();
        for (size_t i = begin; i < end; ++i) {
            for (char c : alphabet) out.push_back(out[i] + c);
        }
        begin = end;
    }
    return out;
}

// Collects the pairs on which ours and SQLite differ; the test asserts once at the end.
class Disagreements {
  public:
    void Check(SqliteLike& peer, const std::string& pattern, const std::string& subject) {
        const bool want = peer.Matches(subject, pattern);
        if ((ZabUTIL_Substring(pattern.c_str(), subject.c_str()) == 1) != want) {
            list_.push_back("'" + pattern + "' on '" + subject + "' should give " + (want ? "1" : "0"));
        }
    }
    void ExpectNone() const {
        EXPECT_TRUE(list_.empty()) << list_.size() << " differ, first: " << (list_.empty() ? "" : list_[0]);
    }

  private:
    std::vector<std::string> list_;
};

// The length lies between min_len and max_len, both included. The alphabet must not be empty, as
// its size minus 1 would wrap around.
std::string RandomString(std::mt19937& rng, const std::string& alphabet, int min_len, int max_len) {
    std::string s(std::uniform_int_distribution<int>(min_len, max_len)(rng), ' ');
    for (char& c : s) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    return s;
}

TEST(ZabUtilSubstring, AgreesWithSqliteOnAllShortPatterns) {
    SqliteLike peer;
    const auto subjects = AllStrings("ab", 5);
    Disagreements differ;
    // 1365 patterns on 63 subjects make 85995 pairs, which cover every order of two letters and
    // two wildcards up to five bytes.
    for (const auto& p : AllStrings("ab%_", 5)) {
        for (const auto& s : subjects) differ.Check(peer, p, s);
    }
    differ.ExpectNone();
}

TEST(ZabUtilSubstring, AgreesWithSqliteOnRandomPatterns) {
    SqliteLike peer;
    std::mt19937 rng(110);
    Disagreements differ;
    for (int n = 0; n < 400; ++n) {
        // The alphabet holds both spellings of both wildcards, so runs can mix them. A length of
        // at most 14 bytes keeps Matches to no more than 243 readings.
        const std::string p = RandomString(rng, "abc%*_?", 6, 14);
        for (int m = 0; m < 30; ++m) differ.Check(peer, p, RandomString(rng, "abc", 0, 16));
    }
    differ.ExpectNone();
}

// Patterns far beyond 263 elements, runs of wildcards far beyond any counter a backtracking
// search keeps, and many stars over long subjects; each must give the right answer at once.
TEST(ZabUtilSubstring, PathologicalPatterns) {
    SqliteLike peer;
    const std::string a10k(10000, 'a');
    const std::string star_a = [] {
        std::string p;
        for (int i = 0; i < 60; ++i) p += "%a";
        return p;
    }();
    const struct {
        std::string pattern;
        std::string subject;
        int match;
        bool sqlite_agrees;  // no one-byte wildcards, so SQLite reads it the same way
        const char* why;
    } cases[] = {
        {std::string(1000, 'a'), std::string(1000, 'a'), 1, true, "1000 literal elements"},
        {std::string(1000, 'a'), std::string(999, 'a'), 0, true, "one byte short"},
        {std::string(999, 'a') + "b", std::string(1000, 'a'), 0, true, "the last of 1000 differs"},
        {"%" + std::string(300, 'a') + "b", a10k, 0, true, "a long literal tail that never completes"},
        {"%" + std::string(300, 'a') + "b", a10k + "b", 1, true, "and one that does at the very end"},
        {star_a + "%b", a10k, 0, true, "60 stars and a missing byte"},
        {star_a + "%b", a10k + "b", 1, true, "60 stars and the byte at the end"},
        {star_a, std::string(59, 'a'), 0, true, "one a too few for 60 stars"},
        {std::string(100000, '%'), a10k, 1, false, "a run of 100000 stars is one star"},
        {std::string(100000, '_'), std::string(100000, 'x'), 1, false, "a run of 100000 takes them all"},
        {std::string(100000, '_'), std::string(100001, 'x'), 0, false, "but not one more"},
        {std::string(50000, '_') + "%" + std::string(50000, '?') + "y", a10k + "y", 1, false,
         "a wildcard run holding a star"},
        {[] {
             // The 500 runs take from 0 to 500 bytes in all, so the part behind the star covers
             // 500 to 1000 letters a, but the subject has no b to end on.
             std::string p = "%";
             for (int i = 0; i < 500; ++i) p += "a_";
             return p + "b";
         }(),
         a10k, 0, false, "500 runs between literals, never completed"},
        {[] {
             // Here the b is there, and the leading star takes the 9000 to 9500 letters that the
             // rest does not.
             std::string p = "%";
             for (int i = 0; i < 500; ++i) p += "a_";
             return p + "b";
         }(),
         a10k + "b", 1, false, "500 runs between literals, completed at the end"},
        {[] {
             // Each block xaab holds one ab, so 400 stars need all 400 blocks. In a block the
             // first a is followed by another a, and the search has to start again one byte
             // further.
             std::string p;
             for (int i = 0; i < 400; ++i) p += "%ab";
             return p + "%";
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 400; ++i) s += "xaab";
             return s;
         }(),
         1, true, "400 stars, each occurrence after a false start"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZabUTIL_Substring(c.pattern.c_str(), c.subject.c_str()), c.match) << c.why;
        // The pattern of 100000 stars is left to our matcher alone, although it has no one-byte
        // wildcard: it is longer than the 50000 bytes SQLite accepts by default.
        if (c.sqlite_agrees) {
            EXPECT_EQ(peer.Like(c.subject, c.pattern), c.match == 1) << "sqlite: " << c.why;
        }
    }
}

// Random patterns of 300 to 600 elements (beyond the stack array) against SQLite.
TEST(ZabUtilSubstring, LongPatternsAgreeWithSqlite) {
    SqliteLike peer;
    std::mt19937 rng(263);
    int matched = 0;
    for (int n = 0; n < 40; ++n) {
        const std::string subject = RandomString(rng, "ab", 2000, 2000);
        // Cut pieces out of the subject and join them with stars, so that about half the
        // patterns match; then damage some.
        std::string pattern;
        size_t pos = 0;
        while (pos < subject.size() && pattern.size() < 600) {
            const size_t take = std::uniform_int_distribution<size_t>(1, 8)(rng);
            // The first piece starts at the first byte of the subject, and the star behind the
            // last piece takes what remains, so an undamaged pattern matches.
            pattern += subject.substr(pos, take) + "%";
            pos += take + std::uniform_int_distribution<size_t>(0, 40)(rng);
        }
        // Every second pattern gets its middle byte changed: an a becomes b, and anything else, a
        // star included, becomes a. The stars leave room, so a damaged pattern may still match,
        // and SQLite decides which answer is right.
        if (n % 2 == 1) pattern[pattern.size() / 2] = pattern[pattern.size() / 2] == 'a' ? 'b' : 'a';
        const bool want = peer.Like(subject, pattern);
        matched += want;
        EXPECT_EQ(ZabUTIL_Substring(pattern.c_str(), subject.c_str()) == 1, want) << n;
    }
    // The 20 undamaged patterns match, which clears the lower bound; the upper one requires that
    // at least one damaged pattern fails, so both answers are tested.
    EXPECT_GT(matched, 10);
    EXPECT_LT(matched, 40);
}

}  // namespace
