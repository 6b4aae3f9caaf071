/*
 * Drives the nlohmann SAX parser and writes each value straight into the caller's struct through
 * the decoder tree from read.hpp, without building a JSON tree. Reader keeps a stack of frames,
 * one per open record, array or choice; each value is routed to the pending member's decoder, the
 * next array element or the root, and values of unnamed members are skipped by counting their
 * nested containers. A choice buffers its events until the tag's value names an alternative, then
 * replays them into that record. Only the first error is kept, and every callback after it returns
 * false so the parser stops.
 */
#include "base/json/read.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace base::json::detail {

// The "struct " prefix is what type errors show as the expected type.
RecordDecoder::RecordDecoder(std::string name, std::vector<std::shared_ptr<const MemberBase>> members)
    : Decoder("struct " + name), members_(std::move(members)) {}

// The list for unknown-variant errors is built once; tags a and b give "`a`, `b`".
ChoiceDecoder::ChoiceDecoder(std::string name, std::string tag, std::vector<AlternativeBase> alternatives)
    : Decoder("enum " + name), tag_(std::move(tag)), alternatives_(std::move(alternatives)) {
  for (const auto& a : alternatives_) {
    if (!variants_.empty()) variants_ += ", ";
    variants_ += "`" + a.tag_value + "`";
  }
}

// Linear search in declaration order, so with repeated tag values the first alternative wins.
const AlternativeBase* ChoiceDecoder::find(std::string_view tag_value) const noexcept {
  for (const auto& a : alternatives_)
    if (a.tag_value == tag_value) return &a;
  return nullptr;
}

// For std::int8_t this gives "an integer from -128 to 127"; the 96-byte buffer holds two 20-digit
// numbers with the text.
std::string integer_expected(bool is_signed, std::int64_t min, std::uint64_t max) {
  char buf[96];
  if (is_signed) {
    std::snprintf(buf, sizeof buf, "an integer from %lld to %lld", static_cast<long long>(min),
                  static_cast<long long>(max));
  } else {
    std::snprintf(buf, sizeof buf, "an integer from %llu to %llu", static_cast<unsigned long long>(min),
                  static_cast<unsigned long long>(max));
  }
  return buf;
}

