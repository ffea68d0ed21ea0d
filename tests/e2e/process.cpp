// Commands, the `sayo` child process, its log and its memory.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "build_config.hpp"
#include "e2e/session.hpp"

// Runs external commands for the end-to-end tests, starts and stops the program under test, and
// turns its log and its /proc entries into data a test can check. Timed waits mostly go through
// `eventually`, which polls a condition. A `SayoProcess` appends its output to a log file, and
// waiting for a log line means parsing that whole file again on each poll. It also remembers the
// child processes it has seen, because once the program has ended they can no longer be found
// through their parent. The memory functions walk the same process tree and add up what the kernel
// reports for each process.
extern char** environ;

namespace sayo::e2e {

// An unset variable and an empty one look the same to the caller.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Checks before the first sleep and once more after the deadline, so a zero timeout still tests
// the condition once and a change during the last sleep counts. The call can overrun the timeout
// by one step plus the time `done` takes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

// Captures standard output only; standard error stays the caller's. If the pipe or the spawn
// fails, the result comes back as constructed.
Command run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  Command result;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, apart from the copy that dup2 places on
  // descriptor 1, which stays open across exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write end has to be closed next: while it is open, the read loop would never see
  // end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    // Worked out again on each pass, so the timeout bounds the whole command and not each read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    result.out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Follows the shell's convention: a command killed on timeout by SIGKILL (9) gives 128 + 9 =
  // 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Binds to port 0 on loopback, which makes the kernel pick an unused port, and reads the choice
// back with getsockname. The socket is closed before returning so that the caller's server can
// bind the port.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::filesystem::path write_bench_profile(const std::string& service_url) {
  namespace fs = std::filesystem;
  const fs::path project = fs::path(env("SAYO_E2E_DIR")) / "project";
  fs::create_directories(project / "src");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next step runs.
  std::ofstream(project / "package.json") << R"({"name": "widgets-project", "dependencies": {"fastify": "^4"}})";
  run({"git", "init", "-q", project.string()});
  const fs::path config = fs::path(env("XDG_CONFIG_HOME")) / "sayo";
  fs::create_directories(config);
  std::ofstream(config / "settings.json") << Json{{"api_base_url", service_url}, {"project_dir", project.string()}}.dump(2);
  return project;
}

// Creates missing parent directories and replaces whatever the file held.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns nothing on success, otherwise a message with the output of the first git command that
// failed; later ones are not run. Having nothing to commit counts as a failure, since git then
// exits non-zero. The identity is passed on the command line, so no git configuration is needed.
std::optional<std::string> commit_all(const std::filesystem::path& root) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"git", "init", "-q", root.string()},
        {"git", "-C", root.string(), "add", "-A"},
        {"git", "-C", root.string(), "-c", "user.name=E2E", "-c", "user.email=e2e@example.com", "commit", "-q", "-m",
         "start"}}) {
    const auto done = run(argv);
    if (done.status != 0) return "git " + argv[argv[1] == "-C" ? 3 : 1] + ": " + done.out;
  }
  return std::nullopt;
}

// The two limits run one after the other, so this can take about 90 seconds before it reports a
// failure.
std::optional<std::string> wait_started(const SayoProcess& sayo, const TrayHost& tray) {
  if (!sayo.wait_for_line([](const LogLine& l) { return l.message == "global hotkey registered"; }, 60s))
    return "no global hotkey:\n" + sayo.log();
  if (!eventually([&] { return tray.item().has_value(); }, 30s)) return "the tray icon never registered";
  return std::nullopt;
}

// The 10 seconds start once the tray icon is there, but the search covers the log from its
// beginning, so a sign-in logged earlier is found too.
std::optional<std::string> wait_ready(const SayoProcess& sayo, const TrayHost& tray) {
  if (auto missing = wait_started(sayo, tray)) return missing;
  if (!sayo.wait_for_line([](const LogLine& l) { return l.message == "hydrated account from stored token"; }, 10s))
    return "the token in the keyring did not sign in:\n" + sayo.log();
  return std::nullopt;
}

// The old log goes first because the program appends to it: lines of an earlier run would
// otherwise satisfy the waits at once. The tray's item is forgotten for the same reason, before
// the new program can register one.
void start_logged(std::optional<SayoProcess>& sayo, TrayHost& tray, const std::filesystem::path& log_file,
                  int inspector_port) {
  std::error_code ignored;
  std::filesystem::remove(log_file, ignored);
  tray.forget_item();
  sayo.emplace(log_file, std::vector<std::pair<std::string, std::string>>{
                             {"SAYO_LOG", "debug"},
                             {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port)}});
}

