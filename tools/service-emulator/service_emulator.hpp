#pragma once
// A stand-in for the desk-booking service's HTTP API, on loopback, for tests and demos.
//
// It implements every path under "/sensors/v1/" the client uses: browser sign-in (authorize,
// a small login page that sends the browser back to a "plovanti-desktop://auth/callback" link,
// token exchange with PKCE S256), token refresh (short-lived signed access tokens), managed
// activation (configuration and activation), activity (recognises an office from configured
// monitors or gateways and answers a booking status) and heartbeat.
//
// Every request is recorded. Faults can be scripted per path: a status, a delay, a broken
// body or a closed connection, for a number of requests or for ever.
//
// Control endpoints (for scripts and other processes) live under "/emulator/":
//   GET  /emulator/health            "ok"
//   GET  /emulator/requests          recorded requests as a JSON array (with "receivedUnixMs")
//   POST /emulator/reset             forget requests, faults, sessions and tokens
//   POST /emulator/faults            {"path","status"?,"delayMs"?,"body"?,"close"?,"times"?,"date"?}
//   POST /emulator/config            replaces the configuration (same form as the config file)
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace varn::emulator {

struct Office {
  std::string uuid;
  std::string name;
  std::vector<std::string> gateway_macs;  // lower-case "aa:bb:cc:dd:ee:ff"
  std::vector<std::string> gateway_ips;
  std::vector<std::string> monitor_serials;  // serialNumber of a MonitorActivityItem
};

// What the activity endpoint answers about bookings when an office is recognised.
enum class BookingMode { None, NewBookingCreated, Booked, DeskOccupied };

struct Config {
  std::vector<Office> offices;
  BookingMode booking = BookingMode::NewBookingCreated;
  std::string email = "ada@example.com";
  std::string microsoft_client_id = "00000000-0000-4000-8000-00000000e17a";
  std::chrono::seconds access_token_ttl{3600};
  // When set, managed activation accepts only this Entra token.
  std::optional<std::string> expected_entra_token;

  static Config from_json(const nlohmann::json& j);  // throws std::exception on a bad config
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // in order, decoded
  std::multimap<std::string, std::string> headers;         // as httplib keeps them
  std::string body;
  // When it arrived: milliseconds of the Unix clock, so other processes can compare.
  std::int64_t received_unix_ms = 0;

  std::string header(const std::string& name) const;  // first value or ""
  nlohmann::json to_json() const;
};

struct Fault {
  std::string path;           // exact request path, e.g. "/sensors/v1/activity"
  std::optional<int> status;  // answer with this status (body below or empty)
  std::chrono::milliseconds delay{0};
  std::optional<std::string> body;  // replaces the answer's body (e.g. broken JSON)
  bool close = false;               // close the connection without an answer
  int times = -1;                   // how many requests it applies to; -1: all
  // Replaces the answer's "Date" header (a clock that lies); empty: the answer has none.
  std::optional<std::string> date = std::nullopt;
};

// Certificate and key (PEM files) for serving over TLS instead of plain HTTP.
struct TlsFiles {
  std::string certificate;
  std::string private_key;
};

class ServiceEmulator {
 public:
  explicit ServiceEmulator(Config config = {});
  // Serves https; origin() then names `public_host` (resolved by whoever connects).
  ServiceEmulator(Config config, TlsFiles tls, std::string public_host);
  ~ServiceEmulator();
  ServiceEmulator(const ServiceEmulator&) = delete;
  ServiceEmulator& operator=(const ServiceEmulator&) = delete;

  // Binds to host:port (0 picks a free port) and serves on a thread of its own.
  // Returns the bound port, or 0 when binding failed.
  int start(const std::string& host = "127.0.0.1", int port = 0);
  void stop();
  // Serves on the calling thread until stop() (used by the command-line tool).
  bool listen_blocking(const std::string& host, int port);

  std::string origin() const;  // "http://127.0.0.1:PORT" (TLS: "https://PUBLIC_HOST:PORT")
  int port() const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void add_fault(Fault fault);
  void set_config(Config config);
  void reset();

  // A refresh token valid for the given device, as if a sign-in had completed.
  std::string issue_refresh_token(const std::string& device_id);
  // Revokes every refresh token: later refreshes answer 401.
  void revoke_refresh_tokens();
  // Makes every access token issued so far invalid (the next data call answers 401).
  void revoke_access_tokens();

  // Builds a signed access token (exposed so tests can make expired ones), with more claims
  // ("iat") when given.
  std::string make_access_token(std::int64_t exp_unix_seconds,
                                const nlohmann::json& extra_claims = nlohmann::json::object()) const;

  // The service's clock moves on: its Date headers, the tokens it issues and its expiry checks
  // follow, as if that much time had passed for it.
  void advance_clock(std::chrono::seconds by);
  std::int64_t unix_now() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::emulator
