import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, type MutableRef } from 'preact/hooks';

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The controls of `root` that Tab reaches, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/** Where Tab (or Shift+Tab when `backwards`) goes from position `current` of `count` controls: round. */
export function nextFocus(current: number, count: number, backwards: boolean): number {
  if (current < 0) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

/**
 * The keyboard rules of a modal dialog while it is shown: the focus moves into it, Escape closes
 * it (as its Cancel), Tab and Shift+Tab go round its own controls only, and on closing the focus
 * returns to what had it before: the button that opened the dialog.
 */
function useDialog(dialog: MutableRef<HTMLElement | null>, onClose: () => void): void {
  const close = useRef(onClose);
  close.current = onClose;
  const opener = useRef<Element | null>(null);

  // Taken before anything in the dialog can take the focus.
  useLayoutEffect(() => {
    opener.current = document.activeElement;
  }, []);

  useEffect(() => {
    const root = dialog.current;
    if (root) (focusableIn(root)[0] ?? root).focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== 'Tab' || !dialog.current) return;
      e.preventDefault();
      const items = focusableIn(dialog.current);
      if (items.length === 0) return;
      items[nextFocus(items.indexOf(document.activeElement as HTMLElement), items.length, e.shiftKey)].focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      const back = opener.current;
      if (back instanceof HTMLElement && back.isConnected) back.focus();
    };
  }, []);
}

/**
 * A modal dialog over a darkened backdrop: a click on the backdrop closes it, a click inside does
 * not, and the keyboard keeps to it (useDialog). `className` names the dialog's own look.
 */
export function ModalDialog({
  className,
  label,
  onClose,
  children,
}: {
  className: string;
  label: string;
  onClose: () => void;
  children: ComponentChildren;
}) {
  const dialog = useRef<HTMLDivElement>(null);
  useDialog(dialog, onClose);
  return (
    <div class="modal-backdrop" onClick={onClose}>
      <div
        ref={dialog}
        class={`modal ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
