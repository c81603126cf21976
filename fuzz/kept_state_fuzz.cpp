// What the agent keeps beside its store between runs and reads back: the
// count of lost events ("<database>.lost") and the note after the process
// id in the lock file. Any text either reads as a loss that writes back to
// a text reading as the same loss, or is refused with tw::Error; a lock
// file's note is one line of bounded length, and one that says the agent
// records nothing writes back to a note saying the same.
#include <string>

#include "fuzz_support.hpp"
#include "platform/file_lock.hpp"
#include "platform/lock_file_text.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "storage/store_lock.hpp"
#include "util/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    const std::string_view text = fuzz::as_text(data, size);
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
