// Indexed-file engine: key walks against the natural order of the values, record positions,
// loads that land whole or not at all, read-only copies, map growth, several tables and threads.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../src/sadb/kelisam.h"
#include "kel_testutil.h"

namespace {

using kel_test::TempDir;
namespace fs = std::filesystem;

using Bytes = std::string;

// Runs the ZabISAM engine on real files in a temporary directory and compares its answers with
// results worked out separately. The fixture starts the engine before a test and stops it
// afterwards. Tables are filled between LoadBegin and LoadCommit, where NewRecord reserves a
// position, WriteRecord stores the bytes and AddKey enters a value's form for that position. A
// stored key is the form followed by the position, so equal values remain separate keys in record
// order. Later tests cover what other handles, threads and processes see of a load before and
// after its commit.
const unsigned char* U(const Bytes& b) {
    return reinterpret_cast<const unsigned char*>(b.data());
}

// GoogleTest builds a new fixture object for each test, so file names such as "t" can be used
// again without meeting. Create and Open report a failure without ending the test and hand back
// the pointer, which is why callers that go on to use it often assert that it is not null.
class KelIsam : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        // A fatal failure in SetUp keeps the test body from running, so no test works on an engine
        // that did not start.
        ASSERT_EQ(ZabISAM_Start(1024, 33, 32), ZABISAM_OKAY);
    }
    void TearDown() override {
        // Stop also closes the handles a test left open, so many tests end without closing their
        // tables.
        EXPECT_EQ(ZabISAM_Stop(), ZABISAM_OKAY);
        // Some tests set a very small map. Setting it back here keeps that choice from reaching
        // the next test in the same process.
        ZabISAM_SetMapSize(0);
    }
    std::string Dat(const std::string& n = "t") const { return dir / (n + ".dat"); }
    std::string Ind(const std::string& n = "t") const { return dir / (n + ".ind"); }
    ZabISAMTable* Create(const std::string& n, uint32_t recordLength, std::vector<uint16_t> lens) {
        ZabISAMTable* t = nullptr;
        EXPECT_EQ(ZabISAM_Create(Dat(n).c_str(), Ind(n).c_str(), recordLength, static_cast<int>(lens.size()),
                                 lens.data(), &t),
                  ZABISAM_OKAY);
        return t;
    }
    ZabISAMTable* Open(const std::string& n, int mode) {
        ZabISAMTable* t = nullptr;
        EXPECT_EQ(ZabISAM_Open(Dat(n).c_str(), Ind(n).c_str(), mode, &t), ZABISAM_OKAY) << n;
        return t;
    }
    TempDir dir{"kelisam"};
};

// Whole search key: the value's form followed by eight bytes of `fill`.
Bytes Target(const Bytes& form, unsigned char fill) {
    // Zeros sort below the position of a stored record and 0xFF bytes above it. For the value
    // "ab", a fill of 0x00 therefore stands just before the first "ab" key and 0xFF just behind
    // the last one, however many records share the value.
    return form + Bytes(ZABISAM_POS_LEN, static_cast<char>(fill));
}

// A record that names the value it was loaded with (its index in the load).
Bytes Record(uint32_t length, uint32_t index) {
    Bytes r(length, '\0');
    // The index takes the first four bytes in the machine's own byte order and the rest stays
    // zero. The length must therefore be at least 4; the test with one-byte records does not call
    // this.
    std::memcpy(r.data(), &index, sizeof index);
    return r;
}

// Loads one row per form into member 0: record i holds i. Returns the positions.
std::vector<uint64_t> LoadForms(ZabISAMTable* t, const std::vector<Bytes>& forms) {
    std::vector<uint64_t> pos;
    // Records can be reserved, written and keyed only while a load is open, so the whole batch
    // sits between LoadBegin and LoadCommit and becomes visible to others together.
    EXPECT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
    for (size_t i = 0; i < forms.size(); ++i) {
        uint64_t p = 0;
        EXPECT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
        // The record takes the table's own length, so one helper serves tables of different
        // shapes.
        Bytes r = Record(ZabISAM_RecordLength(t), static_cast<uint32_t>(i));
        EXPECT_EQ(ZabISAM_WriteRecord(t, p, r.data()), ZABISAM_OKAY);
        // No length is passed with the form. It must be as wide as member 0, since the engine
        // knows the width only from the table.
        EXPECT_EQ(ZabISAM_AddKey(t, 0, forms[i].data(), p), ZABISAM_OKAY);
        pos.push_back(p);
    }
    EXPECT_EQ(ZabISAM_LoadCommit(t), ZABISAM_OKAY);
    return pos;
}

// Positions of member 0 from first to last (or last to first).
std::vector<uint64_t> Walk(ZabISAMTable* t, int member, bool forward) {
    std::vector<uint64_t> out;
    // The buffer must hold the value's form and the position behind it, which is the length that
    // KeyLength reports.
    Bytes key(ZabISAM_KeyLength(t, member), '\0');
    auto* k = reinterpret_cast<unsigned char*>(key.data());
    uint64_t p = 0;
    // First or Last sets the handle's current key for this member, and the steps below go on from
    // it. A walk therefore disturbs another one on the same handle and member.
    int rc = forward ? ZabISAM_First(t, member, k, &p) : ZabISAM_Last(t, member, k, &p);
    while (rc == ZABISAM_OKAY) {
        out.push_back(p);
        rc = forward ? ZabISAM_Next(t, member, k, &p) : ZabISAM_Previous(t, member, k, &p);
    }
    // The loop stops on whatever is not OKAY, so this check tells a normal end from an error in
    // the middle of the walk.
    EXPECT_EQ(rc, ZABISAM_NOT_FOUND);
    return out;
}

// ---- Conformance: every key walk against std::stable_sort, std::lower_bound, std::upper_bound ----

struct Conformance {
    const char* name;
    // Length of the value without the position. It becomes the width of member 0, so each form
    // must have exactly this many bytes.
    uint16_t width;
    std::vector<Bytes> forms;                               // key form of each loaded value
    std::vector<Bytes> probes;                              // forms searched for (loaded or not)
    std::function<bool(size_t, size_t)> less;               // natural order of loaded values i, j
    std::function<int(const Bytes&, size_t)> compareProbe;  // probe against loaded value j (<0, 0, >0)
};

// Builds a case for one number type. The engine gets the key forms, while less and compareProbe
// work on the numbers themselves, so a wrong byte form cannot agree with itself. The lambdas
// capture copies because they are called after this function has returned.
template <typename T>
Conformance Numbers(const char* name, int mode, std::vector<T> values, std::vector<T> probes) {
    auto form = [mode](T v) {
        Bytes b(sizeof v, '\0');
        EXPECT_EQ(ZabISAM_KeyForm(mode, &v, sizeof v, reinterpret_cast<unsigned char*>(b.data())), 0);
        return b;
    };
    Conformance c{name, static_cast<uint16_t>(sizeof(T)), {}, {}, {}, {}};
    for (T v : values) c.forms.push_back(form(v));
    std::vector<T> all = probes;
    // The loaded values are searched for as well, so the searches meet exact hits and duplicates
    // besides the gaps between values.
    all.insert(all.end(), values.begin(), values.end());
    for (T v : all) c.probes.push_back(form(v));
    c.less = [values](size_t i, size_t j) { return values[i] < values[j]; };
    c.compareProbe = [values, all, form](const Bytes& probe, size_t j) {
        // The probe arrives as bytes, so its number is found by converting the candidates until
        // one matches. The search ends because each probe was made from an entry of this list. If
        // 0.0 finds -0.0 first, the result is the same, since the two compare equal.
        size_t at = 0;
        while (form(all[at]) != probe) ++at;  // the probe's own value
        // Two uses of less-than give the three-way answer; when neither holds, the values are
        // equal.
        return all[at] < values[j] ? -1 : values[j] < all[at] ? 1 : 0;
    };
    return c;
}

