/*
 * Carries a count of lost events across a restart in a small text file of name=value lines.
 * kept_loss_text and parse_kept_loss convert a LostEvents to and from that text; both put span
 * ends in order and bound sizes. reserve_room_for_loss holds a pre-sized file of kKeptLossRoom
 * bytes, and keep_loss writes through that file when it can. take_kept_loss merges a kept record
 * into the current loss and reports whether the file was absent, readable or unreadable;
 * forget_kept_loss and keep_loss_for_next_start act on that answer. note_unkept_loss records when
 * the loss began when it could not be kept.
 */
#include "security/pipeline/kept_loss.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/event.hpp"
#include "core/folder_wait.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_system.hpp"
#include "platform/os_file.hpp"
#include "platform/path_text.hpp"
#include "storage/agent_state.hpp"
#include "storage/store_location.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// A kept record is a few lines; anything larger is not one.
constexpr std::size_t kLongestKeptText = 16 * 1024;
// Each text field kept, so that the whole text fits the reserve.
constexpr std::size_t kLongestKeptField = 1024;

// The field name goes into the error, so the message says which line failed.
UtcTime time_field(std::string_view name, std::string_view value) {
    if (auto t = parse_rfc3339(value)) return *t;
    throw Error(fmt::format("{} is not a time: {}", name, value));
}

// A text field as one line, cut so that the whole text fits the reserve:
// between two characters, never inside one (bytes that are no UTF-8 have
// no character to keep whole). Read back, it is the same line.
std::string one_line(const std::string& text) {
    // floor_char_boundary moves the cut back to the start of a character at or before
    // kLongestKeptField bytes. A UTF-8 character is at most four bytes, so a cut inside one moves
    // back at most three. A larger move means those bytes are not UTF-8, and the cut is made at
    // exactly kLongestKeptField. For example, with 1500 bytes and a three-byte character starting
    // at byte 1022, keep is 1022.
    std::size_t keep = floor_char_boundary(text, kLongestKeptField);
    if (std::min(text.size(), kLongestKeptField) - keep > 3) keep = kLongestKeptField;
    std::string line = text.substr(0, keep);
    // Line breaks become spaces, since each field must stay on its own name=value line.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

}  // namespace

// An empty LostEvents gives empty text. The count and its span are written only above zero, the
// unrecorded span only when it has a start, and the two texts only when not empty.
std::string kept_loss_text(const LostEvents& lost) {
    std::string text;
    // Each span is written as it reads back: earlier time first.
    if (lost.count > 0)
        text += fmt::format("lost_events={}\nfirst_lost={}\nlast_lost={}\n", lost.count,
                            rfc3339_utc(std::min(lost.first, lost.last)), rfc3339_utc(std::max(lost.first, lost.last)));
    if (lost.unrecorded_from)
        text += fmt::format("not_recorded_from={}\nnot_recorded_until={}\n",
                            rfc3339_utc(std::min(*lost.unrecorded_from, lost.unrecorded_until)),
                            rfc3339_utc(std::max(*lost.unrecorded_from, lost.unrecorded_until)));
    if (!lost.uncounted.empty()) text += "lost_events_unknown=" + one_line(lost.uncounted) + "\n";
    if (!lost.error.empty()) text += "error=" + one_line(lost.error) + "\n";
    return text;
}

// Each line is split at its first '=', so a value may itself hold '='. Blank lines and unknown
// names are skipped, and a later line with the same name replaces the earlier value.
LostEvents parse_kept_loss(std::string_view text) {
    if (text.size() > kLongestKeptText) throw Error(fmt::format("longer than {} bytes", kLongestKeptText));
    LostEvents lost;
    std::optional<UtcTime> first, last, from, until;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line needs no newline: when none is left, the rest of the text is the line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) throw Error(fmt::format("line {} is not name=value", line_number));
        const std::string_view name = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (name == "lost_events") {
            const auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), lost.count);
            // Also rejects an empty value and trailing characters, such as "12x", where from_chars
            // alone would stop early and succeed.
            if (ec != std::errc() || at != value.data() + value.size() || value.empty())
                throw Error(fmt::format("lost_events is not a count: {}", value));
        } else if (name == "first_lost") {
            first = time_field(name, value);
        } else if (name == "last_lost") {
            last = time_field(name, value);
        } else if (name == "not_recorded_from") {
            from = time_field(name, value);
        } else if (name == "not_recorded_until") {
            until = time_field(name, value);
        } else if (name == "lost_events_unknown") {
            lost.uncounted = std::string(value);
        } else if (name == "error") {
            lost.error = std::string(value);
        }
    }
    // Times without a positive count are ignored. A count needs both its times, which are stored
    // in order whatever order they were written in.
    if (lost.count > 0) {
        if (!first || !last) throw Error("lost_events without first_lost and last_lost");
        lost.first = std::min(*first, *last);
        lost.last = std::max(*first, *last);
    }
    // Ends are put in order before add_unrecorded, as kept_loss_text writes them.
    if (from || until) {
        if (!from || !until) throw Error("not_recorded_from and not_recorded_until must come together");
        lost.add_unrecorded(std::min(*from, *until), std::max(*from, *until));
    }
    return lost;
}

