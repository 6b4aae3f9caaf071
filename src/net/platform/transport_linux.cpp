// The Linux transport. libcurl lives in a module of its own (transport_linux_engine.hpp), loaded
// when the first request is sent; until then the process maps none of it.
#include "base/logging/log.hpp"
#include "net/platform/platform.hpp"
#include "net/platform/transport_linux_engine.hpp"
#include "net/transport.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#ifndef VARN_NET_CURL_LINKED
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#endif

namespace varn::net {

using base::err;
using base::Result;

namespace {

constexpr const char* kTransportLogTarget = "korvel_app_lib::net::transport";

bool supported_proxy_scheme(const std::string& scheme) {
  for (const char* s : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (scheme == s) return true;
  return false;
}

// scheme://user:password@host:port. The port is always written for http and https proxies:
// libcurl would otherwise use 1080 where the URL means its scheme's default.
std::string curl_proxy_text(const base::text::Url& proxy) {
  std::string out = proxy.scheme() + "://";
  if (!proxy.username().empty() || !proxy.password().empty()) {
    out += proxy.username();
    if (!proxy.password().empty()) out += ":" + proxy.password();
    out += "@";
  }
  out += proxy.host().value_or("");
  if (auto port = proxy.port_or_default()) out += ":" + std::to_string(*port);
  return out;
}

#ifdef VARN_NET_CURL_LINKED
// Sanitizer builds: this toolchain's LeakSanitizer faults at exit on the thread-local storage of
// a library loaded later, so there the engine is linked in from the start.
Result<curl::MakeEngine> load_module() { return &varn_net_make_curl_engine; }
#else
// The folder of this program's own file, links resolved: the installed folder, never one the
// library search path or the working directory names.
Result<std::string> executable_dir() {
  char* real = ::realpath("/proc/self/exe", nullptr);
  if (!real) return err(std::string("cannot resolve the program's own file: ") + std::strerror(errno));
  std::string exe(real);
  std::free(real);
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return err("the program's own file has no folder: " + exe);
  return exe.substr(0, slash);
}

// Where the module may be: beside the program's file, and only in test programs (which the build
// leaves elsewhere) where the build put it. A shipped program never looks into its build folder,
// which another user may be able to write.
std::vector<std::string> module_candidates(const std::string& own_dir) {
  std::vector<std::string> out{own_dir + "/" + curl::kModuleName};
  if (varn_net_curl_build_tree_module) {
    if (const char* built = varn_net_curl_build_tree_module(); built && built[0] == '/') out.emplace_back(built);
  }
  return out;
}

// By full path, never through the library search path. Never closed: its threads and handles
// live as long as the process.
Result<curl::MakeEngine> load_module() {
  auto own_dir = executable_dir();
  if (!own_dir) return err(own_dir.error());
  std::string why;
  for (const std::string& path : module_candidates(*own_dir)) {
    if (::access(path.c_str(), F_OK) != 0) {
      if (why.empty()) why = path + ": not found";
      continue;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      return err(e ? std::string(e) : path + ": unknown error");
    }
    void* symbol = ::dlsym(handle, curl::kMakeEngineSymbol);
    if (!symbol) return err(path + " has no " + curl::kMakeEngineSymbol);
    curl::MakeEngine make = nullptr;
    static_assert(sizeof make == sizeof symbol);
    std::memcpy(&make, &symbol, sizeof make);
    return make;
  }
  return err(why);
}
#endif

Result<curl::MakeEngine> engine_factory() {
  static std::once_flag once;
  static Result<curl::MakeEngine> outcome = curl::MakeEngine{nullptr};
  std::call_once(once, [] { outcome = load_module(); });
  return outcome;
}

// A library that cannot be loaded or set up fails every request of both clients the same way:
// said once in the process, with the library's own words, at the first request that meets it.
void log_engine_failure_once(const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> said;
  {
    std::lock_guard lock(mutex);
    if (!said.insert(line).second) return;
  }
  base::log::error(kTransportLogTarget, "{}", line);
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport(TransportConfig config, std::string anchor_pem, curl::LoadEngineFactory load)
      : config_(std::move(config)), anchor_pem_(std::move(anchor_pem)), load_(load) {}

  Result<HttpResponse, HttpFailure> send(const HttpRequest& request, const ProxyAnswer& proxy) override {
    if (proxy && !supported_proxy_scheme(proxy->scheme())) {
      // Going direct instead would bypass a proxy the user relies on.
      return base::Err{
          HttpFailure{.description = "Unsupported proxy scheme", .causes = {proxy->scheme()}, .connect = true}};
    }
    curl::Engine* engine = this->engine();
    if (!engine)
      return base::Err{HttpFailure{.description = engine_failure_, .causes = {engine_cause_}, .unavailable = true}};
    return engine->send(request, proxy ? curl_proxy_text(*proxy) : std::string());
  }

 private:
  // Made with the first request; a failure stays for every later one and is logged once.
  curl::Engine* engine() {
    std::call_once(engine_once_, [this] {
      auto factory = load_();
      if (!factory) {
        engine_failure_ = "Failed to load the HTTP library";
        engine_cause_ = factory.error();
      } else {
        std::string error;
        engine_.reset(factory.value()(config_, anchor_pem_, error));
        if (!engine_) {
          engine_failure_ = "Failed to initialise the HTTP library";
          engine_cause_ = error;
        }
      }
      if (!engine_) log_engine_failure_once(engine_failure_ + ": " + engine_cause_);
    });
    return engine_.get();
  }

  const TransportConfig config_;
  const std::string anchor_pem_;
  const curl::LoadEngineFactory load_;
  std::once_flag engine_once_;
  std::unique_ptr<curl::Engine> engine_;
  std::string engine_failure_;
  std::string engine_cause_;
};

}  // namespace

std::shared_ptr<HttpTransport> curl::make_curl_transport(TransportConfig config, std::string anchor_pem,
                                                         LoadEngineFactory load) {
  return std::make_shared<CurlTransport>(std::move(config), std::move(anchor_pem), load);
}

Result<std::shared_ptr<HttpTransport>> make_platform_transport(const TransportConfig& config) {
  std::string anchor_pem;
  if (config.extra_trust_anchor) {
    std::ifstream in(*config.extra_trust_anchor, std::ios::binary);
    if (!in) return err("cannot open the trust anchor " + *config.extra_trust_anchor);
    anchor_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (anchor_pem.find("-----BEGIN ") == std::string::npos) return err("the trust anchor is not a PEM certificate");
  }
  return curl::make_curl_transport(config, std::move(anchor_pem), engine_factory);
}

}  // namespace varn::net
