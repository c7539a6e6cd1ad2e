// Private to the local database: one open segment table of a search (class Ndx), the process-wide
// cache of opened tables, and the names and paths that the load and the search share.
#ifndef KELNDX_H
#define KELNDX_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kelcsrec.h"
#include "kelisam.h"
#include "kelsql.h"

enum NDXRC {
    NDX_OKAY = 0,
    NDX_FAILED = 1,
    NDX_OPEN = 2,
    NDX_CREATION = 3,
    NDX_FIELD = 4,
    NDX_TRUTH_TABLE = 5,
    NDX_CORRUPT = 6,
    NDX_VERSION = 7,
    NDX_TOO_MANY_FIELDS = 8
};

// A predicate compiled against one table: the key range (or key list, or pattern) it accepts.
struct NdxPred;
// The rows a predicate marks.
struct NdxMarks;

class Ndx {
  public:
    ~Ndx();
    Ndx(const Ndx&) = delete;
    Ndx& operator=(const Ndx&) = delete;

    // Evaluates the condition (null: every row) into the result array and fills the first hit:
    // 1 hit, 0 none; -1 cancelled; -9 no memory for the bit arrays.
    int getHit(const SQLExpr* expr, ZabDoc* doc, int firstHit);
    // The next marked row after the last hit: 1 or 0.
    int getNextHit(ZabDoc* doc);
    // Reads row `item` into doc: 1, or 0 when the record cannot be read or decoded.
    int getDoc(unsigned long item, ZabDoc* doc);
    unsigned long items() const { return indexItems; }
    int version() const { return version_; }
    NDXRC error() const { return ec; }

    NDXRC ec = NDX_OKAY;
    unsigned long indexItems = 0;
    uint16_t numFields = 0;
    int32_t agid = 0;
    int version_ = 0;
    std::string treeDataFile, treeIndexFile;
    unsigned long itemCount = 0, itemLast = 0;
    long itemLU = 0;
    int recordSize = 0;
    int blockSize = 0;
    uint16_t segmentField = 0xFFFF;
    NdxItem fieldRange[SQL_MAX_FIELDS][2] = {};
    FieldMap fieldNames[SQL_MAX_FIELDS] = {};
    FieldTypes indexFT[SQL_MAX_FIELDS] = {};
    int fieldSize[SQL_MAX_FIELDS] = {};

  private:
    friend Ndx* buildNdx(const ZabApplGroup* ag, const char* tableName, NDXRC& code);
    Ndx(const ZabApplGroup* ag, const char* tableName);

    long evaluate(const SQLExpr* e, int depth);
    long indexLookup(NdxMarks& marks, const SQLNode& node);
    long equalsLookup(NdxMarks& marks, int field, const unsigned char* key, unsigned char* buffer, int notOp);
    long filterLookup(NdxMarks& marks, const SQLNode& node);
    long walk(NdxMarks& marks, const NdxPred& pr);
    bool test(const NdxPred& pr, const unsigned char* record) const;

    ZabISAMTable* table_ = nullptr;
    std::string tableName_;           // names the rows it hands out, for their update
    std::vector<unsigned char> rec_;  // the record being read
    size_t fieldOffset_[SQL_MAX_FIELDS] = {};
    ZabFieldType fieldLetter_[SQL_MAX_FIELDS] = {};
};

// Opens table tableName of the group for searching: the object, or null with the reason in code.
// A table without an index file yet, or without rows, opens as an empty table.
Ndx* buildNdx(const ZabApplGroup* ag, const char* tableName, NDXRC& code);

// ---- Shared by the load and the search ----

// Sleeps the seconds the environment variable var names, when set (a test aid).
void ZabDBP_SleepFor(const char* var);
// <root>index/<agid_name>.seg, or "" when the paths are not built or agid_name cannot name a file.
std::string ZabDBP_SegProfile(const ZabApplGroup* ag);
// True when a table name can be a profile section: non-empty, no brackets, '|', CR or LF.
bool ZabDBP_TableNameOk(const char* name);
// The data and index file of table file number n: <root>index/<agid_name>/%08ld.dat and .ind.
void ZabDBP_TablePaths(const ZabApplGroup* ag, long n, std::string* data, std::string* index);
// Drops the cached table (after a load changed it); a running search over it ends.
void ZabDBP_NdxForget(ZabAgid agid, const char* tableName);

// ---- The running search and the table cache (process-wide; one request at a time) ----

struct NdxQuery {
    std::vector<Ndx*> segs;         // the tables of the query, in query order
    size_t cnt = 0;                 // the table being read
    std::unique_ptr<SQLExpr> expr;  // the condition (null: every row)
    ZabApplGroup* ag = nullptr;
};
NdxQuery& ZabDBP_NdxQuery();
// The cached table of the group, or a newly opened one entered in the cache (2,048 entries; when full,
// the least recently used table outside the running query makes room). 0; 16 old version; 6; 9 full.
int ZabDBP_NdxOpen(const ZabApplGroup* ag, const char* tableName, Ndx** out);
// Sizes the result and scratch arrays for a table of `items` rows (they only grow): 0 or 9.
int ZabDBP_LUEnsure(unsigned long items);

#endif  // KELNDX_H
