/* Line-data viewer: the handle and its translation-table cache, reading and converting records,
 * scanning a document for page starts, and building one page of lines. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "kelclvp.h"
#include "kelcsvp.h"
#include "kelos.h"
#include "kelparms.h"

// Turns a line-data document into pages of display lines. ClvInit keeps the application's
// callbacks in a handle; ClvInitDoc then scans the document once, up to the page limit, and
// records the file offset at which each page starts. ClvPGetPage later seeks to such an offset and
// builds that page as a linked list of lines. Both passes read through GetLine, which fetches a
// record by its format, blanks its zero bytes and converts it into Record. A document holds one
// page at a time, and ClvProcessChangedLogView must be called after a change of the log view,
// because it discards that page. The handle's two mutexes guard its lists of documents and tables,
// not the contents of a document.
const unsigned char DefaultEbcdicToAsciiTable[256] = {
    0x00, 0x01, 0x02, 0x03, 0xCF, 0x09, 0xD3, 0x7F, 0xD4, 0xD5, 0xC3, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  //
    0x10, 0x11, 0x12, 0x13, 0xC7, 0xB4, 0x08, 0xC9, 0x18, 0x19, 0xCC, 0xCD, 0x83, 0x1D, 0xD2, 0x1F,  //
    0x81, 0x82, 0x1C, 0x84, 0x86, 0x0A, 0x17, 0x1B, 0x89, 0x91, 0x92, 0x95, 0xA2, 0x05, 0x06, 0x07,  //
    0xE0, 0xEE, 0x16, 0xE5, 0xD0, 0x1E, 0xEA, 0x04, 0x8A, 0xF6, 0xC6, 0xC2, 0x14, 0x15, 0xC1, 0x1A,  //
    0x20, 0xA6, 0xE1, 0x80, 0xEB, 0x90, 0x9F, 0xE2, 0xAB, 0x8B, 0x9B, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,  //
    0x26, 0xA9, 0xAA, 0x9C, 0xDB, 0xA5, 0x99, 0xE3, 0xA8, 0x9E, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,  //
    0x2D, 0x2F, 0xDF, 0xDC, 0x9A, 0xDD, 0xDE, 0x98, 0x9D, 0xAC, 0xBA, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,  //
    0xD7, 0x88, 0x94, 0xB0, 0xB1, 0xB2, 0xFC, 0xD6, 0xFB, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,  //
    0xF8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x96, 0xA4, 0xF3, 0xAF, 0xAE, 0xC5,  //
    0x8C, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x97, 0x87, 0xCE, 0x93, 0xF1, 0xFE,  //
    0xC8, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xEF, 0xC0, 0xDA, 0x5B, 0xF2, 0xF9,  //
    0xB5, 0xB6, 0xFD, 0xB7, 0xB8, 0xB9, 0xE6, 0xBB, 0xBC, 0xBD, 0x8D, 0xD9, 0xBF, 0x5D, 0xD8, 0xC4,  //
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xCB, 0xCA, 0xBE, 0xE8, 0xEC, 0xED,  //
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xA1, 0xAD, 0xF5, 0xF4, 0xA3, 0x8F,  //
    0x5C, 0xE7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xA0, 0x85, 0x8E, 0xE9, 0xE4, 0xD1,  //
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xF7, 0xF0, 0xFA, 0xA7, 0xFF,
};

namespace {

// Each row is a combined code page with its single-byte and double-byte parts. A document in 930
// is read with the table of 290 between shifts; one in 300 alone is treated as pure double-byte.
// 300 stands in three rows, which does no harm as the lookup needs just one match.
constexpr _CommonLinedataCombinedCP CombinedCodepages[] = {
    {930, 290, 300}, {931, 37, 300}, {939, 1027, 300}, {933, 833, 834}, {937, 37, 835}, {935, 836, 837},
};

// Columns after the control character: blank lines before, blank lines after, new page before, new
// page after, and whether the record's text is shown. '-' puts two blank lines ahead of its text,
// and '1' starts a page. The 0xFF row ends the search and also serves characters that are not
// listed. '+' has no spacing here; overprinting is handled where lines are built.
constexpr _CommonLinedataCarCtl AnsiCarriageControls[] = {
    {'+', 0, 0, FALSE, FALSE, TRUE}, {' ', 0, 0, FALSE, FALSE, TRUE}, {'0', 1, 0, FALSE, FALSE, TRUE},
    {'-', 2, 0, FALSE, FALSE, TRUE}, {'1', 0, 0, TRUE, FALSE, TRUE},  {0xFF, 0, 0, FALSE, FALSE, TRUE},
};

// These codes are compared with the raw byte of the record, which ConvertRecord leaves
// unconverted. 0x11 shows its text and one blank line after it, 0x89 shows its text and ends the
// page, and the rows from 0x0B to 0x8B act without showing text.
constexpr _CommonLinedataCarCtl MachineCarriageControls[] = {
    {0x01, 0, 0, FALSE, FALSE, TRUE},  {0x09, 0, 0, FALSE, FALSE, TRUE},  {0x11, 0, 1, FALSE, FALSE, TRUE},
    {0x19, 0, 2, FALSE, FALSE, TRUE},  {0x89, 0, 0, FALSE, TRUE, TRUE},   {0x0B, 0, 0, FALSE, FALSE, FALSE},
    {0x13, 1, 0, FALSE, FALSE, FALSE}, {0x1B, 2, 0, FALSE, FALSE, FALSE}, {0x8B, 0, 0, TRUE, FALSE, FALSE},
    {0xFF, 0, 0, FALSE, FALSE, TRUE},
};

// For documents without a control column: the closing row fits any first byte, so each record is
// one shown line with no extra spacing.
constexpr _CommonLinedataCarCtl NoCarriageControls[] = {{0xFF, 0, 0, FALSE, FALSE, TRUE}};

constexpr size_t kMaxRecord = 65535; /* 'F' lengths and 'V' length fields */

/* The row of a control byte; the terminating row for any byte not listed. */
const _CommonLinedataCarCtl* FindCarCtl(const _CommonLinedataCarCtl* t, unsigned char c) {
    for (; t->ControlChar != 0xFF; ++t)
        if (t->ControlChar == c) return t;
    return t;
}

