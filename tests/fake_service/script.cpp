// Scripts for FakeService: replies and model state from one JSON document.
#include "fake_service/fake_service.hpp"

namespace sayo::fake {
namespace {

using json::Json;

// Returns the error text, or nullopt on success. The out-parameters may be half filled when an
// error comes back, so the caller must not register the reply then. A member of the wrong type,
// such as a string "status", throws a Json exception instead, which load_script catches.
std::optional<std::string> read_reply(const Json& entry, std::string& method, std::string& path, Reply& reply,
                                      bool& repeat) {
  if (!entry.is_object()) return "a reply must be an object";
  method = entry.value("method", "GET");
  path = entry.value("path", "");
  if (path.empty()) return "a reply needs a path";
  reply.status = entry.value("status", 200);
  // "json" wins when both are given. It is serialised, so the value "hi" is sent with its quotes,
  // while "body" goes out as the bare text.
  if (entry.contains("json")) {
    reply.body = entry["json"].dump();
    reply.headers.emplace_back("Content-Type", "application/json");
  } else if (entry.contains("body")) {
    if (!entry["body"].is_string()) return "a reply's body must be a string (use \"json\" for a value)";
    reply.body = entry["body"].get<std::string>();
  }
  if (entry.contains("headers")) {
    if (!entry["headers"].is_object()) return "a reply's headers must be an object";
    // Appended after the Content-Type that "json" adds, so a scripted Content-Type becomes a
    // second entry rather than replacing it. Non-string values are sent as JSON text: 120 becomes
    // "120".
    for (const auto& [name, value] : entry["headers"].items())
      reply.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
  }
  reply.delay = milliseconds(entry.value("delay_ms", 0));
  // When absent, the default that Reply itself sets stays in force.
  if (entry.contains("stall_after")) reply.stall_after = entry["stall_after"].get<std::size_t>();
  if (entry.contains("stall_ms")) reply.stall_for = milliseconds(entry["stall_ms"].get<long>());
  if (entry.contains("cut_after")) reply.cut_after = entry["cut_after"].get<std::size_t>();
  reply.drop = entry.value("drop", false);
  repeat = entry.value("repeat", false);
  return std::nullopt;
}

}  // namespace

// Entries are applied as they are read and nothing is rolled back: if the third reply is bad, the
// users, tokens and first two replies remain.
std::optional<std::string> FakeService::load_script(const Json& script) {
  if (!script.is_object()) return "the script must be a JSON object";
  try {
    for (const auto& user : script.value("users", Json::array())) {
      FakeUser u;
      u.id = user.value("id", std::uint64_t{0});
      // The one required member of a user; at() throws when it is missing.
      u.email = user.at("email").get<std::string>();
      u.password = user.value("password", "");
      u.name = user.value("name", "");
      // A null or other non-string "totp" is ignored, whereas a null "password" throws.
      if (user.contains("totp") && user["totp"].is_string()) u.totp = user["totp"].get<std::string>();
      u.account = user.value("account", Json());
      u.team = user.value("team", Json());
      u.membership = user.value("membership", Json());
      model().add_user(std::move(u));
    }
    for (const auto& token : script.value("tokens", Json::array()))
      model().add_token(token.at("email").get<std::string>(), token.at("token").get<std::string>());
    if (script.contains("transcript")) model().set_transcript(script["transcript"].get<std::string>());
    if (script.contains("manifest")) model().set_manifest(script["manifest"]);
    if (script.contains("terms")) model().set_terms(script["terms"]);
    for (const auto& entry : script.value("replies", Json::array())) {
      std::string method, path;
      Reply reply;
      bool repeat = false;
      if (auto error = read_reply(entry, method, path, reply, repeat)) return error;
      if (repeat) set_reply(std::move(method), std::move(path), std::move(reply));
      else enqueue(std::move(method), std::move(path), std::move(reply));
    }
  } catch (const Json::exception& e) {
    return std::string("bad script: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace sayo::fake
