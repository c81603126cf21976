#!/usr/bin/env python3
"""Processor time of an idle agent: the default configuration plus
`security.fim.paths` set to a small folder (and thresholds no load reaches,
so the machine's own load never starts an investigation), measured over a
window after a warm-up, as a share of one core.

Linux (default): the agent's own time, per thread (the main thread runs the
monitoring loop, "audit-procpoll" the process poll, "pipeline" the pipeline)
and the time of the children it reaped. With --isolate the agent runs in a
PID namespace of its own holding --processes processes in all (idle
sleepers), so the process table has a known size and nothing else on the
machine starts or ends in it.

Windows (--windows): the Windows build under Wine, in a Wine prefix of its
own (created on first use; its Wine server serves nothing else). This script
makes itself the subreaper of everything started below it, so the time of
the agent, every tool it starts (and their console hosts), Wine's own
processes and the Wine server is counted, also for processes that ended
within the window; each process that ends is counted by its name.

    bench/idle_cpu.py [--seconds 180] [--warmup 30] [--isolate] [--processes 150]
    bench/idle_cpu.py --windows [--seconds 180] [--warmup 60]
"""
import argparse
import collections
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")
PR_SET_CHILD_SUBREAPER = 36


def stat_fields(path):
    """The fields of a /proc stat file after the command name, and the name."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    open_paren, close_paren = text.index("("), text.rindex(")")
    return text[open_paren + 1:close_paren], text[close_paren + 2:].split()


def own_and_children_ticks(fields):
    # Fields from the state (3) on: utime 14, stime 15, cutime 16, cstime 17.
    utime, stime, cutime, cstime = (int(fields[i - 3]) for i in (14, 15, 16, 17))
    return utime + stime, cutime + cstime


def thread_ticks(pid):
    """Processor time of each live thread of `pid`, by thread name."""
    out = collections.Counter()
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name, fields = stat_fields(f"/proc/{pid}/task/{tid}/stat")
        except (OSError, ValueError):
            continue
        out[name] += own_and_children_ticks(fields)[0]
    return out


def write_config(folder, windows):
    watched = os.path.join(folder, "watched")
    os.makedirs(watched)
    for i in range(5):
        with open(os.path.join(watched, f"file{i}.conf"), "w") as f:
            f.write(f"setting = {i}\n")
    path_text = ("Z:" + watched.replace("/", "\\")) if windows else watched
    config = os.path.join(folder, "tarnwick.toml")
    with open(config, "w") as f:
        # A shared machine's own load must not open incidents, which sample
        # every second: the figure is that of the idle agent.
        f.write("[thresholds]\ncpu_warning = 1000.0\ncpu_critical = 1000.0\n"
                "memory_warning = 1000.0\nmemory_critical = 1000.0\ndisk_warning = 1000.0\ndisk_critical = 1000.0\n"
                f"[security.fim]\npaths = ['{path_text}']\n")
    return config


def report(title, ticks_by_part, seconds, extra=()):
    total = sum(ticks_by_part.values())
    print(f"{title}: {total / TICKS / seconds * 100:.3f} % of one core over {seconds:.0f} s")
    for part, ticks in sorted(ticks_by_part.items(), key=lambda kv: -kv[1]):
        if ticks:
            print(f"  {part:<24} {ticks / TICKS / seconds * 100:.3f} %")
    for line in extra:
        print(line)


def measure_linux(args):
    binary = args.binary or os.path.join(ROOT, "build", "tarnwick")
    fillers = []
    if args.isolate:
        # This process is pid 1 of the namespace; the agent and its ctrl-c
        # handling make two more.
        for _ in range(max(0, args.processes - 2)):
            fillers.append(subprocess.Popen(["sleep", "100000"]))
    with tempfile.TemporaryDirectory(prefix="tarnwick-idle-") as folder:
        config = write_config(folder, windows=False)
        agent = subprocess.Popen([binary, "--config", config, "run"], cwd=folder,
                                 stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "agent.log"), "w"))
        try:
            time.sleep(args.warmup)
            processes = len([p for p in os.listdir("/proc") if p.isdigit()])
            _, before = stat_fields(f"/proc/{agent.pid}/stat")
            threads_before = thread_ticks(agent.pid)
            time.sleep(args.seconds)
            _, after = stat_fields(f"/proc/{agent.pid}/stat")
            threads_after = thread_ticks(agent.pid)
        finally:
            agent.send_signal(signal.SIGINT)
            agent.wait(timeout=60)
            for p in fillers:
                p.kill()
                p.wait()
        own0, children0 = own_and_children_ticks(before)
        own1, children1 = own_and_children_ticks(after)
        parts = collections.Counter()
        for name, ticks in threads_after.items():
            parts[name] = ticks - threads_before.get(name, 0)
        # Threads that ended within the window are only in the process total.
        parts["(ended threads)"] = max(0, (own1 - own0) - sum(parts.values()))
        parts["(children)"] = children1 - children0
        report(f"Linux agent, {processes} processes in its table", parts, args.seconds)


class Reaper:
    """Reaps every process that ends below this one (its subreaper): the
    processor time of each (with what it reaped itself) by name, and counts
    of ended processes by name."""

    def __init__(self):
        self.lock = threading.Lock()
        self.ticks = collections.Counter()
        self.ended = collections.Counter()
        self.counting = False
        self.done = False
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while not self.done:
            try:
                info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT)
            except ChildProcessError:
                time.sleep(0.05)
                continue
            if info is None:
                continue
            try:
                with open(f"/proc/{info.si_pid}/comm") as f:
                    name = f.read().strip()
            except OSError:
                name = "?"
            _, _, usage = os.wait4(info.si_pid, 0)
            with self.lock:
                if self.counting:
                    self.ticks[name] += round((usage.ru_utime + usage.ru_stime) * TICKS)
                    self.ended[name] += 1


def descendants_ticks():
    """Processor time of the live processes below this one, by name."""
    me = os.getpid()
    parent, info = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name, fields = stat_fields(f"/proc/{entry}/stat")
        except (OSError, ValueError):
            continue
        parent[int(entry)] = int(fields[1])
        info[int(entry)] = (name, sum(own_and_children_ticks(fields)))
    out = collections.Counter()
    for pid, (name, ticks) in info.items():
        p, steps = parent.get(pid), 0
        while p not in (None, 0, 1, me) and steps < 64:
            p, steps = parent.get(p), steps + 1
        if p == me and pid != me:
            out[name] += ticks
    return out


def measure_windows(args):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("idle_cpu: cannot become a subreaper")
    binary = args.binary or os.path.join(ROOT, "build-win", "tarnwick.exe")
    prefix = args.prefix or os.path.join(ROOT, "build-win", "idle-prefix")
    env_text = subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix"), "--prefix", prefix],
                              check=True, capture_output=True, text=True).stdout
    env = dict(os.environ)
    for line in env_text.splitlines():
        name, _, value = line.removeprefix("export ").partition("=")
        env[name] = value.strip("'")
    env.pop("DISPLAY", None)
    wine = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else shutil.which("wine64")
    wineserver = "/usr/lib/wine/wineserver64" if os.path.exists("/usr/lib/wine/wineserver64") else "wineserver"
    subprocess.run([wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
    reaper = Reaper()
    with tempfile.TemporaryDirectory(prefix="tarnwick-idle-") as folder:
        config = write_config(folder, windows=True)
        agent = subprocess.Popen([wine, binary, "--config", "Z:" + config.replace("/", "\\"), "run"], cwd=folder,
                                 env=env, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(folder, "agent.log"), "w"))
        try:
            time.sleep(args.warmup)
            with reaper.lock:
                live_before = descendants_ticks()
                reaper.counting = True
            time.sleep(args.seconds)
            with reaper.lock:
                live_after = descendants_ticks()
                reaper.counting = False
                ended_ticks, ended = collections.Counter(reaper.ticks), collections.Counter(reaper.ended)
        finally:
            agent.send_signal(signal.SIGINT)
            try:
                agent.wait(timeout=60)
            except subprocess.TimeoutExpired:
                agent.kill()
            subprocess.run([wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
            reaper.done = True
    parts = collections.Counter()
    for name in set(live_before) | set(live_after) | set(ended_ticks):
        # A process alive at both ends counts its growth; one that ended
        # counts all it used (those that started before the window and ended
        # in it are few: Wine's start-up ones are done by then).
        parts[name] = max(0, live_after.get(name, 0) - live_before.get(name, 0)) + ended_ticks.get(name, 0)
    lines = ["  processes ended in the window, by name:"]
    lines += [f"    {name:<22} {count}" for name, count in ended.most_common()]
    report("Windows agent under Wine (agent, its children, Wine's processes and server)", parts, args.seconds,
           lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--windows", action="store_true", help="the Windows build under Wine")
    parser.add_argument("--seconds", type=float, default=180, help="length of the measured window")
    parser.add_argument("--warmup", type=float, default=None, help="seconds before the window (30; Windows 60)")
    parser.add_argument("--isolate", action="store_true", help="Linux: a PID namespace of its own")
    parser.add_argument("--processes", type=int, default=150, help="with --isolate: processes in the namespace")
    parser.add_argument("--binary", help="the agent (build/tarnwick or build-win/tarnwick.exe)")
    parser.add_argument("--prefix", help="Windows: the Wine prefix (build-win/idle-prefix)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.warmup is None:
        args.warmup = 60 if args.windows else 30
    if args.windows:
        measure_windows(args)
    elif args.isolate and not args.inside:
        command = ["unshare", "--pid", "--fork", "--mount-proc"]
        if os.geteuid() != 0:
            command[1:1] = ["--user", "--map-root-user"]
        sys.exit(subprocess.run(command + [sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:]).returncode)
    else:
        measure_linux(args)


if __name__ == "__main__":
    main()
