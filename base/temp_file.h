// Scratch space for bytes too many to hold in memory while they wait to be sent.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace kivo {

// An unnamed temporary file under $TMPDIR (else /tmp), readable and writable, private to this
// process: gone with its last descriptor, so nothing is left behind by a crash. Where the folder's
// file system has no unnamed files, a named one (prefix and a random suffix) is made and unlinked at
// once. Its disk must have room for `room` bytes, reserved for the file's first bytes (and freed
// with it), so that a disk with no room refuses here, before anything is spent on what the file
// would hold. The descriptor of an empty file, or -1 with errno set.
int unnamed_temp_file(std::string_view prefix, off_t room = 0);

}  // namespace kivo
