#pragma once
// Test pieces of the display-free desktop tests: a temporary folder, environment variables set
// for one test, and a whole file read back.
#include <glib.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace korvel::linux_desktop::test_support {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/korvel-gtk-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Sets environment variables for one test and puts the old values back.
struct EnvGuard {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      g_setenv(name.c_str(), value, TRUE);
    else
      g_unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        g_setenv(it->first.c_str(), it->second->c_str(), TRUE);
      else
        g_unsetenv(it->first.c_str());
    }
  }
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace korvel::linux_desktop::test_support
