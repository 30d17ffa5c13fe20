/*
 * Signs quotation revisions with an Ed25519 key kept in a PEM file and checks such signatures
 * later. Both directions go through CanonicalEvidence: Signer signs the SHA-256 of that text, and
 * checking recomputes it, compares it with the stored digest and only then tests the signature.
 * TrustedKeys decides which public key may vouch for a revision, from the signing key's file and a
 * list beside it, which it reads again when their stamps change. Its key snapshot and its memory
 * of passed checks sit in one mutex-guarded Kept.
 */
#include "server/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/time.h"

namespace kivo::server {

namespace {

// Part of the signed text: with another header, digests stored earlier no longer match.
constexpr std::string_view kCanonicalHeader = "kivo-revision-evidence/1\n";

// Builds the text as name=length:value lines. The length in bytes comes first, so a value holding
// a newline or an equals sign cannot pass for another field. number("revision", 12) adds
// "revision=2:12".
struct Canonical {
  std::string out{kCanonicalHeader};
  void field(std::string_view name, std::string_view value) {
    out += name;
    out += '=';
    out += std::to_string(value.size());
    out += ':';
    out += value;
    out += '\n';
  }
  void number(std::string_view name, std::int64_t value) { field(name, std::to_string(value)); }
};

// Reads errno, so it must be called before any other system call can overwrite it.
std::string osError(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Result<std::string> readKeyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(osError("read signing key", path));
  if (!S_ISREG(st.st_mode)) return fail("read signing key " + path + ": not a regular file");
  // The key signs every issued quotation: a copy readable by others could forge any of them.
  if ((st.st_mode & 077) != 0)
    return fail("signing key " + path + " may be read by other users; restrict it to its owner (chmod 600)");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(osError("read signing key", path));
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Writes a new key next to path and links it into place, so a reader never sees half a key and a
// key made by a concurrent start is kept rather than replaced.
Result<void> createKeyFile(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return fail("create signing key folder " + parent.string() + ": " + ec.message());
    // Narrows only the innermost folder, and only when it was created here; a folder that already
    // existed keeps its permissions.
    fs::permissions(parent, fs::perms::owner_all, ec);
    if (ec) return fail("create signing key folder " + parent.string() + ": " + ec.message());
  }

  PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return fail("generate signing key: key generation failed");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("generate signing key: encoding failed");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  const std::string pem(data, static_cast<std::size_t>(len));

  // In the same folder as path, because a hard link cannot cross file systems.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  // Mode 0600 from the moment of creation meets the permission check in readKeyFile. O_EXCL makes
  // the call fail if a file of this name is already there, instead of writing into it.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(osError("create signing key", tmp));
  bool ok = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && ::fsync(fd) == 0;
  // The close comes first in the expression so that the descriptor is released even when the write
  // failed; a failing close also counts as a failed write.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    // The message is built before unlink, which may change errno.
    const std::string err = osError("write signing key", tmp);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // Unlike a rename, link fails with EEXIST when path is already there. That counts as success
  // below: the caller then loads the key that won.
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int linkErrno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && linkErrno != EEXIST) {
    errno = linkErrno;
    return fail(osError("create signing key", path));
  }
  return {};
}

}  // namespace

struct Signer::Key {
  PKeyPtr pkey{nullptr, EVP_PKEY_free};
};

// Sign and matchingDigest both hash this text, so it must stay identical for a revision already
// signed. Renaming, reordering or adding a field changes the digest and turns earlier revisions
// into mismatches.
std::string CanonicalEvidence(const store::RevisionEvidence& e) {
  Canonical c;
  c.field("quoteNumber", e.QuoteNumber);
  c.number("revision", e.RevisionNumber);
  c.field("shortId", e.ShortID);
  c.field("createdAt", timefmt::rfc3339(e.CreatedAt));
  c.field("issuerName", e.IssuerName);
  c.field("recipientCompany", e.RecipientCompany);
  c.field("recipientName", e.RecipientName);
  c.field("recipientAddress", e.RecipientAddress);
  c.field("subject", e.Subject);
  c.field("note", e.Note);
  c.field("incoterm", e.Incoterm);
  c.field("currency", e.Currency);
  c.number("validityDays", e.ValidityDays);
  c.number("paymentTermDays", e.PaymentTermDays);
  c.number("leadTimeYears", e.LeadTimeYears);
  c.number("leadTimeMonths", e.LeadTimeMonths);
  c.number("leadTimeWeeks", e.LeadTimeWeeks);
  c.number("leadTimeDays", e.LeadTimeDays);
  c.number("discountPercent", e.DiscountPercent);
  c.number("subtotal", e.Subtotal);
  c.number("discountAmount", e.DiscountAmount);
  c.number("ppnAmount", e.PpnAmount);
  c.number("grandTotal", e.GrandTotal);
  // Each list is preceded by its count, here and for subs and details below, so the text fixes
  // which item a sub belongs to and where each list ends.
  c.number("items", static_cast<std::int64_t>(e.Items.size()));
  for (const store::EvidenceItem& item : e.Items) {
    c.field("item.description", item.Description);
    c.field("item.uom", item.UoM);
    c.number("item.qty", item.Qty);
    c.number("item.unitPrice", item.UnitPrice);
    c.number("item.total", item.Total);
    c.number("item.discountPercent", item.DiscountPercent);
    c.number("item.subs", static_cast<std::int64_t>(item.Subs.size()));
    for (const store::EvidenceSub& sub : item.Subs) {
      c.field("sub.description", sub.Description);
      c.field("sub.uom", sub.UoM);
      c.number("sub.qty", sub.Qty);
      c.number("sub.unitPrice", sub.UnitPrice);
      c.number("sub.total", sub.Total);
      c.number("sub.discountPercent", sub.DiscountPercent);
      c.number("sub.details", static_cast<std::int64_t>(sub.Details.size()));
      for (const std::string& detail : sub.Details) c.field("detail", detail);
    }
  }
  return std::move(c.out);
}

