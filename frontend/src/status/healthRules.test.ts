import { describe, expect, it } from 'vitest';
import { classifyHealth, fixed, formatBytes } from './healthRules';
import { fixtureRaw } from '../testing/healthScanFixture';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    ['1024', '0 B'],
    [null, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [524288000, '500.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
  ])('%s gives %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('fixed', () => {
  it.each([
    [1.45, 1, '1.5'],
    [0.15, 1, '0.2'],
    [15.45, 1, '15.5'],
    [476.94, 0, '477'],
    [42.5, 0, '43'],
    [12.49, 0, '12'],
    [286.94, 1, '286.9'],
  ])('%s with %s decimals gives %s (halves up)', (value, digits, text) => expect(fixed(value, digits)).toBe(text));
});

// Checks in order, each as "id:tone".
const classified = (changes: Parameters<typeof fixtureRaw>[0]) =>
  classifyHealth(fixtureRaw(changes)).checks.map((c) => `${c.id}:${c.tone}`);
const toneOf = (changes: Parameters<typeof fixtureRaw>[0], id: string) =>
  classifyHealth(fixtureRaw(changes)).checks.find((c) => c.id === id)?.tone;
const stats = (changes: Record<string, unknown>) => ({ ...(fixtureRaw().systemStats as object), ...changes });

const ALL = ['system', 'memory', 'storage', 'performance', 'temp', 'browser', 'network', 'firewall', 'device-security'];

describe('classifyHealth', () => {
  it('makes nine checks in order for a healthy machine', () => {
    expect(classified({})).toEqual(ALL.map((id) => `${id}:green`));
    expect(classifyHealth(fixtureRaw()).summary).toEqual({ red: 0, yellow: 0, green: 9 });
  });

  it.each([
    ['uptime just under 7 days', { systemStats: stats({ uptime: 7 * 86400 - 1 }) }, 'system', 'green'],
    ['uptime of 7 days', { systemStats: stats({ uptime: 7 * 86400 }) }, 'system', 'yellow'],
    ['uptime of 14 days', { systemStats: stats({ uptime: 14 * 86400 }) }, 'system', 'red'],
    ['memory at 74.9 %', { systemStats: stats({ ram: { usage: 74.9, total: 16 } }) }, 'memory', 'green'],
    ['memory at 75 %', { systemStats: stats({ ram: { usage: 75, total: 16 } }) }, 'memory', 'yellow'],
    ['memory at 90 %', { systemStats: stats({ ram: { usage: 90, total: 16 } }) }, 'memory', 'red'],
    ['20 % free on a big disk', { systemStats: stats({ disk: { total: 1000, free: 200 } }) }, 'storage', 'green'],
    ['19.9 % free', { systemStats: stats({ disk: { total: 1000, free: 199 } }) }, 'storage', 'yellow'],
    ['9.9 % free', { systemStats: stats({ disk: { total: 1000, free: 99 } }) }, 'storage', 'red'],
    ['under 10 GB free on a small disk', { systemStats: stats({ disk: { total: 20, free: 9.9 } }) }, 'storage', 'red'],
    ['CPU at 70 %', { performance: { cpuUsage: 70 } }, 'performance', 'yellow'],
    ['CPU at 90 %', { performance: { cpuUsage: 90 } }, 'performance', 'red'],
    ['temporary files just under 500 MiB', { temp: { totalSize: 524288000 - 1 } }, 'temp', 'green'],
    ['temporary files of 500 MiB', { temp: { totalSize: 524288000 } }, 'temp', 'yellow'],
    ['temporary files of 2 GiB', { temp: { totalSize: 2147483648 } }, 'temp', 'red'],
    ['browser cache of 300 MiB', { browser: { totalSize: 314572800 } }, 'browser', 'yellow'],
    ['browser cache of 1 GiB', { browser: { totalSize: 1073741824 } }, 'browser', 'red'],
    ['no connection', { network: { isConnected: false } }, 'network', 'red'],
    ['firewall snoozed', { security: { available: true, firewall: 'snoozed' } }, 'firewall', 'yellow'],
    ['firewall poor', { security: { available: true, firewall: 'poor' } }, 'firewall', 'red'],
    ['antivirus snoozed, updates poor', { security: { available: true, antivirus: 'snoozed', autoUpdate: 'poor' } }, 'device-security', 'red'],
    ['antivirus unknown, updates snoozed', { security: { available: true, antivirus: 'unknown', autoUpdate: 'snoozed' } }, 'device-security', 'yellow'],
  ])('%s', (_name, changes, id, tone) => expect(toneOf(changes, id)).toBe(tone));

  it.each([
    ['every task missing', { systemStats: null, temp: null, browser: null, performance: null, network: null, security: null }, ALL],
    ['uptime not a number', { systemStats: stats({ uptime: '3 days' }) }, ['system']],
    ['memory total 0', { systemStats: stats({ ram: { usage: 50, total: 0 } }) }, ['memory']],
    ['disk missing', { systemStats: stats({ disk: undefined }) }, ['storage']],
    ['disk free not finite', { systemStats: stats({ disk: { total: 100, free: Number.NaN } }) }, ['storage']],
    ['CPU infinite', { performance: { cpuUsage: Number.POSITIVE_INFINITY } }, ['performance']],
    ['connection state a text', { network: { isConnected: 'yes' } }, ['network']],
    ['security not available', { security: { available: false, firewall: 'good', antivirus: 'good', autoUpdate: 'good' } }, ['firewall', 'device-security']],
    ['firewall not monitored, the others unknown', { security: { available: true, firewall: 'notMonitored', antivirus: 'unknown', autoUpdate: 'x' } }, ['firewall', 'device-security']],
  ])('leaves out checks without input: %s', (_name, changes, missing) => {
    const ids = classifyHealth(fixtureRaw(changes)).checks.map((c) => c.id);
    expect(ids).toEqual(ALL.filter((id) => !missing.includes(id)));
  });

  it('counts the checks per tone', () => {
    const c = classifyHealth(fixtureRaw({ temp: { totalSize: 3 * 1024 ** 3 }, network: { isConnected: false }, browser: { totalSize: 400 * 1024 ** 2 } }));
    expect(c.summary).toEqual({ red: 2, yellow: 1, green: 6 });
  });
});
