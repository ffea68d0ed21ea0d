// The command line of the real `sayo`: what answers at once, on which stream, with which status,
// and what goes on to start the application.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "entry/child_process.hpp"

namespace sayo {
namespace {

using test_support::base_env;
using test_support::ChildResult;
using test_support::run_child;
using test_support::TempDir;

// Error reporting is the very first thing the application sets up; a DSN that does not parse
// stops it there with this message. So a run that answered without it never started anything:
// no settings, no keyring, no display, no network.
constexpr std::string_view kTripwire = "invalid value for DSN";

struct Outcome {
  ChildResult result;
  bool home_empty = false;
};

// `args` in a home of empty folders, with no display and a session bus that does not exist.
Outcome run_sayo(const std::vector<std::string>& args) {
  TempDir home;
  for (const char* dir : {"config", "data", "cache", "runtime"}) std::filesystem::create_directory(home.path() / dir);
  auto env = base_env(home.path());
  env.push_back("XDG_CACHE_HOME=" + (home.path() / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home.path() / "runtime").string());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "runtime" / "bus").string());
  env.push_back("SAYO_SENTRY_DSN=not a dsn");
  Outcome run{run_child(SAYO_BIN, args, env)};
  std::size_t entries = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(home.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) ++entries;
  }
  for (const char* dir : {"config", "data", "cache", "runtime"}) {
    if (!std::filesystem::is_empty(home.path() / dir)) ++entries;
  }
  run.home_empty = entries == 0;
  return run;
}

std::string shown(const std::vector<std::string>& args) {
  std::string out = "sayo";
  for (const auto& a : args) out += " '" + a + "'";
  return out;
}

TEST(CommandLine, OptionsAnswerAtOnceAndLinksGoOnToStart) {
  enum class Stream { out, err, none };
  struct Case {
    std::vector<std::string> args;
    int status;
    Stream stream;             // where the answer goes (the other stream stays empty)
    std::string_view has;      // part of the answer
  };
  const Case cases[] = {
      {{"--help"}, 0, Stream::out, "      --version  print the version and exit\n"},
      {{"-h"}, 0, Stream::out, "Usage: sayo [OPTION]\n  or:  sayo sayo://auth/callback?code=CODE\n"},
      {{"--version"}, 0, Stream::out, "sayo 1.2.0\n"},
      // The first option that answers wins, as in other command-line programs.
      {{"--help", "--bogus"}, 0, Stream::out, "Usage: sayo"},
      {{"--version", "--help"}, 0, Stream::out, "sayo 1.2.0\n"},
      {{"sayo://auth/callback?code=abc", "--version"}, 0, Stream::out, "sayo 1.2.0\n"},
      {{"--bogus"}, 2, Stream::err, "sayo: unrecognized option '--bogus'\n\nUsage: sayo"},
      {{"-x", "--help"}, 2, Stream::err, "unrecognized option '-x'"},
      {{"--version=2"}, 2, Stream::err, "unrecognized option '--version=2'"},
      {{"-"}, 2, Stream::err, "unrecognized option '-'"},
      {{"https://example.com/"}, 2, Stream::err, "sayo: unexpected argument 'https://example.com/'\n"},
      {{""}, 2, Stream::err, "unexpected argument ''"},
      {{"sayo:"}, 2, Stream::err, "unexpected argument 'sayo:'"},
      // These start the application (the second launch hands a link to the running one).
      {{}, 101, Stream::none, kTripwire},
      {{"sayo://auth/callback?code=abc"}, 101, Stream::none, kTripwire},
      {{"SAYO://auth/callback?error=access_denied"}, 101, Stream::none, kTripwire},
      // The running Sayo takes the toggle; with none running, Sayo starts.
      {{"--toggle"}, 101, Stream::none, kTripwire},
  };
  for (const auto& c : cases) {
    const Outcome run = run_sayo(c.args);
    const ChildResult& r = run.result;
    EXPECT_EQ(r.exit_code, c.status) << shown(c.args) << "\nstdout: " << r.out << "\nstderr: " << r.err;
    switch (c.stream) {
      case Stream::out:
        EXPECT_NE(r.out.find(c.has), std::string::npos) << shown(c.args) << "\nstdout: " << r.out;
        EXPECT_EQ(r.err, "") << shown(c.args);
        break;
      case Stream::err:
        EXPECT_NE(r.err.find(c.has), std::string::npos) << shown(c.args) << "\nstderr: " << r.err;
        EXPECT_EQ(r.out, "") << shown(c.args);
        break;
      case Stream::none:
        EXPECT_NE(r.err.find(c.has), std::string::npos) << shown(c.args) << " did not start\nstderr: " << r.err;
        break;
    }
    if (c.stream != Stream::none) {
      EXPECT_EQ(r.err.find(kTripwire), std::string::npos) << shown(c.args) << " started the application";
      EXPECT_TRUE(run.home_empty) << shown(c.args) << " wrote into its home";
    }
  }
}

TEST(CommandLine, HelpListsEveryOptionOnceAndTheLinkForm) {
  const ChildResult r = run_sayo({"--help"}).result;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (std::string_view part : {"  -h, --help  ", "      --version  ", "      --toggle  ", "sayo://auth/callback?code=", "SAYO_LOG",
                                "settings.json"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // Every line fits a terminal of 80 columns.
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << r.out.substr(start, end - start);
  }
  // The usage that follows an error is the same text.
  EXPECT_NE(run_sayo({"--nope"}).result.err.find(r.out), std::string::npos);
}

TEST(CommandLine, AnAnswerThatCannotBeWrittenFails) {
  // /dev/full takes no bytes; output lost without a word would look like success to a script.
  TempDir home;
  auto env = base_env(home.path());
  const ChildResult r = run_child("/bin/sh", {"-c", std::string("exec \"$0\" --version >/dev/full"), SAYO_BIN}, env);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("sayo: cannot write to standard output"), std::string::npos) << r.err;
}

// A pipe whose reader has gone (`sayo --help | head -0`, a log reader that ended) fails the
// write; it never ends Sayo by a signal.
TEST(CommandLine, APipeWhoseReaderHasGoneFailsTheWriteWithoutASignal) {
  TempDir home;
  auto env_strings = base_env(home.path());
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);  // nobody reads
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = SAYO_BIN, option = "--help";
  char* argv[] = {program.data(), option.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
}

}  // namespace
}  // namespace sayo
