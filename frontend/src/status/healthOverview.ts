// The ten cards of "PC Health at a glance", built from what the scan found: each card takes the
// tone of its check (the shield card the shield summary of the protection view), a value read
// from the scan's data and a description that says what was found and what to do. A check the
// scan could not make shows as "Skipped" and is not counted.
import { platformText } from '../lib/platformWording';
import type { Tone } from '../security/securityState';
import {
  classifyHealth,
  fixed,
  formatBytes,
  securityTone,
  worstTone,
  type CheckTone,
  type HealthCheckId,
  type HealthSummary,
  type ScanRaw,
} from './healthRules';

export type CardIcon = 'monitor' | 'memory' | 'drive' | 'cpu' | 'trash' | 'globe' | 'wifi' | 'flame' | 'shield-check' | 'brand';

export type CardId = HealthCheckId | 'shield';

export interface HealthCard {
  id: CardId;
  icon: CardIcon;
  title: string;
  value: string;
  statusLabel: string;
  description: string;
  tone: Tone;
}

export interface HealthValue {
  cards: HealthCard[];
  summary: HealthSummary;
}

interface CardDef {
  id: CardId;
  icon: CardIcon;
  title: string;
  /** The label of a green card; yellow and red cards read "Attention" and "Action Required". */
  healthyLabel: string;
  descriptions: Record<CheckTone, string>;
}

export const overviewCards: readonly CardDef[] = [
  {
    id: 'system',
    icon: 'monitor',
    title: 'System Health',
    healthyLabel: 'Healthy',
    descriptions: {
      green: 'Restarted recently. No action needed.',
      yellow: 'Running for over a week without a restart; restart soon to apply updates and free memory.',
      red: 'Running for over two weeks without a restart; restart now to apply updates and free memory.',
    },
  },
  {
    id: 'memory',
    icon: 'memory',
    title: 'Memory',
    healthyLabel: 'Healthy',
    descriptions: {
      green: 'Memory usage is within a healthy range.',
      yellow: 'Memory usage is high; close the apps you are not using.',
      red: 'Memory is nearly full; close unused apps or restart to free it.',
    },
  },
  {
    id: 'storage',
    icon: 'drive',
    title: 'Storage',
    healthyLabel: 'Healthy',
    descriptions: {
      green: 'Plenty of free space on the system drive.',
      yellow: 'Free space on the system drive is getting low; clean up junk and large files.',
      red: 'The system drive is almost full; free up space now with the Cleaner and Disk Analyzer.',
    },
  },
  {
    id: 'performance',
    icon: 'cpu',
    title: 'Performance',
    healthyLabel: 'Good',
    descriptions: {
      green: 'Normal CPU load.',
      yellow: 'CPU load is high; check the busiest processes on the Performance page.',
      red: 'CPU load is very high; close or end the programs that use the most CPU.',
    },
  },
  {
    id: 'temp',
    icon: 'trash',
    title: 'Temporary Files',
    healthyLabel: 'Healthy',
    descriptions: {
      green: 'Temporary files are within a healthy range.',
      yellow: 'Temporary files are piling up; clean them with the System Cleaner.',
      red: 'Temporary files take up a lot of space; clean them now with the System Cleaner.',
    },
  },
  {
    id: 'browser',
    icon: 'globe',
    title: 'Browser Cache',
    healthyLabel: 'Healthy',
    descriptions: {
      green: 'Browser cache is within a healthy range.',
      yellow: 'Browser cache is growing large; clean it with the Browser Cleaner.',
      red: 'Browser cache takes up a lot of space; clean it now with the Browser Cleaner.',
    },
  },
  {
    id: 'network',
    icon: 'wifi',
    title: 'Network',
    healthyLabel: 'Connected',
    descriptions: {
      green: 'Active connection detected.',
      yellow: 'The network connection needs attention; check your network settings.',
      red: 'No active connection detected; check the cable or Wi-Fi connection.',
    },
  },
  {
    id: 'firewall',
    icon: 'flame',
    title: platformText('Windows Firewall'),
    healthyLabel: 'Protected',
    descriptions: {
      green: platformText('Windows Firewall is protected.'),
      yellow: 'The firewall is snoozed; turn it back on in the system security settings.',
      red: 'The firewall is off; turn it on to block unwanted connections.',
    },
  },
  {
    id: 'device-security',
    icon: 'shield-check',
    title: 'Device Security',
    healthyLabel: 'Protected',
    descriptions: {
      green: 'Antivirus and updates are protected.',
      yellow: 'Antivirus or automatic updates are snoozed; turn them back on.',
      red: 'Antivirus or automatic updates are off; turn them on to stay protected.',
    },
  },
  {
    id: 'shield',
    icon: 'brand',
    title: 'Brisvane Shield',
    healthyLabel: 'Protected',
    descriptions: {
      green: 'All Shield protection is running.',
      yellow: 'Some Shield protection is switched off; turn it back on in Shield.',
      red: 'Shield protection is switched off; turn it on in Shield.',
    },
  },
];

