"""The health-check, performance and uninstaller pages on the real window."""

import os
import shutil
import signal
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
        # The kernel keeps 15 bytes of a name: "brisvane-e2e-lo". The table shows the whole name.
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
            self.assertNotIn("brisvane-e2e-lo", names)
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


def own_processes(root):
    """The processes descended from `root`, read from /proc: PID -> program name."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            name = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
        except OSError:  # ended meanwhile, or a kernel thread
            continue
        parents[pid] = int(stat.rsplit(")", 1)[1].split()[1])
        names[pid] = name
    own, found = {root}, True
    while found:
        found = False
        for pid, parent in parents.items():
            if parent in own and pid not in own:
                own.add(pid)
                found = True
    return {pid: names[pid] for pid in own if pid != root}


def log_lines(desktop):
    try:
        with open(os.path.join(desktop.data_dir, "logs", "Brisvane.log"), encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class OwnProcesses(harness.SharedAppRun):
    """The program itself is its own process and every process it started: the web view's web and
    network processes are neither listed nor ended, and a web process that dies anyway is
    replaced by loading the page again."""

    DESKTOP = "ownproc"

    def web_process(self):
        procs = [pid for pid, name in own_processes(self.app.pid).items() if name == "WebKitWebProcess"]
        self.assertEqual(len(procs), 1, own_processes(self.app.pid))
        return procs[0]

    def test_own_processes_are_neither_listed_nor_ended(self):
        own = own_processes(self.app.pid)
        self.assertIn("WebKitWebProcess", own.values())
        self.assertIn("WebKitNetworkProcess", own.values())
        web, network = self.web_process(), next(p for p, n in own.items() if n == "WebKitNetworkProcess")
        # A process the app did not start is listed and ended: the list is not merely short.
        stranger = subprocess.Popen(["sleep", "600"])
        try:
            harness.open_page(self.s, "performance")
            self.s.wait_for("return document.querySelector('.performance-page .perf-tabs') !== null", timeout=15)
            self.s.find('.perf-tab[data-tab="processes"]').click()
            self.s.find(".refresh-button").click()
            self.s.wait_for("return document.querySelector(arguments[0]) !== null",
                            f'.process-table tr[data-pid="{stranger.pid}"]', timeout=15)
            shown = self.s.execute(
                "return [...document.querySelectorAll('.process-table tbody tr')].map((r) => Number(r.dataset.pid));")
            self.assertNotIn(self.app.pid, shown)
            self.assertEqual(set(shown) & set(own_processes(self.app.pid)), set())

            self.assertEqual(self.app.invoke("end_process", {"pid": web}),
                             {"success": False, "message": "Cannot terminate protected process: WebKitWebProcess"})
            self.assertEqual(self.app.invoke("end_multiple_processes", {"pids": [network, stranger.pid, web]}), {
                "success": True, "terminated": [stranger.pid],
                "failed": [{"pid": network, "reason": "Cannot terminate protected process: WebKitNetworkProcess"},
                           {"pid": web, "reason": "Cannot terminate protected process: WebKitWebProcess"}],
                "message": "Terminated 1 of 3 processes"})
            self.assertEqual(stranger.wait(10), -9)
            self.assertEqual(self.app.invoke("end_process", {"pid": self.app.pid})["message"],
                             "Cannot terminate protected process: tavrinholm")
            self.assertEqual(self.web_process(), web)
            self.assertEqual(self.s.execute("return document.querySelector('.perf-tab.active').dataset.tab"),
                             "processes")
        finally:
            if stranger.poll() is None:
                stranger.kill()
                stranger.wait()

    def test_web_process_killed_from_outside_is_replaced(self):
        harness.open_page(self.s, "performance")
        old = self.web_process()
        # This suite started the app inside its own PID namespace, so it may end the app's children.
        killed_at = time.monotonic()
        os.kill(old, signal.SIGKILL)
        type(self).s = self.app.reattach()
        # The page is loaded anew: the start page, its splash screen, then the sidebar answers.
        self.s.wait_for("return getComputedStyle(document.getElementById('splash-screen')).pointerEvents === 'none'",
                        timeout=15)
        harness.open_page(self.s, "settings")
        self.assertLess(time.monotonic() - killed_at, 15)
        self.assertTrue(self.app.running())
        self.assertNotEqual(self.web_process(), old)
        warnings = [line for line in log_lines(self.desktop) if "[tavrinholm::window]" in line]
        self.assertEqual(len(warnings), 1, log_lines(self.desktop))
        self.assertRegex(warnings[0], r"^\[[-\d]+\]\[[:\d]+\]\[tavrinholm::window\]\[WARN\] "
                                      r"The web process ended \(crashed\); loading the page again$")


class WebProcessThatKeepsDying(harness.SharedAppRun):
    """A web process that dies again as soon as it is replaced is given up after a few reloads."""

    DESKTOP = "dying"

    def web_processes(self):
        return [pid for pid, name in own_processes(self.app.pid).items() if name == "WebKitWebProcess"]

    def test_reloads_stop_after_three_within_thirty_seconds(self):
        killed = []
        for _ in range(4):
            web = self.web_processes()
            self.assertEqual(len(web), 1, f"after {len(killed)} kills")
            self.assertNotIn(web[0], killed)
            os.kill(web[0], signal.SIGKILL)
            killed.append(web[0])
            if len(killed) < 4:
                # The page is back before the next kill: WebKit aborts the whole app when a web
                # process dies in the first instant after its launch.
                self.app.reattach().wait_for(
                    "return document.readyState === 'complete' && typeof window.__TAVRINHOLM_INVOKE__ === 'function'",
                    timeout=15)
        time.sleep(3)
        self.assertEqual(self.web_processes(), [])
        self.assertTrue(self.app.running())
        lines = [line for line in log_lines(self.desktop) if "[tavrinholm::window]" in line]
        self.assertEqual([line.split("] ", 1)[1] for line in lines],
                         ["The web process ended (crashed); loading the page again"] * 3 +
                         ["The web process ended (crashed) after 3 page reloads within 30 s; the page is not loaded again"])
        self.assertIn("[tavrinholm::window][ERROR]", lines[-1])
        # The window is still the app's own: it closes from the keyboard and the app exits.
        self.app.press("ctrl+w")
        deadline = time.monotonic() + 15
        while self.app.running():
            self.assertLess(time.monotonic(), deadline, "the app did not exit")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
