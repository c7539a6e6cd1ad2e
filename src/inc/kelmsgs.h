/* The message table and the message catalog.
 *
 * Every message the system shows, logs or prints is a row of one built-in table of
 * ZABMSGS_NUM_ROWS rows, addressed by its row index; users see the row's number. English texts are
 * built in; other languages come from the catalog "<locale dir>/<lang>/kel.cat" (set 1, message id =
 * the row's number), fetched one row at a time at first use and kept for the life of the process.
 * Texts carry the positional inserts "%1$s" to "%9$s". No function throws; lookups may run in
 * several threads at once. */
#ifndef KELMSGS_H
#define KELMSGS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Row positions of the table (row indexes 0 to ZABMSGS_NUM_ROWS - 1). */
#define ZABMSGS_NUM_ROWS 1738
/* Number of insert strings a text can take ("%1$s" to "%9$s"). */
#define ZABMSGS_MAX_INSERTS 9

/* A digit character: '1' critical, '2' error, '3' warning, '4' information, '5' row 0 only;
 * 0 in rows the system never addresses. */
typedef unsigned char ZabMsgSeverity;
/* The message class bit (1, 2, 4, 8 or 16) that the log masks are tested against. */
typedef uint32_t ZabMsgLogMask;
/* Bit set of destinations for the server message logger (1, 2, 3, 5 or 7). */
typedef unsigned char ZabMsgLocation;

/* One row of the table; the caller's copy has the same layout. */
typedef struct ZabMessage {
    int16_t num;             /* the message number shown to users */
    int32_t id;              /* the message id in the catalog (equal to num) */
    ZabMsgSeverity severity; /* see ZabMsgSeverity */
    ZabMsgLogMask mask;      /* see ZabMsgLogMask */
    ZabMsgLocation location; /* see ZabMsgLocation */
    const char* text;        /* the text (owned by the table: never change or free it); null in the
                                built-in rows that have none */
} ZabMessage;

/* Opens the catalog of lang (its first 3 characters, letters only, lower-cased; null is "enu") in
 * locale_dir (null: the installation's locale directory). A language other than "enu" drops every
 * built-in text, so that all texts come from that catalog. 0 when the catalog is open (also when one
 * already was); 1 when it cannot be opened, the language is not letters or the path is too long. */
int ZabMSGS_Init(const char* locale_dir, const char* lang);
/* Closes the catalog; texts fetched for a language other than English are freed (the built-in texts
 * dropped at Init do not come back). The result of closing, or 0 when none was open. */
int ZabMSGS_Term(void);

/* Copies row index into *msg: 0; 1 for an index above ZABMSGS_NUM_ROWS - 1 or a null msg (nothing
 * copied) or when memory for the table's lock is lacking. The first lookup opens the English catalog
 * when none is open. A row without a text gets the catalog's text or, failing that, "Unable to find
 * message number (<id>)"; msg->text points to the table's own text. */
int ZabMSGS_GetMessage(unsigned int index, ZabMessage* msg);
/* The row's text as ZabMSGS_GetMessage gives it, or "***MESSAGE NOT FOUND***" for an index out of
 * range. Static or table-owned: never freed by the caller. */
const char* ZabMSGS_GetMessageText(unsigned int index);

/* Counts the inserts of text: each '%' followed by a decimal digit counts one ("%%" is not special).
 * 0 for an empty or null text. */
int ZabMSGS_GetNumberOfFormatInserts(const char* text);
/* Fills the inserts of text into buf (buf_len bytes, always NUL-terminated when buf_len > 0):
 * "%n$s" (n from 1 to 9) becomes inserts[n-1] (a null insert or a null inserts array gives ""),
 * "%%" becomes '%', and every other '%' stays as it stands (the text is never a printf format).
 * Returns the length of the whole result; a result that does not fit is cut at buf_len - 1 bytes. */
int ZabMSGS_FormatString(char* buf, size_t buf_len, const char* text, const char* const inserts[]);

/* Prints row index to stream with its inserts filled as ZabMSGS_FormatString does. The inserts are
 * up to 9 const char* arguments ending with a null pointer; missing ones are empty. Returns the
 * length printed, or -1 (nothing printed) for an index out of range, a null stream or a failed
 * write. */
int ZabMSGS_VPrintString(FILE* stream, unsigned int index, va_list args);
/* As ZabMSGS_VPrintString with the inserts as further arguments (end them with a null pointer). */
int ZabMSGS_PrintString(FILE* stream, unsigned int index, ...);

#ifdef __cplusplus
}

/* The built-in rows (ZabMsgsPInfo), generated from the message text table. */
#include "../msgs/kelmsgtab.h"

/* Row index of the row whose message number is num, or -1 when no row has it. Usable in constant
 * expressions; code names rows through ZabMSGS_Row below rather than writing indexes. */
constexpr int ZabMSGS_RowOfNumber(int num) noexcept {
    for (int i = 0; i < ZABMSGS_NUM_ROWS; ++i) {
        if (ZabMsgsPInfo[i].num == num) return i;
    }
    return -1;
}

/* Row index of message number Num, checked by the compiler: ZabMSGS_Row<104> is the row of message
 * 104, and a number that no row has does not compile. */
template <int Num>
inline constexpr unsigned ZabMSGS_Row = [] {
    constexpr int row = ZabMSGS_RowOfNumber(Num);
    static_assert(row >= 0, "no row of the message table has this message number");
    return static_cast<unsigned>(row);
}();
#endif

#endif
