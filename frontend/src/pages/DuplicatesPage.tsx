import { useEffect, useRef, useState } from 'preact/hooks';
import { CheckSquare, Copy, File, FolderPlus, Search, Shield, Square, Trash2 } from 'lucide-preact';
import { BusyIcon } from '../components/BusyIcon';
import { PageHeader } from '../components/PageHeader';
import { toast } from '../components/toast';
import { invokeCommand } from '../lib/invokeCommand';
import type { AppSettings, SaveSettings } from '../lib/settings';
import { useMounted } from '../lib/useMounted';
import { allSelected, rejectionText, toggleCategory, toggleKey } from '../logic/cleanerLogic';
import {
  copyPaths,
  deleteDoneText,
  filesToDelete,
  folderToAdd,
  HIDE_PROGRESS_MS,
  nextProgress,
  NO_FOLDERS_TEXT,
  PROGRESS_TICK_MS,
  resultsTitle,
  SCAN_METHODS,
  scanDoneText,
  UNKNOWN_ERROR,
  type CommonFolder,
  type DeleteDuplicatesResult,
  type ScanDuplicatesResult,
  type ScanType,
} from './duplicatesLogic';
import '../styles/monitor.css';
import '../styles/cleaner.css';
import '../styles/duplicates.css';

// Group blocks enter one after another, 0.05 s apart after 0.3 s; past the first groups they all
// come at once, so that a scan with thousands of groups does not take minutes to appear.
const STAGGERED_GROUPS = 20;
function groupDelay(g: number): number {
  return 0.3 + Math.min(g, STAGGERED_GROUPS) * 0.05;
}

