// The dashboard's scan panel: the "Scan Now" invitation, or the running scan with its shield,
// percentage, stage, message and progress bar.
import { Cpu, HardDrive, MemoryStick, Scan, ShieldCheck, Wifi } from 'lucide-preact';
import { ShieldVisual } from '../components/ShieldVisual';
import { useAppStatus } from '../status/AppStatusProvider';
import { healthScanStages } from '../status/healthScan';

const scanChecks = [
  { icon: <MemoryStick size={14} />, label: 'Memory' },
  { icon: <HardDrive size={14} />, label: 'Storage' },
  { icon: <Cpu size={14} />, label: 'Performance' },
  { icon: <ShieldCheck size={14} />, label: 'Security' },
  { icon: <Wifi size={14} />, label: 'Network' },
];

export function ScanHero() {
  const { scan, startScan } = useAppStatus();

  if (scan.status === 'running') {
    const stage = healthScanStages[scan.stageIndex] ?? healthScanStages[0];
    return (
      <section class="card scan-hero scanning">
        <ShieldVisual size="lg" tone="neutral" state="scanning" progress={scan.progress} />
        <div class="scan-hero-body">
          <p class="scan-hero-live">
            <span class="pulse-dot" aria-hidden="true" />
            Brisvane is analyzing your PC
          </p>
          <p class="scan-hero-percent">{Math.round(scan.progress)}%</p>
          <p class="scan-hero-stage">{stage.label}</p>
          <p class="scan-hero-message" key={scan.message}>
            {scan.message}
          </p>
          <div class="scan-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(scan.progress)}>
            <div class="scan-progress-fill" style={{ width: `${scan.progress}%` }} />
          </div>
          <p class="scan-hero-step">
            Step {scan.stageIndex + 1} of {healthScanStages.length}
          </p>
          <button type="button" class="btn btn-primary btn-large scan-button" disabled>
            <span class="button-spinner" aria-hidden="true" />
            Scanning...
          </button>
        </div>
      </section>
    );
  }

  return (
    <section class="card scan-hero">
      <ShieldVisual size="lg" tone="green" state="idle" />
      <div class="scan-hero-body">
        <h2 class="scan-hero-title">PC Health Scan</h2>
        <p class="scan-hero-text">Check your PC's health, performance, storage and security.</p>
        <button type="button" class="btn btn-primary btn-large scan-button" onClick={() => void startScan()}>
          <Scan size={20} />
          Scan Now
        </button>
      </div>
      <ul class="scan-checks">
        {scanChecks.map((c) => (
          <li key={c.label} class="scan-check">
            {c.icon}
            {c.label}
          </li>
        ))}
      </ul>
    </section>
  );
}
