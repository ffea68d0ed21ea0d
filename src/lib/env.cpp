/*
 * Copies variables out of getenv, so a set but empty one stays distinct from an unset one.
 */
#include "lib/env.hpp"

#include <cstdlib>

namespace sayo::env {

std::optional<std::string> raw(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Reader process() { return raw; }

}  // namespace sayo::env
