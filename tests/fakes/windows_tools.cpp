// A stand-in for the Windows tools sc.exe, reg.exe and net.exe, for the
// POSIX build's tests of the service and start-up commands (see
// tests/fake_windows_host.hpp).
//
// Installed under each tool's name (the name of the file it runs from
// picks the tool), it keeps the state of one imaginary Windows host in
// $TARNWICK_FAKE_WINDOWS/state.json: whether the prompt is elevated, the
// installed services, the Run-key values and injected faults. Every call is
// appended to calls.jsonl in the same directory as a JSON list (tool name,
// then the arguments). The texts it prints are those the real tools print,
// line ends included; "language": "de" switches to a German Windows.
//
// A fault replaces one tool verb's answer: "faults": {"sc.exe config":
// {"exit": 5, "stdout": "...", "stderr": "..."}} or {"hang": true}.
//
// A program rather than a script: the commands call these tools dozens of
// times a test, and an interpreter's start for each call made those tests
// slow on a busy machine.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/stand_in_tool.hpp"

namespace {

using nlohmann::json;

struct Texts {
    std::string no_sessions, net_denied, reg_ok, reg_missing, reg_denied, failed, success, denied, missing, exists,
        running, not_started;
    std::vector<std::string> labels;
};

// Chosen by the state's "language" member; run looks it up with at(), so a language missing here
// throws and the tool exits 1 through main. The eight labels follow the order of status_block's
// values, and status_block indexes labels by those values, so each entry needs at least eight.
const std::map<std::string, Texts> kTexts = {
    {"en",
     {"There are no entries in the list.\r\n\r\n",
      "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n\r\n",
      "The operation completed successfully.\r\n",
      "ERROR: The system was unable to find the specified registry key or value.\r\n",
      "ERROR: Access is denied.\r\n",
      "FAILED",
      "SUCCESS",
      "Access is denied.",
      "The specified service does not exist as an installed service.",
      "The specified service already exists.",
      "An instance of the service is already running.",
      "The service has not been started.",
      {"TYPE", "STATE", "WIN32_EXIT_CODE", "SERVICE_EXIT_CODE", "CHECKPOINT", "WAIT_HINT", "PID", "FLAGS"}}},
    {"de",
     {"Es sind keine Eintr\u00e4ge in der Liste.\r\n\r\n",
      "Systemfehler 5 aufgetreten.\r\n\r\nZugriff verweigert\r\n\r\n",
      "Der Vorgang wurde erfolgreich beendet.\r\n",
      "FEHLER: Der angegebene Registrierungsschl\u00fcssel bzw. Wert wurde nicht gefunden.\r\n",
      "FEHLER: Zugriff verweigert\r\n",
      "FEHLER",
      "ERFOLG",
      "Zugriff verweigert",
      "Der angegebene Dienst ist kein installierter Dienst.",
      "Der angegebene Dienst ist bereits vorhanden.",
      "Eine Instanz des Dienstes wird bereits ausgef\u00fchrt.",
      "Der Dienst wurde nicht gestartet.",
      {"TYP", "STATUS", "WIN32_BEENDIGUNGSCODE", "DIENST_BEENDIGUNGSCODE", "PR\u00dcFPUNKT", "WARTEHINWEIS", "PID",
       "FLAGS"}}},
};

// Service state numbers as sc.exe names them; status_block prints UNDEFINED for a number not
// listed here.
const std::map<long, std::string> kStateWords = {{1, "STOPPED"},          {2, "START_PENDING"}, {3, "STOP_PENDING"},
                                                 {4, "RUNNING"},          {5, "CONTINUE_PENDING"},
                                                 {6, "PAUSE_PENDING"},    {7, "PAUSED"}};
// Maps sc.exe's "start=" words to the registry's Start numbers; reg query of a service's Start
// prints these in hex, so "auto" reads back as 0x2.
const std::map<std::string, int> kStartTypes = {{"boot", 0}, {"system", 1}, {"auto", 2}, {"demand", 3}, {"disabled", 4}};
// Lower-case, because reg compares it against the lower-cased key; the service name is then cut
// from the key as given, by this prefix's length.
const std::string kServiceKey = "hklm\\system\\currentcontrolset\\services\\";

// Only ASCII letters change, so bytes of other characters compare as they are.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Throws rather than yielding empty text, so a missing state.json ends the run with exit 1 and
    // the state is never written.
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The host's state and where it is kept.
struct Host {
    std::string dir;
    // Read in full at the start of run, changed in place by the verbs and written back by finish.
    json state;
    const Texts* text = nullptr;

