/* The escapers of the gateway's pages: every value a page echoes (request values, names and texts
 * from the server, message inserts) goes through the one for the place it lands in. They work on
 * text in the gateway's code page, which is a superset of ASCII; bytes from 0x80 up are characters
 * of that page and pass unchanged unless a rule below names them. Each Append form adds to out and
 * returns false only when memory runs out (out then holds what it held before); the plain forms
 * return a new text (empty when memory runs out). No function throws. */
#ifndef KELWWW_ESC_H
#define KELWWW_ESC_H

#include <stdint.h>

#include <string>
#include <string_view>

/* Text between tags: & < > " ' become character references; everything else is kept. */
bool KelWWW_AppendHtmlText(std::string& out, std::string_view text);
std::string KelWWW_HtmlText(std::string_view text);

/* The value of an attribute written in double or single quotes: as HTML text, and also the
 * backquote, tab, line feed and carriage return become references, so the value reads back
 * exactly. */
bool KelWWW_AppendHtmlAttr(std::string& out, std::string_view text);
std::string KelWWW_HtmlAttr(std::string_view text);

/* The inside of a JavaScript string literal in single or double quotes, also inside a <script>
 * block or an event-handler attribute: every ASCII character other than a letter, a digit, a blank,
 * ',', '.', '_' and '-' becomes \xHH, so no quote, backslash, '<', '>', '&' or line break is left.
 * With the gateway code page 1208 (UTF-8) the line and paragraph separators U+2028 and U+2029
 * become \u2028 and \u2029, which older engines would otherwise read as line breaks. */
bool KelWWW_AppendJsString(std::string& out, std::string_view text, int32_t codepage);
std::string KelWWW_JsString(std::string_view text, int32_t codepage);

/* One component of a URL (a path segment or a query name or value): every byte other than the
 * unreserved characters A-Z a-z 0-9 - . _ ~ becomes %HH with upper-case digits. */
bool KelWWW_AppendUrlComponent(std::string& out, std::string_view text);
std::string KelWWW_UrlComponent(std::string_view text);

/* A value on a line of a no-html reply: carriage return and line feed become blanks, so a value
 * cannot start a line of its own (and so forge an "ID=" or "MSG=" line). */
bool KelWWW_AppendNoHtmlValue(std::string& out, std::string_view text);
std::string KelWWW_NoHtmlValue(std::string_view text);

#endif
