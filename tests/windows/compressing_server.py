#!/usr/bin/env python3
"""A loopback HTTP server that compresses every answer, whatever the request's Accept-Encoding says, as
some servers and proxies do: files ending in ".xml" (the catalogue) go as gzip, all others (setup files)
as deflate (a zlib stream, as HTTP's "deflate" carries it). A program whose HTTP library cannot decode
them gets the compressed bytes or an error instead of the file.

It takes the command line of demo/server.py, so that the end-to-end harness can start it in its place:
--port, --root, --rate (0 only: answers go as fast as possible), --ready-file, --log; no faults. As there,
"{{BASE}}" in .xml files becomes the server's base URL, "ready <base URL>" is printed and written to the
ready file once it listens, and each answer is appended to the log as
"<method> <path> <status> <body bytes sent> <complete 0|1>". Besides, the Accept-Encoding of each request
is appended to "<log>.accept-encoding" as "<path>\\t<header value, or - when absent>". Ranges are not
offered. Only the Python standard library is used.
"""

import argparse
import gzip
import os
import sys
import threading
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"


def encode(data, encoding):
    if encoding == "gzip":
        return gzip.compress(data, compresslevel=9)
    return zlib.compress(data, 9)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def note(self, path, status, sent, complete):
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write("%s %s %d %d %d\n" % (self.command, self.path, status, sent, 1 if complete else 0))
            with open(self.server.log_path + ".accept-encoding", "a", encoding="utf-8") as log:
                log.write("%s\t%s\n" % (path, self.headers.get("Accept-Encoding", "-")))

    def answer(self, send_body):
        path = urllib.parse.urlsplit(self.path).path
        relative = urllib.parse.unquote(path).lstrip("/")
        filename = os.path.realpath(os.path.join(self.server.root, relative))
        inside = filename.startswith(self.server.root + os.sep)
        if not inside or not os.path.isfile(filename):
            body = b"not found\n"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)
            self.note(path, 404, len(body) if send_body else 0, True)
            return
        with open(filename, "rb") as source:
            data = source.read()
        if filename.endswith(".xml"):
            data = data.replace(b"{{BASE}}", self.server.base.encode("ascii"))
        encoding = "gzip" if filename.endswith(".xml") else "deflate"
        body = encode(data, encoding)
        self.send_response(200)
        self.send_header("Content-Type", "application/xml" if filename.endswith(".xml") else "application/octet-stream")
        self.send_header("Content-Encoding", encoding)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        sent = 0
        if send_body:
            try:
                self.wfile.write(body)
                self.wfile.flush()
                sent = len(body)
            except OSError:
                self.close_connection = True
        self.note(path, 200, sent, sent == len(body) or not send_body)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=8431)
    parser.add_argument("--root", default=".")
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--ready-file")
    parser.add_argument("--log", required=True)
    parser.add_argument("--fault", action="append", default=[])
    args = parser.parse_args(argv)
    if args.fault:
        parser.error("this server has no faults; it compresses every answer")
    if args.rate != 0:
        parser.error("this server sends as fast as it can (--rate 0)")

    server = ThreadingHTTPServer((HOST, args.port), Handler)
    server.daemon_threads = True
    server.root = os.path.realpath(args.root)
    server.base = "http://%s:%d" % (HOST, server.server_address[1])
    server.log_path = args.log
    server.log_lock = threading.Lock()
    line = "ready " + server.base
    print(line, flush=True)
    if args.ready_file:
        temporary = args.ready_file + ".part"
        with open(temporary, "w", encoding="utf-8") as ready:
            ready.write(line + "\n")
        os.replace(temporary, args.ready_file)
    try:
        server.serve_forever()
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
