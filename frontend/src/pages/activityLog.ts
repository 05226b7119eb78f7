// The activity log kept in local storage: a JSON list of entries, newest first.
import type { KeyValueStorage } from '../lib/storage';

export const LOGS_STORAGE_KEY = 'tavrinholm-logs';

export interface ActivityLogEntry {
  id: number;
  timestamp: string;
  action: string;
  status: string;
  details: string;
  filesScanned: number;
  sizeFound: string;
}

/**
 * The list held in a stored text. A text that is not JSON, or not a list, gives an empty list
 * (the text itself stays stored until the next change); items that are not objects are
 * passed over.
 */
export function parseLogs(text: string | null): ActivityLogEntry[] {
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((e): e is ActivityLogEntry => e !== null && typeof e === 'object' && !Array.isArray(e));
}

export function readLogs(storage: KeyValueStorage | null): ActivityLogEntry[] {
  try {
    return parseLogs(storage?.getItem(LOGS_STORAGE_KEY) ?? null);
  } catch {
    return [];
  }
}

export function sampleEntry(now: number): ActivityLogEntry {
  return {
    id: now,
    timestamp: new Date(now).toISOString(),
    action: 'System Scan',
    status: 'Success',
    details: 'Found 450 MB of junk files across 234 items',
    filesScanned: 234,
    sizeFound: '450 MB',
  };
}

/** The text of an exported log: the list as JSON indented by two spaces. */
export function exportText(logs: ActivityLogEntry[]): string {
  return JSON.stringify(logs, null, 2);
}

export function exportFileName(now: number): string {
  return `tavrinholm-logs-${now}.json`;
}

/** "Dec 10, 2026, 09:56 PM" in the user's time zone; the stored text when it is no date. */
export function formatLogTime(timestamp: unknown, timeZone?: string): string {
  const date = new Date(typeof timestamp === 'string' || typeof timestamp === 'number' ? timestamp : NaN);
  if (Number.isNaN(date.getTime())) return typeof timestamp === 'string' ? timestamp : '';
  return date.toLocaleString('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    timeZone,
  });
}

/** The class of a status chip and marker: the status text in lower case. */
export function statusClass(status: unknown): string {
  return String(status ?? '').toLowerCase();
}
