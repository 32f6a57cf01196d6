"""UDP ports on 127.0.0.1 for the programs that the Python tests and the
bench scripts start (tests/support/UdpClient.cpp does the same for the C++
tests).

A port is chosen outside the kernel's range for automatic ports, so that no
socket bound to port 0 (here or in another process) gets it meanwhile, and
is free when chosen; another program may still bind it first, so whoever
binds it starts again on another on "Address already in use"
(start_on_free_port)."""

import random
import socket
import subprocess
import threading

BUSY = "Address already in use"


def free_port():
    first, last = 32768, 60999
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first, last = (int(word) for word in f.read().split())
    except (OSError, ValueError):
        pass
    # Below that range where there is room, above it otherwise.
    low, high = (10000, first - 1) if first >= 12000 else (last + 1, 65535)
    for _ in range(100):
        port = random.randint(low, high)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise RuntimeError("no free UDP port on 127.0.0.1")


def start_on_free_port(start, attempts=10):
    """start(port) starts what binds the port and returns it, or None when
    that bind found the port taken; tried again on another port."""
    for _ in range(attempts):
        started = start(free_port())
        if started is not None:
            return started
    raise RuntimeError("every port tried was taken")


def start_qel(qel, config, lines):
    """The daemon qel on a free port of 127.0.0.1: writes the configuration
    file config (the control channel, then the lines), starts it and returns
    (process, port) once its command queue runs. Its console is read and
    dropped from then on (process.drain), so that it never fills."""
    def start(port):
        with open(config, "w") as f:
            f.write("controlchannel = 127.0.0.1:%d\n%s" % (port, lines))
        process = subprocess.Popen([qel, config], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, errors="replace")
        output = ""
        for line in process.stdout:
            output += line
            if line == "[CMDQ] start\n":
                process.drain = threading.Thread(target=lambda: [None for _ in process.stdout],
                                                 daemon=True)
                process.drain.start()
                return process, port
        process.wait()
        process.stdout.close()
        if BUSY in output:
            return None
        raise RuntimeError("qel did not start:\n" + output)
    return start_on_free_port(start)


def refusing_port():
    """A socket holding a port of 127.0.0.1 where a datagram is refused:
    connected elsewhere, it takes none, and while it is open no other
    program can bind the port. Returns (socket, port)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.connect(("127.0.0.1", 9))  # discard; nothing is ever sent there
    return s, s.getsockname()[1]
