// Reading other processes on Windows, shared by the process table and the
// host counters: the process snapshot, and what one process lets us read
// of itself through a handle (image path, command line, owner, times,
// memory and I/O). Every reader answers "absent" instead of failing: a
// protected process, or one that has ended, still gives what can be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// A function of the native layer (ntdll), looked up at run time since not
// every toolchain's import libraries have it; null when the system lacks it.
template <class Fn>
Fn native_function(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

struct SnapshotProcess {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> ppid;  // absent for the roots (the idle process, orphans of pid 0)
    std::string name;                   // the image name ("svchost.exe")
    std::uint32_t threads = 0;
};

// Every process of the system's process snapshot, in snapshot order; empty
// when no snapshot can be taken.
std::vector<SnapshotProcess> process_snapshot();

// A handle with limited query rights (times, image path, memory, I/O,
// token), or an invalid one when the process cannot be opened.
UniqueHandle open_process_for_query(std::uint32_t pid);

// A handle that may also read the process's memory (its current
// directory, and its command line where the query class is missing);
// invalid when those rights are refused.
UniqueHandle open_process_for_reading(std::uint32_t pid);

// The full image path in Win32 form ("C:\Windows\notepad.exe").
std::optional<std::string> process_image_path(HANDLE process);

// The command line exactly as the process received it, by the native
// query's command-line class, which limited query rights suffice for;
// absent where the system lacks the class or refuses it.
std::optional<std::string> command_line_by_query(HANDLE process);

// The command line read out of the process's memory (a handle from
// `open_process_for_reading`).
std::optional<std::string> command_line_from_memory(HANDLE process);

// The current directory (read from the process's memory).
std::optional<std::string> process_current_directory(HANDLE process);

// The string form of the token's user ("S-1-5-18").
std::optional<std::string> process_owner_sid(HANDLE process);

struct ProcessTimes {
    std::uint64_t creation = 0;  // 100-ns intervals since 1601-01-01 UTC
    std::uint64_t cpu = 0;       // kernel plus user time in 100-ns intervals
};
std::optional<ProcessTimes> process_times(HANDLE process);

// The account name of a security identifier in string form; absent when
// the system does not know it.
std::optional<std::string> account_name_of_sid(const std::string& sid);

}  // namespace tw::platform::win
