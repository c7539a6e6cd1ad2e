// The session's password verifier: the stored value a later request's password is checked against,
// made from the whole password by libcrypt with a fresh kernel-random salt.
#include <crypt.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "kelcsget.h"
#include "kelcsreq.h"
#include "kelcsvp.h"
#include "keliconv.h"
#include "kelos.h"

namespace {

// Bounds each password buffer of the code below. A length test of strlen >= PasswdSize keeps room
// for the NUL: 20 characters pass, 21 are refused.
constexpr size_t PasswdSize = sizeof(ZabUser::passwd);  // 20 characters and the NUL

// Method prefix (null: libcrypt's default) and cost (0: the method's default) of new verifiers.
const char* VerifierPrefix = nullptr;
unsigned long VerifierCost = 0;

// Without a system record the answer is false, so passwords are then folded and compared without
// regard to case.
bool PasswordsCaseSensitive(const _CommonServerInternalServer* s) {
    return s->Server.system != nullptr && (s->Server.system->sys_mask & ZAB_SYSTEM_MASK_PASSWD_CASE) != 0;
}

// Converts text (with its NUL) through h into out (PasswdSize bytes); false when it does not fit.
bool ConvertOne(ZabIconvHandle* h, const char* text, char* out) {
    // The NUL is converted along with the text, so a last output byte other than NUL means that
    // out is not a complete string and the conversion counts as failed.
    size_t out_size = PasswdSize;
    if (ZabICONV_Convert(h, text, strlen(text) + 1, out, &out_size) != ZABICONV_OKAY || out_size == 0 ||
        out[out_size - 1] != '\0')
        return false;
    return true;
}

// The folded password in the code page 819 form that the verifier is made of; false when passwd is
// null or longer than a password may be.
bool PreparePassword(_CommonServerInternalServer* s, const char* passwd, char* prepared) {
    // This test must stay ahead of the strcpy below, which has no bound of its own.
    if (passwd == nullptr || strlen(passwd) >= PasswdSize) return false;
    char folded[PasswdSize];
    strcpy(folded, passwd);
    // Folding works on the local copy, so the caller's text keeps its case. Setting and comparing
    // both pass through here, so where case does not count "Secret" and "SECRET" lead to the same
    // prepared text.
    if (!PasswordsCaseSensitive(s)) ZabOS_strupr(folded);
    // FALSE asks for the direction from the server's code page to 819. When the conversion fails,
    // the folded text is used as it stands, so a password that cannot be converted still gets a
    // usable prepared form.
    if (CsvConvertPasswd(&s->Server, FALSE, folded, nullptr, prepared, nullptr) != 0)
        strcpy(prepared, folded);
    explicit_bzero(folded, sizeof(folded));
    return true;
}

}  // namespace

// Converts one or two passwords between code page 819 and the server's own: from 819 when in_ascii
// is set, to 819 otherwise. Returns 0 for success and 1 for failure. Each output needs PasswdSize
// bytes. The old password may be null, but when it is given old_conv must be too. After a failure
// the outputs may be partly written and must not be used.
int CsvConvertPasswd(ZabServer* srvr, CsvBool in_ascii, char* new_passwd, char* old_passwd, char* new_conv,
                     char* old_conv) {
    if (srvr == nullptr || new_passwd == nullptr || new_conv == nullptr ||
        (old_passwd != nullptr && old_conv == nullptr))
        return 1;
    ZabIconvCP cp = srvr->os_srvr.cp;
    // An ASCII code page needs no conversion, so the texts are copied as they are and no converter
    // is opened.
    if (ZabICONV_IsASCII(cp)) {
        // Both lengths are tested before the first copy, so a refusal on this path leaves both
        // outputs untouched.
        if (strlen(new_passwd) >= PasswdSize || (old_passwd != nullptr && strlen(old_passwd) >= PasswdSize))
            return 1;
        // memmove rather than memcpy lets a caller convert in place, with the output overlapping
        // the input.
        memmove(new_conv, new_passwd, strlen(new_passwd) + 1);
        if (old_passwd != nullptr) memmove(old_conv, old_passwd, strlen(old_passwd) + 1);
        return 0;
    }
    ZabIconvHandle* h = nullptr;
    if (srvr->iconv_startup_hndl == nullptr ||
        ZabICONV_Init(srvr->iconv_startup_hndl, in_ascii ? 819u : cp, in_ascii ? cp : 819u, &h) !=
            ZABICONV_OKAY ||
        h == nullptr)
        return 1;
    bool ok = ConvertOne(h, new_passwd, new_conv);
    if (ok && old_passwd != nullptr) ok = ConvertOne(h, old_passwd, old_conv);
    // The converter is closed on success and failure alike; ok carries the outcome past this call.
    ZabICONV_Term(h);
    return ok ? 0 : 1;
}

