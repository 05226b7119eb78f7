// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { clearHost, makeHost } from '../testing/pageHost';
import { toast } from '../components/toast';
import { fixtureMachine, Rejection, replyingInvoke, type Replies } from '../testing/healthScanFixture';
import { createSecurityStateStore, type SecurityStateStore } from '../security/securityState';
import { SecurityProvider } from '../security/SecurityProvider';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../lib/invokeCommand', () => ({ invokeCommand: invoke }));

import { AppStatusProvider, useAppStatus, type AppStatusValue } from '../status/AppStatusProvider';
import { DashboardPage } from './DashboardPage';

let host: HTMLElement;
let status: AppStatusValue;
let store: SecurityStateStore;

function StatusProbe() {
  status = useAppStatus();
  return null;
}

function Dashboard({ shown = true }: { shown?: boolean }) {
  return (
    <SecurityProvider store={store}>
      <AppStatusProvider>
        <StatusProbe />
        {shown && <DashboardPage />}
      </AppStatusProvider>
    </SecurityProvider>
  );
}

const show = (ui = <Dashboard />) => act(() => render(ui, host));
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const text = (css: string) => document.querySelector(css)?.textContent ?? null;
const texts = (css: string) => [...document.querySelectorAll(css)].map((e) => e.textContent);
const buttonNamed = (name: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === name);
// startScan resolves only when the scan ends: start it without waiting.
const startScan = () =>
  act(() => {
    void status.startScan();
  });
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).length;
function answer(replies: Replies) {
  invoke.mockImplementation(replyingInvoke(replies));
}

beforeEach(() => {
  vi.useFakeTimers();
  host = makeHost();
  store = createSecurityStateStore(null, { warn: () => {} });
  invoke.mockReset();
  answer(fixtureMachine());
});

afterEach(() => {
  clearHost(host);
  vi.useRealTimers();
});

describe('scan panel and health overview', () => {
  it('runs a scan to the overview of the fixture machine', async () => {
    const success = vi.spyOn(toast, 'success');
    await show();
    expect(text('.page-title')).toBe('Dashboard');
    expect(text('.scan-hero-title')).toBe('PC Health Scan');
    expect(texts('.scan-check')).toEqual(['Memory', 'Storage', 'Performance', 'Security', 'Network']);

    await act(() => buttonNamed('Scan Now')!.click());
    await advance(5_800);
    expect(text('.scan-hero-live')).toBe('Brisvane is analyzing your PC');
    expect(text('.scan-hero-percent')).toBe('10%');
    expect(text('.scan-hero-stage')).toBe('Checking memory...');
    expect(text('.scan-hero-message')).toBe('42% of 15.9 GB in use');
    expect(text('.scan-hero-step')).toBe('Step 2 of 12');
    expect(buttonNamed('Scanning...')!.disabled).toBe(true);
    expect((document.querySelector('.scan-progress-fill') as HTMLElement).style.width).toMatch(/^9\.66\d*%$/);

    await advance(54_200);
    expect(success).toHaveBeenCalledWith('PC health scan complete');
    expect(text('.health-overview .page-title')).toBe('PC Health at a glance');
    expect(document.querySelector('.system-monitor')).toBeNull();
    expect(document.querySelector('.health-overview-notice')).toBeNull();
    expect(texts('.health-overview-actions .status-badge')).toEqual(['0 Action Required', '0 Attention', '10 Healthy']);
    expect(texts('.overview-card-title')).toEqual([
      'System Health',
      'Memory',
      'Storage',
      'Performance',
      'Temporary Files',
      'Browser Cache',
      'Network',
      'Firewall',
      'Device Security',
      'Brisvane Shield',
    ]);
    expect(texts('.overview-card-value').slice(0, 3)).toEqual(['3h 5m', '42.3% used', '286.9 GB free']);
    const memory = document.querySelector('[data-card="memory"]') as HTMLElement;
    expect(memory.className).toBe('overview-card tone-green');
    expect(memory.style.animationDelay).toBe('0.09s');
    expect(memory.querySelector('.overview-card-value')!.getAttribute('title')).toBe('42.3% used');
  });

  it('shows a failing machine as failing: red memory, skipped security, counted apart', async () => {
    const replies = fixtureMachine();
    (replies.get_system_stats as { ram: object }).ram = { usage: 95, total: 15.9, used: 15.11, free: 0.79 };
    replies.get_security_status = new Rejection('Unknown command: get_security_status');
    answer(replies);
    await show();
    await startScan();
    await advance(60_000);
    const memory = document.querySelector('[data-card="memory"]')!;
    expect(memory.classList.contains('tone-red')).toBe(true);
    expect(memory.querySelector('.overview-card-value')!.textContent).toBe('95% used');
    expect(memory.querySelector('.status-badge')!.textContent).toBe('Action Required');
    for (const id of ['firewall', 'device-security']) {
      expect(document.querySelector(`[data-card="${id}"] .status-badge`)!.className).toBe('status-badge tone-neutral');
      expect(document.querySelector(`[data-card="${id}"] .status-badge`)!.textContent).toBe('Skipped');
    }
    expect(texts('.health-overview-actions .status-badge')).toEqual(['1 Action Required', '0 Attention', '7 Healthy']);
  });

  it('counts the switched-off shield in the recommendations as the overview chips do', async () => {
    store.setFeature('DeviceProtectionEnabled', false);
    await show();
    await startScan();
    await advance(57_000);
    expect(text('.scan-hero-stage')).toBe('Preparing recommendations...');
    expect(text('.scan-hero-message')).toBe('1 item to review');
    await advance(3_000);
    expect(texts('.health-overview-actions .status-badge')).toEqual(['0 Action Required', '1 Attention', '9 Healthy']);
    expect(text('[data-card="shield"] .status-badge')).toBe('Attention');
  });

  it('shows the notice when every task failed', async () => {
    answer({});
    await show();
    await startScan();
    await advance(60_000);
    expect(text('.health-overview-notice')).toBe(
      "Brisvane could not read system information here. Run the scan in the Brisvane desktop app to see your PC's health.",
    );
    expect(texts('.overview-card .status-badge').filter((t) => t === 'Skipped')).toHaveLength(9);
  });

  it('ignores a second start while a scan runs', async () => {
    await show();
    await act(() => buttonNamed('Scan Now')!.click());
    await startScan();
    await advance(30_000);
    await startScan();
    expect(calls('scan_system')).toBe(1);
    expect(status.scan.status).toBe('running');
  });

  it('keeps running while the dashboard is away and shows where it is on return', async () => {
    await show();
    await act(() => buttonNamed('Scan Now')!.click());
    await advance(10_000);
    await show(<Dashboard shown={false} />);
    expect(document.querySelector('.scan-hero')).toBeNull();
    await advance(10_000);
    await show(<Dashboard />);
    expect(text('.scan-hero-step')).toBe('Step 4 of 12');
    expect(text('.scan-hero-percent')).toBe('33%');
  });

  it('returns to the earlier overview when a later scan fails, and to the panel when there was none', async () => {
    const error = vi.spyOn(toast, 'error');
    const broken = { ...fixtureMachine(), get_system_stats: { uptime: 5, platform: 'Linux', hostname: 'h' } };
    answer(broken);
    await show();
    await startScan();
    await advance(10_000);
    expect(error).toHaveBeenCalledWith('Scan failed: ram.usage is not a number');
    expect(status.scan.status).toBe('idle');
    expect(text('.scan-hero-title')).toBe('PC Health Scan');

    answer(fixtureMachine());
    await act(() => buttonNamed('Scan Now')!.click());
    await advance(60_000);
    const first = status.health;

    answer(broken);
    await act(() => buttonNamed('Scan Again')!.click());
    expect(document.querySelector('.scan-hero.scanning')).not.toBeNull();
    await advance(10_000);
    expect(error).toHaveBeenLastCalledWith('Scan failed: ram.usage is not a number');
    expect(status.scan.status).toBe('completed');
    expect(status.health).toBe(first);
    expect(text('.health-overview .page-title')).toBe('PC Health at a glance');
  });

  it('cancels a running scan without a toast when the app is taken down', async () => {
    const error = vi.spyOn(toast, 'error');
    const success = vi.spyOn(toast, 'success');
    await show();
    await startScan();
    await advance(3_000);
    await act(() => render(null, host));
    await advance(60_000);
    expect(error).not.toHaveBeenCalled();
    expect(success).not.toHaveBeenCalled();
  });

  it('refuses useAppStatus outside its provider', () => {
    const silence = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => act(() => render(<StatusProbe />, host))).toThrow('useAppStatus must be used within AppStatusProvider');
    silence.mockRestore();
  });
});

