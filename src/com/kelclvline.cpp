/* Line-data viewer: the lines of the loaded page as shown (plain, scrolled, selected, composed from
 * the view's fields), the mappings between logical and physical lines, and the text finds.
 * Positions count display characters; a UTF-8 display text is walked by its sequences, so no cut
 * splits a character. */
#include <string.h>

#include <algorithm>
#include <new>

#include "kelclvp.h"
#include "kelos.h"

namespace {

/* A text with the byte offset of every character (and its end). */
struct Chars {
    std::string s;
    // Holds one entry more than there are characters, the last being the byte length of s. It must
    // not be empty: n() would be -1 and sub() would clamp to a reversed range. Code that builds a
    // Chars piece by piece pushes a 0 first.
    std::vector<int> o;
    int n() const { return static_cast<int>(o.size()) - 1; }
    /* Bytes of characters [a, b), both cut to the text. */
    std::string sub(int a, int b) const {
        a = std::clamp(a, 0, n());
        // The lower limit is the clamped a, so a reversed range gives an empty text.
        b = std::clamp(b, a, n());
        return s.substr(static_cast<size_t>(o[static_cast<size_t>(a)]),
                        static_cast<size_t>(o[static_cast<size_t>(b)] - o[static_cast<size_t>(a)]));
    }
    // Gives the first byte of a character, which is enough to test for white space. The index is
    // not clamped here, unlike in sub().
    unsigned char at(int i) const {
        return static_cast<unsigned char>(s[static_cast<size_t>(o[static_cast<size_t>(i)])]);
    }
};

// For a UTF-8 text of a one-byte and a two-byte character the offsets are 0, 1, 3 and n() is 2.
// The loop relies on ClvPCharLen returning at least 1 and no more than the bytes it is told are
// left.
Chars Split(const _CommonLinedataInternalDoc* d, const char* p, size_t n) {
    Chars c;
    c.s.assign(p, n);
    c.o.reserve(n + 1);
    for (size_t b = 0; b < n;) {
        c.o.push_back(static_cast<int>(b));
        b += static_cast<size_t>(ClvPCharLen(d, p + b, n - b));
    }
    c.o.push_back(static_cast<int>(n));
    return c;
}

// The old end entry becomes the start of the first new character, and a new end follows each one.
// Offsets 0, 1, 2 plus one byte become 0, 1, 2, 3. The bytes are added to s last because the
// offsets are worked out from its old size.
void Append(Chars& c, const std::string& bytes, const _CommonLinedataInternalDoc* d) {
    for (size_t b = 0; b < bytes.size();) {
        c.o.back() = static_cast<int>(c.s.size() + b);
        b += static_cast<size_t>(ClvPCharLen(d, bytes.data() + b, bytes.size() - b));
        c.o.push_back(static_cast<int>(c.s.size() + b));
    }
    c.s += bytes;
}

int NumOrders(const CsvDoc* c) {
    return std::clamp<CsvNum>(c->LogView.NumLDFieldDisplayOrders, 0, CSV_MAX_LD_FIELDS);
}

// Orders count fields from 1. An order outside the field table gives null, which Width turns into
// 0, so such an entry takes no space in the line.
const CsvLDField* FieldOfOrder(const CsvDoc* c, CsvNum order) {
    if (!c->pLDFields || order < 1 || order > c->NumLDFields) return nullptr;
    return &c->pLDFields[order - 1];
}

// Both columns belong to the field: 5 to 9 is 5 wide. An end before the start gives 0.
int Width(const CsvLDField* f) {
    return f && f->EndCol >= f->StartCol ? f->EndCol - f->StartCol + 1 : 0;
}

bool HasFields(const CsvDoc* c) {
    return c->NumLDFields > 0 && c->pLDFields;
}

/* The returned text lives in the document's scratch buffer, reused from line to line. */
char* Give(_CommonLinedataInternalDoc* d, const char* p, size_t n) {
    // The pointer handed out is good until the next text is put in Scratch. A caller that needs it
    // longer must copy it.
    d->Scratch.assign(p, n);
    return d->Scratch.data();
}

char* Give(_CommonLinedataInternalDoc* d, const std::string& s) {
    return Give(d, s.data(), s.size());
}

/* The composed line of the view and the end (exclusive, in characters) of each field piece. */
Chars Compose(const _CommonLinedataInternalDoc* d, const _CommonLinedataLine* l, std::vector<int>* ends) {
    const CsvDoc* c = d->pCsvDoc;
    Chars text = Split(d, l->pText, static_cast<size_t>(l->NumTextBytes));
    const int N = text.n();
    Chars out;
    out.o.push_back(0);
    for (int i = 0; i < NumOrders(c); ++i) {
        const CsvLDField* f = FieldOfOrder(c, c->LogView.LDFieldDisplayOrders[i]);
        const int width = Width(f);
        if (width > 0) {
            // Columns count from 1 in the record, while the text begins after FirstCharPosition
            // characters. With FirstCharPosition 1, column 10 is index 8 of the text.
            int start = std::max(f->StartCol - d->FirstCharPosition - 1, 0);
            std::string piece;
            if (start < N) {
                // blanks is how far the field reaches past the end of the text. For columns 8 to
                // 12, FirstCharPosition 0 and 10 characters of text, start is 7, blanks 2 and take
                // 3, so three characters are copied and two blanks added.
                int blanks = std::max(std::max(f->EndCol - d->FirstCharPosition, 0) - N, 0);
                int take = std::min(width - blanks, N - start);
                piece = text.sub(start, start + std::max(take, 0));
                // Each piece is filled to the full field width. The offset sums in ClvFindString
                // and ClvPEvaluate depend on this, since they add widths without looking at the
                // text.
                piece.append(static_cast<size_t>(width - std::max(take, 0)), ' ');
            } else {
                piece.assign(static_cast<size_t>(width), ' ');
            }
            Append(out, piece, d);
        }
        // An entry without width still records an end, equal to the one before. The tab code
        // compares neighbouring ends to pass over it.
        if (ends) ends->push_back(out.n());
    }
    return out;
}

bool IsWS(unsigned char ch) {
    return ClvIsSpace(ch) != 0;
}

/* Leading and trailing white space and tabs go; runs of white space collapse to their last. */
std::string Tidy(const _CommonLinedataInternalDoc* d, const std::string& in) {
    Chars c = Split(d, in.data(), in.size());
    // a and b enclose what is left after trimming. A text of white space alone moves a up to b and
    // gives an empty result.
    int a = 0, b = c.n();
    while (a < b && IsWS(c.at(a))) ++a;
    while (b > a + 1 && IsWS(c.at(b - 1))) --b;
    std::string out;
    for (int i = a; i < b; ++i) {
        // A tab is kept even inside a run, because tabs mark field borders put in by GetLineImpl.
        // Blanks in front of it go: "a", three blanks, a tab and "b" give "a", the tab and "b".
        if (IsWS(c.at(i)) && c.at(i) != '\t' && i + 1 < b && IsWS(c.at(i + 1))) continue;
        out += c.sub(i, i + 1);
    }
    return out;
}

// Shared by ClvGetLine and ClvFindString. A selNum below 1 asks for the whole line from scroll on;
// otherwise the selected part is returned. The result is in Scratch, and the line becomes
// pLineCur. Negative positions and unknown lines give null, while a position past the end gives an
// empty text.
char* GetLineImpl(_CommonLinedataInternalDoc* d, long LineNumber, int scroll, int selStart, int selNum,
                  int tabs, int textSelectArg) {
    ClvDoc& p = d->PubDoc;
    const CsvDoc* c = d->pCsvDoc;
    if (scroll < 0 || selStart < 0) return nullptr;
    const bool textSelect = textSelectArg && selNum > 0;
    _CommonLinedataLine* l = ClvPFindLine(d, LineNumber);
    if (!l) return nullptr;
    d->pLineCur = l;
    // Cuts the selection at the widest line of the current view.
    selNum = std::min(selNum, p.MaxCharsOnLineForCurrentLogView - selStart);
    std::string result;
    // Page header rows, and pages on which the fields do not apply, are shown as stored; other
    // lines are composed from the view's fields.
    if (!HasFields(c) || !d->PageValidForFields || l->Number < p.NumPageHeaderRowsOnCurrentPage) {
        if (selNum < 1) {
            // Page header rows stay in place when the view has locked characters, so their scroll
            // amount is ignored.
            if (scroll == 0 ||
                (l->Number < p.NumPageHeaderRowsOnCurrentPage && p.NumLockedFieldCharsOnCurrentPage > 0))
                return Give(d, l->pText, static_cast<size_t>(l->NumTextBytes));
            if (scroll >= l->NumTextChars) return Give(d, "");
            Chars t = Split(d, l->pText, static_cast<size_t>(l->NumTextBytes));
            return Give(d, t.sub(scroll, t.n()));
        }
        Chars t = Split(d, l->pText, static_cast<size_t>(l->NumTextBytes));
        const int N = t.n();
        if (selStart >= N) return Give(d, "");
        int s = selStart, n = selNum;
        // Widens the selection to whole words. n grows as s moves left, so the right end stays
        // put; then the end moves on until a white space character is included. In "ab cde f",
        // selecting the d yields " cde ", and Tidy removes the outer blanks.
        if (textSelect) {
            while (s > 0 && !IsWS(t.at(s))) --s, ++n;
            while (s + n < N && !IsWS(t.at(s + n - 1))) ++n;
        }
        result = t.sub(s, s + n);
    } else {
        if (NumOrders(c) == 0) return Give(d, "");
        std::vector<int> ends;
        Chars comp = Compose(d, l, &ends);
        const int total = comp.n();
        // The locked part cannot be longer than the composed line itself.
        const int L = std::min(p.NumLockedFieldCharsOnCurrentPage, total);
        /* The visible line: the locked characters, then what follows position locked + scroll. */
        auto visibleOf = [&](int n) {
            Chars v;
            v.o.push_back(0);
            Append(v, comp.sub(0, L), d);
            Append(v, comp.sub(std::min(L + n, total), total), d);
            return v;
        };
        if (selNum < 1) {
            if (scroll == 0) return Give(d, comp.s);
            if (L == 0) return Give(d, comp.sub(scroll, total));
            return Give(d, visibleOf(scroll).s);
        }
        // With locked characters selStart counts positions of the visible line, from which the
        // scrolled part is already gone, so the limit shrinks by scroll. Without them it counts
        // positions of the full composed line, and v below is that line.
        const int limit = p.MaxCharsOnLineForCurrentLogView - (L > 0 ? scroll : 0);
        if (selStart >= limit) return Give(d, "");
        Chars v = L > 0 ? visibleOf(scroll) : comp;
        const int V = v.n();
        if (selStart >= V) return Give(d, "");
        int s = selStart, n = selNum;
        if (textSelect) {
            // A text selection must not grow into characters scrolled out of sight. In the visible
            // line these are absent, so 0 will do; in the full line they end at scroll.
            const int left = L > 0 ? 0 : scroll;
            while (s > left && !IsWS(v.at(s))) --s, ++n;
            while (s + n < V && s + n <= l->NumTextChars && !IsWS(v.at(s + n - 1))) ++n;
        }
        n = std::min(n, V - s);
        if (!tabs) {
            result = v.sub(s, s + n);
        } else {
            /* Field ends in visible positions. */
            std::vector<int> vis;
            int prev = 0;
            // Collects the position of the last character of each field with a width. In the
            // locked case positions behind the scrolled part move left by scroll, and fields
            // ending inside it are left out. With 2 locked characters, scroll 4 and ends 2, 6, 10,
            // the positions are 1 and 5.
            for (int e : ends) {
                if (e > prev) {
                    int q = e - 1;
                    if (L == 0)
                        vis.push_back(q);
                    else if (q < L)
                        vis.push_back(q);
                    else if (q >= L + scroll)
                        vis.push_back(q - scroll);
                }
                prev = e;
            }
            // At most 29 tabs go into one line; after that the text continues without them.
            int tabsLeft = 29;
            for (int i = s; i < s + n && i < V; ++i) {
                result += v.sub(i, i + 1);
                // A tab separates two fields, so none follows the last selected character even if
                // a field ends there.
                if (i != s + n - 1 && tabsLeft > 0 && std::find(vis.begin(), vis.end(), i) != vis.end()) {
                    result += '\t';
                    --tabsLeft;
                }
            }
        }
    }
    // Comes after the tabs are in, so that blanks filling up a field before a tab are removed too.
    if (textSelect) result = Tidy(d, result);
    return Give(d, result);
}

/* Searches text within a window of characters; the text is as a line shows it. */
bool SearchWindow(const _CommonLinedataInternalDoc* d, const std::string& line, int off, int width,
                  const char* what, bool cs) {
    Chars t = Split(d, line.data(), line.size());
    int wl = ClvPCountChars(d, what, strlen(what));
    // Both the rest of the line and the window must have room for the search text. This also turns
    // away an offset far beyond the line, which ClvFindString uses for a field that is not in
    // view.
    if (off < 0 || t.n() - off < wl || width < wl) return false;
    int endc = std::min(off + width, t.n());
    size_t b0 = static_cast<size_t>(t.o[static_cast<size_t>(off)]);
    size_t cnt = static_cast<size_t>(t.o[static_cast<size_t>(endc)]) - b0;
    // The window is copied out so that a match has to lie wholly inside it.
    std::string win = line.substr(b0, cnt);
    return (cs ? ZabOS_strnstr(win.c_str(), what, cnt) : ZabOS_strnistr(win.c_str(), what, cnt)) != nullptr;
}

}  // namespace

