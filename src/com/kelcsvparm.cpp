// Accessors over an application's parameter texts (fixed view, preprocessor, print overlays): each
// hands one value to the caller through the parameter-text reader and turns the reader's own
// enumerations into the client's one-letter codes.
#include <stdlib.h>
#include <string.h>

#include "kelcsvp.h"
#include "kelparms.h"

namespace {

// The letter of value v in a table indexed by the reader's enumeration; 0 outside it.
template <size_t N>
unsigned char Letter(const char (&letters)[N], int v) {
    // N counts the literal's closing NUL, so N - 1 is the number of letters. For "ACS" N is 4: v =
    // 2 gives 'S', while v = 3 and v = -1 both give 0.
    return v >= 0 && static_cast<size_t>(v) < N - 1 ? static_cast<unsigned char>(letters[v]) : 0;
}

// Indexed by ParmsColor.
constexpr char ColorLetters[] = "NWBRLGYMC0DX";

}  // namespace

// The getters down to the overlay one pass the text straight through. They add no null check, copy
// or default, so the reader alone decides what comes back for a missing key and who owns the
// result.
char* CsvParmsGetPrintOptions(char* fixed_view) {
    return ParmsGetPrintOptions(fixed_view);
}
char* CsvParmsGetAfpToLineCommand(char* fixed_view) {
    return ParmsGetAfpToLineCommand(fixed_view);
}
char* CsvParmsGetServerQEBPrintOptions(char* fixed_view) {
    return ParmsGetServerQEBPrintOptions(fixed_view);
}
// Reads the preprocessor text, not the fixed view. Both are plain char*, so the compiler accepts
// the wrong one.
char* CsvParmsGetPostProcess(char* preprocessor) {
    return ParmsGetPostProcess(preprocessor);
}
char* CsvParmsGetRecordDelimiter(char* fixed_view) {
    return ParmsGetRecordDelimiter(fixed_view);
}
char* CsvParmsGetExtension(char* fixed_view) {
    return ParmsGetExtension(fixed_view);
}
char* CsvParmsGetHeaderValidationValue(char* fixed_view) {
    return ParmsGetHeaderValidationValue(fixed_view);
}
char* CsvParmsGetDefaultViewName(char* fixed_view) {
    return ParmsGetDefaultViewName(fixed_view);
}
char** CsvParmsGetViewNames(char* fixed_view) {
    return ParmsGetViewNames(fixed_view);
}
// Per-view getters take the text first and the view's name second. Both are char*, so swapped
// arguments still compile.
int* CsvParmsGetViewFieldDisplayOrder(char* fixed_view, char* view_name) {
    return ParmsGetViewFieldDisplayOrder(fixed_view, view_name);
}
int CsvParmsGetLoadPageIdentifier(char* preprocessor) {
    return ParmsGetLoadPageIdentifier(preprocessor);
}
int CsvParmsGetLrecl(char* fixed_view) {
    return ParmsGetLrecl(fixed_view);
}
int CsvParmsGetLinecount(char* fixed_view) {
    return ParmsGetLinecount(fixed_view);
}
int CsvParmsGetCodepage(char* fixed_view) {
    return ParmsGetCodepage(fixed_view);
}
int CsvParmsGetNumPageHeaderRows(char* fixed_view) {
    return ParmsGetNumPageHeaderRows(fixed_view);
}
int CsvParmsGetNumFieldHeaderRows(char* fixed_view) {
    return ParmsGetNumFieldHeaderRows(fixed_view);
}
int CsvParmsGetHeaderValidationRow(char* fixed_view) {
    return ParmsGetHeaderValidationRow(fixed_view);
}
int CsvParmsGetHeaderValidationCol(char* fixed_view) {
    return ParmsGetHeaderValidationCol(fixed_view);
}
int CsvParmsGetNumFields(char* fixed_view) {
    return ParmsGetNumFields(fixed_view);
}
int CsvParmsGetNumViews(char* fixed_view) {
    return ParmsGetNumViews(fixed_view);
}
int CsvParmsGetViewNumLockedFields(char* fixed_view, char* view_name) {
    return ParmsGetViewNumLockedFields(fixed_view, view_name);
}
int CsvParmsGetViewZoom(char* fixed_view, char* view_name) {
    return ParmsGetViewZoom(fixed_view, view_name);
}
int CsvParmsGetViewContrast(char* fixed_view, char* view_name) {
    return ParmsGetViewContrast(fixed_view, view_name);
}
int CsvParmsGetViewBrightness(char* fixed_view, char* view_name) {
    return ParmsGetViewBrightness(fixed_view, view_name);
}
int CsvParmsGetViewCopyGroup(char* fixed_view, char* view_name) {
    return ParmsGetViewCopyGroup(fixed_view, view_name);
}
// This flag skips Letter: the caller gets the reader's value narrowed to one byte, not a letter
// code.
unsigned char CsvParmsGetTrcPresent(char* fixed_view) {
    return ParmsGetTrcPresent(fixed_view);
}
unsigned char CsvParmsGetViewLockHeaderRows(char* fixed_view, char* view_name) {
    return ParmsGetViewLockHeaderRows(fixed_view, view_name);
}
float CsvParmsGetPaperWidth(char* fixed_view) {
    return ParmsGetPaperWidth(fixed_view);
}
float CsvParmsGetPaperLength(char* fixed_view) {
    return ParmsGetPaperLength(fixed_view);
}
// Nothing is returned, so the caller can learn the outcome only through name and file.
void CsvParmsGetLocalPrintImageOverlay(char* pBuffer, char** name, char** file, int index) {
    ParmsGetLocalPrintImageOverlay(pBuffer, name, file, index);
}

