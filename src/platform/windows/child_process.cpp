#include "platform/child_process.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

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

// Reads a pipe to its end on its own thread; `done` is signalled then.
class PipeReader {
public:
    explicit PipeReader(UniqueHandle pipe) : pipe_(std::move(pipe)), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!done_) win::fail_last_error("creating event");
        thread_ = std::thread([this] {
            char buffer[8192];
            DWORD n = 0;
            while (ReadFile(pipe_.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) text_.append(buffer, n);
            SetEvent(done_.get());
        });
    }
    ~PipeReader() { join(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    HANDLE done() const { return done_.get(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Only once joined.
    std::string take() { return std::move(text_); }

private:
    UniqueHandle pipe_;
    UniqueHandle done_;
    std::string text_;
    std::thread thread_;
};

// Writes `text` into the child's standard input, then closes it. On its
// own thread, so a child that answers before it has read everything
// cannot block us; a child that ends without reading ends the write.
class StdinFeeder {
public:
    StdinFeeder(UniqueHandle pipe, const std::string& text)
        : pipe_(std::move(pipe)), thread_([this, &text] {
              std::size_t done = 0;
              while (done < text.size()) {
                  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
                  DWORD n = 0;
                  if (!WriteFile(pipe_.get(), text.data() + done, chunk, &n, nullptr) || n == 0) break;
                  done += n;
              }
              pipe_.reset();
          }) {}
    ~StdinFeeder() { thread_.join(); }
    StdinFeeder(const StdinFeeder&) = delete;
    StdinFeeder& operator=(const StdinFeeder&) = delete;

private:
    UniqueHandle pipe_;
    std::thread thread_;
};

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

        win::ChildPipe out = win::child_pipe(false);
        win::ChildPipe err = win::child_pipe(false);
        std::optional<win::ChildPipe> in;
        UniqueHandle null;
        if (options.stdin_text)
            in = win::child_pipe(true);
        else
            null = win::inheritable_null_device();

        UniqueHandle job = create_job();
        // Started suspended and put in the job before it runs, so whatever
        // it starts is in the job too.
        win::StartedChild child = win::start_child({
            .application = application,
            .command_line = win::wide_from_utf8(windows_command_line(argv)),
            .environment = options.environment.empty() ? std::wstring() : win::environment_block(options.environment),
            .input = in ? in->child_end.get() : null.get(),
            .output = out.child_end.get(),
            .errors = err.child_end.get(),
            .flags = CREATE_SUSPENDED | CREATE_NO_WINDOW,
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
        ToolResult result;
        {
            PipeReader out_reader(std::move(out.ours));
            PipeReader err_reader(std::move(err.ours));
            std::optional<StdinFeeder> feeder;
            if (in) {
                in->child_end.reset();
                feeder.emplace(std::move(in->ours), *options.stdin_text);
            }
            // A child may close its output and still run on, and a
            // grandchild may hold the output open after the child ended:
            // the bound covers both.
            const HANDLE ends[] = {child.process.get(), out_reader.done(), err_reader.done()};
            if (WaitForMultipleObjects(3, ends, TRUE, wait_time(deadline)) != WAIT_OBJECT_0) {
                TerminateJobObject(job.get(), 1);
                result.timed_out = true;
                WaitForMultipleObjects(3, ends, TRUE, INFINITE);
            }
            out_reader.join();
            err_reader.join();
            result.out = out_reader.take();
            result.err = err_reader.take();
        }
        DWORD code = 0;
        GetExitCodeProcess(child.process.get(), &code);
        // All 32 bits, read as a signed number (0xC0000005 is negative).
        result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
        return result;
    });
}

}  // namespace tw::platform
