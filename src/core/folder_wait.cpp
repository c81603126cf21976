#include "core/folder_wait.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/sha256.hpp"
#include "platform/absolute_path.hpp"
#include "platform/file_lock.hpp"
#include "platform/machine_notes.hpp"
#include "platform/os_file.hpp"
#include "platform/path_text.hpp"
#include "platform/random_bytes.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

// A reason kept on the note is cut to this many bytes, so that a few
// folders fit within the lock file's note.
constexpr std::size_t kNotedReasonLimit = 240;

// The places of the note, beside the configuration file first; none
// tells where it is kept.
constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

// A place of the note: its file, and whether its folder is one every
// account may write into (where only a file of the agent's own is used).
struct NotePlace {
    std::filesystem::path file;
    platform::LockFolder folder;
};

// The process's waiting folders and the note that tells `doctor` of them.
struct Board {
    std::mutex mutex;
    // Beside the configuration file, then the second place.
    std::vector<NotePlace> note_places;
    // The configuration file the note is for.
    std::filesystem::path config_file;
    // Whether a note under a name of this process's own was added to the
    // places (once the second place's name is found held by another
    // account's file).
    bool own_name_added = false;
    std::optional<platform::ExclusiveFileLock> lock;
    std::size_t held_at = kNowhere;
    // Where the note was last said to be kept, for the log; nothing before.
    std::optional<std::size_t> told;
    std::vector<WaitingFolder> noted;
    std::vector<std::weak_ptr<FolderWait>> waits;
    // Store folders an earlier run left on the note, and since when (as
    // the note says it).
    std::vector<std::pair<std::string, std::string>> earlier;
    // Why a place's file was found unusable when the note was first read
    // (logging may not run yet), until it is logged.
    std::vector<std::string> unusable_untold;
};

Board& board() {
    static Board b;
    return b;
}

// Adds a place of this process's own to the note's places when another
// account's file holds the second place's name (defined below).
bool add_own_named_place(Board& b);

void release_note(Board& b) {
    if (b.lock) {
        try {
            b.lock->set_note({});
        } catch (...) {
        }
    }
    b.lock.reset();
    b.held_at = kNowhere;
}

// Holds the note's place `i` and writes the note there; why not when it
// cannot.
std::optional<std::string> write_at(Board& b, std::size_t i, std::string_view note) {
    try {
        if (!b.lock || b.held_at != i) {
            release_note(b);
            b.lock = platform::ExclusiveFileLock::try_acquire(b.note_places[i].file, b.note_places[i].folder);
            // Another process holds it (a second agent on this configuration).
            if (!b.lock) return std::string("another process holds it");
            b.held_at = i;
        }
        b.lock->set_note(note);
        return std::nullopt;
    } catch (...) {
        release_note(b);
        return error_message(std::current_exception());
    }
}

// Writes the note as it stands, in the first place that takes it; takes
// the lock while something waits and lets it go once nothing does. Called
// with the board's mutex held. Where the note goes is logged when it
// changes: a WARN when it cannot be kept beside the configuration file, an
// ERROR when it cannot be kept at all.
void write_note(Board& b) {
    if (b.noted.empty() || b.note_places.empty()) return release_note(b);
    const std::string note = waiting_folders_note(b.noted);
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < b.note_places.size(); ++i) {
        if (const std::optional<std::string> failure = write_at(b, i, note)) {
            failures.push_back(platform::utf8_from_path(b.note_places[i].file) + ": " + *failure);
            // Nowhere yet: a name no other account can foresee is tried last.
            if (i + 1 == b.note_places.size()) add_own_named_place(b);
            continue;
        }
        if (i > 0 && b.told != i)
            log::warn("the note of what the agent waits for cannot be kept beside its configuration file; it is "
                      "kept where doctor also reads it",
                      {{"note", platform::utf8_from_path(b.note_places[i].file)}, {"error", failures.front()}});
        b.told = i;
        return;
    }
    if (b.told != kNowhere) {
        std::string all;
        for (const std::string& f : failures) all += (all.empty() ? "" : "; ") + f;
        log::error("the note of what the agent waits for cannot be kept; doctor cannot tell why nothing is recorded",
                   {{"error", all}});
    }
    b.told = kNowhere;
}

void put_on_note(WaitingFolder folder) {
    Board& b = board();
    const std::lock_guard guard(b.mutex);
    const auto same = std::find_if(b.noted.begin(), b.noted.end(),
                                   [&](const WaitingFolder& f) { return f.folder == folder.folder; });
    if (same != b.noted.end())
        *same = std::move(folder);
    else
        b.noted.push_back(std::move(folder));
    write_note(b);
}

