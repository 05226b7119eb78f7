import { describe, expect, it, vi } from 'vitest';
import { createSaveSettings, defaultSettings, loadSettings, mergeSettings, type AppSettings } from './settings';

describe('mergeSettings', () => {
  it.each([
    ['null keeps the defaults', null, defaultSettings],
    ['a list is no settings record', [1, 2], defaultSettings],
    ['a partial result keeps the defaults for the rest', { browserCleaning: false }, { ...defaultSettings, browserCleaning: false }],
    [
      'an extra key is kept',
      { testMode: true, customFolders: ['/a'], theme2: 'x' },
      { ...defaultSettings, testMode: true, customFolders: ['/a'], theme2: 'x' },
    ],
  ])('%s', (_name, loaded, expected) => {
    expect(mergeSettings(defaultSettings, loaded)).toEqual(expected);
  });

  it('keeps the defaults key order ahead of extra keys', () => {
    const merged = mergeSettings(defaultSettings, { extra: 1, safeMode: false });
    expect(Object.keys(merged)).toEqual(['dryRun', 'browserCleaning', 'testMode', 'safeMode', 'customFolders', 'extra']);
  });
});

describe('loadSettings', () => {
  it('warns and keeps the defaults when get_settings rejects', async () => {
    const warn = vi.fn();
    const result = await loadSettings(async () => Promise.reject('boom'), { warn });
    expect(result).toEqual(defaultSettings);
    expect(warn).toHaveBeenCalledWith('Failed to load settings:', 'boom');
  });

  it('keeps the defaults when the command module is unavailable (null)', async () => {
    await expect(loadSettings(async () => null)).resolves.toEqual(defaultSettings);
  });
});

describe('saveSettings', () => {
  function harness(invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
    let current: AppSettings = { ...defaultSettings, extra: 'kept' };
    const save = createSaveSettings(() => current, (next) => (current = next), invoke);
    return { save, get: () => current };
  }

  it('sends the whole merged record and adopts it only after the command resolved', async () => {
    let release!: (v: unknown) => void;
    const invoke = vi.fn(() => new Promise((r) => (release = r)));
    const h = harness(invoke);

    const pending = h.save({ browserCleaning: false });
    expect(invoke).toHaveBeenCalledWith('set_settings', {
      settings: { dryRun: false, browserCleaning: false, testMode: false, safeMode: true, customFolders: [], extra: 'kept' },
    });
    expect(h.get().browserCleaning).toBe(true);
    release(null);
    await pending;
    expect(h.get().browserCleaning).toBe(false);
  });

  it('leaves the settings unchanged and hands the rejection to the caller', async () => {
    const h = harness(async () => Promise.reject('Permission denied (os error 13)'));
    await expect(h.save({ browserCleaning: false })).rejects.toBe('Permission denied (os error 13)');
    expect(h.get().browserCleaning).toBe(true);
  });
});