namespace {

const char* type_name(Type t) {
  switch (t) {
    case Type::Null: return "null";
    case Type::Boolean: return "boolean";
    case Type::Integer: return "integer";
    case Type::Float: return "floating point";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "value";
}

enum class FrameKind { Record, Array, Choice };

// A parse event kept while a choice waits for its tag.
struct Event {
  // Keys and string values keep their own copy in text, because the parser's string is only valid
  // during its callback.
  enum Kind { Value, OpenObject, OpenArray, Close, Key } kind;
  Scalar scalar;
  std::string text;
};

struct ChoiceBuffer {
  bool tag_next = false;  // the tag's key was read; its value comes next
  int depth = 0;          // nesting inside buffered members
  std::vector<Event> events;
};

struct Frame {
  Frame(FrameKind k, const Decoder* d, void* t) : kind(k), decoder(d), target(t) {}
  FrameKind kind;
  const Decoder* decoder;
  void* target;
  // Bit i is set once member i has been read, which is why a record may name at most 64 members.
  std::uint64_t seen = 0;
  const MemberBase* pending = nullptr;        // record: member whose value is next
  const std::string* at = nullptr;            // record: key of the member being read
  const std::string* reserved_key = nullptr;  // record chosen by a tag: the tag, already read
  std::size_t index = 0;                      // array: elements so far
  // Present only on Choice frames.
  std::unique_ptr<ChoiceBuffer> choice;
};

// One Reader per call of run; text_ is only viewed, so the caller's text must outlive it.
class Reader final : public Sink {
 public:
  Reader(std::string_view text, const Decoder& root, void* target) : text_(text), root_(root), root_target_(target) {
    // Avoids reallocation for the first 16 open containers.
    frames_.reserve(16);
  }

  std::optional<std::string> run() {
    try {
      // Strict mode makes the parser demand the end of input after the value, so trailing text
      // reaches parse_error.
      nlohmann::json::sax_parse(text_.begin(), text_.end(), this, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
      // An exception from the parser or a decoder becomes this generic text unless an error was
      // already recorded.
      if (!error_) error_ = "JSON reading failed";
    }
    // The parser finished but no root value was completed.
    if (!error_ && !root_done_) error_ = "EOF while parsing a value";
    // The parser takes a NUL byte for the end of the input; whatever follows the value still counts.
    if (const auto nul = text_.find('\0'); !error_ && nul != std::string_view::npos)
      error_ = "trailing characters at " + where(nul + 1);
    return std::move(error_);
  }

  // --- Sink ---
  bool fail(std::string message) override {
    // The first error wins; a later failure keeps it and only stops the parse.
    if (error_) return false;
    const std::string path = current_path();
    // A value two levels down reads like "invalid type: null, expected a string at items[2].name".
    if (!path.empty()) message += " at " + path;
    error_ = std::move(message);
    return false;
  }
  bool type_error(Type got, const Decoder& expected) override {
    return fail(std::string("invalid type: ") + type_name(got) + ", expected " + expected.expected());
  }
  void push_record(const Decoder& d, void* target) override { frames_.emplace_back(FrameKind::Record, &d, target); }
  void push_array(const Decoder& d, void* target) override { frames_.emplace_back(FrameKind::Array, &d, target); }
  void push_choice(const Decoder& d, void* target) override {
    frames_.emplace_back(FrameKind::Choice, &d, target).choice = std::make_unique<ChoiceBuffer>();
  }

  // --- SAX interface of the parser ---
  bool null() { return scalar_event(Scalar{Type::Null}); }
  bool boolean(bool v) {
    Scalar s{Type::Boolean};
    s.boolean = v;
    return scalar_event(s);
  }
  bool number_integer(std::int64_t v) {
    Scalar s{Type::Integer};
    s.negative = v < 0;
    s.i = v;
    // Non-negative values also go to u, since decoders read u whenever negative is false.
    s.u = v < 0 ? 0 : static_cast<std::uint64_t>(v);
    return scalar_event(s);
  }
  bool number_unsigned(std::uint64_t v) {
    Scalar s{Type::Integer};
    s.u = v;
    return scalar_event(s);
  }
  bool number_float(double v, const std::string&) {
    Scalar s{Type::Float};
    s.f = v;
    return scalar_event(s);
  }
  bool string(std::string& v) {
    Scalar s{Type::String};
    // The pointer is only valid during this callback; StringDecoder moves from it.
    s.text = &v;
    return scalar_event(s);
  }
  bool binary(nlohmann::json::binary_t&) { return fail("unexpected binary value"); }
  // Depth is counted before routing, so the 64-level limit also holds inside skipped values.
  bool start_object(std::size_t) { return enter() && open_event(true); }
  bool start_array(std::size_t) { return enter() && open_event(false); }
  bool end_object() {
    // Decremented on every close, skipped or not, to mirror enter.
    --depth_;
    return close_event();
  }
  bool end_array() {
    --depth_;
    return close_event();
  }
  bool key(std::string& k) { return key_event(k); }
  // The parser's message is dropped because it quotes the input. After a complete root any fault
  // is trailing text; a fault with nothing but white space left is an unfinished value, as with
  // the text {"a":.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_) return false;
    // Own texts only: the parser's messages quote the input around the fault.
    if (root_done_) {
      error_ = "trailing characters at " + where(position);
    } else if (position >= text_.size() + 1 || only_space_from(position)) {
      error_ = "EOF while parsing a value";
    } else {
      error_ = "syntax error at " + where(position);
    }
    return false;
  }

 private:
  struct Route {
    const Decoder* decoder;  // nullptr: skip the value
    void* target;
  };

  bool enter() {
    if (++depth_ > kMaxDepth) {
      // Set directly rather than through fail, so this text carries no path.
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }

  bool choosing() const { return !frames_.empty() && frames_.back().kind == FrameKind::Choice; }

  // With an empty stack the value is the root. Otherwise an array frame appends a new default
  // element and counts it, and a record frame hands over its pending member once; a null pending
  // member means the key was not named and the value is skipped.
  Route route() {
    if (frames_.empty()) return {&root_, root_target_};
    Frame& f = frames_.back();
    if (f.kind == FrameKind::Array) {
      ++f.index;
      const auto& array = static_cast<const ArrayDecoderBase&>(*f.decoder);
      return {&array.element(), array.append(f.target)};
    }
    const MemberBase* m = f.pending;
    // Cleared so that a second value can never reach the same member without a new key.
    f.pending = nullptr;
    if (m == nullptr) return {nullptr, nullptr};
    return {m->decoder.get(), m->locate(f.target)};
  }

  void value_done() {
    // Only a value that leaves no frame open completes the root.
    if (frames_.empty()) root_done_ = true;
  }

  bool scalar_event(Scalar s) {
    // Scalars inside a skipped container are dropped.
    if (skip_ > 0) return true;
    if (choosing()) return choice_scalar(s);
    const Route r = route();
    // A scalar under an unnamed key gets a null decoder and is ignored without error.
    if (r.decoder != nullptr && !r.decoder->scalar(*this, r.target, s)) return false;
    value_done();
    return true;
  }

  bool open_event(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (choosing()) return choice_open(object);
    const Route r = route();
    if (r.decoder == nullptr) {
      // An object or array under an unnamed key starts a skip; its matching close brings skip_
      // back to 0.
      skip_ = 1;
      return true;
    }
    // The decoder either pushes its own frame or reports a type error.
    return object ? r.decoder->open_object(*this, r.target) : r.decoder->open_array(*this, r.target);
  }

  bool close_event() {
    if (skip_ > 0) {
      // The skipped container's close ends its value.
      if (--skip_ == 0) value_done();
      return true;
    }
    if (choosing()) return choice_close();
    Frame& f = frames_.back();
    // Required members are checked only when the object closes. If member 0 is required and seen
    // is 0, this fails with "missing field" and its key.
    if (f.kind == FrameKind::Record) {
      const auto& members = static_cast<const RecordDecoder&>(*f.decoder).members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i]->required && !(f.seen >> i & 1)) {
          // Clearing at makes the path end at the record itself, not at the last member read.
          f.at = nullptr;
          return fail("missing field `" + members[i]->key + "`");
        }
      }
    }
    frames_.pop_back();
    // Popping the outermost frame completes the root.
    value_done();
    return true;
  }

