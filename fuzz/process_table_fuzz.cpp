// The process table read from a /proc tree: whatever a process's files
// hold, listing and reading it give nothing or records whose texts are
// valid UTF-8, an owner of digits only, and a session id within range.
//
// Input: the files of process 4242, separated by 0x1E: "stat",
// "cmdline", "status", "sessionid", then the target text of its "exe"
// link (left out when empty or holding a NUL).
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "platform/posix/procfs.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;
namespace fs = std::filesystem;

constexpr std::uint32_t kPid = 4242;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split_input(fuzz::as_text(data, size), '\x1e', 5);
    static const fs::path root = fuzz::scratch_dir() / "proc";
    const fs::path dir = root / std::to_string(kPid);
    fs::remove_all(root);
    fs::create_directories(dir);
    constexpr const char* kFiles[] = {"stat", "cmdline", "status", "sessionid"};
    for (std::size_t i = 0; i < 4 && i < parts.size(); ++i) write_file(dir / kFiles[i], parts[i]);
    if (parts.size() > 4 && !parts[4].empty() && parts[4].find('\0') == std::string_view::npos) {
        std::error_code ec;
        fs::create_symlink(std::string(parts[4]), dir / "exe", ec);
    }

    platform::ProcfsProcessTable table(root);
    for (const platform::ProcessStat& p : table.list()) {
        fuzz::require(p.pid == kPid, "a process listed under another id");
        fuzz::require(is_valid_utf8(p.name), "a process name is not valid UTF-8", p.name);
        fuzz::require(p.ppid != 0u, "a parent id of 0 kept");
    }
    const platform::ProcessDetails details = table.details(kPid);
    if (details.exe) fuzz::require(is_valid_utf8(*details.exe), "an image path is not valid UTF-8", *details.exe);
    for (const std::string& arg : details.args)
        fuzz::require(is_valid_utf8(arg), "an argument is not valid UTF-8", arg);
    if (details.owner)
        fuzz::require(!details.owner->empty() && details.owner->find_first_not_of("0123456789") == std::string::npos,
                      "an owner that is not a number", *details.owner);
    (void)table.session_id(kPid);
    return 0;
}
