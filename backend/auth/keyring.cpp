/*
 * Saves, loads and deletes one secret through a replaceable set of three operations, which by
 * default call libsecret's blocking functions. The session functions go through credentialStore()
 * on each call, so operations put in place there take effect at once. Errors from libsecret pass
 * through SecretServiceError, which tells an unreachable store from one that answered. Load and
 * delete then accept an unreachable store, like a missing entry, as success, while save passes
 * that error on.
 */
#include "backend/auth/keyring.h"

#include <libsecret/secret.h>

namespace kivo::auth {
namespace {

// Attribute names shared with other tools that keep generic secrets in the Secret Service.
const SecretSchema* schema() {
  // With this flag a lookup compares the attributes alone, so an item stored under another schema
  // name is still found. The entry with the null name ends the attribute list.
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

// Takes ownership of e: its message is copied into the result before the error is freed, so the
// caller must not use e afterwards.
Error takeError(GError* e) {
  Error out = SecretServiceError(e->domain, e->code, e->message ? e->message : "credential store failure");
  g_error_free(e);
  return out;
}

Result<void> secretSet(std::string_view service, std::string_view user, std::string_view secret) {
  std::string s(service), u(user);
  std::string label = "Password for '" + u + "' on '" + s + "'";
  // The length goes along with the bytes, so a secret may hold zero bytes. This reference is
  // released below whether or not storing succeeded.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                    "service", s.c_str(), "username", u.c_str(), nullptr);
  secret_value_unref(value);
  if (error) return fail(takeError(error));
  return {};
}

Result<std::string> secretGet(std::string_view service, std::string_view user) {
  std::string s(service), u(user);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "username", u.c_str(), nullptr);
  // The error has to be looked at first: a null value without one means that no entry matched.
  if (error) return fail(takeError(error));
  if (!value) return fail(ErrNotFound);
  gsize len = 0;
  // bytes points into memory owned by value, so the text is copied out before the unref.
  const gchar* bytes = secret_value_get(value, &len);
  std::string out(bytes, len);
  secret_value_unref(value);
  return out;
}

Result<void> secretRemove(std::string_view service, std::string_view user) {
  std::string s(service), u(user);
  GError* error = nullptr;
  gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "username", u.c_str(), nullptr);
  if (error) return fail(takeError(error));
  if (!removed) return fail(ErrNotFound);
  return {};
}

bool nothingStored(const Error& e) { return is(e, ErrNotFound) || is(e, ErrKeyringUnavailable); }

}  // namespace

// A store that cannot be reached at all (no session bus, nobody owning the Secret Service name) is
// told apart from one that answered. A dismissed unlock prompt, a time-out or a refusal is not
// "nothing stored": a delete that did not happen must not be reported as done.
Error SecretServiceError(std::uint32_t domain, int code, std::string_view message) {
  // Only the codes that speak for a live store set this. G_DBUS_ERROR_SERVICE_UNKNOWN leaves it
  // false, and so does every G_SPAWN_ERROR.
  bool answered = false;
  if (domain == G_DBUS_ERROR) {
    answered = code == G_DBUS_ERROR_ACCESS_DENIED || code == G_DBUS_ERROR_NO_REPLY || code == G_DBUS_ERROR_TIMEOUT ||
               code == G_DBUS_ERROR_TIMED_OUT;
  } else if (domain == G_IO_ERROR) {
    answered = code == G_IO_ERROR_CANCELLED || code == G_IO_ERROR_TIMED_OUT;
  } else if (domain != G_SPAWN_ERROR) {
    answered = true;  // the Secret Service's own errors and anything else
  }
  if (answered) return Error(std::string(message));
  return wrap_detail(ErrKeyringUnavailable, message);
}

CredentialStore SecretServiceStore() { return {secretSet, secretGet, secretRemove}; }

CredentialStore& credentialStore() {
  static CredentialStore store = SecretServiceStore();
  return store;
}

Result<void> SaveSessionToken(std::string_view token) {
  // Tested before the store is called, so a refused token leaves the earlier entry as it was.
  // Exactly 2560 bytes still pass.
  if (token.size() > kMaxSecretBytes) return fail(wrap("save session token", ErrSetDataTooBig));
  TRY_WRAP("save session token", credentialStore().set(kKeyringService, kKeyringUser, token));
  return {};
}

Result<std::string> LoadSessionToken() {
  auto r = credentialStore().get(kKeyringService, kKeyringUser);
  if (r) return std::move(*r);
  if (nothingStored(r.error())) return std::string();
  return fail(wrap("load session token", r.error()));
}

Result<void> DeleteSessionToken() {
  auto r = credentialStore().remove(kKeyringService, kKeyringUser);
  if (r || nothingStored(r.error())) return {};
  return fail(wrap("delete session token", r.error()));
}

}  // namespace kivo::auth
