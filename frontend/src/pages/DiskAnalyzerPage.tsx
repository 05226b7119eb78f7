import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { ChartPie, File, Folder, FolderOpen, HardDrive, Search } from 'lucide-preact';
import { BusyIcon } from '../components/BusyIcon';
import { PageHeader } from '../components/PageHeader';
import { invokeCommand } from '../lib/invokeCommand';
import type { AppSettings, SaveSettings } from '../lib/settings';
import { useMounted } from '../lib/useMounted';
import {
  COUNTER_TICK_MS,
  grouped,
  loadLocations,
  runAnalysis,
  startCounter,
  tickCounter,
  type CommonFolder,
  type DiskAnalysisResult,
  type DriveInfo,
  type ResultView,
  type ScanCounter,
} from './diskLogic';
import '../styles/monitor.css';
import '../styles/disk.css';

const TABS: { view: ResultView; label: string; icon: ComponentChildren }[] = [
  { view: 'categories', label: 'By Type', icon: <ChartPie size={18} /> },
  { view: 'files', label: 'Largest Files', icon: <File size={18} /> },
  { view: 'folders', label: 'Largest Folders', icon: <Folder size={18} /> },
];

/** One row of the Largest Files or Largest Folders view; `children` is what stands before the size. */
function ResultRow(p: { index: number; icon: ComponentChildren; name: string; path: string; size: string; children: ComponentChildren }) {
  return (
    <div class="result-row" style={{ animationDelay: `${p.index * 0.03}s` }}>
      {p.icon}
      <div class="result-text">
        <span class="result-name">{p.name}</span>
        <span class="result-path">{p.path}</span>
      </div>
      {p.children}
      <span class="result-size">{p.size}</span>
    </div>
  );
}

