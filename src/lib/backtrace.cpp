/*
 * Records a thread's stack as bare return addresses and resolves them to names in a separate,
 * later step. format_frames passes each address through describe_frame, which leaves strings empty
 * and bases 0 where the dynamic linker has no answer, so callers test for that.
 */
#include "lib/backtrace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace sayo {
namespace {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

// __cxa_demangle returns a malloc'd buffer, hence the deleter built on free. A name it rejects,
// such as a plain C symbol, comes back unchanged.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, FreeDeleter> out(abi::__cxa_demangle(name, nullptr, nullptr, &status));
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

[[gnu::noinline]] std::vector<std::uintptr_t> capture_frames(int skip) {
  std::array<void*, 64> buffer{};
  const int n = ::backtrace(buffer.data(), static_cast<int>(buffer.size()));
  std::vector<std::uintptr_t> frames;
  // Slot 0 is this function, kept as a real frame by noinline: skip 0 starts at the caller, skip 1
  // one frame further out.
  for (int i = 1 + skip; i < n; ++i) frames.push_back(reinterpret_cast<std::uintptr_t>(buffer[static_cast<std::size_t>(i)]));
  return frames;
}

FrameInfo describe_frame(std::uintptr_t address) {
  FrameInfo info;
  info.address = address;
  Dl_info dl{};
  // A return address points after the call; look up the call itself.
  if (::dladdr(reinterpret_cast<void*>(address - 1), &dl) != 0) {
    info.image_base = reinterpret_cast<std::uintptr_t>(dl.dli_fbase);
    info.symbol_base = reinterpret_cast<std::uintptr_t>(dl.dli_saddr);
    if (dl.dli_sname) info.function = demangle(dl.dli_sname);
    if (dl.dli_fname) info.module = dl.dli_fname;
  }
  return info;
}

std::string format_frames(const std::vector<std::uintptr_t>& frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameInfo f = describe_frame(frames[i]);
    // With no image found, image_base is 0 and the offset shown is the whole address.
    out += fmt::format("  {}: {} ({}+0x{:x})\n", i, f.function.empty() ? "<unknown>" : f.function,
                       f.module.empty() ? "?" : f.module, f.address - f.image_base);
  }
  return out;
}

}  // namespace sayo
