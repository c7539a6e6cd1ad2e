// Load ids: the text form of a load ("agid-pri-sec-NAME-start-stop") and of a storage-node id pair,
// read into their records; and the unload of a whole load, index rows first, then its objects.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kelcsload.h"
#include "kelos.h"

namespace {

constexpr size_t kNameMax = sizeof(ZabLoad::name) - 1;

// A base-10 number as the C library reads it (leading blanks and a sign accepted, stopping at the
// first non-digit), held within the signed 32-bit range. *end is the character behind it.
int32_t ReadNumber(const char* text, const char** end) {
    char* stop = nullptr;
    long v = std::strtol(text, &stop, 10);
    *end = stop;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

// The low 16 bits of a number read, as a node id.
ZabNid Low16(int32_t v) {
    return static_cast<ZabNid>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
}

}  // namespace

ZabCS ZabCSL_ParseSNodeId(const char* snode_id, char** end, ZabNid* pri_nid, ZabNid* sec_nid) {
    if (snode_id == nullptr || pri_nid == nullptr || sec_nid == nullptr) return ZABCS_FAILED;
    const char* p = nullptr;
    *pri_nid = Low16(ReadNumber(snode_id, &p));
    if (*p != '-' || *pri_nid < 0) return ZABCS_FAILED;
    *sec_nid = Low16(ReadNumber(p + 1, &p));
    if (end != nullptr ? *p != '-' : *p != '\0') return ZABCS_FAILED;
    if (*sec_nid < 0) return ZABCS_FAILED;
    if (end != nullptr) *end = const_cast<char*>(p);
    return ZABCS_OKAY;
}

ZabCS ZabCSL_ParseLoadId(const char* load_id, ZabLoad* load) {
    if (load_id == nullptr || load == nullptr) return ZABCS_FAILED;
    const char* p = nullptr;
    load->agid = ReadNumber(load_id, &p);
    if (*p != '-') return ZABCS_FAILED;
    char* behind = nullptr;
    const ZabCS rc = ZabCSL_ParseSNodeId(p + 1, &behind, &load->pri_nid, &load->sec_nid);
    if (rc != ZABCS_OKAY) return rc;
    const char* name = behind + 1;
    const char* dash = std::strchr(name, '-');
    if (dash == nullptr) return ZABCS_FAILED;
    const size_t len = static_cast<size_t>(dash - name);
    if (len == 0 || len > kNameMax) return ZABCS_FAILED;
    for (size_t i = 0; i < len; ++i)
        load->name[i] = static_cast<char>(ZabOS_toupper(static_cast<unsigned char>(name[i])));
    load->name[len] = '\0';
    load->start = ReadNumber(dash + 1, &p);
    if (*p != '-') return ZABCS_FAILED;
    load->stop = ReadNumber(p + 1, &p);
    if (*p != '\0') return ZABCS_FAILED;
    return ZABCS_OKAY;
}

ZabCS ZabCSL_UnLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabLoad* load,
                    uint32_t* rows) {
    const ZabCS rc = ZabCS_DocUnLoad(srvr, appl_grp, load, rows);
    if (rc != ZABCS_OKAY) return rc;
    return ZabCS_SMUnLoad(srvr, appl_grp, sset, load);
}