// `settings.testMode` only triggers a new load of the locations; `saveSettings` is not used.
export function DiskAnalyzerPage({ settings }: { settings: AppSettings; saveSettings?: SaveSettings }) {
  const [isAnalyzing, setIsAnalyzing] = useState(false);
  const [analysisResult, setAnalysisResult] = useState<DiskAnalysisResult | null>(null);
  const [selectedPath, setSelectedPath] = useState('');
  const [commonFolders, setCommonFolders] = useState<CommonFolder[]>([]);
  const [drives, setDrives] = useState<DriveInfo[]>([]);
  const [scanCounter, setScanCounter] = useState<ScanCounter>(startCounter(''));
  const [resultView, setResultView] = useState<ResultView>('categories');
  const [progressShown, setProgressShown] = useState(false);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  // Replies that arrive after the page was left still show their toasts, but their data is dropped.
  const mounted = useMounted();

  useEffect(() => {
    void loadLocations(invokeCommand, (loaded) => {
      if (!mounted.current) return;
      if (loaded.folders) setCommonFolders(loaded.folders);
      if (loaded.drives) setDrives(loaded.drives);
      if (loaded.selected !== undefined) setSelectedPath(loaded.selected);
    });
  }, [settings.testMode]);

  const stopCounter = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stopCounter, []);

  // The progress card fades out before it goes.
  useEffect(() => {
    if (isAnalyzing) return;
    const t = setTimeout(() => setProgressShown(false), 300);
    return () => clearTimeout(t);
  }, [isAnalyzing]);

  const analyze = async () => {
    const path = selectedPath;
    setIsAnalyzing(true);
    setProgressShown(true);
    setAnalysisResult(null);
    setScanCounter(startCounter(path));
    stopCounter();
    timer.current = setInterval(() => setScanCounter((c) => tickCounter(c, path)), COUNTER_TICK_MS);
    try {
      await runAnalysis(invokeCommand, path, (result) => {
        if (mounted.current) setAnalysisResult(result);
      });
    } finally {
      stopCounter();
      if (mounted.current) setIsAnalyzing(false);
    }
  };

  const locationClass = (path: string) => `location-btn${path === selectedPath ? ' selected' : ''}`;
  return (
    <div class="page disk-analyzer-page">
      <PageHeader
        title={
          <>
            <HardDrive size={32} class="title-icon" /> Disk Analyzer
          </>
        }
        subtitle="Analyze disk space usage and find large files"
      />

      <section class="card location-card">
        <h2 class="card-title">
          <Folder size={20} /> Select Location
        </h2>
        {drives.length > 0 && (
          <div class="location-group">
            <h3>Available Drives</h3>
            <div class="location-grid">
              {drives.map((d, i) => (
                <button key={`d${i}`} type="button" class={locationClass(d.path)} onClick={() => setSelectedPath(d.path)}>
                  <HardDrive size={22} class="location-icon" />
                  <span class="location-name">{d.drive}</span>
                  <span class="location-label">{d.label}</span>
                </button>
              ))}
            </div>
          </div>
        )}
        <div class="location-group">
          <h3>Quick Access</h3>
          <div class="location-grid">
            {commonFolders.map((f, i) => (
              <button key={`f${i}`} type="button" class={locationClass(f.path)} onClick={() => setSelectedPath(f.path)}>
                <span class="location-emoji">{f.icon}</span>
                <span class="location-name">{f.name}</span>
              </button>
            ))}
          </div>
        </div>
        <div class="selected-path">
          <FolderOpen size={18} />
          <span>{selectedPath || 'No folder selected'}</span>
        </div>
        <button type="button" class="btn btn-primary analyze-btn" disabled={isAnalyzing || !selectedPath} onClick={() => void analyze()}>
          <BusyIcon busy={isAnalyzing} icon={<Search size={20} />} />
          {isAnalyzing ? 'Analyzing...' : 'Start Analysis'}
        </button>
      </section>

      {(isAnalyzing || progressShown) && (
        <section class={`card analysis-progress${isAnalyzing ? '' : ' leaving'}`}>
          <div class="progress-counts">
            <span>
              <File size={18} /> {scanCounter.filesScanned} files
            </span>
            <span>
              <Folder size={18} /> {scanCounter.foldersScanned} folders
            </span>
          </div>
          <p class="progress-path">Scanning: {scanCounter.currentPath}</p>
        </section>
      )}

      {analysisResult && (
        <>
          <div class="disk-tiles">
            <div class="card disk-tile">
              <HardDrive size={24} />
              <span class="tile-label">Total Size</span>
              <span class="tile-value">{analysisResult.totalSizeFormatted}</span>
            </div>
            <div class="card disk-tile">
              <File size={24} />
              <span class="tile-label">Files</span>
              <span class="tile-value">{grouped(analysisResult.totalFiles)}</span>
            </div>
            <div class="card disk-tile">
              <Folder size={24} />
              <span class="tile-label">Folders</span>
              <span class="tile-value">{grouped(analysisResult.totalFolders)}</span>
            </div>
          </div>

          <section class="card disk-results">
            <div class="perf-tabs" role="tablist">
              {TABS.map((t) => (
                <button
                  key={t.view}
                  type="button"
                  role="tab"
                  class={`perf-tab${resultView === t.view ? ' active' : ''}`}
                  data-tab={t.view}
                  onClick={() => setResultView(t.view)}
                >
                  {t.icon}
                  {t.label}
                </button>
              ))}
            </div>

            {resultView === 'categories' &&
              analysisResult.categoriesArray.map((c, i) => (
                <div key={c.name} class="category-row" style={{ animationDelay: `${i * 0.05}s` }}>
                  <div class="category-line">
                    <span class="category-swatch" style={{ background: c.color }} />
                    <span class="category-name">{c.name}</span>
                    <span class="category-count">{c.count} files</span>
                    <span class="category-percent">{c.percentage}%</span>
                    <span class="category-size">{c.sizeFormatted}</span>
                  </div>
                  <div class="category-bar">
                    <div class="category-bar-fill" style={{ width: `${c.percentage}%`, background: c.color, animationDelay: `${i * 0.05}s` }} />
                  </div>
                </div>
              ))}

            {resultView === 'files' &&
              analysisResult.largestFiles.map((f, i) => (
                <ResultRow key={f.path} index={i} icon={<File size={18} class="result-icon" />} name={f.name} path={f.path} size={f.sizeFormatted}>
                  <span class="result-category">{f.category}</span>
                </ResultRow>
              ))}

            {resultView === 'folders' &&
              analysisResult.folders.map((f, i) => (
                <ResultRow key={f.path} index={i} icon={<Folder size={18} class="result-icon" />} name={f.name} path={f.path} size={f.sizeFormatted}>
                  <span class="result-stats">{f.files} files</span>
                </ResultRow>
              ))}
          </section>
        </>
      )}

      {!analysisResult && !isAnalyzing && (
        <div class="empty-state">
          <div class="empty-icon">📊</div>
          <p>Select a location and start analysis to see disk usage</p>
        </div>
      )}
    </div>
  );
}
