import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { healthScanStages, runHealthScan, settleTask, type ReadShield, type ScanResult, type ScanUpdate } from './healthScan';
import { buildHealthOverview } from './healthOverview';
import { computeProtection, defaultSecurityState } from '../security/securityState';
import { fixtureMachine, Rejection, replyingInvoke, type Replies } from '../testing/healthScanFixture';

const shieldOf = (changes: Record<string, boolean> = {}) => computeProtection({ ...defaultSecurityState, ...changes }).shield;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** Starts a scan on fake timers; `shownAt(ms)` is the last update reported up to `ms` after the start. */
function scan(replies: Replies, readShield: ReadShield = () => shieldOf()) {
  const updates: (ScanUpdate & { at: number })[] = [];
  const controller = new AbortController();
  const started = performance.now();
  const run = {
    updates,
    controller,
    result: undefined as ScanResult | undefined,
    error: undefined as unknown,
    endedAt: undefined as number | undefined,
    shownAt: (ms: number) => updates.filter((u) => u.at <= ms).at(-1)!,
  };
  runHealthScan(controller.signal, (u) => updates.push({ ...u, at: performance.now() - started }), readShield, replyingInvoke(replies)).then(
    (result) => {
      run.result = result;
      run.endedAt = performance.now() - started;
    },
    (error) => {
      run.error = error;
      run.endedAt = performance.now() - started;
    },
  );
  return run;
}

const stageStart = (index: number) => healthScanStages.slice(0, index).reduce((sum, s) => sum + s.durationMs, 0);

describe('runHealthScan timing', () => {
  it('takes 60 s when every command answers at once, switching each text at 45 % of its stage', async () => {
    const run = scan(fixtureMachine());
    await vi.advanceTimersByTimeAsync(59_900);
    expect(run.endedAt).toBeUndefined();
    expect(run.shownAt(59_900).progress).toBeLessThan(100);
    await vi.advanceTimersByTimeAsync(100);
    expect(run.endedAt).toBe(60_000);
    expect(run.updates.at(-1)).toMatchObject({ progress: 100, stageIndex: 11, message: 'Scan complete' });

    // 1800 ms into the 4000 ms memory stage, which begins at 4 s.
    expect(run.shownAt(5_700)).toMatchObject({ stageIndex: 1, message: 'Measuring memory usage' });
    expect(run.shownAt(5_800)).toMatchObject({ stageIndex: 1, message: '42% of 15.9 GB in use' });

    const done = [
      'Linux \u00b7 brv-test',
      '42% of 15.9 GB in use',
      '286.9 GB free of 477 GB',
      'Found 1.5 KB in 1,234 temporary files',
      'Found 1.0 MB of browser cache',
      '211 processes running',
      'CPU load 13% across 8 logical cores',
      'Connected to brv0',
      'Firewall, antivirus and update status received',
      'Evaluated 9 checks',
      'No issues found',
      'Scan complete',
    ];
    healthScanStages.forEach((stage, index) => {
      // The first 100 ms tick at or after 45 % of the stage.
      const switchAt = Math.ceil((stageStart(index) + 0.45 * stage.durationMs) / 100) * 100;
      expect(run.shownAt(switchAt - 100)).toMatchObject({ stageIndex: index, message: stage.pending });
      expect(run.shownAt(switchAt)).toMatchObject({ stageIndex: index, message: done[index] });
    });
    const progress = run.updates.map((u) => u.progress);
    expect(progress).toEqual([...progress].sort((a, b) => a - b));
  });

  it('holds at 95 % of a stage while its command is out, and ends about 8 s late', async () => {
    const replies = fixtureMachine();
    let answer!: (v: unknown) => void;
    replies.scan_system = new Promise((resolve) => (answer = resolve));
    const run = scan(replies);

    await vi.advanceTimersByTimeAsync(13_000);
    expect(run.shownAt(13_000)).toMatchObject({ stageIndex: 3, progress: (13_000 / 60_000) * 100 });
    await vi.advanceTimersByTimeAsync(16_900);
    const held = ((13_000 + 0.95 * 9_000) / 60_000) * 100;
    expect(run.shownAt(21_500).progress).toBeLessThan(held);
    expect(Math.round(held)).toBe(36);
    for (const at of [21_600, 25_000, 29_900]) {
      expect(run.shownAt(at)).toMatchObject({ stageIndex: 3, message: 'Measuring system and user temporary folders' });
      expect(run.shownAt(at).progress).toBeCloseTo(35.92, 2);
    }

    answer(fixtureMachine().scan_system);
    await vi.advanceTimersByTimeAsync(200);
    expect(run.shownAt(30_200)).toMatchObject({ stageIndex: 4 });
    await vi.advanceTimersByTimeAsync(40_000);
    expect(run.result).toBeDefined();
    expect(run.endedAt! - 60_000).toBeGreaterThanOrEqual(7_900);
    expect(run.endedAt! - 60_000).toBeLessThanOrEqual(8_200);
  });

  it('fails with AbortError when cancelled', async () => {
    const run = scan(fixtureMachine());
    await vi.advanceTimersByTimeAsync(5_000);
    run.controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(run.error).toMatchObject({ name: 'AbortError', message: 'Scan cancelled' });
  });
});

/** The message each stage ends with, by stage id. */
async function finalTexts(replies: Replies, readShield?: ReadShield) {
  const run = scan(replies, readShield);
  await vi.advanceTimersByTimeAsync(61_000);
  const texts: Record<string, string> = {};
  for (const u of run.updates) texts[healthScanStages[u.stageIndex].id] = u.message;
  return { texts, run };
}

