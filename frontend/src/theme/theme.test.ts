import { describe, expect, it } from 'vitest';
import { applyThemeClass, applyThemeColor, readStoredTheme, resolveTheme } from './theme';

describe('theme', () => {
  it.each([
    ['auto', true, 'dark'],
    ['auto', false, 'light'],
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['sepia', true, 'sepia'],
  ])('%s with a dark system = %s resolves to %s', (theme, systemDark, expected) => {
    expect(resolveTheme(theme, systemDark)).toBe(expected);
  });

  it.each([
    [null, 'auto'],
    ['dark', 'dark'],
    ['sepia', 'sepia'],
  ])('stored %s reads as %s', (stored, expected) => {
    expect(readStoredTheme(() => stored)).toBe(expected);
  });

  it('reads "auto" when the storage throws', () => {
    expect(
      readStoredTheme(() => {
        throw new Error('SecurityError');
      }),
    ).toBe('auto');
  });

  it('sets the class "dark" only for the dark effective theme', () => {
    const classes = new Set<string>();
    const root = { classList: { toggle: (c: string, on: boolean) => (on ? classes.add(c) : classes.delete(c)) } } as unknown as {
      classList: DOMTokenList;
    };
    applyThemeClass(root, 'dark');
    expect(classes.has('dark')).toBe(true);
    applyThemeClass(root, 'sepia');
    expect(classes.has('dark')).toBe(false);
  });

  it('names the page background as the one theme colour, following each change', async () => {
    const { Window } = await import('happy-dom');
    const doc = new Window().document as unknown as Document;
    doc.documentElement.style.setProperty('--bg-primary', '#f8f8f8');
    applyThemeColor(doc);
    doc.documentElement.style.setProperty('--bg-primary', '#121214');
    applyThemeColor(doc);
    const metas = [...doc.head.querySelectorAll('meta[name="theme-color"]')];
    expect(metas.map((m) => m.getAttribute('content'))).toEqual(['#121214']);
  });
});
