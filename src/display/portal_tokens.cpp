/*
 * Keeps texts under keys in a JSON file and reads that file again on each access, so no value is
 * cached in memory. at() hands out the shared owner of a path; its public calls take the owner's
 * mutex, then go through read_object() and, to write, store(). A change is therefore a read, an
 * edit and a save of the whole object under one lock.
 */
#include "display/portal_tokens.hpp"

#include <fstream>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "display/portal.hpp"
#include "log/log.hpp"
#include "settings/atomic_save.hpp"

namespace sayo::display {
namespace {

using Json = nlohmann::json;

// The stored object; anything else (no file, not JSON, not an object) is empty. Entries that
// are not texts are dropped.
Json read_object(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::object();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so takes
  // the same branch as an array would.
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) {
    log::warn(kLogTarget, "portal tokens unreadable; starting without them", {{"path", file}});
    return Json::object();
  }
  Json out = Json::object();
  for (auto& [key, value] : parsed.items()) {
    if (value.is_string()) out[key] = value;
  }
  return out;
}

}  // namespace

std::shared_ptr<PortalTokens> PortalTokens::at(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<PortalTokens>> owners;
  std::error_code error;
  // Keyed by the resolved path, so "a/../b.json" and "b.json" share one owner. If resolving fails,
  // the path serves as given.
  auto key = std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error);
  if (error) key = file;
  std::lock_guard lock(mutex);
  // The map holds weak pointers, so entries of released owners must be swept or they would pile
  // up.
  std::erase_if(owners, [](const auto& entry) { return entry.second.expired(); });
  if (auto owner = owners[key].lock()) return owner;
  std::shared_ptr<PortalTokens> owner(new PortalTokens(file));
  owners[key] = owner;
  return owner;
}

std::optional<std::string> PortalTokens::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  Json stored = read_object(file_);
  auto it = stored.find(std::string(key));
  if (it == stored.end()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<void, std::string> PortalTokens::set(std::string_view key, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  return store(key, std::move(value));
}

// The caller must hold mutex_, which is not recursive: locking again here would deadlock. Only
// nullopt erases; an empty text is stored.
std::expected<void, std::string> PortalTokens::store(std::string_view key, std::optional<std::string> value) {
  Json stored = read_object(file_);
  if (value) stored[std::string(key)] = *value;
  else stored.erase(std::string(key));
  auto saved = settings::save_json_atomic(file_, stored.dump(2), true);
  if (!saved) return std::unexpected(saved.error().display());
  return {};
}

std::string PortalTokens::get_or_create(std::string_view key) {
  std::lock_guard lock(mutex_);
  Json stored = read_object(file_);
  if (auto it = stored.find(std::string(key)); it != stored.end()) return it->get<std::string>();
  std::string token = Portal::new_token();
  if (auto saved = store(key, token); !saved) {
    log::warn(kLogTarget, "portal token not saved", {{"path", file_}, {"err", saved.error()}});
  }
  return token;
}

std::filesystem::path portal_tokens_beside(const std::filesystem::path& settings_file) {
  return settings_file.parent_path() / "portal-tokens.json";
}

}  // namespace sayo::display