// Turns lack of memory into a null result, so no exception reaches the caller. The text belongs to
// the document and is overwritten by the next line fetched; the caller must not free it.
char* ClvGetLine(ClvDoc* pDoc, long LineNumber, int NumCharsScrolled, int SelectedAreaStartingChar,
                 int SelectedAreaNumChars, int SeparateFieldsWithTabs, int TextSelect) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d) return nullptr;
    try {
        return GetLineImpl(d, LineNumber, NumCharsScrolled, SelectedAreaStartingChar, SelectedAreaNumChars,
                           SeparateFieldsWithTabs, TextSelect);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

char* ClvGetOverstruckLine(ClvDoc* pDoc, long LineNumber, int OverstrikeNumber, int NumCharsScrolled) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || OverstrikeNumber < 0 || NumCharsScrolled < 0) return nullptr;
    _CommonLinedataLine* l = ClvPFindLine(d, LineNumber);
    // Number 0 is the line itself and the overstrikes count from 1, so NumOverstrikes is still a
    // valid number.
    if (!l || OverstrikeNumber > l->NumOverstrikes) return nullptr;
    const char* s = l->pText;
    // The overstrikes follow the line in the same buffer, each after the terminator of the one
    // before. The check above keeps this walk within the stored strings.
    for (int k = 0; k < OverstrikeNumber; ++k) s += strlen(s) + 1;
    try {
        Chars t = Split(d, s, strlen(s));
        if (t.n() <= NumCharsScrolled) return Give(d, "");
        return Give(d, t.sub(NumCharsScrolled, t.n()));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CsvBool ClvIsSpace(int Char) {
    // The first half of a double-byte character is not a blank, whatever its value; it is tested
    // before the ranges below.
    if (ZabOS_IsDBCSLeadByte(Char)) return FALSE;
    return (Char == ' ' || (Char >= '\t' && Char <= '\r')) ? TRUE : FALSE;
}

CsvBool ClvIsPhysicalLine(ClvDoc* pDoc, long LineNum) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    _CommonLinedataLine* l = d ? ClvPFindLine(d, LineNum) : nullptr;
    // A PhysicalLineNumber of -1 marks a line with no record of its own. Such a line still has an
    // AssociatedPhysicalLineNumber, which the mappings below use.
    return l && l->PhysicalLineNumber != -1 ? TRUE : FALSE;
}

