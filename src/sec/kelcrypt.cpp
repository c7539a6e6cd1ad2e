// The traditional DES-based password hash. Stored passwords of the archive are made with it, so the
// output must stay bit for bit what the classic crypt(3) gives: 8 significant characters of 7 bits
// as the key, a 12-bit salt that perturbs the expansion table, 25 encryptions of a zero block, and
// 13 characters of text (2 salt characters and 11 of six bits each).
//
// The rounds work on 32-bit words with tables built at compile time from the standard ones: the
// expansion output is laid out as two words of four 6-bit groups, one group a byte, so that the
// salt's swaps are two masked exchanges and each S-box lookup already gives its bits after the P
// permutation. The initial and final permutations cancel between the 25 encryptions and the first
// block is zero, so only the final one runs, once. Every call keeps its state on the stack, so the
// hash is reentrant.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kelos.h"

namespace {

// ---- The DES tables (1-based bit numbers, as the standard gives them) ----

constexpr std::array<int, 64> kIP = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                     62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                     57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                     61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The final permutation is the inverse of the initial one.
constexpr std::array<int, 64> kFP = [] {
    std::array<int, 64> fp{};
    for (int i = 0; i < 64; ++i) fp[kIP[i] - 1] = i + 1;
    return fp;
}();

constexpr std::array<int, 28> kPC1C = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                       10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36};
constexpr std::array<int, 28> kPC1D = {63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                       14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::array<int, 16> kShifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Key-schedule selection: the first 24 bits come from C, the last 24 from D (numbered 29..56).
constexpr std::array<int, 24> kPC2C = {14, 17, 11, 24, 1,  5, 3,  28, 15, 6,  21, 10,
                                       23, 19, 12, 4,  26, 8, 16, 7,  27, 20, 13, 2};
constexpr std::array<int, 24> kPC2D = {41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                       44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::array<int, 48> kE = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// S-boxes, each 4 rows of 16 in the standard's order.
constexpr int kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr std::array<int, 32> kP = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Every row of every S-box is a permutation of 0..15; a typing slip in the table breaks that.
constexpr bool SBoxRowsArePermutations() {
    for (const auto& box : kS) {
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int col = 0; col < 16; ++col) seen |= 1u << box[row * 16 + col];
            if (seen != 0xFFFFu) return false;
        }
    }
    return true;
}
static_assert(SBoxRowsArePermutations());

// ---- Word tables ----
//
// Bits of a half block are numbered 1..32 from the most significant bit of a word. The expansion
// groups 0..7 (six bits each, the first bit most significant) go: the even groups into word A,
// the odd ones into word B, group 2k or 2k+1 into the byte at bit 24 - 8k.

constexpr int GroupShift(int group) {
    return 24 - 8 * (group / 2);
}

// The 32-bit output of S-box g after the P permutation, for each 6-bit input, rotated right by
// three bits: the rounds keep both halves rotated so, which saves one rotation a round.
constexpr std::array<std::array<uint32_t, 64>, 8> kSP = [] {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int g = 0; g < 8; ++g) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const int k = kS[g][row * 16 + col];
            uint32_t out = 0;
            for (int j = 0; j < 32; ++j) {
                const int fbit = kP[j] - 1;  // bit of the S-box outputs that lands on bit j
                if (fbit / 4 == g && ((k >> (3 - fbit % 4)) & 1)) out |= 1u << (31 - j);
            }
            sp[g][v] = std::rotr(out, 3);
        }
    }
    return sp;
}();

