#!/usr/bin/python3
"""The control panel in a real browser: headless Chromium, driven through
chromedriver, in front of a real qel-web and a real qel whose serial port is
a pseudo-terminal read here.

usage: browser_test.py --qel QEL --qel-web QELWEB --qeldef QELDEF
                       --screenshot PNG

Exit status 77 (skipped, with the reason and the packages to install) when
Chromium, its driver or Selenium is missing; status 1 then where
QEL_BROWSER_TESTS_REQUIRED is set."""

import argparse
import os
import pty
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import udp_ports  # noqa: E402

SKIP = 77

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError:
    webdriver = None
    WebDriverException = Exception

MODEL = r'''
projector LENS
    baudrate 9600
    timeout 0
    delay 0
    command ON "PON\r"
    command OFF "POF\r"
    command SHON "SHON\r"
    command SHOFF "SHOF\r"
    command AZ+ "Z+\r"
    command AZ- "Z-\r"
    command Z--- "Z3-\r"
    command AF+ "F+\r"
    command AF- "F-\r"
    command FOCUSRESET "FR\r"
    command BRIGHTNESS "BRT=\r"
    argument BRIGHTNESS 1 type A pos 4 len 3 min 0 max 100
'''

ARGS = None
DEADLINE = 20.0  # seconds; generous, the machine is shared


def wait_for(what, probe, timeout=DEADLINE):
    """Polls probe until it returns something true; its last value."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except WebDriverException:  # an element not built yet, or just rebuilt
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class SerialPort:
    """The projector's side of a pseudo-terminal: collects what qel writes."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.lock = threading.Lock()
        self.received = b""
        self.stopping = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.stopping:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    return
                with self.lock:
                    self.received += data

    def take(self):
        with self.lock:
            data, self.received = self.received, b""
        return data

    def wait_for(self, expected, timeout=DEADLINE):
        """Waits until the bytes read since the last take hold expected."""
        seen = b""
        end = time.monotonic() + timeout
        while expected not in seen:
            if time.monotonic() > end:
                raise AssertionError("%r never arrived; got %r" % (expected, seen))
            time.sleep(0.05)
            seen += self.take()
        return seen

    def close(self):
        self.stopping = True
        self.reader.join()
        os.close(self.master)
        os.close(self.slave)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def status(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.5)
        s.sendto(b"STATUS", ("127.0.0.1", port))
        try:
            return s.recv(4096).decode()
        except (socket.timeout, ConnectionRefusedError):
            return ""


def start_web(directory, name, lines):
    config = os.path.join(directory, name)
    with open(config, "w") as f:
        f.write(lines)
    process = subprocess.Popen([ARGS.qel_web, "-c", config], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    line = process.stdout.readline()
    while line and "listening on" not in line:
        line = process.stdout.readline()
    match = re.search(r"http://([0-9.]+):(\d+)/", line)
    if not match:
        process.kill()
        raise AssertionError("qel-web did not start: " + line + process.stdout.read())
    return process, "http://%s:%s/" % (match.group(1), match.group(2))


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=900,1700"):
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="qel-web-chromium-")
    options.add_argument("--user-data-dir=" + profile)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses root
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(30)
    return driver, profile


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if getattr(process, "drain", None):
        process.drain.join(10)
    if process.stdout:
        process.stdout.close()


