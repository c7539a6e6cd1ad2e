// Reads a code page's mapping out of ICU's converters, for the table generator and for the tests
// that compare the framework's conversions with ICU's.
#ifndef UCTABICU_H
#define UCTABICU_H

#include <cstdint>
#include <string>

#include "uctabwrite.h"

namespace uctab {

// ICU's name of the converter for code page cp: its "cp<N>" alias when ICU knows one, else the
// first converter with an alias of the form "<letters>-<N>". False when ICU has none.
bool IcuConverterName(uint32_t cp, std::string* name);

// The mapping of ICU's converter `icu_name`, with ICU's fallbacks from Unicode off (reverse
// fallbacks to Unicode are part of ICU's conversion and are kept). False, with the reason in
// *err, when the converter cannot be opened or its byte structure does not fit a table class.
bool IcuExtract(const std::string& icu_name, UcMap* map, std::string* err);

}  // namespace uctab

#endif  // UCTABICU_H
