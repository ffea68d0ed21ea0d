// The project commands through the registry on real git repositories made in the test: choosing
// a folder inside a repository, clearing it, a settings file that cannot be written, the cache a
// fresh project keeps and the forced rescan.
#include "commands/project_commands.hpp"
#include "project/fixture.hpp"
#include "shell/support.hpp"

namespace sayo::test {
namespace {

using host::Json;

// Runs the project commands as the main window would and checks each answer against what else
// should have changed. Every test builds its own Projects: a temporary folder, a headless app
// whose shared state lives in that folder, and a real git repository with one term in its terms
// file. A call goes through the probe and comes back as an answer with ok, value or error. The
// tests then compare that view with the settings in memory, the file under config, the tracker and
// the cache entries under projects.
struct Projects {
  TempDir dir;
  ShellApp h = shell_app();
  // Members are built in the order they are declared, and this one uses both h and dir, so it has
  // to stay below them.
  SharedState state = app_data(*h.app, dir.path());
  fs::path repo = dir.path() / "code" / "sayo";

  Projects() {
    project::test::git_init(repo);
    // One term per line. This file is where the "Kubernetes" that the tests look for comes from.
    write_file(repo / ".sayo-terms", "Kubernetes\n");
    fs::create_directories(repo / "src" / "widgets");
  }

