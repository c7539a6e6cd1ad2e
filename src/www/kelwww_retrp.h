// What retrieve and getsegment share: the state of one command, finding the hit of the request,
// the view checks, the text mode by document type, the content types and the safety headers of
// archived data, and the next-segment address.
#ifndef KELWWW_RETRP_H
#define KELWWW_RETRP_H

#include <stdint.h>

#include <string>
#include <vector>

#include "kelcsv.h"
#include "kelwww.h"

namespace kelwww_retr {

// One run of retrieve or getsegment.
struct Cmd {
    CONFIG* c = nullptr;
    SESSION* s = nullptr;
    const char* name = "";  // the command, for the trace lines
    CsvFolder* folder = nullptr;
    CsvHit* hit = nullptr;
    CsvDoc* doc = nullptr;
    int restore = 0;
    bool applet = false;
    std::string id;                   // the document id text as the request parser decoded it
    std::string cache;                // the document's cache name: the id up to its first 0x01
    char type = 0;                    // the hit's document type letter
    std::vector<std::string> values;  // search values while the folder holds pointers to them
};

// Writes "<command>: <text>" to the trace when tracing is on.
void Trace(Cmd& m, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the request has _applet with the decimal value 1.
bool AppletMode(SESSION* s);

// The document id text of the request and its cache name; false when the request has none.
bool RequestId(Cmd& m);

// Ends a failed command after its message: closes what is open, logs off completely. 1.
int Fail(Cmd& m);
// Shows row (with the version line when bVersion) with the text inserts given, then Fail. 1.
int FailWith(Cmd& m, CsvBool bVersion, unsigned row, const char* insert = nullptr);
// Shows a client-services result, then Fail. 1.
int FailRtn(Cmd& m, const CsvRtn& rtn);

// The hit of the request's id text (message 2111 for one that fails its integrity check, 2134 for
// one that names no document of the folder), or of a search of the request's criterion values
// (between and not between searched as equal; message 2167 without hits). 0 with m.hit, m.id and
// m.cache set; 1 after the failure was shown and the session logged off.
int FindHit(Cmd& m);

// Sets bAscii by the document type (bEmail: a hit of type E follows the e-mail option).
void SetAsciiByType(SESSION* s, char type, bool bEmail);

// The view checks of every retrieval: no view right gives 2166, type N 2168 (both with the
// document's name). 0 when the hit may be shown; 1 after the message (the session logged off with
// the logon kept).
int CheckView(Cmd& m);

// The value of key in the section "mimetypes" of kelwww.ini, else def.
std::string MimeType(CONFIG* c, const std::string& key, const char* def);

// The content type retrieve sends for a document of type (in text mode and viewing options of s),
// and whether the plug-in stream carries it: ext is the request's _ext (null without one), docExt
// the extension of a user-defined document (null without one).
std::string ContentTypeOf(CONFIG* c, SESSION* s, char type, const char* ext, const char* docExt,
                          bool* plugin);

// Sets the reply's content type ("text/plain" in no-html mode), the cookies, and the headers that
// keep archived data from running in the gateway's origin: nosniff always, and a sandbox policy
// under text/html or image/svg+xml.
void SetReplyType(Cmd& m, const std::string& mime);

// The text in the UTF-8 form of the request's code page, URL-encoded once.
std::string UrlValue(Cmd& m, const std::string& text);
// The next-segment address of the open document: it ends with "_seg=".
std::string NextSegmentUrl(Cmd& m);

// Converts the buffer in place between compression types (the buffer is kept when that fails).
bool Recompress(char** ppData, uint32_t* pSize, char from, char to);
// Converts the buffer in place between code pages; false, buffer kept, when that fails.
bool Recode(char** ppData, uint32_t* pSize, int from, int to);

// True when a fetch under the compressed option hands over the stored form: the local road does,
// the network road's transport expands what it carries.
inline bool StoredFormArrives(SESSION* s) {
    return s->cConnectType == 'L';
}

// A compression letter that stands for plain data.
inline bool Plain(char comp) {
    return comp == 'N' || comp == 'D' || comp == 0;
}

// The request's code page of documents and ids.
inline int CodePage(Cmd& m) {
    return m.s->iCodepage != 0 ? m.s->iCodepage : m.c->iCodepage;
}

// Appends text as HTML text (the body of a <pre> reply) to the reply's data.
void AddPreText(Cmd& m, const char* data, uint32_t size);

}  // namespace kelwww_retr

#endif