// Sets the method for later calls of CsvSetPassword in every session. The prefix is kept as a
// pointer, not copied, so the string must stay valid as long as passwords may be set. Verifiers
// already stored go on working, because each carries its own method and cost.
void CsSetPasswordVerifierMethod(const char* pPrefix, unsigned long Cost) {
    VerifierPrefix = pPrefix;
    VerifierCost = Cost;
}

// Reports no result: after a failure the verifier is empty and CsvComparePassword answers 1 for
// any password.
void CsvSetPassword(CsvServer* pServer, char* passwd) {
    _CommonServerInternalServer* s = CsServerOf(pServer);
    if (s == nullptr) return;
    // Whatever happens below, the old verifier is gone: a failed set leaves one that never matches.
    explicit_bzero(s->PasswdVerifier, sizeof(s->PasswdVerifier));
    char prepared[PasswdSize];
    if (!PreparePassword(s, passwd, prepared)) return;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // crypt_data takes tens of kilobytes, too much to put on the stack lightly, and libcrypt wants
    // it zeroed before first use, hence calloc.
    auto* data = static_cast<crypt_data*>(calloc(1, sizeof(crypt_data)));
    // Null and 0 in place of random bytes make libcrypt draw the salt itself, so with a salted
    // method the same password set twice gives two different verifiers.
    if (data != nullptr &&
        crypt_gensalt_rn(VerifierPrefix, VerifierCost, nullptr, 0, setting, sizeof(setting)) != nullptr) {
        const char* out = crypt_rn(prepared, setting, data, sizeof(*data));
        // libcrypt reports failure by null or by a text that starts with '*'. A result too long
        // for the field is dropped rather than cut, since a cut verifier could not match anything.
        if (out != nullptr && out[0] != '*' && strlen(out) < sizeof(s->PasswdVerifier))
            strcpy(s->PasswdVerifier, out);
    }
    explicit_bzero(prepared, sizeof(prepared));
    if (data != nullptr) {
        // The work area holds traces of the password and also the text that out points to, so it
        // is wiped after the copy and before the memory goes back to the heap.
        explicit_bzero(data, sizeof(*data));
        free(data);
    }
}

// Answers 0 for a match, as strcmp does, and 1 for a mismatch, a missing session, an unset
// verifier or a failure on the way. CsvSetPassword must have succeeded before for a match to be
// possible.
int CsvComparePassword(CsvServer* pServer, char* passwd) {
    _CommonServerInternalServer* s = CsServerOf(pServer);
    if (s == nullptr || s->PasswdVerifier[0] == '\0' || s->PasswdVerifier[0] == '*') return 1;
    char prepared[PasswdSize];
    if (!PreparePassword(s, passwd, prepared)) return 1;
    // Starting from 1 makes each path that skips the comparison, such as a failed allocation, end
    // as a mismatch.
    int diff = 1;
    auto* data = static_cast<crypt_data*>(calloc(1, sizeof(crypt_data)));
    if (data != nullptr) {
        // The stored verifier serves as the setting: it begins with the method, cost and salt, so
        // the same password is hashed in the same way and gives the same text.
        const char* out = crypt_rn(prepared, s->PasswdVerifier, data, sizeof(*data));
        if (out != nullptr && out[0] != '*') {
            // Every byte of both fixed-size buffers, so the time says nothing of where they differ.
            char got[sizeof(s->PasswdVerifier)] = {};
            // A result that fills the buffer without a NUL cannot equal a stored verifier, so it
            // is not compared and diff stays 1.
            size_t n = strnlen(out, sizeof(got));
            if (n < sizeof(got)) {
                memcpy(got, out, n);
                unsigned char acc = 0;
                // Bytes behind the NUL take part too, so both buffers must be zero there: got
                // starts zeroed, and CsvSetPassword clears the whole field before it copies. A
                // differing bit once set in acc cannot be cleared by later bytes.
                for (size_t i = 0; i < sizeof(got); i++)
                    acc |= static_cast<unsigned char>(got[i] ^ s->PasswdVerifier[i]);
                diff = acc != 0;
            }
            explicit_bzero(got, sizeof(got));
        }
        explicit_bzero(data, sizeof(*data));
        free(data);
    }
    explicit_bzero(prepared, sizeof(prepared));
    return diff;
}

