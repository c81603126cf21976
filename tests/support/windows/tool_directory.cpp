#include "support/tool_directory.hpp"

#include <map>
#include <optional>
#include <stdexcept>

#include "platform/windows/win32.hpp"

namespace tw {

namespace win = platform::win;

namespace {

// Held while a test process has stand-ins in the system directory, which
// all the test processes of the prefix share.
constexpr const wchar_t* kLockName = L"Local\\tarnwick-test-tool-directory";

// Wine runs its built-in copy of a tool it ships, whatever file is in the
// system directory, unless the tool's load order says "native". Its
// WINEDLLOVERRIDES variable is read from the environment a Wine process
// starts with on the Linux side, out of a Windows program's reach; the
// same setting in the prefix's registry is read by every process as it
// starts.
constexpr const wchar_t* kOverridesKey = L"Software\\Wine\\DllOverrides";

std::optional<std::wstring> load_order(const std::wstring& file) {
    wchar_t value[256];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kOverridesKey, file.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

void set_load_order(const std::wstring& file, const std::optional<std::wstring>& order) {
    if (order) {
        const auto bytes = static_cast<DWORD>((order->size() + 1) * sizeof(wchar_t));
        RegSetKeyValueW(HKEY_CURRENT_USER, kOverridesKey, file.c_str(), REG_SZ, order->c_str(), bytes);
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kOverridesKey, file.c_str());
    }
}

// Runs `step` until it succeeds: a run of a tool that has just ended may
// hold its file a moment longer (Wine lets go of it after the process is
// gone), and an agent that another test process runs, which does not take
// the system directory's lock, may be running the tool right then (it
// polls its event-log channels every few seconds, each run slow on a
// loaded machine). Throws the last error after about a minute.
template <typename Step>
void while_held(const char* what, const std::filesystem::path& a, const std::filesystem::path& b, Step step) {
    for (int attempt = 1;; ++attempt) {
        std::error_code error;
        step(error);
        if (!error) return;
        if (attempt == 1200) throw std::filesystem::filesystem_error(what, a, b, error);
        Sleep(50);
    }
}

}  // namespace

struct ToolDirectory::State {
    std::filesystem::path dir{win::system_directory()};
    win::UniqueHandle lock;
    struct Installed {
        std::filesystem::path path;
        bool replaced = false;  // the file it replaced is kept aside
        std::optional<std::wstring> load_order_before;
    };
    std::map<std::wstring, Installed> installed;

    static std::filesystem::path kept_aside(const std::filesystem::path& target) {
        std::filesystem::path aside = target;
        aside += L".tarnwick-test-original";
        return aside;
    }

    // The tool's file is ours from now on: what was there is kept aside,
    // and Wine runs the file there (or finds none) instead of its own copy.
    // A file kept aside when the tool is taken over is the original: an
    // earlier test process whose clean-up could not finish (its stand-in
    // still running) left it there with the stand-in in its place.
    void take_over(const std::filesystem::path& target) {
        const std::wstring file = target.filename().wstring();
        if (installed.contains(file)) return;
        const std::filesystem::path aside = kept_aside(target);
        const bool left_over = std::filesystem::exists(aside);
        const bool replaces = left_over || std::filesystem::exists(target);
        if (left_over) {
            while_held("removing a stand-in tool left behind", target, aside, [&](std::error_code& error) {
                if (std::filesystem::exists(target)) std::filesystem::remove(target, error);
            });
        } else if (replaces) {
            while_held("keeping a system tool aside", target, aside,
                       [&](std::error_code& error) { std::filesystem::rename(target, aside, error); });
        }
        installed[file] = {target, replaces, load_order(file)};
        set_load_order(file, L"native");
    }

    // Best effort (a destructor calls it): what cannot be put back is put
    // back by the next take_over.
    void take_away(const std::wstring& file) {
        const auto entry = installed.find(file);
        if (entry == installed.end()) return;
        const std::filesystem::path& target = entry->second.path;
        try {
            while_held("removing a stand-in tool", target, target, [&](std::error_code& error) {
                if (std::filesystem::exists(target)) std::filesystem::remove(target, error);
            });
            if (entry->second.replaced)
                while_held("putting a system tool back", kept_aside(target), target,
                           [&](std::error_code& error) { std::filesystem::rename(kept_aside(target), target, error); });
        } catch (const std::filesystem::filesystem_error&) {
        }
        set_load_order(file, entry->second.load_order_before);
        installed.erase(entry);
    }
};

ToolDirectory::ToolDirectory() : state_(std::make_unique<State>()) {
    state_->lock.reset(CreateMutexW(nullptr, FALSE, kLockName));
    if (!state_->lock) win::fail_last_error("creating the tool directory's lock");
    // An abandoned lock (its holder ended without letting go) is ours too.
    const DWORD waited = WaitForSingleObject(state_->lock.get(), 10 * 60 * 1000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        throw std::runtime_error("the system directory stayed taken by another test process");
}

ToolDirectory::~ToolDirectory() {
    while (!state_->installed.empty()) state_->take_away(state_->installed.begin()->first);
    ReleaseMutex(state_->lock.get());
}

std::filesystem::path ToolDirectory::tool_path(const std::string& name) const {
    std::filesystem::path file = win::wide_from_utf8(name);
    if (!file.has_extension()) file += L".exe";
    return dir() / file;
}

void ToolDirectory::install(const std::string& name, const std::filesystem::path& program) {
    const std::filesystem::path target = tool_path(name);
    state_->take_over(target);
    std::filesystem::create_directories(target.parent_path());
    while_held("installing a stand-in tool", program, target, [&](std::error_code& error) {
        std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing, error);
    });
}

void ToolDirectory::hide(const std::string& name) {
    const std::filesystem::path target = tool_path(name);
    state_->take_over(target);
    std::filesystem::remove(target);
}

void ToolDirectory::remove(const std::string& name) {
    state_->take_away(tool_path(name).filename().wstring());
}

const std::filesystem::path& ToolDirectory::dir() const { return state_->dir; }

}  // namespace tw
