"""The dashboard on the real window: the live monitor widget, and one full health scan of a
fixture machine (planted temporary files and browser cache, a wired network of its own) ending in
the health overview."""

import os
import threading
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal

import harness
from nethost import NetworkTestHost

MIB = 1024 ** 2
GIB = 1024 ** 3

CARD_TITLES = ["System Health", "Memory", "Storage", "Performance", "Temporary Files", "Browser Cache", "Network",
               "Firewall", "Device Security", "Brisvane Shield"]
TONE_LABELS = {"yellow": "Attention", "red": "Action Required"}


def setUpModule():
    if os.environ.get("TAVRINHOLM_E2E_NS") != "1":
        raise unittest.SkipTest("runs only inside the namespaces of run.sh")


def fixed(value, digits):
    """`value` with `digits` decimals, a half rounding up (as the page shows numbers)."""
    return str(Decimal(repr(value)).quantize(Decimal(1).scaleb(-digits), rounding=ROUND_HALF_UP))


def format_bytes(n):
    if n <= 0:
        return "0 B"
    units = ["B", "KB", "MB", "GB", "TB"]
    unit = 0
    while n >= 1024 and unit < len(units) - 1:
        n /= 1024
        unit += 1
    return f"{fixed(n, 0 if unit == 0 else 1)} {units[unit]}"


def two_threshold(value, yellow, red):
    return "red" if value >= red else "yellow" if value >= yellow else "green"


def security_tone(text):
    return {"good": "green", "snoozed": "yellow", "poor": "red"}.get(text)


class MachineFigures:
    """The machine's memory use (percent) and the space a user may still write on / (GiB, root's
    reserve left out), as the app reads them, sampled every 0.2 s while in use: other work on the
    machine moves them during the scan, so a card's figure is held against the range they went
    through."""

    def __init__(self):
        self.memory = []
        self.disk_free = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False

    def _run(self):
        while True:
            with open("/proc/meminfo") as f:
                info = {line.split(":")[0]: int(line.split()[1]) for line in f}
            self.memory.append(100 * (info["MemTotal"] - min(info["MemAvailable"], info["MemTotal"])) / info["MemTotal"])
            vfs = os.statvfs("/")
            self.disk_free.append(vfs.f_bavail * vfs.f_frsize / GIB)
            if self._stop.wait(0.2):
                return


def plant_sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


class DashboardSession(harness.SharedAppRun):
    def open_page(self, page_id):
        harness.open_page(self.s, page_id)

    def widget(self):
        return self.s.execute("""
            const w = document.querySelector('.system-monitor');
            if (!w) return null;
            const r = w.getBoundingClientRect();
            const gauge = w.querySelector('.circular-gauge').getBoundingClientRect();
            return {top: r.top, right: innerWidth - r.right, width: r.width, gauge: gauge.width,
                    minimized: w.classList.contains('minimized'),
                    body: w.querySelector('.system-monitor-body').getBoundingClientRect().height};
        """)

    def resize(self, width, height):
        self.s.call("POST", "/window/rect", {"width": width, "height": height})
        self.s.wait_for("return innerWidth === arguments[0] && innerHeight === arguments[1]", width, height)

    def covered(self):
        """The texts of the dashboard's header and scan panel that the monitor widget lies over."""
        return self.s.execute("""
            const w = document.querySelector('.system-monitor');
            if (!w) return [];
            const m = w.getBoundingClientRect();
            const watched = ['.page-header .page-title', '.page-header .page-subtitle', '.scan-hero-title',
              '.scan-hero-text', '.scan-hero-percent', '.scan-hero-stage', '.scan-hero-message', '.scan-hero-step',
              '.scan-button'];
            const out = [];
            for (const el of document.querySelectorAll(watched.join(', '))) {
              const r = el.getBoundingClientRect();
              if (r.left < m.right && m.left < r.right && r.top < m.bottom && m.top < r.bottom)
                out.push(`${el.className}: ${el.textContent.trim()}`);
            }
            return out;
        """)


