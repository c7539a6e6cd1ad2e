// Logical views of an open document: the public views of the application's fixed view text and the
// user's private views in the user's own view text of the application. Reading fills a CsvLogView
// from a text; saving, deleting and changing the default rebuild the private text in a new buffer,
// store it on the server for the user and install it only when the server took it.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../cs/kelparmsp.h"
#include "kelcsvp.h"
#include "kelparms.h"

namespace {

// ---- Letter and number tables of the settings ----

// Colour letters in the order of their numbers (COLOR_NONE 0 to COLOR_GREEN_BAR 11).
constexpr char kColorLetters[] = "NWBRLGYMC0DX";
// Must equal the number of letters above, because ColorLetter uses it as the upper bound for both
// the table index and the bit shift.
constexpr int kNumColors = 12;

// The numbers a colour field may hold, as a bit set, and the letter any other number gives.
struct ColorField {
    // Bit n stands for colour number n, so Bits({1, 3}) gives 2 + 8 = 10 and admits just the
    // numbers 1 and 3.
    uint32_t allowed;
    CsvColor fallback;  // letter read for a number outside the field's set
    int fallbackNum;    // number written for a letter outside the table
};
constexpr uint32_t Bits(std::initializer_list<int> nums) {
    uint32_t b = 0;
    for (int n : nums) b |= 1u << n;
    return b;
}
// In each of these four entries the fallback letter and the fallback number stand for the same
// colour, so a bad number read and a bad letter written end at the same default. White is missing
// from this set but still reads as W, through the fallback.
constexpr ColorField kBackground{Bits({2, 3, 4, 5, 6, 9, 11}), 'W', COLOR_WHITE};
constexpr ColorField kHeading{Bits({2, 3, 4, 5, 6, 9}), 'D', COLOR_DEFAULT};
constexpr ColorField kSelected{Bits({1, 2, 3, 4, 5, 9}), 'Y', COLOR_YELLOW};
constexpr ColorField kImage{Bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 'D', COLOR_DEFAULT};

CsvColor ColorLetter(int num, const ColorField& f) {
    // The range test has to come before the shift, since shifting by a negative or too large count
    // is undefined. With kHeading, number 3 is in the set and gives R, while number 1 is in the
    // table but not in the set and gives D.
    if (num < 0 || num >= kNumColors || (f.allowed & (1u << num)) == 0) return f.fallback;
    return static_cast<CsvColor>(kColorLetters[num]);
}

// The number of a letter in a table of letters ordered by number; fallback when absent.
int NumberOf(unsigned char letter, const char* letters, int fallback) {
    // strchr also finds the terminating NUL, so without this test an unset letter would give the
    // table's length, 12 for the colours, instead of the fallback.
    if (letter == '\0') return fallback;
    const char* p = std::strchr(letters, letter);
    return p != nullptr ? static_cast<int>(p - letters) : fallback;
}

constexpr char kIntensityLetters[] = "MLN";   // IMAGE_INTENSITY_NORMAL, _LIGHT, _NONE
constexpr char kFidelityLetters[] = "LWCD2";  // TEXT_FIDELITY_LINE to TEXT_FIDELITY_240
constexpr char kOverstrikeLetters[] = "SMF";  // OVERSTRIKE_SEPARATE, _MERGE, _FULL

CsvImageIntensity IntensityLetter(int n) {
    return n == IMAGE_INTENSITY_LIGHT ? 'L' : n == IMAGE_INTENSITY_NONE ? 'N' : 'M';
}
CsvTextFidelity FidelityLetter(int n) {
    // Only 1 to 4 index the table, so 2 gives C; 0 and any number out of range share the L at the
    // end.
    return n >= 1 && n <= 4 ? static_cast<CsvTextFidelity>(kFidelityLetters[n]) : 'L';
}
CsvOverstrike OverstrikeLetter(int n) {
    return n == OVERSTRIKE_MERGE ? 'M' : n == OVERSTRIKE_FULL ? 'F' : 'S';
}

// ---- The texts of a document ----

_CommonServerInternalDoc* DocOf(CsvDoc* d) {
    return d != nullptr ? static_cast<_CommonServerInternalDoc*>(d->Reserved) : nullptr;
}

const char* PublicText(const _CommonServerInternalDoc* d) {
    return d != nullptr && d->pAppl != nullptr ? d->pAppl->fixed_view : nullptr;
}

const char* PrivateText(const _CommonServerInternalDoc* d) {
    return d != nullptr && d->pUserView != nullptr ? d->pUserView->pIdInfoView : nullptr;
}

// The result is borrowed from the document and may be null. A private text is freed when
// SwitchViewBuffers installs a new one, so the pointer must not be used after a successful Store.
const char* TextOf(const _CommonServerInternalDoc* d, CsvBool Public) {
    return Public ? PublicText(d) : PrivateText(d);
}

// A view name a caller hands in: 1 to 30 bytes before its NUL, no control byte.
bool NameIsSound(const char* name) {
    if (name == nullptr) return false;
    // Looking at no more than 31 bytes keeps the scan inside a name field that has no NUL; such a
    // name yields 31 and is refused below.
    const size_t len = strnlen(name, CSV_MAX_LOGVIEW_NAME + 1);
    if (len == 0 || len > CSV_MAX_LOGVIEW_NAME) return false;
    for (size_t i = 0; i < len; ++i) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
        // control test, whereas here they are accepted.
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// For memory that has to go back through free, such as the calloc buffer of CopyText; the default
// deleter of unique_ptr would call delete on it.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Heap = std::unique_ptr<T, FreeDeleter>;

// The list entry of text equal to name without regard to case, copied into out (31 bytes).
bool FindName(const char* text, const char* name, char* out) {
    if (text == nullptr || name == nullptr) return false;
    Heap<char*> names(ParmsGetViewNames(text));
    if (!names) return false;
    // A count of zero or less leaves the loop without a pass, so the name is reported as not
    // found.
    const int n = std::min(ParmsGetNumViews(text), PARMS_MAX_VIEWS);
    for (int i = 0; i < n; ++i) {
        const char* v = names.get()[i];
        if (v != nullptr && strcasecmp(v, name) == 0) {
            // The caller gets the spelling held in the text, not the one it asked with: a search
            // for "sales" can return "Sales". When nothing matches, out is left untouched, so
            // callers may read it only after a true result.
            if (out != nullptr) {
                // strncpy pads a short name with NULs, so together with the next line all 31 bytes
                // are set and callers can copy the whole array.
                std::strncpy(out, v, CSV_MAX_LOGVIEW_NAME);
                out[CSV_MAX_LOGVIEW_NAME] = '\0';
            }
            return true;
        }
    }
    return false;
}

// The default view name of a text; empty when it names none.
void DefaultName(const char* text, char* out) {
    out[0] = '\0';
    if (text == nullptr) return;
    Heap<char> def(ParmsGetDefaultViewName(text));
    if (def) {
        std::strncpy(out, def.get(), CSV_MAX_LOGVIEW_NAME);
        out[CSV_MAX_LOGVIEW_NAME] = '\0';
    }
}

int CountViews(const char* text) {
    // The clamp keeps a negative or oversized count from reaching callers that use it as a loop
    // bound or add it to another count.
    return text != nullptr ? std::clamp(ParmsGetNumViews(text), 0, PARMS_MAX_VIEWS) : 0;
}

// ---- Results ----

CsvRtn Result(_CommonServerInternalServer* s, CsvRC rc, CsvMsgID id) {
    CsvRtn r{};
    r.RC = rc;
    r.Msg.ID = id;
    // The result points at the session's substitution slots and does not copy them, so a later
    // call that refills the slots also changes what this result shows.
    r.Msg.pMsgData = s != nullptr ? s->MsgSubs : nullptr;
    r.Msg.NumDecPoints = 0;
    r.Msg.pOverrideText = nullptr;
    return r;
}

CsvRtn Refused(_CommonServerInternalServer* s) {
    return Result(s, CSV_RC_MISC_ERROR, CSV_MSG_INVALID_LOGVIEW_OPR);
}

CsvRtn TooMany(_CommonServerInternalServer* s) {
    CsvRtn r = Result(s, CSV_RC_MISC_ERROR, CSV_MSG_TOO_MANY_LOGVIEWS);
    if (s != nullptr) {
        // The limit itself travels in the pointer field, marked as CSV_CONSTANT; it is a number
        // and must not be dereferenced.
        s->MsgSubs[0].pData = reinterpret_cast<void*>(static_cast<intptr_t>(CSV_MAX_LOGVIEWS));
        s->MsgSubs[0].Type = CSV_CONSTANT;
    }
    return r;
}

// The result of a setter: a text that outgrows its buffer is the limit of the views again.
CsvRtn ParmsFailure(_CommonServerInternalServer* s, ParmsRC rc) {
    if (rc == PARMS_RC_MEMORY) return Result(s, CSV_RC_MISC_ERROR, CSV_MSG_NOT_ENOUGH_MEMORY);
    if (rc == PARMS_RC_NO_ROOM) return TooMany(s);
    return Refused(s);
}

// A copy of the private text in a new buffer of the rebuild size; null when it does not fit or no
// memory (rc says which).
Heap<char> CopyText(const char* text, ParmsRC* rc) {
    const size_t len = text != nullptr ? std::strlen(text) : 0;
    // The extra byte is the NUL: a text of CS_LOGVIEW_BUFFER_SIZE - 1 characters still fits, one
    // character more does not.
    if (len + 1 > CS_LOGVIEW_BUFFER_SIZE) {
        *rc = PARMS_RC_NO_ROOM;
        return nullptr;
    }
    // The zero fill supplies the terminator that memcpy leaves out, and turns a missing private
    // text into an empty string, to which the first view can be added.
    Heap<char> buf(static_cast<char*>(std::calloc(1, CS_LOGVIEW_BUFFER_SIZE)));
    if (!buf) {
        *rc = PARMS_RC_MEMORY;
        return nullptr;
    }
    if (len > 0) std::memcpy(buf.get(), text, len);
    *rc = PARMS_RC_OKAY;
    return buf;
}

// Sends the rebuilt text for the user: an add while the server holds no such record, else an
// update (add false forces the update). Installs it on success.
CsvRtn Store(_CommonServerInternalDoc* d, Heap<char> buf, bool mayAdd) {
    _CommonServerInternalServer* s = d->pServer;
    _CommonServerInternalUserView* uv = d->pUserView;
    const ZabId uid = static_cast<ZabId>(s->User.uid);
    ZabIdAppl row{};
    row.id = uid;
    // The row only borrows the buffer for the call; buf stays the owner and frees it on return if
    // the server refuses the text.
    row.view = buf.get();
    const ZabCS rc = mayAdd && uv->NewBuffer ? ZabCS_ApplIdAdd(&s->Server, uv->agid, uv->aid, &row, uid)
                                             : ZabCS_ApplIdUpdate(&s->Server, uv->agid, uv->aid, &row, uid);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_APPLICATION_UPDATE);
    // Ownership passes to the user view record only here, after the server took the text. On a
    // failure the old text stays installed, so memory and server do not drift apart.
    if (rc == ZABCS_OKAY) SwitchViewBuffers(d, buf.release());
    return r;
}

// The document, its session and its user view record, all present; null otherwise.
_CommonServerInternalDoc* Writable(CsvDoc* pCsvDoc) {
    _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    // The session and the user view record are tested here because Store dereferences both without
    // a test of its own.
    if (d == nullptr || d->pServer == nullptr || d->pUserView == nullptr) return nullptr;
    return d;
}

// Kept apart from Writable so that a refusal can still carry the session's substitution slots when
// the document has no user view record.
_CommonServerInternalServer* ServerOfDoc(CsvDoc* pCsvDoc) {
    _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    return d != nullptr ? d->pServer : nullptr;
}

// Expects the view to be in the text already. The first setter that fails ends the chain and
// leaves the section half written, which does no harm as long as b is a working copy that the
// caller then discards.
ParmsRC WriteSettings(char* b, const char* name, const CsvLogView& v) {
    const size_t cap = CS_LOGVIEW_BUFFER_SIZE;
    ParmsRC rc = ParmsSetViewBackgroundColor(
        b, cap, name,
        static_cast<ParmsColor>(NumberOf(v.BackgroundColor, kColorLetters, kBackground.fallbackNum)));
    if (rc == PARMS_RC_OKAY)
        rc = ParmsSetViewHeadingColor(
            b, cap, name,
            static_cast<ParmsColor>(NumberOf(v.HeadingColor, kColorLetters, kHeading.fallbackNum)));
    if (rc == PARMS_RC_OKAY)
        rc = ParmsSetViewSelectedAreaColor(
            b, cap, name,
            static_cast<ParmsColor>(NumberOf(v.SelectedAreaColor, kColorLetters, kSelected.fallbackNum)));
    if (rc == PARMS_RC_OKAY)
        rc = ParmsSetViewImageColor(
            b, cap, name, static_cast<ParmsColor>(NumberOf(v.ImageColor, kColorLetters, kImage.fallbackNum)));
    if (rc == PARMS_RC_OKAY)
        rc = ParmsSetViewImageIntensity(
            b, cap, name, static_cast<ParmsImgInt>(NumberOf(v.ImageIntensity, kIntensityLetters, 0)));
    if (rc == PARMS_RC_OKAY)
        rc = ParmsSetViewTextFidelity(b, cap, name,
                                      static_cast<ParmsFidel>(NumberOf(v.TextFidelity, kFidelityLetters, 0)));
    if (rc == PARMS_RC_OKAY)
        rc = ParmsSetViewGrayscale(b, cap, name, v.Grayscale == 'S' ? GRAYSCALE_SCALE : GRAYSCALE_COLOR);
    if (rc == PARMS_RC_OKAY)
        rc = ParmsSetViewOverstrike(
            b, cap, name, static_cast<ParmsOverstrike>(NumberOf(v.Overstrike, kOverstrikeLetters, 0)));
    if (rc == PARMS_RC_OKAY) rc = ParmsSetViewZoom(b, cap, name, v.Zoom);
    if (rc == PARMS_RC_OKAY) rc = ParmsSetViewContrast(b, cap, name, v.Contrast);
    if (rc == PARMS_RC_OKAY) rc = ParmsSetViewBrightness(b, cap, name, v.Brightness);
    if (rc == PARMS_RC_OKAY) rc = ParmsSetViewCopyGroup(b, cap, name, v.CopyGroup);
    if (rc == PARMS_RC_OKAY) rc = ParmsSetViewLockHeaderRows(b, cap, name, v.LockHeaderRows ? 1 : 0);
    if (rc == PARMS_RC_OKAY) rc = ParmsSetViewNumLockedFields(b, cap, name, v.NumLockedFields);
    if (rc == PARMS_RC_OKAY) {
        // The clamp keeps the setter from being told of more orders than the view's array holds; a
        // negative count is passed as 0.
        const int n = std::clamp<CsvNum>(v.NumLDFieldDisplayOrders, 0, CSV_MAX_LD_FIELDS);
        rc = ParmsSetViewFieldDisplayOrder(b, cap, name, n, v.LDFieldDisplayOrders);
    }
    return rc;
}

// Whether the view's section holds the display order key, and whether its list is empty.
enum class OrderKey { Absent, Empty, Listed };

// Keeps a missing key apart from an empty one, since ReadFieldSettings leaves the orders alone for
// the first and lists every field for the second. Running out of memory counts as missing.
OrderKey OrderKeyOf(const char* text, const char* name) {
    try {
        const std::string sec = ParmsP::ConvertViewName(name, ParmsP::ViewName::ExtToInt);
        const auto v = ParmsP::Value(text, sec, "FLDDISPORD");
        if (!v) return OrderKey::Absent;
        return v->empty() ? OrderKey::Empty : OrderKey::Listed;
    } catch (const std::bad_alloc&) {
        return OrderKey::Absent;
    }
}

// Keeps of orders those that name a field of the document, at most CSV_MAX_LD_FIELDS of them, and
// no more locked fields than orders kept: the line viewer indexes the field array with them.
void ClampOrders(CsvLogView* v, CsvNum numFields) {
    // Any negative count becomes -1, the one value used for a view without orders.
    if (v->NumLDFieldDisplayOrders < 0) {
        v->NumLDFieldDisplayOrders = -1;
    } else {
        const CsvNum n = std::min<CsvNum>(v->NumLDFieldDisplayOrders, CSV_MAX_LD_FIELDS);
        CsvNum kept = 0;
        // The array is packed in place, which works because kept never runs ahead of i. With 3
        // fields and the orders 2, 5, 0, 3, the 5 and the 0 drop out and 2, 3 remain with a count
        // of 2.
        for (CsvNum i = 0; i < n; ++i) {
            const CsvNum o = v->LDFieldDisplayOrders[i];
            if (o >= 1 && o <= numFields) v->LDFieldDisplayOrders[kept++] = o;
        }
        v->NumLDFieldDisplayOrders = kept;
    }
    // Has to follow the filtering, because the limit is the number of orders kept: 4 locked fields
    // with 2 orders left become 2, and a count of -1 allows none.
    v->NumLockedFields =
        std::clamp<CsvNum>(v->NumLockedFields, 0, std::max<CsvNum>(v->NumLDFieldDisplayOrders, 0));
}

void ReadFieldSettings(const _CommonServerInternalDoc* d, const char* text, CsvLogView* v) {
    // A missing document counts as having no fields, and the upper limit keeps the loop that fills
    // in every field within the order array.
    const CsvNum numFields = std::min<CsvNum>(d != nullptr ? d->UserDoc.NumLDFields : 0, CSV_MAX_LD_FIELDS);
    if (numFields < 1) {
        v->NumLockedFields = 0;
        v->NumLDFieldDisplayOrders = 0;
        return;
    }
    v->NumLockedFields = ParmsGetViewNumLockedFields(text, v->Name);
    switch (OrderKeyOf(text, v->Name)) {
        case OrderKey::Absent:
            break;  // the orders the view had stay
        case OrderKey::Empty:
            // Field numbers start at 1, so a document with three fields gets the orders 1, 2, 3.
            for (CsvNum i = 0; i < numFields; ++i) v->LDFieldDisplayOrders[i] = i + 1;
            v->NumLDFieldDisplayOrders = numFields;
            break;
        case OrderKey::Listed: {
            Heap<int> list(ParmsGetViewFieldDisplayOrder(text, v->Name));
            if (!list) break;
            // Tested before the loop, which takes -1 as the end of the list: a leading negative
            // entry would otherwise give a count of 0, or be copied as an order, instead of
            // meaning no orders.
            if (list.get()[0] < 0) {
                v->NumLDFieldDisplayOrders = -1;
                break;
            }
            CsvNum n = 0;
            // Stops at the -1 that ends the list or at the smaller of the two limits, so a list
            // without an end mark cannot overrun either array. The entries 3, 1, -1 give a count
            // of 2.
            while (n < PARMS_MAX_DISP_ORDER && n < CSV_MAX_LD_FIELDS && list.get()[n] != -1) {
                v->LDFieldDisplayOrders[n] = list.get()[n];
                ++n;
            }
            v->NumLDFieldDisplayOrders = n;
            break;
        }
    }
    // Runs for all three cases, so orders left over from before are checked against this
    // document's fields too.
    ClampOrders(v, numFields);
}

// The entries of LDFieldDisplayOrders are not cleared; the count of -1 says that none of them
// apply.
void Reset(CsvLogView* v) {
    std::memset(v->Name, 0, sizeof v->Name);
    v->Public = FALSE;
    v->Zoom = 100;
    v->CopyGroup = 1;
    v->Contrast = 128;
    v->Brightness = 128;
    v->Grayscale = 'S';
    v->BackgroundColor = 'W';
    v->HeadingColor = 'D';
    v->SelectedAreaColor = 'Y';
    v->ImageColor = 'B';
    v->ImageIntensity = 'M';
    v->TextFidelity = 'L';
    v->Overstrike = 'S';
    v->LockHeaderRows = FALSE;
    v->NumLockedFields = 0;
    v->NumLDFieldDisplayOrders = -1;
}

}  // namespace

