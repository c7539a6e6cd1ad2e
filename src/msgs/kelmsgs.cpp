// The message table at run time: catalog opening, lazy catalog texts, insert filling.
#include "kelmsgs.h"

#include <nl_types.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kelcfg.h"
#include "kelos.h"

namespace {

constexpr char kNotFound[] = "***MESSAGE NOT FOUND***";
constexpr char kCatalogName[] = "kel.cat";
constexpr char kEnglish[] = "enu";
constexpr int kCatalogSet = 1;
constexpr size_t kPathSize = 4096;

// Process-wide state, guarded by ZabMsgsMutex. A lookup reads its row's text under the lock and hands
// it out after the unlock: a text once set stays until Term or a new language drops it.
char ZabMsgsCatFile[kPathSize];
nl_catd ZabMsgsCatFD = nullptr;  // null: no catalog open
bool ZabMsgsAllocText = false;   // the fetched texts are another language's, freed by Term
bool g_builtInDropped = false;   // another language was chosen: built-in texts are never used again
void* ZabMsgsMutex = nullptr;
std::once_flag g_mutexOnce;
std::once_flag g_implicitInitOnce;

// Texts fetched from the catalog (or the fallback text), heap copies; they take precedence over the
// built-in text, which is not used at all once g_builtInDropped is set.
std::array<char*, ZABMSGS_NUM_ROWS> g_fetched{};

// Heap texts that lost their row when the built-in texts were dropped. Copies handed out earlier may
// still point at them, so they are kept (reachable) for the life of the process.
std::vector<char*>* g_retired = nullptr;

// The mutex exists from the first call on, whether or not a catalog ever opens.
void* TableMutex() {
    std::call_once(g_mutexOnce, [] { ZabMsgsMutex = ZabOS_CreateMutex(); });
    return ZabMsgsMutex;
}

class TableLock {
  public:
    explicit TableLock(void* m) : m_(m) { ZabOS_WaitForMutex(m_); }
    ~TableLock() { ZabOS_ReleaseMutex(m_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

  private:
    void* m_;
};

// The row's current text, or null when it has none yet. Called under the lock.
const char* RowText(unsigned index) {
    if (g_fetched[index] != nullptr) return g_fetched[index];
    return g_builtInDropped ? nullptr : ZabMsgsPInfo[index].text;
}

// Every row loses its text; later lookups ask the catalog. Called under the lock.
void DropTexts() {
    ZabMsgsAllocText = true;
    g_builtInDropped = true;
    for (char*& t : g_fetched) {
        if (t == nullptr) continue;
        try {
            if (g_retired == nullptr) g_retired = new std::vector<char*>;
            g_retired->push_back(t);
        } catch (const std::bad_alloc&) {
            // No room to keep it listed: it stays allocated, unlisted, which is the safe side.
        }
        t = nullptr;
    }
}

// The language part of the catalog path: the first 3 characters of lang (all of it when shorter),
// which must be letters; lower-cased. False for anything else, so that a language can never
// name another directory.
bool LanguageOf(const char* lang, char (&out)[4]) {
    if (lang == nullptr) lang = kEnglish;
    size_t n = 0;
    for (; n < 3 && lang[n] != '\0'; ++n) {
        const char c = lang[n];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        out[n] = c;
    }
    out[n] = '\0';
    if (n == 0) return false;
    ZabOS_strlwr(out);
    return true;
}

// Writes the catalog path for dir and lang into ZabMsgsCatFile; false when it does not fit.
bool BuildCatalogPath(const char* locale_dir, const char* lang) {
    char dir[kPathSize];
    if (locale_dir != nullptr) {
        const size_t len = std::strlen(locale_dir);
        if (len >= sizeof dir - 1) return false;
        std::memcpy(dir, locale_dir, len + 1);
        if (len > 0 && dir[len - 1] != '/') {
            dir[len] = '/';
            dir[len + 1] = '\0';
        }
    } else if (KelYB_GetLocaleDir(dir, sizeof dir) <= 0) {
        return false;
    }
    const int n =
        std::snprintf(ZabMsgsCatFile, sizeof ZabMsgsCatFile, "%s%s%c%s", dir, lang, '/', kCatalogName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof ZabMsgsCatFile) {
        ZabMsgsCatFile[0] = '\0';
        return false;
    }
    return true;
}

// Fills the row's text from the catalog, or with the fallback text. Called under the lock; null only
// when memory is lacking.
const char* FetchText(unsigned index) {
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "Unable to find message number (%d)",
                  static_cast<int>(ZabMsgsPInfo[index].id));
    const char* text = fallback;
    if (ZabMsgsCatFD != nullptr) text = catgets(ZabMsgsCatFD, kCatalogSet, ZabMsgsPInfo[index].id, fallback);
    g_fetched[index] = strdup(text);
    return g_fetched[index];
}

// Output of the insert filler: a bounded buffer or a stream. Counts every byte of the result.
class Sink {
  public:
    Sink(char* buf, size_t len) : buf_(buf), cap_(len) {}
    explicit Sink(FILE* f) : file_(f) {}

