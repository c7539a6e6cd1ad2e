// kelsample [--mail] [--audience] <directory>: builds the sample archive in the directory (made when
// missing), or leaves a complete one as it is, and says where its archive root is. With --mail it
// also adds the mail group (e-mails and a compound document) and its folder; with --audience the
// users of the notes and print tests (kelsample_audience.h).
#include <cstdio>
#include <cstring>

#include "kelsample.h"
#include "kelsample_audience.h"

int main(int argc, char** argv) {
    bool mail = false, audience = false, ok = argc >= 2;
    for (int i = 1; ok && i < argc - 1; ++i) {
        if (std::strcmp(argv[i], "--mail") == 0)
            mail = true;
        else if (std::strcmp(argv[i], "--audience") == 0)
            audience = true;
        else
            ok = false;
    }
    if (!ok || argv[argc - 1][0] == '-') {
        std::fprintf(stderr, "usage: kelsample [--mail] [--audience] <directory>\n");
        return 2;
    }
    const char* dir = argv[argc - 1];
    KelSampleInfo info{};
    int rc = KelSample_Build(dir, nullptr, &info);
    if (rc == 0 && mail) rc = KelSample_AddMail(&info, nullptr);
    if (rc != 0) {
        std::fprintf(stderr, "kelsample: the sample archive could not be built in %s: %s\n", dir,
                     KelSample_LastError());
        return 1;
    }
    if (audience && (rc = KelSample_AddAudience(&info, nullptr)) != 0) {
        std::fprintf(stderr, "kelsample: the test users could not be added in %s: %d\n", dir, rc);
        return 1;
    }
    std::printf("sample archive: %s\n", info.root);
    return 0;
}
