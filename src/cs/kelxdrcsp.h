// Building blocks of the record procedures (kelxdrcs*.cpp): the stream's mode and level, fixed and
// owned texts, counted arrays, optional members and the bare presence unit of the chains that the
// procedures walk in a loop.
#ifndef KEL_CS_KELXDRCSP_H
#define KEL_CS_KELXDRCSP_H

#include <cstdint>
#include <cstdlib>

#include "kelxdr.h"

namespace kelxdrcs {

inline bool Encoding(const ZabXDR* xdrs) {
    return xdrs->x_op == ZABXDR_OP_ENCODE;
}
inline bool Decoding(const ZabXDR* xdrs) {
    return xdrs->x_op == ZABXDR_OP_DECODE;
}
inline bool Freeing(const ZabXDR* xdrs) {
    return xdrs->x_op == ZABXDR_OP_FREE;
}

// True when the peer speaks the level of bit (ZABXDR_VERSION_...).
inline bool AtLevel(const ZabXDR* xdrs, uint32_t bit) {
    return (xdrs->resv3 & bit) != 0;
}

// A fixed character array of the record (text[N]).
template <size_t N>
int Text(ZabXDR* xdrs, char (&buf)[N]) {
    return ZabXDR_opaque_string(xdrs, buf, static_cast<uint32_t>(N));
}

// An owned text of at most max bytes (ZABXDR_NO_BOUND: unbounded).
inline int OwnedText(ZabXDR* xdrs, char** text, uint32_t max) {
    return ZabXDR_string(xdrs, text, max);
}

// Counted array of records of type T with procedure Proc (count unit, bound 65535).
template <class T, auto Proc>
int Array(ZabXDR* xdrs, T** arr, uint16_t* count) {
    return ZabXDR_array(xdrs, arr, count, 0xFFFF, sizeof(T), ZabXDR_Adapt<Proc>, 0);
}

// Optional record of type T with procedure Proc (presence unit, then the record).
template <class T, auto Proc>
int Optional(ZabXDR* xdrs, T** obj) {
    return ZabXDR_pointer(xdrs, obj, sizeof(T), ZabXDR_Adapt<Proc>);
}

// An array whose element count is held elsewhere in the record (count) but whose count unit still
// travels: encoding sends count; decoding accepts only that count, so the array always has as many
// elements as the record says, and allocates it when *arr is null; free mode releases it.
template <class T>
int ArrayOfCount(ZabXDR* xdrs, T** arr, uint16_t count, ZabXDRProc proc) {
    if (!Decoding(xdrs)) {
        uint16_t n = count;
        return ZabXDR_array(xdrs, arr, &n, count, sizeof(T), proc, 0);
    }
    uint32_t wire = 0;
    if (!ZabXDR_u_long(xdrs, &wire) || wire != count) return 0;
    if (count == 0) return 1;
    if (*arr == nullptr) {
        *arr = static_cast<T*>(std::calloc(count, sizeof(T)));
        if (*arr == nullptr) return 0;
    }
    for (uint16_t k = 0; k < count; ++k) {
        if (!proc(xdrs, *arr + k, 0)) return 0;
    }
    return 1;
}

// The presence unit of an optional node whose body the caller codes itself (0 present, 1 absent).
// Decoding: absent sets *node to null; present gives a null *node a new zeroed node. Free mode does
// nothing here: the chain's owner releases the nodes.
template <class T>
int Presence(ZabXDR* xdrs, T** node) {
    uint32_t absent = *node == nullptr ? 1 : 0;
    if (Freeing(xdrs)) return 1;
    if (!ZabXDR_u_long(xdrs, &absent)) return 0;
    if (!Decoding(xdrs)) return 1;
    if (absent == 1) {
        *node = nullptr;
        return 1;
    }
    if (*node == nullptr) {
        *node = static_cast<T*>(std::calloc(1, sizeof(T)));
        if (*node == nullptr) return 0;
    }
    return 1;
}

// A singly linked chain of nodes {..., next}, each coded by body(node) and followed by the presence
// unit of the next node. Walked in a loop rather than by recursion through the optional next node,
// so a chain of any length fits on the stack. The first node is the caller's; free mode runs body on
// every node and frees every node after the first.
template <class Node, class Body>
int WalkChain(ZabXDR* xdrs, Node* first, Body body) {
    if (Freeing(xdrs)) {
        int ok = body(first);
        Node* node = first->next;
        first->next = nullptr;
        while (node != nullptr) {
            ok &= body(node);
            Node* next = node->next;
            std::free(node);
            node = next;
        }
        return ok;
    }
    for (Node* node = first;; node = node->next) {
        if (!body(node) || !Presence(xdrs, &node->next)) return 0;
        if (node->next == nullptr) return 1;
    }
}

}  // namespace kelxdrcs

#endif  // KEL_CS_KELXDRCSP_H