    void Put(const char* s, size_t n) {
        if (n == 0) return;
        if (file_ != nullptr) {
            if (std::fwrite(s, 1, n, file_) != n) failed_ = true;
        } else if (cap_ > 0 && used_ < cap_ - 1) {
            const size_t room = cap_ - 1 - used_;
            const size_t k = n < room ? n : room;
            std::memcpy(buf_ + used_, s, k);
            used_ += k;
        }
        total_ += n;
    }
    void Finish() {
        if (file_ == nullptr && cap_ > 0) buf_[used_] = '\0';
    }
    size_t Total() const { return total_; }
    bool Failed() const { return failed_; }

  private:
    char* buf_ = nullptr;
    size_t cap_ = 0;
    size_t used_ = 0;
    FILE* file_ = nullptr;
    size_t total_ = 0;
    bool failed_ = false;
};

// "%n$s" (n 1 to 9) takes the n-th insert, "%%" is one '%', any other '%' is copied as it stands.
void FillInserts(Sink& out, const char* text, const char* const inserts[]) {
    if (text == nullptr) return;
    const char* run = text;  // start of the literal stretch not yet written
    const char* p = text;
    while (*p != '\0') {
        if (p[0] != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            out.Put(run, static_cast<size_t>(p - run) + 1);  // up to and with the first '%'
            p += 2;
            run = p;
        } else if (p[1] >= '1' && p[1] <= '9' && p[2] == '$' && p[3] == 's') {
            out.Put(run, static_cast<size_t>(p - run));
            const char* ins = inserts != nullptr ? inserts[p[1] - '1'] : nullptr;
            if (ins != nullptr) out.Put(ins, std::strlen(ins));
            p += 4;
            run = p;
        } else {
            ++p;
        }
    }
    out.Put(run, static_cast<size_t>(p - run));
}

int ClampLength(size_t n) {
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace

extern "C" {

int ZabMSGS_Init(const char* locale_dir, const char* lang) {
    void* mutex = TableMutex();
    if (mutex == nullptr) return 1;
    TableLock lock(mutex);
    if (ZabMsgsCatFD != nullptr) return 0;

    char language[4];
    if (!LanguageOf(lang, language)) return 1;
    if (!BuildCatalogPath(locale_dir, language)) return 1;
    if (std::strcmp(language, kEnglish) != 0) DropTexts();

    nl_catd cat = catopen(ZabMsgsCatFile, 0);
    if (cat == reinterpret_cast<nl_catd>(-1)) return 1;
    ZabMsgsCatFD = cat;
    return 0;
}

int ZabMSGS_Term(void) {
    void* mutex = TableMutex();
    if (mutex == nullptr) return 0;
    TableLock lock(mutex);
    if (ZabMsgsAllocText) {
        for (char*& t : g_fetched) {
            std::free(t);
            t = nullptr;
        }
        ZabMsgsAllocText = false;
    }
    int rc = 0;
    if (ZabMsgsCatFD != nullptr) {
        rc = catclose(ZabMsgsCatFD);
        ZabMsgsCatFD = nullptr;
    }
    return rc;
}

int ZabMSGS_GetMessage(unsigned int index, ZabMessage* msg) {
    if (index >= ZABMSGS_NUM_ROWS || msg == nullptr) return 1;
    void* mutex = TableMutex();
    if (mutex == nullptr) return 1;
    std::call_once(g_implicitInitOnce, [] { ZabMSGS_Init(nullptr, nullptr); });

    const char* text;
    {
        TableLock lock(mutex);
        text = RowText(index);
        if (text == nullptr) text = FetchText(index);
    }
    *msg = ZabMsgsPInfo[index];
    msg->text = text != nullptr ? text : kNotFound;  // kNotFound only when memory ran out
    return 0;
}

const char* ZabMSGS_GetMessageText(unsigned int index) {
    ZabMessage msg;
    if (ZabMSGS_GetMessage(index, &msg) != 0) return kNotFound;
    return msg.text;
}

int ZabMSGS_GetNumberOfFormatInserts(const char* text) {
    if (text == nullptr) return 0;
    int count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '0' && p[1] <= '9') {
            ++count;
            ++p;
        }
    }
    return count;
}

int ZabMSGS_FormatString(char* buf, size_t buf_len, const char* text, const char* const inserts[]) {
    Sink out(buf, buf == nullptr ? 0 : buf_len);
    FillInserts(out, text, inserts);
    out.Finish();
    return ClampLength(out.Total());
}

int ZabMSGS_VPrintString(FILE* stream, unsigned int index, va_list args) {
    if (stream == nullptr) return -1;
    const char* inserts[ZABMSGS_MAX_INSERTS] = {};
    for (const char*& ins : inserts) {
        ins = va_arg(args, const char*);
        if (ins == nullptr) break;
    }
    ZabMessage msg;
    if (ZabMSGS_GetMessage(index, &msg) != 0) return -1;
    Sink out(stream);
    FillInserts(out, msg.text, inserts);
    if (out.Failed()) return -1;
    return ClampLength(out.Total());
}

int ZabMSGS_PrintString(FILE* stream, unsigned int index, ...) {
    va_list args;
    va_start(args, index);
    const int n = ZabMSGS_VPrintString(stream, index, args);
    va_end(args);
    return n;
}

}  // extern "C"
