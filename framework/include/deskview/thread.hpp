// Running one task on a dedicated thread with a chosen stack size.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "deskview/result.hpp"

namespace deskview {

// Starts a named thread with the given stack size, runs fn on it and waits for it. Fails only
// when the thread cannot be created; the error then carries the system's description.
Result<void> run_on_thread_raw(const std::string& name, std::size_t stack_size, std::function<void()> fn);

template <class T>
Result<T> run_on_thread(const std::string& name, std::size_t stack_size, std::function<T()> fn) {
  std::optional<T> out;
  auto r = run_on_thread_raw(name, stack_size, [&] { out.emplace(fn()); });
  if (!r) return r.error();
  return std::move(*out);
}

}  // namespace deskview