// Builds a case for text of a fixed width, where the padded bytes are themselves the key form.
// With width 6, both "ACCOUNT" and "ACCOUNTANT" are cut to "ACCOUN" and become duplicates, and the
// empty text becomes six blanks.
Conformance Texts(const char* name, uint16_t width, std::vector<std::string> values,
                  std::vector<std::string> probes) {
    auto pad = [width](std::string s) {
        // Long text is cut first, so that the subtraction in the next step cannot wrap below zero.
        s.resize(std::min<size_t>(s.size(), width));
        s.append(width - s.size(), ' ');
        return s;
    };
    Conformance c{name, width, {}, {}, {}, {}};
    std::vector<std::string> padded;
    for (const auto& v : values) padded.push_back(pad(v));
    c.forms = padded;  // mode 0 keeps the bytes
    for (const auto& p : probes) c.probes.push_back(pad(p));
    c.probes.insert(c.probes.end(), padded.begin(), padded.end());
    c.less = [padded](size_t i, size_t j) { return padded[i] < padded[j]; };
    // Both sides have the same width and std::string compares unsigned bytes, so 0xE9 counts as
    // greater than 'z' here, as it must in the index.
    c.compareProbe = [padded](const Bytes& probe, size_t j) { return probe.compare(padded[j]); };
    return c;
}

// Mixes the load order so that record order and key order differ; with sorted input, a walk in
// plain record order would pass too. The fixed seed lets a failure be repeated.
template <typename T>
std::vector<T> Shuffled(std::vector<T> v, unsigned seed) {
    std::mt19937 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// Each list joins boundary values and deliberate duplicates with random values from a narrow
// range. Sixty draws from the 41 numbers -20 to 20 must repeat at least 19 times, which exercises
// the rule that equal values keep record order.
std::vector<Conformance> ConformanceCases() {
    std::mt19937 rng(22);
    std::vector<int16_t> n = {INT16_MIN, -1, 0, 0, 1, INT16_MAX, -300, 300, -1, 7, 7, 7};
    std::vector<int32_t> i = {INT32_MIN, INT32_MAX, -1, 0, 1, 0, 256, -256, 65536, 250, 100, 100};
    std::vector<int64_t> b = {INT64_MIN, INT64_MAX, -1, 0, 1, int64_t{1} << 33, -(int64_t{1} << 33), 1, 1};
    const double inf = std::numeric_limits<double>::infinity();
    // The two zeros are mixed on purpose. They are equal in the natural order, so the expected
    // walk lists them by record, which the engine matches only if both have one key form.
    std::vector<double> d = {-0.0,
                             0.0,
                             -0.0,
                             1.5,
                             9.25,
                             -1.5,
                             -inf,
                             inf,
                             DBL_MAX,
                             -DBL_MAX,
                             DBL_MIN,
                             -DBL_MIN,
                             std::numeric_limits<double>::denorm_min(),
                             0.0,
                             1.5};
    for (int k = 0; k < 60; ++k) {
        // The remainder is made signed before 20 is taken off. In the generator's unsigned type, 0
        // - 20 would wrap to a huge number.
        n.push_back(static_cast<int16_t>(rng() % 41) - 20);
        i.push_back(static_cast<int32_t>(rng() % 61) - 30);
        b.push_back(static_cast<int64_t>(rng() % 31) - 15);
        // Quarters from -2.5 to 2.5 are exact in binary, so duplicates are truly equal. The probes
        // 2.6 and -2.6 lie just outside this range and 0.1 falls between two neighbours.
        d.push_back((static_cast<int>(rng() % 21) - 10) / 4.0);
    }
    // Padded with blanks, the text of two zero bytes sorts before the empty text, because a zero
    // byte is lower than a blank.
    std::vector<std::string> s = {"",
                                  "",
                                  "ACCT",
                                  "acct",
                                  "ACCT",
                                  "ACCOUNT",
                                  "ACCOUNTANT",
                                  "A",
                                  "\xE9t\xE9",
                                  "0012 7",
                                  "0012",
                                  "zz",
                                  std::string("\0\0", 2),
                                  "\xFF\xFF",
                                  " lead"};
    // One to three copies of A, B or C give at most nine different texts, so forty rows are
    // certain to contain duplicates.
    for (int k = 0; k < 40; ++k) s.push_back(std::string(1 + rng() % 3, static_cast<char>('A' + rng() % 3)));
    return {
        Numbers<int16_t>("small integers (mode 8, 2 bytes)", ZABISAM_KEY_INTEGER, Shuffled(n, 1),
                         {-21, 21, -2, 2, 6, 8}),
        Numbers<int32_t>("integers (mode 8, 4 bytes)", ZABISAM_KEY_INTEGER, Shuffled(i, 2),
                         {-31, 31, 99, 101, 251}),
        Numbers<int64_t>("64-bit integers (mode 8, 8 bytes)", ZABISAM_KEY_INTEGER, Shuffled(b, 3),
                         {-16, 16, 2, int64_t{1} << 32}),
        Numbers<double>("doubles (mode 9)", ZABISAM_KEY_DOUBLE, Shuffled(d, 4),
                        {-0.1, 0.1, 2.6, -2.6, 1e300, -1e300}),
        Texts("blank-padded text (mode 0)", 6, Shuffled(s, 5),
              {"ACC", "ACCT0", "B", " ", "zzz", "\xFF\xFF\xFF"}),
    };
}

// Loads each case into its own table and compares two full walks and then the searches with an
// order computed from the natural values. The index list stands between the two sides: it says
// which loaded value, and so which position and record, belongs at each place.
TEST_F(KelIsam, KeyWalksFollowTheNaturalOrderOfTheValues) {
    int table = 0;
    for (const Conformance& c : ConformanceCases()) {
        SCOPED_TRACE(c.name);
        const std::string name = "c" + std::to_string(table++);
        // Member 1 stays empty.
        ZabISAMTable* t = Create(name, 16, {c.width, 4});
        ASSERT_NE(t, nullptr);
        std::vector<uint64_t> pos = LoadForms(t, c.forms);

        std::vector<size_t> order(c.forms.size());
        // Starts in load order. As positions rise with the index, a stable sort leaves equal
        // values in ascending position, which is the order of the stored keys.
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), c.less);  // duplicates keep record order
        std::vector<uint64_t> expect;
        for (size_t k : order) expect.push_back(pos[k]);
        EXPECT_EQ(Walk(t, 0, true), expect);
        std::reverse(expect.begin(), expect.end());
        EXPECT_EQ(Walk(t, 0, false), expect);

        // Every probe through the four searches; the oracle works on the sorted indexes.
        Bytes key(ZabISAM_KeyLength(t, 0), '\0');
        auto* k = reinterpret_cast<unsigned char*>(key.data());
        // Compares one search with the place it should land on in the sorted list. It captures the
        // key buffer by reference, so it must be called before another search overwrites that
        // buffer.
        auto check = [&](int rc, uint64_t p, ptrdiff_t at, const char* what, size_t probe) {
            SCOPED_TRACE(std::string(what) + " probe " + std::to_string(probe));
            // A place outside the list means that no such key exists: -1 when nothing is smaller
            // than the probe, or the list's size when nothing is greater. The position must then
            // come back as zero.
            if (at < 0 || at >= static_cast<ptrdiff_t>(order.size())) {
                EXPECT_EQ(rc, ZABISAM_NOT_FOUND);
                EXPECT_EQ(p, 0u);
                return;
            }
            size_t want = order[static_cast<size_t>(at)];
            ASSERT_EQ(rc, ZABISAM_OKAY);
            EXPECT_EQ(p, pos[want]);
            // The result buffer carries the value and then the position, so only the first part is
            // compared with the form.
            EXPECT_EQ(Bytes(key.data(), c.width), c.forms[want]);
            Bytes rec(16, '\0');
            ASSERT_EQ(ZabISAM_ReadRecord(t, p, rec.data()), ZABISAM_OKAY);
            EXPECT_EQ(rec, Record(16, static_cast<uint32_t>(want)));
        };
        for (size_t q = 0; q < c.probes.size(); ++q) {
            const Bytes& probe = c.probes[q];
            // Counts the loaded values below the probe, which is also the place of the first value
            // not below it. For the sorted values -1, 0, 0, 7 and the probe 0, this gives 1.
            ptrdiff_t lower = std::partition_point(order.begin(), order.end(),
                                                   [&](size_t j) { return c.compareProbe(probe, j) > 0; }) -
                              order.begin();
            // Counts the values up to and including the probe. In the same example this gives 3,
            // so the answers expected for greater-or-equal, greater, less and less-or-equal are
            // places 1, 3, 0 and 2.
            ptrdiff_t upper = std::partition_point(order.begin(), order.end(),
                                                   [&](size_t j) { return c.compareProbe(probe, j) >= 0; }) -
                              order.begin();
            uint64_t p;
            int rc;
            // The two fills turn two engine calls into four searches. GreaterEqual with the low
            // fill finds the first key of the value, and with the high fill it passes over the
            // value's duplicates to the next greater one.
            Bytes lo = Target(probe, 0x00), hi = Target(probe, 0xFF);
            rc = ZabISAM_GreaterEqual(t, 0, U(lo), k, &p);
            check(rc, p, lower, "greater-or-equal", q);
            rc = ZabISAM_GreaterEqual(t, 0, U(hi), k, &p);
            check(rc, p, upper, "greater", q);
            rc = ZabISAM_Less(t, 0, U(lo), k, &p);
            check(rc, p, lower - 1, "less", q);
            rc = ZabISAM_LessEqual(t, 0, U(hi), k, &p);
            check(rc, p, upper - 1, "less-or-equal", q);
            // The search key may be the result buffer itself.
            Bytes same = lo;
            auto* s = reinterpret_cast<unsigned char*>(same.data());
            EXPECT_EQ(ZabISAM_GreaterEqual(t, 0, s, s, &p),
                      lower < static_cast<ptrdiff_t>(order.size()) ? ZABISAM_OKAY : ZABISAM_NOT_FOUND);
        }

        // The empty member finds nothing and has no current key.
        Bytes e(ZabISAM_KeyLength(t, 1), '\0');
        auto* ek = reinterpret_cast<unsigned char*>(e.data());
        // Starts at a value other than zero, so that the check below proves the failed call
        // cleared it.
        uint64_t p = 1;
        EXPECT_EQ(ZabISAM_First(t, 1, ek, &p), ZABISAM_NOT_FOUND);
        EXPECT_EQ(p, 0u);
        EXPECT_EQ(ZabISAM_Last(t, 1, ek, &p), ZABISAM_NOT_FOUND);
        EXPECT_EQ(ZabISAM_GreaterEqual(t, 1, ek, ek, &p), ZABISAM_NOT_FOUND);
        EXPECT_EQ(ZabISAM_LessEqual(t, 1, ek, ek, &p), ZABISAM_NOT_FOUND);
        // Having no current key is a different answer from reaching the end of a member, which
        // would be NOT_FOUND.
        EXPECT_EQ(ZabISAM_Next(t, 1, ek, &p), ZABISAM_ERR_NO_CURRENT);
        EXPECT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);
    }
}

