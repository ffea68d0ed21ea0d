/*
 * Runs a program with its output captured and a time limit, and builds a small environment for it.
 * run_child() connects the child's stdout and stderr to two pipes, reads both in one poll loop so
 * that neither can fill up and block the child, then reaps it and reports how it ended. The child
 * sees only the environment the caller passes, for which base_env() gives a start.
 */
#include "entry/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace sayo::test_support {
namespace {

// Owns one descriptor, with -1 for none. close() resets it so that the destructor does not close
// the same number again, which might by then belong to another file.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The pointers lead into the strings of `items`, which must outlive the result and stay unchanged.
// The closing null marks the end of the array for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  std::array<int, 2> out_pipe{}, err_pipe{};
  // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes as 1 and
  // 2 do not carry the flag and stay open.
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]}, err_read{err_pipe[0]}, err_write{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);

  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + program);
  // While the parent holds a write end, its read end never reports end of file and the loop would
  // run until the deadline.
  out_write.close();
  err_write.close();

  ChildResult result;
  const auto deadline = start + timeout;
  std::array<char, 4096> buffer{};
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    // Worked out anew on each pass, so a child that keeps printing does not push the deadline
    // back.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // A finished stream has descriptor -1 here, which poll ignores, so the other one can still be
    // drained.
    std::array<pollfd, 2> fds{{{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data gives a read of 0,
      // which closes the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& source = i == 0 ? out_read : err_read;
      const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
      if (n <= 0) {
        source.close();
      } else {
        (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal end fills exit_code; a child ended by the kill at the deadline has SIGKILL in signal
  // instead.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return result;
}

std::vector<std::string> base_env(const std::filesystem::path& home) {
  std::vector<std::string> env{
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
  };
  // Sanitizer options are handed on when set, so that an instrumented child runs under the same
  // ones as the test.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

}  // namespace sayo::test_support
