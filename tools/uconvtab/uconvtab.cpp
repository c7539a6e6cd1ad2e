// uconvtab: makes the conversion tables of an installation from ICU's converters.
//
//   uconvtab <locale dir>
//
// For every code page of the class lists (and the common single-byte pages of the ASCII family)
// that ICU can convert, writes <locale dir>/uconvtab/CP-<nnn> and lists it in
// <locale dir>/kelcpcs.cfg. Each file is written whole or not at all. Pages are done in parallel.
// The tables follow ICU, with one exception: code page 850 also maps the C1 controls of the EBCDIC
// pages (from UCS-2 only) to the bytes the built-in EBCDIC to 850 table gives them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelicvcls.h"
#include "kelicvfix.h"
#include "uctabicu.h"
#include "uctabwrite.h"

namespace {

// Single-byte pages of the ASCII family that the gateway is commonly asked for.
constexpr uint32_t kAsciiPages[] = {437,  819,  850,  852,  858,  912,  915,  923, 1250,
                                    1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

bool WriteWhole(const std::string& path, const void* data, size_t size, std::string* err) {
    const std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        *err = tmp + ": " + strerror(errno);
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = tmp + ": " + strerror(errno);
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        *err = path + ": " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string CodeSetName(uint32_t cp) {
    char name[32];
    snprintf(name, sizeof name, "CP-%03u", cp);
    return name;
}

struct Result {
    uint32_t cp;
    bool made = false;
    std::string note;  // why a page was left out, or the failure
    bool failed = false;
};

// EBCDIC text converted to 850 through the tables gives what the built-in tables give: the C1
// controls, which 850 lacks, go one way to the box-drawing positions the built-in table fixes. The
// character of each EBCDIC byte is ICU's for code page 500 (the controls sit alike on every page).
bool AddFixed850(uctab::UcMap* map, std::string* err) {
    std::string icu;
    uctab::UcMap ebcdic;
    if (!uctab::IcuConverterName(500, &icu)) {
        *err = "no ICU converter for code page 500";
        return false;
    }
    if (!uctab::IcuExtract(icu, &ebcdic, err)) return false;
    for (const kelicv::BytePair& f : kelicv::kEbcdicTo850Fixed) {
        auto it = ebcdic.to_ucs.find(std::string(1, static_cast<char>(f.from)));
        if (it == ebcdic.to_ucs.end()) {
            *err = "code page 500 has no character for a fixed byte";
            return false;
        }
        map->from_ucs[it->second] = std::string(1, static_cast<char>(f.to));
    }
    return true;
}

void MakeOne(const std::string& dir, Result* r) {
    std::string icu;
    if (!uctab::IcuConverterName(r->cp, &icu)) {
        r->note = "no ICU converter";
        return;
    }
    uctab::UcMap map;
    map.cs_name = CodeSetName(r->cp);
    std::string err;
    std::vector<uint8_t> image;
    if (!uctab::IcuExtract(icu, &map, &err) || (r->cp == 850 && !AddFixed850(&map, &err)) ||
        !uctab::BuildTable(map, &image, &err) ||
        !WriteWhole(dir + "/uconvtab/" + map.cs_name, image.data(), image.size(), &err)) {
        r->note = icu + ": " + err;
        r->failed = true;
        return;
    }
    r->note = icu;
    r->made = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <locale dir>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if ((mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) ||
        (mkdir((dir + "/uconvtab").c_str(), 0755) != 0 && errno != EEXIST)) {
        fprintf(stderr, "uconvtab: %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }

    std::vector<uint32_t> pages;
    auto add = [&pages](const auto& list) { pages.insert(pages.end(), std::begin(list), std::end(list)); };
    add(kelicv::kStateful);
    add(kelicv::kEbcdic);
    add(kelicv::kDbcs);
    add(kelicv::kMbcs);
    add(kAsciiPages);
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());

    std::vector<Result> results(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) results[i].cp = pages[i];
    std::atomic<size_t> next{0};
    const unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < results.size();) MakeOne(dir, &results[i]);
        });
    for (auto& t : threads) t.join();

    std::string list =
        "# Generated by uconvtab from ICU's converters at build time; do not edit.\n"
        "# Code page, white space, the code-set name of its table in uconvtab/.\n";
    int failures = 0;
    for (const Result& r : results) {
        if (r.made) list += std::to_string(r.cp) + " " + CodeSetName(r.cp) + "\n";
        if (r.failed) {
            fprintf(stderr, "uconvtab: code page %u: %s\n", r.cp, r.note.c_str());
            ++failures;
        }
    }
    std::string err;
    if (!WriteWhole(dir + "/kelcpcs.cfg", list.data(), list.size(), &err)) {
        fprintf(stderr, "uconvtab: %s\n", err.c_str());
        return 1;
    }
    return failures ? 1 : 0;
}
