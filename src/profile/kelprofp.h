// Private to the profile files and buffers and their tests: the text scanner shared by the buffer
// and the file forms.
#ifndef KELPROFP_H
#define KELPROFP_H

#include <stddef.h>

#include <string>
#include <string_view>

// Copies the value of entry in section of text into buffer, as the profile readers do (preset,
// lookup, trim and quote removal); returns the length left in buffer.
int ZabPROFP_Lookup(const char* section, const char* entry, const char* def_value, char* buffer,
                    size_t buf_len, std::string_view text);

// One edit of a profile text: erase `erase` bytes at `pos` and put `insert` there.
struct ZabPROFP_Splice {
    size_t pos = 0;
    size_t erase = 0;
    std::string insert;
};

// Works out the edit the writers make for section/entry/value (see kelprof.h). 0 with *splice
// filled (an empty splice when nothing changes); 1 when the key to delete is missing or memory ran
// out. The text itself is not touched.
int ZabPROFP_PlanEdit(std::string_view text, const char* section, const char* entry, const char* value,
                      ZabPROFP_Splice* splice);

// Whether the readers could find a set of entry=value in section again: 0 when they could, 1 when
// the write must be refused (CR or LF in any of the three, ']' in the section, '=' in the key or a
// key that begins with '[' or ';', a header or entry line longer than the readers look at).
int ZabPROFP_CheckSet(const char* section, const char* entry, const char* value);

// Applies PlanEdit to a std::string; 0 done, 1 as PlanEdit (the text is then unchanged).
int ZabPROFP_EditText(std::string& text, const char* section, const char* entry, const char* value);

#endif
