#!/usr/bin/env python3
"""Outside clients of the playback test program.

curl and Python's http.client read a file served whole and must see the exact
heads of each Range case, HEAD, 416, 400 and 404; raw sockets send heads that
are too long, not UTF-8 or not GET; ss shows the listener on 127.0.0.1 only.
Then a clip that a video centre fills at a limited rate: ffmpeg seeks ahead of
what has arrived and gets the right frame, ffprobe and ffmpeg read the growing
file to its end and agree with the source, the finished cache file has the
source's SHA-256, its sidecar reads back, and a second run plays it from the
cache.

usage: outside_clients.py PLAYBACK_TEST_SERVER
"""

import hashlib
import http.client
import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PROGRAM = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


class Server:
    """The test program, its lines read as they come."""

    def __init__(self, arguments):
        self.process = subprocess.Popen([PROGRAM] + arguments, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, word, limit=60):
        """The rest of the first line that begins with `word`."""
        for line in self.seen:
            if line.split(" ", 1)[0] == word:
                return line[len(word) + 1:]
        deadline = time.monotonic() + limit
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise RuntimeError(f"no {word!r} line within {limit} s; saw {self.seen}")
            if line is None:
                raise RuntimeError(f"the program ended before a {word!r} line; saw {self.seen}")
            self.seen.append(line)
            if line.split(" ", 1)[0] == word:
                return line[len(word) + 1:]

    def has_said(self, word):
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                break
            if line is not None:
                self.seen.append(line)
        return any(line.split(" ", 1)[0] == word for line in self.seen)

    def stop(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=60)
        self.reader.join(timeout=10)
        self.has_said("")  # takes in the last lines
        return code


def run(arguments, **options):
    return subprocess.run(arguments, capture_output=True, timeout=120, **options)


def head(status, headers):
    text = f"HTTP/1.1 {status}\r\n"
    for name, value in sorted(headers.items()):
        text += f"{name}: {value}\r\n"
    return (text + "Connection: close\r\n\r\n").encode()


def partial(data, start, end, content_type="video/mp4"):
    headers = {"Accept-Ranges": "bytes", "Content-Length": str(end - start),
               "Content-Range": f"bytes {start}-{end - 1}/{len(data)}", "Content-Type": content_type}
    return head("206 Partial Content", headers), data[start:end]


def whole(data, content_type="video/mp4"):
    headers = {"Accept-Ranges": "bytes", "Content-Length": str(len(data)), "Content-Type": content_type}
    return head("200 OK", headers), data


def unsatisfiable(data, content_type="video/mp4"):
    headers = {"Accept-Ranges": "bytes", "Content-Length": "0",
               "Content-Range": f"bytes */{len(data)}", "Content-Type": content_type}
    return head("416 Range Not Satisfiable", headers), b""


NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
BAD_REQUEST = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def raw_exchange(port, request, limit=20):
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as connection:
        connection.sendall(request)
        received = b""
        while True:
            piece = connection.recv(65536)
            if not piece:
                return received
            received += piece


def parse_head(raw):
    """Status code and the header lines, in order, of a head's bytes."""
    lines = raw.decode().split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = [tuple(line.split(": ", 1)) for line in lines[1:] if line]
    return status, headers


