/*
 * Lists the members each release record puts on the wire.
 */
#include "backend/apicontract/release.h"

namespace kivo::apicontract {

// ReleaseFile lists its base's four members again, before Changelog.
KIVO_RECORD_FIELDS(ServerRelease, KIVO_F(Downloads), KIVO_F(Latest), KIVO_F(MinSupported), KIVO_F(NotesURL))
KIVO_RECORD_FIELDS(ChangelogReply, KIVO_F(Changelog))
KIVO_RECORD_FIELDS(ReleaseFile, KIVO_F(Downloads), KIVO_F(Latest), KIVO_F(MinSupported), KIVO_F(NotesURL),
                        KIVO_F(Changelog))

}  // namespace kivo::apicontract