CsvPages CsvParmsGetPages(char* fixed_view) {
    // From here on the position in the literal is the reader's enumeration value: 0 gives 'A', 1
    // gives 'C', 2 gives 'S'. A value added or moved in that enumeration needs the same change in
    // the literal.
    return Letter("ACS", ParmsGetPages(fixed_view));
}
CsvRecFmt CsvParmsGetRecFm(char* fixed_view) {
    return Letter("FVS", ParmsGetRecFm(fixed_view));
}
CsvRotation CsvParmsGetOrient(char* fixed_view) {
    // The results are digit characters, not numbers: value 0 gives '0', which differs from the 0
    // returned for a value outside the table.
    return Letter("0912", ParmsGetOrient(fixed_view));
}
CsvPrMode CsvParmsGetPrMode(char* fixed_view) {
    // Values 1 to 3 map to their own digit character, and value 0 maps to 'N'.
    return Letter("N123", ParmsGetPrMode(fixed_view));
}
CsvCarCtl CsvParmsGetCCType(char* fixed_view) {
    return Letter("NAM", ParmsGetCCType(fixed_view));
}
CsvColor CsvParmsGetViewBackgroundColor(char* fixed_view, char* view_name) {
    // The four colour getters share one table of twelve letters. Value 9 gives the character '0',
    // value 11 gives 'X', and 12 or more gives 0, so a caller must tell '0' from 0.
    return Letter(ColorLetters, ParmsGetViewBackgroundColor(fixed_view, view_name));
}
CsvColor CsvParmsGetViewHeadingColor(char* fixed_view, char* view_name) {
    return Letter(ColorLetters, ParmsGetViewHeadingColor(fixed_view, view_name));
}
CsvColor CsvParmsGetViewSelectedAreaColor(char* fixed_view, char* view_name) {
    return Letter(ColorLetters, ParmsGetViewSelectedAreaColor(fixed_view, view_name));
}
CsvColor CsvParmsGetViewImageColor(char* fixed_view, char* view_name) {
    return Letter(ColorLetters, ParmsGetViewImageColor(fixed_view, view_name));
}
CsvOverstrike CsvParmsGetViewOverstrike(char* fixed_view, char* view_name) {
    return Letter("SMF", ParmsGetViewOverstrike(fixed_view, view_name));
}
CsvImageIntensity CsvParmsGetViewImageIntensity(char* fixed_view, char* view_name) {
    return Letter("MLN", ParmsGetViewImageIntensity(fixed_view, view_name));
}
CsvTextFidelity CsvParmsGetViewTextFidelity(char* fixed_view, char* view_name) {
    // Five codes, the last one a digit: value 4 gives '2'.
    return Letter("LWCD2", ParmsGetViewTextFidelity(fixed_view, view_name));
}
CsvGrayscale CsvParmsGetViewGrayscale(char* fixed_view, char* view_name) {
    return Letter("SC", ParmsGetViewGrayscale(fixed_view, view_name));
}

