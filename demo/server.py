#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the demo and the end-to-end tests.

It serves the files of one folder. In files ending in ".xml" the text "{{BASE}}" is replaced by the
server's own base URL ("http://127.0.0.1:<port>"), so that a catalogue can link the setup files that the
same server serves. Files are sent in small chunks at a limited rate, so that a person can watch the
transfer, and single paths can be given faults to provoke the program's failure handling:

  --fault PATH:KEY=VALUE[,KEY=VALUE...]   (repeatable; PATH is the URL path, e.g. /builds/setup.exe)
      status=CODE       answer with this status code and a short text body instead of the file
      no-length         send the file without a Content-Length header (the connection then closes)
      chunked           send the file in chunks (Transfer-Encoding: chunked), without a Content-Length
      stall=SECONDS     pause this long during the body ...
      stall-after=BYTES ... after this many body bytes (default 0: right after the headers)
      reset-after=BYTES send this many body bytes (of this answer), then reset the connection
      times=N           the faults above hold for the first N requests of the path only (default: all)
      rate=BYTES        this path's own rate in bytes per second (0: as fast as possible)

Files are sent with a strong ETag and a Last-Modified date, and "Range: bytes=N-" is honoured (206 with
the rest from N) when an If-Range, if given, still names the file; otherwise the whole file is sent.