namespace {

// Moves what stands at `path` (a link itself, never what it leads to) to
// the first of `base`, "{base}.1", "{base}.2", ... at which nothing stands,
// so nothing set aside earlier is replaced. The name it took; throws
// tw::Error.
std::filesystem::path move_aside(const std::filesystem::path& path, const std::filesystem::path& base) {
    // There are 1000 names in all: base itself and base.1 to base.999.
    constexpr int kNames = 1000;
    for (int n = 0; n < kNames; ++n) {
        std::filesystem::path aside = base;
        if (n > 0) aside += "." + std::to_string(n);
        if (platform::file_metadata(platform::utf8_from_path(aside), false)) continue;
        // A rename error is thrown at once; the loop moves on to the next name only when a name is
        // already taken.
        if (const std::string error = platform::rename_to_new_name(path, aside); !error.empty()) throw Error(error);
        return aside;
    }
    throw Error(fmt::format("{} and its {} numbered names are all taken", platform::utf8_from_path(base), kNames - 1));
}

}  // namespace

namespace {

// Either outcome is logged. On failure the error is rethrown, so reserve_room_for_loss gives up on
// the reserve.
void set_aside_unusable_reserve(const std::filesystem::path& reserve, const std::string& unusable) {
    try {
        const auto aside = move_aside(reserve, unusable_reserve_path(reserve));
        log::warn("what stood as the room for the count of lost events cannot serve; it is set aside",
                  {{"file", platform::utf8_from_path(reserve)},
                   {"reason", unusable},
                   {"moved_to", platform::utf8_from_path(aside)}});
    } catch (...) {
        log::warn("what stands as the room for the count of lost events cannot serve, nor be set aside",
                  {{"file", platform::utf8_from_path(reserve)},
                   {"reason", unusable},
                   {"error", error_message(std::current_exception())}});
        throw;
    }
}

}  // namespace

// Returns null on any failure, logged only at debug level; keep_loss then writes without a
// reserve.
std::shared_ptr<LossReserve> reserve_room_for_loss(const std::filesystem::path& file) {
    const auto reserve = kept_loss_reserve_path(file);
    try {
        // What stands there and cannot serve is moved aside, never
        // written: the room is then set aside anew while the disk has it.
        platform::HeldReserve held = platform::hold_reserve_file(reserve, kKeptLossRoom);
        // A reserve that cannot serve is moved aside, never written. If that move fails, the
        // rethrow ends this call with null.
        if (held.refused) set_aside_unusable_reserve(reserve, *held.refused);
        // With no file held, because none stood there or it was just moved aside, a new one of
        // kKeptLossRoom bytes is created and held; a refusal of the new file is an error.
        if (!held.file) {
            platform::create_reserve_file(reserve, kKeptLossRoom);
            held = platform::hold_reserve_file(reserve, kKeptLossRoom);
            if (held.refused) throw Error(*held.refused);
        }
        // Covers the file vanishing between its creation and the second hold.
        if (!held.file) throw Error("it is gone again");
        return std::make_shared<LossReserve>(LossReserve{reserve, std::move(*held.file)});
    } catch (...) {
        log::debug("cannot set aside room for a count of lost events",
                   {{"file", platform::utf8_from_path(file)}, {"error", error_message(std::current_exception())}});
        return nullptr;
    }
}

// Errors are thrown with the file named in their reason. Without an open reserve, the text is
// written by atomic replacement, readable only by the owner. Through the reserve, a refusal comes
// back as a value and is logged, not thrown.
void keep_loss(const std::filesystem::path& file, const LostEvents& lost, LossReserve* reserve) {
    with_reason(fmt::format("keeping the count of lost events in {}", platform::utf8_from_path(file)), [&] {
        const std::string text = kept_loss_text(lost);
        if (!reserve || !reserve->file.is_open()) {
            platform::write_file_atomically(file, text, platform::NewFileAccess::OwnerOnly);
            return;
        }
        if (auto refused = platform::write_through_held_reserve(reserve->file, reserve->path, kKeptLossRoom, file, text))
            log::warn("the room set aside for the count of lost events is not used",
                      {{"file", platform::utf8_from_path(reserve->path)}, {"reason", *refused}});
    });
}

