// Helpers of the client-services tests on the sample archive: the archive server program serving
// the sample on 127.0.0.1, the client start-up they share, and a logon by road ('L' the local
// server of the sample, 'T' the archive server).
#ifndef KELCSV_SAMPLE_TESTUTIL_H
#define KELCSV_SAMPLE_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsv.h"

namespace kelcsv_test {

// The archive server program on the sample of this test program, started at the first use.
inline kelsrvd_test::Daemon& SampleDaemon() {
    static kelsrvd_test::Daemon d({"--dir", kelsample_test::Sample::Get().Info().root, "--name",
                                   KELSAMPLE_SERVER, "--address", "127.0.0.1", "--port", "0",
                                   "--foreground"});
    return d;
}

// The start-up settings the tests share: a client GUI of folders, code page 819, GMT, 'T' for
// today.
inline CsvInitInfo ClientInfo() {
    CsvInitInfo i{};
    i.GuiType = 'C';
    i.SupportFolders = 1;
    i.Codepage = 819;
    std::strcpy(i.TimezoneInfo, "GMT0");
    std::strcpy(i.CharForToday, "T");
    return i;
}

// Logs userid on to the sample by road; null (with a test failure) when the logon fails.
inline CsvServer* SampleLogon(char road, const char* userid = KELSAMPLE_ADMIN_USERID,
                              const char* passwd = KELSAMPLE_ADMIN_PASSWD) {
    CsvServer* h = nullptr;
    std::string root = kelsample_test::Sample::Get().Info().root;
    CsvRtn r = road == CSV_CONNECT_LOCAL
                   ? CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                              const_cast<char*>(userid), const_cast<char*>(passwd), CSV_CONNECT_LOCAL, 0,
                              root.data(), &h)
                   : CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                              const_cast<char*>(userid), const_cast<char*>(passwd), CSV_CONNECT_TCPIP,
                              SampleDaemon().port(), nullptr, &h);
    EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    return h;
}

}  // namespace kelcsv_test

#endif  // KELCSV_SAMPLE_TESTUTIL_H
