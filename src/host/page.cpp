#include "host/page.hpp"

#include <utility>

#include "host/bridge.hpp"

namespace sayo::host {
namespace {

bool scheme_is(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

void answer(Delivery& delivery, bool taken) {
  if (auto done = std::exchange(delivery.done, nullptr)) done(taken);
}

}  // namespace

Navigation decide_navigation(const Capability& capability, const NavigationRequest& request) {
  if (bridge::is_app_page(request.uri) && !request.new_window) return Navigation::allow;
  // Only a followed link leaves for the browser: a page script, a form or a dropped file never
  // opens anything.
  if (!request.link_clicked) return Navigation::refuse;
  bool web_or_mail = scheme_is(request.uri, "http") || scheme_is(request.uri, "https") ||
                     scheme_is(request.uri, "mailto");
  if (web_or_mail && capability.opener_allows(request.uri)) return Navigation::open_external;
  return Navigation::refuse;
}

PageDeliveries::PageDeliveries(Send send, std::size_t limit) : send_(std::move(send)), limit_(limit) {}

PageDeliveries::~PageDeliveries() { drop_all(); }

void PageDeliveries::deliver(Delivery delivery) {
  if (state_ == State::app) {
    send_(std::move(delivery));
    return;
  }
  // A channel belongs to the document that opened it; a new document never knows its id.
  if (state_ == State::other || delivery.kind == Delivery::Kind::channel) {
    answer(delivery, false);
    return;
  }
  if (queue_.size() >= limit_) {
    answer(queue_.front(), false);
    queue_.pop_front();
  }
  queue_.push_back(std::move(delivery));
}

void PageDeliveries::loading(std::string_view uri) {
  state_ = bridge::is_app_page(uri) ? State::loading_app : State::other;
  if (state_ == State::other) drop_all();
}

void PageDeliveries::loaded(std::string_view uri) {
  if (!bridge::is_app_page(uri)) {
    state_ = State::other;
    drop_all();
    return;
  }
  state_ = State::app;
  // Sent in order; the page keeps them until its listeners exist.
  while (!queue_.empty() && state_ == State::app) {
    Delivery next = std::move(queue_.front());
    queue_.pop_front();
    send_(std::move(next));
  }
}

void PageDeliveries::lost() { state_ = State::loading_app; }

void PageDeliveries::drop_all() {
  auto dropped = std::move(queue_);
  queue_.clear();
  for (auto& d : dropped) answer(d, false);
}

}  // namespace sayo::host
