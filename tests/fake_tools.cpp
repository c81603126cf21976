/*
 * Turns a FakeToolBehaviour into the behaviour file the fake tool program reads, and installs and
 * removes fake tools in a ToolDirectory, tracking the names it added so the destructor can take
 * them away. BehaviourWriter emits word-and-number lines, with text given as a byte count line
 * followed by the bytes. FakeEventLog links the event-log fake and steers it through per-channel
 * files in its temporary directory and environment variables set for its lifetime. Also parses the
 * run records the fakes append and converts UTF-8 to UTF-16LE bytes.
 */
#include "fake_tools.hpp"

#include <sstream>

#include "platform/path_text.hpp"
#include "support/fake_tools_owner.hpp"

namespace tw {

namespace {

using platform::utf8_from_path;

// The behaviour file's form: see tests/fakes/fake_tool.cpp.
class BehaviourWriter {
public:
    void flag(const char* word, bool on) {
        // Off flags are left out; the reader takes a missing flag as off.
        if (on) number(word, 1);
    }
    // Every entry ends with a line feed: number("exit", 3) adds "exit 3\n".
    void number(const char* word, long value) { text_ += std::string(word) + " " + std::to_string(value) + "\n"; }
    // The word, then the byte count on its own line and the bytes: bytes("out", "hi") gives "out
    // 2\nhi\n".
    void bytes(const char* word, const std::string& value) {
        text_ += std::string(word) + " ";
        value_of(value);
    }
    // A count line, then each value in byte-count form: values("args", {"a"}) gives "args
    // 1\n1\na\n".
    void values(const char* word, const std::vector<std::string>& list) {
        number(word, static_cast<long>(list.size()));
        for (const std::string& value : list) value_of(value);
    }
    void answer(const FakeToolBehaviour& a) {
        // Each entry sets one field of the answer the reader is filling, so their order among
        // themselves does not matter; only case entries separate answers.
        if (a.grandchild_pid_file) bytes("grandchild", utf8_from_path(*a.grandchild_pid_file));
        if (!a.out.empty()) bytes("out", a.out);
        flag("echo-args", a.echo_args);
        for (const std::string& name : a.echo_env) bytes("echo-env", name);
        flag("echo-stdin", a.echo_stdin);
        flag("echo-console", a.echo_console);
        if (!a.err.empty()) bytes("err", a.err);
        flag("close-output", a.close_output);
        if (a.hang_seconds > 0) number("hang", a.hang_seconds);
        // Always written, so each answer's exit code is explicit.
        number("exit", a.exit_code);
    }
    const std::string& text() const { return text_; }

private:
    void value_of(const std::string& value) { text_ += std::to_string(value.size()) + "\n" + value + "\n"; }

    std::string text_;
};

std::string behaviour_file(const FakeToolBehaviour& behaviour) {
    BehaviourWriter w;
    // Written before the first case, where the reader stores owner and record for the whole
    // behaviour.
    if (const std::optional<std::string> owner = fake_tools_owner()) w.bytes("owner", *owner);
    if (behaviour.record) w.bytes("record", utf8_from_path(*behaviour.record));
    w.answer(behaviour);
    for (const FakeToolCase& c : behaviour.cases) {
        // The reader skips the number after case; 0 only keeps the word-and-number form.
        w.number("case", 0);
        if (!c.leading_args.empty()) w.values("args", c.leading_args);
        w.flag("no-more-args", c.no_more_args);
        if (c.from_run > 0) w.number("from-run", c.from_run);
        // answer writes no record or cases, so a case's own ones are dropped.
        w.answer(c.answer);
    }
    return w.text();
}

// Appends to the whole file name, so "tool.exe" gives "tool.exe.behaviour", matching the fake's
// own path plus the suffix.
std::filesystem::path beside(const std::filesystem::path& tool, const char* extension) {
    std::filesystem::path file = tool;
    file += extension;
    return file;
}

}  // namespace

// Each run is a block of lines ended by an empty line; a final block without an empty line after
// it is not returned.
std::vector<std::vector<std::string>> read_recorded_runs(const std::filesystem::path& record) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(read_file(record));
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

std::string utf16le(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte alone sets the sequence length: below 0x80 one byte, below 0xE0 two, below
        // 0xF0 three, otherwise four.
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // Stops at the text's end when a sequence is cut short; i still advances by the full
        // length, which ends the loop.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        // Low byte first: U+00E9 gives the bytes E9 00.
        auto unit = [&out](unsigned u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        // Code points above 16 bits become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

FakeTools::~FakeTools() {
    while (!added_.empty()) remove(*added_.begin());
}

void FakeTools::add(const std::string& name, const FakeToolBehaviour& behaviour) {
    const std::filesystem::path tool = tools_.tool_path(name);
    tools_.install(name, TARNWICK_FAKE_TOOL);
    added_.insert(name);
    // Written beside the installed copy, where the fake looks for its own path plus ".behaviour".
    write_file(beside(tool, ".behaviour"), behaviour_file(behaviour));
    // Without a run count the next run is number 1 again, so from-run conditions count from this
    // add.
    std::filesystem::remove(beside(tool, ".runs"));
}

void FakeTools::hide(const std::string& name) {
    remove(name);
    // remove clears any fake of that name and its files first; the name goes back into added_ so
    // the destructor undoes the hiding too.
    tools_.hide(name);
    added_.insert(name);
}

// Not put in added_, so the destructor does not remove linked programs.
void FakeTools::link(const std::string& name, const std::filesystem::path& program) { tools_.install(name, program); }

void FakeTools::remove(const std::string& name) {
    const std::filesystem::path tool = tools_.tool_path(name);
    tools_.remove(name);
    added_.erase(name);
    std::filesystem::remove(beside(tool, ".behaviour"));
    std::filesystem::remove(beside(tool, ".runs"));
}

FakeEventLog::FakeEventLog(FakeTools& tools)
    : channels_dir_("FAKE_WEVTUTIL_DIR", utf8_from_path(dir_.path())),
      record_("FAKE_TOOL_LOG", utf8_from_path(dir_.path() / "runs.log")),
      byte_order_mark_("FAKE_WEVTUTIL_BOM", "0") {
    tools.link("wevtutil", TARNWICK_FAKE_WEVTUTIL);
}

std::filesystem::path FakeEventLog::file(const std::string& channel, const char* extension) const {
    std::string name;
    // A slash would make a subdirectory, so each becomes %2F: channel "A/B" gives "A%2FB.xml".
    for (char c : channel) name += c == '/' ? std::string("%2F") : std::string(1, c);
    return dir_.path() / (name + extension);
}

void FakeEventLog::remove(const std::string& channel) {
    // Every file of the channel goes, so each setter below leaves exactly one way of answering in
    // place.
    for (const char* ext : {".xml", ".generate", ".raw", ".exit", ".stderr"})
        std::filesystem::remove(file(channel, ext));
}

void FakeEventLog::set_records(const std::string& channel, const std::string& records_xml) {
    remove(channel);
    write_file(file(channel, ".xml"), records_xml);
}

void FakeEventLog::generate(const std::string& channel, std::uint64_t count, const std::string& record_template) {
    remove(channel);
    // The count on the first line, the template as the rest of the file.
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

void FakeEventLog::with_byte_order_mark(bool on) { byte_order_mark_.set(on ? "1" : "0"); }

std::vector<std::vector<std::string>> FakeEventLog::runs() const { return read_recorded_runs(dir_.path() / "runs.log"); }

// The next run starts a new log, so runs() then shows only later runs.
void FakeEventLog::forget_runs() { std::filesystem::remove(dir_.path() / "runs.log"); }

}  // namespace tw
