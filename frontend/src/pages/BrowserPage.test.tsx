// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { clearHost, makeHost, settle } from '../testing/pageHost';
import { toast } from '../components/toast';
import type { BrowserInfo, ScanBrowserResult } from '../logic/cleanerLogic';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../lib/invokeCommand', () => ({ invokeCommand: invoke }));

import { BrowserPage } from './BrowserPage';

let host: HTMLElement;

beforeEach(() => {
  host = makeHost();
  invoke.mockReset();
});

afterEach(() => clearHost(host));

const names: Record<string, string> = { chrome: 'Google Chrome', edge: 'Microsoft Edge', firefox: 'Mozilla Firefox' };

function scanReply(keys: string[], running: string[] = []): ScanBrowserResult {
  const browsers: BrowserInfo[] = keys.map((key) => ({
    name: names[key],
    key,
    isRunning: running.includes(key),
    cacheSize: 10,
    cacheSizeFormatted: '10.00 Bytes',
    canClean: !running.includes(key),
  }));
  return { success: true, browsers, totalSize: 10 * keys.length, totalSizeFormatted: `${10 * keys.length}.00 Bytes` };
}

function page(browserCleaning = true) {
  act(() => {
    render(<BrowserPage settings={{ browserCleaning }} />, host);
  });
  const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  return {
    button,
    click: async (text: string) => {
      act(() => button(text)!.click());
      await settle();
    },
    tick: (name: string) =>
      act(() => {
        const label = [...host.querySelectorAll('.browser-option')].find((l) => l.textContent?.includes(name))!;
        label.querySelector('input')!.click();
      }),
    statusNames: () => [...host.querySelectorAll('.browser-row .browser-name')].map((n) => n.textContent),
  };
}

