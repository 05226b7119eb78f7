"""A test host on a wire of its own, for window tests that need a network connection.

The tests run in a network namespace that run.sh created, with loopback only. NetworkTestHost
adds a veth pair: the far end lives in a second network namespace, held open by a `sleep` that
this module starts, with the gateway address; the near end stays in the tests' namespace with the
client address and a default route through the gateway. Listeners on the gateway's TCP ports run
inside the far namespace. Nothing outside the two namespaces is touched, and every process started
here ends with stop().

    with NetworkTestHost(ports=(80,)) as host:
        app = desktop.start_app()     # the app sees an Ethernet adapter "brv0" at 10.77.0.2
        host.send_traffic(100_000)    # bytes through the wire, so the counters move
"""

import os
import socket
import subprocess
import time

_LISTENER = r"""
import socket, sys, threading
def serve(port):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port)); s.listen(64)
    while True:
        c, _ = s.accept()
        print(port, flush=True)
        threading.Thread(target=drain, args=(c,), daemon=True).start()
def drain(c):
    with c:
        while c.recv(65536):
            pass
for p in sys.argv[1:]:
    threading.Thread(target=serve, args=(int(p),), daemon=True).start()
threading.Event().wait()
"""


def _ip(*args, netns_pid=None):
    cmd = ["ip", *args]
    if netns_pid is not None:
        cmd = ["nsenter", f"--net=/proc/{netns_pid}/ns/net", *cmd]
    subprocess.run(cmd, check=True, capture_output=True)


class NetworkTestHost:
    def __init__(self, ports=(80,), name="brv0", subnet="10.77.0", metric=None):
        self.ports = tuple(ports)
        self.name = name
        self.gateway = f"{subnet}.1"
        self.address = f"{subnet}.2"
        self.metric = metric
        self._holder = None
        self._listener = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self._holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        ns = f"/proc/{self._holder.pid}/ns/net"
        deadline = time.monotonic() + 5
        while os.readlink(ns) == os.readlink("/proc/self/ns/net"):
            if time.monotonic() > deadline:
                raise RuntimeError("the test host's namespace did not appear")
            time.sleep(0.01)
        peer = self.name + "p"
        _ip("link", "add", self.name, "type", "veth", "peer", "name", peer, "netns", str(self._holder.pid))
        _ip("link", "set", "lo", "up", netns_pid=self._holder.pid)
        _ip("addr", "add", f"{self.gateway}/24", "dev", peer, netns_pid=self._holder.pid)
        _ip("link", "set", peer, "up", netns_pid=self._holder.pid)
        _ip("addr", "add", f"{self.address}/24", "dev", self.name)
        _ip("link", "set", self.name, "up")
        if self.ports:
            self._listener = subprocess.Popen(
                ["nsenter", f"--net={ns}", "/usr/bin/python3", "-c", _LISTENER, *map(str, self.ports)],
                stdout=subprocess.PIPE, text=True)
            for port in self.ports:
                self._wait_for_port(port)
        self._wait_for_link_up()
        # The default route comes last: only with it does the app take the adapter for its
        # connection and probe the gateway, which must answer by then (a failed probe shows no
        # latency for the next five seconds).
        route = ["route", "add", "default", "via", self.gateway, "dev", self.name]
        if self.metric is not None:
            route += ["metric", str(self.metric)]
        _ip(*route)

    def _wait_for_port(self, port, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            try:
                socket.create_connection((self.gateway, port), timeout=0.2).close()
                self._listener.stdout.readline()  # the listener's line for this probe
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def _wait_for_link_up(self, timeout=5):
        deadline = time.monotonic() + timeout
        path = f"/sys/class/net/{self.name}/operstate"
        while True:
            with open(path) as f:
                if f.read().strip() == "up":
                    return
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.name} did not come up")
            time.sleep(0.05)

    def send_traffic(self, nbytes, port=None):
        """Sends `nbytes` to a listener of the gateway, so both counters of the adapter move."""
        port = port if port is not None else self.ports[0]
        with socket.create_connection((self.gateway, port), timeout=2) as s:
            s.sendall(b"\0" * nbytes)

    def stop(self):
        for p in (self._listener, self._holder):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        if self._listener is not None:
            self._listener.stdout.close()
        self._listener = self._holder = None
        # The near end goes with its peer's namespace; delete it in case that is still pending.
        subprocess.run(["ip", "link", "del", self.name], capture_output=True)