// Converts the reader's array into a new array of client records. The reader's array is released
// here, and the caller receives a separate calloc block.
CsvParmsField* CsvParmsGetFields(char* fixed_view) {
    ParmsField* from = ParmsGetFields(fixed_view);
    // Null from the reader stays null, so the count is not even asked for.
    if (from == nullptr) return nullptr;
    // The reader fills at most PARMS_MAX_FIELDS columns, whatever count the text claims.
    int n = ParmsGetNumFields(fixed_view);
    // The two limits keep the loop inside the reader's array: a count of -1 becomes 0, and one
    // above PARMS_MAX_FIELDS becomes PARMS_MAX_FIELDS.
    if (n < 0) n = 0;
    if (n > PARMS_MAX_FIELDS) n = PARMS_MAX_FIELDS;
    // At least one zeroed record is allocated, because calloc with a count of 0 may return null. A
    // text without columns thus gives a non-null block, and null after this point means lack of
    // memory.
    auto* out =
        static_cast<CsvParmsField*>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(CsvParmsField)));
    // The test of out sits in the loop condition so that a failed allocation skips the copying but
    // still reaches the free below.
    for (int k = 0; out != nullptr && k < n; ++k) {
        out[k].start_col = from[k].start_col;
        out[k].end_col = from[k].end_col;
        // The length is that of the client's field, so the reader's field must be at least as
        // long.
        memcpy(out[k].db_name, from[k].db_name, sizeof out[k].db_name);
        memcpy(out[k].desc, from[k].desc, sizeof out[k].desc);
        // If the client's field is the shorter one, the copied bytes may hold no NUL, so the last
        // byte is forced to be one.
        out[k].db_name[sizeof out[k].db_name - 1] = '\0';
        out[k].desc[sizeof out[k].desc - 1] = '\0';
    }
    free(from);
    return out;
}

// Same handover as CsvParmsGetFields, for one named field: the reader's record is copied, then
// freed, and the caller gets the new one.
CsvParmsPreProcessFld* CsvParmsGetPreProcessField(char* preprocessor, char* name) {
    ParmsPreProcessField* from = ParmsGetPreProcessField(preprocessor, name);
    if (from == nullptr) return nullptr;
    auto* out = static_cast<CsvParmsPreProcessFld*>(calloc(1, sizeof(CsvParmsPreProcessFld)));
    if (out != nullptr) {
        // Stops the build when one of these three arrays changes its size in only one record. The
        // copies below take the client's size and would otherwise cut a text or read into the next
        // member.
        static_assert(sizeof out->fld_name == sizeof from->fld_name && sizeof out->def == sizeof from->def &&
                          sizeof out->date_format == sizeof from->date_format,
                      "the two records hold the same texts");
        // Whole arrays are copied, NUL included, so the texts end where the reader ended them.
        // Nothing is terminated again here, unlike in CsvParmsGetFields.
        memcpy(out->fld_name, from->fld_name, sizeof out->fld_name);
        memcpy(out->leading, from->leading, sizeof out->leading);
        memcpy(out->trailing, from->trailing, sizeof out->trailing);
        memcpy(out->strip, from->strip, sizeof out->strip);
        memcpy(out->date_format, from->date_format, sizeof out->date_format);
        memcpy(out->def, from->def, sizeof out->def);
        out->divide_by = from->divide_by;
    }
    // Reached with or without a new record, so the reader's record is released in both cases.
    free(from);
    return out;
}
