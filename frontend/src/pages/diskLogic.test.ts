import { afterEach, describe, expect, it, vi } from 'vitest';
import { toast } from '../components/toast';
import { loadLocations, runAnalysis, startCounter, tickCounter, type DiskAnalysisResult, type Invoke } from './diskLogic';

afterEach(() => vi.restoreAllMocks());

function result(over: Partial<DiskAnalysisResult> = {}): DiskAnalysisResult {
  return {
    success: true,
    totalSizeFormatted: '0 Bytes',
    totalFiles: 0,
    totalFolders: 1,
    categoriesArray: [],
    largestFiles: [],
    folders: [],
    ...over,
  };
}

// An invoke that answers each command from a table: a value, or a rejection for an Error.
function answering(replies: Record<string, unknown>) {
  const calls: [string, unknown][] = [];
  const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const reply = replies[cmd];
    if (reply instanceof Error) throw reply.message;
    return reply;
  }) as Invoke;
  return { invoke, calls };
}

describe('counters', () => {
  it('grow by whole random steps below 50 files and 5 folders and keep the path', () => {
    const randoms = [0, 0, 0.999, 0.999, 0.5, 0.5];
    const random = () => randoms.shift()!;
    let c = startCounter('/home/u/Desktop');
    c = tickCounter(c, '/home/u/Desktop', random);
    expect(c).toEqual({ filesScanned: 0, foldersScanned: 0, currentPath: '/home/u/Desktop' });
    c = tickCounter(c, '/home/u/Desktop', random);
    expect(c).toEqual({ filesScanned: 49, foldersScanned: 4, currentPath: '/home/u/Desktop' });
    c = tickCounter(c, '/home/u/Desktop', random);
    expect(c).toEqual({ filesScanned: 74, foldersScanned: 6, currentPath: '/home/u/Desktop' });
  });
});

describe('runAnalysis', () => {
  const cases: { reply: unknown; success?: string; error?: string; shown: boolean }[] = [
    { reply: result(), success: 'Analysis complete! Found 0 files in 1 folders', shown: true },
    { reply: result({ totalFiles: 1234567, totalFolders: 1000 }), success: `Analysis complete! Found ${(1234567).toLocaleString()} files in ${(1000).toLocaleString()} folders`, shown: true },
    { reply: result({ success: false, error: 'Path does not exist' }), error: 'Analysis failed: Path does not exist', shown: false },
    { reply: result({ success: false }), error: 'Analysis failed: Unknown error', shown: false },
    { reply: null, error: 'Error: No reply from the back end', shown: false },
    { reply: new Error('invalid args'), error: 'Error: invalid args', shown: false },
  ];
  for (const c of cases) {
    it(`${c.success ?? c.error}`, async () => {
      const success = vi.spyOn(toast, 'success');
      const error = vi.spyOn(toast, 'error');
      const { invoke, calls } = answering({ analyze_disk: c.reply });
      const shown: DiskAnalysisResult[] = [];
      await runAnalysis(invoke, '/data', (r) => shown.push(r));
      expect(calls).toEqual([['analyze_disk', { targetPath: '/data' }]]);
      expect(success.mock.calls).toEqual(c.success ? [[c.success]] : []);
      expect(error.mock.calls).toEqual(c.error ? [[c.error]] : []);
      expect(shown.length).toBe(c.shown ? 1 : 0);
    });
  }
});

describe('loadLocations', () => {
  const folders = [
    { name: 'Desktop', path: '/h/Desktop', icon: '🖥️' },
    { name: 'Documents', path: '/h/Documents', icon: '📄' },
  ];
  const drives = [{ drive: '/', label: 'root', path: '/' }];

  it('asks for the folders, then the drives, and chooses the first folder', async () => {
    const { invoke, calls } = answering({ get_common_folders: folders, get_available_drives: drives });
    const apply = vi.fn();
    await loadLocations(invoke, apply);
    expect(calls.map((c) => c[0])).toEqual(['get_common_folders', 'get_available_drives']);
    expect(apply).toHaveBeenCalledWith({ folders, drives, selected: '/h/Desktop' });
  });

  it('takes null replies as empty lists and chooses nothing', async () => {
    const apply = vi.fn();
    await loadLocations(answering({ get_common_folders: null, get_available_drives: null }).invoke, apply);
    expect(apply).toHaveBeenCalledWith({ folders: [], drives: [] });
  });

  it('a rejection shows its text and skips what follows it', async () => {
    const error = vi.spyOn(toast, 'error');
    const first = answering({ get_common_folders: new Error('boom'), get_available_drives: drives });
    const apply = vi.fn();
    await loadLocations(first.invoke, apply);
    expect(first.calls.map((c) => c[0])).toEqual(['get_common_folders']);
    expect(apply).toHaveBeenLastCalledWith({});

    const second = answering({ get_common_folders: folders, get_available_drives: new Error('no drives') });
    await loadLocations(second.invoke, apply);
    expect(apply).toHaveBeenLastCalledWith({ folders });
    expect(error.mock.calls).toEqual([['Failed to load folders: boom'], ['Failed to load folders: no drives']]);
  });
});
