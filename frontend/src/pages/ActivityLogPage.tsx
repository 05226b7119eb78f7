import { useEffect, useRef, useState } from 'preact/hooks';
import { CircleCheck, CircleX, Clock, Download, Plus, Trash2 } from 'lucide-preact';
import { PageHeader } from '../components/PageHeader';
import { toast } from '../components/toast';
import { pageStorage } from '../lib/storage';
import { downloadText } from '../lib/download';
import {
  exportFileName,
  exportText,
  formatLogTime,
  LOGS_STORAGE_KEY,
  readLogs,
  sampleEntry,
  statusClass,
  type ActivityLogEntry,
} from './activityLog';

const LEAVE_MS = 300;

// Keys stay stable when an entry is put in front, also when two entries share an id.
function withKeys(entries: ActivityLogEntry[]) {
  const seen = new Map<unknown, number>();
  return entries.map((entry) => {
    const n = seen.get(entry.id) ?? 0;
    seen.set(entry.id, n + 1);
    return { key: `${String(entry.id)}#${n}`, entry };
  });
}

function LogEntry({ entry, index, leaving }: { entry: ActivityLogEntry; index: number; leaving: boolean }) {
  const success = entry.status === 'Success';
  const cls = statusClass(entry.status);
  return (
    <div class={`log-entry${leaving ? ' leaving' : ''}`} style={{ animationDelay: leaving ? '0s' : `${index * 0.05}s` }}>
      <div class={`log-marker ${cls}`}>{success ? <CircleCheck size={20} /> : <CircleX size={20} />}</div>
      <div class="log-card card">
        <div class="log-card-header">
          <h3>{String(entry.action ?? '')}</h3>
          <span class={`log-status ${cls}`}>{String(entry.status ?? '')}</span>
        </div>
        <div class="log-time">
          <Clock size={14} /> {formatLogTime(entry.timestamp)}
        </div>
        <p class="log-details">{String(entry.details ?? '')}</p>
        {entry.filesScanned !== 0 && entry.filesScanned !== undefined && (
          <div class="log-stats">
            <span>📁 {String(entry.filesScanned)} files</span>
            <span>💾 {String(entry.sizeFound ?? '')}</span>
          </div>
        )}
      </div>
    </div>
  );
}

export function ActivityLogPage() {
  const [logs, setLogs] = useState<ActivityLogEntry[]>(() => readLogs(pageStorage()));
  // Entries just cleared stay on screen while they fade out to the right.
  const [leaving, setLeaving] = useState<ActivityLogEntry[]>([]);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
  }, []);

  const store = (next: ActivityLogEntry[]) => {
    try {
      pageStorage()?.setItem(LOGS_STORAGE_KEY, JSON.stringify(next));
    } catch (error) {
      console.error('Failed to store logs:', error);
    }
  };

  const addSample = () => {
    const next = [sampleEntry(Date.now()), ...logs];
    setLogs(next);
    store(next);
    toast.success('Sample log added');
  };

  const exportLogs = () => {
    const now = Date.now();
    downloadText(exportText(logs), exportFileName(now), 'application/json');
    toast.success('Logs exported');
  };

  const clearLogs = () => {
    if (!window.confirm('Are you sure you want to clear all logs?')) return;
    setLeaving(logs);
    setLogs([]);
    try {
      pageStorage()?.removeItem(LOGS_STORAGE_KEY);
    } catch (error) {
      console.error('Failed to clear logs:', error);
    }
    toast.success('Logs cleared');
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = setTimeout(() => setLeaving([]), LEAVE_MS);
  };

  const shown = logs.length > 0 ? logs : leaving;
  const isLeaving = logs.length === 0 && leaving.length > 0;

  return (
    <div class="page logs-page">
      <PageHeader title="Activity Logs" subtitle="History of scans and cleaning operations" />

      <section class="card logs-actions">
        <button type="button" class="btn btn-primary" onClick={addSample}>
          <Plus size={18} /> Add Sample Log
        </button>
        {logs.length > 0 && (
          <>
            <button type="button" class="btn btn-secondary" onClick={exportLogs}>
              <Download size={18} /> Export Logs
            </button>
            <button type="button" class="btn btn-danger" onClick={clearLogs}>
              <Trash2 size={18} /> Clear All Logs
            </button>
          </>
        )}
      </section>

      {shown.length > 0 ? (
        <div class="logs-timeline">
          {withKeys(shown).map(({ key, entry }, index) => (
            <LogEntry key={key} entry={entry} index={index} leaving={isLeaving} />
          ))}
        </div>
      ) : (
        <div class="empty-state">
          <div class="empty-icon">📋</div>
          <h3>No activity logs yet</h3>
          <p>Logs will appear here after scanning or cleaning</p>
        </div>
      )}
    </div>
  );
}
