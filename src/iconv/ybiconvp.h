// Private parts of the converter framework: the converter records of the three cores, the table
// conversion handle, the shared table cache and the modifier parser.
#ifndef YBICONVP_H
#define YBICONVP_H

#include <cstddef>
#include <cstdint>

#include "keliconvp.h"
#include "ybiconv.h"

// ---- Converter records ----

struct __ybiconv_rec;

// A core: makes converters and runs them. exec with a null *in resets the shift state (writing
// into *out when out is not null); otherwise it converts like ybiconv. exec returns the number of
// substitutions or (size_t)-1 with the error in the record's ybiconv_errno.
struct _LC_core_ybiconv_type {
    const char* name;
    __ybiconv_rec* (*init)(ZabIconvStartupHandlePri* pri, const char* tgt, const char* src);
    size_t (*exec)(__ybiconv_rec* cd, const uint8_t** in, size_t* inleft, uint8_t** out, size_t* outleft);
    int (*close)(ZabIconvStartupHandlePri* pri, __ybiconv_rec* cd);
    int* (*shift_state)(__ybiconv_rec* cd);  // the converter's shift mode, or null when it has none
};

constexpr uint32_t YBICONV_MAGIC = 0x79626376;  // "ybcv": a live converter

// The common first part of every converter.
struct __ybiconv_rec {
    uint32_t magic;
    const _LC_core_ybiconv_type* core;
    int ybiconv_errno;  // errno of the last failed call
};

const _LC_core_ybiconv_type* KelICONV___uniucs_instantiate();  // pair through UCS-2
const _LC_core_ybiconv_type* KelICONV_instantiate();           // table <-> UCS-2
const _LC_core_ybiconv_type* KelICONV_utf8_instantiate();      // UTF-8 <-> UCS-2

// Byte orders of UCS-2 (as in the endian modifier).
constexpr uint16_t YB_ENDIAN_BIG = 0xFEFF;
constexpr uint16_t YB_ENDIAN_LITTLE = 0xFFFE;

struct endian_rec {
    uint16_t source;
    uint16_t target;
};

// ---- Shared table cache ----

struct _uc_table_rec {
    _uc_table_rec* next;
    _uc_table_rec** anchor;  // the list this entry belongs to (the start-up handle's head)
    char* name;              // the table file's path
    uint8_t* table;          // the whole file, checked on load
    size_t size;
    int used_count;
};

// Result codes of the table functions.
enum : int {
    UC_OK = 0,
    UC_BAD_HANDLE = 1,  // bad handle, unknown class, or a table not in the cache
    UC_SUBCHAR_LONG = 3,
    UC_BAD_TABLE = 4,  // damaged table, or unusable substitution bytes
    UC_NO_FILE = 5,
    UC_NO_MEMORY = 6,  // also a name too long
    UC_OUTPUT_FULL = 7,
    UC_ILLEGAL = 8,    // a character without a mapping, not substituted
    UC_TRUNCATED = 9,  // input ends inside a character
    UC_FAILED = 100
};

// The table path of a code set: <locale dir or ".">/uconvtab/<name>. Refuses names holding '/' or
// "..". On failure errno is set and a UC_ code returned.
int getTableName(ZabIconvStartupHandlePri* pri, const char* cs_name, char* table_name, size_t size);
// Finds or loads (and checks) the table at path table_name; adds a use. *uc_table is the entry.
int getUcTable(ZabIconvStartupHandlePri* pri, const char* table_name, _uc_table_rec** uc_table);
// Drops a use; the last one frees the entry. UC_BAD_HANDLE (errno EBADF) when it is not cached.
int freeUcTable(ZabIconvStartupHandlePri* pri, _uc_table_rec* uc_table);
// Checks a table image: header, size, class, and every row offset, stem and node in bounds.
// 0 when usable, else UC_BAD_TABLE.
int ybucCheckTable(const uint8_t* table, size_t size);

// ---- Table conversion ----

// Substitution policy (the sub modifier).
enum : int { YB_SUB_NO = 0, YB_SUB_TO_UCS = 1, YB_SUB_FROM_UCS = 2, YB_SUB_YES = 3 };

constexpr size_t YB_SUBCHAR_MAX = 31;

