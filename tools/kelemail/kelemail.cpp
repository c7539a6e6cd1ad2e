// kelemail: splits a stored e-mail into the body and its attachments for the gateway's e-mail page.
//
//   kelemail -m <mail file> -o <output file> -i <index file>
//
// The output file receives the body first (the decoded From, To, Date and Subject lines, a blank
// line, then the text of the message) and after it the decoded bytes of each attachment, one after
// the other. The index file locates them, one "name:value" line each:
//   CODEPAGE:<code page of the body>   GROUP_OFFSET:<n>   GROUP_LENGTH:<n>
//   and per attachment EMBEDDED_DOC_NAME:, EMBEDDED_DOC_TYPE:, EMBEDDED_DOC_OFFSET:, EMBEDDED_DOC_LENGTH:
// Status 0 on success; 1 when the message cannot be read or the files cannot be written; 2 for a
// wrong command line.
//
// The body is the first text part that is not an attachment (in an alternative, text/plain before
// text/html, which is shown as text); every other leaf part is an attachment, an enclosed message
// (message/rfc822) as a whole. Bodies in UTF-8, ISO-8859-1 and windows-1252 keep their bytes (code
// pages 1208, 819, 1252); other character sets are converted to UTF-8.
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::string;

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// ---- Character sets ----