// FALSE also stands for a missing session or system record, the same default that
// PasswordsCaseSensitive takes for passwords.
CsvBool CsvGetUseridCaseSensitivity(CsvServer* pServer) {
    _CommonServerInternalServer* s = CsServerOf(pServer);
    return s != nullptr && s->Server.system != nullptr &&
                   (s->Server.system->sys_mask & ZAB_SYSTEM_MASK_USERID_CASE) != 0
               ? TRUE
               : FALSE;
}

// ======== Password change and user details ========

namespace {

// Builds a refusal decided here, without the server. Converting an OKAY code first fills the rest
// of the result in the usual way; then the code and message are replaced.
CsvRtn Refused(_CommonServerInternalServer* s, CsvRC rc, CsvMsgID id) {
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    r.RC = rc;
    r.Msg.ID = id;
    return r;
}

bool SameNewPasswords(const _CommonServerInternalServer* s, const char* a, const char* b) {
    return PasswordsCaseSensitive(s) ? strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

// The detail texts the caller may change, each with its field in the user record.
struct Detail {
    // The member pointer picks the text from the caller's CsvUserInfo, while offset and size
    // locate the array in ZabUser, so one loop can serve all details.
    char* CsvUserInfo::*text;
    size_t off;
    size_t size;
};
// Taking the size from the record keeps the limit in step with its layout. The field must be a
// char array: for a pointer, sizeof would give the size of the pointer.
#define KEL_DETAIL(member, field) \
    { &CsvUserInfo::member, offsetof(ZabUser, field), sizeof(ZabUser::field) }
const Detail Details[] = {
    KEL_DETAIL(pDesc, desc),
    KEL_DETAIL(pAccountInfo, acct_info),
    KEL_DETAIL(pName, name),
    KEL_DETAIL(pCompany, company),
    KEL_DETAIL(pTitle, title),
    KEL_DETAIL(pAddressLine1, addr1),
    KEL_DETAIL(pAddressLine2, addr2),
    KEL_DETAIL(pAddressLine3, addr3),
    KEL_DETAIL(pAddressLine4, addr4),
    KEL_DETAIL(pDept, dept),
    KEL_DETAIL(pBuilding, building),
    KEL_DETAIL(pRoom, room),
    KEL_DETAIL(pTelephoneNumber, phone),
    KEL_DETAIL(pFaxNumber, fax),
    KEL_DETAIL(pFaxCoverPage, cover_page),
};
#undef KEL_DETAIL

}  // namespace

// Refuses bad input locally, then sends the old password inside a user record and the new one
// beside it. The verifier and the exit follow only after the server has accepted the change.
CsvRtn CsvChangePassword(CsvServer* pCsvServer, char* pOldPassword, char* pNewPassword1,
                         char* pNewPassword2) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsvRtn{CSV_RC_MISC_ERROR, {}};
    // These length tests also protect the strcpy of the old password into the scratch record.
    if (pOldPassword == nullptr || pNewPassword1 == nullptr || pNewPassword2 == nullptr ||
        strlen(pOldPassword) >= PasswdSize || strlen(pNewPassword1) >= PasswdSize ||
        strlen(pNewPassword2) >= PasswdSize)
        return Refused(s, CSV_RC_MISC_ERROR, CSV_MSG_INVALID_USER_OR_PASS);
    if (!SameNewPasswords(s, pNewPassword1, pNewPassword2))
        return Refused(s, CSV_RC_MISC_ERROR, CSV_MSG_NEW_PASSWORD_MISMATCH);
    // The old password travels in a scratch copy that is wiped afterwards: the session's own user
    // record never holds a password in the clear.
    auto* scratch = static_cast<ZabUser*>(calloc(1, sizeof(ZabUser)));
    if (scratch == nullptr) return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_USER_UPDATE);
    *scratch = s->User;
    strcpy(scratch->passwd, pOldPassword);
    int passwd_rc = 0;
    ZabCS zrc = ZabCS_UserUpdate(&s->Server, scratch, pNewPassword1, &passwd_rc);
    explicit_bzero(scratch->passwd, sizeof(scratch->passwd));
    // The session's own password field goes back into the scratch record before the whole record
    // is assigned; otherwise the assignment would overwrite it with the wiped bytes.
    memcpy(scratch->passwd, s->User.passwd, sizeof(scratch->passwd));
    s->User = *scratch;
    explicit_bzero(scratch, sizeof(ZabUser));
    free(scratch);
    CsvRtn r = CsConvertReturnCode(s, zrc, ACTIVITY_USER_UPDATE);
    // Only a refusal for lack of permission is refined by passwd_rc; other failures keep the
    // message from the conversion.
    if (r.RC == CSV_RC_NO_PERMISSION) {
        switch (passwd_rc) {
            // passwd_rc starts at 0, so a refusal for which the call set no reason is also
            // reported as a wrong old password.
            case 0:
                r.Msg.ID = CSV_MSG_INCORRECT_OLD_PASSWORD;
                break;
            case 1:
                r.Msg.ID = CSV_MSG_PASSWORD_TOO_SHORT;
                // The length the server asks for, read from its system record while the session lives.
                if (s->Server.system != nullptr) {
                    s->MsgSubs[0].pData = &s->Server.system->passwd_min_len;
                    s->MsgSubs[0].Type = CSV_SHORT;
                } else {
                    s->MsgSubs[0].pData = nullptr;
                    s->MsgSubs[0].Type = CSV_CONSTANT;
                }
                r.Msg.pMsgData = s->MsgSubs;
                break;
            case 2:
                r.Msg.ID = CSV_MSG_PASSWORD_EXIT_ERROR;
                break;
            default:
                break;
        }
    }
    if (r.RC == CSV_RC_OKAY) {
        // From here on CsvComparePassword checks against the new password, with no new logon
        // needed.
        CsvSetPassword(pCsvServer, pNewPassword1);
        if (pChangePasswordExit != nullptr && s->ExitLogonHandle > 32) {
            using ChangeExit = unsigned long (*)(unsigned long, char*, char*);
            // The exit gets the new password as the caller typed it, neither folded nor converted,
            // and its return value is not used.
            reinterpret_cast<ChangeExit>(reinterpret_cast<void (*)()>(pChangePasswordExit))(
                s->ExitLogonHandle, s->User.userid, pNewPassword1);
        }
    }
    return r;
}

