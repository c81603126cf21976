// How text reaches a standard handle: a console gets it as UTF-16 through
// its own wide-character call, whatever its code page, in one call per
// text; a file or a pipe gets the UTF-8 bytes unchanged.
#include "platform/windows/console_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tw {
namespace {

namespace win = platform::win;

// A handle that records what it was given. A console takes at most
// `takes` units per call (all when 0) and may refuse with an error code.
class FakeHandle final : public win::StandardHandle {
public:
    explicit FakeHandle(bool console) : console_(console) {}
    bool is_console() const override { return console_; }
    std::optional<DWORD> write_console(std::wstring_view text, DWORD& error) override {
        if (refuse) {
            error = refuse;
            return std::nullopt;
        }
        const std::size_t n = takes == 0 ? text.size() : std::min(takes, text.size());
        console_writes.emplace_back(text.substr(0, n));
        return static_cast<DWORD>(n);
    }
    std::string write_bytes(std::string_view bytes) override {
        byte_writes.emplace_back(bytes);
        return {};
    }

    std::size_t takes = 0;
    DWORD refuse = 0;
    std::vector<std::wstring> console_writes;
    std::vector<std::string> byte_writes;

private:
    bool console_;
};

const std::string kLine = "\u2713 a \u2717 b \u2014 c \u2192 d caf\u00E9 \u65E5\u672C \U0001F510\n";
const std::wstring kWideLine = L"\u2713 a \u2717 b \u2014 c \u2192 d caf\u00E9 \u65E5\u672C \U0001F510\n";

TEST(WindowsConsoleWriter, AConsoleGetsTheLineAsUtf16InOneCall) {
    FakeHandle console(true);
    EXPECT_EQ(win::write_text(console, kLine), "");
    EXPECT_EQ(console.console_writes, (std::vector<std::wstring>{kWideLine}));
    EXPECT_TRUE(console.byte_writes.empty());
}

TEST(WindowsConsoleWriter, AFileOrPipeGetsTheBytesUnchanged) {
    FakeHandle pipe(false);
    const std::string bytes = kLine + "not UTF-8: \xFF\xC3\n";
    EXPECT_EQ(win::write_text(pipe, bytes), "");
    EXPECT_EQ(pipe.byte_writes, (std::vector<std::string>{bytes}));
    EXPECT_TRUE(pipe.console_writes.empty());
}

TEST(WindowsConsoleWriter, WhatTheConsoleDidNotTakeIsWrittenAgain) {
    FakeHandle console(true);
    console.takes = 5;
    EXPECT_EQ(win::write_text(console, kLine), "");
    std::wstring joined;
    for (const std::wstring& write : console.console_writes) joined += write;
    EXPECT_EQ(joined, kWideLine);
    EXPECT_EQ(console.console_writes.size(), (kWideLine.size() + 4) / 5);
}

TEST(WindowsConsoleWriter, BytesThatAreNoUtf8ShowAsReplacementCharacters) {
    FakeHandle console(true);
    EXPECT_EQ(win::write_text(console, "a\xFF" "b\n"), "");
    EXPECT_EQ(console.console_writes, (std::vector<std::wstring>{L"a\uFFFDb\n"}));
}

TEST(WindowsConsoleWriter, AConsoleThatRefusesGivesTheSystemsText) {
    FakeHandle console(true);
    console.refuse = ERROR_INVALID_HANDLE;
    EXPECT_EQ(win::write_text(console, kLine), win::error_text(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace tw
