/*
 * Turns a JSON file into a Settings value and back, and carries partial updates onto one. Loading
 * reads the whole file, checks UTF-8, parses strictly and maps the fields; a failure at any of
 * these steps gives defaults plus a shared record of the file that could not be used. That record
 * travels with copies of the value, and a save to the same path first renames the old file away,
 * then writes the new one. A patch is parsed by the same first-error-wins scheme and then applied
 * field by field to an existing value.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "lib/fatal.hpp"
#include "log/log.hpp"

namespace sayo::settings {

namespace detail {
// Shared through a shared_ptr by all copies of one loaded Settings, so the mutex and flag here
// decide for all of them whether the move has been done.
struct CorruptOriginal {
  std::filesystem::path path;  // the file that could not be used
  std::mutex mutex;
  bool pending = true;  // not yet moved aside
};
}  // namespace detail

namespace {

namespace fs = std::filesystem;
using json::Json;
using json::OrderedJson;

// The whole file, or the OS error.
std::expected<std::string, std::error_code> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is captured before close(), which may overwrite it.
      std::error_code ec(errno, std::system_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    // A zero read is end of file. An empty file therefore returns an empty string, not an error,
    // and goes on to the parser.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

template <typename T>
OrderedJson optional_value(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// "20250314T091502Z": the set-aside file's time, UTC, safe in a file name.
std::string stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Renames `from` to `<from>.bad-<time>` (with "-2", "-3"... when that name is taken), never
// replacing a file. ENOENT when `from` is gone.
std::expected<fs::path, std::error_code> move_aside(const fs::path& from) {
  // The stamp has one-second resolution, so two moves within a second get the same base name. The
  // second then becomes "settings.json.bad-20250314T091502Z-2".
  const std::string base = from.string() + ".bad-" + stamp(std::chrono::system_clock::now());
  for (int n = 1; n < 100; ++n) {
    const fs::path to = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    // The kernel tests for the target and renames in one step, so no other process can slip a file
    // in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return std::unexpected(std::error_code(errno, std::system_category()));
    // A file system without RENAME_NOREPLACE: check, then rename.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name. A
    // failed status query is not not_found either, and moves on to the next number.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(ec);
    return to;
  }
  // Names without a suffix and with "-2" to "-99" were all passed over.
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Moves the unusable original aside once, if it is the file `target` names (any target when
// empty). Where it went, or none.
std::expected<std::optional<fs::path>, IoError> set_aside(detail::CorruptOriginal& original, const fs::path& target) {
  // Held across the rename: a second copy saving at the same time waits here, then finds pending
  // false and goes straight on to its write.
  std::lock_guard lock(original.mutex);
  if (!original.pending) return std::nullopt;
  // The comparison is on text only, without touching the disk: "cfg/./settings.json" matches
  // "cfg/settings.json", but a link to the same file does not. A save to another path leaves
  // pending set for later.
  if (!target.empty() && original.path.lexically_normal() != target.lexically_normal()) return std::nullopt;
  auto moved = move_aside(original.path);
  // A file that has vanished counts as dealt with. Any other error returns with pending still
  // true, so the next call tries again.
  if (!moved && moved.error() != std::errc::no_such_file_or_directory) return std::unexpected(IoError{moved.error()});
  original.pending = false;
  if (!moved) return std::nullopt;
  log::warn(kLogTarget, "unusable settings.json set aside", {{"path", *moved}});
  return *moved;
}

}  // namespace

LoadResult Settings::load(const fs::path& path) {
  LoadResult result;
  auto text = read_file(path);
  if (!text) {
    // A missing file returns before corrupt_original is set, since there is nothing to preserve.
    if (text.error() == std::errc::no_such_file_or_directory) {
      result.outcome = LoadOutcome::absent;
      return result;
    }
    result.outcome = LoadOutcome::unreadable;
    result.error = io_error_text(text.error());
  } else if (!json::valid_utf8(*text)) {
    result.outcome = LoadOutcome::unreadable;
    result.error = "stream did not contain valid UTF-8";
  } else {
    auto parsed = json::parse_strict(*text);
    // Bad syntax and well-formed JSON with wrong field types end in the same expected, so both are
    // reported as corrupt.
    auto settings = parsed ? from_json(*parsed) : std::unexpected(parsed.error());
    if (settings) {
      result.settings = std::move(*settings);
      return result;
    }
    result.outcome = LoadOutcome::corrupt;
    result.error = std::move(settings.error());
  }

  if (result.outcome == LoadOutcome::corrupt) {
    log::warn(kLogTarget, "settings.json corrupt, using defaults", {{"err", result.error}, {"path", path}});
  } else {
    log::warn(kLogTarget, "settings.json unreadable, using defaults", {{"err", result.error}, {"path", path}});
  }
  // What the file held is the user's, whether or not it could be read: it is set aside
  // before anything replaces it.
  result.settings.corrupt_original = std::make_shared<detail::CorruptOriginal>();
  result.settings.corrupt_original->path = path;
  return result;
}

Settings Settings::load_from(const fs::path& path) { return load(path).settings; }

std::expected<Settings, std::string> Settings::from_json(const Json& value) {
  auto fields = json::Fields::of(value, "struct Settings");
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  Settings d;
  Settings s;
  std::string error;
  // Keeps the first error and ignores later results, so the message names the earliest failing
  // field in the order of the calls below.
  auto take = [&](auto result, auto& into) {
    if (!error.empty()) return;
    if (result) into = std::move(*result);
    else error = std::move(result.error());
  };
  take(f.or_default<std::string>("api_base_url", d.api_base_url), s.api_base_url);
  take(f.or_default<std::string>("record_hotkey", d.record_hotkey), s.record_hotkey);
  take(f.optional<std::string>("input_device"), s.input_device);
  take(f.or_default<bool>("autostart", d.autostart), s.autostart);
  take(f.optional<std::string>("last_email"), s.last_email);
  take(f.or_default<std::string>("model", d.model), s.model);
  take(f.or_default<bool>("project_scan_enabled", d.project_scan_enabled), s.project_scan_enabled);
  take(f.optional<std::string>("project_dir"), s.project_dir);
  take(f.or_default<bool>("deep_scan_enabled", d.deep_scan_enabled), s.deep_scan_enabled);
  if (!error.empty()) return std::unexpected(std::move(error));
  return s;
}

OrderedJson Settings::to_json() const {
  // Insertion order becomes key order, so a new field must go in at its place here and also be
  // read in from_json and compared in operator==.
  OrderedJson out = OrderedJson::object();
  out["api_base_url"] = api_base_url;
  out["record_hotkey"] = record_hotkey;
  out["input_device"] = optional_value(input_device);
  out["autostart"] = autostart;
  out["last_email"] = optional_value(last_email);
  out["model"] = model;
  out["project_scan_enabled"] = project_scan_enabled;
  out["project_dir"] = optional_value(project_dir);
  out["deep_scan_enabled"] = deep_scan_enabled;
  return out;
}

std::string Settings::to_file_text() const { return json::dump_pretty(to_json()); }

std::string Settings::to_ipc_text() const { return json::dump_compact(to_json()); }

std::expected<void, IoError> Settings::save_to(const fs::path& path) const {
  std::string text;
  try {
    text = to_file_text();
  } catch (const std::exception&) {
    fatal("settings serializes");
  }
  // This must come before the save, whose rename would replace the original. On failure nothing
  // has been written.
  if (corrupt_original) {
    if (auto kept = set_aside(*corrupt_original, path); !kept) return std::unexpected(kept.error());
  }
  return save_json_atomic(path, text);
}

std::expected<std::optional<fs::path>, IoError> Settings::set_aside_unusable() const {
  if (!corrupt_original) return std::nullopt;
  // The empty target skips the path comparison.
  return set_aside(*corrupt_original, {});
}

// corrupt_original is left out, so defaults produced by a failed load equal plain defaults.
bool Settings::operator==(const Settings& o) const {
  return api_base_url == o.api_base_url && record_hotkey == o.record_hotkey && input_device == o.input_device &&
         autostart == o.autostart && last_email == o.last_email && model == o.model &&
         project_scan_enabled == o.project_scan_enabled && project_dir == o.project_dir &&
         deep_scan_enabled == o.deep_scan_enabled;
}

// last_email and project_dir are not read here, so a patch naming them leaves both unchanged.
std::expected<SettingsPatch, std::string> SettingsPatch::from_json(const Json& value) {
  auto fields = json::Fields::of(value, "struct SettingsPatch");
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  SettingsPatch p;
  std::string error;
  auto take = [&](auto result, auto& into) {
    if (!error.empty()) return;
    if (result) into = std::move(*result);
    else error = std::move(result.error());
  };
  take(f.optional<std::string>("api_base_url"), p.api_base_url);
  take(f.optional<std::string>("record_hotkey"), p.record_hotkey);
  if (f.is_null("input_device")) {
    // Engages the outer optional around an empty inner one. Plain assignment of nullopt would
    // empty the outer one, which means unchanged.
    p.input_device.emplace(std::nullopt);
  } else if (f.has("input_device")) {
    take(f.required<std::string>("input_device"), p.input_device);
  }
  take(f.optional<bool>("autostart"), p.autostart);
  take(f.optional<std::string>("model"), p.model);
  take(f.optional<bool>("project_scan_enabled"), p.project_scan_enabled);
  take(f.optional<bool>("deep_scan_enabled"), p.deep_scan_enabled);
  if (!error.empty()) return std::unexpected(std::move(error));
  return p;
}

std::expected<void, std::string> SettingsPatch::apply_to(Settings& s, const ChordCheck& check_chord) const {
  if (api_base_url) s.api_base_url = *api_base_url;
  if (record_hotkey) {
    // An empty check_chord accepts any text. The check runs before the assignment, so a rejected
    // chord never reaches s.
    if (check_chord) {
      if (auto ok = check_chord(*record_hotkey); !ok) return std::unexpected(ok.error());
    }
    s.record_hotkey = *record_hotkey;
  }
  // Copies the inner optional: a patch of null clears the device, and "USB Mic" sets it.
  if (input_device) s.input_device = *input_device;
  if (autostart) s.autostart = *autostart;
  if (model) s.model = *model;
  if (project_scan_enabled) s.project_scan_enabled = *project_scan_enabled;
  if (deep_scan_enabled) s.deep_scan_enabled = *deep_scan_enabled;
  return {};
}

}  // namespace sayo::settings
