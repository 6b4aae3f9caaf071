// What happens to every request before its endpoint answers: it is recorded, then a scripted
// fault may take it over.
#include "emulator_impl.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace varn::emulator {

namespace detail {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void json_reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace detail

using detail::json;
using detail::lower;

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return "";
}

json RecordedRequest::to_json() const {
  json q = json::array();
  for (const auto& [k, v] : query) q.push_back(json::array({k, v}));
  json h = json::object();
  for (const auto& [k, v] : headers) h[k] = v;
  return json{{"method", method}, {"path", path}, {"query", q},
              {"headers", h},     {"body", body}, {"receivedUnixMs", received_unix_ms}};
}

void ServiceEmulator::Impl::record(const httplib::Request& req) {
  RecordedRequest r;
  r.received_unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.query.emplace_back(k, v);
  // httplib keeps params in a multimap; keep the order of the raw target instead.
  const auto qpos = req.target.find('?');
  if (qpos != std::string::npos) {
    r.query.clear();
    std::string rest = req.target.substr(qpos + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
      const auto amp = rest.find('&', start);
      const std::string pair = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      if (!pair.empty()) {
        const auto eq = pair.find('=');
        std::string k = pair.substr(0, eq);
        std::string v = eq == std::string::npos ? "" : pair.substr(eq + 1);
        std::replace(k.begin(), k.end(), '+', ' ');
        std::replace(v.begin(), v.end(), '+', ' ');
        r.query.emplace_back(httplib::detail::decode_url(k, false), httplib::detail::decode_url(v, false));
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  for (const auto& [k, v] : req.headers) {
    // httplib adds these for its own bookkeeping; they were not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    r.headers.emplace(k, v);
  }
  r.body = req.body;
  requests.push_back(std::move(r));
}

bool ServiceEmulator::Impl::apply_fault(const httplib::Request& req, httplib::Response& res,
                                        std::unique_lock<std::mutex>& lock) {
  auto it = std::find_if(faults.begin(), faults.end(), [&](const Fault& f) { return f.path == req.path; });
  if (it == faults.end()) return false;
  Fault f = *it;
  if (it->times > 0 && --it->times == 0) faults.erase(it);
  if (f.delay.count() > 0) {
    lock.unlock();
    std::this_thread::sleep_for(f.delay);
    lock.lock();
  }
  if (f.close) {
    // The head goes out, then the connection ends before the promised body.
    res.status = f.status.value_or(200);
    res.set_content_provider(1024, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return true;
  }
  if (f.date) res.set_header("Date", *f.date);
  if (f.status || f.body) {
    res.status = f.status.value_or(200);
    res.set_content(f.body.value_or(""), "application/json");
    return true;
  }
  return false;  // a pure delay: answer normally
}

std::optional<json> ServiceEmulator::Impl::body_json(const httplib::Request& req) {
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> ServiceEmulator::Impl::text_member(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace varn::emulator
