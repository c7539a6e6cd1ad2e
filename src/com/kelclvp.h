/* Line-data viewer, private part: the handle, the document's private record, the lines of a page
 * and the calls the viewer's sources share. C++ only. */
#ifndef KELCLVP_H
#define KELCLVP_H

#include <string>
#include <vector>

#include "kelclv.h"

/* A cached translation table of one code page, shared by the documents of a handle. */
struct _CommonLinedataCodepage {
    CsvNum Id;
    unsigned char Table[256];
    _CommonLinedataCodepage* pNext;
};

struct _CommonLinedataCombinedCP {
    CsvNum CombinedId;
    CsvNum SingleByteId;
    CsvNum DoubleByteId;
};

struct _CommonLinedataCarCtl {
    unsigned char ControlChar;
    long NumBlankLinesBefore;
    long NumBlankLinesAfter;
    CsvBool NewPageBefore;
    CsvBool NewPageAfter;
    CsvBool IncludeLine;
};

struct _CommonLinedataInternalDoc;

struct ClvHandlePri {
    unsigned short* pDbcsTable;
    unsigned short NumDbcsTableEntries;
    long NumDocs;
    CsvNum GuiCodepage;
    void* pMutexDocList;
    void* pMutexCodepageList;
    _CommonLinedataInternalDoc* pDocFirst;
    _CommonLinedataInternalDoc* pDocLast;
    _CommonLinedataCodepage* pCodepageFirst;
    _CommonLinedataCodepage* pCodepageLast;
    ClvFileRequestCB pFileRequestFunc;
    ClvGetCodepageCB pGetCodepageFunc;
    ClvIconvErrorCB pIconvErrorFunc;
    CsvLanguage Language;
    CsvBool UseIconvForConversion;
    ZabIconvStartupHandle iconv_startup_hndl;
};

/* One line of the loaded page. pText holds NumTextBytes bytes and a NUL; in overstrike mode 'F' one
 * further NUL-terminated string follows per overstrike. */
struct _CommonLinedataLine {
    char* pText;
    int NumTextChars;
    int NumTextBytes;
    long Number;
    long PhysicalLineNumber;
    long AssociatedPhysicalLineNumber;
    unsigned char CarriageControlChar;
    int NumOverstrikes;
    int BufferBytes; /* bytes of pText in use, all strings and their NULs */
    _CommonLinedataLine* pPrev;
    _CommonLinedataLine* pNext;
};

#define CLV_NO_PAGE 999999
#define CLV_STREAM_PIECE 991

struct _CommonLinedataInternalDoc {
    ClvDoc PubDoc;
    CsvDoc* pCsvDoc;
    CsvNum FirstCharPosition;
    CsvNum NumInputChars;
    int RecordDelimiterSize;
    int TotalFieldCharsForCurrentLogView;
    CsvPageNum CachedPageNumber;
    long LineNum;
    long PhysicalLineNum;
    long FilePosition;
    long* pPageFilePosition;
    CsvBool FileIsEBCDIC;
    CsvBool FileIsOpen;
    CsvBool FirstRead;
    CsvBool NewPage;
    CsvBool PageValidForFields;
    CsvBool FileError;
    CsvBool UsingIconv;
    CsvBool DataMayContainMultibyteChars;
    CsvBool PadLinesToMax;
    CsvBool DisplayIsUtf8; /* characters are UTF-8 sequences of the converted text */
    const _CommonLinedataCarCtl* pCarriageControls;
    unsigned char RecordDelimiter[9];
    /* The raw record, its converted form (text from TextByteStart) and the stream read state. */
    std::vector<char> InputBuffer;
    size_t InputLen;
    std::vector<char> Record;
    size_t RecordBytes;
    size_t TextByteStart;
    std::vector<char> StreamBuf;
    size_t StreamPos, StreamEnd;
    CsvBool StreamEOF;
    /* Scratch of the line view: composed lines, character offsets, the returned text. */
    std::string Scratch, Scratch2;
    std::vector<int> Offs;
    _CommonLinedataLine* pLineFirst;
    _CommonLinedataLine* pLineLast;
    _CommonLinedataLine* pLineCur;
    _CommonLinedataInternalDoc* pPrev;
    _CommonLinedataInternalDoc* pNext;
    _CommonLinedataCodepage* pCodepage;
    unsigned char CodepageType;
    ZabIconvHandle* pIconvHandle;
    CsvStringConversionExit pStringConversionExit;
    ClvHandlePri* pPriHandle;
};

inline _CommonLinedataInternalDoc* ClvPri(ClvDoc* d) {
    return d ? static_cast<_CommonLinedataInternalDoc*>(d->Reserved) : nullptr;
}

/* Shared between the viewer's sources. */
_CommonLinedataLine* ClvPFindLine(_CommonLinedataInternalDoc* d, long number);
CsvBool ClvPGetPage(_CommonLinedataInternalDoc* d, CsvPageNum page);
/* Bytes of the character at p (at most n), 1 for a byte that starts no valid sequence. */
int ClvPCharLen(const _CommonLinedataInternalDoc* d, const char* p, size_t n);
/* Characters in n bytes at p. */
int ClvPCountChars(const _CommonLinedataInternalDoc* d, const char* p, size_t n);
/* Evaluates a find expression over the composed line; TRUE for a match. */
CsvBool ClvPEvaluate(_CommonLinedataInternalDoc* d, const CsvExpToken* first, const std::string& composed,
                     const std::vector<int>& offs, long lineNumber);

extern const unsigned char DefaultEbcdicToAsciiTable[256];

#endif /* KELCLVP_H */
