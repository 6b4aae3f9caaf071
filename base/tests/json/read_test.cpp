/*
 * Checks base::json read against schemas built from record, field, optional_field, choice,
 * alternative, array, string and integer. A nested activity-answer schema decodes each accepted
 * text, and the result is compared as a compact Summary. Each rejected text must give one exact
 * error message, with a dotted or indexed path to the failing value. Further tests cover cut or
 * damaged input, the nesting limit, integer ranges, arrays, and tagged choices whose tag comes
 * after the members it selects. Error texts are checked never to quote the input.
 */
#include "base/json/read.hpp"

#include <gtest/gtest.h>

namespace base::json {
namespace {

// The service's activity answer, described as a later module will describe it.
struct Details {
  // Every member is read through field, so each one is required; the rejected cases show a missing
  // uuid failing.
  std::string id, uuid, startTime, endTime, officeName, floorName, zoneName, deskName;
  bool checkedIn = false;
};
struct Office {
  std::string uuid, name;
};
struct NewBookingCreated {
  Details booking;
};
struct DeskOccupied {};
struct Booked {
  Details booking;
};
using Status = std::variant<NewBookingCreated, DeskOccupied, Booked>;
struct Answer {
  // Both an absent member and an explicit null leave these as nullopt, as the second accepted case
  // shows.
  std::optional<Office> detectedOffice;
  std::optional<Status> bookingStatus;
};

// The schema is built once, in a function-local static that is initialised on the first call. The
// details record is reused by both alternatives that carry a booking.
const Schema<Answer>& answer_schema() {
  static const Schema<Answer> schema = [] {
    auto details = record<Details>("BookingDetails", field("id", &Details::id), field("uuid", &Details::uuid),
                                   field("startTime", &Details::startTime), field("endTime", &Details::endTime),
                                   field("officeName", &Details::officeName), field("floorName", &Details::floorName),
                                   field("zoneName", &Details::zoneName), field("deskName", &Details::deskName),
                                   field("checkedIn", &Details::checkedIn));
    auto office = record<Office>("DetectedOffice", field("uuid", &Office::uuid), field("name", &Office::name));
    // The discriminant is read from member "type" and matched exactly, so "Booked" is rejected.
    // The alternatives are listed in the order of the Status variant, which gives
    // newBookingCreated index 0, deskOccupied 1 and booked 2.
    auto status = choice<Status>(
        "BookingStatus", "type",
        alternative(
            "newBookingCreated",
            record<NewBookingCreated>("NewBookingCreated", field("booking", &NewBookingCreated::booking, details))),
        alternative("deskOccupied", record<DeskOccupied>("DeskOccupied")),
        alternative("booked", record<Booked>("Booked", field("booking", &Booked::booking, details))));
    return record<Answer>("ActivityResponse", field("detectedOffice", &Answer::detectedOffice, office),
                          field("bookingStatus", &Answer::bookingStatus, status));
  }();
  return schema;
}

// The last rejected case relies on this text ending in `true}`: cutting its last five characters
// leaves `"checkedIn":` open for a different value.
const std::string kDetails =
    R"({"id":"7","uuid":"u","startTime":"2025-01-01T08:00:00Z","endTime":"e","officeName":"O",)"
    R"("floorName":"F","zoneName":"Z","deskName":"D","checkedIn":true})";
const std::string kOffice = R"({"uuid":"o-1","name":"HQ"})";

// What a decoded answer holds, in short: office uuid or "-", status index or -1, desk or "-".
struct Summary {
  std::string office;
  int status;
  std::string desk;
  bool operator==(const Summary&) const = default;
};
Summary summary(const Answer& a) {
  // "-" and -1 mark an absent office, an absent status and an absent desk.
  Summary s{a.detectedOffice ? a.detectedOffice->uuid : "-", -1, "-"};
  if (a.bookingStatus) {
    s.status = static_cast<int>(a.bookingStatus->index());
    // Only index 0 and index 2 carry a booking, so deskOccupied keeps desk "-". The "+" marks
    // checkedIn, which lets the expected values tell true from false.
    if (auto* n = std::get_if<NewBookingCreated>(&*a.bookingStatus)) s.desk = n->booking.deskName;
    if (auto* b = std::get_if<Booked>(&*a.bookingStatus))
      s.desk = b->booking.deskName + (b->booking.checkedIn ? "+" : "");
  }
  return s;
}

// Whitespace around the document, including CRLF and a trailing newline, is accepted. A tag may
// follow the members it selects, so the reader must hold those members until it knows the
// alternative.
TEST(JsonRead, AcceptedAnswers) {
  struct Case {
    std::string text;
    Summary want;
  };
  const Case cases[] = {
      {"{}", {"-", -1, "-"}},
      {R"({"detectedOffice":null,"bookingStatus":null})", {"-", -1, "-"}},
      {"{\"detectedOffice\":" + kOffice + "}\n", {"o-1", -1, "-"}},
      {" \t\r\n{}\r\n ", {"-", -1, "-"}},
      {R"({"bookingStatus":{"type":"deskOccupied"}})", {"-", 1, "-"}},
      // Members a record does not name are skipped, also "booking" of an alternative without one.
      {R"({"bookingStatus":{"extra":[1,{"a":null}],"type":"deskOccupied","booking":5}})", {"-", 1, "-"}},
      {R"({"bookingStatus":{"type":"booked","booking":)" + kDetails + "}}", {"-", 2, "D+"}},
      // The tag after the members it selects.
      {R"({"bookingStatus":{"booking":)" + kDetails + R"(,"type":"newBookingCreated"}})", {"-", 0, "D"}},
      {R"({"bookingStatus":{"x":{"type":"deskOccupied"},"booking":)" + kDetails +
           R"(,"type":"booked"},"detectedOffice":)" + kOffice + "}",
       {"o-1", 2, "D+"}},
      // Unknown members at every level, any JSON inside them, repeated unknown keys too.
      {R"({"u":1,"u":[true,false,null,-1,2.5e3,"\u00e9",{"k":{"k":[]}}],"detectedOffice":{"name":"HQ","floor":{"a":1},"uuid":"o-1","uuid2":0}})",
       {"o-1", -1, "-"}},
      {R"({"bookingStatus":{"type":"booked","booking":{"id":"7","uuid":"u","startTime":"s","endTime":"e","officeName":"O","floorName":"F","zoneName":"Z","deskName":"D","checkedIn":false,"seat":{"x":[]}}}})",
       {"-", 2, "D"}},
  };
  for (const auto& c : cases) {
    auto r = read(c.text, answer_schema());
    // ASSERT prevents summary from dereferencing a failed result.
    ASSERT_TRUE(r.ok()) << c.text << "\n" << r.error();
    EXPECT_EQ(summary(*r), c.want) << c.text;
  }
}

// Errors at the root have no path suffix, and deeper errors end in " at " plus a path such as
// bookingStatus.booking.id.
TEST(JsonRead, RejectedAnswersFailWhole) {
  struct Case {
    std::string text;
    std::string error;  // expected error text, or a prefix of it when it ends with "*"
  };
  const std::string booked_without_booking = R"({"type":"booked"})";
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"   \n", "EOF while parsing a value"},
      {"{", "EOF while parsing a value"},
      {R"({"detectedOffice":)", "EOF while parsing a value"},
      {"null", "invalid type: null, expected struct ActivityResponse"},
      {"\"text\"", "invalid type: string, expected struct ActivityResponse"},
      {"7", "invalid type: integer, expected struct ActivityResponse"},
      {"true", "invalid type: boolean, expected struct ActivityResponse"},
      {"[]", "invalid type: array, expected struct ActivityResponse"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{}\n,", "trailing characters at line 2 column 1"},
      {std::string("{}\0garbage", 10), "trailing characters at line 1 column 3"},
      {std::string("{} \0", 4), "trailing characters at line 1 column 4"},
      {"{'a':1}", "syntax error at line 1 column 2"},
      {R"({"a":1,})", "syntax error*"},
      {"{\"a\":\"\xff\"}", "syntax error*"},   // ill-formed UTF-8
      {R"({"a":"\ud800"})", "syntax error*"},  // lone surrogate escape
      {R"({"a":1e999})", "syntax error*"},     // number overflow
      {R"({"detectedOffice":{"uuid":"o"}})", "missing field `name` at detectedOffice"},
      {R"({"detectedOffice":{"uuid":"o","name":"n","uuid":"p"}})", "duplicate field `uuid` at detectedOffice"},
      {R"({"detectedOffice":null,"detectedOffice":null})", "duplicate field `detectedOffice`"},
      {R"({"detectedOffice":{"uuid":null,"name":"n"}})",
       "invalid type: null, expected a string at detectedOffice.uuid"},
      {R"({"detectedOffice":{"uuid":1,"name":"n"}})",
       "invalid type: integer, expected a string at detectedOffice.uuid"},
      {R"({"detectedOffice":[]})", "invalid type: array, expected struct DetectedOffice at detectedOffice"},
      {R"({"detectedOffice":"HQ"})", "invalid type: string, expected struct DetectedOffice at detectedOffice"},
      {R"({"bookingStatus":{}})", "missing field `type` at bookingStatus"},
      {R"({"bookingStatus":{"booking":{}}})", "missing field `type` at bookingStatus"},
      {R"({"bookingStatus":{"type":"Booked"}})",
       "unknown variant, expected one of `newBookingCreated`, `deskOccupied`, `booked` in `type` at bookingStatus"},
      {R"({"bookingStatus":{"type":null}})",
       "invalid type: null, expected a string naming the variant in `type` at bookingStatus"},
      {R"({"bookingStatus":{"type":"deskOccupied","type":"deskOccupied"}})", "duplicate field `type` at bookingStatus"},
      {R"({"bookingStatus":{"type":"booked","booking":)" + kDetails + R"(,"booking":)" + kDetails + "}}",
       "duplicate field `booking` at bookingStatus"},
      // A valid office does not survive a failing status.
      {"{\"detectedOffice\":" + kOffice + ",\"bookingStatus\":" + booked_without_booking + "}",
       "missing field `booking` at bookingStatus"},
      {R"({"bookingStatus":{"type":"booked","booking":{"id":"7"}}})", "missing field `uuid` at bookingStatus.booking"},
      {R"({"bookingStatus":{"booking":{"id":7},"type":"booked"}})",
       "invalid type: integer, expected a string at bookingStatus.booking.id"},
      {R"({"bookingStatus":{"type":"booked","booking":)" + kDetails.substr(0, kDetails.size() - 5) + R"("true"}}})",
       "invalid type: string, expected a boolean at bookingStatus.booking.checkedIn"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text, answer_schema());
    ASSERT_FALSE(r.ok()) << c.text;
    // A trailing '*' makes the check a prefix test: rfind(prefix, 0) is 0 only when the error
    // starts with the prefix.
    if (!c.error.empty() && c.error.back() == '*') {
      EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.text << "\n" << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// Every proper prefix of the object must fail. Dropping one byte may still parse, but it is
// accepted only if at least one of the two members was decoded.
TEST(JsonRead, EveryTruncationOrDroppedByteFailsCleanly) {
  // The tag after a nested booking exercises the buffered path at every cut.
  const std::string text = R"({"x":[{"y":null}],"bookingStatus":{"booking":)" + kDetails +
                           R"(,"n":[1,2.5,"s"],"type":"booked"},"detectedOffice":)" + kOffice + "}";
  // The intact text must parse first; otherwise every failure below would prove nothing.
  ASSERT_TRUE(read(text, answer_schema()).ok());
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(read(text.substr(0, n), answer_schema()).ok()) << n;
    const std::string dropped = text.substr(0, n) + text.substr(n + 1);
    auto r = read(dropped, answer_schema());
    if (r.ok()) {
      // Dropping a byte inside a skipped or text member may still leave a valid answer.
      EXPECT_EQ(r->detectedOffice.has_value() || r->bookingStatus.has_value(), true) << dropped;
    }
  }
}

// Each text fails by a different route: trailing characters, end of input inside a string, a wrong
// root type, ill-formed UTF-8, a duplicate field, a bad literal, and a string root. None of these
// errors may contain "secret" or "eyJ".
TEST(JsonRead, ErrorTextsNeverQuoteTheInput) {
  const std::string secret = "eyJhbGciOiJSUzI1NiJ9.secret-token";
  for (const std::string& text :
       {R"({"idToken":")" + secret + R"(" x)", R"({"idToken":")" + secret, "[\"" + secret + "\"]",
        R"({"idToken":")" + secret + "\xff\"}", R"({"idToken":")" + secret + R"(","idToken":"x"})",
        "{\"" + secret + "\":tru}", "\"" + secret + "\""}) {
    struct Out {
      std::string idToken;
    };
    auto r = read(text, record<Out>("BrokerOutput", field("idToken", &Out::idToken)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("eyJ"), std::string::npos) << r.error();
  }
}

// An error at the root names the record with no path. An empty string is a valid value, and
// unknown members are skipped.
TEST(JsonRead, BrokerOutputNamesTheRecord) {
  struct Out {
    std::string idToken;
  };
  const auto schema = record<Out>("BrokerOutput", field("idToken", &Out::idToken));
  EXPECT_EQ(read("[1]", schema).error(), "invalid type: array, expected struct BrokerOutput");
  EXPECT_EQ(read("{}", schema).error(), "missing field `idToken`");
  auto ok = read(" {\"idToken\":\"\",\"extra\":{}} \r\n", schema);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->idToken, "");
}

// nested(n) is n opening brackets followed by n closing ones; for example, nested(2) is "[[]]".
// The root plus 63 arrays makes 64 levels, which is accepted; 64 arrays make 65 levels, which is
// rejected.
TEST(JsonRead, NestingLimitCountsSkippedMembersToo) {
  struct Out {
    std::optional<std::string> x;
  };
  const auto schema = record<Out>("Deep", field("x", &Out::x));
  // The root object is level 1; an unnamed member holding 63 more levels is within the limit.
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(read("{\"skip\":" + nested(63) + "}", schema).ok());
  auto deep = read("{\"skip\":" + nested(64) + "}", schema);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "nesting deeper than 64 levels");
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_FALSE(read("{\"skip\":" + nested(100000) + "}", schema).ok());
}

// exp takes the full signed 64-bit range and fetchedAtUnix the full unsigned one. Numbers written
// with a fraction or an exponent, such as 1.0, are rejected for integer fields, while -0 is
// accepted.
TEST(JsonRead, IntegersAndNumbers) {
  struct Claims {
    std::int64_t exp = 0;
    std::uint64_t fetchedAtUnix = 0;
    std::uint8_t level = 0;
    double ratio = 0;
  };
  // level is limited to 1 to 5 by integer<std::uint8_t>(1, 5). optional_field allows the member to
  // be absent but rejects null.
  const auto schema = record<Claims>(
      "Claims", field("exp", &Claims::exp), field("fetchedAtUnix", &Claims::fetchedAtUnix),
      optional_field("level", &Claims::level, integer<std::uint8_t>(1, 5)), optional_field("ratio", &Claims::ratio));
  struct Case {
    std::string members;
    bool ok;
  };
  const Case cases[] = {
      {R"("exp":-9223372036854775808,"fetchedAtUnix":18446744073709551615)", true},
      {R"("exp":9223372036854775807,"fetchedAtUnix":0,"level":5,"ratio":1)", true},
      {R"("exp":-0,"fetchedAtUnix":0,"ratio":-2.5e-3)", true},
      {R"("exp":9223372036854775808,"fetchedAtUnix":0)", false},  // beyond i64
      {R"("exp":0,"fetchedAtUnix":-1)", false},
      {R"("exp":0,"fetchedAtUnix":18446744073709551616)", false},  // beyond u64 (a float to the parser)
      {R"("exp":0,"fetchedAtUnix":1.5)", false},
      {R"("exp":1.0,"fetchedAtUnix":0)", false},
      {R"("exp":"1","fetchedAtUnix":0)", false},
      {R"("exp":0,"fetchedAtUnix":0,"level":0)", false},
      {R"("exp":0,"fetchedAtUnix":0,"level":6)", false},
      {R"("exp":0,"fetchedAtUnix":0,"level":null)", false},  // optional, but not nullable
      {R"("exp":0,"fetchedAtUnix":0,"ratio":"1")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read("{" + c.members + "}", schema).ok(), c.ok) << c.members;

  auto r = read(R"({"exp":-5,"fetchedAtUnix":18446744073709551615,"level":3,"ratio":2})", schema);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exp, -5);
  EXPECT_EQ(r->fetchedAtUnix, 18446744073709551615u);
  EXPECT_EQ(r->level, 3);
  EXPECT_EQ(r->ratio, 2.0);
  // The range error text states both bounds.
  EXPECT_EQ(read(R"({"exp":0,"fetchedAtUnix":0,"level":9})", schema).error(),
            "invalid value: integer out of range, expected an integer from 1 to 5 at level");
}

// The record schema passed to field reads each element of the items vector. Paths index into
// arrays, as in items[1] and items[0].tags[1].
TEST(JsonRead, ArraysOfValuesAndRecords) {
  struct Item {
    std::string name;
    std::vector<std::string> tags;
  };
  struct List {
    std::vector<Item> items;
    std::optional<std::vector<std::int32_t>> codes;
  };
  const auto item = record<Item>("Item", field("name", &Item::name), optional_field("tags", &Item::tags));
  const auto schema = record<List>("List", field("items", &List::items, item), field("codes", &List::codes));

  auto r = read(R"({"items":[{"name":"a","tags":["x","y"]},{"name":"b","junk":[[]]}],"codes":[1,-2]})", schema);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(r->items[1].name, "b");
  EXPECT_EQ(*r->codes, (std::vector<std::int32_t>{1, -2}));

  EXPECT_TRUE(read(R"({"items":[]})", schema).ok());
  EXPECT_EQ(read(R"({"items":[{"name":"a"},{"tags":[]}]})", schema).error(), "missing field `name` at items[1]");
  EXPECT_EQ(read(R"({"items":[{"name":"a","tags":["x",null]}]})", schema).error(),
            "invalid type: null, expected a string at items[0].tags[1]");
  EXPECT_EQ(read(R"({"items":{}})", schema).error(), "invalid type: object, expected an array of struct Item at items");

  // A payload that is a bare array of strings.
  auto links = read(R"(["plovanti-desktop://auth/callback?code=1"])", array(string()));
  ASSERT_TRUE(links.ok());
  EXPECT_EQ(links->size(), 1u);
  EXPECT_FALSE(read(R"(["a",1])", array(string())).ok());
}

// The inner object carries "type":"ignored", which the Leaf record skips as an unknown member.
// Both tags come after the members they select, so the nested choice is held until the outer tag
// arrives.
TEST(JsonRead, TaggedChoiceBuffersNestedChoicesBeforeItsTag) {
  struct Leaf {
    std::string v;
  };
  struct Empty {};
  using Inner = std::variant<Leaf, Empty>;
  struct Holder {
    Inner inner;
  };
  using Outer = std::variant<Holder, Empty>;
  const auto inner = choice<Inner>("Inner", "state", alternative("leaf", record<Leaf>("Leaf", field("v", &Leaf::v))),
                                   alternative("empty", record<Empty>("Empty")));
  const auto outer = choice<Outer>(
      "Outer", "type", alternative("holder", record<Holder>("Holder", field("inner", &Holder::inner, inner))),
      alternative("none", record<Empty>("None")));
  auto r = read(R"({"inner":{"v":"x","state":"leaf","type":"ignored"},"type":"holder"})", outer);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::get<Leaf>(std::get<Holder>(*r).inner).v, "x");
  EXPECT_EQ(read(R"({"inner":{"v":"x"},"type":"holder"})", outer).error(), "missing field `state` at inner");
  // With tag "none", the held inner member is never decoded as a Leaf, so v being an integer does
  // not fail.
  EXPECT_TRUE(read(R"({"inner":{"v":1},"type":"none"})", outer).ok());
}

}  // namespace
}  // namespace base::json
