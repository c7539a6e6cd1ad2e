// Private to the application-group and folder catalog: the checked writes, numeric id lists and
// number forms their tables share.
//
// Writes. A "confirmed" write goes through CheckWritePrivateProfileString (read back, 14 on a
// difference); a "plain" write is a single profile write whose result is still checked (6 on
// failure). Text values are written in double quotes so that the reader's trimming and quote removal
// give them back unchanged. A table file that does not exist yet is made with mode 0600 first: the
// profile writers keep the mode of the file they replace.
//
// Id lists compare their members as numbers ("012" and "12" are one id) and never take a second copy
// of an id; a removal drops every member equal to the id.
#ifndef KELDBCAT_AGP_H
#define KELDBCAT_AGP_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "keldbp.h"

namespace keldbcat {

// Makes iniFile (mode 0600) when it does not exist; false when it cannot be made.
bool EnsureTable(const char* iniFile);

// The confirmed write (0, 6, 14).
ZabCS Confirmed(const std::string& section, const char* entry, const std::string& value, const char* iniFile);
// The confirmed write of a text, in double quotes of its own, so that a text that begins and ends
// with a quote keeps them.
ZabCS ConfirmedText(const std::string& section, const char* entry, std::string_view text,
                    const char* iniFile);
// The plain write of a number or a raw value (0 or 6).
ZabCS Plain(const std::string& section, const char* entry, const std::string& value, const char* iniFile);
// The plain write of a text, in double quotes (written "" when empty).
ZabCS PlainText(const std::string& section, const char* entry, std::string_view text, const char* iniFile);
// Deletes a whole section (0 or 6; 0 also when it is not there).
ZabCS DeleteSection(const std::string& section, const char* iniFile);

// While a ReadScope lives, the reads below take each table file's text once and look values up in
// that copy, with the profile reader's own rules; a write through this file drops the copy of the
// table it writes. A scope spans one catalog call, so the call sees one state of each table.
class ReadScope {
  public:
    ReadScope();
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
};

// An id as the tables write it.
inline std::string Num(long long v) {
    return std::to_string(v);
}
// The section of one permission row: the user or group id, '|', the object's id.
inline std::string PermRecord(ZabIdLong ugid, ZabIdLong obj) {
    return Num(ugid) + "|" + Num(obj);
}

// Reads section/entry: true with the value when it is present and not empty.
bool Read(const std::string& section, const char* entry, const char* iniFile, std::string* value);
// The value of section/entry, def when missing or empty.
std::string ReadOr(const std::string& section, const char* entry, const char* iniFile, const char* def);

// A decimal number with blanks around it; false for anything else. Narrowing to a field's width is
// the caller's cast, as a base-10 read into that width would do.
bool ParseNumber(std::string_view text, long long* value);
// A number read: false when missing or not a number.
bool ReadNumber(const std::string& section, const char* entry, const char* iniFile, long long* value);
// A number read with a default (used also when the stored text is not a number).
long long ReadNumberOr(const std::string& section, const char* entry, const char* iniFile, long long def);

// Copies text into a fixed field of size bytes, cut to size - 1 characters, NUL-terminated.
void CopyField(char* field, size_t size, std::string_view text);

// The members of a ',' list, empty members kept ("a,,b" has three); an empty text has none.
std::vector<std::string> SplitAll(std::string_view list);
// The numeric ids of a ',' list in order, without repeats; members that are no id are skipped.
std::vector<ZabIdLong> ListIds(std::string_view list);

// In-memory insert: before the first member numerically greater, at the end when none is; 5 when a
// member has the id's value (list unchanged), else 0.
int ListInsert(std::string& list, long long id);
// In-memory removal of every member with the id's value; true when one was removed.
bool ListRemove(std::string& list, long long id);
// Appends id at the end of the list; 5 when a member has its value already.
int ListAppend(std::string& list, long long id);

// Locked insert into, removal from and append to the list section/entry of iniFile. Insert and
// append: 0, 5 listed, 6, 14. Remove: 0 (also when not listed: nothing is written), 6, 14; *removed
// tells whether it was listed.
ZabCS ListInsertKey(const std::string& section, const char* entry, long long id, const char* iniFile);
ZabCS ListAppendKey(const std::string& section, const char* entry, long long id, const char* iniFile);
ZabCS ListRemoveKey(const std::string& section, const char* entry, long long id, const char* iniFile,
                    bool* removed = nullptr);

// Fills an id cursor from a list in order, skipping repeats: 0, or 6 at the 2,048th id.
ZabCS FillCursor(ZabDBP_IdCursor& cursor, std::string_view list);
// The ids of a user's id list text ("IN (7,80001)": from its first digit up to, not including, its
// last character), in order.
std::vector<ZabIdLong> IdsOfText(const char* ugidWS);
// Fills cursor for the permission rows of object obj in table: with firstOnly, the first of the
// caller's ids (those of ugidWS, then ugid) that has a row holding permsKey; else every listed id.
ZabCS PrimePermCursor(ZabDBP_IdCursor& cursor, ZabIdLong obj, const char* ugidWS, ZabId ugid, bool firstOnly,
                      const char* table, const char* permsKey);

// ---- Folders ----

// Runs one(fid) for every folder of the folder list in list order: 11 without a list; the walk ends
// after the first folder that gives 6; the result is the last folder's.
ZabCS ForEachFolder(const std::function<ZabCS(ZabFid)>& one);
// Reads the settings of ugid for every field of folder (flds read already) into their id_info.
ZabCS FolderGetIdFields(ZabFolder* folder, ZabId ugid);
// Releases the default-value texts of the string fields of folder.
void FolderFreeDefaults(ZabFolder* folder);

}  // namespace keldbcat

#endif  // KELDBCAT_AGP_H
