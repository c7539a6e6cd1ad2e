// Private to the local database: its process-wide state (root, directory and table paths, cancel flag,
// polled hook) and the helpers every catalog table, search and store builds on.
//
// Table conventions. A table is a profile file (kelprof.h): [section] and key=value lines, names
// matched case-blind, values read trimmed with one pair of enclosing quotes removed. A record is a
// section named by its id ("12") or by ids joined with '|' ("80001|12", the user or group id first);
// ZabDBP_Section builds these. Numbers are written in decimal. A missing or empty key reads as absent.
//
// Lock discipline, one for the whole tree: every read-modify-write of a profile file of the tree
// (catalog tables, segment profiles, note and named-query lists: counters, id lists, anything read
// and then written back) holds ZabDBP_TableLock on that file across the read and the write. The profile
// writers of the holding thread then take no second lock, and other processes wait, so concurrent CGI
// processes lose no change. The lock file is "<file>.lck" beside the table; a directory scan for tables
// matches names with ZabDBP_IsTableFile, which skips the lock files.
//
// Id lists: one key whose value is ids joined by ',' with no blanks ("3,17,250"); inserts keep them in
// ascending numeric order; at most 32,767 characters (ZABDBP_VALUE_SIZE with its NUL).
//
// Cursors of the Query/QueryNext pairs: one process-wide ZabDBP_Cursor per record family. The query
// resets it, fills it (6 when a 2,048th id would be stored, so a usable list holds 2,047) and hands
// back the first row; QueryNext calls the query again with the family's "next" marker (for the text
// selectors the pointer value ZABDBP_NEXT), which skips the filling and hands back the next row; past
// the last id the result is 11, which ends the request layer's row loop.
#ifndef KELDBP_H
#define KELDBP_H

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelcs.h"
#include "kelcsrec.h"
#include "keldb.h"
#include "kelisam.h"
#include "kelprof.h"

// ---- Sizes ----

constexpr size_t ZABDBP_VALUE_SIZE = 32768;   // one profile value with its NUL (id lists, texts)
constexpr size_t ZABDBP_COUNTER_SIZE = 256;   // buffer a counter value is read into
constexpr size_t ZABDBP_PATH_SIZE = 1024;     // longest table or object path with its NUL
constexpr size_t ZABDBP_ROOT_MAX = 249;       // longest root, its '/' included
constexpr size_t ZABDBP_LOOKUP_ID_MAX = 255;  // longest document lookup id, NUL not counted
constexpr size_t ZABDBP_CURSOR_MAX = 2048;    // a cursor's id table; the 2,048th id fails the fill

// The "next" marker of the text selectors of the Query functions: QueryNext passes it.
#define ZABDBP_NEXT (reinterpret_cast<const char*>(-1))

// ---- Process-wide state (set by ZabDB_Startup / the first ZabDB_Init, cleared by ZabDB_Shutdown) ----

extern std::string defaultPath;   // root of the tree ending in '/'; "" when not started
extern std::string dataDir;       // <root>data/
extern std::string fixedViewDir;  // <root>view/
extern std::string indexDir;      // <root>index/ (segment profiles and segment tables)
extern std::string loadDir;       // <root>load/
extern std::string noteDir;       // <root>note/ (read-only note records)
extern std::string tableDir;      // <root>table/; non-empty means every path below is built
extern std::string viewDir;       // <root>view/ (the same directory as fixedViewDir)

// The 22 catalog tables, <root>table/<name>.tbl.
extern std::string agTbl, ag2folTbl, agfldTbl, agfldalTbl, agpermsTbl, annTbl, appTbl, appusrTbl;
extern std::string folagappTbl, folfldTbl, folfldusTbl, folTbl, folpermsTbl, groupTbl, noteTbl;
extern std::string resTbl, segTbl, snodeTbl, ssTbl, systemTbl, ugidTbl, userTbl;

extern int LocalCancel;                    // 1: the running search or index walk is to stop
extern ZabMsgHandler LocalMessageHandler;  // the server's msg_hndlr during a step, else null

