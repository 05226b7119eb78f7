// The shield area: the overview with its four section cards and the live network panel, and the
// four section pages with one card per protection feature. Switches and statuses come from the
// shield state; a switched-off feature reads "Off".
import { type LucideIcon, Clock, Cpu, Database, Eye, Fingerprint, Globe, Lock, Monitor, Radar, Scan, Shield, Smartphone, Users } from 'lucide-preact';
import { ShieldVisual } from '../components/ShieldVisual';
import { StatusBadge } from '../components/StatusBadge';
import { Toggle } from '../components/Toggle';
import { NetworkPerformance } from '../components/NetworkPerformance';
import { useAppStatus } from '../status/AppStatusProvider';
import { useSecurity } from '../security/SecurityProvider';
import { platformText } from '../lib/platformWording';
import '../styles/shield.css';

type Icon = LucideIcon;

const sectionIcons: Record<string, Icon> = { device: Monitor, privacy: Lock, data: Database, family: Users };

export function ShieldSecurityPage({ onNavigate }: { onNavigate: (id: string) => void }) {
  const { protection } = useAppStatus();
  return (
    <div class="page security-flex shield-security-page">
      <div class="shield-overview-header">
        <ShieldVisual size="md" tone={protection.shield.tone} state="idle" />
        <div>
          <div class="shield-overview-title-row">
            <h1 class="page-title">Shield Firewall Security</h1>
            <StatusBadge tone={protection.shield.tone} label={protection.shield.statusLabel} />
          </div>
          <p class="page-subtitle">Protect your device, privacy, data, and family.</p>
        </div>
      </div>
      <div class="security-overview-grid">
        {protection.sections.map((section, i) => {
          const SectionIcon = sectionIcons[section.id] ?? Shield;
          return (
            <div
              key={section.id}
              class={`security-overview-card${section.id === 'family' ? ' family' : ''}`}
              data-section={section.id}
              style={{ animationDelay: `${0.15 + 0.08 * i}s` }}
            >
              <div class={`security-overview-icon${section.tone === 'green' ? ' protected' : ''}`}>
                <SectionIcon size={22} />
              </div>
              <h3 class="security-overview-title">{section.title}</h3>
              <p class="security-overview-description">{section.description}</p>
              <div class="security-overview-footer">
                <StatusBadge tone={section.tone} label={section.statusLabel} />
                <button type="button" class="btn btn-primary btn-small" onClick={() => onNavigate(section.page)}>
                  Open
                </button>
              </div>
            </div>
          );
        })}
      </div>
      <NetworkPerformance />
    </div>
  );
}

export function SecurityFeatureCard({ icon: FeatureIcon, title, description, featureKey }: { icon: Icon; title: string; description: string; featureKey: string }) {
  const { protection } = useAppStatus();
  const { setFeature } = useSecurity();
  const feature = protection.features[featureKey];
  return (
    <div class="security-feature-card" data-feature={featureKey}>
      <div class="security-feature-top">
        <span class="security-feature-icon">
          <FeatureIcon size={22} />
        </span>
        <h3 class="security-feature-title">{title}</h3>
        {feature.canToggle && (
          <Toggle
            className="security-toggle"
            checked={feature.enabled}
            title={feature.statusLabel}
            label={title}
            onChange={() => setFeature(featureKey, !feature.enabled)}
          />
        )}
      </div>
      <p class="security-feature-description">{description}</p>
      <div class="security-feature-footer">
        <StatusBadge tone={feature.tone} label={feature.statusLabel} />
      </div>
    </div>
  );
}

interface FeatureCardDef {
  icon: Icon;
  title: string;
  description: string;
  key: string;
}

interface SectionPageDef {
  title: string;
  subtitle: string;
  features: FeatureCardDef[];
}

