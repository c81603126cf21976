#include "platform/child_process.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/random_bytes.hpp"
#include "platform/service/windows_command_line.hpp"
#include "platform/windows/child_start.hpp"
#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

using win::UniqueHandle;

// The program a name stands for: a bare tool name is the system
// directory's program (".exe" added when the name has none), never one
// found on PATH or in the working directory; a path is taken as given.
std::wstring program_path(const std::string& program) {
    std::wstring name = win::wide_from_utf8(program);
    if (name.find_first_of(L"\\/") != std::wstring::npos) return name;
    if (name.find(L'.') == std::wstring::npos) name += L".exe";
    return win::wide_from_utf8(system_program_path(win::utf8_from_wide(name)));
}

// A job whose processes all end when its last handle is closed.
UniqueHandle create_job() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) win::fail_last_error("creating job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        win::fail_last_error("setting up job object");
    return job;
}

// The size of each pipe's buffer and of each read.
constexpr DWORD kPipeBytes = 64 * 1024;

// A pipe to or from the child whose end on our side is overlapped, so that
// one wait serves every pipe of a run (an anonymous pipe cannot be). It is
// a named pipe with a name of its own and a single instance, opened for the
// child at once: a program that had opened it first would make that open
// fail, so nobody else shares it.
win::ChildPipe overlapped_child_pipe(bool child_reads) {
    static std::atomic<std::uint64_t> serial{0};
    std::array<std::uint8_t, 8> random{};
    fill_random_bytes(random);
    std::uint64_t tag = 0;
    for (std::uint8_t b : random) tag = (tag << 8) | b;
    const std::wstring name = L"\\\\.\\pipe\\tarnwick-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial) + L"-" + std::to_wstring(tag);
    UniqueHandle ours(CreateNamedPipeW(
        name.c_str(), (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBytes, kPipeBytes, 0,
        nullptr));
    if (!ours) win::fail_last_error("creating pipe");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle child_end(CreateFileW(name.c_str(),
                                       child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                       0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!child_end) win::fail_last_error("creating pipe");
    return {std::move(ours), std::move(child_end)};
}

// Our end of one pipe and the read or write under way on it.
struct PipeTransfer {
    UniqueHandle pipe;
    UniqueHandle event;  // signalled when the transfer under way ends
    OVERLAPPED overlapped{};
    bool under_way = false;
    // Reads append here; a write sends `input` from `sent` on.
    std::string* output = nullptr;
    std::vector<char> buffer;
    const std::string* input = nullptr;
    std::size_t sent = 0;

    bool open() const { return pipe.valid(); }
    void close() {
        pipe.reset();
        under_way = false;
    }
};

// Starts the next read or write on an open pipe that has none under way; a
// pipe whose other end is gone (or that has sent all it had) is closed.
void start_transfer(PipeTransfer& t) {
    if (!t.open() || t.under_way) return;
    t.overlapped = OVERLAPPED{};
    t.overlapped.hEvent = t.event.get();
    BOOL started = FALSE;
    if (t.output) {
        started = ReadFile(t.pipe.get(), t.buffer.data(), static_cast<DWORD>(t.buffer.size()), nullptr, &t.overlapped);
    } else {
        if (t.sent == t.input->size()) {
            t.close();  // the child reads the end of its input
            return;
        }
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(t.input->size() - t.sent, kPipeBytes));
        started = WriteFile(t.pipe.get(), t.input->data() + t.sent, chunk, nullptr, &t.overlapped);
    }
    // Finished at once or not: the event is signalled either way.
    if (started || GetLastError() == ERROR_IO_PENDING)
        t.under_way = true;
    else
        t.close();
}

// Takes the result of a transfer whose event is signalled.
void finish_transfer(PipeTransfer& t) {
    DWORD n = 0;
    const bool ok = GetOverlappedResult(t.pipe.get(), &t.overlapped, &n, FALSE);
    t.under_way = false;
    if (!ok) {
        t.close();  // the other end is gone (or the pipe failed)
    } else if (t.output) {
        t.output->append(t.buffer.data(), n);
    } else {
        t.sent += n;
    }
}

// Ends the transfers still under way and waits until the system is done
// with their buffers.
void cancel_transfers(std::span<PipeTransfer> transfers) {
    for (PipeTransfer& t : transfers) {
        if (!t.under_way) continue;
        CancelIoEx(t.pipe.get(), &t.overlapped);
        DWORD n = 0;
        GetOverlappedResult(t.pipe.get(), &t.overlapped, &n, TRUE);
        t.under_way = false;
    }
}

// Milliseconds left until the deadline, for a wait; INFINITE without one.
DWORD wait_time(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 0x7FFF'FFFF));
}

}  // namespace

