// A chain of short context texts, outermost first ("build resampler" over the library's own
// text). Only the outermost text is shown to the user; logs get the whole chain. Value type,
// any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sayo::audio {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer context.
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The display text: the outermost message only.
  const std::string& message() const { return chain_.front(); }

  // Every message, outermost first, joined with ": ".
  std::string debug() const {
    std::string text;
    for (const auto& part : chain_) {
      if (!text.empty()) text += ": ";
      text += part;
    }
    return text;
  }

  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

}  // namespace sayo::audio
