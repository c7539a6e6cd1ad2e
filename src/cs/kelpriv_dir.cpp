// Temporary and print directories, and the names of the temporary and print files made in them.
#include "kelpriv.h"

#include "kelos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The value of an environment variable; unset and empty are both absent (null).
const char* EnvValue(const char* name) {
    // The result points into the environment itself, so it must not be freed and holds only until
    // the variable is changed.
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// Entry n (from 1) of a ':' list, empty entries not counted; false when there is none.
bool ListEntry(std::string_view list, int n, std::string_view& entry) {
    // In "/a::/b" entry 2 is "/b", because the empty part fails the first test and never raises
    // seen. An n below 1 matches nothing, and entry is left untouched on false.
    int seen = 0;
    while (true) {
        const size_t colon = list.find(':');
        const std::string_view part = list.substr(0, colon);
        if (!part.empty() && ++seen == n) {
            entry = part;
            return true;
        }
        // This must come before remove_prefix: npos + 1 wraps to 0, so the last part would be
        // scanned again without end.
        if (colon == std::string_view::npos) return false;
        list.remove_prefix(colon + 1);
    }
}

bool HasEntry(std::string_view list) {
    std::string_view unused;
    return ListEntry(list, 1, unused);
}

// Copies text (and a '/' when asked and missing) into dir when the whole fits; else "" and false.
bool CopyDir(std::string_view text, bool slash, char* dir, size_t dir_size) {
    // The empty test guards back(), which needs at least one character. For "/var" with a slash,
    // need is 4 + 1 + 1 = 6, counting the NUL.
    const bool add = slash && (text.empty() || text.back() != '/');
    const size_t need = text.size() + (add ? 1 : 0) + 1;
    if (need > dir_size) {
        if (dir_size > 0) dir[0] = '\0';
        return false;
    }
    std::memcpy(dir, text.data(), text.size());
    if (add) dir[text.size()] = '/';
    dir[need - 1] = '\0';
    return true;
}

}  // namespace

// Sources are tried in order: env_dir, TEMP, TMP, then "/tmp/". Only env_dir is split at ':'; the
// others count as one directory, so numbers above 1 fail for them. Callers must go by the returned
// pointer, since "/tmp/" stays in the buffer when such a number yields null.
char* ZabPRIV_Dir(char* dir, size_t dir_size, int dir_num, const char* env_dir) {
    if (dir == nullptr) return nullptr;
    if (dir_num < 0) {
        if (dir_size > 0) dir[0] = '\0';
        return nullptr;
    }
    // A list that names no directory at all counts as not set.
    const bool from_list = env_dir != nullptr && HasEntry(env_dir);
    const char* value = from_list ? env_dir : EnvValue("TEMP");
    if (value == nullptr) value = EnvValue("TMP");
    if (value == nullptr) {
        if (!CopyDir("/tmp/", false, dir, dir_size)) return nullptr;
        return dir_num <= 1 ? dir : nullptr;
    }
    // Number 0 asks for the whole value as it stands, colons included and with no slash added.
    if (dir_num == 0) return CopyDir(value, false, dir, dir_size) ? dir : nullptr;

    std::string_view entry = value;
    if (from_list) {
        if (!ListEntry(value, dir_num, entry)) {
            if (dir_size > 0) dir[0] = '\0';
            return nullptr;
        }
    } else if (dir_num != 1) {
        if (dir_size > 0) dir[0] = '\0';
        return nullptr;
    }
    // The closing slash lets a file name be appended directly.
    return CopyDir(entry, true, dir, dir_size) ? dir : nullptr;
}

// Only the first non-empty entry of KEL_TMP is used.
char* ZabPRIV_TmpDir(char* dir, size_t dir_size) {
    return ZabPRIV_Dir(dir, dir_size, 1, std::getenv("KEL_TMP"));
}

char* ZabPRIV_PrintDir(char* dir, size_t dir_size, int dir_num) {
    return ZabPRIV_Dir(dir, dir_size, dir_num, std::getenv("KEL_PRINT_PATH"));
}

// Builds a name without creating the file. The directory goes into file first and the rest is
// appended in place, as in "/tmp/KEL.1234.5678.x" for extra1 "x". The same thread gets the same
// name again unless the directory or an extra differs.
char* ZabPRIV_CreateFileName(char* file, size_t file_size, int print, int dir_num, const char* extra1,
                             const char* extra2) {
    if (file == nullptr || file_size == 0) return nullptr;
    const char* dir =
        print != 0 ? ZabPRIV_PrintDir(file, file_size, dir_num) : ZabPRIV_TmpDir(file, file_size);
    if (dir == nullptr) {
        file[0] = '\0';
        return nullptr;
    }
    const size_t used = std::strlen(file);
    const int n = std::snprintf(file + used, file_size - used, "KEL.%lu.%lld%s%s%s%s",
                                static_cast<unsigned long>(ZabOS_GetProcessID()),
                                static_cast<long long>(ZabOS_GetThreadID()), extra1 != nullptr ? "." : "",
                                extra1 != nullptr ? extra1 : "", extra2 != nullptr ? "." : "",
                                extra2 != nullptr ? extra2 : "");
    // snprintf returns the length it wanted, so a value equal to the remaining room already means
    // the name was cut. A shortened name could match another file, so it is discarded.
    if (n < 0 || static_cast<size_t>(n) >= file_size - used) {
        file[0] = '\0';
        return nullptr;
    }
    return file;
}

// The directory number 1 has no effect here, as print is 0 and ZabPRIV_TmpDir takes no number.
char* ZabPRIV_CreateTmpFileName(char* file, size_t file_size, const char* extra1, const char* extra2) {
    return ZabPRIV_CreateFileName(file, file_size, 0, 1, extra1, extra2);
}

char* ZabPRIV_CreatePrintFileName(char* file, size_t file_size, int dir_num, const char* extra1,
                                  const char* extra2) {
    return ZabPRIV_CreateFileName(file, file_size, 1, dir_num, extra1, extra2);
}
