// What the agent keeps beside its store between runs and reads back: the
// count of lost events ("<database>.lost") and the note after the process
// id in the lock file. Any text either reads as a loss that writes back to
// a text reading as the same loss, or is refused with tw::Error; a lock
// file's note is one line of bounded length, and one that says the agent
// records nothing writes back to a note saying the same.
//
// The other way round, the same bytes taken as a loss (times anywhere in
// the representable range, any texts): what is written reads back as it
// was, and a text is cut between two characters, never inside one.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/file_lock.hpp"
#include "platform/lock_file_text.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "storage/store_lock.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace {

// The loss the bytes stand for: which parts it has, its count and times
// (eight bytes each), then its two texts, cut at the first NUL.
tw::LostEvents loss_of(std::string_view bytes) {
    using namespace tw;
    auto take = [&](std::size_t n) {
        std::string field(n, '\0');
        std::memcpy(field.data(), bytes.data(), std::min(n, bytes.size()));
        bytes.remove_prefix(std::min(n, bytes.size()));
        return field;
    };
    auto time = [&] {
        std::int64_t nanos = 0;
        std::memcpy(&nanos, take(sizeof nanos).data(), sizeof nanos);
        return UtcTime(std::chrono::nanoseconds(nanos));
    };
    const unsigned parts = static_cast<unsigned char>(take(1)[0]);
    LostEvents lost;
    std::memcpy(&lost.count, take(sizeof lost.count).data(), sizeof lost.count);
    if (!(parts & 1)) lost.count = 0;
    lost.first = time();
    lost.last = time();
    if (parts & 2) lost.unrecorded_from = time();
    lost.unrecorded_until = time();
    const std::vector<std::string_view> texts = fuzz::split_input(bytes, '\0', 2);
    if (parts & 4) lost.uncounted = std::string(texts[0]);
    if (texts.size() > 1) lost.error = std::string(texts[1]);
    return lost;
}

// `back` is `line` cut between two characters and written on one line.
bool cut_between_characters(const std::string& line, const std::string& back) {
    if (back.size() > line.size() || back.find_first_of("\r\n") != std::string::npos) return false;
    for (std::size_t i = 0; i < back.size(); ++i)
        if (back[i] != line[i] && !(back[i] == ' ' && (line[i] == '\n' || line[i] == '\r'))) return false;
    return !tw::is_valid_utf8(line) || tw::is_valid_utf8(back);
}

void written_reads_back(std::string_view bytes) {
    using namespace tw;
    const LostEvents lost = loss_of(bytes);
    const std::string text = kept_loss_text(lost);
    LostEvents back;
    try {
        back = parse_kept_loss(text);
    } catch (const Error& e) {
        fuzz::fail("a kept loss is refused when read back", text + "\n" + e.what());
    }
    fuzz::require(kept_loss_text(back) == text, "a kept loss is written otherwise once read back", text);
    fuzz::require(back.count == lost.count && back.unrecorded_from.has_value() == lost.unrecorded_from.has_value(),
                  "a kept loss reads back with another count", text);
    if (lost.count > 0)
        fuzz::require(back.first == std::min(lost.first, lost.last) && back.last == std::max(lost.first, lost.last),
                      "a kept loss reads back with other times", text);
    if (lost.unrecorded_from)
        fuzz::require(*back.unrecorded_from == std::min(*lost.unrecorded_from, lost.unrecorded_until) &&
                          back.unrecorded_until == std::max(*lost.unrecorded_from, lost.unrecorded_until),
                      "a kept span reads back with other times", text);
    fuzz::require(back.uncounted.empty() == lost.uncounted.empty() && cut_between_characters(lost.uncounted, back.uncounted) &&
                      back.error.empty() == lost.error.empty() && cut_between_characters(lost.error, back.error),
                  "a kept text reads back otherwise", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    const std::string_view text = fuzz::as_text(data, size);
    written_reads_back(text);
    try {
        const LostEvents lost = parse_kept_loss(text);
        const LostEvents again = parse_kept_loss(kept_loss_text(lost));
        fuzz::require(again.count == lost.count && again.unrecorded_from == lost.unrecorded_from &&
                          (lost.count == 0 || (again.first == lost.first && again.last == lost.last)) &&
                          (!lost.unrecorded_from || again.unrecorded_until == lost.unrecorded_until) &&
                          again.uncounted.empty() == lost.uncounted.empty(),
                      "a kept loss reads back otherwise", kept_loss_text(lost));
    } catch (const Error&) {
    }
    if (const auto pid = platform::lock_file_process_id_of(text))
        fuzz::require(*pid != 0 && platform::lock_file_process_id_of(platform::lock_file_text(*pid, "")) == *pid,
                      "a lock file's process id reads back otherwise", text);
    if (const auto note = platform::lock_file_note_of(text)) {
        fuzz::require(!note->empty() && note->size() <= platform::kLockNoteLimit &&
                          note->find('\n') == std::string::npos,
                      "a lock file note is not one bounded line", *note);
        if (note->find('\r') == std::string::npos)
            fuzz::require(platform::lock_file_note_of(platform::lock_file_text(1, *note)) == *note,
                          "a lock file note reads back otherwise", *note);
        if (const auto noted = not_recording_of(*note)) {
            const auto again = not_recording_of(not_recording_note(*noted));
            fuzz::require(again && again->since == noted->since && again->reason == noted->reason &&
                              again->held == noted->held && again->lost == noted->lost,
                          "a note of not recording reads back otherwise", not_recording_note(*noted));
        }
    }
    return 0;
}
