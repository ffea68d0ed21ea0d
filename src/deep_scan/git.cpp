// The git child of the deep scan. A repository is outside input: cloning one and opening it in
// Sayo must run nothing of it, so git runs with an environment that overrides every setting of
// the repository's config that could start a program for `git log` (a signature check, a
// pager, a file-system monitor, a lazy fetch of a partial clone) and with no inherited GIT_*
// variable that could point it elsewhere.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "deep_scan/code_scan.hpp"
#include "json/strict.hpp"

extern char** environ;

namespace sayo::deep_scan {

namespace fs = std::filesystem;

namespace {

// Settings given on the command line's level (GIT_CONFIG_COUNT), above any config file.
constexpr std::pair<std::string_view, std::string_view> kConfigOverrides[] = {
    {"log.showSignature", "false"},  // would run gpg.program for every commit
    {"core.fsmonitor", "false"},     // would run a hook program when the index is read
    {"core.pager", "cat"},
    {"core.quotePath", "false"},     // non-ASCII paths as they are, so they can be read
};

// Variables set for git; every other GIT_* variable of our environment is left out.
constexpr std::pair<std::string_view, std::string_view> kVariables[] = {
    {"GIT_PAGER", "cat"},
    {"PAGER", "cat"},
    {"GIT_TERMINAL_PROMPT", "0"},
    {"GIT_OPTIONAL_LOCKS", "0"},
    // No transport at all: a partial clone cannot fetch missing objects (which would run ssh
    // or a remote helper named by the repository).
    {"GIT_ALLOW_PROTOCOL", ""},
    {"GIT_NO_LAZY_FETCH", "1"},
    {"GIT_PROTOCOL_FROM_USER", "0"},
};

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

std::vector<std::string> git_environment(const fs::path& repository) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (name.starts_with("GIT_")) continue;
    if (std::ranges::any_of(kVariables, [&](const auto& v) { return v.first == name; })) continue;
    env.emplace_back(text);
  }
  for (const auto& [name, value] : kVariables) env.push_back(std::string(name) + "=" + std::string(value));
  std::size_t index = 0;
  for (const auto& [key, value] : kConfigOverrides) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(index) + "=" + std::string(key));
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(index) + "=" + std::string(value));
    ++index;
  }
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(index));
  // Git looks for the repository no higher than the given folder: an empty or broken .git
  // folder must not lead it to a repository further up.
  std::error_code ec;
  fs::path folder = fs::absolute(repository, ec);
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
  if (!ec && folder.has_parent_path()) env.push_back("GIT_CEILING_DIRECTORIES=" + folder.parent_path().string());
  return env;
}

// Waits for the child; kills it first when `kill_first`. True when it exited with status 0.
bool reap(pid_t pid, bool kill_first) {
  if (kill_first) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return !kill_first && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Milliseconds left until the deadline, for poll (-1: no deadline).
int poll_timeout(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

std::vector<std::string> history_arguments(const fs::path& root) {
  return {"-C", json::lossy_utf8(root.native()), "log", "--name-only", "--format=format:", "--no-renames", "-n",
          std::to_string(kMaxCommits)};
}

std::optional<std::string> run_git(std::span<const std::string> arguments, const fs::path& repository,
                                   Deadline deadline) {
  const std::vector<std::string> env_strings = git_environment(repository);

  std::vector<char*> argv;
  static char git_name[] = "git";
  argv.push_back(git_name);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env_strings) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  Pipe out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  out.read = fds[0];
  out.write = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "git", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::nullopt;
  ::close(out.write);
  out.write = -1;

  std::string output;
  char buffer[64 * 1024];
  while (true) {
    pollfd p{out.read, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      reap(pid, true);
      return std::nullopt;
    }
    if (ready == 0) {
      if (Clock::now() < deadline) continue;  // the wait is capped at a minute at a time
      reap(pid, true);
      return std::nullopt;
    }
    const ssize_t n = ::read(out.read, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      reap(pid, true);
      return std::nullopt;
    }
    if (n == 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  if (!reap(pid, false)) return std::nullopt;
  return output;
}

}  // namespace sayo::deep_scan
