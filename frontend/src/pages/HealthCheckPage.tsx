import { useEffect, useRef, useState } from 'preact/hooks';
import { Activity, Clock, Cpu, HardDrive, RefreshCw } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { MonitorLoading } from '../components/MonitorLoading';
import { PageHeader } from '../components/PageHeader';
import { CircularGauge } from '../components/CircularGauge';
import { toast } from '../components/toast';
import { invokeCommand } from '../lib/invokeCommand';
import { gaugeColor, gbCaption, healthIssues, healthVerdict, uptimeText, type SystemStats } from '../logic/monitorLogic';
import '../styles/monitor.css';

const POLL_MS = 5000;
const ANALYSIS_MS = 2000;

function InfoValue({ text }: { text: string | undefined }) {
  return (
    <span class="system-info-value" title={text}>
      {text}
    </span>
  );
}

function GaugeCard({ title, icon, value, caption }: { title: string; icon: ComponentChildren; value: number; caption: string }) {
  const colour = gaugeColor(value);
  return (
    <div class="card health-card">
      <h3 class="health-card-title">
        {icon} {title}
      </h3>
      <div class="health-gauge">
        <CircularGauge
          value={value}
          text={`${value}%`}
          size={140}
          strokeWidth={10}
          pathColor={colour}
          textColor={colour}
          trailColor="rgba(0, 0, 0, 0.05)"
          transitionSeconds={0.5}
        />
      </div>
      <p class="health-caption">{caption}</p>
    </div>
  );
}

export function HealthCheckPage() {
  const [currentStats, setCurrentStats] = useState<SystemStats | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [isAnalyzingHealth, setIsAnalyzingHealth] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const fetchStats = async () => {
      try {
        const stats = await invokeCommand<SystemStats>('get_system_stats');
        if (alive.current && stats) setCurrentStats(stats);
      } catch (error) {
        console.error('Failed to fetch system stats', error);
      }
    };
    setIsLoading(true);
    void fetchStats().finally(() => {
      if (alive.current) setIsLoading(false);
    });
    const timer = setInterval(() => void fetchStats(), POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, []);

  const analyze = async () => {
    const shown = currentStats;
    setIsAnalyzingHealth(true);
    await new Promise((resolve) => setTimeout(resolve, ANALYSIS_MS));
    const verdict = healthVerdict(healthIssues(shown));
    if (verdict.kind === 'success') toast.success(verdict.text);
    else toast.error(verdict.text);
    if (alive.current) setIsAnalyzingHealth(false);
  };

  if (!currentStats && isLoading) {
    return <MonitorLoading pageClass="health-check-page" icon={<RefreshCw size={48} class="spin" />} text="Loading system health data..." />;
  }

  const header = <PageHeader title="Security Health Check" subtitle="Real-time system health monitoring" />;
  if (!currentStats) {
    return (
      <MonitorLoading pageClass="health-check-page" header={header} icon={<RefreshCw size={32} class="spin" />} text="Initializing..." small />
    );
  }

  const s = currentStats;
  return (
    <div class="page health-check-page">
      {header}
      <div class="health-grid">
        <GaugeCard title="CPU Usage" icon={<Cpu size={20} />} value={s.cpu ?? 0} caption="CPU Usage" />
        <GaugeCard title="Memory Usage" icon={<Activity size={20} />} value={s.ram?.usage ?? 0} caption={gbCaption(s.ram)} />
        <GaugeCard title="Disk Usage" icon={<HardDrive size={20} />} value={s.disk?.usage ?? 0} caption={gbCaption(s.disk)} />
      </div>

      <section class="card system-info-card">
        <h2 class="card-title">System Information</h2>
        <div class="system-info-grid">
          <div class="system-info-item">
            <Clock size={18} />
            <span class="system-info-label">Uptime</span>
            <InfoValue text={uptimeText(s.uptime ?? 0)} />
          </div>
          <div class="system-info-item">
            <Activity size={18} />
            <span class="system-info-label">Platform</span>
            <InfoValue text={s.platform} />
          </div>
          <div class="system-info-item">
            <HardDrive size={18} />
            <span class="system-info-label">Hostname</span>
            <InfoValue text={s.hostname} />
          </div>
        </div>
      </section>

      <div class="health-actions">
        <button type="button" class="btn btn-primary btn-large monitor-btn analyze-button" disabled={isAnalyzingHealth} onClick={() => void analyze()}>
          {isAnalyzingHealth ? (
            <>
              <span class="button-spinner" aria-hidden="true" /> Analyzing...
            </>
          ) : (
            <>
              <Activity size={20} /> Analyze System Health
            </>
          )}
        </button>
      </div>
    </div>
  );
}
