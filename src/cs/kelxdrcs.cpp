// Wire form of the catalog records and of the request prefix: scalar types, the server prefix and
// session records, users and groups, printers, storage, folders with their fields, application
// groups with their fields and applications, and the list of application groups.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kelxdrcs.h"
#include "kelxdrcsp.h"

using namespace kelxdrcs;  // the building blocks of every procedure

namespace {

// An enumeration carried as one unit; a decoded value outside [0, last] fails, so no record holds a
// code its enumeration does not have.
template <class E>
int EnumUnit(ZabXDR* xdrs, E* v, uint32_t last) {
    uint32_t u = Encoding(xdrs) ? static_cast<uint32_t>(*v) : 0;
    if (!ZabXDR_u_long(xdrs, &u)) return 0;
    if (Decoding(xdrs)) {
        if (u > last) return 0;
        *v = static_cast<E>(u);
    }
    return 1;
}

}  // namespace

// ======== Scalar types ========

// Each scalar type forwards to the primitive of its wire width.
#define KEL_XDR_FORWARD(Type, Prim)            \
    int ZabXDR_##Type(ZabXDR* xdrs, Type* v) { \
        return Prim(xdrs, v);                  \
    }

KEL_XDR_FORWARD(ZabIdLong, ZabXDR_int)
KEL_XDR_FORWARD(ZabId, ZabXDR_int)
KEL_XDR_FORWARD(ZabAgid, ZabXDR_int)
KEL_XDR_FORWARD(ZabAid, ZabXDR_int)
KEL_XDR_FORWARD(ZabFid, ZabXDR_int)
KEL_XDR_FORWARD(ZabRid, ZabXDR_int)
KEL_XDR_FORWARD(ZabSid, ZabXDR_int)
KEL_XDR_FORWARD(ZabPid, ZabXDR_int)
KEL_XDR_FORWARD(ZabCDid, ZabXDR_int)
KEL_XDR_FORWARD(ZabMsgLogId, ZabXDR_int)
KEL_XDR_FORWARD(ZabConnectFlags1, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabConnectFlags2, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabClientFlags, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabMsgLogMask, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabSystemMask, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabUsrGrpIdPerms, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabNodeStatus, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabApplGroupLog, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabAnnMask, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabSegMask, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabApplGroupMaintMask, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabSMMaintMask, ZabXDR_u_long)
KEL_XDR_FORWARD(ZabOS, ZabXDR_u_long)

KEL_XDR_FORWARD(ZabIdShort, ZabXDR_short)
KEL_XDR_FORWARD(ZabNid, ZabXDR_short)
KEL_XDR_FORWARD(ZabIndex, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabUsrAdmin, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabFolderIdPerms, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabApplGroupIdPerms, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabDataPerms, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabApplGroupType, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabFieldMapType, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabFldMask, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabFldIdMask, ZabXDR_u_short)
KEL_XDR_FORWARD(ZabOps, ZabXDR_u_short)

int ZabXDR_ZabByte(ZabXDR* xdrs, ZabByte* v) {
    return ZabXDR_opaque(xdrs, v, 1);
}

KEL_XDR_FORWARD(ZabFieldType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabFieldTypeQual, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabFieldDateDefault, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabFieldStringType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabFieldStringCase, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabFieldStringWild, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabSortType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabSearchType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabPrinterType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabCompressType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabDocType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabIndexType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabStorageLoadType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabApplGroupDBSeg, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabAnnType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabExpireType, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabSMMask, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabDocLocation, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabAnnColor, ZabXDR_ZabByte)
KEL_XDR_FORWARD(ZabFolderQueryType, ZabXDR_ZabByte)

#undef KEL_XDR_FORWARD

int ZabXDR_ZabCS(ZabXDR* xdrs, ZabCS* v) {
    return EnumUnit(xdrs, v, ZABCS_VERSION);
}

int ZabXDR_ZabPasswdRC(ZabXDR* xdrs, ZabPasswdRC* v) {
    return EnumUnit(xdrs, v, ZAB_PASSWD_USEREXIT);
}

int ZabXDR_ZabServerSupport(ZabXDR* xdrs, ZabServerSupport* v) {
    if (!AtLevel(xdrs, ZABXDR_VERSION_2208)) return 1;
    return ZabXDR_u_long(xdrs, v);
}

