// Stand-ins for the three hit queries of the client services that the document cache asks, until
// the client-services library defines them; until then a hit has no resource group (nothing is
// cached under a resource name) and no compression letters are known. Delete this file when the
// real queries land: a weak definition in the gateway's archive would be linked before theirs.
#include "kelwww.h"

extern "C" __attribute__((weak)) void CsvGetApplGroupAndApplIds(CsvHit* /*pCsvHit*/,
                                                                unsigned long* pApplGroupId,
                                                                unsigned long* pApplId) {
    if (pApplGroupId != nullptr) *pApplGroupId = 0;
    if (pApplId != nullptr) *pApplId = 0;
}

extern "C" __attribute__((weak)) void CsvGetRidForHit(CsvHit* /*pCsvHit*/, unsigned long* pRid) {
    if (pRid != nullptr) *pRid = 0;
}

extern "C" __attribute__((weak)) void CsvGetCompressionTypesForHit(CsvServer* /*pCsvServer*/,
                                                                   CsvHit* /*pCsvHit*/, char* pResComp,
                                                                   char* /*pDocComp*/) {
    // No resource group: the letter that says so.
    if (pResComp != nullptr) *pResComp = static_cast<char>(0xFF);
}
