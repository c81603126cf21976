/*
 * Starts a Windows child process that inherits only its standard input, output and error handles,
 * and builds what such a start needs. environment_block merges the inherited environment with
 * changes into the double-NUL-terminated UTF-16 block that CreateProcessW takes.
 * inheritable_null_device and child_pipe make handles a child may inherit. start_child puts the
 * three standard handles in a HandleList attribute, which limits what CreateProcessW passes on
 * even though it is told to inherit handles.
 */
#include "platform/windows/child_start.hpp"

#include <algorithm>
#include <vector>

#include "util/error.hpp"

namespace tw::platform::win {

namespace {

// The comparison is ordinal and ignores case, so a change named "path" matches an inherited
// "Path".
bool same_variable(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// Lets a child inherit exactly the given handles.
class HandleList {
public:
    // The first call passes no list and only reports the size needed, so its failure is expected;
    // the second call initializes the list in storage_. handles_ is kept as a member because the
    // attribute refers to its array, which must outlive CreateProcessW.
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) fail_last_error("listing the inherited handles");
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            fail_last_error("listing the inherited handles");
    }
    ~HandleList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// Copies each inherited entry that no change names, then appends each change that has a value; a
// change with no value is left out, which removes the variable. Example: changes {Path: C:\bin,
// TMP: none} over inherited PATH=x, TMP=y, HOME=z give "HOME=z\0Path=C:\bin\0\0".
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> wide_changes;
    for (const auto& [name, value] : changes)
        wide_changes.emplace_back(wide_from_utf8(name), value ? std::optional(wide_from_utf8(*value)) : std::nullopt);
    std::wstring block;
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = inherited; *entry != L'\0';) {
            const std::wstring_view text(entry);
            entry += text.size() + 1;
            // Entries such as "=C:=C:\dir" (a drive's current directory)
            // have a name that starts with '='.
            const std::wstring_view name = text.substr(0, text.find(L'=', 1));
            // The name ends at the first '=' after the first character, so "=C:=C:\dir" gives
            // "=C:"; an entry with no such '=' is all name.
            const bool changed = std::any_of(wide_changes.begin(), wide_changes.end(),
                                             [&](const auto& change) { return same_variable(change.first, name); });
            if (!changed) block.append(text).push_back(L'\0');
        }
        FreeEnvironmentStringsW(inherited);
    }
    for (const auto& [name, value] : wide_changes)
        if (value) block.append(name).append(L"=").append(*value).push_back(L'\0');
    // An empty block still needs its two closing NULs.
    if (block.empty()) block.push_back(L'\0');
    // Each entry already ends in a NUL, so this one closes the block; an empty block gets the NUL
    // pushed above first.
    block.push_back(L'\0');
    return block;
}

// Output and errors are added only when not already listed, so a handle shared by two streams is
// listed once: input N, output P and errors P give {N, P}.
StartedChild start_child(const ChildStart& start) {
    std::vector<HANDLE> handles{start.input};
    for (HANDLE h : {start.output, start.errors})
        if (std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
    HandleList inherited(std::move(handles));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = start.input;
    startup.StartupInfo.hStdOutput = start.output;
    startup.StartupInfo.hStdError = start.errors;
    if (start.hide_window) {
        startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_HIDE;
    }
    startup.lpAttributeList = inherited.get();

    // CreateProcessW may write into the command line buffer, so it gets a modifiable copy; an
    // empty environment is passed as null, so the child inherits ours.
    std::wstring command_line = start.command_line;
    std::wstring environment = start.environment;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(start.application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        start.flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &info))
        fail_last_error();
    return StartedChild{UniqueHandle(info.hProcess), UniqueHandle(info.hThread), info.dwProcessId};
}

UniqueHandle inheritable_null_device() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle null(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    if (!null) fail_last_error("opening NUL");
    return null;
}

ChildPipe child_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0)) fail_last_error("creating pipe");
    // ours is this process's end: the write end when the child reads, else the read end. Clearing
    // its inherit flag below leaves only child_end inheritable.
    ChildPipe pipe{UniqueHandle(child_reads ? write : read), UniqueHandle(child_reads ? read : write)};
    if (!SetHandleInformation(pipe.ours.get(), HANDLE_FLAG_INHERIT, 0)) fail_last_error("creating pipe");
    return pipe;
}

}  // namespace tw::platform::win
