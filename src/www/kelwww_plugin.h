/* The byte formats that the browser viewers read: the plug-in stream's data header, first-segment
 * header and line-data description (big-endian, packed), the filling of those headers for a
 * retrieval, the lines and blocks of the applet reply, and the data helpers that every fetch and
 * conversion of the gateway shares (the data callbacks and CS_CompressData). No function throws. */
#ifndef KELWWW_PLUGIN_H
#define KELWWW_PLUGIN_H

#include <stdint.h>

#include "kelwww.h"

struct CsvServer;
struct CsvFolder;
struct CsvHit;
struct CsvDoc;

/* Byte lengths of the three stream headers. */
#define KELWWW_DATA_HEADER_LEN 12
#define KELWWW_FIRST_SEGMENT_HEADER_LEN 28
#define KELWWW_LINE_DATA_LEN 41
/* The version every data header carries, and the line-data description's Size. */
#define KELWWW_PLUGIN_VERSION 2000
#define KELWWW_LINE_DATA_SIZE 37

/* In-memory data header. */
typedef struct _DataHeader {
    char key[4]; /* "Hux#", no terminator */
    uint32_t version;
    int32_t segment_key; /* -1 one segment; 0 first reply of several; n in a segment reply */
} _DataHeader;

/* In-memory first-segment header. */
typedef struct _FirstSegmentHeader {
    char toc_comp; /* the byte 0 when no index table follows */
    char resource_comp;
    char document_comp;
    uint32_t toc_len;
    uint32_t resource_len;
    char doc_type; /* 'A' AFP, 'L' line data */
    char rotation;
    uint32_t zoom;
    float paper_width;
    float paper_length;
    char image_intensity;
    char image_color;
    char background_color;
} _FirstSegmentHeader;

/* In-memory line-data description. */
typedef struct _LineData {
    uint32_t Size; /* 37 */
    char PrMode;
    char RecordFormat;
    uint32_t RecordLen;
    char CarriageControl;
    char TrcPresent; /* 1 or 0 */
    uint32_t CodePage;
    uint32_t NumPageHeaderRows;
    uint32_t NumFieldHeaderRows;
    char RecordDelimiter[17];
} _LineData;

/* ---- Byte forms (kelwww_plugin.cpp); pBuf holds the full length ---- */

/* The 12 bytes of the data header. */
void WriteDataHeaderToBuf(const _DataHeader* pDataHeader, void* pBuf);
/* The 28 packed bytes of the first-segment header. */
void WriteFirstSegmentHeaderToBuf(const _FirstSegmentHeader* pFirstSegmentHeader, void* pBuf);
/* The 41 bytes of the line-data description. */
void WriteLineDataToBuf(const _LineData* pLineData, void* pBuf);

/* ---- Header filling (kelwww_plugin.cpp) ---- */

/* The data header of every reply: "Hux#", version 2000, segment_key. */
void KelWWW_FillDataHeader(_DataHeader* pDataHeader, int32_t segment_key);
/* The headers of retrieve's first plug-in reply from the open document and its logical view:
 * one segment gives segment_key -1 and no table; several give segment_key 0 and, for types A and
 * L, the index table built with the next-segment address pszNextSegURL, compressed by the type
 * ZabCOMP_CompType picks for its length, returned in *ppToc (heap, free(); null when none) with
 * toc_comp and toc_len set. pLineData is filled for type L (may be null otherwise). 0; 1 when the
 * table of a segmented document could not be built or compressed (nothing is returned then). */
int KelWWW_FillPluginHeaders(CONFIG* pConfig, struct CsvDoc* pCsvDoc, char* pszNextSegURL, char ResComp,
                             uint32_t ResourceLen, char DocComp, _DataHeader* pDataHeader,
                             _FirstSegmentHeader* pFirstSegmentHeader, _LineData* pLineData, char** ppToc);