/* A value from exactly n hexadecimal digits; any other character among them gives 0. */
unsigned atox(const char* s, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

// Takes null because GetTable's chain of tokens leaves null for a column that is missing.
bool IsHex2(const char* t) {
    return t && strlen(t) == 2 && isxdigit((unsigned char)t[0]) && isxdigit((unsigned char)t[1]);
}

// Holds a mutex for a scope. GetTable has several returns, and the destructor releases the mutex
// at each of them.
struct MutexHold {
    void* m;
    explicit MutexHold(void* mm) : m(mm) { ZabOS_WaitForMutex(m); }
    ~MutexHold() { ZabOS_ReleaseMutex(m); }
};

/* Finds or builds the translation table of a code page in the handle's cache. */
_CommonLinedataCodepage* GetTable(ClvHandlePri* h, CsvNum cp, bool ebcdic) {
    // Held over the search and the building, so two threads opening documents in the same code
    // page cannot both add a table for it.
    MutexHold lock(h->pMutexCodepageList);
    for (auto* n = h->pCodepageFirst; n; n = n->pNext)
        if (n->Id == cp) return n;
    if (cp < 0) return nullptr;
    auto* n = static_cast<_CommonLinedataCodepage*>(calloc(1, sizeof(_CommonLinedataCodepage)));
    if (!n) return nullptr;
    n->Id = cp;
    ClvCodepageEntry* entries = nullptr;
    CsvNum count = 0;
    // A result of false means the application has no table of its own; a built-in mapping is used
    // then.
    if (h->pGetCodepageFunc(cp, &entries, &count)) {
        // Source bytes the entries do not mention show as blanks.
        memset(n->Table, 0x20, sizeof n->Table);
        for (CsvNum i = 0; entries && i < count; ++i) {
            char* e = entries[i];
            // Entries are cut and split in place, so the application must supply writable entries
            // with at least 81 bytes each.
            e[80] = '\0';
            if (e[0] == ';' || e[0] == '\n') continue;
            char* last = nullptr;
            // Columns two and four hold the source and target bytes in hexadecimal. A line whose
            // four columns are "a 4A b 5B" sets Table[0x4A] to 0x5B; one with fewer columns, or
            // with something other than two digits there, is skipped.
            char* t1 = ZabOS_strtok(e, " \t\r\n", &last);
            char* t2 = t1 ? ZabOS_strtok(nullptr, " \t\r\n", &last) : nullptr;
            char* t3 = t2 ? ZabOS_strtok(nullptr, " \t\r\n", &last) : nullptr;
            char* t4 = t3 ? ZabOS_strtok(nullptr, " \t\r\n", &last) : nullptr;
            if (!IsHex2(t2) || !IsHex2(t4)) continue;
            unsigned src = atox(t2, 2), dst = atox(t4, 2);
            // A target of 0 is ignored and the position keeps its blank, since a zero byte would
            // end the text for string functions.
            if (dst != 0) n->Table[src] = static_cast<unsigned char>(dst);
        }
    } else if (ebcdic) {
        memcpy(n->Table, DefaultEbcdicToAsciiTable, sizeof n->Table);
    } else {
        // Identity mapping: the file is not EBCDIC, so its bytes are shown as they are.
        for (int i = 0; i < 256; ++i) n->Table[i] = static_cast<unsigned char>(i);
    }
    // Tables stay in the list until ClvTerm. Documents therefore hold plain pointers to them and
    // do not count references.
    if (h->pCodepageLast)
        h->pCodepageLast->pNext = n;
    else
        h->pCodepageFirst = n;
    h->pCodepageLast = n;
    return n;
}

/* A double-byte character to two display bytes, high byte first. */
void ConvertDbcsChar(const ClvHandlePri* h, unsigned char hi, unsigned char lo, char* out) {
    unsigned c = (static_cast<unsigned>(hi) << 8) | lo;
    // 0x4040 is the double-byte blank, given for characters the table does not cover.
    unsigned r = 0x4040;
    unsigned n = h->pDbcsTable ? h->NumDbcsTableEntries : 0;
    auto entry = [&](unsigned idx) { return idx < n ? h->pDbcsTable[idx] : 0x4040u; };
    // The upper limit matches the general offset below: c - 0x4140 is a valid index while c is at
    // most n + 0x413F. With no table, n is 0 and the result is blank.
    if (c == 0xFCFC || n == 0 || c > n + 0x413F)
        r = 0x4040;
    else if (c == 0x4040)
        r = entry(0);
    else if (c < 0x4141)
        r = 0x4040;
    else if (h->Language == CSV_LANGUAGE_KOR && c > 0x8440)
        r = entry(c - 0x5D31);
    else if (h->Language == CSV_LANGUAGE_KOR && c > 0x5040)
        r = entry(c - 0x4583);
    else
        r = entry(c - 0x4140);
    out[0] = static_cast<char>((r >> 8) & 0xFF);
    out[1] = static_cast<char>(r & 0xFF);
}

// The one way to the application's file. 'R' reads, 'G' asks for the position and 'S' seeks.
CsvBool FileRequest(_CommonLinedataInternalDoc* d, unsigned char req, long value, long* ret, char* buf) {
    return d->pPriHandle->pFileRequestFunc(d->pCsvDoc, req, value, ret, buf);
}

/* Reads up to n bytes; the count read, 0 on a failed request. */
size_t ReadBytes(_CommonLinedataInternalDoc* d, char* buf, size_t n) {
    long got = 0;
    if (!FileRequest(d, 'R', static_cast<long>(n), &got, buf)) return 0;
    if (got < 0) return 0;
    // A count above the request is cut to it, so lengths derived from it stay within the buffer.
    return std::min(static_cast<size_t>(got), n);
}

// Used for formats 'F' and 'V', which read exactly the bytes of a record. Stream records are read
// ahead of need, so the file's own position would be too far; ReadStreamRecord counts the bytes it
// consumes.
bool TellPosition(_CommonLinedataInternalDoc* d) {
    long pos = 0;
    if (!FileRequest(d, 'G', 0, &pos, nullptr)) return false;
    d->FilePosition = pos;
    return true;
}

/* Tops the stream buffer up to at least want unread bytes, in requests of one piece each. */
void FillStream(_CommonLinedataInternalDoc* d, size_t want) {
    auto& b = d->StreamBuf;
    while (!d->StreamEOF && d->StreamEnd - d->StreamPos < want) {
        // When a further piece does not fit behind the data, the unread bytes move to the front
        // first, and the buffer grows if that is still not enough. Pointers into it are void
        // afterwards, so callers take them after this call.
        if (d->StreamEnd + CLV_STREAM_PIECE > b.size()) {
            size_t unread = d->StreamEnd - d->StreamPos;
            memmove(b.data(), b.data() + d->StreamPos, unread);
            d->StreamPos = 0;
            d->StreamEnd = unread;
            if (d->StreamEnd + CLV_STREAM_PIECE > b.size()) b.resize(d->StreamEnd + CLV_STREAM_PIECE);
        }
        size_t got = ReadBytes(d, b.data() + d->StreamEnd, CLV_STREAM_PIECE);
        d->StreamEnd += got;
        // A short piece counts as the end of the data, as does a failed request. The read callback
        // must therefore fill each request while data remains.
        if (got < CLV_STREAM_PIECE) d->StreamEOF = TRUE;
    }
}

/* The next stream record into InputBuffer; true at the end of the data. A delimiter is searched
 * over the piece and the bytes of a delimiter that may start at its last position, so one split
 * across reads or right after a full piece is found whole. */
bool ReadStreamRecord(_CommonLinedataInternalDoc* d) {
    CsvDoc* c = d->pCsvDoc;
    if (d->FirstRead) {
        // The default, carriage return and line feed, is written into the caller's CsvDoc.
        if (c->RecordDelimiter[0] == '\0') strcpy(c->RecordDelimiter, "0D0A");
        // At most 16 digits, thus 8 bytes, and an odd last digit is dropped: "0D0A2" counts as
        // four digits and gives the two bytes 0D 0A.
        size_t digits = strnlen(c->RecordDelimiter, 16) / 2 * 2;
        d->RecordDelimiterSize = static_cast<int>(digits / 2);
        for (size_t i = 0; i < digits / 2; ++i)
            d->RecordDelimiter[i] = static_cast<unsigned char>(atox(c->RecordDelimiter + 2 * i, 2));
        d->RecordDelimiter[d->RecordDelimiterSize] = 0;
        d->NewPage = TRUE;
    }
    if (d->StreamBuf.size() < 4 * CLV_STREAM_PIECE + 32) d->StreamBuf.resize(64 * 1024);
    // After a seek the buffered bytes belong to another place in the file. GetPageImpl sets
    // NewPage for that reason, and GetLine clears it after the first record.
    if (d->NewPage) {
        d->StreamPos = d->StreamEnd = 0;
        d->StreamEOF = FALSE;
    }
    const size_t ds = static_cast<size_t>(d->RecordDelimiterSize);
    FillStream(d, CLV_STREAM_PIECE + ds);
    size_t unread = d->StreamEnd - d->StreamPos;
    if (unread == 0 && d->StreamEOF) return true;
    const char* p = d->StreamBuf.data() + d->StreamPos;
    size_t lim = std::min(unread, static_cast<size_t>(CLV_STREAM_PIECE) + ds);
    size_t reclen = 0, consumed = 0;
    bool found = false;
    if (ds > 0 && lim >= ds) {
        const void* hit = nullptr;
        // memchr looks for the delimiter's first byte among the positions where a whole delimiter
        // still fits; a false match moves the search on by one. With delimiter 0D 0A and data 41
        // 0D 42 0D 0A, the hit at 1 fails and the one at 3 holds, so reclen is 3 and consumed is
        // 5.
        for (size_t i = 0; i + ds <= lim && i <= CLV_STREAM_PIECE; ++i) {
            const void* q = memchr(p + i, d->RecordDelimiter[0], lim - ds + 1 - i);
            if (!q) break;
            i = static_cast<size_t>(static_cast<const char*>(q) - p);
            if (i > CLV_STREAM_PIECE) break;
            if (memcmp(p + i, d->RecordDelimiter, ds) == 0) {
                hit = q;
                break;
            }
        }
        if (hit) {
            found = true;
            reclen = static_cast<size_t>(static_cast<const char*>(hit) - p);
            consumed = reclen + ds;
        }
    }
    // Without a delimiter in reach the record is cut at one piece, so a very long line arrives as
    // several records. At the end of the data the remaining bytes make the last record. An empty
    // delimiter also leads here, giving pieces of fixed size.
    if (!found) {
        reclen = std::min(unread, static_cast<size_t>(CLV_STREAM_PIECE));
        consumed = reclen;
    }
    if (d->InputBuffer.size() < reclen + 1) d->InputBuffer.resize(reclen + 1);
    memcpy(d->InputBuffer.data(), p, reclen);
    d->InputLen = reclen;
    d->StreamPos += consumed;
    // Counts the delimiter too, so the position is the start of the next record, the value that
    // page starts are made of.
    d->FilePosition += static_cast<long>(consumed);
    return false;
}

/* Appends n bytes to the converted record. */
void RecAppend(_CommonLinedataInternalDoc* d, const char* p, size_t n) {
    // Grows to twice the need, so that many small pieces do not each cost a reallocation; the
    // extra byte is for the terminator.
    if (d->Record.size() < d->RecordBytes + n + 1) d->Record.resize((d->RecordBytes + n + 1) * 2);
    memcpy(d->Record.data() + d->RecordBytes, p, n);
    d->RecordBytes += n;
}

void ConvertWithIconv(_CommonLinedataInternalDoc* d, const char* in, size_t n) {
    if (n == 0) return;
    // The first guess is four output bytes for one input byte. On overflow the room doubles up to
    // a limit: for n = 10 the sizes are 56, 112 and 224. A retry converts from the start again, as
    // RecordBytes has not moved yet.
    size_t cap = n * 4 + 16;
    for (;;) {
        if (d->Record.size() < d->RecordBytes + cap + 1) d->Record.resize(d->RecordBytes + cap + 1);
        size_t out = cap;
        ZabIconvRC rc = ZabICONV_Convert(d->pIconvHandle, in, n, d->Record.data() + d->RecordBytes, &out);
        if (rc == ZABICONV_OUTPUT_OVERFLOW && cap < n * 16 + 64) {
            cap *= 2;
            continue;
        }
        // What was converted is kept even when an error follows; the application is told, and the
        // record is still shown.
        d->RecordBytes += out;
        if (rc != ZABICONV_OKAY && d->pPriHandle->pIconvErrorFunc)
            d->pPriHandle->pIconvErrorFunc(d->pCsvDoc, rc);
        return;
    }
}

void ConvertWithTable(_CommonLinedataInternalDoc* d, const unsigned char* in, size_t n) {
    const unsigned char* t = d->pCodepage->Table;
    // Without a control column a form feed at the start of the text marks a new page, and the
    // callers test for 0x0C after conversion. It must not be translated away.
    const bool keepFF = d->pCsvDoc->CarriageControl != 'A' && d->pCsvDoc->CarriageControl != 'M';
    const ClvHandlePri* h = d->pPriHandle;
    // n bytes are enough: a single byte or a shift gives at most one byte, and a double-byte pair
    // gives two.
    if (d->Record.size() < d->RecordBytes + n + 1) d->Record.resize(d->RecordBytes + n + 1);
    char* out = d->Record.data() + d->RecordBytes;
    size_t o = 0;
    switch (d->CodepageType) {
        case 'D':
            // Takes pairs of bytes, so an odd last byte is dropped.
            for (size_t i = 0; i + 1 < n; i += 2, o += 2) ConvertDbcsChar(h, in[i], in[i + 1], out + o);
            break;
        case 'C': {
            // A record starts in single-byte mode; 0x0E enters double-byte mode and 0x0F leaves
            // it. A shift shows as a blank unless PrMode is '2'. 0E 42 C1 0F C1 becomes a blank,
            // two bytes, a blank and one byte: five bytes in, five out.
            bool dbcs = false;
            for (size_t i = 0; i < n;) {
                unsigned char b = in[i];
                if (!dbcs && (b == 0x0E || b == 0x0F)) {
                    if (b == 0x0E) dbcs = true;
                    if (d->pCsvDoc->PrMode != '2') out[o++] = ' ';
                    ++i;
                } else if (dbcs && b == 0x0F) {
                    dbcs = false;
                    if (d->pCsvDoc->PrMode != '2') out[o++] = ' ';
                    ++i;
                } else if (dbcs) {
                    // A lone last byte in double-byte mode gives no output, and the step of two
                    // ends the loop.
                    if (i + 1 < n) {
                        ConvertDbcsChar(h, in[i], in[i + 1], out + o);
                        o += 2;
                    }
                    i += 2;
                } else {
                    out[o++] = (keepFF && b == 0x0C) ? 0x0C : static_cast<char>(t[b]);
                    ++i;
                }
            }
            break;
        }
        default:
            for (size_t i = 0; i < n; ++i)
                out[o++] = (keepFF && in[i] == 0x0C) ? 0x0C : static_cast<char>(t[in[i]]);
            break;
    }
    d->RecordBytes += o;
}

/* Converts InputBuffer into Record; the control positions first (one converted piece each, so the
 * text's byte start is known whatever the display code page), then the text. */
void ConvertRecord(_CommonLinedataInternalDoc* d) {
    const char* in = d->InputBuffer.data();
    size_t n = d->InputLen;
    d->RecordBytes = 0;
    size_t pre = std::min(n, static_cast<size_t>(d->FirstCharPosition));
    bool none = !d->UsingIconv && !d->pCodepage;
    size_t i = 0;
    for (; i < pre; ++i) {
        // A machine control code is a number and must match MachineCarriageControls as it stands.
        // An ANSI one is a character and does get converted: with the default table, EBCDIC 0xF1
        // becomes '1'.
        if (none || (i == 0 && d->pCsvDoc->CarriageControl == 'M'))
            RecAppend(d, in + i, 1);
        else if (d->UsingIconv)
            ConvertWithIconv(d, in + i, 1);
        else
            ConvertWithTable(d, reinterpret_cast<const unsigned char*>(in + i), 1);
    }
    /* Keep the control positions one byte each, so they stay addressable by position. */
    if (d->RecordBytes != pre) {
        // A control byte may have turned into none or several bytes. Missing ones become blanks
        // and surplus ones are cut, so Record[0] is still the control character and the text
        // starts at the same index.
        std::string fix;
        for (size_t k = 0; k < pre; ++k) fix += k < d->RecordBytes ? d->Record[k] : ' ';
        d->RecordBytes = 0;
        RecAppend(d, fix.data(), fix.size());
    }
    d->TextByteStart = d->RecordBytes;
    if (n > pre) {
        if (none)
            RecAppend(d, in + pre, n - pre);
        else if (d->UsingIconv)
            ConvertWithIconv(d, in + pre, n - pre);
        else
            ConvertWithTable(d, reinterpret_cast<const unsigned char*>(in + pre), n - pre);
    }
    // The record is terminated before the exit below, which receives it as a plain string.
    if (d->Record.size() < d->RecordBytes + 1) d->Record.resize(d->RecordBytes + 1);
    d->Record[d->RecordBytes] = '\0';
    if (d->pStringConversionExit && d->RecordBytes > d->TextByteStart) {
        // The exit edits the text in place and is told no size, so it must not make the text
        // longer. A shorter result is picked up by strlen.
        d->pStringConversionExit(d->Record.data() + d->TextByteStart);
        d->RecordBytes = d->TextByteStart + strlen(d->Record.data() + d->TextByteStart);
    }
}

/* Reads and converts the next record; true at the end of the data. */
bool GetLine(_CommonLinedataInternalDoc* d) {
    CsvDoc* c = d->pCsvDoc;
    switch (c->RecordFormat) {
        case 'F': {
            size_t len = static_cast<size_t>(c->RecordLen);
            if (d->InputBuffer.size() < len + 1) d->InputBuffer.resize(len + 1);
            // A record of fewer bytes than the fixed length ends the document: 250 bytes with a
            // length of 100 give two records.
            if (ReadBytes(d, d->InputBuffer.data(), len) < len) return true;
            d->InputLen = len;
            if (!TellPosition(d)) return true;
            break;
        }
        case 'V': {
            unsigned char lb[2];
            if (ReadBytes(d, reinterpret_cast<char*>(lb), 2) < 2) return true;
            // Two length bytes, high one first, which do not count themselves: 01 2C announces 300
            // bytes. Length 0 is a valid, empty record, not the end.
            size_t len = (static_cast<size_t>(lb[0]) << 8) | lb[1];
            if (d->InputBuffer.size() < len + 1) d->InputBuffer.resize(len + 1);
            if (len && ReadBytes(d, d->InputBuffer.data(), len) < len) return true;
            d->InputLen = len;
            if (!TellPosition(d)) return true;
            break;
        }
        case 'S':
            if (ReadStreamRecord(d)) return true;
            break;
        default:
            // An unknown format ends the document at once, which leaves it with no pages.
            return true;
    }
    // Zero bytes become blanks in the file's own encoding, before conversion. A zero left in the
    // text would cut it short for the conversion exit, whose result is measured with strlen.
    const char blank = d->FileIsEBCDIC ? 0x40 : 0x20;
    char* b = d->InputBuffer.data();
    for (size_t i = 0; i < d->InputLen; ++i)
        if (b[i] == '\0') b[i] = blank;
    ConvertRecord(d);
    const char* text = d->Record.data() + d->TextByteStart;
    size_t tb = d->RecordBytes - d->TextByteStart;
    int chars = ClvPCountChars(d, text, tb);
    // Includes the control positions; ScanDocument takes them off again to get the width of the
    // text.
    d->NumInputChars = static_cast<CsvNum>(d->TextByteStart) + chars;
    // Lines are filled up to the widest one the scan has met. The width grows while the scan runs,
    // so it is final once the pages are built.
    if (d->PadLinesToMax && chars < d->PubDoc.MaxCharsOnLineForResetLogView) {
        std::string pad(static_cast<size_t>(d->PubDoc.MaxCharsOnLineForResetLogView - chars), ' ');
        RecAppend(d, pad.data(), pad.size());
        d->Record[d->RecordBytes] = '\0';
        d->NumInputChars += static_cast<CsvNum>(pad.size());
    }
    // Cleared after a record was delivered, so a call that finds no data leaves both flags as they
    // were.
    d->FirstRead = FALSE;
    d->NewPage = FALSE;
    return false;
}

// For machine codes the record marked 0x01 is the one printed over by its successor. Leaving it
// out of a count still gives the right total: 0x01 followed by 0x09 is two records and one line.
bool IsOverstrikeRecord(const _CommonLinedataInternalDoc* d, unsigned char cc) {
    char t = d->pCsvDoc->CarriageControl;
    return (t == 'A' && cc == '+') || (t == 'M' && cc == 0x01);
}

/* A 0x8B machine record alone: starts a page and shows nothing. */
bool IsBarePageEject(const _CommonLinedataInternalDoc* d) {
    return d->pCsvDoc->CarriageControl == 'M' && d->RecordBytes == 1 &&
           static_cast<unsigned char>(d->Record[0]) == 0x8B;
}

void FreePage(_CommonLinedataInternalDoc* d) {
    for (auto* l = d->pLineFirst; l;) {
        auto* n = l->pNext;
        free(l->pText);
        free(l);
        l = n;
    }
    // pLineCur pointed into the freed list, so it goes too, and numbering restarts at 0.
    // CachedPageNumber is not touched; the caller must set it.
    d->pLineFirst = d->pLineLast = d->pLineCur = nullptr;
    d->LineNum = 0;
}

// Copies the text into a new line at the end of the page. Null means no memory, and the page is
// then unchanged.
_CommonLinedataLine* AllocateLineBuffer(_CommonLinedataInternalDoc* d, const char* text, size_t bytes) {
    auto* l = static_cast<_CommonLinedataLine*>(calloc(1, sizeof(_CommonLinedataLine)));
    if (!l) return nullptr;
    l->pText = static_cast<char*>(malloc(bytes + 1));
    if (!l->pText) {
        free(l);
        return nullptr;
    }
    if (bytes) memcpy(l->pText, text, bytes);
    l->pText[bytes] = '\0';
    l->NumTextBytes = static_cast<int>(bytes);
    l->NumTextChars = ClvPCountChars(d, text, bytes);
    // The size of the text buffer including its terminator, which AppendOverstrike uses as the
    // place to write.
    l->BufferBytes = static_cast<int>(bytes + 1);
    l->Number = d->LineNum++;
    // Marks a line that comes from no record, such as inserted spacing. GetPageImpl replaces it
    // for lines that do.
    l->PhysicalLineNumber = -1;
    l->AssociatedPhysicalLineNumber = d->PhysicalLineNum;
    l->pPrev = d->pLineLast;
    if (d->pLineLast)
        d->pLineLast->pNext = l;
    else
        d->pLineFirst = l;
    d->pLineLast = l;
    return l;
}

// The lines take numbers on the page like others, so rows counted in records and rows counted in
// display lines can differ.
void InsertBlankLines(_CommonLinedataInternalDoc* d, long n) {
    for (long i = 0; i < n; ++i) AllocateLineBuffer(d, "", 0);
}

/* Merges the new text into a line: blanks take the new character, and so do positions that hold
 * neither letter nor digit when the new one is a letter or digit. */
void MergeOverstrike(_CommonLinedataInternalDoc* d, _CommonLinedataLine* l, const char* text, size_t bytes) {
    std::string cur(l->pText, static_cast<size_t>(l->NumTextBytes));
    // Zero marks positions beyond the old text, and they take the new character whatever it is.
    if (cur.size() < bytes) cur.resize(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        unsigned char o = static_cast<unsigned char>(cur[i]), nch = static_cast<unsigned char>(text[i]);
        // Keeps underlined text readable in either order: "____" overprinted with "Ab" gives
        // "Ab__", and "Total" overprinted with "_____" stays "Total".
        if (o == '\0' || ClvIsSpace(o) || (!isalnum(o) && isalnum(nch))) cur[i] = static_cast<char>(nch);
    }
    for (auto& ch : cur)
        if (ch == '\0') ch = ' ';
    char* nt = static_cast<char*>(realloc(l->pText, cur.size() + 1));
    // Without memory the line keeps its old text, which realloc has left in place.
    if (!nt) return;
    memcpy(nt, cur.data(), cur.size());
    nt[cur.size()] = '\0';
    l->pText = nt;
    l->NumTextBytes = static_cast<int>(cur.size());
    l->NumTextChars = ClvPCountChars(d, nt, cur.size());
    l->BufferBytes = l->NumTextBytes + 1;
}

// Stores overprinted texts behind the line's own, each with its terminator. "AB" with "CD" added
// becomes "AB\0CD\0": BufferBytes goes from 3 to 6, while NumTextBytes stays 2 and still describes
// the first text alone.
void AppendOverstrike(_CommonLinedataLine* l, const char* text, size_t bytes) {
    size_t used = static_cast<size_t>(l->BufferBytes);
    char* nt = static_cast<char*>(realloc(l->pText, used + bytes + 1));
    if (!nt) return;
    memcpy(nt + used, text, bytes);
    nt[used + bytes] = '\0';
    l->pText = nt;
    l->BufferBytes = static_cast<int>(used + bytes + 1);
    ++l->NumOverstrikes;
}

/* The field named by a 1-based display order, or null when the order names none. */
const CsvLDField* FieldOfOrder(const CsvDoc* c, CsvNum order) {
    if (!c->pLDFields || order < 1 || order > c->NumLDFields) return nullptr;
    return &c->pLDFields[order - 1];
}

// Both columns belong to the field, so 5 to 9 is five characters wide. A missing field or reversed
// columns give 0.
int FieldWidth(const CsvLDField* f) {
    return f && f->EndCol >= f->StartCol ? f->EndCol - f->StartCol + 1 : 0;
}

// Bounds the caller's count to the size of the order array: a negative one becomes 0, one too
// large the maximum.
int NumOrders(const CsvDoc* c) {
    return std::clamp<CsvNum>(c->LogView.NumLDFieldDisplayOrders, 0, CSV_MAX_LD_FIELDS);
}

/* Byte offset of character ci in a text of n bytes (n when past its end). */
size_t ByteOfChar(const _CommonLinedataInternalDoc* d, const char* p, size_t n, long ci) {
    // In a UTF-8 display the bytes have to be walked from the start, as characters differ in
    // length; otherwise the character index is the byte index.
    if (!d->DisplayIsUtf8) return ci < 0 ? 0 : std::min(n, static_cast<size_t>(ci));
    size_t b = 0;
    for (long k = 0; k < ci && b < n; ++k) b += static_cast<size_t>(ClvPCharLen(d, p + b, n - b));
    return b;
}

// Decides whether the page just built has the expected heading, so that fields can be shown on it.
// Each early return leaves the page without fields, and the locked rows and columns keep the zeros
// GetPageImpl gave them.
void CheckPageForFields(_CommonLinedataInternalDoc* d) {
    CsvDoc* c = d->pCsvDoc;
    d->PageValidForFields = FALSE;
    if (c->LogView.Overstrike == 'F' || c->LogView.NumLDFieldDisplayOrders < 0) return;
    if (c->NumLDFields > 0 && c->HeaderValidationCol < 1) return;
    _CommonLinedataLine* l = d->pLineFirst;
    while (l && l->PhysicalLineNumber != c->HeaderValidationRow) l = l->pNext;
    if (!l) return;
    // The column counts from 1 and includes the control positions, which pText does not hold. With
    // one control position, column 10 is character 10 - 2 = 8 of the text, counted from 0.
    long off = static_cast<long>(c->HeaderValidationCol) - (d->FirstCharPosition + 1);
    if (off < 0) return;
    size_t vlen = strnlen(c->HeaderValidationValue, sizeof c->HeaderValidationValue - 1);
    if (off > l->NumTextChars) return;
    size_t b = ByteOfChar(d, l->pText, static_cast<size_t>(l->NumTextBytes), off);
    // The whole heading value must lie within the line before it is compared.
    if (b + vlen > static_cast<size_t>(l->NumTextBytes)) return;
    if (memcmp(l->pText + b, c->HeaderValidationValue, vlen) != 0) return;
    d->PageValidForFields = TRUE;
    ClvDoc& p = d->PubDoc;
    p.LockingHeadersOnCurrentPage =
        (c->LogView.LockHeaderRows && p.NumHeaderRowsOnCurrentPage > 0) ? TRUE : FALSE;
    int locked = 0;
    // Locked fields are the first ones in display order, so their number cannot exceed the number
    // of orders.
    int nl = std::min(std::max<CsvNum>(c->LogView.NumLockedFields, 0), static_cast<CsvNum>(NumOrders(c)));
    for (int i = 0; i < nl; ++i) locked += FieldWidth(FieldOfOrder(c, c->LogView.LDFieldDisplayOrders[i]));
    p.NumLockedFieldCharsOnCurrentPage = locked;
}

// Fills starts with the offset of each page and, at the end, the offset behind the last one, and
// gathers the largest line and page sizes. A page's length is then the distance to the next entry.
void ScanDocument(_CommonLinedataInternalDoc* d, CsvPageNum maxPages, std::vector<long>& starts) {
    CsvDoc* c = d->pCsvDoc;
    ClvDoc& p = d->PubDoc;
    long lines = 0, linesOver = 0;
    bool first = true, prevAfter = false;
    // The position before a record is read; GetLine moves FilePosition past it, and a new page
    // must start at the record that opens it.
    long recStart = d->FilePosition;
    bool stopped = false;
    while (!GetLine(d)) {
        const char* text = d->Record.data() + d->TextByteStart;
        size_t tb = d->RecordBytes - d->TextByteStart;
        int chars = d->NumInputChars - static_cast<int>(d->TextByteStart);
        p.MaxCharsOnLineForResetLogView = std::max(p.MaxCharsOnLineForResetLogView, chars);
        p.MaxBytesOnLineForResetLogView = std::max(p.MaxBytesOnLineForResetLogView, static_cast<int>(tb));
        unsigned char cc = d->RecordBytes ? static_cast<unsigned char>(d->Record[0]) : 0;
        const _CommonLinedataCarCtl* row = FindCarCtl(d->pCarriageControls, cc);
        // A page starts at the first record, before a control code that ejects, after one that
        // ejects behind its text, when the line limit is reached, or at a form feed in a document
        // without a control column.
        bool np = first || row->NewPageBefore || prevAfter ||
                  (c->PageBreakLinecount > 0 && lines >= c->PageBreakLinecount) ||
                  (c->CarriageControl != 'A' && c->CarriageControl != 'M' && tb > 0 && text[0] == 0x0C);
        if (np) {
            starts.push_back(recStart);
            // Stops early when the limit is passed: with maxPages 2 at the fourth start. That is
            // more than the two pages and their end offset need; ClvInitDoc cuts the count back to
            // 2.
            if (maxPages > 0 && starts.size() >= static_cast<size_t>(maxPages) + 2) {
                stopped = true;
                break;
            }
            if (!first) {
                p.MaxLinesOnAnyPage = std::max(p.MaxLinesOnAnyPage, lines);
                p.MaxLinesOnAnyPageOverstrike = std::max(p.MaxLinesOnAnyPageOverstrike, linesOver);
                lines = linesOver = 0;
            }
        }
        // Counts display lines, not records: '-' adds 2 + 0 + 1 = 3. A bare eject adds none.
        long add = IsBarePageEject(d) ? 0 : row->NumBlankLinesBefore + row->NumBlankLinesAfter + 1;
        lines += add;
        if (!IsOverstrikeRecord(d, cc)) linesOver += add;
        prevAfter = row->NewPageAfter;
        first = false;
        recStart = d->FilePosition;
    }
    if (!stopped) {
        p.MaxLinesOnAnyPage = std::max(p.MaxLinesOnAnyPage, lines);
        p.MaxLinesOnAnyPageOverstrike = std::max(p.MaxLinesOnAnyPageOverstrike, linesOver);
        // A last page without lines comes from an eject at the end of the data and is no page, so
        // its start is dropped before the end offset is added. An empty document ends with one
        // entry, which means zero pages.
        if (!starts.empty() && lines == 0) starts.pop_back();
        starts.push_back(recStart);
    }
}

}  // namespace

