// Conversions of fetched documents: line data to text and AFP to HTML or PDF.
#include "kelwww_conv.h"

#include <stdlib.h>

#include "kelmsgs.h"
#include "kelwww_msg.h"

int Util_ConvertLineToAscii(CONFIG*, CsvDoc*, const char*, uint32_t, char** pOutput, uint32_t* pOutputSize) {
    *pOutput = nullptr;
    *pOutputSize = 0;
    return 0;  // not built yet: the caller shows its conversion message
}

CsvBool FileRequestCallback(CsvDoc*, unsigned char, long, long*, char*) {
    return FALSE;
}
CsvBool GetCodepageCallback(CsvNum, ClvCodepageEntry**, CsvNum*) {
    return FALSE;
}
void IconvErrorCallback(CsvDoc*, int) {}

int Util_ConvertAfp2Html(CONFIG* pConfig, SESSION* pSession, CsvHit*, char* pResData, uint32_t,
                         char* pDocData, uint32_t, CsvDoc*, int32_t) {
    free(pResData);
    free(pDocData);
    CmGuiIssueMessage(pConfig, pSession, TRUE, ZabMSGS_Row<2162>, 0, nullptr, 0);
    return 1;
}

int Util_ConvertAfp2Pdf(CONFIG* pConfig, SESSION* pSession, CsvHit*, char* pResData, uint32_t, char* pDocData,
                        uint32_t, CsvDoc*) {
    free(pResData);
    free(pDocData);
    CmGuiIssueMessage(pConfig, pSession, TRUE, ZabMSGS_Row<2162>, 0, nullptr, 0);
    return 1;
}
