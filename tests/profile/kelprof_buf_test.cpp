// Profile texts in memory: lookup rules, edits and the long-line limit.
#include "kelprof.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Stands for a null argument in the tables, where it differs from an empty text.
constexpr const char* kNone = nullptr;

// One lookup and its result. want serves twice: as the expected text and, by its length, as the
// expected return value.
struct ReadCase {
    const char* name;
    const char* text;  // null: no profile text
    const char* section;
    const char* entry;
    // Null means that the caller gives no default, and a miss then reads as the empty text.
    const char* def_value;
    // Counts the terminator: with 4, the value "abcdef" reads as "abc".
    size_t buf_len;
    const char* want;
};

// The default differs from the value in the text, so a hit and a miss can be told apart; an empty
// result beside the default "d" is a key that was found with an empty value. A key must match up
// to the '=' with its blanks, only case is ignored, and the search stays in the first section of
// that name. A null entry asks whether the section exists: "1" if it does, else "0", or the empty
// text when no default is given.
const ReadCase kReadCases[] = {
    {"plain value", "[s]\nk=v\n", "s", "k", "d", 64, "v"},
    {"names compare case-blind", "[Sec]\nKey=v\n", "sEC", "kEY", "d", 64, "v"},
    {"blanks around '=' are part of the key", "[A]\nkey = 5\n", "A", "key", "d", 64, "d"},
    {"the key as it stands matches", "[A]\nkey = 5\n", "A", "key ", "d", 64, "5"},
    {"value trimmed and quotes removed", "[s]\nk=  'x y'  \n", "s", "k", "d", 64, "x y"},
    {"double quotes removed", "[s]\nk=\"a b\"\n", "s", "k", "d", 64, "a b"},
    {"mismatched quotes stay", "[s]\nk='x\"\n", "s", "k", "d", 64, "'x\""},
    {"only one pair of quotes goes", "[s]\nk=''x''\n", "s", "k", "d", 64, "'x'"},
    {"a single quote character reads empty", "[s]\nk='\n", "s", "k", "d", 64, ""},
    {"CR of a CR LF line is trimmed", "[s]\r\nk=v \r\n", "s", "k", "d", 64, "v"},
    {"';' after a value is part of it", "[s]\nk=v ;c\n", "s", "k", "d", 64, "v ;c"},
    {"first '=' splits", "[s]\nk=a=b\n", "s", "k", "d", 64, "a=b"},
    {"empty value", "[s]\nk=\n", "s", "k", "d", 64, ""},
    {"first matching key counts", "[s]\nk=1\nk=2\n", "s", "k", "d", 64, "1"},
    {"first of two headers Sec and sec", "[Sec]\nk=1\n[sec]\nk=2\nj=3\n", "sec", "j", "d", 64, "d"},
    {"key of a later section not seen", "[a]\nx=1\n[b]\nk=2\n", "a", "k", "d", 64, "d"},
    {"entries before any header are not in a section", "k=0\n[s]\n", "s", "k", "d", 64, "d"},
    {"text after ']' ignored", "[s] junk\nk=v\n", "s", "k", "d", 64, "v"},
    {"blanks inside brackets belong to the name", "[ s ]\nk=v\n", "s", "k", "d", 64, "d"},
    {"'[' line without ']' ends the section", "[s]\n[broken\nk=v\n", "s", "k", "d", 64, "d"},
    {"'[' line without ']' names nothing", "[broken\nk=v\n", "broken", "k", "d", 64, "d"},
    {"leading blank makes another key", "[s]\n k=v\n", "s", "k", "d", 64, "d"},
    {"comment line is not an entry", "[s]\n;k=v\n", "s", "k", "d", 64, "d"},
    {"blank and '='-less lines skipped", "[s]\n\nnothing here\n\r\nk=v\n", "s", "k", "d", 64, "v"},
    {"last line without LF", "[s]\nk=v", "s", "k", "d", 64, "v"},
    {"missing key, no default", "[s]\n", "s", "k", kNone, 64, ""},
    {"null text is empty", kNone, "s", "k", "dflt", 64, "dflt"},
    {"value cut to buf_len - 1", "[s]\nk=abcdef\n", "s", "k", "d", 4, "abc"},
    {"default cut to buf_len - 1", "", "s", "k", "abcdef", 3, "ab"},
    {"buf_len 1 gives the empty text", "[s]\nk=v\n", "s", "k", "d", 1, ""},
    {"buf_len 1 with the default", "", "s", "k", "xyz", 1, ""},
    {"null entry: section exists", "[s]\n", "S", kNone, kNone, 64, "1"},
    {"null entry: no section, any default", "[t]\n", "s", kNone, "anything", 64, "0"},
    {"null entry: no section, no default", "[t]\n", "s", kNone, kNone, 64, ""},
    {"null entry: buf_len 1", "[s]\n", "s", kNone, kNone, 1, ""},
};

