/* Client services, state images: the frame every image shares (header, body, MAC), its writer and
 * its bounds-checked reader. C++ only.
 *
 * An image is: a 16-byte big-endian header (magic "KSTI", version, kind, ABI tag, total length),
 * the body, and an HMAC-SHA-256 over header, body and a binding (kind, server name, user id, both
 * upper-cased) under
 * the installation key's "state-image" subkey. The body holds record copies of this build (pointer
 * words written 0 or 1, never an address), so an image of another build is refused by its ABI tag. */
#ifndef KELCSVSTATEP_H
#define KELCSVSTATEP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <type_traits>

#include "kelcsvp.h"

#define CS_STATE_MAGIC 0x4B535449u /* "KSTI" */
#define CS_STATE_VERSION 1u
#define CS_STATE_HEADER_SIZE 16u
#define CS_STATE_MAC_SIZE 32u
#define CS_STATE_LABEL "state-image"

/* Kinds of image; each is bound into the MAC, so one kind never reads as another. */
enum class CsStateKind : uint16_t {
    Server = 1,
    FolderList = 2,
    Folder = 3,
    Printers = 4,
    PrtOpts = 5,
    Document = 6,
    LargeObject = 7
};

/* The compile-time fingerprint of pointer width, byte order and the record layouts copied. */
uint32_t CsStateAbiTag();

/* The body of an image being written. */
class CsStateBody {
  public:
    void Bytes(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
    template <class T>
    void Num(T v) {
        static_assert(std::is_arithmetic_v<T>);
        Bytes(&v, sizeof v);
    }
    /* A text with its NUL (null writes nothing: its presence is told elsewhere). */
    void Text(const char* s) {
        if (s != nullptr) Bytes(s, strlen(s) + 1);
    }
    /* A record copy as it lies in memory (its pointer words already made 0 or 1 by the caller). */
    template <class T>
    void Copy(const T& rec) {
        Bytes(&rec, sizeof rec);
    }
    const std::string& bytes() const { return out_; }

  private:
    std::string out_;
};

/* Frames body as an image of kind bound to server and user into pBuffer of BufSize bytes. The
 * exact length; 0 when BufSize is short or the MAC cannot be made; with a null pBuffer only the
 * length. */
CsvNum CsStateFinish(CsStateKind kind, const char* server, const char* user, const CsStateBody& body,
                     char* pBuffer, CsvNum BufSize);

/* A reader over the body of an image that passed CsStateOpen. Every read is checked against the
 * bytes left; after the first failed read every later read fails too. */
class CsStateReader {
  public:
    CsStateReader(const char* p, size_t n) : p_(p), left_(n) {}
    bool Bytes(void* out, size_t n) {
        if (!ok_ || n > left_) return ok_ = false;
        memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    template <class T>
    bool Num(T* v) {
        static_assert(std::is_arithmetic_v<T>);
        return Bytes(v, sizeof *v);
    }
    template <class T>
    bool Copy(T* rec) {
        return Bytes(rec, sizeof *rec);
    }
    /* A new heap copy of the next text, which must end inside the image; null on failure. */
    char* Text() {
        if (!ok_) return nullptr;
        const void* nul = memchr(p_, '\0', left_);
        if (nul == nullptr) {
            ok_ = false;
            return nullptr;
        }
        const size_t n = static_cast<const char*>(nul) - p_ + 1;
        char* t = static_cast<char*>(malloc(n));
        if (t == nullptr) {
            ok_ = false;
            return nullptr;
        }
        Bytes(t, n);
        return t;
    }
    /* A count that must be in 0..limit and leave room for count items of at least item bytes. */
    bool Count(int64_t count, int64_t limit, size_t item) {
        if (!ok_ || count < 0 || count > limit || (item > 0 && static_cast<uint64_t>(count) > left_ / item))
            return ok_ = false;
        return true;
    }
    const char* at() const { return p_; }
    size_t left() const { return left_; }
    bool ok() const { return ok_; }
    /* True when every read succeeded and the body is consumed exactly. */
    bool Done() const { return ok_ && left_ == 0; }
    void Fail() { ok_ = false; }

  private:
    const char* p_;
    size_t left_;
    bool ok_ = true;
};

/* Checks the frame of an image of Len bytes: header, kind, ABI tag, length and the MAC over the
 * binding to server and user. On success *body and *body_len are the body; false otherwise. */
bool CsStateOpen(CsStateKind kind, const char* server, const char* user, const char* pBuffer, CsvNum Len,
                 const char** body, size_t* body_len);

/* Makes every pointer word of a copied server handle 0 or 1. */
void CsStateScrubServer(ZabServer& z);

/* The growing buffer the large-object descriptor is written into. */
struct LARGE_OBJECT_BUFFER {
    char* pLargeObjectQueue;
    size_t LargeObjectSize;      /* bytes in use */
    size_t LargeObjectQueueSize; /* bytes allocated */
    CsvBool Failed;              /* a growth failed: the save fails */
};

/* Frees a document that CsvRestoreDoc built, with its notes and large object, and takes it out of
 * the session (the document close releases it otherwise). */
void CsFreeRestoredDoc(CsvDoc* pCsvDoc);
/* Frees the storage sets a document restore built, with their object servers. */
void CsFreeRestoredStorageSets(CsvServer* pCsvServer);

/* Frees the choice and segment lists of a criteria model that CsvRestoreFolder built (the folder
 * close releases them otherwise). */
void CsFreeRestoredCriteria(CsvFolder* pCsvFolder);

/* The session record behind a handle when it is in the session list (walked under pMutexServer). */
_CommonServerInternalServer* GetServer(CsvServer* pCsvServer);

#endif /* KELCSVSTATEP_H */