long ClvGetPhysicalLineForLogicalLine(ClvDoc* pDoc, long LineNum) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    _CommonLinedataLine* l = d ? ClvPFindLine(d, LineNum) : nullptr;
    return l ? l->AssociatedPhysicalLineNumber : -1;
}

long ClvGetFirstLogicalLineForPhysicalLine(ClvDoc* pDoc, long LineNum) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d) return -1;
    // Lines are searched in page order, so the first hit is the lowest one. Only the lines of the
    // loaded page are known here.
    for (auto* l = d->pLineFirst; l; l = l->pNext)
        if (l->AssociatedPhysicalLineNumber == LineNum) return l->Number;
    return -1;
}

long ClvGetLastLogicalLineForPhysicalLine(ClvDoc* pDoc, long LineNum) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d) return -1;
    auto* l = d->pLineFirst;
    while (l && l->AssociatedPhysicalLineNumber != LineNum) l = l->pNext;
    // Logical lines of one physical line are taken to be neighbours: the walk from the first match
    // stops at the first line that belongs to another.
    if (!l) return -1;
    while (l->pNext && l->pNext->AssociatedPhysicalLineNumber == LineNum) l = l->pNext;
    return l->Number;
}

namespace {

// True when a form feed is stored ahead of the text though the document has no carriage control
// column of type 'A' or 'M'. It takes up one position, which both conversions have to count.
bool FormFeedLine(const _CommonLinedataInternalDoc* d, const _CommonLinedataLine* l) {
    return d->pCsvDoc->CarriageControl != 'A' && d->pCsvDoc->CarriageControl != 'M' &&
           l->CarriageControlChar == 0x0C;
}

}  // namespace

