import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ThemeProvider } from './theme/ThemeProvider';
import { SecurityProvider } from './security/SecurityProvider';
import { AppStatusProvider } from './status/AppStatusProvider';
import { Sidebar } from './components/Sidebar';
import { ToastHost } from './components/toast';
import { PageTransition } from './components/PageTransition';
import { invokeCommand } from './lib/invokeCommand';
import { createSaveSettings, defaultSettings, loadSettings, type AppSettings, type SaveSettings } from './lib/settings';
import { SettingsPage } from './pages/SettingsPage';
import { ActivityLogPage } from './pages/ActivityLogPage';
import { HealthCheckPage } from './pages/HealthCheckPage';
import { PerformancePage } from './pages/PerformancePage';
import { UninstallerPage } from './pages/UninstallerPage';
import { CleanerPage } from './pages/CleanerPage';
import { BrowserPage } from './pages/BrowserPage';
import { DuplicatesPage } from './pages/DuplicatesPage';
import { DiskAnalyzerPage } from './pages/DiskAnalyzerPage';
import { DataProtectionPage, DeviceSecurityPage, FamilyProtectionPage, PrivacyProtectionPage, ShieldSecurityPage } from './pages/ShieldPages';
import { DashboardPage } from './pages/DashboardPage';

export interface PageProps {
  settings: AppSettings;
  saveSettings: SaveSettings;
  onNavigate: (id: string) => void;
}

// The page switch: one line per page id; any other id shows the dashboard.
// Shared pieces for pages: components/ (PageHeader, toast, StatusBadge, ShieldVisual,
// CircularGauge, BrandLogo, Toggle, ModalDialog), lib/invokeCommand.ts, lib/settings.ts (AppSettings,
// SaveSettings), logic/ (the command records and rules that pages, components and the status share),
// status/AppStatusProvider.tsx (useAppStatus), security/SecurityProvider.tsx (useSecurity),
// theme/ThemeProvider.tsx (useTheme); styles in styles/. Imports run downwards only: nothing below
// pages/ imports from it.
function renderPage(id: string, p: PageProps) {
  switch (id) {
    case 'cleaner': return <CleanerPage />;
    case 'browser': return <BrowserPage settings={p.settings} />;
    case 'duplicates': return <DuplicatesPage settings={p.settings} saveSettings={p.saveSettings} />;
    case 'diskanalyzer': return <DiskAnalyzerPage settings={p.settings} saveSettings={p.saveSettings} />;
    case 'uninstaller': return <UninstallerPage />;
    case 'healthcheck': return <HealthCheckPage />;
    case 'performance': return <PerformancePage />;
    case 'settings': return <SettingsPage settings={p.settings} saveSettings={p.saveSettings} />;
    case 'logs': return <ActivityLogPage />;
    case 'shieldsecurity': return <ShieldSecurityPage onNavigate={p.onNavigate} />;
    case 'shield-device': return <DeviceSecurityPage />;
    case 'shield-privacy': return <PrivacyProtectionPage />;
    case 'shield-data': return <DataProtectionPage />;
    case 'shield-family': return <FamilyProtectionPage />;
    default: return <DashboardPage />;
  }
}

// `settingsLoad`: the start-up's get_settings, issued before the first render (main.tsx) so the
// command module loads while the page renders; without it the shell asks once it is mounted.
function AppShell({ settingsLoad }: { settingsLoad?: Promise<AppSettings> }) {
  const [currentPage, setCurrentPage] = useState('dashboard');
  const [settings, setSettings] = useState<AppSettings>(defaultSettings);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  useEffect(() => {
    let alive = true;
    void (settingsLoad ?? loadSettings(invokeCommand)).then((loaded) => {
      if (alive) setSettings(loaded);
    });
    return () => {
      alive = false;
    };
  }, []);

  const saveSettings = useMemo(
    () =>
      createSaveSettings(
        () => settingsRef.current,
        (next) => {
          settingsRef.current = next;
          setSettings(next);
        },
        invokeCommand,
      ),
    [],
  );
  const onNavigate = useCallback((id: string) => setCurrentPage(id), []);
  const props: PageProps = { settings, saveSettings, onNavigate };

  return (
    <div class="app theme-transition">
      <ToastHost />
      <Sidebar currentPage={currentPage} setCurrentPage={setCurrentPage} />
      <main class="main-content">
        <PageTransition pageKey={currentPage} render={(id) => renderPage(id, props)} />
      </main>
    </div>
  );
}

export function App({ settingsLoad }: { settingsLoad?: Promise<AppSettings> } = {}) {
  return (
    <ThemeProvider>
      <SecurityProvider>
        <AppStatusProvider>
          <AppShell settingsLoad={settingsLoad} />
        </AppStatusProvider>
      </SecurityProvider>
    </ThemeProvider>
  );
}
