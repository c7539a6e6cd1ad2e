// The segment tables of an application group, as the folder open lists them.
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "kelcsp.h"
#include "kelcsreq.h"
#include "keldbcat.h"

namespace {

// The group id of a condition "AGID = <number>" (blanks free, the name in any case); false for
// any other text, which the local catalog cannot select by.
bool ParseAgidCondition(const char* sql, ZabAgid* agid) {
    if (sql == nullptr) return false;
    std::string_view t(sql);
    size_t i = 0;
    auto blanks = [&] {
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    };
    blanks();
    static constexpr std::string_view kName = "AGID";
    if (t.size() - i < kName.size()) return false;
    for (char c : kName)
        if (std::toupper(static_cast<unsigned char>(t[i++])) != c) return false;
    blanks();
    if (i >= t.size() || t[i] != '=') return false;
    ++i;
    blanks();
    long long v = 0;
    const size_t start = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && i - start < 10)
        v = v * 10 + (t[i++] - '0');
    if (i == start || v > 0x7FFFFFFF) return false;
    blanks();
    if (i != t.size()) return false;
    *agid = static_cast<ZabAgid>(v);
    return true;
}

}  // namespace

ZabCS ZabCS_SegmentQuery(ZabServer* srvr, const char* sql, ZabSegmentQueryFunc func) {
    ZabAgid agid = 0;
    const bool readable = ParseAgidCondition(sql, &agid);
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientSegmentQuery(srvr, sql, func); },
        [&] { return readable ? ZABCS_OKAY : ZABCS_FAILED; },
        [&] {
            return ZabCSP_RowWalk<ZabSegment>(
                srvr, func, ZabCS_SegmentFree,
                [&](ZabSegment* s) { return ZabDB_SegmentQuery(srvr, agid, 0, 0, 0, nullptr, 0, s); },
                [&](ZabSegment* s) { return ZabDB_SegmentQueryNext(srvr, s); });
        },
        ZabCSP_NoLog);
}
