/** An on/off switch (a checkbox styled as a slider). */
export function Toggle({
  checked,
  onChange,
  label,
  title,
  className = '',
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  label?: string;
  title?: string;
  className?: string;
}) {
  return (
    <label class={`toggle-switch ${className}`.trim()} title={title}>
      <input
        type="checkbox"
        checked={checked}
        aria-label={label}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span class="toggle-slider" />
    </label>
  );
}
