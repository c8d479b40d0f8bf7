// A child starts with only its three standard descriptors, even when the
// server holds a descriptor that is not close-on-exec (from a library, say).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "wyn/installer.hpp"
#include "wyn/process.hpp"

namespace wyn {
namespace {

using test::FakePrograms;

class DescriptorHygiene : public ::testing::Test {
 protected:
  void SetUp() override {
    stray_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stray_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(stray_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(stray_, 1), 0);
    ASSERT_EQ(::fcntl(stray_, F_GETFD) & FD_CLOEXEC, 0);
    for (const char* name : {"WYN_MCP_DEV", "WYN_MCP_APP_PATH", "WYN_FAKE_OPEN_EXIT",
                             "WYN_FAKE_OPEN_AGENT", "WYN_FAKE_PNPM_GATE", "WYN_FAKE_SAY"})
      fakes_.env().unset(name);
  }
  void TearDown() override {
    if (stray_ >= 0) ::close(stray_);
  }

  int stray_ = -1;
  FakePrograms fakes_;
};

TEST_F(DescriptorHygiene, FakeSeesAStrayDescriptorWhenNothingClosesIt) {
  // The control: a child started the careless way (system() keeps every
  // descriptor without close-on-exec) does show the stray one.
  ASSERT_EQ(std::system("pnpm control >/dev/null 2>&1"), 0);
  ASSERT_EQ(fakes_.procs("pnpm").size(), 1u);
  EXPECT_NE(" " + fakes_.procs("pnpm")[0].fds + " ", " 0 1 2 ");
  EXPECT_NE((" " + fakes_.procs("pnpm")[0].fds + " ").find(" " + std::to_string(stray_) + " "),
            std::string::npos);
}

TEST_F(DescriptorHygiene, EveryKindOfChildSeesOnlyTheStandardThree) {
  fakes_.env().set("WYN_MCP_DEV", "1");
  fakes_.env().set("WYN_MCP_WYN_SRC", fakes_.scratch().string());
  auto dev = launch_app();
  ASSERT_TRUE(dev) << dev.error().text();
  ASSERT_TRUE(fakes_.wait_for_calls("pnpm", 1));

  auto tool = run_tool("pnpm", {"tool"});
  ASSERT_TRUE(tool) << tool.error().text();

  fakes_.env().unset("WYN_MCP_DEV");
  auto open = launch_app();
  ASSERT_TRUE(open) << open.error().text();

  const auto pnpm = fakes_.procs("pnpm");
  ASSERT_EQ(pnpm.size(), 2u);
  EXPECT_EQ(pnpm[0].fds, "0 1 2") << "dev launch";
  EXPECT_EQ(pnpm[1].fds, "0 1 2") << "run_tool";
  ASSERT_EQ(fakes_.procs("open").size(), 1u);
  EXPECT_EQ(fakes_.procs("open")[0].fds, "0 1 2") << "open";
}

}  // namespace
}  // namespace wyn