// ======== Internal helpers ========

char* GetBufferForLogicalView(_CommonServerInternalDoc* pDoc, const char* pName, CsvBool Public) {
    // The result is the whole text that holds the view, not the view's own section, and it still
    // belongs to the document.
    const char* text = TextOf(pDoc, Public);
    return FindName(text, pName, nullptr) ? const_cast<char*>(text) : nullptr;
}

void BuildLogicalView(_CommonServerInternalDoc* pDoc, const char* pBuffer, CsvLogView* pView) {
    if (pView == nullptr) return;
    // The name is an input: the caller fills it in before the call, and an empty one asks for the
    // reset values instead of a lookup in pBuffer.
    if (pView->Name[0] == '\0') {
        Reset(pView);
        return;
    }
    // Points into the view being filled, so nothing below may change Name before the last setting
    // is read.
    const char* n = pView->Name;
    pView->BackgroundColor = ColorLetter(ParmsGetViewBackgroundColor(pBuffer, n), kBackground);
    pView->HeadingColor = ColorLetter(ParmsGetViewHeadingColor(pBuffer, n), kHeading);
    pView->SelectedAreaColor = ColorLetter(ParmsGetViewSelectedAreaColor(pBuffer, n), kSelected);
    pView->ImageColor = ColorLetter(ParmsGetViewImageColor(pBuffer, n), kImage);
    pView->ImageIntensity = IntensityLetter(ParmsGetViewImageIntensity(pBuffer, n));
    pView->TextFidelity = FidelityLetter(ParmsGetViewTextFidelity(pBuffer, n));
    pView->Grayscale = ParmsGetViewGrayscale(pBuffer, n) == GRAYSCALE_SCALE ? 'S' : 'C';
    pView->Overstrike = OverstrikeLetter(ParmsGetViewOverstrike(pBuffer, n));
    pView->Contrast = ParmsGetViewContrast(pBuffer, n);
    pView->Brightness = ParmsGetViewBrightness(pBuffer, n);
    pView->Zoom = ParmsGetViewZoom(pBuffer, n);
    pView->CopyGroup = ParmsGetViewCopyGroup(pBuffer, n);
    pView->LockHeaderRows = ParmsGetViewLockHeaderRows(pBuffer, n) ? TRUE : FALSE;
    ReadFieldSettings(pDoc, pBuffer, pView);
}

