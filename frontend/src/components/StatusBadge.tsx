import type { Tone } from '../security/securityState';

/** A rounded chip with a dot in the tone's colour and a label. */
export function StatusBadge({ tone, label }: { tone: Tone | string; label: string }) {
  return (
    <span class={`status-badge tone-${tone}`}>
      <span class="status-badge-dot" aria-hidden="true" />
      {label}
    </span>
  );
}
