// Rules of the dashboard's live monitor widget that do not depend on rendering.
import type { SystemStats, UsageFigures } from '../logic/monitorLogic';

export interface MonitorFigures {
  usage: number;
  total: number;
  used: number;
  free: number;
}

export interface MonitorStats {
  cpu: number;
  ram: MonitorFigures;
  disk: MonitorFigures;
  gpu: { usage: number; totalMemory: number | null; usedMemory: number | null; available: boolean };
}

const zeroFigures: MonitorFigures = { usage: 0, total: 0, used: 0, free: 0 };

export const emptyMonitorStats: MonitorStats = {
  cpu: 0,
  ram: zeroFigures,
  disk: zeroFigures,
  gpu: { usage: 0, totalMemory: null, usedMemory: null, available: true },
};

export const MONITOR_POLL_MS = 2000;

/** The widget's figures from a reply: `cpu` a number or its text read as one (0 when missing). */
export function monitorStats(reply: SystemStats & { cpu?: number | string }): MonitorStats {
  const cpu = typeof reply.cpu === 'number' ? reply.cpu : Number.parseFloat(reply.cpu ?? '');
  return {
    cpu: Number.isNaN(cpu) ? 0 : cpu,
    ram: (reply.ram as MonitorFigures | undefined) ?? zeroFigures,
    disk: (reply.disk as MonitorFigures | undefined) ?? zeroFigures,
    gpu: (reply.gpu as MonitorStats['gpu'] | undefined) ?? emptyMonitorStats.gpu,
  };
}

/** Arc and text colour of a widget gauge: green below 50, orange below 75, else red. */
export function monitorGaugeColor(value: number): string {
  if (value < 50) return '#4caf50';
  if (value < 75) return '#ff9800';
  return '#ff3b3b';
}

/** "7.85/15.9 GB" under a gauge, only when the total is above 0. */
export function usedOfTotal(figures: UsageFigures): string | null {
  return (figures.total ?? 0) > 0 ? `${figures.used}/${figures.total} GB` : null;
}
