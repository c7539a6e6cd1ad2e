// Helpers of the segment load and search tests: a started database on a fresh tree, application
// groups described field by field, and documents to load built from plain values.
#ifndef KELDBDOC_TESTUTIL_H
#define KELDBDOC_TESTUTIL_H

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "keldb_testutil.h"
#include "keldbdoc.h"

namespace keldbdoc_test {

// A started local database on <tmp>/arch with its index directory.
struct Database {
    keldb_test::TempDir tmp;
    std::string root;
    keldb_test::ServerPtr srvr;
    Database() {
        root = keldb_test::MakeTree(tmp, "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\n");
        mkdir((root + "/index").c_str(), 0750);
        srvr = keldb_test::LocalServer(root);
        started = ZabDB_Startup(srvr.get()) == ZABCS_OKAY;
    }
    ~Database() {
        if (started) ZabDB_Shutdown(srvr.get());
    }
    std::string Seg(const char* agidName) const { return root + "/index/" + agidName + ".seg"; }
    bool started = false;
};

struct FieldSpec {
    const char* name;
    char type;
    uint16_t len;  // S only
    uint16_t mask = 0;
};

// An application group of the given fields (owned by the object).
struct Group {
    ZabApplGroup ag{};
    std::vector<ZabFieldFixedInfo> flds;
    explicit Group(const std::vector<FieldSpec>& specs, const char* agidName = "AAA", ZabAgid agid = 5000) {
        for (const FieldSpec& s : specs) {
            ZabFieldFixedInfo f{};
            std::snprintf(f.db_name, sizeof f.db_name, "%s", s.name);
            f.type = static_cast<ZabFieldType>(s.type);
            f.info.str.len = s.len;
            f.mask = s.mask;
            flds.push_back(f);
        }
        ag.agid = agid;
        std::snprintf(ag.agid_name, sizeof ag.agid_name, "%s", agidName);
        ag.flds_num = static_cast<ZabIndex>(flds.size());
        ag.flds = flds.data();
    }
    Group(const Group&) = delete;
};

// Documents in a list (and, for array loads, in chunks), each handle's off being its id.
class Docs {
  public:
    explicit Docs(const Group& g) : g_(g) {}
    // Appends a document; field i takes text[i] (S; "<null>" for no text), nums[i] (B, I, N) or
    // decs[i] (D), each vector holding one entry per field.
    void Add(uint32_t id, const std::vector<std::string>& text, const std::vector<int64_t>& nums,
             const std::vector<double>& decs = {}) {
        Entry& d = store_.emplace_back();
        d.strs = text;
        d.flds.resize(g_.flds.size());
        for (size_t i = 0; i < g_.flds.size(); ++i) {
            ZabField& f = d.flds[i];
            switch (g_.flds[i].type) {
                case 'S':
                    f.str = d.strs.at(i) == "<null>" ? nullptr : d.strs[i].data();
                    break;
                case 'B':
                    f.b = nums.at(i);
                    break;
                case 'D':
                    f.d = decs.at(i);
                    break;
                case 'I':
                    f.i = static_cast<int32_t>(nums[i]);
                    break;
                case 'N':
                    f.n = static_cast<int16_t>(nums[i]);
                    break;
                default:
                    break;
            }
        }
        std::snprintf(d.handle.name, sizeof d.handle.name, "D%u", id);
        d.handle.off = id;
        d.handle.len = id * 2 + 1;
        d.handle.comp_type = 'N';
        d.handle.rid = 77;
        d.handle.pri_nid = 3;
        d.handle.sec_nid = -1;
        d.node.doc.flds = d.flds.data();
        d.node.doc.handle = &d.handle;
        Link();
    }
    ZabDocList* List() { return store_.empty() ? nullptr : &store_.front().node; }
    ZabDoc* Doc(size_t i) { return &store_[i].node.doc; }
    size_t Size() const { return store_.size(); }
    // The documents as an array of chunks of per documents.
    ZabDocArray* Array(ZabIndex per) {
        chunks_.clear();
        chunkPtrs_.clear();
        for (size_t i = 0; i < store_.size(); i += per) {
            auto& c = chunks_.emplace_back();
            for (size_t j = i; j < i + per && j < store_.size(); ++j) c.push_back(store_[j].node.doc);
            c.resize(per);
        }
        for (auto& c : chunks_) chunkPtrs_.push_back(c.data());
        array_.docs_num = static_cast<uint32_t>(store_.size());
        array_.docs_per = per;
        array_.docs = chunkPtrs_.data();
        return &array_;
    }

  private:
    struct Entry {
        std::vector<std::string> strs;
        std::vector<ZabField> flds;
        ZabDocHandle handle{};
        ZabDocList node{};
    };
    void Link() {
        for (size_t i = 0; i + 1 < store_.size(); ++i) store_[i].node.next = &store_[i + 1].node;
        store_.back().node.next = nullptr;
    }
    const Group& g_;
    std::deque<Entry> store_;
    std::deque<std::vector<ZabDoc>> chunks_;
    std::vector<ZabDoc*> chunkPtrs_;
    ZabDocArray array_{};
};

inline ZabSegment Segment(const char* table) {
    ZabSegment s{};
    std::snprintf(s.table_name, sizeof s.table_name, "%s", table);
    return s;
}

}  // namespace keldbdoc_test

#endif
