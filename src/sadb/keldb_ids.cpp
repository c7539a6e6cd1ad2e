// Id counters of the local database: the shared [SYSTEM] ID, the CD, node and per-group counters,
// load names and the short names of new application groups. Each is one read-modify-write under
// the table's lock, so processes sharing a tree never hand out the same value twice.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "keldbp.h"

namespace {

ZabCS SharedId(ZabIdLong* id) {
    if (id == nullptr) return ZABCS_FAILED;
    *id = 0;
    ZabIdLong v = 0;
    ZabCS rc = ZabDBP_GetNextLongId(&v, "ID");
    if (rc == ZABCS_OKAY) *id = v;
    return rc;
}

ZabCS GroupCounter(ZabAgid agid, const char* entry, ZabIdLong* id) {
    if (id == nullptr) return ZABCS_FAILED;
    *id = 0;
    ZabIdLong v = 0;
    ZabCS rc = ZabDBP_NextCounter(ZabDBP_Section(agid).c_str(), entry, agTbl.c_str(), "1", &v);
    if (rc == ZABCS_OKAY) *id = v;
    return rc;
}

}  // namespace

ZabCS ZabDB_GetNextAgid(ZabServer*, ZabAgid* id) {
    return SharedId(id);
}

ZabCS ZabDB_GetNextAid(ZabServer*, ZabAid* id) {
    return SharedId(id);
}

ZabCS ZabDB_GetNextFid(ZabServer*, ZabFid* id) {
    return SharedId(id);
}

ZabCS ZabDB_GetNextPid(ZabServer*, ZabPid* id) {
    return SharedId(id);
}

ZabCS ZabDB_GetNextSid(ZabServer*, ZabSid* id) {
    return SharedId(id);
}

ZabCS ZabDB_GetNextCDId(ZabServer*, ZabCDid* cdid) {
    if (cdid == nullptr) return ZABCS_FAILED;
    *cdid = 0;
    ZabIdLong v = 0;
    ZabCS rc = ZabDBP_GetNextLongId(&v, "CDID");
    if (rc == ZABCS_OKAY) *cdid = v;
    return rc;
}

ZabCS ZabDB_GetNextNid(ZabServer*, ZabNid* nid) {
    if (nid == nullptr) return ZABCS_FAILED;
    *nid = 0;
    int16_t current = 0;
    // Node ids are 16 bits: the value is handed out and advanced as one.
    ZabCS rc = ZabDBP_UpdateValue("SYSTEM", "NID", systemTbl.c_str(), [&current](std::string& v) {
        ZabIdLong parsed;
        if (!ZabDBP_ParseId(v, &parsed)) return static_cast<int>(ZABCS_FAILED);
        current = static_cast<int16_t>(parsed);
        v = std::to_string(static_cast<int>(static_cast<int16_t>(current + 1)));
        return ZABDBP_EDIT_WRITE;
    });
    if (rc == ZABCS_OKAY) *nid = current;
    return rc;
}

ZabCS ZabDB_GetNextAgRid(ZabServer*, ZabAgid agid, ZabRid* rid) {
    return GroupCounter(agid, "RESGRP", rid);
}

ZabCS ZabDB_GetNextAgSegId(ZabServer*, ZabAgid agid, ZabIdLong* id) {
    return GroupCounter(agid, "SEG_ID", id);
}

ZabCS ZabDB_GetNextAgLoadId(ZabServer*, ZabAgid agid, char* lidStr) {
    if (lidStr == nullptr) return ZABCS_FAILED;
    *lidStr = '\0';
    try {
        std::string section = ZabDBP_Section(agid);
        const char* table = agTbl.c_str();
        ZabDBP_TableLock lock(table);
        if (!lock.held()) return ZABCS_FAILED;
        std::string number = ZabDBP_GetValue(section.c_str(), "LOAD_ID", table, "1");
        std::string suffix = ZabDBP_GetValue(section.c_str(), "LOAD_ID_SUFFIX", table, "FAA");
        ZabIdLong n;
        // Six digits and the suffix fill the caller's ZABDB_LOAD_ID_SIZE bytes.
        if (suffix.size() != 3 || !ZabDBP_ParseId(number, &n) || n < 0 || n > 999999) return ZABCS_FAILED;
        std::string lid = std::to_string(static_cast<long>(n)) + suffix;

        std::string next = suffix;
        if (++n > 999999) {
            bool carry = true;
            for (size_t i = 0; i < next.size() && carry; ++i) {
                if (next[i] == 'Z') {
                    next[i] = 'F';
                } else {
                    ++next[i];
                    carry = false;
                }
            }
            if (carry) return ZABCS_FAILED;  // every load name of the group is used
            n = 1;
        }
        if (next != suffix) {
            int rc = CheckWritePrivateProfileString(section.c_str(), "LOAD_ID_SUFFIX", next.c_str(), table);
            if (rc != ZABCS_OKAY) return static_cast<ZabCS>(rc);
        }
        int rc = CheckWritePrivateProfileString(section.c_str(), "LOAD_ID",
                                                std::to_string(static_cast<long>(n)).c_str(), table);
        if (rc != ZABCS_OKAY) return static_cast<ZabCS>(rc);
        std::memcpy(lidStr, lid.c_str(), lid.size() + 1);
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_FAILED;
    }
}

ZabCS ZabDB_GetNextAgName(ZabServer*, char* name) {
    if (name == nullptr) return ZABCS_FAILED;
    *name = '\0';
    std::string current;
    ZabCS rc = ZabDBP_UpdateValue("SYSTEM", "NAME", systemTbl.c_str(), [&current](std::string& v) {
        if (v.empty() || v.size() > ZABDB_AG_NAME_SIZE - 1) return static_cast<int>(ZABCS_FAILED);
        current = v;
        // A counter of letters whose first one is the lowest. Running out of letters adds one;
        // a name that would need a ninth is refused, so no name in use is handed out again.
        size_t i = 0;
        for (; i < v.size() && v[i] == 'Z'; ++i) v[i] = 'A';
        if (i < v.size()) {
            ++v[i];
        } else {
            if (v.size() == ZABDB_AG_NAME_SIZE - 1) return static_cast<int>(ZABCS_FAILED);
            v += 'A';
        }
        return ZABDBP_EDIT_WRITE;
    });
    if (rc == ZABCS_OKAY) std::memcpy(name, current.c_str(), current.size() + 1);
    return rc;
}