/* ======== Shared helpers ======== */

int ClvPCharLen(const _CommonLinedataInternalDoc* d, const char* p, size_t n) {
    // Bytes in the character at p: 0 when nothing is left, otherwise at least 1, so loops that
    // step by it come to an end. Truncated or malformed sequences count as single bytes: C2 A9
    // gives 2, C2 41 gives 1.
    if (!d->DisplayIsUtf8 || n == 0) return n ? 1 : 0;
    unsigned char b = static_cast<unsigned char>(p[0]);
    int len = b < 0x80                   ? 1
              : (b >= 0xC2 && b <= 0xDF) ? 2
              : (b >= 0xE0 && b <= 0xEF) ? 3
              : (b >= 0xF0 && b <= 0xF4) ? 4
                                         : 1;
    if (static_cast<size_t>(len) > n) return 1;
    for (int i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
    return len;
}

int ClvPCountChars(const _CommonLinedataInternalDoc* d, const char* p, size_t n) {
    if (!d->DisplayIsUtf8) return static_cast<int>(n);
    int k = 0;
    for (size_t b = 0; b < n; ++k) b += static_cast<size_t>(ClvPCharLen(d, p + b, n - b));
    return k;
}

_CommonLinedataLine* ClvPFindLine(_CommonLinedataInternalDoc* d, long number) {
    if (!d->pLineFirst || number < 0) return nullptr;
    long dFirst = number - d->pLineFirst->Number;
    long dLast = d->pLineLast->Number - number;
    long dCur = d->pLineCur ? labs(d->pLineCur->Number - number) : LONG_MAX;
    _CommonLinedataLine* l;
    if (dFirst <= labs(dLast) && dFirst <= dCur)
        l = d->pLineFirst;
    else if (labs(dLast) <= dCur)
        l = d->pLineLast;
    else
        l = d->pLineCur;
    while (l && l->Number < number) l = l->pNext;
    while (l && l->Number > number) l = l->pPrev;
    return l && l->Number == number ? l : nullptr;
}

// Builds the page with this 0-based number into the line list. It may throw bad_alloc halfway,
// with the old page already gone, so callers go through ClvPGetPage.
static CsvBool GetPageImpl(_CommonLinedataInternalDoc* d, CsvPageNum page) {
    if (page < 0 || page >= d->PubDoc.NumPages) return FALSE;
    ClvDoc& p = d->PubDoc;
    if (d->CachedPageNumber == page) {
        // The page is already there; the current line is set back to its top, as after a fresh
        // build.
        d->pLineCur = d->pLineFirst;
        return TRUE;
    }
    CsvDoc* c = d->pCsvDoc;
    FreePage(d);
    // Counts records from 1, without bare ejects. Header rows in CsvDoc are given in these
    // numbers, not in display lines.
    d->PhysicalLineNum = 1;
    p.NumHeaderRowsOnCurrentPage = p.NumPageHeaderRowsOnCurrentPage = p.NumFieldHeaderRowsOnCurrentPage = 0;
    p.LockingHeadersOnCurrentPage = FALSE;
    p.NumLockedFieldCharsOnCurrentPage = 0;
    d->FilePosition = d->pPageFilePosition[page];
    // Exists for the last page as well, because the array holds one entry more than there are
    // pages.
    const long next = d->pPageFilePosition[page + 1];
    FileRequest(d, 'S', d->FilePosition, nullptr, nullptr);
    // Makes the stream reader forget what it had buffered before the seek.
    d->NewPage = TRUE;
    const char ov = static_cast<char>(c->LogView.Overstrike);
    while (!GetLine(d)) {
        const char* text = d->Record.data() + d->TextByteStart;
        size_t tb = d->RecordBytes - d->TextByteStart;
        unsigned char cc = d->RecordBytes ? static_cast<unsigned char>(d->Record[0]) : 0;
        const _CommonLinedataCarCtl* row = FindCarCtl(d->pCarriageControls, cc);
        if (IsBarePageEject(d)) {
            // The end of the page is tested here too, as the continue below passes over the test
            // at the bottom of the loop.
            if (d->FilePosition >= next) break;
            continue;
        }
        InsertBlankLines(d, row->NumBlankLinesBefore);
        _CommonLinedataLine* made = nullptr;
        _CommonLinedataLine* prev = d->pLineLast;
        bool over = false;
        // With 'S' overprinted records stay separate lines. ANSI '+' prints this record over the
        // previous line; with machine codes the previous record's 0x01 has held the line, so its
        // code decides.
        if (ov != 'S' && d->RecordBytes > 0 && prev) {
            char t = static_cast<char>(c->CarriageControl);
            over = (t == 'A' && cc == '+') || (t == 'M' && prev->CarriageControlChar == 0x01);
        }
        if (over) {
            if (tb > 0) {
                // 'F' keeps the texts apart behind the line and 'M' merges them into one. With
                // other values the extra text is not shown.
                if (ov == 'F')
                    AppendOverstrike(prev, text, tb);
                else if (ov == 'M')
                    MergeOverstrike(d, prev, text, tb);
            }
            // The line takes the newest code, so a chain works: after 0x01, 0x01, 0x09 the three
            // records share a line and the fourth starts a new one.
            if (c->CarriageControl == 'M') prev->CarriageControlChar = cc;
            prev->PhysicalLineNumber = d->PhysicalLineNum;
            made = prev;
        } else {
            const bool noCC = c->CarriageControl != 'A' && c->CarriageControl != 'M';
            if (row->IncludeLine && tb > 0) {
                // The form feed has done its work as a page mark and is left out of the shown
                // text.
                if (noCC && text[0] == 0x0C) {
                    ++text;
                    --tb;
                }
                made = AllocateLineBuffer(d, text, tb);
            } else {
                // A record that shows no text still takes a line, a single blank, so the numbering
                // agrees with the count made by the scan.
                made = AllocateLineBuffer(d, " ", 1);
            }
            if (made) {
                made->PhysicalLineNumber = d->PhysicalLineNum;
                made->CarriageControlChar = cc;
            }
        }
        InsertBlankLines(d, row->NumBlankLinesAfter);
        if (made) {
            // Translates header rows from records to display lines. If the second of two header
            // records is '0', a blank line comes before it, and the header takes LineNum = 3
            // lines. Field headers are what has been added since.
            if (made->PhysicalLineNumber == c->NumPageHeaderRows)
                p.NumPageHeaderRowsOnCurrentPage = d->LineNum;
            if (made->PhysicalLineNumber == static_cast<long>(c->NumPageHeaderRows) + c->NumFieldHeaderRows &&
                c->NumFieldHeaderRows > 0)
                p.NumFieldHeaderRowsOnCurrentPage = d->LineNum - p.NumPageHeaderRowsOnCurrentPage;
            p.NumHeaderRowsOnCurrentPage =
                p.NumPageHeaderRowsOnCurrentPage + p.NumFieldHeaderRowsOnCurrentPage;
        }
        if (d->FilePosition >= next) break;
        ++d->PhysicalLineNum;
    }
    // Set once the lines are complete. The field check comes after the loop because it searches
    // these lines and uses the header counts.
    d->CachedPageNumber = page;
    CheckPageForFields(d);
    d->pLineCur = d->pLineFirst;
    return TRUE;
}

CsvBool ClvPGetPage(_CommonLinedataInternalDoc* d, CsvPageNum page) {
    try {
        return GetPageImpl(d, page);
    } catch (const std::bad_alloc&) {
        // A half-built page is dropped and the cache marked empty, so the next request reads the
        // page again; the exception does not reach the application.
        FreePage(d);
        d->CachedPageNumber = CLV_NO_PAGE;
        return FALSE;
    }
}

/* ======== The operations ======== */

CsvBool ClvInit(ClvHandle* pHandle, ClvFileRequestCB pFileRequest, ClvGetCodepageCB pGetCodepage,
                ClvIconvErrorCB pIconvError, unsigned short* pDbcsXlateTable, int NumDbcsXlateTableEntries,
                CsvLanguage SystemLanguage, CsvNum Codepage, int UseIconv,
                ZabIconvStartupHandle iconv_startup_hndl) {
    if (!pHandle) return FALSE;
    *pHandle = nullptr;
    // The read and code-page callbacks are required, the error callback is not. The handle was set
    // to null above, so the caller sees null after a failure.
    if (!pFileRequest || !pGetCodepage) return FALSE;
    auto* h = static_cast<ClvHandlePri*>(calloc(1, sizeof(ClvHandlePri)));
    if (!h) return FALSE;
    h->iconv_startup_hndl = iconv_startup_hndl;
    h->GuiCodepage = Codepage;
    h->pFileRequestFunc = pFileRequest;
    h->pGetCodepageFunc = pGetCodepage;
    h->pIconvErrorFunc = pIconvError;
    // The pointer is kept and the table is not copied, so the caller must keep it alive as long as
    // the handle.
    h->pDbcsTable = pDbcsXlateTable;
    // The count is held in an unsigned short: 70,000 is cut to 65,535, where a plain conversion
    // would wrap to 4,464. Without a table it is 0.
    h->NumDbcsTableEntries =
        static_cast<unsigned short>(pDbcsXlateTable ? std::clamp(NumDbcsXlateTableEntries, 0, 65535) : 0);
    h->Language = SystemLanguage;
    h->UseIconvForConversion = UseIconv ? TRUE : FALSE;
    h->pMutexDocList = ZabOS_CreateMutex();
    h->pMutexCodepageList = ZabOS_CreateMutex();
    if (!h->pMutexDocList || !h->pMutexCodepageList) {
        ZabOS_DestroyMutex(h->pMutexDocList);
        ZabOS_DestroyMutex(h->pMutexCodepageList);
        free(h);
        return FALSE;
    }
    *pHandle = h;
    return TRUE;
}

// Ends the documents first, since they point to the handle and its tables. ClvTermDoc takes a
// document out of the list, so the loop advances by looking at the first one again. ClvDoc
// pointers still held by the caller are void afterwards.
void ClvTerm(ClvHandle Handle) {
    if (!Handle) return;
    while (Handle->pDocFirst) ClvTermDoc(&Handle->pDocFirst->PubDoc);
    for (auto* n = Handle->pCodepageFirst; n;) {
        auto* next = n->pNext;
        free(n);
        n = next;
    }
    ZabOS_DestroyMutex(Handle->pMutexDocList);
    ZabOS_DestroyMutex(Handle->pMutexCodepageList);
    free(Handle);
}

// Opens a document and scans it; a MaxPages of 0 or less sets no limit. pCsvDoc is kept by pointer
// and must outlive the result, which ClvTermDoc releases.
ClvDoc* ClvInitDoc(ClvHandle Handle, CsvDoc* pCsvDoc, CsvPageNum MaxPages) {
    if (!Handle || !pCsvDoc) return nullptr;
    /* A fixed length of 0 would read for ever and a negative one overrun the buffer. */
    if (pCsvDoc->RecordFormat == 'F' &&
        (pCsvDoc->RecordLen <= 0 || pCsvDoc->RecordLen > static_cast<CsvNum>(kMaxRecord)))
        return nullptr;
    _CommonLinedataInternalDoc* d = nullptr;
    try {
        d = new _CommonLinedataInternalDoc();
        d->InputBuffer.resize(1024);
        d->Record.resize(4096);
    } catch (const std::bad_alloc&) {
        delete d;
        return nullptr;
    }
    d->PubDoc.pCsvDoc = pCsvDoc;
    // The way back from the public part to the whole object.
    d->PubDoc.Reserved = d;
    d->pCsvDoc = pCsvDoc;
    d->pPriHandle = Handle;
    d->CachedPageNumber = CLV_NO_PAGE;
    if (pCsvDoc->CarriageControl == 'A') {
        d->pCarriageControls = AnsiCarriageControls;
        d->FirstCharPosition = 1;
    } else if (pCsvDoc->CarriageControl == 'M') {
        d->pCarriageControls = MachineCarriageControls;
        d->FirstCharPosition = 1;
    } else {
        d->pCarriageControls = NoCarriageControls;
    }
    // The extra character stands after the control character and before the text. The text thus
    // starts at index 0, 1 or 2 of a record.
    if (pCsvDoc->TrcPresent) ++d->FirstCharPosition;
    const ZabIconvCP cp = static_cast<ZabIconvCP>(pCsvDoc->Codepage);
    if (Handle->UseIconvForConversion) {
        ZabIconvRC rc = ZabICONV_Init(Handle->iconv_startup_hndl, cp,
                                      static_cast<ZabIconvCP>(Handle->GuiCodepage), &d->pIconvHandle);
        if (rc == ZABICONV_OKAY && d->pIconvHandle) {
            d->UsingIconv = TRUE;
        } else {
            // A failed converter is reported and not fatal: the document falls back to the
            // translation tables below.
            d->pIconvHandle = nullptr;
            if (Handle->pIconvErrorFunc) Handle->pIconvErrorFunc(pCsvDoc, rc);
        }
    }
    d->FileIsEBCDIC = ZabICONV_IsEBCDIC(cp) ? TRUE : FALSE;
    d->DataMayContainMultibyteChars = ZabICONV_IsSBCS(cp) ? FALSE : TRUE;
    // The tables produce no UTF-8, so character lengths differ from byte lengths only with the
    // converter in use and a UTF-8 display.
    d->DisplayIsUtf8 =
        (d->UsingIconv && ZabICONV_IsUTF8(static_cast<ZabIconvCP>(Handle->GuiCodepage))) ? TRUE : FALSE;
    if (!d->UsingIconv) {
        // A combined page needs the table of its single-byte part: 939 gives type 'C' and the
        // table of 1027. A double-byte page gives type 'D', and the rest are 'S' with their own
        // table.
        CsvNum tableCp = pCsvDoc->Codepage;
        d->CodepageType = 'S';
        for (const auto& r : CombinedCodepages)
            if (r.CombinedId == pCsvDoc->Codepage) {
                d->CodepageType = 'C';
                tableCp = r.SingleByteId;
                break;
            }
        if (d->CodepageType == 'S')
            for (const auto& r : CombinedCodepages)
                if (r.DoubleByteId == pCsvDoc->Codepage) {
                    d->CodepageType = 'D';
                    break;
                }
        // May be null, for a negative code page or without memory; ConvertRecord then passes the
        // bytes through unconverted.
        d->pCodepage = GetTable(Handle, tableCp, d->FileIsEBCDIC);
    }
    // No seek is made, so the application must have its file at the beginning when this is called.
    d->FilePosition = 0;
    d->FileIsOpen = TRUE;
    d->FirstRead = TRUE;
    std::vector<long> starts;
    try {
        ScanDocument(d, MaxPages, starts);
        // The last entry is the end of the data, so there is one page fewer than entries.
        CsvPageNum pages = static_cast<CsvPageNum>(starts.empty() ? 0 : starts.size() - 1);
        if (MaxPages > 0 && pages > MaxPages) pages = MaxPages;
        d->pPageFilePosition = static_cast<long*>(malloc(sizeof(long) * (static_cast<size_t>(pages) + 1)));
        if (!d->pPageFilePosition) throw std::bad_alloc();
        for (CsvPageNum i = 0; i <= pages; ++i)
            d->pPageFilePosition[i] = starts.empty() ? d->FilePosition : starts[static_cast<size_t>(i)];
        d->PubDoc.NumPages = pages;
    } catch (const std::bad_alloc&) {
        // The document is not in the handle's list yet, so it is released directly and not through
        // ClvTermDoc.
        if (d->pIconvHandle) ZabICONV_Term(d->pIconvHandle);
        free(d->pPageFilePosition);
        delete d;
        return nullptr;
    }
    // Works out the line width for the current view, which needs the maximum found by the scan.
    ClvProcessChangedLogView(&d->PubDoc);
    {
        // Linked as the last step, so the list contains finished documents only.
        MutexHold lock(Handle->pMutexDocList);
        d->pPrev = Handle->pDocLast;
        if (Handle->pDocLast)
            Handle->pDocLast->pNext = d;
        else
            Handle->pDocFirst = d;
        Handle->pDocLast = d;
        ++Handle->NumDocs;
    }
    return &d->PubDoc;
}

void ClvTermDoc(ClvDoc* pDoc) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d) return;
    ClvHandlePri* h = d->pPriHandle;
    {
        // The lock covers the unlinking; the memory is released after it, when the list no longer
        // leads to the document.
        MutexHold lock(h->pMutexDocList);
        if (d->pPrev)
            d->pPrev->pNext = d->pNext;
        else if (h->pDocFirst == d)
            h->pDocFirst = d->pNext;
        if (d->pNext)
            d->pNext->pPrev = d->pPrev;
        else if (h->pDocLast == d)
            h->pDocLast = d->pPrev;
        --h->NumDocs;
    }
    FreePage(d);
    free(d->pPageFilePosition);
    // The converter belongs to this document. The translation table is shared and stays with the
    // handle.
    if (d->pIconvHandle) ZabICONV_Term(d->pIconvHandle);
    delete d;
}

