// The plug-in stream's headers in their byte form, their filling for a retrieval and for the
// packing run, and the lines and blocks of the applet reply.
#include "kelwww_plugin.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelcomp.h"
#include "kelcsv.h"
#include "kelxdr.h"
#include "kelwww_out.h"

namespace {

unsigned char* Bytes(void* p) {
    return static_cast<unsigned char*>(p);
}

}  // namespace

// Version 2000 comes out as the bytes 00 00 07 D0 at offset 4, and segment key -1 as FF FF FF FF
// at offset 8.
void WriteDataHeaderToBuf(const _DataHeader* pDataHeader, void* pBuf) {
    unsigned char* b = Bytes(pBuf);
    memcpy(b, pDataHeader->key, 4);
    ZabXDR_PutUnsignedLong(pDataHeader->version, b + 4);
    ZabXDR_PutLong(pDataHeader->segment_key, b + 8);
}

// Fields are placed one by one because the stream has no padding: toc_len starts at byte 3 right
// after three single bytes, where a compiler would normally align it to 4 in the structure.
// Copying the structure whole would shift what follows.
void WriteFirstSegmentHeaderToBuf(const _FirstSegmentHeader* h, void* pBuf) {
    unsigned char* b = Bytes(pBuf);
    b[0] = static_cast<unsigned char>(h->toc_comp);
    b[1] = static_cast<unsigned char>(h->resource_comp);
    b[2] = static_cast<unsigned char>(h->document_comp);
    ZabXDR_PutUnsignedLong(h->toc_len, b + 3);
    ZabXDR_PutUnsignedLong(h->resource_len, b + 7);
    b[11] = static_cast<unsigned char>(h->doc_type);
    b[12] = static_cast<unsigned char>(h->rotation);
    // Zoom takes bytes 13 to 16, so 100 is written as 00 00 00 64, and the two paper sizes follow
    // as four-byte floats up to byte 24.
    ZabXDR_PutUnsignedLong(h->zoom, b + 13);
    ZabXDR_PutFloat(h->paper_width, b + 17);
    ZabXDR_PutFloat(h->paper_length, b + 21);
    b[25] = static_cast<unsigned char>(h->image_intensity);
    b[26] = static_cast<unsigned char>(h->image_color);
    b[27] = static_cast<unsigned char>(h->background_color);
}

// The buffer needs KELWWW_LINE_DATA_LEN bytes, 41, and not the 37 that the Size field carries.
void WriteLineDataToBuf(const _LineData* l, void* pBuf) {
    unsigned char* b = Bytes(pBuf);
    ZabXDR_PutUnsignedLong(l->Size, b);
    b[4] = static_cast<unsigned char>(l->PrMode);
    b[5] = static_cast<unsigned char>(l->RecordFormat);
    ZabXDR_PutUnsignedLong(l->RecordLen, b + 6);
    b[10] = static_cast<unsigned char>(l->CarriageControl);
    b[11] = static_cast<unsigned char>(l->TrcPresent);
    ZabXDR_PutUnsignedLong(l->CodePage, b + 12);
    ZabXDR_PutUnsignedLong(l->NumPageHeaderRows, b + 16);
    ZabXDR_PutUnsignedLong(l->NumFieldHeaderRows, b + 20);
    // All 17 bytes are copied whatever they hold, filling offsets 24 to 40, so the length of the
    // description does not depend on the delimiter.
    memcpy(b + 24, l->RecordDelimiter, 17);
}

// Retrieval and packing both come through here, so their streams differ in the segment key alone.
void KelWWW_FillDataHeader(_DataHeader* pDataHeader, int32_t segment_key) {
    memcpy(pDataHeader->key, "Hux#", 4);
    pDataHeader->version = KELWWW_PLUGIN_VERSION;
    pDataHeader->segment_key = segment_key;
}

