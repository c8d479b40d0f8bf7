/*
 * Checks the coroutine runtime through its public calls. spawn_blocking runs a step away from the
 * runtime's io workers, resumes the caller back on them, and turns an escaped exception into error
 * text. The blocking pool grows to take every concurrent step. AsyncMutex admits one holder at a
 * time, in request order. wait_idle and shutdown wait for steps already running, kFirstWorkerOnly
 * holds back all but one worker until start_all_workers, and async_sleep suspends for at least its
 * duration. Each case waits on futures with time limits, so a fault fails the test instead of
 * hanging it.
 */
#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <stdexcept>
#include <vector>

namespace wyn::rt {
namespace {

using namespace std::chrono_literals;

template <class T>
T run(Runtime& rt, asio::awaitable<T> body) {
  // use_future carries the coroutine's value, or its exception, back to this thread through
  // f.get().
  auto f = asio::co_spawn(rt.io(), std::move(body), asio::use_future);
  // A coroutine still running after 30 seconds becomes a thrown error rather than a test run that
  // never ends.
  if (f.wait_for(30s) != std::future_status::ready)
    throw std::runtime_error("coroutine did not finish");
  return f.get();
}

TEST(SpawnBlocking, ReturnsTheValueOnTheCallersExecutorOffTheWorkers) {
  Runtime rt(2);
  struct Seen {
    std::string value;
    // Starts true, so a step that never ran also fails the EXPECT_FALSE below.
    bool step_on_worker = true;
    bool resumed_on_runtime = false;
  };
  auto seen = run(rt, [&]() -> asio::awaitable<Seen> {
    Seen s;
    auto r = co_await spawn_blocking([&] {
      // running_in_this_thread is true only on the runtime's own workers, so false here shows the
      // step ran on another thread.
      s.step_on_worker = rt.io().get_executor().running_in_this_thread();
      return std::string("value");
    });
    s.resumed_on_runtime = rt.io().get_executor().running_in_this_thread();
    // On failure the error text lands in value, so the failed comparison prints it.
    s.value = r ? *r : r.error().text;
    co_return s;
  }());
  EXPECT_EQ(seen.value, "value");
  EXPECT_FALSE(seen.step_on_worker);
  EXPECT_TRUE(seen.resumed_on_runtime);
}

TEST(SpawnBlocking, AnEscapedExceptionBecomesAJoinError) {
  Runtime rt(1);
  struct Case {
    std::function<int()> job;
    std::string pattern;
  };
  // The message appears quoted, with its inner quotes escaped by a backslash; a thrown
  // non-exception value gives only "panicked". regex_match must cover the whole text, so nothing
  // may follow the pattern.
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("disk \"full\""); },
       R"(task [0-9]+ panicked with message "disk \\"full\\"")"},
      {[]() -> int { throw 42; }, "task [0-9]+ panicked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto text = run(rt, [&]() -> asio::awaitable<std::string> {
      auto r = co_await spawn_blocking(c.job);
      co_return r ? std::string("no error") : r.error().text;
    }());
    EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text;
  }
  // void steps succeed with no value.
  auto ok = run(rt, []() -> asio::awaitable<bool> {
    auto r = co_await spawn_blocking([] {});
    co_return r.ok();
  }());
  EXPECT_TRUE(ok);
}

