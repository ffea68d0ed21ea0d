// The terms file and manifest readers of the quick scan.
#include <gtest/gtest.h>

#include "project/quick_scan.hpp"

namespace sayo::project {
namespace {

using Names = std::vector<std::string>;

// A line is cut at its last equals sign: "a=b=c" gives the written form "c" with the spoken form
// "a=b". The left side is then split at the bars, trimmed, and its blank pieces are dropped, while
// the repeated "x" stays. An empty side on its own drops the line, so "=Foo" and "Foo=" add
// nothing; the one "Foo" comes from "| = Foo", whose left side is not empty but holds only blank
// pieces. The comment check comes before the cut, so "#comment = no" is skipped although it has an
// equals sign.
TEST(SayoTermsFile, LinesCommentsAndSpokenForms) {
  const std::string text =
      "kube ctl | cube control = kubectl\r\n"
      "a=b=c\n"
      "=Foo\n"
      " # note\n"
      "Foo=\n"
      "| = Foo\n"
      "\n"
      "  Plain Term  \n"
      "x | x |  | y = z\n"
      "#comment = no\n"
      "last";
  const std::vector<ProjectTerm> expected{
      {"kubectl", {"kube ctl", "cube control"}, TermOrigin::sayo_terms},
      {"c", {"a=b"}, TermOrigin::sayo_terms},
      {"Foo", {}, TermOrigin::sayo_terms},
      {"Plain Term", {}, TermOrigin::sayo_terms},
      {"z", {"x", "x", "y"}, TermOrigin::sayo_terms},
      {"last", {}, TermOrigin::sayo_terms},
  };
  EXPECT_EQ(parse_sayo_terms(text), expected);
  EXPECT_TRUE(parse_sayo_terms("").empty());
}

// A line feed ends a line and does not open a new one, so "a\n" is one line and "\n\n" is two
// empty ones. Only the single carriage return right before a line feed belongs to the line end:
// "a\r\r\n" keeps one, and the last one in "a\r\nb\r" stays because no line feed follows it.
TEST(SplitLines, LineFeedsAndCarriageReturns) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases{
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r", {"a", "b\r"}},
      {"\n\n", {"", ""}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_lines(text), lines) << text;
}

// Sections are read in the order of the key list, not of the text: the second case has
// peerDependencies first but gives "a" before "b". Inside a section the keys are sorted by byte,
// so "@scope/pkg" comes before "Axios" and "zod". A name with a slash gives the whole name and
// then its last part.
TEST(JsonManifest, PackageNameAndDependenciesInByteOrder) {
  const std::vector<std::string_view> npm{"dependencies", "devDependencies", "peerDependencies"};
  // A value of the wrong type is passed over, but text that does not parse gives nothing: the
  // trailing comma in {"name":"x",} loses even the name before it. When a key is repeated, the
  // last value counts.
  const std::vector<std::pair<std::string, Names>> cases{
      {R"({"name":"acme/widgets","dependencies":{"zod":"1","@scope/pkg":"2","Axios":"3"},
          "devDependencies":{"vitest":"4"},"peerDependencies":{"react":"19"}})",
       {"acme/widgets", "widgets", "@scope/pkg", "pkg", "Axios", "zod", "vitest", "react"}},
      {R"({"peerDependencies":{"b":"1"},"dependencies":{"a":"1"}})", {"a", "b"}},
      {R"({"name":42,"dependencies":["a"],"devDependencies":null})", {}},
      {R"([{"name":"x"}])", {}},
      {R"({"name":"x",})", {}},
      {"not json", {}},
      {R"({"name":"first","name":"second"})", {"second"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(json_manifest_names(text, npm), names) << text;
  // The same reader serves another manifest format through a different key list. "php" has no
  // slash and gives one name, where "monolog/monolog" gives two.
  EXPECT_EQ(json_manifest_names(R"({"name":"laravel/framework","require":{"php":"^8","monolog/monolog":"3"},
                                    "require-dev":{"phpunit/phpunit":"10"}})",
                                {"require", "require-dev"}),
            (Names{"laravel/framework", "framework", "monolog/monolog", "monolog", "php", "phpunit/phpunit", "phpunit"}));
}

// Names come only from the module line, single require lines and require blocks. Inside a block a
// leading "require" is dropped, as are quotes and trailing comments. "require(" without a blank
// opens no block, so the exclude line after it adds no name.
TEST(GoMod, ModuleAndRequirePaths) {
  const std::string text =
      "module example.com/tools/v3 // the module\n"
      "\n"
      "go 1.22\n"
      "require github.com/spf13/cobra v1.8.0\n"
      "require (\n"
      "\tgolang.org/x/text v0.14.0 // indirect\n"
      "\trequire gopkg.in/yaml.v3 v3.0.1\n"
      "\t\"example.com/quoted/v2\" v2.0.0\n"
      "\t// only a comment\n"
      ")\n"
      "replace example.com/old => example.com/new v1.0.0\n"
      "require(\n"
      "exclude example.com/x v1\n";
  EXPECT_EQ(go_mod_names(text), (Names{"tools", "cobra", "text", "yaml.v3", "quoted"}));
}

// The last path segment is the name unless it is a "v" followed only by digits; then the segment
// before it is used. A bare "v" counts as such a version too, while "v2x" does not. "v2" alone
// stays because nothing stands before it, and "/v2" gives nothing because the segment before it is
// empty.
TEST(GoMod, ModulePathSegments) {
  const std::vector<std::pair<std::string, Names>> cases{
      {"example.com/acme/widget/v2", {"widget"}},
      {"golang.org/x/net", {"net"}},
      {"gopkg.in/yaml.v3", {"yaml.v3"}},
      {"\"example.com/q\"", {"q"}},
      {"v2", {"v2"}},
      {"example.com/v", {"example.com"}},
      {"example.com/", {}},
      {"/v2", {}},
      {"", {}},
      {"a/v2x", {"v2x"}},
  };
  for (const auto& [path, names] : cases) {
    Names got;
    push_module_path(got, path);
    EXPECT_EQ(got, names) << path;
  }
}

// In [package] only the name is taken. Dependency tables count under a prefix as well, such as
// dev-, target or workspace. A key is cut at its first dot, so "foo.workspace" gives "foo" and
// ".bad" leaves an empty name that is dropped. The version key under [dependencies.foo] is not
// mistaken for a crate.
TEST(CargoToml, PackageNameAndDependencyKeys) {
  const std::string text =
      "[package]\n"
      "name = \"sayo-core\" # the crate\n"
      "version = \"1.0\"\n"
      "[dependencies]\n"
      "serde = { version = \"1\" }\n"
      "\"quoted-dep\" = \"2\"\n"
      "foo.workspace = true\n"
      ".bad = 1\n"
      "no equals sign\n"
      "[dependencies.foo]\n"
      "version = \"1\"\n"
      "[dev-dependencies]\n"
      "insta = \"1\"\n"
      "[target.'cfg(unix)'.dependencies]\n"
      "libc = \"0.2\"\n"
      "[[bin]]\n"
      "name = \"tool\"\n"
      "[workspace.dependencies]\n"
      "tokio = \"1\"\n";
  EXPECT_EQ(cargo_toml_names(text), (Names{"sayo-core", "serde", "quoted-dep", "foo", "insta", "libc", "tokio"}));
}

// The dependencies array runs over several lines until its closing bracket; the bracket in
// "django[argon2]" is inside quotes and does not end it. The version key after the array is not
// read as a name, "python" is left out of the poetry table, and [tool.black] is no dependency
// table.
TEST(PyprojectToml, ProjectNameDependenciesAndToolSections) {
  const std::string text =
      "[project]\n"
      "name = 'sayo-py'\n"
      "dependencies = [\n"
      "  \"requests>=2.31\",\n"
      "  \"django[argon2]~=4.2\", 'typing_extensions; python_version<\"3.8\"',\n"
      "]\n"
      "version = \"1\"\n"
      "[project.optional-dependencies]\n"
      "test = [\n"
      "  \"pytest>=7\",\n"
      "]\n"
      "[tool.poetry.dependencies]\n"
      "python = \"^3.11\"\n"
      "numpy = \"^1\"\n"
      "[tool.black]\n"
      "line-length = 100\n";
  EXPECT_EQ(pyproject_names(text),
            (Names{"sayo-py", "requests", "django", "typing_extensions", "test", "pytest>", "numpy"}));
  // An array closed on its own line must not swallow the keys after it. Names follow the order of
  // the text, so "after" comes last.
  EXPECT_EQ(pyproject_names("[project]\ndependencies = [\"httpx\", \"rich>=13\"]\nname = \"after\"\n"),
            (Names{"httpx", "rich", "after"}));
}

// The name ends at the first character that cannot be part of one, such as an operator, a bracket
// or a semicolon. Dots and non-ASCII letters belong to it. A requirement that starts with an
// operator has no name, which is reported as no value and not as an empty string.
TEST(RequirementName, LeadingRunOfNameCharacters) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"requests>=2.31", "requests"},
      {"django[argon2]~=4.2", "django"},
      {"typing_extensions; python_version<'3.8'", "typing_extensions"},
      {"zope.interface", "zope.interface"},
      {"naïve-pkg==1", "naïve-pkg"},
      {">=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [requirement, name] : cases) EXPECT_EQ(requirement_name(requirement), name) << requirement;
}

// The list has seventeen entries for sixteen names, since node_modules appears in two spellings to
// show that case is ignored.
TEST(SkippedDirs, SixteenNamesAnyCase) {
  for (auto name : {"node_modules", "Node_Modules", "Build", "__PYCACHE__", "vendor", "target", "dist", "out",
                    "coverage", "venv", "env", "tmp", "temp", "cache", "logs", "bin", "obj"}) {
    EXPECT_TRUE(is_skipped_dir(name)) << name;
  }
  // The whole name must match: "builds" and "outs" only begin with a skipped name and are still
  // walked.
  for (auto name : {"builds", "src", "node-modules", "", "outs"}) EXPECT_FALSE(is_skipped_dir(name)) << name;
}

}  // namespace
}  // namespace sayo::project