// `saveSettings` is passed like to every settings-aware page; this one only reads `safeMode`.
export function DuplicatesPage({ settings }: { settings: AppSettings; saveSettings?: SaveSettings }) {
  const [isScanning, setIsScanning] = useState(false);
  const [isDeleting, setIsDeleting] = useState(false);
  const [scanResult, setScanResult] = useState<ScanDuplicatesResult | null>(null);
  const [scanFolders, setScanFolders] = useState<string[]>([]);
  const [scanType, setScanType] = useState<ScanType>('content');
  const [selectedFiles, setSelectedFiles] = useState<string[]>([]);
  const [scanProgress, setScanProgress] = useState(0);
  // Replies that arrive after the page was left still show their toasts; their data is dropped.
  const mounted = useMounted();
  const timers = useRef(new Set<ReturnType<typeof setInterval>>());
  useEffect(() => () => timers.current.forEach((t) => clearInterval(t)), []);

  const addFolder = async () => {
    let common: CommonFolder[] = [];
    try {
      common = (await invokeCommand<CommonFolder[]>('get_common_folders')) ?? [];
    } catch {
      common = [];
    }
    if (common.length === 0) {
      toast.error(NO_FOLDERS_TEXT);
      return;
    }
    if (mounted.current) {
      setScanFolders((folders) => {
        const next = folderToAdd(folders, common);
        return next ? [...folders, next] : folders;
      });
    }
  };

  const scan = async (folders: string[], type: ScanType) => {
    if (mounted.current) {
      setIsScanning(true);
      setScanProgress(0);
      setScanResult(null);
      setSelectedFiles([]);
    }
    const timer = setInterval(() => {
      if (mounted.current) setScanProgress(nextProgress);
    }, PROGRESS_TICK_MS);
    timers.current.add(timer);
    const stopTimer = () => {
      clearInterval(timer);
      timers.current.delete(timer);
    };
    try {
      const reply = await invokeCommand<ScanDuplicatesResult>('scan_duplicates', { folders, scanType: type });
      stopTimer();
      if (mounted.current) setScanProgress(100);
      if (reply?.success) {
        if (mounted.current) setScanResult(reply);
        toast.success(scanDoneText(reply));
      } else {
        toast.error(`Scan failed: ${UNKNOWN_ERROR}`);
      }
    } catch (e) {
      stopTimer();
      toast.error(`Error: ${rejectionText(e)}`);
    } finally {
      if (mounted.current) setIsScanning(false);
      setTimeout(() => {
        if (mounted.current) setScanProgress(0);
      }, HIDE_PROGRESS_MS);
    }
  };

  const deleteSelected = async () => {
    if (!scanResult) return;
    const folders = scanFolders;
    const type = scanType;
    setIsDeleting(true);
    try {
      const reply = await invokeCommand<DeleteDuplicatesResult>('delete_duplicates', {
        groups: scanResult.duplicateGroups,
        files: filesToDelete(scanResult, selectedFiles),
      });
      if (reply?.success) {
        toast.success(deleteDoneText(reply));
        void scan(folders, type);
      } else {
        toast.error(`Delete failed: ${UNKNOWN_ERROR}`);
      }
    } catch (e) {
      toast.error(`Error: ${rejectionText(e)}`);
    } finally {
      if (mounted.current) setIsDeleting(false);
    }
  };

  const groups = scanResult?.duplicateGroups ?? [];
  const n = selectedFiles.length;
  return (
    <div class="page duplicates-page">
      <PageHeader title="Duplicate Finder" subtitle="Find and remove duplicate files to free up space" />

      <section class="card dup-config">
        <h3 class="card-title">Scan Configuration</h3>

        <label class="dup-label">Folders to Scan</label>
        <div class="dup-folders">
          {scanFolders.map((folder, i) => (
            <div key={folder} class="dup-folder" style={{ animationDelay: `${i * 0.05}s` }}>
              <span class="dup-folder-path" title={folder}>
                {folder}
              </span>
              <button
                type="button"
                class="dup-folder-remove"
                aria-label="Remove folder"
                onClick={() => setScanFolders((list) => list.filter((f) => f !== folder))}
              >
                ×
              </button>
            </div>
          ))}
          <button type="button" class="btn btn-secondary dup-btn" onClick={() => void addFolder()}>
            <FolderPlus size={16} />
            Add Folder
          </button>
        </div>

        <label class="dup-label">Scan Method</label>
        <div class="dup-methods">
          {SCAN_METHODS.map((method) => (
            <label key={method.value} class={`dup-method${scanType === method.value ? ' active' : ''}`}>
              <input
                type="radio"
                name="scanType"
                value={method.value}
                checked={scanType === method.value}
                onChange={() => setScanType(method.value)}
              />
              <span class="dup-method-text">
                <strong>{method.label}</strong>
                <small>{method.description}</small>
              </span>
            </label>
          ))}
        </div>

        <label class="dup-safe">
          <input type="checkbox" checked={settings.safeMode} disabled />
          <Shield size={16} />
          <span>Always keeps one copy of each duplicate</span>
        </label>

        <div class="dup-actions">
          <button
            type="button"
            class="btn btn-primary dup-btn"
            disabled={isScanning || scanFolders.length === 0}
            onClick={() => void scan(scanFolders, scanType)}
          >
            <BusyIcon busy={isScanning} icon={<Search size={18} />} />
            {isScanning ? 'Scanning...' : 'Scan for Duplicates'}
          </button>
          {groups.length > 0 && n > 0 && (
            <button type="button" class="btn btn-danger dup-btn dup-delete" disabled={isDeleting} onClick={() => void deleteSelected()}>
              <BusyIcon busy={isDeleting} icon={<Trash2 size={18} />} />
              {isDeleting ? 'Deleting...' : `Delete Selected (${n})`}
            </button>
          )}
        </div>

        {scanProgress > 0 && (
          <div class="dup-progress">
            <div class="dup-progress-fill" style={{ width: `${scanProgress}%` }} />
          </div>
        )}
      </section>

      {scanResult && groups.length > 0 && (
        <section class="card dup-results">
          <div class="dup-results-head">
            <h3>{resultsTitle(scanResult)}</h3>
            <div class="dup-figures">
              <span>{scanResult.totalFiles} files scanned</span>
              <span>{scanResult.wastedSpaceFormatted} wasted</span>
            </div>
          </div>
          {groups.map((group, g) => {
            const copies = copyPaths(group);
            return (
              <div key={g} class="dup-group" style={{ animationDelay: `${groupDelay(g)}s` }}>
                <div class="dup-group-head">
                  <button type="button" class="btn btn-secondary dup-btn dup-select" onClick={() => setSelectedFiles((s) => toggleCategory(s, copies))}>
                    {allSelected(selectedFiles, copies) ? <CheckSquare size={16} /> : <Square size={16} />}
                    Select Duplicates
                  </button>
                  <span class="dup-group-info">
                    <Copy size={16} />
                    {group.count} copies • {group.totalSizeFormatted} total
                  </span>
                </div>
                {group.files.map((file, i) => {
                  const original = i === 0;
                  const checked = selectedFiles.includes(file.path);
                  return (
                    <label key={i} class={`item-row dup-file${original ? ' original' : ''}${checked ? ' selected' : ''}`}>
                      <input
                        type="checkbox"
                        checked={checked}
                        disabled={original}
                        onChange={() => setSelectedFiles((s) => toggleKey(s, file.path))}
                      />
                      <File size={16} class="item-icon" />
                      <span class="dup-file-text">
                        <span class="item-path" title={file.path}>
                          {file.path}
                        </span>
                        <span class="dup-file-meta">
                          {file.sizeFormatted}
                          {original && (
                            <span class="dup-original-badge">
                              <Shield size={12} />
                              Original (kept)
                            </span>
                          )}
                        </span>
                      </span>
                    </label>
                  );
                })}
              </div>
            );
          })}
        </section>
      )}

      {scanResult && groups.length === 0 && (
        <div class="empty-state">
          <div class="empty-icon">✨</div>
          <p>No duplicates found! Your files are clean.</p>
        </div>
      )}
      {!scanResult && !isScanning && (
        <div class="empty-state">
          <div class="empty-icon">🔍</div>
          <p>Select folders and click "Scan for Duplicates" to begin</p>
        </div>
      )}
    </div>
  );
}
