// Stand-in of the AFP-to-PDF library: one PDF page per page of the document.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "afpconv.h"
#include "afpwalk.h"

namespace {

// Offers three PDF functions by name through one lookup. The start call parses the input into a
// heap object, the transform renders that object to a PDF string stored inside it, and the end
// call deletes the object. The handle is that object's address, so a start must come first, and
// the end call makes both the handle and the PDF buffer invalid.
struct Doc {
    afpconv::Document doc;
    std::string word, arg;
    std::string pdf;  // the PDF handed out; ours until the end of the document
};

A2PHandle DocStart(const unsigned char* pInput, int32_t InputLen, const char*) {
    Doc* d = new Doc();
    if (!afpconv::StartDocument(reinterpret_cast<const void*>(&DocStart), pInput, InputLen, &d->doc, &d->word,
                                &d->arg)) {
        delete d;
        return nullptr;
    }
    return d;
}

int32_t XFormDoc(A2PHandle h, A2PCvtOpts* o) {
    Doc* d = static_cast<Doc*>(h);
    if (d == nullptr || o == nullptr) return 1;
    if (d->word == "sleep") sleep(static_cast<unsigned>(atoi(d->arg.c_str())));
    // Reports success but leaves the caller's buffer pointer and length as they were.
    if (d->word == "empty") return 0;
    d->pdf = afpconv::BuildPdf(d->doc, o->iRotation);
    // The caller gets a pointer into d->pdf, not a copy, so it must not free it; another transform
    // on the same handle replaces it.
    if (o->ppPdfOutBuf != nullptr && o->piPdfOutLen != nullptr) {
        *o->ppPdfOutBuf = reinterpret_cast<unsigned char*>(d->pdf.data());
        *o->piPdfOutLen = static_cast<int32_t>(d->pdf.size());
    }
    return 0;
}

int32_t DocEnd(A2PHandle h, A2PCvtOpts*) {
    delete static_cast<Doc*>(h);
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* A2PGetFuncPtr(const char* pszName) {
    if (pszName == nullptr) return nullptr;
    if (afpconv::Withheld(reinterpret_cast<const void*>(&A2PGetFuncPtr), pszName)) return nullptr;
    if (strcmp(pszName, "A2PDocStart") == 0) return reinterpret_cast<void*>(&DocStart);
    if (strcmp(pszName, "A2PXFormDoc") == 0) return reinterpret_cast<void*>(&XFormDoc);
    if (strcmp(pszName, "A2PDocEnd") == 0) return reinterpret_cast<void*>(&DocEnd);
    return nullptr;
}
