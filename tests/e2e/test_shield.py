"""The shield pages and the live network panel on the real window: without a network the panel
shows no connection; with a test host on a veth wire (nethost.py) it shows the Ethernet adapter,
its address and a rate graph once traffic flows; the section pages' switches turn a feature off."""

import json
import os
import time
import unittest

import harness
from nethost import NetworkTestHost


def setUpModule():
    if os.environ.get("TAVRINHOLM_E2E_NS") != "1":
        raise unittest.SkipTest("runs only inside the namespaces of run.sh")


class ShieldPages(harness.SharedAppRun):
    DESKTOP = "shield"
    SCREEN = "1700x1100x24"  # room for a 1600 px wide window with its frame

    def wait_for_page(self, css):
        self.s.wait_for("const t = document.querySelector('.main-content .page-transition.page-enter');"
                        "return t !== null && t.querySelector(arguments[0]) !== null;", css, timeout=15)

    def open_overview(self):
        self.s.find('.sidebar [data-page="shieldsecurity"]').click()
        self.wait_for_page(".shield-security-page")

    def open_section(self, section, page_css):
        self.open_overview()
        self.s.wait_for("return document.querySelector(arguments[0]) !== null",
                        f'.security-overview-card[data-section="{section}"] button')
        self.s.find(f'.security-overview-card[data-section="{section}"] button').click()
        self.wait_for_page(page_css)

    def panel(self):
        return self.s.execute("""
            const p = document.querySelector('.network-performance');
            if (!p) return null;
            const rows = {};
            for (const r of p.querySelectorAll('.np-row'))
              rows[r.querySelector('.np-row-label').textContent] = r.querySelector('.np-row-value').textContent;
            const svg = p.querySelector('.np-graph:not(.np-graph-empty) svg');
            const line = p.querySelector('.np-line-download');
            return {
              live: p.querySelector('.np-live').textContent,
              title: p.querySelector('.np-connection-title').textContent,
              rows,
              stats: [...p.querySelectorAll('.np-stat-value')].map((e) => e.textContent),
              graph: svg ? svg.getAttribute('aria-label') : p.querySelector('.np-graph').textContent,
              points: line ? line.getAttribute('points').split(' ').length : 0,
              footnote: p.querySelector('.np-footnote').textContent,
            };""")

    def wait_for_panel(self, predicate, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            shown = self.panel()
            if shown and predicate(shown):
                return shown
            if time.monotonic() > deadline:
                raise AssertionError(f"the panel did not get there; it shows {shown}")
            time.sleep(0.2)

    def feature(self, key):
        return self.s.execute("""
            const card = document.querySelector(`[data-feature="${arguments[0]}"]`);
            const input = card.querySelector('input');
            return {status: card.querySelector('.status-badge').textContent, on: input ? input.checked : null};
        """, key)

    def test_1_panel_without_a_network(self):
        self.open_overview()
        shown = self.wait_for_panel(lambda p: p["live"] == "Disconnected")
        self.assertEqual(shown["title"], "No Internet Connection")
        self.assertEqual(shown["stats"], ["0 KB/s", "0 KB/s", "Unavailable"])
        self.assertEqual(shown["graph"], "No network activity")
        self.assertEqual(shown["footnote"], "No network activity")
        titles = self.s.execute("return [...document.querySelectorAll('.security-overview-title')].map((t) => t.textContent);")
        self.assertEqual(titles, ["Device", "Privacy", "Data", "Family"])
        # The icon tiles are squares; on this tall screen the overview fills the window and does
        # not scroll.
        tiles = self.s.execute("""
            return [...document.querySelectorAll('.security-overview-icon, .np-icon-tile')].map((t) => {
              const r = t.getBoundingClientRect(); return [r.width, r.height]; });""")
        self.assertEqual(tiles, [[44, 44]] * 5)
        self.assertTrue(self.s.execute(
            "const m = document.querySelector('.main-content'); return m.scrollHeight <= m.clientHeight;"))

    def test_2_panel_with_a_test_host(self):
        self.open_overview()
        with NetworkTestHost(ports=(80,)) as host:
            # A sample taken while the wire was still coming up may find the gateway's port closed:
            # that failed probe is kept 5 s, and the panel shows "Unavailable" meanwhile.
            shown = self.wait_for_panel(lambda p: p["live"] == "Live" and p["stats"][2] != "Unavailable")
            self.assertEqual(shown["title"], "Ethernet")
            self.assertEqual(shown["rows"], {
                "Connection Type": "Ethernet",
                "Network": "brv0",
                "Link Status": "Connected",
                "IP Address": "10.77.0.2",
                "Link Speed": "10.0 Gbps",
            })
            self.assertRegex(shown["stats"][2], r"^\d+ ms$")
            for _ in range(4):
                host.send_traffic(2_000_000)
                time.sleep(0.5)
            shown = self.wait_for_panel(lambda p: p["points"] >= 4 and not p["graph"].endswith("Peak 0.10 Mbps."))
            self.assertRegex(shown["graph"], r"^Live network activity\. Peak [\d.]+ Mbps\.$")
            self.assertEqual(shown["footnote"], "Live • 60s rolling window")
            self.desktop.screenshot("shield-overview-live.png")
        shown = self.wait_for_panel(lambda p: p["live"] == "Disconnected")
        self.assertEqual(shown["title"], "No Internet Connection")

    def test_3_section_switches(self):
        self.open_section("family", ".shield-family-page")
        self.assertEqual(self.feature("ChildProtectionEnabled"), {"status": "Off", "on": False})
        self.s.find('[data-feature="ChildProtectionEnabled"] .toggle-switch').click()
        self.s.wait_for("return document.querySelector('[data-feature=\"ChildProtectionEnabled\"] input').checked")
        self.assertEqual(self.feature("ChildProtectionEnabled"), {"status": "Protected", "on": True})
        time.sleep(0.5)  # the switch's slide
        self.desktop.screenshot("shield-family.png")

        self.open_section("device", ".shield-device-page")
        self.assertEqual(self.s.execute("return document.querySelector('.shield-device-page .page-subtitle').textContent;"),
                         "Protect your device from security threats.")
        self.s.find('[data-feature="DeviceProtectionEnabled"] .toggle-switch').click()
        self.s.wait_for("return !document.querySelector('[data-feature=\"DeviceProtectionEnabled\"] input').checked")
        self.assertEqual(self.feature("DeviceProtectionEnabled"), {"status": "Off", "on": False})
        self.assertEqual(self.feature("SecurityScan"), {"status": "Protected", "on": None})
        stored = json.loads(self.s.execute("return localStorage.getItem('tavrinholm-security-state');"))
        self.assertIs(stored["DeviceProtectionEnabled"], False)
        self.assertIs(stored["ChildProtectionEnabled"], True)

        self.open_overview()
        badges = self.s.execute(
            "return [...document.querySelectorAll('.security-overview-card .status-badge')].map((b) => b.textContent);")
        self.assertEqual(badges[0], "Partially protected")
        self.assertEqual(badges[3], "Partially protected")

    def test_4_figure_labels_read_as_written_at_every_width(self):
        self.open_overview()
        for width, height in ((1600, 900), (900, 600)):
            with self.subTest(size=f"{width}x{height}"):
                self.app.set_inner_size(width, height)
                self.desktop.screenshot(f"shield-overview-{width}x{height}.png")
                # innerText is the text as shown, letter case included.
                labels = self.s.execute("return [...document.querySelectorAll('.np-stat-label')].map((e) => e.innerText);")
                self.assertEqual(labels, ["Download", "Upload", "Latency"])


if __name__ == "__main__":
    unittest.main()
