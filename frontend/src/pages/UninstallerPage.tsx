import { Search } from 'lucide-preact';
import { PageHeader } from '../components/PageHeader';
import { toast } from '../components/toast';
import '../styles/monitor.css';

export function UninstallerPage() {
  return (
    <div class="page uninstaller-page">
      <PageHeader title="Program Uninstaller" subtitle="Manage and remove installed applications" />
      <section class="card uninstaller-card">
        <button type="button" class="btn btn-primary monitor-btn" onClick={() => toast.error('App uninstaller coming in a future update')}>
          <Search size={18} /> List Installed Programs
        </button>
        <div class="warning-banner">
          ⚠️ Warning: Uninstalling programs is permanent. Make sure you want to remove the selected application.
        </div>
      </section>
      <div class="empty-state">
        <div class="empty-icon">📦</div>
        <p>Click "List Installed Programs" to see applications</p>
        <p class="empty-note">Note: This may take a minute to load</p>
      </div>
    </div>
  );
}
