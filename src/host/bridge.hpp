// The page side of the bridge as native code sees it: the document-start script every app page
// gets, the page functions that events and channel values are passed to as arguments, and the
// answer envelopes. Pure text; any thread.
#pragma once

#include <string>
#include <string_view>

#include "host/host.hpp"

namespace sayo::host::bridge {

// The name of the script-message handler with reply that pages post to.
inline constexpr const char* kHandlerName = "sayo";

// Sets window.__SAYO__.label and window.__sayo (invoke, listen, unlisten, createChannel and
// the two entry points below). The label is written as a JSON string literal.
std::string bootstrap_script(std::string_view label);

// Function bodies for webkit_web_view_call_async_javascript_function; their arguments are
// `event` and `payload` (JSON text), or `id` and `value` (JSON text). Both answer true when the
// page took the value.
inline constexpr const char* kEventFunction =
    "return window.__sayo ? window.__sayo.__event(event, JSON.parse(payload)) : false;";
inline constexpr const char* kChannelFunction =
    "return window.__sayo ? window.__sayo.__channel(id, JSON.parse(value)) : false;";

// Whether a page at `uri` belongs to the app and so may use the bridge.
bool is_app_page(std::string_view uri);

// The full URL of an app page ("index.html" -> "sayo-app://localhost/index.html").
std::string page_url(std::string_view page);

std::string ok_envelope(const Json& value);  // throws nlohmann's error when value cannot be written
std::string ok_envelope(const OrderedJson& value);  // the same; the value's keys keep their order
std::string err_envelope(std::string_view text);

}  // namespace sayo::host::bridge
