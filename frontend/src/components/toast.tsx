// Toasts: pages call `toast.success(text)` or `toast.error(text)`; the one `ToastHost` in the
// frame shows them bottom-right, each for 3000 ms.
import { useEffect, useState } from 'preact/hooks';
import { Check, X } from 'lucide-preact';

export const TOAST_DURATION_MS = 3000;

export interface ToastItem {
  id: number;
  kind: 'success' | 'error';
  text: string;
}

type Listener = (items: ToastItem[]) => void;

let items: ToastItem[] = [];
let nextId = 1;
const listeners = new Set<Listener>();

function publish() {
  for (const listener of [...listeners]) listener(items);
}

function show(kind: ToastItem['kind'], text: string): number {
  const id = nextId++;
  items = [...items, { id, kind, text }];
  publish();
  setTimeout(() => dismiss(id), TOAST_DURATION_MS);
  return id;
}

export function dismiss(id: number) {
  const next = items.filter((t) => t.id !== id);
  if (next.length === items.length) return;
  items = next;
  publish();
}

/** Calls `listener` with the shown toasts now and after every change; returns the unsubscribe. */
export function subscribeToasts(listener: Listener): () => void {
  listeners.add(listener);
  listener(items);
  return () => {
    listeners.delete(listener);
  };
}

export const toast = {
  success: (text: string) => show('success', text),
  error: (text: string) => show('error', text),
};

export function ToastHost() {
  const [shown, setShown] = useState<ToastItem[]>(items);
  useEffect(() => subscribeToasts(setShown), []);
  return (
    <div class="toast-host" aria-live="polite">
      {shown.map((t) => (
        <div key={t.id} class={`toast toast-${t.kind}`} role={t.kind === 'error' ? 'alert' : 'status'}>
          <span class="toast-icon" aria-hidden="true">
            {t.kind === 'success' ? <Check size={12} strokeWidth={3} /> : <X size={12} strokeWidth={3} />}
          </span>
          <span class="toast-text">{t.text}</span>
        </div>
      ))}
    </div>
  );
}
