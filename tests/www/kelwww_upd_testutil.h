// The document commands' tests over the sample archive: id texts of sample documents as the hit
// list would write them, and the frame and line checks of their replies.
#ifndef KELWWW_UPD_TESTUTIL_H
#define KELWWW_UPD_TESTUTIL_H

#include <string>
#include <vector>

#include "../../src/www/kelwww_cmd.h"
#include "kelsample_audience.h"
#include "kelwww_cmd_testutil.h"

namespace kelwww_test {

struct IdQuery {
    std::string sql;
    std::string group;  // the application group searched; empty: all of the folder
    bool fields = true;
    std::vector<std::string> ids;
};
inline IdQuery* g_id_query = nullptr;

inline CsvBool KeepGoing(CsvFolder*, CsvHit*, long, long, long) {
    return TRUE;
}

// A folder command that searches with g_id_query's condition and keeps the id texts of the hits.
inline int IdCommand(CONFIG* c, SESSION* s) {
    CsvFolder* folder = nullptr;
    int restore = 0;
    if (KelWWW_CmdEstablish(c, s, nullptr, &folder, &restore) != 0) return 1;
    std::string sql = g_id_query->sql;
    char empty[1] = "";
    std::string group = g_id_query->group;
    CsvSearchFolderWithSQL(s->csv.pServer, folder, sql.data(), empty, empty,
                           group.empty() ? nullptr : group.data(), FALSE, KeepGoing, nullptr);
    for (CsvHit* h = CsvGetFirstHit(s->csv.pServer, folder); h != nullptr; h = CsvGetNextHit(h)) {
        const CsvBool f = g_id_query->fields ? TRUE : FALSE;
        std::vector<char> b(CsvSaveHitInBuffer(s->csv.pServer, folder, h, nullptr, 0, 0, 0, 0, nullptr, f) +
                            1);
        CsvSaveHitInBuffer(s->csv.pServer, folder, h, nullptr, 0, 0, 0, 0, b.data(), f);
        g_id_query->ids.push_back(b.data());
    }
    CsvCloseFolder(s->csv.pServer, folder, TRUE);
    CsvLogoff(s->csv.pServer, TRUE);
    s->csv.pServer = nullptr;
    return 0;
}

// The URL-escaped form of a request value.
inline std::string Esc(const std::string& v) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : v) {
        if (isalnum(ch) || ch == '-' || ch == '.' || ch == '_') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

// The sample with the users of the notes and print tests, added once per program.
inline void AddAudience() {
    static const int rc = [] {
        const kelsample_test::Sample& sm = kelsample_test::Sample::Get();
        return sm.BuildRc() != 0 ? sm.BuildRc() : KelSample_AddAudience(&sm.Info(), sm.Iconv());
    }();
    ASSERT_EQ(rc, 0) << KelSample_LastError();
}

inline std::string MemberLogon() {
    return "_s=SAMPLE&_u=" KELSAMPLE_MEMBER_USERID "&_p=" KELSAMPLE_MEMBER_PASSWD;
}
inline std::string OutsiderLogon() {
    return "_s=SAMPLE&_u=" KELSAMPLE_OUTSIDER_USERID "&_p=" KELSAMPLE_OUTSIDER_PASSWD;
}

class DocGateway : public SampleGateway {
  protected:
    void SetUp() override {
        AddAudience();
        SampleGateway::SetUp();
    }
    // The id texts of the documents that sql finds in folder for the user of logon.
    std::vector<std::string> Ids(const std::string& logon, const std::string& folder, const std::string& sql,
                                 const std::string& group = "", bool fields = true) {
        IdQuery q{sql, group, fields, {}};
        g_id_query = &q;
        const Reply r = Run("_a=s&" + logon + "&_f=" + Esc(folder), "", "POST", "Mozilla/5.0", IdCommand);
        g_id_query = nullptr;
        EXPECT_EQ(r.rc, 0) << r.body;
        return q.ids;
    }
    std::string Id(const std::string& logon, const std::string& folder, const std::string& sql,
                   const std::string& group = "") {
        std::vector<std::string> ids = Ids(logon, folder, sql, group);
        EXPECT_FALSE(ids.empty()) << sql;
        return ids.empty() ? "" : ids[0];
    }
};

// The message id of a no-html error reply, or -1 when the reply is no error.
inline int ErrorId(const Reply& r) {
    if (r.body.find("ERROR") == std::string::npos) return -1;
    const size_t at = r.body.find("ID=");
    return at == std::string::npos ? -1 : atoi(r.body.c_str() + at + 3);
}

}  // namespace kelwww_test

#endif
