/**
 * Marks the document while the user works with the keyboard (class "keyboard-nav" on the root
 * element, from a key press until the next pointer press). The focus ring follows it as well as
 * :focus-visible, which WebKit does not always grant to the focus a dialog moves by script.
 */
export function trackKeyboardFocus(doc: Document): void {
  const root = doc.documentElement;
  doc.addEventListener('keydown', (e) => {
    if (!e.ctrlKey && !e.altKey && !e.metaKey) root.classList.add('keyboard-nav');
  }, true);
  doc.addEventListener('pointerdown', () => root.classList.remove('keyboard-nav'), true);
}