// Two runtime workers and 64 steps: each step blocks a pool thread until the 64th has started, so
// a pool capped below 64 leaves every step timing out after 20 s and returning false.
TEST(BlockingPool, GrowsSoThatManyConcurrentStepsAllRun) {
  // Every step blocks until all of them have started: with a fixed-size pool
  // this never finishes.
  constexpr int kSteps = 64;
  Runtime rt(2);
  std::atomic<int> started{0};
  std::promise<void> all_started;
  auto all = all_started.get_future().share();
  std::vector<std::future<bool>> done;
  for (int i = 0; i < kSteps; ++i) {
    done.push_back(asio::co_spawn(
        rt.io(),
        [&]() -> asio::awaitable<bool> {
          auto r = co_await spawn_blocking([&] {
            // ++started yields the new count, so exactly one step, the 64th, sets the promise; a
            // second set_value would throw.
            if (++started == kSteps) all_started.set_value();
            return all.wait_for(20s) == std::future_status::ready;
          });
          // True only when the step ran and saw every step start in time.
          co_return r&&* r;
        },
        asio::use_future));
  }
  for (auto& d : done) {
    ASSERT_EQ(d.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(d.get());
  }
  EXPECT_EQ(started.load(), kSteps);
}

TEST(AsyncMutex, ServesWaitersInTheOrderTheyAsked) {
  // One worker runs posted starts in order, so each waiter has queued before
  // the next one starts.
  Runtime rt(1);
  AsyncMutex mutex;
  std::vector<int> order;
  constexpr int kWaiters = 20;
  std::promise<void> holder_ready;
  std::promise<void> release;
  auto release_f = release.get_future().share();
  auto holder = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        holder_ready.set_value();
        // The wait runs on the blocking pool, so the one worker stays free.
        (void)co_await spawn_blocking([&] { release_f.wait(); });
      },
      asio::use_future);
  // The lock is held before any waiter is spawned, so every waiter has to queue.
  holder_ready.get_future().wait();
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(asio::co_spawn(
        rt.io(),
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          order.push_back(i);
          // Holding across a suspension must not let a later waiter in.
          co_await async_sleep(1ms);
        },
        asio::use_future));
  }
  std::promise<void> all_queued;
  // With one worker, handlers run in posting order, so when this one runs, every waiter's start
  // has already run and queued on the mutex.
  asio::post(rt.io(), [&] { all_queued.set_value(); });
  all_queued.get_future().wait();
  release.set_value();
  // The holder ends and drops its guard, which hands the lock to the first waiter.
  holder.get();
  for (auto& w : waiters) ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(AsyncMutex, OneHolderAtATime) {
  Runtime rt(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 50; ++i) {
    tasks.push_back(asio::co_spawn(
        rt.io(),
        [&]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          int now = ++inside;
          int seen = most.load();
          // compare_exchange_weak reloads seen when it fails; the loop ends once most already
          // holds now or a larger count.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          // The lock is held across a suspension, so a second task let in early would raise most
          // above 1.
          co_await async_sleep(1ms);
          --inside;
        },
        asio::use_future));
  }
  for (auto& t : tasks) ASSERT_EQ(t.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(most.load(), 1);
}

TEST(BlockingPool, WaitIdleAndShutdownWaitForStepsAlreadyRunning) {
  std::atomic<bool> finished{false};
  std::promise<void> started;
  BlockingPool::global().submit([&] {
    started.set_value();
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  // The step is already running when wait_idle is called, so wait_idle has to wait out the full
  // 200 ms sleep.
  started.get_future().wait();
  BlockingPool::global().wait_idle();
  EXPECT_TRUE(finished.load());

  // Shutting the runtime down drops its coroutines but not a running step.
  std::atomic<bool> step_done{false};
  std::promise<void> step_started;
  {
    Runtime rt(2);
    asio::co_spawn(
        rt.io(),
        [&]() -> asio::awaitable<void> {
          (void)co_await spawn_blocking([&] {
            step_started.set_value();
            std::this_thread::sleep_for(200ms);
            step_done = true;
          });
        },
        asio::detached);
    step_started.get_future().wait();
    // The step started before shutdown, so step_done being true shows that shutdown waited for it.
    rt.shutdown();
    EXPECT_TRUE(step_done.load());
  }
}

// Handlers that each wait until `n` of them run at once: true only when the
// runtime has at least n workers.
bool runs_concurrently(Runtime& rt, int n) {
  // running and met live on this frame and the handlers capture them by reference, so the function
  // must not return before every handler has set its promise.
  std::atomic<int> running{0};
  std::vector<std::promise<bool>> met(n);
  for (int i = 0; i < n; ++i) {
    asio::post(rt.io(), [&, i] {
      ++running;
      // With fewer than n workers, the first handlers give up after 300 ms. Example: n = 2 on one
      // worker, the first handler sees running stay at 1 and reports false, then the second sees
      // 2.
      auto deadline = std::chrono::steady_clock::now() + 300ms;
      while (running.load() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      met[i].set_value(running.load() >= n);
    });
  }
  bool all = true;
  // get() is called before &&, so every future is waited on even after a false.
  for (auto& m : met) all = m.get_future().get() && all;
  return all;
}

TEST(Runtime, FirstWorkerOnlyRunsOneWorkerUntilAllAreStarted) {
  // Four workers are made but only one runs: one handler alone succeeds, two cannot meet.
  Runtime rt(4, Runtime::kFirstWorkerOnly);
  EXPECT_TRUE(runs_concurrently(rt, 1));
  EXPECT_FALSE(runs_concurrently(rt, 2));
  rt.start_all_workers();
  EXPECT_TRUE(runs_concurrently(rt, 4));
  // A second call finds no worker left to start, so five handlers still cannot all meet.
  rt.start_all_workers();  // nothing more to start
  EXPECT_FALSE(runs_concurrently(rt, 5));
}

TEST(AsyncSleep, SuspendsForAtLeastTheDuration) {
  Runtime rt(1);
  auto slept = run(rt, []() -> asio::awaitable<std::chrono::steady_clock::duration> {
    auto start = std::chrono::steady_clock::now();
    co_await async_sleep(50ms);
    co_return std::chrono::steady_clock::now() - start;
  }());
  // Only the lower bound is checked; a later wake-up passes.
  EXPECT_GE(slept, 50ms);
}

}  // namespace
}  // namespace wyn::rt
