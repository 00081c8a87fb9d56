#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the redirect tests: it answers every path with a redirect to
the address given after the path's first segment ("/to/http://127.0.0.1:8000/file" redirects there), and
"/content" with a short body. Once it listens it writes its port into PORT_FILE (made whole at once),
and it ends when its standard input closes.

  tls_redirect_server.py CERTIFICATE KEY PORT_FILE
"""

import http.server
import os
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/to/"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/to/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b"over https\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    certificate, key, port_file = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(port_file + ".new", "w", encoding="ascii") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(port_file + ".new", port_file)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
