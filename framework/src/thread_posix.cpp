/*
 * Runs a function on a new, named POSIX thread with a chosen stack size and waits for it to
 * finish.
 */
#include <pthread.h>

#include <cstring>

#include "deskview/thread.hpp"

namespace deskview {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> fn;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
#if defined(__linux__)
  // Linux thread names hold at most 15 characters plus the terminator; a longer name would be
  // refused.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
#endif
  start->fn();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_raw(const std::string& name, std::size_t stack_size, std::function<void()> fn) {
  ThreadStart start{name, std::move(fn)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Error{std::strerror(rc)};
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error{std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")"};
  // Joining before returning keeps `start`, which the thread reads from this stack, alive.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace deskview