// Hands out a pointer into the session, not a copy: the caller must not free it or use it after
// the session ends.
CsvUserInfo* CsvGetUserInfo(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    return s != nullptr ? &s->UserInfo : nullptr;
}

// A null text leaves its detail as it is, while an empty text clears it. The session's record
// changes only when the server accepts the update.
CsvRtn CsvChangeUserInfo(CsvServer* pCsvServer, CsvUserInfo* pUserInfo) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsvRtn{CSV_RC_MISC_ERROR, {}};
    if (pUserInfo == nullptr) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_USER_UPDATE);
    // A text longer than its field is refused whole: nothing is cut and nothing is sent.
    for (const Detail& d : Details) {
        const char* t = pUserInfo->*d.text;
        // The test leaves a byte for the NUL: a field of 10 bytes takes a text of at most 9.
        if (t != nullptr && strlen(t) >= d.size)
            return Refused(s, CSV_RC_MISC_ERROR, CSV_MSG_TOO_MANY_VALUE_CHARS);
    }
    ZabUser copy = s->User;
    // The stored password is not part of a detail change.
    explicit_bzero(copy.passwd, sizeof(copy.passwd));
    for (const Detail& d : Details) {
        const char* t = pUserInfo->*d.text;
        if (t == nullptr) continue;
        char* field = reinterpret_cast<char*>(&copy) + d.off;
        // Clearing the whole field supplies the NUL that the memcpy leaves out and removes the
        // tail of a longer old text: "Bob" written over "Robert" leaves no "ert" behind.
        memset(field, 0, d.size);
        memcpy(field, t, strlen(t));
    }
    int passwd_rc = 0;
    CsvRtn r = CsConvertReturnCode(s, ZabCS_UserUpdate(&s->Server, &copy, nullptr, &passwd_rc),
                                   ACTIVITY_USER_UPDATE);
    if (r.RC == CSV_RC_OKAY) {
        // The password was blanked in the copy, so it is restored before the assignment, which
        // would otherwise erase it from the session.
        memcpy(copy.passwd, s->User.passwd, sizeof(copy.passwd));
        s->User = copy;
    }
    return r;
}

// ======== The user's groups ========

namespace {

// Takes over each group the query delivers: it is appended to the session's list, or freed at once
// when no node can be allocated.
int GroupQueryCallback(void* pri, ZabGroup* pZabGroup) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    auto* node =
        static_cast<_CommonServerInternalClientGroup*>(calloc(1, sizeof(_CommonServerInternalClientGroup)));
    if (node == nullptr) {
        ZabCS_GroupFree(pZabGroup);
        return 0;
    }
    node->pZabGroup = pZabGroup;
    node->pPrev = s->pClientGroupLast;
    // The first node becomes the head, later ones are hung behind the last, so the list keeps the
    // order of arrival. calloc has left pNext null, which ends the list.
    if (s->NumGroups == 0 || s->pClientGroupLast == nullptr)
        s->pClientGroupFirst = node;
    else
        s->pClientGroupLast->pNext = node;
    s->pClientGroupLast = node;
    s->NumGroups++;
    return 0;
}

}  // namespace

