// The volume object store: read-only objects on the volumes of storage sets, each volume a
// directory or medium in one of the drives that DIRECTORY lists. Every read first checks the drive's
// volume label and, while the volume is missing, asks the user to insert it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kelcfg.h"
#include "keldbstorep.h"

namespace {

// Also takes a partly filled handle: driveCnt grows only after a copy is stored, so just the
// existing strings are freed.
void FreeDrives(ZabSMSStartupHandle* h) {
    if (h == nullptr) return;
    for (int i = 0; i < h->driveCnt; ++i) std::free(h->driveList[i]);
    std::free(h->driveList);
    std::free(h);
}

// The drive of volume n: the only one, else drive n, else (n beyond the list) the second.
const char* DriveOf(const ZabSMSStartupHandle* s, long n) {
    // Needs n of at least 1 and a non-empty list; Retrieve checks the first and Startup ensures
    // the second. With three drives, volume 2 is in driveList[1], and so is volume 5, being beyond
    // the list.
    if (s->driveCnt == 1) return s->driveList[0];
    if (n <= s->driveCnt) return s->driveList[n - 1];
    return s->driveList[1];
}

}  // namespace

// Builds the path below a drive, and the last character of the name picks the directory: group
// "G1" with name "12" gives data/G1/RES/12, with name "12A" data/G1/DOC/12A.
int ZabSMSPri_AssembleName(const char* group, const char* name, char* buffer, size_t bufLen) {
    if (group == nullptr || name == nullptr || buffer == nullptr) return ZABSM_FAILED;
    if (!ZabSTOREP_SafeName(group) || !ZabSTOREP_SafeName(name)) return ZABSM_FAILED;
    size_t n = std::strlen(name);
    const char* kind = name[n - 1] >= '0' && name[n - 1] <= '9' ? "RES" : "DOC";
    char part[ZABDBP_PATH_SIZE];
    int len = std::snprintf(part, sizeof part, "%s%c%s%c%s%c%s", "data", '/', group, '/', kind, '/', name);
    // The length excludes the NUL, so equality is already too long. buffer is written only on
    // success.
    if (len < 0 || static_cast<size_t>(len) >= sizeof part || static_cast<size_t>(len) >= bufLen)
        return ZABSM_FAILED;
    std::memcpy(buffer, part, static_cast<size_t>(len) + 1);
    return ZABSM_OKAY;
}

ZabSM ZabSMS_Startup(ZabServer* srvr, ZabSMStartupHandle* startup, const char*) {
    // Applies to the whole process and stays in force even when the startup fails: files created
    // from here on give no access to others.
    umask(007);
    // Only a local connection fills the u.local member read below.
    if (srvr == nullptr || startup == nullptr || srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL)
        return ZABSM_FAILED;
    char section[600];
    ZabCFG_GetSectionName(srvr->instance_name, section, sizeof section);
    char dir[1025];
    ZabPROF_BufferGetPrivateProfileString(section, "DIRECTORY", "", dir, sizeof dir,
                                          srvr->con_info.u.local.yb_cfg);
    try {
        std::vector<std::string> drives;
        for (std::string& token : ZabDBP_SplitList(dir)) {
            // An empty entry would name the file system's root.
            if (token.empty()) continue;
            // The closing slash lets Retrieve append the object path directly; "/a,,/b/" becomes
            // the drives "/a/" and "/b/".
            if (token.back() != '/') token += '/';
            drives.push_back(std::move(token));
        }
        if (drives.empty()) return ZABSM_NOT_AVAILABLE;
        auto* h = static_cast<ZabSMSStartupHandle*>(std::calloc(1, sizeof(ZabSMSStartupHandle)));
        if (h == nullptr) return ZABSM_FAILED;
        h->driveList = static_cast<char**>(std::calloc(drives.size(), sizeof(char*)));
        if (h->driveList == nullptr) {
            std::free(h);
            return ZABSM_FAILED;
        }
        for (const std::string& d : drives) {
            char* copy = strdup(d.c_str());
            if (copy == nullptr) {
                FreeDrives(h);
                return ZABSM_FAILED;
            }
            h->driveList[h->driveCnt++] = copy;
        }
        // The old handle goes only once the new one is complete, so a failed restart leaves the
        // previous drives in use. Init handles made from the old one still point to it and must
        // not be used afterwards.
        if (startup->smsHndl != nullptr) ZabSMS_Shutdown(srvr, startup);
        startup->smsHndl = h;
        return ZABSM_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABSM_FAILED;
    }
}

// Every init handle borrows the startup handle, so end those with ZabSMS_Term first. The slot is
// nulled, which makes a repeated call harmless.
ZabSM ZabSMS_Shutdown(ZabServer*, ZabSMStartupHandle* startup) {
    if (startup == nullptr) return ZABSM_OKAY;
    FreeDrives(startup->smsHndl);
    startup->smsHndl = nullptr;
    return ZABSM_OKAY;
}

