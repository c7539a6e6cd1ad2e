// Stand-in FAXOPTS exit: fills the fax options from string fields named after them; records the
// fields it was handed. A field "fail" makes it fail; a "scover" value is copied without a
// terminator, as a careless exit might.
#include <cstring>
#include <string>

#include "exit_log.h"
#include "kelexits.h"

extern "C" int FAXOPTS(ZabCSXitApplGroup* ag, ZabCSXitDoc* doc, KelCSXitFaxOptions* opts) {
    std::string seen =
        "FAXOPTS ag=" + kel_test_exit::Str(ag->name) +
        " doc=" + std::string(doc->doc_hndl.name, strnlen(doc->doc_hndl.name, sizeof doc->doc_hndl.name)) +
        " fields=";
    int rc = 0;
    for (int i = 0; i < doc->doc_flds.flds_num; ++i) {
        const ZabCSXitField& f = doc->doc_flds.flds[i];
        seen +=
            std::string(i > 0 ? "," : "") + f.db_name + ":" + (f.type != 0 ? std::string(1, f.type) : "0");
        if (std::strcmp(f.db_name, "fail") == 0) rc = 5;
        if (f.type != 'S' || f.u.str == nullptr) continue;
        const struct {
            const char* name;
            char* dst;
            size_t size;
        } map[] = {{"rattn", opts->recipient_attn, sizeof opts->recipient_attn},
                   {"rcomp", opts->recipient_company, sizeof opts->recipient_company},
                   {"rfax", opts->recipient_fax, sizeof opts->recipient_fax},
                   {"sname", opts->sender_name, sizeof opts->sender_name},
                   {"scomp", opts->sender_company, sizeof opts->sender_company},
                   {"sphone", opts->sender_phone, sizeof opts->sender_phone},
                   {"sfax", opts->sender_fax, sizeof opts->sender_fax}};
        for (const auto& m : map)
            if (std::strcmp(f.db_name, m.name) == 0) std::snprintf(m.dst, m.size, "%s", f.u.str);
        if (std::strcmp(f.db_name, "scover") == 0)
            std::strncpy(opts->sender_coverpage, f.u.str, sizeof opts->sender_coverpage);
    }
    kel_test_exit::Record(seen);
    return rc;
}
