#!/usr/bin/python3
"""A stand-in for the event-log tool: replays recorded channel contents.

Environment:
  FAKE_WEVTUTIL_DIR  directory of the channels, one set of files per channel
                     named after it with '/' written as '%2F':
                       <ch>.xml       the records, oldest first; "@NOW@" becomes
                                      the current UTC time
                       <ch>.generate  line 1: a record count N; the rest: one
                                      record with "{record_id}", repeated for
                                      record numbers 1..N
                       <ch>.raw       printed as it is for every query
                       <ch>.exit      exit code (with <ch>.stderr written first)
                     a channel without any of them exits with the low byte of
                     15007 (channel not found)
  FAKE_TOOL_LOG      file that gets each run's arguments, one per line, and
                     an empty line after them
  FAKE_WEVTUTIL_BOM  "1": output starts with a byte-order mark

"qe CH /q:QUERY /f:xml /c:N /e:Events /uni:true" prints the records matching
the query's EventRecordID bound, EventID list and provider, oldest first, at
most N; "qe CH /c:1 /rd:true /f:xml /e:Events /uni:true" the newest record.
Output is UTF-16LE. Any other argument list is a usage error (exit 87).
"""
import datetime
import os
import re
import sys


def fail(code, text=""):
    sys.stderr.write(text)
    sys.exit(code)


def emit(records):
    text = "<Events>\r\n" + "".join(r + "\r\n" for r in records) + "</Events>\r\n"
    data = text.encode("utf-16-le", "surrogatepass")
    if os.environ.get("FAKE_WEVTUTIL_BOM") == "1":
        data = b"\xff\xfe" + data
    sys.stdout.buffer.write(data)


def record_number(record):
    m = re.search(r"<EventRecordID>\s*(\d+)\s*</EventRecordID>", record)
    return int(m.group(1)) if m else 0


def matches(record, ids, provider):
    if ids:
        m = re.search(r"<EventID[^>]*>\s*(\d+)\s*</EventID>", record)
        if not m or int(m.group(1)) not in ids:
            return False
    if provider is not None:
        m = re.search(r"<Provider\s+Name='([^']*)'", record)
        if not m or m.group(1) != provider:
            return False
    return True


def main():
    args = sys.argv[1:]
    log = os.environ.get("FAKE_TOOL_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write("".join(a + "\n" for a in args) + "\n")

    newest = args[2:] == ["/c:1", "/rd:true", "/f:xml", "/e:Events", "/uni:true"]
    query = (len(args) == 7 and args[2].startswith("/q:")
             and args[3:] == ["/f:xml", args[4], "/e:Events", "/uni:true"]
             and re.fullmatch(r"/c:\d+", args[4]))
    if len(args) < 2 or args[0] != "qe" or not (newest or query):
        fail(87, "The parameter is incorrect.\n")

    base = os.path.join(os.environ["FAKE_WEVTUTIL_DIR"], args[1].replace("/", "%2F"))
    if os.path.exists(base + ".exit"):
        if os.path.exists(base + ".stderr"):
            with open(base + ".stderr", "rb") as f:
                sys.stderr.buffer.write(f.read())
        with open(base + ".exit") as f:
            sys.exit(int(f.read().strip()))
    if os.path.exists(base + ".raw"):
        with open(base + ".raw", encoding="utf-8", errors="surrogateescape") as f:
            sys.stdout.buffer.write(f.read().encode("utf-16-le", "surrogatepass"))
        return

    if os.path.exists(base + ".generate"):
        with open(base + ".generate", encoding="utf-8") as f:
            count = int(f.readline())
            template = f.read().strip()
        records = None
    elif os.path.exists(base + ".xml"):
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f0Z")
        with open(base + ".xml", encoding="utf-8") as f:
            text = f.read().replace("@NOW@", now)
        records = re.findall(r"<Event[ >].*?</Event>", text, re.S)
        count = len(records)
    else:
        fail(15007 & 0xFF, "The specified channel could not be found.\n")

    def record(i):  # 1-based position
        return template.replace("{record_id}", str(i)) if records is None else records[i - 1]

    if newest:
        emit([record(count)] if count else [])
        return

    q = args[2][3:]
    m = re.search(r"EventRecordID > (\d+)", q)
    after = int(m.group(1)) if m else 0
    ids = {int(x) for x in re.findall(r"EventID=(\d+)", q)}
    m = re.search(r"Provider\[@Name='([^']*)'\]", q)
    provider = m.group(1) if m else None
    limit = int(args[4][3:])

    out = []
    if records is None:
        for i in range(after + 1, count + 1):
            if len(out) == limit:
                break
            out.append(record(i))
    else:
        for r in records:
            if len(out) == limit:
                break
            if record_number(r) > after and matches(r, ids, provider):
                out.append(r)
    emit(out)


main()
