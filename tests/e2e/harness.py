"""The desktop the end-to-end tests run the real app in: a private X server (Xvfb) with a window
manager (openbox: without one, maximize and the minimum size are never applied), fixture HOME and
XDG folders, and a WebKitWebDriver that starts the app with --automation.

Run the tests through run.sh, which puts them into network and PID namespaces of their own.
Every tests/e2e/test_*.py module becomes the CTest test e2e.<module> (label e2e); starting the
app takes about a second, so share one Desktop and app run per test class where the checks allow.

Click as a user would: Element.click() (WebDriver) or App.click_at() (the real pointer, any
button, any point of an element). Both wait until the element can take the click (shown, enabled,
in view, at rest after its entrance, not covered), so a test never sleeps before a click; a
script's el.click() is for what no user does.

    with Desktop() as desktop:
        app = desktop.start_app()
        app.session.execute("return document.title")
        app.invoke("get_settings")          # a command through the page bridge
        app.close()                         # closes the window; the app saves and exits

A test that needs the app's exit status starts it itself: desktop.start_app(own=True), then
app.process.wait().
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import wd

APP = os.environ.get("TAVRINHOLM_APP", "tavrinholm")
ARTIFACTS = os.environ.get("TAVRINHOLM_E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "tavrinholm-e2e"))
_ORIGINAL_APP, _ORIGINAL_ARTIFACTS = APP, ARTIFACTS


_app_copy = None
_artifacts_fd = None


def require_namespaces():
    """Skips the calling module outside run.sh's namespaces (its tests mount or end processes)."""
    if os.environ.get("TAVRINHOLM_E2E_NS") != "1":
        raise unittest.SkipTest("runs only inside the namespaces of run.sh")


def private_tmp_module():
    """setUpModule of a module whose app scans the temporary folders: see use_private_tmp."""
    require_namespaces()
    use_private_tmp()


def write_file(path, data):
    """Writes the bytes `data` to `path`, making its folders."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def use_private_tmp():
    """Mounts an empty /tmp of the module's own (run.sh gives every module a private mount
    namespace), so a scan of the temporary folders can only ever reach files the test made. The
    checkout (and so the app and the artifacts folder) may itself lie under /tmp, which the mount
    hides: the app runs from a copy outside it, and the artifacts go to the folder opened before
    the mount. Call from setUpModule (or setUpClass); release_private_tmp() from the matching
    tearDown."""
    global APP, ARTIFACTS, _app_copy, _artifacts_fd
    _app_copy = tempfile.mkdtemp(prefix="brisvane-e2e-app-", dir="/var/tmp")
    APP = shutil.copy2(shutil.which(APP) or APP, _app_copy)
    os.makedirs(ARTIFACTS, exist_ok=True)
    _artifacts_fd = os.open(ARTIFACTS, os.O_RDONLY | os.O_DIRECTORY)
    ARTIFACTS = f"/proc/{os.getpid()}/fd/{_artifacts_fd}"
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)


def release_private_tmp():
    """Unmounts the private /tmp and brings back the app and the artifacts folder it hid."""
    global APP, ARTIFACTS, _app_copy, _artifacts_fd
    if _app_copy is None:
        return
    subprocess.run(["umount", "/tmp"], capture_output=True)
    shutil.rmtree(_app_copy, ignore_errors=True)
    os.close(_artifacts_fd)
    APP = _ORIGINAL_APP
    ARTIFACTS = _ORIGINAL_ARTIFACTS
    _app_copy = _artifacts_fd = None


class CommandRejected(Exception):
    """A page call that was rejected; `text` is the rejection text the page received."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


def _run(*cmd, env=None, check=True):
    return subprocess.run(cmd, env=env, check=check, capture_output=True, text=True).stdout


