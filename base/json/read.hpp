#pragma once
// Strict reading of JSON into plain structs, described once per record:
//
//   struct DetectedOffice { std::string uuid, name; };
//   const Schema<DetectedOffice> kOffice = record<DetectedOffice>("DetectedOffice",
//       field("uuid", &DetectedOffice::uuid), field("name", &DetectedOffice::name));
//   Result<DetectedOffice> office = read(body, kOffice);
//
// Rules: members a record does not name are skipped at any depth without building a tree;
// a named member given twice, a missing required member, a value of the wrong JSON type (null
// included, unless the member is a std::optional), anything but white space after the value,
// and nesting deeper than 64 levels fail the whole reading. A std::optional member may be
// absent or null. Error texts name the expected type ("struct DetectedOffice") and the path of
// named members, never a piece of the input, which may carry tokens.
#include "base/runtime/result.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base::json {

inline constexpr int kMaxDepth = 64;

namespace detail {

enum class Type { Null, Boolean, Integer, Float, String, Array, Object };

// One scalar value as the parser reports it.
struct Scalar {
  explicit Scalar(Type t = Type::Null) : type(t) {}
  Type type;
  bool boolean = false;
  bool negative = false;  // Integer: held in `i` when negative, else in `u`
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string* text = nullptr;  // String: may be moved from
};

class Decoder;
struct MemberBase;

// What a decoder may ask of the reading in progress.
class Sink {
 public:
  virtual bool fail(std::string message) = 0;
  virtual bool type_error(Type got, const Decoder& expected) = 0;
  virtual void push_record(const Decoder& d, void* target) = 0;
  virtual void push_array(const Decoder& d, void* target) = 0;
  virtual void push_choice(const Decoder& d, void* target) = 0;

 protected:
  ~Sink() = default;
};

// How one JSON value becomes one C++ value at `target` (a pointer to the value's type).
class Decoder {
 public:
  explicit Decoder(std::string expected) : expected_(std::move(expected)) {}
  virtual ~Decoder() = default;
  const std::string& expected() const noexcept { return expected_; }

  virtual bool scalar(Sink& r, void*, Scalar& s) const { return r.type_error(s.type, *this); }
  virtual bool open_object(Sink& r, void*) const { return r.type_error(Type::Object, *this); }
  virtual bool open_array(Sink& r, void*) const { return r.type_error(Type::Array, *this); }

 private:
  std::string expected_;
};
using DecoderPtr = std::shared_ptr<const Decoder>;

struct MemberBase {
  MemberBase(std::string k, bool req, DecoderPtr d) : key(std::move(k)), required(req), decoder(std::move(d)) {}
  virtual ~MemberBase() = default;
  virtual void* locate(void* record) const = 0;
  std::string key;
  bool required;
  DecoderPtr decoder;
};

template <typename T, typename V>
struct MemberOf final : MemberBase {
  MemberOf(std::string k, bool req, DecoderPtr d, V T::*p) : MemberBase(std::move(k), req, std::move(d)), ptr(p) {}
  void* locate(void* record) const override { return &(static_cast<T*>(record)->*ptr); }
  V T::*ptr;
};

// Records and arrays: decoders that open a frame of their own.
class RecordDecoder final : public Decoder {
 public:
  RecordDecoder(std::string name, std::vector<std::shared_ptr<const MemberBase>> members);
  bool open_object(Sink& r, void* target) const override {
    r.push_record(*this, target);
    return true;
  }
  const std::vector<std::shared_ptr<const MemberBase>>& members() const noexcept { return members_; }

 private:
  std::vector<std::shared_ptr<const MemberBase>> members_;
};

class ArrayDecoderBase : public Decoder {
 public:
  ArrayDecoderBase(std::string expected, DecoderPtr element)
      : Decoder(std::move(expected)), element_(std::move(element)) {}
  bool open_array(Sink& r, void* target) const override {
    r.push_array(*this, target);
    return true;
  }
  const Decoder& element() const noexcept { return *element_; }
  // Appends a default element to the container at `target`; returns where it lives.
  virtual void* append(void* target) const = 0;

 private:
  DecoderPtr element_;
};

template <typename E>
class ArrayDecoder final : public ArrayDecoderBase {
 public:
  using ArrayDecoderBase::ArrayDecoderBase;
  void* append(void* target) const override { return &static_cast<std::vector<E>*>(target)->emplace_back(); }
};

struct AlternativeBase {
  std::string tag_value;
  DecoderPtr record;
  void* (*emplace)(void* variant);
};

class ChoiceDecoder final : public Decoder {
 public:
  ChoiceDecoder(std::string name, std::string tag, std::vector<AlternativeBase> alternatives);
  bool open_object(Sink& r, void* target) const override {
    r.push_choice(*this, target);
    return true;
  }
  const std::string& tag() const noexcept { return tag_; }
  const AlternativeBase* find(std::string_view tag_value) const noexcept;
  const std::string& variants() const noexcept { return variants_; }