    std::string file(const char* name) const { return dir + "/" + name; }
    void save() const {
        std::ofstream out(file("state.json"), std::ios::binary | std::ios::trunc);
        // An indent of one keeps the file readable; invalid UTF-8 in arguments is replaced instead
        // of making dump throw.
        out << state.dump(1, ' ', false, json::error_handler_t::replace);
    }
};

// Global so that finish, which every answer goes through, can reach the state to save it.
Host host;

// Writes the answer, keeps the state and ends with `code`.
[[noreturn]] void finish(const std::string& out = "", const std::string& err = "", int code = 0) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    // Saving here, after every answer including failures and queries, is what keeps queryex's
    // countdown of pending_queries from one call to the next.
    host.save();
    std::exit(code);
}

[[noreturn]] void fail_with(const std::string& err, int code) { finish("", err, code); }

// Text padded with blanks to `width` characters.
std::string padded(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

// A registry key with its hive written out.
std::string full_key(const std::string& key) {
    // "hklm\\software\\x" becomes "HKEY_LOCAL_MACHINE\\software\\x"; hives other than HKCU and
    // HKLM stay as written.
    const std::size_t slash = key.find('\\');
    const std::string hive = key.substr(0, slash);
    const std::string rest = slash == std::string::npos ? "" : key.substr(slash + 1);
    std::string full = hive;
    if (upper(hive) == "HKCU") full = "HKEY_CURRENT_USER";
    if (upper(hive) == "HKLM") full = "HKEY_LOCAL_MACHINE";
    return rest.empty() ? full : full + "\\" + rest;
}

// reg.exe's "/v NAME" style options (flags map to true).
std::map<std::string, json> options(const std::vector<std::string>& args, std::size_t from) {
    std::map<std::string, json> found;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i].empty() || args[i][0] != '/') continue;
        const std::string name = lower(args[i]);
        // Only /v, /t and /d take a value, and only when one follows; a trailing "/v" becomes the
        // flag true, which value_name treats as no name.
        if ((name == "/v" || name == "/t" || name == "/d") && i + 1 < args.size()) {
            found[name] = args[++i];
            continue;
        }
        found[name] = true;
    }
    return found;
}

json option(const std::map<std::string, json>& opts, const std::string& name) {
    const auto it = opts.find(name);
    // A null json when the option is absent, so comparisons against strings simply come out false.
    return it == opts.end() ? json() : it->second;
}

// A value name as the registry's keys hold it: a flag or a missing name
// stands for no value there.
std::optional<std::string> value_name(const json& name) {
    if (name.is_string()) return name.get<std::string>();
    return std::nullopt;
}

json* find_service(const std::string& name) {
    // Service names match without regard to ASCII case, as on Windows; the pointer refers into
    // host.state and is used before the services object changes.
    for (auto& [key, service] : host.state["services"].items())
        if (lower(key) == lower(name)) return &service;
    return nullptr;
}

void reg(const std::vector<std::string>& args) {
    if (args.size() < 2) fail_with("ERROR: Invalid syntax.\r\n", 1);
    const std::string verb = lower(args[0]);
    const std::string& key = args[1];
    const auto opts = options(args, 2);
    const json name = option(opts, "/v");
    const std::string lower_key = lower(key);
    json& registry = host.state["registry"];
    if (verb == "query") {
        // A service's Start value comes from the services state, not the registry member, so sc
        // create and config show up here; the "Start" comparison is case-sensitive.
        if (lower_key.starts_with(kServiceKey) && name == "Start") {
            if (const json* service = find_service(key.substr(kServiceKey.size()))) {
                std::ostringstream start;
                start << std::hex << (*service)["start"].get<long>();
                finish("\r\n" + full_key(key) + "\r\n    Start    REG_DWORD    0x" + start.str() + "\r\n\r\n");
            }
            fail_with(host.text->reg_missing, 1);
        }
        const auto value_key = value_name(name);
        // Keys are stored lower-cased, but value names are compared as given.
        if (!value_key || !registry.contains(lower_key) || !registry[lower_key].contains(*value_key))
            fail_with(host.text->reg_missing, 1);
        finish("\r\n" + full_key(key) + "\r\n    " + *value_key + "    REG_SZ    " +
               registry[lower_key][*value_key].get<std::string>() + "\r\n\r\n");
    }
    // Queries need no elevation, and writes under HKCU are allowed unelevated; only HKLM writes
    // are refused.
    if (lower_key.starts_with("hklm") && !host.state["elevated"].get<bool>()) fail_with(host.text->reg_denied, 1);
    if (verb == "delete") {
        const auto value_key = value_name(name);
        if (!value_key || !registry.contains(lower_key) || !registry[lower_key].contains(*value_key))
            fail_with(host.text->reg_missing, 1);
        registry[lower_key].erase(*value_key);
        finish(host.text->reg_ok);
    }
    if (verb == "add") {
        // Only the one form "add KEY /v NAME /t REG_SZ /d DATA /f" is accepted.
        if (option(opts, "/t") != "REG_SZ" || !opts.contains("/d") || !opts.contains("/f"))
            fail_with("ERROR: Invalid syntax.\r\n", 1);
        // A missing or flag-only /v is stored under that json's dump text rather than refused.
        registry[lower_key][name.is_string() ? name.get<std::string>() : name.dump()] = opts.at("/d");
        finish(host.text->reg_ok);
    }
    fail_with("ERROR: Invalid syntax.\r\n", 1);
}

