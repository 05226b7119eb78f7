"""A deletion from the Duplicate Finder page cut short, on the real app: the copies of one file go
while the app is told to end (SIGTERM, as when a service stops or the desktop session ends) or
loses its display (the X server ends with the session). A removal moves each copy to a private
name in its folder before it removes it; the app lets every removal under way finish before it
ends, so no file is left under such a name, and the copy the scan kept stays.

The page's own rows cannot carry the scale this needs (twenty thousand rows take the page tens of
seconds to draw and select), so the page calls the scan and the deletion through its bridge, as
its buttons do. Each case has a desktop of its own: one of them ends the X server. The test starts
the app itself, so that its exit status can be read."""

import os
import re
import signal
import subprocess
import time
import unittest

import harness

# Enough copies that the deletion takes about a second here: the interruption comes once some
# hundreds have gone, well before the end.
COPIES = 20000
GONE_BEFORE_INTERRUPTION = 300
CONTENT = b"one and the same content\n"
# How every name that platform::is_removal_name accepts begins: a copy under its private name, or
# the record of a copy's own name beside it.
PRIVATE_NAME = re.compile(r"\.tavrinholm-removing-[0-9a-f]{16}")

_START_DELETION = """
    const invoke = window.__TAVRINHOLM_INVOKE__;
    const scan = await invoke('scan_duplicates', {folders: [arguments[0]], scanType: 'content'});
    const groups = scan.duplicateGroups;
    if (groups.length !== 1) return {groups: groups.length};
    const files = groups[0].files;
    // Not awaited: the deletion is under way when the script returns.
    window.__deletion = invoke('delete_duplicates',
                               {groups, files: files.slice(1).map((f) => ({path: f.path, size: f.size}))});
    return {groups: 1, kept: files[0].path, count: files.length};
"""


def setUpModule():
    harness.require_namespaces()  # the tests end processes


class InterruptedDeletion(unittest.TestCase):
    def interrupt_deletion(self, name, interrupt, status):
        """Deletes all copies but one of a file from the page, calls `interrupt(desktop, app)` once
        some hundreds have gone while others are being removed, and checks that the app ends with
        `status` (a Popen return code: -N for the signal N), leaving no file under a private name
        and the copy it keeps as it was."""
        with harness.Desktop(name) as desktop:
            folder = os.path.join(desktop.home, "Documents")
            os.makedirs(folder)
            names = {f"copy-{i:05}.txt" for i in range(COPIES)}
            for n in names:
                fd = os.open(os.path.join(folder, n), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                os.write(fd, CONTENT)
                os.close(fd)
            app = desktop.start_app(own=True)

            started = app.session.execute(_START_DELETION, folder)
            self.assertEqual((started["groups"], started.get("count")), (1, COPIES))
            # Some hundreds gone, and a copy under its private name as the folder was listed.
            deadline = time.monotonic() + 30
            while True:
                listed = os.listdir(folder)
                if (COPIES - sum(n in names for n in listed) >= GONE_BEFORE_INTERRUPTION
                        and any(PRIVATE_NAME.match(n) for n in listed)):
                    break
                if time.monotonic() > deadline:
                    raise TimeoutError("no removal was seen under way")
            interrupt(desktop, app)
            try:
                ended = app.process.wait(5)
            except subprocess.TimeoutExpired:
                ended = "still running 5 s later"
            self.assertEqual(ended, status, "how the app ended")

            left = os.listdir(folder)
            self.assertEqual([n for n in left if PRIVATE_NAME.match(n)], [], "files left under private names")
            with open(started["kept"], "rb") as f:
                self.assertEqual(f.read(), CONTENT)
            self.assertGreater(len(left), 1, "the deletion went on to its end")

    def test_sigterm_lets_the_removals_under_way_finish(self):
        self.interrupt_deletion("sigterm", lambda desktop, app: os.kill(app.process.pid, signal.SIGTERM),
                                -signal.SIGTERM)

    def test_lost_display_lets_the_removals_under_way_finish(self):
        # The X server ends at once, as it may at the end of a desktop session.
        self.interrupt_deletion("display-lost", lambda desktop, app: desktop.x_server.kill(), 1)


if __name__ == "__main__":
    unittest.main()
