#pragma once
// What the libcurl module offers the transport. libcurl and its TLS, Kerberos and LDAP libraries
// are loaded with the first request (transport_linux.cpp), not at start-up: the tray path never
// needs them, and a signed-out process may never send anything.
//
// The module is built from the same sources with the same compiler, so the types of
// transport.hpp cross it unchanged; it calls nothing of the program's own.
#include "net/transport.hpp"

#include <memory>
#include <string>

namespace varn::net::curl {

class Engine {
 public:
  virtual ~Engine() = default;
  // Thread-safe. proxy: libcurl's proxy text, empty for direct.
  virtual base::Result<HttpResponse, HttpFailure> send(const HttpRequest& request, const std::string& proxy) = 0;
};

// anchor_pem: the extra trust anchor's file content, empty for none. Null with error set when
// libcurl cannot be initialised or the anchor is not a certificate.
using MakeEngine = Engine* (*)(const TransportConfig& config, const std::string& anchor_pem, std::string& error);
inline constexpr const char* kMakeEngineSymbol = "varn_net_make_curl_engine";
inline constexpr const char* kModuleName = "libvarn-net-curl.so";

// Where the engine comes from: the module, loaded once per process (or linked in).
using LoadEngineFactory = base::Result<MakeEngine> (*)();
// The transport over a given source of the engine (tests give one that fails).
std::shared_ptr<HttpTransport> make_curl_transport(TransportConfig config, std::string anchor_pem,
                                                   LoadEngineFactory load);

}  // namespace varn::net::curl

extern "C" varn::net::curl::Engine* varn_net_make_curl_engine(const varn::net::TransportConfig& config,
                                                              const std::string& anchor_pem, std::string& error);

// Test programs and benchmarks only (transport_linux_build_tree.cpp, linked into them by the
// build): the module where the build put it. The program defines none, so it looks only beside
// its own file.
extern "C" [[gnu::weak]] const char* varn_net_curl_build_tree_module();
