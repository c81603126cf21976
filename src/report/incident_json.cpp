/*
 * Builds the incident JSON text by hand with a small writer that remembers, for each open object
 * or array, whether anything has been written in it yet. render_incident_json opens one top-level
 * object and nests member, member_object and member_array calls. Their lambdas write the children
 * in place, so the order of the calls is the order of the keys in the output. write_root_cause and
 * write_related fill an object that the caller has already opened. Enum values go out as their
 * JSON names, and floats go out through json_float32.
 */
#include "report/incident_json.hpp"

#include <cmath>
#include <vector>

#include "core/event.hpp"
#include "util/float_text.hpp"

namespace tw {

namespace {

// A pretty-printing writer: each member or array item on its own line,
// two blanks per open container, "[]" for an empty array.
class PrettyWriter {
public:
    // Moves the text out and leaves the buffer in a moved-from state, so call it once, after the
    // top-level object has closed.
    std::string take() { return std::move(out_); }

    // Starts a member on its own line. Like every item writer, it needs an open container, because
    // next_line reads the top of empty_.
    void key(std::string_view name) {
        next_line();
        append_json_string(out_, name);
        out_ += ": ";
    }

    void value(std::string_view s) { append_json_string(out_, s); }
    void value(std::int64_t v) { out_ += std::to_string(v); }
    void value(float v) { out_ += json_float32(v); }
    // A timestamp is written as a JSON string holding the text from rfc3339_utc.
    void value(UtcTime t) { value(std::string_view(rfc3339_utc(t))); }
    void value(RootCauseCategory c) { serialize_root_cause_category(out_, c); }

    template <class T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }
    // Absent: the key with null.
    template <class T>
    void member_or_null(std::string_view name, const std::optional<T>& v) {
        key(name);
        if (v) {
            value(*v);
        } else {
            out_ += "null";
        }
    }
    // Absent: neither key nor value.
    template <class T>
    void member_if_present(std::string_view name, const std::optional<T>& v) {
        if (v) member(name, *v);
    }

    // An object whose members `body` writes.
    template <class Body>
    void object(Body body) {
        open('{');
        body();
        close('}');
    }
    template <class Body>
    void member_object(std::string_view name, Body body) {
        key(name);
        object(body);
    }
    // An array with one item per element, each written by `each`.
    template <class T, class Each>
    void member_array(std::string_view name, const std::vector<T>& items, Each each) {
        // The key's line ends with the opening bracket. Each item then starts on its own line one
        // level deeper, so in an array of objects each '{' follows directly after its indent.
        key(name);
        open('[');
        for (const auto& x : items) {
            next_line();
            each(x);
        }
        close(']');
    }
    void member_strings(std::string_view name, const std::vector<std::string>& items) {
        member_array(name, items, [&](const std::string& s) { value(s); });
    }

private:
    void open(char bracket) {
        out_ += bracket;
        empty_.push_back(true);
    }
    // Only a container that received items gets a line break and a closing bracket indented at the
    // outer depth, measured after the pop. An empty one closes on the same line and gives "[]" or
    // "{}". For example, a top-level object with the single member a set to 1 becomes "{", then a
    // line with two blanks and "a": 1, then "}" on its own line.
    void close(char bracket) {
        bool was_empty = empty_.back();
        empty_.pop_back();
        if (!was_empty) {
            out_ += '\n';
            indent();
        }
        out_ += bracket;
    }
    // The first item in a container needs no comma, and each later one gets a comma before its
    // line break. Depth is the number of open containers, so a member directly inside the
    // top-level object is indented by two blanks.
    void next_line() {
        out_ += empty_.back() ? "\n" : ",\n";
        empty_.back() = false;
        indent();
    }
    void indent() { out_.append(2 * empty_.size(), ' '); }

    std::string out_;
    std::vector<bool> empty_;  // one entry per open container: nothing written yet
};

// Writes into an object that the caller has opened. reason_if_unknown is written as null when
// absent, so the key is always present, and the candidates keep the vector's order.
void write_root_cause(PrettyWriter& w, const RootCause& rc) {
    w.member("probable_cause", rc.probable_cause);
    w.member("category", rc.category);
    w.member("confidence_percent", rc.confidence_percent);
    w.member("evidence_quality", evidence_quality_name(rc.evidence_quality));
    w.member_or_null("reason_if_unknown", rc.reason_if_unknown);
    w.member_array("candidates_considered", rc.candidates_considered,
                   [&](const RootCauseCandidate& c) {
                       w.object([&] {
                           w.member("label", c.label);
                           w.member("category", c.category);
                           w.member("score", c.score);
                           w.member_strings("reasons", c.reasons);
                       });
                   });
}

// The optional fields here are left out entirely when absent rather than written as null, unlike
// end_time and duration_seconds in the report.
void write_related(PrettyWriter& w, const RelatedActivity& a) {
    w.member("ts", a.ts);
    w.member_if_present("event_id", a.event_id);
    w.member("action", a.action);
    w.member_if_present("user", a.user);
    w.member_if_present("session_id", a.session_id);
    w.member("summary", a.summary);
    w.member("offset_seconds", a.offset_seconds);
}

}  // namespace

void serialize_root_cause_category(std::string& out, RootCauseCategory category) {
    append_json_string(out, root_cause_category_name(category));
}

// JSON has no literal for NaN or infinity, so such values become null to keep the document
// parseable.
std::string json_float32(float value) {
    if (!std::isfinite(value)) return "null";
    return finite_float_text(value);
}

// The document is a single top-level object, and every other writer call happens inside its
// lambda, so empty_ is never empty when a key is written.
std::string render_incident_json(const IncidentReport& r) {
    PrettyWriter w;
    w.object([&] {
        w.member("incident_id", r.incident_id);
        w.member("server_name", r.server_name);
        w.member("operating_system", r.operating_system);
        w.member("environment", r.environment);
        w.member("incident_type", incident_type_name(r.incident_type));
        w.member("severity", incident_status_name(r.severity));
        w.member("start_time", r.start_time);
        // end_time and duration_seconds stay in the document as null while the incident has none.
        w.member_or_null("end_time", r.end_time);
        w.member_or_null("duration_seconds", r.duration_seconds);
        w.member_object("root_cause", [&] { write_root_cause(w, r.root_cause); });
        w.member_array("evidence", r.evidence, [&](const EvidenceItem& e) {
            w.object([&] { w.member("description", e.description); });
        });
        w.member_array("timeline", r.timeline, [&](const TimelineEntry& t) {
            w.object([&] {
                w.member("timestamp", t.timestamp);
                w.member("description", t.description);
            });
        });
        w.member_object("impact", [&] {
            w.member_strings("affected_resources", r.impact.affected_resources);
            w.member_strings("affected_applications", r.impact.affected_applications);
            w.member("potential_downtime", r.impact.potential_downtime);
            w.member("performance_impact", r.impact.performance_impact);
        });
        w.member_object("recommendations", [&] {
            w.member_strings("recommended_investigation",
                             r.recommendations.recommended_investigation);
            w.member_strings("recommended_corrective_action",
                             r.recommendations.recommended_corrective_action);
        });
        w.member_array("related_activity", r.related_activity, [&](const RelatedActivity& a) {
            w.object([&] { write_related(w, a); });
        });
        w.member("generated_at", r.generated_at);
    });
    return w.take();
}

}  // namespace tw
