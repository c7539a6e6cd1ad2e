// XDR decoding of every catalog record and of the request prefix, at every protocol level: the
// input's bytes decoded as the record the input names, then the round trip (what decoded encodes,
// and that encoding decodes whole and encodes to the same bytes) and free mode, twice, at level 0.
//
// Input: 5 header bytes, then the wire bytes.
//   [0] the record (index into kRecords, modulo its size); [1] the level bits (ZABXDR_VERSION_,
//   low 5 bits, any combination); [2] the host code page (xdrfuzz::kHostPages); [3] the field
//   type and [4] the qualifier of the records typed by them (below 0x40 a letter from a short list,
//   else the byte itself).
#include <cstdint>
#include <cstdlib>

#include "cs/xdrfuzz.h"
#include "kelfuzz.h"
#include "kelxdrcs.h"

namespace {

using xdrfuzz::Bytes;
using xdrfuzz::MemXDR;

struct Typing {
    ZabFieldType type;
    ZabFieldTypeQual qual;
};

template <class R>
R* Fresh() {
    return static_cast<R*>(std::calloc(1, sizeof(R)));
}

template <class R, class Proc>
void Run(MemXDR& s, const Bytes& wire, Proc proc) {
    xdrfuzz::RoundTrip<R>(s, wire, proc, nullptr, Fresh<R>, [](R* r) { std::free(r); });
}

// A record with its own procedure.
template <class R, auto Proc>
void Plain(MemXDR& s, const Bytes& wire, Typing) {
    Run<R>(s, wire, Proc);
}

void Field(MemXDR& s, const Bytes& wire, Typing t) {
    Run<ZabField>(s, wire, [t](ZabXDR* x, ZabField* v) { return ZabXDR_ZabField(x, v, t.type); });
}
void FieldTypeInfo(MemXDR& s, const Bytes& wire, Typing t) {
    Run<ZabFieldTypeInfo>(s, wire, [t](ZabXDR* x, ZabFieldTypeInfo* v) {
        return ZabXDR_ZabFieldTypeInfo(x, v, t.type, t.qual);
    });
}
void FieldIdInfo(MemXDR& s, const Bytes& wire, Typing t) {
    Run<ZabFieldIdInfo>(
        s, wire, [t](ZabXDR* x, ZabFieldIdInfo* v) { return ZabXDR_ZabFieldIdInfo(x, v, t.type, t.qual); });
}
void FieldTypeFixedInfo(MemXDR& s, const Bytes& wire, Typing t) {
    Run<ZabFieldTypeFixedInfo>(s, wire, [t](ZabXDR* x, ZabFieldTypeFixedInfo* v) {
        return ZabXDR_ZabFieldTypeFixedInfo(x, v, t.type, t.qual);
    });
}

using Runner = void (*)(MemXDR&, const Bytes&, Typing);

constexpr Runner kRecords[] = {
    Plain<ZabDateType, ZabXDR_ZabDateType>,               // 0
    Plain<ZabCS, ZabXDR_ZabCS>,                           // 1
    Plain<ZabPasswdRC, ZabXDR_ZabPasswdRC>,               // 2
    Plain<ZabServerSupport, ZabXDR_ZabServerSupport>,     // 3
    Plain<ZabFieldType, ZabXDR_ZabFieldType>,             // 4
    Plain<ZabNid, ZabXDR_ZabNid>,                         // 5
    Plain<ZabServer, ZabXDR_ZabServer>,                   // 6
    Plain<ZabConnectInfo, ZabXDR_ZabConnectInfoPartial>,  // 7
    Plain<ZabOSInfo, ZabXDR_ZabOSInfo>,                   // 8
    Plain<ZabMsgInfo, ZabXDR_ZabMsgInfo>,                 // 9
    Plain<ZabSecId, ZabXDR_ZabSecId>,                     // 10
    Plain<ZabSecId, ZabXDR_ZabSecIdOld>,                  // 11
    Plain<ZabSystem, ZabXDR_ZabSystem>,                   // 12
    Plain<ZabUser, ZabXDR_ZabUser>,                       // 13
    Plain<ZabGroup, ZabXDR_ZabGroup>,                     // 14
    Plain<ZabUsrGrpId, ZabXDR_ZabUsrGrpId>,               // 15
    Plain<ZabPrinter, ZabXDR_ZabPrinter>,                 // 16
    Plain<ZabPrinterOptions, ZabXDR_ZabPrinterOptions>,   // 17
    Plain<ZabStorageNode, ZabXDR_ZabStorageNode>,         // 18
    Plain<ZabStorageSet, ZabXDR_ZabStorageSet>,           // 19
    Field,                                                // 20
    FieldTypeInfo,                                        // 21
    FieldIdInfo,                                          // 22
    Plain<ZabFieldInfo, ZabXDR_ZabFieldInfo>,             // 23
    FieldTypeFixedInfo,                                   // 24
    Plain<ZabFieldFixedInfo, ZabXDR_ZabFieldFixedInfo>,   // 25
    Plain<ZabIdFolder, ZabXDR_ZabIdFolder>,               // 26
    Plain<ZabFolAgFld, ZabXDR_ZabFolAgFld>,               // 27
    Plain<ZabFolder, ZabXDR_ZabFolder>,                   // 28
    Plain<ZabFolder, ZabXDR_ZabFolderPartial>,            // 29
    Plain<ZabIdApplGroup, ZabXDR_ZabIdApplGroup>,         // 30
    Plain<ZabApplGroup, ZabXDR_ZabApplGroup>,             // 31
    Plain<ZabIdAppl, ZabXDR_ZabIdAppl>,                   // 32
    Plain<ZabAppl, ZabXDR_ZabAppl>,                       // 33
    Plain<ZabApplGroupList, ZabXDR_ZabApplGroupList>,     // 34
};
constexpr size_t kRecordCount = sizeof kRecords / sizeof kRecords[0];

ZabByte Letter(unsigned b, const char* letters, size_t n) {
    return static_cast<ZabByte>(b < 0x40 ? letters[b % n] : b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xdrfuzz::Input in(data, size);
    const unsigned record = in.Byte();
    const unsigned levels = in.Byte() & 0x1F;
    const unsigned page = in.Byte();
    Typing t;
    t.type = Letter(in.Byte(), "BDINST", 6);
    t.qual = Letter(in.Byte(), "BCDTZN", 6);
    MemXDR s(xdrfuzz::Converters(page), levels, nullptr);
    kRecords[record % kRecordCount](s, in.Rest(), t);
    return 0;
}
