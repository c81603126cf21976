/*
 * Keeps the rows sent with events, keyed by path, until their settlement reports settled, and lays
 * them over the committed rows. Lookups go through current, which drops a settled entry as it
 * meets it; the path lists first drop every settled entry, then add paths whose pending entry has
 * a row and remove those whose pending entry is a removal.
 */
#include "audit/fim/fim_records.hpp"

#include <algorithm>

namespace tw {

const FimRecords::Entry* FimRecords::current(const std::string& path) {
    const auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    // Erasing a settled entry makes the lookup fall back to the committed row, whether the change
    // was committed or dropped.
    if (it->second.settlement->settled()) {
        entries_.erase(it);
        return nullptr;
    }
    return &it->second;
}

FimRecords::Lookup FimRecords::find(sql::Db& db, const std::string& path) {
    // A pending removal still wins here: the lookup reports no row, not the committed one.
    if (const Entry* e = current(path)) return {e->row, e->settlement};
    return {fim_read_record(db, path), nullptr};
}

bool FimRecords::in_flight(const std::string& path) {
    return current(path) != nullptr;
}

void FimRecords::sent(const FileRowChange& change) {
    // A later change of the same path replaces the earlier pending entry and its settlement.
    entries_.insert_or_assign(change.path, Entry{change.record, change.settlement});
}

std::set<std::string> FimRecords::paths(sql::Db& db) {
    forget_settled();
    std::set<std::string> paths = fim_recorded_paths(db);
    for (const auto& [path, entry] : entries_) {
        if (entry.row)
            paths.insert(path);
        else
            paths.erase(path);
    }
    return paths;
}

std::vector<std::string> FimRecords::paths_below(sql::Db& db, const std::string& prefix) {
    forget_settled();
    std::vector<std::string> below = fim_recorded_paths_below(db, prefix);
    for (const auto& [path, entry] : entries_) {
        if (!path.starts_with(prefix)) continue;
        // This is a linear search, so the cost is the rows below times the pending entries.
        const auto at = std::find(below.begin(), below.end(), path);
        if (entry.row && at == below.end())
            below.push_back(path);
        else if (!entry.row && at != below.end())
            below.erase(at);
    }
    return below;
}

void FimRecords::forget_settled() {
    std::erase_if(entries_, [](const auto& entry) { return entry.second.settlement->settled(); });
}

}  // namespace tw
