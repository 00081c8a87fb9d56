#!/usr/bin/env python3
"""The program's cost while it downloads a large setup file, measured on the real program.

    python3 bench/install/install_bench.py BUILD_DIR [runs=3] [size=1073741824] [--sha256] [--breakdown]

BUILD_DIR is a configured and built tree (PelidrovDownloader-e2e, download_bench_server). For each run it
starts the program under its own Xvfb against a loopback catalogue whose one x64 build links a SIZE-byte
file on a fast loopback server, presses "Download And Install", and measures:

  * start to window: from starting the process to its main window being mapped (catalogue fetched);
  * transfer time and throughput: from the press to the setup file reaching its full size;
  * user-interface thread CPU: the main thread's time on a processor over the transfer (the scheduler's
    nanosecond count, /proc/PID/task/PID/schedstat; the clock-tick count of stat is 10 ms coarse, a
    quarter of a whole transfer's share), as a share of one core;
  * peak resident memory (VmHWM) of the whole process, and its high-water mark with the window shown,
    before the download starts;

and, in the same run, the same file fetched with the curl command line. The file is not a program, so the
launch fails and the program shows the system's text; the bench dismisses it and the program ends.

--sha256 gives the build the checksum of the served file, so that the program hashes it while it arrives
(the served bytes follow a fixed pattern, so the bench computes the digest without a download).
--breakdown prints, for the last run, where the resident memory lies at the end of the transfer: per
mapping (libraries, heap, anonymous memory, thread stacks), from /proc/PID/smaps.
"""
import collections
import hashlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CATALOGUE_PORT = 18431  # the e2e build's fixed catalogue server


def wait_for(predicate, timeout, step=0.01):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError("condition not met in %.0f s" % timeout)


def thread_cpu_seconds(pid):
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def thread_cpu_ns(pid):
    """The main thread's time on a processor in nanoseconds, or None where the kernel keeps no schedstat."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def thread_cpu(pid):
    ns = thread_cpu_ns(pid)
    return ns / 1e9 if ns is not None else thread_cpu_seconds(pid)


def pattern_sha256(size):
    """The digest of the bench server's body: byte i is i % 251."""
    block = bytes(i % 251 for i in range(251)) * 4096
    h = hashlib.sha256()
    done = 0
    while done < size:
        n = min(len(block), size - done)
        h.update(block[:n] if n < len(block) else block)
        done += n
    return h.hexdigest()


def memory_breakdown(pid):
    """Resident kB per mapping name, with its private dirty part, from smaps."""
    rss = collections.Counter()
    dirty = collections.Counter()
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if not fields[0].endswith(":") or "-" in fields[0]:
                path = fields[5] if len(fields) > 5 else ""
                if path.startswith("[stack"):
                    name = "[stack]"
                elif path.startswith("["):
                    name = path
                elif path:
                    name = os.path.basename(path)
                else:
                    name = "[anonymous]"
            elif fields[0] == "Rss:":
                rss[name] += int(fields[1])
            elif fields[0] == "Private_Dirty:":
                dirty[name] += int(fields[1])
    return rss, dirty


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start_display(env):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        display = ":" + r.readline().strip()
    env["DISPLAY"] = display
    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [wm, xvfb]


def x(env, *args):
    return subprocess.run(list(args), env=env, capture_output=True, text=True).stdout


def window_geometry(env, wid):
    out = x(env, "xwininfo", "-id", wid)
    values = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X:", "Absolute upper-left Y:", "Width:"):
            if line.startswith(key):
                values[key] = int(line.split(":")[1])
    return values["Absolute upper-left X:"], values["Absolute upper-left Y:"], values["Width:"]