// Steps past both ends and back. The rows are loaded as b, a, c, so pos[0] belongs to the middle
// key and pos[1] to the first one.
TEST_F(KelIsam, NextAndPreviousTurnAroundAtTheEnds) {
    ZabISAMTable* t = Create("t", 8, {1});
    ASSERT_NE(t, nullptr);
    std::vector<uint64_t> pos = LoadForms(t, {"b", "a", "c"});
    unsigned char key[1 + ZABISAM_POS_LEN];
    uint64_t p;
    ASSERT_EQ(ZabISAM_Last(t, 0, key, &p), ZABISAM_OKAY);
    EXPECT_EQ(ZabISAM_Next(t, 0, key, &p), ZABISAM_NOT_FOUND);  // the current key stays at "c"
    // The failed Next left the current key on "c", so one step back gives "b". Had it moved behind
    // the end, this step would give "c" again.
    ASSERT_EQ(ZabISAM_Previous(t, 0, key, &p), ZABISAM_OKAY);
    EXPECT_EQ(p, pos[0]);
    ASSERT_EQ(ZabISAM_Previous(t, 0, key, &p), ZABISAM_OKAY);
    EXPECT_EQ(p, pos[1]);
    EXPECT_EQ(ZabISAM_Previous(t, 0, key, &p), ZABISAM_NOT_FOUND);
    // The same holds at the front: the current key is still "a", so the next one is "b".
    ASSERT_EQ(ZabISAM_Next(t, 0, key, &p), ZABISAM_OKAY);
    EXPECT_EQ(p, pos[0]);
    // A search that finds nothing leaves no current key; bad members are refused.
    Bytes past = Target("z", 0);
    EXPECT_EQ(ZabISAM_GreaterEqual(t, 0, U(past), key, &p), ZABISAM_NOT_FOUND);
    EXPECT_EQ(ZabISAM_Next(t, 0, key, &p), ZABISAM_ERR_NO_CURRENT);
    EXPECT_EQ(ZabISAM_First(t, 1, key, &p), ZABISAM_ERR_ARGUMENT);
    EXPECT_EQ(ZabISAM_First(t, -1, key, &p), ZABISAM_ERR_ARGUMENT);
    EXPECT_EQ(ZabISAM_KeyLength(t, 0), 1u + ZABISAM_POS_LEN);
    // KeyLength has no error code and answers 0 for a member that does not exist.
    EXPECT_EQ(ZabISAM_KeyLength(t, 1), 0u);
}

// ---- Engine start and stop ----

