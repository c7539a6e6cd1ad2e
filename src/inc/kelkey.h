/* The installation key: 32 random bytes kept in the key file "kel.key" of the configuration
 * directory (mode 0600, made on first use when missing). Each use derives its own subkey from it by
 * HMAC-SHA-256 over a label naming the use (for example "document-id"), so no two uses share a key.
 * The key is read once a process; neither it nor a subkey is ever logged. Safe from several threads. */
#ifndef KELKEY_H
#define KELKEY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELKEY_LEN 32     /* bytes of the key and of each subkey */
#define KELKEY_MAC_LEN 32 /* bytes of an HMAC-SHA-256 */

/* Result codes. */
#define KELKEY_OK 0
#define KELKEY_ERR_ARG 1   /* a null or empty label, or a null buffer */
#define KELKEY_ERR_NOKEY 2 /* no key file could be read or made, or the one there was refused */
#define KELKEY_ERR_MAC 3   /* the HMAC could not be computed */

/* Writes the KELKEY_LEN-byte subkey of label (a non-empty C string) into subkey. */
int KelKEY_Subkey(const char* label, uint8_t subkey[KELKEY_LEN]);
/* Writes HMAC-SHA-256 of the len bytes of msg (null when len is 0) under label's subkey into mac. */
int KelKEY_Mac(const char* label, const void* msg, size_t len, uint8_t mac[KELKEY_MAC_LEN]);
/* 1 when the len bytes of a and b are equal, else 0; its time does not depend on the bytes. */
int KelKEY_Equal(const uint8_t* a, const uint8_t* b, size_t len);

#ifdef __cplusplus
}
#endif

#endif