  Json call(std::string_view command, const Json& args = Json::object()) {
    return answer_of(h.probe->invoke("main", std::string(command), args));
  }
  // Asks the command, so it shows the settings in memory. After a failed save these differ from
  // the file, which has to be read separately.
  Json settings() { return call("get_settings")["value"]; }
  std::vector<std::string> written_forms(const Json& view) {
    std::vector<std::string> out;
    // Without an active project the view holds null here, so the list stays empty and has_term
    // answers false.
    if (view["project"].is_object())
      for (const auto& term : view["project"]["terms"]) out.push_back(term["written_form"]);
    return out;
  }
  bool has_term(const Json& view, std::string_view written) {
    auto forms = written_forms(view);
    return std::find(forms.begin(), forms.end(), written) != forms.end();
  }
};

TEST(SetProjectDir, FolderInsideARepositoryActivatesTheRepositoryAndIsSaved) {
  Projects p;
  const std::string folder = (p.repo / "src" / "widgets").string();
  Json answer = p.call("set_project_dir", {{"dir", folder}});
  ASSERT_EQ(answer["ok"], true) << answer;
  const Json& view = answer["value"];
  // The view keeps two paths apart: project_dir is the folder exactly as chosen, while root is the
  // repository found above it.
  EXPECT_EQ(view["project_dir"], folder);
  EXPECT_EQ(view["project"]["root"], p.repo.string());
  EXPECT_TRUE(p.has_term(view, "Kubernetes"));
  EXPECT_EQ(view["scanning"], false);
  EXPECT_EQ(keys_in_order(answer_value_text(p.h.probe->invoke("main", "get_project_terms"))),
            (std::vector<std::string>{"enabled", "scanning", "deep_enabled", "deep_scanning", "deep_progress",
                                      "project_dir", "project"}));
  EXPECT_EQ(p.call("get_project_terms")["value"], view);
  EXPECT_EQ(p.settings()["project_dir"], folder);
  EXPECT_EQ(json::parse_strict(read_file(p.state.data->settings_file)).value()["project_dir"], folder);
  EXPECT_EQ(p.state.data->project->project_dir(), fs::path(folder));

  // Leading and trailing spaces belong to the folder's name.
  EXPECT_EQ(p.call("set_project_dir", {{"dir", " " + folder}})["value"]["project_dir"], " " + folder);
  // With the space in front the path no longer starts with a slash, so it is a different, relative
  // path, and it is still saved as given.
  EXPECT_EQ(p.settings()["project_dir"], " " + folder);
}

TEST(SetProjectDir, NullEmptyOrBlankClearsTheFolderAndKeepsTheCaches) {
  // The last value mixes ASCII blanks with U+3000, the ideographic space, so a check for ASCII
  // blanks alone would take it for a folder name.
  for (Json dir : {Json(nullptr), Json(""), Json(" \t\u3000")}) {
    SCOPED_TRACE(dir.dump());
    Projects p;
    ASSERT_EQ(p.call("set_project_dir", {{"dir", p.repo.string()}})["ok"], true);
    const auto caches = std::distance(fs::directory_iterator(p.dir.path() / "projects"), fs::directory_iterator());
    // Makes sure there is a cache to lose; otherwise the count at the end could match as zero
    // against zero.
    ASSERT_EQ(caches, 1);

    Json answer = p.call("set_project_dir", {{"dir", dir}});
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"]["project_dir"], nullptr);
    EXPECT_EQ(answer["value"]["project"], nullptr);
    EXPECT_EQ(p.settings()["project_dir"], nullptr);
    EXPECT_EQ(p.state.data->project->active(), std::nullopt);
    EXPECT_EQ(std::distance(fs::directory_iterator(p.dir.path() / "projects"), fs::directory_iterator()), caches);
  }
  // An absent key is the same as null.
  Projects p;
  EXPECT_EQ(p.call("set_project_dir")["value"]["project_dir"], nullptr);
}

TEST(SetProjectDir, SettingsFileThatCannotBeWrittenFailsAndLeavesTheTrackerAlone) {
  Projects p;
  ASSERT_EQ(p.call("set_project_dir", {{"dir", p.repo.string()}})["ok"], true);
  const Json before = p.call("get_project_terms")["value"];
  // A plain file where the settings folder belongs makes the save fail whatever the user's rights,
  // which permission bits would not do for root.
  fs::remove_all(p.dir.path() / "config");
  write_file(p.dir.path() / "config", "not a folder");

  const fs::path other = p.dir.path() / "elsewhere";
  project::test::git_init(other);
  Json answer = p.call("set_project_dir", {{"dir", other.string()}});
  ASSERT_EQ(answer["ok"], false) << answer;
  EXPECT_NE(answer["error"].get<std::string>().find("(os error"), std::string::npos) << answer;
  // Memory is changed before the save and the tracker only after it, so after a failure the two
  // name different folders.
  EXPECT_EQ(p.settings()["project_dir"], other.string()) << "the new folder stays in memory";
  EXPECT_EQ(p.call("get_project_terms")["value"], before);
  EXPECT_EQ(read_file(p.dir.path() / "config"), "not a folder");
}

TEST(RescanProject, ForcesAScanWhereChoosingTheSameFolderUsesTheCache) {
  Projects p;
  Json first = p.call("set_project_dir", {{"dir", p.repo.string()}})["value"];
  ASSERT_TRUE(first["project"]["notified"].get<bool>());
  // Changes the terms on disk after the first scan, so a cached answer and a new scan can be told
  // apart by "Postgres".
  write_file(p.repo / ".sayo-terms", "Kubernetes\nPostgres\n");

  // Fresh: choosing it again answers the cached record.
  Json again = p.call("set_project_dir", {{"dir", p.repo.string()}})["value"];
  EXPECT_EQ(again["project"], first["project"]);

  // The rescan reads the folder again and keeps the first-scan notice given.
  Json rescanned = p.call("rescan_project")["value"];
  EXPECT_TRUE(p.has_term(rescanned, "Postgres"));
  EXPECT_EQ(rescanned["project"]["notified"], true);
  EXPECT_EQ(rescanned["project"]["root"], p.repo.string());
}

TEST(RescanProject, WithoutAnActiveProjectUsesTheChosenFolderOrAnswersNothing) {
  Projects p;
  EXPECT_EQ(p.call("rescan_project"), ok({{"enabled", true}, {"scanning", false}, {"deep_enabled", false},
                                          {"deep_scanning", false}, {"deep_progress", nullptr},
                                          {"project_dir", nullptr}, {"project", nullptr}}));
  // Gives the folder to the tracker directly instead of through the command, so the rescan is the
  // first command with a folder to work on.
  p.state.data->project->set_project_dir(p.repo);
  Json view = p.call("rescan_project")["value"];
  EXPECT_EQ(view["project"]["root"], p.repo.string());
  EXPECT_TRUE(p.has_term(view, "Kubernetes"));
}

}  // namespace
}  // namespace sayo::test
