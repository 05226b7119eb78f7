// "PC Health at a glance": the summary chips, "Scan Again" and the ten cards of the last scan.
import { Cpu, Flame, Globe, HardDrive, MemoryStick, Monitor, RefreshCw, ShieldCheck, Trash2, Wifi } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { BrandLogo } from '../components/BrandLogo';
import { StatusBadge } from '../components/StatusBadge';
import { useAppStatus } from '../status/AppStatusProvider';
import type { CardIcon, HealthCard } from '../status/healthOverview';

const icons: Record<CardIcon, ComponentChildren> = {
  monitor: <Monitor size={15} />,
  memory: <MemoryStick size={15} />,
  drive: <HardDrive size={15} />,
  cpu: <Cpu size={15} />,
  trash: <Trash2 size={15} />,
  globe: <Globe size={15} />,
  wifi: <Wifi size={15} />,
  flame: <Flame size={15} />,
  'shield-check': <ShieldCheck size={15} />,
  brand: <BrandLogo size="xs" decorative />,
};

function OverviewCard({ card, position }: { card: HealthCard; position: number }) {
  return (
    <article class={`overview-card tone-${card.tone}`} data-card={card.id} style={{ animationDelay: `${(0.05 + 0.04 * position).toFixed(2)}s` }}>
      <div class="overview-card-head">
        <span class="overview-card-icon" aria-hidden="true">
          {icons[card.icon]}
        </span>
        <h3 class="overview-card-title">{card.title}</h3>
      </div>
      <p class="overview-card-value" title={card.value}>
        {card.value}
      </p>
      <p class="overview-card-description" title={card.description}>
        {card.description}
      </p>
      <div class="overview-card-foot">
        <StatusBadge tone={card.tone} label={card.statusLabel} />
      </div>
    </article>
  );
}

export function HealthOverview() {
  const { scan, health, startScan } = useAppStatus();
  if (!health) return null;
  const nothingRead = scan.result !== null && Object.values(scan.result.raw).every((entry) => entry === null);
  return (
    <div class="health-overview">
      <div class="page-header health-overview-header">
        <h1 class="page-title">PC Health at a glance</h1>
        <div class="health-overview-actions">
          <StatusBadge tone="red" label={`${health.summary.red} Action Required`} />
          <StatusBadge tone="yellow" label={`${health.summary.yellow} Attention`} />
          <StatusBadge tone="green" label={`${health.summary.green} Healthy`} />
          <button type="button" class="btn btn-secondary scan-again" onClick={() => void startScan()}>
            <RefreshCw size={16} />
            Scan Again
          </button>
        </div>
      </div>
      {nothingRead && (
        <p class="health-overview-notice" role="note">
          Brisvane could not read system information here. Run the scan in the Brisvane desktop app to see your PC's health.
        </p>
      )}
      <div class="health-overview-grid">
        {health.cards.map((card, position) => (
          <OverviewCard key={card.id} card={card} position={position} />
        ))}
      </div>
    </div>
  );
}