TEST(ProfileBufferRead, Cases) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        char buffer[64];
        // The filler makes a missing terminator or a buffer that was never written visible in the
        // comparison.
        std::memset(buffer, '#', sizeof buffer);
        int len =
            ZabPROF_BufferGetPrivateProfileString(c.section, c.entry, c.def_value, buffer, c.buf_len, c.text);
        EXPECT_STREQ(buffer, c.want);
        // The length is that of the text after the cut, so "abcdef" in a buffer of 4 returns 3 and
        // not 6.
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.want)));
    }
}

TEST(ProfileBufferRead, ZeroLengthBufferIsUntouched) {
    char buffer[4] = {'#', '#', '#', '#'};
    // No room is left even for a terminator, so the key lookup and the section query must both
    // return 0 and write nothing.
    EXPECT_EQ(ZabPROF_BufferGetPrivateProfileString("s", "k", "def", buffer, 0, "[s]\nk=v\n"), 0);
    EXPECT_EQ(ZabPROF_BufferGetPrivateProfileString("s", nullptr, "def", buffer, 0, "[s]\n"), 0);
    EXPECT_EQ(std::string(buffer, 4), "####");
}

TEST(ProfileBufferRead, WritesEveryByteOfTheBufferLikeStrncpy) {
    // The text is followed by NUL bytes up to buf_len; nothing past buf_len is touched.
    struct Case {
        const char* name;
        const char* entry;
        const char* def_value;
        size_t buf_len;
        // Built with an explicit length, because a std::string made from a literal alone would end
        // at the first NUL and lose the padding.
        std::string want;  // the first buf_len bytes
    };
    const Case cases[] = {
        {"value found", "k", "dflt", 8, std::string("v\0\0\0\0\0\0\0", 8)},
        {"value cut", "long", "dflt", 4, std::string("abc\0", 4)},
        {"default preset", "none", "dflt", 8, std::string("dflt\0\0\0\0", 8)},
        {"empty preset", "none", kNone, 5, std::string(5, '\0')},
        {"section exists", kNone, kNone, 4, std::string("1\0\0\0", 4)},
        {"buf_len 1", "k", "dflt", 1, std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        ZabPROF_BufferGetPrivateProfileString("s", c.entry, c.def_value, buffer, c.buf_len,
                                              "[s]\nk=v\nlong=abcdef\n");
        EXPECT_EQ(std::string(buffer, c.buf_len), c.want);
        // The filler from buf_len on must be intact, which catches padding that goes by some other
        // size than the one passed.
        EXPECT_EQ(std::string(buffer + c.buf_len, sizeof buffer - c.buf_len),
                  std::string(sizeof buffer - c.buf_len, '#'));
    }
}

TEST(ProfileBufferRead, LongLinesAreCutAndSkipped) {
    // A 40000-byte line is read as its first 32766 bytes, its tail starts no line, and the line
    // after it is still found.
    std::string filler(40000 - 1, 'x');
    // "long=" and 39994 filler bytes make 39999, and the LF brings the line to 40000.
    std::string text = "[s]\nlong=" + filler.substr(5) + "\nk=after\n";
    // Larger than the line limit, so the length checked next comes from the limit and not from
    // this buffer.
    std::string big(40000, '\0');
    // The five bytes of "long=" count towards the 32766 that are read, which leaves 32761 for the
    // value.
    EXPECT_EQ(ZabPROF_BufferGetPrivateProfileString("s", "long", "", big.data(), big.size(), text.c_str()),
              ZABPROF_LINE_SIZE - 1 - 5);
    char buffer[16];
    ZabPROF_BufferGetPrivateProfileString("s", "k", "", buffer, sizeof buffer, text.c_str());
    EXPECT_STREQ(buffer, "after");

    // The tail of a cut line never starts a line of its own, even when it looks like a key or a
    // header.
    const std::string head = "long=" + std::string(ZABPROF_LINE_SIZE - 1 - 5, 'y');
    // head fills the limit to the last byte, so the cut falls right before "k=hidden". A reader
    // that took the next piece for a new line would return "hidden".
    std::string tail_key = "[s]\n" + head + "k=hidden\nk=seen\n";
    ZabPROF_BufferGetPrivateProfileString("s", "k", "", buffer, sizeof buffer, tail_key.c_str());
    EXPECT_STREQ(buffer, "seen");
    // Here the cut falls right before "[t]". Taken for a header it would end section s, and the
    // key below it would belong to t.
    std::string tail_header = "[s]\n" + head + "[t]\nk=in-s\n";
    ZabPROF_BufferGetPrivateProfileString("s", "k", "", buffer, sizeof buffer, tail_header.c_str());
    EXPECT_STREQ(buffer, "in-s");
    // The other side of the same rule: section t must not exist at all, so the empty default comes
    // back.
    ZabPROF_BufferGetPrivateProfileString("t", "k", "", buffer, sizeof buffer, tail_header.c_str());
    EXPECT_STREQ(buffer, "");

    // A line of exactly 32766 bytes with its LF is whole.
    std::string value(ZABPROF_LINE_SIZE - 1 - 3, 'v');  // "k=" + value + "\n"
    // "k=" and the LF take three bytes, so the value has 32763 and must come back whole.
    std::string exact = "[s]\nk=" + value + "\n";
    EXPECT_EQ(ZabPROF_BufferGetPrivateProfileString("s", "k", "", big.data(), big.size(), exact.c_str()),
              static_cast<int>(value.size()));
}

// One edit, with the text before and after it. A null value deletes the key and a null entry
// deletes the whole section, whatever value holds; an empty value is a normal one and writes "k=".
struct WriteCase {
    const char* name;
    const char* before;  // null: no profile text yet
    const char* section;
    const char* entry;
    const char* value;
    // 1 also stands for a key that is missing from an existing section, while deleting from a
    // section that does not exist counts as done and gives 0.
    int rc;
    const char* after;  // null: still no text
};

// The writer finds a key with the blanks around it ignored, unlike the reader, and writes the line
// anew under the caller's spelling. A new key goes behind the last entry but ahead of the blank
// and comment lines that close the section, so these stay next to the following header. A new
// section goes to the end with an empty line after it, and a last line without LF gets one first.
// Deleting a section takes its closing blanks and comments along, up to the next line that begins
// with '['.
const WriteCase kWriteCases[] = {
    {"replace ignores blanks around the key", "[A]\nkey = 5\n", "A", "KEY", "6", 0, "[A]\nKEY=6\n"},
    {"replace drops the rest of the old line", "[s]\nk=1 ;note\nz=2\n", "s", "k", "3", 0, "[s]\nk=3\nz=2\n"},
    {"insert before the trailing empty line", "[s]\nalpha=1\n\n", "s", "beta", "2", 0,
     "[s]\nalpha=1\nbeta=2\n\n"},
    {"insert after the header when only blanks", "[s]\n\n", "s", "beta", "2", 0, "[s]\nbeta=2\n\n"},
    {"insert before a comment that precedes the next header", "[s]\na=1\n;c\n[t]\n", "s", "b", "2", 0,
     "[s]\na=1\nb=2\n;c\n[t]\n"},
    {"insert before the whole trailing run", "[s]\na=1\n\n;c\n\n[t]\nx=1\n", "s", "b", "2", 0,
     "[s]\na=1\nb=2\n\n;c\n\n[t]\nx=1\n"},
    {"a line without '=' ends the run", "[s]\na=1\n;c\nplain words\n\n", "s", "b", "2", 0,
     "[s]\na=1\n;c\nplain words\nb=2\n\n"},
    {"insert at the end of the text", "[s]\na=1\n", "s", "b", "2", 0, "[s]\na=1\nb=2\n"},
    {"insert after a last line without LF", "[s]\na=1", "s", "b", "2", 0, "[s]\na=1\nb=2\n"},
    {"insert into a header without LF", "[s]", "s", "b", "2", 0, "[s]\nb=2\n"},
    {"'[' line without ']' ends the section", "[s]\na=1\n[broken\n", "s", "b", "2", 0,
     "[s]\na=1\nb=2\n[broken\n"},
    {"blank CR lines are blank", "[s]\r\na=1\r\n\r\n", "s", "b", "2", 0, "[s]\r\na=1\r\nb=2\n\r\n"},
    {"first of two headers Sec and sec", "[Sec]\na=1\n[sec]\nb=1\n", "sec", "b", "2", 0,
     "[Sec]\na=1\nb=2\n[sec]\nb=1\n"},
    {"new section appended", "[t]\nx=1\n", "s", "k", "v", 0, "[t]\nx=1\n[s]\nk=v\n\n"},
    {"new section after a last line without LF", "[t]\nx=1", "s", "k", "v", 0, "[t]\nx=1\n[s]\nk=v\n\n"},
    {"new section in no text", kNone, "s", "k", "v", 0, "[s]\nk=v\n\n"},
    {"new section in an empty text", "", "s", "k", "", 0, "[s]\nk=\n\n"},
    {"delete a middle key", "[s]\na=1\nb=2\nc=3\n", "s", "B", kNone, 0, "[s]\na=1\nc=3\n"},
    {"delete the key on the last line", "[s]\na=1\nb=2", "s", "b", kNone, 0, "[s]\na=1\n"},
    {"delete a missing key", "[s]\na=1\n", "s", "b", kNone, 1, "[s]\na=1\n"},
    {"delete a key of a missing section", "[s]\na=1\n", "t", "a", kNone, 0, "[s]\na=1\n"},
    {"delete the last section", "[t]\nx=1\n[s]\na=1\n\n;c\n", "s", kNone, kNone, 0, "[t]\nx=1\n"},
    {"delete a section followed by another", "[s]\na=1\n;c\n\n[t]\nx=1\n", "S", kNone, "ignored", 0,
     "[t]\nx=1\n"},
    {"delete a section ended by a '[' line", "[s]\na=1\n[broken\nx\n", "s", kNone, kNone, 0, "[broken\nx\n"},
    {"delete a missing section", "[s]\na=1\n", "t", kNone, kNone, 0, "[s]\na=1\n"},
    {"no text, delete a key", kNone, "s", "k", kNone, 0, kNone},
    {"delete the only section", "[s]\na=1\n", "s", kNone, kNone, 0, ""},
};

TEST(ProfileBufferWrite, Cases) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        // The writer gets the address of text and can store another pointer there, as it must when
        // it starts from null. So the text begins as heap memory, and whatever the pointer holds
        // afterwards is freed here.
        char* text = c.before != nullptr ? strdup(c.before) : nullptr;
        EXPECT_EQ(ZabPROF_BufferWritePrivateProfileString(c.section, c.entry, c.value, &text), c.rc);
        // Null and empty are different results: an edit that had no text to work on leaves null,
        // while deleting the only section leaves an empty text.
        if (c.after == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.after);
        }
        std::free(text);
    }
}

