// Helpers of the object-store, note and named-query tests: a message catcher on the server handle and
// Python's struct module as the independent reader and writer of the record files.
#ifndef KELDBSTORE_TESTUTIL_H
#define KELDBSTORE_TESTUTIL_H

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keldb_testutil.h"
#include "keldbstore.h"

namespace keldbstore_test {

// Collects the messages the stores log for one server.
struct Messages {
    std::vector<std::string> texts;
    static int Catch(void* cb, const char* msg) {
        static_cast<Messages*>(cb)->texts.push_back(msg);
        return 0;
    }
    void Attach(ZabServer* s) {
        s->msg_func = Catch;
        s->pri_msg_cb = this;
    }
    bool Has(const std::string& part) const {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
};

// Runs a Python program (text) with args and returns what it prints; the exit status goes to *status.
inline std::string Python(const kel_test::TempDir& tmp, const std::string& program, const std::string& args,
                          int* status) {
    const std::string script = tmp / "peer.py";
    kel_test::WriteFile(script, program);
    const std::string cmd = "python3 '" + script + "' " + args;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Points the process's database handle of s at a volume label (none for null).
inline void SetLabel(ZabServer* s, const char* label) {
    ZabConnectLocal& l = s->con_info.u.local;
    if (l.pri_db != nullptr) {
        std::free(l.pri_db->setName);
        std::free(l.pri_db);
        l.pri_db = nullptr;
    }
    if (label == nullptr) return;
    l.pri_db = static_cast<ZabDBHandle*>(std::calloc(1, sizeof(ZabDBHandle)));
    l.pri_db->setName = strdup(label);
}

}  // namespace keldbstore_test

#endif
