// Stand-in of the AFP-to-HTML library: one HTML text per page (or one for the whole document) with
// the page's text escaped, and a small GIF for a page that holds an image when asked for images.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "afpconv.h"
#include "afpwalk.h"

namespace {

// Offers five HTML functions by name through one lookup. The start call parses the input into a
// heap object whose address serves as the handle; the transforms render one page or all pages from
// it, and the end call deletes it. HTML leaves in a fresh malloc buffer that the caller frees,
// while image bytes stay inside the object and die with it.
struct Doc {
    afpconv::Document doc;
    std::string word, arg;
    std::vector<unsigned char> image;  // the image handed out last; ours until the next call
};

void Control(Doc* d) {
    if (d->word == "sleep") sleep(static_cast<unsigned>(atoi(d->arg.c_str())));
}

std::string PageDiv(const afpconv::Page& page, int number, const A2WCvtOpts* o, bool withImage) {
    std::string html = "<div class=\"afppage\" data-page=\"" + std::to_string(number) +
                       "\" data-rotation=\"" + std::to_string(o->iRotation) + "\" data-scale=\"" +
                       afpconv::HtmlEscape(o->szScale) + "\"";
    // The shade needs both the flag and a colour; with either missing the div gets no style
    // attribute.
    if (o->fShadeFlag && o->szDefShadeColor[0] != '\0')
        html += " style=\"background-color:" + afpconv::HtmlEscape(o->szDefShadeColor) + "\"";
    html += ">\n";
    for (const std::string& l : page.lines) html += "<p>" + afpconv::HtmlEscape(l) + "</p>\n";
    if (withImage) html += "<img src=\"" + afpconv::HtmlEscape(o->szImageRef) + "\" alt=\"\">\n";
    html += "</div>\n";
    return html;
}

void SetHtml(A2WCvtOpts* o, const std::string& html) {
    // Both addresses are needed, since a buffer without its length, or the reverse, is of no use
    // to the caller.
    if (o->ppHtmlOutBuf == nullptr || o->piHtmlOutLen == nullptr) return;
    // One byte more than the text, for the terminating zero that c_str() supplies; the length
    // reported below leaves it out.
    unsigned char* buf = static_cast<unsigned char*>(malloc(html.size() + 1));
    if (buf == nullptr) return;
    memcpy(buf, html.c_str(), html.size() + 1);
    *o->ppHtmlOutBuf = buf;
    *o->piHtmlOutLen = static_cast<int32_t>(html.size());
}

const std::string kHead = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n";
const std::string kTail = "</body></html>\n";

A2WHandle DocStart(const unsigned char* pInput, int32_t InputLen, const char*) {
    Doc* d = new Doc();
    if (!afpconv::StartDocument(reinterpret_cast<const void*>(&DocStart), pInput, InputLen, &d->doc, &d->word,
                                &d->arg)) {
        delete d;
        return nullptr;
    }
    return d;
}

int32_t GetPageCount(A2WHandle h) {
    return h != nullptr ? static_cast<int32_t>(static_cast<Doc*>(h)->doc.pages.size()) : 0;
}

int32_t XFormPage(A2WHandle h, A2WCvtOpts* o) {
    Doc* d = static_cast<Doc*>(h);
    if (d == nullptr || o == nullptr) return 1;
    Control(d);
    if (d->word == "empty") return 0;
    // Pages count from 1: with three pages, 1 to 3 pass and become index 0 to 2, while 0 and 4
    // return 1. The lower bound is tested first because a negative number cast to size_t would
    // turn huge.
    if (o->iPageNumber < 1 || static_cast<size_t>(o->iPageNumber) > d->doc.pages.size()) return 1;
    const afpconv::Page& page = d->doc.pages[static_cast<size_t>(o->iPageNumber - 1)];
    const bool withImage = page.image && o->fCreateGIF;
    SetHtml(o, kHead + PageDiv(page, o->iPageNumber, o, withImage) + kTail);
    if (withImage && o->ppImgOutBuf != nullptr && o->piImgOutLen != nullptr) {
        // The shared GIF is const, so the document takes its own copy to hand out as a writable
        // pointer.
        d->image = afpconv::TinyGif();
        *o->ppImgOutBuf = d->image.data();
        *o->piImgOutLen = static_cast<int32_t>(d->image.size());
    }
    return 0;
}

int32_t XFormDoc(A2WHandle h, A2WCvtOpts* o) {
    Doc* d = static_cast<Doc*>(h);
    if (d == nullptr || o == nullptr) return 1;
    Control(d);
    if (d->word == "empty") return 0;
    std::string html = kHead;
    // Passing false keeps img tags out of the whole-document text, whatever fCreateGIF says, as
    // this call hands out no image.
    for (size_t i = 0; i < d->doc.pages.size(); ++i)
        html += PageDiv(d->doc.pages[i], static_cast<int>(i + 1), o, false);
    SetHtml(o, html + kTail);
    return 0;
}

int32_t DocEnd(A2WHandle h, A2WCvtOpts*) {
    delete static_cast<Doc*>(h);
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* A2WGetFuncPtr(const char* pszName) {
    if (pszName == nullptr) return nullptr;
    // This reads the control file anew at each lookup, so a change to it takes effect without
    // reloading the library.
    if (afpconv::Withheld(reinterpret_cast<const void*>(&A2WGetFuncPtr), pszName)) return nullptr;
    if (strcmp(pszName, "A2WDocStart") == 0) return reinterpret_cast<void*>(&DocStart);
    if (strcmp(pszName, "A2WGetPageCount") == 0) return reinterpret_cast<void*>(&GetPageCount);
    if (strcmp(pszName, "A2WXFormPage") == 0) return reinterpret_cast<void*>(&XFormPage);
    if (strcmp(pszName, "A2WXFormDoc") == 0) return reinterpret_cast<void*>(&XFormDoc);
    if (strcmp(pszName, "A2WDocEnd") == 0) return reinterpret_cast<void*>(&DocEnd);
    return nullptr;
}