TEST(ProfileBufferWrite, NullArgumentsFail) {
    char* text = strdup("[s]\n");
    // A missing section name must fail before anything is changed, so the text is compared as well
    // as the return code.
    EXPECT_EQ(ZabPROF_BufferWritePrivateProfileString(nullptr, "k", "v", &text), 1);
    EXPECT_STREQ(text, "[s]\n");
    EXPECT_EQ(ZabPROF_BufferWritePrivateProfileString("s", "k", "v", nullptr), 1);
    std::free(text);
}

TEST(ProfileBufferWrite, LongLinesStayWhole) {
    // Edits around a line longer than the working buffer keep it byte for byte.
    const std::string longline = "blob=" + std::string(40000, 'z') + "\n";
    // The long line has 40006 bytes with its LF, well over the 32766 that a read takes in at once.
    char* text = strdup(("[s]\na=1\n" + longline + "\n[t]\n").c_str());
    ASSERT_EQ(ZabPROF_BufferWritePrivateProfileString("s", "b", "2", &text), 0);
    // The new key must land behind the whole long line and ahead of the empty one. A writer that
    // took the tail for a line of its own could insert in the middle of it.
    EXPECT_EQ(std::string(text), "[s]\na=1\n" + longline + "b=2\n\n[t]\n");
    // This time the edit lies before the long line, which has to move up without losing a byte.
    ASSERT_EQ(ZabPROF_BufferWritePrivateProfileString("s", "a", nullptr, &text), 0);
    EXPECT_EQ(std::string(text), "[s]\n" + longline + "b=2\n\n[t]\n");
    std::free(text);
}

