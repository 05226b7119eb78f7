// The settings record the root holds for every page, and the rules for loading and saving it.
export interface AppSettings {
  dryRun: boolean;
  browserCleaning: boolean;
  testMode: boolean;
  safeMode: boolean;
  customFolders: string[];
  [extra: string]: unknown;
}

export const defaultSettings: AppSettings = {
  dryRun: false,
  browserCleaning: true,
  testMode: false,
  safeMode: true,
  customFolders: [],
};

export type SaveSettings = (changes: Partial<AppSettings>) => Promise<void>;

/** Keys of a loaded record win; keys it lacks keep their current values; extra keys are kept. */
export function mergeSettings(base: AppSettings, loaded: unknown): AppSettings {
  if (loaded === null || typeof loaded !== 'object' || Array.isArray(loaded)) return base;
  return { ...base, ...(loaded as Partial<AppSettings>) };
}

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/**
 * Builds `saveSettings`: merges the changes over the settings as they stand when the call
 * starts, sends the whole record and adopts it only once the command resolved (null counts as
 * success). A rejection reaches the caller and leaves the settings as they were.
 */
export function createSaveSettings(
  current: () => AppSettings,
  adopt: (next: AppSettings) => void,
  invoke: Invoke,
): SaveSettings {
  return async (changes) => {
    const merged: AppSettings = { ...current(), ...changes };
    await invoke('set_settings', { settings: merged });
    adopt(merged);
  };
}

/** Loads the settings once at start; a rejection keeps the defaults and warns. */
export async function loadSettings(invoke: Invoke, log: Pick<Console, 'warn'> = console): Promise<AppSettings> {
  try {
    const result = await invoke('get_settings', {});
    return mergeSettings(defaultSettings, result);
  } catch (error) {
    log.warn('Failed to load settings:', error);
    return defaultSettings;
  }
}
