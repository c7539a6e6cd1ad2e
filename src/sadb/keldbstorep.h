// Private to the object stores, notes and named queries: the name rule that keeps object and record
// names inside their directory, the bounded object read both stores share, the directory below
// [PATHS] KEL of KEL.INI that notes and named queries live in, and the caller's id list.
#ifndef KELDBSTOREP_H
#define KELDBSTOREP_H

#include <string>
#include <string_view>
#include <vector>

#include "keldbp.h"
#include "keldbstore.h"

// True when name can be a file name inside its directory: not empty, no '/', not "." or "..".
inline bool ZabSTOREP_SafeName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// How a failed read of an object is reported.
enum class ZabSTOREP_Report {
    kMessages,  // cache: 4 for a missing file, the numbered messages for the rest
    kSilent     // volumes: 2 for every failure, no messages
};

// Reads part of the object file path as both stores' Retrieve describe it (at most ZABSM_RETRIEVE_MAX
// bytes, a caller buffer of objBufLen bytes or a new one, *length and *done set).
ZabSM ZabSTOREP_ReadObject(ZabServer* srvr, const std::string& path, ZabSTOREP_Report report, char** objBuf,
                           unsigned long objBufLen, unsigned long offset, unsigned long* length, int* done);

// Name of the text file of the working directory that holds [PATHS] KEL.
constexpr const char* ZABSTOREP_KEL_INI = "KEL.INI";
// The directory <KEL>/<leaf>[/<label>] into *dir, with make set made (0750) when missing. 0; 6 for an
// empty KEL, a path over 255 characters or (make) a directory that cannot be made.
ZabCS ZabSTOREP_KelDir(ZabServer* srvr, const char* leaf, std::string* dir, bool make = true);

// The ids of a caller's id list "IN (17,80001)": false when the text is not such a list.
bool ZabSTOREP_ParseIds(const char* ugids, std::vector<ZabIdLong>* ids);
// Whether an owner is visible to the id list: public (0), a null list, or one of its ids (compared
// whole). A list that cannot be read shows public rows only.
bool ZabSTOREP_OwnerVisible(ZabIdLong owner, const char* ugids);

#endif  // KELDBSTOREP_H
