/* The reply collector of one request: its HTTP headers, the HTML header part (the template text
 * before the body), the body, the HTML footer part and a data buffer for documents sent as they
 * are. Nothing is sent until the end of the request: the CGI entry writes the whole reply with
 * outputToStdOut; the servlet bridge takes the headers one by one and the assembled body (getData).
 * The body is written in the gateway's code page and converted to the output code page (UTF-8
 * unless changed) when the reply is assembled.
 *
 * Parts and headers have no size limits; every part grows geometrically, so a document collected
 * in many pieces is not copied per piece. A header whose name is not a plain token or whose value
 * holds a control character (CR and LF included) is never stored: it is dropped and traced. The add
 * operations return 0, or -1 when memory runs out or a format cannot be rendered; the piece is then
 * left out and the reply is marked incomplete, which outputToStdOut answers with a server error
 * instead of a truncated page. One driver belongs to one request and one thread. */
#ifndef KELWWW_OUT_H
#define KELWWW_OUT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "kelwww.h"

class OutputDriver {
  public:
    /* Empty reply; the body's code page is pConfig->iCodepage, or the locale's when pConfig is
     * null or its code page is 0; output code page 1208. pConfig (may be null) is kept for tracing
     * and must outlive the driver. */
    explicit OutputDriver(CONFIG* pConfig);
    ~OutputDriver();
    OutputDriver(const OutputDriver&) = delete;
    OutputDriver& operator=(const OutputDriver&) = delete;

    /* Formats printf-style and appends the text to the body. */
    int addItem(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /* Appends size bytes to the body. */
    int addItemBySize(const char* data, size_t size);
    /* Sets a header to the printf-style value. "Set-Cookie" (any case) always adds a header; any
     * other name replaces the value of a header of exactly that name, else adds one. */
    int addHTTPHeader(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
    uint32_t getNumHttpHeaders() const;
    /* For pos below the count, *name and *value point at the stored texts (owned by the driver,
     * valid until the next addHTTPHeader); otherwise both are left as they are. */
    void getHttpHeader(uint32_t pos, const char** name, const char** value) const;
    /* When the part is not empty: a new heap copy (the caller frees it with free()) and its length;
     * otherwise the outputs are left as they are. A copy that cannot be made leaves them too. */
    void getHtmlHeader(char** ppBuffer, size_t* pBufSize) const;
    void getHtmlFooter(char** ppBuffer, size_t* pBufSize) const;
    /* The assembled reply body in one new heap buffer (free() it; NUL-terminated, the NUL not
     * counted) and its length: the HTML header part, then the body converted to the output code
     * page (unconverted when the pages are equal or the conversion fails) or, without a body, the
     * data buffer, then the HTML footer part. 0; -1 when memory runs out (*ppBuffer null). */
    int getData(char** ppBuffer, size_t* pBufSize);
    /* Format the text, add a line feed and append it to the HTML header or footer part. */
    int addHTMLHeader(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int addHTMLFooter(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /* Append size bytes as they are (no line feed) to the HTML header or footer part. */
    int addHTMLHeaderBySize(const char* data, size_t size);
    int addHTMLFooterBySize(const char* data, size_t size);
    /* The same formatting (line feed added), appended to the data buffer. */
    int addFormatData(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /* Appends length bytes to the data buffer. */
    int addData(const char* pData, size_t length);
    /* Code page of the body as written (0 gives 819) and as sent (0 gives 1208). */
    void setInputCP(int32_t codepage);
    void setOutputCP(int32_t codepage);
    /* Records the type and sets the Content-type header; a text type gets "; charset=" with the
     * output page's name ("windows-1252" for 1252, else "UTF-8", and any page other than 1252
     * becomes 1208) until a type other than text/ has been set once in this reply. */
    void setContentType(const char* mimetype);
    /* Writes the reply to standard output: the headers with a Content-length header, as
     * "name: value" lines, a blank line, and the assembled body. 0; -1 when it could not be
     * assembled (a server error reply is written instead) or written. */
    int outputToStdOut();

    /* True when a piece or a header was left out for lack of memory or a bad format (a header
     * refused for its bytes does not count). */
    bool incomplete() const { return m_bIncomplete; }
    const char* getContentType() const { return m_mimetype.c_str(); }

  protected:
    void initialize(CONFIG* pConfig);

  private:
    /* A growable byte buffer of one part (malloc/realloc, grown geometrically). */
    struct Part {
        char* buf = nullptr;
        size_t length = 0;
        size_t size = 0;
        bool reserve(size_t more);
        bool append(const char* data, size_t n);
        bool vappendf(const char* format, va_list ap, bool newline);
        void release();
    };
    struct Header {
        std::string name;
        std::string value;
    };

    int vformatTo(Part& part, bool newline, const char* format, va_list ap);
    int lost();
    void writeFailureReply();

    std::vector<Header> m_httpheaders;
    Part m_htmlheader;
    Part m_htmlfooter;
    Part m_htmlbody;
    Part m_data;
    int32_t m_inCP = 0;
    int32_t m_outCP = 1208;
    std::string m_mimetype;
    int32_t m_Charset = 1;
    FILE* m_outFP = nullptr;
    CONFIG* m_pConfig = nullptr;
    bool m_bIncomplete = false;
};

#endif
