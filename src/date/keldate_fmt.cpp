// Formatting of date values: the table of names, the format letters and the text of a value.
#include "keldate.h"
#include "keldatep.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// Used whenever no table is installed. The month names are indexed by tm_mon and the weekday names
// by tm_wday, so January and Sunday must stay at index 0. The default date formats use %y, which
// refuses years after 2069.
constexpr ZabDateInfo kBuiltin = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
     "November", "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    "AM",
    "PM",
    "%H:%M:%S",
    "%m/%d/%y",
    "%m/%d/%y %H:%M:%S",
    0,
    {"", ""},
    0,
};

// The installed table; null while the built-in one is in use.
std::atomic<const ZabDateInfo*> g_info{nullptr};

// Nested formats (%c, %x, %D, ... and the table's defaults, which may name each other) go no
// deeper than this, so that a table whose default format names itself cannot loop.
constexpr int kMaxDepth = 8;

// Bounded output: every write checks the room left, keeping one byte for the NUL.
class Sink {
  public:
    // The buffer is borrowed. size must be at least 1, because Finish always writes a NUL; Format
    // turns a size of 0 away first.
    Sink(char* buf, size_t size) : buf_(buf), size_(size) {}

    // With size 4, three characters are taken and the fourth is refused.
    bool Put(char c) {
        if (len_ + 1 >= size_) return false;
        buf_[len_++] = c;
        return true;
    }
    // All or nothing: a text that does not fit leaves the output as it was. len_ stays below
    // size_, so the subtraction cannot wrap.
    bool Put(std::string_view s) {
        if (s.size() >= size_ - len_) return false;
        std::memcpy(buf_ + len_, s.data(), s.size());
        len_ += s.size();
        return true;
    }
    // A non-negative number of at most width digits, zero-padded to width when pad is set.
    bool Number(int64_t v, int width, bool pad) {
        if (v < 0) return false;
        // The largest int64_t has 19 digits, so the array cannot overflow. Digits are collected
        // lowest first, and the do loop gives zero its one digit.
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        // A number too wide fails instead of losing digits: year 10000 at width 4 is refused
        // before anything is written.
        if (n > width) return false;
        if (pad) {
            // For 7 at width 2 with pad, n is 1, so one '0' goes out and the result is "07".
            for (int i = n; i < width; ++i)
                if (!Put('0')) return false;
        }
        while (n > 0)
            if (!Put(digits[--n])) return false;
        return true;
    }
    size_t Finish() {
        buf_[len_] = '\0';
        return len_;
    }

