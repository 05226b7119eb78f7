import type { ComponentChildren } from 'preact';

/**
 * A monitor page while it has no figures to show: the page's frame, its header when given, and a
 * spinning icon over a line of text (`small` for the shorter wait after the first load).
 */
export function MonitorLoading({
  pageClass,
  header,
  icon,
  text,
  small = false,
}: {
  pageClass: string;
  header?: ComponentChildren;
  icon: ComponentChildren;
  text: string;
  small?: boolean;
}) {
  return (
    <div class={`page ${pageClass}`}>
      {header}
      <div class={small ? 'monitor-loading small' : 'monitor-loading'}>
        {icon}
        <p>{text}</p>
      </div>
    </div>
  );
}
