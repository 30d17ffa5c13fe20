// The record codec reads JSON from the page and the service. Whatever it accepts it must write back
// as text it reads to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace kivo {
namespace {

struct Line {
  std::string Name;
  double Price = 0;
  // Optional in a record that is itself an element of a list, so an unset value is also exercised
  // one level down from the top record.
  std::optional<std::int32_t> Quantity;
  KIVO_RECORD(Line);
};
KIVO_RECORD_FIELDS(Line, KIVO_FK(Name, "name"), KIVO_FK(Price, "price"), KIVO_FK(Quantity, "quantity"))

struct Doc {
  std::int64_t ID = 0;
  std::uint8_t Code = 0;
  std::uint64_t Count = 0;
  bool Active = false;
  std::string Email;
  Bytes Document;
  Time CreatedAt;
  RawJSON Extra;
  std::vector<Line> Lines;
  std::map<std::string, std::int16_t> Labels;
  // Optional around a list, unlike Lines: unset and set-but-empty are two different states here,
  // and both have to survive the round trip.
  std::optional<std::vector<std::string>> Tags;
  KIVO_RECORD(Doc);
};
KIVO_RECORD_FIELDS(Doc, KIVO_FK(ID, "id"), KIVO_FK(Code, "code"), KIVO_FK(Count, "count"),
                   KIVO_FK(Active, "active"), KIVO_FK(Email, "email", kOmitEmpty),
                   KIVO_FK(Document, "document", kOmitEmpty), KIVO_FK(CreatedAt, "createdAt"),
                   KIVO_FK(Extra, "extra"), KIVO_FK(Lines, "lines"), KIVO_FK(Labels, "labels"),
                   KIVO_FK(Tags, "tags"))

}  // namespace
}  // namespace kivo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = kivo::from_json<kivo::Doc>(text);
  // Refusing the input is a valid outcome; the checks below bind only text the codec accepted.
  if (!first) return 0;
  std::string written = kivo::to_json(*first);
  auto second = kivo::from_json<kivo::Doc>(written);
  if (!second) std::abort();
  // The two written texts are compared, never the input: its spacing or key order may differ from
  // the codec's own, so only the text written from the first record is a fixed point to hold the
  // second to.
  if (kivo::to_json(*second) != written) std::abort();
  return 0;
}
