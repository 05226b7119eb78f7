"""Clicks of the window harness land on what they aim at, at rest, as a user's would: an element
that is still sliding in, waiting to enter, covered, disabled, hidden, faded out or scrolled out
of view is clicked only once it can take the click. Each case puts a button (#e2e-target) over
the app's page and records the pointer events that reach it."""

import unittest

import harness

# The button sits in a box fixed over the page; each case's script gets both (`box`, `target`) and
# keeps the button from taking a click for half a second or more.
SLIDE = "[{transform: 'translateY(80px)'}, {transform: 'none'}]"
CASES = [
    ("sliding in", f"target.animate({SLIDE}, {{duration: 1000, easing: 'ease-out'}});"),
    ("waiting to enter", f"target.animate({SLIDE}, {{duration: 300, delay: 500, fill: 'backwards'}});"),
    ("covered", """
        const cover = box.appendChild(document.createElement('div'));
        cover.style.cssText = 'position:absolute;inset:0;background:#888';
        setTimeout(() => cover.remove(), 500);"""),
    ("disabled", "target.disabled = true; setTimeout(() => { target.disabled = false; }, 500);"),
    ("hidden", "target.style.visibility = 'hidden'; setTimeout(() => { target.style.visibility = ''; }, 500);"),
    ("in a box fading in", "box.animate([{opacity: 0}, {opacity: 1}], {duration: 600});"),
    ("below the fold of a scrolling box", """
        box.style.height = '80px';
        box.style.overflow = 'auto';
        box.insertBefore(document.createElement('div'), target).style.height = '600px';"""),
]

# Builds the box and the button (styled through the DOM: the page's policy refuses inline style
# markup), records the pointer events that reach the box, then runs the case's script.
_LAB = """
    document.getElementById('e2e-box')?.remove();
    const box = document.body.appendChild(document.createElement('div'));
    box.id = 'e2e-box';
    box.style.cssText = 'position:fixed;left:500px;top:300px;width:240px;z-index:100000;background:#fff';
    const target = box.appendChild(document.createElement('button'));
    target.id = 'e2e-target';
    target.type = 'button';
    target.style.cssText = 'display:block;width:200px;height:40px;margin:20px';
    target.appendChild(document.createElement('span')).textContent = 'Target';
    window.__e2eEvents = [];
    for (const type of ['mousedown', 'click']) {
      box.addEventListener(type, (e) => {
        const moving = document.getAnimations().some((a) => a.playState === 'running'
          && a.effect?.target?.contains(target));
        window.__e2eEvents.push({type, button: e.button, on: e.target.closest('[id^="e2e-"]').id, moving});
      });
    }
"""


class Clicks(harness.SharedAppRun):
    DESKTOP = "clicks"

    def events(self, count):
        return self.s.wait_for("return window.__e2eEvents.length >= arguments[0] && window.__e2eEvents;", count)

    def tearDown(self):
        self.s.execute("document.getElementById('e2e-box')?.remove();")

    def test_1_a_click_waits_until_the_element_can_take_it(self):
        for name, script in CASES:
            with self.subTest(name):
                self.s.execute(_LAB + script)
                self.s.find("#e2e-target").click()
                self.assertEqual(self.events(2), [
                    {"type": "mousedown", "button": 0, "on": "e2e-target", "moving": False},
                    {"type": "click", "button": 0, "on": "e2e-target", "moving": False},
                ])

    def test_2_a_click_of_the_pointer_lands_at_its_offset(self):
        # The right button, at a corner of the box (the button fills its middle), which is still
        # sliding in when asked.
        self.s.execute(_LAB + f"box.animate({SLIDE}, {{duration: 600, easing: 'ease-out'}});")
        self.app.click_at(self.s.find("#e2e-box"), (4, 4), button=3)
        self.assertEqual(self.events(1), [{"type": "mousedown", "button": 2, "on": "e2e-box", "moving": False}])


if __name__ == "__main__":
    unittest.main()
