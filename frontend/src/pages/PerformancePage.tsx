import { useEffect, useState } from 'preact/hooks';
import { Activity, CircleCheck, LoaderCircle, RefreshCw, Rocket, TrendingUp, X } from 'lucide-preact';
import { MonitorLoading } from '../components/MonitorLoading';
import { PageHeader } from '../components/PageHeader';
import { toast } from '../components/toast';
import { invokeCommand } from '../lib/invokeCommand';
import { useMounted } from '../lib/useMounted';
import {
  allSelected,
  chipClass,
  CPU_CHIP_LIMIT,
  endOneQuestion,
  endSelectedQuestion,
  MEM_CHIP_LIMIT,
  toggleSelection,
  uptimeText,
  usageCell,
  usageLevel,
  type ActionResult,
  type MemBoostResult,
  type ProcessInfo,
  type ProcessListResult,
  type SystemStats,
} from '../logic/monitorLogic';
import '../styles/monitor.css';

type Tab = 'overview' | 'processes' | 'startup';

const REFRESH_MS = 10000;

function LevelChip({ value }: { value: number }) {
  const level = usageLevel(value);
  return <span class={`status-badge ${level.className}`}>{level.label}</span>;
}

export function PerformancePage() {
  const [currentStats, setCurrentStats] = useState<SystemStats | null>(null);
  const [processList, setProcessList] = useState<ProcessInfo[]>([]);
  const [startupApps, setStartupApps] = useState<unknown[]>([]);
  // Loaded and kept; the page does not show it.
  const [, setOptimizationStats] = useState<unknown>(null);
  const [activeTab, setActiveTab] = useState<Tab>('overview');
  const [isLoading, setIsLoading] = useState(false);
  const [isBoosting, setIsBoosting] = useState(false);
  const [boostResult, setBoostResult] = useState<MemBoostResult | null>(null);
  const [selectedPids, setSelectedPids] = useState<number[]>([]);
  const alive = useMounted();

  const loadStats = async () => {
    try {
      const stats = await invokeCommand<SystemStats>('get_system_stats');
      if (alive.current && stats) setCurrentStats(stats);
    } catch (error) {
      console.error('Failed to fetch system stats', error);
    }
  };
  const loadProcesses = async () => {
    try {
      const result = await invokeCommand<ProcessListResult>('get_processes');
      if (alive.current && result?.success) setProcessList(result.processes ?? []);
    } catch (error) {
      console.error('Failed to fetch processes', error);
    }
  };
  const loadStartup = async () => {
    setStartupApps([]);
  };
  const loadOptimization = async () => {
    try {
      const stats = await invokeCommand('get_optimization_stats');
      if (alive.current && stats) setOptimizationStats(stats);
    } catch (error) {
      console.error('Failed to fetch optimization stats', error);
    }
  };

  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    let current = true;
    setIsLoading(true);
    void Promise.all([loadStats(), loadProcesses(), loadStartup(), loadOptimization()]).then(() => {
      if (!current) return;
      setIsLoading(false);
      const repeat = activeTab === 'overview' ? loadStats : activeTab === 'processes' ? loadProcesses : loadStartup;
      timer = setInterval(() => void repeat(), REFRESH_MS);
    });
    return () => {
      current = false;
      if (timer) clearInterval(timer);
    };
  }, [activeTab]);

  const boost = async () => {
    setIsBoosting(true);
    setBoostResult(null);
    try {
      const result = await invokeCommand<MemBoostResult>('boost_memory');
      if (alive.current) setBoostResult(result);
      if (result?.success) {
        toast.success(result.message ?? '');
        await loadStats();
        await loadOptimization();
      } else {
        toast.error(result?.message ?? 'Memory boost failed');
      }
    } catch {
      toast.error('Error boosting memory');
    }
    if (alive.current) setIsBoosting(false);
  };

  const endOne = async (p: ProcessInfo) => {
    if (!window.confirm(endOneQuestion(p))) return;
    try {
      const result = await invokeCommand<ActionResult>('end_process', { pid: p.pid });
      if (result?.success) {
        toast.success(result.message ?? '');
        await loadProcesses();
      } else {
        toast.error(result?.message ?? 'Failed');
      }
    } catch (error) {
      toast.error(`Error: ${String(error)}`);
    }
  };

  const endSelected = async () => {
    if (!window.confirm(endSelectedQuestion(selectedPids.length))) return;
    try {
      const result = await invokeCommand<ActionResult>('end_multiple_processes', { pids: selectedPids });
      if (result?.success) {
        toast.success(result.message ?? '');
        if (alive.current) setSelectedPids([]);
        await loadProcesses();
      } else {
        toast.error(result?.message ?? 'Failed');
      }
    } catch (error) {
      toast.error(`Error: ${String(error)}`);
    }
  };

  if (!currentStats && isLoading) {
    return <MonitorLoading pageClass="performance-page" icon={<TrendingUp size={48} class="spin" />} text="Loading performance data..." />;
  }

  const header = <PageHeader title="Security Performance" subtitle="Monitor, optimize, and boost your system performance" />;
  if (!currentStats) {
    return (
      <MonitorLoading pageClass="performance-page" header={header} icon={<RefreshCw size={32} class="spin" />} text="Initializing..." small />
    );
  }

  const s = currentStats;
  const refreshButton = (onClick: () => void) => (
    <button type="button" class="btn btn-secondary monitor-btn refresh-button" disabled={isLoading} onClick={onClick}>
      <RefreshCw size={16} class={isLoading ? 'spin' : ''} /> Refresh
    </button>
  );

  return (
    <div class="page performance-page">
      {header}
      <div class="perf-tabs" role="tablist">
        <button type="button" role="tab" class={`perf-tab${activeTab === 'overview' ? ' active' : ''}`} data-tab="overview" onClick={() => setActiveTab('overview')}>
          <TrendingUp size={18} /> Overview
        </button>
        <button type="button" role="tab" class={`perf-tab${activeTab === 'processes' ? ' active' : ''}`} data-tab="processes" onClick={() => setActiveTab('processes')}>
          <Activity size={18} /> Processes ({processList.length})
        </button>
        <button type="button" role="tab" class={`perf-tab${activeTab === 'startup' ? ' active' : ''}`} data-tab="startup" onClick={() => setActiveTab('startup')}>
          <Rocket size={18} /> Startup Apps ({startupApps.length})
        </button>
      </div>

      {activeTab === 'overview' && (
        <section class="card perf-section">
          <h2 class="card-title">
            <TrendingUp size={20} /> System Overview
          </h2>
          <table class="perf-table">
            <thead>
              <tr>
                <th>Metric</th>
                <th>Value</th>
                <th>Status</th>
              </tr>
            </thead>
            <tbody>
              <tr>
                <td>CPU Load</td>
                <td>{`${s.cpu ?? 0}%`}</td>
                <td>
                  <LevelChip value={s.cpu ?? 0} />
                </td>
              </tr>
              <tr>
                <td>Memory Usage</td>
                <td>{usageCell(s.ram)}</td>
                <td>
                  <LevelChip value={s.ram?.usage ?? 0} />
                </td>
              </tr>
              <tr>
                <td>Disk Usage</td>
                <td>{usageCell(s.disk)}</td>
                <td>
                  <LevelChip value={s.disk?.usage ?? 0} />
                </td>
              </tr>
              <tr>
                <td>Uptime</td>
                <td>{uptimeText(s.uptime ?? 0)}</td>
                <td>
                  <span class="status-badge status-active">Active</span>
                </td>
              </tr>
            </tbody>
          </table>

          <div class="boost-area">
            <button type="button" class="action-card boost-card" disabled={isBoosting} onClick={() => void boost()}>
              {isBoosting ? <LoaderCircle size={32} class="spin" /> : <Rocket size={32} />}
              <h3>Boost Memory</h3>
              <p>Clear caches and free up RAM</p>
            </button>
            {boostResult && (
              <div class="boost-result-card">
                <div class="boost-result-header">
                  <CircleCheck size={22} />
                  <h3>Memory Boost Complete</h3>
                  <button type="button" class="boost-result-close" aria-label="Close" onClick={() => setBoostResult(null)}>
                    <X size={16} />
                  </button>
                </div>
                <div class="boost-result-figures">
                  <div>
                    <span>RAM Before:</span> <strong>{`${boostResult.ramBefore}%`}</strong>
                  </div>
                  <div>
                    <span>RAM After:</span> <strong>{`${boostResult.ramAfter}%`}</strong>
                  </div>
                  <div class="highlight">
                    <span>RAM Freed:</span> <strong>{`${boostResult.ramFreed}%`}</strong>
                  </div>
                </div>
              </div>
            )}
          </div>
        </section>
      )}

      {activeTab === 'processes' && (
        <section class="card perf-section">
          <div class="perf-section-header">
            <h2 class="card-title">Running Processes</h2>
            <div class="perf-section-actions">
              {refreshButton(() => void loadProcesses())}
              {selectedPids.length > 0 && (
                <button type="button" class="btn btn-danger monitor-btn end-selected-button" onClick={() => void endSelected()}>
                  <X size={16} /> End Selected ({selectedPids.length})
                </button>
              )}
            </div>
          </div>
          {processList.length === 0 ? (
            <div class="empty-state">
              <Activity size={48} />
              <p>No processes found</p>
            </div>
          ) : (
            <table class="perf-table process-table">
              <colgroup>
                <col class="col-select" />
                <col class="col-pid" />
                <col class="col-name" />
                <col class="col-cpu" />
                <col class="col-mem" />
                <col class="col-mb" />
                <col class="col-actions" />
              </colgroup>
              <thead>
                <tr>
                  <th>
                    <input
                      type="checkbox"
                      aria-label="Select all processes"
                      checked={allSelected(selectedPids, processList)}
                      onChange={(e) => setSelectedPids((e.currentTarget as HTMLInputElement).checked ? processList.map((p) => p.pid) : [])}
                    />
                  </th>
                  <th>PID</th>
                  <th>Process Name</th>
                  <th>CPU %</th>
                  <th>Memory %</th>
                  <th>Memory (MB)</th>
                  <th>Actions</th>
                </tr>
              </thead>
              <tbody>
                {processList.map((p) => (
                  <tr key={p.pid} data-pid={p.pid}>
                    <td>
                      <input
                        type="checkbox"
                        aria-label={`Select ${p.name}`}
                        checked={selectedPids.includes(p.pid)}
                        onChange={(e) => {
                          const checked = (e.currentTarget as HTMLInputElement).checked;
                          setSelectedPids((sel) => toggleSelection(sel, p.pid, checked));
                        }}
                      />
                    </td>
                    <td>{p.pid}</td>
                    <td class="process-name" title={p.name}>
                      {p.name}
                    </td>
                    <td>
                      <span class={chipClass(p.cpu, CPU_CHIP_LIMIT)}>{`${p.cpu}%`}</span>
                    </td>
                    <td>
                      <span class={chipClass(p.mem, MEM_CHIP_LIMIT)}>{`${p.mem}%`}</span>
                    </td>
                    <td>{`${p.memMb} MB`}</td>
                    <td>
                      <button type="button" class="end-process-button" title="End Process" onClick={() => void endOne(p)}>
                        <X size={16} />
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}

      {activeTab === 'startup' && (
        <section class="card perf-section">
          <div class="perf-section-header">
            <h2 class="card-title">Startup Applications</h2>
            <div class="perf-section-actions">{refreshButton(() => void loadStartup())}</div>
          </div>
          <div class="empty-state">
            <Rocket size={48} />
            <p>Startup app management is not yet available</p>
            <p class="empty-note">This feature will be wired to the backend in a future update.</p>
          </div>
        </section>
      )}
    </div>
  );
}