// in from charset `from` to `to`; nullopt when the set is unknown or the text does not convert.
std::optional<Bytes> Iconv(const std::string& from, const char* to, std::string_view in) {
    iconv_t cd = iconv_open(to, from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    Bytes out;
    out.resize(in.size() * 4 + 16);
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    size_t used = 0;
    for (;;) {
        char* op = out.data() + used;
        size_t ol = out.size() - used;
        const size_t r = iconv(cd, il > 0 ? &ip : nullptr, &il, &op, &ol);
        used = out.size() - ol;
        if (r != static_cast<size_t>(-1)) {
            if (il == 0) break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        iconv_close(cd);
        return std::nullopt;
    }
    iconv_close(cd);
    out.resize(used);
    return out;
}

bool ValidUtf8(std::string_view s) {
    return Iconv("UTF-8", "UTF-8", s).has_value();
}

// Header bytes outside an encoded word: UTF-8 when they are, else read as ISO-8859-1.
Bytes RawToUtf8(std::string_view s) {
    if (ValidUtf8(s)) return Bytes(s);
    auto r = Iconv("ISO-8859-1", "UTF-8", s);
    return r ? *r : Bytes(s);
}

Bytes ToUtf8(const std::string& charset, std::string_view s) {
    const std::string cs = Lower(charset);
    if (cs.empty() || cs == "us-ascii" || cs == "ascii") return RawToUtf8(s);
    auto r = Iconv(cs, "UTF-8", s);
    return r ? *r : RawToUtf8(s);
}

// ---- Transfer encodings ----

Bytes DecodeBase64(std::string_view in) {
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    for (char ch : in) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else if (ch == '=') {
            acc = 0;
            bits = 0;  // padding ends a group
            continue;
        } else
            continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Quoted-printable; with header set, '_' is a blank (the Q encoding of encoded words).
Bytes DecodeQP(std::string_view in, bool header) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '=') {
            if (i + 2 < in.size() && HexVal(in[i + 1]) >= 0 && HexVal(in[i + 2]) >= 0) {
                out.push_back(static_cast<char>(HexVal(in[i + 1]) * 16 + HexVal(in[i + 2])));
                i += 2;
                continue;
            }
            // A soft line break: '=', blanks, then the line end.
            size_t j = i + 1;
            while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
            if (j < in.size() && in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n') {
                i = j + 1;
                continue;
            }
            if (j < in.size() && in[j] == '\n') {
                i = j;
                continue;
            }
            if (j == in.size()) {
                i = j;
                continue;
            }
            out.push_back(c);
        } else if (header && c == '_') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Encoded words of a header text decoded to UTF-8; the blanks between two adjacent words go. The
// text between words is converted run by run as header bytes are.
Bytes DecodeWords(std::string_view s) {
    Bytes out;
    size_t i = 0;
    bool last_word = false;
    std::string ws, plain;
    while (i < s.size()) {
        if (s.compare(i, 2, "=?") == 0) {
            const size_t q1 = s.find('?', i + 2);
            const size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
            const size_t end = q2 == std::string_view::npos ? q2 : s.find("?=", q2 + 1);
            if (end != std::string_view::npos && q2 == q1 + 2) {
                std::string charset(s.substr(i + 2, q1 - i - 2));
                const size_t star = charset.find('*');
                if (star != std::string::npos) charset.resize(star);
                const char enc = static_cast<char>(s[q1 + 1] | 0x20);
                const std::string_view text = s.substr(q2 + 1, end - q2 - 1);
                if (enc == 'b' || enc == 'q') {
                    const Bytes raw = enc == 'b' ? DecodeBase64(text) : DecodeQP(text, true);
                    if (!last_word) plain += ws;
                    ws.clear();
                    out += RawToUtf8(plain);
                    plain.clear();
                    out += ToUtf8(charset, raw);
                    i = end + 2;
                    last_word = true;
                    continue;
                }
            }
        }
        const char c = s[i];
        if (c == ' ' || c == '\t') {
            ws.push_back(c);
        } else {
            plain += ws;
            ws.clear();
            plain.push_back(c);
            last_word = false;
        }
        ++i;
    }
    out += RawToUtf8(plain + ws);
    return out;
}

// Control characters of a decoded text become blanks (names and header lines are one line each).
Bytes OneLine(Bytes s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return s;
}

// ---- Entities ----

struct Field {
    std::string name;   // lower case
    std::string value;  // unfolded, raw
};

struct Params {
    std::string value;                                      // "type/subtype" or disposition type, lower case
    std::vector<std::pair<std::string, std::string>> list;  // names lower case, values unquoted
};

struct Entity {
    std::vector<Field> fields;
    std::string_view body;  // the raw content after the header
    Params type;
    Params disp;
    std::vector<Entity> parts;
    bool multipart = false;
};

const std::string* FieldOf(const Entity& e, const char* name) {
    for (const Field& f : e.fields)
        if (f.name == name) return &f.value;
    return nullptr;
}

// The header fields of an entity up to the blank line, unfolded; the rest is its body.
void ParseHeader(std::string_view in, Entity* e) {
    size_t i = 0;
    while (i < in.size()) {
        size_t eol = in.find('\n', i);
        const size_t next = eol == std::string_view::npos ? in.size() : eol + 1;
        std::string_view line = in.substr(i, (eol == std::string_view::npos ? in.size() : eol) - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            i = next;
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !e->fields.empty()) {
            e->fields.back().value += line;
        } else {
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                // Not a header line: the header ended without its blank line.
                break;
            }
            e->fields.push_back({Lower(Trim(line.substr(0, colon))), std::string(line.substr(colon + 1))});
        }
        i = next;
    }
    e->body = in.substr(i);
}

// "value; name=value; name*=charset''text; name*0*=...": the value and the parameters, with the
// continued and charset-marked forms joined and decoded to UTF-8.
Params ParseParams(const std::string& text) {
    Params p;
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    const size_t semi = text.find(';');
    p.value = Lower(Trim(std::string_view(text).substr(0, semi)));
    i = semi == std::string::npos ? text.size() : semi + 1;
    struct Section {
        std::string base;
        int index;
        bool encoded;
        std::string value;
    };
    std::vector<Section> sections;
    while (i < text.size()) {
        skip();
        size_t eq = i;
        while (eq < text.size() && text[eq] != '=' && text[eq] != ';') ++eq;
        std::string name = Lower(Trim(std::string_view(text).substr(i, eq - i)));
        i = eq;
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            skip();
            if (i < text.size() && text[i] == '"') {
                ++i;
                while (i < text.size() && text[i] != '"') {
                    if (text[i] == '\\' && i + 1 < text.size()) ++i;
                    value.push_back(text[i++]);
                }
                if (i < text.size()) ++i;
                while (i < text.size() && text[i] != ';') ++i;
            } else {
                const size_t end = text.find(';', i);
                value = std::string(
                    Trim(std::string_view(text).substr(i, end == std::string::npos ? end : end - i)));
                i = end == std::string::npos ? text.size() : end;
            }
        }
        if (i < text.size() && text[i] == ';') ++i;
        if (name.empty()) continue;
        Section s{name, -1, false, value};
        if (s.base.back() == '*') {
            s.encoded = true;
            s.base.pop_back();
        }
        const size_t star = s.base.rfind('*');
        if (star != std::string::npos && star + 1 < s.base.size() &&
            s.base.find_first_not_of("0123456789", star + 1) == std::string::npos) {
            s.index = atoi(s.base.c_str() + star + 1);
            s.base.resize(star);
        }
        sections.push_back(std::move(s));
    }
    // Join the sections of each name in index order; a plain section stands alone.
    std::vector<std::string> done;
    for (const Section& s : sections) {
        bool seen = false;
        for (const std::string& d : done) seen = seen || d == s.base;
        if (seen) continue;
        done.push_back(s.base);
        std::vector<const Section*> mine;
        for (const Section& t : sections)
            if (t.base == s.base) mine.push_back(&t);
        bool any_encoded = false;
        for (const Section* t : mine) any_encoded = any_encoded || t->encoded;
        if (!any_encoded && mine.size() == 1 && mine[0]->index < 0) {
            p.list.emplace_back(s.base, DecodeWords(s.value));
            continue;
        }
        std::string charset;
        Bytes raw;
        for (int idx = 0;; ++idx) {
            const Section* t = nullptr;
            for (const Section* u : mine)
                if (u->index == idx || (idx == 0 && u->index < 0)) t = t == nullptr ? u : t;
            if (t == nullptr) break;
            std::string v = t->value;
            if (t->encoded) {
                if (idx == 0) {
                    const size_t a = v.find('\'');
                    const size_t b = a == std::string::npos ? a : v.find('\'', a + 1);
                    if (b != std::string::npos) {
                        charset = v.substr(0, a);
                        v = v.substr(b + 1);
                    }
                }
                Bytes d;
                for (size_t k = 0; k < v.size(); ++k) {
                    if (v[k] == '%' && k + 2 < v.size() && HexVal(v[k + 1]) >= 0 && HexVal(v[k + 2]) >= 0) {
                        d.push_back(static_cast<char>(HexVal(v[k + 1]) * 16 + HexVal(v[k + 2])));
                        k += 2;
                    } else {
                        d.push_back(v[k]);
                    }
                }
                raw += d;
            } else {
                raw += v;
            }
            if (t->index < 0) break;
        }
        p.list.emplace_back(s.base, ToUtf8(charset, raw));
    }
    return p;
}

