// Shared by the date fuzz targets: a fixed time zone, the built-in English table written out again,
// a second table of names for another language, and the format pieces that formats are built from.
#ifndef KELFUZZ_DATEFUZZ_H
#define KELFUZZ_DATEFUZZ_H

#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <string>

#include "keldate.h"

namespace datefuzz {

// Every run in one zone with daylight saving, so that results reproduce.
inline void FixZone() {
    setenv("TZ", "America/New_York", 1);
    tzset();
}

inline void Fill(char* field, size_t size, const char* text) {
    std::strncpy(field, text, size - 1);
    field[size - 1] = '\0';
}

// The texts of a table of names; abbreviations left null are the first three letters.
struct Names {
    const char* const* mon;
    const char* const* mon_abbv;
    const char* const* wd;
    const char* const* wd_abbv;
    const char* am;
    const char* pm;
    const char* time_fmt;
    const char* date_fmt;
    const char* datetime_fmt;
};

inline ZabDateInfo MakeTable(const Names& n) {
    ZabDateInfo t;
    std::memset(&t, 0, sizeof t);
    for (int i = 0; i < 12; ++i) {
        Fill(t.full_mon[i], sizeof t.full_mon[i], n.mon[i]);
        Fill(t.abbv_mon[i], n.mon_abbv ? sizeof t.abbv_mon[i] : 4, n.mon_abbv ? n.mon_abbv[i] : n.mon[i]);
    }
    for (int i = 0; i < 7; ++i) {
        Fill(t.full_wd[i], sizeof t.full_wd[i], n.wd[i]);
        Fill(t.abbv_wd[i], n.wd_abbv ? sizeof t.abbv_wd[i] : 4, n.wd_abbv ? n.wd_abbv[i] : n.wd[i]);
    }
    Fill(t.am, sizeof t.am, n.am);
    Fill(t.pm, sizeof t.pm, n.pm);
    Fill(t.def_time_fmt, sizeof t.def_time_fmt, n.time_fmt);
    Fill(t.def_date_fmt, sizeof t.def_date_fmt, n.date_fmt);
    Fill(t.def_datetime_fmt, sizeof t.def_datetime_fmt, n.datetime_fmt);
    return t;
}

// The English names and default formats the library has built in.
inline ZabDateInfo EnglishTable() {
    static const char* const kMon[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    static const char* const kWd[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
    return MakeTable({kMon, nullptr, kWd, nullptr, "AM", "PM", "%H:%M:%S", "%m/%d/%y", "%m/%d/%y %H:%M:%S"});
}

// Names of another language with default formats of its own: no name is the start of another of
// its list, the am and pm texts differ, and every default format starts with a number.
inline ZabDateInfo FrenchTable() {
    static const char* const kMon[12] = {"janvier",   "f\351vrier", "mars",     "avril",
                                         "mai",       "juin",       "juillet",  "ao\373t",
                                         "septembre", "octobre",    "novembre", "d\351cembre"};
    static const char* const kMonAbbv[12] = {"janv.", "f\351vr.", "mars",  "avr.", "mai",  "juin",
                                             "juil.", "ao\373t",  "sept.", "oct.", "nov.", "d\351c."};
    static const char* const kWd[7] = {"dimanche", "lundi",    "mardi", "mercredi",
                                       "jeudi",    "vendredi", "samedi"};
    static const char* const kWdAbbv[7] = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
    ZabDateInfo t =
        MakeTable({kMon, kMonAbbv, kWd, kWdAbbv, "mat", "soir", "%Hh%M", "%d/%m/%Y", "%x %k:%M:%S"});
    t.is_dst = 1;
    Fill(t.tz_name[0], sizeof t.tz_name[0], "HNE");
    Fill(t.tz_name[1], sizeof t.tz_name[1], "HAE");
    return t;
}

// The pieces formats are built from: every letter, '%%', an unknown letter, a lone '%' (kept only
// at the end) and literal characters, among them a digit.
inline constexpr const char* kPieces[] = {
    "%A", "%a", "%B", "%b", "%h", "%C", "%c", "%D", "%d", "%e", "%f", "%H", "%I", "%j", "%k",
    "%l", "%M", "%m", "%n", "%p", "%R", "%r", "%S", "%T", "%t", "%U", "%W", "%w", "%X", "%x",
    "%Y", "%y", "%Z", "%%", "%q", "%",  " ",  "/",  ":",  "-",  ".",  "7",  "x",  ",",
};
inline constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// A format of the pieces picked by the bytes of spec (a lone '%' only as the last piece).
inline std::string BuildFormat(const std::string& spec) {
    std::string f;
    for (size_t i = 0; i < spec.size(); ++i) {
        const char* p = kPieces[static_cast<unsigned char>(spec[i]) % kPieceCount];
        if (std::strcmp(p, "%") == 0 && i + 1 < spec.size()) continue;
        f += p;
    }
    return f;
}

}  // namespace datefuzz

#endif
