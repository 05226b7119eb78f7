// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { clearHost, makeHost } from '../testing/pageHost';
import { ActivityLogPage } from './ActivityLogPage';
import { LOGS_STORAGE_KEY, sampleEntry } from './activityLog';

let host: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  host = makeHost();
});

afterEach(() => clearHost(host));

function mount() {
  act(() => {
    render(<ActivityLogPage />, host);
  });
  return {
    button: (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text),
    entries: () => host.querySelectorAll('.log-entry:not(.leaving)').length,
    click: (text: string) => act(() => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!.click()),
  };
}

describe('ActivityLogPage', () => {
  it('opens with an empty list on a stored text that is no list, and keeps the text until the next change', () => {
    localStorage.setItem(LOGS_STORAGE_KEY, '{"not":"a list"}');
    const page = mount();
    expect(host.textContent).toContain('No activity logs yet');
    expect(page.button('Export Logs')).toBeUndefined();
    expect(localStorage.getItem(LOGS_STORAGE_KEY)).toBe('{"not":"a list"}');

    page.click('Add Sample Log');
    const stored = JSON.parse(localStorage.getItem(LOGS_STORAGE_KEY)!);
    expect(stored).toHaveLength(1);
    expect(stored[0].action).toBe('System Scan');
  });

  it('puts each sample in front and stores it at once', () => {
    const now = vi.spyOn(Date, 'now');
    const page = mount();
    for (const t of [1000, 2000, 3000]) {
      now.mockReturnValue(t);
      page.click('Add Sample Log');
    }
    expect(JSON.parse(localStorage.getItem(LOGS_STORAGE_KEY)!).map((e: { id: number }) => e.id)).toEqual([3000, 2000, 1000]);
    expect(page.entries()).toBe(3);
  });

  it('clears only after the confirmation is accepted', () => {
    localStorage.setItem(LOGS_STORAGE_KEY, JSON.stringify([sampleEntry(2), sampleEntry(1)]));
    const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
    Object.defineProperty(window, 'confirm', { value: confirm, configurable: true, writable: true });
    const page = mount();

    page.click('Clear All Logs');
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to clear all logs?');
    expect(page.entries()).toBe(2);
    expect(localStorage.getItem(LOGS_STORAGE_KEY)).not.toBeNull();

    page.click('Clear All Logs');
    expect(page.entries()).toBe(0);
    expect(localStorage.getItem(LOGS_STORAGE_KEY)).toBeNull();
  });

  it('marks a status other than "Success" with the cross and its lower-case class', () => {
    localStorage.setItem(LOGS_STORAGE_KEY, JSON.stringify([{ ...sampleEntry(1), status: 'Error', filesScanned: 0 }]));
    mount();
    expect(host.querySelector('.log-marker')?.className).toBe('log-marker error');
    expect(host.querySelector('.log-status')?.className).toBe('log-status error');
    expect(host.querySelector('.log-stats')).toBeNull();
  });

  it('offers the list as a JSON download named after the export time', async () => {
    const logs = [sampleEntry(2), sampleEntry(1)];
    localStorage.setItem(LOGS_STORAGE_KEY, JSON.stringify(logs));
    vi.spyOn(Date, 'now').mockReturnValue(1765403760000);
    let blob: Blob | undefined;
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      blob = b as Blob;
      return 'blob:test';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    let clicked: HTMLAnchorElement | undefined;
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked = this;
    });
    const page = mount();

    page.click('Export Logs');
    expect(clicked?.download).toBe('tavrinholm-logs-1765403760000.json');
    expect(blob?.type).toBe('application/json');
    expect(await blob!.text()).toBe(JSON.stringify(logs, null, 2));
  });
});