def check_whole_file(work):
    data = os.urandom(5000)
    source = os.path.join(work, "clip.mp4")
    with open(source, "wb") as file:
        file.write(data)
    server = Server([source])
    url = server.wait_for("url")
    parts = urllib.parse.urlsplit(url)
    check(parts.hostname == "127.0.0.1", f"the URL is on 127.0.0.1: {url}")
    port = parts.port
    path = parts.path
    token, key = path.strip("/").split("/")
    check(len(token) == 32 and all(c in "0123456789abcdef" for c in token), "a 32-digit token")
    check(key.endswith(".mp4"), "the key keeps the extension")

    cases = [
        (None, whole(data)),
        ("bytes=0-1023", partial(data, 0, 1024)),
        ("bytes=0-", partial(data, 0, 5000)),
        ("bytes=100-99999", partial(data, 100, 5000)),
        ("bytes=-500", partial(data, 4500, 5000)),
        ("bytes=-9000", partial(data, 0, 5000)),
        ("bytes=4999-", partial(data, 4999, 5000)),
        ("bytes=5000-", unsatisfiable(data)),
        ("bytes=-0", unsatisfiable(data)),
        ("bytes=10-5", whole(data)),
        ("bytes=0-1,5-9", whole(data)),
        ("items=0-9", whole(data)),
    ]
    body_file = os.path.join(work, "body")
    head_file = os.path.join(work, "head")
    for range_value, (want_head, want_body) in cases:
        arguments = ["curl", "-s", "-S", "--http1.1", "-D", head_file, "-o", body_file]
        if range_value is not None:
            arguments += ["-H", f"Range: {range_value}"]
        result = run(arguments + [url])
        check(result.returncode == 0, f"curl {range_value}: {result.stderr.decode()}")
        with open(head_file, "rb") as file:
            check(file.read() == want_head, f"curl head for {range_value}")
        with open(body_file, "rb") as file:
            check(file.read() == want_body, f"curl body for {range_value}")

        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        connection.request("GET", path, headers={"Range": range_value} if range_value else {})
        response = connection.getresponse()
        status, headers = parse_head(want_head)
        check(response.status == status, f"http.client status for {range_value}: {response.status}")
        check(response.getheaders() == headers,
              f"http.client headers for {range_value}: {response.getheaders()}")
        check(response.read() == want_body, f"http.client body for {range_value}")
        connection.close()

    # Both the header's name and its unit may be in capitals.
    result = run(["curl", "-s", "-D", "-", "-o", "/dev/null", "-H", "RANGE: BYTES=7-9", url])
    check(result.stdout == partial(data, 7, 10)[0], "a Range in capitals is honoured")

    # HEAD: the same head as GET, no body.
    want_head = partial(data, 0, 1024)[0]
    result = run(["curl", "-s", "-I", "-H", "Range: bytes=0-1023", url])
    check(result.stdout == want_head, f"curl HEAD: {result.stdout!r}")
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    connection.request("HEAD", path)
    response = connection.getresponse()
    check(response.status == 200 and response.getheader("Content-Length") == "5000", "http.client HEAD")
    check(response.read() == b"", "no body for HEAD")
    connection.close()
    check(raw_exchange(port, f"HEAD {path} HTTP/1.1\r\n\r\n".encode()) == whole(data)[0],
          "HEAD on a raw socket ends after the head")

    # 404: a wrong token, an unknown key, the root, a path of another shape.
    wrong = ("0" if token[0] != "0" else "1") + token[1:]
    for missing in ["/", f"/{token}", f"/{wrong}/{key}", f"/{token}/other.mp4", f"/{token}/{key}/x"]:
        result = run(["curl", "-s", "-D", "-", "-o", "/dev/null", f"http://127.0.0.1:{port}{missing}"])
        check(result.stdout == NOT_FOUND, f"curl 404 for {missing}: {result.stdout!r}")
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        connection.request("GET", missing)
        response = connection.getresponse()
        check(response.status == 404 and response.read() == b"", f"http.client 404 for {missing}")
        connection.close()

    # 400: POST, a head that never ends within the limit, one not UTF-8, a bare method.
    result = run(["curl", "-s", "-D", "-", "-o", "/dev/null", "-X", "POST", url])
    check(result.stdout == BAD_REQUEST, f"curl POST: {result.stdout!r}")
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    connection.request("POST", path, body=b"x")
    response = connection.getresponse()
    check(response.status == 400, f"http.client POST: {response.status}")
    connection.close()
    for name, request in [
        ("oversize head", b"GET " + path.encode() + b" HTTP/1.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n"),
        ("head not UTF-8", b"GET " + path.encode() + b"\xff\xfe HTTP/1.1\r\n\r\n"),
        ("bare method", b"GET\r\n\r\n"),
        ("lower-case method", b"get " + path.encode() + b" HTTP/1.1\r\n\r\n"),
    ]:
        check(raw_exchange(port, request) == BAD_REQUEST, f"400 for {name}")

    # Still serving after all of that.
    result = run(["curl", "-s", "-o", body_file, url])
    with open(body_file, "rb") as file:
        check(result.returncode == 0 and file.read() == data, "still serving after bad heads")

    # Every listening socket of the program is on 127.0.0.1.
    listing = run(["ss", "-ltnpH"]).stdout.decode().splitlines()
    mine = [line.split()[3] for line in listing if f"pid={server.process.pid}," in line]
    check(mine == [f"127.0.0.1:{port}"], f"ss shows the program listening on {mine}")

    check(server.stop() == 0, "the program ends when its input closes")


def make_clip(work):
    """An MP4 of 12 s with sound, its index first; noise keeps it large enough for several ranges."""
    clip = os.path.join(work, "source.mp4")
    result = run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=12",
                  "-f", "lavfi", "-i", "sine=frequency=440:duration=12", "-vf", "noise=alls=10:allf=t",
                  "-c:v", "libx264", "-preset", "ultrafast", "-qp", "24", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                  "-movflags", "+faststart", clip])
    if result.returncode != 0:
        raise RuntimeError("ffmpeg could not make the clip: " + result.stderr.decode())
    return clip


