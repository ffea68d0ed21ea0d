// Templates of json/strict.hpp; included by it.
#pragma once

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace sayo::json {
namespace detail {

template <typename T>
inline constexpr bool kDependentFalse = false;

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// "u32", "i64", ...
template <std::integral T>
std::string integer_name() {
  return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

template <std::integral T>
std::expected<T, std::string> as_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, integer_name<T>()));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (!std::in_range<T>(v)) return std::unexpected(invalid_value(value, integer_name<T>()));
    return static_cast<T>(v);
  }
  return std::unexpected(invalid_type(value, integer_name<T>()));
}

}  // namespace detail

template <typename T>
std::expected<T, std::string> as(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    return detail::as_integer<T>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    T out;
    out.reserve(value.size());
    for (const auto& item : value) {
      auto element = as<typename T::value_type>(item);
      if (!element) return std::unexpected(std::move(element.error()));
      out.push_back(std::move(*element));
    }
    return out;
  } else {
    static_assert(detail::kDependentFalse<T>, "as<T>: unsupported type");
  }
}

template <typename T>
std::expected<T, std::string> Fields::required(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return std::unexpected(std::move(found.error()));
  const Json* v = *found;
  if (!v) return std::unexpected(missing_field(key));
  return as<T>(*v);
}

template <typename T>
std::expected<std::optional<T>, std::string> Fields::optional(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return std::unexpected(std::move(found.error()));
  const Json* v = *found;
  if (!v || v->is_null()) return std::optional<T>();
  auto r = as<T>(*v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

template <typename T>
std::expected<T, std::string> Fields::or_default(std::string_view key, T fallback) const {
  auto found = lookup(key);
  if (!found) return std::unexpected(std::move(found.error()));
  const Json* v = *found;
  if (!v) return fallback;
  return as<T>(*v);
}

template <typename T>
std::expected<T, std::string> Fields::or_default_null(std::string_view key, T fallback) const {
  auto found = lookup(key);
  if (!found) return std::unexpected(std::move(found.error()));
  const Json* v = *found;
  if (!v || v->is_null()) return fallback;
  return as<T>(*v);
}

}  // namespace sayo::json
