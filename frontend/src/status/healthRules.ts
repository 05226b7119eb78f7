// The health scan's rules: what the six replies of a scan mean for the machine (classifyHealth),
// and the number texts the scan shows (formatBytes, fixed).
import type { SystemStats } from '../logic/monitorLogic';
import type { BrowserInfo } from '../logic/cleanerLogic';

export type CheckTone = 'red' | 'yellow' | 'green';

export type HealthCheckId =
  | 'system'
  | 'memory'
  | 'storage'
  | 'performance'
  | 'temp'
  | 'browser'
  | 'network'
  | 'firewall'
  | 'device-security';

export interface HealthCheck {
  id: HealthCheckId;
  tone: CheckTone;
}

export interface HealthSummary {
  red: number;
  yellow: number;
  green: number;
}

export interface HealthClassification {
  checks: HealthCheck[];
  summary: HealthSummary;
}

// The scan's payloads as they reach the page; `scan_system` and `scan_browser` trimmed to what
// the scan reads.
export interface TempSummary {
  totalSize: number;
  totalFiles: number;
}

export interface BrowserSummary {
  totalSize: number;
  browsers: Pick<BrowserInfo, 'name' | 'cacheSize' | 'isRunning'>[];
}

export interface PerformanceSnapshot {
  success?: boolean;
  cpuUsage: number;
  cpuCores: number;
  ramUsage?: number;
  totalProcesses: number;
  highMemoryProcesses?: number;
}

export interface NetworkStats {
  isConnected: boolean;
  connectionType?: string;
  networkName?: string;
  ipAddress?: string;
  latencyMs?: number | null;
}

/** Health texts: "good", "notMonitored", "poor", "snoozed" or "unknown". */
export interface SecurityStatus {
  available: boolean;
  firewall: string;
  antivirus: string;
  autoUpdate: string;
}

/** One entry per task of the scan, null when the task did not deliver. */
export interface ScanRaw {
  systemStats: SystemStats | null;
  temp: TempSummary | null;
  browser: BrowserSummary | null;
  performance: PerformanceSnapshot | null;
  network: NetworkStats | null;
  security: SecurityStatus | null;
}

export const uptimeThresholds = { yellow: 7, red: 14 }; // days
export const memoryThresholds = { yellow: 75, red: 90 }; // percent used
export const storageThresholds = { yellowPercent: 20, redPercent: 10, redFreeGb: 10 };
export const performanceThresholds = { yellow: 70, red: 90 }; // percent CPU
export const tempFileThresholds = { yellow: 500 * 1024 ** 2, red: 2 * 1024 ** 3 }; // bytes
export const browserCacheThresholds = { yellow: 300 * 1024 ** 2, red: 1024 ** 3 }; // bytes

const toneRank: Record<CheckTone, number> = { green: 0, yellow: 1, red: 2 };

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function field(record: unknown, key: string): unknown {
  return record !== null && typeof record === 'object' ? (record as Record<string, unknown>)[key] : undefined;
}

function twoThreshold(value: number, limits: { yellow: number; red: number }): CheckTone {
  if (value >= limits.red) return 'red';
  if (value >= limits.yellow) return 'yellow';
  return 'green';
}

/** The tone of a health text; null for "notMonitored", "unknown" and anything else. */
export function securityTone(text: unknown): CheckTone | null {
  if (text === 'good') return 'green';
  if (text === 'snoozed') return 'yellow';
  if (text === 'poor') return 'red';
  return null;
}

/** The worse of the tones given (red worse than yellow worse than green); null when none is. */
export function worstTone(tones: (CheckTone | null)[]): CheckTone | null {
  let worst: CheckTone | null = null;
  for (const tone of tones) {
    if (tone !== null && (worst === null || toneRank[tone] > toneRank[worst])) worst = tone;
  }
  return worst;
}

/**
 * Up to nine checks, each with its tone; a check whose input is missing or not a number is left
 * out. The summary counts the checks per tone.
 */
export function classifyHealth(raw: Partial<Record<keyof ScanRaw, unknown>>): HealthClassification {
  const checks: HealthCheck[] = [];
  const add = (id: HealthCheckId, tone: CheckTone | null) => {
    if (tone !== null) checks.push({ id, tone });
  };

  const stats = raw.systemStats;
  const uptime = field(stats, 'uptime');
  add('system', isFiniteNumber(uptime) ? twoThreshold(uptime / 86400, uptimeThresholds) : null);

  const ram = field(stats, 'ram');
  const ramUsage = field(ram, 'usage');
  const ramTotal = field(ram, 'total');
  add('memory', isFiniteNumber(ramUsage) && isFiniteNumber(ramTotal) && ramTotal > 0 ? twoThreshold(ramUsage, memoryThresholds) : null);

  const disk = field(stats, 'disk');
  const diskTotal = field(disk, 'total');
  const diskFree = field(disk, 'free');
  let storage: CheckTone | null = null;
  if (isFiniteNumber(diskTotal) && diskTotal > 0 && isFiniteNumber(diskFree)) {
    const freePercent = (diskFree / diskTotal) * 100;
    if (freePercent < storageThresholds.redPercent || diskFree < storageThresholds.redFreeGb) storage = 'red';
    else if (freePercent < storageThresholds.yellowPercent) storage = 'yellow';
    else storage = 'green';
  }
  add('storage', storage);

  const cpu = field(raw.performance, 'cpuUsage');
  add('performance', isFiniteNumber(cpu) ? twoThreshold(cpu, performanceThresholds) : null);

  const tempSize = field(raw.temp, 'totalSize');
  add('temp', isFiniteNumber(tempSize) ? twoThreshold(tempSize, tempFileThresholds) : null);

  const browserSize = field(raw.browser, 'totalSize');
  add('browser', isFiniteNumber(browserSize) ? twoThreshold(browserSize, browserCacheThresholds) : null);

  const connected = field(raw.network, 'isConnected');
  add('network', typeof connected === 'boolean' ? (connected ? 'green' : 'red') : null);

  const security = raw.security;
  if (field(security, 'available') === true) {
    add('firewall', securityTone(field(security, 'firewall')));
    add('device-security', worstTone([securityTone(field(security, 'antivirus')), securityTone(field(security, 'autoUpdate'))]));
  }

  const summary: HealthSummary = { red: 0, yellow: 0, green: 0 };
  for (const check of checks) summary[check.tone] += 1;
  return { checks, summary };
}

/** `value` rounded to `digits` decimals, a half rounding up (1.45 gives 1.5, not 1.4). */
export function roundHalfUp(value: number, digits: number): number {
  const scale = 10 ** digits;
  // toPrecision(15) drops the binary representation error of the scaled value (14.499999999999998).
  return Math.round(Number((value * scale).toPrecision(15))) / scale;
}

/** `value` as text with exactly `digits` decimals, a half rounding up. */
export function fixed(value: number, digits: number): string {
  return roundHalfUp(value, digits).toFixed(digits);
}

const byteUnits = ['B', 'KB', 'MB', 'GB', 'TB'];

/** "0 B" for anything that is not a positive finite number; else "1023 B", "1.5 KB" … "1024.0 TB". */
export function formatBytes(bytes: unknown): string {
  if (!isFiniteNumber(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < byteUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${fixed(value, unit === 0 ? 0 : 1)} ${byteUnits[unit]}`;
}
