"""The daemon's STATE reply against packaging/qel-state.schema.json in each
state of its link (online, stalled, offline, none), with the real daemon on
a pseudo-terminal and the sample models compiled by qeldef."""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty

import jsonschema

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import udp_ports  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def ask(port, line, timeout=5.0):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(line.encode(), ("127.0.0.1", port))
        return s.recv(65536).decode()


def state(port):
    reply = ask(port, "@s STATE")
    check(reply.startswith("@s {") and reply.endswith("}\n") and reply.count("\n") == 1,
          "a tagged STATE is one line: " + reply[:80])
    return json.loads(reply[len("@s "):])


def run(qel, workdir, name, lines):
    config = os.path.join(workdir, name + ".cfg")
    base = ("logfile = %s/%s.log\nlensmemory = %s/%s.mem\n" % (workdir, name, workdir, name))
    return udp_ports.start_qel(qel, config, base + lines)


def stop(process, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(b"QUIT", ("127.0.0.1", port))
    process.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qel", required=True)
    parser.add_argument("--qeldef", required=True)
    parser.add_argument("--models", required=True)
    parser.add_argument("--schema", required=True)
    args = parser.parse_args()
    with open(args.schema) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    def valid(reply, what):
        errors = list(validator.iter_errors(reply))
        check(not errors, what + ": " + "; ".join(e.message for e in errors[:3]))

    with tempfile.TemporaryDirectory() as workdir:
        ccd = os.path.join(workdir, "qel.ccd")
        subprocess.run([args.qeldef, "compile", args.models, ccd], check=True,
                       stdout=subprocess.DEVNULL)
        model = "definitionfile = %s\nprojector = Studio 4K\nserial.delay = 0\n" % ccd
        master, slave = os.openpty()
        tty.setraw(master)
        device = os.ttyname(slave)

        # Online, after commands whose last sending the reply keeps.
        process, port = run(args.qel, workdir, "online", model + "serial.device = %s\n" % device)
        for line in ("ON", "SHON", "MEMSAVE 4"):
            check(ask(port, "@c " + line) == "@c ok", line + " carried out")
        online = state(port)
        valid(online, "online")
        check(online["link"] == "online" and online["model"] == "Studio 4K"
              and not online["dumb"], "online: " + json.dumps(online)[:200])
        check(online["lastsent"]["power"]["value"] == "on"
              and online["lastsent"]["shutter"]["value"] == "closed"
              and online["lastsent"]["input"] is None, "online: what was sent")
        check(online["slots"] == {"4": {"zoom": None, "focus": None}}, "online: the slot")
        check(online["zoom"]["position"] is None and not online["busy"], "online: the axes")

        # Stalled: the line takes no more bytes; a command then fails.
        termios.tcflow(slave, termios.TCOOFF)
        check(ask(port, "@c SHOFF").startswith("@c failed: write stalled"), "a stalled write")
        stalled = state(port)
        valid(stalled, "stalled")
        check(stalled["link"] == "stalled", "stalled: " + stalled["link"])
        termios.tcflow(slave, termios.TCOON)
        stop(process, port)

        # Offline: the adapter is not there.
        missing = os.path.join(workdir, "no-adapter")
        process, port = run(args.qel, workdir, "offline", model + "serial.device = %s\n" % missing)
        offline = state(port)
        valid(offline, "offline")
        check(offline["link"] == "offline" and "OFFLINE" in offline["flags"],
              "offline: " + json.dumps(offline)[:200])
        stop(process, port)

        # None: debug level 2 opens no port; dumb mode has no model.
        process, port = run(args.qel, workdir, "debug", model + "serial.debug = 2\n")
        debug = state(port)
        valid(debug, "debug")
        check(debug["link"] == "none", "debug: " + debug["link"])
        stop(process, port)
        process, port = run(args.qel, workdir, "dumb",
                            "definitionfile = %s\nprojector = NO-SUCH\n" % ccd)
        dumb = state(port)
        valid(dumb, "dumb")
        check(dumb["link"] == "none" and dumb["model"] is None and dumb["dumb"]
              and dumb["zoom"] is None and "DUMB" in dumb["flags"], "dumb: " + json.dumps(dumb))
        stop(process, port)
        os.close(master)
        os.close(slave)

    # The schema tells a wrong reply from a right one.
    for key, value in (("link", "broken"), ("waiting", -1), ("model", 5)):
        wrong = dict(online, **{key: value})
        check(list(validator.iter_errors(wrong)) != [], "the schema refuses %s=%r" % (key, value))
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
