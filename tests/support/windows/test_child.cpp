#include "support/test_child.hpp"

#include <mutex>
#include <stdexcept>

#include "platform/service/windows_command_line.hpp"
#include "platform/windows/child_start.hpp"
#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw {

namespace win = platform::win;

namespace {

class HandlePipe : public OutputPipe {
public:
    explicit HandlePipe(win::UniqueHandle pipe) : pipe_(std::move(pipe)) {}
    std::size_t read(char* buffer, std::size_t size) override {
        DWORD n = 0;
        if (!ReadFile(pipe_.get(), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
        return n;
    }

private:
    win::UniqueHandle pipe_;
};

// The console's Ctrl-C reaches every process attached to the console,
// this one too while it is attached: it ignores it.
BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

bool has_console() {
    DWORD id = 0;
    return GetConsoleProcessList(&id, 1) != 0;
}

}  // namespace

struct TestChild::State {
    win::StartedChild child;
    win::UniqueHandle out;
    win::UniqueHandle err;
    // The child has a console of its own (this process had none to share).
    bool own_console = false;
    bool killed = false;
};

TestChild::TestChild(const std::vector<std::string>& argv, const TestChildOptions& options)
    : state_(std::make_unique<State>()) {
    with_context("starting " + argv.front(), [&] {
        win::UniqueHandle null = win::inheritable_null_device();
        win::UniqueHandle file;
        std::optional<win::ChildPipe> out, err;
        if (options.output_file) {
            SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            file.reset(CreateFileW(win::extended_path(*options.output_file).c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file) win::fail_last_error("opening the output file");
        } else {
            out = win::child_pipe(false);
            err = win::child_pipe(false);
        }
        // Ctrl-C is a console's: a child that is to get one alone needs a
        // console of its own, which this process attaches to for the
        // moment it sends it. A process that has a console keeps it (its
        // output may go there), so its children share it.
        state_->own_console = !options.no_console && !has_console();
        state_->child = win::start_child({
            .application = win::wide_from_utf8(argv.front()),
            .command_line = win::wide_from_utf8(platform::windows_command_line(argv)),
            .environment = options.environment.empty() ? std::wstring() : win::environment_block(options.environment),
            .input = null.get(),
            .output = file ? file.get() : out->child_end.get(),
            .errors = file ? file.get() : err->child_end.get(),
            .flags = options.no_console     ? static_cast<DWORD>(DETACHED_PROCESS)
                     : state_->own_console ? static_cast<DWORD>(CREATE_NEW_CONSOLE)
                                           : 0,
            .hide_window = true,
        });
        state_->child.thread.reset();
        if (out) {
            state_->out = std::move(out->ours);
            state_->err = std::move(err->ours);
        }
    });
}

TestChild::~TestChild() {
    if (alive()) {
        kill();
        wait();
    }
}

std::unique_ptr<OutputPipe> TestChild::take_output() {
    if (!state_->out) return nullptr;
    return std::make_unique<HandlePipe>(std::move(state_->out));
}

std::unique_ptr<OutputPipe> TestChild::take_errors() {
    if (!state_->err) return nullptr;
    return std::make_unique<HandlePipe>(std::move(state_->err));
}

void TestChild::interrupt() {
    static std::once_flag ignoring;
    std::call_once(ignoring, [] { SetConsoleCtrlHandler(ignore_console_event, TRUE); });
    // Attaching to a console makes its handles this process's standard
    // ones: ours are put back afterwards.
    const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE ours[3];
    for (int i = 0; i < 3; ++i) ours[i] = GetStdHandle(standard[i]);
    if (state_->own_console) {
        FreeConsole();
        if (!AttachConsole(state_->child.id)) win::fail_last_error("attaching to the child's console");
    }
    // Group 0: every process attached to the console.
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const DWORD error = GetLastError();
    if (state_->own_console) FreeConsole();
    for (int i = 0; i < 3; ++i) SetStdHandle(standard[i], ours[i]);
    if (!sent) throw Error("sending Ctrl-C: " + win::error_text(error));
}

void TestChild::request_stop() { interrupt(); }

void TestChild::kill() {
    if (alive() && TerminateProcess(state_->child.process.get(), 1)) state_->killed = true;
}

bool TestChild::alive() { return WaitForSingleObject(state_->child.process.get(), 0) == WAIT_TIMEOUT; }

int TestChild::wait() {
    WaitForSingleObject(state_->child.process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(state_->child.process.get(), &code);
    return state_->killed ? -1 : static_cast<int>(code);
}

std::int64_t TestChild::pid() const { return state_->child.id; }

}  // namespace tw

namespace tw {

bool process_gone_within(std::int64_t pid, std::chrono::milliseconds timeout) {
    win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) return true;
    return WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

}  // namespace tw
