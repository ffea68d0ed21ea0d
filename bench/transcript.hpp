// The transcript the benchmarks type for a dictation of a given length: about 150 words a
// minute of plain English, one paragraph, as the fake service answers it in bench/latency.
#pragma once

#include <sstream>
#include <string>

namespace sayo::bench {

inline std::string transcript_for(int seconds) {
  static const std::string sentence =
      "The quarterly report for the widgets project is ready, and the team will review it before the release. ";
  const std::size_t words = static_cast<std::size_t>(seconds) * 150 / 60;
  std::string out;
  std::size_t count = 0;
  std::istringstream in;
  while (count < words) {
    in.clear();
    in.str(sentence);
    for (std::string w; count < words && in >> w; ++count) out += (out.empty() ? "" : " ") + w;
  }
  return out + ".";
}

}  // namespace sayo::bench
