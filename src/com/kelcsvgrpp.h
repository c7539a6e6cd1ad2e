// Administration lists of the client services, private part: the doubly linked list steps every
// administration list shares and the results of a call refused before any request.
#ifndef KELCSVGRPP_H
#define KELCSVGRPP_H

#include "kelcsvp.h"

// Appends n at the end of the list.
template <class N>
void CsListAppend(N*& first, N*& last, N* n) {
    n->pPrev = last;
    n->pNext = nullptr;
    if (last != nullptr)
        last->pNext = n;
    else
        first = n;
    last = n;
}

// Takes n out of the list (it is not freed).
template <class N>
void CsListUnlink(N*& first, N*& last, N* n) {
    if (n->pPrev != nullptr)
        n->pPrev->pNext = n->pNext;
    else
        first = n->pNext;
    if (n->pNext != nullptr)
        n->pNext->pPrev = n->pPrev;
    else
        last = n->pPrev;
    n->pPrev = n->pNext = nullptr;
}

// Releases, from the last one back, every node after mark (all of them when mark is null) with
// release(node); the count of nodes released.
template <class N, class F>
int CsListTruncate(N*& first, N*& last, N* mark, F release) {
    int n = 0;
    while (last != nullptr && last != mark) {
        N* node = last;
        CsListUnlink(first, last, node);
        release(node);
        ++n;
    }
    return n;
}

// Fetches a list once: query() runs the request whose rows append to first..last; success sets
// retrieved, a failure releases the rows the request appended, so a retry holds each row once.
template <class N, class F, class Q>
CsvRtn CsFetchListOnce(_CommonServerInternalServer* s, CsvBool& retrieved, N*& first, N*& last, F release,
                       ACTIVITY activity, Q query) {
    if (retrieved) return CsConvertReturnCode(s, ZABCS_OKAY, activity);
    N* mark = last;
    CsvRtn r = CsConvertReturnCode(s, query(), activity);
    if (r.RC == CSV_RC_OKAY)
        retrieved = TRUE;
    else
        CsListTruncate(first, last, mark, release);
    return r;
}

// A refusal made without a request: MISC_ERROR with message id and no substitutions.
inline CsvRtn CsAdmRefused(_CommonServerInternalServer* s, CsvMsgID id) {
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = id;
    return r;
}

// The result of a call without a session record.
inline CsvRtn CsAdmNoSession() {
    CsvRtn r{};
    r.RC = CSV_RC_MISC_ERROR;
    return r;
}

#endif  // KELCSVGRPP_H
