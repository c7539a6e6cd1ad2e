// A 100 MB stored PDF through the gateway under Apache (mod_cgi), document caching off and on,
// beside Apache serving the same bytes as a static file, in one run: MB/s of whole replies read by
// a plain HTTP client over loopback.
//
// Copies of the document between the fetch and standard output, cache off: the data callback's
// buffer (one copy of every block), the expansion from the stored compression into a new buffer,
// the reply collector's data part (addData), the assembled reply (getData), then the write. Cache
// on, a hit: the cache file read into a buffer, the expansion, addData, getData.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <ftw.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kelbuild.h"
#include "kelcs.h"
#include "kelcsload.h"
#include "kelcsreq.h"
#include "kelsample.h"

// Times whole GET replies for one synthetic PDF along three paths of a private Apache. The first
// call of Env builds the shared Setup: it makes the sample archive and stores the PDF, writes the
// static copy and the two CGI directories, hands the tree to the server's user, starts Apache, and
// reads the document's id out of a hit list. A failure there leaves a text in error, and Run then
// skips its benchmark. Run checks one reply byte for byte before it times five more by length.
// g_uid and g_gid are set once in Setup and read by the Own walks, so they must be set before the
// first walk. At exit Setup stops the server first and deletes the temporary tree after it.
extern char** environ;

