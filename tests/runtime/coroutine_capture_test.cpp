// Blocking steps and the session lock carry captured state across a
// suspension. With g++ 12 a capturing lambda inside a co_await expression was
// destroyed twice; these cases show such a fault under the asan preset (a
// double free or a use after free) and check the results in every build.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace wyn::rt {
namespace {

namespace asio = boost::asio;

asio::awaitable<std::size_t> length_on_pool(std::string text, std::shared_ptr<int> held) {
  auto job = [text = std::move(text), held = std::move(held)] { return text.size(); };
  auto r = co_await spawn_blocking(std::move(job));
  co_return r.ok() ? *r : 0;
}

asio::awaitable<int> locked_increment(AsyncMutex& mutex, int& counter) {
  auto guard = co_await mutex.lock();
  const int seen = counter;
  co_await async_sleep(std::chrono::microseconds(50));
  counter = seen + 1;
  co_return seen;
}

TEST(CoroutineCapture, BlockingStepsReleaseTheirCapturedStateOnce) {
  Runtime runtime(4);
  auto held = std::make_shared<int>(7);
  for (int i = 0; i < 200; ++i) {
    auto f = asio::co_spawn(runtime.io(), length_on_pool(std::string(40 + i % 3, 'x'), held),
                            asio::use_future);
    EXPECT_EQ(f.get(), 40u + i % 3);
  }
  runtime.shutdown();
  EXPECT_EQ(held.use_count(), 1);
}

TEST(CoroutineCapture, TheLockSerialisesItsHolders) {
  Runtime runtime(4);
  AsyncMutex mutex;
  int counter = 0;
  std::vector<std::future<int>> all;
  for (int i = 0; i < 100; ++i) {
    all.push_back(asio::co_spawn(runtime.io(), locked_increment(mutex, counter), asio::use_future));
  }
  for (auto& f : all) f.get();
  EXPECT_EQ(counter, 100);
}

}  // namespace
}  // namespace wyn::rt
