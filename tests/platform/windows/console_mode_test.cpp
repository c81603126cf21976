// Colour in a Windows console: the log's escape sequences show as colour
// only once the console processes them, so it is asked to, and a console
// that refuses (before Windows 10) gets lines without colour.
#include "platform/windows/console_mode.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

namespace win = platform::win;

// What a console answers; remembers the modes it was asked to take.
class FakeConsole final : public win::ConsoleOutputMode {
public:
    FakeConsole(std::optional<DWORD> mode, bool accepts) : mode_(mode), accepts_(accepts) {}
    std::optional<DWORD> get() const override { return mode_; }
    bool set(DWORD mode) override {
        asked.push_back(mode);
        if (accepts_) mode_ = mode;
        return accepts_;
    }
    std::optional<DWORD> mode() const { return mode_; }
    std::vector<DWORD> asked;

private:
    std::optional<DWORD> mode_;
    bool accepts_;
};

constexpr DWORD kClassic = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr DWORD kWithEscapes = kClassic | ENABLE_VIRTUAL_TERMINAL_PROCESSING;

TEST(WindowsConsoleColour, EscapeSequencesAreTurnedOnOrColourIsLeftOff) {
    struct Case {
        const char* what;
        std::optional<DWORD> mode;
        bool accepts;
        bool colour;
        std::vector<DWORD> asked;
        std::optional<DWORD> mode_after;
    };
    const Case cases[] = {
        {"a classic console that takes escape sequences once asked", kClassic, true, true, {kWithEscapes},
         kWithEscapes},
        {"a console that refuses them", kClassic, false, false, {kWithEscapes}, kClassic},
        {"a console that already processes them", kWithEscapes, false, true, {}, kWithEscapes},
        {"a file or a pipe", std::nullopt, false, true, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeConsole console(c.mode, c.accepts);
        EXPECT_EQ(win::enable_escape_sequences(console), c.colour) << c.what;
        EXPECT_EQ(console.asked, c.asked) << c.what;
        EXPECT_EQ(console.mode(), c.mode_after) << c.what;
    }
}

}  // namespace
}  // namespace tw
