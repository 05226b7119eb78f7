// The dashboard's floating live monitor: processor, memory, disk and graphics load, polled every
// 2 s while the widget is built (minimizing or closing it does not stop the calls). It is drawn
// into the document's body: the page switch animates pages with a transform, which would pin a
// fixed element to the page instead of the window.
import { useEffect, useState } from 'preact/hooks';
import { createPortal } from 'preact/compat';
import { Activity, Cpu, HardDrive, Maximize2, Minimize2, Monitor, X } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { CircularGauge } from '../components/CircularGauge';
import { invokeCommand } from '../lib/invokeCommand';
import type { SystemStats } from '../logic/monitorLogic';
import { emptyMonitorStats, MONITOR_POLL_MS, monitorGaugeColor, monitorStats, usedOfTotal } from './dashboardLogic';

function Metric({ kind, label, icon, value, detail }: { kind: string; label: string; icon: ComponentChildren; value: number; detail?: string | null }) {
  const colour = monitorGaugeColor(value);
  return (
    <div class={`monitor-metric monitor-metric-${kind}`}>
      <span class="monitor-metric-icon" aria-hidden="true">
        {icon}
      </span>
      <CircularGauge value={value} text={`${value}%`} pathColor={colour} textColor={colour} trailColor="rgba(0, 0, 0, 0.05)" transitionSeconds={0.5} />
      <span class="monitor-metric-label">{label}</span>
      {detail && <span class="monitor-metric-detail">{detail}</span>}
    </div>
  );
}

export function SystemMonitor() {
  const [stats, setStats] = useState(emptyMonitorStats);
  const [minimized, setMinimized] = useState(false);
  const [visible, setVisible] = useState(true);

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      try {
        const reply = await invokeCommand<SystemStats>('get_system_stats');
        if (alive && reply) setStats(monitorStats(reply));
      } catch {
        // The widget stays quiet; the last figures stay on show.
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), MONITOR_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  if (!visible) return null;
  return createPortal(
    <aside class={`system-monitor${minimized ? ' minimized' : ''}`} aria-label="Security Performance Monitor">
      <div class="system-monitor-header">
        <Activity size={16} class="system-monitor-logo" />
        <span class="system-monitor-title">Security Performance Monitor</span>
        <button
          type="button"
          class="system-monitor-button monitor-minimize"
          title={minimized ? 'Restore' : 'Minimize'}
          aria-label={minimized ? 'Restore' : 'Minimize'}
          onClick={() => setMinimized(!minimized)}
        >
          {minimized ? <Maximize2 size={14} /> : <Minimize2 size={14} />}
        </button>
        <button type="button" class="system-monitor-button monitor-close" title="Close" aria-label="Close" onClick={() => setVisible(false)}>
          <X size={14} />
        </button>
      </div>
      <div class="system-monitor-body" aria-hidden={minimized ? 'true' : undefined}>
        <div class="system-monitor-content">
          <div class="system-monitor-grid">
            <Metric kind="cpu" label="CPU" icon={<Cpu size={14} />} value={stats.cpu} />
            <Metric kind="ram" label="RAM" icon={<Activity size={14} />} value={stats.ram.usage} detail={usedOfTotal(stats.ram)} />
            <Metric kind="disk" label="Disk" icon={<HardDrive size={14} />} value={stats.disk.usage} detail={usedOfTotal(stats.disk)} />
            <Metric kind="gpu" label="GPU" icon={<Monitor size={14} />} value={stats.gpu.usage} />
          </div>
          <div class="system-monitor-footer">
            <span class="live-dot" aria-hidden="true" />
            Live {'\u2022'} Updates every 2s
          </div>
        </div>
      </div>
    </aside>,
    document.body,
  );
}
