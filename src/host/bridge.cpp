/*
 * Builds the text that passes between native code and app pages: the start script with the
 * window's label, page URLs and the JSON answer envelopes. Reply carries one command's answer:
 * whichever of ok, ok_ordered or err comes first takes the sink, and a reply dropped while still
 * holding its sink sends an error instead. Channel parses the reference a page passes in, then
 * writes each value as text on the calling thread and posts it to the main thread, where the
 * window is looked up by label.
 */
#include "host/bridge.hpp"

#include <charconv>

#include "host/bridge_js.hpp"

namespace sayo::host::bridge {
namespace {



}  // namespace

std::string bootstrap_script(std::string_view label) {
  std::string script(kBootstrapScript);
  std::string literal = Json(std::string(label)).dump();
  constexpr std::string_view placeholder = "__LABEL__";
  // The search resumes after the inserted literal, so a label that itself contains the placeholder
  // is not replaced again, which would never end.
  for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + literal.size())) {
    script.replace(at, placeholder.size(), literal);
  }
  return script;
}

bool is_app_page(std::string_view uri) {
  return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) && uri[kAppOrigin.size()] == '/';
}

std::string page_url(std::string_view page) {
  std::string url(kAppOrigin);
  if (!page.starts_with('/')) url.push_back('/');
  url.append(page);
  return url;
}

std::string ok_envelope(const Json& value) { return R"({"ok":true,"value":)" + value.dump() + "}"; }

std::string ok_envelope(const OrderedJson& value) { return R"({"ok":true,"value":)" + value.dump() + "}"; }

std::string err_envelope(std::string_view text) {
  Json envelope = Json::object();
  envelope["ok"] = false;
  // Error texts may carry bytes from outside; never let them make the envelope unwritable.
  envelope["error"] = json::lossy_utf8(text);
  return envelope.dump();
}

}  // namespace sayo::host::bridge

namespace sayo::host {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The reply being overwritten still owes its page an answer, so it is sent before the sink is
    // replaced.
    if (sink_) err("the command ended without an answer");
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) err("the command ended without an answer");
}

namespace {

template <typename J>
std::string ok_or_writer_error(const J& value) {
  try {
    return bridge::ok_envelope(value);
  } catch (const std::exception& e) {
    return bridge::err_envelope(e.what());
  }
}

}  // namespace

void Reply::ok(const Json& value) {
  if (!sink_) return;
  std::string envelope = ok_or_writer_error(value);
  // Taking the sink out before sending makes any later answer, and the destructor's, find nothing
  // to send to.
  auto sink = std::move(sink_);
  sink->send(std::move(envelope));
}

void Reply::ok_ordered(const OrderedJson& value) {
  if (!sink_) return;
  std::string envelope = ok_or_writer_error(value);
  auto sink = std::move(sink_);
  sink->send(std::move(envelope));
}

void Reply::err(std::string_view text) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink->send(bridge::err_envelope(text));
}

Channel::Channel(App& app, std::string window, std::uint32_t id)
    : app_(&app), window_(std::move(window)), id_(id), closed_(std::make_shared<std::atomic<bool>>(false)) {}

std::expected<Channel, std::string> Channel::from_arg(App& app, std::string window, const Json& value) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!value.is_string()) return std::unexpected("invalid type: " + json::describe(value) + ", expected a channel reference");
  const auto& text = value.get_ref<const std::string&>();
  std::uint32_t id = 0;
  if (!text.starts_with(prefix)) return std::unexpected("invalid channel reference \"" + text + "\"");
  auto digits = std::string_view(text).substr(prefix.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be one 32-bit number: "__CHANNEL__:7" gives 7, while "__CHANNEL__:",
  // "__CHANNEL__:7x" and "__CHANNEL__:4294967296" are refused.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::unexpected("invalid channel reference \"" + text + "\"");
  }
  return Channel(app, std::move(window), id);
}

// True means the value was queued, not that the page took it. A missing window or a refused
// delivery is learnt later on the main thread and sets the shared closed flag, so a later send
// returns false.
bool Channel::send(const Json& value) const {
  if (closed_->load()) return false;
  std::string text;
  try {
    text = value.dump();
  } catch (const std::exception&) {
    return false;
  }
  run_on_main([app = app_, label = window_, id = id_, closed = closed_, text = std::move(text)]() mutable {
    auto window = app->window(label);
    if (!window) {
      closed->store(true);
      return;
    }
    Delivery d{Delivery::Kind::channel, {}, id, std::move(text), [closed](bool taken) {
                 if (!taken) closed->store(true);
               }};
    window->deliver(std::move(d));
  });
  return true;
}

}  // namespace sayo::host
