/* Installation layout and instance configuration.
 *
 * The installation lives below the root fixed at build time (KEL_INSTALL_ROOT of <kelbuild.h>); the
 * KelYB_ functions write its directories (each ending in "/") and the paths of its tools, exit
 * libraries and instance file. Each archive instance is one section "@SRV@_<name>" of the instance
 * file "kel.ini" in the configuration directory; ZabCFG_InitEnvironment turns it into a profile text
 * (see kelprof.h) for the connection profile. No function throws. */
#ifndef KELCFG_H
#define KELCFG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Installation layout ----
 * Each function writes its path with a NUL into path (path_len bytes) and returns the path's length.
 * A path that does not fit (or a null buffer) writes "" when path_len > 0 and returns 0. */

/* The tools, exit libraries and files of the installation. */
typedef enum KelYBCommand {
    KELYB_KELJORV = 0,    /* tools + "keljorv" (resource extraction) */
    KELYB_KELADMIN = 1,   /* tools + "keladmin" */
    KELYB_KELINI_CFG = 2, /* configuration + "kel.ini" (the instance file) */
    KELYB_KELLOAD = 3,    /* tools + "kelload" */
    KELYB_KELLOG = 4,     /* tools + "kellog" (log exit command) */
    KELYB_KELPDOCI = 5,   /* tools + "kelpdoci" */
    KELYB_KELPPRNT = 6,   /* tools + "kelpprnt" (PDF to PostScript) */
    KELYB_KELPRT = 7,     /* tools + "kelprt" (print command) */
    KELYB_KELUFAX = 8,    /* exit libraries + "kelufax" */
    KELYB_KELUSDOC = 9,   /* exit libraries + "kelusdoc" */
    KELYB_KELUSEC = 10,   /* exit libraries + "kelusec" */
    KELYB_KELUSMXC = 11,  /* exit libraries + "kelusmxc" */
    KELYB_KELUTBL = 12,   /* exit libraries + "kelutbl" */
    KELYB_KELUSXCT = 13,  /* exit libraries + "kelusxct" */
    KELYB_KELVIEW = 14,   /* tools + "kelview" (AFP to line data) */
    KELYB_KELXENOS = 15   /* tools + "kelxenos" */
} KelYBCommand;

/* Path of a tool or file; a cmd outside 0 to 15 writes "" and returns 0. */
int KelYB_GetCommandPath(KelYBCommand cmd, char* path, size_t path_len);
/* Executables: root + "bin/". */
int KelYB_GetExecDir(char* path, size_t path_len);
/* The installation root: the executables directory without its last component. */
int KelYB_GetBaseDir(char* path, size_t path_len);
/* Tools: root + "bin/". */
int KelYB_GetBinDir(char* path, size_t path_len);
/* Server tools: tools + "srvr/". */
int KelYB_GetBinSrvrDir(char* path, size_t path_len);
/* Client: root + "client/". */
int KelYB_GetClientDir(char* path, size_t path_len);
/* Configuration: root + "config/". */
int KelYB_GetConfigDir(char* path, size_t path_len);
/* Exit libraries: tools + "exits/". */
int KelYB_GetExitDir(char* path, size_t path_len);
/* Fonts: root + "font/". */
int KelYB_GetFontDir(char* path, size_t path_len);
/* Font maps: fonts + "maps/". */
int KelYB_GetFontMapsDir(char* path, size_t path_len);
/* Locale: root + "locale/". */
int KelYB_GetLocaleDir(char* path, size_t path_len);
/* The null device "/dev/null". */
int KelYB_GetNullDir(char* path, size_t path_len);

/* ---- Instance configuration ---- */

/* Kinds of configuration: the instance section and the further files it names. */
typedef enum ZabCfgType {
    ZABCFG_CONFIG_TYPE_SRVR = 0, /* the instance section of kel.ini */
    ZABCFG_CONFIG_TYPE_DB = 1,   /* "SRVR_DB_CFG": database file systems, section "DBFS" */
    ZABCFG_CONFIG_TYPE_CFG = 2,  /* "SRVR_YB_CFG": general configuration, section "CFG" */
    ZABCFG_CONFIG_TYPE_SM = 3    /* "SRVR_SM_CFG": storage file systems, section "CACHE" */
} ZabCfgType;

/* Writes the instance's section name "@SRV@_<instance>" ("@SRV@_ARCHIVE" for a null or empty name)
 * into buffer (buf_len bytes) and returns its length; a name that does not fit writes "" (when
 * buf_len > 0) and returns 0. */
int ZabCFG_GetSectionName(const char* instance, char* buffer, size_t buf_len);

/* Builds the configuration of an instance (null or "" is ARCHIVE) from kel.ini: its section with the
 * connection keys, and when it names "SRVR_YB_CFG" the sections "CFG", "DBFS" and "CACHE" from the
 * further files. The lines of the general configuration file go into the process environment once
 * per process and instance. Returns 0 and stores a new heap profile text in *cfg (the caller frees
 * it with free()); else one of these numbers and a null *cfg:
 *   146 a further file could not be opened (or its key is empty),
 *   174 no memory for the list of lines of a further file, 183 no memory for one of its lines,
 *   289 a key of the instance section could not be added (or cfg is null),
 *   529 a line or count of a further file could not be added to the configuration or environment.
 * Safe to call from several threads at once. */
int ZabCFG_InitEnvironment(const char* instance, char** cfg);

/* Reads from the profile text cfg the count key (default "0") of section and that many entries, keyed
 * by entry_fmt with "%d" numbered from 1 (entry_fmt must hold exactly one "%d" and no other
 * conversion), into a new list: *count lines in *list, freed by ZabCFG_FreeCfgArgs. 0 done; 88 no
 * memory for the list (or a bad argument); 103 no memory for an entry. */
int ZabCFG_ParseCfgBufferArgs(const char* cfg, const char* section, const char* count_key,
                              const char* entry_fmt, int* count, char*** list);
/* Frees count lines of list and the list itself; a null list is ignored. */
void ZabCFG_FreeCfgArgs(int count, char** list);

#ifdef __cplusplus
}
#endif

#endif