// The four values are read as a logical position and overwritten with the physical one. Characters
// become bytes, since a UTF-8 character can take several. They are written after the last step
// that can fail, so on FALSE they are unchanged.
CsvBool ClvConvertLogicalToPhysical(ClvDoc* pDoc, long* pLine, long* pNumLines, int* pCharPos, int* pNumChars,
                                    int Actual) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || !pLine || !pNumLines || !pCharPos || !pNumChars || *pCharPos < 0 || *pNumChars < 0)
        return FALSE;
    _CommonLinedataLine* l = ClvPFindLine(d, *pLine);
    if (!l) return FALSE;
    try {
        Chars t = Split(d, l->pText, static_cast<size_t>(l->NumTextBytes));
        int a = std::min(*pCharPos, t.n());
        int b = std::min(a + *pNumChars, t.n());
        // With FirstCharPosition 1, a two-byte character followed by "ab", position 1 and length
        // 2, byteA is 2, the length stays 2 and the physical position is 2 + 1 + 1 = 4.
        int byteA = t.o[static_cast<size_t>(a)];
        *pNumChars = t.o[static_cast<size_t>(b)] - byteA;
        *pCharPos = byteA + d->FirstCharPosition + 1 + (FormFeedLine(d, l) ? 1 : 0);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    // Counts how many of the *pNumLines logical lines have a record of their own, stopping at the
    // end of the page. This must be done before *pNumLines is overwritten.
    long count = 0;
    const _CommonLinedataLine* k = l;
    for (long i = 0; k && i < *pNumLines; ++i, k = k->pNext)
        if (k->PhysicalLineNumber != -1) ++count;
    *pLine = Actual ? l->PhysicalLineNumber : l->AssociatedPhysicalLineNumber;
    *pNumLines = count;
    return TRUE;
}

