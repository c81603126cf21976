// The program's standard streams hand the system whole lines: a console
// that does not join UTF-8 split across writes shows a character cut in two
// as garbage, so a line built from many pieces must reach it in one write.
#include "platform/standard_streams.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "util/text.hpp"

namespace tw {
namespace {

using platform::LineBuffer;

// Records every write the buffer hands on.
struct Recorder {
    std::vector<std::string> writes;
    bool fails = false;
    LineBuffer::Writer writer() {
        return [this](std::string_view text) {
            writes.emplace_back(text);
            return !fails;
        };
    }
};

// Standard error's way of writing: every insertion flushes (unitbuf), and
// one line is built from pieces, a character among them.
TEST(StandardStreams, ALineBuiltFromPiecesIsOneWrite) {
    for (const bool line_by_line : {true, false}) {
        SCOPED_TRACE(line_by_line ? "terminal" : "file or pipe");
        Recorder recorder;
        LineBuffer buffer(recorder.writer(), line_by_line);
        std::ostream err(&buffer);
        err << std::unitbuf;
        err << "\u2713 " << "caf" << "\xC3" << "\xA9" << ' ' << 42 << " \u2014 \u2192 done" << '\n';
        err << "error: " << "a: b" << "\n";
        EXPECT_EQ(recorder.writes,
                  (std::vector<std::string>{"\u2713 caf\u00E9 42 \u2014 \u2192 done\n", "error: a: b\n"}));
    }
}

TEST(StandardStreams, ATerminalGetsEachLineAsItEndsAFileGetsThemAtTheFlush) {
    Recorder terminal;
    LineBuffer to_terminal(terminal.writer(), true);
    std::ostream shown(&to_terminal);
    shown << "one\ntwo\nthr";
    EXPECT_EQ(terminal.writes, (std::vector<std::string>{"one\ntwo\n"}));
    shown << "ee\n";
    EXPECT_EQ(terminal.writes, (std::vector<std::string>{"one\ntwo\n", "three\n"}));

    Recorder file;
    LineBuffer to_file(file.writer(), false);
    std::ostream saved(&to_file);
    saved << "one\ntwo\nthr";
    EXPECT_TRUE(file.writes.empty());
    saved.flush();
    EXPECT_EQ(file.writes, (std::vector<std::string>{"one\ntwo\n"}));
    // The unfinished line waits for its end, or for the end of the program.
    saved.flush();
    EXPECT_EQ(file.writes.size(), 1u);
    EXPECT_TRUE(to_file.finish());
    EXPECT_EQ(file.writes, (std::vector<std::string>{"one\ntwo\n", "thr"}));
}

// A file or a pipe gets gathered lines once enough are held; a line longer
// than that goes in pieces cut between characters.
TEST(StandardStreams, LongOutputIsHandedOnInPiecesBetweenCharacters) {
    Recorder recorder;
    LineBuffer buffer(recorder.writer(), false);
    std::ostream out(&buffer);
    const std::string line = "\u2713 " + std::string(100, 'x') + "\n";
    std::string lines;
    while (lines.size() < LineBuffer::kGatherBytes) lines += line;
    out << lines;
    ASSERT_EQ(recorder.writes.size(), 1u);
    EXPECT_EQ(recorder.writes[0], lines);

    recorder.writes.clear();
    std::string long_line;
    while (long_line.size() < 3 * LineBuffer::kGatherBytes) long_line += "\u2014\u00E9";
    for (std::size_t i = 0; i < long_line.size(); i += 1000) out << long_line.substr(i, 1000);
    out << '\n';
    out.flush();
    ASSERT_GT(recorder.writes.size(), 1u);
    std::string joined;
    for (const std::string& piece : recorder.writes) {
        EXPECT_TRUE(is_valid_utf8(piece)) << "a character was cut";
        joined += piece;
    }
    EXPECT_EQ(joined, long_line + "\n");
}

// A write that fails marks the stream and drops its text; the next line
// is written once the state is cleared.
TEST(StandardStreams, AFailedWriteIsReportedAndNotHeld) {
    Recorder recorder;
    LineBuffer buffer(recorder.writer(), true);
    std::ostream out(&buffer);
    recorder.fails = true;
    out << "lost\n";
    EXPECT_TRUE(out.bad());
    recorder.fails = false;
    out.clear();
    out << "kept\n";
    EXPECT_TRUE(out.good());
    EXPECT_EQ(recorder.writes, (std::vector<std::string>{"lost\n", "kept\n"}));
}

// Text one thread inserts whole (the console notifier's blocks) is never
// mixed with another thread's.
TEST(StandardStreams, LinesOfTwoThreadsStayWhole) {
    Recorder recorder;
    LineBuffer buffer(recorder.writer(), true);
    const auto write_lines = [&](const std::string& word) {
        std::ostream out(&buffer);
        for (int i = 0; i < 2000; ++i) out << word + ' ' + std::to_string(i) + " \u2713\n";
    };
    std::thread a(write_lines, "alpha");
    std::thread b(write_lines, "beta");
    a.join();
    b.join();
    std::size_t lines = 0;
    for (const std::string& write : recorder.writes) {
        std::size_t start = 0;
        for (std::size_t end = write.find('\n'); end != std::string::npos; end = write.find('\n', start)) {
            const std::string l = write.substr(start, end - start);
            EXPECT_TRUE(l.starts_with("alpha ") || l.starts_with("beta ")) << l;
            EXPECT_TRUE(l.ends_with(" \u2713")) << l;
            EXPECT_EQ(l.find("alpha", 1), std::string::npos) << l;
            EXPECT_EQ(l.find("beta", 1), std::string::npos) << l;
            ++lines;
            start = end + 1;
        }
        EXPECT_EQ(start, write.size());
    }
    EXPECT_EQ(lines, 4000u);
}

}  // namespace
}  // namespace tw
