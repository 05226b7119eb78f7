import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { applyThemeClass, applyThemeColor, DARK_QUERY, readStoredTheme, resolveTheme, THEME_STORAGE_KEY, type ThemeChoice } from './theme';
import { pageStorage } from '../lib/storage';

export interface ThemeValue {
  theme: ThemeChoice;
  resolvedTheme: string;
  changeTheme: (theme: ThemeChoice) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

export function ThemeProvider({ children }: { children: ComponentChildren }) {
  const [theme, setTheme] = useState<ThemeChoice>(() => readStoredTheme(() => pageStorage()?.getItem(THEME_STORAGE_KEY) ?? null));
  const [resolvedTheme, setResolvedTheme] = useState<string>(() => resolveTheme(theme, systemPrefersDark()));

  // While the choice is "auto" the effective theme follows every change of the system preference.
  useEffect(() => {
    if (theme !== 'auto') {
      setResolvedTheme(theme);
      return undefined;
    }
    if (typeof window.matchMedia !== 'function') {
      setResolvedTheme('light');
      return undefined;
    }
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => setResolvedTheme(resolveTheme('auto', query.matches));
    follow();
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, [theme]);

  useLayoutEffect(() => {
    applyThemeClass(document.documentElement, resolvedTheme);
    applyThemeColor(document);
  }, [resolvedTheme]);

  const changeTheme = useCallback((next: ThemeChoice) => {
    setTheme(next);
    try {
      pageStorage()?.setItem(THEME_STORAGE_KEY, next);
    } catch {
      // A storage that refuses writes keeps the choice for this session only.
    }
    setResolvedTheme(resolveTheme(next, systemPrefersDark()));
  }, []);

  const value = useMemo(() => ({ theme, resolvedTheme, changeTheme }), [theme, resolvedTheme, changeTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}
