// The PC health scan: six commands start at once, and twelve timed stages (60 s in all) report
// what each found. Every 100 ms the current stage reports its share of the progress and its
// text: the stage's `pending` text until its command has answered and 45 % of its time has
// passed, then its `done` text. A stage whose command is still out holds at 95 % of its share
// and ends at the first tick after the answer, so a slow command makes the scan longer, never
// shorter than 60 s. A `done` text that cannot be built from its payload fails the scan.
import { invokeCommand } from '../lib/invokeCommand';
import { platformText } from '../lib/platformWording';
import { rejectionText, type ScanBrowserResult, type ScanSystemResult } from '../logic/cleanerLogic';
import type { ProtectionView } from '../security/securityState';
import { classifyHealth, fixed, formatBytes, type HealthClassification, type ScanRaw } from './healthRules';
import { buildHealthOverview } from './healthOverview';

export type TaskName = keyof ScanRaw;

export type TaskOutcome = { ok: true; data: unknown } | { ok: false; error: string };

export interface HealthScanStage {
  id: string;
  label: string;
  task: TaskName | null;
  durationMs: number;
  pending: string;
}

export interface ScanUpdate {
  progress: number;
  stageIndex: number;
  message: string;
}

export interface ScanResult {
  raw: ScanRaw;
}

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** Reads the shield summary of the moment (the overview's tenth card). */
export type ReadShield = () => ProtectionView['shield'];

export const TICK_MS = 100;
export const DONE_AT = 0.45; // share of a stage's time after which its done text may show
export const HOLD_AT = 0.95; // share of a stage's time it holds at while its command is out

export const healthScanStages: readonly HealthScanStage[] = [
  { id: 'system', label: 'Getting system information...', task: 'systemStats', durationMs: 4000, pending: platformText('Reading Windows version and uptime') },
  { id: 'memory', label: 'Checking memory...', task: 'systemStats', durationMs: 4000, pending: 'Measuring memory usage' },
  { id: 'storage', label: 'Checking storage...', task: 'systemStats', durationMs: 5000, pending: 'Measuring free space on the system drive' },
  { id: 'temp', label: 'Scanning temporary files...', task: 'temp', durationMs: 9000, pending: platformText('Measuring Windows and user temporary folders') },
  { id: 'browser', label: 'Checking browser cache...', task: 'browser', durationMs: 7000, pending: 'Measuring Chrome, Edge and Firefox cache folders' },
  { id: 'processes', label: 'Checking running processes...', task: 'performance', durationMs: 6000, pending: 'Counting running processes' },
  { id: 'performance', label: 'Checking system performance...', task: 'performance', durationMs: 6000, pending: 'Sampling CPU load' },
  { id: 'network', label: 'Checking network connection...', task: 'network', durationMs: 5000, pending: 'Detecting the active network adapter' },
  { id: 'security', label: 'Checking security status...', task: 'security', durationMs: 6000, pending: platformText('Reading status reported by Windows Security Center') },
  { id: 'analyzing', label: 'Analyzing PC health...', task: null, durationMs: 4000, pending: 'Applying Brisvane health rules' },
  { id: 'recommendations', label: 'Preparing recommendations...', task: null, durationMs: 2000, pending: 'Preparing recommendations' },
  { id: 'finalizing', label: 'Finalizing scan results...', task: null, durationMs: 2000, pending: 'Finalizing scan results' },
];

export const SCAN_TOTAL_MS = healthScanStages.reduce((sum, stage) => sum + stage.durationMs, 0);

const NO_DATA = 'No data returned';

/** The outcome of one command call: its (trimmed) payload, or why there is none. */
export async function settleTask(call: Promise<unknown>, trim?: (data: never) => unknown): Promise<TaskOutcome> {
  try {
    const data = await call;
    if (data === null || data === undefined) return { ok: false, error: NO_DATA };
    return { ok: true, data: trim ? trim(data as never) : data };
  } catch (error) {
    return { ok: false, error: rejectionText(error) };
  }
}

const trimTemp = (r: ScanSystemResult) => ({ totalSize: r.totalSize, totalFiles: r.totalFiles });

const trimBrowser = (r: ScanBrowserResult) => ({
  totalSize: r.totalSize,
  browsers: (Array.isArray(r.browsers) ? r.browsers : []).map((b) => ({ name: b?.name, cacheSize: b?.cacheSize, isRunning: b?.isRunning })),
});

function startTasks(invoke: Invoke): Record<TaskName, Promise<TaskOutcome>> {
  return {
    systemStats: settleTask(invoke('get_system_stats')),
    temp: settleTask(invoke('scan_system'), trimTemp),
    browser: settleTask(invoke('scan_browser', { browsers: [] }), trimBrowser),
    performance: settleTask(invoke('get_performance_snapshot')),
    network: settleTask(invoke('get_network_stats')),
    security: settleTask(invoke('get_security_status')),
  };
}

export function abortError(): Error {
  const error = new Error('Scan cancelled');
  error.name = 'AbortError';
  return error;
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

/** Waits `ms`; fails at once with AbortError when `signal` fires. */
export function abortableDelay(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) {
      reject(abortError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

// Readers for done texts: a value of the wrong kind makes the text impossible to build, which
// fails the scan with a message that names the field.
function at(data: unknown, path: string): unknown {
  let value = data;
  for (const key of path.split('.')) {
    value = value !== null && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined;
  }
  return value;
}

function numberAt(data: unknown, path: string): number {
  const value = at(data, path);
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new TypeError(`${path} is not a number`);
  return value;
}

function textAt(data: unknown, path: string): string {
  const value = at(data, path);
  if (value === undefined || value === null) return '';
  if (typeof value !== 'string') throw new TypeError(`${path} is not a text`);
  return value;
}

function booleanAt(data: unknown, path: string): boolean {
  const value = at(data, path);
  if (typeof value !== 'boolean') throw new TypeError(`${path} is not a boolean`);
  return value;
}

export function skipped(what: string): string {
  return `Could not read ${what} \u2014 this check was skipped`;
}

function doneFromData(id: string, d: unknown): string {
  switch (id) {
    case 'system':
      return `${textAt(d, 'platform') || platformText('Windows')} \u00b7 ${textAt(d, 'hostname') || 'this PC'}`;
    case 'memory':
      return `${fixed(numberAt(d, 'ram.usage'), 0)}% of ${fixed(numberAt(d, 'ram.total'), 1)} GB in use`;
    case 'storage':
      return `${fixed(numberAt(d, 'disk.free'), 1)} GB free of ${fixed(numberAt(d, 'disk.total'), 0)} GB`;
    case 'temp':
      return `Found ${formatBytes(at(d, 'totalSize'))} in ${numberAt(d, 'totalFiles').toLocaleString()} temporary files`;
    case 'browser':
      return `Found ${formatBytes(at(d, 'totalSize'))} of browser cache`;
    case 'processes':
      return `${numberAt(d, 'totalProcesses')} processes running`;
    case 'performance':
      return `CPU load ${fixed(numberAt(d, 'cpuUsage'), 0)}% across ${numberAt(d, 'cpuCores')} logical cores`;
    case 'network': {
      if (!booleanAt(d, 'isConnected')) return 'No active connection detected';
      const name = textAt(d, 'networkName');
      return name ? `Connected to ${name}` : 'Connected';
    }
    case 'security':
      return at(d, 'available') === true ? 'Firewall, antivirus and update status received' : skipped(platformText('Windows security status'));
    default:
      throw new Error(`unknown stage ${id}`);
  }
}

const skipTexts: Record<string, string> = {
  system: skipped('system information'),
  memory: skipped('memory usage'),
  storage: skipped('storage'),
  temp: skipped('temporary folders'),
  browser: skipped('browser cache'),
  processes: skipped('running processes'),
  performance: skipped('CPU load'),
  network: skipped('network status'),
  security: skipped(platformText('Windows security status')),
};

// The recommendations count the overview's own cards (the shield card included), so that the
// number of items to review is the overview's red and yellow chips added up.
function doneWithoutTask(id: string, c: HealthClassification, raw: ScanRaw, readShield: ReadShield): string {
  if (id === 'analyzing') return `Evaluated ${c.checks.length} checks`;
  if (id === 'recommendations') {
    const { red, yellow } = buildHealthOverview(raw, readShield()).summary;
    const n = red + yellow;
    return n === 0 ? 'No issues found' : `${n} ${n === 1 ? 'item' : 'items'} to review`;
  }
  return 'Scan complete';
}

/** The done text of a stage with a task, once its outcome is known. */
export function stageDoneText(stage: HealthScanStage, outcome: TaskOutcome): string {
  return outcome.ok ? doneFromData(stage.id, outcome.data) : skipTexts[stage.id];
}

function payloads(outcomes: Partial<Record<TaskName, TaskOutcome>>): ScanRaw {
  const payload = (name: TaskName) => {
    const outcome = outcomes[name];
    return outcome?.ok ? outcome.data : null;
  };
  return {
    systemStats: payload('systemStats'),
    temp: payload('temp'),
    browser: payload('browser'),
    performance: payload('performance'),
    network: payload('network'),
    security: payload('security'),
  } as ScanRaw;
}

/**
 * Runs the twelve stages and resolves with each task's payload (null where it did not deliver).
 * Fails with AbortError ("Scan cancelled") when `signal` fires, and with the error of a done
 * text that cannot be built. `readShield` gives the shield summary when the recommendations are
 * counted.
 */
export async function runHealthScan(
  signal: AbortSignal,
  onUpdate: (update: ScanUpdate) => void,
  readShield: ReadShield,
  invoke: Invoke = invokeCommand,
): Promise<ScanResult> {
  const outcomes: Partial<Record<TaskName, TaskOutcome>> = {};
  for (const [name, settled] of Object.entries(startTasks(invoke)) as [TaskName, Promise<TaskOutcome>][]) {
    void settled.then((outcome) => {
      outcomes[name] = outcome;
    });
  }

  let classification: HealthClassification | null = null;
  let before = 0;
  for (const [stageIndex, stage] of healthScanStages.entries()) {
    const began = performance.now();
    let done: string | null = null;
    for (;;) {
      if (signal.aborted) throw abortError();
      const elapsed = performance.now() - began;
      const outcome = stage.task ? outcomes[stage.task] : undefined;
      const settled = stage.task === null || outcome !== undefined;
      if (stage.task === null && classification === null) classification = classifyHealth(payloads(outcomes));
      if (settled && done === null) {
        done = outcome ? stageDoneText(stage, outcome) : doneWithoutTask(stage.id, classification!, payloads(outcomes), readShield);
      }
      const share = Math.min(elapsed / stage.durationMs, settled ? 1 : HOLD_AT);
      onUpdate({
        progress: ((before + share * stage.durationMs) / SCAN_TOTAL_MS) * 100,
        stageIndex,
        message: done !== null && elapsed >= DONE_AT * stage.durationMs ? done : stage.pending,
      });
      if (settled && elapsed >= stage.durationMs) break;
      await abortableDelay(TICK_MS, signal);
    }
    before += stage.durationMs;
  }
  return { raw: payloads(outcomes) };
}