// Conversion handle of one table.
struct _uc_ch_rec {
    _uc_table_rec* uc_table;
    const uint8_t* tab;  // uc_table->table
    uint16_t uconv_class;
    int state_flag;  // stateful tables: 1 while in double-byte mode
    int map;         // 1: ASCII passes straight through
    int sub;         // YB_SUB_*
    uint16_t sub_uni;
    uint8_t subchar[YB_SUBCHAR_MAX + 1];
    int subchar_len;
    bool ucs_big;  // UCS-2 side (input of UCCU2M, output of UCCM2U) is big-endian
    // Resolved from the table at open:
    const uint8_t* u2m_row[256];  // per high byte of a UCS-2 character, its row
    const uint8_t* m2u_row[256];  // classes 2 and 4: per first byte, its row (entry 0: single bytes)
    uint8_t code_len[256];        // class 2: length of the character each first byte starts
    uint8_t undef_char;           // class 1
    uint16_t undef_uni;           // class 1
    uint16_t m2u16[256];          // class 1: the UCS-2 character of each byte (0xFFFF none)
    bool ascii_same;              // class 1: each ASCII character is its own byte, both ways
};

// Opens a handle on the table of cs_name. subchar may be null (use the table's). On failure errno
// is set and a UC_ code returned.
int UCCINIT(ZabIconvStartupHandlePri* pri, const char* cs_name, int map, int sub, uint16_t sub_uni,
            const uint8_t* subchar, int subchar_len, _uc_ch_rec** conv_handle);
int UCCTERM(ZabIconvStartupHandlePri* pri, _uc_ch_rec* ch);
// UCS-2 bytes in, code bytes out. *in_size / *out_size: bytes available on entry, consumed and
// written on return. A null out_buf only counts. A stateful table ends in single-byte mode once
// the whole input is converted. *subs: substitutions made.
int UCCU2M(_uc_ch_rec* ch, const uint8_t* in_buf, size_t* in_size, uint8_t* out_buf, size_t* out_size,
           size_t* subs);
// Code bytes in, UCS-2 bytes out; counts as for UCCU2M.
int UCCM2U(_uc_ch_rec* ch, const uint8_t* in_buf, size_t* in_size, uint8_t* out_buf, size_t* out_size,
           size_t* subs);

// ---- Direct single-byte loops ----
//
// Short texts between a single-byte table and big-endian UCS-2 (field values, names) are most of
// what the XDR stream converts; these loops take them without the framework's call chain. Each
// converts all n bytes of in into out (cap bytes) and gives the bytes written, or returns false when
// a character has no mapping, n is not whole characters or out is too small: the caller then runs
// the table core, which substitutes or reports exactly as always (the bytes written so far are the
// same as the core writes).

// The table handle of a table-core converter between a single-byte table and big-endian UCS-2,
// null for any other converter; *to_ucs is its direction.
const _uc_ch_rec* ybDirectSbcs(ybiconv_t cd, bool* to_ucs);
bool UCCDirectToUcsBig(const _uc_ch_rec* ch, const uint8_t* in, size_t n, uint8_t* out, size_t cap,
                       size_t* made);
bool UCCDirectFromUcsBig(const _uc_ch_rec* ch, const uint8_t* in, size_t n, uint8_t* out, size_t cap,
                         size_t* made);

// ---- Modifiers ----

// One modifier name with its checker, which validates value (length bytes) and stores it at p_arg.
struct element {
    const char* name;
    int (*p_func)(const char* value, size_t length, void* p_arg);
    void* p_arg;
    const char* value;  // set by the parser
    size_t length;
};

// The list a parse fills: a null name ends it.
struct ybmodifiers {
    int map = 0;
    int sub = YB_SUB_FROM_UCS;
    uint8_t subchar[YB_SUBCHAR_MAX + 1] = {};
    int subchar_len = -1;  // -1: not given
    endian_rec endian = {YB_ENDIAN_LITTLE, YB_ENDIAN_LITTLE};
};

// Parses "@name=value,..." (the '@' optional) against m_list: the number found, or -1.
int __get_modifier(const char* m_string, element* m_list);
// Parses all modifiers of a table converter (map, sub, subchar, endian) into *mods; -1 on error.
int ybParseTableModifiers(const char* m_string, ybmodifiers* mods);
// Parses the modifiers of the UTF-8 core (endian only); -1 on error.
int ybParseUtf8Modifiers(const char* m_string, ybmodifiers* mods);

// ---- UTF-8 ----

// UCS-2 bytes (big: high byte first) to UTF-8, one to three bytes per unit. 0, E2BIG (output
// full), or EINVAL (an odd byte left at the end); counts as for UCCU2M.
int ybUcsToUtf8(const uint8_t* in, size_t* in_size, bool big, uint8_t* out, size_t* out_size);
// UTF-8 of one to three bytes to UCS-2. 0, E2BIG, EILSEQ (bad or over-long sequence) or EINVAL
// (the input ends inside a sequence); counts as for UCCM2U.
int ybUtf8ToUcs(const uint8_t* in, size_t* in_size, uint8_t* out, size_t* out_size, bool big);

// The part of a code-set name before its '@' equals (case-blind) one of the names.
bool ybBaseNameIs(const char* name, const char* a, const char* b);

#endif  // YBICONVP_H