// The database handle of srvr (pri_db), or null.
ZabDBHandle* ZabDBP_Handle(const ZabServer* srvr);
// The volume label of srvr's root, or null when the tree has none (paths then have no volume part).
const char* ZabDBP_VolumeLabel(const ZabServer* srvr);
// Registers a release function that every ZabDB_Shutdown runs before the paths go (repeats ignored).
void ZabDBP_OnShutdown(void (*release)(void));

// ---- Table lock ----

// Holds the profile layer's exclusive lock of one table file for its lifetime; nests per thread. It
// fails (held() false) for an empty path and, like a write, when the file's directory is missing.
//   ZabDBP_TableLock lock(agTbl.c_str()); if (!lock.held()) return ZABCS_FAILED;
class ZabDBP_TableLock {
  public:
    explicit ZabDBP_TableLock(const char* iniFile);
    ~ZabDBP_TableLock();
    ZabDBP_TableLock(const ZabDBP_TableLock&) = delete;
    ZabDBP_TableLock& operator=(const ZabDBP_TableLock&) = delete;
    bool held() const { return held_; }

  private:
    std::string file_;
    bool held_;
};

// True when a directory entry's name is a table: it ends in ".tbl" exactly (a lock file does not).
bool ZabDBP_IsTableFile(const char* name);

// ---- Reads and writes ----

// The value of section/entry of iniFile (def when missing), read through a ZABDBP_VALUE_SIZE buffer.
std::string ZabDBP_GetValue(const char* section, const char* entry, const char* iniFile,
                            const char* def = "");
// The write with read-back: values are quoted unless quoted at both ends already; 0, 6 a refused or
// failed write (CR or LF anywhere, '[' or ']' in section), 14 the value reads back differently.
int CheckWritePrivateProfileString(const char* section, const char* entry, const char* value,
                                   const char* iniFile);
// Creates the missing parent directories of a file path after a create failed with ENOENT (mode
// 0750); the number made, 0 when errno is not ENOENT.
int makeDirs(const char* pathname);

// What an editor of ZabDBP_UpdateValue returns besides a ZabCS code that ends the update unwritten.
constexpr int ZABDBP_EDIT_KEEP = 0;    // nothing to write; the update gives 0
constexpr int ZABDBP_EDIT_WRITE = -1;  // write the edited value with CheckWritePrivateProfileString
// Read-modify-write of one key under the table lock: reads the value (def when missing), lets edit
// change it and writes it back when edit says so. The editor's code, or the write's.
using ZabDBP_Editor = std::function<int(std::string& value)>;
ZabCS ZabDBP_UpdateValue(const char* section, const char* entry, const char* iniFile,
                         const ZabDBP_Editor& edit, const char* def = "");

// Hands out the counter section/entry of iniFile (def when missing) in *value and writes value + 1
// back, under the lock; 6 for an empty, non-decimal or out-of-range (beyond int32) value.
ZabCS ZabDBP_NextCounter(const char* section, const char* entry, const char* iniFile, const char* def,
                         ZabIdLong* value);
// [SYSTEM] <entry> of system.tbl as a counter: 0 or a code; *id set on success only.
ZabCS ZabDBP_GetNextLongId(ZabIdLong* id, const char* entry);

// ---- Sections and id lists ----

// True when text can be part of a section name: no '[', ']', '|', CR or LF.
bool ZabDBP_SectionPartOk(std::string_view text);
// A record's section: the decimal ids joined by '|' ("12", "80001|12", "5|3|0").
template <typename... Ids>
std::string ZabDBP_Section(Ids... ids) {
    std::string s;
    ((s += (s.empty() ? "" : "|"), s += std::to_string(static_cast<long>(ids))), ...);
    return s;
}

// The members of a ',' list in order (an empty value has none).
std::vector<std::string> ZabDBP_SplitList(std::string_view list);
// Parses a decimal id (blanks around it allowed); false for anything else or a value beyond int32.
bool ZabDBP_ParseId(std::string_view text, ZabIdLong* id);
// In-memory id-list insert: before the first member numerically greater; 5 when a member equals the id
// as text (list unchanged), else 0.
int ZabDBP_IdListInsertText(std::string& list, long id);
// In-memory id-list remove of the first member equal to member as text (the separator goes with it);
// true when one was removed.
bool ZabDBP_IdListRemoveText(std::string& list, std::string_view member);
// Locked id-list insert into section/entry of iniFile: 0, 5 already listed, 6, 14.
ZabCS ZabDBP_IdListInsert(const char* section, const char* entry, long id, const char* iniFile);
// Locked id-list remove: 0 (also when not listed: nothing written), 6, 14.
ZabCS ZabDBP_IdListRemove(const char* section, const char* entry, const char* member, const char* iniFile);

