// The reply collector (OutputDriver): headers, HTML header and footer parts, body and data, and the
// assembly of the reply at the end of the request.
#include "kelwww_out.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string_view>

#include "kelmsgs.h"
#include "kelos.h"

namespace {

// Capacities start here and double from it: 4096, 8192, 16384 and so on.
constexpr size_t kMinPart = 4096;  // first allocation of a part

// Charset names of the output code pages; any other page is sent as UTF-8.
const char* CharsetName(int32_t cp) {
    // setContentType turns other pages into 1208 before it asks for a name, so the name agrees
    // with the page the body is converted to.
    return cp == 1252 ? "windows-1252" : "UTF-8";
}

// A header name must be a token: visible ASCII without separators, so it cannot end early or carry
// a second header.
bool IsTokenName(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
        // Reading the bytes as unsigned puts those from 0x80 up above the limit instead of making
        // them negative. The loop must stop at the NUL itself, since strchr would find the
        // terminator of its set. "Content-length" passes; "X:Y" fails at the colon.
        if (*p <= 0x20 || *p >= 0x7F || strchr("()<>@,;:\\\"/[]?={}", *p) != nullptr) return false;
    }
    return true;
}

// The view is walked by its size, so an embedded NUL is found too. A tab counts as a control
// character, while bytes from 0x80 up pass.
bool HasControl(std::string_view v) {
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

// ---- Parts ----

bool OutputDriver::Part::reserve(size_t more) {
    // length never exceeds size, so the subtraction cannot wrap. The same invariant makes an empty
    // part, with both at 0, go on to allocate.
    if (more <= size - length) return true;
    if (more > SIZE_MAX - length) return false;
    const size_t need = length + more;
    // An empty part that needs 10000 bytes goes 4096, 8192, 16384. Where another doubling would
    // overflow size_t, the exact need is taken instead.
    size_t cap = size < kMinPart ? kMinPart : size;
    while (cap < need) {
        if (cap > SIZE_MAX / 2) {
            cap = need;
            break;
        }
        cap *= 2;
    }
    // The result is held in p first: when realloc fails the old block is still valid and owned by
    // buf, and the bytes collected so far are kept.
    char* p = static_cast<char*>(realloc(buf, cap));
    if (p == nullptr) return false;
    buf = p;
    size = cap;
    return true;
}

bool OutputDriver::Part::append(const char* data, size_t n) {
    // Leaving early keeps a null data pointer, allowed with size 0, away from memcpy. Otherwise
    // data must not point into this same part, because reserve may move the buffer.
    if (n == 0) return true;
    if (!reserve(n)) return false;
    memcpy(buf + length, data, n);
    length += n;
    return true;
}

// Formats straight into the free room; only a piece that does not fit is formatted a second time,
// after the part has grown.
bool OutputDriver::Part::vappendf(const char* format, va_list ap, bool newline) {
    va_list again;
    // The first vsnprintf uses up ap, so the copy for a possible second pass has to be taken
    // before it.
    va_copy(again, ap);
    // With no room, vsnprintf gets a null buffer and size 0, which is allowed and only measures
    // the text.
    const size_t room = size - length;
    const int n = vsnprintf(room != 0 ? buf + length : nullptr, room, format, ap);
    bool ok = n >= 0;
    if (ok) {
        // "abc" with a line feed needs 3 + 1 + 1 = 5 bytes. The NUL is never counted in length:
        // the line feed or the next piece overwrites it. If the growth fails, length has not
        // moved, so a cut-off first attempt does not become part of the content.
        const size_t need = static_cast<size_t>(n) + (newline ? 1 : 0) + 1;  // + the NUL
        if (need > room) {
            ok = reserve(need);
            if (ok) vsnprintf(buf + length, size - length, format, again);
        }
        if (ok) {
            length += static_cast<size_t>(n);
            if (newline) buf[length++] = '\n';
        }
    }
    va_end(again);
    return ok;
}

void OutputDriver::Part::release() {
    // The fields are reset so that the part is empty again, and a second release only frees a null
    // pointer.
    free(buf);
    buf = nullptr;
    length = size = 0;
}

// ---- Construction ----

OutputDriver::OutputDriver(CONFIG* pConfig) {
    initialize(pConfig);
}

// Part has no destructor of its own, so each part must be released here; one added to the class
// needs a line too.
OutputDriver::~OutputDriver() {
    m_htmlheader.release();
    m_htmlfooter.release();
    m_htmlbody.release();
    m_data.release();
}

void OutputDriver::initialize(CONFIG* pConfig) {
    m_pConfig = pConfig;
    m_inCP = (pConfig != nullptr && pConfig->iCodepage != 0) ? pConfig->iCodepage : ZabOS_GetCodePage();
    m_outCP = 1208;
    m_Charset = 1;
    m_outFP = stdout;
}

// The mark is sticky: no later successful add clears it. Returning -1 lets callers write "return
// lost()".
int OutputDriver::lost() {
    m_bIncomplete = true;
    return -1;
}

// The formatted adds to all four parts pass through here, so a null format and a failed append are
// both recorded in one place.
int OutputDriver::vformatTo(Part& part, bool newline, const char* format, va_list ap) {
    if (format == nullptr) return lost();
    return part.vappendf(format, ap, newline) ? 0 : lost();
}

// ---- Body, parts and data ----

int OutputDriver::addItem(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int rc = vformatTo(m_htmlbody, false, format, ap);
    va_end(ap);
    return rc;
}

int OutputDriver::addItemBySize(const char* data, size_t size) {
    // A null pointer is accepted with size 0, and otherwise marks the reply incomplete.
    if (size != 0 && data == nullptr) return lost();
    return m_htmlbody.append(data, size) ? 0 : lost();
}

int OutputDriver::addHTMLHeader(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int rc = vformatTo(m_htmlheader, true, format, ap);
    va_end(ap);
    return rc;
}

int OutputDriver::addHTMLFooter(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int rc = vformatTo(m_htmlfooter, true, format, ap);
    va_end(ap);
    return rc;
}

int OutputDriver::addHTMLHeaderBySize(const char* data, size_t size) {
    if (size != 0 && data == nullptr) return lost();
    return m_htmlheader.append(data, size) ? 0 : lost();
}

int OutputDriver::addHTMLFooterBySize(const char* data, size_t size) {
    if (size != 0 && data == nullptr) return lost();
    return m_htmlfooter.append(data, size) ? 0 : lost();
}

int OutputDriver::addFormatData(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int rc = vformatTo(m_data, true, format, ap);
    va_end(ap);
    return rc;
}

int OutputDriver::addData(const char* pData, size_t length) {
    if (length != 0 && pData == nullptr) return lost();
    return m_data.append(pData, length) ? 0 : lost();
}

// ---- Headers ----

int OutputDriver::addHTTPHeader(const char* name, const char* format, ...) {
    if (format == nullptr) return lost();
    std::string value;
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    // This pass only measures. For "%zu" with 1234 it gives 4; the string is then resized to 4 and
    // the second pass writes 5 bytes, the NUL landing on the string's own terminator.
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    bool ok = n >= 0;
    if (ok) {
        // The exception is caught here so that va_end(again) below is still reached.
        try {
            value.resize(static_cast<size_t>(n));
            vsnprintf(value.data(), value.size() + 1, format, again);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    va_end(again);
    if (!ok) return lost();

    // A header that could split the reply or forge another header is never written. The value is
    // not traced: it may be a cookie.
    if (!IsTokenName(name) || HasControl(value)) {
        if (m_pConfig != nullptr && m_pConfig->bLog)
            log_message(m_pConfig,
                        "OutputDriver: header '%s' dropped (bad name or control character in its value)",
                        name != nullptr ? name : "");
        // Returns -1 without lost(), so the reply goes out complete except for this header.
        return -1;
    }
    try {
        // Cookies skip the search, because each needs a header of its own. The search compares
        // names by exact case, so replacing a type or length set by this class takes the spellings
        // "Content-type" and "Content-length".
        if (strcasecmp(name, "Set-Cookie") != 0) {
            for (Header& h : m_httpheaders) {
                if (h.name == name) {
                    h.value = std::move(value);
                    return 0;
                }
            }
        }
        m_httpheaders.push_back(Header{name, std::move(value)});
    } catch (const std::bad_alloc&) {
        return lost();
    }
    return 0;
}

uint32_t OutputDriver::getNumHttpHeaders() const {
    return static_cast<uint32_t>(m_httpheaders.size());
}

void OutputDriver::getHttpHeader(uint32_t pos, const char** name, const char** value) const {
    if (pos >= m_httpheaders.size()) return;
    if (name != nullptr) *name = m_httpheaders[pos].name.c_str();
    if (value != nullptr) *value = m_httpheaders[pos].value.c_str();
}

namespace {

// The copy has one byte more than the part, for a NUL that the reported length leaves out.
void CopyPart(const char* buf, size_t length, char** ppBuffer, size_t* pBufSize) {
    if (length == 0 || ppBuffer == nullptr) return;
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) return;
    memcpy(copy, buf, length);
    copy[length] = '\0';
    *ppBuffer = copy;
    if (pBufSize != nullptr) *pBufSize = length;
}

}  // namespace

void OutputDriver::getHtmlHeader(char** ppBuffer, size_t* pBufSize) const {
    CopyPart(m_htmlheader.buf, m_htmlheader.length, ppBuffer, pBufSize);
}

void OutputDriver::getHtmlFooter(char** ppBuffer, size_t* pBufSize) const {
    CopyPart(m_htmlfooter.buf, m_htmlfooter.length, ppBuffer, pBufSize);
}

// ---- Code pages and content type ----

void OutputDriver::setInputCP(int32_t codepage) {
    m_inCP = codepage != 0 ? codepage : 819;
}

void OutputDriver::setOutputCP(int32_t codepage) {
    m_outCP = codepage != 0 ? codepage : 1208;
}

void OutputDriver::setContentType(const char* mimetype) {
    if (mimetype == nullptr) return;
    try {
        m_mimetype = mimetype;
    } catch (const std::bad_alloc&) {
        lost();
        return;
    }
    // Once a reply has carried a binary type, no charset is added any more.
    if (strncmp(mimetype, "text/", 5) != 0) m_Charset = 0;
    const char* suffix = "";
    const char* charset = "";
    // The switch stays off once cleared: "text/html" set after "application/pdf" gets no charset.
    if (m_Charset == 1) {
        // This changes the page getData converts to, not just the header. A setOutputCP call made
        // later does not update the header already stored, so set the page before the type.
        if (m_outCP != 1252 && m_outCP != 1208) m_outCP = 1208;
        suffix = "; charset=";
        charset = CharsetName(m_outCP);
    }
    addHTTPHeader("Content-type", "%s%s%s", m_mimetype.c_str(), suffix, charset);
}

// ---- Assembly ----

int OutputDriver::getData(char** ppBuffer, size_t* pBufSize) {
    if (ppBuffer == nullptr || pBufSize == nullptr) return -1;
    *ppBuffer = nullptr;
    *pBufSize = 0;
    // middle only borrows: it points into the body, the converted copy or the data part. A body,
    // even a short one, takes precedence over the data part, whose bytes are never converted.
    const char* middle = nullptr;
    size_t middleLen = 0;
    char* converted = nullptr;
    if (m_htmlbody.length != 0) {
        middle = m_htmlbody.buf;
        middleLen = m_htmlbody.length;
        size_t convertedLen = 0;
        // converted stays null when the pages are equal, so the free calls below suit both cases.
        // A conversion that fails leaves middle on the original bytes.
        if (m_inCP != m_outCP &&
            Util_Convert(m_inCP, m_outCP, m_htmlbody.buf, m_htmlbody.length, &converted, &convertedLen) ==
                0 &&
            converted != nullptr) {
            middle = converted;
            middleLen = convertedLen;
        }
    } else if (m_data.length != 0) {
        middle = m_data.buf;
        middleLen = m_data.length;
    }
    // A 100-byte header part, a 500-byte middle and a 20-byte footer give 620, and 621 bytes are
    // allocated for the NUL.
    const size_t total = m_htmlheader.length + middleLen + m_htmlfooter.length;
    char* out = static_cast<char*>(malloc(total + 1));
    if (out == nullptr) {
        free(converted);
        return -1;
    }
    char* p = out;
    // Empty parts are skipped because their buffer may be null, which memcpy must not be given
    // even for 0 bytes.
    if (m_htmlheader.length != 0) memcpy(p, m_htmlheader.buf, m_htmlheader.length);
    p += m_htmlheader.length;
    if (middleLen != 0) memcpy(p, middle, middleLen);
    p += middleLen;
    if (m_htmlfooter.length != 0) memcpy(p, m_htmlfooter.buf, m_htmlfooter.length);
    out[total] = '\0';
    // Must come after the copy above, since middle may point into this block.
    free(converted);
    *ppBuffer = out;
    *pBufSize = total;
    return 0;
}

// What is sent when the reply lost a piece: a server error with the memory message, built without
// further allocation.
void OutputDriver::writeFailureReply() {
    const char* text = ZabMSGS_GetMessageText(ZabMSGS_Row<2083>);
    // None of the collected headers are sent here. The length is the text plus 1 for the line feed
    // that ends it, so a 20-byte text announces 21.
    fprintf(m_outFP,
            "Status: 500 Internal Server Error\nContent-type: text/plain; charset=UTF-8\n"
            "Content-length: %zu\n\n%s\n",
            strlen(text) + 1, text);
    fflush(m_outFP);
}

int OutputDriver::outputToStdOut() {
    char* data = nullptr;
    size_t length = 0;
    // The order matters: an incomplete reply is never assembled, and the length is known only
    // after getData. Nothing has been written at this point, so the failure reply is still the
    // first output, and data is either null or a block to free.
    if (m_bIncomplete || getData(&data, &length) != 0 ||
        addHTTPHeader("Content-length", "%zu", length) != 0) {
        free(data);
        writeFailureReply();
        return -1;
    }
    bool ok = true;
    // ok latches: after the first failed write, the tests before each later write keep anything
    // more from being sent.
    for (const Header& h : m_httpheaders) {
        ok = ok && fwrite(h.name.data(), 1, h.name.size(), m_outFP) == h.name.size() &&
             fwrite(": ", 1, 2, m_outFP) == 2 &&
             fwrite(h.value.data(), 1, h.value.size(), m_outFP) == h.value.size() &&
             fputc('\n', m_outFP) != EOF;
    }
    ok = ok && fputc('\n', m_outFP) != EOF;
    ok = ok && (length == 0 || fwrite(data, 1, length, m_outFP) == length);
    // fflush stands on the left so that it runs even when a write has already failed.
    ok = fflush(m_outFP) == 0 && ok;
    free(data);
    return ok ? 0 : -1;
}
