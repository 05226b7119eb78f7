"""A small W3C WebDriver client on Python's standard library, enough to drive the app's window
through WebKitWebDriver: sessions, scripts (a returned promise is awaited), elements, clicks,
keys, prompts and screenshots."""

import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


_TICK_START = """
    if (document.getElementById('wd-repaint-tick')) return;
    const tick = document.createElement('div');
    tick.id = 'wd-repaint-tick';
    tick.style = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:0.01;pointer-events:none';
    document.documentElement.appendChild(tick);
    let n = 0;
    const step = () => {
      if (!tick.isConnected) return;
      tick.style.opacity = n++ % 2 ? '0.01' : '0.02';
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
"""


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.status = status
        self.error = error
        self.message = message


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _request(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = json.loads(resp.read().decode() or "{}")
    except urllib.error.HTTPError as e:
        payload = json.loads(e.read().decode() or "{}")
        value = payload.get("value", {})
        raise WebDriverError(e.code, value.get("error"), value.get("message")) from None
    return payload.get("value")


# Where a click on arguments[0] would land once it is ready for one, or why it is not ready yet.
# WebDriver measures the point it clicks, then sends the pointer events there a few round trips
# later: an element still sliding in (a page's or a card's entrance) has moved on by then and the
# click hits what lies below it. So it waits until the element is shown, enabled, in view, not
# moved, resized or faded by any animation or transition of its own or of a box around it (delays
# included), and the point hits it rather than something on top; the caller also wants the same
# box twice in a row. arguments[1] is a point [x, y] from the element's top left corner, or null
# for the middle of its part in view (the point WebDriver clicks).
_CLICKABLE = """
    const el = arguments[0], offset = arguments[1];
    const name = (e) => e ? `${e.tagName.toLowerCase()}${e.className && typeof e.className === 'string'
                              ? '.' + e.className.trim().split(/\\s+/).join('.') : ''}` : 'nothing';
    const rects = el.getClientRects();
    if (rects.length === 0) return {wait: 'it is not rendered'};
    if (getComputedStyle(el).visibility !== 'visible') return {wait: 'it is hidden'};
    for (let e = el.parentElement; e; e = e.parentElement) {
      if (getComputedStyle(e).opacity === '0') return {wait: `${name(e)} around it is transparent`};
    }
    if (el.matches(':disabled')) return {wait: 'it is disabled'};
    // Colours and shadows only repaint (the red button's shadow pulses for ever): the rest may
    // move, resize or hide it.
    const paintOnly = /^(color|background(-.*)?|border(-(top|right|bottom|left))?-color|(box|text)-shadow|outline(-color)?|fill|stroke(-.*)?|caret-color|text-decoration-color)$/;
    const properties = (a) => a.transitionProperty ? [a.transitionProperty]
      : a.effect.getKeyframes().flatMap((k) => Object.keys(k))
          .filter((p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p))
          .map((p) => p.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase()));
    const moving = document.getAnimations().find((a) => (a.playState === 'running' || a.pending)
      && a.effect && a.effect.target && a.effect.target.contains(el)
      && Number.isFinite(a.effect.getComputedTiming().endTime)
      && properties(a).some((p) => !paintOnly.test(p)));
    if (moving) {
      return {wait: `${name(moving.effect.target)} is still in ${moving.animationName || moving.transitionProperty || 'an animation'}`};
    }
    const r = rects[0];
    let x, y;
    if (offset) {
      x = r.left + offset[0];
      y = r.top + offset[1];
    } else {
      const left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth);
      const top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);
      x = Math.floor((left + right) / 2);
      y = Math.floor((top + bottom) / 2);
    }
    const hit = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight ? document.elementFromPoint(x, y) : null;
    if (hit === null || !el.contains(hit)) {
      // Out of view, or clipped by a scrolling box: bring it in as WebDriver's click would.
      el.scrollIntoView({block: 'nearest', inline: 'nearest'});
      return {wait: hit === null ? 'it is out of view' : `${name(hit)} covers it`};
    }
    return {box: [r.left, r.top, r.width, r.height], point: [x, y]};
"""


# Whether arguments[0] is at rest for reading its text: WebDriver's text is the rendered text, and
# an element that is still fading in (a dialog's or a page's entrance starts fully transparent)
# reads as empty. Endless animations (a pulsing dot) never end, so they do not count.
_SETTLED = """
    const el = arguments[0];
    return !document.getAnimations().some((a) => (a.playState === 'running' || a.pending)
      && a.effect && a.effect.target && (a.effect.target.contains(el) || el.contains(a.effect.target))
      && Number.isFinite(a.effect.getComputedTiming().endTime));
"""


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _path(self, tail=""):
        return f"/element/{self.id}{tail}"

    def wait_until_clickable(self, offset=None, timeout=15.0, interval=0.05):
        """Waits until a click on this element lands on it, as a user would wait for it to come to
        rest (see _CLICKABLE); returns the point in the page's view that a click hits: the middle
        of the element's part in view, or `offset` (x, y) from its top left corner."""
        deadline = time.monotonic() + timeout
        box = None
        while True:
            state = self.session.execute(_CLICKABLE, self, None if offset is None else list(offset))
            if "box" in state and state["box"] == box:
                return tuple(state["point"])
            box = state.get("box")
            if time.monotonic() > deadline:
                raise TimeoutError(f"not ready for a click after {timeout} s: {state.get('wait', 'it keeps moving')}")
            time.sleep(interval)

    def click(self, timeout=15.0):
        """Clicks the element, as the mouse would, once it is ready for it (wait_until_clickable)."""
        self.wait_until_clickable(timeout=timeout)
        self.session.call("POST", self._path("/click"), {})

    def text(self, timeout=10.0, interval=0.05):
        """The element's rendered text, read once no entrance or exit animation of its own, of a box
        around it or of one inside it is running (see _SETTLED)."""
        deadline = time.monotonic() + timeout
        while not self.session.execute(_SETTLED, self) and time.monotonic() < deadline:
            time.sleep(interval)
        return self.session.call("GET", self._path("/text"))

    def send_keys(self, text):
        self.session.call("POST", self._path("/value"), {"text": text})

    def attribute(self, name):
        return self.session.call("GET", self._path(f"/attribute/{name}"))

    def as_arg(self):
        return {ELEMENT_KEY: self.id}


class Session:
    def __init__(self, base_url, session_id, capabilities):
        self.base = f"{base_url}/session/{session_id}"
        self.id = session_id
        self.capabilities = capabilities

    def call(self, method, path, body=None, timeout=60):
        return _request(method, self.base + path, body, timeout)

    def execute(self, script, *args):
        """Runs `script` as a function body; a returned promise is awaited."""
        return self.call("POST", "/execute/sync", {"script": script, "args": [self._arg(a) for a in args]})

    def execute_async(self, script, *args):
        """Runs `script`; it finishes by calling arguments[arguments.length - 1](value)."""
        return self.call("POST", "/execute/async", {"script": script, "args": [self._arg(a) for a in args]})

    @staticmethod
    def _arg(a):
        return a.as_arg() if isinstance(a, Element) else a

    def set_timeouts(self, script_ms=None, page_load_ms=None, implicit_ms=None):
        body = {}
        if script_ms is not None:
            body["script"] = script_ms
        if page_load_ms is not None:
            body["pageLoad"] = page_load_ms
        if implicit_ms is not None:
            body["implicit"] = implicit_ms
        self.call("POST", "/timeouts", body)

    def url(self):
        return self.call("GET", "/url")

    def title(self):
        return self.call("GET", "/title")

    def window_handles(self):
        return self.call("GET", "/window/handles")

    def find(self, css):
        value = self.call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, value[ELEMENT_KEY])

    def element(self, script, *args):
        """The element that `script` returns, or None when it returns none."""
        value = self.execute(script, *args)
        return Element(self, value[ELEMENT_KEY]) if value else None

    def find_all(self, css):
        values = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, v[ELEMENT_KEY]) for v in values]

    def wait_for(self, script, *args, timeout=10.0, interval=0.05):
        """Polls `script` until it returns a truthy value, which is returned."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"still false after {timeout} s: {script}")
            time.sleep(interval)

    def alert_text(self):
        """The text of the page's open alert or confirm. The app shows these in a dialog of its
        own, which WebDriver can read but not answer: harness.App.answer_dialog does that."""
        return self.call("GET", "/alert/text")

    def wait_for_alert_text(self, timeout=10.0, interval=0.05):
        """The text of the open alert, waiting up to `timeout` seconds for one to open."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.alert_text()
            except WebDriverError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(interval)

    def screenshot(self):
        """A PNG of the page. WebKit takes it at the next repaint, and with software rendering a
        page at rest never repaints: a nearly transparent pixel is kept changing meanwhile."""
        self.execute(_TICK_START)
        try:
            return base64.b64decode(self.call("GET", "/screenshot"))
        finally:
            self.execute("document.getElementById('wd-repaint-tick')?.remove();")

    def delete(self):
        self.call("DELETE", "")


class Driver:
    """A WebKitWebDriver process on a loopback port of its own."""

    def __init__(self, env, log_path, executable="WebKitWebDriver"):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self._log = open(log_path, "ab")
        self.process = subprocess.Popen([executable, f"--port={self.port}", "--host=local"], env=env,
                                        stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while True:
            try:
                status = _request("GET", self.url + "/status", timeout=2)
                if status.get("ready"):
                    break
            except (urllib.error.URLError, ConnectionError, WebDriverError):
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("WebKitWebDriver did not start")
            time.sleep(0.05)

    def new_session(self, binary, args=(), target_address=None):
        """A new session on `binary`, started with `args`; with `target_address` ("host:port") on
        a browser already running with its remote inspector there instead, `binary` being what the
        driver would start should it fail to connect (never its default browser)."""
        options = {"binary": binary, "args": list(args)}
        if target_address is not None:
            options["targetAddress"] = target_address
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}
        value = _request("POST", self.url + "/session", caps, timeout=60)
        return Session(self.url, value["sessionId"], value.get("capabilities", {}))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
