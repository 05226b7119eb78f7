import { useEffect, useState } from 'preact/hooks';
import { Monitor, Moon, RotateCcw, Save, Sun, Zap } from 'lucide-preact';
import { PageHeader } from '../components/PageHeader';
import { Toggle } from '../components/Toggle';
import { toast } from '../components/toast';
import { useTheme } from '../theme/ThemeProvider';
import type { AppSettings, SaveSettings } from '../lib/settings';

const THEMES = [
  { value: 'light', label: 'Light', Icon: Sun },
  { value: 'dark', label: 'Dark', Icon: Moon },
  { value: 'auto', label: 'Auto', Icon: Monitor },
] as const;

// Values "Reset to Defaults" sends; the theme and the test mode are not reset.
export const resetSettings: Partial<AppSettings> = { browserCleaning: true, customFolders: [] };

export function SettingsPage({ settings, saveSettings }: { settings: AppSettings; saveSettings: SaveSettings }) {
  const { theme, changeTheme } = useTheme();
  const [browserCleaning, setBrowserCleaning] = useState(settings.browserCleaning);
  const [resetting, setResetting] = useState(false);

  useEffect(() => {
    setBrowserCleaning(settings.browserCleaning);
  }, [settings.browserCleaning]);

  const onToggle = async (next: boolean) => {
    setBrowserCleaning(next);
    try {
      await saveSettings({ browserCleaning: next });
    } catch (error) {
      console.error('Failed to save setting:', error);
      setBrowserCleaning(settings.browserCleaning);
      toast.error('Failed to save settings');
    }
  };

  const onSave = async () => {
    try {
      await saveSettings({ browserCleaning });
      toast.success('Settings saved successfully!');
    } catch (error) {
      console.error('save error', error);
      toast.error('Failed to save settings');
    }
  };

  const onReset = async () => {
    setResetting(true);
    setBrowserCleaning(true);
    try {
      await saveSettings(resetSettings);
      toast.success('Settings reset to defaults');
    } catch (error) {
      console.error('reset error', error);
      setBrowserCleaning(settings.browserCleaning);
      toast.error('Failed to reset settings');
    } finally {
      setResetting(false);
    }
  };

  return (
    <div class="page settings-page">
      <PageHeader title="Settings" subtitle="Configure Brisvane preferences" />

      <section class="card settings-card">
        <h2 class="card-title">
          <Sun size={20} /> Appearance
        </h2>
        <div class="setting-item">
          <div class="setting-info">
            <h3>Theme</h3>
            <p>Choose your preferred color scheme</p>
          </div>
          <div class="theme-buttons">
            {THEMES.map(({ value, label, Icon }) => (
              <button
                key={value}
                type="button"
                class={`theme-button${theme === value ? ' active' : ''}`}
                onClick={() => changeTheme(value)}
              >
                <Icon size={16} /> {label}
              </button>
            ))}
          </div>
        </div>
      </section>

      <section class="card settings-card">
        <h2 class="card-title">
          <Zap size={20} /> Feature Settings
        </h2>
        <div class="setting-item">
          <div class="setting-info">
            <h3>Browser Cleaning</h3>
            <p>Enable cleaning of browser cache and temporary files</p>
          </div>
          <Toggle checked={browserCleaning} onChange={onToggle} label="Browser Cleaning" />
        </div>
      </section>

      <section class="card settings-actions">
        <button type="button" class="btn btn-primary" onClick={onSave}>
          <Save size={18} /> Save Settings
        </button>
        <button type="button" class={`btn btn-secondary${resetting ? ' resetting' : ''}`} onClick={onReset} disabled={resetting}>
          <RotateCcw size={18} class="reset-icon" /> Reset to Defaults
        </button>
      </section>
    </div>
  );
}
