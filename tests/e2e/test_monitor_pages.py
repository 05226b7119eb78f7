"""The health-check, performance and uninstaller pages on the real window."""

import os
import shutil
import subprocess
import time
import unittest

import harness


class MonitorPages(harness.SharedAppRun):
    DESKTOP = "monitor"

    def open_page(self, page_id, ready_css):
        self.s.find(f'.sidebar [data-page="{page_id}"]').click()
        self.s.wait_for("return document.querySelector(arguments[0]) !== null", ready_css, timeout=15)

    def toast_texts(self):
        return harness.toast_texts(self.s)

    def wait_for_toast(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            texts = self.toast_texts()
            found = [t for t in texts if predicate(t)]
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise AssertionError(f"no such toast; shown: {texts}")
            time.sleep(0.1)

    def test_health_check_gauges_information_and_analysis(self):
        self.open_page("healthcheck", ".health-check-page .health-grid")
        page = self.s.execute("""
            const page = document.querySelector('.health-check-page');
            return {
              title: page.querySelector('.page-title').textContent,
              cards: [...page.querySelectorAll('.health-card')].map((c) => ({
                title: c.querySelector('.health-card-title').textContent.trim(),
                gauge: c.querySelector('.circular-gauge-text').textContent,
                colour: c.querySelector('.circular-gauge-text').getAttribute('fill'),
                caption: c.querySelector('.health-caption').textContent})),
              info: [...page.querySelectorAll('.system-info-item')].map((i) =>
                [i.querySelector('.system-info-label').textContent, i.querySelector('.system-info-value').textContent]),
            };
        """)
        self.assertEqual(page["title"], "Security Health Check")
        self.assertEqual([c["title"] for c in page["cards"]], ["CPU Usage", "Memory Usage", "Disk Usage"])
        for card in page["cards"]:
            value = float(card["gauge"].rstrip("%"))
            self.assertTrue(0 <= value <= 100, card)
            self.assertEqual(card["colour"], "#4caf50" if value < 60 else "#ff9800" if value < 80 else "#ff3b3b")
        self.assertEqual(page["cards"][0]["caption"], "CPU Usage")
        self.assertRegex(page["cards"][1]["caption"], r"^[\d.]+ / [\d.]+ GB$")
        info = dict(page["info"])
        self.assertEqual(list(info), ["Uptime", "Platform", "Hostname"])
        self.assertRegex(info["Uptime"], r"^(\d+d )?(\d+h )?\d+m$")
        self.assertEqual(info["Platform"], "Linux")
        self.assertTrue(info["Hostname"])

        button = self.s.find(".analyze-button")
        button.click()
        self.assertTrue(self.s.wait_for(
            "const b = document.querySelector('.analyze-button'); return b.disabled && b.textContent.includes('Analyzing...')"))
        text = self.wait_for_toast(lambda t: t == "System health is excellent!" or t.startswith("Found "))
        self.assertRegex(text, r"^(System health is excellent!|Found \d issue\(s\): .+)$")
        self.s.wait_for("return !document.querySelector('.analyze-button').disabled")
        self.desktop.screenshot("monitor-healthcheck.png")

    def test_performance_tabs_and_ending_a_listed_process(self):
        self.open_page("performance", ".performance-page .perf-tabs")
        overview = self.s.execute("""
            return [...document.querySelectorAll('.performance-page .perf-table tbody tr')].map((r) =>
              [...r.children].map((c) => c.textContent));
        """)
        self.assertEqual([row[0] for row in overview], ["CPU Load", "Memory Usage", "Disk Usage", "Uptime"])
        self.assertEqual(overview[3][2], "Active")

        self.s.find(".boost-card").click()
        self.wait_for_toast(lambda t: t.startswith("Memory boost complete. RAM reduced by ") and t.endswith("%"))
        self.s.wait_for("return document.querySelector('.boost-result-card') !== null")
        figures = self.s.execute("""
            return [...document.querySelectorAll('.boost-result-figures > div')].map((d) => d.textContent);
        """)
        self.assertEqual([f.split(":")[0] for f in figures], ["RAM Before", "RAM After", "RAM Freed"])
        self.assertTrue(all(f.endswith("%") for f in figures), figures)
        time.sleep(0.5)
        self.desktop.screenshot("monitor-performance.png")
        self.s.find(".boost-result-close").click()
        self.s.wait_for("return document.querySelector('.boost-result-card') === null")

        sleeper = subprocess.Popen(["sleep", "600"])
        try:
            self.s.find('.perf-tab[data-tab="processes"]').click()
            self.s.wait_for("return document.querySelector('.process-table, .performance-page .empty-state') !== null",
                            timeout=15)
            self.s.find(".refresh-button").click()
            row = f'.process-table tr[data-pid="{sleeper.pid}"]'
            self.s.wait_for("return document.querySelector(arguments[0]) !== null", row, timeout=15)
            shown = self.s.execute("""
                const rows = document.querySelectorAll('.process-table tbody tr');
                const tab = document.querySelector('.perf-tab[data-tab="processes"]').textContent;
                return {rows: rows.length, tab};
            """)
            self.assertLessEqual(shown["rows"], 30)
            self.assertEqual(shown["tab"].strip(), f"Processes ({shown['rows']})")
            self.desktop.screenshot("monitor-processes.png")

            self.s.find(f'{row} .end-process-button').click()
            self.assertEqual(self.s.wait_for_alert_text(interval=0.1), f'End process "sleep" (PID: {sleeper.pid})?')
            self.app.answer_dialog(accept=True)
            self.wait_for_toast(lambda t: t == f"Process {sleeper.pid} terminated")
            self.assertEqual(sleeper.wait(10), -9)
            self.s.wait_for("return document.querySelector(arguments[0]) === null", row, timeout=15)
        finally:
            if sleeper.poll() is None:
                sleeper.kill()
                sleeper.wait()

    def test_process_names_are_whole(self):
        # The kernel keeps 15 bytes of a name: "brisvane-e2e-lo" and "WebKitWebProces" (the app's
        # own web process, a child inside this PID namespace). The table shows the whole names.
        program = os.path.join(self.desktop.root, "brisvane-e2e-long-named-sleeper")
        shutil.copy("/usr/bin/sleep", program)
        sleeper = subprocess.Popen([program, "600"])
        try:
            self.open_page("performance", ".performance-page .perf-tabs")
            self.s.find('.perf-tab[data-tab="processes"]').click()
            self.s.find(".refresh-button").click()
            row = f'.process-table tr[data-pid="{sleeper.pid}"]'
            self.s.wait_for("return document.querySelector(arguments[0]) !== null", row, timeout=15)
            names = self.s.execute(
                "return [...document.querySelectorAll('.process-table .process-name')].map((c) => c.textContent);")
            shown = self.s.execute("return document.querySelector(arguments[0]).textContent;", f"{row} .process-name")
            self.assertEqual(shown, "brisvane-e2e-long-named-sleeper")
            self.assertIn("WebKitWebProcess", names)
            self.assertNotIn("WebKitWebProces", names)
        finally:
            sleeper.kill()
            sleeper.wait()

    def test_system_stats_leave_the_window_responsive(self):
        # Frames keep coming while the back end spends its 500 ms in get_system_stats.
        frames = self.s.execute("""
            let frames = 0, running = true;
            const tick = () => { frames++; if (running) requestAnimationFrame(tick); };
            requestAnimationFrame(tick);
            const started = performance.now();
            await window.__TAVRINHOLM_INVOKE__('get_system_stats', {});
            running = false;
            return {frames, ms: performance.now() - started};
        """)
        self.assertGreaterEqual(frames["ms"], 500)
        self.assertGreaterEqual(frames["frames"], 10, frames)

    def test_uninstaller_is_a_placeholder(self):
        self.open_page("uninstaller", ".uninstaller-page .uninstaller-card")
        self.s.find(".uninstaller-card .btn-primary").click()
        self.wait_for_toast(lambda t: t == "App uninstaller coming in a future update")
        self.assertIn('Click "List Installed Programs" to see applications',
                      self.s.execute("return document.querySelector('.uninstaller-page').textContent"))


if __name__ == "__main__":
    unittest.main()