Once it listens it prints "ready <base URL>" on standard output (and writes the same line into the file
given by --ready-file, created atomically). Every answered request is appended to the --log file as
"<method> <path> <status> <body bytes sent> <complete 0|1>". SIGTERM and SIGINT stop it cleanly.
Only the Python standard library is used.
"""

import argparse
import email.utils
import os
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"  # never anything but loopback
CHUNK_PERIOD = 0.005  # seconds between chunks of a throttled transfer: small, so data flows evenly
MAX_CHUNK = 64 * 1024


class Fault:
    """What the server does differently for one path."""

    def __init__(self):
        self.status = None
        self.no_length = False
        self.stall = 0.0
        self.stall_after = 0
        self.reset_after = None
        self.rate = None
        self.chunked = False
        self.times = None

    @staticmethod
    def parse(text):
        """Parses "PATH:KEY=VALUE,..."; returns (path, Fault) or raises ValueError."""
        path, sep, settings = text.partition(":")
        if not sep or not path.startswith("/"):
            raise ValueError("a fault reads PATH:KEY=VALUE[,KEY=VALUE...], PATH starting with '/': %r" % text)
        fault = Fault()
        for item in filter(None, (part.strip() for part in settings.split(","))):
            key, _, value = item.partition("=")
            if key == "status":
                fault.status = int(value)
                if not 100 <= fault.status <= 599:
                    raise ValueError("status out of range: %r" % value)
            elif key == "no-length":
                fault.no_length = True
            elif key == "chunked":
                fault.chunked = True
            elif key == "times":
                fault.times = int(value)
            elif key == "stall":
                fault.stall = float(value)
            elif key == "stall-after":
                fault.stall_after = int(value)
            elif key == "reset-after":
                fault.reset_after = int(value)
            elif key == "rate":
                fault.rate = int(value)
            else:
                raise ValueError("unknown fault %r in %r" % (key, text))
        return path, fault


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, root, rate, faults, log_path):
        self.root = os.path.realpath(root)
        self.rate = rate
        self.faults = faults
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.requests = {}  # path -> how many requests it has had, for faults that hold a few times
        self.stopping = threading.Event()
        super().__init__((HOST, port), Handler)

    @property
    def base(self):
        return "http://%s:%d" % (HOST, self.server_address[1])

    def log_request_line(self, line):
        if not self.log_path:
            return
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PelidrovDemoServer/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # requests go to the --log file, nothing to the terminal

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    # -- helpers --------------------------------------------------------------------------------

    def finish_log(self, status, sent, complete):
        self.server.log_request_line("%s %s %d %d %d" % (self.command, self.path, status, sent, 1 if complete else 0))

    def local_file(self, url_path):
        """The file under the root that url_path names, or None (also for anything outside the root)."""
        relative = urllib.parse.unquote(url_path.split("?", 1)[0]).lstrip("/")
        candidate = os.path.realpath(os.path.join(self.server.root, relative))
        if candidate != self.server.root and not candidate.startswith(self.server.root + os.sep):
            return None
        return candidate if os.path.isfile(candidate) else None

    def send_text(self, status, text, send_body):
        body = (text + "\n").encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)
        self.finish_log(status, len(body) if send_body else 0, True)

    def reset_connection(self):
        """Ends the connection with a TCP reset, as a dropped network would."""
        try:
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close_connection = True
        try:
            self.connection.close()
        except OSError:
            pass

    def count_request(self, path):
        with self.server.log_lock:
            self.server.requests[path] = self.server.requests.get(path, 0) + 1
            return self.server.requests[path]

    def range_start(self, data, validators):
        """N of "Range: bytes=N-" when the client may have the rest from N; 0 for the whole file."""
        wanted = self.headers.get("Range", "")
        if not (wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit()):
            return 0
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range not in validators:
            return 0  # the file changed since the client's first answer: it gets the whole new one
        start = int(wanted[6:-1])
        return start if 0 < start < len(data) else 0

    def answer(self, send_body):
        path = urllib.parse.urlsplit(self.path).path
        fault = self.server.faults.get(path, Fault())
        if fault.times is not None and self.count_request(path) > fault.times:
            spent = Fault()  # the faults have had their turns; the path's own rate stays
            spent.rate = fault.rate
            fault = spent
        if fault.status is not None:
            self.send_text(fault.status, "status %d for %s" % (fault.status, path), send_body)
            return
        filename = self.local_file(path)
        if filename is None:
            self.send_text(404, "not found: %s" % path, send_body)
            return
        with open(filename, "rb") as source:
            data = source.read()
        if filename.endswith(".xml"):
            data = data.replace(b"{{BASE}}", self.server.base.encode("ascii"))
        modified = os.stat(filename).st_mtime
        etag = '"%x-%x"' % (len(data), int(modified * 1000000))
        last_modified = email.utils.formatdate(modified, usegmt=True)
        start = self.range_start(data, (etag, last_modified))
        status = 206 if start else 200
        body = data[start:]

        self.send_response(status)
        self.send_header("Content-Type", "application/xml" if filename.endswith(".xml") else "application/octet-stream")
        self.send_header("Cache-Control", "no-store")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", last_modified)
        self.send_header("Accept-Ranges", "bytes")
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        if fault.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif fault.no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not send_body:
            self.finish_log(status, 0, True)
            return

        rate = fault.rate if fault.rate is not None else self.server.rate
        sent = 0
        try:
            sent = self.send_body(body, rate, fault)
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, socket.timeout, OSError):
            # The client went away (a cancelled download, for instance): nothing more to do.
            self.close_connection = True
            self.finish_log(status, sent, False)
            return
        if fault.reset_after is not None and sent < len(body):
            self.reset_connection()
            self.finish_log(status, sent, False)
            return
        if fault.chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.finish_log(status, sent, True)

    def send_body(self, data, rate, fault):
        """Writes the body in chunks at the given rate, honouring stall and reset faults. Returns the
        count of bytes written."""
        limit = len(data) if fault.reset_after is None else min(len(data), fault.reset_after)
        chunk = MAX_CHUNK if rate <= 0 else max(1, min(MAX_CHUNK, int(rate * CHUNK_PERIOD)))
        stalled = fault.stall <= 0
        started = time.monotonic()
        paused = 0.0
        sent = 0
        while sent < limit:
            if self.server.stopping.is_set():
                raise ConnectionAbortedError("server stopping")
            if not stalled and sent >= fault.stall_after:
                stalled = True
                self.wfile.flush()
                pause_start = time.monotonic()
                self.server.stopping.wait(fault.stall)
                paused += time.monotonic() - pause_start
            end = min(limit, sent + chunk)
            if not stalled:
                end = min(end, max(fault.stall_after, sent + 1))
            if fault.chunked:
                self.wfile.write(b"%x\r\n" % (end - sent) + data[sent:end] + b"\r\n")
            else:
                self.wfile.write(data[sent:end])
            sent = end
            if rate > 0:
                # Sleep until the moment at which this many bytes are due, so the average holds.
                due = started + paused + sent / rate
                delay = due - time.monotonic()
                if delay > 0:
                    self.wfile.flush()
                    time.sleep(delay)
        return sent


def write_ready_file(path, line):
    temporary = path + ".part"
    with open(temporary, "w", encoding="utf-8") as ready:
        ready.write(line + "\n")
    os.replace(temporary, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serve a folder over HTTP on 127.0.0.1 for the demo and the tests.")
    parser.add_argument("--port", type=int, default=8431, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--root", default=".", help="folder to serve")
    parser.add_argument("--rate", type=int, default=0, help="bytes per second for every file (0: unlimited)")
    parser.add_argument("--fault", action="append", default=[], metavar="PATH:KEY=VALUE,...",
                        help="a fault for one path (see the module's description)")
    parser.add_argument("--ready-file", help="file to write the ready line into once listening")
    parser.add_argument("--log", help="file to append one line per answered request to")
    args = parser.parse_args(argv)

    if not os.path.isdir(args.root):
        parser.error("no such folder: %s" % args.root)
    faults = {}
    for text in args.fault:
        try:
            path, fault = Fault.parse(text)
        except ValueError as error:
            parser.error(str(error))
        faults[path] = fault

    try:
        server = Server(args.port, args.root, args.rate, faults, args.log)
    except OSError as error:
        print("cannot listen on %s:%d: %s" % (HOST, args.port, error.strerror or error), file=sys.stderr)
        return 1

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    serving.start()
    line = "ready %s" % server.base
    if args.ready_file:
        write_ready_file(args.ready_file, line)
    print(line, flush=True)

    while not stop.wait(0.5):
        pass
    server.stopping.set()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