namespace {

// An upper bound of 104,857,600 bytes, which BigPdf approaches from below.
constexpr size_t kDocBytes = 100u << 20;
// Setup searches the hit list for this value between two %01 marks, so it must contain nothing
// that URL encoding would change, and its first appearance in the list must belong to the big
// document.
constexpr char kAccount[] = "ACC99999";

// Both stay 0 when the benchmark runs as root and the system has no www-data account.
uid_t g_uid = 0;
gid_t g_gid = 0;

// Callback of nftw. A result other than 0 would end the walk, so an entry whose owner cannot be
// changed is passed over and the rest of the tree is still visited.
int Own(const char* p, const struct stat*, int, struct FTW*) {
    if (chown(p, g_uid, g_gid) != 0) return 0;
    return 0;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends; later
// steps such as the start of Apache find it complete.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A PDF of many text pages: real-shaped objects, about kDocBytes long.
std::string BigPdf() {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offs;
    std::string page;
    // Sixty lines of text, 12 units apart: from y = 800 down to 800 - 12 * 59 = 92. The same page
    // text is repeated in every object.
    for (int l = 0; l < 60; ++l)
        page += "BT /F1 9 Tf 40 " + std::to_string(800 - 12 * l) + " Td (Ledger line " + std::to_string(l) +
                ": transfer 1,234.56 balance 98,765.43 reference 0000" + std::to_string(l * 37) + ") Tj ET\n";
    int n = 0;
    // The 200 spare bytes cover what surrounds the page: about 55 for the object's own framing, 33
    // for the xref part and 52 for the trailer, 140 in all. The finished file therefore stays
    // below kDocBytes.
    while (pdf.size() + page.size() + 200 < kDocBytes) {
        offs.push_back(pdf.size());
        // Object numbers start at 1. page ends in a newline, so /Length is exactly the distance
        // from the end of the "stream" line to "endstream".
        pdf += std::to_string(++n) + " 0 obj\n<< /Length " + std::to_string(page.size()) + " >>\nstream\n" +
               page + "endstream\nendobj\n";
    }
    // Taken before the keyword is appended, because startxref must give the offset of the word
    // xref itself.
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
    pdf += "trailer\n<< /Size " + std::to_string(n + 1) + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

// State for the store's data callback, reached through pri_cb. The first call hands over the whole
// string in one block, the next one a null pointer and length 0 to end the data. The block points
// into the string's own storage, so the string must stay alive and unchanged until the store
// returns.
struct Feed {
    const std::string* data;
    bool sent = false;
    static int Next(void* cb, char** buf, uint32_t* len) {
        auto* f = static_cast<Feed*>(cb);
        *buf = f->sent ? nullptr : const_cast<char*>(f->data->data());
        *len = f->sent ? 0 : static_cast<uint32_t>(f->data->size());
        // Set after the pointer and the length have been chosen, since both depend on its old
        // value.
        f->sent = true;
        return ZABCS_STORE_LENT;
    }
};

// Stores the document into the sample's PDF group, compressed as the sample stores its own.
bool StoreBig(const KelSampleInfo& info, const std::string& pdf) {
    ZabServer s{};
    if (KelSample_LocalHandle(&info, nullptr, &s) != 0) return false;
    ZabUser u{};
    // From here on ok carries the result of the whole chain: a step runs when the ones before it
    // succeeded, and the release calls at the bottom run either way.
    bool ok = ZabCS_ServerLogin(&s, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, &u) == ZABCS_OKAY;
    // Null until fetched, because the release calls at the end receive both pointers even after an
    // early failure.
    ZabApplGroup* ag = nullptr;
    ZabStorageSet* sset = nullptr;
    // Picks the PDF group's id out of the query's rows. The id starts at 0, which stands for "not
    // found" in the test after the query.
    struct Find {
        ZabAgid agid = 0;
        static int Row(void* cb, ZabApplGroup* g) {
            if (strcmp(g->name, KELSAMPLE_AG_PDF) == 0) static_cast<Find*>(cb)->agid = g->agid;
            // The row belongs to the callback, so it is freed here, after its name and id have
            // been read.
            ZabCS_ApplGroupFree(g);
            return ZABCS_ROW_KEPT;
        }
    } find;
    if (ok) {
        // pri_cb is the one slot through which callbacks get their state. It is lent to the query,
        // and later to the store, and put back afterwards so that the server handle does not keep
        // a pointer to a local object.
        void* saved = s.pri_cb;
        s.pri_cb = &find;
        ok =
            ZabCS_ApplGroupQuery(&s, 1, s.sec_id->ids, nullptr, 0, Find::Row) == ZABCS_OKAY && find.agid != 0;
        s.pri_cb = saved;
    }
    // The order matters: ag->sid may be read once the group has been fetched, which the && chain
    // ensures.
    ok = ok && ZabCS_ApplGroupGetInfo(&s, find.agid, s.sec_id->ids, &ag) == ZABCS_OKAY &&
         ZabCS_StorageSetGetInfo(&s, ag->sid, nullptr, &sset) == ZABCS_OKAY;
    char load_id[16] = {};
    ok = ok && ZabCS_GetLoadId(&s, ag->agid, load_id) == ZABCS_OKAY;
    // compressBound gives the worst-case size, so compress2 cannot run out of room. plen goes in
    // as the capacity and comes back as the length used; if compress2 was not reached, the resize
    // below changes nothing.
    std::string packed(compressBound(pdf.size()), '\0');
    uLongf plen = packed.size();
    ok = ok &&
         compress2(reinterpret_cast<Bytef*>(packed.data()), &plen, reinterpret_cast<const Bytef*>(pdf.data()),
                   pdf.size(), Z_DEFAULT_COMPRESSION) == Z_OK;
    packed.resize(plen);
    if (ok) {
        Feed feed{&packed};
        void* saved = s.pri_cb;
        s.pri_cb = &feed;
        // Compared with the packed size after the call, so a partial store counts as a failure.
        uint32_t bytes = 0;
        ok =
            ZabCS_SMStore(&s, ag, sset, 0, 0, 0x03, load_id, 'N', 'N', 0, &bytes, Feed::Next) == ZABCS_OKAY &&
            bytes == packed.size();
        s.pri_cb = saved;
    }
    if (ok) {
        // Local, writable copies: the field values below point into these strings, which must
        // outlive ZabCS_DocLoad.
        std::string account = kAccount, name = "Big Ledger", region = "E";
        std::vector<ZabField> flds(6);
        flds[0].i = KELSAMPLE_FIRST_DAY;
        flds[1].str = account.data();
        flds[2].str = name.data();
        flds[3].d = 1.0;
        flds[4].str = region.data();
        flds[5].i = 1;
        ZabDocHandle h{};
        // strnlen is used since a load id may fill its 16 bytes without a terminator. One byte of
        // the name is left out of the copy and stays zero from the initialisation.
        memcpy(h.name, load_id, std::min(sizeof h.name - 1, strnlen(load_id, sizeof load_id)));
        // Both lengths are recorded: len is the document as a reader gets it, comp_len the block
        // that was stored.
        h.len = static_cast<uint32_t>(pdf.size());
        h.comp_len = static_cast<uint32_t>(packed.size());
        h.comp_type = 'O';
        h.annot = 'N';
        // The document is filed under the set's first node, or under 0 when the set has none.
        h.pri_nid = sset->node_num > 0 ? sset->nodes[0].nid : 0;
        ZabDocList list{};
        list.doc.alloc_type = ZAB_DOC_ALLOC_TYPE_PIECES;
        list.doc.flds = flds.data();
        list.doc.handle = &h;
        ZabSegment seg{};
        ZabLoad load{};
        load.agid = ag->agid;
        load.pri_nid = h.pri_nid;
        memcpy(load.name, load_id, std::min(sizeof load.name - 1, strnlen(load_id, sizeof load_id)));
        // One document, so the load's range is a single day. The hit-list request in Setup asks
        // for 2026-01-01 alone, and the day must match it for the document to be found.
        load.start = load.stop = KELSAMPLE_FIRST_DAY;
        uint32_t loaded = 0;
        ok = ZabCS_DocLoad(&s, ag, &list, nullptr, &seg, &load, &loaded) == ZABCS_OKAY && loaded == 1;
    }
    // Reached after success and failure alike. The group and the storage set go first, then the
    // session, and the handle they all used goes last.
    ZabCS_ApplGroupFree(ag);
    ZabCS_StorageSetFree(sset);
    ZabCS_ServerLogoff(&s);
    KelSample_ReleaseHandle(&s);
    return ok;
}

// One GET over loopback; the body's length, or -1.
long long Get(int port, const std::string& path, std::string* body = nullptr) {
    // The status line is not examined: an error page yields its own length. A caller that needs
    // the document must compare the length or the bytes, while StartApache is content with any
    // answer.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // HTTP/1.0 without keep-alive makes the server close the connection after the reply, and the
    // read loop takes that close as the end of the body.
    const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return -1;
    }
    // One buffer of 1 MiB kept between calls, so the timed loop does not allocate it again. It is
    // shared, so Get must not run in two threads at once.
    static std::vector<char> buf(1 << 20);
    long long total = 0;
    std::string head;
    bool in_body = false;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
        if (in_body) {
            total += n;
            if (body != nullptr) body->append(buf.data(), static_cast<size_t>(n));
            continue;
        }
        // The blank line that ends the headers may be split over two reads, so the pieces are
        // collected until it is found.
        head.append(buf.data(), static_cast<size_t>(n));
        const size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        in_body = true;
        // The same read may already hold the start of the body. With 5,000 bytes collected and the
        // blank line at 300, 5,000 - 300 - 4 = 4,696 of them are body.
        total = static_cast<long long>(head.size() - end - 4);
        if (body != nullptr) body->append(head, end + 4);
    }
    close(fd);
    return total;
}

// Problems are recorded in error and not thrown, so the object is constructed in full even after a
// failure and its destructor still cleans up whatever was made.
struct Setup {
    std::string root;
    int port = 0;
    // Also the id of the server's process group; -1 when there is nothing to stop.
    pid_t httpd = -1;
    std::string id;  // URL-encoded document id of the big document
    std::string error;

