// Console stop requests: Ctrl-C, Ctrl-\, a closed terminal and a request
// to terminate (SIGINT, SIGQUIT, SIGHUP, SIGTERM).
//
// The signal handler only counts the request (posting a semaphore, at most
// 255 outstanding) and never ends the process; a thread waiting in
// `wait_console_signal` turns each request into an orderly stop.
#pragma once

namespace tw::platform {

// Installs the handler for the four signals. Once per process: a second
// call, or a failure of the system calls, throws tw::Error.
void install_console_signal_handler();

// Blocks until a request arrives (consuming it). False when the wait
// itself failed.
bool wait_console_signal();

}  // namespace tw::platform
