// Rules of the Disk Analyzer page that do not depend on rendering.
import { toast } from '../components/toast';
import { NO_REPLY_TEXT, rejectionText } from '../logic/cleanerLogic';

export interface CommonFolder {
  name: string;
  path: string;
  icon: string;
}

export interface DriveInfo {
  drive: string;
  label: string;
  path: string;
  total?: number;
  free?: number;
  used?: number;
}

export interface CategoryInfo {
  name: string;
  size?: number;
  sizeFormatted: string;
  count: number;
  color: string;
  percentage: number;
}

export interface FileInfo {
  path: string;
  name: string;
  size?: number;
  sizeFormatted: string;
  category: string;
}

export interface FolderInfo {
  path: string;
  name: string;
  size?: number;
  sizeFormatted: string;
  files: number;
}

export interface DiskAnalysisResult {
  success: boolean;
  path?: string;
  totalSize?: number;
  totalSizeFormatted: string;
  totalFiles: number;
  totalFolders: number;
  categoriesArray: CategoryInfo[];
  largestFiles: FileInfo[];
  folders: FolderInfo[];
  scanDurationMs?: number;
  error?: string;
}

export type ResultView = 'categories' | 'files' | 'folders';

/** The progress figures shown while an analysis runs; they grow at random, not with the work. */
export interface ScanCounter {
  filesScanned: number;
  foldersScanned: number;
  currentPath: string;
}

export const COUNTER_TICK_MS = 500;

export function startCounter(path: string): ScanCounter {
  return { filesScanned: 0, foldersScanned: 0, currentPath: path };
}

/** One tick: 0 to 49 more files, 0 to 4 more folders; `random` gives numbers in [0, 1). */
export function tickCounter(counter: ScanCounter, path: string, random: () => number = Math.random): ScanCounter {
  return {
    filesScanned: counter.filesScanned + Math.floor(random() * 50),
    foldersScanned: counter.foldersScanned + Math.floor(random() * 5),
    currentPath: path,
  };
}

/** A count written with the digit grouping of the page's locale (1,234,567 in English). */
export function grouped(n: number): string {
  return n.toLocaleString();
}

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T | null>;

export interface Locations {
  folders?: CommonFolder[];
  drives?: DriveInfo[];
  // The first common folder's path, when there is one.
  selected?: string;
}

/**
 * Asks for the common folders, then the drives, one after the other; a null reply counts as an
 * empty list. A rejection shows "Failed to load folders: …" and leaves out what would follow it.
 * `apply` receives what was loaded, also after a rejection.
 */
export async function loadLocations(invoke: Invoke, apply: (loaded: Locations) => void) {
  const loaded: Locations = {};
  try {
    loaded.folders = (await invoke<CommonFolder[]>('get_common_folders')) ?? [];
    loaded.drives = (await invoke<DriveInfo[]>('get_available_drives')) ?? [];
    if (loaded.folders.length > 0) loaded.selected = loaded.folders[0].path;
  } catch (e) {
    toast.error(`Failed to load folders: ${rejectionText(e)}`);
  }
  apply(loaded);
}

/**
 * Runs analyze_disk for `path` and reports it: a successful record goes to `onResult` with the
 * success toast; a failed one, no reply or a rejection show an error toast.
 */
export async function runAnalysis(invoke: Invoke, path: string, onResult: (result: DiskAnalysisResult) => void) {
  try {
    const reply = await invoke<DiskAnalysisResult>('analyze_disk', { targetPath: path });
    if (reply === null) {
      toast.error(`Error: ${NO_REPLY_TEXT}`);
    } else if (reply.success) {
      onResult(reply);
      toast.success(`Analysis complete! Found ${grouped(reply.totalFiles)} files in ${grouped(reply.totalFolders)} folders`);
    } else {
      toast.error(`Analysis failed: ${reply.error ?? 'Unknown error'}`);
    }
  } catch (e) {
    toast.error(`Error: ${rejectionText(e)}`);
  }
}
