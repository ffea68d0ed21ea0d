// Real git repositories for the deep-scan tests, with commits in a known order.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "project/fixture.hpp"
#include "scoped_env.hpp"

namespace sayo::deep_scan::test {

namespace fs = std::filesystem;

using project::test::quoted;
using project::test::run;
using project::test::TempDir;
using project::test::write_file;

// A repository at `dir` whose commits get increasing dates, so the history's order is known.
class Repo {
 public:
  explicit Repo(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    git("init -q");
  }

  const fs::path& path() const { return dir_; }

  void git(const std::string& arguments) const {
    run("git -C " + quoted(dir_) + " -c user.name=Test -c user.email=test@example.com " + arguments);
  }

  // Writes (or, with nullopt content, deletes) the files and commits them all.
  void commit(const std::vector<std::pair<std::string, std::optional<std::string>>>& files) {
    for (const auto& [name, content] : files) {
      if (content) {
        write_file(dir_ / name, *content);
      } else {
        fs::remove(dir_ / name);
      }
    }
    ++commits_;
    const std::string date = std::to_string(1'700'000'000 + commits_ * 60) + " +0000";
    run("cd " + quoted(dir_) + " && git add -A && GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
        "' git -c user.name=Test -c user.email=test@example.com commit -q --allow-empty -m c" +
        std::to_string(commits_));
  }

 private:
  fs::path dir_;
  int commits_ = 0;
};

inline std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  return out;
}

}  // namespace sayo::deep_scan::test