const std::string* ParamOf(const Params& p, const char* name) {
    for (const auto& [n, v] : p.list)
        if (n == name) return &v;
    return nullptr;
}

// The raw content of an entity split at its boundary lines; a missing closing line ends the last
// part at the end of the content.
std::vector<std::string_view> SplitParts(std::string_view body, const std::string& boundary) {
    std::vector<std::string_view> parts;
    const std::string delim = "--" + boundary;
    size_t pos = 0;
    std::optional<size_t> start;  // where the current part's content begins
    while (pos <= body.size()) {
        const size_t eol = body.find('\n', pos);
        const size_t line_end = eol == std::string_view::npos ? body.size() : eol;
        std::string_view line = body.substr(pos, line_end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, delim.size()) == delim) {
            std::string_view rest = line.substr(delim.size());
            const bool close = rest.substr(0, 2) == "--";
            if (close) rest.remove_prefix(2);
            if (Trim(rest).empty()) {
                if (start) {
                    // The line end before the boundary line belongs to the boundary.
                    size_t end = pos;
                    if (end > *start && body[end - 1] == '\n') --end;
                    if (end > *start && body[end - 1] == '\r') --end;
                    parts.push_back(body.substr(*start, end - *start));
                }
                if (close) return parts;
                start = eol == std::string_view::npos ? body.size() : eol + 1;
            }
        }
        if (eol == std::string_view::npos) break;
        pos = eol + 1;
    }
    if (start) {
        // No closing line: the part runs to the end, less the line end there.
        size_t end = body.size();
        if (end > *start && body[end - 1] == '\n') --end;
        if (end > *start && body[end - 1] == '\r') --end;
        parts.push_back(body.substr(*start, end - *start));
    }
    return parts;
}