  bool key_event(std::string& k) {
    if (skip_ > 0) return true;
    if (choosing()) return choice_key(k);
    Frame& f = frames_.back();
    // The tag was consumed by the choice before this record existed; naming it again counts as a
    // duplicate.
    if (f.reserved_key != nullptr && k == *f.reserved_key) {
      f.at = nullptr;
      return fail("duplicate field `" + *f.reserved_key + "`");
    }
    const auto& members = static_cast<const RecordDecoder&>(*f.decoder).members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i]->key != k) continue;
      if (f.seen >> i & 1) {
        f.at = nullptr;
        return fail("duplicate field `" + members[i]->key + "`");
      }
      f.seen |= std::uint64_t{1} << i;
      f.pending = members[i].get();
      f.at = &members[i]->key;
      return true;
    }
    // An unnamed key clears pending, so route returns a null decoder and its value is skipped.
    f.pending = nullptr;
    return true;
  }

  // --- choices: members before the tag are kept and replayed once the tag names the record ---
  bool choice_key(std::string& k) {
    ChoiceBuffer& b = *frames_.back().choice;
    const auto& choice = static_cast<const ChoiceDecoder&>(*frames_.back().decoder);
    // Only a key directly in the choice's object is the tag; the same key inside a buffered nested
    // member is kept as data.
    if (b.depth == 0 && k == choice.tag()) {
      b.tag_next = true;
      return true;
    }
    b.events.push_back(Event{Event::Key, Scalar{}, k});
    return true;
  }

  bool choice_scalar(Scalar& s) {
    ChoiceBuffer& b = *frames_.back().choice;
    if (b.depth == 0 && b.tag_next) {
      const auto& choice = static_cast<const ChoiceDecoder&>(*frames_.back().decoder);
      // The tag's value must be a string; anything else fails before the variant is touched.
      if (s.type != Type::String) return tag_type_error(s.type);
      const AlternativeBase* alt = choice.find(*s.text);
      if (alt == nullptr)
        return fail("unknown variant, expected one of " + choice.variants() + " in `" + choice.tag() + "`");
      return choose(choice, *alt);
    }
    Event e{Event::Value, s, {}};
    // The parser's string is moved into the event, and the dangling pointer cleared until replay
    // restores it.
    if (s.type == Type::String) e.text = std::move(*s.text);
    e.scalar.text = nullptr;
    b.events.push_back(std::move(e));
    return true;
  }

  bool choice_open(bool object) {
    ChoiceBuffer& b = *frames_.back().choice;
    // An object or array given as the tag's value.
    if (b.depth == 0 && b.tag_next) return tag_type_error(object ? Type::Object : Type::Array);
    ++b.depth;
    b.events.push_back(Event{object ? Event::OpenObject : Event::OpenArray, Scalar{}, {}});
    return true;
  }

  bool choice_close() {
    ChoiceBuffer& b = *frames_.back().choice;
    if (b.depth == 0) {
      const auto& choice = static_cast<const ChoiceDecoder&>(*frames_.back().decoder);
      // The object closed at its own level without the tag ever appearing.
      return fail("missing field `" + choice.tag() + "`");
    }
    --b.depth;
    b.events.push_back(Event{Event::Close, Scalar{}, {}});
    return true;
  }

  bool tag_type_error(Type got) {
    return fail(std::string("invalid type: ") + type_name(got) + ", expected a string naming the variant in `" +
                static_cast<const ChoiceDecoder&>(*frames_.back().decoder).tag() + "`");
  }

  bool choose(const ChoiceDecoder& choice, const AlternativeBase& alt) {
    // Events are moved out first, because popping the choice frame destroys its buffer.
    std::vector<Event> events = std::move(frames_.back().choice->events);
    void* variant = frames_.back().target;
    frames_.pop_back();
    // The alternative is emplaced in the variant and its record frame takes the choice frame's
    // place.
    if (!alt.record->open_object(*this, alt.emplace(variant))) return false;
    // Set after open_object, which pushed the record frame now at the top of the stack.
    frames_.back().reserved_key = &choice.tag();
    // Replay goes through the ordinary handlers, so buffered members get the same duplicate,
    // unknown-key and type checks; members after the tag go straight to the record.
    for (Event& e : events) {
      bool ok = true;
      switch (e.kind) {
        case Event::Value:
          // Points back at the event's own copy of the string.
          if (e.scalar.type == Type::String) e.scalar.text = &e.text;
          ok = scalar_event(e.scalar);
          break;
        case Event::OpenObject: ok = open_event(true); break;
        case Event::OpenArray: ok = open_event(false); break;
        case Event::Close: ok = close_event(); break;
        case Event::Key: ok = key_event(e.text); break;
      }
      if (!ok) return false;
    }
    return true;
  }

  // Arrays add an index only once an element has begun, records add the key being read, and choice
  // frames add nothing, so a value reads like "items[0].name".
  std::string current_path() const {
    std::string path;
    for (const Frame& f : frames_) {
      if (f.kind == FrameKind::Array) {
        if (f.index > 0) path += "[" + std::to_string(f.index - 1) + "]";
      } else if (f.kind == FrameKind::Record && f.at != nullptr) {
        if (!path.empty()) path += '.';
        path += *f.at;
      }
    }
    return path;
  }

  std::string where(std::size_t position) const {
    // The parser counts the character it stopped at; report 1-based line and column.
    const std::size_t end = position == 0 ? 0 : std::min(position - 1, text_.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
  }

  bool only_space_from(std::size_t position) const {
    // Uses the same one-past position as where and accepts only the four JSON white-space
    // characters.
    for (std::size_t i = position == 0 ? 0 : position - 1; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
  }

  std::string_view text_;
  const Decoder& root_;
  void* root_target_;
  std::vector<Frame> frames_;
  // Counted apart from frames_ because skipped containers open no frame.
  int depth_ = 0;
  std::size_t skip_ = 0;  // open containers of a value being skipped
  bool root_done_ = false;
  std::optional<std::string> error_;
};

}  // namespace

// target must point to a value of the type root decodes; the result is the error text, or empty on
// success.
std::optional<std::string> run(std::string_view text, const Decoder& root, void* target) {
  Reader reader(text, root, target);
  return reader.run();
}

}  // namespace base::json::detail
