// The reading side of the converter stand-ins: structured fields of an AFP buffer, pages, the text
// of each page decoded from its coded font's code page, whether a page holds an image, and the
// control file that tests use to make the converters misbehave.
#ifndef AFPWALK_H
#define AFPWALK_H

#include <stddef.h>

#include <string>
#include <vector>

namespace afpconv {

struct Page {
    std::vector<std::string> lines;  // UTF-8
    bool image = false;
};

struct Document {
    std::vector<Page> pages;
};

// Walks the buffer: resource groups and resources are skipped, each Begin Page starts a page, the
// presentation text inside a page becomes its lines. False when the buffer holds no page.
bool Walk(const unsigned char* data, size_t size, Document* doc);

// The control word and argument of the control file in dir ("" when there is none).
void ReadControl(const std::string& dir, std::string* word, std::string* arg);
// Directory (with a final '/') of the shared object or program that holds addr.
std::string DirOfAddress(const void* addr);
// Text escaped for HTML.
std::string HtmlEscape(const std::string& s);
// A small valid GIF image (1 by 1 pixel).
const std::vector<unsigned char>& TinyGif();
// A PDF with one page per page of doc, its text in lines; rotation in degrees.
std::string BuildPdf(const Document& doc, int rotation);

// The start of a document in a converter library (self: an address inside it): reads the control
// file beside it into word and arg and walks the input into doc. False when the control file says
// "nostart" or the input holds no page.
inline bool StartDocument(const void* self, const unsigned char* input, long len, Document* doc,
                          std::string* word, std::string* arg) {
    ReadControl(DirOfAddress(self), word, arg);
    return *word != "nostart" && input != nullptr && len > 0 && Walk(input, static_cast<size_t>(len), doc);
}

// Whether the control file beside the converter library holding self withholds the function name.
inline bool Withheld(const void* self, const char* name) {
    std::string word, arg;
    ReadControl(DirOfAddress(self), &word, &arg);
    return word == "noentry" && arg == name;
}

}  // namespace afpconv

#endif