    Setup() {
        char tmpl[] = "/tmp/kelretrbench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            error = "no temporary directory";
            return;
        }
        root = tmpl;
        // mkdtemp creates the directory with mode 0700, which would shut out the server's www-data
        // processes.
        chmod(root.c_str(), 0755);
        // As root, Apache's workers run as www-data and the files must belong to that user.
        // Otherwise the server runs as the current user, who owns them already.
        if (geteuid() == 0) {
            if (passwd* pw = getpwnam("www-data"); pw != nullptr) g_uid = pw->pw_uid;
            if (group* gr = getgrnam("www-data"); gr != nullptr) g_gid = gr->gr_gid;
        } else {
            g_uid = geteuid();
            g_gid = getegid();
        }
        KelSampleInfo info{};
        if (KelSample_Build((root + "/sample").c_str(), nullptr, &info) != 0 || !StoreBig(info, Pdf())) {
            error = std::string("sample: ") + KelSample_LastError();
            return;
        }
        for (const char* d : {"/cgi-bin", "/cgi-cache", "/htdocs", "/cache", "/cache2", "/log", "/apache"})
            mkdir((root + d).c_str(), 0755);
        // The very bytes that went into the archive, so the static benchmark moves the same amount
        // of data.
        WriteText(root + "/htdocs/doc.pdf", Pdf());
        const std::string exe = std::string(KEL_BENCH_FERROGATE);
        // Two copies of one program, each with its own ini beside it. The two ini files differ in
        // CacheDir and CacheDocs alone, so a difference in the timings comes from caching.
        for (const char* d : {"/cgi-bin", "/cgi-cache"}) {
            const std::string dest = root + d + "/ferrogate";
            std::ifstream in(exe, std::ios::binary);
            std::ofstream(dest, std::ios::binary) << in.rdbuf();
            chmod(dest.c_str(), 0755);
            const bool caching = strcmp(d, "/cgi-cache") == 0;
            WriteText(root + d + "/kelwww.ini",
                      "[configuration]\nCodepage=1208\nCacheDir=" + root + (caching ? "/cache2" : "/cache") +
                          "\nCacheSize=1000\nCacheDocs=" + (caching ? "1" : "0") +
                          "\nCacheUserIDs=ADMIN\n[no html]\nBegin={\nEnd=}\n[default browser]\nMaxHits=400\n"
                          "[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=" +
                          info.root + "\n");
        }
        // Joined without a separator, so KEL_INSTALL_ROOT has to end in a slash. The directory
        // lies outside root and is left in place by the destructor.
        const std::string conf_dir = std::string(KEL_INSTALL_ROOT) + "config";
        mkdir(conf_dir.c_str(), 0700);
        // Done once the files exist and before the server starts, because the gateway, running as
        // that user, works in the cache directories.
        nftw(root.c_str(), Own, 16, FTW_PHYS);
        if (chown(conf_dir.c_str(), g_uid, g_gid) != 0) {
        }
        nftw(conf_dir.c_str(), Own, 4, FTW_PHYS);
        if (!StartApache()) return;
        // The id of the big document, from the hit list's own link.
        std::string list;
        Get(port,
            "/cgi-bin/"
            "ferrogate?_a=d&_nohtml=1&_f=Customer+Documents&Date=2026-01-01&Date2=2026-01-01&_s=SAMPLE&_u="
            "ADMIN&_p=SAMPLE1ADM",
            &list);
        // The id runs from "_d=" to the next '^' and holds the account between two %01 marks. The
        // account is found first, then the nearest "_d=" before it: in "_d=A%01ACC99999%01B^" the
        // id is "A%01ACC99999%01B". A missing account and a missing "_d=" both end in npos and
        // share one error.
        const size_t at = list.find(std::string("%01") + kAccount + "%01");
        const size_t d = at == std::string::npos ? at : list.rfind("_d=", at);
        if (d == std::string::npos) {
            error = "the big document is not in the hit list: " + list.substr(0, 300);
            return;
        }
        id = list.substr(d + 3, list.find('^', d) - d - 3);
    }
    // The negative pid signals the whole group, workers included. Waiting for the main process
    // comes before the deletion, and FTW_DEPTH visits a directory after its contents, since remove
    // needs it empty.
    ~Setup() {
        if (httpd > 0) {
            kill(-httpd, SIGTERM);
            waitpid(httpd, nullptr, 0);
        }
        if (!root.empty())
            nftw(
                root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
                16, FTW_DEPTH | FTW_PHYS);
    }

