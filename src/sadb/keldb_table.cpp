// Table helpers of the local database: the table lock holder, reads, the write with read-back,
// directory creation, locked read-modify-write of one key, counters, sections and id lists.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "keldbp.h"
#include "kelprof.h"

namespace {

// Either character counts on its own, so a lone carriage return is refused as well as a newline.
bool HasLineEnd(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// ---- Table lock ----

ZabDBP_TableLock::ZabDBP_TableLock(const char* iniFile)
    : file_(iniFile != nullptr ? iniFile : ""),
      held_(!file_.empty() && ZabPROF_LockFile(file_.c_str()) == 0) {}

// Unlocks only what the constructor locked. An empty name or a failed ZabPROF_LockFile leaves
// held_ false, so users have to ask held() before they touch the table.
ZabDBP_TableLock::~ZabDBP_TableLock() {
    if (held_) ZabPROF_UnlockFile(file_.c_str());
}

bool ZabDBP_IsTableFile(const char* name) {
    if (name == nullptr) return false;
    size_t n = std::strlen(name);
    // The length test keeps the pointer inside the string and asks for at least one character
    // before the extension: "a.tbl" passes, ".tbl" alone does not.
    return n > 4 && std::strcmp(name + n - 4, ".tbl") == 0;
}

// ---- Reads and writes ----

std::string ZabDBP_GetValue(const char* section, const char* entry, const char* iniFile, const char* def) {
    std::vector<char> buf(ZABDBP_VALUE_SIZE);
    int n = ZabPROF_GetPrivateProfileString(section, entry, def, buf.data(), buf.size(), iniFile);
    // A negative count turns into an empty string, the same as an empty value, so callers get no
    // separate sign of a failed read.
    return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// Writes one key and reports ZABCS_OKAY for a non-empty value only after reading it back. No table
// lock is taken here: a caller that derives the value from an earlier read must hold
// ZabDBP_TableLock around both steps, as ZabDBP_UpdateValue does.
int CheckWritePrivateProfileString(const char* section, const char* entry, const char* value,
                                   const char* iniFile) {
    try {
        if (section == nullptr || iniFile == nullptr || *iniFile == '\0') return ZABCS_FAILED;
        // A line end would split the line, and a bracket would end or hide the header: the readers
        // would not find the key again, so such a write is refused before anything is written.
        std::string_view sec(section);
        if (HasLineEnd(sec) || sec.find_first_of("[]") != std::string_view::npos) return ZABCS_FAILED;
        if (entry != nullptr && HasLineEnd(entry)) return ZABCS_FAILED;
        if (value != nullptr && HasLineEnd(value)) return ZABCS_FAILED;

        size_t len = value != nullptr ? std::strlen(value) : 0;
        // A value the caller quoted at both ends goes as it is; any other non-empty value is quoted
        // here, so the reader's removal of one quote pair gives the value back unchanged.
        bool callerQuoted = len >= 2 && value[0] == '"' && value[len - 1] == '"';
        bool quoteHere = len > 0 && !callerQuoted;
        std::string text;
        if (quoteHere) text = "\"" + std::string(value, len) + "\"";
        const char* written = quoteHere ? text.c_str() : value;
        if (ZabPROF_WritePrivateProfileString(section, entry, written, iniFile) != 0) return ZABCS_FAILED;
        // A null or empty value, or a null entry, leaves no text to compare, so the writer's own
        // result decides.
        if (len == 0 || entry == nullptr) return ZABCS_OKAY;

        std::string back = ZabDBP_GetValue(section, entry, iniFile, "");
        // The reader strips one quote pair. The value abc is written as "abc" and expected back as
        // abc; a value that arrived as "abc" with its quotes is also expected back as abc.
        std::string_view expect =
            quoteHere ? std::string_view(value, len) : std::string_view(value + 1, len - 2);
        return back == expect ? ZABCS_OKAY : ZABCS_READ_ONLY;
    } catch (const std::bad_alloc&) {
        return ZABCS_FAILED;
    }
}

// Creates the missing parent directories of pathname and returns how many it made. It relies on
// the errno of the caller's failed call, so nothing that may change errno can stand between that
// call and this one. The last component is not created, because only components followed by a
// slash are.
int makeDirs(const char* pathname) {
    if (errno != ENOENT || pathname == nullptr) return 0;
    std::string path;
    try {
        path = pathname;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    int made = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        // A leading slash and the second of two slashes end no component. For "/a//b/f" the loop
        // makes "/a" at index 2, skips index 3 and makes "/a//b" at index 5.
        if (path[i] != '/' || path[i - 1] == '/') continue;
        size_t start = path.rfind('/', i - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (i - start == 1 && path[start] == '.') continue;  // a "." component names no new directory
        // The NUL cuts the path in place for mkdir and is turned back into a slash before the walk
        // goes on.
        path[i] = '\0';
        int rc = mkdir(path.c_str(), 0750);
        int err = errno;
        path[i] = '/';
        // A prefix that exists or may not be written does not end the walk, since a deeper
        // directory may still be creatable. Other errors, such as a full disk, stop it.
        if (rc == 0) {
            ++made;
        } else if (err != EEXIST && err != EACCES && err != ENOENT) {
            break;
        }
    }
    return made;
}

// Reads a key, lets edit change the text and writes it back, all under one lock. ZABDBP_EDIT_WRITE
// stores the text, ZABDBP_EDIT_KEEP succeeds without a write, and any other code from edit goes to
// the caller as the result with the table unchanged.
ZabCS ZabDBP_UpdateValue(const char* section, const char* entry, const char* iniFile,
                         const ZabDBP_Editor& edit, const char* def) {
    try {
        ZabDBP_TableLock lock(iniFile);
        if (!lock.held()) return ZABCS_FAILED;
        std::string value = ZabDBP_GetValue(section, entry, iniFile, def);
        int rc = edit(value);
        if (rc == ZABDBP_EDIT_KEEP) return ZABCS_OKAY;
        if (rc != ZABDBP_EDIT_WRITE) return static_cast<ZabCS>(rc);
        return static_cast<ZabCS>(CheckWritePrivateProfileString(section, entry, value.c_str(), iniFile));
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

// Hands out the stored number and stores its successor: "7" gives 7 and leaves "8", while a
// missing key with def "1" gives 1 and leaves "2". *value is set only after the write succeeded,
// so a failed call leaves it as it was.
ZabCS ZabDBP_NextCounter(const char* section, const char* entry, const char* iniFile, const char* def,
                         ZabIdLong* value) {
    if (value == nullptr) return ZABCS_FAILED;
    ZabIdLong current = 0;
    ZabCS rc = ZabDBP_UpdateValue(
        section, entry, iniFile,
        [&current](std::string& v) {
            // A counter at the top of its range cannot be advanced without handing out an id twice.
            if (!ZabDBP_ParseId(v, &current) || current == INT32_MAX) return static_cast<int>(ZABCS_FAILED);
            v = std::to_string(static_cast<long>(current) + 1);
            return ZABDBP_EDIT_WRITE;
        },
        def);
    if (rc == ZABCS_OKAY) *value = current;
    return rc;
}

ZabCS ZabDBP_GetNextLongId(ZabIdLong* id, const char* entry) {
    // The empty default does not parse as a number, so a missing key in [SYSTEM] is a failure and
    // does not start a new sequence.
    return ZabDBP_NextCounter("SYSTEM", entry, systemTbl.c_str(), "", id);
}

// ---- Sections and id lists ----

bool ZabDBP_SectionPartOk(std::string_view text) {
    return text.find_first_of("[]|\r\n") == std::string_view::npos;
}

// Splits at commas and drops empty members: ",3,,5" gives "3" and "5", and an empty list gives no
// members. Blanks are kept as part of a member.
std::vector<std::string> ZabDBP_SplitList(std::string_view list) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string_view::npos) end = list.size();
        if (end > pos) out.emplace_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// Accepts a decimal number with blanks around it and nothing else: " 42 " gives 42, while "42x"
// and an empty text are refused. *id keeps its value on refusal.
bool ZabDBP_ParseId(std::string_view text, ZabIdLong* id) {
    std::string s(text);
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return false;
    char* end = nullptr;
    // strtoll returns a limit value on overflow and tells it from a real one only through errno,
    // which therefore has to be cleared first.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    if (id != nullptr) *id = static_cast<ZabIdLong>(v);
    return true;
}

// Puts id in front of the first larger member, which keeps an ascending list ascending: 5 goes
// into "3,9" as "3,5,9", and 12 goes to its end. Duplicates are found by text, so the list stays
// unchanged with ZABCS_EXISTS.
int ZabDBP_IdListInsertText(std::string& list, long id) {
    std::string text = std::to_string(id);
    for (const std::string& m : ZabDBP_SplitList(list))
        if (m == text) return ZABCS_EXISTS;
    if (list.empty()) {
        list = text;
        return ZABCS_OKAY;
    }
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        if (std::strtol(list.substr(pos, end - pos).c_str(), nullptr, 10) > id) {
            list.insert(pos, text + ",");
            return ZABCS_OKAY;
        }
        pos = end + 1;
    }
    list += "," + text;
    return ZABCS_OKAY;
}

bool ZabDBP_IdListRemoveText(std::string& list, std::string_view member) {
    if (list.empty() || member.empty()) return false;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        // Whole members are compared, so removing "1" from "1,12" leaves "12". The match is by
        // text and ends the search at the first hit.
        if (std::string_view(list).substr(pos, end - pos) == member) {
            if (end < list.size()) {
                list.erase(pos, end - pos + 1);  // the member and the separator behind it
            } else if (pos > 0) {
                list.erase(pos - 1);  // a last member takes the separator in front of it
            } else {
                list.clear();
            }
            return true;
        }
        pos = end + 1;
    }
    return false;
}

ZabCS ZabDBP_IdListInsert(const char* section, const char* entry, long id, const char* iniFile) {
    return ZabDBP_UpdateValue(section, entry, iniFile, [id](std::string& v) {
        int rc = ZabDBP_IdListInsertText(v, id);
        // ZABCS_EXISTS is passed on as the editor's code, so a duplicate reaches the caller as
        // that result and nothing is written.
        return rc == ZABCS_OKAY ? ZABDBP_EDIT_WRITE : rc;
    });
}

ZabCS ZabDBP_IdListRemove(const char* section, const char* entry, const char* member, const char* iniFile) {
    if (member == nullptr) return ZABCS_FAILED;
    return ZabDBP_UpdateValue(section, entry, iniFile, [member](std::string& v) {
        // An absent member means keep, so removing it again succeeds without touching the file.
        return ZabDBP_IdListRemoveText(v, member) ? ZABDBP_EDIT_WRITE : ZABDBP_EDIT_KEEP;
    });
}
