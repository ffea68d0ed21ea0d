// N-gram tallies, acceptance, the written form and the ranking into code terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "deep_scan/code_scan.hpp"
#include "deep_scan/deep_scan.hpp"

namespace sayo::deep_scan {
namespace {

using List = std::vector<std::string>;

List forms_of(const std::vector<project::ProjectTerm>& terms) {
  List forms;
  for (const auto& t : terms) forms.push_back(t.written_form);
  return forms;
}

// A tally made by hand: parts, the files it occurs in, its forms, whole or not.
Tally tally(List parts, std::vector<std::uint32_t> files, std::vector<std::pair<std::string, std::uint64_t>> forms,
            bool whole = true) {
  Tally t;
  t.parts = std::move(parts);
  t.files = std::move(files);
  t.forms = std::move(forms);
  for (const auto& f : t.forms) t.count += f.second;
  t.whole = whole;
  return t;
}

TEST(TallyIdentifier, NGramsOfEachWordWithTheirPartsFormsAndWholeness) {
  Tallies tallies;
  tally_identifier(tallies, "getUserName", 0);
  std::map<std::string, std::pair<std::uint64_t, bool>> seen;
  for (const auto& [key, t] : tallies) seen[key] = {t.count, t.whole};
  const std::map<std::string, std::pair<std::uint64_t, bool>> expected{
      {"get", {1, false}},     {"user", {1, false}},     {"name", {1, false}},
      {"getuser", {1, false}}, {"username", {1, false}}, {"getusername", {1, true}}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(tallies.at("username").parts, (List{"user", "name"}));
  EXPECT_EQ(tallies.at("username").forms, (std::vector<std::pair<std::string, std::uint64_t>>{{"UserName", 1}}));

  // N-grams never cross the words of one identifier.
  Tallies split;
  tally_identifier(split, "user_name", 4);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_TRUE(split.at("user").whole);
  EXPECT_TRUE(split.at("name").whole);
  EXPECT_EQ(split.at("name").files, std::vector<std::uint32_t>{4});

  // A later occurrence that splits the key differently counts without changing its parts;
  // files stay a set whatever order they come in.
  tally_identifier(tallies, "username", 2);
  tally_identifier(tallies, "username", 1);
  tally_identifier(tallies, "username", 2);
  const Tally& username = tallies.at("username");
  EXPECT_EQ(username.parts, (List{"user", "name"}));
  EXPECT_EQ(username.count, 4u);
  EXPECT_TRUE(username.whole);
  EXPECT_EQ(username.files, (std::vector<std::uint32_t>{0, 1, 2}));

  // Five segments: 5 + 4 + 3 + 2 n-grams, none longer than four segments.
  Tallies five;
  tally_identifier(five, "aaBbCcDdEe", 0);
  std::uint64_t occurrences = 0;
  for (const auto& [key, t] : five) occurrences += t.count;
  EXPECT_EQ(occurrences, 14u);
  EXPECT_FALSE(five.contains("aabbccddee"));
}

TEST(CanonicalForm, MostFrequentThenStructuredThenByteOrder) {
  EXPECT_EQ(canonical_form(tally({"userid"}, {0}, {{"userid", 3}, {"userId", 3}})), "userId");
  EXPECT_EQ(canonical_form(tally({"xmlparser"}, {0}, {{"XmlParser", 2}, {"XMLParser", 2}})), "XMLParser");
  EXPECT_EQ(canonical_form(tally({"xmlparser"}, {0}, {{"XmlParser", 2}, {"XMLParser", 2}, {"xmlparser", 4}})),
            "xmlparser");
  EXPECT_EQ(canonical_form(Tally{}), "");
}

TEST(AcceptTally, SinglePartKeys) {
  const Tallies none;
  struct Case {
    std::string key;
    std::string form;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"zqx", "ZQX", true},        // three characters need structure in the written form
      {"zqx", "zqx", false},
      {"zqxw", "zqxw", true},      // four pass on the candidate and English tests alone
      {"button", "Button", false}, // English
      {"class", "class", false},   // keyword
      {"config", "config", false}, // stop word
      {"ab", "AB", false},         // too short for a candidate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_tally(c.key, tally({c.key}, {0}, {{c.form, 1}}), none).has_value(), c.accepted) << c.form;
  }
}

TEST(AcceptTally, MultiPartKeys) {
  Tallies tallies;
  tallies.emplace("zorb", tally({"zorb"}, {0}, {{"zorb", 10}}));
  tallies.emplace("widget", tally({"widget"}, {0}, {{"widget", 20}}));
  struct Case {
    std::string key;
    Tally t;
    bool accepted;
  };
  const std::vector<Case> cases{
      // Whole: two distinctive parts, or a code word, or one distinctive part after a letter.
      {"oceanpilot", tally({"ocean", "pilot"}, {0}, {{"oceanPilot", 1}}), true},
      {"getpilot", tally({"get", "pilot"}, {0}, {{"getPilot", 1}}), false},       // filler + one
      {"basepilot", tally({"base", "pilot"}, {0}, {{"basePilot", 1}}), false},    // project stop word
      {"xpilot", tally({"x", "pilot"}, {0}, {{"xPilot", 1}}), true},
      {"getzorb", tally({"get", "zorb"}, {0}, {{"getZorb", 1}}), true},           // zorb is a code word
      {"sunflower", tally({"sun", "flower"}, {0}, {{"sunFlower", 1}}), false},    // the key is English
      {"getstate", tally({"get", "state"}, {0}, {{"getState", 1}}), false},
      // Not whole: at least 0.8 of the rarest part's occurrences, and a code word.
      {"zorbwidget", tally({"zorb", "widget"}, {0}, {{"zorbWidget", 8}}, false), true},   // 8 >= 0.8 * 10
      {"zorbwidget", tally({"zorb", "widget"}, {0}, {{"zorbWidget", 7}}, false), false},  // 7 < 8
      {"zorbgadget", tally({"zorb", "gadget"}, {0}, {{"zorbGadget", 9}}, false), false},  // gadget untallied
      {"oceanwidget", tally({"ocean", "widget"}, {0}, {{"oceanWidget", 9}}, false), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_tally(c.key, c.t, tallies).has_value(), c.accepted) << c.key << " count " << c.t.count;
  }
  tallies.emplace("ocean", tally({"ocean"}, {0}, {{"ocean", 9}}));
  EXPECT_FALSE(accept_tally("oceanwidget", tally({"ocean", "widget"}, {0}, {{"oceanWidget", 9}}, false), tallies))
      << "no part is a code word";
}

TEST(RankTallies, MinimumFilesFollowTheChosenCount) {
  Tallies tallies;
  tallies.emplace("zorbone", tally({"zorbone"}, {0}, {{"zorbOne", 1}}));
  tallies.emplace("zorbtwo", tally({"zorbtwo"}, {0, 1}, {{"zorbTwo", 2}}));
  tallies.emplace("zorbthree", tally({"zorbthree"}, {0, 1, 2}, {{"zorbThree", 3}}));
  const std::vector<std::pair<std::size_t, List>> cases{
      {0, {"zorbThree", "zorbTwo", "zorbOne"}},
      {1, {"zorbThree", "zorbTwo", "zorbOne"}},
      {2, {"zorbThree", "zorbTwo"}},
      {3, {"zorbThree"}},
      {50, {"zorbThree"}},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(forms_of(rank_tallies(tallies, n)), expected) << n;
}

// A kept longer n-gram removes one of its parts when its count is at least 0.9 times the part's:
// 9 of 10 sits exactly on the boundary and removes it.
TEST(RankTallies, LongerNGramsCoverTheirPartsByCount) {
  struct Case {
    std::uint64_t longer;
    std::uint64_t part;
    bool part_kept;
  };
  const Case cases[] = {{10, 11, false}, {10, 12, true}, {9, 10, false}, {18, 20, false}, {9, 11, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.longer) + " against " + std::to_string(c.part));
    Tallies tallies;
    tallies.emplace("zorbflux", tally({"zorb", "flux"}, {0, 1, 2}, {{"zorbFlux", c.longer}}));
    tallies.emplace("zorb", tally({"zorb"}, {0, 1, 2}, {{"zorb", c.part}}));
    tallies.emplace("quxel", tally({"quxel"}, {0, 1, 2}, {{"quxel", 11}}));  // not one of its parts
    const List forms = forms_of(rank_tallies(tallies, 3));
    EXPECT_EQ(std::ranges::count(forms, "zorb"), c.part_kept ? 1 : 0);
    EXPECT_EQ(std::ranges::count(forms, "quxel"), 1);
    EXPECT_EQ(std::ranges::count(forms, "zorbFlux"), 1);
  }
}

TEST(RankTallies, OrderedByFilesThenKeyCutTo120WithSpokenForms) {
  Tallies tallies;
  for (int i = 0; i < 130; ++i) {
    const std::string key = "zorb" + std::string(1, static_cast<char>('a' + i / 26)) +
                            std::string(1, static_cast<char>('a' + i % 26)) + "flux";
    std::vector<std::uint32_t> files{0, 1, 2};
    if (i % 2 == 1) files.push_back(3);  // odd ones are in more files
    tallies.emplace(key, tally({key}, files, {{key, 5}}));
  }
  const auto terms = rank_tallies(tallies, 50);
  ASSERT_EQ(terms.size(), kMaxCodeTerms);
  EXPECT_EQ(terms[0].written_form, "zorbabflux");
  EXPECT_EQ(terms[64].written_form, "zorbezflux");  // the 65 odd ones come first
  EXPECT_EQ(terms[65].written_form, "zorbaaflux");
  for (const auto& t : terms) EXPECT_EQ(t.origin, project::TermOrigin::code);

  Tallies one;
  one.emplace("renderzorbview", tally({"render", "zorb", "view"}, {0}, {{"renderZorbView", 1}}));
  const auto spoken = rank_tallies(one, 1);
  ASSERT_EQ(spoken.size(), 1u);
  EXPECT_EQ(spoken[0].spoken_forms, List{"render zorb view"});
}

// The map's iteration order plays no part: the same tallies in maps that iterate in other
// orders give the same terms.
TEST(RankTallies, IndependentOfTheMapOrder) {
  const List identifiers{"parseHttpHeader", "HttpHeaderMap", "zorbFluxCache", "userId",    "userid",
                         "ZorbFlux",        "xPilot",        "renderZorbView", "httpHeader", "XMLParser",
                         "XmlParser",       "fluxCapacitor", "zorb_flux",     "flux"};
  Tallies tallies;
  for (std::uint32_t file = 0; file < 3; ++file) {
    for (const std::string& id : identifiers) tally_identifier(tallies, id, file);
  }
  const auto expected = rank_tallies(tallies, 3);
  ASSERT_GE(expected.size(), 4u);

  std::vector<std::pair<std::string, Tally>> entries(tallies.begin(), tallies.end());
  for (std::size_t buckets : {1u, 7u, 4096u}) {
    Tallies other(buckets);
    std::ranges::reverse(entries);
    for (const auto& entry : entries) other.insert(entry);
    EXPECT_EQ(forms_of(rank_tallies(other, 3)), forms_of(expected)) << buckets;
    EXPECT_TRUE(rank_tallies(other, 3) == expected) << buckets;
  }
}

}  // namespace
}  // namespace sayo::deep_scan
