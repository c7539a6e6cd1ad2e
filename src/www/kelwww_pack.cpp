// The command-line packing run: an AFP file and the resources that the resource-extraction tool
// pulls out of it, each compressed when that pays, framed as a plug-in stream.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kelcfg.h"
#include "kelcomp.h"
#include "kelwww_plugin.h"

namespace {

// A file of the cache directory made exclusively (mode 0600) with the given extension.
bool TempName(const CONFIG* c, const char* ext, char* out, size_t size) {
    // The directory falls back to "." when none is configured, so dir is not empty when back()
    // reads its last character. With "/tmp" and ".res" the template becomes "/tmp/jorvXXXXXX.res".
    std::string dir = c->szCacheDir[0] != '\0' ? c->szCacheDir : ".";
    if (dir.back() != '/') dir += '/';
    std::string tmpl = dir + "jorvXXXXXX" + ext;
    // mkstemps replaces the six X characters in place and needs the suffix length to find them in
    // front of the extension. The empty file stays behind after the close and reserves the name,
    // so the caller has to unlink it.
    const int fd = mkstemps(tmpl.data(), static_cast<int>(strlen(ext)));
    if (fd < 0) return false;
    fchmod(fd, 0600);
    close(fd);
    // The terminator needs a byte too: a 19-character path takes a buffer of 20. A path that does
    // not fit is unlinked here, because the caller would have no name to remove it by.
    if (tmpl.size() >= size) {
        unlink(tmpl.c_str());
        return false;
    }
    memcpy(out, tmpl.c_str(), tmpl.size() + 1);
    return true;
}

void CopyToStderr(const char* path) {
    FILE* fp = fopen(path, "r");
    if (fp == nullptr) return;
    // A line longer than 1022 characters arrives in several pieces, which are printed one after
    // another without an added newline and so come out unbroken.
    char line[1023];
    while (fgets(line, sizeof line, fp) != nullptr) fprintf(stderr, "%s", line);
    fclose(fp);
}

// Runs the resource-extraction tool without a shell: its exit status, or 1 when it could not run
// or ended by a signal.
int RunJorv(CONFIG* c) {
    c->keljorv_len =
        static_cast<size_t>(KelYB_GetCommandPath(KELYB_KELJORV, c->szJorvPath, sizeof c->szJorvPath));
    // These strings own the text that argv points into, so they have to live until the command has
    // returned.
    const std::string parm = std::string("PARMDD=") + c->szParmPath;
    const std::string input = std::string("INPUTDD=") + c->szInputFile;
    const std::string res = std::string("RESOBJDD=") + c->szResFile;
    const std::string msg = std::string("MSGDD=") + c->szMsgFile;
    const char* argv[] = {c->szJorvPath, parm.c_str(),        input.c_str(),        res.c_str(),
                          msg.c_str(),   "INDEXDD=/dev/null", "OUTPUTDD=/dev/null", nullptr};
    if (c->bLog) log_message(c, "main: running '%s'", c->szJorvPath);
    const int status = ZabOS_RunCommand(argv);
    if (status == -1) return 1;
    // The wait status is not the exit code itself and has to be unpacked. A signal leaves no exit
    // code, so it is reported as 1 and can't pass for success.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
}

bool WriteAll(FILE* fp, const void* p, size_t n) {
    return n == 0 || fwrite(p, 1, n, fp) == n;
}

}  // namespace

int CompressFile(const char* szFileName, char* pInOut_ReqCompType, char** ppOut_Data, uint32_t* pOut_Size) {
    *ppOut_Data = nullptr;
    *pOut_Size = 0;
    // Both outputs are already null and zero here, so every failure return leaves the caller
    // nothing to free.
    FILE* fp = fopen(szFileName, "rb");
    if (fp == nullptr) return 1;
    struct stat st {};
    // Sizes travel as 32-bit fields of the stream: a larger file cannot be framed.
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        fclose(fp);
        return 1;
    }
    const uint32_t size = static_cast<uint32_t>(st.st_size);
    // malloc(0) may return null, which would look like lack of memory, so an empty file gets a
    // one-byte buffer and succeeds with length 0.
    char* data = static_cast<char*>(malloc(size != 0 ? size : 1));
    if (data == nullptr) {
        fclose(fp);
        return 1;
    }
    // A file that shrank after fstat gives a short read and fails; bytes added after it are left
    // out, as the buffer and the length follow the size taken there.
    const bool read = size == 0 || fread(data, 1, size, fp) == size;
    fclose(fp);
    if (!read) {
        free(data);
        return 1;
    }
    ZabCompressType type = static_cast<ZabCompressType>(*pInOut_ReqCompType), scratch = 'N';
    // The choice rests on the size alone, not on the content. The chosen type goes back to the
    // caller at once, since it has to end up in the stream header beside the data.
    ZabCOMP_CompType('N', &type, &scratch, size);
    *pInOut_ReqCompType = static_cast<char>(type);
    if (type == 'N') {
        *ppOut_Data = data;
        *pOut_Size = size;
        return 0;
    }
    char* packed = nullptr;
    uint32_t packedLen = 0;
    if (!CS_CompressData(data, size, 'N', static_cast<char>(type), &packed, &packedLen)) {
        free(data);
        return 1;
    }
    // Exactly one of the two buffers survives. If 1000 bytes pack to 400, the plain copy is freed;
    // if they grow to 1010, the packed one is freed and the type goes back to 'N', so that the
    // header matches the bytes.
    if (packedLen <= size) {
        free(data);
        *ppOut_Data = packed;
        *pOut_Size = packedLen;
    } else {
        free(packed);
        *ppOut_Data = data;
        *pOut_Size = size;
        *pInOut_ReqCompType = 'N';
    }
    return 0;
}

