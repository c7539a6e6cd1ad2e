// Stand-in SECURITY exit: answers from a small table of users, passwords and results.
#include <cstring>
#include <string>

#include "exit_log.h"
#include "kelexits.h"

namespace {

// One row of the login table. The id also selects special behaviour: "long" is looked for by name
// when the message is written.
struct User {
    const char* id;
    const char* password;
    int rc;  // answer for a login with the right password
};
// The rows cover the different login answers, among them the plain number 42 for "odd".
constexpr User kUsers[] = {
    {"alice", "secret", ZABCSXIT_SECURITY_RC_OKAY},
    {"val", "pw", ZABCSXIT_SECURITY_RC_OKAY_BUT_VALIDATE_IN_YB},
    {"chg", "pw", ZABCSXIT_SECURITY_RC_PASSWD_CHNG},
    {"fail", "pw", ZABCSXIT_SECURITY_RC_FAILED},
    {"odd", "pw", 42},
    {"long", "pw", ZABCSXIT_SECURITY_RC_OKAY},
};

}  // namespace

// The call is recorded before anything is decided, so refused calls show up in the log too. Only a
// login consults the table.
extern "C" int SECURITY(const char* act_userid, const char* cur_userid, const char* cur_passwd,
                        const char* new_userid, const char* new_passwd, ZabCSXitSecurityAction action,
                        char* srvr_msg) {
    using kel_test_exit::Str;
    // Passwords are never recorded, only whether one came.
    kel_test_exit::Record("SECURITY act=" + Str(act_userid) + " cur=" + Str(cur_userid) +
                          " new=" + Str(new_userid) + " action=" + std::to_string(action) +
                          " cur_pw=" + (cur_passwd != nullptr ? "yes" : "no") +
                          " new_pw=" + (new_passwd != nullptr ? "yes" : "no"));
    // For other actions the acting user alone decides: "alice" is allowed, and anyone else, or a
    // null id, lacks permission.
    if (action != ZABCSXIT_SECURITY_USER_LOGIN)
        return act_userid != nullptr && std::strcmp(act_userid, "alice") == 0 ? ZABCSXIT_SECURITY_RC_OKAY
                                                                              : ZABCSXIT_SECURITY_RC_PERMS;
    for (const User& u : kUsers) {
        if (cur_userid == nullptr || std::strcmp(u.id, cur_userid) != 0) continue;
        if (cur_passwd == nullptr || std::strcmp(u.password, cur_passwd) != 0)
            return ZABCSXIT_SECURITY_RC_PERMS;
        // This fills all ZABCSXIT_SRVR_MSG_SIZE bytes, so the caller's buffer must be at least
        // that large. The login itself still succeeds.
        if (std::strcmp(u.id, "long") == 0)
            std::memset(srvr_msg, 'M', ZABCSXIT_SRVR_MSG_SIZE);  // a careless exit: no terminator
        else if (u.rc != ZABCSXIT_SECURITY_RC_OKAY)
            std::snprintf(srvr_msg, ZABCSXIT_SRVR_MSG_SIZE, "security exit says %d", u.rc);
        return u.rc;
    }
    // An unknown or null user gets the same answer as a wrong password.
    return ZABCSXIT_SECURITY_RC_PERMS;
}