// The document and view fields are copied first, then the segment count decides on the key and the
// table. On a return of 1 the headers are already partly filled and must not be sent. pConfig
// serves only for logging and may be null.
int KelWWW_FillPluginHeaders(CONFIG* pConfig, CsvDoc* pCsvDoc, char* pszNextSegURL, char ResComp,
                             uint32_t ResourceLen, char DocComp, _DataHeader* pDataHeader,
                             _FirstSegmentHeader* h, _LineData* pLineData, char** ppToc) {
    *ppToc = nullptr;
    *h = _FirstSegmentHeader{};
    h->document_comp = DocComp;
    h->resource_comp = ResComp;
    h->resource_len = ResourceLen;
    h->doc_type = static_cast<char>(pCsvDoc->Type);
    h->rotation = static_cast<char>(pCsvDoc->Rotation);
    h->paper_width = pCsvDoc->PaperWidth;
    h->paper_length = pCsvDoc->PaperLength;
    h->zoom = static_cast<uint32_t>(pCsvDoc->LogView.Zoom);
    h->image_intensity = static_cast<char>(pCsvDoc->LogView.ImageIntensity);
    h->image_color = static_cast<char>(pCsvDoc->LogView.ImageColor);
    h->background_color = static_cast<char>(pCsvDoc->LogView.BackgroundColor);

    if (pCsvDoc->NumSegments == 1) {
        KelWWW_FillDataHeader(pDataHeader, -1);
        // The absent table is marked by the byte 0 here, whereas the packing run writes the letter
        // 'N' with length 0.
        h->toc_comp = 0;
        h->toc_len = 0;
    } else {
        KelWWW_FillDataHeader(pDataHeader, 0);
        // Other document types still get segment key 0 when they are segmented, but no table.
        if (h->doc_type == 'A' || h->doc_type == 'L') {
            unsigned long len = 0;
            char* toc = CsvBuildIndexTable(pCsvDoc, pszNextSegURL, nullptr, &len);
            // The length travels in a 32-bit field, while unsigned long can be wider, so a longer
            // table is refused rather than cut. free() accepts the null of a failed build.
            if (toc == nullptr || len == 0 || len > UINT32_MAX) {
                free(toc);
                if (pConfig != nullptr && pConfig->bLog)
                    log_message(pConfig, "retrieve: failed to build the document index table");
                return 1;
            }
            // On failure the callee has already freed the table, so freeing it here would be a
            // second release. *ppToc is set only after success and otherwise stays null.
            if (KelWWW_PackIndexTable(&toc, static_cast<uint32_t>(len), h) != 0) {
                if (pConfig != nullptr && pConfig->bLog)
                    log_message(pConfig, "retrieve: failed to compress the document index table");
                return 1;
            }
            *ppToc = toc;
        } else {
            h->toc_comp = 0;
            h->toc_len = 0;
        }
    }

    // For other types the caller's structure is left as it was, so it must not be written to the
    // stream then.
    if (h->doc_type == 'L' && pLineData != nullptr) {
        *pLineData = _LineData{};
        pLineData->Size = KELWWW_LINE_DATA_SIZE;
        pLineData->PrMode = static_cast<char>(pCsvDoc->PrMode);
        pLineData->RecordFormat = static_cast<char>(pCsvDoc->RecordFormat);
        pLineData->RecordLen = static_cast<uint32_t>(pCsvDoc->RecordLen);
        pLineData->CarriageControl = static_cast<char>(pCsvDoc->CarriageControl);
        // Whatever nonzero value the document holds is reduced to 1.
        pLineData->TrcPresent = pCsvDoc->TrcPresent ? 1 : 0;
        pLineData->CodePage = static_cast<uint32_t>(pCsvDoc->Codepage);
        pLineData->NumPageHeaderRows = static_cast<uint32_t>(pCsvDoc->NumPageHeaderRows);
        pLineData->NumFieldHeaderRows = static_cast<uint32_t>(pCsvDoc->NumFieldHeaderRows);
        memcpy(pLineData->RecordDelimiter, pCsvDoc->RecordDelimiter, 17);
    }
    return 0;
}

// The function takes over the table in *ppToc: it leaves it in place, replaces it or frees it. The
// caller must therefore reread the pointer afterwards and not keep an older copy.
int KelWWW_PackIndexTable(char** ppToc, uint32_t TocLen, _FirstSegmentHeader* h) {
    ZabCompressType type = 'N', other = 'N';
    ZabCOMP_CompType('N', &type, &other, TocLen);
    // A table of 150 bytes ends here: the pointer is unchanged and toc_len is 150.
    if (type == 'N') {
        h->toc_comp = 'N';
        h->toc_len = TocLen;
        return 0;
    }
    char* packed = nullptr;
    uint32_t packedLen = 0;
    if (!CS_CompressData(*ppToc, TocLen, 'N', static_cast<char>(type), &packed, &packedLen)) {
        free(*ppToc);
        *ppToc = nullptr;
        return 1;
    }
    free(*ppToc);
    *ppToc = packed;
    h->toc_comp = static_cast<char>(type);
    // The header carries the packed length, which is the number of bytes to skip to reach the
    // resources. Unlike CompressFile, this function does not compare it with the plain length.
    h->toc_len = packedLen;
    return 0;
}

void KelWWW_FillPackHeaders(char ResComp, uint32_t ResourceLen, char DocComp, _DataHeader* pDataHeader,
                            _FirstSegmentHeader* h) {
    KelWWW_FillDataHeader(pDataHeader, -1);
    *h = _FirstSegmentHeader{};
    h->toc_comp = 'N';
    h->toc_len = 0;
    // With no resource bytes in the stream, the type is forced to 'N' whatever the caller passed,
    // so no empty block is announced as compressed.
    h->resource_comp = ResourceLen != 0 ? ResComp : 'N';
    h->resource_len = ResourceLen;
    h->document_comp = DocComp;
    h->doc_type = 'A';
    h->rotation = 0;
    h->zoom = 100;
    h->paper_width = 0.0f;
    h->paper_length = 0.0f;
    h->image_intensity = 'M';
    h->image_color = 'B';
    h->background_color = 'W';
}

void KelWWW_AppletBeginLine(CONFIG* pConfig, SESSION* pSession) {
    pSession->pOutDrv->addHTMLHeader("%cBEGIN%c", pConfig->OutputDelims.cBegin, pConfig->OutputDelims.cEnd);
}