TEST_F(KelIsam, StartTwiceAnswers125AndStopClosesWhatIsOpen) {
    // SetUp has already started the engine. The second start gets its own code and leaves the
    // running engine usable, as the calls below show.
    EXPECT_EQ(ZabISAM_Start(1024, 33, 32), ZABISAM_STARTED);
    ZabISAMTable* t = Create("t", 8, {4});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
    uint64_t p;
    ASSERT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
    EXPECT_EQ(ZabISAM_Stop(), ZABISAM_OKAY);  // aborts the load, frees the handle
    // Stopping a stopped engine succeeds too, so a test may call Stop itself without upsetting
    // TearDown. The pointer t must not be used again, since the first Stop freed it.
    EXPECT_EQ(ZabISAM_Stop(), ZABISAM_OKAY);
    ZabISAMTable* u = nullptr;
    EXPECT_EQ(ZabISAM_Open(Dat().c_str(), Ind().c_str(), ZABISAM_READ, &u), ZABISAM_ERR_NOT_STARTED);
    EXPECT_EQ(ZabISAM_Start(0, 33, 32), ZABISAM_ERR_ARGUMENT);
    // The engine has to run again before the file can be opened and examined.
    ASSERT_EQ(ZabISAM_Start(1, 1, 1), ZABISAM_OKAY);
    u = Open("t", ZABISAM_READ);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(fs::file_size(Dat()), ZabISAM_FirstPosition(u));  // the aborted record is gone
}

// ---- Record positions ----

TEST_F(KelIsam, RecordPositionsAreMultiplesOfTheRecordLengthAfterTheHeaderSlot) {
    struct {
        uint32_t length;
        uint64_t first;
    } shapes[] = {{7, 35}, {32, 32}, {58, 58}, {1, 32}, {24, 48}, {100, 100}};
    int n = 0;
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.length);
        const std::string name = "p" + std::to_string(n++);
        ZabISAMTable* t = Create(name, s.length, {4});
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(ZabISAM_FirstPosition(t), s.first);
        ASSERT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
        for (uint64_t k = 0; k < 3; ++k) {
            uint64_t p;
            ASSERT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
            EXPECT_EQ(p, s.first + k * s.length);
            // Because the first position is a multiple too, dividing by the length gives a whole
            // record number. For length 7, positions 35, 42 and 49 are records 5, 6 and 7.
            EXPECT_EQ(p / s.length, s.first / s.length + k);  // consecutive record numbers
        }
        ASSERT_EQ(ZabISAM_LoadCommit(t), ZABISAM_OKAY);
        // The commit leaves room for reserved records even though nothing was written to them.
        EXPECT_EQ(fs::file_size(Dat(name)), s.first + 3 * s.length);
        // Reserved records never written read as zeros.
        Bytes rec(s.length, 'x');
        ASSERT_EQ(ZabISAM_ReadRecord(t, s.first + s.length, rec.data()), ZABISAM_OKAY);
        EXPECT_EQ(rec, Bytes(s.length, '\0'));
        ASSERT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);
        // A later load, after reopening, goes on behind the committed records.
        t = Open(name, ZABISAM_UPDATE);
        ASSERT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
        uint64_t p;
        ASSERT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
        // The position follows the three records of the earlier load, so the end of the table
        // survives closing and reopening.
        EXPECT_EQ(p, s.first + 3 * s.length);
        ASSERT_EQ(ZabISAM_LoadCommit(t), ZABISAM_OKAY);
        ASSERT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);
    }
}

// With records of 10 bytes the first position is 40, the two loaded rows stand at 40 and 50, and
// the table ends at 60. The positions tried below lie just around these limits or far outside
// them.
TEST_F(KelIsam, PositionsOutsideTheTableAndWritesOutsideALoadAreRefused) {
    ZabISAMTable* t = Create("t", 10, {4});
    ASSERT_NE(t, nullptr);
    std::vector<uint64_t> pos = LoadForms(t, {"aaaa", "bbbb"});
    ASSERT_EQ(pos, (std::vector<uint64_t>{40, 50}));
    Bytes rec(10, '\0');
    uint64_t p;
    const uint64_t huge = uint64_t{1} << 63;
    // Position 30 lies before the first record, 41 is no multiple of 10 and 60 is just past the
    // end. The last one is the largest multiple of 10 in 64 bits; adding a record length to it
    // wraps to 4, so a check on that sum alone would let it through.
    for (uint64_t bad : {uint64_t{0}, uint64_t{30}, uint64_t{41}, uint64_t{60}, huge, ~uint64_t{0} / 10 * 10})
        EXPECT_EQ(ZabISAM_ReadRecord(t, bad, rec.data()), ZABISAM_ERR_RANGE) << bad;
    EXPECT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_ERR_NO_LOAD);
    EXPECT_EQ(ZabISAM_WriteRecord(t, 40, rec.data()), ZABISAM_ERR_NO_LOAD);
    EXPECT_EQ(ZabISAM_AddKey(t, 0, "cccc", 40), ZABISAM_ERR_NO_LOAD);
    EXPECT_EQ(ZabISAM_LoadCommit(t), ZABISAM_ERR_NO_LOAD);

    ASSERT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
    EXPECT_EQ(ZabISAM_LoadBegin(t), ZABISAM_ERR_BUSY);
    ASSERT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
    EXPECT_EQ(p, 60u);
    EXPECT_EQ(ZabISAM_WriteRecord(t, 50, rec.data()), ZABISAM_ERR_RANGE);  // committed: not this load's
    EXPECT_EQ(ZabISAM_WriteRecord(t, 70, rec.data()), ZABISAM_ERR_RANGE);  // not reserved
    EXPECT_EQ(ZabISAM_AddKey(t, 0, "cccc", 70), ZABISAM_ERR_RANGE);
    EXPECT_EQ(ZabISAM_AddKey(t, 0, "cccc", huge), ZABISAM_ERR_RANGE);
    // 65 lies inside the reserved record at 60 but is not the start of a record.
    EXPECT_EQ(ZabISAM_AddKey(t, 0, "cccc", 65), ZABISAM_ERR_RANGE);
    EXPECT_EQ(ZabISAM_AddKey(t, 1, "cccc", 60), ZABISAM_ERR_ARGUMENT);
    EXPECT_EQ(ZabISAM_AddKey(t, 0, "cccc", 60), ZABISAM_OKAY);
    // The same value with the same position would be the same stored key, so it is refused. A
    // duplicate value is allowed only for another record.
    EXPECT_EQ(ZabISAM_AddKey(t, 0, "cccc", 60), ZABISAM_ERR_DUPLICATE);
    EXPECT_EQ(ZabISAM_AddKey(t, 0, "aaaa", 60), ZABISAM_OKAY);  // same value, other record
    // A second handle of the same file cannot open a second load in this thread.
    ZabISAMTable* u = Open("t", ZABISAM_UPDATE);
    EXPECT_EQ(ZabISAM_LoadBegin(u), ZABISAM_ERR_BUSY);
    ASSERT_EQ(ZabISAM_LoadCommit(t), ZABISAM_OKAY);
    // The expected keys are aaaa/40, aaaa/60, bbbb/50 and cccc/60. Position 60 appears twice
    // because one record was given two values for the same member.
    EXPECT_EQ(Walk(u, 0, true), (std::vector<uint64_t>{40, 60, 50, 60}));
    ZabISAMTable* r = Open("t", ZABISAM_READ);
    EXPECT_EQ(ZabISAM_LoadBegin(r), ZABISAM_ERR_READ_ONLY);
}

// ---- Files ----