long ClvGetPageOffsetInFile(ClvDoc* pDoc, CsvPageNum PageNumber) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || PageNumber < 0) return -1;
    // Numbers at or above the page count give the offset of the end of the last page.
    return d->pPageFilePosition[std::min(PageNumber, pDoc->NumPages)];
}

void ClvProcessChangedLogView(ClvDoc* pDoc) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d) return;
    const CsvDoc* c = d->pCsvDoc;
    // The width of a line in the field view: the fields in display order, a field named twice
    // counted twice. The document's line width is the larger of this and the longest text the scan
    // found.
    int total = 0;
    if (c->NumLDFields > 0 && c->pLDFields)
        for (int i = 0; i < NumOrders(c); ++i)
            total += FieldWidth(FieldOfOrder(c, c->LogView.LDFieldDisplayOrders[i]));
    d->TotalFieldCharsForCurrentLogView = total;
    pDoc->MaxCharsOnLineForCurrentLogView = std::max(total, pDoc->MaxCharsOnLineForResetLogView);
    // The cached page was built with the old overstrike and locking settings, so the next request
    // must build it again.
    d->CachedPageNumber = CLV_NO_PAGE;
}

// The public way to a page; the line count is published after the page was built, and a failure
// leaves the old count in place.
CsvBool ClvSetPage(ClvDoc* pDoc, CsvPageNum PageNumber) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || !ClvPGetPage(d, PageNumber)) return FALSE;
    pDoc->NumLinesOnCurrentPage = d->LineNum;
    return TRUE;
}

