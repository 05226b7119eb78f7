// Stand-in for a page that is not built yet: its page header only.
import { PageHeader } from '../components/PageHeader';
import { platformText } from '../lib/platformWording';

export const placeholderHeaders: Record<string, { title: string; subtitle: string }> = {
  dashboard: { title: 'Dashboard', subtitle: 'System health overview and quick actions' },
  cleaner: { title: 'System Cleaner', subtitle: 'Clean temporary files and application cache' },
  browser: { title: 'Browser Cleaner', subtitle: 'Clean browser cache and temporary data' },
  duplicates: { title: 'Duplicate Finder', subtitle: 'Find and remove duplicate files to free up space' },
  diskanalyzer: { title: 'Disk Analyzer', subtitle: 'Analyze disk space usage and find large files' },
  uninstaller: { title: 'Program Uninstaller', subtitle: 'Manage and remove installed applications' },
  healthcheck: { title: 'Security Health Check', subtitle: 'Real-time system health monitoring' },
  performance: { title: 'Security Performance', subtitle: 'Monitor, optimize, and boost your system performance' },
  shieldsecurity: { title: 'Shield Firewall Security', subtitle: 'Protect your device, privacy, data, and family.' },
  'shield-device': { title: 'Device Security', subtitle: platformText('Protect your Windows device from security threats.') },
  'shield-privacy': { title: 'Privacy Protection', subtitle: 'Manage privacy and online protection.' },
  'shield-data': { title: 'Data Protection', subtitle: 'Protect applications and sensitive data.' },
  'shield-family': { title: 'Family Protection', subtitle: 'Manage family and child safety controls.' },
};

export function PlaceholderPage({ id }: { id: string }) {
  const header = placeholderHeaders[id] ?? placeholderHeaders.dashboard;
  return (
    <div class={`page ${id}-page`}>
      <PageHeader title={header.title} subtitle={header.subtitle} />
    </div>
  );
}