describe('BrowserPage', () => {
  it('a browser running at the last scan blocks cleaning even after it is unticked', async () => {
    const error = vi.spyOn(toast, 'error');
    invoke.mockResolvedValueOnce(scanReply(['chrome', 'edge', 'firefox'], ['chrome', 'firefox']));
    const p = page();
    await p.click('Scan Browser Data');
    expect(host.querySelectorAll('.status-badge.running')).toHaveLength(2);
    expect(host.textContent).toContain('Please close this browser before cleaning');
    expect(host.textContent).toContain('Total Cache: 30.00 Bytes');

    p.tick('Google Chrome');
    await p.click('Clean Browser Cache');
    expect(error.mock.calls).toEqual([['Please close: Google Chrome, Mozilla Firefox']]);
    expect(document.querySelector('.confirm-dialog')).toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('with nothing ticked, neither scanning nor cleaning can be pressed, so no empty list is sent', async () => {
    invoke.mockResolvedValueOnce(scanReply(['chrome', 'edge', 'firefox']));
    const p = page();
    await p.click('Scan Browser Data');
    p.tick('Google Chrome');
    p.tick('Microsoft Edge');
    p.tick('Mozilla Firefox');
    expect(p.button('Scan Browser Data')!.disabled).toBe(true);
    expect(p.button('Clean Browser Cache')!.disabled).toBe(true);
    await p.click('Clean Browser Cache');
    expect(document.querySelector('.confirm-dialog')).toBeNull();
    expect(invoke.mock.calls).toEqual([['scan_browser', { browsers: ['chrome', 'edge', 'firefox'] }]]);

    // Ticking one again cleans just that one.
    p.tick('Microsoft Edge');
    expect(p.button('Clean Browser Cache')!.disabled).toBe(false);
    await p.click('Clean Browser Cache');
    invoke.mockResolvedValueOnce({ success: true, totalSizeFreedFormatted: '10.00 Bytes' });
    invoke.mockResolvedValueOnce(scanReply(['edge']));
    await p.click('Clean Now');
    expect(invoke.mock.calls.slice(1)).toEqual([
      ['clean_browser', { browsers: ['edge'] }],
      ['scan_browser', { browsers: ['edge'] }],
    ]);
  });

  it('with Browser Cleaning off it still scans, but cleaning is disabled and says why', async () => {
    const off = 'Browser cleaning is turned off in Settings.';
    invoke.mockResolvedValueOnce(scanReply(['chrome', 'edge']));
    const p = page(false);
    await p.click('Scan Browser Data');
    expect(invoke.mock.calls).toEqual([['scan_browser', { browsers: ['chrome', 'edge', 'firefox'] }]]);
    expect(p.statusNames()).toEqual(['Google Chrome', 'Microsoft Edge']);
    expect(p.button('Clean Browser Cache')!.disabled).toBe(true);
    expect(host.querySelector('.cleaning-off')!.textContent).toBe(off);
    act(() => p.button('Clean Browser Cache')!.click());
    expect(document.querySelector('.confirm-dialog')).toBeNull();

    clearHost(host);
    host = makeHost();
    invoke.mockResolvedValueOnce(scanReply(['chrome']));
    const on = page(true);
    await on.click('Scan Browser Data');
    expect(on.button('Clean Browser Cache')!.disabled).toBe(false);
    expect(host.textContent).not.toContain(off);
  });

  it('Escape closes the dialog as Cancel and gives the focus back to the button that opened it', async () => {
    invoke.mockResolvedValueOnce(scanReply(['chrome']));
    const p = page();
    await p.click('Scan Browser Data');
    p.button('Clean Browser Cache')!.focus();
    await p.click('Clean Browser Cache');
    expect((document.activeElement as HTMLElement).textContent?.trim()).toBe('Cancel');
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(document.querySelector('.confirm-dialog')).toBeNull();
    expect(document.activeElement).toBe(p.button('Clean Browser Cache'));
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('the overlay closes the dialog, a click inside does not', async () => {
    invoke.mockResolvedValueOnce(scanReply(['chrome']));
    const p = page();
    await p.click('Scan Browser Data');
    await p.click('Clean Browser Cache');
    act(() => (document.querySelector('.confirm-dialog p') as HTMLElement).click());
    expect(document.querySelector('.confirm-dialog')).not.toBeNull();
    act(() => (document.querySelector('.modal-backdrop') as HTMLElement).click());
    expect(document.querySelector('.confirm-dialog')).toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('scans the browsers in the order they were ticked', async () => {
    const p = page();
    p.tick('Google Chrome');
    p.tick('Google Chrome');
    invoke.mockResolvedValueOnce(scanReply(['edge', 'firefox', 'chrome']));
    await p.click('Scan Browser Data');
    expect(invoke.mock.calls[0]).toEqual(['scan_browser', { browsers: ['edge', 'firefox', 'chrome'] }]);
    expect(p.statusNames()).toEqual(['Microsoft Edge', 'Mozilla Firefox', 'Google Chrome']);
  });

  it('a failed clean shows the reason and does not scan again; a missing reply is an error', async () => {
    const error = vi.spyOn(toast, 'error');
    invoke.mockResolvedValueOnce(scanReply(['chrome']));
    const p = page();
    await p.click('Scan Browser Data');
    await p.click('Clean Browser Cache');
    invoke.mockResolvedValueOnce({
      success: false,
      cleaned: [],
      failed: [{ browser: 'Google Chrome', reason: 'Browser is running. Please close it first.' }],
      totalSizeFreedFormatted: '0 Bytes',
      message: 'Cleaned 0 browser(s), freed 0 Bytes (1 failed)',
    });
    await p.click('Clean Now');
    invoke.mockResolvedValueOnce(null);
    await p.click('Scan Browser Data');
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      'Cleaning failed: Cleaned 0 browser(s), freed 0 Bytes (1 failed): Browser is running. Please close it first.',
      'Error: No reply from the back end',
    ]);
    expect(invoke).toHaveBeenCalledTimes(3);
  });
});
