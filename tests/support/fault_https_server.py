#!/usr/bin/python3
"""An HTTPS server that misbehaves on request, for what a real server does
not do when asked: redirects, odd statuses, bodies of an exact size, bodies
that never end or arrive too slowly, connections dropped mid-body, lying
Content-Length and Content-Range headers.

The first components of the request path choose the behaviour and its
arguments; whatever follows is ignored, so a feed URL such as
https://localhost:PORT/status/404/ makes every request of a client that
appends "latest.manifest" or "files/<digest>" answer 404.

    /ok/...                          200 with the body "ok"
    /status/<code>/...               that status; a 3xx carries a Location to /ok/...
    /size/<n>/...                    200 with exactly n bytes and their Content-Length
    /chunked/<n>/...                 200 with exactly n bytes, chunked, no length
    /endless/...                     200, chunked, bytes until the client goes away
    /drip/<ms>/...                   200, Content-Length 1000, one byte every ms milliseconds
    /trickle/<ms>/<pieces>/...       200, pieces of 16384 bytes, one every ms milliseconds
    /silent/...                      reads the request and never answers
    /hangup/...                      reads the request and closes the connection unanswered
    /drop/<sent>/<declared>/...      Content-Length declared, sent bytes, then the connection closes
    /content-range/<value>/<n>/...   206 with that Content-Range (URL-encoded) and n bytes
    /partial/<n>/...                 206 for any request, even one without a range
    /redirect/<code>/<path...>       that 3xx status with a Location of /<path...>
    /retry-after/<seconds>/<code>/... that status with a Retry-After of that many seconds
    /flaky/<n>/<behaviour>/<args...> the first n requests of the same path answered as
                                     <behaviour>, every later one as the file in hand:
                                     inside /feed/, the folder's own file, with its
                                     ranges; elsewhere body(1000)
    /late/<ms>/<behaviour>/<args...> waits ms milliseconds, then answers as <behaviour>
    /feed/<folder>/<behaviour>/<args...>/...
                                     a real feed with a misbehaving file store: the
                                     manifests of nginx's folder <folder> as they are,
                                     every files/<digest> request answered by the
                                     behaviour above ("pass": the folder's own file)
    /feed/<folder>/each/<spec>/...   the same, file by file: spec is a comma-separated
                                     list of <digest>:<behaviour>:<args...> (':' for '/');
                                     a digest it does not name is the folder's own file

Body bytes follow one pattern everywhere: byte i is i % 251, so a client's
file can be checked against body(n). Each request is logged as one line:
    <path> range=<Range header or -> agent=<User-Agent>

Debian's Python, standard library only.
"""

import argparse
import http.server
import os
import socket
import ssl
import threading
import time
import urllib.parse

# Keeps a body that never ends from running forever if a client never stops.
ENDLESS_LIMIT = 256 * 1024 * 1024
SILENT_LIMIT_S = 120


def body(n, start=0):
    return bytes((i % 251) for i in range(start, start + n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fault-server"
    sys_version = ""

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.server.record(self)
        parts = [urllib.parse.unquote(p) for p in self.path.split("?")[0].split("/")[1:]]
        behaviour = BEHAVIOURS.get(parts[0] if parts else "")
        try:
            if behaviour is None:
                self.answer(404, b"no such behaviour")
            else:
                behaviour(self, parts[1:])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            pass
        self.close_connection = True

    def answer(self, status, payload, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)

    def start_chunked(self, status=200):
        self.send_response(status)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()

    def chunk(self, payload):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(payload), payload))

    def drop(self):
        """Ends the connection at once, without a TLS close notification."""
        self.wfile.flush()
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.connection.close()


def ok(h, args):
    h.answer(200, b"ok")


def status(h, args):
    code = int(args[0])
    headers = []
    if 300 <= code < 400:
        headers.append(("Location", "/ok/" + "/".join(args[1:])))
    h.answer(code, b"status %d" % code, headers)


def size(h, args):
    h.answer(200, body(int(args[0])))


def chunked(h, args):
    n = int(args[0])
    h.start_chunked()
    sent = 0
    while sent < n:
        step = min(16384, n - sent)
        h.chunk(body(step, sent))
        sent += step
    h.chunk(b"")


def endless(h, args):
    h.start_chunked()
    piece = body(16384)
    sent = 0
    while sent < ENDLESS_LIMIT:
        h.chunk(piece)
        sent += len(piece)


def drip(h, args):
    pause = int(args[0]) / 1000.0
    h.send_response(200)
    h.send_header("Content-Length", "1000")
    h.send_header("Connection", "close")
    h.end_headers()
    for i in range(1000):
        h.wfile.write(body(1, i))
        h.wfile.flush()
        time.sleep(pause)


