/*
 * Turns failures into what the user is told: a kind, a message and, for quota errors, a link to
 * the page that helps. api_error_output maps one API error to one output, taking its link from
 * quota_url and some of its wording from the texts functions. Those functions can then be chained,
 * as a finished message is passed to kept or not_kept to add what became of the recording.
 * some_sent does the same for a batch, choosing its words by the kinds of the failures. Nothing
 * here keeps state, so the results depend only on the arguments and built-in constants.
 */
#include "state/messages.hpp"

#include <algorithm>

#include "build_config.hpp"
#include "json/strict.hpp"

namespace sayo::state {
namespace {

std::string web_origin() {
  // Trailing slashes are dropped because quota_url appends paths that begin with one.
  std::string origin = build::kWebOrigin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// Two sentences with one space between them, the first closed with a full stop when it ends
// without one (a system's error text); an empty first one adds nothing.
std::string then(std::string_view first, std::string_view second) {
  // This check also guards back(), which must not be called on an empty string.
  if (first.empty()) return std::string(second);
  const char last = first.back();
  // The ellipsis takes several bytes in UTF-8, so it is compared as a string and not through the
  // last char. "Disk full" gets ". " before the next sentence, "Disk full!" only a space.
  const bool closed = last == '.' || last == '!' || last == '?' || first.ends_with("\u2026");
  return std::string(first) + (closed ? " " : ". ") + std::string(second);
}

}  // namespace

// A missing reason equals none of these strings, so it ends at the billing page, as does a reason
// not listed here.
std::string quota_url(const std::optional<std::string>& reason) {
  const std::string origin = web_origin();
  if (reason == "member_limit_reached" || reason == "role_cannot_transcribe" || reason == "member_deactivated") {
    return origin + "/team";
  }
  if (reason == "no_team") return origin;
  return origin + "/billing";
}

output::Error api_error_output(const api::ApiError& error) {
  using K = api::ApiErrorKind;
  switch (error.kind()) {
    case K::Unauthorized:
      return {ErrorKind::auth, std::nullopt, std::string(texts::kSignInAgain), std::nullopt};
    case K::QuotaExceeded:
      return {ErrorKind::quota, error.reason(), error.text(), quota_url(error.reason())};
    // Two pairs come out as "name: too long; model: unknown", in the order the error lists them.
    case K::Validation: {
      std::string message;
      for (const auto& pair : error.errors()) {
        if (!message.empty()) message += "; ";
        message += pair.field + ": " + pair.message;
      }
      return {ErrorKind::client, std::nullopt, std::move(message), std::nullopt};
    }
    case K::ClientBug:
      return {ErrorKind::client, std::nullopt, error.text(), std::nullopt};
    case K::ServerError:
      return {ErrorKind::server, std::nullopt, texts::server_trouble(error.text()), std::nullopt};
    case K::Network:
      return {ErrorKind::network, std::nullopt, texts::network_trouble(error.text()), std::nullopt};
    // Reported as a server error and not a client one, so some_sent does not count it as a
    // refusal.
    case K::Protocol:
      return {ErrorKind::server, std::nullopt, error.text(), std::nullopt};
  }
  // Reached only by a kind outside the cases above; a switch over an enum does not rule that out.
  return {ErrorKind::client, std::nullopt, error.display(), std::nullopt};
}

namespace texts {

std::string encode_join(std::string_view why) { return "encode join: " + std::string(why); }
std::string encode_failed(std::string_view why) { return "encode failed: " + std::string(why); }
std::string write_tmp(std::string_view why) { return "write tmp: " + std::string(why); }
std::string inject_join(std::string_view why) { return "inject join: " + std::string(why); }

std::string server_trouble(std::string_view carried) {
  return "Sayo is having trouble (" + std::string(carried) + "). Your recording was not uploaded.";
}

std::string network_trouble(std::string_view carried) {
  return "Couldn't reach Sayo (" + std::string(carried) + "). Check your connection and try again.";
}

std::string kept(std::string_view message) { return then(message, kKept); }

// Set either when the message already tells of another failure. The reason goes last and gets no
// full stop of its own.
std::string not_kept(std::string_view message, std::string_view why, bool either) {
  std::string sentence = either ? "The recording could not be kept either: " : "The recording could not be kept: ";
  return then(message, sentence + std::string(why));
}

std::string no_such_recording(std::string_view session_id) {
  return "no kept recording " + json::debug_quote(session_id);
}

std::string recording_busy() { return "That recording is being sent or discarded already."; }

std::string other_account() {
  return "This recording was made with another account: sign in with that account to send it.";
}

// Expects at least one failure: with none, both all_refused and none_refused hold and nothing
// follows the colon. With 2 of 3 sent and one quota failure it begins "2 of 3 recordings were
// sent; 1 was refused: ".
std::string some_sent(std::size_t sent, std::size_t tried, const std::vector<output::Error>& failures) {
  // Refused: the service heard it and said no; otherwise it may go through later as it is.
  auto refused = [](const output::Error& e) {
    return e.kind == ErrorKind::auth || e.kind == ErrorKind::quota || e.kind == ErrorKind::client;
  };
  const std::size_t n = failures.size();
  const bool all_refused = std::all_of(failures.begin(), failures.end(), refused);
  const bool none_refused = std::none_of(failures.begin(), failures.end(), refused);
  std::vector<std::string> messages;
  // Equal messages are shown once, in order of first appearance, while n still counts each
  // failure: A, B, A reads "A / B" with n at 3.
  for (const auto& failure : failures)
    if (std::find(messages.begin(), messages.end(), failure.message) == messages.end())
      messages.push_back(failure.message);
  std::string why;
  for (const auto& message : messages) why += (why.empty() ? "" : " / ") + message;

  std::string head;
  if (sent == 0) {
    head = "None of the " + std::to_string(tried) + " recordings were sent: " + why;
  } else {
    // Mixed failures get the neutral "were not sent", since neither of the other verbs would be
    // true of them all.
    const char* verb = all_refused ? (n == 1 ? "was refused" : "were refused")
                       : none_refused ? "could not be sent"
                                      : (n == 1 ? "was not sent" : "were not sent");
    head = std::to_string(sent) + " of " + std::to_string(tried) + " recordings were sent; " + std::to_string(n) +
           " " + verb + ": " + why;
  }
  return then(head, n == 1 ? kKept : "The recordings are kept, so you can try again.");
}

}  // namespace texts
}  // namespace sayo::state
