// Linked into test programs and benchmarks only: they are built in folders of their own, away
// from the module, so they may load it from where the build put it.
#include "net/platform/transport_linux_engine.hpp"

extern "C" const char* varn_net_curl_build_tree_module() { return VARN_NET_CURL_MODULE; }