// Takes ownership of pBuffer in every case, so the caller must not free or use it as its own
// afterwards.
void SwitchViewBuffers(_CommonServerInternalDoc* pDoc, char* pBuffer) {
    _CommonServerInternalUserView* uv = pDoc != nullptr ? pDoc->pUserView : nullptr;
    if (uv == nullptr) {
        std::free(pBuffer);
        return;
    }
    if (uv->pAppl != nullptr) {
        // The application entry and the user view record may hold the same text. Freeing it here
        // only when they differ, and the record's copy once below, avoids a double free.
        if (uv->pAppl->id_info.view != uv->pIdInfoView) std::free(uv->pAppl->id_info.view);
        uv->pAppl->id_info.view = pBuffer;
    }
    std::free(uv->pIdInfoView);
    // From here both places point at the same buffer, the state that the comparison above allows
    // for at the next switch.
    uv->pIdInfoView = pBuffer;
    // The server now holds a record for the user, so the next Store sends an update and not
    // another add.
    uv->NewBuffer = FALSE;
}

// ======== Counting, listing and reading ========

int CsvGetNumPrivateLogViews(CsvDoc* pCsvDoc) {
    // Without the permission the views count as none, so the caller cannot tell this from an empty
    // text.
    if (!CsvPermToRetrieveLogViews(pCsvDoc)) return 0;
    return CountViews(PrivateText(DocOf(pCsvDoc)));
}

