// Checked writes, reads, number forms and numeric id lists of the application-group and folder
// catalog tables.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <map>
#include <set>
#include <unordered_map>

#include "keldbcat_agp.h"

namespace keldbcat {

namespace {

// One table as the profile reader sees it: a C text (up to a NUL) of lines, a line that begins with
// '[' starting a section, the name of a header the text between its '[' and first ']' (both within
// the part of a line the reader looks at), the first header of a name (case-blind) being the one
// that counts. Each section is kept as its own text, header line first, so that a lookup in it with
// the profile reader gives what a lookup in the whole file gives.
using SectionTexts = std::unordered_map<std::string, std::string>;

// Folds only a to z, independent of the locale, and leaves other bytes alone. SplitTable stores
// names in this form and Read looks them up in it, so both must use the same folding.
std::string FoldName(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

SectionTexts SplitTable(std::string_view text) {
    // Each section is later passed on as a C string, which would end at a NUL anyway.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    SectionTexts out;
    constexpr size_t kView = ZABPROF_LINE_SIZE - 1;
    size_t start = std::string_view::npos;  // the running section's header line
    std::string name;
    bool named = false;
    // Stores the text from the running header up to end. Headers without a readable name, and
    // repeats of a name, are dropped: after [abc], a later [ABC] adds nothing.
    auto close = [&](size_t end) {
        if (start != std::string_view::npos && named && out.find(name) == out.end())
            out.emplace(name, std::string(text.substr(start, end - start)));
    };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        // The end lies past the line feed, so a section's lines are taken over unchanged; a last
        // line without one ends at the text's end.
        size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        if (text[pos] == '[') {
            // Must come before start and name change, as it stores the section those still
            // describe.
            close(pos);
            start = pos;
            std::string_view view = text.substr(pos, std::min(end - pos, kView));
            size_t bracket = view.find(']', 1);
            // A '[' line without a ']' in view still ends the section before it, but its own lines
            // belong to no section that can be looked up.
            named = bracket != std::string_view::npos;
            if (named) name = FoldName(view.substr(1, bracket - 1));
        }
        pos = end;
    }
    // The last section has no header after it to close it. Lines before the first header are never
    // stored.
    close(text.size());
    return out;
}

// The section texts of the tables read in the running ReadScope, by path.
struct TextCache {
    // Counts nested scopes. Tables are kept only while it is above 0.
    int depth = 0;
    std::map<std::string, SectionTexts> files;
} textCache;

// Every write helper here calls this before it writes, so the next Read loads the table afresh. It
// destroys the section texts, so a reference from TableSections must not be held across a write.
void Forget(const char* iniFile) {
    if (textCache.depth > 0 && iniFile != nullptr) textCache.files.erase(iniFile);
}

// The sections of a table (none when it is missing or unreadable, as the reader takes it).
const SectionTexts& TableSections(const char* iniFile) {
    // A table found missing is cached too, as an empty set, until it is forgotten or the outermost
    // scope ends.
    auto it = textCache.files.find(iniFile);
    if (it != textCache.files.end()) return it->second;
    std::string text;
    int fd = open(iniFile, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A failed read discards what came before it: half a table would look like one
                // whose later sections do not exist.
                text.clear();
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }
    return textCache.files.emplace(iniFile, SplitTable(text)).first->second;
}

}  // namespace

ReadScope::ReadScope() {
    ++textCache.depth;
}

ReadScope::~ReadScope() {
    // Only the outermost scope drops the texts, so a function with its own scope does not empty
    // its caller's cache.
    if (--textCache.depth == 0) textCache.files.clear();
}

bool EnsureTable(const char* iniFile) {
    if (iniFile == nullptr || *iniFile == '\0') return false;
    struct stat st;
    if (stat(iniFile, &st) == 0) return true;
    // Only a missing file leads to creation; any other error, such as a denied path, fails the
    // call.
    if (errno != ENOENT) return false;
    int fd = open(iniFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL never touches an existing file. If another process created the table after the stat,
    // that is as good as creating it here.
    if (fd < 0) return errno == EEXIST;
    close(fd);
    return true;
}

// Passes on the status of the checking writer as it is, whereas Plain reduces the outcome to okay
// or failed.
ZabCS Confirmed(const std::string& section, const char* entry, const std::string& value,
                const char* iniFile) {
    if (!EnsureTable(iniFile)) return ZABCS_FAILED;
    Forget(iniFile);
    return static_cast<ZabCS>(CheckWritePrivateProfileString(section.c_str(), entry, value.c_str(), iniFile));
}

// The text is framed in double quotes, so an empty one is passed on as a pair of quotes and not as
// an empty value. Quotes inside the text are not changed.
ZabCS ConfirmedText(const std::string& section, const char* entry, std::string_view text,
                    const char* iniFile) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return Confirmed(section, entry, quoted, iniFile);
}

ZabCS Plain(const std::string& section, const char* entry, const std::string& value, const char* iniFile) {
    if (!EnsureTable(iniFile)) return ZABCS_FAILED;
    Forget(iniFile);
    return ZabPROF_WritePrivateProfileString(section.c_str(), entry, value.c_str(), iniFile) == 0
               ? ZABCS_OKAY
               : ZABCS_FAILED;
}

ZabCS PlainText(const std::string& section, const char* entry, std::string_view text, const char* iniFile) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return Plain(section, entry, quoted, iniFile);
}