// The first 16 hex digits stand for the first 8 bytes of the hash, giving an ID of 24 characters
// with the prefix. It is computed from the 32 raw bytes, not from their base64.
std::string KeyIDForPublicKey(std::string_view rawPublicKey) {
  return "ed25519-" + crypto::sha256_hex(rawPublicKey).substr(0, 16);
}

Result<Signer> Signer::LoadOrCreate(const std::string& path) {
  if (path.empty()) return fail("signing key path is required");
  struct stat st {};
  // lstat does not follow links, so a symlink whose target is missing counts as present: no key is
  // created, and Load reports the error.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(osError("read signing key", path));
    TRY(createKeyFile(path));
  }
  return Load(path);
}

// Reads the key file and derives the public key and key ID from the private key, so the three
// cannot disagree.
Result<Signer> Signer::Load(const std::string& path) {
  const std::string pem = TRY(readKeyFile(path));

  // The BIO reads straight from pem's memory without copying it, so pem has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  auto key = std::make_shared<Key>();
  if (bio) key->pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key->pkey || EVP_PKEY_get_base_id(key->pkey.get()) != EVP_PKEY_ED25519)
    return fail("read signing key " + path + ": not an Ed25519 private key in PEM form");

  unsigned char raw[32];
  std::size_t rawLen = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key->pkey.get(), raw, &rawLen) != 1 || rawLen != sizeof raw)
    return fail("read signing key " + path + ": public key unavailable");
  const std::string rawPublic(reinterpret_cast<const char*>(raw), rawLen);

  Signer s;
  s.key_ = std::move(key);
  s.key_id_ = KeyIDForPublicKey(rawPublic);
  s.public_key_ = base64::encode(rawPublic);
  return s;
}

Result<RevisionSignature> Signer::Sign(const store::RevisionEvidence& evidence) const {
  if (!key_) return fail("sign revision: no signing key");
  // The message signed is the 32-byte digest, not the canonical text; signatureChecks has to pass
  // the same bytes. Ed25519 takes no separate digest algorithm, hence the null arguments below.
  const auto digest = crypto::sha256(CanonicalEvidence(evidence));
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t sigLen = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sigLen, digest.data(), digest.size()) != 1)
    return fail("sign revision: signing failed");
  const std::string_view digestBytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  return RevisionSignature{base64::encode(std::string_view(reinterpret_cast<const char*>(sig), sigLen)), key_id_,
                           crypto::hex(digestBytes)};
}

namespace {

// The evidence's stored digest is the digest of its canonical form; the raw digest when it is.
std::optional<std::array<std::uint8_t, 32>> matchingDigest(const store::RevisionEvidence& evidence) {
  // An empty signature marks a revision that was never signed, which fails before anything is
  // hashed.
  if (evidence.Signature.empty()) return std::nullopt;
  const auto digest = crypto::sha256(CanonicalEvidence(evidence));
  const std::string_view digestBytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  if (crypto::hex(digestBytes) != evidence.CanonicalSHA256) return std::nullopt;
  return digest;
}

bool signatureChecks(const std::array<std::uint8_t, 32>& digest, std::string_view signature,
                     std::string_view publicKey) {
  auto rawPublic = base64::decode(publicKey);
  auto sig = base64::decode(signature);
  // The lengths are settled first because the key constructor below is told to read exactly 32
  // bytes.
  if (!rawPublic || rawPublic->size() != 32 || !sig || sig->size() != 64) return false;
  PKeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(rawPublic->data()), 32),
               EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL can return 0 or a negative value on failure, so only 1 counts as a match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          digest.data(), digest.size()) == 1;
}

}  // namespace

