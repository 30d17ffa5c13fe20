// Scratch space for bytes too many to hold in memory while they wait to be sent.
#pragma once

#include <string_view>

namespace kivo {

// An unnamed temporary file under $TMPDIR (else /tmp), readable and writable, private to this
// process: gone with its last descriptor, so nothing is left behind by a crash. Where the folder's
// file system has no unnamed files, a named one (prefix and a random suffix) is made and unlinked at
// once. It holds no room of the disk: its writer asks the folder's owner for room before it writes.
// The descriptor of an empty file, or -1 with errno set.
int unnamed_temp_file(std::string_view prefix);

}  // namespace kivo
