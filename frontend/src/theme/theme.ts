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
