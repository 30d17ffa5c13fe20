/*
 * Runs one table of headers through FileNameFromDisposition and compares each result with the
 * expected name. The rows cover plain, quoted, extended and continued values, paths that must
 * shrink to their last element, and headers that must yield the fallback. The parser's helpers are
 * local to their own source, so they are exercised only through this one function.
 */
#include <gtest/gtest.h>

#include "backend/apiclient/client.h"

namespace kivo::apiclient {
namespace {

TEST(FileNameFromDisposition, Table) {
  struct Case {
    std::string header;
    std::string want;
  };
  // The headers are raw literals, so each backslash shown reaches the parser: one row has doubled
  // separators, the next single ones.
  const std::vector<Case> cases = {
      {R"(attachment; filename="db.dump")", "db.dump"},
      {R"(attachment; filename=db.dump)", "db.dump"},
      {R"(ATTACHMENT; FileName="db.dump")", "db.dump"},
      {R"(attachment; filename="folder/../backups/db.dump")", "db.dump"},
      {R"(attachment; filename="C:\\backups\\db.dump")", "db.dump"},
      {R"(attachment; filename="C:\backups\db.dump")", "db.dump"},
      {R"(attachment; filename="/etc/")", "etc"},
      {R"(attachment; filename="../")", "fallback"},
      {R"(attachment; filename="")", "fallback"},
      {R"(attachment)", "fallback"},
      {R"()", "fallback"},
      {R"(attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf)", "\xE2\x82\xAC rates.pdf"},
      {R"(attachment; filename="plain.pdf"; filename*=utf-8''better.pdf)", "better.pdf"},
      {R"(attachment; filename*=utf-8''..%2F..%2Fetc%2Fpasswd)", "passwd"},
      {R"(attachment; filename="plain.pdf"; filename*=iso-8859-1''caf%E9.pdf)", "plain.pdf"},
      {R"(attachment; filename*0*=utf-8''part%20one; filename*1=-two.pdf)", "part one-two.pdf"},
      {R"(attachment; filename="a.pdf"; filename="b.pdf")", "fallback"},  // duplicate: does not parse
      {R"(attachment; filename="unterminated)", "fallback"},
      {R"(attachment; filename="x.pdf";)", "x.pdf"},
      {R"(attachment filename="x.pdf")", "fallback"},
  };
  for (const auto& tc : cases) {
    // Names the header in a failure's output, as the rows share one assertion.
    SCOPED_TRACE(tc.header);
    EXPECT_EQ(FileNameFromDisposition(tc.header, "fallback"), tc.want);
  }
}

}  // namespace
}  // namespace kivo::apiclient
