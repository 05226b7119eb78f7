// Rules of the Duplicate Finder page that do not depend on rendering.

export interface FileEntry {
  path: string;
  name: string;
  size: number;
  sizeFormatted: string;
  hash: string | null;
}

export interface DuplicateGroup {
  key: string;
  count: number;
  files: FileEntry[];
  totalSize: number;
  totalSizeFormatted: string;
}

export interface ScanDuplicatesResult {
  success: boolean;
  scanType?: string;
  duplicateGroups: DuplicateGroup[];
  totalFiles: number;
  totalDuplicates: number;
  wastedSpace?: number;
  wastedSpaceFormatted: string;
  message?: string;
}

export interface DeleteDuplicatesResult {
  success: boolean;
  deleted: number;
  kept?: number;
  failed?: { file: string; reason: string }[];
  spaceFreed?: number;
  spaceFreedFormatted: string;
  message?: string;
}

export interface CommonFolder {
  name: string;
  path: string;
  icon: string;
}

export type ScanType = 'name' | 'size' | 'content';

// The scan methods, in the order shown.
export const SCAN_METHODS: { value: ScanType; label: string; description: string }[] = [
  { value: 'name', label: 'By Name', description: 'Find files with same name' },
  { value: 'size', label: 'By Size', description: 'Find files with same size' },
  { value: 'content', label: 'By Content (SHA-256)', description: 'Find exact duplicates (recommended)' },
];

export const NO_FOLDERS_TEXT = 'No folders available. Please run the desktop application.';
export const UNKNOWN_ERROR = 'Unknown error';

// The progress bar: +8 every tick of PROGRESS_TICK_MS up to 90, 100 at the reply, hidden
// HIDE_PROGRESS_MS later. It does not follow the real work.
export const PROGRESS_TICK_MS = 400;
export const HIDE_PROGRESS_MS = 1000;

export function nextProgress(progress: number): number {
  return Math.min(progress + 8, 90);
}

/**
 * "Add Folder": the common folder at position (folders listed) modulo (common folders), or null
 * when that one is listed already or there is none.
 */
export function folderToAdd(scanFolders: string[], common: CommonFolder[]): string | null {
  if (common.length === 0) return null;
  const path = common[scanFolders.length % common.length].path;
  return scanFolders.includes(path) ? null : path;
}

// The paths "Select Duplicates" covers: every file of the group but the first, which is kept.
export function copyPaths(group: DuplicateGroup): string[] {
  return group.files.slice(1).map((f) => f.path);
}

/** The files to delete: each selected path with the size of its first entry in the scan, if any. */
export function filesToDelete(result: ScanDuplicatesResult, selected: string[]): { path: string; size?: number }[] {
  const sizes = new Map<string, number>();
  for (const group of result.duplicateGroups) {
    for (const file of group.files) {
      if (!sizes.has(file.path)) sizes.set(file.path, file.size);
    }
  }
  return selected.map((path) => (sizes.has(path) ? { path, size: sizes.get(path) } : { path }));
}

export function scanDoneText(result: ScanDuplicatesResult): string {
  return `Found ${result.totalDuplicates} duplicates in ${result.duplicateGroups.length} groups`;
}

export function resultsTitle(result: ScanDuplicatesResult): string {
  return `Found ${result.totalDuplicates} Duplicates in ${result.duplicateGroups.length} Groups`;
}

export function deleteDoneText(reply: DeleteDuplicatesResult): string {
  return `Deleted ${reply.deleted} files and freed ${reply.spaceFreedFormatted}`;
}
