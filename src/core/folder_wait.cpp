#include "core/folder_wait.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "platform/absolute_path.hpp"
#include "platform/file_lock.hpp"
#include "platform/path_text.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

// A reason kept on the note is cut to this many bytes, so that a few
// folders fit within the lock file's note.
constexpr std::size_t kNotedReasonLimit = 240;

// The process's waiting folders and the note that tells `doctor` of them.
struct Board {
    std::mutex mutex;
    std::optional<std::filesystem::path> note_file;
    std::optional<platform::ExclusiveFileLock> lock;
    std::vector<WaitingFolder> noted;
    std::vector<std::weak_ptr<FolderWait>> waits;
};

Board& board() {
    static Board b;
    return b;
}

// Writes the note as it stands; takes the lock while something waits and
// lets it go once nothing does. Called with the board's mutex held. A note
// that cannot be written is logged at DEBUG and skipped.
void write_note(Board& b) {
    try {
        if (b.noted.empty()) {
            if (b.lock) b.lock->set_note({});
            b.lock.reset();
            return;
        }
        if (!b.note_file) {
            b.lock.reset();
            return;
        }
        if (!b.lock) b.lock = platform::ExclusiveFileLock::try_acquire(*b.note_file);
        // Another process holds it (a second agent on this configuration).
        if (!b.lock) return;
        b.lock->set_note(waiting_folders_note(b.noted));
    } catch (...) {
        log::debug("cannot note the folders the agent waits for",
                   {{"error", error_message(std::current_exception())}});
    }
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

void note_waiting_folders_beside(const std::filesystem::path& config_file) {
    Board& b = board();
    const std::lock_guard guard(b.mutex);
    if (b.lock) b.lock.reset();
    b.note_file.reset();
    if (!config_file.empty()) b.note_file = waiting_folders_note_path(config_file);
    write_note(b);
}

void note_folder_waiting(const std::filesystem::path& folder, std::string purpose, UtcTime since,
                         std::string reason) {
    put_on_note({platform::utf8_from_path(folder), std::move(purpose), state_time_text(since),
                 cut_reason(std::move(reason))});
}

void forget_folder_waiting(const std::filesystem::path& folder) { take_off_note(platform::utf8_from_path(folder)); }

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
    const std::filesystem::path note_file = waiting_folders_note_path(config_file);
    try {
        if (platform::probe_lock(note_file) != platform::LockProbe::Held) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::optional<std::string> note = platform::lock_file_note(note_file);
    if (!note) return std::vector<WaitingFolder>{};
    return waiting_folders_of(*note);
}

}  // namespace tw