int CsvGetNumPublicLogViews(CsvDoc* pCsvDoc) {
    if (!CsvPermToRetrieveLogViews(pCsvDoc)) return 0;
    return CountViews(PublicText(DocOf(pCsvDoc)));
}

int CsvGetNumLogViews(CsvDoc* pCsvDoc) {
    return CsvGetNumPrivateLogViews(pCsvDoc) + CsvGetNumPublicLogViews(pCsvDoc);
}

void CsvGetLogViewNames(CsvDoc* pCsvDoc, CsvLogViewName* pCsvLogViewNames) {
    if (pCsvLogViewNames == nullptr || !CsvPermToRetrieveLogViews(pCsvDoc)) return;
    const _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    CsvLogViewName* out = pCsvLogViewNames;
    // Public names come first, then private ones. The array is passed without a size, so the
    // caller must provide room for as many entries as CsvGetNumLogViews returns.
    for (CsvBool pub : {CsvBool{TRUE}, CsvBool{FALSE}}) {
        const char* text = TextOf(d, pub);
        const int n = CountViews(text);
        if (n == 0) continue;
        Heap<char*> names(ParmsGetViewNames(text));
        if (!names) continue;
        // out moves on across both rounds, so the private names follow directly after the public
        // ones: with two public views the first private one lands in entry 2.
        for (int i = 0; i < n; ++i, ++out) {
            std::memset(out, 0, sizeof *out);
            std::strncpy(out->Name, names.get()[i], CSV_MAX_LOGVIEW_NAME);
            out->Public = pub;
        }
    }
}

