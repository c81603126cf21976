/*
 * Splits each check of the store into pieces of work, each reading through whatever connection it
 * is handed, and keeps one outcome per check. The constructor plans the pieces through the first
 * connection and wraps each in `guarded`, so a throw becomes damage or an error in that check's
 * outcome and the other pieces still run. After every piece ran, `verdict` finishes the checks
 * that need all their rows and merges the outcomes. `find_store_problems` keeps that order on one
 * connection, inside one deferred transaction.
 */
#include "storage/verify/store_checks.hpp"

#include "storage/event_store.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "storage/verify/file_structure.hpp"
#include "storage/verify/store_schema.hpp"
#include "storage/verify/stored_types.hpp"
#include "util/display_text.hpp"

namespace tw {

// Pieces may run on several threads and share an outcome, so the lock covers the whole sorting. A
// StoreDamagedError becomes one line of damage, and so does an SQLite error that reports damage.
// Any other failure is kept only when the outcome holds no error yet, so the first one wins.
void StoreChecks::record_failure(Outcome& outcome, std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    try {
        // The failure is rethrown only to learn its type. Any other exception falls through to the
        // SQLite test below.
        std::rethrow_exception(failure);
    } catch (const StoreDamagedError& e) {
        outcome.damage.add(escape_for_display(e.what()));
        return;
    } catch (...) {
    }
    const auto sqlite = sql::find_sqlite_error(failure);
    if (sqlite && sqlite->is_damage())
        outcome.damage.add(damage_text(sqlite->what()));
    else if (!outcome.error)
        outcome.error = std::move(failure);
}

StoreChecks::Piece StoreChecks::guarded(Outcome& outcome, Piece piece) {
    // The wrapper holds `outcome` by reference, and that outcome is a member of this object, so
    // the piece may run only while this object lives.
    return [this, &outcome, piece = std::move(piece)](sql::Db& conn) {
        try {
            piece(conn);
        } catch (...) {
            record_failure(outcome, std::current_exception());
        }
    };
}

StoreChecks::StoreChecks(sql::Db& first, const StoreCheckOptions& options) : options_(options) {
    // The longest pieces first (the file's structure and the full-text
    // index's records, each one scan that cannot be cut), so that they end
    // about when the others do.
    pieces_.push_back(guarded(file_, [this](sql::Db& conn) {
        if (auto found = find_store_damage(conn)) file_.damage.add(*found);
    }));
    // When the full-text check cannot be planned, its failure is recorded and the event rows below
    // are handed a null pointer instead of it.
    try {
        full_text_check_.emplace(first, 0);
        for (Piece& p : full_text_check_->pieces()) pieces_.push_back(guarded(full_text_, std::move(p)));
    } catch (...) {
        record_failure(full_text_, std::current_exception());
    }
    try {
        indexes_check_.emplace(first, options_.parts, "events");
    } catch (...) {
        record_failure(indexes_, std::current_exception());
    }
    // The events, read once for the chain, the full-text index's texts and
    // the events' indexes.
    try {
        // A check whose planning threw is handed over as null.
        event_rows_.emplace(first, options_.parts, options_.chain, full_text_check_ ? &*full_text_check_ : nullptr,
                            indexes_check_ ? &*indexes_check_ : nullptr);
        for (Piece& p : event_rows_->pieces()) pieces_.push_back(guarded(chain_, std::move(p)));
    } catch (...) {
        record_failure(chain_, std::current_exception());
    }
    if (indexes_check_)
        for (Piece& p : indexes_check_->pieces()) pieces_.push_back(guarded(indexes_, std::move(p)));
    pieces_.push_back(guarded(contents_, [this](sql::Db& conn) {
        contents_.damage.add(check_stored_contents(conn, options_.contents));
    }));
    pieces_.push_back(guarded(schema_, [this](sql::Db& conn) {
        for (std::string& problem : find_schema_damage(conn)) schema_.damage.add(std::move(problem));
    }));
    pieces_.push_back(guarded(settings_, [this](sql::Db& conn) {
        settings_.damage.add(find_full_text_settings_damage(conn, options_.full_text_settings));
    }));
    const auto& rules = stored_type_rules();
    type_findings_.resize(rules.size());
    for (std::size_t t = 0; t < rules.size(); ++t) {
        // The events' types are read with the chain, those of the
        // full-text index's records as the index is read (a record nothing
        // reads answers nothing).
        if (options_.chain && rules[t].table == "events") continue;
        if (rules[t].table == "events_fts_data") continue;
        // Each piece writes only its own slot, and the vector was sized beforehand, so pieces on
        // several threads share no findings and need no lock.
        pieces_.push_back(guarded(types_, [this, t](sql::Db& conn) {
            type_findings_[t] = find_type_damage(conn, stored_type_rules()[t]);
        }));
    }
}

StoreChecks::Verdict StoreChecks::verdict() {
    // The findings are merged in rule order, whatever order the pieces ran in.
    for (const Findings& f : type_findings_) types_.damage.add(f);
    // The full-text check is finished only when its pieces met neither damage nor an error.
    if (full_text_check_ && !full_text_.error && full_text_.damage.empty()) {
        try {
            if (auto found = full_text_check_->finish()) full_text_.damage.add(*found);
        } catch (...) {
            record_failure(full_text_, std::current_exception());
        }
    }
    if (indexes_check_ && !indexes_.error) {
        try {
            indexes_.damage.add(indexes_check_->finish());
        } catch (...) {
            record_failure(indexes_, std::current_exception());
        }
    }

    Verdict v;
    // The structure check reports its first problem: the file's own, else
    // the indexes' (index pages that cannot be read fail all of them).
    v.damage = file_.damage;
    v.damage.add(schema_.damage);
    v.damage.add(settings_.damage);
    v.damage.add(types_.damage);
    if (file_.damage.empty()) {
        v.damage.add(full_text_.damage);
        v.damage.add(indexes_.damage);
    }
    v.damage.add(contents_.damage);
    // The first error in this list becomes the verdict's error. The chain's error is kept apart.
    for (const Outcome* o : {&file_, &schema_, &settings_, &types_, &full_text_, &indexes_, &contents_})
        if (!v.error && o->error) v.error = o->error;
    v.chain_error = chain_.error;
    v.chain_damage = chain_.damage;
    // The chain is reported only when reading its rows met neither damage nor an error.
    if (options_.chain && event_rows_ && chain_.damage.empty() && !chain_.error) v.chain = event_rows_->chain_report();
    return v;
}

Findings find_store_problems(sql::Db& conn, const StoreCheckOptions& options) {
    // Every piece and `verdict` run inside this transaction, so all of them read one snapshot.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    StoreChecks checks(conn, options);
    for (const auto& piece : checks.pieces()) piece(conn);
    StoreChecks::Verdict v = checks.verdict();
    snapshot.commit();
    Findings found;
    if (v.chain) found.add(v.chain->problems);
    found.add(v.chain_damage);
    found.add(v.damage);
    // An error is rethrown only when nothing was found, the chain's before the others'.
    if (found.empty()) {
        if (v.chain_error) std::rethrow_exception(v.chain_error);
        if (v.error) std::rethrow_exception(v.error);
    }
    return found;
}

}  // namespace tw
