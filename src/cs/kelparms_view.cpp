// Parameter text: the settings of one logical view, kept in the section named by the view (each
// ',' of the name stored as the byte 0x01).
#include <cstdlib>

#include "kelparmsp.h"

using namespace ParmsP;

namespace {

// The closing "\xFF" row answers for stored text that matches no other row, which is a different
// case from a missing key: a BKCOL of PINK reads as COLOR_BLACK, while a view without BKCOL reads
// as COLOR_WHITE, the default its getter passes. Getters and setters share the table, so a new
// color takes one row, placed before the last.
constexpr MapRow kColor[] = {{"NONE", COLOR_NONE},     {"BLACK", COLOR_BLACK},     {"WHITE", COLOR_WHITE},
                             {"RED", COLOR_RED},       {"BLUE", COLOR_BLUE},       {"GREEN", COLOR_GREEN},
                             {"YELLOW", COLOR_YELLOW}, {"MAGENTA", COLOR_MAGENTA}, {"CYAN", COLOR_CYAN},
                             {"GREY", COLOR_GREY},     {"BAR", COLOR_GREEN_BAR},   {"DEFAULT", COLOR_DEFAULT},
                             {"\xFF", COLOR_BLACK}};
constexpr MapRow kImgInt[] = {{"NORM", IMAGE_INTENSITY_NORMAL},
                              {"LITE", IMAGE_INTENSITY_LIGHT},
                              {"NONE", IMAGE_INTENSITY_NONE},
                              {"\xFF", 0}};
constexpr MapRow kFidel[] = {{"LINE", TEXT_FIDELITY_LINE}, {"WORD", TEXT_FIDELITY_WORD},
                             {"CHAR", TEXT_FIDELITY_CHAR}, {"DRAFT", TEXT_FIDELITY_DRAFT},
                             {"240", TEXT_FIDELITY_240},   {"\xFF", 0}};
// Unmatched text yields 1 here, not the 0 that the intensity, fidelity and overstrike tables give.
constexpr MapRow kGray[] = {{"SCALE", GRAYSCALE_SCALE}, {"COLOR", GRAYSCALE_COLOR}, {"\xFF", 1}};
constexpr MapRow kOver[] = {
    {"SEP", OVERSTRIKE_SEPARATE}, {"MERGE", OVERSTRIKE_MERGE}, {"FULL", OVERSTRIKE_FULL}, {"\xFF", 0}};

// The view's section name; a null name has no section.
std::optional<std::string> ViewSection(const char* view) {
    // ConvertViewName takes a string_view, which must not be built from a null pointer, so the
    // test has to come first.
    if (view == nullptr) return std::nullopt;
    return ConvertViewName(view, ViewName::ExtToInt);
}

// The absent code stands for a null view, a missing key and a lack of memory for the section name
// alike. The getters built on this have no error result, so a caller cannot tell a stored default
// from one of these cases.
int Map(const char* b, const char* view, const char* key, const MapRow* rows, int absent) {
    try {
        const auto sec = ViewSection(view);
        return sec ? GetMap(b, *sec, key, rows, absent) : absent;
    } catch (const std::bad_alloc&) {
        return absent;
    }
}

// Numeric counterpart of Map, with the same three cases ending in absent.
long Long(const char* b, const char* view, const char* key, long absent) {
    try {
        const auto sec = ViewSection(view);
        return sec ? GetLong(b, *sec, key, absent) : absent;
    } catch (const std::bad_alloc&) {
        return absent;
    }
}

ParmsRC Set(char* b, size_t cap, const char* view, const char* key, std::string_view value) {
    // Clean refuses a null view as well as one with CR or LF. That is why the optional from
    // ViewSection can be dereferenced below without a test; dropping or moving this check would
    // break that. Setters thus report a null view as PARMS_RC_BAD_TEXT, where getters return their
    // default.
    if (!Clean(view)) return PARMS_RC_BAD_TEXT;
    try {
        return SetValue(b, cap, *ViewSection(view), key, value);
    } catch (const std::bad_alloc&) {
        return PARMS_RC_MEMORY;
    }
}

// A code that has no row is stored as the fallback text instead of being refused: a background
// color outside kColor is written as WHITE.
ParmsRC SetMap(char* b, size_t cap, const char* view, const char* key, const MapRow* rows, int code,
               const char* fallback) {
    return Set(b, cap, view, key, MapText(code, rows, fallback));
}

ParmsRC SetNum(char* b, size_t cap, const char* view, const char* key, long v) {
    // Num builds its string before Set is entered, so Set's own handler would not catch a failure
    // there. The temporary string lives until the call returns, which keeps the string_view passed
    // to Set valid.
    try {
        return Set(b, cap, view, key, Num(v));
    } catch (const std::bad_alloc&) {
        return PARMS_RC_MEMORY;
    }
}

}  // namespace