CsvBool CsvGetLogView(CsvDoc* pCsvDoc, CsvLogViewName* pCsvLogViewName, CsvLogView* pCsvLogView) {
    if (pCsvDoc == nullptr || pCsvLogViewName == nullptr || !CsvPermToRetrieveLogViews(pCsvDoc)) return FALSE;
    // Without a target the view goes into the document's own LogView, which makes it the
    // document's current view.
    CsvLogView* v = pCsvLogView != nullptr ? pCsvLogView : &pCsvDoc->LogView;
    _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    if (!NameIsSound(pCsvLogViewName->Name)) return FALSE;
    const CsvBool pub = pCsvLogViewName->Public ? TRUE : FALSE;
    const char* text = TextOf(d, pub);
    char stored[CSV_MAX_LOGVIEW_NAME + 1];
    // The failure returns up to here come before the first write to v, so a FALSE result leaves
    // the target as it was.
    if (!FindName(text, pCsvLogViewName->Name, stored)) return FALSE;
    // The name has to be in place before BuildLogicalView, which looks up every setting by it. The
    // view receives the spelling of the text, whatever case the caller used.
    std::memcpy(v->Name, stored, sizeof v->Name);
    v->Public = pub;
    BuildLogicalView(d, text, v);
    return TRUE;
}

