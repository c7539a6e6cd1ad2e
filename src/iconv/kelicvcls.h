// The fixed code page lists behind the class tests of keliconv.h, sorted. Shared by the class tests
// and the table generator, which makes a table for every listed page its source can convert.
#ifndef KELICVCLS_H
#define KELICVCLS_H

#include <cstdint>

namespace kelicv {

// Stateful EBCDIC (shift-out / shift-in).
constexpr uint32_t kStateful[] = {930, 933, 935, 937, 939, 1388};
// EBCDIC without the stateful pages.
constexpr uint32_t kEbcdic[] = {37,   256,  273,  274,  275,  277,  278,  280,  282,  284,  285,  290,
                                297,  300,  420,  423,  424,  500,  833,  834,  835,  836,  837,  838,
                                870,  871,  875,  880,  918,  924,  1025, 1026, 1027, 1047, 1097, 1112,
                                1122, 1123, 1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148, 1149};
// Double-byte pages (UCS-2 and UTF-8 count too).
constexpr uint32_t kDbcs[] = {300, 301,  834,  835,  836,  837,  927,  932,  934,  936, 938,
                              941, 942,  944,  946,  947,  948,  951,  952,  955,  960, 963,
                              971, 1351, 1380, 1382, 5037, 5048, 5049, 5067, 5478, 9145};
// Multi-byte pages (every double-byte page counts too).
constexpr uint32_t kMbcs[] = {942, 943, 946,  948,  949,  950,  954,  961,
                              964, 970, 1350, 1363, 1381, 1383, 1386, 5039};

}  // namespace kelicv

#endif  // KELICVCLS_H
