import { describe, expect, it } from 'vitest';
import { buildHealthOverview, uptimeShort } from './healthOverview';
import { computeProtection, defaultSecurityState } from '../security/securityState';
import { fixtureRaw } from '../testing/healthScanFixture';

const protectedShield = computeProtection(defaultSecurityState).shield;
const overview = (changes: Parameters<typeof fixtureRaw>[0] = {}, shield = protectedShield) => buildHealthOverview(fixtureRaw(changes), shield);
const card = (changes: Parameters<typeof fixtureRaw>[0], id: string) => overview(changes).cards.find((c) => c.id === id)!;
const stats = (changes: Record<string, unknown>) => ({ ...(fixtureRaw().systemStats as object), ...changes });

describe('health overview cards', () => {
  it('show the figures of a healthy machine in the fixed order', () => {
    const { cards, summary } = overview();
    expect(cards.map((c) => [c.id, c.icon, c.title, c.value, c.statusLabel, c.tone])).toEqual([
      ['system', 'monitor', 'System Health', '3h 5m', 'Healthy', 'green'],
      ['memory', 'memory', 'Memory', '42.3% used', 'Healthy', 'green'],
      ['storage', 'drive', 'Storage', '286.9 GB free', 'Healthy', 'green'],
      ['performance', 'cpu', 'Performance', '12.5% CPU', 'Good', 'green'],
      ['temp', 'trash', 'Temporary Files', '1.5 KB', 'Healthy', 'green'],
      ['browser', 'globe', 'Browser Cache', '1.0 MB', 'Healthy', 'green'],
      ['network', 'wifi', 'Network', 'Connected', 'Connected', 'green'],
      ['firewall', 'flame', 'Firewall', 'On', 'Protected', 'green'],
      ['device-security', 'shield-check', 'Device Security', 'On', 'Protected', 'green'],
      ['shield', 'brand', 'Brisvane Shield', 'Protected', 'Protected', 'green'],
    ]);
    expect(cards.find((c) => c.id === 'firewall')!.description).toBe('Firewall is protected.');
    expect(JSON.stringify(cards)).not.toMatch(/Windows/);
    expect(summary).toEqual({ red: 0, yellow: 0, green: 10 });
  });

  it('turn the memory card red at 95 % used', () => {
    const { cards, summary } = overview({ systemStats: stats({ ram: { usage: 95, total: 15.9, used: 15.1, free: 0.8 } }) });
    expect(cards[1]).toMatchObject({
      id: 'memory',
      tone: 'red',
      value: '95% used',
      statusLabel: 'Action Required',
      description: 'Memory is nearly full; close unused apps or restart to free it.',
    });
    expect(summary).toEqual({ red: 1, yellow: 0, green: 9 });
  });

  it('mark the checks of a failed security query as skipped and leave them out of the summary', () => {
    const { cards, summary } = overview({ security: null });
    for (const id of ['firewall', 'device-security']) {
      expect(cards.find((c) => c.id === id)).toMatchObject({
        tone: 'neutral',
        value: 'Unavailable',
        statusLabel: 'Skipped',
        description: 'Could not be checked in this scan.',
      });
    }
    expect(summary).toEqual({ red: 0, yellow: 0, green: 8 });
  });

  it('skip every check of a scan where nothing answered, except the shield', () => {
    const { cards, summary } = overview({ systemStats: null, temp: null, browser: null, performance: null, network: null, security: null });
    expect(cards.filter((c) => c.statusLabel === 'Skipped').map((c) => c.id)).toHaveLength(9);
    expect(cards[9]).toMatchObject({ id: 'shield', tone: 'green' });
    expect(summary).toEqual({ red: 0, yellow: 0, green: 1 });
  });

  it.each([
    ['uptime of 8 days', { systemStats: stats({ uptime: 8 * 86400 + 3 * 3600 }) }, 'system', ['8d 3h', 'Attention', 'yellow']],
    ['15 GB free of 400', { systemStats: stats({ disk: { total: 400, free: 15.04 } }) }, 'storage', ['15.0 GB free', 'Action Required', 'red']],
    ['CPU at 75 %', { performance: { cpuUsage: 75, cpuCores: 4 } }, 'performance', ['75% CPU', 'Attention', 'yellow']],
    ['3 GiB of temporary files', { temp: { totalSize: 3 * 1024 ** 3, totalFiles: 1 } }, 'temp', ['3.0 GB', 'Action Required', 'red']],
    ['400 MiB of browser cache', { browser: { totalSize: 400 * 1024 ** 2, browsers: [] } }, 'browser', ['400.0 MB', 'Attention', 'yellow']],
    ['no connection', { network: { isConnected: false } }, 'network', ['Disconnected', 'Action Required', 'red']],
    ['firewall snoozed', { security: { available: true, firewall: 'snoozed', antivirus: 'good', autoUpdate: 'good' } }, 'firewall', ['Snoozed', 'Attention', 'yellow']],
    ['firewall poor', { security: { available: true, firewall: 'poor', antivirus: 'good', autoUpdate: 'good' } }, 'firewall', ['Off', 'Action Required', 'red']],
    ['antivirus snoozed, updates poor', { security: { available: true, firewall: 'good', antivirus: 'snoozed', autoUpdate: 'poor' } }, 'device-security', ['Off', 'Action Required', 'red']],
    ['antivirus unknown, updates snoozed', { security: { available: true, firewall: 'good', antivirus: 'unknown', autoUpdate: 'snoozed' } }, 'device-security', ['Snoozed', 'Attention', 'yellow']],
  ])('%s', (_name, changes, id, [value, statusLabel, tone]) => {
    const c = card(changes, id);
    expect([c.value, c.statusLabel, c.tone]).toEqual([value, statusLabel, tone]);
    expect(c.description).not.toBe(card({}, id).description);
  });

  it('take the shield card from the protection view', () => {
    const partly = computeProtection({ ...defaultSecurityState, WebProtectionEnabled: false }).shield;
    expect(overview({}, partly).cards[9]).toMatchObject({ value: 'Partially protected', statusLabel: 'Attention', tone: 'yellow' });
    const off = computeProtection({}).shield;
    expect(overview({}, off).cards[9]).toMatchObject({ value: 'Not protected', statusLabel: 'Action Required', tone: 'red' });
    expect(overview({}, off).summary).toEqual({ red: 1, yellow: 0, green: 9 });
  });
});

describe('uptimeShort', () => {
  it.each([
    [0, '0h 0m'],
    [3 * 3600 + 5 * 60 + 59, '3h 5m'],
    [86400 - 1, '23h 59m'],
    [86400, '1d 0h'],
    [15 * 86400 + 23 * 3600 + 3599, '15d 23h'],
  ])('%s s', (seconds, text) => expect(uptimeShort(seconds)).toBe(text));
});