class MonitorWidget(DashboardSession):
    DESKTOP = "dashboard-monitor"
    SCREEN = "1700x1100x24"  # room for a 1600x1000 window with its frame

    def test_1_gauges_update_every_2s_and_the_window_stays_responsive(self):
        self.s.wait_for("return document.querySelector('.system-monitor .circular-gauge-text') !== null")
        widget = self.widget()
        self.assertEqual([widget[k] for k in ("top", "right", "width", "gauge", "minimized")], [64, 20, 260, 80, False])
        # Every poll re-renders the gauges whose figures moved; frames keep coming meanwhile.
        seen = self.s.execute("""
            const batches = [];
            const observer = new MutationObserver(() => {
              const now = performance.now();
              if (!batches.length || now - batches.at(-1) > 300) batches.push(now);
            });
            observer.observe(document.querySelector('.system-monitor-grid'),
                             {subtree: true, attributes: true, characterData: true, childList: true});
            const frames = [];
            let running = true;
            const tick = (t) => { frames.push(t); if (running) requestAnimationFrame(tick); };
            requestAnimationFrame(tick);
            await new Promise((resolve) => setTimeout(resolve, 9000));
            running = false;
            observer.disconnect();
            const gaps = frames.slice(1).map((t, i) => t - frames[i]);
            return {batches, frames: frames.length, longestFrame: Math.max(...gaps)};
        """)
        batches = seen["batches"]
        self.assertGreaterEqual(len(batches), 3, seen)
        for a, b in zip(batches, batches[1:]):
            periods = (b - a) / 2000
            self.assertLess(abs(periods - round(periods)), 0.2, batches)
            self.assertGreaterEqual(round(periods), 1, batches)
        self.assertGreaterEqual(seen["frames"], 9 * 15, seen)
        self.assertLess(seen["longestFrame"], 250, seen)

        gauges = self.s.execute("""
            return [...document.querySelectorAll('.monitor-metric')].map((m) => [
              m.querySelector('.monitor-metric-label').textContent,
              m.querySelector('.circular-gauge-text').textContent,
              m.querySelector('.monitor-metric-detail')?.textContent ?? null]);
        """)
        self.assertEqual([g[0] for g in gauges], ["CPU", "RAM", "Disk", "GPU"])
        for label, value, detail in gauges:
            self.assertRegex(value, r"^\d+(\.\d)?%$")
            if label in ("RAM", "Disk"):
                self.assertRegex(detail, r"^[\d.]+/[\d.]+ GB$")
            else:
                self.assertIsNone(detail)
        self.desktop.screenshot("dashboard-monitor.png")

    def test_2_minimize_close_and_narrow_window(self):
        self.s.find(".monitor-minimize").click()
        self.s.wait_for("return document.querySelector('.system-monitor').getBoundingClientRect().width === 200")
        self.assertEqual(self.s.wait_for("const w = document.querySelector('.system-monitor-body');"
                                         "return w.getBoundingClientRect().height === 0 && getComputedStyle(w).opacity === '0'"
                                         " && document.querySelector('.system-monitor').className;"),
                         "system-monitor minimized")
        self.s.find(".monitor-minimize").click()
        self.s.wait_for("return document.querySelector('.system-monitor').getBoundingClientRect().width === 260")

        self.s.find(".monitor-close").click()
        self.s.wait_for("return document.querySelector('.system-monitor') === null")
        self.open_page("cleaner")
        self.open_page("dashboard")
        self.s.wait_for("return document.querySelector('.system-monitor') !== null")
        self.assertFalse(self.widget()["minimized"])

        self.resize(1200, 800)
        self.s.wait_for("return document.querySelector('.system-monitor').getBoundingClientRect().width === 230")
        self.assertEqual(self.widget()["gauge"], 62)
        self.assertEqual(self.widget()["right"], 20)

    def test_3_the_page_leaves_the_monitor_room_from_the_minimum_size_up(self):
        for width, height, widget_width in ((900, 600, 230), (1200, 800, 230), (1600, 1000, 260)):
            with self.subTest(size=f"{width}x{height}"):
                self.resize(width, height)
                self.s.wait_for("return document.querySelector('.system-monitor').getBoundingClientRect().width"
                                " === arguments[0]", widget_width)
                time.sleep(0.5)
                widget = self.widget()
                self.assertEqual([widget[k] for k in ("top", "right", "width")], [64, 20, widget_width])
                self.assertEqual(self.covered(), [])
                # The whole scan panel keeps clear of the widget, and the page does not scroll sideways.
                clear = self.s.execute("""
                    const m = document.querySelector('.system-monitor').getBoundingClientRect();
                    const main = document.querySelector('.main-content');
                    return document.querySelector('.scan-hero').getBoundingClientRect().right <= m.left
                      && main.scrollWidth <= main.clientWidth;""")
                self.assertTrue(clear)
                self.desktop.screenshot(f"dashboard-monitor-room-{width}x{height}.png")
        # Minimized, the widget keeps its corner and still lies over nothing.
        self.resize(900, 600)
        self.s.find(".monitor-minimize").click()
        self.s.wait_for("return document.querySelector('.system-monitor').getBoundingClientRect().width === 200")
        self.assertEqual(self.covered(), [])
        self.s.find(".monitor-minimize").click()


