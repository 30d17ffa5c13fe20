#include "backend/store/db/config.h"

#include <libpq-fe.h>

#include <optional>
#include <utility>
#include <vector>

namespace kivo::store {

namespace {

constexpr std::string_view kInvalidDSN = "<invalid Postgres DSN>";

bool isSecretKey(std::string_view key) { return key == "password" || key == "sslpassword"; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Every host of the URL's host list has a decimal port or none. Anything else after a ":" is text
// that only looks like a host: a password whose user information was not recognised.
bool portsAreNumeric(std::string_view hosts) {
  while (true) {
    std::size_t comma = hosts.find(',');
    std::string_view host = hosts.substr(0, comma);
    std::size_t colon = host.rfind(':');
    if (!host.empty() && host[0] == '[') {
      std::size_t close = host.find(']');
      if (close == std::string_view::npos) return false;
      colon = close + 1 < host.size() && host[close + 1] == ':' ? close + 1 : std::string_view::npos;
      if (colon == std::string_view::npos && close + 1 != host.size()) return false;
    }
    if (colon != std::string_view::npos)
      for (char c : host.substr(colon + 1))
        if (c < '0' || c > '9') return false;
    if (comma == std::string_view::npos) return true;
    hosts = hosts.substr(comma + 1);
  }
}

// The URL form: the password leaves the user information and the query.
std::string redactUrl(std::string_view dsn, std::size_t scheme_end) {
  std::string out(dsn.substr(0, scheme_end));
  std::string_view rest = dsn.substr(scheme_end);
  std::size_t query = rest.find('?');
  std::string_view before_query = rest.substr(0, query);
  std::string_view query_part = query == std::string_view::npos ? std::string_view() : rest.substr(query + 1);

  // The user information ends at the last "@" before the path, so an unencoded "@" or "?" inside
  // a password still counts as part of it. A password holding an unencoded "/" puts its "@" after
  // the first slash; libpq then reads the pieces as host, port and database, but the text is still
  // the password, so an "@" before the query also ends the user information.
  std::size_t slash = rest.find('/');
  std::size_t at = rest.substr(0, slash).rfind('@');
  if (at == std::string_view::npos) at = rest.substr(0, rest.find('?')).rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = rest.substr(0, at);
    user = user.substr(0, user.find(':'));
    if (!user.empty()) out.append(user).append("@");
    rest = rest.substr(at + 1);
    query = rest.find('?');
    before_query = rest.substr(0, query);
    query_part = query == std::string_view::npos ? std::string_view() : rest.substr(query + 1);
  }
  if (!portsAreNumeric(before_query.substr(0, before_query.find('/')))) return std::string(kInvalidDSN);
  out.append(before_query);
  if (query == std::string_view::npos) return out;

  std::string kept;
  while (true) {
    std::size_t amp = query_part.find('&');
    std::string_view pair = query_part.substr(0, amp);
    std::string key = percentDecode(pair.substr(0, pair.find('=')));
    if (!isSecretKey(key)) {
      if (!kept.empty()) kept.push_back('&');
      kept.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query_part = query_part.substr(amp + 1);
  }
  if (!kept.empty()) out.append("?").append(kept);
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The key=value form, tokenised as libpq does: values bare or in single quotes with backslash escapes.
std::optional<std::vector<std::pair<std::string, std::string>>> parseKeyValues(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  while (true) {
    skip();
    if (i == s.size()) return pairs;
    std::size_t k = i;
    while (i < s.size() && s[i] != '=' && !isSpace(s[i])) ++i;
    std::string key(s.substr(k, i - k));
    skip();
    if (i == s.size() || s[i] != '=' || key.empty()) return std::nullopt;
    ++i;
    skip();
    std::string value;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '\\') {
          if (i == s.size()) return std::nullopt;
          value.push_back(s[i++]);
        } else if (c == '\'') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < s.size() && !isSpace(s[i])) {
        char c = s[i++];
        if (c == '\\' && i < s.size()) c = s[i++];
        value.push_back(c);
      }
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
}

std::string quoteValue(std::string_view v) {
  bool plain = !v.empty();
  for (char c : v)
    if (isSpace(c) || c == '\'' || c == '\\') plain = false;
  if (plain) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// True when libpq itself accepts the connection string.
bool libpqParses(const std::string& dsn) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &err);
  if (err) PQfreemem(err);
  if (!opts) return false;
  PQconninfoFree(opts);
  return true;
}

}  // namespace

std::string Config::RedactedDSN() const {
  if (!libpqParses(DSN)) return std::string(kInvalidDSN);
  std::string_view dsn = DSN;
  std::size_t scheme = dsn.find("://");
  if (scheme != std::string_view::npos && dsn.find('=') > scheme) return redactUrl(dsn, scheme + 3);

  auto pairs = parseKeyValues(dsn);
  if (!pairs) return std::string(kInvalidDSN);
  std::string out;
  for (const auto& [key, value] : *pairs) {
    if (isSecretKey(key)) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(key).append("=").append(quoteValue(value));
  }
  return out;
}

bool validSchemaName(std::string_view name) {
  if (name.empty()) return false;
  auto first_ok = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  if (!first_ok(name[0])) return false;
  for (char c : name.substr(1))
    if (!first_ok(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

Result<Config::ToolConnection> Config::ToolConnectionInfo() const {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(DSN.c_str(), &err);
  if (opts == nullptr) {
    if (err != nullptr) PQfreemem(err);
    // libpq's message may quote the connection string, password included: say only what failed.
    return fail("the database connection string is malformed");
  }
  ToolConnection out;
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    std::string_view key = o->keyword;
    if (key == "password") {
      out.password = o->val;
      continue;
    }
    if (isSecretKey(key)) continue;
    std::string quoted;
    for (const char* c = o->val; *c; ++c) {
      if (*c == '\\' || *c == '\'') quoted.push_back('\\');
      quoted.push_back(*c);
    }
    if (!out.conninfo.empty()) out.conninfo.push_back(' ');
    out.conninfo.append(key).append("='").append(quoted).append("'");
  }
  PQconninfoFree(opts);
  return out;
}

}  // namespace kivo::store