std::string system_program_path(const std::string& relative) {
    return win::utf8_from_wide(win::system_directory() + L"\\" + win::wide_from_utf8(relative));
}

ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolOptions& options) {
    return with_context("running " + program, [&] {
        // A command line is one C string: a NUL would cut it short.
        for (const std::string& a : args)
            if (a.find('\0') != std::string::npos) throw Error("an argument holds a NUL character");
        const std::wstring application = program_path(program);
        std::vector<std::string> argv{win::utf8_from_wide(application)};
        argv.insert(argv.end(), args.begin(), args.end());

        win::ChildPipe out = overlapped_child_pipe(false);
        win::ChildPipe err = overlapped_child_pipe(false);
        std::optional<win::ChildPipe> in;
        UniqueHandle null;
        if (options.stdin_text)
            in = overlapped_child_pipe(true);
        else
            null = win::inheritable_null_device();

        UniqueHandle job = create_job();
        // Started suspended and put in the job before it runs, so whatever
        // it starts is in the job too. It gets no console at all (a tool
        // started with a console of its own brings up a console host): its
        // standard handles are our pipes.
        win::StartedChild child = win::start_child({
            .application = application,
            .command_line = win::wide_from_utf8(windows_command_line(argv)),
            .environment = options.environment.empty() ? std::wstring() : win::environment_block(options.environment),
            .input = in ? in->child_end.get() : null.get(),
            .output = out.child_end.get(),
            .errors = err.child_end.get(),
            .flags = CREATE_SUSPENDED | DETACHED_PROCESS,
        });
        if (!AssignProcessToJobObject(job.get(), child.process.get())) {
            const DWORD code = GetLastError();
            TerminateProcess(child.process.get(), 1);
            throw Error("putting the child in its job: " + win::error_text(code));
        }
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
        ResumeThread(child.thread.get());
        child.thread.reset();

        // Only the child holds its ends now: its end (and its children's)
        // ends our reads.
        out.child_end.reset();
        err.child_end.reset();
        null.reset();
        if (in) in->child_end.reset();

        ToolResult result;
        // Both outputs are read, and the input written, on this thread: one
        // wait for whichever transfer ends first.
        std::vector<PipeTransfer> transfers;
        transfers.reserve(3);
        const auto add = [&](UniqueHandle pipe, std::string* output, const std::string* input) {
            PipeTransfer& t = transfers.emplace_back();
            t.pipe = std::move(pipe);
            t.event = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!t.event) win::fail_last_error("creating event");
            t.output = output;
            t.input = input;
            if (output) t.buffer.resize(kPipeBytes);
        };
        struct CancelLeftTransfers {
            std::vector<PipeTransfer>& transfers;
            ~CancelLeftTransfers() { cancel_transfers(transfers); }
        } cancel_left{transfers};
        add(std::move(out.ours), &result.out, nullptr);
        add(std::move(err.ours), &result.err, nullptr);
        if (in) add(std::move(in->ours), nullptr, &*options.stdin_text);

        // A child may close its output and still run on, and a grandchild
        // may hold the output open after the child ended: the bound covers
        // both.
        bool in_time = true;
        for (;;) {
            std::array<HANDLE, 3> events{};
            std::array<PipeTransfer*, 3> owners{};
            DWORD waiting = 0;
            for (PipeTransfer& t : transfers) {
                start_transfer(t);
                if (!t.under_way) continue;
                events[waiting] = t.event.get();
                owners[waiting++] = &t;
            }
            if (waiting == 0) break;
            const DWORD woke = WaitForMultipleObjects(waiting, events.data(), FALSE, wait_time(deadline));
            if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + waiting) {
                finish_transfer(*owners[woke - WAIT_OBJECT_0]);
                continue;
            }
            in_time = false;
            break;
        }
        if (in_time && WaitForSingleObject(child.process.get(), wait_time(deadline)) != WAIT_OBJECT_0) in_time = false;
        if (!in_time) {
            TerminateJobObject(job.get(), 1);
            result.timed_out = true;
            cancel_transfers(transfers);
            WaitForSingleObject(child.process.get(), INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(child.process.get(), &code);
        // All 32 bits, read as a signed number (0xC0000005 is negative).
        result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
        return result;
    });
}

}  // namespace tw::platform
