#!/usr/bin/python3
"""The control panel in a real browser: headless Chromium, driven through
chromedriver, in front of a real qel-web and a real qel whose serial port is
qel-sim's pseudo-terminal; axe-core checks the page for what a screen
reader or a keyboard user would miss. Screenshots at both sizes go beside
PNG.

usage: browser_test.py --qel QEL --qel-web QELWEB --qeldef QELDEF --qel-sim SIM
                       --screenshot PNG --axe AXE_MIN_JS

Exit status 77 (skipped, with the reason and the packages to install) when
Chromium, its driver or Selenium is missing; status 1 then where
QEL_BROWSER_TESTS_REQUIRED is set. Without axe-core only its checks are left
out (said so), unless QEL_BROWSER_TESTS_REQUIRED is set."""

import argparse
import os
import re
import signal
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import udp_ports  # noqa: E402

SKIP = 77

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    webdriver = None
    WebDriverException = Exception

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SAMPLE = os.path.join(ROOT, "examples", "models.qeldef")
SAMPLE_MODEL = "Studio 4K"

ARGS = None
DEADLINE = 20.0  # seconds; generous, the machine is shared
DESKTOP = (1280, 800)
PHONE = (390, 844)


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


class Simulator:
    """qel-sim as the projector, behind a link the daemon opens; what it
    receives (as the hex list it prints), with the time each command
    arrived."""

    def __init__(self, directory):
        self.link = os.path.join(directory, "projector")
        self.process = subprocess.Popen([ARGS.qel_sim, "--link", self.link], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        self.lock = threading.Lock()
        self.received = []  # (monotonic time, text)
        self.events = []
        first = self.process.stdout.readline()
        if not first.startswith("/dev/"):
            raise AssertionError("qel-sim did not start: " + first)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                hexes = re.search(r"\[([0-9a-f ]*)\]\s*$", line)
                if line.startswith("received ") and hexes:
                    self.received.append((time.monotonic(), hexes.group(1)))
                else:
                    self.events.append(line.strip())

    def since(self, moment):
        with self.lock:
            return [(t, text) for t, text in self.received if t >= moment]

    def wait_for(self, command, moment, timeout=DEADLINE):
        return wait_for(command + " on the line",
                        lambda: [t for t, text in self.since(moment) if text == command], timeout)

    def signal(self, number, event):
        count = len(self.events)
        self.process.send_signal(number)
        wait_for("qel-sim to say " + event,
                 lambda: any(e.startswith(event) for e in self.events[count:]))

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.reader.join(10)
        self.process.stdout.close()


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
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
    process.drain = threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True)
    process.drain.start()
    return process, "http://%s:%s/" % (match.group(1), match.group(2))


def browser(size=DESKTOP):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--hide-scrollbars"):
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="qel-web-chromium-")
    options.add_argument("--user-data-dir=" + profile)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses root
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(30)
    resize(driver, size)
    return driver, profile