void take_off_note(const std::string& folder) {
    Board& b = board();
    const std::lock_guard guard(b.mutex);
    const auto erased = std::erase_if(b.noted, [&](const WaitingFolder& f) { return f.folder == folder; });
    if (erased > 0) write_note(b);
}

std::string cut_reason(std::string reason) {
    if (reason.size() <= kNotedReasonLimit) return reason;
    std::size_t end = kNotedReasonLimit;
    // Not inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
    reason.resize(end);
    return reason + "…";
}

}  // namespace

Nanos next_retry_wait(Nanos wait, const RetryTimings& timings) {
    return std::min(saturating_add(wait, wait), timings.longest);
}

FolderWait::FolderWait(std::filesystem::path folder, std::string purpose, Make make,
                       std::shared_ptr<const Clock> clock, RetryTimings timings)
    : folder_(std::move(folder)),
      purpose_(std::move(purpose)),
      make_(std::move(make)),
      clock_(std::move(clock)),
      timings_(timings) {}

std::shared_ptr<FolderWait> FolderWait::make_or_wait(std::filesystem::path folder, std::string purpose, Make make,
                                                     std::shared_ptr<const Clock> clock, RetryTimings timings) {
    std::shared_ptr<FolderWait> wait(
        new FolderWait(std::move(folder), std::move(purpose), std::move(make), std::move(clock), timings));
    if (wait->attempt()) return wait;
    {
        const std::lock_guard guard(wait->mutex_);
        wait->since_ = wait->clock_->now_utc();
        wait->wait_ = timings.first;
        wait->next_attempt_ = saturating_add(wait->clock_->monotonic(), timings.first);
    }
    log::error("folder cannot be created; waiting for it",
               {{"folder", platform::utf8_from_path(wait->folder_)},
                {"for", wait->purpose_},
                {"error", wait->reason()},
                {"retry_in_seconds", whole_seconds(timings.first)}});
    put_on_note({platform::utf8_from_path(wait->folder_), wait->purpose_, state_time_text(wait->since_),
                 cut_reason(wait->reason())});
    Board& b = board();
    const std::lock_guard guard(b.mutex);
    std::erase_if(b.waits, [](const std::weak_ptr<FolderWait>& w) { return w.expired(); });
    b.waits.push_back(wait);
    return wait;
}

FolderWait::~FolderWait() {
    if (!made()) take_off_note(platform::utf8_from_path(folder_));
}

std::string FolderWait::reason() const {
    const std::lock_guard guard(mutex_);
    return reason_;
}

bool FolderWait::attempt() {
    try {
        make_();
    } catch (...) {
        const std::lock_guard guard(mutex_);
        reason_ = error_message(std::current_exception());
        return false;
    }
    const std::lock_guard guard(mutex_);
    reason_.clear();
    made_ = true;
    return true;
}

bool FolderWait::retry_if_due() {
    if (made()) return true;
    {
        const std::lock_guard guard(mutex_);
        if (clock_->monotonic() < next_attempt_) return false;
    }
    const std::string folder = platform::utf8_from_path(folder_);
    if (attempt()) {
        take_off_note(folder);
        log::warn("folder created after waiting", {{"folder", folder},
                                                   {"for", purpose_},
                                                   {"since", state_time_text(since_)},
                                                   {"unwritten", unwritten_.load()}});
        return true;
    }
    Nanos wait;
    {
        const std::lock_guard guard(mutex_);
        wait_ = next_retry_wait(wait_, timings_);
        wait = wait_;
        next_attempt_ = saturating_add(clock_->monotonic(), wait_);
    }
    const std::string why = reason();
    log::error("folder still cannot be created",
               {{"folder", folder}, {"for", purpose_}, {"error", why}, {"retry_in_seconds", whole_seconds(wait)}});
    put_on_note({folder, purpose_, state_time_text(since_), cut_reason(why)});
    return false;
}

void retry_waiting_folders() {
    std::vector<std::shared_ptr<FolderWait>> waiting;
    {
        Board& b = board();
        const std::lock_guard guard(b.mutex);
        for (const auto& w : b.waits)
            if (auto wait = w.lock(); wait && !wait->made()) waiting.push_back(std::move(wait));
    }
    for (const auto& wait : waiting) wait->retry_if_due();
}

std::filesystem::path waiting_folders_note_path(const std::filesystem::path& config_file) {
    std::filesystem::path note = platform::absolute_path(config_file);
    note += ".waiting";
    return note;
}

