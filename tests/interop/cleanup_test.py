"""The Windows build's server ended by the host's linkrate_cleanup() while
its connections are open (serve_host --cleanup-only under Wine), seen from
Linux clients: a download and an upload under way end as a server's stop
ends them, with an orderly close and no reset; a connection that was
waiting for its command across the clean-up, and across the library's new
initialisation that made sockets of its own, still answers a ping.

Usage: cleanup_test.py WINE_RUN SERVE_HOST_EXE
"""
import random
import socket
import subprocess
import sys
import tempfile
import time


def port_is_free(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def wait_for(log, word, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(log) as f:
            if word in f.read():
                return True
        time.sleep(0.05)
    return False


def read_to_the_end(s):
    """'closed' for an orderly close, else what ended the reading."""
    try:
        while s.recv(65536):
            pass
        return "closed"
    except ConnectionResetError:
        return "reset"
    except socket.timeout:
        return "no end within the time-out"


def main():
    wine_run, serve_host = sys.argv[1], sys.argv[2]
    with tempfile.NamedTemporaryFile("w+", suffix=".log") as log:
        for _ in range(5):
            port = random.randint(20000, 60000)
            if port_is_free(port):
                break
        # Up to 30 s to start: the first Wine program of a prefix is slow.
        host = subprocess.Popen([wine_run, serve_host, str(port), "4", "--cleanup-only"],
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            if not wait_for(log.name, "serving", 30):
                print("serve_host did not start:", open(log.name).read(), file=sys.stderr)
                return 1
            clients = {}
            for name in ("download", "upload", "waiting"):
                clients[name] = socket.create_connection(("127.0.0.1", port), timeout=10)
            clients["download"].sendall(b"D")
            got = 0
            while got < 4 * 65536:
                got += len(clients["download"].recv(65536))
            clients["upload"].sendall(b"U" + bytes(8 * 65536))
            if not wait_for(log.name, "cleaned", 20):
                print("serve_host did not clean up:", open(log.name).read(), file=sys.stderr)
                return 1
            results = {}
            try:
                clients["waiting"].sendall(b"P")
                results["a ping sent after the clean-up"] = (
                    "answered" if clients["waiting"].recv(1) == b"P" else "not answered")
            except OSError as e:
                results["a ping sent after the clean-up"] = f"failed: {e}"
            results["the download"] = read_to_the_end(clients["download"])
            results["the upload"] = read_to_the_end(clients["upload"])
            want = {"a ping sent after the clean-up": "answered",
                    "the download": "closed", "the upload": "closed"}
            failed = 0
            for what, outcome in results.items():
                ok = outcome == want[what]
                failed += not ok
                print(f"{'ok  ' if ok else 'FAIL'} {what}: {outcome} (want {want[what]})")
            print(f"{len(results) - failed} passed, {failed} failed")
            return 1 if failed else 0
        finally:
            host.kill()
            host.wait()


if __name__ == "__main__":
    sys.exit(main())
