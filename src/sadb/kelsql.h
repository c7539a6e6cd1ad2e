// Private to the local database: the predicates of a segment-table search and the bit arrays that
// mark the rows of a table.
//
// A search condition is the WHERE text the client services write: terms of the form field, operator,
// value joined by AND and OR, with NOT and parentheses. buildSQLNode reads one term at a time;
// parseSQLExpr reads the whole text into a tree of connectives over those terms. Strings stand in
// single quotes, a quote inside them doubled ('O''Brien'); '' is the empty string.
//
// A bit array holds one bit per row: row pointers to 32,768-byte blocks, item i in block i / 262,144,
// byte (i / 8) % 32,768, bit i % 8 from the least significant; at most 512 blocks (134,217,728 items).
#ifndef KELSQL_H
#define KELSQL_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

enum SQLTypes {
    SQL_AND = 0,
    SQL_OR = 1,
    SQL_EQ = 2,
    SQL_NEQ = 3,
    SQL_NOT = 4,
    SQL_LIKE = 5,
    SQL_BETWEEN = 6,
    SQL_LT = 7,
    SQL_LTE = 8,
    SQL_GT = 9,
    SQL_GTE = 10,
    SQL_IN = 11,
    SQL_ANY = 12,
    SQL_UNK = 13
};

// How a predicate is evaluated: by walking the field's keys, or by reading candidate rows (the
// segment date field, and patterns).
enum NDXTypes { SQL_NDX_INDEX = 1, SQL_NDX_SEGMENT = 2, SQL_NDX_FILTER = 3 };

// Value kind of a field: S text, D double, I and N integers; B, a 64-bit integer, has a kind of its
// own so that its values keep every bit.
enum FieldTypes { CHARFIELD = 0, DECFIELD = 1, INTFIELD = 2, SINTFIELD = 3, BIGFIELD = 4 };

enum bitop { RESET_BIT = 0, SET_BIT = 1, AND_BIT = 2, OR_BIT = 3, XOR_BIT = 4 };

constexpr int SQL_MAX_FIELDS = 32;

// A value of a predicate or a field's range. charField is owned (malloc) when the kind is text.
union NdxItem {
    char* charField;
    long numField;
    double decField;
    int64_t bigField;
};

struct NdxField {
    FieldTypes type = CHARFIELD;
    NdxItem field{};
    NdxField() { field.charField = nullptr; }
    ~NdxField();
    NdxField(const NdxField&) = delete;
    NdxField& operator=(const NdxField&) = delete;
};

// One field name of a segment table (the group field's db_name).
struct FieldMap {
    char name[19];
};

class Ndx;

// One predicate: field, operator, operand(s). For IN, value1 holds the list text and inList the values.
class SQLNode {
  public:
    SQLNode(unsigned fieldNumber, SQLTypes op, short notOp);
    SQLNode(NdxField* v1, NdxField* v2);
    virtual ~SQLNode();
    SQLNode(const SQLNode&) = delete;
    SQLNode& operator=(const SQLNode&) = delete;

    SQLTypes op() const { return sqlOp; }
    short _not() const { return notOp; }
    NDXTypes ndxType() const { return indexType; }
    void ndxType(NDXTypes t) { indexType = t; }
    unsigned fieldNumber() const { return fieldNumber_; }
    // The operator of a text ("=", "<>", "NOT", "IN", "LIKE", "BETWEEN", "<", ">", "<=", ">="), exact.
    static SQLTypes getOp(const char* text);
    // 1 when the predicate can match no row of the table, judged by the fields' minimum and maximum.
    short outOfRange(const Ndx* ndx) const;

    NdxField* value1 = nullptr;
    NdxField* value2 = nullptr;
    std::vector<NdxField*> inList;  // IN: the listed values, each of the field's kind

  protected:
    unsigned fieldNumber_;
    NDXTypes indexType = SQL_NDX_INDEX;
    short notOp;
    SQLTypes sqlOp;
};

// A predicate over two fields: two terms in a row.
class ExtSQLNode : public SQLNode {
  public:
    ExtSQLNode(NdxField* v1, NdxField* v2) : SQLNode(v1, v2) {}
    ~ExtSQLNode() override = default;
    unsigned fieldNum1 = 0;
    unsigned fieldNum2 = 0;
    SQLTypes sqlOp1 = SQL_UNK;
    SQLTypes sqlOp2 = SQL_UNK;
};

// Reads the next term at p and its connective (lOp SQL_AND or SQL_OR, unchanged when none); p moves
// past both. Null at the end of the text, for a null p, and for a term that cannot be read (an unknown
// field or operator, a value of the wrong kind, an open quote); then p stays where it was.
SQLNode* buildSQLNode(char*& p, SQLTypes& lOp, FieldTypes* iFT, const FieldMap* nameMap);
// Two terms in a row as one node, then the connective.
ExtSQLNode* buildExtSQLNode(char*& p, SQLTypes& lOp, FieldTypes* iFT, const FieldMap* nameMap);
void eatWS(char*& p);
int SQLNodeSort(const void* a, const void* b);

// A condition as a tree: a term, or a connective over sub-conditions.
struct SQLExpr {
    enum class Kind { Term, And, Or, Not };
    Kind kind = Kind::Term;
    std::unique_ptr<SQLNode> term;
    std::vector<std::unique_ptr<SQLExpr>> kids;
};
// Parses a whole condition (an optional leading WHERE; AND binds closer than OR). 0 with *out set,
// null for an empty text; 6 for text that is no condition over these fields.
int parseSQLExpr(const char* text, FieldTypes* iFT, const FieldMap* nameMap, std::unique_ptr<SQLExpr>* out);

// ---- Bit arrays ----
using LUArray = unsigned char**;

int InitLUParms(unsigned long items, int* rows, unsigned long* cells);
int InitLUArray(LUArray* array, int rows, unsigned long cells);
void ClearLUArray(LUArray array, int rows, unsigned long cells, int op);
void MergeLUArray(LUArray array1, LUArray array2, int rows, unsigned long cells, int op);
void SetBit(LUArray array, unsigned long item, int op);
int GetBit(LUArray array, unsigned long item);
long FindBit(LUArray array, unsigned long items, long* bit);
void SetRange(LUArray array, unsigned long start, unsigned long end, int op);
void FreeLUArray(LUArray* array, int rows);
// Clears the bits of items at and past `items` (after a fill with ones or a flip).
void TrimLUArray(LUArray array, unsigned long items, int rows, unsigned long cells);
// Number of set bits.
unsigned long CountLUArray(LUArray array, int rows, unsigned long cells);

#endif  // KELSQL_H