// Checks against the one key given, without asking whether that key is trusted or retired;
// TrustedKeys::Checks adds that.
bool EvidenceChecks(const store::RevisionEvidence& evidence, std::string_view publicKey) {
  const auto digest = matchingDigest(evidence);
  return digest && signatureChecks(*digest, evidence.Signature, publicKey);
}

std::string TrustedKeysPath(const std::string& signingKeyPath) { return signingKeyPath + ".trusted"; }

// Each line holds either a key alone or a key, the word retired and an instant. One malformed line
// fails the whole list.
Result<std::vector<TrustedKey>> ParseTrustedKeys(std::string_view text) {
  std::vector<TrustedKey> out;
  int number = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // Blank and comment lines are counted too, so the number in an error matches the line in the
    // file.
    ++number;
    std::vector<std::string_view> words;
    for (std::string_view w = line; !w.empty();) {
      const auto start = w.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      w.remove_prefix(start);
      // A carriage return separates words like a blank, so files with CRLF line ends parse the
      // same. With no separator left, end is npos and substr takes the rest as the last word.
      const auto end = w.find_first_of(" \t\r");
      words.push_back(w.substr(0, end));
      w = end == std::string_view::npos ? std::string_view{} : w.substr(end);
    }
    // A # opens a comment only at the start of a line. After a key it is read as a second word and
    // makes the line an error.
    if (words.empty() || words[0].starts_with('#')) continue;
    const std::string where = "trusted keys line " + std::to_string(number) + ": ";
    auto raw = base64::decode(words[0]);
    if (!raw || raw->size() != 32) return fail(where + "want the base64 of a 32-byte Ed25519 public key");
    TrustedKey key{KeyIDForPublicKey(*raw), std::string(words[0]), std::nullopt};
    if (words.size() == 3 && words[1] == "retired") {
      auto at = timefmt::parse_rfc3339(words[2]);
      if (!at) return fail(where + "want \"retired\" and an RFC 3339 instant after the key");
      key.retired_at = *at;
    } else if (words.size() != 1) {
      return fail(where + "want \"retired\" and an RFC 3339 instant after the key");
    }
    out.push_back(std::move(key));
  }
  return out;
}

// The strict reading: any error in either file is returned. A missing file is no error, so a list
// can serve without a signing key and the other way round.
Result<std::vector<TrustedKey>> TrustedKeys::Load() const {
  std::vector<TrustedKey> keys;
  if (path_.empty()) return keys;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    Signer own = TRY(Signer::Load(path_));
    // The service's own key has no retirement instant and so is accepted for revisions of any
    // date.
    keys.push_back({own.KeyID(), own.PublicKey(), std::nullopt});
  } else if (errno != ENOENT) {
    return fail(osError("read signing key", path_));
  }
  const std::string list = TrustedKeysPath(path_);
  if (::stat(list.c_str(), &st) != 0) {
    if (errno == ENOENT) return keys;
    return fail(osError("read trusted keys", list));
  }
  std::ifstream in(list, std::ios::binary);
  if (!in) return fail(osError("read trusted keys", list));
  std::ostringstream buf;
  buf << in.rdbuf();
  auto listed = ParseTrustedKeys(buf.str());
  if (!listed) return fail(wrap(list, listed.error()));
  for (TrustedKey& k : *listed) keys.push_back(std::move(k));
  return keys;
}

namespace {

// What stat says of one key file: enough that any write, replacement, rename over it, chmod or
// removal changes it.
struct FileStamp {
  // A missing file has the default stamp, so absence compares equal to absence and can be kept
  // like any other state.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  mode_t mode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::int64_t nanos(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Nothing when the file can be neither seen nor told missing: such a state is never kept.
std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
    return std::nullopt;
  }
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mode, nanos(st.st_mtim), nanos(st.st_ctim)};
}

// A file system stamps times at its own granularity (a clock tick, or whole seconds on some), so a
// second write within the same tick as the first could leave an equal stamp. What was read is kept
// only once both files are older than this, measured from before the read.
constexpr std::int64_t kSettleNs = 2'000'000'000;

std::int64_t wallNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return nanos(t);
}

}  // namespace

