// Stand-in until the Windows file calls are written: every call fails.
#include "platform/os_file.hpp"

#include "util/error.hpp"

namespace tw::platform {

namespace {
[[noreturn]] void pending() { throw Error("not available on Windows yet"); }
}  // namespace

OsFile::~OsFile() = default;
OsFile::OsFile(OsFile&& other) noexcept : handle_(other.handle_), owned_(other.owned_) { other.handle_ = -1; }
OsFile& OsFile::operator=(OsFile&& other) noexcept {
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = -1;
    return *this;
}
OsFile OsFile::open_append(const std::filesystem::path&, NewFileAccess) { pending(); }
std::optional<OsFile> OsFile::create_new(const std::filesystem::path&, NewFileAccess) { pending(); }
OsFile OsFile::open_read(const std::filesystem::path&) { pending(); }
OsFile OsFile::standard_error() { return OsFile(-1, false); }
bool OsFile::is_open() const { return false; }
std::size_t OsFile::write_all(std::string_view, std::string& error) {
    error = "not available on Windows yet";
    return 0;
}
std::size_t OsFile::read_some(char*, std::size_t) { pending(); }
std::optional<char> OsFile::byte_at(std::uint64_t) const { return std::nullopt; }
std::optional<OsFileStatus> OsFile::status() const { return std::nullopt; }
std::string OsFile::sync() { return "not available on Windows yet"; }
std::string OsFile::close() { return {}; }
std::string replace_file(const std::filesystem::path&, const std::filesystem::path&) {
    return "not available on Windows yet";
}
std::string read_file_bytes(const std::filesystem::path&) { pending(); }

}  // namespace tw::platform
