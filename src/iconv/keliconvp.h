// Private records of the code-page conversion layer: the start-up handle and the parts of a
// converter that callers do not see. Shared by keliconv.cpp, the built-in tables and the converter
// framework (which keeps its table cache in the start-up handle).
#ifndef KELICONVP_H
#define KELICONVP_H

#include <cstddef>

#include "keliconv.h"
#include "ybiconv.h"

struct _uc_table_rec;
struct _uc_ch_rec;

// Longest locale directory, NUL included.
constexpr size_t ZABICONV_PATH_SIZE = 4096;

// One line of the code page list: a code page and its code-set name.
struct ZabIconvCpCs {
    ZabIconvCP cp;
    char cs[ZABICONV_CS_SIZE];
};

struct ZabIconvCpCsArray {
    int cpcs_num;
    ZabIconvCpCs* cpcs;  // heap array of cpcs_num entries
};

struct ZabIconvStartupHandlePri {
    _uc_table_rec* _uc_table_anchor;  // head of the shared table cache
    void* mutex;                      // guards the cache
    char locale_dir[ZABICONV_PATH_SIZE];
    int use_native_iconv;  // always 0: every conversion goes through the framework
    int ign_iconv_err;     // nonzero: a converter that cannot be opened uses the built-in tables
    ZabIconvCpCsArray array;
};

// Private part of a conversion step: the framework converter, or none for the built-in tables.
struct ZabIconvHandlePri {
    ybiconv_t yb_fd;
    int dummy;  // shift-state bookkeeping of keliconv.cpp (reset due before the next string)
    // A single-byte table with big-endian UCS-2 on the other side: its table handle, which the
    // direct loops read (null otherwise), and their direction.
    const _uc_ch_rec* direct;
    bool direct_to_ucs;
};

// Private part of a converter made by ZabICONV_Init: one step, or two through a pivot.
struct ZabIconvHandle2 {
    int single;
    ZabIconvHandle* h1;  // null: a plain copy
    ZabIconvHandle* h2;
};

// Converts with the built-in 256-byte tables (the step has no framework converter).
ZabIconvRC ZabICONVP_BuiltinConvert(ZabIconvCP in_cp, ZabIconvCP out_cp, const unsigned char* in,
                                    size_t in_size, unsigned char* out, size_t* out_size);

#endif  // KELICONVP_H