void ParseEntity(std::string_view in, Entity* e, const char* default_type, int depth) {
    ParseHeader(in, e);
    const std::string* ct = FieldOf(*e, "content-type");
    e->type = ParseParams(ct != nullptr ? *ct : default_type);
    if (e->type.value.find('/') == std::string::npos) e->type.value = default_type;
    const std::string* cd = FieldOf(*e, "content-disposition");
    if (cd != nullptr) e->disp = ParseParams(*cd);
    const std::string* boundary = ParamOf(e->type, "boundary");
    if (e->type.value.rfind("multipart/", 0) == 0 && boundary != nullptr && !boundary->empty() &&
        depth < 50) {
        const std::vector<std::string_view> raw = SplitParts(e->body, *boundary);
        if (!raw.empty()) {
            e->multipart = true;
            const char* child_default = e->type.value == "multipart/digest" ? "message/rfc822" : "text/plain";
            for (std::string_view r : raw) {
                e->parts.emplace_back();
                ParseEntity(r, &e->parts.back(), child_default, depth + 1);
            }
            return;
        }
    }
    if (e->type.value.rfind("multipart/", 0) == 0) e->type.value = "text/plain";  // no parts: shown as text
}

Bytes Decoded(const Entity& e) {
    const std::string* cte = FieldOf(e, "content-transfer-encoding");
    const std::string enc = cte != nullptr ? Lower(Trim(*cte)) : "";
    if (enc == "base64") return DecodeBase64(e.body);
    if (enc == "quoted-printable") return DecodeQP(e.body, false);
    return Bytes(e.body);
}

bool IsAttachmentDisp(const Entity& e) {
    return e.disp.value == "attachment";
}

bool IsText(const Entity& e, const char* sub) {
    return e.type.value == std::string("text/") + sub;
}

// The body: the first text part that is not an attachment; in an alternative, plain before html.
const Entity* SelectBody(const Entity& e) {
    if (!e.multipart) {
        if ((IsText(e, "plain") || IsText(e, "html")) && !IsAttachmentDisp(e)) return &e;
        return nullptr;
    }
    if (e.type.value == "multipart/alternative") {
        for (const char* sub : {"plain", "html"})
            for (const Entity& c : e.parts)
                if (!c.multipart && IsText(c, sub) && !IsAttachmentDisp(c)) return &c;
    }
    for (const Entity& c : e.parts)
        if (const Entity* b = SelectBody(c)) return b;
    return nullptr;
}

// The alternative whose child is the body: its other children are the body in other forms.
bool HoldsBody(const Entity& e, const Entity* body) {
    if (e.type.value != "multipart/alternative") return false;
    for (const Entity& c : e.parts)
        if (&c == body) return true;
    return false;
}

void CollectAttachments(const Entity& e, const Entity* body, std::vector<const Entity*>* out) {
    if (&e == body) return;
    if (e.multipart) {
        if (HoldsBody(e, body)) return;
        for (const Entity& c : e.parts) CollectAttachments(c, body, out);
        return;
    }
    out->push_back(&e);
}

std::string NameOf(const Entity& e, size_t ordinal) {
    const std::string* n = ParamOf(e.disp, "filename");
    if (n == nullptr || n->empty()) n = ParamOf(e.type, "name");
    if (n != nullptr && !Trim(*n).empty()) return OneLine(std::string(Trim(*n)));
    static constexpr std::pair<const char*, const char*> kExt[] = {
        {"text/plain", ".txt"},      {"text/html", ".html"}, {"message/rfc822", ".eml"},
        {"application/pdf", ".pdf"}, {"image/png", ".png"},  {"image/jpeg", ".jpg"},
        {"image/gif", ".gif"}};
    std::string name = "part" + std::to_string(ordinal);
    for (const auto& [t, x] : kExt)
        if (e.type.value == t) name += x;
    return name;
}

// The code page of a body's character set, or 0 when it must be converted to UTF-8.
int CodePageOf(const std::string& charset) {
    const std::string cs = Lower(charset);
    if (cs == "utf-8" || cs == "utf8") return 1208;
    if (cs.empty() || cs == "us-ascii" || cs == "ascii" || cs == "iso-8859-1" || cs == "iso8859-1" ||
        cs == "latin1" || cs == "latin-1")
        return 819;
    if (cs == "windows-1252" || cs == "cp1252") return 1252;
    return 0;
}

