#include "runtime/runtime.hpp"

#include <system_error>

#include "base/format.hpp"

namespace wyn::rt {

BlockingPool& BlockingPool::global() {
  // Never destroyed: detached bridge threads and late posts may still refer
  // to it while the process ends.
  static auto* pool = new BlockingPool();
  return *pool;
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (auto& t : all_) t.join();
}

std::uint64_t BlockingPool::next_task_id() {
  std::lock_guard lk(mu_);
  return ++task_ids_;
}

void BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lk(mu_);
  queue_.push_back(std::move(job));
  if (idle_ < queue_.size() && threads_ < max_threads_) {
    ++threads_;
    all_.emplace_back([this] { worker_loop(); });
  } else {
    work_cv_.notify_one();
  }
}

void BlockingPool::worker_loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lk.unlock();
    job();
    job = nullptr;
    lk.lock();
    --busy_;
    if (busy_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
}

void BlockingPool::wait_idle() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [this] { return busy_ == 0 && queue_.empty(); });
}

Runtime::Runtime(unsigned workers, Start start) : guard_(asio::make_work_guard(io_)) {
  wanted_ = workers == 0 ? std::max(1u, std::thread::hardware_concurrency()) : workers;
  unsigned now = start == kAllWorkers ? wanted_ : 1;
  try {
    for (unsigned i = 0; i < now; ++i) workers_.emplace_back([this] { io_.run(); });
  } catch (...) {
    io_.stop();
    for (auto& t : workers_) t.join();
    throw;
  }
}

void Runtime::start_all_workers() {
  if (stopped_) return;
  try {
    while (workers_.size() < wanted_) workers_.emplace_back([this] { io_.run(); });
  } catch (const std::system_error&) {
    // Serving goes on with the workers that did start.
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  BlockingPool::global().wait_idle();
}

namespace detail {
// Clients and the application match these texts byte for byte, the word
// "panicked" included. The message is quoted with '"' and '\\' escaped.
std::string panic_text(std::uint64_t id, std::exception_ptr e) {
  const std::string task = std::to_string(id);
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::string escaped;
    for (const char* c = ex.what(); *c != '\0'; ++c) {
      if (*c == '"' || *c == '\\') escaped += '\\';
      escaped += *c;
    }
    return format_text("task {} panicked with message \"{}\"", task, escaped);
  } catch (...) {
    return format_text("task {} panicked", task);
  }
}
}  // namespace detail

// A coroutine waiting for the lock. Its wake-up is a wait on a timer that
// never fires by itself, registered while it queues: handing it the lock
// then only cancels that wait, which queues a completion already made and
// so cannot fail. Every use of the timer happens under the mutex's lock,
// and so does leaving the queue when the coroutine is destroyed while it
// waits.
struct AsyncMutex::Waiter {
  Waiter(AsyncMutex& m, const asio::any_io_executor& ex)
      : mutex(m), wake(ex, asio::steady_timer::time_point::max()) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() {
    std::lock_guard lk(mutex.mu_);
    if (queued) mutex.unlink(this);
  }

  AsyncMutex& mutex;
  asio::steady_timer wake;
  Waiter* next = nullptr;
  bool queued = false;
};

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    std::lock_guard lk(mu_);
    if (!std::exchange(locked_, true)) co_return Guard(this);
  }
  Waiter me(*this, co_await asio::this_coro::executor);
  // Named: g++ 12 destroys a capturing lambda written inside a co_await
  // expression twice.
  auto initiation = [this, &me](auto handler) {
    std::lock_guard lk(mu_);
    me.wake.async_wait(std::move(handler));
    if (!std::exchange(locked_, true)) {
      // Released since we looked.
      me.wake.cancel();
      return;
    }
    me.queued = true;
    (last_ ? last_->next : first_) = &me;
    last_ = &me;
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      std::move(initiation), token);
  co_return Guard(this);
}

void AsyncMutex::unlink(Waiter* w) noexcept {
  Waiter* before = nullptr;
  for (Waiter* at = first_; at != w; at = at->next) before = at;
  (before ? before->next : first_) = w->next;
  if (last_ == w) last_ = before;
  w->next = nullptr;
  w->queued = false;
}

void AsyncMutex::unlock() noexcept {
  std::lock_guard lk(mu_);
  Waiter* next = first_;
  if (!next) {
    locked_ = false;
    return;
  }
  // Ownership passes straight to the first waiter: nobody can barge in.
  unlink(next);
  next->wake.cancel();
}

asio::awaitable<void> async_sleep(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace wyn::rt
