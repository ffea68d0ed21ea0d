// Toasts: short notices in the shell's own window labelled "toast". A toast is a ToastPayload;
// the latest one is kept in AppData::latest_toast, the window is created or shown by
// open_toast_window, and "toast-shown" carries the payload to the page, which hides its own
// window when the toast's time is up. Toasts come from the show_toast command and from
// show_project_notice, the project tracker's first-scan notice.
//
// Threads: show_toast and the notice task run on the async runtime, show_project_notice on the
// tracker's reporting thread, get_latest_toast on the main thread; window work is carried to
// the main thread. The toast window never takes the keyboard focus, so typing goes on in the
// user's application.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "json/strict.hpp"

namespace sayo::project {
struct ProjectTerms;
}

namespace sayo::commands {

inline constexpr std::string_view kToastShown = "toast-shown";
inline constexpr std::string_view kProjectTermsChanged = "project-terms-changed";

enum class ToastLevel { info, success, error };
std::string_view json_name(ToastLevel level);
// Exactly "info", "success" or "error", or the object form {"info": null}; else the reader's
// unknown-variant text.
std::expected<ToastLevel, std::string> read_toast_level(const json::Json& value);
// 4000, 3500 and 6000 ms.
std::uint32_t default_duration_ms(ToastLevel level);

struct ToastPayload {
  std::uint64_t id = 0;
  ToastLevel level = ToastLevel::info;
  std::string title;
  std::string body;
  std::uint32_t duration_ms = 0;
  // A kept recording the toast offers to send again ("Try again"); none: no action.
  std::optional<std::string> retry_id{};
  bool operator==(const ToastPayload&) const = default;
  // id, level, title, body, duration_ms, and retry_id when there is one.
  json::OrderedJson to_json() const;
};

// One process-wide counter from 1, shared by every source of toasts.
std::uint64_t next_toast_id();

// Creates the window (hidden, placed at the top-right corner of the primary monitor, shown)
// or shows the existing one where it is; neither takes the focus.
host::Result open_toast_window(host::App& app);

// show_toast: the payload with the level's default duration when none is given, stored as the
// latest toast, the window opened, then "toast-shown". The window's error is the answer.
std::expected<void, std::string> show_toast(host::App& app, ToastLevel level, std::string title, std::string body,
                                            std::optional<std::uint32_t> duration_ms,
                                            std::optional<std::string> retry_id = std::nullopt);

// The toast page's own height, so a long message shows whole: the window keeps its width and
// its top edge and takes `height` logical pixels, between the usual 96 and kToastMaxHeight.
inline constexpr std::uint32_t kToastMaxHeight = 480;
std::expected<void, std::string> fit_toast_window(host::App& app, std::uint32_t height);

// The shell's own notices: shows the toast as show_toast does, from a task on the async
// runtime, and returns at once; a window that cannot open is logged (WARN "notice toast
// failed"). Any thread, the state machine's among them.
void post_toast(host::App& app, ToastLevel level, std::string title, std::string body,
                std::optional<std::uint32_t> duration_ms = std::nullopt);

// get_latest_toast: the latest payload, or none.
std::optional<ToastPayload> get_latest_toast(host::App& app);

// The first-scan notice of a project: "Using <n> terms from <folder>", shown by a task on the
// async runtime; returns at once.
ToastPayload project_notice(const project::ProjectTerms& terms, std::uint64_t id);
void show_project_notice(host::App& app, const project::ProjectTerms& terms);

}  // namespace sayo::commands
