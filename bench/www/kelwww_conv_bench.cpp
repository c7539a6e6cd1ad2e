// AFP-to-HTML pages per second: the gateway's conversion in the applet form (settings, library
// load, page entries compressed with zlib into the reply) beside the converter library called
// directly on the same pages, in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../../src/www/kelwww_conv.h"
#include "../../src/www/kelwww_out.h"
#include "../../tools/afpconv/afpconv.h"
#include "www/kelwww_conv_afp.h"

namespace {

// Times two routes over the same 20 generated AFP pages. Document builds them once,
// BM_GatewayAfp2HtmlApplet passes them through Util_ConvertAfp2Html with a new session and output
// driver per iteration, and BM_LibraryDirect loads the converter itself and calls its functions
// page by page. Both locate the converter through ConverterDir and report pages/s.
constexpr int kPages = 20;

std::string ConverterDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminator, so the length it returns bounds the string; on failure self is
    // empty.
    std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
    // /b/bench/www/x becomes /b/bench/www/../../afpconv, that is /b/afpconv, so the result does
    // not depend on the current directory but does depend on the layout of the build tree.
    return self.substr(0, self.rfind('/')) + "/../../afpconv";
}

const std::string& Document() {
    static const std::string doc = [] {
        std::vector<kelwww_afp::PageSpec> pages;
        for (int i = 0; i < kPages; ++i) {
            kelwww_afp::PageSpec p;
            for (int l = 0; l < 40; ++l)
                p.lines.push_back("Statement line " + std::to_string(l) + " of page " + std::to_string(i) +
                                  ": amount 1,234.56 <due> & payable");
            // Pages 0, 5, 10 and 15 carry an image.
            p.image = i % 5 == 0;
            pages.push_back(p);
        }
        return kelwww_afp::Document(pages);
    }();
    return doc;
}

void BM_GatewayAfp2HtmlApplet(benchmark::State& state) {
    CONFIG cfg{};
    cfg.iCodepage = 819;
    const std::string ini = "[afp2html]\nInstallDir=" + ConverterDir() + "\n";
    cfg.pIniFileBuf = strdup(ini.c_str());
    CsvDoc doc{};
    doc.NumPagesInSegment = kPages;
    doc.Rotation = '0';
    doc.LogView.ImageColor = 'B';
    const std::string& afp = Document();
    for (auto _ : state) {
        OutputDriver out(&cfg);
        SESSION s{};
        s.pOutDrv = &out;
        // Each call gets its own malloc'd copy, which this function neither reads nor frees
        // afterwards; making the copy is part of the measured time.
        char* data = static_cast<char*>(malloc(afp.size()));
        memcpy(data, afp.data(), afp.size());
        if (Util_ConvertAfp2Html(&cfg, &s, nullptr, nullptr, 0, data, static_cast<uint32_t>(afp.size()), &doc,
                                 0) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    free(cfg.pIniFileBuf);
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GatewayAfp2HtmlApplet)->Unit(benchmark::kMillisecond);

void BM_LibraryDirect(benchmark::State& state) {
    void* lib = dlopen((ConverterDir() + "/afp2web_shr").c_str(), RTLD_NOW);
    // dlsym looks up only A2WGetFuncPtr; the other entry points come from it by name.
    auto get = lib != nullptr ? reinterpret_cast<A2WGetFuncPtrFunc>(dlsym(lib, "A2WGetFuncPtr")) : nullptr;
    if (get == nullptr) {
        state.SkipWithError("converter library not found");
        return;
    }
    auto start = reinterpret_cast<A2WDocStartFunc>(get("A2WDocStart"));
    auto count = reinterpret_cast<A2WGetPageCountFunc>(get("A2WGetPageCount"));
    auto page = reinterpret_cast<A2WXFormPageFunc>(get("A2WXFormPage"));
    auto end = reinterpret_cast<A2WDocEndFunc>(get("A2WDocEnd"));
    const std::string& afp = Document();
    for (auto _ : state) {
        A2WCvtOpts o;
        memset(&o, 0, sizeof o);
        int32_t htmlLen = 0, imgLen = 0;
        unsigned char *html = nullptr, *img = nullptr;
        o.fCreateGIF = 1;
        // The library hands its buffers back through these pointers, so html and img must live
        // until A2WDocEnd, which also gets o.
        o.ppHtmlOutBuf = &html;
        o.piHtmlOutLen = &htmlLen;
        o.ppImgOutBuf = &img;
        o.piImgOutLen = &imgLen;
        strcpy(o.szScale, "1.0");
        A2WHandle h =
            start(reinterpret_cast<const unsigned char*>(afp.data()), static_cast<int32_t>(afp.size()), "");
        const int32_t n = count(h);
        for (int32_t i = 1; i <= n; ++i) {
            o.iPageNumber = i;
            // Cleared before every call so that the free below sees either this page's buffer or
            // null, not the one already freed for the page before.
            html = nullptr;
            page(h, &o);
            benchmark::DoNotOptimize(html);
            free(html);
        }
        end(h, &o);
    }
    dlclose(lib);
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibraryDirect)->Unit(benchmark::kMillisecond);

}  // namespace
