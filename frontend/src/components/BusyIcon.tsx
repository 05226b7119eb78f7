import type { ComponentChildren } from 'preact';

/** A button's icon, replaced by a spinner while the button's work runs. */
export function BusyIcon({ busy, icon }: { busy: boolean; icon: ComponentChildren }) {
  return busy ? <span class="button-spinner" aria-hidden="true" /> : <>{icon}</>;
}
