// The archive list reaches the page rewritten from the service's JSON without records in between.
// Whatever the record codec reads, the rewrite must give the very text the codec writes back; what the
// codec refuses for its type, the rewrite must refuse in the same words. Only text the codec's parser
// refuses may come out otherwise (the rewrite replaces invalid UTF-8 and unpaired surrogates).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/wire_list.h"

namespace kivo {
namespace {

struct Row {
  std::string Name;
  std::string Note;
  Time At;
  std::int64_t ID = 0;
  std::int16_t Revision = 0;
  std::uint8_t Level = 0;
  std::uint64_t Count = 0;
  bool Open = false;
  KIVO_RECORD(Row);
};
KIVO_RECORD_FIELDS(Row, KIVO_F(Name), KIVO_F(Note, kOmitEmpty), KIVO_F(At), KIVO_F(ID), KIVO_FW(Revision, "rev"),
                   KIVO_F(Level), KIVO_F(Count), KIVO_F(Open))

struct Reply {
  std::vector<Row> Rows;
  KIVO_RECORD(Reply);
};
KIVO_RECORD_FIELDS(Reply, KIVO_F(Rows))

}  // namespace
}  // namespace kivo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rewritten = kivo::page_list_from_wire(text, kivo::Reply::schema(), "Rows");
  auto decoded = kivo::from_wire_json<kivo::Reply>(text);
  if (decoded) {
    if (!rewritten || *rewritten != kivo::to_json(decoded->Rows)) std::abort();
    // The page reads what it gets.
    if (!kivo::from_json<std::vector<kivo::Row>>(*rewritten)) std::abort();
    return 0;
  }
  if (decoded.error().text().starts_with("invalid JSON")) return 0;
  if (rewritten || rewritten.error().text() != decoded.error().text()) std::abort();
  return 0;
}
