import { describe, expect, it, vi } from 'vitest';
import {
  computeProtection,
  createSecurityStateStore,
  defaultSecurityState,
  SECURITY_STORAGE_KEY,
  type SecurityState,
} from './securityState';
import type { KeyValueStorage } from '../lib/storage';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const storage: KeyValueStorage & { data: Map<string, string> } = {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: vi.fn((k: string, v: string) => void data.set(k, v)),
    removeItem: (k) => void data.delete(k),
  };
  return storage;
}

const FAMILY_KEYS = ['ChildProtectionEnabled', 'ContentControlsEnabled', 'TimeControlsEnabled', 'FamilyActivityProtectionEnabled'];

describe('SecurityStateStore load', () => {
  it('starts from the defaults when nothing is stored, and writes nothing', () => {
    const storage = memoryStorage();
    const store = createSecurityStateStore(storage, { warn: vi.fn() });
    const state = store.getSnapshot();
    expect(state).toEqual(defaultSecurityState);
    expect(Object.values(state).filter((v) => v === true)).toHaveLength(11);
    expect(FAMILY_KEYS.every((k) => state[k] === false)).toBe(true);
    expect(storage.setItem).not.toHaveBeenCalled();
  });

  it('takes stored entries over the defaults and writes the whole record only on the next change', () => {
    const storage = memoryStorage({ [SECURITY_STORAGE_KEY]: '{"ChildProtectionEnabled":true}' });
    const store = createSecurityStateStore(storage);
    expect(store.getSnapshot()).toEqual({ ...defaultSecurityState, ChildProtectionEnabled: true });
    expect(storage.setItem).not.toHaveBeenCalled();

    store.setFeature('TimeControlsEnabled', true);
    const written = JSON.parse(storage.data.get(SECURITY_STORAGE_KEY)!);
    expect(Object.keys(written)).toHaveLength(15);
    expect(written).toMatchObject({ ChildProtectionEnabled: true, TimeControlsEnabled: true, DeviceProtectionEnabled: true });
  });

  it('keeps a foreign entry and writes it back', () => {
    const storage = memoryStorage({ [SECURITY_STORAGE_KEY]: '{"LegacyFlag":"x"}' });
    const store = createSecurityStateStore(storage);
    store.setFeature('DeviceProtectionEnabled', false);
    expect(JSON.parse(storage.data.get(SECURITY_STORAGE_KEY)!)).toMatchObject({ LegacyFlag: 'x', DeviceProtectionEnabled: false });
  });

  it('keeps stored values as stored; "yes" counts as on', () => {
    const store = createSecurityStateStore(memoryStorage({ [SECURITY_STORAGE_KEY]: '{"ContentControlsEnabled":"yes"}' }));
    expect(store.getSnapshot().ContentControlsEnabled).toBe('yes');
    expect(computeProtection(store.getSnapshot()).features.ContentControlsEnabled.enabled).toBe(true);
  });

  it('warns and uses the defaults when the stored text is not JSON, leaving the text in place', () => {
    const warn = vi.fn();
    const storage = memoryStorage({ [SECURITY_STORAGE_KEY]: '{not json' });
    const store = createSecurityStateStore(storage, { warn });
    expect(store.getSnapshot()).toEqual(defaultSecurityState);
    expect(warn).toHaveBeenCalledWith('Failed to load security state:', expect.any(SyntaxError));
    expect(storage.data.get(SECURITY_STORAGE_KEY)).toBe('{not json');
  });
});

describe('SecurityStateStore changes', () => {
  it('ignores keys outside the fifteen switches, SecurityScan included', () => {
    const storage = memoryStorage();
    const store = createSecurityStateStore(storage);
    const listener = vi.fn();
    store.subscribe(listener);
    const before = store.getSnapshot();
    store.setFeature('SecurityScan', false);
    store.setFeature('__proto__', true);
    expect(store.getSnapshot()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
    expect(storage.setItem).not.toHaveBeenCalled();
  });

  it('stores at once, announces the change, and keeps one snapshot between changes', () => {
    const storage = memoryStorage();
    const store = createSecurityStateStore(storage);
    const listener = vi.fn();
    const unsubscribe = store.subscribe(listener);
    const first = store.getSnapshot();
    expect(store.getSnapshot()).toBe(first);

    store.setFeature('DeviceProtectionEnabled', 0);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.getSnapshot()).not.toBe(first);
    expect(store.getSnapshot().DeviceProtectionEnabled).toBe(false);
    expect(JSON.parse(storage.data.get(SECURITY_STORAGE_KEY)!).DeviceProtectionEnabled).toBe(false);

    unsubscribe();
    store.setFeature('DeviceProtectionEnabled', true);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('warns when the storage refuses the write and keeps the change in memory', () => {
    const warn = vi.fn();
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    const store = createSecurityStateStore(storage, { warn });
    store.setFeature('WebProtectionEnabled', false);
    expect(warn).toHaveBeenCalledWith('Failed to save security state:', expect.any(Error));
    expect(store.getSnapshot().WebProtectionEnabled).toBe(false);
  });
});

describe('computeProtection', () => {
  const on = (changes: SecurityState = {}) => ({ ...defaultSecurityState, ...changes });
  const allOff = Object.fromEntries(Object.keys(defaultSecurityState).map((k) => [k, false]));

  it.each([
    ['defaults', on(), { device: 'green', privacy: 'green', data: 'green', family: 'red' }, ['green', 'Protected']],
    ['one device switch off', on({ DeviceProtectionEnabled: false }), { device: 'yellow' }, ['yellow', 'Partially protected']],
    [
      'every device switch off (the scan has no switch)',
      on({ DeviceProtectionEnabled: false, RealTimeProtectionEnabled: false, WebProtectionEnabled: false }),
      { device: 'red', privacy: 'green' },
      ['yellow', 'Partially protected'],
    ],
    ['family on changes no summary', on({ ChildProtectionEnabled: true }), { family: 'yellow' }, ['green', 'Protected']],
    ['everything off', allOff, { device: 'red', privacy: 'red', data: 'red', family: 'red' }, ['red', 'Not protected']],
  ])('%s', (_name, state, sectionTones, [shieldTone, shieldLabel]) => {
    const view = computeProtection(state);
    for (const [id, tone] of Object.entries(sectionTones)) {
      expect(view.sections.find((s) => s.id === id)?.tone).toBe(tone);
    }
    expect(view.shield).toEqual({ tone: shieldTone, statusLabel: shieldLabel });
  });

  it('labels features and sections by their switches', () => {
    const view = computeProtection(on({ DeviceProtectionEnabled: false }));
    expect(view.features.DeviceProtectionEnabled).toMatchObject({ canToggle: true, enabled: false, tone: 'red', statusLabel: 'Off' });
    expect(view.features.RealTimeProtectionEnabled).toMatchObject({ enabled: true, tone: 'green', statusLabel: 'Protected' });
    expect(view.features.SecurityScan).toMatchObject({ canToggle: false, enabled: true, tone: 'green', statusLabel: 'Protected' });
    expect(view.sections.map((s) => [s.id, s.statusLabel])).toEqual([
      ['device', 'Partially protected'],
      ['privacy', 'Protected'],
      ['data', 'Protected'],
      ['family', 'Off'],
    ]);
  });

  it('counts a missing entry as off and a stored false for SecurityScan as nothing', () => {
    const view = computeProtection({ SecurityScan: false });
    expect(view.features.SecurityScan.enabled).toBe(true);
    expect(view.features.DeviceProtectionEnabled.enabled).toBe(false);
    expect(view.shield.statusLabel).toBe('Not protected');
  });
});