export const SKIPPED_CARD = { value: 'Unavailable', statusLabel: 'Skipped', description: 'Could not be checked in this scan.' };

/** "3d 4h" from one day up, "5h 12m" under a day. */
export function uptimeShort(seconds: number): string {
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return days > 0 ? `${days}d ${hours}h` : `${hours}h ${minutes}m`;
}

const switchWord: Record<CheckTone, string> = { green: 'On', yellow: 'Snoozed', red: 'Off' };

// The value line of a card whose check was made; the check's presence guarantees the fields.
function cardValue(id: HealthCheckId, raw: ScanRaw): string {
  switch (id) {
    case 'system':
      return uptimeShort(raw.systemStats!.uptime!);
    case 'memory':
      return `${raw.systemStats!.ram!.usage}% used`;
    case 'storage':
      return `${fixed(raw.systemStats!.disk!.free!, 1)} GB free`;
    case 'performance':
      return `${raw.performance!.cpuUsage}% CPU`;
    case 'temp':
      return formatBytes(raw.temp!.totalSize);
    case 'browser':
      return formatBytes(raw.browser!.totalSize);
    case 'network':
      return raw.network!.isConnected ? 'Connected' : 'Disconnected';
    case 'firewall':
      return switchWord[securityTone(raw.security!.firewall)!];
    case 'device-security':
      return switchWord[worstTone([securityTone(raw.security!.antivirus), securityTone(raw.security!.autoUpdate)])!];
  }
}

function statusLabel(def: CardDef, tone: CheckTone): string {
  if (tone === 'green') return def.healthyLabel;
  return tone === 'yellow' ? 'Attention' : 'Action Required';
}

/**
 * The overview of a completed scan: the ten cards in their fixed order and the tone counts. The
 * counts are the one tally of findings: the chips show them and the scan's recommendations stage
 * reports their red and yellow.
 */
export function buildHealthOverview(raw: ScanRaw, shield: { tone: Tone; statusLabel: string }): HealthValue {
  const tones = new Map(classifyHealth(raw).checks.map((check) => [check.id, check.tone]));
  const summary: HealthSummary = { red: 0, yellow: 0, green: 0 };
  const cards = overviewCards.map((def): HealthCard => {
    const base = { id: def.id, icon: def.icon, title: def.title };
    const tone = def.id === 'shield' ? shield.tone : tones.get(def.id);
    if (tone === undefined || tone === 'neutral') return { ...base, tone: 'neutral', ...SKIPPED_CARD };
    summary[tone] += 1;
    const value = def.id === 'shield' ? shield.statusLabel : cardValue(def.id, raw);
    return { ...base, tone, value, statusLabel: statusLabel(def, tone), description: def.descriptions[tone] };
  });
  return { cards, summary };
}
