// A parameter text in a buffer of a chosen size, for the parameter text tests.
#ifndef KELPARMS_TESTUTIL_H
#define KELPARMS_TESTUTIL_H

#include <cstring>
#include <string>
#include <vector>

#include "kelparms.h"

namespace kel_test {

class ParmsText {
  public:
    explicit ParmsText(const std::string& text = "", size_t cap = 32700) : buf_(cap, '\0') {
        std::memcpy(buf_.data(), text.data(), text.size() < cap ? text.size() : cap - 1);
    }
    char* b() { return buf_.data(); }
    size_t cap() const { return buf_.size(); }
    std::string str() const { return std::string(buf_.data()); }

  private:
    std::vector<char> buf_;
};

// A heap text returned by a getter, released here; "<none>" for null.
inline std::string Take(char* p) {
    if (p == nullptr) return "<none>";
    std::string s(p);
    free(p);
    return s;
}

}  // namespace kel_test

#endif
