#!/usr/bin/python3
"""A stand-in for the Windows tools sc.exe, reg.exe and net.exe.

Installed under each tool's name (the name it is called by picks the tool),
it keeps the state of one imaginary Windows host in
$TARNWICK_FAKE_WINDOWS/state.json: whether the prompt is elevated, the
installed services, the Run-key values and injected faults. Every call is
appended to calls.jsonl in the same directory as a JSON list (tool name,
then the arguments). The texts it prints are those the real tools print,
line ends included; "language": "de" switches to a German Windows.

A fault replaces one tool verb's answer: "faults": {"sc.exe config":
{"exit": 5, "stdout": "...", "stderr": "..."}} or {"hang": true}.
"""
import json
import os
import sys
import time

STATE_DIR = os.environ["TARNWICK_FAKE_WINDOWS"]
STATE_FILE = os.path.join(STATE_DIR, "state.json")

TEXTS = {
    "en": {
        "no_sessions": "There are no entries in the list.\r\n\r\n",
        "net_denied": "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n\r\n",
        "reg_ok": "The operation completed successfully.\r\n",
        "reg_missing": "ERROR: The system was unable to find the specified registry key or value.\r\n",
        "reg_denied": "ERROR: Access is denied.\r\n",
        "failed": "FAILED",
        "success": "SUCCESS",
        "denied": "Access is denied.",
        "missing": "The specified service does not exist as an installed service.",
        "exists": "The specified service already exists.",
        "running": "An instance of the service is already running.",
        "not_started": "The service has not been started.",
        "labels": ["TYPE", "STATE", "WIN32_EXIT_CODE", "SERVICE_EXIT_CODE", "CHECKPOINT", "WAIT_HINT", "PID",
                   "FLAGS"],
    },
    "de": {
        "no_sessions": "Es sind keine Einträge in der Liste.\r\n\r\n",
        "net_denied": "Systemfehler 5 aufgetreten.\r\n\r\nZugriff verweigert\r\n\r\n",
        "reg_ok": "Der Vorgang wurde erfolgreich beendet.\r\n",
        "reg_missing": "FEHLER: Der angegebene Registrierungsschlüssel bzw. Wert wurde nicht gefunden.\r\n",
        "reg_denied": "FEHLER: Zugriff verweigert\r\n",
        "failed": "FEHLER",
        "success": "ERFOLG",
        "denied": "Zugriff verweigert",
        "missing": "Der angegebene Dienst ist kein installierter Dienst.",
        "exists": "Der angegebene Dienst ist bereits vorhanden.",
        "running": "Eine Instanz des Dienstes wird bereits ausgeführt.",
        "not_started": "Der Dienst wurde nicht gestartet.",
        "labels": ["TYP", "STATUS", "WIN32_BEENDIGUNGSCODE", "DIENST_BEENDIGUNGSCODE", "PRÜFPUNKT",
                   "WARTEHINWEIS", "PID", "FLAGS"],
    },
}

STATE_WORDS = {1: "STOPPED", 2: "START_PENDING", 3: "STOP_PENDING", 4: "RUNNING", 5: "CONTINUE_PENDING",
               6: "PAUSE_PENDING", 7: "PAUSED"}
START_TYPES = {"boot": 0, "system": 1, "auto": 2, "demand": 3, "disabled": 4}
HIVES = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
SERVICE_KEY = "hklm\\system\\currentcontrolset\\services\\"


def finish(stdout="", stderr="", code=0):
    sys.stdout.buffer.write(stdout.encode("utf-8"))
    sys.stderr.buffer.write(stderr.encode("utf-8"))
    sys.stdout.flush()
    sys.stderr.flush()
    save()
    sys.exit(code)


def save():
    with open(STATE_FILE, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=1, sort_keys=True)


def full_key(key):
    hive, _, rest = key.partition("\\")
    return HIVES.get(hive.upper(), hive) + ("\\" + rest if rest else "")


def options(args):
    """reg.exe's "/v NAME" style options as a dict (flags map to True)."""
    found, i = {}, 0
    while i < len(args):
        if args[i].startswith("/"):
            name = args[i].lower()
            if name in ("/v", "/t", "/d") and i + 1 < len(args):
                found[name] = args[i + 1]
                i += 2
                continue
            found[name] = True
        i += 1
    return found


def reg(args):
    if len(args) < 2:
        finish(stderr="ERROR: Invalid syntax.\r\n", code=1)
    verb, key, opts = args[0].lower(), args[1], options(args[2:])
    name = opts.get("/v")
    lower_key = key.lower()
    if verb == "query":
        if lower_key.startswith(SERVICE_KEY) and name == "Start":
            service = find_service(key[len(SERVICE_KEY):])
            if service is not None:
                finish(f"\r\n{full_key(key)}\r\n    Start    REG_DWORD    0x{service['start']:x}\r\n\r\n")
            finish(stderr=text["reg_missing"], code=1)
        value = state["registry"].get(lower_key, {}).get(name)
        if value is None:
            finish(stderr=text["reg_missing"], code=1)
        finish(f"\r\n{full_key(key)}\r\n    {name}    REG_SZ    {value}\r\n\r\n")
    if lower_key.startswith("hklm") and not state["elevated"]:
        finish(stderr=text["reg_denied"], code=1)
    if verb == "delete":
        values = state["registry"].get(lower_key, {})
        if name not in values:
            finish(stderr=text["reg_missing"], code=1)
        del values[name]
        finish(text["reg_ok"])
    if verb == "add":
        if opts.get("/t") != "REG_SZ" or "/d" not in opts or "/f" not in opts:
            finish(stderr="ERROR: Invalid syntax.\r\n", code=1)
        state["registry"].setdefault(lower_key, {})[name] = opts["/d"]
        finish(text["reg_ok"])
    finish(stderr="ERROR: Invalid syntax.\r\n", code=1)


