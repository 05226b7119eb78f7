// A machine for health-scan tests: the replies of the scan's six commands, and a command stub
// that answers from them. A reply may be a value, a promise (an answer that comes later) or a
// `Rejection` (a rejected call).
import type { ScanRaw } from '../status/healthRules';

export class Rejection {
  constructor(readonly reason: unknown) {}
}

export type Replies = Record<string, unknown>;

export function fixtureMachine(): Replies {
  return {
    get_system_stats: {
      cpu: 12.5,
      ram: { usage: 42.3, total: 15.9, used: 6.73, free: 9.17 },
      disk: { usage: 39.8, total: 476.94, used: 190.0, free: 286.94 },
      gpu: { usage: 0, totalMemory: null, usedMemory: null, available: false },
      uptime: 3 * 3600 + 5 * 60,
      platform: 'Linux',
      hostname: 'brv-test',
    },
    scan_system: { success: true, categories: [], totalSize: 1536, totalSizeFormatted: '1.50 KB', totalFiles: 1234, message: '' },
    scan_browser: {
      success: true,
      browsers: [{ name: 'Google Chrome', key: 'chrome', isRunning: false, cacheSize: 1048576, cacheSizeFormatted: '1.00 MB', canClean: true }],
      totalSize: 1048576,
      totalSizeFormatted: '1.00 MB',
    },
    get_performance_snapshot: { success: true, cpuUsage: 12.5, cpuCores: 8, ramUsage: 42.3, totalProcesses: 211, highMemoryProcesses: 1 },
    get_network_stats: {
      isConnected: true,
      connectionType: 'ethernet',
      adapterId: 'brv0',
      networkName: 'brv0',
      adapterDescription: '',
      ipAddress: '10.77.0.2',
      linkSpeedMbps: 10000,
      signalStrength: null,
      bytesReceived: 100,
      bytesSent: 100,
      latencyMs: 1,
    },
    get_security_status: { available: true, firewall: 'good', antivirus: 'notMonitored', autoUpdate: 'good' },
  };
}

/** A command function that answers each call from `replies` (null for commands it lacks). */
export function replyingInvoke(replies: Replies) {
  return async (cmd: string): Promise<unknown> => {
    const reply = await (replies[cmd] ?? null);
    if (reply instanceof Rejection) throw reply.reason;
    return reply;
  };
}

/** The `raw` of a scan of the fixture machine with `changes` applied. */
export function fixtureRaw(changes: Partial<Record<keyof ScanRaw, unknown>> = {}): ScanRaw {
  const m = fixtureMachine() as Record<string, Record<string, unknown>>;
  return {
    systemStats: m.get_system_stats,
    temp: { totalSize: m.scan_system.totalSize, totalFiles: m.scan_system.totalFiles },
    browser: { totalSize: m.scan_browser.totalSize, browsers: [{ name: 'Google Chrome', cacheSize: 1048576, isRunning: false }] },
    performance: m.get_performance_snapshot,
    network: m.get_network_stats,
    security: m.get_security_status,
    ...changes,
  } as ScanRaw;
}
