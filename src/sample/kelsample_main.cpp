// kelsample [--mail] <directory>: builds the sample archive in the directory (made when missing), or
// leaves a complete one as it is, and says where its archive root is. With --mail it also adds the
// mail group (e-mails and a compound document) and its folder.
#include <cstdio>
#include <cstring>

#include "kelsample.h"

int main(int argc, char** argv) {
    const bool mail = argc == 3 && std::strcmp(argv[1], "--mail") == 0;
    if (argc != 2 && !mail) {
        std::fprintf(stderr, "usage: kelsample [--mail] <directory>\n");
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
    std::printf("sample archive: %s\n", info.root);
    return 0;
}