// Prints, for example, "[SC] OpenService FAILED 1060:" with the message, on standard output, and
// exits with the same number, as sc.exe does.
[[noreturn]] void sc_failure(const std::string& call, int code, const std::string& message) {
    finish("[SC] " + call + " " + host.text->failed + " " + std::to_string(code) + ":\r\n\r\n" + message + "\r\n\r\n",
           "", code);
}

std::string status_block(const std::string& name, long number) {
    const std::vector<std::string>& labels = host.text->labels;
    const auto word = kStateWords.find(number);
    const std::vector<std::string> values = {
        "10  WIN32_OWN_PROCESS  ",
        std::to_string(number) + "  " + (word == kStateWords.end() ? "UNDEFINED" : word->second) + " ",
        "0  (0x0)",
        "0  (0x0)",
        "0x0",
        "0x0",
        number != 1 ? "4242" : "0",
        ""};
    std::string block = "\r\nSERVICE_NAME: " + name + " ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        block += "\r\n        " + padded(labels[i], 19) + ": " + values[i];
        // Only a running service gets the accepted-controls line, placed directly under STATE.
        if (i == 1 && number == 4) block += "\r\n                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)";
    }
    return block + "\r\n";
}

// sc.exe's "name= value" options, keyed by the lower-cased name.
std::map<std::string, std::string> pairs(const std::vector<std::string>& args, std::size_t from) {
    std::map<std::string, std::string> found;
    // Reads arguments two at a time from `from`; an odd last one is dropped. Keys keep their "=",
    // as in "start=".
    for (std::size_t i = from; i + 1 < args.size(); i += 2) found[lower(args[i])] = args[i + 1];
    return found;
}

json pair_or_null(const std::map<std::string, std::string>& found, const std::string& name) {
    const auto it = found.find(name);
    return it == found.end() ? json() : json(it->second);
}

int start_type(const std::string& word) {
    const auto it = kStartTypes.find(word);
    // Throws, so an unknown start word exits 1 without saving.
    if (it == kStartTypes.end()) throw std::runtime_error("unknown start type " + word);
    return it->second;
}

const std::string& argument(const std::vector<std::string>& args, std::size_t i) {
    if (i >= args.size()) throw std::runtime_error("argument missing");
    return args[i];
}