def resize(driver, size):
    """The page's own viewport at that size, whatever the window around it."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": size[0], "height": size[1], "deviceScaleFactor": 1,
                            "mobile": size[0] < 600})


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
    """The sample model (zoom only, a slow line: each command waits out the
    read time-out) behind qel-sim, one daemon, one qel-web and one page for
    the whole sequence: the steps build on each other as they would in a
    venue."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qel-web-test-")
        cls.memory = os.path.join(cls.dir, "lensmemory.cfg")
        definitions = os.path.join(cls.dir, "qel.ccd")
        subprocess.run([ARGS.qeldef, "compile", SAMPLE, definitions], check=True,
                       stdout=subprocess.DEVNULL)
        cls.sim = Simulator(cls.dir)
        cls.daemon_config = os.path.join(cls.dir, "qel.cfg")
        cls.daemon, cls.control = udp_ports.start_qel(
            ARGS.qel, cls.daemon_config,
            "definitionfile = %s\nprojector = %s\nserial.device = %s\nlogfile = %s\n"
            "lensmemory = %s\nabszoom.resetsteps = 2\n"
            % (definitions, SAMPLE_MODEL, cls.sim.link, os.path.join(cls.dir, "qel.log"),
               cls.memory))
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
        cls.sim.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def present(self, css):
        return len(self.driver.find_elements(By.CSS_SELECTOR, css)) > 0

    def text(self, css):
        return self.find(css).text

    def safe_text(self, css):
        try:
            return self.text(css)
        except Exception:  # not there yet
            return ""

    def wait_text(self, css, pattern, timeout=DEADLINE):
        return wait_for("%s to match %r (is %r)" % (css, pattern, self.safe_text(css)),
                        lambda: re.search(pattern, self.safe_text(css)), timeout)

    def health(self):
        return self.safe_text("#health-word")

    def axe(self, size):
        """The serious and critical findings of axe-core at that size."""
        if not os.path.exists(ARGS.axe):
            message = "axe-core is missing (npm install --prefix build/npm axe-core@4, as ./test does)"
            if os.environ.get("QEL_BROWSER_TESTS_REQUIRED"):
                self.fail(message)
            print("SKIPPED: " + message)
            return []
        resize(self.driver, size)
        with open(ARGS.axe) as f:
            self.driver.execute_script(f.read())
        result = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document).then(r => done(r.violations.map(v => "
            "({id: v.id, impact: v.impact, nodes: v.nodes.map(n => n.target.join(' '))}))));")
        return [v for v in result if v["impact"] in ("serious", "critical")]

    def click(self, css):
        """A click where a user would make it: in sight, not under the header."""
        element = self.find(css)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
        element.click()

    def tap(self, css):
        """One step: a tap, then until its outcome has come and the lens is still."""
        self.click(css)
        wait_for("the step done", lambda: self.find(css).get_attribute("aria-busy") is None)

    def hold(self, element, seconds):
        actions = ActionChains(self.driver)
        actions.click_and_hold(element).perform()
        time.sleep(seconds)
        released = time.monotonic()
        ActionChains(self.driver).release(element).perform()
        return released

    def test_1_health_model_and_only_the_axes_the_model_has(self):
        wait_for("health OK", lambda: self.health() == "OK")
        self.assertEqual(self.text("#model"), SAMPLE_MODEL)
        self.assertIn(SAMPLE_MODEL, self.driver.title)
        self.assertIn("OK", self.driver.title)
        # The sample model has no focus steps: no focus controls at all.
        self.assertTrue(self.present("#zoom-slider"))
        for css in ("#focus-slider", "#axis-focus", "#calaxis option[value=focus]"):
            self.assertFalse(self.present(css), css)
        self.assertEqual([o.text for o in self.driver.find_elements(By.CSS_SELECTOR, "#calaxis option")],
                         ["zoom"])
        # Readable names, the command's name in the title.
        self.assertEqual(self.find("#cmd-Z---").text, "zoom \u2212 coarse")
        self.wait_text("#zoom-text", "not calibrated")
        self.wait_text("#holds-1", "^empty$")

    def test_2_outcomes_beside_their_buttons(self):
        moment = time.monotonic()
        self.click("#cmd-SHON")
        self.wait_text("#cmd-SHON-out", "^done$")
        self.sim.wait_for("02 10 00 00 01 01 14", moment)
        self.wait_text("#lastsent", r"shutter closed")
        # An empty slot: the daemon refuses, and the page never says loaded.
        self.click("#load-1")
        self.wait_text("#load-1-out", "^refused: ")
        self.assertNotIn("loaded", self.text("#load-1-out"))
        # Out of the model's range: refused on the page, nothing sent.
        field = self.find("#arg-CONTRAST-0")
        self.assertIn("0 to 4000", field.get_attribute("aria-label"))
        moment = time.monotonic()
        field.send_keys("99999", Keys.ENTER)
        self.wait_text("#cmd-CONTRAST-out", "not sent: 99999 is outside 0 to 4000")
        time.sleep(0.7)
        self.assertEqual(self.sim.since(moment), [])

    def test_3_calibration_asks_before_it_replaces_and_cancels_to_the_old_travel(self):
        self.click("#calstart")  # not calibrated yet: no question
        self.wait_text("#calcount", "^0 steps$")
        self.assertTrue(self.find("#calend").get_attribute("disabled"))  # End refused at 0
        for _ in range(6):
            self.tap("#calstep")
        self.wait_text("#calcount", "^6 steps$")
        self.click("#calend")
        self.wait_text("#calend-out", "zoom calibrated: 6 steps")
        wait_for("zoommax in the lens memory", lambda: "zoommax = 6\n" in read(self.memory))
        self.wait_text("#zoom-text", "^0 of 6 steps$")
        saved = read(self.memory)

        # Over a calibrated axis, Start asks first.
        self.click("#calstart")
        self.assertTrue(self.find("#calconfirm").is_displayed())
        self.assertIn("6 steps", self.text("#calconfirm-text"))
        self.click("#calno")
        self.assertFalse(self.find("#calconfirm").is_displayed())
        self.click("#calstart")
        self.click("#calyes")
        self.wait_text("#calcount", "^0 steps$")
        self.tap("#calstep")
        self.wait_text("#calcount", "^1 steps$")
        # Ending would shrink the travel: asked, and going back sends nothing.
        self.click("#calend")
        self.assertTrue(self.find("#endconfirm").is_displayed())
        self.assertIn("1 steps, less than the 6 before", self.text("#endconfirm-text"))
        self.click("#endno")
        # After a reload the wizard is still in the calibration.
        self.driver.refresh()
        self.wait_text("#calcount", "^1 steps$")
        self.click("#calcancel")
        self.wait_text("#calcancel-out", "old travel kept")
        self.wait_text("#zoom-text", "^0 of 6 steps$")
        self.assertEqual(read(self.memory), saved)

    def test_4_a_hold_stops_on_release(self):
        # A travel the hold cannot reach the end of: the count alone would stop it.
        self.wait_text("#zoom-text", "^0 of 6 steps$")
        self.find("#calmax").send_keys("200")
        self.click("#calendmax")
        self.wait_text("#zoom-text", "^0 of 200 steps$")
        plus = self.find("#axis-zoom button[aria-label='zoom +']")
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", plus)
        moment = time.monotonic()
        released = self.hold(plus, 3.0)
        self.wait_text("#zoom-text", r"^\d+ of 200 steps$")
        time.sleep(3)
        steps = [t for t, text in self.sim.since(moment) if text.startswith("02 20 ")]
        after = [t for t in steps if t > released]
        print("hold of 3 s: %d steps, %d after the release" % (len(steps), len(after)))
        self.assertGreater(len(steps), 1)
        self.assertLessEqual(len(after), 1, "steps after the release: %d" % len(after))
        # A move with the keyboard on the slider: one step.
        slider = self.find("#zoom-slider")
        value = int(slider.get_attribute("value"))
        slider.send_keys(Keys.ARROW_LEFT if value > 0 else Keys.ARROW_RIGHT)
        self.wait_text("#zoom-slider-out", r"^at \d+$")

    def test_5_slots_and_labels(self):
        self.click("#save-2")
        self.wait_text("#load-2-out", "^slot 2 saved$")
        self.wait_text("#holds-2", r"^zoom \d+$")
        german = "Bühne links, Seitenbühne für Gäste ä"  # 36 characters, 42 bytes
        japanese = "舞台左側の客席前方から見た全景"  # 15 characters
        label = self.find("#label-2")
        label.send_keys(german, Keys.TAB)
        self.wait_text("#label-2-msg", "^label saved$")
        self.find("#label-3").send_keys(japanese, Keys.TAB)
        self.wait_text("#label-3-msg", "^label saved$")
        wait_for("the labels in their file",
                 lambda: german in read(self.labels) and japanese in read(self.labels))
        # Too long: the message stays on its field while another is saved.
        self.find("#label-4").send_keys("x" * 41)
        self.wait_text("#label-4-msg", "at most 40 characters, this is 41")
        self.find("#label-5").send_keys("Wide", Keys.TAB)
        self.wait_text("#label-5-msg", "^label saved$")
        self.assertIn("at most 40 characters", self.text("#label-4-msg"))
        self.assertNotIn("x" * 41, read(self.labels))
        # Clear all asks, says what it clears, and clears the labels too.
        self.click("#clearall")
        self.assertIn("every label", self.text("#clearconfirm"))
        self.click("#clearyes")
        self.wait_text("#clearall-out", "every slot and label cleared")
        self.wait_text("#holds-2", "^empty$")
        wait_for("no labels in the file", lambda: "slot." not in read(self.labels))
        self.assertEqual(self.find("#label-2").get_attribute("value"), "")

    def test_5b_a_saved_calibration_after_a_restart_in_words(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"RESTART", ("127.0.0.1", self.control))
        self.wait_text("#zoom-text", r"^calibrated \(200 steps\), position unknown until the next "
                                     r"move resets it \(about \d+ s\)$")
        self.assertTrue(self.find("#zoom-slider").get_attribute("disabled"))
        self.click("#zoom-reset")
        self.wait_text("#zoom-reset-out", "^done$")
        self.wait_text("#zoom-text", "^0 of 200 steps$")
        self.assertFalse(self.find("#zoom-slider").get_attribute("disabled"))

    def test_6_accessible_at_both_sizes_and_the_health_stays_in_sight(self):
        self.assertEqual(self.axe(DESKTOP), [])
        self.driver.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.3)
        self.driver.save_screenshot(ARGS.screenshot)
        self.assertEqual(self.axe(PHONE), [])
        self.driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
        time.sleep(0.3)
        top = self.driver.execute_script("return document.getElementById('health').getBoundingClientRect().top")
        self.assertGreaterEqual(top, 0)
        self.assertLess(top, 150)
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.driver.save_screenshot(ARGS.screenshot.replace(".png", "-phone.png"))
        resize(self.driver, DESKTOP)

    def test_7_an_unplugged_line_is_shouted_and_disables_sending(self):
        wait_for("health OK", lambda: self.health() == "OK")
        self.sim.signal(signal.SIGUSR1, "unplugged")
        unplugged = time.monotonic()
        wait_for("PROJECTOR LINE OFFLINE", lambda: self.health() == "PROJECTOR LINE OFFLINE")
        seen = time.monotonic() - unplugged
        self.assertLess(seen, 1.5, "shown after %.2f s" % seen)
        self.assertIn("bad", self.find("#health").get_attribute("class"))
        self.assertIn("PROJECTOR LINE OFFLINE", self.driver.title)
        for css in ("#cmd-ON", "#load-1", "#zoom-slider", "#calstart"):
            self.assertTrue(self.find(css).get_attribute("disabled"), css)
        self.wait_text("#age", r"last known state, from .* \(\d+ s ago\)")
        self.assertEqual(self.axe(DESKTOP), [])
        self.sim.signal(signal.SIGUSR1, "plugged in")
        wait_for("health OK again", lambda: self.health() == "OK")
        wait_for("sending enabled again", lambda: not self.find("#cmd-ON").get_attribute("disabled"))

    def test_7b_a_stalled_line_fails_the_command_beside_its_button(self):
        wait_for("health OK", lambda: self.health() == "OK")
        self.sim.signal(signal.SIGUSR2, "stalled")
        self.click("#cmd-OFF")
        self.wait_text("#cmd-OFF-out", "^(failed|dropped): ")
        wait_for("LINE STALLED", lambda: self.health() == "LINE STALLED")
        self.assertIn("bad", self.find("#health").get_attribute("class"))
        # Only a command that goes through tells the line works again.
        self.sim.signal(signal.SIGUSR2, "resumed")
        self.click("#cmd-ON")
        self.wait_text("#cmd-ON-out", "^done$")
        wait_for("health OK again", lambda: self.health() == "OK")

    def test_8_a_stopped_daemon_and_a_stopped_qel_web_each_named(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"QUIT", ("127.0.0.1", self.control))
        self.daemon.wait(DEADLINE)
        wait_for("DAEMON NOT ANSWERING", lambda: self.health() == "DAEMON NOT ANSWERING")
        self.assertTrue(self.find("#cmd-ON").get_attribute("disabled"))
        self.wait_text("#age", "last known state")
        stop(self.web)
        wait_for("PANEL NOT REACHABLE", lambda: self.health() == "PANEL NOT REACHABLE")
        self.assertIn("qel-web", self.text("#health-help"))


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
            wait_for("DAEMON NOT ANSWERING",
                     lambda: find("#health-word").text == "DAEMON NOT ANSWERING")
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
    for name in ("--qel", "--qel-web", "--qeldef", "--qel-sim", "--screenshot", "--axe"):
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
