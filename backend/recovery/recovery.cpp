/*
 * Keeps one recovery snapshot per service and user as a JSON file, with save, load and clear
 * operations. All three find the file through path, which needs a positive user ID and a
 * configured service address. A save writes and syncs a temporary file and renames it over the old
 * one; a load returns only text that fits the limit and parses as JSON. A missing file is a normal
 * state: load gives an empty string and clear succeeds.
 */
#include "backend/recovery/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "backend/session/service_client.h"
#include "base/crypto.h"
#include "base/record.h"
#include "base/text.h"

namespace kivo::backend {
namespace {

// Lowers the first letter so the text reads well after a prefix: "Permission denied" becomes
// "permission denied". Text that starts with two capitals is left alone.
Error errnoError(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return Error(text);
}

std::unexpected<Error> failErrno(const std::string& what, int err) { return fail(wrap(what, errnoError(err))); }

// "a/b.json" gives "a", "/x" gives "/" and a bare "x" gives ".". The parent of "/" or "." is
// itself, which is what ends the recursion in makePrivateDirs.
std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".") : path.substr(0, slash);
}

// Like mkdir -p, but every folder it creates is the owner's alone.
Result<void> makePrivateDirs(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(Error("not a directory"));
  }
  if (errno != ENOENT) return fail(errnoError(errno));
  std::string parent = parentOf(dir);
  if (parent != dir) TRY(makePrivateDirs(parent));
  // EEXIST is accepted because another process may create the folder between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errnoError(errno));
  return {};
}

// What is on disk now, up to one byte past the limit; nullopt when there is no file.
Result<std::optional<std::string>> readCapped(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(errnoError(errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return fail(errnoError(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // One chunk past the limit is enough to show that the file is too large, so a huge file is not
    // read to its end.
    if (out.size() > kRecoveryLimit) break;
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// write may take fewer bytes than asked, so what it took is cut from the front and the loop goes
// on until nothing is left.
Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// The hash keeps services apart and the ID keeps users apart; for user 7 the name is 16
// hexadecimal digits and "-7.json". Trailing slashes are dropped first, so one address written
// both ways gives the same file.
std::string recoveryFileName(std::string_view base_url, std::int64_t user_id) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  base_url = text::trim_unicode_space(base_url);
  return crypto::sha256_hex(base_url).substr(0, 16) + "-" + std::to_string(user_id) + ".json";
}

Result<std::string> RecoveryAPI::recoveryDir() const {
  if (!dir_.empty()) return dir_;
  // The per-user configuration folder as the XDG rules name it.
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] != '\0') {
    if (xdg[0] != '/') return fail(wrap("locate the config directory", Error("path in $XDG_CONFIG_HOME is relative")));
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    config = std::string(home) + "/.config";
  } else {
    return fail(wrap("locate the config directory", Error("neither $XDG_CONFIG_HOME nor $HOME are defined")));
  }
  return config + "/kivo/recovery";
}

Result<std::string> RecoveryAPI::path(std::int64_t user_id) const {
  if (user_id <= 0) return fail("recovery snapshot needs a signed-in user");
  auto client = TRY_WRAP("locate the recovery snapshot", api());
  std::string_view base = (client)->BaseURL();
  while (base.ends_with('/')) base.remove_suffix(1);
  if (text::trim_unicode_space(base).empty())
    return fail("locate the recovery snapshot: the API endpoint is not configured");
  std::string dir = TRY(recoveryDir());
  return dir + "/" + recoveryFileName(base, user_id);
}

Result<void> RecoveryAPI::SaveRecovery(std::int64_t user_id, std::string snapshot) const {
  if (text::trim_unicode_space(snapshot).empty()) return fail("recovery snapshot is empty");
  if (snapshot.size() > kRecoveryLimit)
    return fail("recovery snapshot is " + std::to_string(snapshot.size()) + " bytes; the limit is " +
                std::to_string(kRecoveryLimit));
  std::string file = TRY(path(user_id));
  // An unchanged snapshot is not written again.
  if (auto existing = readCapped(file); existing && *existing && **existing == snapshot) return {};

  std::string dir = parentOf(file);
  TRY_WRAP("create " + dir, makePrivateDirs(dir));
  // Made in the target's own folder, since rename cannot cross file systems.
  std::string temp = dir + "/.recovery-XXXXXX.tmp";
  // mkstemps writes the real name into temp; 4 is the length of ".tmp".
  int fd = ::mkstemps(temp.data(), 4);  // created 0600
  if (fd < 0) return failErrno("create a snapshot in " + dir, errno);
  // Each failure from here on goes through this, so no temporary file is left behind.
  auto abandon = [&](const std::string& what, const Error& cause) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(wrap(what, cause));
  };
  if (auto w = writeAll(fd, snapshot); !w) return abandon("write " + temp, w.error());
  // Synced before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk.
  if (::fsync(fd) != 0) return abandon("sync " + temp, errnoError(errno));
  int closed = ::close(fd);
  // Marks the descriptor as closed, so that abandon does not close it a second time.
  fd = -1;
  if (closed != 0) return abandon("close " + temp, errnoError(errno));
  if (::rename(temp.c_str(), file.c_str()) != 0) return abandon("replace " + file, errnoError(errno));
  // Best effort: make the rename itself durable.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> RecoveryAPI::LoadRecovery(std::int64_t user_id) const {
  std::string file = TRY(path(user_id));
  auto content = TRY_WRAP("read " + file, readCapped(file));
  if (!content) return std::string();
  std::string& text = *content;
  if (text.size() <= kRecoveryLimit && parse_json(text)) return std::move(text);
  // Too large or not JSON: it can never be offered back, so it goes.
  ::unlink(file.c_str());
  return std::string();
}

// Clearing a snapshot that is not there counts as success, so the call can be repeated.
Result<void> RecoveryAPI::ClearRecovery(std::int64_t user_id) const {
  std::string file = TRY(path(user_id));
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return failErrno("remove " + file, errno);
  return {};
}

void bindRecoveryAPI(bind::Dispatcher& d, RecoveryAPI& api) {
  bind::bind_method(d, "RecoveryAPI", "SaveRecovery", api, &RecoveryAPI::SaveRecovery, {"userId", "snapshot"});
  bind::bind_method(d, "RecoveryAPI", "LoadRecovery", api, &RecoveryAPI::LoadRecovery, {"userId"});
  bind::bind_method(d, "RecoveryAPI", "ClearRecovery", api, &RecoveryAPI::ClearRecovery, {"userId"});
}

}  // namespace kivo::backend
