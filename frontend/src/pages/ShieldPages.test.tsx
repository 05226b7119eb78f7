// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';
import { clearHost, makeHost, settle } from '../testing/pageHost';
import { SecurityProvider } from '../security/SecurityProvider';
import { AppStatusProvider } from '../status/AppStatusProvider';
import { createSecurityStateStore, SECURITY_STORAGE_KEY } from '../security/securityState';
import { createNetworkSampler } from '../lib/networkSampler';
import { NetworkPerformance } from '../components/NetworkPerformance';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../lib/invokeCommand', () => ({ invokeCommand: invoke }));

import { DeviceSecurityPage, FamilyProtectionPage, ShieldSecurityPage } from './ShieldPages';

let host: HTMLElement;
let stored: Map<string, string>;

beforeEach(() => {
  host = makeHost();
  stored = new Map();
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

afterEach(() => clearHost(host));

function mount(page: ComponentChildren) {
  const store = createSecurityStateStore({
    getItem: (k) => stored.get(k) ?? null,
    setItem: (k, v) => void stored.set(k, v),
    removeItem: (k) => void stored.delete(k),
  });
  act(() => {
    render(
      <SecurityProvider store={store}>
        <AppStatusProvider>{page}</AppStatusProvider>
      </SecurityProvider>,
      host,
    );
  });
}

const texts = (selector: string) => [...host.querySelectorAll(selector)].map((e) => e.textContent?.trim());
const feature = (key: string) => host.querySelector(`[data-feature="${key}"]`)!;

describe('ShieldSecurityPage', () => {
  it('shows the four sections with their statuses and opens a section', async () => {
    const onNavigate = vi.fn();
    mount(<ShieldSecurityPage onNavigate={onNavigate} />);
    await settle();
    expect(host.querySelector('.page-title')!.textContent).toBe('Shield Firewall Security');
    expect(texts('.security-overview-title')).toEqual(['Device', 'Privacy', 'Data', 'Family']);
    expect(texts('.security-overview-card .status-badge')).toEqual(['Protected', 'Protected', 'Protected', 'Off']);
    expect(host.querySelector('.security-overview-card.family')).not.toBeNull();
    expect(host.querySelector('.security-overview-card[data-section="device"]')!.textContent).toContain(
      'Protect your device from security threats.',
    );
    expect(host.querySelectorAll('.security-overview-icon.protected')).toHaveLength(3);

    const open = host.querySelector<HTMLButtonElement>('.security-overview-card[data-section="privacy"] button')!;
    act(() => open.click());
    expect(onNavigate).toHaveBeenCalledWith('shield-privacy');

    // No network answer: the panel shows the disconnected state.
    expect(invoke).toHaveBeenCalledWith('get_network_stats');
    expect(host.querySelector('.np-connection-disconnected')!.textContent).toContain('No Internet Connection');
    expect(host.querySelector('.np-live')!.textContent).toBe('Disconnected');
    expect(host.querySelector('.np-graph-empty')!.textContent).toBe('No network activity');
  });
});

describe('section pages', () => {
  it('a switch stores the feature and the card reads "Off" or "Protected"', async () => {
    mount(<FamilyProtectionPage />);
    expect(host.querySelector('.page-title')!.textContent).toBe('Family Protection');
    const child = () => feature('ChildProtectionEnabled').querySelector<HTMLInputElement>('input')!;
    expect(child().checked).toBe(false);
    expect(feature('ChildProtectionEnabled').querySelector('.status-badge')!.textContent).toBe('Off');

    act(() => child().click());
    await settle();
    expect(child().checked).toBe(true);
    expect(feature('ChildProtectionEnabled').querySelector('.status-badge')!.textContent).toBe('Protected');
    expect(JSON.parse(stored.get(SECURITY_STORAGE_KEY)!).ChildProtectionEnabled).toBe(true);
  });

  it('the device page speaks of this platform and the scan has no switch', () => {
    mount(<DeviceSecurityPage />);
    expect(host.querySelector('.page-subtitle')!.textContent).toBe('Protect your device from security threats.');
    expect(texts('.security-feature-title')).toEqual(['Device Protection', 'Real-Time Protection', 'Web Protection', 'Security Scan']);
    expect(feature('SecurityScan').querySelector('input')).toBeNull();
    expect(feature('SecurityScan').querySelector('.status-badge')!.textContent).toBe('Protected');
    expect(host.querySelectorAll('.security-toggle')).toHaveLength(3);
  });
});

describe('NetworkPerformance', () => {
  const connected = (extra: Record<string, unknown>) => ({
    isConnected: true,
    connectionType: 'ethernet',
    adapterId: 'brv0',
    networkName: 'brv0',
    adapterDescription: '',
    ipAddress: '10.77.0.2',
    linkSpeedMbps: 10000,
    signalStrength: null,
    bytesReceived: 0,
    bytesSent: 0,
    latencyMs: 2,
    ...extra,
  });

  function panel(reply: unknown) {
    const sampler = createNetworkSampler(async () => reply);
    act(() => {
      render(<NetworkPerformance sampler={sampler} />, host);
    });
    const rows = () =>
      Object.fromEntries([...host.querySelectorAll('.np-row')].map((r) => [r.querySelector('.np-row-label')!.textContent, r.querySelector('.np-row-value')!.textContent]));
    return { sampler, rows };
  }

  it('Ethernet without a name', async () => {
    const { sampler, rows } = panel(connected({ networkName: '' }));
    await settle();
    expect(host.querySelector('.np-live')!.textContent).toBe('Live');
    expect(host.querySelector('.np-connection-title')!.textContent).toBe('Ethernet');
    expect(rows()).toEqual({
      'Connection Type': 'Ethernet',
      Network: 'Ethernet',
      'Link Status': 'Connected',
      'IP Address': '10.77.0.2',
      'Link Speed': '10.0 Gbps',
    });
    expect(texts('.np-stat-value')).toEqual(['0.00 Mbps', '0.00 Mbps', '2 ms']);
    expect(host.querySelector('.np-graph svg')!.getAttribute('aria-label')).toBe('Live network activity. Peak 0.10 Mbps.');
    // One point: its lines, no filled area.
    expect(host.querySelectorAll('.np-graph polyline')).toHaveLength(2);
    expect(host.querySelector('.np-graph polygon')).toBeNull();
    expect(host.querySelector('.np-footnote')!.textContent).toBe('Live • 60s rolling window');
    act(() => render(null, host));
    expect(sampler.started).toBe(false);
    expect(sampler.timerId).toBeNull();
  });

  it('Wi-Fi without a signal shows an empty bar and a dash', async () => {
    const { rows } = panel(connected({ connectionType: 'wifi', networkName: 'HomeNet', linkSpeedMbps: 866.7 }));
    await settle();
    expect(host.querySelector('.np-connection-title')!.textContent).toBe('Wi-Fi');
    expect(rows()).toMatchObject({ 'Network Name': 'HomeNet', 'Signal Strength': '—', 'Link Speed': '867 Mbps' });
    expect(host.querySelector<HTMLElement>('.np-signal-fill')!.style.width).toBe('0%');
  });
});
