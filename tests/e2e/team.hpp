// Gives a fake-service user a team and an active membership, as a signed-in user of the main
// window needs (without a team the window asks to finish setup on the web). Revokes every token
// the service knows: add the tokens a test uses afterwards.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <string_view>

#include "e2e/session.hpp"
#include "fake_service/fake_service.hpp"

namespace sayo::e2e {

inline void with_team(fake::FakeService& service, std::string_view email) {
  httplib::Client http("127.0.0.1", service.port());
  auto me = http.Get("/api/me", {{"Authorization", "Bearer " + service.model().issue_token(email)}});
  ASSERT_TRUE(me && me->status == 200);
  auto account = Json::parse(me->body);
  account["team"] = {{"id", 7}, {"name", "Zephyr Widgets"}, {"owner_id", 1}};
  account["membership"] = {{"role", "member"},           {"status", "active"},
                           {"monthly_usage_limit_seconds", nullptr}, {"can_manage_team", false},
                           {"can_manage_billing", true}, {"can_transcribe", true}};
  service.model().set_account(email, account);
  service.model().revoke_all_tokens();
}

}  // namespace sayo::e2e