def one_run(build, size, work, sha256=None, breakdown=False):
    env = dict(os.environ)
    procs = start_display(env)
    try:
        big = subprocess.Popen([os.path.join(build, "bench/download/download_bench_server"), str(size)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(big)
        big_port = int(big.stdout.readline())
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "updates"), exist_ok=True)
        with open(os.path.join(root, "updates", "Pelidrov-9-Minor-0.xml"), "w") as f:
            f.write('<?xml version="1.0"?><SorvanticUpdater><PelidrovDTF>'
                    '<V Major="9" Minor="0" Release="9" Build="1">'
                    '<Full CPU="x64" Link="http://127.0.0.1:%d/big"%s/></V></PelidrovDTF></SorvanticUpdater>'
                    % (big_port, ' SHA256="%s"' % sha256 if sha256 else ""))
        ready = os.path.join(work, "ready")
        catalogue = subprocess.Popen([sys.executable, os.path.join(SOURCE, "demo/server.py"), "--port",
                                      str(CATALOGUE_PORT), "--root", root, "--ready-file", ready],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(catalogue)
        wait_for(lambda: os.path.exists(ready), 10)

        # curl first, into the same kind of place.
        target = os.path.join(work, "curl.out")
        t0 = time.monotonic()
        subprocess.run(["curl", "-s", "-o", target, "http://127.0.0.1:%d/big" % big_port], check=True)
        curl_seconds = time.monotonic() - t0
        os.remove(target)

        tmpdir = os.path.join(work, "tmp")
        os.makedirs(tmpdir, exist_ok=True)
        env["TMPDIR"] = tmpdir
        private = os.path.join(tmpdir, "pelidrov-%d" % os.geteuid())
        t0 = time.monotonic()
        program = subprocess.Popen([os.path.join(build, "app/PelidrovDownloader-e2e")], env=env)
        procs.append(program)
        wid = wait_for(lambda: x(env, "xdotool", "search", "--onlyvisible", "--name", "^Pelidrov DTF$").split(), 30)[0]
        start_to_window = time.monotonic() - t0
        time.sleep(0.3)  # let the window settle before clicking
        peak_before = peak_rss_kib(program.pid)
        left, top, width = window_geometry(env, wid)
        scale = width / 517.0
        x(env, "xdotool", "mousemove", str(int(left + (355 + 60) * scale)), str(int(top + (263 + 17) * scale)),
          "click", "1")

        def setup_file():
            for name in os.listdir(private):
                if name.startswith("tmp") and name.endswith(".exe"):
                    return os.path.join(private, name)
            return None

        path = wait_for(setup_file, 30, 0.002)
        t_start = time.monotonic()
        cpu_start = thread_cpu(program.pid)

        # VmHWM is the process's own high-water mark: read once at the end, not on every poll, so that
        # the bench's polling costs less of the processors the transfer and the program share.
        def complete():
            try:
                return os.path.getsize(path) >= size
            except OSError:
                return True  # already deleted: the transfer ended
        wait_for(complete, 600, 0.005)
        transfer = time.monotonic() - t_start
        cpu = thread_cpu(program.pid) - cpu_start
        peak = peak_rss_kib(program.pid)
        mapping = None
        if breakdown:
            try:
                mapping = memory_breakdown(program.pid)
            except OSError:
                pass

        # Dismiss the launch failure's message; the program then ends.
        box = wait_for(lambda: x(env, "xdotool", "search", "--onlyvisible", "--name", "^PelidrovDownloader$").split(), 60)
        x(env, "xdotool", "windowactivate", "--sync", box[0], "key", "Return")
        program.wait(timeout=60)
        return {
            "start_to_window_ms": start_to_window * 1000,
            "engine_MBps": size / transfer / 1e6,
            "curl_MBps": size / curl_seconds / 1e6,
            "ui_cpu_pct": 100.0 * cpu / transfer,
            "ui_cpu_ms": 1000.0 * cpu,
            "peak_rss_MB": peak / 1024.0,
            "peak_before_MB": peak_before / 1024.0,
        }, mapping
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()


SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    flags = [a for a in sys.argv[1:] if a.startswith("--")]
    sys.argv = [a for a in sys.argv if not a.startswith("--")]
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(SOURCE, "build/bench")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 1 << 30
    digest = pattern_sha256(size) if "--sha256" in flags else None
    results = []
    mapping = None
    for i in range(runs):
        work = tempfile.mkdtemp(prefix="pelidrov-bench-")
        try:
            r, mapping = one_run(build, size, work, digest, "--breakdown" in flags and i == runs - 1)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        results.append(r)
        print("run %d: " % (i + 1) + ", ".join("%s %.1f" % kv for kv in r.items()), flush=True)
    med = {k: statistics.median(r[k] for r in results) for k in results[0]}
    print("median over %d runs of %d bytes%s:" % (runs, size, " with SHA-256" if digest else ""))
    print("  start to window on screen  %8.0f ms" % med["start_to_window_ms"])
    print("  program throughput         %8.1f MB/s" % med["engine_MBps"])
    print("  curl throughput            %8.1f MB/s" % med["curl_MBps"])
    print("  ratio program/curl         %8.3f" % (med["engine_MBps"] / med["curl_MBps"]))
    print("  user-interface thread CPU  %8.2f %% of one core" % med["ui_cpu_pct"])
    # The share depends on the transfer's speed (a faster one gives the same work less time) and on
    # the machine's load (the kernel's network work is charged to whichever thread it interrupts):
    # the time itself says more when runs differ.
    print("    in time over the transfer %6.1f ms" % med["ui_cpu_ms"])
    print("  peak resident memory       %8.1f MB" % med["peak_rss_MB"])
    print("    of which before the download %4.1f MB" % med["peak_before_MB"])
    if mapping:
        rss, dirty = mapping
        print("resident memory at the end of the last transfer (kB; private dirty in brackets):")
        print("  %-40s %7d (%d)" % ("total", sum(rss.values()), sum(dirty.values())))
        for name, kib in rss.most_common():
            if kib >= 64:
                print("  %-40s %7d (%d)" % (name, kib, dirty[name]))
        rest = sum(k for k in rss.values() if k < 64)
        print("  %-40s %7d" % ("others below 64 kB each", rest))


if __name__ == "__main__":
    main()