// Cached state behind the const methods Find and Checks. mu guards both snapshot and passed, and
// is not held while files are read.
struct TrustedKeys::Kept {
  struct Stamps {
    FileStamp key, list;
    bool operator==(const Stamps&) const = default;
  };
  struct Snapshot {
    Stamps stamps;
    std::vector<TrustedKey> keys;
  };
  static std::optional<Stamps> stamps(const std::string& path) {
    auto key = stampOf(path);
    auto list = stampOf(TrustedKeysPath(path));
    if (!key || !list) return std::nullopt;
    return Stamps{*key, *list};
  }
  // With a read at second 10, a file changed at second 8 or later is unsettled and one changed at
  // second 7 is settled. A time in the future is unsettled too; a missing file has no time to wait
  // for.
  static bool settled(const Stamps& s, std::int64_t readAt) {
    for (const FileStamp* f : {&s.key, &s.list})
      if (f->exists && std::max(f->mtime_ns, f->ctime_ns) >= readAt - kSettleNs) return false;
    return true;
  }

  std::mutex mu;
  std::shared_ptr<const Snapshot> snapshot;
  // Key, signature and digest of checks that passed; emptied when full, which only costs re-checks.
  std::unordered_set<std::string> passed;
  static constexpr std::size_t kPassedMax = 8192;
};

TrustedKeys::TrustedKeys(std::string signingKeyPath)
    : path_(std::move(signingKeyPath)), kept_(std::make_shared<Kept>()) {}

// The lenient counterpart of Load. If the signing key's own file is what cannot be loaded, the
// fallback fails as well and the result is empty, so no revision is trusted.
std::vector<TrustedKey> TrustedKeys::read() const {
  // A list broken while the service runs only adds nothing: the signing key itself still counts.
  std::vector<TrustedKey> keys;
  if (auto all = Load()) keys = std::move(*all);
  else if (auto own = Signer::Load(path_)) keys.push_back({own->KeyID(), own->PublicKey(), std::nullopt});
  return keys;
}

// Returns the public key for an ID if it may vouch for a revision of that time. Retirement is
// exclusive: a key retired at 10:00:00 still covers a revision made at 09:59:59 but not one made
// at 10:00:00.
std::optional<std::string> TrustedKeys::Find(std::string_view keyID, Time createdAt) const {
  const std::int64_t readAt = wallNanos();
  // Without stamps the files are read afresh for this call and the result is not kept.
  const auto before = Kept::stamps(path_);
  std::shared_ptr<const Kept::Snapshot> snap;
  if (before) {
    std::lock_guard lock(kept_->mu);
    // Copying the shared pointer keeps this snapshot alive after the lock is released, even if
    // another thread replaces it meanwhile.
    if (kept_->snapshot && kept_->snapshot->stamps == *before) snap = kept_->snapshot;
  }
  if (!snap) {
    auto fresh = std::make_shared<Kept::Snapshot>();
    fresh->keys = read();
    // Kept only when nothing moved while reading and no later write can hide behind equal stamps.
    if (before && Kept::settled(*before, readAt) && Kept::stamps(path_) == before) {
      // Filled in before publishing, since other threads may read the snapshot as soon as it is
      // stored.
      fresh->stamps = *before;
      std::lock_guard lock(kept_->mu);
      kept_->snapshot = fresh;
    }
    snap = std::move(fresh);
  }
  // The same key may be listed more than once; any entry that trusts the revision is enough.
  for (const TrustedKey& k : snap->keys)
    if (k.key_id == keyID && (!k.retired_at || createdAt < *k.retired_at)) return k.public_key;
  return std::nullopt;
}

// Key trust and the digest are worked out on every call; only the signature test is remembered. A
// retired key or altered evidence is therefore refused even after an earlier pass.
bool TrustedKeys::Checks(const store::RevisionEvidence& evidence) const {
  const auto publicKey = Find(evidence.SigKeyID, evidence.CreatedAt);
  if (!publicKey) return false;
  const auto digest = matchingDigest(evidence);
  if (!digest) return false;
  // The stored digest has just been matched to the evidence, so this entry stands for the
  // evidence's content as well as for the key and signature.
  std::string seen = *publicKey;
  seen += ' ';
  seen += evidence.Signature;
  seen += ' ';
  seen += evidence.CanonicalSHA256;
  {
    std::lock_guard lock(kept_->mu);
    if (kept_->passed.contains(seen)) return true;
  }
  // Runs outside the lock, so two threads may test the same signature at once; the set then simply
  // holds one entry. Failures are not remembered.
  if (!signatureChecks(*digest, evidence.Signature, *publicKey)) return false;
  std::lock_guard lock(kept_->mu);
  if (kept_->passed.size() >= Kept::kPassedMax) kept_->passed.clear();
  kept_->passed.insert(std::move(seen));
  return true;
}

}  // namespace kivo::server
