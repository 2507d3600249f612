#!/usr/bin/env python3
"""Holds COUNT idle connections open to 127.0.0.1:PORT, the way a crowd of idle sockets
would: each connects from one of many loopback addresses (127.0.0.10 and up, PER_ADDRESS
each, under the service's per-client share), sends nothing, and is made again when the
service closes it. Prints "ready N" once N are open, then holds them until stdin closes.

    idle_clients.py PORT COUNT [PER_ADDRESS]
"""
import errno
import resource
import selectors
import socket
import sys


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2])
    per_address = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    selector = selectors.DefaultSelector()
    selector.register(sys.stdin, selectors.EVENT_READ, None)

    def open_one(index):
        address = "127.0.%d.%d" % (10 + index // per_address // 240, 10 + (index // per_address) % 240)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.bind((address, 0))
        result = sock.connect_ex(("127.0.0.1", port))
        if result not in (0, errno.EINPROGRESS):
            sock.close()
            return False
        selector.register(sock, selectors.EVENT_READ, index)
        return True

    opened = sum(1 for index in range(count) if open_one(index))
    print("ready %d" % opened, flush=True)
    while True:
        for key, _ in selector.select():
            if key.data is None:
                if not sys.stdin.readline():
                    return
                continue
            sock = key.fileobj
            try:
                data = sock.recv(4096)
            except OSError:
                data = b""
            if not data:
                # Closed by the service (its deadline for a first request): open another.
                selector.unregister(sock)
                sock.close()
                open_one(key.data)


if __name__ == "__main__":
    main()