TEST_F(KelIsam, CreateRefusesExistingFilesAndMissingDirectoriesLeaveNothing) {
    // This table exists for the next two checks, which each pair one of its files with a new name.
    // Either file alone is enough for a refusal.
    ZabISAMTable* t = Create("t", 8, {4});
    ASSERT_NE(t, nullptr);
    ZabISAMTable* u = nullptr;
    const uint16_t lens[] = {4};
    EXPECT_EQ(ZabISAM_Create(Dat().c_str(), Ind("other").c_str(), 8, 1, lens, &u), ZABISAM_ERR_EXISTS);
    EXPECT_EQ(ZabISAM_Create(Dat("other").c_str(), Ind().c_str(), 8, 1, lens, &u), ZABISAM_ERR_EXISTS);
    // The second attempt named a new data file, but the existing index made it fail, so no data
    // file may stay behind.
    EXPECT_FALSE(fs::exists(Dat("other")));

    const std::string missing = dir / "no/such";
    // Cleared first, so that the value tested below must come from this call.
    errno = 0;
    EXPECT_EQ(ZabISAM_Create((missing + ".dat").c_str(), (missing + ".ind").c_str(), 8, 1, lens, &u),
              ZABISAM_ERR_NO_FILE);
    EXPECT_EQ(errno, ENOENT);
    // The data file's folder exists but the index file's does not: the data file is taken back.
    errno = 0;
    EXPECT_EQ(ZabISAM_Create(Dat("half").c_str(), (missing + ".ind").c_str(), 8, 1, lens, &u),
              ZABISAM_ERR_NO_FILE);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(Dat("half")));
    // None of the refused calls so far has stored a handle.
    EXPECT_EQ(u, nullptr);

    const uint16_t zero[] = {0}, wide[] = {ZABISAM_MAX_VALUE + 1};
    EXPECT_EQ(ZabISAM_Create(Dat("x").c_str(), Ind("x").c_str(), 8, 1, zero, &u), ZABISAM_ERR_ARGUMENT);
    EXPECT_EQ(ZabISAM_Create(Dat("x").c_str(), Ind("x").c_str(), 8, 1, wide, &u), ZABISAM_ERR_ARGUMENT);
    EXPECT_EQ(ZabISAM_Create(Dat("x").c_str(), Ind("x").c_str(), 0, 1, lens, &u), ZABISAM_ERR_ARGUMENT);
    // The list has one entry although the count claims more, so the count must be refused before
    // the lengths are read.
    EXPECT_EQ(ZabISAM_Create(Dat("x").c_str(), Ind("x").c_str(), 8, ZABISAM_MAX_MEMBERS + 1, lens, &u),
              ZABISAM_ERR_ARGUMENT);
}

TEST_F(KelIsam, FilesOfAnotherFormatAreRefused) {
    ZabISAMTable* t = Create("t", 8, {4});
    ASSERT_NE(t, nullptr);
    LoadForms(t, {"abcd"});
    ASSERT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);
    ZabISAMTable* u = nullptr;
    EXPECT_EQ(ZabISAM_Open(Dat("none").c_str(), Ind("none").c_str(), ZABISAM_READ, &u), ZABISAM_ERR_NO_FILE);
    // Here the index file exists and the data file does not, which must give the same answer as
    // when both are missing.
    EXPECT_EQ(ZabISAM_Open(Dat("none").c_str(), Ind().c_str(), ZABISAM_READ, &u), ZABISAM_ERR_NO_FILE);
    EXPECT_EQ(ZabISAM_Open(Dat().c_str(), Ind().c_str(), 5, &u), ZABISAM_ERR_ARGUMENT);

    // An index file that is not a key store of ours (foreign bytes, or empty) is not touched.
    const Bytes foreign = Bytes("\x00\x01\xFA\xFA", 4) + Bytes(8188, 'x');
    kel_test::WriteFile(Ind("foreign"), foreign);
    kel_test::WriteFile(Ind("empty"), "");
    // The data files are good copies, so a refusal can come only from the index file beside them.
    fs::copy_file(Dat(), Dat("foreign"));
    fs::copy_file(Dat(), Dat("empty"));
    EXPECT_EQ(ZabISAM_Open(Dat("foreign").c_str(), Ind("foreign").c_str(), ZABISAM_UPDATE, &u),
              ZABISAM_ERR_FORMAT);
    // The file was opened for update, so equal bytes show that the refusal came before anything
    // was written to it.
    EXPECT_EQ(kel_test::ReadFile(Ind("foreign")), foreign);
    EXPECT_EQ(ZabISAM_Open(Dat("empty").c_str(), Ind("empty").c_str(), ZABISAM_UPDATE, &u),
              ZABISAM_ERR_FORMAT);
    // An empty file is not taken for a new table: opening for update must leave it at zero bytes
    // instead of setting up a key store in it.
    EXPECT_EQ(fs::file_size(Ind("empty")), 0u);

    // A data file whose header does not match its index file.
    Bytes dat = kel_test::ReadFile(Dat());
    Bytes bad = dat;
    // One changed byte at the start of the header must be enough for a refusal. The good bytes are
    // put back afterwards, because the last check opens this pair again.
    bad[0] = 'X';
    kel_test::WriteFile(Dat(), bad);
    EXPECT_EQ(ZabISAM_Open(Dat().c_str(), Ind().c_str(), ZABISAM_READ, &u), ZABISAM_ERR_FORMAT);
    kel_test::WriteFile(Dat(), dat);
    // A table with 9-byte records differs in shape, but the one with 8 matches this index in
    // record length and member width. Refusing it as well takes something in the files that tells
    // one table from another.
    for (uint32_t length : {9u, 8u}) {  // another shape, or the same shape of another table
        const std::string w = "w" + std::to_string(length);
        ZabISAMTable* other = Create(w, length, {4});
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(ZabISAM_Close(other), ZABISAM_OKAY);
        EXPECT_EQ(ZabISAM_Open(Dat(w).c_str(), Ind().c_str(), ZABISAM_READ, &u), ZABISAM_ERR_FORMAT)
            << length;
    }
    EXPECT_EQ(u, nullptr);
    // The matching pair still opens and holds its row after the refusals.
    u = Open("t", ZABISAM_READ);
    EXPECT_EQ(Walk(u, 0, true).size(), 1u);
}

