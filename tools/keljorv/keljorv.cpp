// Stand-in of the resource-extraction tool of the packing run. Called with the arguments
// PARMDD=<parameter file> INPUTDD=<AFP file> RESOBJDD=<resource file> MSGDD=<message file>
// INDEXDD=... OUTPUTDD=..., it copies every resource group of the input (structured fields from a
// Begin Resource Group to its End) into the resource file and writes message lines into the message
// file. A parameter file whose first line is "FAIL <status>" makes it write a message line and end
// with that status; "EMPTY" makes it find no resources. Status 0 on success, 2 for bad arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

std::string ReadAll(const std::string& path, bool* ok) {
    std::ifstream f(path, std::ios::binary);
    *ok = static_cast<bool>(f);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> dd;
    for (int i = 1; i < argc; ++i) {
        const char* eq = strchr(argv[i], '=');
        if (eq == nullptr) return 2;
        dd[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
    }
    for (const char* need : {"PARMDD", "INPUTDD", "RESOBJDD", "MSGDD", "INDEXDD", "OUTPUTDD"})
        if (dd.find(need) == dd.end()) return 2;
    FILE* msg = fopen(dd["MSGDD"].c_str(), "w");
    if (msg == nullptr) return 2;
    bool ok = false;
    const std::string parm = ReadAll(dd["PARMDD"], &ok);
    if (!ok) {
        fprintf(msg, "KELJ001E Parameter file %s cannot be read\n", dd["PARMDD"].c_str());
        fclose(msg);
        return 8;
    }
    if (parm.compare(0, 4, "FAIL") == 0) {
        const int status = atoi(parm.c_str() + 4);
        fprintf(msg, "KELJ002E Resource extraction stopped as asked\nKELJ003I Second message line\n");
        fclose(msg);
        return status != 0 ? status : 16;
    }
    const std::string in = ReadAll(dd["INPUTDD"], &ok);
    if (!ok) {
        fprintf(msg, "KELJ004E Input file %s cannot be read\n", dd["INPUTDD"].c_str());
        fclose(msg);
        return 8;
    }
    std::string res;
    int depth = 0;
    size_t groups = 0;
    for (size_t pos = 0; pos + 9 <= in.size();) {
        if (static_cast<unsigned char>(in[pos]) != 0x5A) {
            ++pos;
            continue;
        }
        const size_t len =
            (size_t(static_cast<unsigned char>(in[pos + 1])) << 8) | static_cast<unsigned char>(in[pos + 2]);
        if (len < 8 || pos + 1 + len > in.size()) break;
        const std::string id = in.substr(pos + 3, 3);
        if (id == "\xD3\xA8\xC6") ++depth;
        if (depth > 0 && parm.compare(0, 5, "EMPTY") != 0) res.append(in, pos, 1 + len);
        if (id == "\xD3\xA9\xC6" && depth > 0 && --depth == 0) ++groups;
        pos += 1 + len;
    }
    std::ofstream out(dd["RESOBJDD"], std::ios::binary | std::ios::trunc);
    out.write(res.data(), static_cast<std::streamsize>(res.size()));
    fprintf(msg, "KELJ010I %zu resource groups, %zu bytes extracted\n", groups, res.size());
    fclose(msg);
    return out ? 0 : 8;
}
