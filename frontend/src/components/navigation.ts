// The sidebar's items, top to bottom, and the rule for showing the shield group's children.
import {
  Activity,
  Copy,
  Database,
  FileText,
  Globe,
  HardDrive,
  House,
  Lock,
  Monitor,
  Package,
  Settings,
  Shield,
  Trash2,
  TrendingUp,
  Users,
  type LucideIcon,
} from 'lucide-preact';

export interface NavItem {
  id: string;
  label: string;
  Icon: LucideIcon;
}

export const SHIELD_PARENT: NavItem = { id: 'shieldsecurity', label: 'Shield Firewall Security', Icon: Shield };
export const SHIELD_CHILDREN: NavItem[] = [
  { id: 'shield-device', label: 'Device', Icon: Monitor },
  { id: 'shield-privacy', label: 'Privacy', Icon: Lock },
  { id: 'shield-data', label: 'Data', Icon: Database },
  { id: 'shield-family', label: 'Family', Icon: Users },
];
export const AFTER_SHIELD: NavItem[] = [
  { id: 'healthcheck', label: 'Security Health Check', Icon: Activity },
  { id: 'performance', label: 'Security Performance', Icon: TrendingUp },
  { id: 'cleaner', label: 'Cleaner', Icon: Trash2 },
  { id: 'browser', label: 'Browser', Icon: Globe },
  { id: 'duplicates', label: 'Duplicates', Icon: Copy },
  { id: 'diskanalyzer', label: 'Disk Analyzer', Icon: HardDrive },
  { id: 'uninstaller', label: 'Uninstaller', Icon: Package },
  { id: 'settings', label: 'Settings', Icon: Settings },
  { id: 'logs', label: 'Logs', Icon: FileText },
];
export const DASHBOARD: NavItem = { id: 'dashboard', label: 'Dashboard', Icon: House };

/** Whether the shield group's children are shown: opened by hand, or a child page is current. */
export function shieldGroupOpen(manualOpen: boolean, currentPage: string): boolean {
  return manualOpen || SHIELD_CHILDREN.some((c) => c.id === currentPage);
}

/** Every item in sidebar order. */
export const NAV_ITEMS: NavItem[] = [DASHBOARD, SHIELD_PARENT, ...SHIELD_CHILDREN, ...AFTER_SHIELD];