ZabCS DeleteSection(const std::string& section, const char* iniFile) {
    if (iniFile == nullptr || *iniFile == '\0') return ZABCS_FAILED;
    struct stat st;
    // A missing table has no such section, so the deletion counts as done and no file is created
    // for it.
    if (stat(iniFile, &st) != 0) return errno == ENOENT ? ZABCS_OKAY : ZABCS_FAILED;
    Forget(iniFile);
    // A null entry asks the profile writer to remove the whole section, not a single key.
    return ZabPROF_WritePrivateProfileString(section.c_str(), nullptr, nullptr, iniFile) == 0 ? ZABCS_OKAY
                                                                                              : ZABCS_FAILED;
}

// Returns false for a missing key and for an empty value alike; callers can't tell them apart.
// Outside a ReadScope each call goes to the file, inside one to the cached section text.
bool Read(const std::string& section, const char* entry, const char* iniFile, std::string* value) {
    if (textCache.depth == 0 || iniFile == nullptr) {
        *value = ZabDBP_GetValue(section.c_str(), entry, iniFile, "");
        return !value->empty();
    }
    const SectionTexts& sections = TableSections(iniFile);
    auto it = sections.find(FoldName(section));
    // Cleared before the lookup, so a missing section does not leave the caller with the value of
    // an earlier read.
    value->clear();
    if (it == sections.end()) return false;
    // A value is a piece of its section's text, so a buffer of that size holds any of them whole.
    std::vector<char> buf(std::min(it->second.size() + 1, ZABDBP_VALUE_SIZE));
    // The cached text still begins with its header line, so the reader finds the section by name
    // as it would in the file.
    int n = ZabPROF_BufferGetPrivateProfileString(section.c_str(), entry, "", buf.data(), buf.size(),
                                                  it->second.c_str());
    value->assign(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
    return !value->empty();
}

std::string ReadOr(const std::string& section, const char* entry, const char* iniFile, const char* def) {
    std::string v;
    return Read(section, entry, iniFile, &v) ? v : std::string(def);
}

// Accepts one decimal number framed by blanks or tabs: " 42 " gives 42, while "42x", an empty text
// and a number beyond long long are refused. On refusal value is left unchanged.
bool ParseNumber(std::string_view text, long long* value) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    if (b == e) return false;
    // Copied because strtoll needs a NUL at the end, while the view may be a member in the middle
    // of a list.
    std::string s(text.substr(b, e - b));
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
    *value = v;
    return true;
}

bool ReadNumber(const std::string& section, const char* entry, const char* iniFile, long long* value) {
    std::string v;
    return Read(section, entry, iniFile, &v) && ParseNumber(v, value);
}

