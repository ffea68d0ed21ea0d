// The texts the benchmarks type: the transcript of a dictation of a given length (about 150
// words a minute of plain English, one paragraph, as the fake service answers it in
// bench/latency), and a mixed text of a given number of characters.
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

// Pieces of dictated text in several scripts; repeated and cut to exactly `count` characters.
inline std::string mixed_text(std::size_t count) {
  const char* pieces[] = {
      "The quick brown fox jumps over the lazy dog. ",
      "Café crème, naïve façade, über schön, Ærøskøbing, łódź. ",
      "東京で会議があります。我们明天见。회의는 내일입니다. ",
      "Ship it 🚀 — done ✅ 👍🏽 🎉\n",
      "Numbers: 1,234.56 € / 78 % ± 0.5 °C; email me@example.com\n",
  };
  std::string text;
  std::size_t chars = 0;
  for (std::size_t p = 0; chars < count; ++p) {
    const std::string piece = pieces[p % std::size(pieces)];
    for (std::size_t i = 0; i < piece.size() && chars < count;) {
      std::size_t len = 1;
      const auto lead = static_cast<unsigned char>(piece[i]);
      if (lead >= 0xF0) len = 4;
      else if (lead >= 0xE0) len = 3;
      else if (lead >= 0xC0) len = 2;
      text.append(piece, i, len);
      i += len;
      ++chars;
    }
  }
  return text;
}

}  // namespace sayo::bench