ParmsColor ParmsGetViewBackgroundColor(const char* b, const char* v) {
    return static_cast<ParmsColor>(Map(b, v, "BKCOL", kColor, COLOR_WHITE));
}
ParmsRC ParmsSetViewBackgroundColor(char* b, size_t cap, const char* v, ParmsColor color) {
    return SetMap(b, cap, v, "BKCOL", kColor, color, "WHITE");
}
ParmsColor ParmsGetViewHeadingColor(const char* b, const char* v) {
    return static_cast<ParmsColor>(Map(b, v, "HDCOL", kColor, COLOR_DEFAULT));
}
ParmsRC ParmsSetViewHeadingColor(char* b, size_t cap, const char* v, ParmsColor color) {
    return SetMap(b, cap, v, "HDCOL", kColor, color, "DEFAULT");
}
ParmsColor ParmsGetViewSelectedAreaColor(const char* b, const char* v) {
    return static_cast<ParmsColor>(Map(b, v, "SACOL", kColor, COLOR_YELLOW));
}
ParmsRC ParmsSetViewSelectedAreaColor(char* b, size_t cap, const char* v, ParmsColor color) {
    return SetMap(b, cap, v, "SACOL", kColor, color, "YELLOW");
}
ParmsColor ParmsGetViewImageColor(const char* b, const char* v) {
    return static_cast<ParmsColor>(Map(b, v, "IMGCOLOR", kColor, COLOR_BLACK));
}
ParmsRC ParmsSetViewImageColor(char* b, size_t cap, const char* v, ParmsColor color) {
    return SetMap(b, cap, v, "IMGCOLOR", kColor, color, "BLACK");
}
ParmsImgInt ParmsGetViewImageIntensity(const char* b, const char* v) {
    return static_cast<ParmsImgInt>(Map(b, v, "IMGINT", kImgInt, IMAGE_INTENSITY_NORMAL));
}
ParmsRC ParmsSetViewImageIntensity(char* b, size_t cap, const char* v, ParmsImgInt intensity) {
    return SetMap(b, cap, v, "IMGINT", kImgInt, intensity, "NORM");
}
ParmsFidel ParmsGetViewTextFidelity(const char* b, const char* v) {
    return static_cast<ParmsFidel>(Map(b, v, "TXFID", kFidel, TEXT_FIDELITY_LINE));
}
ParmsRC ParmsSetViewTextFidelity(char* b, size_t cap, const char* v, ParmsFidel fidelity) {
    return SetMap(b, cap, v, "TXFID", kFidel, fidelity, "LINE");
}
ParmsGrayscale ParmsGetViewGrayscale(const char* b, const char* v) {
    return static_cast<ParmsGrayscale>(Map(b, v, "GRAYSCALE", kGray, GRAYSCALE_SCALE));
}
ParmsRC ParmsSetViewGrayscale(char* b, size_t cap, const char* v, ParmsGrayscale grayscale) {
    // The fallback for an unknown code is COLOR, while the getter's default for a missing key is
    // GRAYSCALE_SCALE; the two are separate choices.
    return SetMap(b, cap, v, "GRAYSCALE", kGray, grayscale, "COLOR");
}
ParmsOverstrike ParmsGetViewOverstrike(const char* b, const char* v) {
    return static_cast<ParmsOverstrike>(Map(b, v, "OVERSTRIKE", kOver, OVERSTRIKE_SEPARATE));
}
ParmsRC ParmsSetViewOverstrike(char* b, size_t cap, const char* v, ParmsOverstrike overstrike) {
    return SetMap(b, cap, v, "OVERSTRIKE", kOver, overstrike, "SEP");
}
int ParmsGetViewContrast(const char* b, const char* v) {
    return static_cast<int>(Long(b, v, "CONTRAST", 128));
}
ParmsRC ParmsSetViewContrast(char* b, size_t cap, const char* v, int contrast) {
    return SetNum(b, cap, v, "CONTRAST", contrast);
}
int ParmsGetViewBrightness(const char* b, const char* v) {
    return static_cast<int>(Long(b, v, "BRIGHT", 128));
}
ParmsRC ParmsSetViewBrightness(char* b, size_t cap, const char* v, int brightness) {
    return SetNum(b, cap, v, "BRIGHT", brightness);
}
int ParmsGetViewZoom(const char* b, const char* v) {
    return static_cast<int>(Long(b, v, "ZOOM", 100));
}
ParmsRC ParmsSetViewZoom(char* b, size_t cap, const char* v, int zoom) {
    return SetNum(b, cap, v, "ZOOM", zoom);
}
int ParmsGetViewCopyGroup(const char* b, const char* v) {
    return static_cast<int>(Long(b, v, "CPYGRP", 1));
}
ParmsRC ParmsSetViewCopyGroup(char* b, size_t cap, const char* v, int copy_group) {
    return SetNum(b, cap, v, "CPYGRP", copy_group);
}
unsigned char ParmsGetViewLockHeaderRows(const char* b, const char* v) {
    // The cast keeps the low eight bits, so a stored 257 comes back as 1. The setter takes an
    // unsigned char and writes 0 to 255.
    return static_cast<unsigned char>(Long(b, v, "LOCKHDR", 0));
}
ParmsRC ParmsSetViewLockHeaderRows(char* b, size_t cap, const char* v, unsigned char lock) {
    return SetNum(b, cap, v, "LOCKHDR", lock);
}
int ParmsGetViewNumLockedFields(const char* b, const char* v) {
    return static_cast<int>(Long(b, v, "LOCKEDFLDS", 0));
}
ParmsRC ParmsSetViewNumLockedFields(char* b, size_t cap, const char* v, int num_fields) {
    return SetNum(b, cap, v, "LOCKEDFLDS", num_fields);
}

