// Last work before the process is ended by SIGTERM, SIGINT or SIGHUP.
//
//   int main() {
//     rt::on_exit_signal([] { remove_what_we_left(); });  // before any thread
//     ...
//
// The signals are blocked in the calling thread, and so in every thread it
// starts afterwards; a thread of this module takes them with sigwait, runs
// `before_exit` and then ends the process by the same signal with its default
// action, so the parent sees the end it would have seen without us. No handler
// is installed: a thread blocked in a restarted system call never has to run
// one. A signal the process was started ignoring stays ignored and is not
// watched. Call once, at the start of the process, before any other thread
// starts. False: the thread could not be started; the signals are left as
// they were.
#pragma once

#include <functional>

namespace wyn::rt {

bool on_exit_signal(std::function<void()> before_exit);

}  // namespace wyn::rt
