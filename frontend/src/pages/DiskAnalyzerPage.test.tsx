// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { clearHost, makeHost, settle } from '../testing/pageHost';
import { toast } from '../components/toast';
import { defaultSettings, type AppSettings } from '../lib/settings';
import type { DiskAnalysisResult } from './diskLogic';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../lib/invokeCommand', () => ({ invokeCommand: invoke }));

import { DiskAnalyzerPage } from './DiskAnalyzerPage';

let host: HTMLElement;

beforeEach(() => {
  host = makeHost();
  invoke.mockReset();
});

afterEach(() => {
  clearHost(host);
  vi.useRealTimers();
});

const SIX = ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Videos', 'Music'].map((name) => ({
  name,
  path: `/home/u/${name}`,
  icon: '📁',
}));
const DRIVES = [
  { drive: '/', label: 'vda', path: '/', total: 10, free: 5, used: 5 },
  { drive: '/home/u/Desktop', label: 'usb', path: '/home/u/Desktop', total: 1, free: 1, used: 0 },
];

function analysis(over: Partial<DiskAnalysisResult> = {}): DiskAnalysisResult {
  return {
    success: true,
    path: '/home/u/Desktop',
    totalSize: 1234,
    totalSizeFormatted: '1.21 KB',
    totalFiles: 1234,
    totalFolders: 5,
    categoriesArray: [
      { name: 'Images', size: 1000, sizeFormatted: '1000.00 Bytes', count: 3, color: '#10b981', percentage: 87.5 },
      { name: 'other', size: 234, sizeFormatted: '234.00 Bytes', count: 1231, color: '#6b7280', percentage: 12.5 },
    ],
    largestFiles: [{ path: '/home/u/Desktop/a.png', name: 'a.png', size: 900, sizeFormatted: '900.00 Bytes', category: 'Images' }],
    folders: [{ path: '/home/u/Desktop/pics', name: 'pics', size: 1000, sizeFormatted: '1000.00 Bytes', files: 3 }],
    scanDurationMs: 12,
    ...over,
  };
}

// Answers each command name with the next of its replies (the last one repeats).
function serve(replies: Record<string, unknown[]>) {
  invoke.mockImplementation(async (cmd: string) => {
    const list = replies[cmd] ?? [null];
    const reply = list.length > 1 ? list.shift() : list[0];
    if (reply instanceof Error) throw reply.message;
    return reply;
  });
}

async function page(settings: AppSettings = defaultSettings) {
  act(() => {
    render(<DiskAnalyzerPage settings={settings} />, host);
  });
  await settle();
  const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim().includes(text))!;
  return {
    button,
    click: async (text: string) => {
      act(() => button(text).click());
      await settle();
    },
    selected: () => [...host.querySelectorAll('.location-btn.selected')].map((b) => b.textContent?.trim()),
    tiles: () => [...host.querySelectorAll('.tile-value')].map((t) => t.textContent),
  };
}