namespace {

/* The application's physical-view text of an open document, or null. */
const char* PhysicalViewText(const CsvDoc* c) {
    if (!c->Reserved) return nullptr;
    const auto* sd = static_cast<const _CommonServerInternalDoc*>(c->Reserved);
    return sd->pAppl ? sd->pAppl->fixed_view : nullptr;
}

/* Runs one setter on the fixed-view buffer, growing the buffer until the text fits. */
template <typename F>
void SetGrowing(char*& buf, size_t& cap, F set) {
    // At most eight tries, doubling after each lack of room, so 32,700 bytes can grow to
    // 8,371,200. Other results, errors included, end the loop. buf and cap are references, so the
    // caller sees the moved buffer.
    for (int tries = 0; tries < 8; ++tries) {
        ParmsRC rc = set(buf, cap);
        if (rc != PARMS_RC_NO_ROOM) return;
        char* nb = static_cast<char*>(realloc(buf, cap * 2));
        if (!nb) return;
        // The new half is cleared, as calloc did for the first part, so the bytes behind the text
        // remain zero.
        memset(nb + cap, 0, cap);
        buf = nb;
        cap *= 2;
    }
}

}  // namespace

void ClvSetFixedViewBufferForAscii(ClvDoc* pDoc) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d) return;
    CsvDoc* c = d->pCsvDoc;
    const char* text = PhysicalViewText(c);
    // The previous buffer goes first, so a document without a view text ends up with null and not
    // with an outdated view.
    free(c->pFixedViewBufferForAscii);
    c->pFixedViewBufferForAscii = nullptr;
    if (!text) return;
    /* The text is never cut: the buffer is at least 32,700 bytes and grows when an edit needs it. */
    size_t len = strlen(text);
    size_t cap = std::max<size_t>(32700, len + 1024);
    char* buf = static_cast<char*>(calloc(1, cap));
    if (!buf) return;
    memcpy(buf, text, len);
    // Takes a column that counts from 1 and includes the control positions to one that counts from
    // 0 in the text: with one control position, column 10 becomes 8.
    const int pos = d->FirstCharPosition + 1;
    // Page 1 is the second page, as numbering starts at 0. If it cannot be built, the row settings
    // in the text keep their values and the columns are still changed.
    if (ClvPGetPage(d, 1)) {
        long kept = 0;
        bool haveKept = false;
        for (auto* l = d->pLineFirst; l; l = l->pNext) {
            if (l->PhysicalLineNumber == c->NumPageHeaderRows) {
                // Line numbers start at 0, so Number + 1 is the display row of the last header
                // record with the blank lines before it counted. The field header is measured from
                // there: its last line in row 5 after a page header of 3 gives 2.
                kept = l->Number + 1;
                haveKept = true;
                SetGrowing(buf, cap, [&](char* b, size_t n) {
                    return ParmsSetNumPageHeaderRows(b, n, static_cast<int>(kept));
                });
            }
            if (l->PhysicalLineNumber == static_cast<long>(c->NumPageHeaderRows) + c->NumFieldHeaderRows) {
                int v = static_cast<int>(l->Number + 1 - (haveKept ? kept : 0));
                SetGrowing(buf, cap, [&](char* b, size_t n) { return ParmsSetNumFieldHeaderRows(b, n, v); });
            }
            if (l->PhysicalLineNumber == c->HeaderValidationRow) {
                int v = static_cast<int>(l->Number + 1);
                SetGrowing(buf, cap, [&](char* b, size_t n) { return ParmsSetHeaderValidationRow(b, n, v); });
            }
        }
    }
    SetGrowing(buf, cap, [&](char* b, size_t n) {
        return ParmsSetHeaderValidationCol(b, n, c->HeaderValidationCol - pos);
    });
    if (c->NumLDFields > 0 && c->pLDFields) {
        // A shifted copy, since the fields in CsvDoc must keep their record columns for the
        // viewer.
        std::vector<ParmsField> f(static_cast<size_t>(c->NumLDFields));
        for (CsvNum i = 0; i < c->NumLDFields; ++i) {
            f[static_cast<size_t>(i)].start_col = c->pLDFields[i].StartCol - pos;
            f[static_cast<size_t>(i)].end_col = c->pLDFields[i].EndCol - pos;
        }
        SetGrowing(buf, cap,
                   [&](char* b, size_t n) { return ParmsSetFields(b, n, c->NumLDFields, f.data()); });
    }
    // The document description owns the buffer from here on; the next call frees it.
    c->pFixedViewBufferForAscii = buf;
}
