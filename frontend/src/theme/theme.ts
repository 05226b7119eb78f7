// Theme choice ("light", "dark", "auto") and its effective value. A stored value other than
// the three known ones is used unchanged: no theme button is active and the light look applies.
export type ThemeChoice = 'light' | 'dark' | 'auto' | (string & {});

export const THEME_STORAGE_KEY = 'tavrinholm-theme';
export const DARK_QUERY = '(prefers-color-scheme: dark)';

export function readStoredTheme(read: () => string | null): ThemeChoice {
  try {
    return read() ?? 'auto';
  } catch {
    return 'auto';
  }
}

export function resolveTheme(theme: ThemeChoice, systemDark: boolean): string {
  if (theme === 'auto') return systemDark ? 'dark' : 'light';
  return theme;
}

/** The root element carries the class "dark" exactly when the effective theme is "dark". */
export function applyThemeClass(root: { classList: DOMTokenList }, resolved: string): void {
  root.classList.toggle('dark', resolved === 'dark');
}

/**
 * Names the page's background as its theme colour (<meta name="theme-color">), read from the
 * stylesheet once the theme class is set. The desktop window shows this colour until the page
 * paints, and keeps it for the next start.
 */
export function applyThemeColor(doc: Document): void {
  const color = doc.defaultView?.getComputedStyle(doc.documentElement).getPropertyValue('--bg-primary').trim();
  if (!color) return;
  let meta = doc.head.querySelector('meta[name="theme-color"]');
  if (!meta) {
    meta = doc.createElement('meta');
    meta.setAttribute('name', 'theme-color');
    doc.head.appendChild(meta);
  }
  meta.setAttribute('content', color);
}
