"""Sends random and mutated request heads to a running service for the given seconds, then
checks that it still serves a file. usage: fuzz_heads.py <sorrel_host> [seconds]"""
import os
import random
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sorrel_test  # noqa: E402

SEEDS = [
    b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    b"GET /a.txt HTTP/1.0\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
    b"POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
]
PIECES = [b"%", b"%2e", b"..", b"/", b"\r\n", b"\x00", b"\xff", b" ", b":", b"Range: bytes=",
          b"Transfer-Encoding: chunked\r\n", b"Content-Length: -1\r\n", b"Host: \r\n", b"?", b"#"]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        op = rng.random()
        pos = rng.randint(0, len(data))
        if op < 0.4:
            data[pos:pos] = rng.choice(PIECES)
        elif op < 0.7 and data:
            del data[pos:pos + rng.randint(1, 8)]
        else:
            data[pos:pos] = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 16)))
    return bytes(data)


def main():
    sorrel_test.HOST_BIN = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    t = sorrel_test.ServiceTest("test_banner_listing_and_files")
    t.setUp()
    try:
        t.start()
        rng = random.Random(int(os.environ.get("SEED", "1")))
        end = time.time() + seconds
        sent = 0
        while time.time() < end:
            head = mutate(rng, rng.choice(SEEDS))
            try:
                s = socket.create_connection(("127.0.0.1", t.port), timeout=2)
                s.sendall(head)
                s.shutdown(socket.SHUT_WR)
                s.recv(65536)
                s.close()
            except OSError:
                pass
            sent += 1
        status, _, body = sorrel_test.get(t.port, "/a.txt")
        print("sent %d heads; still serving: %s" % (sent, status == 200 and body == b"hello"))
        sys.exit(0 if status == 200 and body == b"hello" else 1)
    finally:
        t.tearDown()


if __name__ == "__main__":
    main()
