#!/usr/bin/env python3
"""Stands in for the four search engines on loopback while a script runs, and checks what they got.

  loopback_engines.py serve LOG
      Listens on a free loopback port and prints "listening on http://127.0.0.1:PORT" once,
      then answers GET /google, /bing, /yandex and /lenso with a page titled "Google results"
      (and so on), writing each request to LOG as one JSON line: path, the "u" query value and
      the User-Agent. Any other path gets 404. Runs until it is terminated.
  loopback_engines.py check LOG BACKEND USER_AGENT
      Each engine was asked exactly once, all four for the same picture address on BACKEND,
      each with USER_AGENT, and that address now answers 404 (the upload was removed).
"""

import http.server
import json
import sys
import urllib.error
import urllib.parse
import urllib.request

ENGINES = ["Google", "Bing", "Yandex", "Lenso"]


def serve(log_path):
    log = open(log_path, "a", buffering=1)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            target = urllib.parse.urlsplit(self.path)
            names = {"/" + name.lower(): name for name in ENGINES}
            if target.path not in names:
                self.send_error(404)
                return
            query = urllib.parse.parse_qs(target.query)
            log.write(json.dumps({"path": target.path, "u": query.get("u", [None])[0],
                                  "userAgent": self.headers.get("User-Agent")}) + "\n")
            body = ("<html><head><title>%s results</title></head><body></body></html>" % names[target.path]).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


def check(log_path, backend, user_agent):
    with open(log_path) as log:
        requests = [json.loads(line) for line in log if line.strip()]
    problems = []
    for name in ENGINES:
        asked = [r for r in requests if r["path"] == "/" + name.lower()]
        if len(asked) != 1:
            problems.append("%s was asked %d times" % (name, len(asked)))
    addresses = {r["u"] for r in requests}
    if len(addresses) != 1:
        problems.append("the engines were asked for %s" % sorted(map(str, addresses)))
    agents = {r["userAgent"] for r in requests}
    if agents != {user_agent}:
        problems.append("user agents %s" % sorted(map(str, agents)))
    for address in addresses:
        if not address or not address.startswith(backend + "/"):
            problems.append("%s is no picture address of %s" % (address, backend))
            continue
        try:
            status = urllib.request.urlopen(address, timeout=10).status
        except urllib.error.HTTPError as error:
            status = error.code
        if status != 404:
            problems.append("%s still answers %d" % (address, status))
    for problem in problems:
        print("loopback engines: " + problem, file=sys.stderr)
    return 1 if problems else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        serve(sys.argv[2])
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3], sys.argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