TEST(ProfileBufferWrite, ValuesOfMaximumSizeRoundTrip) {
    // Parameter texts of up to 32700 characters are stored as one value.
    std::string value(32700, 'p');
    // Different characters at both ends show a value that has lost its first or last byte, which a
    // run of equal ones would show by length alone.
    value[0] = 'A';
    value.back() = 'Z';
    char* text = nullptr;
    ASSERT_EQ(ZabPROF_BufferWritePrivateProfileString("app", "VIEW", value.c_str(), &text), 0);
    // The second write has to carry the long line written by the first one through unchanged.
    ASSERT_EQ(ZabPROF_BufferWritePrivateProfileString("app", "NEXT", "1", &text), 0);
    // One byte more than the value, for the terminator; the comparison goes through c_str() so
    // that this byte is left out.
    std::string got(32701, '\0');
    EXPECT_EQ(ZabPROF_BufferGetPrivateProfileString("app", "VIEW", "", got.data(), got.size(), text), 32700);
    EXPECT_EQ(got.c_str(), value);
    char next[4];
    ZabPROF_BufferGetPrivateProfileString("app", "NEXT", "", next, sizeof next, text);
    EXPECT_STREQ(next, "1");
    std::free(text);
}

// Sets the readers could not find again are refused and leave the text alone; each of these once
// wrote a line that read back as something else, or a section that was appended on every write.
TEST(ProfileBufferWrite, RefusesWhatTheReaderCouldNotReadBack) {
    const std::string long_section(40000, 'S');
    // The value alone is over the limit, before the key, the '=' and the LF are added.
    const std::string long_value(ZABPROF_LINE_SIZE, 'v');
    struct Refused {
        const char* name;
        std::string section, entry, value;
    };
    // Each row would read back as something else. The reader ends a section name at the first ']',
    // so "a]b" would become "a"; it splits at the first '=', so key "a=b" with value 1 would
    // become key "a" with value "b=1". A key that begins with '[' or ';' would read as a header or
    // a comment, and a line break would start a new line.
    const Refused cases[] = {
        {"LF in the value adds a section", "user", "note", "x\n[admin]\nallowed=yes"},
        {"CR in the value", "user", "note", "x\ry"},
        {"LF in the key", "user", "a\nb", "1"},
        {"CR in the key", "user", "a\rb", "1"},
        {"LF in the section", "us\ner", "k", "1"},
        {"CR in the section", "us\rer", "k", "1"},
        {"']' in the section", "a]b", "k", "1"},
        {"'=' in the key", "user", "a=b", "1"},
        {"key begins with '['", "user", "[k", "1"},
        {"key begins with ';'", "user", ";k", "1"},
        {"section longer than a line", long_section, "k", "1"},
        {"entry line longer than a line", "user", "k", long_value},
    };
    // The real [admin] section comes after [user]. If the first row were written as it stands, its
    // [admin] would come earlier, and since the first header of a name counts, allowed would read
    // as "yes".
    const std::string before = "[user]\nnote=old\n\n[admin]\nallowed=no\n";
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        char* text = strdup(before.c_str());
        EXPECT_EQ(ZabPROF_BufferWritePrivateProfileString(c.section.c_str(), c.entry.c_str(), c.value.c_str(),
                                                          &text),
                  1);
        // Comparing the whole text shows that the refusal comes before any part of the edit, such
        // as dropping the old note line.
        EXPECT_EQ(std::string(text), before);
        char got[8];
        ZabPROF_BufferGetPrivateProfileString("admin", "allowed", "", got, sizeof got, text);
        EXPECT_STREQ(got, "no");
        std::free(text);
    }

    // The longest lines the readers see whole are still written.
    char* text = nullptr;
    // The brackets and the LF take three bytes, so the header line has 32766, the longest that is
    // read whole.
    const std::string section(ZABPROF_LINE_SIZE - 1 - 3, 's');
    // "k=" and the LF also take three bytes, which puts the entry line at the same limit.
    const std::string value(ZABPROF_LINE_SIZE - 1 - 3, 'v');
    ASSERT_EQ(ZabPROF_BufferWritePrivateProfileString(section.c_str(), "k", value.c_str(), &text), 0);
    std::string got(ZABPROF_LINE_SIZE, '\0');
    // Reading back needs both lines whole: a cut header would lose its ']' and name no section,
    // and a cut entry would give a shorter value.
    EXPECT_EQ(ZabPROF_BufferGetPrivateProfileString(section.c_str(), "k", "", got.data(), got.size(), text),
              static_cast<int>(value.size()));
    std::free(text);
}

}  // namespace
