// Rules of the System Cleaner and Browser Cleaner pages that do not depend on rendering.

export interface ScannedItem {
  path: string;
  sizeBytes?: number;
  size: string;
  category?: string;
}

export interface ScanCategory {
  category: string;
  filesFound: number;
  totalSizeBytes?: number;
  totalSize: string;
  items: ScannedItem[];
}

export interface ScanSystemResult {
  success: boolean;
  categories: ScanCategory[];
  totalSize?: number;
  totalSizeFormatted?: string;
  totalFiles?: number;
  message?: string;
}

export interface CleanResult {
  success: boolean;
  cleaned: number;
  skipped?: number;
  failed?: { path: string; error: string }[];
  totalSizeFreed?: number;
  totalSizeFreedFormatted: string;
  message?: string;
}

export interface BrowserInfo {
  name: string;
  key: string;
  isRunning: boolean;
  cacheSize?: number;
  cacheSizeFormatted: string;
  canClean?: boolean;
}

export interface ScanBrowserResult {
  success: boolean;
  browsers: BrowserInfo[];
  totalSize?: number;
  totalSizeFormatted: string;
  message?: string;
}

export interface CleanBrowserResult {
  success: boolean;
  cleaned?: { browser: string; sizeFreed: number; sizeFreedFormatted: string }[];
  failed?: { browser: string; reason: string }[];
  totalSizeFreed?: number;
  totalSizeFreedFormatted: string;
  message?: string;
}

// The browsers of the checkbox rows, always in this order.
export const BROWSERS = [
  { key: 'chrome', icon: '🌐', name: 'Google Chrome' },
  { key: 'edge', icon: '🔷', name: 'Microsoft Edge' },
  { key: 'firefox', icon: '🦊', name: 'Mozilla Firefox' },
] as const;

export const DEFAULT_BROWSERS: string[] = BROWSERS.map((b) => b.key);

export function browserIcon(key: string): string {
  return BROWSERS.find((b) => b.key === key)?.icon ?? '';
}

// The rows shown per category before "+ N more items".
export const VISIBLE_ITEMS = 10;

export function itemKey(category: number, item: number): string {
  return `${category}-${item}`;
}

// Appends the key when absent, removes it when present.
export function toggleKey(selected: string[], key: string): string[] {
  return selected.includes(key) ? selected.filter((k) => k !== key) : [...selected, key];
}

export function categoryKeys(result: ScanSystemResult, category: number): string[] {
  return (result.categories[category]?.items ?? []).map((_, i) => itemKey(category, i));
}

// True when every item of the category is selected (also for a category without items).
export function allSelected(selected: string[], keys: string[]): boolean {
  return keys.every((k) => selected.includes(k));
}

// "Select All": removes the category's keys when all are selected, else appends the missing ones.
export function toggleCategory(selected: string[], keys: string[]): string[] {
  if (allSelected(selected, keys)) return selected.filter((k) => !keys.includes(k));
  return [...selected, ...keys.filter((k) => !selected.includes(k))];
}

// The selected records exactly as received, in selection order.
export function selectedRecords(result: ScanSystemResult, selected: string[]): ScannedItem[] {
  const records: ScannedItem[] = [];
  for (const key of selected) {
    const [c, i] = key.split('-').map(Number);
    const record = result.categories[c]?.items[i];
    if (record) records.push(record);
  }
  return records;
}

// The names of the browsers the last scan found running.
export function runningBrowserNames(result: ScanBrowserResult | null): string[] {
  return (result?.browsers ?? []).filter((b) => b.isRunning).map((b) => b.name);
}

// The text of a rejected call: the rejection's own text, or a short description.
export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export const NO_REPLY_TEXT = 'No reply from the back end';

// What follows "Cleaning failed: ": the summary, then the first failure's reason if any.
export function cleaningFailureText(reply: CleanResult | CleanBrowserResult): string {
  const first = reply.failed?.[0] as { error?: string; reason?: string } | undefined;
  const reason = first?.error ?? first?.reason;
  const message = reply.message ?? '';
  if (message && reason) return `${message}: ${reason}`;
  return message || reason || 'unknown error';
}
