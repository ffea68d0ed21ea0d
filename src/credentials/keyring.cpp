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

struct ListDeleter {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ListPtr = std::unique_ptr<GList, ListDeleter>;

bool holds(SecretItem* item, std::string_view token) {
  ValuePtr value(secret_item_get_secret(item));  // loaded by the search
  if (!value) return false;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string_view(bytes, length) == token;
}

bool of_our_schema(SecretItem* item) {
  std::unique_ptr<gchar, decltype(&g_free)> name(secret_item_get_schema_name(item), g_free);
  return name && std::string_view(name.get()) == schema()->name;
}

// After our item holds the token: removes every other item with the two attributes (written
// by another tool, or left twice), so a later lookup cannot answer a stale token. The item
// just stored is never touched.
std::expected<void, std::string> remove_others(std::string_view token) {
  GError* raw = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  ListPtr items(secret_password_search_sync(schema(), flags, nullptr, &raw, "service", kService.data(), "account",
                                            kAccount.data(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(describe(error.get(), "search"));
  // The item to keep holds the new token, preferably under our schema.
  GObject* kept = nullptr;
  for (GList* l = items.get(); l; l = l->next) {
    GObject* object = G_OBJECT(l->data);
    if (!SECRET_IS_ITEM(object) || !holds(SECRET_ITEM(object), token)) continue;
    if (!kept || of_our_schema(SECRET_ITEM(object))) kept = object;
    if (of_our_schema(SECRET_ITEM(object))) break;
  }
  if (!kept) return {};  // the new token is not among them: delete nothing
  for (GList* l = items.get(); l; l = l->next) {
    GObject* object = G_OBJECT(l->data);
    if (object == kept || !SECRET_IS_ITEM(object)) continue;
    GError* raw_delete = nullptr;
    secret_item_delete_sync(SECRET_ITEM(object), nullptr, &raw_delete);
    ErrorPtr delete_error(raw_delete);
    if (delete_error) return std::unexpected(describe(delete_error.get(), "delete"));
  }
  return {};
}

// Whether an item with the two attributes exists but is locked: asked without unlocking, so no
// prompt is shown.
bool locked_item_exists() {
  GError* raw = nullptr;
  ListPtr items(secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, "service", kService.data(),
                                            "account", kAccount.data(), nullptr));
  ErrorPtr error(raw);
  if (error) return false;
  for (GList* l = items.get(); l; l = l->next) {
    if (SECRET_IS_ITEM(l->data) && secret_item_get_locked(SECRET_ITEM(l->data))) return true;
  }
  return false;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> KeyringStore::load_token() {
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", kService.data(), "account",
                                                    kAccount.data(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(describe(error.get(), "read"));
  if (!value) {
    // The lookup asks to unlock a locked keyring; a prompt that was cancelled leaves the item
    // locked and the lookup empty, which is not the same as no sign-in.
    if (locked_item_exists()) return std::unexpected(std::string(kKeyringLocked));
    return std::optional<std::string>();
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
    return std::unexpected(std::string("keyring read failed: the stored token is not valid UTF-8"));
  return std::optional<std::string>(std::string(bytes, length));
}

std::expected<void, std::string> KeyringStore::save_token(std::string_view token) {
  const std::string password(token);
  GError* raw = nullptr;
  // Replaces the password of an item of our own schema, or creates one. Whatever else the
  // keyring holds is removed only once the new token is stored, so a refused store leaves the
  // previous token in place.
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Sayo API token", password.c_str(), nullptr, &raw,
                             "service", kService.data(), "account", kAccount.data(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(describe(error.get(), "write"));
  return remove_others(password);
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
