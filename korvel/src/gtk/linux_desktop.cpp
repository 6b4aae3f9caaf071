#include "gtk/linux_desktop.hpp"

#include "base/os/platform/os_error_linux.hpp"

#include <korvel/toast_xml.hpp>

#include <glib.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace korvel::linux_desktop {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<Unit> check_private_dir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return err("cannot examine " + path + ": " + base::os::errno_message(errno));
  if (!S_ISDIR(st.st_mode)) return err(path + " is not a folder");
  if (st.st_uid != ::getuid()) return err(path + " belongs to another user");
  if ((st.st_mode & 077) != 0) return err(path + " is open to other users");
  return Unit{};
}

std::string fallback_runtime_name(unsigned uid, std::string_view host) {
  std::string name = "korvel-runtime-" + std::to_string(uid);
  if (host.empty()) return name;
  name += '-';
  for (char c : host) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    name += plain ? c : '_';
  }
  return name;
}

namespace {
Result<std::string> user_cache_dir() {
  std::string cache = env_or_empty("XDG_CACHE_HOME");
  if (!cache.empty() && cache.front() == '/') return cache;
  std::string home = env_or_empty("HOME");
  if (home.empty() || home.front() != '/') {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty() || home.front() != '/') return err("no home folder for a runtime folder");
  return home + "/.cache";
}
}  // namespace

Result<std::string> runtime_dir() {
  std::string xdg = env_or_empty("XDG_RUNTIME_DIR");
  if (!xdg.empty() && xdg.front() == '/' && check_private_dir(xdg)) return xdg;
  // Our own folder in the user's own cache folder: nobody else can make it first, as anybody
  // could in /tmp. The same name every time, so a second launch finds the first one's socket.
  auto cache = user_cache_dir();
  if (!cache) return err("no private runtime folder: " + cache.error());
  if (g_mkdir_with_parents(cache->c_str(), 0700) != 0)
    return err("cannot create " + *cache + ": " + base::os::errno_message(errno));
  utsname host{};
  std::string own = *cache + "/" + fallback_runtime_name(::getuid(), ::uname(&host) == 0 ? host.nodename : "");
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
    return err("cannot create " + own + ": " + base::os::errno_message(errno));
  auto checked = check_private_dir(own);
  if (!checked) return err("no private runtime folder: " + checked.error());
  return own;
}

Result<std::string> make_private_subdir(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return err("cannot create a folder in " + parent + ": " + base::os::errno_message(errno));
  return std::string(buf.data());
}

void remove_flat_dir(const std::string& path) {
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      (void)::unlink((path + "/" + name).c_str());
    }
    ::closedir(d);
  }
  (void)::rmdir(path.c_str());
}

// Notification markup is XML to the server.
std::string escape_markup(std::string_view text) { return escape_xml(text); }

std::string program_path() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace korvel::linux_desktop
