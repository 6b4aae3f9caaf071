// Strict reading of a 64 KiB activity answer against nlohmann's plain DOM parse of the same
// text. Target: the strict read takes at most twice the DOM parse's time.
#include "base/json/read.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace {

using base::json::alternative;
using base::json::choice;
using base::json::field;
using base::json::read;
using base::json::record;
using base::json::Schema;

// Each string member is filled from the JSON member of the same name through the "BookingDetails"
// record below; checkedIn stays false until read.
struct Details {
  std::string id, uuid, startTime, endTime, officeName, floorName, zoneName, deskName;
  bool checkedIn = false;
};
struct Office {
  std::string uuid, name;
};
struct NewBooking {
  Details booking;
};
// Names no fields, so its record lists none and only the "type" value selects it.
struct DeskOccupied {};
struct Booked {
  Details booking;
};
using Status = std::variant<NewBooking, DeskOccupied, Booked>;
// Both members are optional; the schema maps them to the "detectedOffice" and "bookingStatus"
// members of the text.
struct Answer {
  std::optional<Office> detectedOffice;
  std::optional<Status> bookingStatus;
};

// The details record is built once and reused in the two alternatives that carry a booking, so
// both read the same nine fields.
Schema<Answer> answer_schema() {
  auto details = record<Details>("BookingDetails", field("id", &Details::id), field("uuid", &Details::uuid),
                                 field("startTime", &Details::startTime), field("endTime", &Details::endTime),
                                 field("officeName", &Details::officeName), field("floorName", &Details::floorName),
                                 field("zoneName", &Details::zoneName), field("deskName", &Details::deskName),
                                 field("checkedIn", &Details::checkedIn));
  // The "type" member picks the alternative; the generated text carries "type":"booked" after the
  // booking object, so the read must settle the choice only once the discriminant, written last,
  // has been seen.
  auto status = choice<Status>(
      "BookingStatus", "type",
      alternative("newBookingCreated",
                  record<NewBooking>("NewBookingCreated", field("booking", &NewBooking::booking, details))),
      alternative("deskOccupied", record<DeskOccupied>("DeskOccupied")),
      alternative("booked", record<Booked>("Booked", field("booking", &Booked::booking, details))));
  return record<Answer>(
      "ActivityResponse",
      field("detectedOffice", &Answer::detectedOffice,
            record<Office>("DetectedOffice", field("uuid", &Office::uuid), field("name", &Office::name))),
      field("bookingStatus", &Answer::bookingStatus, status));
}

// Members the records do not name: a few levels of objects and arrays of mixed values.
std::string filler(int n) {
  // One object of members no record names, so the strict read has to skip it; for n = 105 the
  // ratio is "0.8" (105 % 97 = 8), x is 315 and y is -735. The label holds a non-ASCII dash.
  std::string s = "{\"zone\":" + std::to_string(n) + ",\"label\":\"Area " + std::to_string(n) +
                  " — north wing\",\"enabled\":true,\"ratio\":0." + std::to_string(n % 97) +
                  ",\"tags\":[\"quiet\",\"window\",\"standing\"],\"geo\":{\"x\":" + std::to_string(n * 3) + ",\"y\":-" +
                  std::to_string(n * 7) + ",\"shape\":[[1,2],[3,4],[5,6]]},\"owner\":null}";
  return s;
}

// Fillers are appended round-robin to three arrays, and the whole text is rebuilt after each one
// until it reaches 64 KiB.
std::string answer_text() {
  std::string office_extra = "[";
  std::string status_extra = "[";
  std::string top_extra = "[";
  int n = 0;
  std::string text;
  for (;;) {
    // n % 3 sends filler 0 to the office, 1 to the status's booking history, 2 to the top-level
    // diagnostics.
    std::string& target = n % 3 == 0 ? office_extra : n % 3 == 1 ? status_extra : top_extra;
    // Each array starts as "[" alone, so a comma goes in only after its first element.
    if (target.size() > 1) target += ",";
    target += filler(n++);
    text =
        R"({"diagnostics":)" + top_extra +
        R"(],"detectedOffice":{"uuid":"5f0c1a2e-0c4b-4d7e-9a51-3f2b8c9d1e00","name":"Head office","floors":)" +
        office_extra +
        R"(]},"bookingStatus":{"booking":{"id":"81723","uuid":"0b1e7c6a-1111-4e2f-8d3c-222233334444","startTime":"2025-03-04T08:00:00Z","endTime":"2025-03-04T17:00:00Z","officeName":"Head office","floorName":"3","zoneName":"North","deskName":"3.14","checkedIn":true,"history":)" +
        status_extra + R"(]},"type":"booked"}})";
    // Stops at the first text of at least 65536 bytes, so the last filler can carry it a little
    // past the bound.
    if (text.size() >= 64 * 1024) break;
  }
  return text;
}

// Built once on first use and shared by both benchmarks, so they read the identical text.
const std::string& text() {
  static const std::string t = answer_text();
  return t;
}

void BM_StrictRead(benchmark::State& state) {
  const auto schema = answer_schema();
  for (auto _ : state) {
    auto r = read(text(), schema);
    // A failed read is reported rather than timed, so a schema and text that disagree cannot pass
    // as a fast result.
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Both benchmarks report bytes over the same text, so their throughputs compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_DomParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

BENCHMARK(BM_StrictRead);
BENCHMARK(BM_DomParse);

}  // namespace

BENCHMARK_MAIN();