TEST_F(KelIsam, AReadOnlyCopyOpensForReadingWithoutALockFile) {
    ZabISAMTable* t = Create("t", 8, {4});
    ASSERT_NE(t, nullptr);
    std::vector<uint64_t> pos = LoadForms(t, {"dddd", "bbbb", "cccc"});
    ASSERT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);

    // Files nobody may write, or writable files in a folder where no lock file can be made.
    for (mode_t fileMode : {0444, 0644}) {
        SCOPED_TRACE(fileMode);
        // The mode is printed in decimal, so 0444 gives the folder ro292 and 0644 gives ro420.
        const std::string ro = dir / ("ro" + std::to_string(fileMode));
        ASSERT_TRUE(fs::create_directory(ro));
        // The copies are made before the folder loses its write permission, since no file could be
        // created in it afterwards.
        fs::copy_file(Dat(), ro + "/t.dat");
        fs::copy_file(Ind(), ro + "/t.ind");
        ASSERT_EQ(chmod((ro + "/t.dat").c_str(), fileMode), 0);
        ASSERT_EQ(chmod((ro + "/t.ind").c_str(), fileMode), 0);
        ASSERT_EQ(chmod(ro.c_str(), 0555), 0);

        ZabISAMTable* r = nullptr;
        ASSERT_EQ(ZabISAM_Open((ro + "/t.dat").c_str(), (ro + "/t.ind").c_str(), ZABISAM_READ, &r),
                  ZABISAM_OKAY);
        // The rows were loaded as dddd, bbbb, cccc, so key order takes the second, the third and
        // then the first position.
        EXPECT_EQ(Walk(r, 0, true), (std::vector<uint64_t>{pos[1], pos[2], pos[0]}));
        Bytes rec(8, '\0');
        ASSERT_EQ(ZabISAM_ReadRecord(r, pos[2], rec.data()), ZABISAM_OKAY);
        EXPECT_EQ(rec, Record(8, 2));
        EXPECT_FALSE(fs::exists(ro + "/t.ind-lock"));
        EXPECT_EQ(ZabISAM_LoadBegin(r), ZABISAM_ERR_READ_ONLY);
        ZabISAMTable* w = nullptr;
        // Update is refused in both rounds, including the one where the files themselves are
        // writable and only the folder is not.
        EXPECT_EQ(ZabISAM_Open((ro + "/t.dat").c_str(), (ro + "/t.ind").c_str(), ZABISAM_UPDATE, &w),
                  ZABISAM_ERR_READ_ONLY);
        // A second reader shares the environment.
        ZabISAMTable* r2 = nullptr;
        ASSERT_EQ(ZabISAM_Open((ro + "/t.dat").c_str(), (ro + "/t.ind").c_str(), ZABISAM_READ, &r2),
                  ZABISAM_OKAY);
        EXPECT_EQ(Walk(r2, 0, false).size(), 3u);
        EXPECT_EQ(ZabISAM_Close(r), ZABISAM_OKAY);
        EXPECT_EQ(ZabISAM_Close(r2), ZABISAM_OKAY);
        EXPECT_FALSE(fs::exists(ro + "/t.ind-lock"));
        // Reading must leave no trace, so the copied index is still equal to the original byte for
        // byte.
        EXPECT_EQ(kel_test::ReadFile(ro + "/t.ind"), kel_test::ReadFile(Ind()));
    }
}

// ---- Loads ----

TEST_F(KelIsam, AnAbortedLoadLeavesNoRecordsOrKeys) {
    ZabISAMTable* t = Create("t", 8, {4, 2});
    ASSERT_NE(t, nullptr);
    std::vector<Bytes> forms;
    // The forms run from k100 to k109, four bytes each and already ascending, so a walk of member
    // 0 must return the positions in load order.
    for (int k = 0; k < 10; ++k) forms.push_back("k" + std::to_string(100 + k));
    std::vector<uint64_t> pos = LoadForms(t, forms);
    const uintmax_t size = fs::file_size(Dat());

    // This handle stays open through both rounds and shows that one opened before a load follows
    // the load's rise and its undoing.
    ZabISAMTable* other = Open("t", ZABISAM_READ);
    ASSERT_NE(other, nullptr);
    for (int way = 0; way < 2; ++way) {  // abort, then close with the load open
        SCOPED_TRACE(way);
        // The second round takes a new handle because it ends by closing it. The first handle
        // stays open until the engine stops.
        if (way == 1) t = Open("t", ZABISAM_UPDATE);
        ASSERT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
        uint64_t first = 0;
        for (int k = 0; k < 5; ++k) {
            uint64_t p;
            ASSERT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
            if (k == 0) first = p;
            Bytes rec = Record(8, 50 + k);
            ASSERT_EQ(ZabISAM_WriteRecord(t, p, rec.data()), ZABISAM_OKAY);
            // "zzzz" sorts behind the k values, so the last key tells at once whether the load's
            // keys can be seen. Member 1 was empty before, so there one key is enough.
            ASSERT_EQ(ZabISAM_AddKey(t, 0, "zzzz", p), ZABISAM_OKAY);
            ASSERT_EQ(ZabISAM_AddKey(t, 1, "zz", p), ZABISAM_OKAY);
        }
        EXPECT_EQ(first, pos.back() + 8);
        // The loading thread sees its keys and records, through any handle of the file.
        unsigned char key[4 + ZABISAM_POS_LEN];
        uint64_t p;
        // The load was opened through t, yet the other handle sees it, because an open load
        // belongs to the thread and the file rather than to one handle.
        ASSERT_EQ(ZabISAM_Last(other, 0, key, &p), ZABISAM_OKAY);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 4), "zzzz");
        Bytes rec(8, '\0');
        EXPECT_EQ(ZabISAM_ReadRecord(other, first, rec.data()), ZABISAM_OKAY);
        // Another thread sees what is committed only.
        std::thread([&] {
            // The thread opens its own handle and is joined while the load is still open, so its
            // checks really run against uncommitted data.
            ZabISAMTable* r = Open("t", ZABISAM_READ);
            unsigned char k2[4 + ZABISAM_POS_LEN];
            uint64_t q;
            EXPECT_EQ(ZabISAM_Last(r, 0, k2, &q), ZABISAM_OKAY);
            EXPECT_EQ(q, pos.back());
            EXPECT_EQ(ZabISAM_First(r, 1, k2, &q), ZABISAM_NOT_FOUND);
            Bytes rec2(8, '\0');
            // The readable range also follows the last commit, so the new record is out of range
            // here although the loading thread has just read it.
            EXPECT_EQ(ZabISAM_ReadRecord(r, first, rec2.data()), ZABISAM_ERR_RANGE);
            EXPECT_EQ(ZabISAM_Close(r), ZABISAM_OKAY);
        }).join();
        if (way == 0)
            ASSERT_EQ(ZabISAM_LoadAbort(t), ZABISAM_OKAY);
        else
            ASSERT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);
        // Both ways of ending the load must cut the data file back to its committed size.
        EXPECT_EQ(fs::file_size(Dat()), size);
        EXPECT_EQ(Walk(other, 0, true), pos);
        EXPECT_TRUE(Walk(other, 1, true).empty());
        // The same read succeeded through this handle during the load, so its view of the table's
        // end went back as well.
        EXPECT_EQ(ZabISAM_ReadRecord(other, first, rec.data()), ZABISAM_ERR_RANGE);
    }
    // The next load takes the same positions again.
    t = Open("t", ZABISAM_UPDATE);
    ASSERT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
    uint64_t p;
    ASSERT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
    EXPECT_EQ(p, pos.back() + 8);
    ASSERT_EQ(ZabISAM_LoadAbort(t), ZABISAM_OKAY);
    EXPECT_EQ(ZabISAM_LoadAbort(t), ZABISAM_ERR_NO_LOAD);
}

TEST_F(KelIsam, RecordsLeftBehindByALoadThatNeverCommittedAreDropped) {
    ZabISAMTable* t = Create("t", 8, {4});
    ASSERT_NE(t, nullptr);
    std::vector<uint64_t> pos = LoadForms(t, {"aaaa", "bbbb"});
    ASSERT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);
    // A process that died mid-load wrote records but never committed their keys.
    const uintmax_t size = fs::file_size(Dat());
    {
        std::string dat = kel_test::ReadFile(Dat());
        // Twenty bytes are two and a half records of 8, so the remainder does not even end on a
        // record boundary.
        kel_test::WriteFile(Dat(), dat + std::string(20, '\x55'));
    }
    t = Open("t", ZABISAM_UPDATE);
    Bytes rec(8, '\0');
    // The end of the table comes from what was committed, not from the size of the data file, so
    // the extra bytes cannot be read as a record.
    EXPECT_EQ(ZabISAM_ReadRecord(t, pos.back() + 8, rec.data()), ZABISAM_ERR_RANGE);
    ASSERT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
    // Opening the table alone is not said to shorten the file; by the time a load has begun, the
    // extra bytes must be gone.
    EXPECT_EQ(fs::file_size(Dat()), size);
    uint64_t p;
    ASSERT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
    EXPECT_EQ(p, pos.back() + 8);
    ASSERT_EQ(ZabISAM_LoadCommit(t), ZABISAM_OKAY);
    ASSERT_EQ(ZabISAM_ReadRecord(t, p, rec.data()), ZABISAM_OKAY);
    // The new record lies where the 0x55 bytes were. Reading zeros proves that they were cut off
    // and not taken over as its contents.
    EXPECT_EQ(rec, Bytes(8, '\0'));
}