export const sectionPages: Record<string, SectionPageDef> = {
  'shield-device': {
    title: 'Device Security',
    subtitle: platformText('Protect your Windows device from security threats.'),
    features: [
      { icon: Shield, title: 'Device Protection', description: 'Protect your device against security threats.', key: 'DeviceProtectionEnabled' },
      { icon: Radar, title: 'Real-Time Protection', description: 'Continuously monitor your device for suspicious activity.', key: 'RealTimeProtectionEnabled' },
      { icon: Globe, title: 'Web Protection', description: 'Help protect against unsafe websites and online threats.', key: 'WebProtectionEnabled' },
      { icon: Scan, title: 'Security Scan', description: 'Scan your device for security issues.', key: 'SecurityScan' },
    ],
  },
  'shield-privacy': {
    title: 'Privacy Protection',
    subtitle: 'Manage privacy and online protection.',
    features: [
      { icon: Scan, title: 'Privacy Scanner', description: 'Scan your system and identify possible privacy issues.', key: 'PrivacyScannerEnabled' },
      { icon: Users, title: 'Social Networking Protection', description: 'Help protect your privacy while using social networks.', key: 'SocialNetworkingProtectionEnabled' },
      { icon: Globe, title: 'Web Privacy Protection', description: 'Help keep your browsing activity safe from prying eyes.', key: 'WebPrivacyProtectionEnabled' },
      { icon: Eye, title: 'Tracking Protection', description: 'Block trackers that follow you across the web.', key: 'TrackingProtectionEnabled' },
    ],
  },
  'shield-data': {
    title: 'Data Protection',
    subtitle: 'Protect applications and sensitive data.',
    features: [
      { icon: Cpu, title: 'AI App Protection', description: 'Use AI to help protect your applications from threats.', key: 'AIAppProtectionEnabled' },
      { icon: Database, title: 'Data Protection', description: 'Protect your important data from loss and tampering.', key: 'DataProtectionEnabled' },
      { icon: Lock, title: 'Application Protection', description: 'Guard your installed applications from attacks.', key: 'ApplicationProtectionEnabled' },
      { icon: Fingerprint, title: 'Sensitive Data Protection', description: 'Keep sensitive information safe and private.', key: 'SensitiveDataProtectionEnabled' },
    ],
  },
  'shield-family': {
    title: 'Family Protection',
    subtitle: 'Manage family and child safety controls.',
    features: [
      { icon: Users, title: 'Child Protection', description: 'Monitor and protect your children while they use their devices.', key: 'ChildProtectionEnabled' },
      { icon: Globe, title: 'Web & Content Controls', description: 'Restrict access to inappropriate web content.', key: 'ContentControlsEnabled' },
      { icon: Clock, title: 'Time Controls', description: 'Set screen time limits and usage schedules.', key: 'TimeControlsEnabled' },
      { icon: Smartphone, title: 'Family Activity Protection', description: 'Review family device activity and app usage.', key: 'FamilyActivityProtectionEnabled' },
    ],
  },
};

function SectionPage({ page }: { page: keyof typeof sectionPages }) {
  const def = sectionPages[page];
  return (
    <div class={`page security-flex ${page}-page`}>
      <div class="security-page-header">
        <div class="security-header-badge">
          <Shield size={24} />
        </div>
        <div>
          <h1 class="page-title">{def.title}</h1>
          <p class="page-subtitle">{def.subtitle}</p>
        </div>
      </div>
      <div class="security-features-grid">
        {def.features.map((f) => (
          <SecurityFeatureCard key={f.key} icon={f.icon} title={f.title} description={f.description} featureKey={f.key} />
        ))}
      </div>
    </div>
  );
}

export const DeviceSecurityPage = () => <SectionPage page="shield-device" />;
export const PrivacyProtectionPage = () => <SectionPage page="shield-privacy" />;
export const DataProtectionPage = () => <SectionPage page="shield-data" />;
export const FamilyProtectionPage = () => <SectionPage page="shield-family" />;
