// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { clearHost, makeHost, settle } from '../testing/pageHost';
import { toast } from '../components/toast';
import { defaultSettings } from '../lib/settings';
import type { DuplicateGroup, ScanDuplicatesResult } from './duplicatesLogic';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../lib/invokeCommand', () => ({ invokeCommand: invoke }));

import { DuplicatesPage } from './DuplicatesPage';

let host: HTMLElement;

beforeEach(() => {
  host = makeHost();
  invoke.mockReset();
});

afterEach(() => {
  clearHost(host);
  vi.useRealTimers();
});

const COMMON = ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Videos', 'Music'].map((name) => ({ name, path: `/home/me/${name}`, icon: '' }));

function group(paths: string[]): DuplicateGroup {
  return {
    key: '2cf24dba5fb0a30e...',
    count: paths.length,
    files: paths.map((path) => ({ path, name: 'x', size: 5, sizeFormatted: '5.00 Bytes', hash: '2cf24dba'.padEnd(64, '0') })),
    totalSize: 5 * paths.length,
    totalSizeFormatted: `${5 * paths.length}.00 Bytes`,
  };
}

function scanReply(groups: DuplicateGroup[]): ScanDuplicatesResult {
  const total = groups.reduce((n, g) => n + g.count, 0);
  return { success: true, scanType: 'content', duplicateGroups: groups, totalFiles: 12, totalDuplicates: total, wastedSpaceFormatted: '10.00 Bytes' };
}

function page(settings = defaultSettings) {
  act(() => {
    render(<DuplicatesPage settings={settings} />, host);
  });
  const button = (prefix: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(prefix));
  return {
    button,
    click: async (prefix: string) => {
      act(() => button(prefix)!.click());
      await settle();
    },
    folders: () => [...host.querySelectorAll('.dup-folder-path')].map((e) => e.textContent),
    rows: () => [...host.querySelectorAll('.dup-file')] as HTMLElement[],
    text: () => host.textContent ?? '',
  };
}

// The page on fake timers, with Desktop added.
async function pageWithOneFolderOnFakeTimers() {
  vi.useFakeTimers();
  invoke.mockResolvedValueOnce(COMMON);
  const p = page();
  await act(async () => {
    p.button('Add Folder')!.click();
    await vi.advanceTimersByTimeAsync(0);
  });
  return p;
}