// Older peers hold dates in 32 bits: a value outside that range goes out as the nearest bound
// rather than as its low bits, which would turn a far date into an unrelated one.
int ZabXDR_ZabDateType(ZabXDR* xdrs, ZabDateType* date) {
    if (AtLevel(xdrs, ZABXDR_VERSION_2210)) return ZabXDR_int64(xdrs, date);
    int32_t unit = 0;
    if (Encoding(xdrs)) {
        unit = static_cast<int32_t>(std::clamp<ZabDateType>(*date, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
    }
    if (!ZabXDR_int(xdrs, &unit)) return 0;
    if (Decoding(xdrs)) *date = unit;
    return 1;
}

// ======== Server and session records ========

int ZabXDR_ZabConnectInfoPartial(ZabXDR* xdrs, ZabConnectInfo* info) {
    return ZabXDR_ZabConnectFlags1(xdrs, &info->flags1);
}

int ZabXDR_ZabOSInfo(ZabXDR* xdrs, ZabOSInfo* info) {
    return ZabXDR_ZabOS(xdrs, &info->os) && ZabXDR_u_long(xdrs, &info->cp);
}

int ZabXDR_ZabMsgInfo(ZabXDR* xdrs, ZabMsgInfo* info) {
    return Text(xdrs, info->userid) && Text(xdrs, info->acct_info) && ZabXDR_ZabMsgLogId(xdrs, &info->log_id);
}

int ZabXDR_ZabSecId(ZabXDR* xdrs, ZabSecId* sec_id) {
    return ZabXDR_ZabId(xdrs, &sec_id->uid) && OwnedText(xdrs, &sec_id->ids, ZABXDR_NO_BOUND) &&
           ZabXDR_ZabUsrAdmin(xdrs, &sec_id->admin) && ZabXDR_ZabDateType(xdrs, &sec_id->last_used);
}

// The request prefix carries last_used in one unit at every level: its low 32 bits, sign-extended
// back by the receiver.
int ZabXDR_ZabSecIdOld(ZabXDR* xdrs, ZabSecId* sec_id) {
    if (!(ZabXDR_ZabId(xdrs, &sec_id->uid) && OwnedText(xdrs, &sec_id->ids, ZABXDR_NO_BOUND) &&
          ZabXDR_ZabUsrAdmin(xdrs, &sec_id->admin))) {
        return 0;
    }
    uint32_t low = Encoding(xdrs) ? static_cast<uint32_t>(static_cast<uint64_t>(sec_id->last_used)) : 0;
    if (!ZabXDR_u_long(xdrs, &low)) return 0;
    if (Decoding(xdrs)) sec_id->last_used = static_cast<int32_t>(low);
    return 1;
}

int ZabXDR_ZabServer(ZabXDR* xdrs, ZabServer* srvr) {
    return ZabXDR_ZabConnectInfoPartial(xdrs, &srvr->con_info) &&
           ZabXDR_ZabClientFlags(xdrs, &srvr->clnt_flags) && ZabXDR_ZabOSInfo(xdrs, &srvr->os_clnt) &&
           ZabXDR_ZabMsgInfo(xdrs, &srvr->msg_info) &&
           Optional<ZabSecId, ZabXDR_ZabSecIdOld>(xdrs, &srvr->sec_id);
}

int ZabXDR_ZabSystem(ZabXDR* xdrs, ZabSystem* system) {
    return ZabXDR_int(xdrs, &system->passwd_exp) && ZabXDR_u_short(xdrs, &system->passwd_min_len) &&
           ZabXDR_ZabDateType(xdrs, &system->time_out) && ZabXDR_ZabMsgLogMask(xdrs, &system->syslog_mask) &&
           ZabXDR_ZabMsgLogMask(xdrs, &system->exitlog_mask) && ZabXDR_ZabSystemMask(xdrs, &system->sys_mask);
}

// ======== Users, groups, printers, storage ========

int ZabXDR_ZabUser(ZabXDR* xdrs, ZabUser* user) {
    if (!(ZabXDR_ZabId(xdrs, &user->uid) && Text(xdrs, user->userid) && Text(xdrs, user->passwd) &&
          Text(xdrs, user->desc) && Text(xdrs, user->name) && Text(xdrs, user->acct_info) &&
          Text(xdrs, user->company) && Text(xdrs, user->title) && Text(xdrs, user->addr1) &&
          Text(xdrs, user->addr2) && Text(xdrs, user->addr3) && Text(xdrs, user->addr4) &&
          Text(xdrs, user->dept) && Text(xdrs, user->building) && Text(xdrs, user->room) &&
          Text(xdrs, user->phone) && Text(xdrs, user->fax) && Text(xdrs, user->cover_page) &&
          ZabXDR_ZabPid(xdrs, &user->pid) && ZabXDR_ZabUsrAdmin(xdrs, &user->admin) &&
          ZabXDR_ZabDateType(xdrs, &user->last_pw_chng))) {
        return 0;
    }
    if (!AtLevel(xdrs, ZABXDR_VERSION_2210)) return 1;
    return ZabXDR_ZabDateType(xdrs, &user->time_out) && ZabXDR_ZabUsrGrpIdPerms(xdrs, &user->id_perms);
}

int ZabXDR_ZabGroup(ZabXDR* xdrs, ZabGroup* group) {
    return ZabXDR_ZabId(xdrs, &group->gid) && ZabXDR_ZabId(xdrs, &group->id) && Text(xdrs, group->name) &&
           Text(xdrs, group->desc);
}

int ZabXDR_ZabUsrGrpId(ZabXDR* xdrs, ZabUsrGrpId* id) {
    return ZabXDR_ZabId(xdrs, &id->id) && ZabXDR_ZabId(xdrs, &id->owner_id) &&
           ZabXDR_ZabUsrGrpIdPerms(xdrs, &id->perms);
}

int ZabXDR_ZabPrinter(ZabXDR* xdrs, ZabPrinter* prt) {
    return ZabXDR_ZabPid(xdrs, &prt->pid) && Text(xdrs, prt->name) && Text(xdrs, prt->desc) &&
           Text(xdrs, prt->queue) && ZabXDR_ZabPrinterType(xdrs, &prt->type);
}

int ZabXDR_ZabPrinterOptions(ZabXDR* xdrs, ZabPrinterOptions* opts) {
    return ZabXDR_ZabId(xdrs, &opts->id) && Text(xdrs, opts->name) &&
           ZabXDR_ZabPrinterType(xdrs, &opts->type) && OwnedText(xdrs, &opts->buf, ZAB_PARM_TEXT_MAX);
}

// The node's logon and password travel as the protocol has them; the procedure neither logs nor
// keeps them anywhere else.
int ZabXDR_ZabStorageNode(ZabXDR* xdrs, ZabStorageNode* node) {
    return ZabXDR_ZabNid(xdrs, &node->nid) && Text(xdrs, node->name) && Text(xdrs, node->desc) &&
           Text(xdrs, node->logon) && Text(xdrs, node->passwd) && Text(xdrs, node->hostname) &&
           ZabXDR_ZabNodeStatus(xdrs, &node->status) && ZabXDR_ZabNid(xdrs, &node->sec_nid);
}

int ZabXDR_ZabStorageSet(ZabXDR* xdrs, ZabStorageSet* sset) {
    return ZabXDR_ZabSid(xdrs, &sset->sid) && Text(xdrs, sset->name) && Text(xdrs, sset->desc) &&
           ZabXDR_ZabStorageLoadType(xdrs, &sset->type) &&
           Array<ZabStorageNode, ZabXDR_ZabStorageNode>(xdrs, &sset->nodes, &sset->node_num);
}

// ======== Field values ========

int ZabXDR_ZabField(ZabXDR* xdrs, ZabField* value, ZabFieldType type) {
    switch (type) {
        case ZAB_FIELD_TYPE_BIGINT:
            return ZabXDR_int64(xdrs, &value->b);
        case ZAB_FIELD_TYPE_DECIMAL:
            return ZabXDR_double(xdrs, &value->d);
        case ZAB_FIELD_TYPE_INTEGER:
            return ZabXDR_int(xdrs, &value->i);
        case ZAB_FIELD_TYPE_SMALLINT:
            return ZabXDR_short(xdrs, &value->n);
        case ZAB_FIELD_TYPE_STRING:
        case ZAB_FIELD_TYPE_TEXT:
            return OwnedText(xdrs, &value->str, ZAB_FIELD_VALUE_MAX);
        default:
            return 1;
    }
}

// ======== Field type information ========
//
// The numeric parts of a folder field's limits run on from one type's part into the next, in the
// order 'N', 'I', 'B', 'D', until the qualifier ends them, and every part reads and writes the same
// union storage. Programs on the 32-bit little-endian platform that shares this wire form therefore
// send, in the later parts, the bytes of their union as the later type's members would read them.
// We send exactly those bytes, computed from an image of the union in that platform's layout and
// independent of this build's own layout:
//   'i' and 'n': min at 0, max at 4, qual at 8;
//   'b': min at 0, max at 8, qual at 16;        'd': min at 0, max at 8, right at 16;
//   qual: def_fmt[61] at 0, dspl_fmt[61] at 61, def at 122, def_i at 124 (128 bytes).
// Decoding keeps the values of the field's own part; the bytes that only the later parts carry (the
// start of the qualifier's formats) go back into the union through the same image, so a record
// decodes and re-encodes to the bytes it came in.

namespace {

enum class TypePart { Wild, Int, IntDate, Big, BigDate, Dec };

// The parts of (type, qual) in wire order; own = how many of them belong to the type's own member.
struct PartList {
    TypePart part[4];
    int count = 0;
    int own = 0;
    void Add(TypePart p) { part[count++] = p; }
};

bool IsDateQual(ZabFieldTypeQual q) {
    return q == 'C' || q == 'D' || q == 'T' || q == 'Z';
}

PartList PartsOf(ZabFieldType type, ZabFieldTypeQual qual) {
    PartList parts;
    if (type < 'B' || type > 'V') return parts;
    switch (type) {
        case ZAB_FIELD_TYPE_STRING:
            parts.Add(TypePart::Wild);
            break;
        case ZAB_FIELD_TYPE_DECIMAL:
            parts.Add(TypePart::Dec);
            break;
        case ZAB_FIELD_TYPE_SMALLINT:
        case ZAB_FIELD_TYPE_INTEGER:
            parts.Add(TypePart::Int);
            if (IsDateQual(qual)) {
                parts.Add(TypePart::IntDate);
            } else if (qual != 'B') {
                if (type == ZAB_FIELD_TYPE_SMALLINT) parts.Add(TypePart::Int);  // the 'I' part
                parts.Add(TypePart::Big);
                parts.Add(TypePart::Dec);
            }
            break;
        case ZAB_FIELD_TYPE_BIGINT:
            parts.Add(TypePart::Big);
            if (IsDateQual(qual)) {
                parts.Add(TypePart::BigDate);
            } else if (qual != 'B') {
                parts.Add(TypePart::Dec);
            }
            break;
        default:
            break;
    }
    parts.own = parts.count;
    if (parts.count > 1 && parts.part[1] != TypePart::IntDate && parts.part[1] != TypePart::BigDate) {
        parts.own = 1;
    }
    return parts;
}

// The union as the 32-bit platform lays it out (little-endian, 64-bit members 4-aligned).
class I386Image {
  public:
    static constexpr size_t kIntQual = 8;
    static constexpr size_t kBigQual = 16;
    static constexpr size_t kDecRight = 16;
    static constexpr size_t kDsplFmt = 61;
    static constexpr size_t kDef = 122;
    static constexpr size_t kDefI = 124;
    static constexpr size_t kQualSize = 128;

    // The image of the member that type uses ('N' and 'I' the int layout, 'B' the 64-bit one).
    I386Image(const ZabFieldTypeInfo& info, ZabFieldType type) {
        if (type == ZAB_FIELD_TYPE_BIGINT) {
            Store(info.b.min, 0);
            Store(info.b.max, 8);
            PutQual(info.b.qual.date, kBigQual);
        } else {
            Store(info.i.min, 0);
            Store(info.i.max, 4);
            PutQual(info.i.qual.date, kIntQual);
        }
    }

    // Writes the image back into the member that type uses.
    void Extract(ZabFieldTypeInfo& info, ZabFieldType type) const {
        if (type == ZAB_FIELD_TYPE_BIGINT) {
            info.b.min = Load<int64_t>(0);
            info.b.max = Load<int64_t>(8);
            GetQual(info.b.qual.date, kBigQual);
        } else {
            info.i.min = Load<int32_t>(0);
            info.i.max = Load<int32_t>(4);
            GetQual(info.i.qual.date, kIntQual);
        }
    }

    template <class T>
    T Load(size_t at) const {
        using U = std::make_unsigned_t<T>;
        U u = 0;
        for (size_t k = sizeof(U); k-- > 0;) u = static_cast<U>((u << 8) | bytes_[at + k]);
        return static_cast<T>(u);
    }

    template <class T>
    void Store(T v, size_t at) {
        using U = std::make_unsigned_t<T>;
        auto u = static_cast<U>(v);
        for (size_t k = 0; k < sizeof(U); ++k, u = static_cast<U>(u >> 8)) {
            bytes_[at + k] = static_cast<uint8_t>(u & 0xFF);
        }
    }

  private:
    void PutQual(const ZabFieldDateInfo& q, size_t at) {
        std::memcpy(bytes_ + at, q.def_fmt, sizeof q.def_fmt);
        std::memcpy(bytes_ + at + kDsplFmt, q.dspl_fmt, sizeof q.dspl_fmt);
        bytes_[at + kDef] = q.def;
        Store(q.def_i, at + kDefI);
    }
    void GetQual(ZabFieldDateInfo& q, size_t at) const {
        std::memcpy(q.def_fmt, bytes_ + at, sizeof q.def_fmt);
        std::memcpy(q.dspl_fmt, bytes_ + at + kDsplFmt, sizeof q.dspl_fmt);
        q.def = bytes_[at + kDef];
        q.def_i = Load<int32_t>(at + kDefI);
    }

    static_assert(sizeof(ZabFieldDateInfo::def_fmt) == 61 && sizeof(ZabFieldDateInfo::dspl_fmt) == 61);
    uint8_t bytes_[kBigQual + kQualSize] = {};
};

int IntPart(ZabXDR* xdrs, int32_t* min, int32_t* max) {
    return ZabXDR_int(xdrs, min) && ZabXDR_int(xdrs, max);
}

int BigPart(ZabXDR* xdrs, int64_t* min, int64_t* max) {
    return ZabXDR_int64(xdrs, min) && ZabXDR_int64(xdrs, max);
}

int DecPart(ZabXDR* xdrs, double* min, double* max, uint16_t* right) {
    return ZabXDR_double(xdrs, min) && ZabXDR_double(xdrs, max) && ZabXDR_u_short(xdrs, right);
}

int DatePart(ZabXDR* xdrs, ZabFieldDateInfo* q) {
    return Text(xdrs, q->def_fmt) && Text(xdrs, q->dspl_fmt) && ZabXDR_ZabFieldDateDefault(xdrs, &q->def) &&
           ZabXDR_int(xdrs, &q->def_i);
}

// A part in the field's own member.
int OwnPart(ZabXDR* xdrs, TypePart part, ZabFieldTypeInfo* info, ZabFieldType type) {
    switch (part) {
        case TypePart::Wild:
            return ZabXDR_ZabFieldStringWild(xdrs, &info->str.wild);
        case TypePart::Int:
            return type == ZAB_FIELD_TYPE_SMALLINT ? IntPart(xdrs, &info->n.min, &info->n.max)
                                                   : IntPart(xdrs, &info->i.min, &info->i.max);
        case TypePart::IntDate:
            return DatePart(xdrs, type == ZAB_FIELD_TYPE_SMALLINT ? &info->n.qual.date : &info->i.qual.date);
        case TypePart::Big:
            return BigPart(xdrs, &info->b.min, &info->b.max);
        case TypePart::BigDate:
            return DatePart(xdrs, &info->b.qual.date);
        case TypePart::Dec:
            return DecPart(xdrs, &info->d.min, &info->d.max, &info->d.right);
    }
    return 0;
}

// A later part, read from or written into the image of the own member.
int ImagePart(ZabXDR* xdrs, TypePart part, I386Image& img) {
    switch (part) {
        case TypePart::Int: {
            int32_t min = img.Load<int32_t>(0), max = img.Load<int32_t>(4);
            if (!IntPart(xdrs, &min, &max)) return 0;
            img.Store(min, 0);
            img.Store(max, 4);
            return 1;
        }
        case TypePart::Big: {
            int64_t min = img.Load<int64_t>(0), max = img.Load<int64_t>(8);
            if (!BigPart(xdrs, &min, &max)) return 0;
            img.Store(min, 0);
            img.Store(max, 8);
            return 1;
        }
        case TypePart::Dec: {
            auto min = std::bit_cast<double>(img.Load<uint64_t>(0));
            auto max = std::bit_cast<double>(img.Load<uint64_t>(8));
            uint16_t right = img.Load<uint16_t>(I386Image::kDecRight);
            if (!DecPart(xdrs, &min, &max, &right)) return 0;
            img.Store(std::bit_cast<uint64_t>(min), 0);
            img.Store(std::bit_cast<uint64_t>(max), 8);
            img.Store(right, I386Image::kDecRight);
            return 1;
        }
        default:
            return 0;  // date and wild parts belong to the own member only
    }
}

}  // namespace

int ZabXDR_ZabFieldTypeInfo(ZabXDR* xdrs, ZabFieldTypeInfo* info, ZabFieldType type, ZabFieldTypeQual qual) {
    if (Freeing(xdrs)) return 1;  // nothing owned
    const PartList parts = PartsOf(type, qual);
    for (int k = 0; k < parts.own; ++k) {
        if (!OwnPart(xdrs, parts.part[k], info, type)) return 0;
    }
    if (parts.own == parts.count) return 1;
    const ZabFieldTypeInfo own = *info;
    I386Image img(*info, type);
    for (int k = parts.own; k < parts.count; ++k) {
        if (!ImagePart(xdrs, parts.part[k], img)) return 0;
    }
    if (Decoding(xdrs)) {
        img.Extract(*info, type);
        if (type == ZAB_FIELD_TYPE_BIGINT) {
            info->b.min = own.b.min;
            info->b.max = own.b.max;
        } else {
            info->i.min = own.i.min;
            info->i.max = own.i.max;
        }
    }
    return 1;
}

int ZabXDR_ZabFieldIdInfo(ZabXDR* xdrs, ZabFieldIdInfo* info, ZabFieldType type, ZabFieldTypeQual qual) {
    return ZabXDR_ZabFieldTypeInfo(xdrs, &info->info, type, qual) &&
           ZabXDR_ZabIndex(xdrs, &info->query_order) && ZabXDR_ZabIndex(xdrs, &info->dspl_order) &&
           ZabXDR_ZabIndex(xdrs, &info->sort_order) && ZabXDR_ZabSortType(xdrs, &info->sort_type) &&
           ZabXDR_ZabFldIdMask(xdrs, &info->mask) && ZabXDR_ZabOps(xdrs, &info->ops) &&
           ZabXDR_ZabOps(xdrs, &info->def_op) && ZabXDR_ZabField(xdrs, &info->def_value[0], type) &&
           ZabXDR_ZabField(xdrs, &info->def_value[1], type);
}

int ZabXDR_ZabFieldInfo(ZabXDR* xdrs, ZabFieldInfo* fld) {
    return Text(xdrs, fld->name) && Text(xdrs, fld->desc) && ZabXDR_ZabFieldType(xdrs, &fld->type) &&
           ZabXDR_ZabFieldTypeQual(xdrs, &fld->qual) && ZabXDR_ZabFieldMapType(xdrs, &fld->map_type) &&
           ZabXDR_ZabFieldIdInfo(xdrs, &fld->id_info, fld->type, fld->qual);
}

int ZabXDR_ZabFieldTypeFixedInfo(ZabXDR* xdrs, ZabFieldTypeFixedInfo* info, ZabFieldType type,
                                 ZabFieldTypeQual /*qual*/) {
    if (type != ZAB_FIELD_TYPE_STRING) return 1;
    return ZabXDR_ZabFieldStringType(xdrs, &info->str.type) && ZabXDR_u_short(xdrs, &info->str.len) &&
           ZabXDR_ZabFieldStringCase(xdrs, &info->str.s_case);
}

namespace {

// An alias value travels as its text member.
int AliasValue(ZabXDR* xdrs, ZabField* value) {
    return OwnedText(xdrs, &value->str, ZAB_FIELD_VALUE_MAX);
}

}  // namespace

int ZabXDR_ZabFieldFixedInfo(ZabXDR* xdrs, ZabFieldFixedInfo* fld) {
    return Text(xdrs, fld->db_name) && ZabXDR_ZabFieldType(xdrs, &fld->type) &&
           ZabXDR_ZabFieldTypeQual(xdrs, &fld->qual) &&
           ZabXDR_ZabFieldTypeFixedInfo(xdrs, &fld->info, fld->type, fld->qual) &&
           ZabXDR_ZabFldMask(xdrs, &fld->mask) &&
           Array<ZabField, AliasValue>(xdrs, &fld->internal, &fld->alias_num) &&
           ArrayOfCount(xdrs, &fld->external, fld->alias_num, ZabXDR_Adapt<AliasValue>) &&
           Text(xdrs, fld->q_leading) && Text(xdrs, fld->q_strip) && Text(xdrs, fld->q_trailing);
}

// ======== Folders ========

int ZabXDR_ZabIdFolder(ZabXDR* xdrs, ZabIdFolder* id_info) {
    return ZabXDR_ZabId(xdrs, &id_info->id) && ZabXDR_ZabFolderIdPerms(xdrs, &id_info->id_perms) &&
           ZabXDR_int(xdrs, &id_info->hits);
}

int ZabXDR_ZabFolAgFld(ZabXDR* xdrs, ZabFolAgFld* map) {
    return ZabXDR_ZabIndex(xdrs, &map->ag_fld) && ZabXDR_ZabIndex(xdrs, &map->ag_fld2);
}

namespace {

// One mapping table per application group, each with flds_num entries and its own count unit.
int FolderTables(ZabXDR* xdrs, ZabFolder* folder) {
    if (Freeing(xdrs)) {
        if (folder->appl_flds == nullptr) return 1;
        for (uint16_t g = 0; g < folder->appl_grp_num; ++g) {
            ArrayOfCount(xdrs, &folder->appl_flds[g], folder->flds_num, ZabXDR_Adapt<ZabXDR_ZabFolAgFld>);
        }
        std::free(folder->appl_flds);
        folder->appl_flds = nullptr;
        return 1;
    }
    if (folder->appl_grp_num == 0) return 1;
    if (folder->appl_flds == nullptr) {
        if (!Decoding(xdrs)) return 0;
        folder->appl_flds =
            static_cast<ZabFolAgFld**>(std::calloc(folder->appl_grp_num, sizeof(ZabFolAgFld*)));
        if (folder->appl_flds == nullptr) return 0;
    }
    for (uint16_t g = 0; g < folder->appl_grp_num; ++g) {
        if (!ArrayOfCount(xdrs, &folder->appl_flds[g], folder->flds_num, ZabXDR_Adapt<ZabXDR_ZabFolAgFld>)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int ZabXDR_ZabFolder(ZabXDR* xdrs, ZabFolder* folder) {
    return ZabXDR_ZabFid(xdrs, &folder->fid) && Text(xdrs, folder->name) && Text(xdrs, folder->desc) &&
           ZabXDR_ZabSearchType(xdrs, &folder->search_type) && ZabXDR_ZabIdFolder(xdrs, &folder->id_info) &&
           Array<ZabFieldInfo, ZabXDR_ZabFieldInfo>(xdrs, &folder->flds, &folder->flds_num) &&
           Array<ZabApplGroup, ZabXDR_ZabApplGroup>(xdrs, &folder->appl_grps, &folder->appl_grp_num) &&
           FolderTables(xdrs, folder);
}

int ZabXDR_ZabFolderPartial(ZabXDR* xdrs, ZabFolder* folder) {
    return ZabXDR_ZabFid(xdrs, &folder->fid) && Text(xdrs, folder->name) && Text(xdrs, folder->desc) &&
           ZabXDR_ZabIdFolder(xdrs, &folder->id_info);
}

// ======== Application groups and applications ========

int ZabXDR_ZabIdApplGroup(ZabXDR* xdrs, ZabIdApplGroup* id_info) {
    return ZabXDR_ZabId(xdrs, &id_info->id) && ZabXDR_ZabApplGroupIdPerms(xdrs, &id_info->id_perms) &&
           ZabXDR_ZabDataPerms(xdrs, &id_info->doc_perms) &&
           ZabXDR_ZabDataPerms(xdrs, &id_info->annot_perms) &&
           OwnedText(xdrs, &id_info->q_restrict, ZAB_PARM_TEXT_MAX);
}

int ZabXDR_ZabIdAppl(ZabXDR* xdrs, ZabIdAppl* id_info) {
    return ZabXDR_ZabId(xdrs, &id_info->id) && OwnedText(xdrs, &id_info->view, ZAB_PARM_TEXT_MAX);
}

int ZabXDR_ZabAppl(ZabXDR* xdrs, ZabAppl* appl) {
    return ZabXDR_ZabAid(xdrs, &appl->aid) && Text(xdrs, appl->name) && Text(xdrs, appl->desc) &&
           ZabXDR_ZabField(xdrs, &appl->alias, ZAB_FIELD_TYPE_STRING) &&
           ZabXDR_ZabDocType(xdrs, &appl->doc_type) && ZabXDR_ZabCompressType(xdrs, &appl->doc_comp_type) &&
           ZabXDR_ZabCompressType(xdrs, &appl->res_comp_type) && ZabXDR_ZabIndexType(xdrs, &appl->idx_type) &&
           ZabXDR_u_long(xdrs, &appl->comp_obj_size) && ZabXDR_ZabPid(xdrs, &appl->pid) &&
           OwnedText(xdrs, &appl->fixed_view, ZAB_PARM_TEXT_MAX) &&
           OwnedText(xdrs, &appl->indexer, ZAB_PARM_TEXT_MAX) &&
           OwnedText(xdrs, &appl->preprocessor, ZAB_PARM_TEXT_MAX) && ZabXDR_ZabIdAppl(xdrs, &appl->id_info);
}

int ZabXDR_ZabApplGroup(ZabXDR* xdrs, ZabApplGroup* grp) {
    return ZabXDR_ZabAgid(xdrs, &grp->agid) && Text(xdrs, grp->name) && Text(xdrs, grp->desc) &&
           Text(xdrs, grp->agid_name) && ZabXDR_ZabApplGroupType(xdrs, &grp->type) &&
           ZabXDR_ZabApplGroupDBSeg(xdrs, &grp->db_seg) && ZabXDR_u_long(xdrs, &grp->seg_rows) &&
           ZabXDR_ZabAnnType(xdrs, &grp->ann_type) && ZabXDR_ZabSid(xdrs, &grp->sid) &&
           ZabXDR_ZabExpireType(xdrs, &grp->exp_type) && ZabXDR_u_long(xdrs, &grp->exp_date) &&
           ZabXDR_int(xdrs, &grp->mgrt_date) && ZabXDR_int(xdrs, &grp->reimport_exp_date) &&
           ZabXDR_int(xdrs, &grp->sm_cache_exp_doc) && ZabXDR_int(xdrs, &grp->sm_cache_mgrt) &&
           ZabXDR_ZabApplGroupLog(xdrs, &grp->log) && ZabXDR_u_long(xdrs, &grp->obj_size) &&
           ZabXDR_int(xdrs, &grp->partial) &&
           Array<ZabFieldFixedInfo, ZabXDR_ZabFieldFixedInfo>(xdrs, &grp->flds, &grp->flds_num) &&
           Array<ZabAppl, ZabXDR_ZabAppl>(xdrs, &grp->appls, &grp->appl_num) &&
           ZabXDR_ZabIdApplGroup(xdrs, &grp->id_info);
}

int ZabXDR_ZabApplGroupList(ZabXDR* xdrs, ZabApplGroupList* list) {
    return WalkChain(xdrs, list, [xdrs](ZabApplGroupList* node) {
        return Optional<ZabApplGroup, ZabXDR_ZabApplGroup>(xdrs, &node->appl_grp);
    });
}
