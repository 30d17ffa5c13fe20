#include "server/http/multipart.h"

#include <algorithm>
#include <cctype>

namespace kivo::server::http {

namespace {

// Part headers of one part, all together.
constexpr std::size_t kPartHeadLimit = 8 * 1024;
// Text before the first boundary (clients send none, a few bytes at most).
constexpr std::size_t kPreambleLimit = 1024;
// Transport padding (spaces and tabs) between a boundary and its line break.
constexpr std::size_t kPaddingLimit = 64;

bool iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter `key` in `; key=value; key="quoted"` text; nothing when absent.
std::optional<std::string> parameter(std::string_view params, std::string_view key) {
  std::size_t i = 0;
  while (i < params.size()) {
    std::size_t semi = params.find(';', i);
    if (semi == std::string_view::npos) return std::nullopt;
    i = semi + 1;
    while (i < params.size() && (params[i] == ' ' || params[i] == '\t')) ++i;
    std::size_t eq = params.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trim(params.substr(i, eq - i));
    i = eq + 1;
    std::string value;
    if (i < params.size() && params[i] == '"') {
      ++i;
      bool closed = false;
      while (i < params.size()) {
        char c = params[i++];
        if (c == '\\' && i < params.size()) {
          value.push_back(params[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      if (!closed) return std::nullopt;
    } else {
      std::size_t end = params.find(';', i);
      if (end == std::string_view::npos) end = params.size();
      value = std::string(trim(params.substr(i, end - i)));
      i = end;
    }
    if (iequal(name, key)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const std::size_t semi = content_type.find(';');
  if (!iequal(trim(content_type.substr(0, semi)), "multipart/form-data") || semi == std::string_view::npos)
    return std::nullopt;
  auto b = parameter(content_type.substr(semi), "boundary");
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  for (unsigned char c : *b)
    if (c < 0x20 || c == 0x7f || c == '\r' || c == '\n') return std::nullopt;
  return b;
}

MultipartReader::MultipartReader(std::string boundary, std::function<bool(const PartHead&)> on_part,
                                 std::function<bool(std::string_view)> on_data)
    : delimiter_("\r\n--" + boundary), on_part_(std::move(on_part)), on_data_(std::move(on_data)) {
  // The first boundary has no line break before it; pretend one so every delimiter looks alike.
  pending_ = "\r\n";
}

bool MultipartReader::fail() {
  state_ = State::kFailed;
  pending_.clear();
  return false;
}

bool MultipartReader::feed(std::string_view bytes) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kDone) return true;  // the epilogue is ignored
  pending_.append(bytes);
  while (step()) {
  }
  return state_ != State::kFailed;
}

// Moves on by one piece of the buffer; false when it needs more bytes or is finished or failed.
bool MultipartReader::step() {
  switch (state_) {
    // Each limit below is judged on where the thing it bounds starts or ends, never on how much has
    // arrived, so a body is read the same however the connection cut it into pieces.
    case State::kPreamble: {
      // The buffer starts with the line break put before the first boundary.
      constexpr std::size_t kLatest = 2 + kPreambleLimit;
      std::size_t at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        // The delimiter can still begin in the last delimiter_.size() - 1 bytes, no earlier.
        if (pending_.size() + 1 > kLatest + delimiter_.size()) return fail();
        return false;
      }
      if (at > kLatest) return fail();
      pending_.erase(0, at + delimiter_.size());
      state_ = State::kAfterDelimiter;
      return true;
    }
    case State::kAfterDelimiter: {
      if (pending_.size() < 2) return false;
      if (pending_.compare(0, 2, "--") == 0) {
        state_ = State::kDone;
        pending_.clear();
        return false;
      }
      // Transport padding (spaces) may follow a boundary before its line break.
      std::size_t i = 0;
      while (i < pending_.size() && (pending_[i] == ' ' || pending_[i] == '\t')) ++i;
      if (i > kPaddingLimit) return fail();
      if (i + 2 > pending_.size()) return false;
      if (pending_.compare(i, 2, "\r\n") != 0) return fail();
      pending_.erase(0, i + 2);
      state_ = State::kHeaders;
      return true;
    }
    case State::kHeaders: {
      std::size_t end = pending_.find("\r\n\r\n");
      if (end == std::string::npos) {
        // The blank line can still begin in the last three bytes, no earlier.
        if (pending_.size() > kPartHeadLimit + 3) return fail();
        return false;
      }
      if (end > kPartHeadLimit) return fail();
      if (!start_part(std::string_view(pending_).substr(0, end))) return fail();
      pending_.erase(0, end + 4);
      state_ = State::kContent;
      return true;
    }
    case State::kContent: {
      std::size_t at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        // Everything but a tail that could begin the delimiter is content.
        if (pending_.size() < delimiter_.size()) return false;
        const std::size_t safe = pending_.size() - (delimiter_.size() - 1);
        if (!on_data_(std::string_view(pending_).substr(0, safe))) return fail();
        pending_.erase(0, safe);
        return false;
      }
      if (at > 0 && !on_data_(std::string_view(pending_).substr(0, at))) return fail();
      pending_.erase(0, at + delimiter_.size());
      state_ = State::kAfterDelimiter;
      return true;
    }
    case State::kDone:
    case State::kFailed:
      return false;
  }
  return false;
}

bool MultipartReader::start_part(std::string_view block) {
  PartHead head;
  bool disposition = false;
  std::size_t i = 0;
  while (i <= block.size()) {
    std::size_t eol = block.find("\r\n", i);
    if (eol == std::string_view::npos) eol = block.size();
    std::string_view line = block.substr(i, eol - i);
    i = eol + 2;
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (iequal(name, "Content-Disposition")) {
      std::size_t semi = value.find(';');
      if (!iequal(trim(value.substr(0, semi)), "form-data") || semi == std::string_view::npos) return false;
      auto field = parameter(value.substr(semi), "name");
      if (!field) return false;
      head.name = *field;
      head.filename = parameter(value.substr(semi), "filename").value_or("");
      disposition = true;
    } else if (iequal(name, "Content-Type")) {
      head.content_type = std::string(value);
    }
  }
  return disposition && on_part_(head);
}

}  // namespace kivo::server::http
