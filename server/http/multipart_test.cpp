#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http/multipart.h"

namespace kivo::server::http {
namespace {

struct Outcome {
  bool fed = false, finished = false;
  std::vector<std::string> names, contents;
  bool operator==(const Outcome&) const = default;
};

Outcome read(const std::string& body, std::size_t piece) {
  Outcome o;
  MultipartReader r(
      "B", [&](const PartHead& h) { return o.names.push_back(h.name), o.contents.emplace_back(), true; },
      [&](std::string_view d) { return o.contents.back().append(d), true; });
  o.fed = true;
  for (std::size_t i = 0; i < body.size() && o.fed; i += piece) o.fed = r.feed(std::string_view(body).substr(i, piece));
  o.finished = r.finished();
  return o;
}

// Each limit of the reader sits on a length of the body itself: the text before the first
// boundary, the padding after a boundary, a part's head. Right at the limit and one byte past it,
// a body is read the same whether it comes whole, byte by byte or in any other pieces.
TEST(MultipartReaderLimits, HoldTheSameHoweverTheBytesArrive) {
  const std::string disposition = "Content-Disposition: form-data; name=\"a\"";
  auto head = [&](std::size_t size) { return disposition + "\r\nX: " + std::string(size - disposition.size() - 5, 'h'); };
  auto part = [](const std::string& head_block) { return head_block + "\r\n\r\nabc\r\n--B--\r\n"; };
  struct Case {
    std::string name, body;
    bool finished;
  } cases[] = {
      {"preamble at the limit", std::string(1024, 'p') + "\r\n--B\r\n" + part(disposition), true},
      {"preamble past the limit", std::string(1025, 'p') + "\r\n--B\r\n" + part(disposition), false},
      {"padding at the limit", "--B" + std::string(64, ' ') + "\r\n" + part(disposition), true},
      {"padding past the limit", "--B" + std::string(65, ' ') + "\r\n" + part(disposition), false},
      {"part head at the limit", "--B\r\n" + part(head(8192)), true},
      {"part head past the limit", "--B\r\n" + part(head(8193)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome whole = read(c.body, c.body.size());
    EXPECT_EQ(whole.finished, c.finished);
    EXPECT_EQ(whole.fed, c.finished);
    if (c.finished) {
      EXPECT_EQ(whole.names, std::vector<std::string>{"a"});
      EXPECT_EQ(whole.contents, std::vector<std::string>{"abc"});
    }
    for (std::size_t piece : {1, 2, 3, 5, 64, 1000}) EXPECT_EQ(read(c.body, piece), whole) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace kivo::server::http
