// A list of records the service sends and the page shows as they are, rewritten from the wire's JSON
// to the page's in one pass over the text: no tree of the reply, no records in between, no tree of
// the answer. A list of a hundred thousand rows otherwise costs several times the service's own reply
// before the page has any of it.
//
// The answer is the text the record codec would write after reading the reply (to_json after
// from_wire_json), with the codec's rules: each row's keys renamed from the wire's to the members'
// names, exact key first and then a match without regard to case, unknown keys skipped, null leaving
// a member at its default, a row of null a default row, a duplicate key's last value, members in
// declaration order, times rewritten as RFC 3339 in UTC. A wrong type, an integer outside its
// member's width or a time that does not parse fails the whole list with the codec's own error text;
// so does malformed JSON (its text is this reader's, not the codec's parser's). Invalid UTF-8 in a
// text, and an escaped surrogate without its pair, is replaced with U+FFFD instead of failing the list.
//
// Rows may hold text, bool, integer and time members; a row with a member of another type cannot be
// rewritten here, and asking for it fails at once.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"

namespace kivo {

// The page's JSON of reply.member (a list of records) from the wire's JSON text of reply.
Result<std::string> page_list_from_wire(std::string_view wire_json, const RecordSchema& reply,
                                        std::string_view member);

}  // namespace kivo
