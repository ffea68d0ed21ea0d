#include "paste/paste.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace sayo::paste {

std::expected<state::InjectorKind, std::string> PendingInjector::inject(const std::string& text) {
  if (text.empty()) return state::InjectorKind::direct;
  std::shared_ptr<TextInjector> chosen;
  std::unique_lock lock(mutex_);
  // Every text takes its place in line as it comes, and the chosen typist gets them one at a
  // time in that order: texts woken together would race for the typing turn.
  const std::uint64_t ticket = next_ticket_++;
  line_.push_back(ticket);
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  while (!(chosen_ && line_.front() == ticket)) {
    if (chosen_) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !chosen_) {
      std::erase(line_, ticket);
      changed_.notify_all();
      return std::unexpected(std::string("The transcript was not typed because Sayo was still finding out how "
                                         "to type on this desktop; it is on the clipboard."));
    }
  }
  chosen = chosen_;
  lock.unlock();
  // The place is given up however the typing ends.
  struct Leave {
    PendingInjector& self;
    std::uint64_t ticket;
    ~Leave() {
      {
        std::lock_guard lock(self.mutex_);
        std::erase(self.line_, ticket);
      }
      self.changed_.notify_all();
    }
  } leave{*this, ticket};
  return chosen->inject(text);
}

void PendingInjector::wait_until_chosen() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit_, [this] { return chosen_ != nullptr; });
}

std::size_t PendingInjector::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

void PendingInjector::set(std::shared_ptr<TextInjector> chosen) {
  {
    std::lock_guard lock(mutex_);
    chosen_ = std::move(chosen);
  }
  changed_.notify_all();
}

}  // namespace sayo::paste