describe('DiskAnalyzerPage', () => {
  it('loads the locations, chooses Desktop and marks a drive of the same path too', async () => {
    serve({ get_common_folders: [SIX], get_available_drives: [DRIVES] });
    const p = await page();
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['get_common_folders', 'get_available_drives']);
    expect(host.textContent).toContain('Available Drives');
    expect(host.querySelectorAll('.location-btn')).toHaveLength(8);
    expect(p.selected()).toEqual(['/home/u/Desktopusb', '📁Desktop']);
    expect(host.querySelector('.selected-path')!.textContent).toBe('/home/u/Desktop');
    expect(p.button('Start Analysis').disabled).toBe(false);
    expect(host.textContent).toContain('Select a location and start analysis to see disk usage');

    await p.click('Music');
    expect(p.selected()).toEqual(['📁Music']);
  });

  it('with null replies shows no location and cannot start', async () => {
    serve({});
    const p = await page();
    expect(host.textContent).not.toContain('Available Drives');
    expect(host.textContent).toContain('Quick Access');
    expect(host.querySelectorAll('.location-btn')).toHaveLength(0);
    expect(host.querySelector('.selected-path')!.textContent).toBe('No folder selected');
    expect(p.button('Start Analysis').disabled).toBe(true);
  });

  it('loads again when testMode changes, replacing the choice', async () => {
    serve({ get_common_folders: [SIX], get_available_drives: [[]] });
    const p = await page();
    await p.click('Videos');
    act(() => {
      render(<DiskAnalyzerPage settings={{ ...defaultSettings, testMode: true }} />, host);
    });
    await settle();
    expect(invoke.mock.calls.filter((c) => c[0] === 'get_common_folders')).toHaveLength(2);
    expect(p.selected()).toEqual(['📁Desktop']);
  });

  it('analyses the chosen path, counts up while it runs and shows the tiles and the three views', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let answer: (r: DiskAnalysisResult) => void = () => {};
    serve({ get_common_folders: [SIX], get_available_drives: [[]] });
    const p = await page();
    invoke.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const success = vi.spyOn(toast, 'success');
    await p.click('Start Analysis');
    expect(invoke.mock.calls[2]).toEqual(['analyze_disk', { targetPath: '/home/u/Desktop' }]);
    expect(p.button('Analyzing...').disabled).toBe(true);
    expect(host.querySelector('.progress-path')!.textContent).toBe('Scanning: /home/u/Desktop');
    expect(host.querySelector('.progress-counts')!.textContent).toBe(' 0 files 0 folders');
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(host.querySelector('.progress-counts')!.textContent).toBe(' 50 files 4 folders');
    // Another choice while it runs does not change what is analysed.
    await p.click('Music');
    expect(host.querySelector('.progress-path')!.textContent).toBe('Scanning: /home/u/Desktop');

    answer(analysis());
    await settle();
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    expect(host.querySelector('.progress-counts')).not.toBeNull();  // fading out, no longer counting
    expect(host.querySelector('.progress-counts')!.textContent).toBe(' 50 files 4 folders');
    expect(success.mock.calls).toEqual([[`Analysis complete! Found ${(1234).toLocaleString()} files in 5 folders`]]);
    expect(p.tiles()).toEqual(['1.21 KB', (1234).toLocaleString(), '5']);
    expect(p.button('Start Analysis').disabled).toBe(false);

    const rows = host.querySelectorAll('.category-row');
    expect(rows).toHaveLength(2);
    expect(rows[1].textContent).toBe('other1231 files12.5%234.00 Bytes');
    expect((rows[1].querySelector('.category-bar-fill') as HTMLElement).style.width).toBe('12.5%');
    expect(host.querySelector('.perf-tab.active')!.textContent).toBe('By Type');

    await p.click('Largest Folders');
    expect(host.querySelector('.result-row')!.textContent).toBe('pics/home/u/Desktop/pics3 files1000.00 Bytes');
    await p.click('Largest Files');
    expect(host.querySelector('.result-row')!.textContent).toBe('a.png/home/u/Desktop/a.pngImages900.00 Bytes');

    // The tab stays from one analysis to the next.
    serve({ analyze_disk: [analysis({ totalFiles: 0, totalFolders: 1, totalSizeFormatted: '0 Bytes' })] });
    await p.click('Start Analysis');
    expect(host.querySelector('.perf-tab.active')!.textContent).toBe('Largest Files');
    expect(p.tiles()).toEqual(['0 Bytes', '0', '1']);
  });

  it('failures show their toasts and no result', async () => {
    serve({ get_common_folders: [SIX], get_available_drives: [[]] });
    const p = await page();
    const error = vi.spyOn(toast, 'error');
    for (const reply of [analysis({ success: false, error: 'Path does not exist' }), null, new Error('bad')]) {
      serve({ analyze_disk: [reply] });
      await p.click('Start Analysis');
    }
    expect(error.mock.calls).toEqual([['Analysis failed: Path does not exist'], ['Error: No reply from the back end'], ['Error: bad']]);
    expect(host.querySelector('.disk-tiles')).toBeNull();
    expect(host.textContent).toContain('Select a location and start analysis to see disk usage');
    expect(p.button('Start Analysis').disabled).toBe(false);
  });

  it('a failed load shows its text', async () => {
    serve({ get_common_folders: [new Error('denied')] });
    const error = vi.spyOn(toast, 'error');
    await page();
    expect(error.mock.calls).toEqual([['Failed to load folders: denied']]);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['get_common_folders']);
  });
});
