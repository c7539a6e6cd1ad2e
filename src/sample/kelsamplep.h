// Private header of the sample archive: the generators of its document data (line data, PDF, AFP
// with a resource group, the pages of the segmented report), the seeded number source they and
// the index values share, and the handle and record helpers of the files that build it.
#ifndef KELSAMPLEP_H
#define KELSAMPLEP_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kelcs.h"
#include "kelcsreq.h"
#include "kelsample.h"

namespace kelsample {

// A fixed-seed source: the raw output of the 32-bit Mersenne twister, which the standard fixes, so
// every build and every library draws the same numbers.
class Rng {
  public:
    explicit Rng(uint32_t seed) : g_(seed) {}
    // A number from 0 to n - 1 (n above 0).
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(g_() % n); }

  private:
    std::mt19937 g_;
};

// Lines of one page of a statement or report: 20 lines, the first naming the document.
constexpr int kLinesPerPage = 20;

// A statement of line data: pages pages, each starting with a form feed and ending in a newline;
// its first line is "STATEMENT <account>".
std::string LineStatement(const std::string& account, const std::string& name, double amount, int pages,
                          Rng& rng);
// Pages first .. first + count - 1 (from 1) of the segmented report, as line data.
std::string LedgerPages(int first, int count);
// A one-page PDF invoice whose page shows the invoice number, customer and total; a complete file
// with a cross-reference table whose offsets are those of the objects.
std::string PdfInvoice(const std::string& invoice, const std::string& customer, double total);
// An AFP document of pages pages: begin and end document, per page begin and end page with one
// text record naming the report, the department and the page.
std::string AfpReport(const std::string& report, const std::string& dept, int pages);
// The AFP resource group of the reports: begin and end resource group around one page segment and
// one coded font.
std::string AfpResourceGroup();

// One AFP structured field: 0x5A, the length (BE16, counting itself and what follows), the three
// id bytes, a flag byte, two sequence bytes, then the data.
std::string AfpField(uint32_t id, const std::string& data);

// Text into a fixed field, cut to fit and zero-padded.
template <size_t N>
void Copy(char (&dst)[N], const std::string& src) {
    std::memset(dst, 0, N);
    std::memcpy(dst, src.data(), src.size() < N - 1 ? src.size() : N - 1);
}

// A handle on the sample archive, logged off and released at the end.
struct Session {
    ZabServer s{};
    bool logged_on = false;
    ~Session() {
        if (logged_on) ZabCS_ServerLogoff(&s);
        KelSample_ReleaseHandle(&s);
    }
    // Logs on; a first logon of a new user (12: its password is still the administrator's) counts
    // as logged on too.
    ZabCS Login(const char* userid, const char* passwd) {
        ZabUser u{};
        const ZabCS rc = ZabCS_ServerLogin(&s, userid, passwd, &u);
        if (rc == ZABCS_OKAY || rc == ZABCS_PASSWD_CHNG) logged_on = true;
        return rc;
    }
};

// A user record of the sample: its description made of the name, the sample's company, no time-out.
inline ZabUser MakeUser(ZabId uid, const char* userid, const char* passwd, const char* name,
                        ZabUsrAdmin admin) {
    ZabUser u{};
    u.uid = uid;
    Copy(u.userid, userid);
    Copy(u.passwd, passwd);
    Copy(u.name, name);
    Copy(u.desc, std::string("Sample user ") + name);
    Copy(u.company, "Sample Company");
    u.admin = admin;
    u.time_out = -1;
    return u;
}

}  // namespace kelsample

#endif  // KELSAMPLEP_H
