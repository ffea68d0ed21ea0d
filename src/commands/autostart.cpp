#include "commands/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "paths/paths.hpp"
#include "settings/atomic_save.hpp"

namespace sayo::commands {
namespace {

namespace fs = std::filesystem;

// This process's executable. A binary rebuilt while it runs reads as "<path> (deleted)"; the
// path itself then names the new build, which is what a later login should start.
std::expected<fs::path, std::string> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find this program's file: " + settings::io_error_text(ec));
  constexpr std::string_view deleted = " (deleted)";
  std::string text = exe.string();
  if (text.ends_with(deleted)) {
    fs::path rebuilt = text.substr(0, text.size() - deleted.size());
    if (fs::exists(rebuilt, ec)) return rebuilt;
  }
  return exe;
}

// One argument of an Exec line: in double quotes with \ " ` $ escaped, then the backslashes
// doubled again by the string-value escape (so a literal backslash takes four), and % doubled
// so it is no field code.
std::expected<std::string, std::string> quoted_exec_argument(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::unexpected(std::string("the program's path holds a control character"));
    switch (c) {
      case '\\': out += "\\\\\\\\"; break;
      case '"':
      case '`':
      case '$': out += "\\\\"; out += c; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Autostart locate_autostart(std::string_view identifier, const env::Reader& env) {
  Autostart where;
  auto folder = paths::autostart_dir({.env = env});
  if (!folder) {
    where.unavailable = folder.error();
    return where;
  }
  auto exe = current_executable();
  if (!exe) {
    where.unavailable = exe.error();
    return where;
  }
  where.entry = *folder / (std::string(identifier) + ".desktop");
  where.executable = *exe;
  return where;
}

std::expected<std::string, std::string> autostart_entry_text(const fs::path& executable) {
  auto exec = quoted_exec_argument(executable.string());
  if (!exec) return std::unexpected(exec.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
         "Name=Sayo\n"
         "Comment=Start Sayo when you log in\n"
         "Exec=" + *exec + "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> apply_autostart(const Autostart& where, bool enabled) {
  if (where.entry.empty()) {
    // Nothing to remove when there is nowhere to keep an entry.
    if (!enabled) return {};
    return std::unexpected("cannot start Sayo at login: " + where.unavailable);
  }
  if (!enabled) {
    std::error_code ec;
    fs::remove(where.entry, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected("cannot remove the login entry: " + settings::io_error_text(ec));
    return {};
  }
  auto text = autostart_entry_text(where.executable);
  if (!text) return std::unexpected("cannot start Sayo at login: " + text.error());
  if (read_text(where.entry) == *text) return {};
  if (auto saved = settings::save_json_atomic(where.entry, *text); !saved)
    return std::unexpected("cannot write the login entry: " + saved.error().display());
  return {};
}

}  // namespace sayo::commands