// Enters far more keys than the first map can hold, all in one load, so the map has to grow while
// uncommitted keys are pending. Those keys must survive the growth along with the ones added
// later.
TEST_F(KelIsam, AFullMapGrowsAndTheLoadKeepsEveryKey) {
    ASSERT_EQ(ZabISAM_SetMapSize(1000), ZABISAM_ERR_ARGUMENT);
    // The size is set before Create, so the new table starts with the small map.
    ASSERT_EQ(ZabISAM_SetMapSize(64 * 1024), ZABISAM_OKAY);
    ZabISAMTable* t = Create("t", 8, {32, 8});
    ASSERT_NE(t, nullptr);
    // With eight position bytes each, a row's two keys take 40 and 16 bytes. For 6000 rows that
    // makes 336,000 bytes before any overhead, over five times the map of 65,536.
    const int rows = 6000;  // about 0.5 MB of keys in one load
    ASSERT_EQ(ZabISAM_LoadBegin(t), ZABISAM_OKAY);
    std::vector<uint64_t> pos;
    for (int k = 0; k < rows; ++k) {
        uint64_t p;
        ASSERT_EQ(ZabISAM_NewRecord(t, &p), ZABISAM_OKAY);
        Bytes rec = Record(8, static_cast<uint32_t>(k));
        ASSERT_EQ(ZabISAM_WriteRecord(t, p, rec.data()), ZABISAM_OKAY);
        char text[33];
        // Leading zeros make byte order equal number order. The values fall from 6000 to 1, so
        // this member always grows at its front while the other one grows at its end.
        std::snprintf(text, sizeof text, "%032d", rows - k);  // descending values
        // Growth has to stay hidden inside the call: the loader sees plain success and never has
        // to repeat a row.
        ASSERT_EQ(ZabISAM_AddKey(t, 0, text, p), ZABISAM_OKAY) << k;
        int64_t v = k;
        unsigned char form[8];
        ASSERT_EQ(ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &v, 8, form), ZABISAM_OKAY);
        ASSERT_EQ(ZabISAM_AddKey(t, 1, form, p), ZABISAM_OKAY) << k;
        pos.push_back(p);
    }
    ASSERT_EQ(ZabISAM_LoadCommit(t), ZABISAM_OKAY);
    EXPECT_GT(fs::file_size(Ind()), 64u * 1024);  // more than the first map could hold
    ASSERT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);

    // Reopened with the same small setting, every key is there, in order.
    t = Open("t", ZABISAM_READ);
    // Member 0 was filled with falling values, so its key order is the reverse of record order.
    std::vector<uint64_t> reversed(pos.rbegin(), pos.rend());
    EXPECT_EQ(Walk(t, 0, true), reversed);
    EXPECT_EQ(Walk(t, 1, true), pos);
}

// ---- Several tables and threads ----

TEST_F(KelIsam, TwoTablesAndTwoHandlesOfOneTableWorkSideBySide) {
    ZabISAMTable* a = Create("a", 8, {4});
    ZabISAMTable* b = Create("b", 12, {2, 2});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(ZabISAM_LoadBegin(a), ZABISAM_OKAY);
    ASSERT_EQ(ZabISAM_LoadBegin(b), ZABISAM_OKAY);  // loads of two tables at once
    std::vector<uint64_t> pa, pb;
    for (int k = 0; k < 20; ++k) {
        uint64_t p;
        ASSERT_EQ(ZabISAM_NewRecord(a, &p), ZABISAM_OKAY);
        // As 7 and 20 have no common factor, k from 0 to 19 gives each value from 0 to 19 exactly
        // once: 0, 7, 14, 1, 8 and so on.
        int32_t v = (k * 7) % 20;
        unsigned char f[4];
        ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &v, 4, f);
        ASSERT_EQ(ZabISAM_AddKey(a, 0, f, p), ZABISAM_OKAY);
        pa.push_back(p);
        ASSERT_EQ(ZabISAM_NewRecord(b, &p), ZABISAM_OKAY);
        // Falling values make member 0 of this table run against record order, while the constant
        // "bb" in member 1 leaves record order as the only order.
        int16_t w = static_cast<int16_t>(-k);
        unsigned char g[2];
        ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &w, 2, g);
        ASSERT_EQ(ZabISAM_AddKey(b, 0, g, p), ZABISAM_OKAY);
        ASSERT_EQ(ZabISAM_AddKey(b, 1, "bb", p), ZABISAM_OKAY);
        pb.push_back(p);
    }
    // The loads are committed in the same order neither as they began nor nested by need: each one
    // stands for its own table.
    ASSERT_EQ(ZabISAM_LoadCommit(b), ZABISAM_OKAY);
    ASSERT_EQ(ZabISAM_LoadCommit(a), ZABISAM_OKAY);

    std::vector<uint64_t> ea(20), eb(pb.rbegin(), pb.rend());
    // The value doubles as the place in key order. Row k = 3 has the value 1, so its position
    // belongs in ea[1].
    for (int k = 0; k < 20; ++k) ea[static_cast<size_t>((k * 7) % 20)] = pa[static_cast<size_t>(k)];
    EXPECT_EQ(Walk(a, 0, true), ea);
    EXPECT_EQ(Walk(b, 0, true), eb);
    EXPECT_EQ(Walk(b, 1, true), pb);

    // Two handles of one table walk with their own current keys.
    ZabISAMTable* a2 = Open("a", ZABISAM_READ);
    ASSERT_NE(a2, nullptr);
    unsigned char k1[12], k2[12];
    uint64_t p1, p2;
    ASSERT_EQ(ZabISAM_First(a, 0, k1, &p1), ZABISAM_OKAY);
    ASSERT_EQ(ZabISAM_Last(a2, 0, k2, &p2), ZABISAM_OKAY);
    ASSERT_EQ(ZabISAM_Next(a, 0, k1, &p1), ZABISAM_OKAY);
    ASSERT_EQ(ZabISAM_Previous(a2, 0, k2, &p2), ZABISAM_OKAY);
    // One handle stepped forward from the first key and the other back from the last of twenty. A
    // shared current key would have sent at least one of them elsewhere.
    EXPECT_EQ(p1, ea[1]);
    EXPECT_EQ(p2, ea[18]);
    EXPECT_EQ(ZabISAM_Members(b), 2);
    EXPECT_EQ(ZabISAM_RecordLength(b), 12u);
}

