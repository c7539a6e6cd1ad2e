// Settings of one logical view: colour and other maps with their split between an absent key and an
// unmatched text, numbers, and the field display order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cs/kelparms_testutil.h"
#include "kelparms.h"

using kel_test::ParmsText;

namespace {

// Runs every setting of a view through one table: the default when the key is missing or belongs
// to another view, the reading of an unknown text, the written line, and its value read back.
// Getters and setters find the section by the view's name, in which a comma is stored as 0x01.
// Adapters reduce the enum types to int so that a single loop serves maps and numbers alike. The
// display order is tested apart because it is a heap list ended by -1, which Order copies and
// frees.
TEST(ParmsView, MapsAndNumbers) {
    struct Case {
        const char* key;
        std::function<ParmsRC(char*, size_t, const char*, int)> set;
        std::function<int(const char*, const char*)> get;
        int absent;
        int unmatched;  // -1: a number key
        int code;
        const char* text;
        const char* unknown_text;  // written for an unknown code
    };
    // Given a colour setter, returns a wrapper that takes the colour as int. It is generic because
    // it accepts any callable of that shape, and it captures f by value so the wrapper can outlive
    // this call.
    const auto color = [](auto f) {
        return
            [f](char* b, size_t c, const char* v, int x) { return f(b, c, v, static_cast<ParmsColor>(x)); };
    };
    const auto get = [](auto f) {
        return [f](const char* b, const char* v) { return static_cast<int>(f(b, v)); };
    };
    // The fallbacks differ within one key: BKCOL reads 1 when absent and 2 for an unknown text,
    // and writes WHITE for an unknown code.
    const Case cases[] = {
        {"BKCOL", color(ParmsSetViewBackgroundColor), get(ParmsGetViewBackgroundColor), 1, 2, 11, "BAR",
         "WHITE"},
        {"HDCOL", color(ParmsSetViewHeadingColor), get(ParmsGetViewHeadingColor), 10, 2, 9, "GREY",
         "DEFAULT"},
        {"SACOL", color(ParmsSetViewSelectedAreaColor), get(ParmsGetViewSelectedAreaColor), 6, 2, 3, "RED",
         "YELLOW"},
        {"IMGCOLOR", color(ParmsSetViewImageColor), get(ParmsGetViewImageColor), 2, 2, 10, "DEFAULT",
         "BLACK"},
        {"IMGINT",
         [](char* b, size_t c, const char* v, int x) {
             return ParmsSetViewImageIntensity(b, c, v, static_cast<ParmsImgInt>(x));
         },
         get(ParmsGetViewImageIntensity), 0, 0, 1, "LITE", "NORM"},
        {"TXFID",
         [](char* b, size_t c, const char* v, int x) {
             return ParmsSetViewTextFidelity(b, c, v, static_cast<ParmsFidel>(x));
         },
         get(ParmsGetViewTextFidelity), 0, 0, 4, "240", "LINE"},
        {"GRAYSCALE",
         [](char* b, size_t c, const char* v, int x) {
             return ParmsSetViewGrayscale(b, c, v, static_cast<ParmsGrayscale>(x));
         },
         get(ParmsGetViewGrayscale), 0, 1, 0, "SCALE", "COLOR"},
        {"OVERSTRIKE",
         [](char* b, size_t c, const char* v, int x) {
             return ParmsSetViewOverstrike(b, c, v, static_cast<ParmsOverstrike>(x));
         },
         get(ParmsGetViewOverstrike), 0, 0, 2, "FULL", "SEP"},
        {"CONTRAST", ParmsSetViewContrast, ParmsGetViewContrast, 128, -1, 40, "40", nullptr},
        {"BRIGHT", ParmsSetViewBrightness, ParmsGetViewBrightness, 128, -1, 41, "41", nullptr},
        {"ZOOM", ParmsSetViewZoom, ParmsGetViewZoom, 100, -1, 250, "250", nullptr},
        {"CPYGRP", ParmsSetViewCopyGroup, ParmsGetViewCopyGroup, 1, -1, 3, "3", nullptr},
        {"LOCKEDFLDS", ParmsSetViewNumLockedFields, ParmsGetViewNumLockedFields, 0, -1, 2, "2", nullptr},
        {"LOCKHDR",
         [](char* b, size_t c, const char* v, int x) {
             return ParmsSetViewLockHeaderRows(b, c, v, static_cast<unsigned char>(x));
         },
         get(ParmsGetViewLockHeaderRows), 0, -1, 1, "1", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.get("", "V"), c.absent) << c.key << " absent";
        // The same key with a valid value stands under [W], so a lookup that ignored the section
        // would return it for V.
        EXPECT_EQ(c.get((std::string("[W]\n") + c.key + "=" + c.text + "\n").c_str(), "V"), c.absent)
            << c.key << " in another view";
        if (c.unmatched >= 0) {
            EXPECT_EQ(c.get((std::string("[V]\n") + c.key + "=zz\n").c_str(), "V"), c.unmatched) << c.key;
        }
        // The view "A,B" appears with 0x01 in both the list and its header. Its ZOOM line lets the
        // loop see an insertion above it or, for ZOOM itself, a replacement.
        ParmsText t(
            "[@_FIXED_@]\nVIEWS=A\x01"
            "B\n[A\x01"
            "B]\nZOOM=1\n");
        // The name is passed with a real comma. It has to match the stored 0x01 form, or a second
        // section would be appended.
        ASSERT_EQ(c.set(t.b(), t.cap(), "A,B", c.code), PARMS_RC_OKAY) << c.key;
        const std::string want_line = std::string(c.key) + "=" + c.text + "\n";
        const std::string head = std::string("[@_FIXED_@]\nVIEWS=A\x01") + "B\n[A\x01" + "B]\n";
        const bool zoom = std::string(c.key) == "ZOOM";  // replaces the line already there
        EXPECT_EQ(t.str(), head + want_line + (zoom ? "" : "ZOOM=1\n")) << c.key;
        EXPECT_EQ(c.get(t.b(), "A,B"), c.code) << c.key << " read back";
        // Number keys have no unknown codes, so their rows hold null here and skip this step. For
        // the maps, 99 lies outside each enum and must fall back to a fixed text.
        if (c.unknown_text != nullptr) {
            ParmsText u;
            ASSERT_EQ(c.set(u.b(), u.cap(), "V", 99), PARMS_RC_OKAY);
            EXPECT_EQ(u.str(), std::string("[V]\n") + c.key + "=" + c.unknown_text + "\n") << c.key;
        }
    }
}

// Copies a display order up to and including its -1 and frees it. A null pointer gives {-2}, so it
// cannot be confused with an empty list, which is {-1}.
std::vector<int> Order(int* p) {
    std::vector<int> v;
    if (p == nullptr) return {-2};
    // Goes one step beyond the maximum count, since a full list has its end mark after the last
    // item.
    for (int i = 0; i <= PARMS_MAX_DISP_ORDER; ++i) {
        v.push_back(p[i]);
        if (p[i] == -1) break;
    }
    free(p);
    return v;
}

TEST(ParmsView, FieldDisplayOrder) {
    std::vector<int> forty(40);
    for (int i = 0; i < 40; ++i) forty[i] = i + 1;
    struct Case {
        const char* what;
        int count;
        const char* text;
        std::vector<int> read;
    };
    // The expected result for 40 items: the first 30, with the end mark added further down.
    std::vector<int> thirty(forty.begin(), forty.begin() + 30);
    // The table below keeps a pointer into this string, so it must be complete before the table is
    // built and stay unchanged while it is used.
    std::string thirty_text;
    for (int i = 1; i <= 30; ++i) thirty_text += (i > 1 ? "," : "") + std::to_string(i);
    thirty.push_back(-1);
    const Case cases[] = {
        {"three", 3, "1,2,3", {1, 2, 3, -1}},
        {"cut to 30", 40, thirty_text.c_str(), thirty},
        {"none", 0, "", {-1}},
        {"a negative count writes an empty list", -66, "", {-1}},
    };
    for (const Case& c : cases) {
        ParmsText t;
        ASSERT_EQ(ParmsSetViewFieldDisplayOrder(t.b(), t.cap(), "V", c.count, forty.data()), PARMS_RC_OKAY);
        // An empty list still writes its line, with nothing after '='. The same happens for a
        // count of -66, which is treated as 0.
        EXPECT_EQ(t.str(), std::string("[V]\nFLDDISPORD=") + c.text + "\n") << c.what;
        EXPECT_EQ(Order(ParmsGetViewFieldDisplayOrder(t.b(), "V")), c.read) << c.what;
    }
    // The empty item keeps its place as 0 rather than being dropped, and a negative number other
    // than -1 does not end the list.
    EXPECT_EQ(Order(ParmsGetViewFieldDisplayOrder("[V]\nFLDDISPORD=4,,-3\n", "V")),
              (std::vector<int>{4, 0, -3, -1}))
        << "an empty item reads 0";
    // Without a section, or with null for text and view, the getter returns a list holding just
    // the end mark, so a caller can walk it without a null check but still has to free it.
    EXPECT_EQ(Order(ParmsGetViewFieldDisplayOrder("", "V")), std::vector<int>{-1});
    EXPECT_EQ(Order(ParmsGetViewFieldDisplayOrder(nullptr, nullptr)), std::vector<int>{-1});
}

}  // namespace