// Fills the session's group list. Once a query has succeeded, GroupsRetrieved makes later calls
// return OKAY from the list held, without asking the server again.
CsvRtn CsRetrieveGroupsForUser(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsvRtn{CSV_RC_MISC_ERROR, {}};
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_GROUP_QUERY);
    if (!s->GroupsRetrieved) {
        char uid[24];
        // The query takes the user id as decimal text. Even a 64-bit long needs at most 21 bytes:
        // a sign, 19 digits and the NUL.
        snprintf(uid, sizeof uid, "%ld", static_cast<long>(s->User.uid));
        r = CsConvertReturnCode(s, ZabCS_GroupQuery(&s->Server, uid, nullptr, 0, 0, GroupQueryCallback),
                                ACTIVITY_GROUP_QUERY);
    }
    if (r.RC == CSV_RC_OKAY) s->GroupsRetrieved = TRUE;
    return r;
}

// The count is written even when the retrieval fails, so the return code must be checked before it
// is relied on.
CsvRtn CsvGetNumGroupsForUser(CsvServer* pCsvServer, CsvNum* pNumGroups) {
    CsvRtn r = CsRetrieveGroupsForUser(pCsvServer);
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (pNumGroups != nullptr) *pNumGroups = s != nullptr ? s->NumGroups : 0;
    return r;
}

// The caller's array must hold as many entries as CsvGetNumGroupsForUser reports, for no size is
// passed in. The entries point into the session's group records and are not to be freed.
void CsvGetGroupNamesForUser(CsvServer* pCsvServer, CsvGroupName* pCsvGroupNames) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr || pCsvGroupNames == nullptr) return;
    (void)CsRetrieveGroupsForUser(pCsvServer);
    int i = 0;
    for (_CommonServerInternalClientGroup* g = s->pClientGroupFirst; g != nullptr; g = g->pNext, ++i) {
        pCsvGroupNames[i].pName = g->pZabGroup->name;
        pCsvGroupNames[i].pDesc = g->pZabGroup->desc;
    }
}

// Searches the list already held and does not fetch it, so the groups must have been retrieved
// before. A null or unknown name leaves no current group.
void CsvSetCurrentGroupNameForUser(CsvServer* pCsvServer, char* pName) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    s->pClientGroupCurrent = nullptr;
    if (pName == nullptr) return;
    for (_CommonServerInternalClientGroup* g = s->pClientGroupFirst; g != nullptr; g = g->pNext) {
        if (strcmp(g->pZabGroup->name, pName) == 0) {
            s->pClientGroupCurrent = g;
            return;
        }
    }
}

// ======== Server files ========

namespace {

// Data function of the file fetch: hands each block to the caller; a refusal cancels the request.
int DataCallback(void* pri, char* pData, uint32_t DataLen) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    if (DataLen == 0) return 1;  // the end of the bytes: nothing to hand on
    // Without a callback the block is dropped and the fetch goes on. A refusal is passed on
    // through CsvCancelOperation, as the return value here is 1 in either case.
    if (s->pDataCallback != nullptr && !s->pDataCallback(nullptr, pData, static_cast<long>(DataLen)))
        CsvCancelOperation(reinterpret_cast<CsvServer*>(s));
    return 1;
}

}  // namespace

CsvRtn CsvGetFile(CsvServer* pCsvServer, char* pName, CsvDataCB DataCBFunc) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsvRtn{CSV_RC_MISC_ERROR, {}};
    s->pDataCallback = DataCBFunc;
    // The former state is restored after the fetch rather than set to FALSE, so a fetch made
    // within a longer cancellable operation does not end that operation's state.
    const CsvBool was = s->CancellableOperationInProgress;
    s->CancellableOperationInProgress = TRUE;
    ZabCS rc = ZabCS_FileGet(&s->Server, pName, DataCallback);
    s->CancellableOperationInProgress = was;
    // The caller's function is forgotten when the fetch ends, so that it cannot be called for a
    // later request.
    s->pDataCallback = nullptr;
    return CsConvertReturnCode(s, rc, ACTIVITY_DOC_RETRIEVAL);
}
