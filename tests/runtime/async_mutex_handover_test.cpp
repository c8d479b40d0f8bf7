// Giving up the session lock hands it to the next waiter without asking for
// memory, so a guard's destructor or move-assignment cannot fail however
// short the process is of it. This executable refuses memory on demand,
// through operator new and through aligned_alloc, where asio takes the memory
// of the handlers it queues.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <optional>

#include "runtime/runtime.hpp"

namespace {

thread_local bool g_refuse_memory = false;

// Out of line: inlined next to a `new`, a bare free() draws GCC's
// mismatched-new-delete warning although the pair is ours.
[[gnu::noinline]] void give_back(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  if (!g_refuse_memory) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }

extern "C" void* aligned_alloc(std::size_t align, std::size_t size) noexcept {
  if (g_refuse_memory) return nullptr;
  void* p = nullptr;
  if (align < sizeof(void*)) align = sizeof(void*);
  return ::posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

namespace wyn::rt {
namespace {

TEST(AsyncMutexHandover, GivingUpTheLockToAWaiterNeedsNoMemory) {
  using Guard = AsyncMutex::Guard;
  struct Way {
    const char* name;
    std::function<void(std::optional<Guard>&)> give_up;
  };
  const Way ways[] = {
      {"destroyed", [](std::optional<Guard>& g) { g.reset(); }},
      {"move-assigned", [](std::optional<Guard>& g) { *g = Guard(); }},
      {"released", [](std::optional<Guard>& g) { g->release(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Run by hand on this thread, so each step happens exactly when the test
    // says, and the hand-over happens outside the io_context.
    asio::io_context io;
    // Runs what is ready; each round starts anew, as running out of work
    // stops the context.
    auto poll = [&io] {
      io.restart();
      io.poll();
    };
    AsyncMutex mutex;
    std::optional<Guard> held;
    bool waiter_holds = false;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { held.emplace(co_await mutex.lock()); },
        asio::detached);
    poll();
    ASSERT_TRUE(held.has_value());
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          waiter_holds = true;
        },
        asio::detached);
    poll();
    ASSERT_FALSE(waiter_holds);

    g_refuse_memory = true;
    way.give_up(held);
    g_refuse_memory = false;

    poll();
    EXPECT_TRUE(waiter_holds);
    // The waiter gave it up in turn: it is free for the next one at once.
    bool next_holds = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          next_holds = true;
        },
        asio::detached);
    poll();
    EXPECT_TRUE(next_holds);
  }
}

}  // namespace
}  // namespace wyn::rt