class Panel(unittest.TestCase):
    """One daemon, one qel-web and one browser page for the whole sequence:
    the steps build on each other as they would in a venue."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qel-web-test-")
        cls.memory = os.path.join(cls.dir, "lensmemory.cfg")
        model_source = os.path.join(cls.dir, "models.qeldef")
        with open(model_source, "w") as f:
            f.write(MODEL)
        definitions = os.path.join(cls.dir, "qel.ccd")
        subprocess.run([ARGS.qeldef, "compile", model_source, definitions], check=True)
        cls.port = SerialPort()
        cls.daemon_config = os.path.join(cls.dir, "qel.cfg")
        cls.daemon, cls.control = udp_ports.start_qel(
            ARGS.qel, cls.daemon_config,
            "definitionfile = %s\nprojector = LENS\nserial.device = %s\nlogfile = %s\n"
            "lensmemory = %s\nabszoom.resetsteps = 3\nabsfocus.reducemax = 5%%\n"
            % (definitions, cls.port.path, os.path.join(cls.dir, "qel.log"), cls.memory))
        wait_for("the daemon", lambda: status(cls.control))
        cls.labels = os.path.join(cls.dir, "labels.cfg")
        cls.web, cls.url = start_web(cls.dir, "qel-web.cfg",
                                     "listen = 127.0.0.1:0\nqelconfig = %s\nlabels = %s\n"
                                     % (cls.daemon_config, cls.labels))
        cls.driver, cls.profile = browser()
        cls.driver.get(cls.url)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        stop(cls.web)
        stop(cls.daemon)
        cls.port.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def text(self, css):
        return self.find(css).text

    def wait_text(self, css, pattern):
        return wait_for("%s to match %r (is %r)" % (css, pattern, self.safe_text(css)),
                        lambda: re.search(pattern, self.safe_text(css)))

    def safe_text(self, css):
        try:
            return self.text(css)
        except Exception:  # not there yet
            return ""

    def flag(self, name):
        return self.driver.execute_script(
            "const e = document.getElementById(arguments[0]); return e ? e.className : null",
            "flag-" + name)

    def bar(self, axis):
        element = self.find("#%s-bar" % axis)
        return element.get_attribute("data-position"), element.get_attribute("data-maximum")

    def memory_file(self):
        return read(self.memory)

    def test_1_status_shows_the_daemons_state(self):
        self.wait_text("#state", r"^IDLE$")
        self.wait_text("#zoom-text", r"^undefined$")
        self.assertEqual(self.flag("HELO"), "chip on")
        self.assertEqual(self.flag("LCU"), "chip")
        self.assertEqual(self.text("#model"), "LENS")
        self.assertFalse(self.find("#noanswer").is_displayed())
        # Buttons only for what the model defines.
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#quick [data-cmd=PICMUTE]")), 0)

    def test_2_shutter_on_sends_the_models_bytes(self):
        self.port.take()
        self.find("#quick [data-cmd=SHON]").click()
        self.port.wait_for(b"SHON\r")
        # A command with an argument is checked before it goes.
        field = self.find("#arg-BRIGHTNESS-0")
        field.send_keys("5x", Keys.ENTER)
        self.wait_text("#cmderror", "whole number")
        field.clear()
        field.send_keys("42", Keys.ENTER)
        self.port.wait_for(b"BRT=042\r")

    def test_3_calibration_wizard_writes_the_lens_memory(self):
        Select(self.find("#calaxis")).select_by_value("zoom")
        self.assertIn("Step until", self.text("#calnote"))
        self.port.take()
        self.find("#calstart").click()
        self.wait_text("#calcount", r"^0 steps$")
        self.port.wait_for(b"Z3-\r" * 3)
        for _ in range(20):
            self.find("#calstep").click()
        self.wait_text("#calcount", r"^20 steps$")
        self.find("#calend").click()
        wait_for("zoommax in the lens memory", lambda: "zoommax = 20\n" in self.memory_file())
        self.wait_text("#zoom-text", r"^0 / 20$")
        # The focus note names the configured reduction.
        Select(self.find("#calaxis")).select_by_value("focus")
        self.assertIn("reducemax = 5%", self.text("#calnote"))
        Select(self.find("#calaxis")).select_by_value("zoom")

    def test_4_zoom_slider_moves_the_lens(self):
        self.port.take()
        slider = self.find("#zoom-slider")
        slider.send_keys(Keys.END)  # the far end of the usable travel
        seen = self.port.wait_for(b"Z+\r" * 20)
        self.assertNotIn(b"Z-\r", seen)
        wait_for("the bar at 20", lambda: self.bar("zoom") == ("20", "20"))
        self.wait_text("#zoom-text", r"^20 / 20$")

    def test_5_slots_save_label_load_and_clear(self):
        self.find("#save-2").click()
        wait_for("slot 2 in the lens memory", lambda: re.search(r"mem = 2:-?\d+;20,", self.memory_file()))
        label = self.find("#label-2")
        label.send_keys("Stage left", Keys.TAB)
        wait_for("the label file", lambda: "slot.2 = Stage left" in read(self.labels))
        # Away from the slot's position, then back to it.
        self.find("#zoom-slider").send_keys(Keys.HOME)
        wait_for("the bar at 0", lambda: self.bar("zoom") == ("0", "20"))
        self.find("#load-2").click()
        self.wait_text("#memnote", r"slot 2 loaded")
        self.assertEqual(self.bar("zoom"), ("20", "20"))
        wait_for("the slider at the far end",
                 lambda: self.find("#zoom-slider").get_attribute("value") == "65535")
        self.driver.save_screenshot(ARGS.screenshot)
        # Clearing asks first.
        self.find("#clearall").click()
        self.assertTrue(self.find("#clearyes").is_displayed())
        self.find("#clearno").click()
        self.assertIn("mem = 2:", self.memory_file())
        self.find("#clearall").click()
        self.find("#clearyes").click()
        wait_for("no slots in the lens memory", lambda: "mem = \n" in self.memory_file()
                 or "mem = 2:" not in self.memory_file())
        # The label is qel-web's own and survives a reload of the page.
        self.driver.refresh()
        wait_for("the label after a reload",
                 lambda: self.find("#label-2").get_attribute("value") == "Stage left")

    def test_6_no_answer_when_the_daemon_stops(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"QUIT", ("127.0.0.1", self.control))
        self.daemon.wait(DEADLINE)
        wait_for("the no-answer banner", lambda: self.find("#noanswer").is_displayed())
        self.assertEqual(self.text("#noanswer"), "No answer from the daemon")


class Login(unittest.TestCase):
    """A bind on another address than 127.0.0.1 (127.0.0.2 stands in for the
    venue's network) asks for the password."""

    def test_login_required_and_wrong_password_refused(self):
        directory = tempfile.mkdtemp(prefix="qel-web-login-")
        made = subprocess.run([ARGS.qel_web, "--hash-password"], input="house lights\n",
                              capture_output=True, text=True, check=True)
        daemon_config = os.path.join(directory, "qel.cfg")
        # No daemon: a port where every datagram is refused.
        nobody, port = udp_ports.refusing_port()
        self.addCleanup(nobody.close)
        with open(daemon_config, "w") as f:
            f.write("controlchannel = 127.0.0.1:%d\n" % port)
        web, url = start_web(directory, "qel-web.cfg",
                             "listen = 127.0.0.2:0\nqelconfig = %s\nlabels = %s\npasswordhash = %s\n"
                             % (daemon_config, os.path.join(directory, "labels.cfg"),
                                made.stdout.strip()))
        driver, profile = browser()
        try:
            driver.get(url)
            find = lambda css: driver.find_element(By.CSS_SELECTOR, css)
            wait_for("the login form", lambda: find("#login").is_displayed())
            self.assertFalse(find("#panel").is_displayed())
            find("#password").send_keys("house light", Keys.ENTER)
            wait_for("the refusal", lambda: find("#loginerror").text == "wrong password")
            self.assertFalse(find("#panel").is_displayed())
            find("#password").clear()
            find("#password").send_keys("house lights", Keys.ENTER)
            wait_for("the panel", lambda: find("#panel").is_displayed())
            # No daemon behind this one: the page says so.
            wait_for("the no-answer banner", lambda: find("#noanswer").is_displayed())
            cookie = driver.get_cookie("qelweb_session")
            self.assertTrue(cookie["httpOnly"])
            self.assertEqual(cookie["sameSite"], "Strict")
        finally:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)
            stop(web)
            shutil.rmtree(directory, ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--qel", "--qel-web", "--qeldef", "--screenshot"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    missing = [(what, package) for what, package, present in (
        ("chromium", "chromium", shutil.which("chromium")),
        ("chromedriver", "chromium-driver", shutil.which("chromedriver")),
        ("Selenium", "python3-selenium", webdriver)) if not present]
    if missing:
        message = ("the browser tests need " + ", ".join(what for what, _ in missing) +
                   " (apt-get install " + " ".join(package for _, package in missing) + ")")
        if os.environ.get("QEL_BROWSER_TESTS_REQUIRED"):
            print("FAILED: " + message)
            return 1
        print("SKIPPED: " + message)
        return SKIP
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
