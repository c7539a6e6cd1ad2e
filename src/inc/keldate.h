/* Date values: 64-bit integers read by a one-letter qualifier, their text forms and arithmetic.
 *
 *   'D'  day number: 1 is 1970-01-01 (Gregorian calendar)
 *   'T'  time of day in 3-second units: hours * 1200 + minutes * 20 + seconds / 3 (0 to 28799)
 *   'C'  local wall-clock seconds since 1970: epoch seconds plus the local offset from UTC
 *   'Z'  epoch seconds (UTC)
 *
 * Month and weekday names, am/pm texts and the default formats come from one process-wide table
 * of names (English until ZabDate_SetInfo installs another). All functions are reentrant apart
 * from ZabDate_SetInfo, which is meant for start-up; they consult the process's time zone (TZ). */
#ifndef KELDATE_H
#define KELDATE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t ZabBigInt;         /* signed 64-bit integer */
typedef ZabBigInt ZabDateType;     /* a date value; -1 marks a failed conversion */
typedef unsigned char ZabDateQual; /* 'D', 'T', 'C' or 'Z' */

#define ZABDATE_QUAL_DAY 'D'
#define ZABDATE_QUAL_TIME 'T'
#define ZABDATE_QUAL_CLOCK 'C'
#define ZABDATE_QUAL_EPOCH 'Z'

#define ZABDATE_FAILED ((ZabDateType)-1)
#define ZABDATE_STRING_SIZE 128 /* size of the result buffer of ZabDate_DateToString */
#define ZABDATE_FMT_SIZE 61     /* size of a format text, with its NUL */
#define ZABDATE_NAME_SIZE 21    /* size of a month or weekday name, with its NUL */
#define ZABDATE_AMPM_SIZE 5     /* size of the am and pm texts, with the NUL */
#define ZABDATE_TZ_SIZE 31      /* size of a zone name, with its NUL */

/* The table of names for the user's language. Empty default formats stand for the built-in ones;
 * empty zone names for the C library's. */
typedef struct ZabDateInfo {
    char full_mon[12][ZABDATE_NAME_SIZE];    /* "January" ... "December" */
    char abbv_mon[12][ZABDATE_NAME_SIZE];    /* "Jan" ... "Dec" */
    char full_wd[7][ZABDATE_NAME_SIZE];      /* "Sunday" ... "Saturday" */
    char abbv_wd[7][ZABDATE_NAME_SIZE];      /* "Sun" ... "Sat" */
    char am[ZABDATE_AMPM_SIZE];              /* "AM" */
    char pm[ZABDATE_AMPM_SIZE];              /* "PM" */
    char def_time_fmt[ZABDATE_FMT_SIZE];     /* "%H:%M:%S" */
    char def_date_fmt[ZABDATE_FMT_SIZE];     /* "%m/%d/%y" */
    char def_datetime_fmt[ZABDATE_FMT_SIZE]; /* "%m/%d/%y %H:%M:%S" */
    int is_dst;                              /* 0 or less: "%Z" names standard time, else daylight time */
    char tz_name[2][ZABDATE_TZ_SIZE];        /* standard and daylight-saving zone names */
    int hours;                               /* carried for the callers; not read here */
} ZabDateInfo;

/* Installs info as the process-wide table of names (null: the built-in English table). The caller
 * keeps *info alive and unchanged until the next call. */
void ZabDate_SetInfo(const ZabDateInfo* info);

/* Formats value under qual with fmt (null or empty: the qualifier's default format) into buf,
 * which holds ZABDATE_STRING_SIZE bytes. Returns buf, or null on failure (unknown qualifier, a
 * value that cannot be shown, a field out of range, a result that does not fit). */
char* ZabDate_DateToString(char* buf, ZabDateType value, const char* fmt, ZabDateQual qual);

/* Parses text with fmt (null or empty: the qualifier's default, with fall-back formats) under
 * qual. A partial text denotes a span: *min gets its earliest and *max its latest value. Returns
 * 0, or -1 (then *min and *max are unchanged). */
int ZabDate_StringToDate(const char* text, const char* fmt, ZabDateQual qual, ZabDateType* min,
                         ZabDateType* max);

/* The current date or time under qual; 0 for an unknown qualifier, -1 when the clock cannot be
 * read. */
ZabDateType ZabDate_GetCurrent(ZabDateQual qual);

/* value under qual moved by the given intervals (negative ones move back); -1 on failure or for an
 * unknown qualifier. 'D' values take days, months and years; a kept day of month beyond the new
 * month's end runs over into the next month. 'T' values take only hours, minutes and seconds and
 * stay within 0 to 28799. */
ZabDateType ZabDate_DateAdd(ZabDateType value, int days, int months, int years, int hours, int mins, int secs,
                            ZabDateQual qual);

/* value read under in_qual, given under out_qual (through the text of out_qual's default format;
 * the earliest value it denotes); -1 on failure. */
ZabDateType ZabDate_Convert(ZabDateType value, ZabDateQual in_qual, ZabDateQual out_qual);

/* The default format of qual ('C' and 'Z' date and time, 'D' date, 'T' time, any other the empty
 * text). When buf is given (ZABDATE_FMT_SIZE bytes) the format is copied there and buf returned;
 * else the text of the table in use is returned (not owned by the caller). */
const char* ZabDate_GetDefaultFormat(char* buf, ZabDateQual qual);

/* Formats the broken-down time tm with fmt through the table of names into buf (size bytes).
 * Returns the length written (without the NUL), or 0 when the result does not fit or a field
 * cannot be shown. */
size_t zab_strftime(char* buf, size_t size, const char* fmt, const struct tm* tm);

/* Reentrant gmtime_r and localtime_r over 64-bit seconds; return result, or null on failure. */
struct tm* kel_gmtime(const time_t* clock, struct tm* result);
struct tm* kel_localtime(const time_t* clock, struct tm* result);

#ifdef __cplusplus
}
#endif

#endif
