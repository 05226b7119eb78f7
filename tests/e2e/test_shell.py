"""The window, the served front end, the page bridge and what survives a restart, on the real app."""

import json
import os
import re
import socket
import subprocess
import time
import unittest

import harness
from harness import CommandRejected, Desktop

DEFAULT_SETTINGS = '{"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":false,"customFolders":[]}'


class WindowAndPage(harness.SharedAppRun):
    """One app run shared by the checks that change nothing lasting."""

    DESKTOP = "shell"

    def test_window_title_state_icon_and_sizes(self):
        props = self.app.xprop("WM_NAME", "_NET_WM_STATE", "WM_NORMAL_HINTS", "WM_CLASS", "_NET_WM_ICON")
        self.assertIn('WM_NAME(STRING) = "Brisvane"', props)
        self.assertIn('WM_CLASS(STRING) = "tavrinholm"', props)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", props)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", props)
        self.assertIn("program specified minimum size: 900 by 600", props)
        self.assertIn("Icon (32 x 32)", props)
        self.desktop.screenshot("maximized.png")

        # The granted maximize toggle restores the window to its configured inner size.
        self.assertIsNone(self.app.invoke("plugin:window|toggle_maximize"))
        self._wait_for(lambda: self.app.geometry() == (1200, 800))
        self.assertNotIn("_NET_WM_STATE_MAXIMIZED", self.app.xprop("_NET_WM_STATE"))
        self.s.wait_for("return innerWidth === 1200 && innerHeight === 800")
        # The window manager keeps the inner area at 900x600 or more.
        subprocess.run(["xdotool", "windowsize", str(self.app.window), "400", "300"], env=self.desktop.env, check=True)
        time.sleep(0.5)
        width, height = self.app.geometry()
        self.assertGreaterEqual(width, 900)
        self.assertGreaterEqual(height, 600)
        self.assertIsNone(self.app.invoke("plugin:window|toggle_maximize"))
        self._wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in self.app.xprop("_NET_WM_STATE"))

    def test_keyboard_and_wheel_zoom_are_off(self):
        before = self.s.execute("return [innerWidth, devicePixelRatio]")
        env = self.desktop.env
        window = str(self.app.window)
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, check=False)
        for keys in ("ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+KP_Add"):
            subprocess.run(["xdotool", "key", "--window", window, keys], env=env, check=True)
        subprocess.run(["xdotool", "mousemove", "--window", window, "600", "400", "keydown", "ctrl",
                        "click", "4", "click", "4", "keyup", "ctrl"], env=env, check=True)
        time.sleep(0.3)
        self.assertEqual(self.s.execute("return [innerWidth, devicePixelRatio]"), before)

    def test_served_policy_has_script_digests_and_a_fresh_style_nonce(self):
        result = self.s.execute("""
            const b64 = (buf) => btoa(String.fromCharCode(...new Uint8Array(buf)));
            const load = async (path) => {
              const r = await fetch(path);
              return {csp: r.headers.get('Content-Security-Policy'), type: r.headers.get('Content-Type'),
                      acao: r.headers.get('Access-Control-Allow-Origin'), body: await r.text()};
            };
            const first = await load('/');
            const second = await load('/index.html');
            const scripts = [];
            for (const [name, path] of Object.entries(JSON.parse((await load('/asset-manifest.json')).body).files)) {
              if (!path.endsWith('.js')) continue;
              const bytes = await (await fetch(path)).arrayBuffer();
              scripts.push("'sha256-" + b64(await crypto.subtle.digest('SHA-256', bytes)) + "'");
            }
            const main = await load(JSON.parse((await load('/asset-manifest.json')).body).files['main.js']);
            return {first, second, scripts, mainCsp: main.csp, mainType: main.type, mainAcao: main.acao};
        """)
        first, second = result["first"], result["second"]
        for page in (first, second):
            self.assertEqual(page["type"], "text/html")
            self.assertEqual(page["acao"], "tavrinholm://localhost")
            directives = dict(d.split(" ", 1) for d in page["csp"].split("; "))
            self.assertEqual(directives["default-src"], "'self'")
            self.assertEqual(directives["img-src"], "'self' data:")
            self.assertEqual(directives["font-src"], "'self'")
            self.assertTrue(directives["connect-src"].startswith("'self' ipc: "))
            # Every script file of the build, and nothing else, has its digest in the policy.
            script_sources = directives["script-src"].split(" ")
            self.assertEqual(script_sources[0], "'self'")
            self.assertEqual(sorted(script_sources[1:]), sorted(result["scripts"]))
            self.assertGreaterEqual(len(result["scripts"]), 2)
            # One nonce per inline style element, the same in the header and in the page.
            style = directives["style-src"].split(" ")
            self.assertEqual(style[:2], ["'self'", "'unsafe-inline'"])
            self.assertEqual(len(style), 3)
            nonce = re.fullmatch(r"'nonce-(\d+)'", style[2]).group(1)
            self.assertIn(f'nonce="{nonce}"', page["body"])
            self.assertNotIn("__TAVRINHOLM_STYLE_NONCE__", page["body"])
        self.assertNotEqual(first["csp"], second["csp"])
        self.assertIsNone(result["mainCsp"])
        self.assertEqual(result["mainType"], "text/javascript")
        self.assertEqual(result["mainAcao"], "tavrinholm://localhost")

    def test_script_without_digest_does_not_run(self):
        ran = self.s.execute("""
            const violations = [];
            document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
            const s = document.createElement('script');
            s.textContent = 'window.__injected = true;';
            document.head.appendChild(s);
            await new Promise((r) => setTimeout(r, 200));
            return {ran: window.__injected === true, violations};
        """)
        self.assertFalse(ran["ran"])
        self.assertTrue(any(v.startswith("script-src") for v in ran["violations"]), ran["violations"])

    def test_splash_screen_texts_and_fade(self):
        texts = self.s.execute("""
            return ['splash-text', 'splash-tagline'].map((id) => document.getElementById(id).textContent);
        """)
        self.assertEqual(texts, ["Brisvane", "Clean. Fast. Secure."])
        self.s.wait_for("return getComputedStyle(document.getElementById('splash-screen')).opacity === '0'", timeout=10)
        self.assertEqual(self.s.execute(
            "return getComputedStyle(document.getElementById('splash-screen')).pointerEvents"), "none")
        self.assertEqual(self.s.execute("return document.querySelector('#splash-logo img').getAttribute('alt')"), "")
        self.assertTrue(self.s.execute("return document.getElementById('root').childElementCount > 0"))

    def test_bridge_round_trip_and_rejections(self):
        # The result's own JSON text reaches the page with its key order.
        self.assertEqual(self.s.execute(
            "return window.__TAVRINHOLM_INVOKE__('get_settings', {}).then((v) => JSON.stringify(v))"), DEFAULT_SETTINGS)
        cases = [
            ("Get_Settings", {}, "Command Get_Settings not found"),
            ("get_settings ", {}, "Command get_settings  not found"),
            ("plugin:window|set_size", {"width": 10, "height": 10}, "Command plugin:window|set_size not allowed by ACL"),
            ("plugin:store|get", {"key": "x"}, "Command plugin:store|get not allowed by ACL"),
            ("end_process", {}, "invalid args `pid` for command `end_process`: command end_process missing required key pid"),
        ]
        for cmd, args, text in cases:
            with self.subTest(cmd=cmd):
                with self.assertRaises(CommandRejected) as caught:
                    self.app.invoke(cmd, args)
                self.assertEqual(caught.exception.text, text)
        self.assertEqual(self.app.invoke("plugin:window|title"), "Brisvane")
        self.assertEqual(self.app.invoke("plugin:app|version"), "1.0.0")
        self.assertEqual(self.app.invoke("plugin:app|identifier"), "com.tavrinholm.app")
        deep = self.s.execute("""
            let a = 1; for (let i = 0; i < 128; i++) a = [a];
            return window.__TAVRINHOLM_INVOKE__('get_settings', {a}).then(() => 'resolved', (e) => e);
        """)
        self.assertEqual(deep, "command arguments nested deeper than 128 levels")
        # The entry cannot be replaced or removed by page scripts.
        self.assertEqual(self.s.execute("""
            const entry = window.__TAVRINHOLM_INVOKE__;
            try { window.__TAVRINHOLM_INVOKE__ = () => 1; } catch (e) {}
            try { delete window.__TAVRINHOLM_INVOKE__; } catch (e) {}
            return [window.__TAVRINHOLM_INVOKE__ === entry, Object.isFrozen(entry)];
        """), [True, True])

    def test_calls_without_or_with_another_key(self):
        refused = self.s.execute("""
            return window.webkit.messageHandlers.tavrinholm.postMessage('get_settings')
              .then((v) => 'resolved ' + v, (e) => e.message);
        """)
        self.assertEqual(refused, "command call without invocation key")
        dropped = self.s.execute("""
            const call = window.webkit.messageHandlers.tavrinholm
              .postMessage('0'.repeat(64) + '\\n"get_settings"\\n{}').then(() => 'resolved', () => 'rejected');
            return Promise.race([call, new Promise((r) => setTimeout(() => r('no answer'), 1500))]);
        """)
        self.assertEqual(dropped, "no answer")
        with open(self.desktop.artifact("webdriver.log"), encoding="utf-8", errors="replace") as log:
            self.assertIn("dropped a command call that carried a wrong invocation key", log.read())

    def test_foreign_navigation_new_windows_and_frames_change_nothing(self):
        start = self.s.url()
        self.s.execute("location.href = 'https://example.invalid/';")
        time.sleep(0.5)
        self.assertEqual(self.s.url(), start)
        self.s.execute("""
            const a = document.createElement('a');
            a.href = 'https://example.invalid/'; a.target = '_blank'; a.id = 'e2e-blank'; a.textContent = 'x';
            a.style = 'position:fixed;left:0;top:0;z-index:100000';
            document.body.appendChild(a);
            const b = a.cloneNode(true); b.id = 'e2e-blank-self'; b.href = '/index.html'; b.style.top = '30px';
            document.body.appendChild(b);
        """)
        self.s.find("#e2e-blank").click()
        self.s.find("#e2e-blank-self").click()
        time.sleep(0.5)
        self.assertEqual(len(self.s.window_handles()), 1)
        self.assertEqual(self.s.url(), start)
        frames = self.s.execute("""
            const violations = [];
            document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
            const foreign = document.createElement('iframe');
            foreign.src = 'https://example.invalid/';
            const own = document.createElement('iframe');
            own.src = '/index.html';
            document.body.append(foreign, own);
            await new Promise((r) => own.addEventListener('load', r));
            await new Promise((r) => setTimeout(r, 300));
            const result = {violations, ownEntry: typeof own.contentWindow.__TAVRINHOLM_INVOKE__,
                            ownHandler: typeof own.contentWindow.webkit.messageHandlers.tavrinholm};
            foreign.remove(); own.remove();
            document.getElementById('e2e-blank').remove(); document.getElementById('e2e-blank-self').remove();
            return result;
        """)
        self.assertIn("frame-src", frames["violations"])
        # Only the top frame gets the entry; a subframe sees the handler but not the key.
        self.assertEqual(frames["ownEntry"], "undefined")
        self.assertEqual(frames["ownHandler"], "object")
        self.assertEqual(self.s.url(), start)

    def test_confirmation_dialog_and_download(self):
        self.s.execute("setTimeout(() => { window.__answer = confirm('Delete the selected files?'); }, 0);")
        self.assertEqual(self._wait_for(self._alert_text), "Delete the selected files?")
        self.app.answer_dialog(accept=True)
        self.assertTrue(self.s.wait_for("return window.__answer === true"))

        downloads = os.path.join(self.desktop.home, "Downloads")
        self.assertFalse(os.path.exists(downloads))
        for _ in range(2):
            self.s.execute("""
                const blob = new Blob([JSON.stringify([{a: 1}], null, 2)], {type: 'application/json'});
                const a = document.createElement('a');
                a.href = URL.createObjectURL(blob);
                a.download = 'tavrinholm-logs-1700000000000.json';
                document.body.appendChild(a); a.click(); a.remove();
            """)
            time.sleep(0.3)
        self._wait_for(lambda: len(os.listdir(downloads)) == 2 if os.path.isdir(downloads) else False)
        self.assertEqual(sorted(os.listdir(downloads)),
                         ["tavrinholm-logs-1700000000000 (1).json", "tavrinholm-logs-1700000000000.json"])
        with open(os.path.join(downloads, "tavrinholm-logs-1700000000000.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), [{"a": 1}])

    def test_clipboard_is_cleared_on_the_main_thread(self):
        result = self.app.invoke("boost_memory")
        clipboard = [a for a in result["actions"] if "lipboard" in a["action"]]
        self.assertEqual(len(clipboard), 1)
        self.assertTrue(clipboard[0]["success"])

    def test_screenshot(self):
        self.s.wait_for("return getComputedStyle(document.getElementById('splash-screen')).opacity === '0'", timeout=10)
        with open(self.desktop.artifact("page.png"), "wb") as f:
            f.write(self.s.screenshot())
        self.desktop.screenshot("window.png")

    def _alert_text(self):
        try:
            return self.s.alert_text()
        except harness.wd.WebDriverError:
            return None

    @staticmethod
    def _wait_for(predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("condition not met in time")
            time.sleep(0.1)


class Lifecycle(unittest.TestCase):
    def test_settings_and_local_storage_survive_a_restart_and_exit_saves(self):
        with Desktop("restart") as desktop:
            app = desktop.start_app()
            self.assertEqual(app.session.execute(
                "return window.__TAVRINHOLM_INVOKE__('get_settings').then((v) => JSON.stringify(v))"), DEFAULT_SETTINGS)
            app.session.execute("localStorage.setItem('e2e-key', 'kept');")
            app.close()
            # The first start asked for the settings, so the store was open and the exit saved it.
            self.assertEqual(desktop.read_settings_file(), "{}")

            app = desktop.start_app()
            self.assertEqual(app.session.execute("return localStorage.getItem('e2e-key')"), "kept")
            self.assertIsNone(app.invoke("set_settings", {"settings": {
                "dryRun": True, "safeMode": False, "browserCleaning": False, "testMode": True,
                "customFolders": ["/srv/a", "/home/x/ü"]}}))
            self.assertEqual(json.loads(desktop.read_settings_file()),
                             {"browserCleaning": False, "testMode": True, "customFolders": ["/srv/a", "/home/x/ü"]})
            app.close()

            app = desktop.start_app()
            self.assertEqual(app.invoke("get_settings"), {
                "dryRun": False, "safeMode": True, "browserCleaning": False, "testMode": True,
                "customFolders": ["/srv/a", "/home/x/ü"]})
            app.close()

    def test_closing_while_a_task_runs_ends_the_process(self):
        with Desktop("abandon") as desktop:
            app = desktop.start_app()
            # A task command that takes a second; its answer never comes.
            app.session.execute("window.__TAVRINHOLM_INVOKE__('get_performance_snapshot'); return true;")
            started = time.monotonic()
            app.close(timeout=5)
            self.assertLess(time.monotonic() - started, 5)
            self.assertEqual(desktop.read_settings_file(), "{}")

    def test_start_failures_are_reported(self):
        with Desktop("failures") as desktop:
            no_display = {k: v for k, v in desktop.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            blocked = dict(desktop.env)
            # The log folder cannot be created under a file.
            blocker = os.path.join(desktop.root, "not-a-folder")
            open(blocker, "w").close()
            blocked["XDG_DATA_HOME"] = blocker
            for env, text in ((no_display, "running the application failed: cannot open the display"),
                              (blocked, "running the application failed: ")):
                with self.subTest(text=text):
                    run = subprocess.run([harness.APP], env=env, capture_output=True, text=True, timeout=30)
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn(text, run.stderr)

    def test_inspector_server_is_closed_without_automation(self):
        with Desktop("inspector") as desktop:
            port = harness.wd.free_port()
            env = dict(desktop.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}",
                       WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port + 1 if port < 65535 else port - 1}")
            with open(desktop.artifact("inspector-app.log"), "wb") as log:
                app = subprocess.Popen([harness.APP], env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                desktop.wait_for_window()
                time.sleep(1.0)
                for p in (port, port + 1, port - 1):
                    with socket.socket() as s:
                        s.settimeout(1)
                        self.assertNotEqual(s.connect_ex(("127.0.0.1", p)), 0, f"port {p} is open")
            finally:
                app.terminate()
                app.wait(10)


if __name__ == "__main__":
    unittest.main()
