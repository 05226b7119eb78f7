// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { clearHost, makeHost } from '../testing/pageHost';
import { SettingsPage } from './SettingsPage';
import { ThemeProvider } from '../theme/ThemeProvider';
import { toast } from '../components/toast';
import { defaultSettings, type AppSettings, type SaveSettings } from '../lib/settings';

let host: HTMLElement;

beforeEach(() => {
  host = makeHost();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => clearHost(host));

function mount(settings: AppSettings, saveSettings: SaveSettings) {
  act(() => {
    render(
      <ThemeProvider>
        <SettingsPage settings={settings} saveSettings={saveSettings} />
      </ThemeProvider>,
      host,
    );
  });
  return {
    toggle: () => host.querySelector<HTMLInputElement>('input[aria-label="Browser Cleaning"]')!,
    button: (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!,
  };
}

const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

describe('SettingsPage', () => {
  it('turns the switch back and shows one error toast when saving the flip fails', async () => {
    const error = vi.spyOn(toast, 'error');
    const success = vi.spyOn(toast, 'success');
    const save = vi.fn<SaveSettings>(() => Promise.reject('read-only'));
    const page = mount(defaultSettings, save);

    page.toggle().click();
    expect(page.toggle().checked).toBe(false);
    await settle();

    expect(save).toHaveBeenCalledWith({ browserCleaning: false });
    expect(page.toggle().checked).toBe(true);
    expect(error.mock.calls).toEqual([['Failed to save settings']]);
    expect(success).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('Failed to save setting:', 'read-only');
  });

  it('keeps the chosen value after a failed "Save Settings"', async () => {
    const error = vi.spyOn(toast, 'error');
    const save = vi.fn<SaveSettings>().mockResolvedValueOnce(undefined).mockRejectedValueOnce('nope');
    const page = mount(defaultSettings, save);

    page.toggle().click();
    await settle();
    page.button('Save Settings').click();
    await settle();

    expect(save).toHaveBeenLastCalledWith({ browserCleaning: false });
    expect(page.toggle().checked).toBe(false);
    expect(error.mock.calls).toEqual([['Failed to save settings']]);
  });

  it('resets browser cleaning and the folders, with the button disabled while it runs', async () => {
    const success = vi.spyOn(toast, 'success');
    let release!: () => void;
    const save = vi.fn<SaveSettings>(() => new Promise<void>((r) => (release = r)));
    const page = mount({ ...defaultSettings, browserCleaning: false, customFolders: ['/a', '/b'] }, save);

    act(() => page.button('Reset to Defaults').click());
    expect(page.button('Reset to Defaults').disabled).toBe(true);
    expect(page.toggle().checked).toBe(true);
    expect(save).toHaveBeenCalledWith({ browserCleaning: true, customFolders: [] });

    release();
    await settle();
    expect(page.button('Reset to Defaults').disabled).toBe(false);
    expect(success.mock.calls).toEqual([['Settings reset to defaults']]);
  });

  it('returns the switch to the saved value when the reset fails', async () => {
    const error = vi.spyOn(toast, 'error');
    const page = mount({ ...defaultSettings, browserCleaning: false }, () => Promise.reject('x'));

    act(() => page.button('Reset to Defaults').click());
    await settle();
    expect(page.toggle().checked).toBe(false);
    expect(error.mock.calls).toEqual([['Failed to reset settings']]);
    expect(page.button('Reset to Defaults').disabled).toBe(false);
  });
});
