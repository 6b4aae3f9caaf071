// Fake sign-in broker helper: `fake-broker-helper --client-id <id>`.
//   fail-message   exits 1 with " helper refused\r\n" on standard error
//   fail-silent    exits 1 with nothing written
//   empty-output   exits 0 with nothing written
//   array          prints [1]
//   empty-token    prints {"idToken":""}
//   sleep          sleeps for a minute
//   large          prints a 4 MiB token (more than any pipe buffer) and 1 MiB on standard error
//   anything else  prints {"idToken": <the id as given>, "extra": true}
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--client-id") {
    std::fputs("usage: fake-broker-helper --client-id <id>\n", stderr);
    return 2;
  }
  const std::string id = argv[2];
  if (id == "fail-message") {
    std::fputs(" helper refused\r\n", stderr);
    return 1;
  }
  if (id == "fail-silent") return 1;
  if (id == "empty-output") return 0;
  if (id == "array") {
    std::fputs("[1]", stdout);
    return 0;
  }
  if (id == "empty-token") {
    std::fputs("{\"idToken\":\"\"}", stdout);
    return 0;
  }
  if (id == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (id == "large") {
    const std::string noise(1024 * 1024, 'e');
    std::fwrite(noise.data(), 1, noise.size(), stderr);
    const std::string token(4 * 1024 * 1024, 't');
    std::printf("{\"idToken\":\"%s\"}\n", token.c_str());
    return 0;
  }
  std::printf("  {\"idToken\":%s,\"extra\":true}\n", quoted(id).c_str());
  return 0;
}