// The page's bridge in the real program: calls a command as a page does and waits for its
// envelope, {"ok": true, "value": ...} or {"ok": false, "error": ...}.
Json page_call(Inspector& page, const std::string& cmd, const Json& args) {
  // The script returns at once and leaves the answer in `window.__e2e`, which is polled below.
  // Clearing it first keeps an earlier call's answer from being taken for this one. Dumping the
  // command as JSON yields a quoted, escaped JavaScript string.
  const std::string start = "(function () { window.__e2e = null; window.__sayo.invoke(" + Json(cmd).dump() + ", " +
                            args.dump() +
                            ").then(function (v) { window.__e2e = {ok: true, value: v}; },"
                            " function (e) { window.__e2e = {ok: false, error: String(e)}; }); return true; })()";
  if (page.evaluate(start) != Json(true)) return Json("the page did not take the call");
  std::optional<Json> envelope;
  eventually([&] {
    envelope = page.evaluate("window.__e2e");
    return envelope && !envelope->is_null();
  }, 30s, 50ms);
  // "no answer" stands for a last evaluation that gave nothing at all; a promise still pending
  // after 30 seconds comes back as JSON null.
  return envelope.value_or(Json("no answer"));
}

// ---- the log ----

std::vector<LogLine> parse_log(std::string_view text) {
  // 2026-01-02T03:04:05.123456Z  INFO sayo_desktop_lib::state: state transition from=Idle to=Armed
  static const std::regex line_re(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z +([A-Z]+) ([^ ]+): (.*)$)");
  // The first " name=" splits message from fields: "state transition from=Idle to=Armed" gives the
  // message "state transition" and the fields "from=Idle to=Armed".
  static const std::regex field_re(R"( [a-z_][a-z0-9_]*=)");
  std::vector<LogLine> lines;
  std::istringstream in{std::string(text)};
  for (std::string raw; std::getline(in, raw);) {
    std::smatch m;
    // Lines of another shape are dropped, so positions in the result count parsed lines, not lines
    // of the file.
    if (!std::regex_match(raw, m, line_re)) continue;
    std::tm tm{};
    // `tm` counts years from 1900 and months from 0: 2026-01 becomes 126 and 0.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    LogLine line;
    // timegm reads the fields as UTC, as the trailing Z demands; mktime would apply the local time
    // zone. The six fraction digits are whole microseconds.
    line.time = std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::microseconds(std::stol(m[7]));
    line.level = m[8];
    line.target = m[9];
    const std::string rest = m[10];
    std::smatch f;
    if (std::regex_search(rest, f, field_re)) {
      line.message = rest.substr(0, static_cast<std::size_t>(f.position(0)));
      line.fields = rest.substr(static_cast<std::size_t>(f.position(0)) + 1);
    } else {
      line.message = rest;
    }
    line.raw = raw;
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---- the program ----

namespace {

// A file under /proc/<pid>/; empty once the process is gone. Read with read(2): a stream
// throws when the process exits between the open and the read.
std::string proc_text(const std::string& pid, const char* name) {
  const std::string path = "/proc/" + pid + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The start time of a process (field 22 of /proc/<pid>/stat), which tells a pid reused by
// another process apart; 0 when there is no such process.
unsigned long long start_time(pid_t pid) {
  const std::string text = proc_text(std::to_string(pid), "stat");
  // The command name in field 2 is in parentheses and may itself hold spaces or ')', so only the
  // last ')' marks its end. Two characters on, field 3 begins.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) return std::stoull(field);
  }
  return 0;
}

// Maps each pid to its parent's. Names in /proc that are not numbers turn into 0 and are skipped,
// as are processes that end during the scan.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string text = proc_text(e->d_name, "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  ::closedir(dir);
  return out;
}

// Breadth-first over one snapshot, with `found` as both queue and result. If 10 has children 11
// and 12, and 11 has 13, it grows to 10, 11, 12, 13 and returns the last three. The loop uses an
// index because push_back may move the elements.
std::vector<pid_t> tree_below(pid_t root) {
  const auto map = parents();
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, ppid] : map)
      if (ppid == found[i]) found.push_back(pid);
  }
  found.erase(found.begin());
  return found;
}

