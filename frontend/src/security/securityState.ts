// Shield switches kept in local storage, the table of sections and features, and the
// protection view derived from the switches. The view follows the switches: a switched-off
// feature is never reported as protected.
import type { KeyValueStorage } from '../lib/storage';
import { platformText } from '../lib/platformWording';

export type Tone = 'red' | 'yellow' | 'green' | 'neutral';
export type SecurityState = Record<string, unknown>;

export const SECURITY_STORAGE_KEY = 'tavrinholm-security-state';

export const defaultSecurityState = Object.freeze({
  DeviceProtectionEnabled: true,
  RealTimeProtectionEnabled: true,
  WebProtectionEnabled: true,
  PrivacyScannerEnabled: true,
  SocialNetworkingProtectionEnabled: true,
  WebPrivacyProtectionEnabled: true,
  TrackingProtectionEnabled: true,
  AIAppProtectionEnabled: true,
  DataProtectionEnabled: true,
  ApplicationProtectionEnabled: true,
  SensitiveDataProtectionEnabled: true,
  ChildProtectionEnabled: false,
  ContentControlsEnabled: false,
  TimeControlsEnabled: false,
  FamilyActivityProtectionEnabled: false,
});

export interface FeatureDef {
  key: string;
  title: string;
  toggle?: false;
}

export interface SectionDef {
  id: string;
  page: string;
  title: string;
  description: string;
  core: boolean;
  features: FeatureDef[];
}

export const securitySections: readonly SectionDef[] = [
  {
    id: 'device',
    page: 'shield-device',
    title: 'Device',
    description: platformText('Protect your Windows device from security threats.'),
    core: true,
    features: [
      { key: 'DeviceProtectionEnabled', title: 'Device Protection' },
      { key: 'RealTimeProtectionEnabled', title: 'Real-Time Protection' },
      { key: 'WebProtectionEnabled', title: 'Web Protection' },
      { key: 'SecurityScan', title: 'Security Scan', toggle: false },
    ],
  },
  {
    id: 'privacy',
    page: 'shield-privacy',
    title: 'Privacy',
    description: 'Protect your privacy and online activity.',
    core: true,
    features: [
      { key: 'PrivacyScannerEnabled', title: 'Privacy Scanner' },
      { key: 'SocialNetworkingProtectionEnabled', title: 'Social Networking Protection' },
      { key: 'WebPrivacyProtectionEnabled', title: 'Web Privacy Protection' },
      { key: 'TrackingProtectionEnabled', title: 'Tracking Protection' },
    ],
  },
  {
    id: 'data',
    page: 'shield-data',
    title: 'Data',
    description: 'Protect applications and sensitive data.',
    core: true,
    features: [
      { key: 'AIAppProtectionEnabled', title: 'AI App Protection' },
      { key: 'DataProtectionEnabled', title: 'Data Protection' },
      { key: 'ApplicationProtectionEnabled', title: 'Application Protection' },
      { key: 'SensitiveDataProtectionEnabled', title: 'Sensitive Data Protection' },
    ],
  },
  {
    id: 'family',
    page: 'shield-family',
    title: 'Family',
    description: 'Manage family and child safety controls.',
    core: false,
    features: [
      { key: 'ChildProtectionEnabled', title: 'Child Protection' },
      { key: 'ContentControlsEnabled', title: 'Web & Content Controls' },
      { key: 'TimeControlsEnabled', title: 'Time Controls' },
      { key: 'FamilyActivityProtectionEnabled', title: 'Family Activity Protection' },
    ],
  },
];

export interface FeatureView {
  key: string;
  title: string;
  canToggle: boolean;
  enabled: boolean;
  tone: Tone;
  statusLabel: string;
}

export interface SectionView extends Omit<SectionDef, 'features'> {
  features: FeatureView[];
  tone: Tone;
  statusLabel: string;
}

export interface ProtectionView {
  features: Record<string, FeatureView>;
  sections: SectionView[];
  shield: { tone: Tone; statusLabel: string };
}

interface Summary {
  tone: Tone;
  statusLabel: string;
}

/** All switchable features on: protected; some off: partial; every one off: `offLabel`. */
function summarize(features: FeatureView[], offLabel: string): Summary {
  const switchable = features.filter((f) => f.canToggle);
  const on = switchable.filter((f) => f.enabled).length;
  if (on === switchable.length) return { tone: 'green', statusLabel: 'Protected' };
  if (on === 0) return { tone: 'red', statusLabel: offLabel };
  return { tone: 'yellow', statusLabel: 'Partially protected' };
}

export function computeProtection(state: SecurityState): ProtectionView {
  const features: Record<string, FeatureView> = {};
  const sections = securitySections.map((section): SectionView => {
    const views = section.features.map((def): FeatureView => {
      const canToggle = def.toggle !== false;
      const enabled = canToggle ? Boolean(state[def.key]) : true;
      const view: FeatureView = {
        key: def.key,
        title: def.title,
        canToggle,
        enabled,
        tone: enabled ? 'green' : 'red',
        statusLabel: enabled ? 'Protected' : 'Off',
      };
      features[def.key] = view;
      return view;
    });
    return { ...section, features: views, ...summarize(views, 'Off') };
  });
  const core = sections.filter((s) => s.core).flatMap((s) => s.features);
  return { features, sections, shield: summarize(core, 'Not protected') };
}

type Log = Pick<Console, 'warn'>;

export interface SecurityStateStore {
  load(): SecurityState;
  persist(): void;
  getSnapshot(): SecurityState;
  setFeature(key: string, value: unknown): void;
  subscribe(listener: () => void): () => void;
  emit(): void;
}

export function createSecurityStateStore(storage: KeyValueStorage | null, log: Log = console): SecurityStateStore {
  let state: SecurityState;
  let snapshot: SecurityState | null = null;
  const listeners = new Set<() => void>();

  const store: SecurityStateStore = {
    load() {
      const loaded: SecurityState = { ...defaultSecurityState };
      try {
        if (!storage) throw new Error('local storage unavailable');
        const text = storage.getItem(SECURITY_STORAGE_KEY);
        if (text !== null) {
          const parsed: unknown = JSON.parse(text);
          if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
            Object.assign(loaded, parsed);
          }
        }
        return loaded;
      } catch (error) {
        log.warn('Failed to load security state:', error);
        return { ...defaultSecurityState };
      }
    },
    persist() {
      try {
        if (!storage) throw new Error('local storage unavailable');
        storage.setItem(SECURITY_STORAGE_KEY, JSON.stringify(state));
      } catch (error) {
        log.warn('Failed to save security state:', error);
      }
    },
    getSnapshot() {
      if (!snapshot) snapshot = { ...state };
      return snapshot;
    },
    setFeature(key, value) {
      if (!Object.prototype.hasOwnProperty.call(defaultSecurityState, key)) return;
      state = { ...state, [key]: Boolean(value) };
      snapshot = null;
      store.persist();
      store.emit();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    emit() {
      for (const listener of [...listeners]) listener();
    },
  };
  state = store.load();
  return store;
}
