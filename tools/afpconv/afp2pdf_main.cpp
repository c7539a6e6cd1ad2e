// Stand-in of the AFP-to-PDF program: "afp2pdf -o <output> -r <resources> <input>" writes one PDF
// page per page of the resources followed by the input. Status 0 on success, 2 for bad arguments
// or unreadable input, 3 when the control file says "fail".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "afpwalk.h"

namespace {

bool ReadAll(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output, resources, input;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
            resources = argv[++i];
        } else if (input.empty()) {
            input = argv[i];
        } else {
            return 2;
        }
    }
    if (output.empty() || input.empty()) {
        fprintf(stderr, "usage: afp2pdf -o <output> -r <resources> <input>\n");
        return 2;
    }
    std::string word, arg;
    afpconv::ReadControl(afpconv::DirOfAddress(reinterpret_cast<const void*>(&ReadAll)), &word, &arg);
    if (word == "sleep") sleep(static_cast<unsigned>(atoi(arg.c_str())));
    if (word == "fail") return 3;
    if (word == "record") {  // the files as the program got them: "<mode> <path>" a line
        std::ofstream rec(arg, std::ios::app);
        for (const std::string* p : {&output, &resources, &input}) {
            struct stat st {};
            if (stat(p->c_str(), &st) == 0)
                rec << std::oct << (st.st_mode & 07777) << std::dec << ' ' << *p << '\n';
        }
    }
    std::string data, res;
    if (!ReadAll(input, &data) || (!resources.empty() && !ReadAll(resources, &res))) return 2;
    res += data;
    afpconv::Document doc;
    if (!afpconv::Walk(reinterpret_cast<const unsigned char*>(res.data()), res.size(), &doc)) return 2;
    if (word == "nooutput") return 0;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    const std::string pdf = afpconv::BuildPdf(doc, 0);
    out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    return out ? 0 : 2;
}