namespace {

// One view block: the text with its NUL, in UTF-8, compressed with 'O'; nothing when a step fails.
void ViewBlock(CONFIG* pConfig, SESSION* pSession, const char* name, const char* text) {
    // Nothing is written for an empty text, not even its name, so a reader must treat a missing
    // block as normal.
    if (text == nullptr || text[0] == '\0') return;
    char* utf8 = nullptr;
    size_t utf8Len = 0;
    // The session's code page takes precedence and the configured one serves when it is 0. The
    // extra byte converts the terminator too, so the unpacked text ends with a NUL.
    if (Util_Convert(pSession->iCodepage != 0 ? pSession->iCodepage : pConfig->iCodepage, 1208, text,
                     strlen(text) + 1, &utf8, &utf8Len) != 0 ||
        utf8 == nullptr || utf8Len > UINT32_MAX) {
        free(utf8);
        return;
    }
    char* packed = nullptr;
    uint32_t packedLen = 0;
    const bool ok = CS_CompressData(utf8, static_cast<uint32_t>(utf8Len), 'N', 'O', &packed, &packedLen);
    free(utf8);
    if (!ok) return;
    // The line gives the packed length, so it can't be written before compression is done. A text
    // of 300 bytes packed to 120 is announced as 120, followed by exactly that many bytes.
    pSession->pOutDrv->addFormatData("%s=%u", name, packedLen);
    pSession->pOutDrv->addData(packed, packedLen);
    // This newline is not counted in the announced length; a reader has to step over it after the
    // block.
    pSession->pOutDrv->addData("\n", 1);
    free(packed);
}

}  // namespace

int KelWWW_AppletFirstReplyLines(CONFIG* pConfig, SESSION* pSession, CsvServer* pCsvServer, CsvDoc* pCsvDoc) {
    OutputDriver* out = pSession->pOutDrv;
    out->addHTMLHeader("NumSegments=%d", pCsvDoc->NumSegments);
    out->addHTMLHeader("NumPagesInSegment=%d", pCsvDoc->NumPagesInSegment);
    out->addHTMLHeader("NumPagesInLastSegment=%d", pCsvDoc->NumPagesInLastSegment);
    out->addHTMLHeader("PermToPrint=%d", CsvPermToPrintDoc(pCsvDoc) ? 1 : 0);
    out->addHTMLHeader("PermToCopy=%d", CsvPermToCopyFromDoc(pCsvDoc) ? 1 : 0);
    out->addHTMLHeader("PermToViewNotes=%d", CsvPermToViewNotes(pCsvDoc) ? 1 : 0);
    out->addHTMLHeader("PermToAddNotes=%d", CsvPermToAddNotes(pCsvDoc) ? 1 : 0);
    if (CsvServerSupport(pCsvServer, CSV_SERVER_SUPPORT_PRIVATE_NOTES))
        out->addHTMLHeader("PrivateNotesSupported=1");
    if (CsvServerSupport(pCsvServer, CSV_SERVER_SUPPORT_GROUP_ANNOTATIONS)) {
        CsvNum n = 0;
        // A failed query is treated like a user without groups: both group lines are left out and
        // the reply goes on.
        if (CsvGetNumGroupsForUser(pCsvServer, &n).RC == CSV_RC_OKAY && n > 0) {
            CsvGroupName* names =
                static_cast<CsvGroupName*>(calloc(static_cast<size_t>(n), sizeof(CsvGroupName)));
            if (names == nullptr) return 1;
            CsvGetGroupNamesForUser(pCsvServer, names);
            std::string joined;
            for (CsvNum i = 0; i < n; ++i) {
                if (i > 0) joined += ',';
                // A null name adds nothing, but its comma stays: "A", null and "B" give "A,,B".
                if (names[i].pName != nullptr) joined += names[i].pName;
            }
            free(names);
            out->addHTMLHeader("GroupNotesSupported=1");
            out->addHTMLHeader("Groups=%s", joined.c_str());
        }
    }
    // The blocks are data and not header lines, so they come after the last header line.
    if (pCsvDoc->Type == 'L') {
        char* phys = nullptr;
        char* logical = nullptr;
        CsvGetBuffers(pCsvDoc, &phys, &logical);
        ViewBlock(pConfig, pSession, "PHYSICAL_BUFFER", pCsvDoc->pFixedViewBufferForAscii);
        ViewBlock(pConfig, pSession, "LOGICAL_BUFFER", logical);
    }
    // The add calls above are not checked one by one; the driver's state is asked once at the end.
    // A view block that was skipped because its conversion failed does not by itself make the
    // result 1.
    return out->incomplete() ? 1 : 0;
}

void KelWWW_AppletDataBlock(SESSION* pSession, const char* pData, uint32_t DataLen) {
    // The length line is written for an empty block too, as DATA=0, and pData may be null in that
    // case.
    pSession->pOutDrv->addFormatData("DATA=%u", DataLen);
    if (DataLen != 0) pSession->pOutDrv->addData(pData, DataLen);
}
