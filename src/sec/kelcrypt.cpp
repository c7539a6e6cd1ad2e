// The traditional DES-based password hash. Stored passwords of the archive are made with it, so the
// output must stay bit for bit what the classic crypt(3) gives: 8 significant characters of 7 bits
// as the key, a 12-bit salt that perturbs the expansion table, 25 encryptions of a zero block, and
// 13 characters of text (2 salt characters and 11 of six bits each).
//
// The state keeps one bit per byte, as the algorithm is usually written down; every call has its
// own state on the stack, so the hash is reentrant.

#include <array>
#include <cstring>

#include "kelos.h"

namespace {

using Bits = unsigned char;  // one bit, 0 or 1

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

// ---- State ----

struct kel_crypt_data {
    Bits C[28];  // key halves during the schedule
    Bits D[28];
    Bits E[48];       // expansion table, with the salt's swaps applied
    Bits KS[16][48];  // round keys
    Bits block[66];   // the DES block and two zero bits for the last output character
    char iobuf[16];   // the result text
    Bits L[64];       // left half, then the right half at R
    Bits* R;
    Bits tempL[32];
    Bits f[32];
    Bits preS[48];
};
using KEL_CRYPTD = kel_crypt_data;

// Builds the key schedule from the 64 key bits and loads the standard expansion table.
void setkey(KEL_CRYPTD& st, const Bits* key) {
    for (int i = 0; i < 28; ++i) {
        st.C[i] = key[kPC1C[i] - 1];
        st.D[i] = key[kPC1D[i] - 1];
    }
    for (int round = 0; round < 16; ++round) {
        for (int k = 0; k < kShifts[round]; ++k) {
            const Bits c0 = st.C[0];
            const Bits d0 = st.D[0];
            std::memmove(st.C, st.C + 1, 27);
            std::memmove(st.D, st.D + 1, 27);
            st.C[27] = c0;
            st.D[27] = d0;
        }
        for (int j = 0; j < 24; ++j) {
            st.KS[round][j] = st.C[kPC2C[j] - 1];
            st.KS[round][j + 24] = st.D[kPC2D[j] - 28 - 1];
        }
    }
    for (int i = 0; i < 48; ++i) st.E[i] = static_cast<Bits>(kE[i]);
}

// Runs the 16 rounds of encryption over st.block in place (the hash never decrypts).
void encrypt(KEL_CRYPTD& st) {
    st.R = st.L + 32;
    for (int j = 0; j < 64; ++j) st.L[j] = st.block[kIP[j] - 1];
    for (int round = 0; round < 16; ++round) {
        std::memcpy(st.tempL, st.R, 32);
        for (int j = 0; j < 48; ++j) st.preS[j] = st.R[st.E[j] - 1] ^ st.KS[round][j];
        for (int j = 0; j < 8; ++j) {
            const Bits* b = st.preS + 6 * j;
            const int k = kS[j][(b[0] << 5) | (b[1] << 3) | (b[2] << 2) | (b[3] << 1) | b[4] | (b[5] << 4)];
            Bits* out = st.f + 4 * j;
            out[0] = (k >> 3) & 1;
            out[1] = (k >> 2) & 1;
            out[2] = (k >> 1) & 1;
            out[3] = k & 1;
        }
        for (int j = 0; j < 32; ++j) st.R[j] = st.L[j] ^ st.f[kP[j] - 1];
        std::memcpy(st.L, st.tempL, 32);
    }
    // The halves are swapped once more before the final permutation.
    for (int j = 0; j < 32; ++j) {
        const Bits t = st.L[j];
        st.L[j] = st.R[j];
        st.R[j] = t;
    }
    for (int j = 0; j < 64; ++j) st.block[j] = st.L[kFP[j] - 1];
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

void kel_crypt(KEL_CRYPTD& st, const char* passwd, const char* salt) {
    std::memset(&st, 0, sizeof st);

    Bits key[64] = {};
    for (int i = 0; i < 8 && passwd[i] != '\0'; ++i) {
        const int c = static_cast<unsigned char>(passwd[i]);
        for (int j = 0; j < 7; ++j) key[i * 8 + j] = (c >> (6 - j)) & 1;
    }
    setkey(st, key);

    // A salt shorter than two characters counts as ending in NULs; nothing behind its end is read.
    const char given[2] = {salt[0], salt[0] != '\0' ? salt[1] : '\0'};
    for (int i = 0; i < 2; ++i) {
        st.iobuf[i] = given[i];
        const int bits = SaltBits(given[i]);
        for (int j = 0; j < 6; ++j) {
            if ((bits >> j) & 1) {
                const Bits t = st.E[6 * i + j];
                st.E[6 * i + j] = st.E[6 * i + j + 24];
                st.E[6 * i + j + 24] = t;
            }
        }
    }

    for (int i = 0; i < 25; ++i) encrypt(st);

    for (int i = 0; i < 11; ++i) {
        int v = 0;
        for (int j = 0; j < 6; ++j) v = (v << 1) | st.block[6 * i + j];
        st.iobuf[i + 2] = HashChar(v);
    }
    st.iobuf[13] = '\0';
    // An empty salt would leave an empty text: write the character whose salt bits were used
    // (a NUL salt byte counts as 'G'), so the result is a full hash that verifies against itself.
    if (st.iobuf[0] == '\0') st.iobuf[0] = HashChar(SaltBits('\0') & 0x3F);
    if (st.iobuf[1] == '\0') st.iobuf[1] = st.iobuf[0];
}

}  // namespace

extern "C" char* ZabOS_crypt(const char* passwd, const char* salt, char* result) {
    if (result == nullptr) return nullptr;
    KEL_CRYPTD st;
    kel_crypt(st, passwd != nullptr ? passwd : "", salt != nullptr ? salt : "");
    std::memcpy(result, st.iobuf, sizeof st.iobuf);
    return result;
}
