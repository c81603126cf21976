// Starting a Windows child process that inherits its three standard
// handles and nothing else of ours.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// The inherited environment with `changes` applied (a value sets the
// variable, nothing removes it), as an environment block for
// CREATE_UNICODE_ENVIRONMENT. Names compare without regard to case.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes);

struct ChildStart {
    std::wstring application;  // the program's path; nothing is searched
    std::wstring command_line;
    // Inherited as it is when empty.
    std::wstring environment;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE errors = nullptr;
    // Creation flags besides the ones this adds (the environment's kind,
    // the handle list).
    DWORD flags = 0;
    // Its console window, should it get one, is hidden.
    bool hide_window = false;
};

struct StartedChild {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD id = 0;
};

// The three standard handles must be inheritable; no other handle of
// ours reaches the child. Throws tw::Error with the system's text.
StartedChild start_child(const ChildStart& start);

// A handle to the null device that a child may inherit (its standard
// input).
UniqueHandle inheritable_null_device();

// An anonymous pipe whose `child_end` alone may be inherited.
struct ChildPipe {
    UniqueHandle ours;
    UniqueHandle child_end;
};
// `child_reads`: the child reads from it (its standard input).
ChildPipe child_pipe(bool child_reads);

}  // namespace tw::platform::win