void sc(const std::vector<std::string>& args) {
    // Too few arguments print the usage text and exit 1639, as sc.exe does.
    if (args.size() < 2) finish("DESCRIPTION:\r\n        SC is a command line program ...\r\n", "", 1639);
    const std::string verb = lower(args[0]);
    const std::string& name = args[1];
    json* service = find_service(name);
    if (verb == "queryex") {
        if (service == nullptr) sc_failure("EnumQueryServicesStatus:OpenService", 1060, host.text->missing);
        // A stop-pending service counts queries down: with stop_after_queries 2, queryex reports
        // 3, 3, then 1, and stays stopped.
        if ((*service)["state"] == 3) {
            if (service->value("pending_queries", 0L) > 0)
                (*service)["pending_queries"] = (*service)["pending_queries"].get<long>() - 1;
            else
                (*service)["state"] = 1;
        }
        finish(status_block(name, (*service)["state"].get<long>()));
    }
    // Everything but queryex needs elevation; create fails at opening the manager, the others at
    // opening the service.
    if (!host.state["elevated"].get<bool>())
        sc_failure(verb == "create" ? "OpenSCManager" : "OpenService", 5, host.text->denied);
    if (verb == "create") {
        if (service != nullptr) sc_failure("CreateService", 1073, host.text->exists);
        const auto found = pairs(args, 2);
        const auto start = found.find("start=");
        // Stored under the name as typed, stopped, with start defaulting to demand; absent options
        // are kept as null so tests can tell them from empty ones.
        host.state["services"][name] = {
            {"start", start_type(start == found.end() ? "demand" : start->second)},
            {"state", 1},
            {"bin_path", pair_or_null(found, "binpath=")},
            {"display_name", pair_or_null(found, "displayname=")},
            {"type", pair_or_null(found, "type=")},
            {"error", pair_or_null(found, "error=")},
            {"obj", pair_or_null(found, "obj=")},
        };
        finish("[SC] CreateService " + host.text->success + "\r\n");
    }
    // Every verb below needs an existing service.
    if (service == nullptr) sc_failure("OpenService", 1060, host.text->missing);
    if (verb == "description") {
        (*service)["description"] = argument(args, 2);
        finish("[SC] ChangeServiceConfig2 " + host.text->success + "\r\n");
    }
    if (verb == "failure") {
        (*service)["failure"] = pairs(args, 2);
        finish("[SC] ChangeServiceConfig2 " + host.text->success + "\r\n");
    }
    if (verb == "failureflag") {
        (*service)["failure_flag"] = argument(args, 2);
        finish("[SC] ChangeServiceConfig2 " + host.text->success + "\r\n");
    }
    if (verb == "config") {
        const auto found = pairs(args, 2);
        const auto start = found.find("start=");
        if (start == found.end()) throw std::runtime_error("start= missing");
        (*service)["start"] = start_type(start->second);
        finish("[SC] ChangeServiceConfig " + host.text->success + "\r\n");
    }
    if (verb == "start") {
        // Starting only works from stopped; the state becomes running at once, though this answer
        // shows START_PENDING as sc.exe's first reply would.
        if ((*service)["state"] != 1) sc_failure("StartService", 1056, host.text->running);
        (*service)["state"] = 4;
        finish(status_block(name, 2));
    }
    if (verb == "stop") {
        // Any state but stopped can be stopped; with no stop_after_queries the next queryex
        // already reports stopped.
        if ((*service)["state"] == 1) sc_failure("ControlService", 1062, host.text->not_started);
        (*service)["state"] = 3;
        (*service)["pending_queries"] = service->value("stop_after_queries", 0L);
        finish(status_block(name, 3));
    }
    if (verb == "delete") {
        json& services = host.state["services"];
        // Erases the first case-insensitive match only, then stops iterating since the iterator is
        // no longer valid.
        for (auto it = services.begin(); it != services.end(); ++it) {
            if (lower(it.key()) == lower(name)) {
                services.erase(it);
                break;
            }
        }
        finish("[SC] DeleteService " + host.text->success + "\r\n");
    }
    // An unknown verb exits 1639 with no text.
    finish("", "", 1639);
}

void net(const std::vector<std::string>& args) {
    // Only "net session" is known; unelevated it fails with exit 2, which callers can use to tell
    // whether the prompt is elevated.
    if (args.size() != 1 || lower(args[0]) != "session") fail_with("The syntax of this command is:\r\n", 1);
    if (host.state["elevated"].get<bool>()) finish(host.text->no_sessions);
    fail_with(host.text->net_denied, 2);
}

void run(const std::vector<std::string>& args) {
    const std::string own = tw::stand_in::own_path();
    // The file name after the last '/' picks the tool, compared lower-cased.
    const std::string tool = lower(own.substr(own.find_last_of('/') + 1));
    const auto dir = tw::stand_in::environment_value("TARNWICK_FAKE_WINDOWS");
    if (!dir) throw std::runtime_error("TARNWICK_FAKE_WINDOWS is not set");
    host.dir = *dir;
    host.state = json::parse(read_file(host.file("state.json")));
    // Defaults let a test start from an empty JSON object.
    for (const char* member : {"services", "registry"})
        if (!host.state.contains(member)) host.state[member] = json::object();
    if (!host.state.contains("elevated")) host.state["elevated"] = false;
    host.text = &kTexts.at(host.state.value("language", std::string("en")));
    {
        // Logged before faults are applied, so faulted and hanging calls appear in calls.jsonl
        // too.
        json call = json::array({tool});
        for (const auto& a : args) call.push_back(a);
        std::ofstream calls(host.file("calls.jsonl"), std::ios::binary | std::ios::app);
        calls << call.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    }
    // The fault key is the tool and its lower-cased first argument, e.g. "sc.exe config"; with no
    // arguments it ends in a blank.
    const std::string verb = tool + " " + (args.empty() ? "" : lower(args[0]));
    if (host.state.contains("faults") && host.state["faults"].contains(verb)) {
        const json fault = host.state["faults"][verb];
        // A hang sleeps an hour, long past any test's timeout, and only then gives the fault's
        // answer; exit defaults to 1.
        if (fault.value("hang", false)) tw::stand_in::sleep_seconds(3600);
        finish(fault.value("stdout", std::string()), fault.value("stderr", std::string()), fault.value("exit", 1));
    }
    // Each dispatcher ends the process through finish or throws, so the throw below is reached
    // only for a file name that is none of the three tools.
    if (tool == "sc.exe") sc(args);
    if (tool == "reg.exe") reg(args);
    if (tool == "net.exe") net(args);
    throw std::runtime_error("no such tool: " + tool);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run(tw::stand_in::arguments(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "windows_tools: %s\n", e.what());
        return 1;
    }
    return 0;
}