// Round-key bits from a 28-bit key half (C or D, its first bit at bit 27), seven bits at a time:
// entry [half][chunk][value] holds word A in its high 32 bits and word B in its low ones.
constexpr std::array<std::array<std::array<uint64_t, 128>, 4>, 2> kPC2 = [] {
    std::array<std::array<std::array<uint64_t, 128>, 4>, 2> t{};
    for (int half = 0; half < 2; ++half) {
        for (int chunk = 0; chunk < 4; ++chunk) {
            for (int v = 0; v < 128; ++v) {
                uint64_t out = 0;
                for (int j = 0; j < 24; ++j) {
                    const int src = half == 0 ? kPC2C[j] - 1 : kPC2D[j] - 29;  // bit of the half, 0..27
                    if (src / 7 != chunk || ((v >> (6 - src % 7)) & 1) == 0) continue;
                    const int e = j + 24 * half;  // expansion bit 0..47
                    const int group = e / 6;
                    const int bit = GroupShift(group) + 5 - e % 6;
                    out |= (group % 2 == 0 ? uint64_t{1} << (32 + bit) : uint64_t{1} << bit);
                }
                t[half][chunk][v] = out;
            }
        }
    }
    return t;
}();

constexpr uint32_t kGroupMask = 0x3F3F3F3Fu;

// The two rotations below place the expansion groups as the standard table says.
constexpr bool RotationsFollowExpansion() {
    for (int e = 0; e < 48; ++e) {
        const int group = e / 6;
        const uint32_t r = 1u << (32 - kE[e]);
        const uint32_t w = group % 2 == 0 ? std::rotr(r, 3) : std::rotl(r, 1);
        if (((w >> (GroupShift(group) + 5 - e % 6)) & 1) == 0) return false;
    }
    return true;
}
static_assert(RotationsFollowExpansion());

// The key halves C (high 28 bits) and D (low 28) that the seven bits of each password byte give.
constexpr std::array<std::array<uint64_t, 128>, 8> kPC1 = [] {
    std::array<std::array<uint64_t, 7>, 8> one{};  // the halves' bits that one key bit feeds
    for (int k = 0; k < 28; ++k) {
        for (int half = 0; half < 2; ++half) {
            const int bit = (half == 0 ? kPC1C[k] : kPC1D[k]) - 1;  // key bit, 0-based
            if (bit % 8 != 7) one[bit / 8][bit % 8] |= uint64_t{1} << ((half == 0 ? 28 : 0) + 27 - k);
        }
    }
    std::array<std::array<uint64_t, 128>, 8> t{};
    for (int i = 0; i < 8; ++i) {
        for (int v = 0; v < 128; ++v) {
            for (int j = 0; j < 7; ++j) {
                if ((v >> (6 - j)) & 1) t[i][v] |= one[i][j];
            }
        }
    }
    return t;
}();

// The 16 round keys (word A in the high half, B in the low one) of a password's first eight
// bytes, seven bits of each.
void KeySchedule(const char* passwd, uint64_t ks[16]) {
    uint64_t cd = 0;
    for (int i = 0; i < 8 && passwd[i] != '\0'; ++i)
        cd |= kPC1[i][static_cast<unsigned char>(passwd[i]) & 0x7Fu];
    uint32_t c = static_cast<uint32_t>(cd >> 28);
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFFu;
    for (int round = 0; round < 16; ++round) {
        const int n = kShifts[round];
        c = ((c << n) | (c >> (28 - n))) & 0x0FFFFFFFu;
        d = ((d << n) | (d >> (28 - n))) & 0x0FFFFFFFu;
        uint64_t k = 0;
        for (int chunk = 0; chunk < 4; ++chunk) {
            const int shift = 21 - 7 * chunk;
            k |= kPC2[0][chunk][(c >> shift) & 127] | kPC2[1][chunk][(d >> shift) & 127];
        }
        ks[round] = k;
    }
}

