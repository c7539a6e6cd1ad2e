// Helpers of the sample-archive tests: the sample built once per test program, sessions on it, and
// the requests a test asks of a session (folders, groups, searches, retrievals, notes), each giving
// plain values so that the answers of two servers can be compared.
#ifndef KELSAMPLE_TESTUTIL_H
#define KELSAMPLE_TESTUTIL_H

#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kel_testutil.h"
#include "kelcs.h"
#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcslo.h"
#include "kelcsmsg.h"
#include "kelcsreq.h"
#include "kelsample.h"

namespace kelsample_test {

// The sample, built once for the whole program into a directory of its own.
class Sample {
  public:
    // The sample is built on the first call, wherever in the program that happens, and later calls
    // return the same object. A failed build is kept too and is not tried again.
    static Sample& Get() {
        static Sample s;
        return s;
    }
    const KelSampleInfo& Info() const { return info_; }
    ZabIconvStartupHandle Iconv() const { return iconv_; }
    // The constructor stores the build's return code without acting on it, so a test has to look
    // here to learn that the build failed.
    int BuildRc() const { return rc_; }
    const kel_test::TempDir& Dir() const { return tmp_; }

  private:
    Sample() {
        // The code-page handle has to exist before the build, which takes it. LocalSession and
        // TcpHandle pass the same handle on to their sessions.
        ZabICONV_Startup(&iconv_, nullptr);
        // The last argument 1 replaces a value inherited from the environment, so during the build
        // the variable names a path inside this program's own directory.
        setenv(ZABCS_MSG_CONSOLE_ENV, (tmp_ / "console").c_str(), 1);
        rc_ = KelSample_Build((tmp_ / "sample").c_str(), iconv_, &info_);
    }
    // The member initialisers run before the constructor's body, so the directory is already there
    // when the body forms paths in it. Being declared first, it is also destroyed last.
    kel_test::TempDir tmp_{"kelsample"};
    KelSampleInfo info_{};
    ZabIconvStartupHandle iconv_ = nullptr;
    int rc_ = -1;
};

// A session: a handle made by the caller's factory, logged off and released at the end.
struct Session {
    // The braces zero the handle, so Ids() can test sec_id even before a factory has filled it.
    ZabServer s{};
    // Tells the destructor whether a logoff is owed; only Login sets it.
    bool on = false;
    ZabCS Login(const char* userid, const char* passwd) {
        ZabUser u{};
        const ZabCS rc = ZabCS_ServerLogin(&s, userid, passwd, &u);
        // ZABCS_PASSWD_CHNG also counts as logged on, so a session with an expired password is
        // logged off as well. Callers that want a plain success must still test the returned code.
        on = rc == ZABCS_OKAY || rc == ZABCS_PASSWD_CHNG;
        return rc;
    }
    ~Session() {
        // The logoff needs the handle, so it comes before the release. The release is done even
        // when no logon succeeded.
        if (on) ZabCS_ServerLogoff(&s);
        KelSample_ReleaseHandle(&s);
    }
    const char* Ids() const { return s.sec_id != nullptr ? s.sec_id->ids : nullptr; }
};

// The assertion leaves only this function, so after a failure the caller carries on with its
// session. The signature matches MakeHandle, which lets Transcript take this function as its
// factory.
inline void LocalSession(Session* ses) {
    const Sample& sm = Sample::Get();
    ASSERT_EQ(KelSample_LocalHandle(&sm.Info(), sm.Iconv(), &ses->s), 0);
}

// A handle on the archive server named name listening on 127.0.0.1:port, using the sample's
// code-page handle.
inline void TcpHandle(ZabServer* s, const char* name, int port) {
    // The wipe has to come first, since it clears the whole handle; fields not set below stay
    // zero.
    std::memset(s, 0, sizeof *s);
    std::snprintf(s->name, sizeof s->name, "%s", name);
    s->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    std::snprintf(s->con_info.u.net.hostname, sizeof s->con_info.u.net.hostname, "127.0.0.1");
    s->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(port);
    s->os_clnt = {ZAB_OS_LINUX, 819};
    s->iconv_startup_hndl = Sample::Get().Iconv();
}

// A trimmed text of a string field (fixed strings come back padded).
inline std::string Text(const char* s) {
    std::string t = s != nullptr ? s : "";
    // For text of blanks only, or none, the search gives npos, and npos + 1 wraps to 0, so
    // everything is erased. For "AB  " it gives 1 and the erase starts at 2, leaving "AB".
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// ---- Folders and groups ----

inline std::vector<std::string> FolderNames(ZabServer* s) {
    // The query calls back through a plain function pointer, so the collector is a struct with a
    // static function. It gets its own object back through cb, which is what pri_cb was set to.
    struct Out {
        std::vector<std::string> names;
        static int Take(void* cb, ZabFolder* f) {
            // The name is copied into a string before the folder holding it is freed. The callback
            // owns the row it reports as kept, so it has to free it itself.
            static_cast<Out*>(cb)->names.push_back(f->name);
            ZabCS_FolderFree(f);
            return ZABCS_ROW_KEPT;
        }
    } out;
    s->pri_cb = &out;
    EXPECT_EQ(ZabCS_FolderQuery(s, s->sec_id->ids, nullptr, nullptr, 0, nullptr, Out::Take), ZABCS_OKAY);
    // The collector is a local of this function, so the handle must not go on pointing at it after
    // the return.
    s->pri_cb = nullptr;
    return out.names;
}

// Looks through all the folders the query delivers and gives 0 when none has the name. A failed
// query also gives 0, because its code is not passed on. If several folders matched, the last one
// would win.
inline ZabFid FolderId(ZabServer* s, const char* name) {
    struct Out {
        const char* want;
        ZabFid fid = 0;
        static int Take(void* cb, ZabFolder* f) {
            auto* o = static_cast<Out*>(cb);
            if (std::strcmp(f->name, o->want) == 0) o->fid = f->fid;
            ZabCS_FolderFree(f);
            return ZABCS_ROW_KEPT;
        }
    } out{name};
    s->pri_cb = &out;
    ZabCS_FolderQuery(s, s->sec_id->ids, nullptr, nullptr, 0, nullptr, Out::Take);
    s->pri_cb = nullptr;
    return out.fid;
}

// Owns one folder definition, so the early returns in OpenGroup and the continue in Transcript
// need no freeing of their own.
struct FolderPtr {
    ZabFolder* f = nullptr;
    ~FolderPtr() { ZabCS_FolderFree(f); }
};

// The full definition of the group named name, as the session may use it.
struct Group {
    ZabApplGroup* ag = nullptr;
    ZabStorageSet* sset = nullptr;
    ~Group() {
        ZabCS_ApplGroupFree(ag);
        ZabCS_StorageSetFree(sset);
    }
    // The result points into ag's own array, so it is valid only while this Group lives. It is
    // null when the name is not there or the group was never opened.
    ZabAppl* Appl(const char* name) const {
        for (ZabIndex i = 0; ag != nullptr && i < ag->appl_num; ++i)
            if (std::strcmp(ag->appls[i].name, name) == 0) return &ag->appls[i];
        return nullptr;
    }
};

// Goes from the folder's name to its id, then to its definition, where the group's name gives the
// agid that fetches the full group. The storage set comes last because its id stands in the group.
// On a failure there g already holds ag, which its destructor frees.
inline ZabCS OpenGroup(ZabServer* s, const char* folder, const char* name, Group* g) {
    FolderPtr fp;
    ZabCS rc = ZabCS_FolderGetInfo(s, FolderId(s, folder), s->sec_id->ids, &fp.f);
    if (rc != ZABCS_OKAY) return rc;
    // Zero stands for not found, so the check after the loop turns an unknown group name into
    // ZABCS_NOT_EXIST.
    ZabAgid agid = 0;
    for (ZabIndex i = 0; i < fp.f->appl_grp_num; ++i)
        if (std::strcmp(fp.f->appl_grps[i].name, name) == 0) agid = fp.f->appl_grps[i].agid;
    if (agid == 0) return ZABCS_NOT_EXIST;
    rc = ZabCS_ApplGroupGetInfo(s, agid, s->sec_id->ids, &g->ag);
    if (rc == ZABCS_OKAY) rc = ZabCS_StorageSetGetInfo(s, g->ag->sid, nullptr, &g->sset);
    return rc;
}

// ---- Searches ----

// The hits of a search: one text per hit (its field values joined by '|'), and the documents kept
// for retrieval.
struct Hits {
    // Borrowed from the Group, not owned. Search sets it before the query, since Take reads the
    // field types from it for each row.
    ZabApplGroup* ag = nullptr;
    // The three vectors run in parallel: keys[k], values[k] and docs[k] belong to the same hit.
    std::vector<std::string> keys;
    std::vector<std::vector<std::string>> values;
    std::vector<ZabDoc*> docs;
    ~Hits() {
        // Freeing a document needs the group definition, so the Group has to outlive the Hits.
        // Declare the Group first, as Transcript does.
        for (ZabDoc* d : docs) ZabCS_DocFree(ag, d);
    }
    static int Take(void* cb, ZabDoc* doc) {
        auto* h = static_cast<Hits*>(cb);
        std::vector<std::string> v;
        std::string key;
        for (ZabIndex i = 0; i < h->ag->flds_num; ++i) {
            char buf[64] = "";
            switch (h->ag->flds[i].type) {
                case 'S':
                    v.push_back(Text(doc->flds[i].str));
                    break;
                case 'I':
                    v.push_back(std::to_string(doc->flds[i].i));
                    break;
                case 'D':
                    // Two fixed decimals give equal amounts equal text: 1234.5 becomes "1234.50".
                    std::snprintf(buf, sizeof buf, "%.2f", doc->flds[i].d);
                    v.push_back(buf);
                    break;
                default:
                    // A field of another type still takes its place, so the positions in values
                    // keep matching the group's field numbers.
                    v.push_back("?");
            }
            // The bar goes before every value but the first, so the values "A", "7" and "2.50"
            // give "A|7|2.50".
            key += (i ? "|" : "") + v.back();
        }
        h->keys.push_back(key);
        h->values.push_back(v);
        // The document is kept rather than freed, because Retrieve and Notes need it later; the
        // destructor frees it.
        h->docs.push_back(doc);
        return ZABCS_ROW_KEPT;
    }
};

// Hits are appended, so pass a fresh Hits for each search. Whatever arrived before a failure stays
// in it next to the returned code.
inline ZabCS Search(ZabServer* s, const Group& g, const char* sql, Hits* hits) {
    hits->ag = g.ag;
    s->pri_cb = hits;
    const ZabCS rc = ZabCS_DocQuery(s, g.ag, sql, nullptr, nullptr, nullptr, 0, 'N', 0, Hits::Take);
    s->pri_cb = nullptr;
    return rc;
}

// ---- Retrieval ----

struct Data {
    std::string bytes;
    static int Take(void* cb, char* buf, uint32_t len) {
        // The length is given explicitly, so zero bytes in the data are kept, and successive
        // buffers join up into one string.
        static_cast<Data*>(cb)->bytes.append(buf, len);
        return 1;  // the buffer stays the layer's
    }
};

// With the defaults it asks for the whole document; a caller wanting one segment passes the large
// object and the segment's number. The output is replaced whatever the code is, so after a failure
// it holds only what had arrived. The Group must have been opened with its storage set.
inline ZabCS Retrieve(ZabServer* s, const Group& g, ZabAppl* appl, ZabDoc* doc, std::string* out,
                      ZabLargeObject* lo = nullptr, int32_t seg = 0, char comp_type = 'N') {
    Data d;
    s->pri_cb = &d;
    const ZabCS rc = ZabCS_DocGet(s, g.ag, appl, g.sset, doc, nullptr, appl->doc_type, comp_type, 'N',
                                  Data::Take, lo, seg);
    s->pri_cb = nullptr;
    *out = d.bytes;
    return rc;
}

// First fetches a handle for the resource id, then reads the data through it. If the first step
// fails, out is left as it was, unlike in Retrieve.
inline ZabCS RetrieveResources(ZabServer* s, const Group& g, ZabRid rid, std::string* out) {
    ZabResHandle* h = nullptr;
    ZabCS rc = ZabCS_ResHandleGetInfo(s, g.ag->agid, rid, &h);
    if (rc != ZABCS_OKAY) return rc;
    Data d;
    s->pri_cb = &d;
    rc = ZabCS_ResGet(s, g.ag, g.sset, 'N', h, Data::Take);
    s->pri_cb = nullptr;
    // The handle is released before the code is returned, so a failed read does not leak it.
    ZabCS_ResHandleFree(h);
    *out = d.bytes;
    return rc;
}

// ---- Notes ----

inline ZabCS Notes(ZabServer* s, const Group& g, ZabDoc* doc, std::vector<std::string>* texts) {
    struct Out {
        std::vector<std::string>* texts;
        static int Take(void* cb, ZabAnn* a) {
            // A note without text is recorded as an empty string, so the number of texts still
            // equals the number of notes. The text is copied before the note is freed.
            static_cast<Out*>(cb)->texts->push_back(a->text_buf != nullptr ? a->text_buf : "");
            ZabCS_AnnFree(a);
            return ZABCS_ROW_KEPT;
        }
    } out{texts};
    s->pri_cb = &out;
    const ZabCS rc = ZabCS_AnnQuery(s, g.ag->agid, doc->handle, Out::Take);
    s->pri_cb = nullptr;
    return rc;
}

// ---- Document formats ----

// The PDF's objects lie where its cross-reference table says, and startxref names that table.
inline bool PdfSound(const std::string& pdf) {
    // A search from the right that starts at 0 can match only at 0, so this tests the beginning of
    // the data.
    if (pdf.rfind("%PDF-", 0) != 0) return false;
    // The last startxref is the one that counts, hence the search from the end. The 10 added below
    // is the length of the word with its newline.
    const size_t sx = pdf.rfind("startxref\n");
    if (sx == std::string::npos) return false;
    const size_t xref = std::strtoul(pdf.c_str() + sx + 10, nullptr, 10);
    if (pdf.compare(xref, 5, "xref\n") != 0) return false;
    // Past "xref\n" comes the line with the first object number and the count. For "0 12" first is
    // 0 and count is 12, and p then moves to the first entry.
    size_t p = xref + 5;
    const size_t first = std::strtoul(pdf.c_str() + p, nullptr, 10);
    p = pdf.find(' ', p) + 1;
    const size_t count = std::strtoul(pdf.c_str() + p, nullptr, 10);
    p = pdf.find('\n', p) + 1;
    // The table has to be one section starting at object 0 and naming at least one real object.
    if (first != 0 || count < 2) return false;
    // Each table entry takes exactly 20 bytes, so p steps from entry to entry without looking for
    // line ends.
    for (size_t i = 0; i < count; ++i, p += 20) {
        if (p + 20 > pdf.size()) return false;
        // Entry 0 heads the list of free entries and names no object.
        if (i == 0) continue;
        const size_t off = std::strtoul(pdf.c_str() + p, nullptr, 10);
        // Entry 3, for example, must give the offset where "3 0 obj" stands.
        const std::string head = std::to_string(i) + " 0 obj";
        if (pdf.compare(off, head.size(), head) != 0) return false;
    }
    // After the loop p lies just past the table, so the root reference is looked for in what
    // follows it, not among the objects.
    return pdf.find("/Root 1 0 R", p) != std::string::npos && pdf.size() >= 6 &&
           pdf.compare(pdf.size() - 6, 6, "%%EOF\n") == 0;
}

// The AFP structured fields' ids in order, or empty when the records do not chain exactly to the
// end of the data.
inline std::vector<uint32_t> AfpFields(const std::string& afp) {
    std::vector<uint32_t> ids;
    size_t p = 0;
    while (p < afp.size()) {
        // The smallest record has 9 bytes: the 0x5A and the 8 bytes that the length must at least
        // cover.
        if (p + 9 > afp.size() || static_cast<unsigned char>(afp[p]) != 0x5A) return {};
        // The length is big-endian and counts itself but not the 0x5A before it. Bytes 00 10 give
        // 16, so the next record starts 17 bytes after this one. The casts keep bytes from 0x80 up
        // from turning negative.
        const size_t len =
            (static_cast<unsigned char>(afp[p + 1]) << 8) | static_cast<unsigned char>(afp[p + 2]);
        if (len < 8 || p + 1 + len > afp.size()) return {};
        // The three id bytes are packed high byte first, so D3 A8 A8 becomes 0xD3A8A8.
        ids.push_back((static_cast<unsigned char>(afp[p + 3]) << 16) |
                      (static_cast<unsigned char>(afp[p + 4]) << 8) | static_cast<unsigned char>(afp[p + 5]));
        p += 1 + len;
    }
    // Empty input also gives an empty list, so an empty result alone does not prove a broken
    // chain.
    return ids;
}

// ---- One run of every request family, as text ----

// Makes a fresh, not logged-on handle of the server under test.
using MakeHandle = void (*)(Session*);

// Runs the same requests as the end-to-end tests (logons, folders, searches with each operator,
// retrieval of every kind, notes, restricted rows) on handles from make and writes each answer as
// one line, so that two servers' answers can be compared line by line.
inline std::vector<std::string> Transcript(MakeHandle make) {
    std::vector<std::string> out;
    // A line reads "what -> code detail", and the blank before the detail is left out when there
    // is none.
    auto line = [&](const std::string& what, long rc, const std::string& detail = "") {
        out.push_back(what + " -> " + std::to_string(rc) + (detail.empty() ? "" : " " + detail));
    };
    struct Who {
        const char* userid;
        const char* passwd;
    } whos[] = {{KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD},
                {KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD},
                {KELSAMPLE_WEST_USERID, KELSAMPLE_WEST_PASSWD},
                {KELSAMPLE_EXPIRED_USERID, KELSAMPLE_EXPIRED_PASSWD},
                {KELSAMPLE_EAST_USERID, "WRONG1PW"}};
    // Each user gets a session of its own, which ends with the loop pass, before the next logon.
    for (const Who& w : whos) {
        Session ses;
        make(&ses);
        const ZabCS rc = ses.Login(w.userid, w.passwd);
        line(std::string("logon ") + w.userid, rc,
             ses.s.sec_id != nullptr ? "admin " + std::to_string(ses.s.sec_id->admin) : "");
        // ZABCS_PASSWD_CHNG stops here too, so such a user adds only the logon line, though the
        // session's destructor still logs off.
        if (rc != ZABCS_OKAY) continue;
        std::vector<std::string> names = FolderNames(&ses.s);
        // Sorting takes the servers' folder order out of the comparison. The hits of the searches
        // are not sorted, so their order does count.
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string& n : names) joined += n + ";";
        line("folders", 0, joined);
        struct G {
            const char* folder;
            const char* group;
        } groups[] = {{KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE},
                      {KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_PDF},
                      {KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP}};
        for (const G& gr : groups) {
            FolderPtr fp;
            ZabCS frc = ZabCS_FolderGetInfo(&ses.s, FolderId(&ses.s, gr.folder), ses.Ids(), &fp.f);
            std::string fields;
            // The code is tested in the loop condition because the definition is read only after a
            // successful call.
            for (ZabIndex i = 0; frc == ZABCS_OKAY && i < fp.f->flds_num; ++i)
                fields += std::string(fp.f->flds[i].name) + ":" + static_cast<char>(fp.f->flds[i].type) + ";";
            line(std::string("folder ") + gr.folder, frc, fields);
            Group g;
            const ZabCS grc = OpenGroup(&ses.s, gr.folder, gr.group, &g);
            line(std::string("group ") + gr.group, grc);
            // A refused or unknown group adds just its folder and group lines, which are
            // themselves part of the comparison.
            if (grc != ZABCS_OKAY) continue;
            const char* sqls[] = {"",
                                  "rdate < 20500",
                                  "rdate <= 20500",
                                  "rdate > 20700",
                                  "rdate >= 20700",
                                  "rdate <> 20455",
                                  "rdate BETWEEN 20460 AND 20520",
                                  "rdate NOT BETWEEN 20460 AND 20520",
                                  "pages IN (1, 3)",
                                  "pages NOT IN (1, 3)",
                                  "amount > 5000.5",
                                  "account LIKE 'ACC1001%'",
                                  "account NOT LIKE 'ACC1001%'",
                                  "report LIKE 'Weekly%'",
                                  "account = 'ACC10000'",
                                  "region = 'E' OR region = 'W'"};
            for (const char* sql : sqls) {
                Hits hits;
                const ZabCS qrc = Search(&ses.s, g, sql, &hits);
                std::string keys;
                for (const std::string& k : hits.keys) keys += k + ";";
                line(std::string("search ") + gr.group + " [" + sql + "]", qrc,
                     std::to_string(hits.keys.size()) + " " + keys);
            }
            // Retrieval of the first hit of each application, with its notes.
            Hits all;
            Search(&ses.s, g, "", &all);
            // The names of the applications already retrieved, so that later hits of the same
            // application are passed over.
            std::vector<std::string> done;
            for (size_t k = 0; k < all.docs.size(); ++k) {
                ZabAppl* appl = nullptr;
                for (ZabIndex a = 0; a < g.ag->appl_num; ++a) {
                    const char* alias = g.ag->appls[a].alias.str;
                    // A group with one application needs no test. Otherwise the hit's sixth value,
                    // index 5, must equal the application's alias; a hit that fits none is
                    // skipped.
                    if (g.ag->appl_num == 1 || (alias != nullptr && all.values[k][5] == alias))
                        appl = &g.ag->appls[a];
                }
                if (appl == nullptr || std::find(done.begin(), done.end(), appl->name) != done.end())
                    continue;
                done.push_back(appl->name);
                std::string data;
                const ZabCS drc = Retrieve(&ses.s, g, appl, all.docs[k], &data);
                // The size and a CRC-32 stand for the data, which keeps the answer on one line
                // while differing bytes still show.
                line(std::string("retrieve ") + appl->name + " " + all.keys[k], drc,
                     std::to_string(data.size()) + " " +
                         std::to_string(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                              static_cast<uInt>(data.size()))));
                if (ZabCS_DocIsLargeObject(all.docs[k]->handle) && drc == ZABCS_OKAY) {
                    ZabLargeObject* lo = nullptr;
                    // The large object is built from the bytes just retrieved, which is why this
                    // part runs only after a successful retrieval.
                    ZabCS lrc = ZabCS_DocGetLargeObject(ses.s.iconv_startup_hndl, data.data(),
                                                        all.docs[k]->handle->len, 1, &lo);
                    if (lrc == ZABCS_OKAY) lrc = ZabCS_DocEndLargeObject(&lo);
                    // Segments count from 1, as 0 is Retrieve's default for no segment: with
                    // segs_num 3 the lines are for segments 1, 2 and 3. If a step before failed,
                    // no segment line is written.
                    for (uint32_t seg = 1; lrc == ZABCS_OKAY && seg <= lo->segs_num; ++seg) {
                        std::string part;
                        const ZabCS src =
                            Retrieve(&ses.s, g, appl, all.docs[k], &part, lo, static_cast<int32_t>(seg));
                        line("segment " + std::to_string(seg), src, std::to_string(part.size()));
                    }
                    ZabCS_LargeObjectFree(lo, 1);
                }
                // A resource id of 0 means the document has no resources to fetch.
                if (all.docs[k]->handle->rid != 0) {
                    std::string res;
                    const ZabCS rrc = RetrieveResources(&ses.s, g, all.docs[k]->handle->rid, &res);
                    line("resources", rrc, std::to_string(res.size()));
                }
                std::vector<std::string> texts;
                const ZabCS nrc = Notes(&ses.s, g, all.docs[k], &texts);
                std::sort(texts.begin(), texts.end());
                std::string t;
                for (const std::string& x : texts) t += x + ";";
                // ZABCS_NOT_EXIST is written as 0, so a server that reports no notes that way
                // compares equal to one that answers with success and an empty list.
                line("notes", nrc == ZABCS_NOT_EXIST ? 0 : nrc, t);
            }
        }
    }
    return out;
}

}  // namespace kelsample_test

#endif  // KELSAMPLE_TESTUTIL_H