// The reverse of ClvConvertLogicalToPhysical: byte positions in a record become character
// positions in a line. Actual decides whether *pLine has to be the line's own record number or may
// be the associated one; the first line that fits is taken.
CsvBool ClvConvertPhysicalToLogical(ClvDoc* pDoc, long* pLine, long* pNumLines, int* pCharPos, int* pNumChars,
                                    int Actual) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || !pLine || !pNumLines || !pCharPos || !pNumChars || *pNumChars < 0) return FALSE;
    _CommonLinedataLine* l = d->pLineFirst;
    while (l && (Actual ? l->PhysicalLineNumber : l->AssociatedPhysicalLineNumber) != *pLine) l = l->pNext;
    if (!l) return FALSE;
    long off = static_cast<long>(*pCharPos) - (d->FirstCharPosition + 1) - (FormFeedLine(d, l) ? 1 : 0);
    // A position in front of the text, such as the carriage control column, becomes 0, and one
    // behind it becomes the end.
    off = std::clamp<long>(off, 0, l->NumTextBytes);
    long endb = std::min<long>(off + *pNumChars, l->NumTextBytes);
    *pCharPos = ClvPCountChars(d, l->pText, static_cast<size_t>(off));
    *pNumChars = ClvPCountChars(d, l->pText + off, static_cast<size_t>(endb - off));
    const long lastPhys = *pLine + *pNumLines;
    long count = 0;
    for (auto* k = l; k; k = k->pNext)
        if (k->AssociatedPhysicalLineNumber < lastPhys) ++count;
    *pLine = l->Number;
    *pNumLines = count;
    return TRUE;
}