// Everything is held in memory before the output is opened, so a failed extraction or an
// unreadable input leaves an existing output file untouched. Without a parameter file the resource
// values keep their initial state: null, length 0 and type 'N'.
int KelWWW_PackRun(CONFIG* pConfig) {
    char* pRes = nullptr;
    uint32_t ResSize = 0;
    char resComp = 'N';
    if (pConfig->szParmPath[0] != '\0') {
        if (!TempName(pConfig, ".res", pConfig->szResFile, sizeof pConfig->szResFile)) {
            fprintf(stderr, "Resource failuer... rc=%d\n", errno != 0 ? errno : 1);
            return 1;
        }
        if (!TempName(pConfig, ".msg", pConfig->szMsgFile, sizeof pConfig->szMsgFile)) {
            // The resource file already exists at this point and would be left in the cache
            // directory.
            unlink(pConfig->szResFile);
            fprintf(stderr, "Resource failuer... rc=%d\n", errno != 0 ? errno : 1);
            return 1;
        }
        const int rc = RunJorv(pConfig);
        if (rc != 0) {
            fprintf(stderr, "Resource failuer... rc=%d\n", rc);
            // The tool's messages have to be copied out before the file holding them is removed.
            CopyToStderr(pConfig->szMsgFile);
            unlink(pConfig->szMsgFile);
            unlink(pConfig->szResFile);
            return rc;
        }
        unlink(pConfig->szMsgFile);
        const int crc = CompressFile(pConfig->szResFile, &resComp, &pRes, &ResSize);
        // The contents are in memory by now, or could not be read, so the file goes before the
        // result is tested and both outcomes clean up.
        unlink(pConfig->szResFile);
        if (crc != 0) {
            fprintf(stderr, "Unable to compress resources!\n");
            return 1;
        }
    }
    char* pDoc = nullptr;
    uint32_t DocSize = 0;
    char docComp = 'N';
    if (CompressFile(pConfig->szInputFile, &docComp, &pDoc, &DocSize) != 0) {
        free(pRes);
        fprintf(stderr, "Unable to compress input file!\n");
        return 1;
    }
    FILE* out = stdout;
    if (pConfig->szOutputFile[0] != '\0') {
        out = fopen(pConfig->szOutputFile, "wb");
        if (out == nullptr) {
            free(pRes);
            free(pDoc);
            fprintf(stderr, "Unable to open output file '%s'.\n", pConfig->szOutputFile);
            return 1;
        }
    }
    _DataHeader dh;
    _FirstSegmentHeader fsh;
    KelWWW_FillPackHeaders(resComp, ResSize, docComp, &dh, &fsh);
    unsigned char dhBytes[KELWWW_DATA_HEADER_LEN];
    unsigned char fshBytes[KELWWW_FIRST_SEGMENT_HEADER_LEN];
    WriteDataHeaderToBuf(&dh, dhBytes);
    WriteFirstSegmentHeaderToBuf(&fsh, fshBytes);
    bool ok = true;
    if (out == stdout) {
        const char* mime = getenv("KELWWW_MIMETYPE_AFP");
        fprintf(out, "Content-type: %s\r\n", mime != nullptr ? mime : "application/afp");
        // The 40 is the 12-byte data header plus the 28-byte first-segment header: resources of
        // 1000 bytes and a document of 5000 give 6040. The cast makes the sum 64 bits wide, so two
        // lengths near 4 GiB do not wrap.
        fprintf(out, "Content-length: %llu\r\n\r\n", static_cast<unsigned long long>(40) + DocSize + ResSize);
    }
    // A reader finds the document only by skipping resource_len bytes after the headers, so this
    // order is part of the format. The chain stops at the first failed write.
    ok = WriteAll(out, dhBytes, sizeof dhBytes) && WriteAll(out, fshBytes, sizeof fshBytes) &&
         WriteAll(out, pRes, ResSize) && WriteAll(out, pDoc, DocSize);
    free(pRes);
    free(pDoc);
    // The flush stands before ok in the expression so that it runs even after a failed write; the
    // same order below makes sure that the file is closed. Buffered data may fail to reach the
    // disk only at these two calls.
    ok = fflush(out) == 0 && ok;
    if (out != stdout) ok = fclose(out) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "Unable to write the output.\n");
        return 1;
    }
    return 0;
}
