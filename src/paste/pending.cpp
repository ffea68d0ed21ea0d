#include "paste/paste.hpp"

#include <condition_variable>
#include <mutex>

namespace sayo::paste {

std::expected<state::InjectorKind, std::string> PendingInjector::inject(const std::string& text) {
  if (text.empty()) return state::InjectorKind::direct;
  std::shared_ptr<TextInjector> chosen;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit_, [this] { return chosen_ != nullptr; })) {
      return std::unexpected(std::string("The transcript was not typed because Sayo was still finding out how "
                                         "to type on this desktop; it is on the clipboard."));
    }
    chosen = chosen_;
  }
  return chosen->inject(text);
}

void PendingInjector::wait_until_chosen() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit_, [this] { return chosen_ != nullptr; });
}

void PendingInjector::set(std::shared_ptr<TextInjector> chosen) {
  {
    std::lock_guard lock(mutex_);
    chosen_ = std::move(chosen);
  }
  changed_.notify_all();
}

}  // namespace sayo::paste