    // Built on the first call and kept: Setup stores it, and Run uses it as the reference for each
    // reply.
    static const std::string& Pdf() {
        static const std::string pdf = BigPdf();
        return pdf;
    }

    // Picks a port, writes the configuration, starts the server as a child and waits until it
    // answers. On failure it sets error itself, so the constructor just returns.
    bool StartApache() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address has port 0, so the kernel picks a free one; getsockname reads it back, and
        // the socket is closed so that Apache can listen there.
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        close(s);
        const std::string d = root + "/apache", m = "/usr/lib/apache2/modules";
        mkdir((d + "/run").c_str(), 0755);
        WriteText(d + "/httpd.conf",
                  "ServerRoot \"" + d + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) +
                      "\nPidFile \"" + d + "/httpd.pid\"\nDefaultRuntimeDir \"" + d + "/run\"\nErrorLog \"" +
                      d + "/error.log\"\nLogLevel warn\nLoadModule mpm_prefork_module " + m +
                      "/mod_mpm_prefork.so\nLoadModule authz_core_module " + m +
                      "/mod_authz_core.so\nLoadModule alias_module " + m +
                      "/mod_alias.so\nLoadModule cgi_module " + m + "/mod_cgi.so\nLoadModule mime_module " +
                      m + "/mod_mime.so\nTypesConfig /etc/mime.types\n" +
                      "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\n" +
                      (geteuid() == 0 ? "User www-data\nGroup www-data\n" : "") + "DocumentRoot \"" + root +
                      "/htdocs\"\nScriptAlias /cgi-bin/ \"" + root +
                      "/cgi-bin/\"\nScriptAlias /cgi-cache/ \"" + root + "/cgi-cache/\"\n<Directory \"" +
                      root + "\">\n  Require all granted\n  Options +ExecCGI\n</Directory>\n");
        // The configuration and the run directory were made after the constructor's walk over
        // root, so this part needs its owner set again.
        nftw(d.c_str(), Own, 4, FTW_PHYS);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // With group 0 the child leads a new group whose id is its own pid; the destructor's
        // kill(-httpd) depends on it.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::string conf = d + "/httpd.conf";
        // -DFOREGROUND keeps the server from detaching, so the pid from the spawn remains the one
        // to signal and wait for.
        char* argv[] = {const_cast<char*>("apache2"), const_cast<char*>("-f"), conf.data(),
                        const_cast<char*>("-DFOREGROUND"), nullptr};
        const int rc = posix_spawnp(&httpd, "apache2", nullptr, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            httpd = -1;
            error = "apache2 cannot be started";
            return false;
        }
        // Up to 200 tries with a pause of 50 ms, about 10 seconds besides the requests themselves.
        // If they run out, httpd stays set and the destructor still stops the server.
        for (int i = 0; i < 200; ++i) {
            if (Get(port, "/doc.pdf") >= 0) return true;
            usleep(50000);
        }
        error = "apache2 did not answer";
        return false;
    }
};

