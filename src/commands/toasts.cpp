/*
 * Turns a level, title and body into a toast payload and delivers it to the toast window. On each
 * delivery path the payload gets a fresh id, is stored in AppData's latest_toast, the window is
 * opened, and then the event carrying the JSON form is emitted. Storing comes first so that a page
 * which was not yet listening when the event went out can still fetch the toast through
 * get_latest_toast.
 */
#include "commands/toasts.hpp"

#include <algorithm>
#include <atomic>

#include "commands/app_data.hpp"
#include "commands/windows.hpp"
#include "log/log.hpp"
#include "project/records.hpp"
#include "runtime/task.hpp"

namespace sayo::commands {
namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";

// Shared by ordinary toasts and project notices, so their ids never collide within a run; atomic
// because runtime tasks take ids concurrently.
std::atomic<std::uint64_t> g_next_toast_id{1};

std::optional<ToastLevel> level_named(std::string_view name) {
  if (name == "info") return ToastLevel::info;
  if (name == "success") return ToastLevel::success;
  if (name == "error") return ToastLevel::error;
  return std::nullopt;
}

std::expected<ToastLevel, std::string> level_or_error(std::string_view name) {
  if (auto level = level_named(name)) return *level;
  return std::unexpected(json::unknown_variant(name, {"info", "success", "error"}));
}

// The project's folder name as the notice shows it: the root's last component, or the whole
// root when it has none.
std::string folder_name(const std::filesystem::path& root) {
  // A trailing slash would make filename() empty: "/work/app/" is cut to "/work/app" and gives
  // "app". The size check keeps "/" intact; it has no last component, so the whole root is
  // returned.
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = std::filesystem::path(text).filename().string();
  return json::lossy_utf8(name.empty() ? root.string() : name);
}

}  // namespace

std::string_view json_name(ToastLevel level) {
  switch (level) {
    case ToastLevel::info: return "info";
    case ToastLevel::success: return "success";
    case ToastLevel::error: return "error";
  }
  return "info";
}

// Accepts "error" or {"error": null}; an unknown name in either form gets the unknown-variant
// text, while any other shape, such as {"error": 1}, gets the type error.
std::expected<ToastLevel, std::string> read_toast_level(const json::Json& value) {
  if (value.is_string()) return level_or_error(value.get_ref<const std::string&>());
  // The object form of a unit variant: its name as the single key, with null content.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return level_or_error(value.begin().key());
  return std::unexpected(json::invalid_type(value, "enum ToastLevel"));
}

std::uint32_t default_duration_ms(ToastLevel level) {
  switch (level) {
    case ToastLevel::info: return 4000;
    case ToastLevel::success: return 3500;
    case ToastLevel::error: return 6000;
  }
  return 4000;
}

json::OrderedJson ToastPayload::to_json() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["id"] = id;
  object["level"] = std::string(json_name(level));
  object["title"] = title;
  object["body"] = body;
  object["duration_ms"] = duration_ms;
  // Without a retry id the key is left out rather than sent as null.
  if (retry_id) object["retry_id"] = *retry_id;
  return object;
}

std::uint64_t next_toast_id() { return g_next_toast_id.fetch_add(1); }

host::Result open_toast_window(host::App& app) { return show_secondary_window(app, toast_window()); }

// If the window cannot be opened, the error is returned and no event goes out, but the payload
// stays stored as the latest toast.
std::expected<void, std::string> show_toast(host::App& app, ToastLevel level, std::string title, std::string body,
                                            std::optional<std::uint32_t> duration_ms,
                                            std::optional<std::string> retry_id) {
  ToastPayload payload{next_toast_id(), level, std::move(title), std::move(body),
                       duration_ms.value_or(default_duration_ms(level)), std::move(retry_id)};
  if (auto data = app.state<AppData>()) data->latest_toast->set(payload);
  if (auto opened = open_toast_window(app); !opened) return std::unexpected(opened.error());
  (void)app.emit(kToastShown, payload.to_json());
  return {};
}

// Returns without waiting for the window; a failure only reaches the log. The task holds `app` by
// reference, so `app` must outlive it.
void post_toast(host::App& app, ToastLevel level, std::string title, std::string body,
                std::optional<std::uint32_t> duration_ms) {
  rt::spawn([&app, level, title = std::move(title), body = std::move(body), duration_ms]() mutable {
    if (auto shown = show_toast(app, level, std::move(title), std::move(body), duration_ms); !shown)
      log::warn(kTarget, "notice toast failed", {{"err", shown.error()}});
  });
}

std::expected<void, std::string> fit_toast_window(host::App& app, std::uint32_t height) {
  // With no toast window there is nothing to resize, which counts as success.
  auto window = app.window(kToastLabel);
  if (!window) return {};
  const double fitted = std::clamp<double>(height, kToastHeight, kToastMaxHeight);
  return window->set_size(kToastWidth, fitted);
}

std::optional<ToastPayload> get_latest_toast(host::App& app) {
  auto data = app.state<AppData>();
  if (!data) return std::nullopt;
  return data->latest_toast->get();
}

ToastPayload project_notice(const project::ProjectTerms& terms, std::uint64_t id) {
  return ToastPayload{
      id,
      ToastLevel::info,
      "Using " + std::to_string(terms.terms.size()) + " terms from " + folder_name(terms.root),
      "Sayo read names from this project to spell them correctly. Review them on the Terms page.",
      7000,
  };
}

void show_project_notice(host::App& app, const project::ProjectTerms& terms) {
  // The id is taken before the task is spawned, so ids follow the order of calls even if the tasks
  // overlap.
  ToastPayload payload = project_notice(terms, next_toast_id());
  rt::spawn([&app, payload = std::move(payload)] {
    if (auto data = app.state<AppData>()) data->latest_toast->set(payload);
    // Unlike in show_toast, a failed open does not end the work: both events are still emitted, so
    // pages learn of the changed terms without the toast.
    if (auto opened = open_toast_window(app); !opened)
      log::warn(kTarget, "project notice toast failed", {{"err", opened.error()}});
    (void)app.emit(kToastShown, payload.to_json());
    (void)app.emit(kProjectTermsChanged, nullptr);
  });
}

}  // namespace sayo::commands
