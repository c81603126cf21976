/*
 * Reads other processes through Win32 and the native layer. A Toolhelp snapshot lists them,
 * handles with limited or memory-reading rights are opened per pid, and each reader takes such a
 * handle and turns one fact into UTF-8 or absent. The command line comes either from the native
 * query's command-line class, whose answer carries its own text, or, like the current directory,
 * from the target's memory. There the basic information gives the environment block, that block
 * gives the start-up parameters, and those give a counted text whose characters are read last.
 */
#include "platform/windows/process_facts_reader.hpp"

#include <sddl.h>
#include <tlhelp32.h>

#include <cstddef>
#include <vector>

namespace tw::platform::win {

namespace {

// The native query for another process's information.
using NtQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessCommandLineInformation = 60;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004L);

// A counted UTF-16 text as the native layer keeps it.
struct CountedText {
    USHORT length;  // in bytes, without a terminator
    USHORT maximum_length;
    // An address in whichever memory holds the structure: the target's when parameter_text reads
    // it, or the local result buffer after the command-line query.
    wchar_t* buffer;
};

// The layout the basic-information class fills; only environment_block is used, as the first hop
// toward the start-up parameters.
struct BasicInformation {
    LONG exit_status;
    void* environment_block;
    ULONG_PTR affinity_mask;
    LONG base_priority;
    ULONG_PTR process_id;
    ULONG_PTR parent_process_id;
};

// Where the start-up parameters hang off the process environment block,
// and where the current directory and the command line sit inside them
// (64-bit layout).
constexpr std::size_t kParametersOffset = 0x20;
constexpr std::size_t kCurrentDirectoryOffset = 0x38;
constexpr std::size_t kCommandLineOffset = 0x70;

// Looked up once on first use and kept for the process; null where ntdll lacks the function, which
// every caller here checks before calling.
NtQueryInformationProcessFn native_query() {
    static const auto fn = native_function<NtQueryInformationProcessFn>("NtQueryInformationProcess");
    return fn;
}

// True only when the whole object was copied, so a partial read never leaves a half-filled pointer
// or length in use.
template <class T>
bool read_remote(HANDLE process, const void* address, T& out) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, &out, sizeof out, &read) && read == sizeof out;
}

// A text of the start-up parameters, read out of the process's memory.
std::optional<std::string> parameter_text(HANDLE process, NtQueryInformationProcessFn query, std::size_t offset) {
    BasicInformation basic{};
    ULONG size = 0;
    if (query(process, kProcessBasicInformation, &basic, sizeof basic, &size) < 0 ||
        basic.environment_block == nullptr)
        return std::nullopt;
    void* parameters = nullptr;
    if (!read_remote(process, static_cast<const std::byte*>(basic.environment_block) + kParametersOffset,
                     parameters) ||
        parameters == nullptr)
        return std::nullopt;
    CountedText text{};
    if (!read_remote(process, static_cast<const std::byte*>(parameters) + offset, text)) return std::nullopt;
    // A present but empty text gives an empty string, while any failed hop gives absent.
    if (text.length == 0) return std::string();
    if (text.buffer == nullptr) return std::nullopt;
    // length counts bytes, so 40 bytes become 20 wide characters; an odd length drops its last
    // byte.
    std::wstring wide(text.length / sizeof(wchar_t), L'\0');
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, text.buffer, wide.data(), wide.size() * sizeof(wchar_t), &read) ||
        read != wide.size() * sizeof(wchar_t))
        return std::nullopt;
    return utf8_from_wide(wide);
}

}  // namespace

std::vector<SnapshotProcess> process_snapshot() {
    std::vector<SnapshotProcess> out;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        SnapshotProcess p;
        p.pid = entry.th32ProcessID;
        // The idle process and the processes whose parent is given as 0
        // have no parent; a process naming itself has none either.
        if (entry.th32ParentProcessID != 0 && entry.th32ParentProcessID != entry.th32ProcessID)
            p.ppid = entry.th32ParentProcessID;
        p.name = utf8_from_wide(entry.szExeFile);
        p.threads = entry.cntThreads;
        out.push_back(std::move(p));
    }
    return out;
}