namespace {

// "tarnwick-{key}": the name of the second place without its ending.
std::string second_place_stem(const std::filesystem::path& config_file) {
    std::string key = platform::utf8_from_path(platform::absolute_path(config_file));
    if (platform::kWindowsPaths) key = ascii_lower(key);
    return "tarnwick-" + sha256_hex(key).substr(0, 16);
}

constexpr std::string_view kNoteEnding = ".waiting";
constexpr std::size_t kOwnNameDigits = 16;

// Notes that agents kept under names of their own in the machine's note
// folder ("{stem}-{16 hexadecimal digits}.waiting"), in the order of their
// names.
std::vector<std::filesystem::path> own_named_places(const std::filesystem::path& config_file) {
    const std::string stem = second_place_stem(config_file) + "-";
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(platform::machine_note_folder(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = platform::utf8_from_path(it->path().filename());
        if (name.size() != stem.size() + kOwnNameDigits + kNoteEnding.size() || !name.starts_with(stem) ||
            !name.ends_with(kNoteEnding))
            continue;
        const std::string_view digits = std::string_view(name).substr(stem.size(), kOwnNameDigits);
        if (std::all_of(digits.begin(), digits.end(),
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Beside the configuration file, the second place, then the notes kept
// under names of an agent's own.
std::vector<NotePlace> note_places(const std::filesystem::path& config_file) {
    std::vector<NotePlace> places{{waiting_folders_note_path(config_file), platform::LockFolder::Own},
                                  {second_waiting_folders_note_path(config_file), platform::LockFolder::Shared}};
    for (std::filesystem::path& file : own_named_places(config_file))
        places.push_back({std::move(file), platform::LockFolder::Shared});
    return places;
}

// Whether the lock at `place` is held, and its note. In a shared folder a
// file another account made or may change is never read
// (FileRefusedError says why); there, `named_process_trusted` lets the
// account of the process the file names own it too. Throws when the file
// cannot be read.
platform::SharedLockFile read_place(const NotePlace& place, bool named_process_trusted) {
    if (place.folder == platform::LockFolder::Shared)
        return platform::read_shared_lock_file(place.file, named_process_trusted);
    platform::SharedLockFile found{platform::probe_lock(place.file), std::nullopt};
    if (found.probe != platform::LockProbe::NoFile) found.note = platform::lock_file_note(place.file);
    return found;
}

// Whether the file at `place` is one a reader does not believe.
bool refused(const NotePlace& place) {
    try {
        read_place(place, false);
    } catch (const platform::FileRefusedError&) {
        return true;
    } catch (const std::exception&) {
    }
    return false;
}

bool add_own_named_place(Board& b) {
    if (b.own_name_added || b.note_places.size() < 2 || !refused(b.note_places[1])) return false;
    std::array<std::uint8_t, kOwnNameDigits / 2> bytes{};
    try {
        platform::fill_random_bytes(bytes);
    } catch (const std::exception&) {
        return false;
    }
    std::string name = second_place_stem(b.config_file) + "-";
    for (const std::uint8_t byte : bytes) name += fmt::format("{:02x}", byte);
    name += kNoteEnding;
    b.note_places.push_back({platform::machine_note_folder() / platform::path_from_utf8(name),
                             platform::LockFolder::Shared});
    b.own_name_added = true;
    return true;
}

// What an earlier run left on the note at `place` about the store's
// folder, when no agent holds it.
std::optional<WaitingFolder> left_about(Board& b, const NotePlace& place, const std::string& store_folder) {
    std::optional<std::string> note;
    try {
        platform::SharedLockFile found = read_place(place, false);
        if (found.probe != platform::LockProbe::Free) return std::nullopt;
        note = std::move(found.note);
    } catch (const platform::FileRefusedError& e) {
        b.unusable_untold.push_back(platform::utf8_from_path(place.file) + ": " + e.what());
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!note) return std::nullopt;
    for (WaitingFolder& f : waiting_folders_of(*note))
        if (f.purpose == kStoreFolderPurpose && f.folder == store_folder && !f.since.empty()) return f;
    return std::nullopt;
}

}  // namespace

std::filesystem::path second_waiting_folders_note_path(const std::filesystem::path& config_file) {
    return platform::machine_note_folder() /
           platform::path_from_utf8(second_place_stem(config_file) + std::string(kNoteEnding));
}

void note_waiting_folders_beside(const std::filesystem::path& config_file, const std::filesystem::path& store_folder) {
    Board& b = board();
    const std::lock_guard guard(b.mutex);
    release_note(b);
    b.note_places.clear();
    b.config_file = config_file;
    b.own_name_added = false;
    b.told.reset();
    b.unusable_untold.clear();
    // What was noted for another configuration's store does not belong on
    // this one's note; folders still waiting in this process stay.
    b.earlier.clear();
    std::erase_if(b.noted, [&](const WaitingFolder& f) {
        return std::none_of(b.waits.begin(), b.waits.end(), [&](const std::weak_ptr<FolderWait>& w) {
            const std::shared_ptr<FolderWait> wait = w.lock();
            return wait && !wait->made() && platform::utf8_from_path(wait->folder()) == f.folder;
        });
    });
    if (config_file.empty()) return;
    b.note_places = note_places(config_file);
    // A span that an earlier run could not record stays on the note, the
    // earliest of what either place says, until it is recorded. (Times as
    // `state_time_text` writes them compare as texts.)
    const std::string store = platform::utf8_from_path(store_folder);
    std::optional<WaitingFolder> left;
    std::vector<std::size_t> left_at;
    if (!store_folder.empty())
        for (std::size_t i = 0; i < b.note_places.size(); ++i)
            if (std::optional<WaitingFolder> f = left_about(b, b.note_places[i], store)) {
                left_at.push_back(i);
                if (!left || f->since < left->since) left = std::move(f);
            }
    if (left) {
        b.earlier.emplace_back(store, left->since);
        std::erase_if(b.noted, [&](const WaitingFolder& f) { return f.folder == store; });
        b.noted.push_back(std::move(*left));
    }
    write_note(b);
    // Once the span is on the note this process holds, what another place
    // still says of it goes: recorded, it would be taken up again.
    if (b.lock)
        for (const std::size_t i : left_at) {
            if (i == b.held_at) continue;
            try {
                // Taking the lock writes this process's id alone there.
                platform::ExclusiveFileLock::try_acquire(b.note_places[i].file, b.note_places[i].folder);
            } catch (const std::exception&) {
            }
        }
    // Logging may not run yet: where the note is kept is told again.
    b.told.reset();
}

void log_unusable_note_places() {
    Board& b = board();
    const std::lock_guard guard(b.mutex);
    for (const std::string& why : std::exchange(b.unusable_untold, {}))
        log::warn("a file in the place of the note of what the agent waits for is not the agent's own; it is "
                  "neither read nor written, and the note is not kept there",
                  {{"error", why}});
}

void note_folder_waiting(const std::filesystem::path& folder, std::string purpose, UtcTime since,
                         std::string reason) {
    put_on_note({platform::utf8_from_path(folder), std::move(purpose), state_time_text(since),
                 cut_reason(std::move(reason))});
}

void forget_folder_waiting(const std::filesystem::path& folder) {
    const std::string text = platform::utf8_from_path(folder);
    {
        Board& b = board();
        const std::lock_guard guard(b.mutex);
        std::erase_if(b.earlier, [&](const auto& e) { return e.first == text; });
    }
    take_off_note(text);
}

std::optional<std::string> earlier_store_wait(const std::filesystem::path& folder) {
    const std::string text = platform::utf8_from_path(folder);
    Board& b = board();
    const std::lock_guard guard(b.mutex);
    for (const auto& [noted, since] : b.earlier)
        if (noted == text) return since;
    return std::nullopt;
}

std::string waiting_folders_note(const std::vector<WaitingFolder>& folders) {
    nlohmann::json list = nlohmann::json::array();
    std::string text = "[]";
    for (const WaitingFolder& f : folders) {
        list.push_back({{"folder", f.folder}, {"for", f.purpose}, {"since", f.since}, {"reason", f.reason}});
        std::string longer = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (longer.size() > platform::kLockNoteLimit) break;
        text = std::move(longer);
    }
    return text;
}

std::vector<WaitingFolder> waiting_folders_of(std::string_view note) {
    std::vector<WaitingFolder> folders;
    const nlohmann::json list = nlohmann::json::parse(note, nullptr, false);
    if (!list.is_array()) return folders;
    for (const nlohmann::json& f : list) {
        if (!f.is_object()) continue;
        const auto text = [&](const char* key) {
            const auto it = f.find(key);
            return it != f.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (text("folder").empty()) continue;
        folders.push_back({text("folder"), text("for"), text("since"), text("reason")});
    }
    return folders;
}

std::optional<std::vector<WaitingFolder>> waiting_folders_noted(const std::filesystem::path& config_file) {
    for (const NotePlace& place : note_places(config_file)) {
        platform::SharedLockFile found;
        try {
            found = read_place(place, true);
        } catch (const std::exception&) {
            continue;
        }
        if (found.probe != platform::LockProbe::Held) continue;
        // Held with no note: the agent waits for nothing.
        return found.note ? waiting_folders_of(*found.note) : std::vector<WaitingFolder>{};
    }
    return std::nullopt;
}

std::vector<std::string> unbelieved_note_places(const std::filesystem::path& config_file) {
    std::vector<std::string> unbelieved;
    for (const NotePlace& place : note_places(config_file)) {
        try {
            read_place(place, true);
        } catch (const platform::FileRefusedError& e) {
            unbelieved.push_back(platform::utf8_from_path(place.file) + ": " + e.what());
        } catch (const std::exception&) {
        }
    }
    return unbelieved;
}

}  // namespace tw
