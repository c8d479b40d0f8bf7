// Every failure text the bridge gives, in one place, each whole; a "{}" is
// where format_text puts the detail.
//
//   fail(AgentError::Disconnected(format_text(kRecvFailed, ec.message())));
#pragma once

#include <string_view>

namespace wyn::bridge {

// The public calls.
inline constexpr std::string_view kOperationStalled = "operation stalled: {}";
inline constexpr std::string_view kTaskGone = "ws task gone";
inline constexpr std::string_view kAlreadyWaited = "wait_connected already called";
inline constexpr std::string_view kNeverConnected =
    "WYN launched but its automation agent never connected";

// The bridge thread.
inline constexpr std::string_view kRuntimeFailed = "ws runtime: {}";
inline constexpr std::string_view kListenerFailed = "listener: {}";

// Accepting and greeting the agent, and one attempt of a call.
inline constexpr std::string_view kAcceptTimedOut = "accept timed out";
inline constexpr std::string_view kAcceptFailed = "accept: {}";
inline constexpr std::string_view kHelloTimedOut = "read timed out";
inline constexpr std::string_view kResultTimedOut = "op timed out";
inline constexpr std::string_view kSendReadyFailed = "send ready: {}";
inline constexpr std::string_view kSendFailed = "send: {}";

// The connection.
inline constexpr std::string_view kUpgradeTimedOut = "ws upgrade timed out";
inline constexpr std::string_view kUpgradeFailed = "ws upgrade: {}";
inline constexpr std::string_view kStreamClosed = "stream closed";
inline constexpr std::string_view kRecvFailed = "recv: {}";
inline constexpr std::string_view kCloseFrame = "close frame";

// The frames: the hello's test and the reader's name of the hello.
inline constexpr std::string_view kBadJsonFrame = "bad json frame: {}";
inline constexpr std::string_view kBadHello = "bad hello: {}";
inline constexpr std::string_view kHandshakeFailed =
    "WS agent handshake failed (missing/wrong token)";
inline constexpr std::string_view kHelloExpected = "struct HelloFrame";
inline constexpr std::string_view kHelloExpectedLength = "struct HelloFrame with 3 elements";

}  // namespace wyn::bridge
