/* E-mail and compound documents: placeholder entry points until the converter pages land. Each
 * answers a clear failure so that a caller never mistakes it for a page. */
#include "kelwww_email.h"

#include "kelwww_msg.h"

char* Util_RunKelemail(CONFIG* pConfig, SESSION* pSession, unsigned long* pulIdxSize) {
    (void)pSession;
    if (pulIdxSize) *pulIdxSize = 0;
    if (pConfig && pConfig->bLog) log_message(pConfig, "email: the e-mail converter is not available yet");
    return nullptr;
}

int Util_ConvertEmail2Html(CONFIG* pConfig, SESSION* pSession, CsvServer*, CsvFolder*, CsvHit*, CsvDoc*,
                           char*, char*, uint32_t) {
    display_html_error(pConfig, pSession, TRUE, 2172, "The e-mail page is not available yet");
    return 1;
}

int Util_GetEmailAttachment(CONFIG* pConfig, SESSION* pSession, long, long) {
    display_html_error(pConfig, pSession, TRUE, 2134, "Unable to retrieve documents");
    return 1;
}

int Util_ConvertYBDoc2Html(CONFIG* pConfig, SESSION* pSession, CsvServer*, CsvFolder*, CsvHit*, char*,
                           uint32_t) {
    display_html_error(pConfig, pSession, TRUE, 2172, "The compound document page is not available yet");
    return 1;
}

char* Util_BuildDocLink(CONFIG*, SESSION*, CsvHit*, const char*, const char*, const char*, const char*,
                        const char*, const char*, long, long, const char*) {
    return nullptr;
}

char* getLine(char* in, char, char**, char**, char** nextline) {
    if (nextline) *nextline = nullptr;
    return in;
}
