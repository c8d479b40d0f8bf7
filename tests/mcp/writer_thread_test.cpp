// A service whose output writer thread cannot start fails as any other
// failed service does, with the report the process writes before it exits
// with status 1, instead of letting the exception end the process.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "mcp/report.hpp"
#include "mcp/server.hpp"
#include "support/mcp_harness.hpp"

namespace {

thread_local bool g_refuse_threads = false;

}  // namespace

#if defined(__GLIBC__)
// This executable's definition comes first for every caller, std::thread's
// too; it refuses new threads on the thread that asks it to, as the system
// does when the process has run out of them.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  if (g_refuse_threads) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}
#endif

namespace wyn::test {
namespace {

TEST(WriterThread, AFailureToStartItIsReportedAsTheServiceFailure) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "refusing a thread needs the interposed pthread_create of glibc";
#endif
  FakeHandler handler;
  rt::Runtime runtime(1);
  auto input = std::make_shared<QueueLineSource>();
  auto output = std::make_shared<MemoryLineSink>();
  input->push(initialize_request(0, "2025-11-25"));

  std::optional<Result<mcp::RunningService, mcp::ServiceError>> served;
  g_refuse_threads = true;
  EXPECT_NO_THROW(served.emplace(mcp::serve(handler, input, output, runtime.executor())));
  g_refuse_threads = false;

  ASSERT_TRUE(served.has_value());
  ASSERT_FALSE(served->ok());
  // The cause is the thread library's own text: libstdc++ gives the bare
  // system message, libc++ puts "thread constructor failed: " before it.
  const std::string report = mcp::format_report(served->error());
  EXPECT_TRUE(report.starts_with("Error: the MCP service task failed\n\nCaused by:\n    "))
      << report;
  EXPECT_TRUE(report.ends_with(std::string(std::strerror(EAGAIN)) + "\n")) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4) << report;
  EXPECT_TRUE(output->written().empty());
}

}  // namespace
}  // namespace wyn::test
