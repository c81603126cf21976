// A loss the pipeline could not record before it stopped: the store still
// refused its writes at the last attempt, so the count and time span of
// what was lost go to a small owner-only file beside the store instead
// ("<database>.lost"), replaced in one step so that a reader finds the
// whole record or the one before it. The next start reads it into the
// pipeline's unrecorded loss; the file goes once the store has taken the
// "agent.events_lost" event that reports it.
//
// A full disk is the usual reason the store refuses writes, so the file is
// written through a reserve beside it ("<file>.reserve"), set aside at
// start while there is room, and renamed into place.
//
// The text is one "name=value" line per field, named as the event's
// details ("lost_events", "first_lost", "last_lost", "not_recorded_from",
// "not_recorded_until", "error").
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "security/pipeline/lost_events.hpp"

namespace tw {

std::string kept_loss_text(const LostEvents& lost);

// The loss a kept text records. Throws tw::Error naming the first line
// that is not a field of it; unknown names are skipped.
LostEvents parse_kept_loss(std::string_view text);

// The room a kept text may take.
inline constexpr std::size_t kKeptLossRoom = 4096;

// Sets aside the reserve unless it is there; a failure is logged at DEBUG
// (the keep then needs room of its own).
void reserve_room_for_loss(const std::filesystem::path& file);

// Replaces the file with the loss, through the reserve when there is one.
// Throws tw::Error with the context "keeping the count of lost events in
// {file}".
void keep_loss(const std::filesystem::path& file, const LostEvents& lost);

// The kept loss; nothing when there is no file. Throws tw::Error with the
// context "reading the count of lost events in {file}" when it cannot be
// read or parsed (the file then stays).
std::optional<LostEvents> read_kept_loss(const std::filesystem::path& file);

// Removes the file once its loss is recorded; a failure is logged.
void forget_kept_loss(const std::filesystem::path& file);

}  // namespace tw
