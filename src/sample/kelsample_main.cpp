// kelsample <directory>: builds the sample archive in the directory (made when missing), or leaves a
// complete one as it is, and says where its archive root is.
#include <cstdio>

#include "kelsample.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelsample <directory>\n");
        return 2;
    }
    KelSampleInfo info{};
    const int rc = KelSample_Build(argv[1], nullptr, &info);
    if (rc != 0) {
        std::fprintf(stderr, "kelsample: the sample archive could not be built in %s: %s\n", argv[1],
                     KelSample_LastError());
        return 1;
    }
    std::printf("sample archive: %s\n", info.root);
    return 0;
}