describe('DuplicatesPage', () => {
  it('adds the common folders in turn, removes one with ×, and tells when there are none', async () => {
    const error = vi.spyOn(toast, 'error');
    invoke.mockResolvedValue(COMMON);
    const p = page();
    expect(p.text()).toContain('Select folders and click "Scan for Duplicates" to begin');
    expect(p.button('Scan for Duplicates')!.disabled).toBe(true);
    await p.click('Add Folder');
    await p.click('Add Folder');
    expect(p.folders()).toEqual(['/home/me/Desktop', '/home/me/Documents']);
    expect(invoke).toHaveBeenCalledWith('get_common_folders');
    act(() => (host.querySelector('.dup-folder-remove') as HTMLElement).click());
    expect(p.folders()).toEqual(['/home/me/Documents']);
    await p.click('Add Folder');
    expect(p.folders()).toEqual(['/home/me/Documents']); // position 1 is Documents, listed already
    expect(p.button('Scan for Duplicates')!.disabled).toBe(false);

    invoke.mockResolvedValueOnce(null);
    await p.click('Add Folder');
    invoke.mockRejectedValueOnce('no store');
    await p.click('Add Folder');
    expect(error.mock.calls).toEqual([
      ['No folders available. Please run the desktop application.'],
      ['No folders available. Please run the desktop application.'],
    ]);
    expect(p.folders()).toEqual(['/home/me/Documents']);
  });

  it('scans, selects the copies of a group of three, deletes them and scans again', async () => {
    const success = vi.spyOn(toast, 'success');
    const g = group(['/home/me/Desktop/a', '/home/me/Documents/a', '/home/me/Documents/b']);
    invoke.mockResolvedValueOnce(COMMON).mockResolvedValueOnce(COMMON);
    const p = page();
    await p.click('Add Folder');
    await p.click('Add Folder');
    act(() => (host.querySelector('input[value="name"]') as HTMLInputElement).click());
    act(() => (host.querySelector('input[value="content"]') as HTMLInputElement).click());
    expect(host.querySelector('.dup-method.active')!.textContent).toBe('By Content (SHA-256)Find exact duplicates (recommended)');

    invoke.mockResolvedValueOnce(scanReply([g]));
    await p.click('Scan for Duplicates');
    expect(invoke.mock.calls[2]).toEqual(['scan_duplicates', { folders: ['/home/me/Desktop', '/home/me/Documents'], scanType: 'content' }]);
    expect(success.mock.calls.at(-1)).toEqual(['Found 3 duplicates in 1 groups']);
    expect(p.text()).toContain('Found 3 Duplicates in 1 Groups');
    expect(p.text()).toContain('12 files scanned');
    expect(p.text()).toContain('10.00 Bytes wasted');
    expect(p.text()).toContain('3 copies • 15.00 Bytes total');
    const rows = p.rows();
    expect(rows.map((r) => r.className)).toEqual(['item-row dup-file original', 'item-row dup-file', 'item-row dup-file']);
    expect(rows[0].textContent).toContain('Original (kept)');
    expect((rows[0].querySelector('input') as HTMLInputElement).disabled).toBe(true);
    act(() => rows[0].click());
    expect(p.button('Delete Selected')).toBeUndefined();

    await p.click('Select Duplicates');
    expect(p.button('Delete Selected')!.textContent).toBe('Delete Selected (2)');
    expect(p.rows().map((r) => r.className)).toEqual(['item-row dup-file original', 'item-row dup-file selected', 'item-row dup-file selected']);
    await p.click('Select Duplicates');
    expect(p.button('Delete Selected')).toBeUndefined();
    act(() => p.rows()[2].click());
    act(() => p.rows()[1].click());
    expect(p.button('Delete Selected')!.textContent).toBe('Delete Selected (2)');

    invoke.mockResolvedValueOnce({ success: true, deleted: 2, spaceFreedFormatted: '10.00 Bytes' });
    invoke.mockResolvedValueOnce(scanReply([]));
    await p.click('Delete Selected');
    expect(invoke.mock.calls[3]).toEqual([
      'delete_duplicates',
      { groups: [g], files: [{ path: '/home/me/Documents/b', size: 5 }, { path: '/home/me/Documents/a', size: 5 }] },
    ]);
    expect(invoke.mock.calls[3][1].groups[0]).toBe(g);
    expect(invoke.mock.calls[4][0]).toBe('scan_duplicates');
    expect(success.mock.calls.slice(-2)).toEqual([['Deleted 2 files and freed 10.00 Bytes'], ['Found 0 duplicates in 0 groups']]);
    expect(p.text()).toContain('No duplicates found! Your files are clean.');
    expect(p.button('Delete Selected')).toBeUndefined();
  });

  it('a failed or rejected deletion keeps the result and the selection and does not scan again', async () => {
    const error = vi.spyOn(toast, 'error');
    invoke.mockResolvedValueOnce(COMMON);
    const p = page();
    await p.click('Add Folder');
    invoke.mockResolvedValueOnce(scanReply([group(['/a', '/b'])]));
    await p.click('Scan for Duplicates');
    await p.click('Select Duplicates');
    for (const reply of [{ success: false, deleted: 0, spaceFreedFormatted: '0 Bytes' }, null]) {
      invoke.mockResolvedValueOnce(reply);
      await p.click('Delete Selected');
    }
    invoke.mockRejectedValueOnce('invalid args `files` for command `delete_duplicates`: missing field `path`');
    await p.click('Delete Selected');
    expect(error.mock.calls).toEqual([
      ['Delete failed: Unknown error'],
      ['Delete failed: Unknown error'],
      ['Error: invalid args `files` for command `delete_duplicates`: missing field `path`'],
    ]);
    expect(invoke).toHaveBeenCalledTimes(5);
    expect(p.button('Delete Selected')!.textContent).toBe('Delete Selected (1)');
  });

  it('no reply to a scan shows the failure and the starting state; the safe-mode box follows the settings', async () => {
    const error = vi.spyOn(toast, 'error');
    invoke.mockResolvedValueOnce(COMMON);
    const p = page({ ...defaultSettings, safeMode: true });
    const safe = host.querySelector('.dup-safe input') as HTMLInputElement;
    expect([safe.checked, safe.disabled]).toEqual([true, true]);
    expect(host.querySelector('.dup-safe')!.textContent).toBe('Always keeps one copy of each duplicate');
    await p.click('Add Folder');
    invoke.mockResolvedValueOnce(null);
    await p.click('Scan for Duplicates');
    expect(error.mock.calls).toEqual([['Scan failed: Unknown error']]);
    expect(p.text()).toContain('Select folders and click "Scan for Duplicates" to begin');
  });

  it('the progress bar climbs on its timer, fills at the reply and goes a second later', async () => {
    const p = await pageWithOneFolderOnFakeTimers();
    let answer: (v: ScanDuplicatesResult) => void = () => {};
    invoke.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    act(() => p.button('Scan for Duplicates')!.click());
    expect(p.button('Scanning...')!.disabled).toBe(true);
    const widths: string[] = [];
    for (let tick = 0; tick < 25; tick++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(400);
      });
      widths.push((host.querySelector('.dup-progress-fill') as HTMLElement).style.width);
    }
    expect(widths.slice(0, 13)).toEqual(['8%', '16%', '24%', '32%', '40%', '48%', '56%', '64%', '72%', '80%', '88%', '90%', '90%']);
    expect(widths.at(-1)).toBe('90%');
    await act(async () => {
      answer(scanReply([]));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect((host.querySelector('.dup-progress-fill') as HTMLElement).style.width).toBe('100%');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(999);
    });
    expect(host.querySelector('.dup-progress')).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(host.querySelector('.dup-progress')).toBeNull();
    expect(p.button('Scan for Duplicates')!.disabled).toBe(false);
  });

  it('a rejected scan stops the bar where it was and shows the rejection', async () => {
    const error = vi.spyOn(toast, 'error');
    const p = await pageWithOneFolderOnFakeTimers();
    let refuse: (why: string) => void = () => {};
    invoke.mockReturnValueOnce(new Promise((_, reject) => (refuse = reject)));
    act(() => p.button('Scan for Duplicates')!.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1200);
      refuse('invalid args `folders` for command `scan_duplicates`: invalid type: null, expected a sequence');
      await vi.advanceTimersByTimeAsync(800);
    });
    expect((host.querySelector('.dup-progress-fill') as HTMLElement).style.width).toBe('24%');
    expect(error.mock.calls).toEqual([['Error: invalid args `folders` for command `scan_duplicates`: invalid type: null, expected a sequence']]);
  });
});
