// The gateway's trace log: one appended line per call, "<thread id>:<process id> - <text>".
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "kelwww.h"

namespace {

// Longest traced text before escaping; longer texts are cut.
constexpr size_t kTraceTextMax = 8191;

// Appends text with every control character written as an escape, so that a traced request value
// can neither end the line nor forge one.
void AppendEscaped(std::string& line, const char* text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            line.push_back(static_cast<char>(c));
            continue;
        }
        switch (c) {
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            default:
                line += "\\x";
                line.push_back(kHex[c >> 4]);
                line.push_back(kHex[c & 0x0F]);
        }
    }
}

}  // namespace

void log_message(CONFIG* pConfig, const char* format, ...) {
    if (pConfig == nullptr || format == nullptr || pConfig->szLogFile[0] == '\0') return;
    char text[kTraceTextMax + 1];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);

    std::string line;
    try {
        char head[64];
        snprintf(head, sizeof head, "%lld:%ld - ", static_cast<long long>(ZabOS_GetThreadID()),
                 static_cast<long>(ZabOS_GetProcessID()));
        line = head;
        AppendEscaped(line, text);
        line.push_back('\n');
    } catch (...) {
        return;
    }
    // The trace may hold user ids and request values: it is readable by its owner only.
    int fd = open(pConfig->szLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line, so that lines of concurrent requests do not mix within a line.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
}