void CsvGetResetLogView(CsvDoc* pCsvDoc, CsvLogView* pCsvLogView) {
    CsvLogView* v = pCsvLogView != nullptr ? pCsvLogView : pCsvDoc != nullptr ? &pCsvDoc->LogView : nullptr;
    if (v != nullptr) Reset(v);
}

void CsvGetDefaultLogView(CsvDoc* pCsvDoc, CsvLogView* pCsvLogView, CsvBool Public) {
    if (pCsvDoc == nullptr) return;
    const _CommonServerInternalDoc* d = DocOf(pCsvDoc);
    CsvLogViewName key{};
    // The user's own default wins over the public one; with Public set this step is skipped and
    // the search starts at the public text.
    if (!Public) {
        DefaultName(PrivateText(d), key.Name);
        if (key.Name[0] != '\0') {
            key.Public = FALSE;
            CsvGetLogView(pCsvDoc, &key, pCsvLogView);
            return;
        }
    }
    const char* pub = PublicText(d);
    if (pub != nullptr) {
        DefaultName(pub, key.Name);
        if (key.Name[0] != '\0') {
            key.Public = TRUE;
            CsvGetLogView(pCsvDoc, &key, pCsvLogView);
            return;
        }
    }
    // Neither text names a default, so the view gets the fixed reset values and an empty name.
    CsvGetResetLogView(pCsvDoc, pCsvLogView);
}

