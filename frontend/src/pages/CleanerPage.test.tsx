// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { clearHost, makeHost, settle } from '../testing/pageHost';
import { toast } from '../components/toast';
import type { ScanSystemResult } from '../logic/cleanerLogic';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../lib/invokeCommand', () => ({ invokeCommand: invoke }));

import { CleanerPage } from './CleanerPage';

let host: HTMLElement;

beforeEach(() => {
  host = makeHost();
  invoke.mockReset();
});

afterEach(() => clearHost(host));

function scanReply(n: number): ScanSystemResult {
  return {
    success: true,
    categories: [
      {
        category: 'Temporary Files',
        filesFound: n,
        totalSizeBytes: n,
        totalSize: n === 0 ? '0 Bytes' : `${n}.00 Bytes`,
        items: Array.from({ length: n }, (_, i) => ({ path: `/tmp/f${i}`, sizeBytes: 1, size: '1.00 Bytes', category: 'Temporary Files' })),
      },
    ],
    totalSize: n,
    totalSizeFormatted: `${n}.00 Bytes`,
    totalFiles: n,
    message: 'System scan complete',
  };
}

function page() {
  act(() => {
    render(<CleanerPage />, host);
  });
  const button = (prefix: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(prefix));
  return {
    button,
    click: async (prefix: string) => {
      act(() => button(prefix)!.click());
      await settle();
    },
    rows: () => host.querySelectorAll('.item-row'),
  };
}

describe('CleanerPage', () => {
  it('shows ten rows of 25, selects all 25 and sends them in order, then scans again', async () => {
    const success = vi.spyOn(toast, 'success');
    invoke.mockResolvedValueOnce(scanReply(25));
    const p = page();
    expect(host.textContent).toContain('Click "Scan System" to find junk files');
    await p.click('Scan System');

    expect(p.rows()).toHaveLength(10);
    expect(host.textContent).toContain('25 items • 25.00 Bytes');
    expect(host.textContent).toContain('+ 15 more items');
    expect(p.button('Clean Selected')!.textContent).toBe('Clean Selected (0)');
    expect(p.button('Clean Selected')!.disabled).toBe(true);

    await p.click('Select All');
    expect(p.button('Clean Selected')!.textContent).toBe('Clean Selected (25)');

    invoke.mockResolvedValueOnce({ success: true, cleaned: 25, totalSizeFreedFormatted: '25.00 Bytes' });
    invoke.mockResolvedValueOnce(scanReply(0));
    await p.click('Clean Selected');
    const [cmd, args] = invoke.mock.calls[1];
    expect(cmd).toBe('clean_items');
    expect(args.items).toEqual(scanReply(25).categories[0].items);
    expect(success.mock.calls.map((c) => c[0])).toEqual(['Scan complete!', 'Cleaned 25 items, freed 25.00 Bytes', 'Scan complete!']);
    expect(invoke.mock.calls[2][0]).toBe('scan_system');
    expect(p.button('Clean Selected')!.textContent).toBe('Clean Selected (0)');
  });

  it('a row click toggles its item; a header click folds the category but Select All does not', async () => {
    invoke.mockResolvedValueOnce(scanReply(3));
    const p = page();
    await p.click('Scan System');
    act(() => (p.rows()[2] as HTMLElement).click());
    act(() => (p.rows()[0] as HTMLElement).click());
    expect(p.button('Clean Selected')!.textContent).toBe('Clean Selected (2)');
    act(() => (p.rows()[2] as HTMLElement).click());
    expect(p.button('Clean Selected')!.textContent).toBe('Clean Selected (1)');
    await p.click('Select All');
    expect(p.rows()).toHaveLength(3);
    act(() => (host.querySelector('.category-header') as HTMLElement).click());
    expect(p.rows()).toHaveLength(0);
  });

  it('an empty scan shows the category with nothing to clean', async () => {
    invoke.mockResolvedValueOnce(scanReply(0));
    const p = page();
    await p.click('Scan System');
    expect(host.textContent).toContain('0 items • 0 Bytes');
    await p.click('Select All');
    expect(p.button('Clean Selected')!.textContent).toBe('Clean Selected (0)');
    expect(p.button('Clean Selected')!.disabled).toBe(true);
  });

  it('a rejected scan shows its text and leaves the empty state', async () => {
    const error = vi.spyOn(toast, 'error');
    invoke.mockRejectedValueOnce('something broke');
    const p = page();
    await p.click('Scan System');
    expect(error.mock.calls).toEqual([['Error: something broke']]);
    expect(host.textContent).toContain('Click "Scan System" to find junk files');
    expect(p.button('Scan System')!.disabled).toBe(false);
  });

  it('a failed clean names the reason, keeps the selection and does not scan again', async () => {
    const error = vi.spyOn(toast, 'error');
    invoke.mockResolvedValueOnce(scanReply(2));
    const p = page();
    await p.click('Scan System');
    await p.click('Select All');
    invoke.mockResolvedValueOnce({
      success: false,
      cleaned: 0,
      failed: [{ path: '/tmp/f0', error: 'Permission denied (os error 13)' }],
      totalSizeFreedFormatted: '0 Bytes',
      message: 'Deleted 0 items, freed 0 Bytes (2 failed)',
    });
    await p.click('Clean Selected');
    expect(error.mock.calls).toEqual([['Cleaning failed: Deleted 0 items, freed 0 Bytes (2 failed): Permission denied (os error 13)']]);
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(p.button('Clean Selected')!.textContent).toBe('Clean Selected (2)');
  });
});