def find_service(name):
    for key, service in state["services"].items():
        if key.lower() == name.lower():
            return service
    return None


def sc_failure(call, code, message):
    finish(f"[SC] {call} {text['failed']} {code}:\r\n\r\n{message}\r\n\r\n", code=code)


def status_block(name, service):
    labels = text["labels"]
    number = service["state"]
    rows = [(labels[0], "10  WIN32_OWN_PROCESS  "),
            (labels[1], f"{number}  {STATE_WORDS.get(number, 'UNDEFINED')} "),
            (labels[2], "0  (0x0)"), (labels[3], "0  (0x0)"), (labels[4], "0x0"), (labels[5], "0x0"),
            (labels[6], "4242" if number != 1 else "0"), (labels[7], "")]
    lines = [f"\r\nSERVICE_NAME: {name} "]
    for i, (label, value) in enumerate(rows):
        lines.append(f"        {label:<19}: {value}")
        if i == 1 and number == 4:
            lines.append("                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)")
    return "\r\n".join(lines) + "\r\n"


def pairs(args):
    """sc.exe's "name= value" options as a dict keyed by the lower-cased name."""
    found = {}
    for i in range(0, len(args) - 1, 2):
        found[args[i].lower()] = args[i + 1]
    return found


def sc(args):
    if len(args) < 2:
        finish("DESCRIPTION:\r\n        SC is a command line program ...\r\n", code=1639)
    verb, name = args[0].lower(), args[1]
    service = find_service(name)
    if verb == "queryex":
        if service is None:
            sc_failure("EnumQueryServicesStatus:OpenService", 1060, text["missing"])
        if service["state"] == 3:
            if service.get("pending_queries", 0) > 0:
                service["pending_queries"] -= 1
            else:
                service["state"] = 1
        finish(status_block(name, service))
    if not state["elevated"]:
        sc_failure("OpenSCManager" if verb == "create" else "OpenService", 5, text["denied"])
    if verb == "create":
        if service is not None:
            sc_failure("CreateService", 1073, text["exists"])
        options = pairs(args[2:])
        state["services"][name] = {
            "start": START_TYPES[options.get("start=", "demand")], "state": 1,
            "bin_path": options.get("binpath="), "display_name": options.get("displayname="),
            "type": options.get("type="), "error": options.get("error="), "obj": options.get("obj="),
        }
        finish(f"[SC] CreateService {text['success']}\r\n")
    if service is None:
        sc_failure("OpenService", 1060, text["missing"])
    if verb == "description":
        service["description"] = args[2]
        finish(f"[SC] ChangeServiceConfig2 {text['success']}\r\n")
    if verb == "failure":
        service["failure"] = pairs(args[2:])
        finish(f"[SC] ChangeServiceConfig2 {text['success']}\r\n")
    if verb == "failureflag":
        service["failure_flag"] = args[2]
        finish(f"[SC] ChangeServiceConfig2 {text['success']}\r\n")
    if verb == "config":
        service["start"] = START_TYPES[pairs(args[2:])["start="]]
        finish(f"[SC] ChangeServiceConfig {text['success']}\r\n")
    if verb == "start":
        if service["state"] != 1:
            sc_failure("StartService", 1056, text["running"])
        service["state"] = 4
        finish(status_block(name, dict(service, state=2)))
    if verb == "stop":
        if service["state"] == 1:
            sc_failure("ControlService", 1062, text["not_started"])
        service["state"] = 3
        service["pending_queries"] = service.get("stop_after_queries", 0)
        finish(status_block(name, service))
    if verb == "delete":
        del state["services"][next(k for k in state["services"] if k.lower() == name.lower())]
        finish(f"[SC] DeleteService {text['success']}\r\n")
    finish(code=1639)


def net(args):
    if [a.lower() for a in args] != ["session"]:
        finish(stderr="The syntax of this command is:\r\n", code=1)
    if state["elevated"]:
        finish(text["no_sessions"])
    finish(stderr=text["net_denied"], code=2)


tool = os.path.basename(sys.argv[0]).lower()
args = sys.argv[1:]
with open(STATE_FILE, encoding="utf-8") as f:
    state = json.load(f)
state.setdefault("services", {})
state.setdefault("registry", {})
state.setdefault("elevated", False)
text = TEXTS[state.get("language", "en")]
with open(os.path.join(STATE_DIR, "calls.jsonl"), "a", encoding="utf-8") as f:
    f.write(json.dumps([tool] + args) + "\n")

fault = state.get("faults", {}).get(f"{tool} {args[0].lower() if args else ''}")
if fault is not None:
    if fault.get("hang"):
        time.sleep(3600)
    finish(fault.get("stdout", ""), fault.get("stderr", ""), fault.get("exit", 1))

{"sc.exe": sc, "reg.exe": reg, "net.exe": net}[tool](args)
