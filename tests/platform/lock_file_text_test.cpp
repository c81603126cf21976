// The note line of a lock file: one line, at most the limit's bytes, cut
// between characters, and read back as written.
#include <gtest/gtest.h>

#include <string>

#include "platform/file_lock.hpp"
#include "platform/lock_file_text.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

TEST(LockFileText, ALongNoteIsCutBetweenCharactersAndReadsBackAsWritten) {
    // "é" is two bytes and "€" three: over the limit, each lands across it
    // at some offset, and no cut may leave part of one.
    for (const std::string unit : {"\xC3\xA9", "\xE2\x82\xAC", "a\xF0\x9F\x93\x81"}) {
        for (std::size_t pad = 0; pad < 4; ++pad) {
            const std::string note = std::string(pad, 'x') + [&] {
                std::string s;
                while (s.size() < platform::kLockNoteLimit + 8) s += unit;
                return s;
            }();
            const std::string text = platform::lock_file_text(42, note);
            const auto read = platform::lock_file_note_of(text);
            ASSERT_TRUE(read);
            EXPECT_LE(read->size(), platform::kLockNoteLimit);
            EXPECT_TRUE(is_valid_utf8(*read)) << "pad " << pad << ", " << read->size() << " bytes";
            EXPECT_EQ(text, "42\n" + *read + "\n");
            EXPECT_EQ(note.substr(0, read->size()), *read);
        }
    }
    EXPECT_EQ(platform::lock_file_note_of(platform::lock_file_text(7, "a\nb")), "a b");
    EXPECT_FALSE(platform::lock_file_note_of(platform::lock_file_text(7, "")));
}

}  // namespace
}  // namespace tw