// ---- Cursors ----

// The cursor of one record family: at most ZABDBP_CURSOR_MAX - 1 ids (ZabIdLong) or names
// (std::string), and the position of the next row. The family keeps it as a file-scope static.
template <typename T>
struct ZabDBP_Cursor {
    std::vector<T> ids;
    size_t next = 0;

    void Reset() {
        ids.clear();
        next = 0;
    }
    // Stores one more id: 0, or 6 when it would be the 2,048th (not stored).
    ZabCS Add(T id) {
        if (ids.size() + 1 >= ZABDBP_CURSOR_MAX) return ZABCS_FAILED;
        ids.push_back(std::move(id));
        return ZABCS_OKAY;
    }
    // Stores every member of a ',' list: 0, or 6 at the 2,048th or (ids) a member that is no id.
    ZabCS Fill(std::string_view list) {
        for (std::string& m : ZabDBP_SplitList(list)) {
            ZabCS rc;
            if constexpr (std::is_same_v<T, std::string>) {
                rc = Add(std::move(m));
            } else {
                ZabIdLong id;
                if (!ZabDBP_ParseId(m, &id)) return ZABCS_FAILED;
                rc = Add(static_cast<T>(id));
            }
            if (rc != ZABCS_OKAY) return rc;
        }
        return ZABCS_OKAY;
    }
    bool Empty() const { return ids.empty(); }
    // The id at the position, advancing it; null past the last (the family's 11).
    const T* Next() { return next < ids.size() ? &ids[next++] : nullptr; }
};
using ZabDBP_IdCursor = ZabDBP_Cursor<ZabIdLong>;
using ZabDBP_NameCursor = ZabDBP_Cursor<std::string>;

// ---- Documents in index records ----

// Builds a document's lookup id "agid|name|off|len|comp_off|comp_len[|volume]" (no volume part for a
// null or empty volumeId) into docBuf: 0; 6 and docBuf untouched when it is longer than 255
// characters, does not fit bufLen with its NUL, or name or volume hold '[', ']', '|', CR or LF.
int ZabDBP_CreateLookupId(char* docBuf, size_t bufLen, ZabAgid agid, const char* docName, uint32_t docOff,
                          uint32_t docLen, uint32_t compOff, uint32_t compLen, const char* volumeId);

constexpr size_t ZABSADB_DOC_HANDLE_SIZE = 37;  // a document handle in an index record
// A document handle in its 37-byte big-endian index form at buffer: xOp 0 encodes, 1 decodes (extra_info
// becomes null, name[11] is left alone), 2 does nothing; 1, or 0 for another xOp.
int ZabSADB_XDRDocHandle(ZabDocHandle* handle, char* buffer, int xOp);
// A field value in its index form by type letter: B and D 8 bytes, I 4, N 2 (big-endian), S size
// bytes blank-padded and a NUL (decoding copies size bytes into field->str, no NUL); other letters
// move nothing. 1, or 0 for another xOp or an S value without room.
int ZabSADB_XDRField(ZabField* field, char* buffer, int xOp, ZabFieldType type, int size);

// ---- Volume labels ----

// Does drive hold volume of set? (its "volume" file: line 1 begins with set, a later line is the
// number). 0 mounted; else asks through ZabSMS_InformUser: 1 cancelled, 2 cannot ask, 4 look again.
int ZabSMSPri_CheckDrive(ZabServer* srvr, const char* drive, const char* set, const char* volume);
// The insert-volume prompt through local_msg_hndlr: 0 retry, 1 cancel, 2 no handler.
int ZabSMS_InformUser(ZabServer* srvr, const char* drive, const char* set, const char* volume);

#endif  // KELDBP_H