ZabSM ZabSMS_Init(ZabServer*, ZabSMStartupHandle* startup, ZabSMInitHandle* init, const char*,
                  const char* nodeName, const char* nodeLogon, const char*) {
    if (startup == nullptr || init == nullptr || startup->smsHndl == nullptr || nodeName == nullptr ||
        nodeLogon == nullptr)
        return ZABSM_FAILED;
    // The set name is what follows the first dot: "N1.S1" gives "S1", and a name without a dot
    // gives an empty set. nodeLogon carries the volume number as text and is not checked until it
    // is used.
    const char* dot = std::strchr(nodeName, '.');
    auto* h = static_cast<ZabSMSInitHandle*>(std::calloc(1, sizeof(ZabSMSInitHandle)));
    if (h == nullptr) return ZABSM_FAILED;
    // Borrowed, not copied; ZabSMS_Term leaves it alone.
    h->startup = startup->smsHndl;
    h->setName = strdup(dot != nullptr ? dot + 1 : "");
    h->volName = strdup(nodeLogon);
    if (h->setName == nullptr || h->volName == nullptr) {
        std::free(h->setName);
        std::free(h->volName);
        std::free(h);
        return ZABSM_FAILED;
    }
    // The slot is filled, not released first: the caller's record may come uninitialised.
    init->smsHndl = h;
    return ZABSM_OKAY;
}

ZabSM ZabSMS_Term(ZabServer*, ZabSMInitHandle* init) {
    if (init == nullptr || init->smsHndl == nullptr) return ZABSM_OKAY;
    std::free(init->smsHndl->setName);
    std::free(init->smsHndl->volName);
    std::free(init->smsHndl);
    init->smsHndl = nullptr;
    return ZABSM_OKAY;
}

// Touches no drive: it reports the volume number in ul1 so that retrievals can be ordered by
// volume. A missing, non-numeric or non-positive volume leaves the order all zero and is no error.
ZabSM ZabSMS_Query(ZabServer*, ZabSMInitHandle* init, const char*, const char*, const char*, unsigned long,
                   unsigned long, int, ZabSMQueryOrder* qorder) {
    if (qorder == nullptr) return ZABSM_FAILED;
    *qorder = ZabSMQueryOrder{};
    ZabIdLong vol;
    if (init != nullptr && init->smsHndl != nullptr && init->smsHndl->volName != nullptr &&
        ZabDBP_ParseId(init->smsHndl->volName, &vol) && vol > 0)
        qorder->ul1 = static_cast<unsigned long>(vol);
    return ZABSM_OKAY;
}

ZabSM ZabSMS_Retrieve(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                      const char*, char** objBuf, unsigned long objBufLen, unsigned long offset,
                      unsigned long* length, int* done) {
    if (done != nullptr) *done = 0;
    // Cleared so that a value left by an earlier call is not mistaken for the cause of a failure
    // here.
    errno = 0;
    if (init == nullptr || init->smsHndl == nullptr || init->smsHndl->startup == nullptr) return ZABSM_FAILED;
    const ZabSMSInitHandle* h = init->smsHndl;
    char part[ZABDBP_PATH_SIZE];
    // The name is checked before the drive, so a bad one fails without prompting the user for a
    // volume.
    if (ZabSMSPri_AssembleName(objGroup, objName, part, sizeof part) != 0) return ZABSM_FAILED;
    // Volumes are numbered from 1; anything else would pick a drive outside the list.
    ZabIdLong vol;
    if (h->volName == nullptr || !ZabDBP_ParseId(h->volName, &vol) || vol < 1) return ZABSM_FAILED;
    const char* drive = DriveOf(h->startup, vol);
    int answer = ZabSMSPri_CheckDrive(srvr, drive, h->setName, h->volName);
    // Answer 4 means the user asked to look again. The first check counts as one, so at most
    // ZABSMS_PROMPT_MAX checks are made before giving up.
    for (int asked = 1; answer == 4; ++asked) {
        if (asked >= ZABSMS_PROMPT_MAX) return ZABSM_FAILED;
        answer = ZabSMSPri_CheckDrive(srvr, drive, h->setName, h->volName);
    }
    // Cancelling has its own code, so the caller can tell it from a volume that could not be asked
    // for.
    if (answer == 1) return ZABSM_CANCEL;
    if (answer != 0) return ZABSM_FAILED;
    try {
        // The drive "/a/" and the part "data/G1/DOC/12A" join to /a/data/G1/DOC/12A.
        std::string path = std::string(drive) + part;
        return ZabSTOREP_ReadObject(srvr, path, ZabSTOREP_Report::kSilent, objBuf, objBufLen, offset, length,
                                    done);
    } catch (const std::bad_alloc&) {
        return ZABSM_FAILED;
    }
}

// Objects on volumes are read-only, so nothing is removed: the count is 0 and the call still
// succeeds, unlike ZabSMS_Store, which refuses.
ZabSM ZabSMS_Delete(ZabServer*, ZabSMInitHandle*, const char*, const char*, unsigned long* objNum) {
    if (objNum != nullptr) *objNum = 0;
    return ZABSM_OKAY;
}

ZabSM ZabSMS_Store(ZabServer*, ZabSMInitHandle*, const char*, const char*, const char*, unsigned long) {
    return ZABSM_FAILED;
}

ZabSM ZabSMS_Support(ZabServer*, ZabSMStartupHandle*, ZabSMSSupport) {
    return ZABSM_FAILED;
}
