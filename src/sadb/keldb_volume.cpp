// Volume labels: whether a directory or medium holds a given volume of a storage set, and the
// insert-volume prompt through the embedding application's handler.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "keldbp.h"

namespace {

// Line 1 of the label file begins with the set's name; a later line holds the volume number.
bool HoldsVolume(const std::string& path, const char* set, const char* volume) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char* line = nullptr;
    size_t cap = 0;
    bool found = false;
    if (getline(&line, &cap, f) > 0) {
        size_t setLen = set != nullptr ? std::strlen(set) : 0;
        // Only the first 1,023 characters of line 1 take part in the comparison.
        if (setLen <= 1023 && std::strncmp(line, set != nullptr ? set : "", setLen) == 0) {
            long want = volume != nullptr ? std::strtol(volume, nullptr, 10) : 0;
            while (!found && getline(&line, &cap, f) > 0) {
                char* end = nullptr;
                long v = std::strtol(line, &end, 10);
                found = end != line && v == want;
            }
        }
    }
    std::free(line);
    std::fclose(f);
    return found;
}

}  // namespace

int ZabSMSPri_CheckDrive(ZabServer* srvr, const char* drive, const char* set, const char* volume) {
    bool mounted = false;
    if (drive != nullptr && *drive != '\0') {
        try {
            std::string path(drive);
            if (path.back() != '/') path += '/';
            path += "volume";
            mounted = HoldsVolume(path, set, volume);
        } catch (const std::bad_alloc&) {
            mounted = false;
        }
    }
    if (mounted) return 0;
    switch (ZabSMS_InformUser(srvr, drive, set, volume)) {
        case 1:
            return 1;
        case 2:
            return 2;
        default:
            return 4;
    }
}

int ZabSMS_InformUser(ZabServer* srvr, const char* drive, const char* set, const char* volume) {
    if (srvr == nullptr || srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL) return 2;
    ZabLocalMessageHandle handler = srvr->con_info.u.local.local_msg_hndlr;
    if (handler == nullptr) return 2;
    // The set is shown without its qualifiers (the text from its first '.').
    char shown[1024] = "";
    if (set != nullptr) {
        size_t n = std::strcspn(set, ".");
        std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(n), set);
    }
    int answer;
    if (drive != nullptr && std::strlen(drive) > 3) {
        answer = handler(ZAB_LOCAL_MESSAGE_INCOMPLETE_VOLUME, shown, nullptr, nullptr, 0);
    } else {
        answer = handler(ZAB_LOCAL_MESSAGE_INSERT_VOLUME, volume, shown, drive, 0);
    }
    return answer != 0 ? 1 : 0;
}
