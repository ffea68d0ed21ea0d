// The process-wide sink, the spdlog bridge and the test capture.
#include <algorithm>
#include <atomic>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "log/log.hpp"

namespace sayo::log {
namespace {

// Written once under install_mutex before `installed` is set, read-only afterwards.
struct Installed {
  Filter filter;
  bool color = true;
  std::function<void(std::string_view)> sink;
};

std::mutex g_install_mutex;
Installed g_installed;
std::atomic<bool> g_is_installed{false};

std::mutex g_capture_mutex;
std::vector<CaptureLogs*> g_captures;  // guarded by g_capture_mutex
std::atomic<int> g_capture_count{0};

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::trace;
    case spdlog::level::debug: return Level::debug;
    case spdlog::level::info: return Level::info;
    case spdlog::level::warn: return Level::warn;
    default: return Level::error;
  }
}

// spdlog's default logger ends here, so plain spdlog calls share our filter and line format.
class ForwardSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level == spdlog::level::off) return;
    const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    forward_plain_record(from_spdlog(msg.level), name.empty() ? std::string_view("spdlog") : name,
                         std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

std::function<void(std::string_view)> stdout_sink() {
  // The stdout sink writes each line with one fwrite under its own lock and flushes it.
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>("sayo", std::move(sink));
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return [logger](std::string_view line) { logger->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size())); };
}

}  // namespace

std::expected<void, std::string> install(Options options) {
  std::lock_guard lock(g_install_mutex);
  if (g_is_installed.load(std::memory_order_acquire)) {
    return std::unexpected(std::string("a global log sink has already been installed"));
  }
  g_installed.filter = std::move(options.filter);
  g_installed.color = options.color;
  g_installed.sink = options.sink ? std::move(options.sink) : stdout_sink();

  auto plain = std::make_shared<spdlog::logger>("", std::make_shared<ForwardSink>());
  plain->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(plain));

  g_is_installed.store(true, std::memory_order_release);
  return {};
}

bool enabled(Level level, std::string_view target) {
  if (g_capture_count.load(std::memory_order_acquire) > 0) return true;
  return g_is_installed.load(std::memory_order_acquire) && g_installed.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const auto now = std::chrono::system_clock::now();
  if (g_capture_count.load(std::memory_order_acquire) > 0) {
    std::string plain = format_line(now, level, target, message, fields, false);
    // Drop the time stamp and the level's padding.
    const auto start = plain.find_first_not_of(' ', plain.find(' '));
    plain.erase(0, start);
    std::lock_guard lock(g_capture_mutex);
    for (CaptureLogs* c : g_captures) {
      std::lock_guard inner(c->mutex_);
      c->lines_.push_back(plain);
    }
  }
  if (!g_is_installed.load(std::memory_order_acquire)) return;
  if (!g_installed.filter.enabled(level, target)) return;
  g_installed.sink(format_line(now, level, target, message, fields, g_installed.color));
}

void forward_plain_record(Level level, std::string_view target, std::string_view message) {
  if (enabled(level, target)) write(level, target, message);
}

CaptureLogs::CaptureLogs() {
  std::lock_guard lock(g_capture_mutex);
  g_captures.push_back(this);
  g_capture_count.fetch_add(1, std::memory_order_release);
}

CaptureLogs::~CaptureLogs() {
  std::lock_guard lock(g_capture_mutex);
  std::erase(g_captures, this);
  g_capture_count.fetch_sub(1, std::memory_order_release);
}

std::vector<std::string> CaptureLogs::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CaptureLogs::contains(std::string_view text) const { return count(text) > 0; }

std::size_t CaptureLogs::count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(lines_, [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace sayo::log
