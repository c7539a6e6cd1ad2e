// The document id reader on hostile texts. Each input body is signed as the writer signs its texts,
// so that the token check lets it through and the parser itself is reached; the input as it stands
// is read too (its token is almost never right). A text that reads as a document must be written
// again and read back to the same document.
//
// Input: a flags field (byte 0 bit 0: read the values), then the body of an id text.
#include <string.h>

#include <string>

#include "../../src/com/kelcsvp.h"
#include "../../src/sec/kelkeyp.h"
#include "kelcsdoc.h"
#include "kelfuzz.h"
#include "kelkey.h"

namespace {

// A group with one field of every type (the last names the application) in a folder of its own.
struct World {
    ZabFieldFixedInfo flds[6]{};
    ZabAppl appl{};
    ZabApplGroup group{};
    ZabFolder folder{};
    _CommonServerInternalServer* s = CsNewServerRecord();
    World() {
        KelKEYP_SetDir(kelfuzz::TempDir().path());
        const char types[6] = {'B', 'D', 'I', 'N', 'S', 'S'};
        for (int i = 0; i < 6; ++i) {
            snprintf(flds[i].db_name, sizeof flds[i].db_name, "f%d", i);
            flds[i].type = static_cast<ZabFieldType>(types[i]);
            flds[i].info.str.len = i == 4 ? 12 : 8;
            flds[i].info.str.type = 'V';
        }
        flds[5].mask = 0x8;
        group.agid = 5012;
        group.ann_type = 'Y';
        group.flds_num = 6;
        group.flds = flds;
        appl.aid = 3;
        group.appl_num = 1;
        group.appls = &appl;
        folder.appl_grp_num = 1;
        folder.appl_grps = &group;
        strcpy(s->ServerName, "ARCHIVE");
        strcpy(s->User.userid, "VIEWER");
    }
};

World& W() {
    static World w;
    return w;
}

std::string Sign(const std::string& body) {
    std::string msg("kel document id 1", sizeof "kel document id 1");
    msg += std::string("ARCHIVE") + '\0' + "VIEWER" + '\0' + body;
    uint8_t mac[KELKEY_MAC_LEN];
    KELFUZZ_CHECK(KelKEY_Mac("document-id", msg.data(), msg.size(), mac) == KELKEY_OK, "no key");
    static const char* hex = "0123456789abcdef";
    std::string t = body + "\x01h";
    for (int i = 0; i < 16; ++i) (t += hex[mac[i] >> 4]) += hex[mac[i] & 0xF];
    return t;
}

void Read(const std::string& text, CsvBool values) {
    World& w = W();
    ZabDoc* doc = nullptr;
    CsvNum ag = -1;
    const CsvDocIdStatus st = CsDocIdRead(w.s, &w.folder, text.c_str(), values, 64, &doc, &ag, nullptr);
    KELFUZZ_CHECK((st == CSV_DOCID_OK) == (doc != nullptr), "status %d without its document", st);
    if (doc == nullptr) return;
    KELFUZZ_CHECK(ag == 0, "group %d", ag);
    // What was read is written again and reads back the same.
    const CsvNum n = CsDocIdWrite(w.s, &w.group, &w.appl, doc, nullptr, 0, 0, 0, 0, values, nullptr, 0);
    KELFUZZ_CHECK(n > 0, "a document read cannot be written");
    std::string again(static_cast<size_t>(n), '\0');
    KELFUZZ_CHECK(CsDocIdWrite(w.s, &w.group, &w.appl, doc, nullptr, 0, 0, 0, 0, values, again.data(),
                               again.size()) == n,
                  "the size pass and the write pass differ");
    ZabDoc* back = nullptr;
    KELFUZZ_CHECK(CsDocIdRead(w.s, &w.folder, again.c_str(), values, 64, &back, &ag, nullptr) == CSV_DOCID_OK,
                  "a written text does not read");
    KELFUZZ_CHECK(ZabCS_DocCmp(&w.group, doc, &w.group, back) == 0, "the document changed on its way");
    ZabCS_DocFree(&w.group, back);
    ZabCS_DocFree(&w.group, doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    W();  // the key directory first: signing needs the key
    kelfuzz::Fields f(data, size, 2);
    const CsvBool values = !f[0].empty() && (f[0][0] & 1) != 0 ? TRUE : FALSE;
    const std::string body = kelfuzz::CText(f[1]);
    Read(Sign(body), values);
    Read(body, values);
    return 0;
}
