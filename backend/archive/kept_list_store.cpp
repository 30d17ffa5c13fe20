/*
 * Keeps one account's archive list in a single file and gives it back only if it is intact and
 * meant for the asker. A save packs the rows and builds the head first, then, under the lock,
 * checks who is signed in, writes a temporary file and renames it over the old one. A load parses
 * the head, compares version, owner and checksum, and only then inflates the rows; a file that
 * fails is deleted. Loads, saves and deletions on one store share its mutex.
 */
#include "backend/archive/kept_list_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/crypto.h"
#include "base/text.h"

namespace kivo::backend {
namespace {

// The file: a head of text lines, then the rows deflated (zlib). The last line of the head checks
// the lines before it and the deflated rows, so a file cut short or changed on disk is never shown.
constexpr std::string_view kMagic = "kivo archive list\n";
// Change this with the head's layout or the packing: parseHead turns away a file with another
// format line, and load then deletes it.
constexpr std::string_view kFormat = "format 1\n";

// Far above any archive's list; a head that names more is not believed.
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 32;

// The error number is passed in so that a caller can save it before a close or unlink overwrites
// errno.
Error errnoError(std::string_view what, int err) { return Error(std::string(what) + ": " + std::strerror(err)); }

// Whose list it is, without writing their address into the file.
std::string ownerKey(const Account& a) {
  std::string_view service = text::trim_unicode_space(a.service);
  while (service.ends_with('/')) service.remove_suffix(1);
  // The newlines keep the three parts from running into each other.
  return crypto::sha256_hex(std::string(service) + "\n" + std::to_string(a.id) + "\n" +
                            text::to_lower(text::trim_unicode_space(a.email)));
}

// Like mkdir -p, every folder it makes the owner's alone.
Result<void> makePrivateDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(dir + " is not a directory");
  }
  // Only a missing folder is worth making; another failure, such as a parent that may not be
  // searched, is reported.
  if (errno != ENOENT) return fail(errnoError("stat " + dir, errno));
  const std::size_t slash = dir.find_last_of('/');
  // Parents come first. The recursion ends at a folder that exists, at the root, or at a relative
  // name without a slash.
  if (slash != std::string::npos && slash > 0) TRY(makePrivateDirs(dir.substr(0, slash)));
  // EEXIST is accepted because another process may make the folder between the stat and here.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errnoError("create " + dir, errno));
  return {};
}

