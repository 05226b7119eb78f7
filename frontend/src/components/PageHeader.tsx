import type { ComponentChildren } from 'preact';

/** The header every page begins with: title (36 px, weight 800) and subtitle, both fading in. */
export function PageHeader({ title, subtitle, children }: { title: ComponentChildren; subtitle: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="page-header">
      <h1 class="page-title">{title}</h1>
      <p class="page-subtitle">{subtitle}</p>
      {children}
    </div>
  );
}