// A recorded start time of 0 means the process was already gone, so it never counts as alive.
bool alive(pid_t pid, unsigned long long started) { return started != 0 && start_time(pid) == started; }

}  // namespace

// Builds the child's environment from this process's own, with `extra` overriding both that and
// the defaults. An empty value removes the variable instead of setting it empty.
SayoProcess::SayoProcess(const std::filesystem::path& log_file, std::vector<std::pair<std::string, std::string>> extra,
                         std::filesystem::path executable)
    : log_file_(log_file) {
  std::vector<std::pair<std::string, std::string>> set = {{"NO_COLOR", "1"}, {"SAYO_SENTRY_DISABLE", "1"}};
  for (auto& e : extra) set.push_back(std::move(e));
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : set) replaced = replaced || k == name;
    if (!replaced) vars.push_back(entry);
  }
  // Later entries win, so `extra` can replace or, with an empty value, unset a default such as
  // NO_COLOR.
  std::map<std::string, std::string> last;
  for (const auto& [k, v] : set) last[k] = v;
  for (const auto& [k, v] : last)
    if (!v.empty()) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of `vars`, which must not change from here until the
  // spawn.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string exe = executable.empty() ? std::string(build::kBinaryDir) + "/sayo" : executable.string();
  std::vector<char*> argv{exe.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 must be opened before it is copied to 2; both then share one open file, so output
  // and errors land in the log in the order written.
  posix_spawn_file_actions_addopen(&actions, 1, log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // With -1, `wait` reports -1 and `stop` sends the program no signal.
  if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

SayoProcess::~SayoProcess() { stop(2s); }

std::string SayoProcess::log() const { return test::read_file(log_file_); }

std::vector<LogLine> SayoProcess::lines() const { return parse_log(log()); }

// `skip` counts parsed lines from the start of the log; a caller passes the number already there
// to match only newer ones. The oldest match wins.
std::optional<LogLine> SayoProcess::wait_for_line(const std::function<bool(const LogLine&)>& match,
                                                  std::chrono::milliseconds timeout, std::size_t skip) const {
  std::optional<LogLine> found;
  eventually(
      [&] {
        const auto all = lines();
        for (std::size_t i = skip; i < all.size(); ++i) {
          if (match(all[i])) {
            found = all[i];
            return true;
          }
        }
        return false;
      },
      timeout, 25ms);
  return found;
}

// Returns nothing while the program still runs. The status is kept because a child can be reaped
// only once. A zero timeout checks once without waiting for an exit.
std::optional<int> SayoProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + timeout;
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

// Adds what it finds to `seen_`, so `stop` can still reach a process whose parent has ended since.
// Once the program has been reaped its pid may belong to another process, so the tree is not
// searched.
std::vector<pid_t> SayoProcess::descendants() {
  if (pid_ <= 0 || status_) return {};
  auto below = tree_below(pid_);
  for (pid_t p : below)
    if (std::find(seen_.begin(), seen_.end(), p) == seen_.end()) seen_.push_back(p);
  return below;
}

void SayoProcess::stop(std::chrono::milliseconds grace) {
  // Has to come before the signals: when the program ends, its children get another parent and
  // drop out of the tree.
  descendants();
  std::vector<std::pair<pid_t, unsigned long long>> children;
  // Start times are noted before the waiting begins, so a pid reused in the meantime is not killed
  // by mistake.
  for (pid_t p : seen_) children.emplace_back(p, start_time(p));
  if (pid_ > 0 && !wait(0ms)) {
    ::kill(pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
  }
  // The web processes end when their connection to the program closes; whatever has not
  // ended soon after is ended here, by pid.
  eventually([&] { return std::none_of(children.begin(), children.end(), [](auto& c) { return alive(c.first, c.second); }); },
             grace, 20ms);
  for (const auto& [p, started] : children)
    if (alive(p, started)) ::kill(p, SIGKILL);
  seen_.clear();
}

// RSS counts a shared page in full for each process, so its sum overstates the tree; PSS splits
// such pages among their users and can be added up.
Memory memory_of_tree(pid_t root) {
  Memory m;
  auto pids = tree_below(root);
  pids.insert(pids.begin(), root);
  for (pid_t p : pids) {
    std::istringstream in(proc_text(std::to_string(p), "smaps_rollup"));
    // Processes that have ended or cannot be read are left out of the count too.
    if (in.str().empty()) continue;
    ++m.processes;
    for (std::string line; std::getline(in, line);) {
      long kib = 0;
      if (std::sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1) {
        m.rss_kib += kib;
        if (p == root) m.own_rss_kib = kib;
      }
      if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1) {
        m.pss_kib += kib;
        if (p == root) m.own_pss_kib = kib;
      }
    }
  }
  return m;
}

ProcessMemory process_memory(pid_t pid) {
  const std::string id = std::to_string(pid);
  ProcessMemory m;
  m.name = proc_text(id, "comm");
  while (!m.name.empty() && m.name.back() == '\n') m.name.pop_back();
  std::istringstream rollup(proc_text(id, "smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    long kib = 0;
    if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1) m.pss = kib;
    else if (std::sscanf(line.c_str(), "Pss_Anon: %ld kB", &kib) == 1) m.pss_anon = kib;
    else if (std::sscanf(line.c_str(), "Pss_File: %ld kB", &kib) == 1) m.pss_file = kib;
    else if (std::sscanf(line.c_str(), "Pss_Shmem: %ld kB", &kib) == 1) m.pss_shmem = kib;
    else if (std::sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1) m.rss = kib;
  }
  std::map<std::string, long> by_mapping;
  std::istringstream smaps(proc_text(id, "smaps"));
  std::string current;
  // Field names such as AnonHugePages also begin with a hex digit, hence the further tests: a
  // header has its '-' after at most 16 address digits and no ':' before the device number.
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's header: "start-end perms offset dev inode [path]"; its fields follow.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17 &&
        line.find(':') > 20) {
      std::istringstream header(line);
      std::string range, perms, offset, dev, inode, path;
      header >> range >> perms >> offset >> dev >> inode;
      std::getline(header, path);
      // Removes the padding before the path. With no path the search finds nothing and the erase
      // clears the string, which marks the mapping as anonymous.
      path.erase(0, path.find_first_not_of(' '));
      if (path.empty()) current = "anonymous";
      else if (path[0] == '[') current = path;
      else current = std::filesystem::path(path).filename().string();
      continue;
    }
    long kib = 0;
    // A library is mapped in several pieces with different permissions; they share a file name, so
    // their PSS adds up under one key.
    if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1) by_mapping[current] += kib;
  }
  m.largest.assign(by_mapping.begin(), by_mapping.end());
  std::sort(m.largest.begin(), m.largest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (m.largest.size() > 8) m.largest.resize(8);
  return m;
}