// Returns nullopt when open_single_name yields no file. Reading stops once the text passes 16 KiB,
// so a large file costs at most one 4 KiB read past that limit.
std::optional<LostEvents> read_kept_loss(const std::filesystem::path& file) {
    return with_reason(fmt::format("reading the count of lost events in {}", platform::utf8_from_path(file)),
                        [&]() -> std::optional<LostEvents> {
                            std::optional<platform::OsFile> in =
                                platform::OsFile::open_single_name(file, platform::SingleNameUse::Read);
                            if (!in) return std::nullopt;
                            std::string text;
                            char buffer[4096];
                            while (const std::size_t n = in->read_some(buffer, sizeof buffer)) {
                                text.append(buffer, n);
                                if (text.size() > kLongestKeptText)
                                    throw Error(fmt::format("longer than {} bytes", kLongestKeptText));
                            }
                            return parse_kept_loss(text);
                        });
}

// A read or parse failure does not stop the caller. Its reason is added to lost as uncounted, so
// the loss is still reported without a count, and Unreadable tells forget_kept_loss to move the
// file aside.
KeptLossFile take_kept_loss(const std::filesystem::path& file, LostEvents& lost) {
    try {
        const std::optional<LostEvents> kept = read_kept_loss(file);
        if (!kept) return KeptLossFile::None;
        lost.merge(*kept);
        return KeptLossFile::Readable;
    } catch (...) {
        const std::string why = error_chain(std::current_exception());
        log::error("events were lost at the last stop, but how many cannot be read", {{"error", why}});
        lost.add_uncounted(why);
        return KeptLossFile::Unreadable;
    }
}

void forget_kept_loss(const std::filesystem::path& file, KeptLossFile found) {
    std::error_code ec;
    // A readable record is removed. An unreadable one is moved aside under a free numbered name,
    // so earlier ones are kept. KeptLossFile::None does nothing, and failures are only logged.
    if (found == KeptLossFile::Readable) {
        std::filesystem::remove(file, ec);
        if (ec)
            log::warn("cannot remove the recorded count of lost events",
                      {{"file", platform::utf8_from_path(file)}, {"error", ec.message()}});
    } else if (found == KeptLossFile::Unreadable) {
        try {
            const auto aside = move_aside(file, unreadable_loss_path(file));
            log::info("the unreadable count of lost events is set aside", {{"file", platform::utf8_from_path(aside)}});
        } catch (...) {
            log::warn("cannot set aside the unreadable count of lost events; the next start reads it again",
                      {{"file", platform::utf8_from_path(file)}, {"error", error_message(std::current_exception())}});
        }
    }
}

bool keep_loss_for_next_start(const std::filesystem::path& file, const LostEvents& lost, KeptLossFile found,
                              LossReserve* reserve) {
    // An unreadable record is moved aside first, so writing the new text does not replace it.
    if (found == KeptLossFile::Unreadable) forget_kept_loss(file, found);
    try {
        keep_loss(file, lost, reserve);
        log::info("the count of lost events is kept for the next start",
                  {{"events", lost.count}, {"file", platform::utf8_from_path(file)}});
        return true;
    } catch (...) {
        log::error("the count of lost events cannot be kept; the next start will not report this loss",
                   {{"events", lost.count}, {"error", error_message(std::current_exception())}});
        return false;
    }
}

// since is the earliest known start of the loss. For example, unrecorded_from 12:05 and first lost
// 12:02 give 12:02. With neither a count nor an unrecorded span, nothing is noted. When
// note_not_recording returns false, the note is left as a folder wait in the file's folder.
void note_unkept_loss(StoreLock& lock, const LostEvents& lost, const std::filesystem::path& file) {
    std::optional<UtcTime> since = lost.unrecorded_from;
    if (lost.count > 0) since = since ? std::min(*since, lost.first) : lost.first;
    if (!since) return;
    const std::string reason = "the count of lost events could not be kept";
    if (!note_not_recording(lock, *since, reason))
        note_folder_waiting(file.parent_path(), std::string(kStoreFolderPurpose), *since, reason);
}

}  // namespace tw
