// The framework and plugin commands that pages call by name ("plugin:<plugin>|<command>"),
// each checked against the calling window's label and the capability first.
#include <glib.h>

#include <algorithm>

#include "host/backend.hpp"

namespace sayo::host {
namespace {

// Compares in one pass with a single fallback point: the latest '*' and the text position it
// currently reaches. The whole text must match, not just a part of it, and letter case counts.
// With pattern "a*bc" and text "abbc", the star first takes nothing, 'c' then fails against the
// second 'b', the star grows to take one 'b', and "bc" matches the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative '*' matcher: '*' takes any run of characters, everything else is literal.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      // The star starts out taking nothing; mark is where the text after its run begins.
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and the pattern resumes right after
      // it. Earlier stars need no retry, since a later star can absorb whatever they would have
      // taken.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing, so only a leftover literal makes the match fail here. An
  // empty pattern matches only an empty text.
  return p == pattern.size();
}

bool valid_event_name(std::string_view name) {
  // The cast matters: std::isalnum is undefined for a negative char, which bytes above 0x7f can
  // be. The explicit emptiness test is needed because all_of is true for an empty range.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// Argument reading with the same refusal texts as the system's own commands.
std::expected<std::string, std::string> string_arg(const Invocation& call, std::string_view key) {
  // Checked first because the lookup by key below is meant for objects; callers also rely on it
  // and use the payload as an object once this function has succeeded.
  if (!call.payload.is_object()) {
    return std::unexpected("command " + call.command + " expected a value for key " + std::string(key) +
                           " but the payload is not a JSON object");
  }
  auto it = call.payload.find(key);
  // An explicit null counts as a missing key, not as a wrong type. An empty string passes and is
  // left to the caller to judge.
  if (it == call.payload.end() || it->is_null()) {
    return std::unexpected("command " + call.command + " missing required key " + std::string(key));
  }
  if (!it->is_string()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                           "`: invalid type: " + json::describe(*it) + ", expected a string");
  }
  return it->get<std::string>();
}

void answer(Invocation& call, const Result& done) {
  if (done) call.reply.ok(nullptr);
  else call.reply.err(done.error());
}

using Handler = void (*)(App&, Invocation&);

// Shared body of the window commands: op is the Window method to run. The target is the calling
// window unless the payload carries a "label".
void window_command(App& app, Invocation& call, Result (Window::*op)()) {
  std::string label = call.window;
  if (call.payload.is_object() && call.payload.contains("label")) {
    auto target = string_arg(call, "label");
    // A label that is present but null or not a string is refused instead of falling back to the
    // calling window, so a malformed request never acts on the wrong one.
    if (!target) return call.reply.err(target.error());
    label = *target;
  }
  auto w = app.window(label);
  if (!w) return call.reply.err("window not found: " + label);
  answer(call, ((*w).*op)());
}

void window_show(App& app, Invocation& call) { window_command(app, call, &Window::show); }
void window_hide(App& app, Invocation& call) { window_command(app, call, &Window::hide); }
void window_set_focus(App& app, Invocation& call) { window_command(app, call, &Window::set_focus); }
void window_start_dragging(App& app, Invocation& call) { window_command(app, call, &Window::start_dragging); }
void window_close(App& app, Invocation& call) { window_command(app, call, &Window::close); }

void event_emit(App& app, Invocation& call) {
  auto event = string_arg(call, "event");
  if (!event) return call.reply.err(event.error());
  if (!valid_event_name(*event)) return call.reply.err("invalid event name \"" + *event + "\"");
  // string_arg has already established that the payload is an object. A missing "payload" key
  // becomes null, so listeners get a value in either case.
  Json payload = call.payload.contains("payload") ? call.payload["payload"] : Json(nullptr);
  answer(call, app.emit(*event, payload));
}

void opener_open_url(App& app, Invocation& call) {
  auto url = string_arg(call, "url");
  if (!url) return call.reply.err(url.error());
  // A null "with" is treated as absent; any other value is refused whatever it names.
  if (call.payload.contains("with") && !call.payload["with"].is_null()) {
    return call.reply.err("opening with a named application is not allowed");
  }
  // This refusal has to come before the reply is moved into the callback below; after that only
  // the callback can answer.
  if (!app.context().capability.opener_allows(*url)) return call.reply.err("Not allowed to open url " + *url);
  // Answered once the desktop has started the handler; the main loop does not wait for it.
  app.open_url(*url, [reply = std::make_shared<Reply>(std::move(call.reply))](Result opened) {
    if (opened) reply->ok(nullptr);
    else reply->err(opened.error());
  });
}

void clipboard_write_text(App& app, Invocation& call) {
  auto text = string_arg(call, "text");
  if (!text) return call.reply.err(text.error());
  // A writer supplied by the app takes precedence; without one the backend writes directly and its
  // result is answered before this handler returns.
  if (auto writer = app.clipboard_writer()) {
    // Answered when the writer has: the main loop does not wait for the compositor.
    writer(std::move(*text), [reply = std::make_shared<Reply>(std::move(call.reply))](Result written) {
      if (written) reply->ok(nullptr);
      else reply->err(written.error());
    });
    // Text and reply have both been moved away by now, so falling through to the backend would use
    // emptied objects and answer a second time.
    return;
  }
  answer(call, app.backend().clipboard_write_text(*text));
}

void dialog_open(App& app, Invocation& call) {
  DialogOptions options;
  if (call.payload.is_object() && call.payload.contains("options") && !call.payload["options"].is_null()) {
    const Json& o = call.payload["options"];
    if (!o.is_object()) return call.reply.err("invalid args `options` for command `" + call.command + "`: expected a map");
    options.directory = o.value("directory", false);
    options.multiple = o.value("multiple", false);
    // A title or defaultPath of another type is ignored, leaving the option at its default,
    // whereas an "options" value that is not an object is refused.
    if (auto t = o.find("title"); t != o.end() && t->is_string()) options.title = t->get<std::string>();
    if (auto d = o.find("defaultPath"); d != o.end() && d->is_string()) options.default_path = d->get<std::string>();
  }
  // Copied out for the callback, which can run after this function and its options are gone.
  bool multiple = options.multiple;
  // The dialog answers later, on the main thread; the reply waits in the callback.
  auto reply = std::make_shared<Reply>(std::move(call.reply));
  // The window pointer is null when the label has no window. The handle it comes from is a
  // temporary that lasts only until this call returns.
  app.backend().pick_folder(app.window(call.window).get(), options,
                            [reply, multiple](std::optional<std::vector<std::string>> picked) {
                              // Cancelling and picking nothing both answer null. Otherwise the
                              // shape follows the request: for "/a" and "/b" the page gets the
                              // whole array with multiple set, and just the string "/a" without
                              // it.
                              if (!picked || picked->empty()) return reply->ok(nullptr);
                              if (multiple) return reply->ok(Json(*picked));
                              reply->ok(Json(picked->front()));
                            });
}

void deep_link_get_current(App& app, Invocation& call) {
  auto urls = app.deep_link_current();
  // No links give null, not an empty array, so a page has to test for null first.
  call.reply.ok(urls.empty() ? Json(nullptr) : Json(urls));
}

// The name is the full command string and is compared exactly. Plain function pointers let the
// whole table be constexpr.
struct PluginCommand {
  std::string_view name;
  Handler handler;
};

// The commands this host implements; the capability may grant more, which answer not found.
constexpr PluginCommand kCommands[] = {
    {"plugin:window|show", window_show},
    {"plugin:window|hide", window_hide},
    {"plugin:window|set_focus", window_set_focus},
    {"plugin:window|start_dragging", window_start_dragging},
    {"plugin:window|close", window_close},
    {"plugin:event|emit", event_emit},
    {"plugin:opener|open_url", opener_open_url},
    {"plugin:clipboard-manager|write_text", clipboard_write_text},
    {"plugin:dialog|open", dialog_open},
    {"plugin:deep-link|get_current", deep_link_get_current},
};

// Parts of the framework itself, present without a plugin.
constexpr std::string_view kCore[] = {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

}  // namespace

// The views point into the string literals of the table, so they stay valid for the life of the
// program.
std::vector<std::string_view> implemented_plugin_commands() {
  std::vector<std::string_view> names;
  for (const auto& command : kCommands) names.push_back(command.name);
  return names;
}

bool Capability::allows(std::string_view window, std::string_view command) const {
  // The two sets are independent: every listed window may use every listed command.
  return windows.contains(window) && commands.contains(command);
}

bool Capability::opener_allows(std::string_view url) const {
  // Spaces and control characters never belong in a URI; a launcher might split on them.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  // GLib needs a terminated string, which a string_view does not promise. The check above has
  // already turned away embedded NUL bytes, so GLib sees the full text.
  std::string text(url);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
  // One matching pattern is enough; an empty scope therefore opens nothing.
  return std::any_of(opener_scope.begin(), opener_scope.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, url); });
}

// Refusals go from permission to plugin to command, so a window without the grant learns nothing
// about what exists. Past those checks the handler takes over the duty to answer the call.
void App::handle_plugin_command(std::string_view label, std::string_view command, Invocation& call) {
  if (!context_.capability.allows(label, command)) {
    return call.reply.err(std::string(command) + " not allowed on window \"" + std::string(label) + "\"");
  }
  auto bar = command.find('|');
  // Skips the seven characters of "plugin:". For "plugin:window|show" the bar is at 13, so
  // substr(7, 6) gives "window". Without a bar the plugin name is empty, which is not in kCore.
  auto plugin = bar == std::string_view::npos ? std::string_view{} : command.substr(7, bar - 7);
  bool core = std::find(std::begin(kCore), std::end(kCore), plugin) != std::end(kCore);
  if (!core && !has_plugin(plugin)) return call.reply.err("plugin " + std::string(plugin) + " not found");
  auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                         [&](const PluginCommand& c) { return c.name == command; });
  // Reached for a command that is granted and whose plugin is present but that has no entry in the
  // table.
  if (it == std::end(kCommands)) return call.reply.err("command " + std::string(command) + " not found");
  it->handler(*this, call);
}

}  // namespace sayo::host