// The program itself comes first, then its descendants.
std::vector<ProcessMemory> memory_by_process(SayoProcess& sayo) {
  std::vector<ProcessMemory> all{process_memory(sayo.pid())};
  for (pid_t p : sayo.descendants()) all.push_back(process_memory(p));
  return all;
}

void print_memory_by_process(const std::string& title, const std::vector<ProcessMemory>& all) {
  auto mib = [](long kib) { return kib / 1024.0; };
  // Only PSS gets a total, because adding RSS would count shared pages repeatedly.
  long total = 0;
  for (const auto& p : all) total += p.pss;
  std::printf("| %s | PSS | anonymous | file | shared memory | RSS |\n", title.c_str());
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& p : all)
    std::printf("| %s | %.0f MiB | %.0f MiB | %.0f MiB | %.0f MiB | %.0f MiB |\n", p.name.c_str(), mib(p.pss),
                mib(p.pss_anon), mib(p.pss_file), mib(p.pss_shmem), mib(p.rss));
  std::printf("| all %zu processes | %.0f MiB | | | | |\n\nLargest mappings by PSS:\n", all.size(), mib(total));
  for (const auto& p : all) {
    std::printf("- %s:", p.name.c_str());
    for (const auto& [what, kib] : p.largest) std::printf(" %s %.1f MiB;", what.c_str(), mib(kib));
    std::printf("\n");
  }
}

// Each figure peaks on its own, so the result may mix samples: RSS 100 with PSS 50, then 80 with
// 60, leaves 100 and 60.
void Memory::keep_peak(const Memory& m) {
  rss_kib = std::max(rss_kib, m.rss_kib);
  pss_kib = std::max(pss_kib, m.pss_kib);
  own_rss_kib = std::max(own_rss_kib, m.own_rss_kib);
  own_pss_kib = std::max(own_pss_kib, m.own_pss_kib);
  processes = std::max(processes, m.processes);
}

}  // namespace sayo::e2e