// Built by the first benchmark that runs and shared by the others, so a run that merely lists the
// benchmarks starts no server.
Setup& Env() {
    static Setup s;
    return s;
}

void Run(benchmark::State& state, const std::string& path) {
    Setup& e = Env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    // "static" is a marker for the plain file; other values are the gateway's URL path. The id is
    // already URL-encoded and goes in unchanged.
    const std::string url =
        path == "static" ? std::string("/doc.pdf")
                         : path + "?_a=r&_f=Customer+Documents&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_d=" + e.id;
    // A first request outside the timing: the session's state files (and, with caching, the cache
    // entry) are written once, as for any user after the first retrieval.
    std::string first;
    if (Get(e.port, url, &first) != static_cast<long long>(Setup::Pdf().size()) || first != Setup::Pdf()) {
        state.SkipWithError(("reply is not the stored document: " + first.substr(0, 200)).c_str());
        return;
    }
    long long bytes = 0;
    for (auto _ : state) {
        const long long n = Get(e.port, url);
        // The length is enough here, since the bytes were compared above; the body is counted and
        // dropped, which keeps a 100 MB copy out of the timing.
        if (n != static_cast<long long>(Setup::Pdf().size())) {
            state.SkipWithError("short reply");
            break;
        }
        bytes += n;
    }
    state.SetBytesProcessed(bytes);
}

void BM_ApacheStatic(benchmark::State& state) {
    Run(state, "static");
}
void BM_GatewayCacheOff(benchmark::State& state) {
    Run(state, "/cgi-bin/ferrogate");
}
void BM_GatewayCacheOn(benchmark::State& state) {
    Run(state, "/cgi-cache/ferrogate");
}
// Real time is used because the work is done in Apache and the gateway, whose CPU time does not
// show in this process. Five rounds are fixed, as one reply already moves about 100 MB.
BENCHMARK(BM_ApacheStatic)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GatewayCacheOff)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GatewayCacheOn)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
