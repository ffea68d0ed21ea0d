// Test support for the user dictionary: a headless application answering the system's commands,
// its shared state signed in to a loopback fake service, and helpers for terms.json and the
// terms requests the service saw.
#pragma once

#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "shell/support.hpp"
#include "terms/terms.hpp"

namespace sayo::test {

using host::Json;

struct Dictionary {
  TempDir dir;
  fake::FakeService service;
  ShellApp h = shell_app();
  SharedState state = app_data(*h.app, dir.path());

  Dictionary() { sign_in(); }

  void sign_in() {
    auto client = api::SayoApiClient::create(service.base_url());
    client.token = service.model().issue_token(fake::ServiceModel::kDefaultEmail);
    std::lock_guard lock(state.data->api->mutex);
    state.data->api->client = std::move(client);
  }
  void sign_out() { state.data->api->set_token(std::nullopt); }

  const fs::path& cache() const { return state.data->terms_cache_path; }
  std::string cache_text() const { return fs::exists(cache()) ? read_file(cache()) : std::string("<none>"); }
  void write_cache(const terms::TermsCache& cache) const { cache.save_to(this->cache()); }
  terms::TermsCache load_cache() const { return terms::TermsCache::load_from(cache()); }

  // The whole envelope: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
  Json call(std::string_view command, const Json& args = Json::object()) {
    return answer_of(h.probe->invoke("main", std::string(command), args));
  }

  std::vector<std::string> terms_requests() const;
};

// Requests to /api/terms and below, in order, as "METHOD raw-path".
inline std::vector<std::string> terms_requests(const fake::FakeService& service) {
  std::vector<std::string> out;
  for (const auto& r : service.requests())
    if (r.path.starts_with("/api/terms")) out.push_back(r.method + " " + r.path);
  return out;
}

inline std::vector<std::string> Dictionary::terms_requests() const { return test::terms_requests(service); }

// A cache with one old term, as an earlier refresh left it.
inline terms::TermsCache old_cache() {
  return terms::TermsCache{"\"old\"", {terms::Term{"t0", "Old", {"old one"}, true, "user"}}, 7, 5};
}

inline std::string term_json(std::string_view id, std::string_view written) {
  return R"({"id":")" + std::string(id) + R"(","written_form":")" + std::string(written) +
         R"(","spoken_forms":[],"enabled":true,"source":"user"})";
}

}  // namespace sayo::test