// The 25 encryptions of a zero block, without the final permutation: returns the left half in
// the high word. salt marks the bits of groups 0 and 1 that trade places with groups 4 and 5 (at
// the bytes of groups 4 and 5; word A in the high half, B in the low one).
uint64_t Encrypt25(const uint64_t ks[16], uint64_t salt) {
    // Both halves are kept rotated right by three bits.
    uint32_t l = 0;
    uint32_t r = 0;
    auto f = [&](uint32_t x, uint64_t k) {
        uint64_t e = (static_cast<uint64_t>(x & kGroupMask) << 32) |  // groups 0 2 4 6
                     (std::rotl(x, 4) & kGroupMask);                  // groups 1 3 5 7
        const uint64_t t = (e ^ (e >> 16)) & salt;
        e ^= t | (t << 16);
        e ^= k;
        return kSP[0][e >> 56] | kSP[2][(e >> 48) & 63] | kSP[4][(e >> 40) & 63] | kSP[6][(e >> 32) & 63] |
               kSP[1][(e >> 24) & 63] | kSP[3][(e >> 16) & 63] | kSP[5][(e >> 8) & 63] | kSP[7][e & 63];
    };
    for (int n = 0; n < 25; ++n) {
        for (int round = 0; round < 16; round += 2) {
            l ^= f(r, ks[round]);
            r ^= f(l, ks[round + 1]);
        }
        // The halves are swapped once more after the last round.
        const uint32_t t = l;
        l = r;
        r = t;
    }
    return (static_cast<uint64_t>(std::rotl(l, 3)) << 32) | std::rotl(r, 3);
}

// Six salt bits of one salt character: '.' 0, '/' 1, '0'..'9' 2..11, 'A'..'Z' 12..37, 'a'..'z'
// 38..63. Other bytes go through the same arithmetic (as signed chars), of which the low six bits
// count.
int SaltBits(char ch) {
    int c = static_cast<signed char>(ch);
    if (c > 'Z') c -= 6;
    if (c > '9') c -= 7;
    return c - '.';
}

// The output character for six bits.
char HashChar(int v) {
    int c = v + '.';
    if (c > '9') c += 7;
    if (c > 'Z') c += 6;
    return static_cast<char>(c);
}

void kel_crypt(const char* passwd, const char* salt, char iobuf[16]) {
    uint64_t ks[16];
    KeySchedule(passwd, ks);

    // A salt shorter than two characters counts as ending in NULs; nothing behind its end is read.
    const char given[2] = {salt[0], salt[0] != '\0' ? salt[1] : '\0'};
    uint32_t swap[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        iobuf[i] = given[i];
        const int bits = SaltBits(given[i]) & 0x3F;
        for (int j = 0; j < 6; ++j) {
            if ((bits >> j) & 1) swap[i] |= 1u << (GroupShift(4 + i) + 5 - j);
        }
    }

    const uint64_t lr = Encrypt25(ks, (static_cast<uint64_t>(swap[0]) << 32) | swap[1]);
    // Final permutation into 66 bits (two zero bits behind the block) read six at a time.
    unsigned char block[66] = {};
    for (int j = 0; j < 64; ++j) block[j] = static_cast<unsigned char>((lr >> (64 - kFP[j])) & 1);
    for (int i = 0; i < 11; ++i) {
        int v = 0;
        for (int j = 0; j < 6; ++j) v = (v << 1) | block[6 * i + j];
        iobuf[i + 2] = HashChar(v);
    }
    iobuf[13] = '\0';
    iobuf[14] = iobuf[15] = '\0';
    // An empty salt would leave an empty text: write the character whose salt bits were used
    // (a NUL salt byte counts as 'G'), so the result is a full hash that verifies against itself.
    if (iobuf[0] == '\0') iobuf[0] = HashChar(SaltBits('\0') & 0x3F);
    if (iobuf[1] == '\0') iobuf[1] = iobuf[0];
}

}  // namespace

extern "C" char* ZabOS_crypt(const char* passwd, const char* salt, char* result) {
    if (result == nullptr) return nullptr;
    char iobuf[16];
    kel_crypt(passwd != nullptr ? passwd : "", salt != nullptr ? salt : "", iobuf);
    std::memcpy(result, iobuf, sizeof iobuf);
    return result;
}