describe('live monitor widget', () => {
  const stats = (changes: Record<string, unknown> = {}) => ({ ...(fixtureMachine().get_system_stats as object), ...changes });
  const gauges = () =>
    [...document.querySelectorAll('.monitor-metric')].map((m) => [
      m.querySelector('.monitor-metric-label')!.textContent,
      m.querySelector('.circular-gauge-text')!.textContent,
      m.querySelector('.circular-gauge-text')!.getAttribute('fill'),
      m.querySelector('.monitor-metric-detail')?.textContent ?? null,
    ]);

  it('polls at once and every 2 s, shows the figures as received, and keeps them through failures', async () => {
    invoke.mockResolvedValueOnce(stats({ cpu: '52.5', ram: { usage: 80, total: 15.9, used: 12.72, free: 3.18 }, disk: { usage: 49.9, total: 0, used: 0, free: 0 } }));
    await show();
    await advance(0);
    expect(calls('get_system_stats')).toBe(1);
    expect(text('.system-monitor-title')).toBe('Security Performance Monitor');
    expect(text('.system-monitor-footer')).toBe('Live \u2022 Updates every 2s');
    expect(gauges()).toEqual([
      ['CPU', '52.5%', '#ff9800', null],
      ['RAM', '80%', '#ff3b3b', '12.72/15.9 GB'],
      ['Disk', '49.9%', '#4caf50', null],
      ['GPU', '0%', '#4caf50', null],
    ]);

    invoke.mockResolvedValueOnce(null).mockRejectedValueOnce('busy');
    await advance(4_000);
    expect(calls('get_system_stats')).toBe(3);
    expect(gauges()[0][1]).toBe('52.5%');

    invoke.mockResolvedValueOnce({ cpu: undefined });
    await advance(2_000);
    expect(gauges().map((g) => g[1])).toEqual(['0%', '0%', '0%', '0%']);
  });

  it('minimizes and closes without stopping the calls, and stops them when the panel goes', async () => {
    await show();
    await act(() => (host.ownerDocument.querySelector('.monitor-minimize') as HTMLElement).click());
    expect(document.querySelector('.system-monitor')!.classList.contains('minimized')).toBe(true);
    await act(() => (document.querySelector('.monitor-close') as HTMLElement).click());
    expect(document.querySelector('.system-monitor')).toBeNull();
    await advance(4_000);
    expect(calls('get_system_stats')).toBe(3);

    await show(<Dashboard shown={false} />);
    await advance(4_000);
    expect(calls('get_system_stats')).toBe(3);
    await show(<Dashboard />);
    expect(document.querySelector('.system-monitor')!.classList.contains('minimized')).toBe(false);
  });
});