  private:
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

// The table's is_dst picks the name, not tm_isdst of the time being formatted. A name in the table
// wins over the C library's tzname, which tzset fills from the environment's time zone.
std::string_view ZoneName(const ZabDateInfo& info) {
    tzset();
    const int i = info.is_dst > 0 ? 1 : 0;
    std::string_view own = ZabDateP_Text(info.tz_name[i]);
    if (!own.empty()) return own;
    return tzname[i] ? std::string_view(tzname[i]) : std::string_view();
}

// Appends to the one sink that nested formats share. The first failure ends the whole run and
// leaves partial text in the sink, which Format then discards.
bool Dfmt(Sink& out, std::string_view fmt, const struct tm& tm, const ZabDateInfo& info, int depth) {
    if (depth > kMaxDepth) return false;
    const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
    // Hours 0 and 12 both become 12, and 13 becomes 1.
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    // These checks guard the indexing of the name arrays, since zab_strftime passes on the
    // caller's tm unchecked. A bad weekday or month fails only the letters that need it.
    const bool wd_ok = tm.tm_wday >= 0 && tm.tm_wday <= 6;
    const bool mon_ok = tm.tm_mon >= 0 && tm.tm_mon <= 11;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            if (!out.Put(fmt[i])) return false;
            continue;
        }
        // A lone '%' at the end of the format is written as it stands.
        if (++i == fmt.size()) return out.Put('%');
        bool ok = true;
        switch (fmt[i]) {
            case 'A':
                ok = wd_ok && out.Put(ZabDateP_Text(info.full_wd[tm.tm_wday]));
                break;
            case 'a':
                ok = wd_ok && out.Put(ZabDateP_Text(info.abbv_wd[tm.tm_wday]));
                break;
            case 'B':
                ok = mon_ok && out.Put(ZabDateP_Text(info.full_mon[tm.tm_mon]));
                break;
            case 'b':
            case 'h':
                ok = mon_ok && out.Put(ZabDateP_Text(info.abbv_mon[tm.tm_mon]));
                break;
            case 'C':
                // This letter has a fixed layout, while %c follows the installed table.
                ok = Dfmt(out, "%a %b %e %H:%M:%S %Y", tm, info, depth + 1);
                break;
            case 'c':
                ok = Dfmt(out, ZabDateP_DefaultFormat(info, 'C'), tm, info, depth + 1);
                break;
            case 'D':
                ok = Dfmt(out, "%m/%d/%y", tm, info, depth + 1);
                break;
            case 'd':
                ok = out.Number(tm.tm_mday, 2, true);
                break;
            case 'e':
                // No padding at all: the 5th gives "5", where the standard strftime would put a
                // space in front.
                ok = out.Number(tm.tm_mday, 2, false);
                break;
            case 'f':
                ok = mon_ok && out.Number(tm.tm_mon + 1, 2, false);
                break;
            case 'H':
                ok = out.Number(tm.tm_hour, 2, true);
                break;
            case 'I':
                ok = out.Number(hour12, 2, true);
                break;
            // Day of year counted from 001, as it is read back.
            case 'j':
                ok = out.Number(static_cast<int64_t>(tm.tm_yday) + 1, 3, true);
                break;
            case 'k':
                ok = out.Number(tm.tm_hour, 2, false);
                break;
            case 'l':
                ok = out.Number(hour12, 2, false);
                break;
            case 'M':
                ok = out.Number(tm.tm_min, 2, true);
                break;
            case 'm':
                ok = mon_ok && out.Number(tm.tm_mon + 1, 2, true);
                break;
            case 'n':
                ok = out.Put('\n');
                break;
            case 'p':
                ok = out.Put(tm.tm_hour < 12 ? ZabDateP_Text(info.am) : ZabDateP_Text(info.pm));
                break;
            case 'R':
                ok = Dfmt(out, "%H:%M", tm, info, depth + 1);
                break;
            case 'r':
                ok = Dfmt(out, "%I:%M:%S %p", tm, info, depth + 1);
                break;
            case 'S':
                ok = out.Number(tm.tm_sec, 2, true);
                break;
            case 'T':
                ok = Dfmt(out, "%H:%M:%S", tm, info, depth + 1);
                break;
            case 't':
                ok = out.Put('\t');
                break;
            case 'U':
                // Weeks start on Sunday, and days before the first Sunday are week 0. If January 1
                // is a Wednesday, (0 + 7 - 3) / 7 is 0; if it is a Sunday, 7 / 7 is 1.
                ok = wd_ok && out.Number((static_cast<int64_t>(tm.tm_yday) + 7 - tm.tm_wday) / 7, 2, true);
                break;
            case 'W':
                // Weeks start on Monday, so Sunday, numbered 0, must count as the last day of its
                // week. With January 1 a Monday, Sunday January 7 has tm_yday 6 and gives (6 + 1)
                // / 7 = 1, the same week.
                ok = wd_ok &&
                     out.Number(tm.tm_wday == 0 ? (static_cast<int64_t>(tm.tm_yday) + 1) / 7
                                                : (static_cast<int64_t>(tm.tm_yday) + 8 - tm.tm_wday) / 7,
                                2, true);
                break;
            case 'w':
                ok = wd_ok && out.Number(tm.tm_wday, 1, true);
                break;
            case 'X':
                ok = Dfmt(out, ZabDateP_DefaultTimeFormat(info), tm, info, depth + 1);
                break;
            case 'x':
                ok = Dfmt(out, ZabDateP_DefaultDateFormat(info), tm, info, depth + 1);
                break;
            case 'Y':
                ok = out.Number(year, 4, true);
                break;
            // Two-digit years are read back as 1970 to 2069; later years have no such form.
            case 'y':
                ok = year <= 2069 && out.Number(year % 100, 2, true);
                break;
            case 'Z':
                ok = out.Put(ZoneName(info));
                break;
            default:
                // "%%" ends here as a single '%'; an unknown letter is copied without its percent
                // sign.
                ok = out.Put(fmt[i]);
                break;
        }
        if (!ok) return false;
    }
    return true;
}

// Formats tm into buf (size bytes); false when it fails or does not fit.
bool Format(char* buf, size_t size, std::string_view fmt, const struct tm& tm, size_t* len) {
    if (!buf || size == 0) return false;
    Sink out(buf, size);
    // A failed format leaves an empty string, not partial text, and *len is not set.
    if (!Dfmt(out, fmt, tm, ZabDateP_Info(), 0)) {
        buf[0] = '\0';
        return false;
    }
    *len = out.Finish();
    return true;
}

}  // namespace

// The acquire load pairs with the release store in ZabDate_SetInfo, so a reader that sees a new
// pointer also sees the fields filled in before it was installed.
const ZabDateInfo& ZabDateP_Info() {
    const ZabDateInfo* info = g_info.load(std::memory_order_acquire);
    return info ? *info : kBuiltin;
}