class HealthScan(DashboardSession):
    """One full scan (60 s) of a fixture machine; the other checks ride along with it."""

    DESKTOP = "dashboard-scan"

    @classmethod
    def setUpClass(cls):
        # A /tmp of this class's own, so that the temporary-files check counts only what is
        # planted here.
        harness.use_private_tmp()
        cls.net = None
        try:
            super().setUpClass()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def prepare(cls):
        # 3 GiB of temporary files (red) and 400 MiB of browser cache (yellow), as sparse files.
        plant_sparse(os.path.join(cls.desktop.env["TMPDIR"], "old-image.iso"), 3 * GIB)
        plant_sparse(os.path.join(cls.desktop.home, ".cache", "google-chrome", "Default", "Cache", "data_1"), 400 * MIB)
        cls.net = NetworkTestHost(ports=(80,)).__enter__()

    @classmethod
    def tearDownClass(cls):
        try:
            if getattr(cls, "app", None):
                super().tearDownClass()
            elif getattr(cls, "desktop", None):
                cls.desktop.__exit__(None, None, None)
        finally:
            if cls.net:
                cls.net.stop()
            harness.release_private_tmp()

    def hero(self):
        return self.s.execute("""
            const h = document.querySelector('.scan-hero.scanning');
            if (!h) return null;
            return {step: Number(h.querySelector('.scan-hero-step').textContent.match(/Step (\\d+) of 12/)[1]),
                    percent: Number(h.querySelector('.scan-hero-percent').textContent.replace('%', '')),
                    stage: h.querySelector('.scan-hero-stage').textContent,
                    message: h.querySelector('.scan-hero-message').textContent,
                    button: [...h.querySelectorAll('button')].map((b) => [b.textContent.trim(), b.disabled])};
        """)

    def cards(self):
        return self.s.execute("""
            return [...document.querySelectorAll('.overview-card')].map((c) => ({
              id: c.dataset.card,
              tone: [...c.classList].find((k) => k.startsWith('tone-')).slice(5),
              title: c.querySelector('.overview-card-title').textContent,
              value: c.querySelector('.overview-card-value').textContent,
              label: c.querySelector('.status-badge').textContent,
              description: c.querySelector('.overview-card-description').textContent}));
        """)

    def assert_fits(self, name):
        """Nothing leaves its card, and the page does not scroll sideways."""
        time.sleep(0.8)  # the cards' entrance
        escaped = self.s.execute("""
            const out = [];
            for (const card of document.querySelectorAll('.overview-card, .health-overview-header')) {
              const c = card.getBoundingClientRect();
              for (const el of card.querySelectorAll('*')) {
                const r = el.getBoundingClientRect();
                if (r.width === 0 && r.height === 0) continue;
                if (r.left < c.left - 1 || r.right > c.right + 1 || r.top < c.top - 1 || r.bottom > c.bottom + 1)
                  out.push(`${card.dataset.card ?? 'header'}: ${el.className.baseVal ?? el.className} ${el.textContent}`);
              }
            }
            const main = document.querySelector('.main-content');
            if (main.scrollWidth > main.clientWidth) out.push('main content scrolls sideways');
            return out;
        """)
        self.assertEqual(escaped, [], name)
        self.desktop.screenshot(name)

    def test_scan_to_the_overview_of_the_fixture_machine(self):
        s = self.s
        self.assertEqual(self.widget()["width"], 260)
        figures = MachineFigures().__enter__()
        self.addCleanup(figures.__exit__)
        harness.enabled_button(s, "Scan Now").click()
        started = time.monotonic()
        first = s.wait_for("return document.querySelector('.scan-hero.scanning') !== null") and self.hero()
        self.assertEqual(first["button"], [["Scanning...", True]])
        self.assertLessEqual(first["step"], 2)

        # Away from the dashboard and back: the scan went on without the page.
        time.sleep(5)
        before = self.hero()
        self.open_page("cleaner")
        time.sleep(2)
        self.open_page("dashboard")
        after = s.wait_for("return document.querySelector('.scan-hero.scanning') !== null") and self.hero()
        self.assertGreater(after["percent"], before["percent"])
        self.assertGreaterEqual(after["step"], before["step"])
        time.sleep(0.5)  # the page's entrance
        self.assertEqual(self.covered(), [])
        self.desktop.screenshot("dashboard-scanning.png")

        # The overview and the success toast (shown 3 s) come together after 60 s.
        toast = None
        deadline = started + 100
        while True:
            state = s.execute("""
                return {done: document.querySelector('.health-overview') !== null,
                        toasts: [...document.querySelectorAll('.toast-text')].map((t) => t.textContent)};
            """)
            if state["done"]:
                elapsed = time.monotonic() - started
                toast = "PC health scan complete" in state["toasts"]
                break
            self.assertLess(time.monotonic(), deadline, "the scan did not end")
            time.sleep(0.1)
        figures.__exit__()
        self.assertGreaterEqual(elapsed, 59.5)
        self.assertLess(elapsed, 75)
        self.assertTrue(toast or s.execute(
            "return [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === 'PC health scan complete')"))

        cards = self.cards()
        self.assertEqual([c["title"] for c in cards], CARD_TITLES)
        self.assertIsNone(s.execute("return document.querySelector('.health-overview-notice')"))
        by_id = {c["id"]: c for c in cards}
        for card in cards:
            if card["tone"] in TONE_LABELS:
                self.assertEqual(card["label"], TONE_LABELS[card["tone"]], card)
            self.assertNotIn("Windows", card["title"] + card["value"] + card["description"])

        # The fixture machine's figures, read again through the same commands.
        stats = self.app.invoke("get_system_stats")
        temp = self.app.invoke("scan_system")
        browser = self.app.invoke("scan_browser", {"browsers": []})
        network = self.app.invoke("get_network_stats")
        security = self.app.invoke("get_security_status")

        self.assertEqual(by_id["temp"], {**by_id["temp"], "tone": "red", "label": "Action Required",
                                         "value": format_bytes(temp["totalSize"])})
        self.assertEqual(by_id["temp"]["value"], "3.0 GB")
        self.assertEqual(by_id["browser"], {**by_id["browser"], "tone": "yellow", "label": "Attention",
                                            "value": format_bytes(browser["totalSize"])})
        self.assertEqual(by_id["browser"]["value"], "400.0 MB")
        self.assertTrue(network["isConnected"], network)
        self.assertEqual([by_id["network"][k] for k in ("tone", "value", "label")], ["green", "Connected", "Connected"])
        self.assertEqual([by_id["shield"][k] for k in ("tone", "value", "label")], ["green", "Protected", "Protected"])

        used = float(by_id["memory"]["value"].removesuffix("% used"))
        self.assertTrue(min(figures.memory) - 2 <= used <= max(figures.memory) + 2,
                        (by_id["memory"], min(figures.memory), max(figures.memory)))
        self.assertEqual(by_id["memory"]["tone"], two_threshold(used, 75, 90))
        free = float(by_id["storage"]["value"].removesuffix(" GB free"))
        self.assertTrue(min(figures.disk_free) - 1 <= free <= max(figures.disk_free) + 1,
                        (by_id["storage"], min(figures.disk_free), max(figures.disk_free)))
        self.assertRegex(by_id["system"]["value"], r"^(\d+d \d+h|\d+h \d+m)$")
        self.assertEqual(by_id["system"]["tone"], two_threshold(stats["uptime"] / 86400, 7, 14))
        cpu = float(by_id["performance"]["value"].removesuffix("% CPU"))
        self.assertEqual(by_id["performance"]["tone"], two_threshold(cpu, 70, 90))

        words = {"green": "On", "yellow": "Snoozed", "red": "Off"}
        firewall = security_tone(security["firewall"]) if security["available"] else None
        device = None
        if security["available"]:
            tones = [t for t in (security_tone(security["antivirus"]), security_tone(security["autoUpdate"])) if t]
            device = max(tones, key=["green", "yellow", "red"].index) if tones else None
        for card_id, tone in (("firewall", firewall), ("device-security", device)):
            if tone is None:
                expected = ["neutral", "Unavailable", "Skipped"]
            else:
                expected = [tone, words[tone], "Protected" if tone == "green" else TONE_LABELS[tone]]
            self.assertEqual([by_id[card_id][k] for k in ("tone", "value", "label")], expected, security)

        counts = {tone: sum(c["tone"] == tone for c in cards) for tone in ("red", "yellow", "green")}
        self.assertEqual(s.execute("return [...document.querySelectorAll('.health-overview-actions .status-badge')]"
                                   ".map((b) => b.textContent)"),
                         [f"{counts['red']} Action Required", f"{counts['yellow']} Attention",
                          f"{counts['green']} Healthy"])

        self.assert_fits("dashboard-overview.png")
        self.resize(1100, 700)
        self.assertEqual(s.execute("return getComputedStyle(document.querySelector('.health-overview-grid'))"
                                   ".gridTemplateColumns.split(' ').length"), 5)
        self.assert_fits("dashboard-overview-1100.png")
        self.resize(900, 600)
        self.assert_fits("dashboard-overview-900.png")


if __name__ == "__main__":
    unittest.main()
