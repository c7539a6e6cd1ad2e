// What the state-image fuzz targets share: images signed for a user of the archive "ARCHIVE",
// their bodies, the sessions they are restored into, and the client services' start.
#ifndef FUZZ_CSV_TESTUTIL_H
#define FUZZ_CSV_TESTUTIL_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include "../../src/com/kelcsvstatep.h"
#include "../../src/sec/kelkeyp.h"
#include "kelcsmsg.h"
#include "kelfuzz.h"

namespace kelfuzz_csv {

// body signed as an image of kind for user of server, as the writer signs it.
inline std::string SignAs(CsStateKind kind, const std::string& body, const char* user = "VIEWER",
                          const char* server = "ARCHIVE") {
    CsStateBody b;
    b.Bytes(body.data(), body.size());
    const CsvNum n = CsStateFinish(kind, server, user, b, nullptr, 0);
    if (n <= 0) return {};
    std::string img(static_cast<size_t>(n), '\0');
    KELFUZZ_CHECK(CsStateFinish(kind, server, user, b, img.data(), n) == n, "no key");
    return img;
}

// The body of an image: what lies between its header and its MAC.
inline std::string BodyOf(const std::string& img) {
    return img.substr(CS_STATE_HEADER_SIZE, img.size() - CS_STATE_HEADER_SIZE - CS_STATE_MAC_SIZE);
}

// A registered session of user on "ARCHIVE".
inline _CommonServerInternalServer* Session(const char* user) {
    _CommonServerInternalServer* s = CsNewServerRecord();
    KELFUZZ_CHECK(s != nullptr, "no session record");
    strcpy(s->Server.name, "ARCHIVE");
    strcpy(s->ServerName, "ARCHIVE");
    strcpy(s->User.userid, user);
    CsAppendSession(s);
    return s;
}

// The installation key and the message console in the target's own directory, then the client
// services.
inline void StartClient() {
    KelKEYP_SetDir(kelfuzz::TempDir().path());
    const std::string console = kelfuzz::TempDir().File("console");
    kelfuzz::WriteFile(console, "");
    setenv(ZABCS_MSG_CONSOLE_ENV, console.c_str(), 1);
    CsvInitInfo info{};
    info.GuiType = 'C';
    info.Codepage = 819;
    strcpy(info.TimezoneInfo, "GMT0");
    strcpy(info.CharForToday, "T");
    KELFUZZ_CHECK(CsvInit(&info), "the client services do not start");
}

}  // namespace kelfuzz_csv

#endif  // FUZZ_CSV_TESTUTIL_H
