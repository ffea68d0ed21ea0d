// add_user_term, update_user_term and delete_user_term through the command registry against the
// loopback fake service: the bodies sent, the id as one path segment, every failure's exact text,
// and the refresh that follows a success.
#include <gtest/gtest.h>

#include "terms/support.hpp"

namespace sayo::test {
namespace {

using fake::Reply;

// One text for two situations: the service answering 401, and an edit made while signed out, where
// no request is sent.
constexpr const char* kUnauthorized = "unauthorized \u2014 please sign in again";

// Returns the body of the first request with this method. The fallback differs from an empty
// string, so a request that was never sent is not mistaken for one with an empty body.
std::string body_of(const Dictionary& d, std::string_view method) {
  for (const auto& r : d.service.requests())
    if (r.method == method) return r.body;
  return "<none>";
}

TEST(AddUserTerm, SendsTheTrimmedWrittenFormAndTheSpokenFormsAsGiven) {
  struct Case {
    const char* name;
    Json args;
    const char* body;
  };
  // Bodies are compared as exact text, so key order counts as well: spoken_forms comes before
  // written_form. Trimming covers the ideographic space U+3000 and touches just the ends of the
  // written form; spoken forms keep their spaces, and even an empty one is sent.
  const Case cases[] = {
      {"spaces, a line feed and an ideographic space around the word",
       {{"writtenForm", " \n Kubernetes \u3000"}}, R"({"spoken_forms":[],"written_form":"Kubernetes"})"},
      {"spoken forms null", {{"writtenForm", "Kubernetes"}, {"spokenForms", nullptr}},
       R"({"spoken_forms":[],"written_form":"Kubernetes"})"},
      {"spoken forms untouched, inner spaces and case kept",
       {{"writtenForm", "Post Gres"}, {"spokenForms", {" post gres ", ""}}},
       R"({"spoken_forms":[" post gres ",""],"written_form":"Post Gres"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary d;
    Json answer = d.call("add_user_term", c.args);
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(body_of(d, "POST"), c.body);
    // at(0) throws when no such request was made, which fails the test instead of reading past the
    // end.
    const auto post = d.service.requests("POST", "/api/terms").at(0);
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Accept"), "application/json");
    // A missing header becomes an empty string, which fails the check without dereferencing an
    // empty optional.
    EXPECT_TRUE(post.header("Authorization").value_or("").starts_with("Bearer "));
    // The answer is the dictionary read back after the edit, also saved to terms.json.
    EXPECT_EQ(d.terms_requests(), (std::vector<std::string>{"POST /api/terms", "GET /api/terms"}));
    // The fake service keeps the posted term, so the list read back holds that one term; the same
    // list must also be in the cache.
    EXPECT_EQ(answer["value"]["count"], 1);
    EXPECT_EQ(answer["value"]["error"], nullptr);
    EXPECT_EQ(d.load_cache().terms.size(), 1u);
  }
}

TEST(UpdateUserTerm, SendsOnlyTheGivenFieldsInTheirOrder) {
  struct Case {
    Json patch;
    const char* body;
  };
  // The third case gives enabled first, yet written_form is sent first: the order is fixed and not
  // the caller's. Its spaces stay, unlike in add_user_term. A null field and the unknown colour
  // are left out, and an empty patch is still sent as {}.
  const Case cases[] = {
      {Json::object(), "{}"},
      {{{"enabled", false}}, R"({"enabled":false})"},
      {{{"enabled", true}, {"written_form", " K8s "}}, R"({"written_form":" K8s ","enabled":true})"},
      {{{"written_form", nullptr}, {"spoken_forms", {"kates"}}, {"colour", "red"}}, R"({"spoken_forms":["kates"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    Dictionary d;
    // Puts t1 into the service's model first, so that the update has a term to find.
    d.service.model().set_terms(Json::parse("[" + term_json("t1", "K") + "]"));
    Json answer = d.call("update_user_term", {{"id", "t1"}, {"patch", c.patch}});
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(body_of(d, "PATCH"), c.body);
    EXPECT_EQ(d.terms_requests(), (std::vector<std::string>{"PATCH /api/terms/t1", "GET /api/terms"}));
  }
}

TEST(EditCommands, IdIsOnePercentEncodedPathSegment) {
  struct Case {
    std::string id;
    const char* path;
  };
  // An id that already looks encoded is encoded again, "%2F" becoming "%252F", so the service
  // decodes it back to the very id that was given. Characters outside ASCII are encoded byte by
  // byte from UTF-8: é becomes %C3%A9. Letters, digits, "_", "." and "~" stay as they are.
  const Case cases[] = {
      {"a/b", "/api/terms/a%2Fb"},
      {"../me", "/api/terms/..%2Fme"},
      {"x?admin=1#top", "/api/terms/x%3Fadmin%3D1%23top"},
      {"%2F", "/api/terms/%252F"},
      {"caf\u00e9 au lait", "/api/terms/caf%C3%A9%20au%20lait"},
      {"term_1.v2~", "/api/terms/term_1.v2~"},
      {"...", "/api/terms/..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Dictionary d;
    // Wildcard replies let any id succeed, so the test is about the path alone. The update must be
    // answered with a term, while for the delete an empty JSON object is enough.
    d.service.set_reply("PATCH", "/api/terms/*", Reply::json(200, term_json("x", "X")));
    d.service.set_reply("DELETE", "/api/terms/*", Reply::json(200, "{}"));
    EXPECT_EQ(d.call("update_user_term", {{"id", c.id}, {"patch", {{"enabled", false}}}})["ok"], true);
    EXPECT_EQ(d.call("delete_user_term", {{"id", c.id}})["ok"], true);
    EXPECT_EQ(d.terms_requests(), (std::vector<std::string>{std::string("PATCH ") + c.path, "GET /api/terms",
                                                             std::string("DELETE ") + c.path, "GET /api/terms"}));
  }
}

TEST(EditCommands, DotIdsAreRefusedBeforeAnythingIsSent) {
  // Percent-encoding cannot protect these three: dots are left unencoded, and URL handling
  // resolves "." and ".." as path steps, so "/api/terms/.." would become "/api/". An empty id
  // would leave no segment at all. Three dots, in the test above, are an ordinary name.
  for (std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    Dictionary d;
    const std::string text = "invalid term id \"" + id + "\"";
    EXPECT_EQ(d.call("update_user_term", {{"id", id}, {"patch", Json::object()}}), err(text));
    EXPECT_EQ(d.call("delete_user_term", {{"id", id}}), err(text));
    // Zero requests in total, so a refused edit does not trigger a refresh either.
    EXPECT_EQ(d.service.request_count(), 0u);
  }
}

TEST(EditCommands, FailuresAnswerTheirExactTextAndTouchNothing) {
  struct Case {
    const char* name;
    const char* method;  // the edit that fails
    Reply reply;
    std::string text;  // ends in ": " when only its beginning is fixed
  };
  // For a 422 the answer is the first string message of the first field in byte order:
  // spoken_forms sorts before written_form, so "S1" wins although the reply lists it second.
  // Entries that are not strings are passed over, which moves on to field b and "B1". Without a
  // usable message a fixed sentence is given. A success status still fails when its body cannot be
  // decoded, as with 204.
  const Case cases[] = {
      {"401", "POST", Reply::json(401, R"({"message":"Unauthenticated."})"), kUnauthorized},
      {"402 with a message", "POST", Reply::json(402, R"({"message":"Your team's plan is used up.","reason":"no_team"})"),
       "Your team's plan is used up."},
      {"402 without one", "PATCH", Reply::json(402, R"({"reason":"x"})"), "You've hit your plan limit."},
      {"413", "POST", Reply::text(413, "too large"), "client error: 413 payload too large: too large"},
      {"422 messages for two fields: names in byte order", "POST",
       Reply::json(422, R"({"message":"x","errors":{"written_form":["W1","W2"],"spoken_forms":["S1","S2"]}})"), "S1"},
      {"422 skipping what is not a string", "PATCH", Reply::json(422, R"({"errors":{"a":[5,{"m":1}],"b":["B1"]}})"),
       "B1"},
      {"422 with an empty errors object", "POST", Reply::json(422, R"({"errors":{}})"),
       "The server did not accept that term."},
      {"422 without errors", "DELETE", Reply::json(422, R"({"message":"nope"})"), "The server did not accept that term."},
      {"422 that is not JSON", "POST", Reply::text(422, "<html>"), "The server did not accept that term."},
      {"500", "DELETE", Reply::text(500, "boom"), "server error: 500 Internal Server Error: boom"},
      {"404", "PATCH", Reply::text(404, "gone"), "client error: unexpected status 404 Not Found: gone"},
      {"201 whose body is not a term", "POST", Reply::json(201, R"({"written_form":5})"),
       "protocol error: decode response: invalid type: integer `5`, expected a string \u2014 body: "
       R"({"written_form":5})"},
      {"201 repeating a key of the term", "POST", Reply::json(201, R"({"written_form":"K","written_form":"K"})"),
       "protocol error: decode response: duplicate field `written_form` \u2014 body: "
       R"({"written_form":"K","written_form":"K"})"},
      {"204 to an update", "PATCH", Reply::empty(204), "protocol error: decode response: "},
      {"204 to a delete", "DELETE", Reply::empty(204), "protocol error: decode response: "},
      {"no reply", "DELETE", Reply::dropped(), "network error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary d;
    // Starts from a filled cache, so a failure that cleared or rewrote it would show. The raw text
    // is compared below, which catches a rewrite with equal content but different formatting too.
    d.write_cache(old_cache());
    const std::string before = d.cache_text();
    const std::string method = c.method;
    // The queued reply must sit on the path the command will use: the collection for an add, the
    // single term for an update or delete.
    d.service.enqueue(method, method == "POST" ? "/api/terms" : "/api/terms/t0", c.reply);
    Json answer = method == "POST"     ? d.call("add_user_term", {{"writtenForm", "Kubernetes"}})
                  : method == "PATCH" ? d.call("update_user_term", {{"id", "t0"}, {"patch", {{"enabled", false}}}})
                                      : d.call("delete_user_term", {{"id", "t0"}});
    ASSERT_EQ(answer["ok"], false) << answer;
    // A text ending in ": " stands for a beginning whose remainder depends on the decoder or the
    // network layer, so just the prefix is compared.
    if (c.text.ends_with(": ")) EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.text)) << answer;
    else EXPECT_EQ(answer["error"], c.text);
    // The one request is the failed edit itself.
    EXPECT_EQ(d.terms_requests().size(), 1u) << "no refresh after a failure";
    EXPECT_EQ(d.cache_text(), before);
  }
}

// The service applied the edit; a key it repeats that a term does not list changes nothing.
TEST(EditCommands, ReplyRepeatingAnUnknownKeySucceeds) {
  Dictionary d;
  // Here x and y.z are repeated, neither of them a field of a term. Repeating written_form, in the
  // failures above, is an error.
  d.service.enqueue("POST", "/api/terms",
                    Reply::json(201, R"({"id":"t9","written_form":"Sayo","x":1,"x":2,"y":{"z":[],"z":{}}})"));
  d.service.enqueue("PATCH", "/api/terms/t9", Reply::json(200, R"({"id":"t9","written_form":"Sayo","x":1,"x":1})"));
  // The edits are answered by the queued replies, while the refresh after each reads the model, so
  // the term is put there by hand.
  d.service.model().set_terms(Json::parse("[" + term_json("t9", "Sayo") + "]"));
  Json added = d.call("add_user_term", {{"writtenForm", "Sayo"}});
  ASSERT_EQ(added["ok"], true) << added;
  EXPECT_EQ(added["value"]["terms"][0]["written_form"], "Sayo");
  Json updated = d.call("update_user_term", {{"id", "t9"}, {"patch", {{"enabled", false}}}});
  ASSERT_EQ(updated["ok"], true) << updated;
  EXPECT_EQ(d.terms_requests(), (std::vector<std::string>{"POST /api/terms", "GET /api/terms", "PATCH /api/terms/t9",
                                                           "GET /api/terms"}));
}

TEST(EditCommands, SignedOutSendsNothing) {
  Dictionary d;
  d.sign_out();
  // The text equals that for a 401, so a caller need not tell the two apart.
  EXPECT_EQ(d.call("add_user_term", {{"writtenForm", "Sayo"}}), err(kUnauthorized));
  EXPECT_EQ(d.call("update_user_term", {{"id", "t1"}, {"patch", {{"enabled", false}}}}), err(kUnauthorized));
  EXPECT_EQ(d.call("delete_user_term", {{"id", "t1"}}), err(kUnauthorized));
  EXPECT_EQ(d.service.request_count(), 0u);
}

TEST(EditCommands, EditThatLandsWhileTheRefreshFailsAnswersTheCachedList) {
  Dictionary d;
  d.write_cache(old_cache());
  // Queued for GET alone, so the POST goes through and just the refresh after it fails.
  d.service.enqueue("GET", "/api/terms", Reply::text(503, "later"));
  Json answer = d.call("add_user_term", {{"writtenForm", "Sayo"}, {"spokenForms", {"say oh"}}});
  // The edit counts as done, so the answer is ok and the refresh failure is carried inside the
  // value, next to the cached terms. Reporting a failed command would invite the user to add the
  // term twice.
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["value"]["error"], "server error: 503 Service Unavailable: later");
  EXPECT_EQ(answer["value"]["terms"][0]["written_form"], "Old");
  EXPECT_EQ(d.service.model().terms().at(0)["written_form"], "Sayo") << "the service took the edit";
  EXPECT_EQ(d.load_cache(), old_cache());
}

TEST(EditCommands, ArgumentsAreCheckedBeforeAnythingIsSent) {
  // One Dictionary serves all the cases, so the request count at the end covers them together.
  Dictionary d;
  struct Case {
    const char* command;
    Json args;
    const char* text;
  };
  // Messages name the arguments as the caller writes them, writtenForm and spokenForms, not by the
  // names used in the request body. A wrong type inside the patch is reported against patch as a
  // whole.
  const Case cases[] = {
      {"add_user_term", Json::object(), "command add_user_term missing required key writtenForm"},
      {"add_user_term", {{"writtenForm", "a"}, {"spokenForms", "a"}},
       "invalid args `spokenForms` for command `add_user_term`: invalid type: string \"a\", expected a sequence"},
      {"update_user_term", {{"id", "t1"}}, "command update_user_term missing required key patch"},
      {"update_user_term", {{"id", "t1"}, {"patch", {{"enabled", "no"}}}},
       "invalid args `patch` for command `update_user_term`: invalid type: string \"no\", expected a boolean"},
      {"delete_user_term", {{"id", 5}},
       "invalid args `id` for command `delete_user_term`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(d.call(c.command, c.args), err(c.text));
  }
  EXPECT_EQ(d.service.request_count(), 0u);
}

}  // namespace
}  // namespace sayo::test
