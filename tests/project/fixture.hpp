// Temporary project folders for the project tests.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace sayo::project::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it. Its path
// is canonical, so roots compare as written.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sayo-project-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rest) const { return path_ / rest; }

 private:
  fs::path path_;
};

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes a file, creating its folders.
inline void write_file(const fs::path& path, const std::string& bytes = "") {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a shell command quietly; throws when it fails.
inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A real git repository at `dir`.
inline void git_init(const fs::path& dir) {
  fs::create_directories(dir);
  run("git init -q " + quoted(dir));
}

}  // namespace sayo::project::test