// Lets one thread load batch after batch while six others open, walk and close tables. The map
// grows under the readers, and their walks must stay in order and keep the rows committed before
// the threads began.
TEST_F(KelIsam, ThreadsShareTheRegistryWhileALoadGrowsTheMap) {
    ASSERT_EQ(ZabISAM_SetMapSize(64 * 1024), ZABISAM_OKAY);
    ZabISAMTable* t = Create("t", 8, {16});
    ASSERT_NE(t, nullptr);
    auto form = [](int k) {
        char text[17];
        std::snprintf(text, sizeof text, "%016d", k);
        return Bytes(text, 16);
    };
    std::vector<Bytes> forms;
    for (int k = 0; k < 200; ++k) forms.push_back(form(k));
    // These 200 keys are committed before a thread starts, which is what lets the readers demand
    // at least 200 keys in each walk of this table.
    LoadForms(t, forms);
    ZabISAMTable* other = Create("o", 8, {4});
    ASSERT_NE(other, nullptr);
    LoadForms(other, {"oooo"});
    // With this handle closed, the second table is opened and closed by the reader threads alone,
    // so its use begins and ends while they run.
    ASSERT_EQ(ZabISAM_Close(other), ZABISAM_OKAY);

    const int batches = 8, perBatch = 1500;
    // Set from several threads and tested once after they have been joined, hence atomic.
    std::atomic<bool> failed{false};
    std::thread loader([&] {
        // Keys grow past the small map several times while the readers walk.
        for (int b = 0; b < batches; ++b) {
            // A load belongs to the thread that opened it, so beginning, filling and committing
            // all happen inside this thread.
            if (ZabISAM_LoadBegin(t) != ZABISAM_OKAY) failed = true;
            for (int k = 0; k < perBatch; ++k) {
                uint64_t p;
                // The records are reserved but not written, because the readers look at keys only.
                // The values start at 1000 and go up to 12999, so they neither meet the first 200
                // nor repeat between batches.
                if (ZabISAM_NewRecord(t, &p) != ZABISAM_OKAY ||
                    ZabISAM_AddKey(t, 0, form(1000 + b * perBatch + k).data(), p) != ZABISAM_OKAY)
                    failed = true;
            }
            if (ZabISAM_LoadCommit(t) != ZABISAM_OKAY) failed = true;
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 6; ++r)
        readers.emplace_back([&, r] {
            for (int round = 0; round < 15; ++round) {
                // Adding the reader's number shifts the pattern, so in each round two of the six
                // readers take the small table and four the growing one.
                const std::string name = (r + round) % 3 == 0 ? "o" : "t";
                ZabISAMTable* h = nullptr;
                if (ZabISAM_Open(Dat(name).c_str(), Ind(name).c_str(), ZABISAM_READ, &h) != ZABISAM_OKAY) {
                    failed = true;
                    // There is no handle to walk or close after a failed open, so the round ends
                    // here.
                    continue;
                }
                // Every walk sees the first 200 keys in order and then whole batches or parts.
                Bytes key(ZabISAM_KeyLength(h, 0), '\0'), prev;
                auto* k = reinterpret_cast<unsigned char*>(key.data());
                uint64_t p;
                size_t n = 0;
                for (int rc = ZabISAM_First(h, 0, k, &p); rc == ZABISAM_OKAY;
                     rc = ZabISAM_Next(h, 0, k, &p)) {
                    // Whole keys include the position, so even equal values would ascend strictly.
                    // A key that repeats or goes back shows that a step lost its place.
                    if (!prev.empty() && !(prev < key)) failed = true;
                    prev = key;
                    ++n;
                }
                // How many batches a walk sees depends on timing, so only a lower limit can be
                // checked: one key for the small table and 200 for the other.
                if (n < (name == "o" ? 1u : 200u)) failed = true;
                if (ZabISAM_Close(h) != ZABISAM_OKAY) failed = true;
            }
        });
    loader.join();
    for (auto& th : readers) th.join();
    EXPECT_FALSE(failed);
    // With the threads joined, the exact count is known: 200 + 8 * 1500 = 12,200.
    EXPECT_EQ(Walk(t, 0, true).size(), 200u + batches * perBatch);
}

// Another process loads into a table that this one holds open: its keys and records become
// visible here once committed, also after its load has grown the map past ours.
TEST_F(KelIsam, AnotherProcessLoadsWhileThisOneReads) {
    ASSERT_EQ(ZabISAM_SetMapSize(64 * 1024), ZABISAM_OKAY);
    ZabISAMTable* t = Create("t", 8, {24});
    ASSERT_NE(t, nullptr);
    auto form = [](int k) {
        char text[25];
        std::snprintf(text, sizeof text, "%024d", k);
        return Bytes(text, 24);
    };
    std::vector<uint64_t> pos = LoadForms(t, {form(0)});
    // Closed before the fork, so that the child does not inherit an open table. Each process opens
    // its own handle afterwards.
    ASSERT_EQ(ZabISAM_Close(t), ZABISAM_OKAY);

    // The child is made while this process has no file open, so it starts from a clean registry.
    int go[2];
    // The pipe sets the order: the child waits for one byte, which the parent sends after checking
    // the table as it was before the child's load.
    ASSERT_EQ(pipe(go), 0);
    const int rows = 4000;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        // The child drops its copy of the writing end. If the parent ends early, the read then
        // returns 0 instead of waiting for ever.
        close(go[1]);
        int ok = read(go[0], &c, 1) == 1;
        ZabISAMTable* w = nullptr;
        ok = ok && ZabISAM_Open(Dat().c_str(), Ind().c_str(), ZABISAM_UPDATE, &w) == ZABISAM_OKAY;
        ok = ok && ZabISAM_LoadBegin(w) == ZABISAM_OKAY;
        // Rows start at 1 because the parent loaded row 0. Once a step has failed, ok stays false,
        // the remaining steps are skipped and the exit status reports it.
        for (int k = 1; ok && k <= rows; ++k) {
            uint64_t p;
            Bytes rec = Record(8, static_cast<uint32_t>(k));
            ok = ZabISAM_NewRecord(w, &p) == ZABISAM_OKAY &&
                 ZabISAM_WriteRecord(w, p, rec.data()) == ZABISAM_OKAY &&
                 ZabISAM_AddKey(w, 0, form(k).data(), p) == ZABISAM_OKAY;
        }
        ok = ok && ZabISAM_LoadCommit(w) == ZABISAM_OKAY && ZabISAM_Close(w) == ZABISAM_OKAY;
        // Leaves without running destructors or exit handlers, which the child holds as copies
        // from the parent. Running them here could remove files or flush output that belong to the
        // parent.
        _exit(ok ? 0 : 1);
    }
    close(go[0]);
    // Opened after the fork and before the child may start, so this handle's map has the size from
    // before the child's load.
    ZabISAMTable* r = Open("t", ZABISAM_READ);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Walk(r, 0, true), pos);
    const uint64_t next = pos[0] + 8;
    Bytes rec(8, '\0');
    // The child is still waiting, so the position its first record will take lies beyond the end
    // of the table.
    EXPECT_EQ(ZabISAM_ReadRecord(r, next, rec.data()), ZABISAM_ERR_RANGE);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    // Waiting for the exit makes sure that the commit is done before the walk below, and the
    // status shows whether the child's steps succeeded.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(fs::file_size(Ind()), 64u * 1024);  // the child's load outgrew the map we hold

    // The handle has not been reopened. This walk must notice the other process's commit and reach
    // keys beyond the map as it was first opened.
    std::vector<uint64_t> all = Walk(r, 0, true);
    ASSERT_EQ(all.size(), static_cast<size_t>(rows) + 1);
    EXPECT_EQ(all[1], next);
    ASSERT_EQ(ZabISAM_ReadRecord(r, all.back(), rec.data()), ZABISAM_OKAY);
    // The child wrote each row's number into its record, so the last key must lead to a record
    // that holds 4000.
    EXPECT_EQ(rec, Record(8, rows));
}

}  // namespace