UniqueHandle open_process_for_query(std::uint32_t pid) {
    return UniqueHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

UniqueHandle open_process_for_reading(std::uint32_t pid) {
    return UniqueHandle(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
}

std::optional<std::string> process_image_path(HANDLE process) {
    std::wstring buffer(MAX_PATH, L'\0');
    // Only a too-small buffer earns a retry; each retry makes the buffer four times larger, for at
    // most four tries. On success, size holds the characters written without the terminator.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
            buffer.resize(size);
            return utf8_from_wide(buffer);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        buffer.resize(buffer.size() * 4);  // long paths: up to 32,767 units
    }
    return std::nullopt;
}

std::optional<std::string> command_line_by_query(HANDLE process) {
    const NtQueryInformationProcessFn query = native_query();
    if (query == nullptr) return std::nullopt;
    ULONG needed = 0;
    // Sizing call: with no buffer, the query must answer kStatusInfoLengthMismatch with a size big
    // enough for at least the counted text's header. Any other answer, including one from a system
    // without the class, gives absent.
    LONG status = query(process, kProcessCommandLineInformation, nullptr, 0, &needed);
    if (status != kStatusInfoLengthMismatch || needed < sizeof(CountedText)) return std::nullopt;
    std::vector<std::byte> buffer(needed);
    status = query(process, kProcessCommandLineInformation, buffer.data(), needed, &needed);
    if (status < 0) return std::nullopt;
    // The answer is a CountedText followed by its characters, with its buffer pointing into this
    // same vector; the check below keeps the whole text inside the returned bytes before it is
    // read.
    const auto* text = reinterpret_cast<const CountedText*>(buffer.data());
    const std::byte* end = buffer.data() + buffer.size();
    const auto* first = reinterpret_cast<const std::byte*>(text->buffer);
    if (text->buffer == nullptr || first < buffer.data() || first + text->length > end) return std::nullopt;
    return utf8_from_wide(std::wstring_view(text->buffer, text->length / sizeof(wchar_t)));
}

std::optional<std::string> command_line_from_memory(HANDLE process) {
    const NtQueryInformationProcessFn query = native_query();
    if (query == nullptr) return std::nullopt;
    return parameter_text(process, query, kCommandLineOffset);
}

std::optional<std::string> process_current_directory(HANDLE process) {
    const NtQueryInformationProcessFn query = native_query();
    if (query == nullptr) return std::nullopt;
    auto directory = parameter_text(process, query, kCurrentDirectoryOffset);
    // Kept with a closing backslash, which only a drive's root shows.
    if (directory && directory->size() > 3 && directory->back() == '\\') directory->pop_back();
    return directory;
}

std::optional<std::string> process_owner_sid(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return std::nullopt;
    UniqueHandle token(raw_token);
    DWORD size = 0;
    // The first call only reports the size needed; a size of 0 means the token could not be asked,
    // so nothing is allocated.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<std::byte> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    // The system allocates the text; it is freed with LocalFree once it has been copied into the
    // UTF-8 string.
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::nullopt;
    std::string sid = utf8_from_wide(text);
    LocalFree(text);
    return sid;
}

std::optional<ProcessTimes> process_times(HANDLE process) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) return std::nullopt;
    // cpu sums kernel and user time; the exit time is read but not used.
    return ProcessTimes{file_time_value(creation), file_time_value(kernel) + file_time_value(user)};
}

std::optional<std::string> account_name_of_sid(const std::string& sid_text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(wide_from_utf8(sid_text).c_str(), &sid)) return std::nullopt;
    wchar_t name[512];
    wchar_t domain[512];
    // Both sizes are in characters. On success name_size becomes the name's length without the
    // terminator, so the view below holds exactly the name; the domain is read but not returned.
    DWORD name_size = 512, domain_size = 512;
    SID_NAME_USE use{};
    const BOOL found = LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use);
    LocalFree(sid);
    if (!found || name_size == 0) return std::nullopt;
    return utf8_from_wide(std::wstring_view(name, name_size));
}

}  // namespace tw::platform::win