// The default stands in for a malformed number as well as for a missing one.
long long ReadNumberOr(const std::string& section, const char* entry, const char* iniFile, long long def) {
    long long v;
    return ReadNumber(section, entry, iniFile, &v) ? v : def;
}

void CopyField(char* field, size_t size, std::string_view text) {
    if (size == 0) return;
    // One byte is kept for the NUL: a field of 9 bytes takes the first 8 of a 10-byte text. Longer
    // text is cut without notice, so a caller that minds must check the length itself.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Keeps empty members, since alias values are matched by position: "a,,b," gives "a", "", "b" and
// "". An empty list gives no members at all.
std::vector<std::string> SplitAll(std::string_view list) {
    std::vector<std::string> out;
    if (list.empty()) return out;
    size_t pos = 0;
    for (;;) {
        size_t end = list.find(',', pos);
        if (end == std::string_view::npos) {
            out.emplace_back(list.substr(pos));
            return out;
        }
        out.emplace_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
}

std::vector<ZabIdLong> ListIds(std::string_view list) {
    std::vector<ZabIdLong> ids;
    std::set<ZabIdLong> seen;
    for (const std::string& m : SplitAll(list)) {
        ZabIdLong id;
        // Members that are no id are skipped, and a repeated id keeps only its first place:
        // "7,5,7" gives 7, 5.
        if (ZabDBP_ParseId(m, &id) && seen.insert(id).second) ids.push_back(id);
    }
    return ids;
}

namespace {

// Walks the members of list: f(begin, end, value, isNumber) per member; stops when f returns true.
template <typename F>
void EachMember(const std::string& list, F f) {
    size_t pos = 0;
    // The test is <= so that the empty member after a trailing comma is visited too: in "1," the
    // second one begins at 2, the length of the list.
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        long long v = 0;
        bool num = ParseNumber(std::string_view(list).substr(pos, end - pos), &v);
        if (f(pos, end, v, num)) return;
        pos = end + 1;
    }
}

bool Listed(const std::string& list, long long id) {
    bool found = false;
    EachMember(list, [&](size_t, size_t, long long v, bool num) { return found = num && v == id; });
    return found;
}

}  // namespace

// Inserts before the first number greater than id, so a sorted list stays sorted: 5 into "3,9"
// gives "3,5,9". An unsorted list is not reordered: 5 into "9,3" gives "5,9,3". An id already
// present leaves the list as it was.
int ListInsert(std::string& list, long long id) {
    std::string text = std::to_string(id);
    if (list.empty()) {
        list = text;
        return ZABCS_OKAY;
    }
    if (Listed(list, id)) return ZABCS_EXISTS;
    size_t at = std::string::npos;
    EachMember(list, [&](size_t b, size_t, long long v, bool num) {
        // Members that are not numbers are passed over and keep their place.
        if (num && v > id) at = b;
        return at != std::string::npos;
    });
    // No larger number was found, so the id goes to the end.
    if (at == std::string::npos) {
        list += ',';
        list += text;
    } else {
        list.insert(at, text + ",");
    }
    return ZABCS_OKAY;
}

bool ListRemove(std::string& list, long long id) {
    std::vector<std::string> kept;
    bool removed = false;
    for (std::string& m : SplitAll(list)) {
        long long v;
        // Compared as numbers, so "07" is removed for id 7. Every occurrence goes; the other
        // members keep their text and order.
        if (ParseNumber(m, &v) && v == id) {
            removed = true;
        } else {
            kept.push_back(std::move(m));
        }
    }
    if (!removed) return false;
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += ',';
        out += kept[i];
    }
    list = std::move(out);
    return true;
}

// Unlike ListInsert it keeps the order of arrival: 5 added to "9,3" gives "9,3,5".
int ListAppend(std::string& list, long long id) {
    if (list.empty()) {
        list = std::to_string(id);
        return ZABCS_OKAY;
    }
    if (Listed(list, id)) return ZABCS_EXISTS;
    list += ',';
    list += std::to_string(id);
    return ZABCS_OKAY;
}