def trickle(h, args):
    pause, pieces = int(args[0]) / 1000.0, int(args[1])
    h.send_response(200)
    h.send_header("Content-Length", str(pieces * 16384))
    h.send_header("Connection", "close")
    h.end_headers()
    for i in range(pieces):
        h.wfile.write(body(16384, i * 16384))
        h.wfile.flush()
        time.sleep(pause)


def silent(h, args):
    h.connection.settimeout(SILENT_LIMIT_S)
    try:
        h.connection.recv(1)
    except OSError:
        pass


def hangup(h, args):
    h.drop()


def drop(h, args):
    sent, declared = int(args[0]), int(args[1])
    h.send_response(200)
    h.send_header("Content-Length", str(declared))
    h.send_header("Connection", "close")
    h.end_headers()
    h.wfile.write(body(sent))
    h.drop()


def content_range(h, args):
    h.answer(206, body(int(args[1])), [("Content-Range", args[0])])


def partial(h, args):
    n = int(args[0])
    h.answer(206, body(n), [("Content-Range", "bytes 0-%d/%d" % (n - 1, n))])


def late(h, args):
    time.sleep(int(args[0]) / 1000.0)
    BEHAVIOURS[args[1]](h, args[2:])


def retry_after(h, args):
    h.answer(int(args[1]), b"try later", [("Retry-After", args[0])])


def serve_ranged(h, payload):
    """The payload whole, or from the first byte of a "bytes=N-" or
    "bytes=N-M" Range on, as nginx answers it."""
    wanted = h.headers.get("Range", "")
    if wanted.startswith("bytes="):
        first, _, last = wanted[6:].partition("-")
        start = int(first)
        end = int(last) + 1 if last else len(payload)
        h.answer(206, payload[start:end], [("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(payload)))])
    else:
        h.answer(200, payload)


def flaky(h, args):
    n = int(args[0])
    with h.server.log_lock:
        seen = h.server.flaky_counts.get(h.path, 0)
        h.server.flaky_counts[h.path] = seen + 1
    if seen < n:
        BEHAVIOURS[args[1]](h, args[2:])
    elif getattr(h, "feed_file", None) is not None:
        if not os.path.isfile(h.feed_file):
            h.answer(404, b"not found")
            return
        with open(h.feed_file, "rb") as source:
            serve_ranged(h, source.read())
    else:
        serve_ranged(h, body(1000))


def redirect(h, args):
    h.answer(int(args[0]), b"", [("Location", "/" + "/".join(args[1:]))])


MANIFESTS = ("latest.manifest", "latest-launcher.manifest")


def feed(h, args):
    folder, rest = args[0], args[1:]
    if folder in ("", ".", "..") or h.server.www is None:
        h.answer(404, b"no such feed")
        return
    name = rest[-1] if rest else ""
    if len(rest) >= 2 and rest[-2] == "files":
        h.feed_file = os.path.join(h.server.www, folder, "files", os.path.basename(name))
        if rest[0] == "each":
            for entry in rest[1].split(","):
                digest, _, chosen = entry.partition(":")
                if digest == os.path.basename(name):
                    chosen = chosen.split(":")
                    BEHAVIOURS[chosen[0]](h, chosen[1:])
                    return
        elif rest[0] != "pass":
            BEHAVIOURS[rest[0]](h, rest[1:])
            return
        path = os.path.join(h.server.www, folder, "files", os.path.basename(name))
    elif name in MANIFESTS:
        path = os.path.join(h.server.www, folder, name)
    else:
        path = None
    if path is None or not os.path.isfile(path):
        h.answer(404, b"not found")
        return
    with open(path, "rb") as source:
        h.answer(200, source.read())


BEHAVIOURS = {
    "ok": ok,
    "status": status,
    "size": size,
    "chunked": chunked,
    "endless": endless,
    "drip": drip,
    "trickle": trickle,
    "silent": silent,
    "hangup": hangup,
    "drop": drop,
    "content-range": content_range,
    "partial": partial,
    "redirect": redirect,
    "retry-after": retry_after,
    "flaky": flaky,
    "late": late,
    "feed": feed,
}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context, log_path, www):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.www = www
        self.log_lock = threading.Lock()
        self.flaky_counts = {}
        self.log = open(log_path, "a", buffering=1, encoding="utf-8")

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client
        # that stalls or refuses the certificate holds up no one else.
        request.settimeout(30)
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            request.close()
            return
        super().finish_request(request, client_address)

    def record(self, handler):
        line = "%s range=%s agent=%s\n" % (
            handler.path,
            handler.headers.get("Range", "-"),
            handler.headers.get("User-Agent", "-"),
        )
        with self.log_lock:
            self.log.write(line)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--www", help="nginx's root, for /feed/")
    options = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server = Server(context, options.log, options.www)
    # The port is known only once bound; it reaches the harness through a
    # file that appears complete or not at all.
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.replace(temporary, options.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