/* Compresses the plain index table *ppToc of TocLen bytes by the type ZabCOMP_CompType picks for
 * its length (below 200 bytes it stays plain, 'N') and sets toc_comp and toc_len; *ppToc is
 * replaced by the compressed table. 0; 1 when compression failed (*ppToc freed and null). */
int KelWWW_PackIndexTable(char** ppToc, uint32_t TocLen, _FirstSegmentHeader* pFirstSegmentHeader);
/* The headers of the command-line packing run: segment_key -1, no table, type 'A', zoom 100, image
 * intensity 'M', colour 'B', background 'W'; ResourceLen 0 gives resource_comp 'N'. */
void KelWWW_FillPackHeaders(char ResComp, uint32_t ResourceLen, char DocComp, _DataHeader* pDataHeader,
                            _FirstSegmentHeader* pFirstSegmentHeader);

/* ---- Applet reply (kelwww_plugin.cpp) ---- */

/* The header line "<B>BEGIN<E>" with the no-html delimiters. */
void KelWWW_AppletBeginLine(CONFIG* pConfig, SESSION* pSession);
/* First applet reply only: the header lines NumSegments .. PermToAddNotes, the notes support lines
 * and Groups=, and for line data the PHYSICAL_BUFFER / LOGICAL_BUFFER blocks (each text with its
 * NUL, converted to UTF-8 and compressed with 'O'; left out when empty or a step fails). 0; 1 when
 * memory ran out (the reply is then marked incomplete). */
int KelWWW_AppletFirstReplyLines(CONFIG* pConfig, SESSION* pSession, struct CsvServer* pCsvServer,
                                 struct CsvDoc* pCsvDoc);
/* The data line "DATA=%d" and the block as data. */
void KelWWW_AppletDataBlock(SESSION* pSession, const char* pData, uint32_t DataLen);

/* ---- Data helpers (kelwww_data.cpp) ---- */

/* Converts DataSize bytes from in_comp_type to out_comp_type into a new heap buffer *ppOutput
 * (free()) of *pOutputSize bytes, in 65,535-byte steps. TRUE only when the stream completed; on
 * FALSE (cannot start, corrupt or truncated input, no memory) *ppOutput is null and *pOutputSize 0.
 * The input is not released. */
int CS_CompressData(const char* pData, uint32_t DataSize, char in_comp_type, char out_comp_type,
                    char** ppOutput, uint32_t* pOutputSize);
/* Data callbacks of a fetch: append the block to the session (held in the folder's pUserData)
 * document or resource buffer; FALSE without memory, past the 32-bit size or without a session. */
CsvBool DataCallback(struct CsvFolder* pFolder, char* pData, long DataLen);
CsvBool ResourceDataCallback(struct CsvFolder* pFolder, char* pData, long DataLen);
/* Appends DataLen bytes to the heap buffer *ppBuf (malloc) of *pSize bytes, growing it
 * geometrically; false, buffer unchanged, without memory, for a negative length or past the
 * 32-bit size. Shared with the segment callback. */
bool KelWWW_AppendData(char** ppBuf, uint32_t* pSize, const char* pData, long DataLen);

/* ---- Packing run (kelwww_pack.cpp) ---- */

/* Reads szFileName whole and compresses it into the type ZabCOMP_CompType picks for its size from
 * the request *pInOut_ReqCompType ('N': by size), keeping it as it is (type 'N') when compression
 * would not make it smaller. 0 with a heap buffer (free()) and its length; 1 when the file cannot
 * be read, is over 4 GiB or cannot be compressed. */
int CompressFile(const char* szFileName, char* pInOut_ReqCompType, char** ppOut_Data, uint32_t* pOut_Size);
/* The packing run of the command line over szInputFile (with szParmPath, the resources the
 * extraction tool finds in it) into szOutputFile or, with the HTTP lines, standard output. The
 * exit status: 0, the tool's nonzero status, or 1 (each failure explained on standard error). */
int KelWWW_PackRun(CONFIG* pConfig);

#endif
