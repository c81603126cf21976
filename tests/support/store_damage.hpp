// Damage done to an audit store behind the back of the agent that writes
// it, and undone again, so tests can see what a store that refuses every
// event does to a running agent:
// - a second settings row planted in the full-text index (a settings
//   change first, so every connection reads the settings again), after
//   which every insert of an event fails at the index's trigger;
// - the events table's root page overwritten on disk (the log moved into
//   the file first, and a write afterwards, so every connection reads the
//   file again), after which every insert fails as damaged;
// - a trigger on the events that aborts every insert, or rolls the whole
//   transaction back; the events table renamed away;
// - a trigger on one of the full-text index's own tables that aborts every
//   insert into it, so every insert of an event fails inside the index;
// - the store file moved aside and a file that is no store put in its
//   place, which the agent's open connection would go on writing unseen.
// The other program's connection reads nothing of the store on opening,
// so it opens a damaged store, and waits while the agent writes.
#pragma once

#include <filesystem>
#include <string>

namespace tw {

class StoreDamage {
public:
    enum class Kind {
        FullTextSettingsRow,
        DamagedPage,
        RefusingTrigger,
        RollingBackTrigger,
        TableRenamed,
        FullTextTableTrigger,
        ReplacedByAFile,
    };
    static constexpr Kind kKinds[] = {Kind::FullTextSettingsRow, Kind::DamagedPage,  Kind::RefusingTrigger,
                                      Kind::RollingBackTrigger,  Kind::TableRenamed, Kind::FullTextTableTrigger,
                                      Kind::ReplacedByAFile};
    // The kind's name, for a test's parameter.
    static std::string name(Kind kind);

    StoreDamage(std::filesystem::path database, Kind kind) : database_(std::move(database)), kind_(kind) {}

    // Throws when the damage cannot be done (or, for a page, is not seen
    // by a new connection after a few tries). False when this system
    // allows no such damage: Windows moves no file another program holds
    // open without letting it be removed, as SQLite's files are held.
    bool damage();
    void repair();

private:
    std::filesystem::path database_;
    Kind kind_;
    std::string saved_page_;
    long long saved_at_ = 0;
};

}  // namespace tw
