// Private to the installation key and its tests: the key file of any directory, and the directory
// the process's key comes from.
#ifndef KELKEYP_H
#define KELKEYP_H

#include "kelkey.h"

#include <stdint.h>

#include <string>

// Name of the key file in its directory.
inline constexpr const char* kKelKeyFileName = "kel.key";

// Reads the key file of dir into key, making it first when it is missing, without keeping it.
// KELKEY_OK, or KELKEY_ERR_NOKEY when the file can neither be read nor made or is refused: it must
// be a regular file of exactly KELKEY_LEN bytes owned by this process's user, without group or
// other rights, and not a symbolic link.
int KelKEYP_Load(const std::string& dir, uint8_t key[KELKEY_LEN]);

// Takes the process's key from dir's key file from now on and forgets the key read so far
// (an empty dir goes back to the installation's configuration directory).
void KelKEYP_SetDir(const std::string& dir);

#endif