 private:
  std::string tag_;
  std::vector<AlternativeBase> alternatives_;
  std::string variants_;  // "`a`, `b`" for error texts
};

class StringDecoder final : public Decoder {
 public:
  StringDecoder() : Decoder("a string") {}
  bool scalar(Sink& r, void* target, Scalar& s) const override {
    if (s.type != Type::String) return r.type_error(s.type, *this);
    *static_cast<std::string*>(target) = std::move(*s.text);
    return true;
  }
};

class BoolDecoder final : public Decoder {
 public:
  BoolDecoder() : Decoder("a boolean") {}
  bool scalar(Sink& r, void* target, Scalar& s) const override {
    if (s.type != Type::Boolean) return r.type_error(s.type, *this);
    *static_cast<bool*>(target) = s.boolean;
    return true;
  }
};

std::string integer_expected(bool is_signed, std::int64_t min, std::uint64_t max);

template <typename I>
class IntegerDecoder final : public Decoder {
 public:
  IntegerDecoder(I min, I max)
      : Decoder(integer_expected(std::is_signed_v<I>, static_cast<std::int64_t>(min), static_cast<std::uint64_t>(max))),
        min_(min),
        max_(max) {}
  bool scalar(Sink& r, void* target, Scalar& s) const override {
    if (s.type != Type::Integer) return r.type_error(s.type, *this);
    const bool in_range = s.negative ? std::cmp_greater_equal(s.i, min_) && std::cmp_less_equal(s.i, max_)
                                     : std::cmp_greater_equal(s.u, min_) && std::cmp_less_equal(s.u, max_);
    if (!in_range) return r.fail("invalid value: integer out of range, expected " + expected());
    *static_cast<I*>(target) = s.negative ? static_cast<I>(s.i) : static_cast<I>(s.u);
    return true;
  }

 private:
  I min_, max_;
};

template <typename F>
class FloatDecoder final : public Decoder {
 public:
  FloatDecoder() : Decoder("a number") {}
  bool scalar(Sink& r, void* target, Scalar& s) const override {
    F& out = *static_cast<F*>(target);
    switch (s.type) {
      case Type::Float: out = static_cast<F>(s.f); return true;
      case Type::Integer: out = s.negative ? static_cast<F>(s.i) : static_cast<F>(s.u); return true;
      default: return r.type_error(s.type, *this);
    }
  }
};

// std::optional<U>: null resets it, any other value goes to U.
template <typename U>
class OptionalDecoder final : public Decoder {
 public:
  explicit OptionalDecoder(DecoderPtr inner) : Decoder(inner->expected()), inner_(std::move(inner)) {}
  bool scalar(Sink& r, void* target, Scalar& s) const override {
    auto& opt = *static_cast<std::optional<U>*>(target);
    if (s.type == Type::Null) {
      opt.reset();
      return true;
    }
    return inner_->scalar(r, &opt.emplace(), s);
  }
  bool open_object(Sink& r, void* target) const override {
    return inner_->open_object(r, &static_cast<std::optional<U>*>(target)->emplace());
  }
  bool open_array(Sink& r, void* target) const override {
    return inner_->open_array(r, &static_cast<std::optional<U>*>(target)->emplace());
  }

 private:
  DecoderPtr inner_;
};

// Runs the parser over `text` with `root` writing into `target`; the error text on failure.
std::optional<std::string> run(std::string_view text, const Decoder& root, void* target);

template <typename V>
struct is_optional : std::false_type {};
template <typename U>
struct is_optional<std::optional<U>> : std::true_type {};
template <typename V>
struct is_vector : std::false_type {};
template <typename U, typename A>
struct is_vector<std::vector<U, A>> : std::true_type {};

}  // namespace detail

// How to read one value of type T.
template <typename T>
struct Schema {
  detail::DecoderPtr decoder;
};

inline Schema<std::string> string() { return {std::make_shared<detail::StringDecoder>()}; }
inline Schema<bool> boolean() { return {std::make_shared<detail::BoolDecoder>()}; }

template <typename I>
Schema<I> integer(I min = std::numeric_limits<I>::min(), I max = std::numeric_limits<I>::max()) {
  static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
  return {std::make_shared<detail::IntegerDecoder<I>>(min, max)};
}

// Integers are accepted as numbers too.
template <typename F = double>
Schema<F> number() {
  static_assert(std::is_floating_point_v<F>);
  return {std::make_shared<detail::FloatDecoder<F>>()};
}

