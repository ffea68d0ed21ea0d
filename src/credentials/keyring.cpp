#include <libsecret/secret.h>

#include <cstddef>
#include <memory>

#include "credentials/credentials.hpp"

namespace sayo::credentials {
namespace {

struct ErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct ValueDeleter {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// Lookups ignore the schema name, so an item stored by another tool under the same two
// attributes is the same item.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.sayo.desktop.ApiToken",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

std::string describe(const GError* error, std::string_view what) {
  std::string text = "keyring ";
  text += what;
  text += " failed: ";
  text += error && error->message ? error->message : "unknown error";
  return text;
}

// How many items carry the two attributes, whatever their schema; 0 when the search fails.
std::size_t matching_items() {
  GError* raw = nullptr;
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, "service", kService.data(),
                                             "account", kAccount.data(), nullptr);
  ErrorPtr error(raw);
  const std::size_t count = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  return error ? 0 : count;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> KeyringStore::load_token() {
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", kService.data(), "account",
                                                    kAccount.data(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(describe(error.get(), "read"));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
    return std::unexpected(std::string("keyring read failed: the stored token is not valid UTF-8"));
  return std::optional<std::string>(std::string(bytes, length));
}

std::expected<void, std::string> KeyringStore::save_token(std::string_view token) {
  const std::string password(token);
  auto store = [&]() -> std::expected<void, std::string> {
    GError* raw = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Sayo API token", password.c_str(), nullptr,
                               &raw, "service", kService.data(), "account", kAccount.data(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(describe(error.get(), "write"));
    return {};
  };
  if (auto stored = store(); !stored) return stored;
  // Storing replaces only an item of our own schema: an item with the same two attributes
  // written by another tool (or without a schema) would survive beside it, and a later
  // lookup could answer its stale token. Keep exactly one item.
  if (matching_items() > 1) {
    if (auto cleared = delete_token(); !cleared) return cleared;
    return store();
  }
  return {};
}

std::expected<void, std::string> KeyringStore::delete_token() {
  GError* raw = nullptr;
  // FALSE without an error means there was no item, which is fine.
  secret_password_clear_sync(schema(), nullptr, &raw, "service", kService.data(), "account", kAccount.data(),
                             nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(describe(error.get(), "delete"));
  return {};
}

}  // namespace sayo::credentials