int* ParmsGetViewFieldDisplayOrder(const char* b, const char* v) {
    // One slot more than the longest list leaves room for the closing -1. The block comes from
    // malloc and passes to the caller, who releases it with free.
    auto* order = static_cast<int*>(std::malloc((PARMS_MAX_DISP_ORDER + 1) * sizeof(int)));
    if (order == nullptr) return nullptr;
    // Closing the list before anything is read lets a null view, a missing key and an empty value
    // all return a valid list of no fields.
    order[0] = -1;
    try {
        const auto sec = ViewSection(v);
        const auto val = sec ? Value(b, *sec, "FLDDISPORD") : std::nullopt;
        if (!val || val->empty()) return order;
        size_t n = 0;
        // Each round converts the text from p up to the next comma. For "3,1,2" the commas are at
        // 1 and 3, so p runs 0, 2, 4 and the result is 3, 1, 2, -1. The last item has no comma
        // after it and leaves through the break; items beyond PARMS_MAX_DISP_ORDER are ignored.
        for (size_t p = 0; n < PARMS_MAX_DISP_ORDER;) {
            const size_t c = val->find(',', p);
            order[n++] = static_cast<int>(ToLong(val->substr(p, c == npos ? npos : c - p)));
            if (c == npos) break;
            p = c + 1;
        }
        // n is at most PARMS_MAX_DISP_ORDER here, which is the index of the extra slot.
        order[n] = -1;
        return order;
    } catch (const std::bad_alloc&) {
        // The block is held by a raw pointer, so it must be freed by hand on this path. Null tells
        // the caller that memory ran out, as opposed to a list that starts with -1.
        std::free(order);
        return nullptr;
    }
}

ParmsRC ParmsSetViewFieldDisplayOrder(char* b, size_t cap, const char* v, int num_orders,
                                      const int* pDisplayOrder) {
    // A negative count writes an empty list, as a count of 0 does.
    const int n = num_orders < 0 ? 0 : num_orders > PARMS_MAX_DISP_ORDER ? PARMS_MAX_DISP_ORDER : num_orders;
    // A null array is accepted as long as no element will be read from it. The test uses the
    // limited count, so a negative num_orders with a null array passes.
    if (n > 0 && pDisplayOrder == nullptr) return PARMS_RC_BAD_TEXT;
    try {
        std::string list;
        // The values 3, 1, 2 become "3,1,2", with no comma at either end. The closing -1 is not
        // stored, since the getter adds it; num_orders must not count it. Entries past
        // PARMS_MAX_DISP_ORDER are dropped without an error.
        for (int i = 0; i < n; ++i) {
            if (i > 0) list += ',';
            list += Num(pDisplayOrder[i]);
        }
        return Set(b, cap, v, "FLDDISPORD", list);
    } catch (const std::bad_alloc&) {
        return PARMS_RC_MEMORY;
    }
}
