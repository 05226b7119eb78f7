"""Figures of the window, measured on the real app under Xvfb + openbox (see run.sh):

  start      process start to the first page call reaching the bridge (a preloaded probe notes the
             moment), median of N warm starts; the first, cold start is reported apart. The peer
             is a bare GTK window with a web view whose inline page calls at once (bare_webview.c):
             WebKit's own floor on this machine, measured in the same run
  memory     RSS and PSS summed over the app and its WebKit processes, idle on the index page
  bridge     round trip of get_settings from the page (p50, p99 over 1,000 sequential calls) and
             a 10 MB JSON result delivered and parsed in the page (median of 10)

Goals: start under 350 ms (a bare prototype: 360-490 ms), PSS under 250 MB, get_settings p50
under 0.5 ms and p99 under 2 ms, 10 MB under 150 ms.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402


def process_tree(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def alive(pid):
    """True while `pid` runs; reaps it when it is an exited child of ours (this script is the
    namespace's first process, so the app's WebKit processes end up as its children)."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def memory_of(root_pid):
    rss = pss = 0
    names = []
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
            with open(f"/proc/{pid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            continue
    return rss / 1024, pss / 1024, names


def start_once(desktop, app, probe, idle_seconds=0.0, args=()):
    mark = os.path.join(desktop.root, "first-call")
    if os.path.exists(mark):
        os.remove(mark)
    env = dict(desktop.env, LD_PRELOAD=probe, TAVRINHOLM_FIRST_CALL_FILE=mark)
    started = time.time_ns()
    proc = subprocess.Popen([app, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while not (os.path.exists(mark) and os.path.getsize(mark) > 0):
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError("no page call reached the bridge")
            time.sleep(0.002)
        with open(mark) as f:
            first_call = int(f.read())
        memory = None
        if idle_seconds:
            time.sleep(idle_seconds)
            memory = memory_of(proc.pid)
        return (first_call - started) / 1e6, memory
    finally:
        tree = process_tree(proc.pid)
        proc.terminate()
        proc.wait(10)
        # The next start would otherwise share the machine with this run's exiting WebKit processes.
        deadline = time.monotonic() + 10
        while any(alive(pid) for pid in tree) and time.monotonic() < deadline:
            time.sleep(0.02)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def bridge_figures(desktop, bench_app, calls, big_bytes, big_runs):
    harness.APP = bench_app
    app = desktop.start_app()
    s = app.session
    s.set_timeouts(script_ms=300000)
    # Measured on the page at rest: while the splash screen fades, every frame repaints the whole
    # window on the main thread.
    time.sleep(3.0)
    try:
        # A few calls first: the command module is loaded and the quick lane is running.
        round_trips = s.execute("""
            const invoke = window.__TAVRINHOLM_INVOKE__;
            for (let i = 0; i < 50; i++) await invoke('get_settings');
            await invoke('bench_intervals');
            for (let i = 0; i <= arguments[0]; i++) await invoke('get_settings');
            return (await invoke('bench_intervals')).map((ns) => ns / 1e6);
        """, calls)
        big = s.execute("""
            const invoke = window.__TAVRINHOLM_INVOKE__;
            await invoke('bench_payload', {bytes: arguments[0]});
            const times = [];
            let length = 0;
            for (let i = 0; i < arguments[1]; i++) {
              const t = performance.now();
              const value = await invoke('bench_payload', {bytes: arguments[0]});
              times.push(performance.now() - t);
              length = value.length;
            }
            return {times, length};
        """, big_bytes, big_runs)
    finally:
        app.close()
    return round_trips, big


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    app = os.path.join(build, "tavrinholm")
    bench_app = os.path.join(build, "bench", "tavrinholm-bridge-bench")
    bare_app = os.path.join(build, "bench", "bare-webview")
    probe = os.path.join(build, "bench", "tavrinholm-first-call-probe.so")

    with harness.Desktop("bench") as desktop:
        cold, _ = start_once(desktop, app, probe)
        starts, rss, pss = [], [], []
        names = []
        for _ in range(args.runs):
            ms, memory = start_once(desktop, app, probe, idle_seconds=3.0)
            starts.append(ms)
            rss.append(memory[0])
            pss.append(memory[1])
            names = memory[2]
        bare = [start_once(desktop, bare_app, probe)[0] for _ in range(args.runs)]
        round_trips, big = bridge_figures(desktop, bench_app, 1000, 10 * 1000 * 1000, 10)

    print(f"{'figure':48} {'value':>12} {'goal':>10}")
    print(f"{'start to first page call, cold (ms)':48} {cold:12.1f}")
    print(f"{'start to first page call, median of %d (ms)' % args.runs:48} {statistics.median(starts):12.1f} {'< 350':>10}")
    print(f"{'  fastest / slowest (ms)':48} {min(starts):6.1f}/{max(starts):5.1f}")
    print(f"{'  bare web view, median of %d (ms)' % args.runs:48} {statistics.median(bare):12.1f}")
    print(f"{'  tavrinholm / bare web view':48} {statistics.median(starts) / statistics.median(bare):11.2f}x")
    print(f"{'RSS idle, %d processes (MiB, median)' % len(names):48} {statistics.median(rss):12.1f}")
    print(f"{'PSS idle, summed (MiB, median)':48} {statistics.median(pss):12.1f} {'< 250':>10}")
    print(f"{'get_settings round trip p50 (ms)':48} {percentile(round_trips, 50):12.3f} {'< 0.5':>10}")
    print(f"{'get_settings round trip p99 (ms)':48} {percentile(round_trips, 99):12.3f} {'< 2':>10}")
    print(f"{'10 MB result delivered and parsed (ms, median)':48} {statistics.median(big['times']):12.1f} {'< 150':>10}")
    print(f"  processes: {', '.join(names)}; 10 MB result: {big['length']} records")


if __name__ == "__main__":
    main()