// LineNum is a physical number, compared with the line's own record, so a line without one is not
// found through its associated line.
CsvBool ClvGetCarriageControlChar(ClvDoc* pDoc, long LineNum, char* pChar) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || !pChar) return FALSE;
    auto* l = d->pLineFirst;
    while (l && l->PhysicalLineNumber != LineNum) l = l->pNext;
    if (!l) return FALSE;
    const char t = static_cast<char>(d->pCsvDoc->CarriageControl);
    if (t != 'A' && t != 'M') {
        // Without a control column of type 'A' or 'M' the one control character reported is a form
        // feed; other lines return FALSE and leave *pChar alone.
        if (l->CarriageControlChar != 0x0C) return FALSE;
        *pChar = 0x0C;
        return TRUE;
    }
    *pChar = static_cast<char>(l->CarriageControlChar);
    return TRUE;
}

// Puts the record together again from its stored parts: the control character if there is one, a
// '1' if TrcPresent is set, then the text.
CsvBool ClvRetrievePhysicalLine(ClvDoc* pDoc, long LineNum, char* pBuffer, int BufferSize) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || !pBuffer || BufferSize < 1) return FALSE;
    auto* l = d->pLineFirst;
    while (l && l->PhysicalLineNumber != LineNum) l = l->pNext;
    if (!l) return FALSE;
    const char t = static_cast<char>(d->pCsvDoc->CarriageControl);
    std::string rec;
    if (t == 'A' || t == 'M' || l->CarriageControlChar == 0x0C)
        rec += static_cast<char>(l->CarriageControlChar);
    if (d->pCsvDoc->TrcPresent) rec += '1';
    rec.append(l->pText, static_cast<size_t>(l->NumTextBytes));
    // One byte is kept for the terminator. A record that does not fit is cut, and the function
    // still returns TRUE, so the caller has to provide enough room.
    size_t n = std::min(rec.size(), static_cast<size_t>(BufferSize - 1));
    memcpy(pBuffer, rec.data(), n);
    pBuffer[n] = '\0';
    return TRUE;
}

void ClvSetLinePad(ClvDoc* pDoc, int Pad) {
    // Stores the setting and does not touch lines already loaded. A document without internal data
    // is ignored, here and in the next function.
    if (auto* d = ClvPri(pDoc)) d->PadLinesToMax = Pad ? TRUE : FALSE;
}

void ClvSetDocStringConversionExit(ClvDoc* pDoc, CsvStringConversionExit pExit) {
    if (auto* d = ClvPri(pDoc)) d->pStringConversionExit = pExit;
}

// Looks through the document from its first page for a line where one of the pairs of field number
// and string matches. ppStrings[i] is looked for inside field pFieldNumbers[i], and one pair is
// enough. Pairs with an unknown field or a null string are passed over.
CsvBool ClvFindInitialLine(ClvDoc* pDoc, int NumMatches, int* pFieldNumbers, char** ppStrings,
                           CsvPageNum* pPageNumber, long* pLineNumber) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || NumMatches < 1 || !pFieldNumbers || !ppStrings || !pPageNumber || !pLineNumber) return FALSE;
    const CsvDoc* c = d->pCsvDoc;
    const int pos = d->FirstCharPosition + 1;
    for (CsvPageNum pg = 0; pg < pDoc->NumPages; ++pg) {
        // Loads the page, whose lines are then the list at pLineFirst. The search therefore
        // changes the loaded page, and after a hit the page found stays loaded.
        if (!ClvPGetPage(d, pg)) return FALSE;
        for (auto* l = d->pLineFirst; l; l = l->pNext) {
            if (l->Number < pDoc->NumHeaderRowsOnCurrentPage) continue;
            for (int i = 0; i < NumMatches; ++i) {
                int fn = pFieldNumbers[i];
                if (!HasFields(c) || fn < 0 || fn >= c->NumLDFields || !ppStrings[i]) continue;
                const CsvLDField& f = c->pLDFields[fn];
                // Columns count from 1, so taking off pos gives indexes into the text from 0; end
                // is the last character of the field, not the one after it.
                long start = f.StartCol - pos, end = f.EndCol - pos;
                if (start < 0) continue;
                if (start >= l->NumTextChars) break;
                if (end < start) continue;
                Chars t = Split(d, l->pText, static_cast<size_t>(l->NumTextBytes));
                size_t b0 = static_cast<size_t>(t.o[static_cast<size_t>(start)]);
                // end + 1 makes the range exclusive, and the limit covers a line that stops in the
                // middle of the field.
                size_t b1 = static_cast<size_t>(t.o[static_cast<size_t>(std::min<long>(end + 1, t.n()))]);
                // The length confines the search to the bytes of the field, so the same text
                // elsewhere on the line is no match.
                if (ZabOS_strnistr(l->pText + b0, ppStrings[i], b1 - b0)) {
                    *pPageNumber = pg;
                    *pLineNumber = l->Number;
                    return TRUE;
                }
            }
        }
    }
    return FALSE;
}

