// Rules of the health-check and performance pages that do not depend on rendering.

export interface UsageFigures {
  usage?: number;
  total?: number;
  used?: number;
  free?: number;
}

export interface SystemStats {
  cpu?: number;
  ram?: UsageFigures;
  disk?: UsageFigures;
  gpu?: { usage?: number; available?: boolean };
  uptime?: number;
  platform?: string;
  hostname?: string;
}

export interface ProcessInfo {
  pid: number;
  name: string;
  cpu: string;
  mem: string;
  memMb: number;
  state?: string;
}

export interface ProcessListResult {
  success?: boolean;
  processes?: ProcessInfo[];
  totalProcesses?: number;
  message?: string;
}

export interface ActionResult {
  success?: boolean;
  message?: string;
}

export interface MemBoostResult {
  success?: boolean;
  message?: string;
  ramBefore?: number;
  ramAfter?: number;
  ramFreed?: number;
}

/** Arc and text colour of a gauge: green below 60, orange below 80, red from 80. */
export function gaugeColor(value: number): string {
  if (value < 60) return '#4caf50';
  if (value < 80) return '#ff9800';
  return '#ff3b3b';
}

export type UsageLevel = { label: 'Good' | 'Warning' | 'Critical'; className: string };

/** The status chip of a usage figure in the performance overview. */
export function usageLevel(value: number): UsageLevel {
  if (value < 60) return { label: 'Good', className: 'status-good' };
  if (value < 80) return { label: 'Warning', className: 'status-warning' };
  return { label: 'Critical', className: 'status-critical' };
}

/** "1d 1h 1m", "1h 1m" or "0m" for a number of seconds. */
export function uptimeText(seconds: number): string {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d}d ${h}h ${m}m`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

/** The issues "Analyze System Health" finds in the figures shown (strict limits). */
export function healthIssues(stats: SystemStats | null): string[] {
  const issues: string[] = [];
  if ((stats?.cpu ?? 0) > 80) issues.push('High CPU usage detected');
  if ((stats?.ram?.usage ?? 0) > 85) issues.push('High memory usage detected');
  if ((stats?.disk?.usage ?? 0) > 90) issues.push('Disk space running low');
  return issues;
}

/** The toast that reports the analysis. */
export function healthVerdict(issues: string[]): { kind: 'success' | 'error'; text: string } {
  if (issues.length === 0) return { kind: 'success', text: 'System health is excellent!' };
  return { kind: 'error', text: `Found ${issues.length} issue(s): ${issues.join(', ')}` };
}

/** "{used} / {total} GB" under a gauge. */
export function gbCaption(figures: UsageFigures | undefined): string {
  return `${figures?.used ?? 0} / ${figures?.total ?? 0} GB`;
}

/** "{usage}% ({used}/{total} GB)" in the overview table. */
export function usageCell(figures: UsageFigures | undefined): string {
  return `${figures?.usage ?? 0}% (${figures?.used ?? 0}/${figures?.total ?? 0} GB)`;
}

/** Classes of a process chip: red once the number shown exceeds its limit. */
export function chipClass(text: string, limit: number): string {
  return Number.parseFloat(text) > limit ? 'usage-badge high' : 'usage-badge';
}

export const CPU_CHIP_LIMIT = 50;
export const MEM_CHIP_LIMIT = 10;

/** Ticking a row appends its id; unticking removes it. */
export function toggleSelection(selected: number[], pid: number, checked: boolean): number[] {
  if (checked) return selected.includes(pid) ? selected : [...selected, pid];
  return selected.filter((p) => p !== pid);
}

/** The header box is ticked when as many ids are selected as processes are listed. */
export function allSelected(selected: number[], processes: ProcessInfo[]): boolean {
  return selected.length === processes.length;
}

export function endOneQuestion(p: Pick<ProcessInfo, 'name' | 'pid'>): string {
  return `End process "${p.name}" (PID: ${p.pid})?`;
}

export function endSelectedQuestion(count: number): string {
  return `End ${count} selected process(es)?`;
}
