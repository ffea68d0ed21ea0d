// The error event of a fatal failure and its envelope.
#include <sys/utsname.h>

#include <ctime>
#include <random>

#include <fmt/format.h>

#include "lib/backtrace.hpp"
#include "lib/reporting.hpp"
#include "lib/version.hpp"

namespace sayo::reporting {
namespace {

// Formats in UTC with six fractional digits. floor rounds down even before 1970, so the remainder
// stays within 0 to 999999: at -1 microsecond the seconds are -1 and the fraction is 999999.
std::string rfc3339(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(when);
  const auto secs = std::chrono::floor<std::chrono::seconds>(micros);
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, (micros - secs).count());
}

std::string hex_address(std::uintptr_t a) { return fmt::format("0x{:x}", a); }

// Resolves each address here, when the event is built. Names and bases that describe_frame() could
// not find are left out of the frame instead of being sent as empty strings or zero addresses.
nlohmann::json frames_json(const std::vector<std::uintptr_t>& frames) {
  auto out = nlohmann::json::array();
  // The service wants the oldest frame first.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    const FrameInfo f = describe_frame(*it);
    nlohmann::json frame{{"instruction_addr", hex_address(f.address)}};
    if (!f.function.empty()) frame["function"] = f.function;
    if (!f.module.empty()) frame["package"] = f.module;
    if (f.image_base != 0) frame["image_addr"] = hex_address(f.image_base);
    if (f.symbol_base != 0) frame["symbol_addr"] = hex_address(f.symbol_base);
    out.push_back(std::move(frame));
  }
  return out;
}

// If uname fails, the contexts are still sent, with the fixed name "Linux" and without the kernel
// and architecture fields.
nlohmann::json contexts_json() {
  utsname u{};
  nlohmann::json os{{"type", "os"}, {"name", "Linux"}};
  nlohmann::json device{{"type", "device"}};
  if (::uname(&u) == 0) {
    os["name"] = u.sysname;
    os["kernel_version"] = u.release;
    os["build"] = u.version;
    device["arch"] = u.machine;
  }
  nlohmann::json runtime{{"type", "runtime"}, {"name", "gcc"}, {"version", __VERSION__}};
  return {{"os", std::move(os)}, {"device", std::move(device)}, {"runtime", std::move(runtime)}};
}

}  // namespace

std::string new_event_id() {
  // One generator per thread, so threads can create ids at the same time without a lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng();
  std::uint64_t lo = rng();
  // Replaces bits 12 to 15, the last group of four digits' first one: a value ending in abcd ends
  // in 4bcd afterwards.
  hi = (hi & ~0xf000ULL) | 0x4000ULL;                         // version 4
  // Sets the top two bits to 10, so the first hex digit of lo is 8, 9, a or b; an f becomes b.
  lo = (lo & ~(0xc000ULL << 48)) | (0x8000ULL << 48);          // RFC 4122 variant
  return fmt::format("{:016x}{:016x}", hi, lo);
}

nlohmann::json build_event(const PanicInfo& info, const ClientOptions& options, std::string_view event_id,
                           std::chrono::system_clock::time_point when) {
  nlohmann::json exception{
      {"type", "panic"},
      {"value", info.message},
      {"mechanism", {{"type", "panic"}, {"handled", false}}},
  };
  // Turning default_integrations off removes both the stack trace and the contexts; the message,
  // release and thread name are still sent.
  if (options.default_integrations && !info.frames.empty()) {
    exception["stacktrace"] = {{"frames", frames_json(info.frames)}};
  }
  // A brace list of pairs that start with a string becomes a JSON object. The exception list is
  // built with array() so that its single element still ends up inside an array.
  nlohmann::json event{
      {"event_id", event_id},
      {"timestamp", rfc3339(when)},
      {"platform", "native"},
      {"level", "fatal"},
      {"release", options.release},
      {"environment", options.environment},
      {"sdk", {{"name", "sayo-desktop.reporter"}, {"version", kVersion}}},
      {"exception", {{"values", nlohmann::json::array({std::move(exception)})}}},
      {"extra", {{"thread", info.thread}}},
  };
  if (options.default_integrations) event["contexts"] = contexts_json();
  return event;
}

std::string build_envelope(const nlohmann::json& event, const Dsn& dsn, std::string_view event_id,
                           std::chrono::system_clock::time_point sent_at) {
  // The envelope is three lines: this header, the item header and the payload. dump with indent -1
  // writes no line breaks and escapes those inside strings, so each part stays on its own line.
  const nlohmann::json header{{"event_id", event_id}, {"dsn", dsn.text}, {"sent_at", rfc3339(sent_at)}};
  // Invalid UTF-8 in a failure message must not stop the report.
  const std::string payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The length is taken from the finished payload, in bytes. Replacing invalid UTF-8 can change
  // the size, so it cannot be worked out from the event before the dump.
  const nlohmann::json item{{"type", "event"}, {"length", payload.size()}};
  return header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" + item.dump() + "\n" + payload +
         "\n";
}

}  // namespace sayo::reporting