describe('runHealthScan outcomes', () => {
  it('skips the security checks when the status is not available', async () => {
    const replies = fixtureMachine();
    replies.get_security_status = { available: false, firewall: 'unknown', antivirus: 'unknown', autoUpdate: 'unknown' };
    const { texts, run } = await finalTexts(replies);
    expect(texts.security).toBe('Could not read security status \u2014 this check was skipped');
    expect(texts.analyzing).toBe('Evaluated 7 checks');
    expect(run.result!.raw.security).toEqual(replies.get_security_status);
  });

  // The recommendations count what the overview's chips will count: the nine checks and the
  // shield card, read when the stage begins.
  it.each([
    [
      'two red and one yellow',
      { scan_system: { totalSize: 3 * 1024 ** 3, totalFiles: 2 }, get_network_stats: { isConnected: false }, get_performance_snapshot: { cpuUsage: 75, cpuCores: 4, totalProcesses: 9 } },
      {},
      '3 items to review',
    ],
    ['one yellow', { get_performance_snapshot: { cpuUsage: 75, cpuCores: 4, totalProcesses: 9 } }, {}, '1 item to review'],
    ['Device Protection off', {}, { DeviceProtectionEnabled: false }, '1 item to review'],
    ['every shield switch off', {}, Object.fromEntries(Object.keys(defaultSecurityState).map((k) => [k, false])), '1 item to review'],
    ['one yellow and Device Protection off', { get_performance_snapshot: { cpuUsage: 75, cpuCores: 4, totalProcesses: 9 } }, { DeviceProtectionEnabled: false }, '2 items to review'],
    ['only the family switches on', {}, { ChildProtectionEnabled: true, TimeControlsEnabled: true }, 'No issues found'],
  ])('%s', async (_name, changes, switches, text) => {
    const shield = shieldOf(switches);
    const { texts, run } = await finalTexts({ ...fixtureMachine(), ...changes }, () => shield);
    expect(texts.recommendations).toBe(text);
    const { red, yellow } = buildHealthOverview(run.result!.raw, shield).summary;
    expect(text).toBe(red + yellow === 0 ? 'No issues found' : `${red + yellow} item${red + yellow === 1 ? '' : 's'} to review`);
  });

  it('reads the shield when the recommendations stage begins, not at the start', async () => {
    let shield = shieldOf({ DeviceProtectionEnabled: false });
    const run = scan(fixtureMachine(), () => shield);
    await vi.advanceTimersByTimeAsync(50_000);
    shield = shieldOf();
    await vi.advanceTimersByTimeAsync(11_000);
    expect(run.updates.at(-1)!.stageIndex).toBe(11);
    expect(run.updates.filter((u) => u.stageIndex === 10).at(-1)!.message).toBe('No issues found');
  });

  it('completes after 60 s with every command failing, each stage skipped', async () => {
    const replies: Replies = {
      get_system_stats: null,
      scan_system: new Rejection('Unknown command: scan_system'),
      scan_browser: new Rejection(new Error('bridge closed')),
      get_performance_snapshot: undefined,
      get_network_stats: null,
      get_security_status: null,
    };
    const { texts, run } = await finalTexts(replies);
    expect(run.endedAt).toBe(60_000);
    expect(Object.values(run.result!.raw)).toEqual([null, null, null, null, null, null]);
    expect(texts).toMatchObject({
      system: 'Could not read system information \u2014 this check was skipped',
      memory: 'Could not read memory usage \u2014 this check was skipped',
      temp: 'Could not read temporary folders \u2014 this check was skipped',
      network: 'Could not read network status \u2014 this check was skipped',
      analyzing: 'Evaluated 0 checks',
      recommendations: 'No issues found',
    });
  });

  it.each([
    ['memory missing from the system figures', 'get_system_stats', { uptime: 5, platform: 'Linux', hostname: 'h' }, 'ram.usage is not a number'],
    ['a file count that is a text', 'scan_system', { totalSize: 5, totalFiles: 'many' }, 'totalFiles is not a number'],
    ['a connection state that is missing', 'get_network_stats', { networkName: 'x' }, 'isConnected is not a boolean'],
  ])('fails when a done text cannot be built: %s', async (_name, cmd, reply, message) => {
    const { run } = await finalTexts({ ...fixtureMachine(), [cmd]: reply });
    expect(run.error).toBeInstanceOf(TypeError);
    expect((run.error as Error).message).toBe(message);
  });

  it('trims the cleaner replies to what the scan reads', async () => {
    const { run } = await finalTexts(fixtureMachine());
    expect(run.result!.raw.temp).toEqual({ totalSize: 1536, totalFiles: 1234 });
    expect(run.result!.raw.browser).toEqual({ totalSize: 1048576, browsers: [{ name: 'Google Chrome', cacheSize: 1048576, isRunning: false }] });
  });
});

describe('settleTask', () => {
  it.each([
    ['a payload', () => Promise.resolve({ a: 1 }), { ok: true, data: { a: 1 } }],
    ['null', () => Promise.resolve(null), { ok: false, error: 'No data returned' }],
    ['nothing', () => Promise.resolve(undefined), { ok: false, error: 'No data returned' }],
    ['a rejection text', () => Promise.reject('Unknown command: get_network_stats'), { ok: false, error: 'Unknown command: get_network_stats' }],
    ['a rejected error', () => Promise.reject(new Error('gone')), { ok: false, error: 'gone' }],
  ])('%s', async (_name, call, outcome) => {
    expect(await settleTask(call())).toEqual(outcome);
  });
});