// Searches one page, whose number counts from 1, from the starting line on in either direction.
// The starting line itself is included, so a caller continuing a search has to pass the next one.
// For an expression find pString must really point to the first CsvExpToken of a list, and
// CaseSensitive has no effect.
CsvBool ClvFindString(ClvDoc* pDoc, CsvPageNum PageNumber, long StartingLineNumber, int Forward,
                      int FieldNumber, char* pString, int CaseSensitive, long* pLineNumber,
                      int DoExpressionFind) {
    _CommonLinedataInternalDoc* d = ClvPri(pDoc);
    if (!d || !pString || !pLineNumber) return FALSE;
    if (!ClvPGetPage(d, PageNumber - 1)) return FALSE;
    const CsvDoc* c = d->pCsvDoc;
    const bool fieldSearch = FieldNumber >= 0;
    if ((fieldSearch || DoExpressionFind) && !d->PageValidForFields) return FALSE;
    int off = 0, width = pDoc->MaxCharsOnLineForCurrentLogView;
    if (fieldSearch && !DoExpressionFind) {
        if (!HasFields(c) || FieldNumber >= c->NumLDFields) return FALSE;
        off = 0;
        bool inView = false;
        // Adds up the widths of the fields shown before the wanted one, which is where Compose
        // puts it in the line.
        for (int i = 0; i < NumOrders(c); ++i) {
            if (c->LogView.LDFieldDisplayOrders[i] == FieldNumber + 1) {
                inView = true;
                break;
            }
            off += Width(FieldOfOrder(c, c->LogView.LDFieldDisplayOrders[i]));
        }
        width = Width(&c->pLDFields[FieldNumber]);
        // An offset no line reaches, so that SearchWindow refuses each line and the find ends
        // without a hit.
        if (!inView) off = INT32_MAX / 2;
    }
    // A negative start means from the edge of the page: the first line going forward, the last
    // going back. A line number not on the page gives null, so the loop does not run.
    _CommonLinedataLine* l = StartingLineNumber < 0 ? (Forward ? d->pLineFirst : d->pLineLast)
                                                    : ClvPFindLine(d, StartingLineNumber);
    try {
        for (; l; l = Forward ? l->pNext : l->pPrev) {
            if (DoExpressionFind) {
                if (l->Number < pDoc->NumHeaderRowsOnCurrentPage) continue;
                char* shown = GetLineImpl(d, l->Number, 0, 0, 0, 0, 0);
                if (!shown) continue;
                // The text returned sits in Scratch, which the next call of GetLineImpl
                // overwrites, so it is copied.
                d->Scratch2 = shown;
                Chars comp = Split(d, d->Scratch2.data(), d->Scratch2.size());
                d->pLineCur = l;
                // The composed text and its offsets come from the same Split, as the evaluator
                // needs them to agree.
                if (ClvPEvaluate(d, reinterpret_cast<const CsvExpToken*>(pString), comp.s, comp.o,
                                 l->Number)) {
                    *pLineNumber = l->Number;
                    return TRUE;
                }
                continue;
            }
            // Page header rows are shown as stored and not composed, so the field's offset has no
            // meaning in them.
            if (fieldSearch && l->Number < pDoc->NumPageHeaderRowsOnCurrentPage) continue;
            char* shown = GetLineImpl(d, l->Number, 0, 0, 0, 0, 0);
            bool hit = shown && SearchWindow(d, std::string(shown), off, width, pString, CaseSensitive != 0);
            if (!hit && c->LogView.Overstrike == 'F') {
                const char* s = l->pText;
                for (int k = 1; k <= l->NumOverstrikes && !hit; ++k) {
                    // Steps to the next overstrike, stored behind the terminator of the string
                    // before it, as in ClvGetOverstruckLine.
                    s += strlen(s) + 1;
                    hit = SearchWindow(d, std::string(s), off, width, pString, CaseSensitive != 0);
                }
            }
            if (hit) {
                d->pLineCur = l;
                *pLineNumber = l->Number;
                return TRUE;
            }
        }
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return FALSE;
}
