/*
 * Builds the default PDF name, checks a chosen path and replaces the destination in a single step.
 * These are separate stages: PendingFile does not check its path, so a caller that needs the rules
 * of validateSavePath calls it first and passes on the absolute path it returns. A PendingFile
 * goes from Open to one Commit, and fd_ at zero or above means that a temporary file still has to
 * be committed or removed.
 */
#include "backend/document/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/text.h"

namespace kivo::backend {
namespace {

constexpr std::size_t kSubjectLimit = 60;  // characters

bool unsafeInFileName(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(text::next_code_point(s, i));
  return out;
}

std::string utf8(const std::vector<char32_t>& cps, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && i < cps.size(); ++i) text::append_utf8(out, cps[i]);
  return out;
}

// Trimming comes first, so outer tabs and line ends vanish and do not become "_". Inside the text
// they are control characters and do: "a \t b" gives "a _ b".
std::string cleanSubject(std::string_view subject) {
  // Unsafe characters become "_", then runs of white space become single blanks.
  std::string words;
  bool pendingBlank = false;
  for (char32_t c : codePoints(text::trim_unicode_space(subject))) {
    if (unsafeInFileName(c)) c = '_';
    if (text::is_unicode_space(c)) {
      // A blank is only noted here and written before the next visible character, so words never
      // starts or ends with one.
      pendingBlank = !words.empty();
      continue;
    }
    if (pendingBlank) words += ' ';
    pendingBlank = false;
    text::append_utf8(words, c);
  }
  std::vector<char32_t> cps = codePoints(words);
  if (cps.size() > kSubjectLimit) {
    std::size_t keep = kSubjectLimit;
    // Searches from index 59 down to 0. A blank at 59 keeps 59 characters; with no blank at all
    // the first 60 are kept.
    for (std::size_t i = kSubjectLimit; i-- > 0;)
      if (cps[i] == ' ') {
        keep = i;
        break;
      }
    words = std::string(text::trim_unicode_space(utf8(cps, keep)));
  }
  return words.empty() ? "Quotation" : words;
}

std::string extensionOf(std::string_view path) {
  std::size_t sep = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder: "/a.pdf/noext" has no extension.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return std::string(path.substr(dot));
}

}  // namespace

// The error number is a parameter so that callers can save errno before clean-up calls overwrite
// it.
Error OSError(std::string_view what, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(std::string(what) + " " + path + ": " + reason);
}

std::string BuildExportFilename(std::string_view quoteNumber, int revision, std::string_view subject) {
  std::string name = "Talvo_Quotation_" + std::string(quoteNumber);
  if (revision != 0) name += "_Rev." + std::to_string(revision);
  return name + "_" + cleanSubject(subject) + ".pdf";
}

Result<std::string> validateSavePath(std::string_view path) {
  if (text::trim_unicode_space(path).empty()) return fail("path is required");
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return fail(wrap("resolve absolute path", Error(ec.message())));
  // Works on the text alone, so "/a/./b/../q.pdf" becomes "/a/q.pdf" even when "/a/b" does not
  // exist.
  abs = abs.lexically_normal();
  std::string full = abs.string();
  if (text::to_lower(extensionOf(full)) != ".pdf") return fail("file must use .pdf extension");

  std::string parent = abs.parent_path().string();
  struct stat st {};
  if (stat(parent.c_str(), &st) != 0) return fail(wrap("invalid destination directory", OSError("stat", parent, errno)));
  if (!S_ISDIR(st.st_mode)) return fail("destination parent is not a directory");

  // Unlike stat above, lstat does not follow a link, so a link at the destination itself is
  // noticed while the parent folder may be one. ENOENT is the ordinary case of a new file.
  if (lstat(full.c_str(), &st) != 0) {
    if (errno == ENOENT) return full;
    return fail(wrap("check destination", OSError("lstat", full, errno)));
  }
  if (S_ISDIR(st.st_mode)) return fail("destination is a directory");
  if (S_ISLNK(st.st_mode)) return fail("destination cannot be a symlink");
  return full;
}

Result<PendingFile> PendingFile::Open(const std::string& path, unsigned mode) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkstemp replaces the six X characters in place, so temp then holds the real name.
  std::string temp = dir + "/." + target.filename().string() + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return fail(OSError("create temporary file for", path, errno));
  return PendingFile(path, std::move(temp), fd, mode);
}

PendingFile::PendingFile(std::string path, std::string temp, int fd, unsigned mode)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), mode_(mode) {}

// The source gives up its descriptor; otherwise its destructor would delete the temporary file the
// new object still needs.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_) {}

PendingFile::~PendingFile() { abandon(); }

void PendingFile::abandon() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(temp_.c_str());
}

Result<void> PendingFile::Commit(std::string_view bytes) {
  if (fd_ < 0) return fail("write " + path_ + ": the file is no longer pending");
  auto abandoned = [&](Error err) -> Result<void> {
    abandon();
    return fail(std::move(err));
  };
  // write may take only part of the bytes, so the loop continues from done, and a call interrupted
  // by a signal is repeated.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandoned(OSError("write", temp_, errno));
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file for its owner only; fchmod sets the requested mode regardless of the
  // umask.
  if (fchmod(fd_, mode_) != 0) return abandoned(OSError("chmod", temp_, errno));
  // Syncing before the rename keeps a crash from leaving the new name on incomplete contents.
  if (fsync(fd_) != 0) return abandoned(OSError("sync", temp_, errno));
  // From here abandon does nothing, so the descriptor is not closed twice and the failures below
  // must remove the temporary file themselves.
  int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) {
    int err = errno;
    unlink(temp_.c_str());
    return fail(OSError("close", temp_, err));
  }
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    unlink(temp_.c_str());
    return fail(OSError("rename", temp_, err));
  }
  // The new name itself survives a crash only once the folder is synced; the file is complete
  // either way, so a failure here is not one of the write.
  std::filesystem::path target(path_);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  PendingFile file = TRY(PendingFile::Open(path, mode));
  return file.Commit(bytes);
}

}  // namespace kivo::backend