bool ReadFile(const char* path, Bytes* out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteFile(const char* path, const Bytes& data) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

int Usage() {
    fprintf(stderr, "usage: kelemail -m <mail file> -o <output file> -i <index file>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char *mail = nullptr, *output = nullptr, *index = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc) return Usage();
        if (strcmp(argv[i], "-m") == 0)
            mail = argv[++i];
        else if (strcmp(argv[i], "-o") == 0)
            output = argv[++i];
        else if (strcmp(argv[i], "-i") == 0)
            index = argv[++i];
        else
            return Usage();
    }
    if (mail == nullptr || output == nullptr || index == nullptr) return Usage();

    Bytes raw;
    if (!ReadFile(mail, &raw)) {
        fprintf(stderr, "kelemail: cannot read %s: %s\n", mail, strerror(errno));
        return 1;
    }
    Entity top;
    ParseEntity(raw, &top, "text/plain", 0);
    if (top.fields.empty()) {
        fprintf(stderr, "kelemail: %s holds no message header\n", mail);
        return 1;
    }

    // The header lines of the body, in UTF-8.
    Bytes head;
    for (const char* name : {"From", "To", "Date", "Subject"}) {
        const std::string* v = FieldOf(top, Lower(name).c_str());
        if (v != nullptr) head += std::string(name) + ": " + OneLine(DecodeWords(Trim(*v))) + "\n";
    }
    head += "\n";

    const Entity* body = SelectBody(top);
    Bytes text;
    int codepage = 1208;
    if (body != nullptr) {
        text = Decoded(*body);
        const std::string* cs = ParamOf(body->type, "charset");
        const std::string charset = cs != nullptr ? *cs : "";
        codepage = CodePageOf(charset);
        // Bytes that are not the UTF-8 their set claims are read as ISO-8859-1, as header bytes are.
        if (codepage == 1208 && !ValidUtf8(text)) codepage = 819;
        if (codepage == 0) {
            auto u = Iconv(Lower(charset), "UTF-8", text);
            if (u) {
                text = *u;
                codepage = 1208;
            } else {
                codepage = ValidUtf8(text) ? 1208 : 819;
            }
        }
        if (codepage != 1208) {
            const char* set = codepage == 1252 ? "WINDOWS-1252" : "ISO-8859-1";
            auto h = Iconv("UTF-8", set, head);
            if (h) {
                head = *h;
            } else {
                // The header holds characters the body's set lacks: the whole body goes to UTF-8
                // (bytes the set leaves undefined read as ISO-8859-1, which defines every byte).
                auto u = Iconv(set, "UTF-8", text);
                if (!u) u = Iconv("ISO-8859-1", "UTF-8", text);
                if (u) text = *u;
                codepage = 1208;
            }
        }
    }

    Bytes out = head + text;
    std::string idx = "CODEPAGE:" + std::to_string(codepage) +
                      "\nGROUP_OFFSET:0\nGROUP_LENGTH:" + std::to_string(out.size()) + "\n";
    std::vector<const Entity*> atts;
    CollectAttachments(top, body, &atts);
    size_t ordinal = 0;
    for (const Entity* a : atts) {
        const Bytes data = Decoded(*a);
        ++ordinal;
        if (data.empty()) continue;  // an empty part has nothing to show
        idx += "EMBEDDED_DOC_NAME:" + NameOf(*a, ordinal) + "\n";
        idx += "EMBEDDED_DOC_TYPE:" + OneLine(a->type.value) + "\n";
        idx += "EMBEDDED_DOC_OFFSET:" + std::to_string(out.size()) + "\n";
        idx += "EMBEDDED_DOC_LENGTH:" + std::to_string(data.size()) + "\n";
        out += data;
    }
    if (out.size() >= 0xFFFFFFFFull) {
        fprintf(stderr, "kelemail: %s is too large\n", mail);
        return 1;
    }
    if (!WriteFile(output, out) || !WriteFile(index, idx)) {
        fprintf(stderr, "kelemail: cannot write the output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
