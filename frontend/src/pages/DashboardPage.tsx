// The start page: the health overview of a completed scan, else the live monitor widget and
// the scan panel. The scan itself lives in AppStatusProvider and survives page changes.
import { PageHeader } from '../components/PageHeader';
import { useAppStatus } from '../status/AppStatusProvider';
import { HealthOverview } from './HealthOverview';
import { ScanHero } from './ScanHero';
import { SystemMonitor } from './SystemMonitor';
import '../styles/dashboard.css';

export function DashboardPage() {
  const { scan, health } = useAppStatus();
  if (scan.status === 'completed' && health) {
    return (
      <div class="page dashboard-page">
        <HealthOverview />
      </div>
    );
  }
  return (
    <div class="page dashboard-page">
      <SystemMonitor />
      <PageHeader title="Dashboard" subtitle="System health overview and quick actions" />
      <ScanHero />
    </div>
  );
}