// ======== Saving, deleting, the default ========

CsvRtn CsvSaveLogView(CsvDoc* pCsvDoc, CsvLogView* pCsvLogView) {
    // Fetched before any check, as every refusal below needs it; it may be null, which Result
    // allows for.
    _CommonServerInternalServer* s = ServerOfDoc(pCsvDoc);
    _CommonServerInternalDoc* d = Writable(pCsvDoc);
    const CsvLogView* v = pCsvLogView != nullptr ? pCsvLogView
                          : pCsvDoc != nullptr   ? &pCsvDoc->LogView
                                                 : nullptr;
    if (d == nullptr || v == nullptr || !NameIsSound(v->Name) || v->Public ||
        !CsvPermToCreatePrivateLogViews(pCsvDoc))
        return Refused(s);
    const char* text = PrivateText(d);
    char stored[CSV_MAX_LOGVIEW_NAME + 1];
    const bool exists = FindName(text, v->Name, stored);
    // The limit applies only to a new name: with the maximum number of views stored, an existing
    // one can still be saved again.
    if (!exists && CountViews(text) >= CSV_MAX_LOGVIEWS) return TooMany(s);

    ParmsRC rc = PARMS_RC_OKAY;
    Heap<char> buf = CopyText(text, &rc);
    if (!buf) return ParmsFailure(s, rc);
    char* b = buf.get();
    const size_t cap = CS_LOGVIEW_BUFFER_SIZE;
    bool wasDefault = false;
    // An existing view is replaced by deleting and adding it, so no old setting survives and the
    // name takes the caller's spelling. stored is set only in this case.
    if (exists) {
        char def[CSV_MAX_LOGVIEW_NAME + 1];
        DefaultName(text, def);
        // Read from the installed text, which the edits to the copy do not touch. Without a
        // default def is empty and cannot equal stored, which has at least one character.
        wasDefault = strcasecmp(def, stored) == 0;
        rc = ParmsDeleteView(b, cap, stored);
    }
    if (rc == PARMS_RC_OKAY) rc = ParmsAddView(b, cap, v->Name);
    // Names the default again in the new spelling: if "Sales" was the default and is saved as
    // "SALES", the default becomes "SALES".
    if (rc == PARMS_RC_OKAY && wasDefault) rc = ParmsSetDefaultView(b, cap, v->Name);
    if (rc == PARMS_RC_OKAY) rc = WriteSettings(b, v->Name, *v);
    // Returning here frees the copy, so a half-edited text reaches neither the server nor the
    // document.
    if (rc != PARMS_RC_OKAY) return ParmsFailure(s, rc);
    return Store(d, std::move(buf), true);
}

