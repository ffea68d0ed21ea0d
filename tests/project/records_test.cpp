// JSON forms of the project term records.
#include <gtest/gtest.h>

#include "project/records.hpp"

namespace sayo::project {
namespace {

// The record uses every origin, terms with and without spoken forms, and text with quotes, a tab
// and non-ASCII letters. The two flags differ and so do the two times, so a writer or reader that
// mixed them up would be noticed.
ProjectTerms sample() {
  ProjectTerms terms;
  terms.root = "/home/ana/wörk \"q\"";
  terms.scanned_at = 1700000000;
  terms.terms = {{"kubectl", {"kube control", "cube ctl"}, TermOrigin::sayo_terms},
                 {"serde_json", {}, TermOrigin::manifest},
                 {"parseJson", {"parse json"}, TermOrigin::code},
                 {"Ünïcode\tTab", {}, TermOrigin::path}};
  terms.notified = true;
  terms.partial = false;
  terms.deep_scanned_at = 1700000123;
  return terms;
}

TEST(RecordsJson, ProjectTermsCompactKeepsDeclarationOrder) {
  // The text is compared whole, so the order of the keys is part of the format. Quotes and the tab
  // are escaped, non-ASCII letters are written as they are, and a term without spoken forms still
  // gets an empty list.
  EXPECT_EQ(*to_json(sample(), Layout::compact),
            R"({"root":"/home/ana/wörk \"q\"","scanned_at":1700000000,"terms":[)"
            R"({"written_form":"kubectl","spoken_forms":["kube control","cube ctl"],"origin":"sayo_terms"},)"
            R"({"written_form":"serde_json","spoken_forms":[],"origin":"manifest"},)"
            R"({"written_form":"parseJson","spoken_forms":["parse json"],"origin":"code"},)"
            R"({"written_form":"Ünïcode\tTab","spoken_forms":[],"origin":"path"}],)"
            R"("notified":true,"partial":false,"deep_scanned_at":1700000123})");
}

// The records are compared, not the texts, so one check covers both layouts whatever blanks they
// use.
TEST(RecordsJson, ProjectTermsRoundTripThroughBothLayouts) {
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    auto text = to_json(sample(), layout);
    ASSERT_TRUE(text);
    auto back = read_project_terms(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample());
  }
}

// Values that are not set are written as null and not left out, so a reader finds the same keys in
// every view. Only "enabled" is set here; the other flags show their default of false.
TEST(RecordsJson, ViewOfAnEmptyTracker) {
  ProjectView view;
  view.enabled = true;
  EXPECT_EQ(*to_json(view),
            R"({"enabled":true,"scanning":false,"deep_enabled":false,"deep_scanning":false,)"
            R"("deep_progress":null,"project_dir":null,"project":null})");
}

TEST(RecordsJson, ViewWithProgressFolderAndProject) {
  ProjectView view;
  view.deep_scanning = true;
  // Progress with zero files is still progress: it is written as an object with zeros, not as
  // null.
  view.deep_progress = DeepProgress{0, 0, 1234};
  view.project_dir = "/repo/src";
  ProjectTerms project;
  project.root = "/repo";
  project.scanned_at = 5;
  view.project = project;
  // The project inside a view has the same form as a record written alone, with its own
  // "deep_scanned_at" that is null when there is no deep result.
  EXPECT_EQ(*to_json(view),
            R"({"enabled":false,"scanning":false,"deep_enabled":false,"deep_scanning":true,)"
            R"("deep_progress":{"files_done":0,"files_total":0,"elapsed_ms":1234},"project_dir":"/repo/src",)"
            R"("project":{"root":"/repo","scanned_at":5,"terms":[],"notified":false,"partial":false,)"
            R"("deep_scanned_at":null}})");
}

// A path may hold any bytes, but JSON text must be UTF-8. Writing fails with an error and does not
// replace the bad byte, since a changed root would name another folder. The error also comes
// through when the record sits inside a view.
TEST(RecordsJson, RootThatIsNotUtf8CannotBeWritten) {
  ProjectTerms terms;
  terms.root = std::string("/tmp/bad\xff");
  EXPECT_EQ(to_json(terms, Layout::pretty).error(), "path contains invalid UTF-8 characters");
  ProjectView view;
  view.project = terms;
  EXPECT_EQ(to_json(view).error(), "path contains invalid UTF-8 characters");
}

// A payload carries no origin and leaves out an empty list of spoken forms. A ProjectTerm writes
// both in any case, so the two forms are not interchangeable.
TEST(RecordsJson, TermPayloadLeavesOutEmptySpokenForms) {
  const std::vector<TermPayload> payloads{TermPayload::from({"serde", {}, TermOrigin::manifest}),
                                          TermPayload::from({"x_axis", {"x axis", "xaxis"}, TermOrigin::code})};
  EXPECT_EQ(to_json(payloads),
            R"([{"written_form":"serde"},{"written_form":"x_axis","spoken_forms":["x axis","xaxis"]}])");
  EXPECT_EQ(to_json(std::vector<TermPayload>{}), "[]");
  EXPECT_EQ(to_json(ProjectTerm{"serde", {}, TermOrigin::manifest}),
            R"({"written_form":"serde","spoken_forms":[],"origin":"manifest"})");
}

TEST(RecordsJson, ReadingAppliesDefaultsAndSkipsUnknownKeys) {
  // The unknown key "extra" appears twice and has a repeated key inside, yet it is skipped: the
  // check for duplicates covers known keys only. The keys of a term may come in any order, and
  // missing spoken forms mean an empty list.
  auto read = read_project_terms(
      R"({"extra":{"a":1,"a":2},"extra":[1],"root":"/r","scanned_at":7,)"
      R"("terms":[{"origin":"code","written_form":"fooBar","more":null}]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->root, "/r");
  EXPECT_EQ(read->scanned_at, 7u);
  ASSERT_EQ(read->terms.size(), 1u);
  EXPECT_EQ(read->terms[0], (ProjectTerm{"fooBar", {}, TermOrigin::code}));
  EXPECT_FALSE(read->notified);
  EXPECT_FALSE(read->partial);
  EXPECT_FALSE(read->deep_scanned_at);

  // For this field null means the same as a missing key. The flags are stricter: the next test
  // shows that "notified" refuses null.
  auto with_null = read_project_terms(R"({"root":"/r","scanned_at":7,"terms":[],"deep_scanned_at":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->deep_scanned_at);
  // This is 2^64 - 1, the largest value the field can hold. It must come back exactly, which a
  // detour through a double would not allow.
  auto largest = read_project_terms(R"({"root":"/r","scanned_at":18446744073709551615,"terms":[]})");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->scanned_at, 18446744073709551615u);
}

// Root, scanned_at and terms are required, and so are a term's written form and origin. A field
// with a default may be missing, but when it is present its type must be right: spoken_forms
// refuses null. For scanned_at, -1 is an integer out of range and gives "invalid value", while
// 1.5, a string and 2^64 give "invalid type".
TEST(RecordsJson, ReadingRefusesBadRecords) {
  const std::string term = R"({"written_form":"x","origin":"code"})";
  // The second text of a case is only a part of the error that must appear, so the words around it
  // may change without breaking the test.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"root":"/r","scanned_at":1})", "missing field `terms`"},
      {R"({"scanned_at":1,"terms":[]})", "missing field `root`"},
      {R"({"root":"/r","terms":[]})", "missing field `scanned_at`"},
      {R"({"root":"/r","root":"/s","scanned_at":1,"terms":[]})", "duplicate field `root`"},
      {R"({"root":"/r","scanned_at":1,"terms":[{"written_form":"x","origin":"code","origin":"path"}]})",
       "duplicate field `origin`"},
      {R"({"root":"/r","scanned_at":1,"terms":[{"written_form":"x","origin":"Code"}]})", "unknown variant `Code`"},
      {R"({"root":"/r","scanned_at":1,"terms":[{"origin":"code"}]})", "missing field `written_form`"},
      {R"({"root":"/r","scanned_at":1,"terms":[{"written_form":"x"}]})", "missing field `origin`"},
      {R"({"root":"/r","scanned_at":1,"terms":[{"written_form":"x","origin":"code","spoken_forms":null}]})",
       "invalid type"},
      {R"({"root":"/r","scanned_at":1,"terms":[{"written_form":"x","origin":"code","spoken_forms":[1]}]})",
       "invalid type"},
      {R"({"root":"/r","scanned_at":-1,"terms":[]})", "invalid value"},
      {R"({"root":"/r","scanned_at":1.5,"terms":[]})", "invalid type"},
      {R"({"root":"/r","scanned_at":"1","terms":[]})", "invalid type"},
      {R"({"root":"/r","scanned_at":18446744073709551616,"terms":[]})", "invalid type"},
      {R"({"root":"/r","scanned_at":1,"terms":{}})", "invalid type"},
      {R"({"root":"/r","scanned_at":1,"terms":[],"notified":null})", "invalid type"},
      {R"({"root":"/r","scanned_at":1,"terms":[],"partial":"yes"})", "invalid type"},
      {R"({"root":"/r","scanned_at":1,"terms":[],"deep_scanned_at":-5})", "invalid value"},
      {R"({"root":1,"scanned_at":1,"terms":[]})", "invalid type"},
      {R"([])", "invalid type"},
      {R"({"root":"/r","scanned_at":1,"terms":[]} x)", "parse"},
      {"{\"root\":\"/r\xff\",\"scanned_at\":1,\"terms\":[]}", "UTF-8"},
      {"", "parse"},
  };
  for (const auto& [text, error] : cases) {
    // A refused record gives an error and no partly filled result. The check stops the test on an
    // unexpected success, because error() may be read only after a failure.
    auto read = read_project_terms(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find(error), std::string::npos) << text << " -> " << read.error();
  }
  // A duplicate known key of a term object outside `terms` is an unknown key's value.
  EXPECT_TRUE(read_project_terms(R"({"root":"/r","scanned_at":1,"terms":[],"x":[{"origin":1,"origin":2}]})"));
}

TEST(RecordsJson, OriginNames) {
  // Each origin must come back from its own name. The writer and the reader of records depend on
  // this pair staying in step when an origin is added.
  for (auto origin : {TermOrigin::sayo_terms, TermOrigin::manifest, TermOrigin::code, TermOrigin::path}) {
    EXPECT_EQ(*parse_origin(origin_name(origin)), origin);
  }
  // Names are matched with their case, so "Path" is unknown. The message lists the accepted names,
  // and that list has to grow with the enum.
  EXPECT_EQ(parse_origin("Path").error(),
            "unknown variant `Path`, expected one of `sayo_terms`, `manifest`, `code`, `path`");
}

}  // namespace
}  // namespace sayo::project