template <typename E>
Schema<std::vector<E>> array(Schema<E> element) {
  auto expected = "an array of " + element.decoder->expected();
  return {std::make_shared<detail::ArrayDecoder<E>>(std::move(expected), std::move(element.decoder))};
}

template <typename U>
Schema<std::optional<U>> nullable(Schema<U> inner) {
  return {std::make_shared<detail::OptionalDecoder<U>>(std::move(inner.decoder))};
}

// The schema of a value type the reader knows without being told.
template <typename V>
Schema<V> schema_for() {
  if constexpr (std::is_same_v<V, std::string>) {
    return string();
  } else if constexpr (std::is_same_v<V, bool>) {
    return boolean();
  } else if constexpr (std::is_integral_v<V>) {
    return integer<V>();
  } else if constexpr (std::is_floating_point_v<V>) {
    return number<V>();
  } else if constexpr (detail::is_optional<V>::value) {
    return nullable(schema_for<typename V::value_type>());
  } else if constexpr (detail::is_vector<V>::value) {
    return array(schema_for<typename V::value_type>());
  } else {
    static_assert(sizeof(V) == 0, "give this member's schema (a record, choice or range)");
  }
}

// Wraps the schema of S into std::optional / std::vector layers until it reads a V.
template <typename V, typename S>
Schema<V> adapt(Schema<S> s) {
  if constexpr (std::is_same_v<V, S>) {
    return s;
  } else if constexpr (detail::is_optional<V>::value) {
    return nullable(adapt<typename V::value_type>(std::move(s)));
  } else if constexpr (detail::is_vector<V>::value) {
    return array(adapt<typename V::value_type>(std::move(s)));
  } else {
    static_assert(sizeof(V) == 0, "the schema does not read this member's type");
  }
}

// A member of record T.
template <typename T>
struct Field {
  std::shared_ptr<const detail::MemberBase> member;
};

// Required unless the member is a std::optional (then absent or null gives none).
template <typename T, typename V>
Field<T> field(std::string key, V T::*ptr) {
  return {std::make_shared<detail::MemberOf<T, V>>(std::move(key), !detail::is_optional<V>::value,
                                                   schema_for<V>().decoder, ptr)};
}
template <typename T, typename V, typename S>
Field<T> field(std::string key, V T::*ptr, Schema<S> schema) {
  return {std::make_shared<detail::MemberOf<T, V>>(std::move(key), !detail::is_optional<V>::value,
                                                   adapt<V>(std::move(schema)).decoder, ptr)};
}
// May be absent (the member keeps its default); when present it must be a valid value.
template <typename T, typename V>
Field<T> optional_field(std::string key, V T::*ptr) {
  return {std::make_shared<detail::MemberOf<T, V>>(std::move(key), false, schema_for<V>().decoder, ptr)};
}
template <typename T, typename V, typename S>
Field<T> optional_field(std::string key, V T::*ptr, Schema<S> schema) {
  return {std::make_shared<detail::MemberOf<T, V>>(std::move(key), false, adapt<V>(std::move(schema)).decoder, ptr)};
}

// A JSON object read into T (default-constructed first); `name` appears in error texts as
// "struct <name>". At most 64 named members.
template <typename T, typename... Fields>
Schema<T> record(std::string name, Fields... fields) {
  static_assert((std::is_same_v<Fields, Field<T>> && ...), "every field must belong to this record");
  static_assert(sizeof...(Fields) <= 64);
  return {std::make_shared<detail::RecordDecoder>(
      std::move(name), std::vector<std::shared_ptr<const detail::MemberBase>>{std::move(fields.member)...})};
}

template <typename A>
struct Alternative {
  std::string tag_value;
  Schema<A> schema;
};
// One alternative of a choice: the tag's value and the record read for it.
template <typename A>
Alternative<A> alternative(std::string tag_value, Schema<A> record_schema) {
  return {std::move(tag_value), std::move(record_schema)};
}

// A JSON object tagged internally by the member `tag` (a string naming the alternative; it may
// stand anywhere among the members), read into the std::variant V holding that alternative.
template <typename V, typename... A>
Schema<V> choice(std::string name, std::string tag, Alternative<A>... alternatives) {
  std::vector<detail::AlternativeBase> alts{
      detail::AlternativeBase{std::move(alternatives.tag_value), std::move(alternatives.schema.decoder),
                              +[](void* v) -> void* { return &static_cast<V*>(v)->template emplace<A>(); }}...};
  return {std::make_shared<detail::ChoiceDecoder>(std::move(name), std::move(tag), std::move(alts))};
}

// Reads the whole text as one T; nothing but white space may follow the value.
template <typename T>
Result<T> read(std::string_view text, const Schema<T>& schema) {
  T value{};
  if (auto error = detail::run(text, *schema.decoder, &value)) return err(std::move(*error));
  return value;
}

}  // namespace base::json
