import { useRef, useState } from 'preact/hooks';
import { createPortal } from 'preact/compat';
import { AlertTriangle, Search, Trash2 } from 'lucide-preact';
import { BusyIcon } from '../components/BusyIcon';
import { PageHeader } from '../components/PageHeader';
import { ModalDialog } from '../components/ModalDialog';
import { toast } from '../components/toast';
import { invokeCommand } from '../lib/invokeCommand';
import { useMounted } from '../lib/useMounted';
import type { AppSettings } from '../lib/settings';
import {
  BROWSERS,
  browserIcon,
  DEFAULT_BROWSERS,
  runningBrowserNames,
  toggleKey,
  type CleanBrowserResult,
  type ScanBrowserResult,
} from '../logic/cleanerLogic';
import { runCleaning, runScan } from './cleanerCalls';
import '../styles/monitor.css';
import '../styles/cleaner.css';

function ConfirmCleaning({ onCancel, onClean }: { onCancel: () => void; onClean: () => void }) {
  return (
    <ModalDialog className="confirm-dialog" label="Confirm Browser Cleaning" onClose={onCancel}>
      <h3>Confirm Browser Cleaning</h3>
      <p>
        Are you sure you want to clean browser cache? This will remove temporary files and may log you out of some
        websites.
      </p>
      <div class="confirm-actions">
        <button type="button" class="btn btn-secondary cleaner-btn" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="btn btn-danger cleaner-btn" onClick={onClean}>
          Clean Now
        </button>
      </div>
    </ModalDialog>
  );
}

// With the Browser Cleaning setting off the page still measures, but cleans nothing.
export function BrowserPage({ settings }: { settings?: Pick<AppSettings, 'browserCleaning'> }) {
  const cleaningOn = settings?.browserCleaning !== false;
  const [isScanning, setIsScanning] = useState(false);
  const [isCleaning, setIsCleaning] = useState(false);
  const [scanResult, setScanResult] = useState<ScanBrowserResult | null>(null);
  const [selectedBrowsers, setSelectedBrowsers] = useState<string[]>(DEFAULT_BROWSERS);
  const [confirmOpen, setConfirmOpen] = useState(false);
  // The ticked browsers at this moment, for calls started from replies.
  const selectedRef = useRef(selectedBrowsers);
  selectedRef.current = selectedBrowsers;
  // Replies that arrive after the page was left still show their toasts, but their data is dropped.
  const mounted = useMounted();

  const scan = async () => {
    if (mounted.current) {
      setIsScanning(true);
      setScanResult(null);
    }
    try {
      await runScan(
        () => invokeCommand<ScanBrowserResult>('scan_browser', { browsers: selectedRef.current }),
        (reply) => {
          if (mounted.current) setScanResult(reply);
        },
        'Browser scan complete!',
      );
    } finally {
      if (mounted.current) setIsScanning(false);
    }
  };

  const askToClean = () => {
    if (!cleaningOn) return;
    const running = runningBrowserNames(scanResult);
    if (running.length > 0) {
      toast.error(`Please close: ${running.join(', ')}`);
      return;
    }
    setConfirmOpen(true);
  };

  // The back end reads an empty list as every browser, so cleaning stays off while nothing is
  // ticked; the modal dialog keeps the ticks from changing while it is open.
  const nothingTicked = selectedBrowsers.length === 0;

  const clean = async () => {
    setConfirmOpen(false);
    setIsCleaning(true);
    try {
      await runCleaning(
        () => invokeCommand<CleanBrowserResult>('clean_browser', { browsers: selectedRef.current }),
        (reply) => `Cleaned browser cache, freed ${reply.totalSizeFreedFormatted}`,
        () => void scan(),
      );
    } finally {
      if (mounted.current) setIsCleaning(false);
    }
  };

  return (
    <div class="page browser-page">
      <PageHeader title="Browser Cleaner" subtitle="Clean browser cache and temporary data" />

      <section class="card browser-select">
        <h3 class="card-title">Select Browsers</h3>
        <div class="browser-options">
          {BROWSERS.map((b) => (
            <label key={b.key} class={`browser-option${selectedBrowsers.includes(b.key) ? ' selected' : ''}`}>
              <input
                type="checkbox"
                checked={selectedBrowsers.includes(b.key)}
                onChange={() => setSelectedBrowsers((selected) => toggleKey(selected, b.key))}
              />
              <span class="browser-icon">{b.icon}</span>
              <span class="browser-name">{b.name}</span>
            </label>
          ))}
        </div>
        <div class="cleaner-buttons">
          <button
            type="button"
            class="btn btn-primary cleaner-btn"
            disabled={isScanning || nothingTicked}
            onClick={() => void scan()}
          >
            <BusyIcon busy={isScanning} icon={<Search size={18} />} />
            {isScanning ? 'Scanning...' : 'Scan Browser Data'}
          </button>
          {scanResult && (
            <button
              type="button"
              class="btn btn-danger cleaner-btn"
              disabled={isCleaning || !cleaningOn || nothingTicked}
              onClick={askToClean}
            >
              <BusyIcon busy={isCleaning} icon={<Trash2 size={18} />} />
              {isCleaning ? 'Cleaning...' : 'Clean Browser Cache'}
            </button>
          )}
        </div>
        {!cleaningOn && <p class="cleaning-off">Browser cleaning is turned off in Settings.</p>}
        <div class="warning-banner">
          ⚠️ Cache for the selected browsers will be permanently deleted. Review your selection before continuing.
        </div>
      </section>

      {scanResult && (
        <section class="card browser-status">
          <h3 class="card-title">Browser Cache Status</h3>
          {scanResult.browsers.map((b, i) => (
            <div key={i} class="browser-row" style={{ animationDelay: `${0.3 + i * 0.1}s` }}>
              <span class="browser-icon">{browserIcon(b.key)}</span>
              <div class="browser-details">
                <div class="browser-row-head">
                  <span class="browser-name">{b.name}</span>
                  {b.isRunning ? (
                    <span class="status-badge running">🔴 Running</span>
                  ) : (
                    <span class="status-badge ready">✅ Ready</span>
                  )}
                </div>
                <div class="browser-cache">
                  Cache Size: <strong>{b.cacheSizeFormatted}</strong>
                </div>
                {b.isRunning && (
                  <div class="browser-warning">
                    <AlertTriangle size={14} /> Please close this browser before cleaning
                  </div>
                )}
              </div>
            </div>
          ))}
          <div class="browser-total">
            <strong>Total Cache:</strong> {scanResult.totalSizeFormatted}
          </div>
        </section>
      )}

      {!scanResult && !isScanning && (
        <div class="empty-state">
          <div class="empty-icon">🌐</div>
          <p>Select browsers and click "Scan Browser Data"</p>
        </div>
      )}

      {/* On the body: the page's own transition would otherwise confine the overlay to the page. */}
      {confirmOpen &&
        createPortal(<ConfirmCleaning onCancel={() => setConfirmOpen(false)} onClean={() => void clean()} />, document.body)}
    </div>
  );
}