namespace {

// The edit runs inside ZabDBP_UpdateValue on the current value, not on cached text. Its return
// code says whether the changed text is to be written.
ZabCS EditList(const std::string& section, const char* entry, const char* iniFile,
               const std::function<int(std::string&)>& edit) {
    if (!EnsureTable(iniFile)) return ZABCS_FAILED;
    Forget(iniFile);
    return ZabDBP_UpdateValue(section.c_str(), entry, iniFile, edit);
}

}  // namespace

ZabCS ListInsertKey(const std::string& section, const char* entry, long long id, const char* iniFile) {
    return EditList(section, entry, iniFile, [id](std::string& v) {
        // Success becomes the write code; any other result, such as ZABCS_EXISTS, is handed back
        // unchanged as the reason not to write.
        int rc = ListInsert(v, id);
        return rc == ZABCS_OKAY ? ZABDBP_EDIT_WRITE : rc;
    });
}

ZabCS ListAppendKey(const std::string& section, const char* entry, long long id, const char* iniFile) {
    return EditList(section, entry, iniFile, [id](std::string& v) {
        int rc = ListAppend(v, id);
        return rc == ZABCS_OKAY ? ZABDBP_EDIT_WRITE : rc;
    });
}

ZabCS ListRemoveKey(const std::string& section, const char* entry, long long id, const char* iniFile,
                    bool* removed) {
    bool was = false;
    ZabCS rc = EditList(section, entry, iniFile, [id, &was](std::string& v) {
        was = ListRemove(v, id);
        // An id that is not in the list asks for no write. The caller learns of it through
        // removed, not through an error.
        return was ? ZABDBP_EDIT_WRITE : ZABDBP_EDIT_KEEP;
    });
    // Also false when the table could not be prepared and the edit never ran.
    if (removed != nullptr) *removed = was;
    return rc;
}

// Adds to what the cursor already holds, so a caller starting a new enumeration must reset it
// first. After a failed Add the earlier ids remain.
ZabCS FillCursor(ZabDBP_IdCursor& cursor, std::string_view list) {
    for (ZabIdLong id : ListIds(list)) {
        ZabCS rc = cursor.Add(id);
        if (rc != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

std::vector<ZabIdLong> IdsOfText(const char* ugidWS) {
    if (ugidWS == nullptr) return {};
    std::string_view t(ugidWS);
    // The ids between the first digit and the last one, whatever blanks frame the list.
    const size_t first = t.find_first_of("0123456789");
    if (first == std::string_view::npos) return {};
    const size_t last = t.find_last_of("0123456789");
    std::vector<ZabIdLong> out;
    // For " IN ( 5,7 ) " the piece split here is "5,7". Unlike ListIds this keeps repeated ids.
    for (const std::string& m : SplitAll(t.substr(first, last + 1 - first))) {
        ZabIdLong id;
        if (ZabDBP_ParseId(m, &id)) out.push_back(id);
    }
    return out;
}

// Adds either every id listed in IDS for the object or, with firstOnly, just the first candidate
// that has a permission record. Finding none is still okay, so the caller has to look at the
// cursor.
ZabCS PrimePermCursor(ZabDBP_IdCursor& cursor, ZabIdLong obj, const char* ugidWS, ZabId ugid, bool firstOnly,
                      const char* table, const char* permsKey) {
    if (!firstOnly) {
        std::string ids;
        return Read(Num(obj), "IDS", table, &ids) ? FillCursor(cursor, ids) : ZABCS_OKAY;
    }
    std::vector<ZabIdLong> candidates = IdsOfText(ugidWS);
    // The single id comes last, so it counts only when none of the ids in the text has a record.
    candidates.push_back(ugid);
    for (ZabIdLong c : candidates) {
        // A missing or unreadable entry reads as -1. The 16-bit cast makes a stored 65535 equal to
        // -1 as well, so it too counts as no permission.
        if (static_cast<int16_t>(ReadNumberOr(PermRecord(c, obj), permsKey, table, -1)) != -1) {
            cursor.Add(c);
            break;
        }
    }
    return ZABCS_OKAY;
}

}  // namespace keldbcat