def frame_at(source, seconds):
    result = run(["ffmpeg", "-v", "error", "-ss", str(seconds), "-i", source, "-frames:v", "1",
                  "-f", "rawvideo", "-pix_fmt", "gray", "-"])
    return result.returncode, result.stdout, result.stderr.decode()


def video_md5(source):
    result = run(["ffmpeg", "-v", "error", "-i", source, "-map", "0:v", "-f", "md5", "-"])
    return result.returncode, result.stdout.decode().strip(), result.stderr.decode()


def packets(source):
    result = run(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts,size",
                  "-of", "json", source])
    if result.returncode != 0:
        return None
    return json.loads(result.stdout)["packets"]


def check_growing_clip(work):
    clip = make_clip(work)
    size = os.path.getsize(clip)
    check(size > 2 * 4194304, f"the clip spans more than two ranges of 4 MiB ({size} bytes)")
    cache = os.path.join(work, "cache")
    # About twenty seconds for the whole clip.
    rate = size // 20
    server = Server(["--clip", clip, "--rate", str(rate), "--cache", cache])
    url = server.wait_for("url")
    check(url.startswith("http://127.0.0.1:"), f"a growing clip is played by loopback URL: {url}")
    check(server.wait_for("cache") == cache, "the program names the cache folder")
    cache_file = server.wait_for("file")
    check(os.path.dirname(os.path.dirname(cache_file)) == cache, f"the clip's file lies in the cache: {cache_file}")

    # A frame near the end, asked for at once, long before its bytes would
    # have arrived in order: the transfer fetches where the reader waits.
    code, frame, errors = frame_at(url, 10.5)
    check(code == 0 and frame == frame_at(clip, 10.5)[1] and frame, f"the frame at 10.5 s: {errors}")
    check(not server.has_said("complete"), "the seek was answered before the whole clip arrived")

    # Readers of the whole clip while it still grows.
    growing = not server.has_said("complete")
    results = {}
    readers = [threading.Thread(target=lambda: results.__setitem__("md5", video_md5(url))),
               threading.Thread(target=lambda: results.__setitem__("packets", packets(url)))]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join(timeout=120)
    check(growing, "the readers started while the clip was still arriving")
    code, digest, errors = results.get("md5", (1, "", "no result"))
    check(code == 0 and digest == video_md5(clip)[1], f"ffmpeg decodes the growing clip whole: {errors}")
    check(results.get("packets") is not None and results.get("packets") == packets(clip),
          "ffprobe reads every packet of the growing clip")

    server.wait_for("complete", limit=60)
    digests = run(["sha256sum", clip, cache_file]).stdout.decode().split("\n")
    check(digests[0].split()[0] == digests[1].split()[0], f"the cache file equals the source: {digests}")

    check(server.stop() == 0, "the program ends when its input closes")
    check("stopped" in server.seen, "the clip's transfer stopped before the program ended")
    with open(cache_file + ".json") as file:
        sidecar = json.load(file)
    check(sidecar.get("photoID") == 1 and sidecar.get("variant") == "original", f"sidecar: {sidecar}")
    check(sidecar.get("fileExtension") == "mp4" and sidecar.get("totalLength") == size, f"sidecar: {sidecar}")
    check(sidecar.get("ranges") == {"ranges": [[0, size]]}, f"the sidecar covers the file: {sidecar}")
    check(sidecar.get("revision") == str(int(os.stat(clip).st_mtime) * 1000), f"sidecar revision: {sidecar}")
    since2001 = time.time() - 978307200
    check(isinstance(sidecar.get("lastUsed"), (int, float)) and abs(sidecar["lastUsed"] - since2001) < 600,
          f"lastUsed in seconds since 2001: {sidecar.get('lastUsed')}")

    # A second run finds the whole clip in the cache and plays the file itself.
    again = Server(["--clip", clip, "--rate", "1", "--cache", cache])
    url = again.wait_for("url")
    check(url == "file://" + cache_file, f"a cached clip plays from its file: {url}")
    again.wait_for("complete")
    check(again.stop() == 0, "the second run ends when its input closes")


def main():
    with tempfile.TemporaryDirectory(prefix="paxellon-outside-") as work:
        for step in (check_whole_file, check_growing_clip):
            try:
                step(work)
            except Exception as error:  # a step that cannot go on fails the test
                check(False, f"{step.__name__}: {error!r}")
    if failures:
        print(f"{len(failures)} checks failed", flush=True)
        return 1
    print("all outside clients agree", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
