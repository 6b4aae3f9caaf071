// service-emulator: serves the stand-in service API on loopback until interrupted.
//   service-emulator [--host 127.0.0.1] [--port 47110] [--config FILE]
#include "service_emulator.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {
varn::emulator::ServiceEmulator* running = nullptr;
extern "C" void on_signal(int) {
  if (running) running->stop();
}
}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 47110;
  std::string config_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "service-emulator: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--host")
      host = next();
    else if (arg == "--port")
      port = std::stoi(next());
    else if (arg == "--config")
      config_path = next();
    else {
      std::fprintf(stderr, "usage: service-emulator [--host H] [--port N] [--config FILE]\n");
      return 2;
    }
  }
  varn::emulator::Config config;
  if (!config_path.empty()) {
    std::ifstream in(config_path);
    if (!in) {
      std::fprintf(stderr, "service-emulator: cannot open %s\n", config_path.c_str());
      return 1;
    }
    try {
      config = varn::emulator::Config::from_json(nlohmann::json::parse(in));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "service-emulator: bad config %s: %s\n", config_path.c_str(), e.what());
      return 1;
    }
  }
  varn::emulator::ServiceEmulator emulator(std::move(config));
  running = &emulator;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::fprintf(stderr, "service-emulator: serving http://%s:%d\n", host.c_str(), port);
  if (!emulator.listen_blocking(host, port)) {
    std::fprintf(stderr, "service-emulator: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  return 0;
}