class App:
    """One run of the app, driven by a WebDriver session."""

    def __init__(self, desktop, session):
        self.desktop = desktop
        self.session = session
        self.window = desktop.wait_for_window()
        self.pid = int(_run("xdotool", "getwindowpid", str(self.window), env=desktop.env).strip())
        self.attached = False  # the session was opened on an app the driver did not start
        self.process = None  # when the test started the app itself (Desktop.start_app(own=True))

    def invoke(self, cmd, args=None):
        """Calls a command through the page bridge and returns its result; raises CommandRejected
        with the page's rejection text."""
        outcome = self.session.execute(
            "return window.__TAVRINHOLM_INVOKE__(arguments[0], arguments[1])"
            ".then(v => ({ok: true, v}), e => ({ok: false, e}));",
            cmd, {} if args is None else args)
        if not outcome["ok"]:
            raise CommandRejected(outcome["e"])
        return outcome.get("v")

    def wait_until_ready(self, timeout=15):
        self.session.wait_for(
            "return document.readyState === 'complete' && typeof window.__TAVRINHOLM_INVOKE__ === 'function'",
            timeout=timeout)

    def xprop(self, *names):
        return _run("xprop", "-id", str(self.window), *names, env=self.desktop.env)

    def geometry(self):
        """Inner size of the window (width, height) as the X server sees it."""
        out = _run("xwininfo", "-id", str(self.window), env=self.desktop.env)
        width = int(re.search(r"Width: (\d+)", out).group(1))
        height = int(re.search(r"Height: (\d+)", out).group(1))
        return width, height

    def set_inner_size(self, width, height, timeout=10):
        """Restores the window if it is maximized and gives its inner area this size; returns once
        the page sees it."""
        if "_NET_WM_STATE_MAXIMIZED" in self.xprop("_NET_WM_STATE"):
            self.invoke("plugin:window|toggle_maximize")
            deadline = time.monotonic() + timeout
            while "_NET_WM_STATE_MAXIMIZED" in self.xprop("_NET_WM_STATE"):
                if time.monotonic() > deadline:
                    raise TimeoutError("the window stayed maximized")
                time.sleep(0.05)
        _run("xdotool", "windowsize", str(self.window), str(width), str(height), env=self.desktop.env)
        self.session.wait_for("return innerWidth === arguments[0] && innerHeight === arguments[1]", width, height,
                              timeout=timeout)

    def click_at(self, element, offset=None, button=1):
        """Clicks `element` with the real pointer (xdotool) once it is ready for a click
        (wd.Element.wait_until_clickable): at `offset` (x, y) from its top left corner, or in its
        middle; `button` 3 is the right button."""
        x, y = element.wait_until_clickable(offset)
        _run("xdotool", "mousemove", "--window", str(self.window), str(round(x)), str(round(y)), "click", str(button),
             env=self.desktop.env)

    def press(self, *keys):
        """Presses keys (xdotool names, such as "Tab" or "ctrl+w") on the app's window, as the
        keyboard would."""
        _run("xdotool", "windowactivate", "--sync", str(self.window), env=self.desktop.env, check=False)
        _run("xdotool", "key", "--delay", "30", *keys, env=self.desktop.env)

    def visible_windows(self):
        """The app's windows that are shown: its window, its dialogs and its open menus."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^tavrinholm$"], env=self.desktop.env,
                             capture_output=True, text=True).stdout
        return [int(w) for w in out.split()]

    def window_type(self, window):
        """The X window's type: "NORMAL", "DIALOG", "POPUP_MENU", "TOOLTIP"..., or "" for none."""
        out = _run("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE", env=self.desktop.env, check=False)
        return out.split("_NET_WM_WINDOW_TYPE_", 1)[1].split(",")[0].strip() if "_NET_WM_WINDOW_TYPE_" in out else ""

    def open_menus(self):
        """The app's menus that are open (a tooltip, also a window of its own, is not one)."""
        return [w for w in self.visible_windows() if self.window_type(w) == "POPUP_MENU"]

    def dialog(self, timeout=10):
        """The app's own dialog (a page's alert or confirm) once it is shown: its X window."""
        deadline = time.monotonic() + timeout
        while True:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brisvane$"], env=self.desktop.env,
                                 capture_output=True, text=True).stdout
            # A tooltip (the pointer may rest on an element with a title) bears the app's name too;
            # one gone before its type was read has none.
            others = [int(w) for w in out.split() if int(w) != self.window and self.window_type(w) not in ("TOOLTIP", "")]
            if others:
                return others[0]
            if time.monotonic() > deadline:
                raise TimeoutError("no dialog appeared")
            time.sleep(0.05)

    def answer_dialog(self, accept, by_button=False, timeout=10):
        """Answers the app's dialog from the keyboard, as a user would: Return takes its default
        button, OK, and Escape is Cancel; `by_button` presses the OK or Cancel button itself (by
        its mnemonic, Alt+O or Alt+C). Returns once the dialog has gone."""
        dialog = self.dialog(timeout)
        env = self.desktop.env
        _run("xdotool", "windowactivate", "--sync", str(dialog), env=env, check=False)
        if by_button:
            _run("xdotool", "key", "alt+o" if accept else "alt+c", env=env)
        else:
            _run("xdotool", "key", "Return" if accept else "Escape", env=env)
        deadline = time.monotonic() + timeout
        while dialog in self.visible_windows():
            if time.monotonic() > deadline:
                raise TimeoutError("the dialog stayed open")
            time.sleep(0.05)

    def reattach(self, timeout=15):
        """Opens a new session on this run of the app and returns it. WebKit ends the automation
        session with the web process it drove; the app goes on with a new web process. Deleting
        such a session leaves the window open: close() then closes it from the keyboard."""
        deadline = time.monotonic() + timeout
        while True:
            # The driver lets go of the ended session at its next command.
            try:
                self.session.execute("return 1")
            except wd.WebDriverError as e:
                if e.error == "invalid session id":
                    break
            if time.monotonic() > deadline:
                raise TimeoutError("the session did not end")
            time.sleep(0.05)
        with open(f"/proc/{self.pid}/environ", "rb") as f:
            env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        address = env[b"WEBKIT_INSPECTOR_SERVER"].decode()
        self.session = self.desktop.driver.new_session(APP, ["--automation"], target_address=address)
        self.attached = True
        return self.session

    def running(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().split(")")[-1].split()[0] != "Z"
        except (OSError, IndexError):  # gone, possibly between the open and the read
            return False

    def close(self, timeout=15):
        """Ends the session, which closes the window, and waits for the process to end."""
        try:
            self.session.delete()
        except (wd.WebDriverError, OSError):
            pass
        if self.attached and self.running():
            self.press("ctrl+w")
        deadline = time.monotonic() + timeout
        while self.running():
            if time.monotonic() > deadline:
                raise TimeoutError("the app did not exit after its window closed")
            time.sleep(0.05)


def wait_for_listener(address, process, timeout=15):
    """Waits until a socket of this network namespace listens on `address` ("127.0.0.1:port"),
    read from /proc/net/tcp so that nothing connects to it; fails if `process` ends first."""
    port = int(address.rsplit(":", 1)[1])
    wanted = f"0100007F:{port:04X}"
    deadline = time.monotonic() + timeout
    while True:
        with open("/proc/net/tcp") as f:
            if any(line.split()[1] == wanted and line.split()[3] == "0A" for line in f.readlines()[1:]):
                return
        if process.poll() is not None:
            raise RuntimeError(f"the app ended with status {process.returncode} before it listened on {address}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"nothing listens on {address}")
        time.sleep(0.05)


class Desktop:
    def __init__(self, name="e2e", screen="1600x1000x24"):
        self.name = name
        self.screen = screen
        self.root = None
        self.env = None
        self.processes = []
        self.x_server = None  # the Xvfb process
        self.driver = None

    # Fixture folders: the app and WebKit never see the real home.
    @property
    def home(self):
        return os.path.join(self.root, "home")

    @property
    def config_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "com.tavrinholm.app")

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.tavrinholm.app")

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix=f"tavrinholm-{self.name}-")
        os.makedirs(ARTIFACTS, exist_ok=True)
        home = self.home
        runtime = os.path.join(self.root, "runtime")
        for d in (home, runtime):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_", "DBUS_"))}
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": os.path.join(self.root, "tmp"),
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        })
        os.makedirs(env["TMPDIR"])
        self.env = env
        try:
            self._start_x()
            self.driver = wd.Driver(env, self.artifact("webdriver.log"))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.driver:
            self.driver.stop()
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.root and not os.environ.get("TAVRINHOLM_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)
        return False

    def artifact(self, name):
        return os.path.join(ARTIFACTS, f"{self.name}-{name}")

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
                                 "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        self.x_server = xvfb
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.processes.append(subprocess.Popen(["openbox"], env=self.env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 10
        while "window id" not in _run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=self.env, check=False):
            if time.monotonic() > deadline:
                raise RuntimeError("openbox did not start")
            time.sleep(0.05)

    def wait_for_window(self, title="^Brisvane$", timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            if out:
                return int(out[0])
            if time.monotonic() > deadline:
                raise TimeoutError("the window did not appear")
            time.sleep(0.05)

    def start_app(self, *args, ready=True, binary=None, own=False):
        """Starts the app (the one under test, or the program at `binary`) with `args`. With `own`
        the test starts it as a child of its own, whose exit status it can then read (App.process),
        and the driver attaches to it; otherwise the driver starts it."""
        program, args = binary or APP, ["--automation", *args]
        app = self._start_own_app(program, args) if own else App(self, self.driver.new_session(program, args))
        if ready:
            app.wait_until_ready()
        return app

    def _start_own_app(self, program, args):
        address = f"127.0.0.1:{wd.free_port()}"
        with open(self.artifact("app.log"), "ab") as log:
            process = subprocess.Popen([program, *args], env={**self.env, "WEBKIT_INSPECTOR_SERVER": address},
                                       stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(process)
        # Asked for a session before the app listens, the driver would start another app itself.
        wait_for_listener(address, process)
        app = App(self, self.driver.new_session(program, args, target_address=address))
        app.process, app.attached = process, True
        return app

    def screenshot(self, name):
        """The whole X screen, window frame included, as a PNG artifact."""
        path = self.artifact(name)
        _run("import", "-window", "root", path, env=self.env)
        return path

    def read_settings_file(self):
        with open(os.path.join(self.config_dir, "settings.json"), encoding="utf-8") as f:
            return f.read()

    def write_settings_file(self, content):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(os.path.join(self.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))


def open_page(session, page_id):
    """Clicks the sidebar item of `page_id` and waits until that page has been built (the old page
    leaves first, 0.3 s)."""
    session.find(f'.sidebar [data-page="{page_id}"]').click()
    session.wait_for("const t = document.querySelector('.main-content .page-transition.page-enter');"
                     "return t !== null && t.dataset.pageId === arguments[0] && t.querySelector('.page') !== null;",
                     page_id)


def toast_texts(session):
    """The texts of the toasts on show, oldest first."""
    return session.execute("return [...document.querySelectorAll('.toast-text')].map((t) => t.textContent);")


def wait_for_toast(session, text, timeout=10):
    """Waits until a toast shows exactly `text`."""
    session.wait_for("return [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === arguments[0]);",
                     text, timeout=timeout)


def enabled_button(session, text):
    """The first enabled button whose trimmed text is `text`, waiting for one to appear."""
    found = session.wait_for(
        "return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]"
        " && !b.disabled) || null;", text)
    return wd.Element(session, found[wd.ELEMENT_KEY])


class SharedAppRun(unittest.TestCase):
    """A test class whose tests share one Desktop (named DESKTOP, with a screen of SCREEN) and one
    app run, as `desktop`, `app` and its session `s`. prepare() runs on the desktop before the app
    starts; the tests begin once the splash screen has faded and lets clicks through."""

    DESKTOP = "e2e"
    SCREEN = "1600x1000x24"

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(cls.DESKTOP, cls.SCREEN).__enter__()
        try:
            cls.prepare()
            cls.app = cls.desktop.start_app()
        except BaseException:
            cls.desktop.__exit__(None, None, None)
            raise
        cls.s = cls.app.session
        cls.s.wait_for("return getComputedStyle(document.getElementById('splash-screen')).pointerEvents === 'none'",
                       timeout=10)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.close()
        finally:
            cls.desktop.__exit__(None, None, None)
