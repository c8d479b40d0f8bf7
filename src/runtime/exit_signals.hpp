// Last work before the process is ended by SIGTERM, SIGINT or SIGHUP.
//
//   rt::on_exit_signal([] { remove_what_we_left(); });
//
// The signal handler only wakes a thread of this module; that thread runs
// `before_exit` and then ends the process by the same signal with its default
// action, so the parent sees the end it would have seen without a handler.
// Call once, at the start of the process. False: the thread could not be
// started; the signals keep their default action.
#pragma once

#include <functional>

namespace wyn::rt {

bool on_exit_signal(std::function<void()> before_exit);

}  // namespace wyn::rt
