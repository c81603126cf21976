// The file-integrity monitor's rows as it compares with them: the
// committed rows of `fim_files`, overlaid by the rows it sent with the
// events that report their changes and that the pipeline has not settled
// yet. A row becomes durable only with its event, so until then a later
// look at the file compares with the state the event reported, not with
// the older committed row; a row whose event was dropped falls back to
// the committed one, and the next scan reports the change again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "security/pipeline/pipeline_message.hpp"
#include "storage/fim_files.hpp"

namespace tw {

class FimRecords {
  public:
    // A path's row as the monitor last recorded or sent it.
    struct Lookup {
        std::optional<FimFileRecord> row;
        // Set while the row is on its way to the store.
        std::shared_ptr<const RowSettlement> in_flight;

        // The row may have changed since it was looked up: its way has
        // been settled (committed, or dropped with its event).
        bool stale() const { return in_flight && in_flight->settled(); }
    };

    Lookup find(sql::Db& db, const std::string& path);

    // Whether a row of the path is on its way to the store.
    bool in_flight(const std::string& path);

    // A row change sent with its event, kept until the pipeline settles it.
    void sent(const FileRowChange& change);

    // Every recorded path: the committed rows and those on their way, less
    // those whose removal is on its way.
    std::set<std::string> paths(sql::Db& db);

    // The same for the paths that begin with `prefix`.
    std::vector<std::string> paths_below(sql::Db& db, const std::string& prefix);

    // Forgets the rows the pipeline has settled.
    void forget_settled();

    std::size_t in_flight_count() {
        forget_settled();
        return entries_.size();
    }

  private:
    struct Entry {
        std::optional<FimFileRecord> row;  // none: a removal
        std::shared_ptr<const RowSettlement> settlement;
    };

    // The path's entry while its row is on its way (a settled one is
    // forgotten here).
    const Entry* current(const std::string& path);

    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tw