Result<std::string> deflateRows(std::string_view rows) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return fail("deflate: cannot start");
  std::string out;
  char chunk[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // zlib counts in 32 bits; the rows go in in pieces it can count.
    if (z.avail_in == 0 && !rows.empty()) {
      const std::size_t n = std::min<std::size_t>(rows.size(), 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
      z.avail_in = static_cast<uInt>(n);
      rows.remove_prefix(n);
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    // rows is already empty when its last piece is handed over, so that piece gets Z_FINISH: 1.5
    // GiB goes in as 1 GiB with Z_NO_FLUSH, then the rest with Z_FINISH. Empty rows finish at
    // once.
    rc = deflate(&z, rows.empty() ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible this time; the next pass brings a fresh
    // chunk.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      return fail("deflate: " + std::to_string(rc));
    }
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

// Exactly `plain` bytes out of `packed`, or nullopt.
std::optional<std::string> inflateRows(std::string_view packed, std::uint64_t plain) {
  // Checked before anything is allocated: zlib's input count must hold the packed size, and plain
  // sets the size of the buffer.
  if (packed.size() >= (1u << 31) || plain > kMaxBytes) return std::nullopt;
  std::string out(plain, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::uint64_t done = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    const std::uint64_t room = std::min<std::uint64_t>(plain - done, 1u << 30);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_FINISH);
    done += room - z.avail_out;
    if (rc == Z_BUF_ERROR && done < plain && z.avail_in > 0) rc = Z_OK;  // more room to give
  }
  // The stream must end by itself, fill the buffer exactly and leave no input over. One that holds
  // more than plain bytes runs out of room before its end and is refused.
  const bool whole = rc == Z_STREAM_END && done == plain && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// The whole file; nullopt when there is none.
Result<std::optional<std::string>> readFile(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link at this path an error instead of reading what it points to.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(errnoError("open " + path, errno));
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(errnoError("read " + path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Bounds the memory an oversized file can take.
    if (out.size() > kMaxBytes) break;
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// One line of the head after `at`, starting with `key` and a space; its value, `at` moved past it.
std::optional<std::string_view> field(std::string_view file, std::size_t& at, std::string_view key) {
  const std::size_t end = file.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = file.substr(at, end - at);
  // The key must be the whole first word: "rows 12 5" gives "12 5" for "rows", while "rowsx 1" is
  // refused and `at` stays put.
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return std::nullopt;
  at = end + 1;
  return line.substr(key.size() + 1);
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  // The digits must fill the whole text: an empty value, "12x", a sign or a number too large for
  // 64 bits gives nullopt.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The views point into the file's bytes, so a Head must not outlive the string it was parsed from.
struct Head {
  std::string_view program;
  std::string_view owner;
  std::string_view validator;
  std::uint64_t plain = 0;
  std::string_view packed;
  std::string_view check;
  std::string_view checked;  // what `check` covers: the lines above it and the rows
};

// Checks the layout and lengths only. Comparing `check`, the owner and the version is left to the
// caller.
std::optional<Head> parseHead(std::string_view file) {
  if (!file.starts_with(kMagic) || !file.substr(kMagic.size()).starts_with(kFormat)) return std::nullopt;
  std::size_t at = kMagic.size() + kFormat.size();
  Head h;
  // These calls follow the order of the lines save writes, each moving `at` to the next one.
  auto program = field(file, at, "program");
  auto owner = field(file, at, "owner");
  auto tag = field(file, at, "tag");
  auto rows = field(file, at, "rows");
  if (!program || !owner || !tag || !rows) return std::nullopt;
  // Taken before the check line is read, since that line cannot cover itself.
  const std::size_t lines_end = at;
  auto check = field(file, at, "check");
  const std::size_t space = rows->find(' ');
  if (!check || space == std::string_view::npos) return std::nullopt;
  auto plain = number(rows->substr(0, space));
  auto packed = number(rows->substr(space + 1));
  // `at` now stands at the first packed byte. With "rows 5000 400" exactly 400 bytes must follow,
  // so a file cut short or added to is refused.
  if (!plain || !packed || *packed != file.size() - at) return std::nullopt;
  h.program = *program;
  h.owner = *owner;
  h.validator = *tag;
  h.plain = *plain;
  h.packed = file.substr(at);
  h.check = *check;
  h.checked = file.substr(0, lines_end);
  return h;
}

std::string checksum(std::string_view lines, std::string_view packed) {
  // One pass over both, without joining them: sha256 of the lines' digest and the rows'.
  return crypto::sha256_hex(crypto::sha256_hex(lines) + crypto::sha256_hex(packed));
}

Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes; the loop goes on with the rest.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError("write", errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// path_ is built from dir_, as dir has been moved from; this relies on dir_ being declared first.
KeptListStore::KeptListStore(std::string dir, std::string program_version)
    : dir_(std::move(dir)), path_(dir_ + "/list"), version_(std::move(program_version)) {}

Result<std::string> KeptListStore::defaultDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // An empty or relative value is passed over, and $HOME is tried next.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/kivo/archive";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/kivo/archive";
  return fail("locate the cache directory: neither $XDG_CACHE_HOME nor $HOME is an absolute path");
}

std::optional<KeptListStore::Kept> KeptListStore::load(const Account& owner) const {
  std::lock_guard lock(mu_);
  auto file = readFile(path_);
  // A file that could not be read is left in place; only one that was read and found unusable is
  // deleted.
  if (!file || !*file) return std::nullopt;
  const std::string_view bytes = **file;
  std::optional<std::string> rows;
  std::optional<Head> head = parseHead(bytes);
  // The order matters: the checksum is compared before inflating, so damaged rows are never
  // unpacked, and the brackets are looked at only once rows is set.
  const bool usable = head && head->program == version_ && head->owner == ownerKey(owner) &&
                      head->check == checksum(head->checked, head->packed) &&
                      (rows = inflateRows(head->packed, head->plain)) && rows->starts_with('[') &&
                      rows->ends_with(']');
  if (!usable) {
    ::unlink(path_.c_str());
    return std::nullopt;
  }
  // The validator is copied because the head's view of it ends with the file's bytes.
  return Kept{std::string(head->validator), std::move(*rows)};
}

Result<void> KeptListStore::save(const Account& owner, std::string_view validator, std::string_view rows) const {
  // The validator has a line of its own in the head; a line break in it could pass for further
  // lines such as "owner x".
  if (validator.empty() || validator.find_first_of("\r\n") != std::string_view::npos)
    return fail("keep the archive list: its validator cannot be written");
  // Packed before the lock is taken, so other calls need not wait for it.
  const std::string packed = TRY_WRAP("keep the archive list", deflateRows(rows));
  std::string head = std::string(kMagic) + std::string(kFormat) + "program " + version_ + "\nowner " +
                     ownerKey(owner) + "\ntag " + std::string(validator) + "\nrows " + std::to_string(rows.size()) +
                     " " + std::to_string(packed.size()) + "\n";
  // The checksum is taken while head still ends at the rows line, the same span parseHead gives as
  // `checked`.
  head += "check " + checksum(head, packed) + "\n";

  std::lock_guard lock(mu_);
  // Asked under the lock: a drop called after this check waits for the save, then deletes what it
  // wrote. Keeping nothing here counts as success.
  if (SignedInAccount() != owner) return {};  // signed out, or someone else signed in, meanwhile
  TRY_WRAP("keep the archive list", makePrivateDirs(dir_));
  // A folder made before, by hand or by an older build, is made private too.
  if (::chmod(dir_.c_str(), 0700) != 0) return fail(wrap("keep the archive list", errnoError("chmod " + dir_, errno)));
  // Made in the same folder as the list, so the rename stays within one file system and replaces
  // the old list in one step.
  std::string temp = dir_ + "/.list-XXXXXX";
  const int fd = ::mkstemp(temp.data());  // 0600
  if (fd < 0) return fail(wrap("keep the archive list", errnoError("create a file in " + dir_, errno)));
  // The caller builds the error before this runs, so close and unlink cannot change its errno.
  auto abandon = [&](Error err) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(wrap("keep the archive list", err));
  };
  if (auto w = writeAll(fd, head); !w) return abandon(w.error());
  if (auto w = writeAll(fd, packed); !w) return abandon(w.error());
  // Synced before the rename, or a crash could leave the list's name on contents that never
  // reached the disk.
  if (::fsync(fd) != 0) return abandon(errnoError("sync " + temp, errno));
  // abandon is not used from here on, as it would close fd a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(wrap("keep the archive list", errnoError("close " + temp, err)));
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(wrap("keep the archive list", errnoError("rename " + temp, err)));
  }
  // The new name survives a crash only once the folder is synced; the file is whole either way.
  if (const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<void> KeptListStore::drop() const {
  std::lock_guard lock(mu_);
  // A list already gone counts as deleted, so dropping twice is no error.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(errnoError("remove " + path_, errno));
  return {};
}

Result<void> KeptListStore::dropUnlessFor(const Account& owner) const {
  std::lock_guard lock(mu_);
  auto file = TRY(readFile(path_));
  if (!file) return {};
  const std::optional<Head> head = parseHead(*file);
  // The owner line alone decides: this owner's list stays even if its rows are damaged or another
  // version kept it, which load finds out. A head that cannot be parsed names no owner, so its
  // file goes.
  if (head && head->owner == ownerKey(owner)) return {};
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(errnoError("remove " + path_, errno));
  return {};
}

}  // namespace kivo::backend
