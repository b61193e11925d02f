/*
 * Runs queued tasks on a fixed set of threads: submit() appends under the mutex and wakes one
 * thread, and work() loops taking tasks from the front. The destructor sets stopping_ and empties
 * the queue, then wakes and joins every thread.
 */
#include "worker_pool.hpp"

#include <utility>

namespace deskview {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_queued) : max_queued_(max_queued) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  // `dropped` goes out of scope here, outside the lock: destroying a task may run code of its own.
}

bool WorkerPool::submit(std::function<void()>& task) {
  {
    std::lock_guard lock(mutex_);
    // On refusal, nothing has been moved from `task`, so the caller still owns it.
    if (stopping_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping wins over a waiting task, but the destructor has already taken the queue, so
      // nothing is left behind.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock so that other threads keep taking tasks meanwhile.
    task();
  }
}

}  // namespace deskview
