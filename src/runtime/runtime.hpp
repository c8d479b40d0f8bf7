// The worker runtime (one io_context run by one thread per core), the blocking
// pool, spawn_blocking, a first-come-first-served async mutex and an async
// sleep.
//
//   wyn::rt::Runtime rt;                                   // workers start
//   auto f = asio::co_spawn(rt.io(), body(), asio::use_future);
//   ...
//   // inside a coroutine:
//   auto job = [] { return slow(); };   // named first, see below
//   auto r = co_await wyn::rt::spawn_blocking(std::move(job));
//   if (!r) /* r.error().text: "task 3 panicked with message \"...\"" */;
//   auto guard = co_await mutex.lock();
//   co_await wyn::rt::async_sleep(std::chrono::milliseconds(700));
//
// g++ 12 destroys a capturing lambda written inside a co_await expression
// twice: name it, then move it in. Nothing that blocks may run on a worker:
// blocking steps go through spawn_blocking, whose pool grows on demand so a
// long step never starves another.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/duration.hpp"
#include "base/result.hpp"

namespace wyn::rt {

namespace asio = boost::asio;

// A blocking step that ended without a result: an exception escaped it.
struct JoinError {
  std::string text;
};

// Threads for blocking steps. A job never waits for a thread: an idle one
// takes it, or a new one is started (up to the cap, then jobs queue).
class BlockingPool {
 public:
  static BlockingPool& global();

  explicit BlockingPool(std::size_t max_threads = 512);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> job);
  // Blocks until no job is queued or running.
  void wait_idle();
  // Number of a job, for join-failure texts.
  std::uint64_t next_task_id();

 private:
  void worker_loop();

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
  std::vector<std::thread> all_;
  std::uint64_t task_ids_ = 0;
};

// The multi-thread runtime. Worker threads start in the constructor; a
// failure to start them throws std::system_error.
//
// A process that has nothing for the workers to do before its first
// exchange can start only the first worker and the rest once work arrives:
//   Runtime rt(0, Runtime::kFirstWorkerOnly);  ...  rt.start_all_workers();
class Runtime {
 public:
  enum Start { kAllWorkers, kFirstWorkerOnly };

  explicit Runtime(unsigned workers = 0, Start start = kAllWorkers);  // 0: one per core
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts the workers not yet running. One that cannot start is left out:
  // the runtime already has at least one. Call from the thread that owns
  // the runtime.
  void start_all_workers();

  // Stops the workers (pending coroutines stay suspended and are destroyed
  // with the io_context), then waits for every blocking step already running.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
  unsigned wanted_ = 0;
  bool stopped_ = false;
};

namespace detail {
// The JoinError text of task `id`, ended by the exception `e`.
std::string panic_text(std::uint64_t id, std::exception_ptr e);
}  // namespace detail

// Runs f on the blocking pool and resumes the awaiting coroutine on its own
// executor with f's result, or a JoinError when an exception escaped f.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F>, JoinError>> spawn_blocking(F f) {
  using T = std::invoke_result_t<F>;
  using R = Result<T, JoinError>;
  auto ex = co_await asio::this_coro::executor;
  auto job = std::make_shared<F>(std::move(f));
  // Named, not written inside the co_await expression: g++ 12 destroys a
  // capturing lambda that shares a full-expression with co_await twice.
  auto initiation = [job = std::move(job), ex](auto handler) mutable {
    using H = decltype(handler);
    auto h = std::make_shared<H>(std::move(handler));
    auto& pool = BlockingPool::global();
    auto id = pool.next_task_id();
    pool.submit([job, h, ex, id]() mutable {
      auto result = [&]() -> R {
        try {
          if constexpr (std::is_void_v<T>) {
            (*job)();
            return R{};
          } else {
            return R((*job)());
          }
        } catch (...) {
          return fail(JoinError{detail::panic_text(id, std::current_exception())});
        }
      }();
      job.reset();
      auto target = asio::get_associated_executor(*h, ex);
      asio::post(target, [h, r = std::make_shared<R>(std::move(result))]() mutable {
        (*h)(std::move(*r));
      });
    });
  };
  R result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      std::move(initiation), asio::use_awaitable);
  co_return result;
}

// A mutex for coroutines: waiters are served in the order they asked, and
// waiting suspends the coroutine instead of blocking its thread. Releasing
// never fails: whatever a waiter needs to be woken is made while it asks.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) noexcept : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() noexcept {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Guard> lock();

 private:
  struct Waiter;
  void unlock() noexcept;
  void unlink(Waiter* w) noexcept;

  std::mutex mu_;
  bool locked_ = false;
  // The waiters, first come first; each lives in its lock() coroutine.
  Waiter* first_ = nullptr;
  Waiter* last_ = nullptr;
};

// Suspends the calling coroutine for d on an asio timer.
asio::awaitable<void> async_sleep(Duration d);

}  // namespace wyn::rt
