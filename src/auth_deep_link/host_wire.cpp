// wire() on the desktop host's deep-link facility.
#include "auth_deep_link/auth_deep_link.hpp"
#include "host/host.hpp"

namespace sayo::auth_deep_link {

void wire(host::App& app) {
  if (!app.state<PendingOAuthCode>()) app.manage(std::make_shared<PendingOAuthCode>());
  if (!app.state<BrowserSignIn>()) app.manage(std::make_shared<BrowserSignIn>());

  DeepLinkFacility facility;
  if (!app.context().deep_link_schemes.empty())
    facility.register_schemes = [&app] { return app.register_deep_link_schemes(); };
  facility.on_open_url = [&app](std::function<void(const std::vector<std::string>&)> handler) {
    app.on_open_url(std::move(handler));
  };
  // The application outlives its handlers, so the handler may hold it by reference.
  wire(facility, [&app] {
    return LinkContext{app.state<PendingOAuthCode>(), app.state<BrowserSignIn>(),
                       [&app](std::string_view event, const json::Json& payload) { (void)app.emit(event, payload); }};
  });
}

}  // namespace sayo::auth_deep_link
