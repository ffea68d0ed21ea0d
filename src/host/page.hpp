// What a window's web view may show and what reaches its page, decided without the platform:
//
//   decide_navigation  a web view stays on the app's own origin; http(s) and mailto links the
//                      user follows go to the system browser through the opener's scope;
//                      everything else (scripts, dropped files, other schemes) is refused
//   PageDeliveries     the events and channel values on their way to one page: sent while an
//                      app page shows, kept (bounded) while an app page loads, answered "not
//                      taken" otherwise, so channel forwarders end and nothing piles up
//
// Main thread only (the backends call them from their signal handlers).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>

#include "host/host.hpp"

namespace sayo::host {

enum class Navigation { allow, open_external, refuse };

struct NavigationRequest {
  std::string_view uri;
  bool link_clicked = false;  // a link was followed (not a script, a form or a drop)
  bool new_window = false;    // the page asked for a new window (target=_blank, window.open)
};

Navigation decide_navigation(const Capability& capability, const NavigationRequest& request);

class PageDeliveries {
 public:
  enum class State { loading_app, app, other };
  // Hands one delivery to the page; its done() is called once the page answered.
  using Send = std::function<void(Delivery)>;

  explicit PageDeliveries(Send send, std::size_t limit = 1024);
  ~PageDeliveries();  // what is still kept is answered "not taken"
  PageDeliveries(const PageDeliveries&) = delete;
  PageDeliveries& operator=(const PageDeliveries&) = delete;

  void deliver(Delivery delivery);
  // A document starts loading at `uri`, or has finished loading it.
  void loading(std::string_view uri);
  void loaded(std::string_view uri);
  // The page's process ended; a new document will load: events wait for it, channels end.
  void lost();

  State state() const { return state_; }
  std::size_t kept() const { return queue_.size(); }

 private:
  void drop_all();
  Send send_;
  std::size_t limit_;
  State state_ = State::loading_app;
  std::deque<Delivery> queue_;
};

}  // namespace sayo::host
