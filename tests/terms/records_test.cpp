// The dictionary records: strict reading, key order on writing, the view's limit rule, and
// terms.json on disk (what loads, what warns, the exact saved text, failed and overlapping saves).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/error.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "terms/records.hpp"
#include "terms/support.hpp"

namespace sayo::test {
namespace {

using json::Json;
using terms::Term;
using terms::TermPatch;
using terms::TermsCache;
using terms::TermsResponse;
using terms::TermsView;

// Read as the service client reads a reply's body.
template <typename T>
std::expected<T, std::string> read(std::string_view text) {
  // The error side is plain text, so the tests below can compare a failure with its exact message.
  return api::decode_body<T>(text);
}

// Only written_form is required. A document holding just that key reads as no id, no spoken forms,
// enabled true and source "user". A null counts as absent for id alone; for written_form,
// spoken_forms and enabled it fails the whole document, as does a single wrong element inside
// spoken_forms.
TEST(TermRecord, ReadsWithDefaultsAndRefusesWrongTypes) {
  struct Case {
    const char* text;
    std::optional<Term> expected;  // none: the document fails
  };
  const Case cases[] = {
      {R"({"written_form":"Kubernetes"})", Term{std::nullopt, "Kubernetes", {}, true, "user"}},
      {R"({"id":"t1","written_form":"k8s","spoken_forms":["kates"],"enabled":false,"source":"team","x":[1]})",
       Term{"t1", "k8s", {"kates"}, false, "team"}},
      {R"({"id":null,"written_form":"a"})", Term{std::nullopt, "a", {}, true, "user"}},
      {R"({"id":7,"written_form":"a"})", std::nullopt},
      {R"({"spoken_forms":[]})", std::nullopt},
      {R"({"written_form":null})", std::nullopt},
      {R"({"written_form":"a","spoken_forms":null})", std::nullopt},
      {R"({"written_form":"a","enabled":null})", std::nullopt},
      {R"({"written_form":"a","spoken_forms":["b",3]})", std::nullopt},
      {R"({"written_form":"a","written_form":"b"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto term = read<Term>(c.text);
    // Both sides must agree on success before either is dereferenced; the assertion ends the test
    // here, so `*c.expected` below is reached only when it holds a value.
    ASSERT_EQ(term.has_value(), c.expected.has_value()) << (term ? "" : term.error());
    if (term) {
      EXPECT_EQ(*term, *c.expected);
    }
  }
}

// An absent id is written as null instead of being left out, unlike a TermPatch, which drops
// absent fields. Comparing the dumped text and not the parsed value makes the key order part of
// the check.
TEST(TermRecord, AlwaysWritesItsFiveKeysInOrder) {
  EXPECT_EQ(json::dump_compact(terms::to_json(Term{std::nullopt, "Sayo", {"say oh"}, true, "user"})),
            R"({"id":null,"written_form":"Sayo","spoken_forms":["say oh"],"enabled":true,"source":"user"})");
}

// Three cases give three limits: no meta at all gives 0, a meta without a limit gives 500, and a
// given limit is kept, so 3 stays 3. An empty object still reads as a reply, but a null data or
// meta, a negative limit, or one bad term in the list fails the whole reply.
TEST(TermsResponseRecord, MetaDecidesTheRecordedLimit) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> limit;  // none: the reply fails
  };
  const Case cases[] = {
      {R"({"data":[]})", 0},
      {R"({"data":[],"meta":{}})", 500},
      {R"({"data":[],"meta":{"limit":3}})", 3},
      {R"({})", 0},
      {R"({"data":[],"meta":null})", std::nullopt},
      {R"({"data":null})", std::nullopt},
      {R"({"data":[],"meta":{"limit":-1}})", std::nullopt},
      {R"({"data":[{"id":"t"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto reply = read<TermsResponse>(c.text);
    ASSERT_EQ(reply.has_value(), c.limit.has_value()) << (reply ? "" : reply.error());
    if (reply) {
      EXPECT_EQ(reply->limit(), *c.limit);
    }
  }
}

// Only a key the record lists fails the document when it stands twice; a repeated key that no
// record lists is skipped like any other unknown key, at any depth. The replies and terms.json
// follow the same rule.
TEST(TermsRecords, OnlyARepeatedListedKeyFailsTheDocument) {
  struct Case {
    const char* text;
    std::optional<std::string> duplicate;  // the listed key that fails it; none: it reads
  };
  // The first four rows repeat keys no record lists, beside the listed keys, inside a term and
  // inside meta. In the fourth row written_form stands twice, but within "extra", which is itself
  // unknown, so the name has no meaning there. The other rows repeat one listed key each, at the
  // depth where its record reads it.
  const Case replies[] = {
      {R"({"data":[],"x":1,"x":2})", std::nullopt},
      {R"({"x":1,"data":[],"x":{"y":1,"y":[{"z":1,"z":1}]},"x":null})", std::nullopt},
      {R"({"data":[{"written_form":"a","x":1,"x":"two"}],"meta":{"limit":3,"y":[],"y":{}}})", std::nullopt},
      {R"({"data":[{"written_form":"a","extra":{"written_form":1,"written_form":2}}]})", std::nullopt},
      {R"({"data":[],"data":[]})", "data"},
      {R"({"data":[],"meta":{},"meta":{}})", "meta"},
      {R"({"data":[],"meta":{"limit":1,"limit":1}})", "limit"},
      {R"({"data":[{"written_form":"a","written_form":"a"}]})", "written_form"},
      {R"({"data":[{"written_form":"a","id":"1","id":"1"}]})", "id"},
      {R"({"data":[{"written_form":"a","spoken_forms":[],"spoken_forms":[]}]})", "spoken_forms"},
      {R"({"data":[{"written_form":"a","enabled":true,"enabled":true}]})", "enabled"},
      {R"({"data":[{"written_form":"a","source":"user","source":"team"}]})", "source"},
  };
  for (const auto& c : replies) {
    SCOPED_TRACE(c.text);
    auto reply = read<TermsResponse>(c.text);
    // `!c.duplicate` is true when the row names no key, so a row without a name must read and a
    // row with one must fail.
    ASSERT_EQ(reply.has_value(), !c.duplicate) << (reply ? "" : reply.error());
    if (!reply) {
      EXPECT_EQ(reply.error(), "duplicate field `" + *c.duplicate + "`");
    }
  }
  // An edit's reply is one Term.
  EXPECT_EQ(read<Term>(R"({"id":"t1","written_form":"a","q":1,"q":2})"), (Term{"t1", "a"}));
  // Differing values fail just as equal ones do: here the ids are t1 and t2, while the enabled row
  // above repeats true.
  EXPECT_EQ(read<Term>(R"({"id":"t1","written_form":"a","id":"t2"})").error(), "duplicate field `id`");

  // terms.json goes through its own reader and not through decode_body, so the rule is checked
  // again on that path. The first row repeats "v" around the list and "y" inside an unknown key of
  // a term, and still reads.
  const Case caches[] = {
      {R"({"v":1,"terms":[{"written_form":"a","x":{"y":1,"y":2},"x":3}],"v":2})", std::nullopt},
      {R"({"etag":"a","terms":[],"etag":"b"})", "etag"},
      {R"({"terms":[],"terms":[]})", "terms"},
      {R"({"limit":1,"limit":1})", "limit"},
      {R"({"fetched_at":1,"fetched_at":2})", "fetched_at"},
  };
  for (const auto& c : caches) {
    SCOPED_TRACE(c.text);
    auto cache = terms::read_terms_cache(c.text);
    ASSERT_EQ(cache.has_value(), !c.duplicate) << (cache ? "" : cache.error());
    if (!cache) {
      EXPECT_EQ(cache.error(), "duplicate field `" + *c.duplicate + "`");
    }
  }
}

// A null field reads as not given, so {"written_form":null} writes {}. The last row arrives as
// enabled, spoken_forms, written_form and leaves as written_form, spoken_forms, enabled; its
// unknown key is gone, while the spaces in " K " and the empty spoken form are kept untouched.
TEST(TermPatchRecord, WritesOnlyTheGivenFieldsInItsOwnOrder) {
  struct Case {
    const char* read;
    const char* written;
  };
  const Case cases[] = {
      {R"({"enabled":false})", R"({"enabled":false})"},
      {R"({"written_form":null})", R"({})"},
      {R"({})", R"({})"},
      {R"({"enabled":true,"spoken_forms":[" a",""],"written_form":" K ","other":1})",
       R"({"written_form":" K ","spoken_forms":[" a",""],"enabled":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    auto patch = read<TermPatch>(c.read);
    ASSERT_TRUE(patch) << patch.error();
    EXPECT_EQ(json::dump_compact(terms::to_json(*patch)), c.written);
  }
  // A field that is present with the wrong type fails the patch instead of counting as absent, and
  // so does a document that is not an object.
  EXPECT_FALSE(read<TermPatch>(R"({"enabled":"no"})"));
  EXPECT_FALSE(read<TermPatch>(R"([])"));
}

// A stored limit of 0 is shown as 500. The count is the length of the list, so the disabled term
// "b" counts too and the result is 2.
TEST(TermsViewRecord, ShowsZeroLimitAs500AndCountsEveryTerm) {
  TermsCache cache{"\"e\"", {Term{"a", "A"}, Term{"b", "B", {}, false}}, 0, 12};
  auto view = TermsView::from_cache(cache);
  EXPECT_EQ(json::dump_compact(terms::to_json(view)),
            R"({"terms":[{"id":"a","written_form":"A","spoken_forms":[],"enabled":true,"source":"user"},)"
            R"({"id":"b","written_form":"B","spoken_forms":[],"enabled":false,"source":"user"}],)"
            R"("count":2,"limit":500,"fetched_at":12,"error":null})");
  // Only zero is replaced: a limit of 1 is shown as 1 even though the list holds two terms.
  cache.limit = 1;
  EXPECT_EQ(TermsView::from_cache(cache, "offline").limit, 1u);
  EXPECT_EQ(TermsView::from_cache(cache, "offline").error, "offline");
}

// A missing file is an ordinary start and stays quiet, while a file that exists but is empty is
// broken and warns. Loading is all or nothing: when the second term lacks written_form, the good
// first one is not kept either. A byte that is not UTF-8 inside a string does not count as broken.
TEST(TermsCacheFile, LoadsWhatItCanAndWarnsOnlyForBrokenContent) {
  TempDir dir;
  const fs::path path = dir.path() / "terms.json";
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    std::size_t terms;
    bool warns;
  };
  const Case cases[] = {
      {"missing", std::nullopt, 0, false},
      {"empty", "", 0, true},
      {"truncated", R"({"terms":[{"written_form":"a"})", 0, true},
      {"empty object", "{}", 0, false},
      {"not UTF-8", "{\"etag\":\"\xff\"}", 0, false},
      {"a term without written_form", R"({"terms":[{"written_form":"a"},{"id":"b"}]})", 0, true},
      {"text after the object", R"({"terms":[]} {})", 0, true},
      {"unknown keys", R"({"v":2,"terms":[{"written_form":"a","x":1}],"limit":3})", 1, false},
      {"repeated unknown keys", R"({"v":2,"v":3,"terms":[{"written_form":"a","x":{"y":1,"y":2}}]})", 1, false},
      {"a repeated listed key", R"({"terms":[{"written_form":"a"}],"terms":[{"written_form":"a"}]})", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so what the previous row wrote has to go before a row without bytes
    // can mean a missing file.
    fs::remove(path);
    if (c.bytes) write_file(path, *c.bytes);
    // A new capture for each row keeps the expected count at one or zero, whatever earlier rows
    // logged.
    log::CaptureLogs logs;
    auto cache = TermsCache::load_from(path);
    EXPECT_EQ(cache.terms.size(), c.terms);
    // The searched text stops at "err=", which leaves the parser's own wording free to change; the
    // path is checked on its own below.
    EXPECT_EQ(logs.count("WARN sayo_desktop_lib::terms: terms cache corrupt, starting empty err="), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_TRUE(logs.contains("path=" + path.string())) << ::testing::PrintToString(logs.lines());
    }
    if (c.bytes) {
      EXPECT_EQ(read_file(path), *c.bytes) << "a broken file is left for the next save";
    }
  }
  auto view = TermsView::from_cache(TermsCache::load_from(dir.path() / "none.json"));
  EXPECT_EQ(json::dump_compact(terms::to_json(view)), R"({"terms":[],"count":0,"limit":500,"fetched_at":null,"error":null})");
}

TEST(TermsCacheFile, SavesPrettyJsonInKeyOrderThroughTheTemporaryFile) {
  TempDir dir;
  // Neither "new" nor "folder" exists yet, so the save has to create both levels before it can
  // write.
  const fs::path path = dir.path() / "new" / "folder" / "terms.json";
  TermsCache cache{std::nullopt, {Term{std::nullopt, "Sayo", {"say oh"}, true, "user"}}, 0, std::nullopt};
  cache.save_to(path);
  // The comparison is byte for byte: two-space indent, null for absent values, and no line break
  // after the closing brace.
  EXPECT_EQ(read_file(path), R"({
  "etag": null,
  "terms": [
    {
      "id": null,
      "written_form": "Sayo",
      "spoken_forms": [
        "say oh"
      ],
      "enabled": true,
      "source": "user"
    }
  ],
  "limit": 0,
  "fetched_at": null
})");
  EXPECT_FALSE(fs::exists(dir.path() / "new" / "folder" / "terms.json.tmp"));
  EXPECT_EQ(TermsCache::load_from(path), cache);
}

TEST(TermsCacheFile, FailedSaveKeepsTheOldFileAndWarnsWithItsPath) {
  TempDir dir;
  const fs::path path = dir.path() / "terms.json";
  write_file(path, R"({"terms":[{"written_form":"old"}]})");
  // A directory standing at the temporary path makes opening it for writing fail with error 21,
  // the number the log line below carries. The old file survives because the new text never gets
  // as far as replacing it.
  fs::create_directories(dir.path() / "terms.json.tmp");  // the temporary file cannot be written
  log::CaptureLogs logs;
  TermsCache{std::nullopt, {Term{std::nullopt, "new"}}, 0, 1}.save_to(path);
  EXPECT_EQ(TermsCache::load_from(path).terms.at(0).written_form, "old");
  EXPECT_TRUE(logs.contains("WARN sayo_desktop_lib::terms: terms cache save failed err=Is a directory (os error 21) path=" +
                            path.string()))
      << ::testing::PrintToString(logs.lines());
}

// Refreshes and edits save at once from several threads: a reader never sees a torn file, and
// the temporary file never stays behind after whole saves.
TEST(TermsCacheFile, OverlappingSavesAlwaysLeaveOneWholeFile) {
  TempDir dir;
  const fs::path path = dir.path() / "terms.json";
  // The writer's number goes into the tag, the limit and each written form. A reader can therefore
  // rebuild the whole expected cache from the limit it read, and a file mixed from two writers
  // would not equal it.
  auto cache_of = [](int writer) {
    TermsCache cache{"\"w" + std::to_string(writer) + "\"", {}, static_cast<std::uint64_t>(writer), 1};
    for (int i = 0; i < 200; ++i) cache.terms.push_back(Term{std::to_string(i), "term " + std::to_string(writer)});
    return cache;
  };
  // One whole file must exist before the reader starts, since a missing file loads as an empty
  // cache and would be counted as torn.
  cache_of(0).save_to(path);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto cache = TermsCache::load_from(path);
      // A file cut short loads as an empty cache, so the size test catches it; the full comparison
      // then catches a list of 200 terms whose parts come from different writers.
      if (cache.terms.size() != 200 || cache != cache_of(static_cast<int>(cache.limit))) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 1; w <= 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 20; ++i) cache_of(w).save_to(path);
    });
  // The writers are joined while the reader still runs, so it overlaps all 80 saves (4 writers
  // times 20). Only then is it stopped and joined, which must happen before the counter is read.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "terms.json.tmp"));
}

TEST(TermsCachePath, LiesBesideTheSettingsFile) {
  // Only the last part of the path changes; the folder is taken over from the settings path.
  EXPECT_EQ(terms::terms_cache_path_beside("/home/a/.config/sayo/settings.json"), "/home/a/.config/sayo/terms.json");
  EXPECT_EQ(terms::terms_cache_path().parent_path(), paths::settings_path().parent_path());
  EXPECT_EQ(terms::terms_cache_path().filename(), "terms.json");
}

TEST(Clock, NowSecsIsTheWallClockInWholeSeconds) {
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const auto now = terms::now_secs();
  EXPECT_GE(now, before);
  // The extra second allows for the clock ticking over between the two readings.
  EXPECT_LE(now, before + 1);
  EXPECT_EQ(terms::default_source(), "user");
}

}  // namespace
}  // namespace sayo::test