std::string_view ZabDateP_DefaultDateFormat(const ZabDateInfo& info) {
    std::string_view f = ZabDateP_Text(info.def_date_fmt);
    return f.empty() ? ZabDateP_DateFmt : f;
}

std::string_view ZabDateP_DefaultTimeFormat(const ZabDateInfo& info) {
    std::string_view f = ZabDateP_Text(info.def_time_fmt);
    return f.empty() ? ZabDateP_TimeFmt : f;
}

// An unknown qualifier gives an empty format, which ZabDate_Convert takes as failure.
std::string_view ZabDateP_DefaultFormat(const ZabDateInfo& info, ZabDateQual qual) {
    switch (qual) {
        case 'C':
        case 'Z': {
            std::string_view f = ZabDateP_Text(info.def_datetime_fmt);
            return f.empty() ? ZabDateP_DateTimeFmt : f;
        }
        case 'D':
            return ZabDateP_DefaultDateFormat(info);
        case 'T':
            return ZabDateP_DefaultTimeFormat(info);
        default:
            return {};
    }
}

// Only the pointer is kept, so the table must outlive its use here, including formats still
// running in other threads. Null brings back the built-in table.
void ZabDate_SetInfo(const ZabDateInfo* info) {
    g_info.store(info, std::memory_order_release);
}

// A non-null buf must hold ZABDATE_FMT_SIZE bytes. With a null buf the result may point into the
// installed table and is valid only as long as that table is.
const char* ZabDate_GetDefaultFormat(char* buf, ZabDateQual qual) {
    std::string_view f = ZabDateP_DefaultFormat(ZabDateP_Info(), qual);
    if (!buf) {
        if (f.empty()) return "";
        // Shorter than its field, the text ends with the field's NUL and is handed out as it is.
        if (f.size() < ZABDATE_FMT_SIZE) return f.data();
        // A table field that fills its array has no NUL: hand out a terminated copy.
        thread_local char copy[ZABDATE_FMT_SIZE];
        // The next call in this thread that needs the copy overwrites it.
        buf = copy;
    }
    const size_t n = f.size() < ZABDATE_FMT_SIZE ? f.size() : ZABDATE_FMT_SIZE - 1;
    // An empty view may have a null data pointer, which must not reach memcpy.
    if (n) std::memcpy(buf, f.data(), n);
    buf[n] = '\0';
    return buf;
}

// 0 means either failure or an empty result; in both cases a usable buffer holds an empty string.
size_t zab_strftime(char* buf, size_t size, const char* fmt, const struct tm* tm) {
    size_t len = 0;
    if (!fmt || !tm) {
        if (buf && size) buf[0] = '\0';
        return 0;
    }
    return Format(buf, size, fmt, *tm, &len) ? len : 0;
}

// buf must hold ZABDATE_STRING_SIZE bytes. It is emptied before fmt is read, so the two must not
// overlap; after a failure it is still empty.
char* ZabDate_DateToString(char* buf, ZabDateType value, const char* fmt, ZabDateQual qual) {
    if (!buf) return nullptr;
    buf[0] = '\0';
    struct tm tm;
    const time_t t = static_cast<time_t>(value);
    switch (qual) {
        case 'C':
            // Wall-clock seconds read as UTC give the wall clock.
            if (!kel_gmtime(&t, &tm)) return nullptr;
            break;
        case 'Z':
            if (!kel_localtime(&t, &tm)) return nullptr;
            break;
        case 'D':
            // Day values count from 1, so 0 is no date and value 1 is day number 0.
            if (value <= 0 || !ZabDateP_DaysToTm(value - 1, &tm)) return nullptr;
            break;
        case 'T':
            // A unit is three seconds: 1200 to the hour, 20 to the minute. The last value, 28799,
            // gives 23:59:57, and 28800 would be hour 24.
            if (value < 0 || value / 1200 > 23) return nullptr;
            // A format may name date fields too, so they need defined values: %d gives "00" and %m
            // "01" for a time of day.
            std::memset(&tm, 0, sizeof tm);
            tm.tm_hour = static_cast<int>(value / 1200);
            tm.tm_min = static_cast<int>(value % 1200 / 20);
            tm.tm_sec = static_cast<int>(value % 20 * 3);
            break;
        default:
            return nullptr;
    }
    // A null or empty fmt selects the default format of the qualifier.
    std::string_view f = fmt && *fmt ? std::string_view(fmt) : ZabDateP_DefaultFormat(ZabDateP_Info(), qual);
    size_t len = 0;
    return Format(buf, ZABDATE_STRING_SIZE, f, tm, &len) ? buf : nullptr;
}
