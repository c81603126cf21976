#include "fake_tools.hpp"

#include <cstdlib>
#include <sstream>

namespace tw {

FakeTools::FakeTools() {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
}

FakeTools::~FakeTools() { setenv("PATH", old_path_.c_str(), 1); }

void FakeTools::add(const std::string& name, const std::string& script_body) {
    auto file = dir_.path() / name;
    write_file(file, "#!/bin/sh\n" + script_body + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

void FakeTools::link(const std::string& name, const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, dir_.path() / name);
}

void FakeTools::remove(const std::string& name) { std::filesystem::remove(dir_.path() / name); }

FakeEventLog::FakeEventLog(FakeTools& tools) : tools_(tools) { install(); }

void FakeEventLog::install() {
    tools_.add("wevtutil", "FAKE_WEVTUTIL_DIR='" + dir_.path().string() + "' FAKE_TOOL_LOG='" +
                               (dir_.path() / "runs.log").string() + "' FAKE_WEVTUTIL_BOM=" + (bom_ ? "1" : "0") +
                               " exec '" + TARNWICK_FAKE_WEVTUTIL + "' \"$@\"");
}

std::filesystem::path FakeEventLog::file(const std::string& channel, const char* extension) const {
    std::string name;
    for (char c : channel) name += c == '/' ? std::string("%2F") : std::string(1, c);
    return dir_.path() / (name + extension);
}

void FakeEventLog::remove(const std::string& channel) {
    for (const char* ext : {".xml", ".generate", ".raw", ".exit", ".stderr"})
        std::filesystem::remove(file(channel, ext));
}

void FakeEventLog::set_records(const std::string& channel, const std::string& records_xml) {
    remove(channel);
    write_file(file(channel, ".xml"), records_xml);
}

void FakeEventLog::generate(const std::string& channel, std::uint64_t count, const std::string& record_template) {
    remove(channel);
    write_file(file(channel, ".generate"), std::to_string(count) + "\n" + record_template);
}

void FakeEventLog::set_raw_output(const std::string& channel, const std::string& text) {
    remove(channel);
    write_file(file(channel, ".raw"), text);
}

void FakeEventLog::fail(const std::string& channel, int exit_code, const std::string& stderr_text) {
    remove(channel);
    write_file(file(channel, ".stderr"), stderr_text);
    write_file(file(channel, ".exit"), std::to_string(exit_code));
}

void FakeEventLog::with_byte_order_mark(bool on) {
    bom_ = on;
    install();
}

std::vector<std::vector<std::string>> FakeEventLog::runs() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(read_file(dir_.path() / "runs.log"));
    std::vector<std::string> run;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            run.push_back(line);
        } else {
            out.push_back(std::move(run));
            run.clear();
        }
    }
    return out;
}

void FakeEventLog::forget_runs() { std::filesystem::remove(dir_.path() / "runs.log"); }

}  // namespace tw