CsvRtn CsvDeleteLogView(CsvDoc* pCsvDoc, CsvLogViewName* pCsvLogViewName) {
    _CommonServerInternalServer* s = ServerOfDoc(pCsvDoc);
    _CommonServerInternalDoc* d = Writable(pCsvDoc);
    if (d == nullptr || pCsvLogViewName == nullptr || !NameIsSound(pCsvLogViewName->Name) ||
        pCsvLogViewName->Public || !CsvPermToDeletePrivateLogViews(pCsvDoc))
        return Refused(s);
    const char* text = PrivateText(d);
    char stored[CSV_MAX_LOGVIEW_NAME + 1];
    if (!FindName(text, pCsvLogViewName->Name, stored)) return Refused(s);

    ParmsRC rc = PARMS_RC_OKAY;
    Heap<char> buf = CopyText(text, &rc);
    if (!buf) return ParmsFailure(s, rc);
    char def[CSV_MAX_LOGVIEW_NAME + 1];
    // Must be read before the deletion, and from the installed text, to learn whether the user is
    // losing the default view.
    DefaultName(text, def);
    const bool wasDefault = strcasecmp(def, stored) == 0;
    rc = ParmsDeleteView(buf.get(), CS_LOGVIEW_BUFFER_SIZE, stored);
    // The default may name the view in another case, which the text's own removal keeps.
    if (rc == PARMS_RC_OKAY && wasDefault) rc = ParmsSetDefaultView(buf.get(), CS_LOGVIEW_BUFFER_SIZE, "");
    if (rc != PARMS_RC_OKAY) return ParmsFailure(s, rc);
    // When this succeeds, text has been freed; only the local copies of the names may be used
    // below.
    CsvRtn r = Store(d, std::move(buf), false);
    // A failed store keeps its own error. The message about the lost default replaces the result
    // only when the deletion took effect.
    if (r.RC == CSV_RC_OKAY && wasDefault) {
        r = Result(s, CSV_RC_OKAY_WITH_MESSAGE, CSV_MSG_DEF_LOGVIEW_DELETED);
        char* slot = s->pSavedSubs != nullptr ? s->pSavedSubs : s->Misc;
        // stored ends with this function while the caller reads the message later, so the name is
        // copied into memory of the session.
        std::memcpy(slot, stored, sizeof stored);
        s->MsgSubs[0].pData = slot;
        s->MsgSubs[0].Type = CSV_STRING;
    }
    return r;
}

CsvRtn CsvSetDefaultLogView(CsvDoc* pCsvDoc, CsvBool Public, char* pNameOfPrivate) {
    _CommonServerInternalServer* s = ServerOfDoc(pCsvDoc);
    _CommonServerInternalDoc* d = Writable(pCsvDoc);
    if (d == nullptr || !CsvPermToChangeDefaultLogView(pCsvDoc)) return Refused(s);
    const char* text = PrivateText(d);
    // Starts out empty because the search below is skipped for a public default, where
    // pNameOfPrivate is ignored and may be null.
    char stored[CSV_MAX_LOGVIEW_NAME + 1] = "";
    if (!Public && (!NameIsSound(pNameOfPrivate) || !FindName(text, pNameOfPrivate, stored)))
        return Refused(s);

    ParmsRC rc = PARMS_RC_OKAY;
    Heap<char> buf = CopyText(text, &rc);
    if (!buf) return ParmsFailure(s, rc);
    // An empty name clears the private default, and CsvGetDefaultLogView then falls through to the
    // public one. Otherwise the stored spelling is written, not the caller's.
    rc = ParmsSetDefaultView(buf.get(), CS_LOGVIEW_BUFFER_SIZE, Public ? "" : stored);
    if (rc != PARMS_RC_OKAY) return ParmsFailure(s, rc);
    return Store(d, std::move(buf), false);
}
