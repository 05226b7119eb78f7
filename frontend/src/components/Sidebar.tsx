import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ChevronDown, CircleHelp } from 'lucide-preact';
import { AFTER_SHIELD, DASHBOARD, SHIELD_CHILDREN, SHIELD_PARENT, shieldGroupOpen, type NavItem } from './navigation';
import { BrandLogo } from './BrandLogo';
import { HelpModal } from './HelpModal';
import { useAppStatus } from '../status/AppStatusProvider';
import { APP_NAME, APP_TAGLINE, APP_VERSION } from '../config';

function NavButton({ item, active, onClick, child = false, hidden = false }: { item: NavItem; active: boolean; onClick: () => void; child?: boolean; hidden?: boolean }) {
  const { Icon } = item;
  return (
    <button type="button" class={`nav-item${child ? ' nav-child' : ''}${active ? ' active' : ''}`} data-page={item.id} onClick={onClick} tabIndex={hidden ? -1 : undefined}>
      <Icon size={20} class="nav-icon" />
      <span class="nav-label">{item.label}</span>
    </button>
  );
}

export function Sidebar({ currentPage, setCurrentPage }: { currentPage: string; setCurrentPage: (id: string) => void }) {
  const { protection } = useAppStatus();
  const [manualOpen, setManualOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const childrenRef = useRef<HTMLDivElement>(null);
  const [childrenHeight, setChildrenHeight] = useState(0);

  const open = shieldGroupOpen(manualOpen, currentPage);
  const childActive = SHIELD_CHILDREN.some((c) => c.id === currentPage);
  const parentActive = currentPage === SHIELD_PARENT.id || childActive;

  // Measured again when the window changes size: a short window closes up the entries.
  useLayoutEffect(() => {
    const measure = () => {
      if (childrenRef.current) setChildrenHeight(childrenRef.current.scrollHeight);
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);

  const ParentIcon = SHIELD_PARENT.Icon;
  return (
    <aside class="sidebar">
      <div class="sidebar-header">
        <BrandLogo size="md" decorative />
        <div class="sidebar-brand">
          <h1>{APP_NAME}</h1>
          <p>{APP_TAGLINE}</p>
        </div>
      </div>

      <nav class="sidebar-nav">
        <NavButton item={DASHBOARD} active={currentPage === DASHBOARD.id} onClick={() => setCurrentPage(DASHBOARD.id)} />

        <div class={`nav-group${open ? ' open' : ''}`}>
          <div class={`nav-item nav-parent${parentActive ? ' active' : ''}`}>
            <button type="button" class="nav-parent-link" data-page={SHIELD_PARENT.id} onClick={() => setCurrentPage(SHIELD_PARENT.id)}>
              <ParentIcon size={20} class="nav-icon" />
              <span class="nav-label">{SHIELD_PARENT.label}</span>
              <span
                class={`nav-status-dot tone-${protection.shield.tone}`}
                title={protection.shield.statusLabel}
                aria-label={protection.shield.statusLabel}
              />
            </button>
            <button
              type="button"
              class={`nav-chevron${open ? ' open' : ''}`}
              aria-label={open ? 'Collapse Shield Firewall Security' : 'Expand Shield Firewall Security'}
              aria-expanded={open}
              onClick={() => setManualOpen(!open)}
            >
              <ChevronDown size={16} />
            </button>
          </div>
          <div
            class="nav-children"
            ref={childrenRef}
            style={{ height: open ? `${childrenHeight || childrenRef.current?.scrollHeight || 0}px` : '0px' }}
            aria-hidden={!open}
          >
            {SHIELD_CHILDREN.map((item) => (
              <NavButton key={item.id} item={item} child hidden={!open} active={currentPage === item.id} onClick={() => setCurrentPage(item.id)} />
            ))}
          </div>
        </div>

        {AFTER_SHIELD.map((item) => (
          <NavButton key={item.id} item={item} active={currentPage === item.id} onClick={() => setCurrentPage(item.id)} />
        ))}
      </nav>

      <div class="sidebar-footer">
        <button type="button" class="help-button" onClick={() => setHelpOpen(true)}>
          <CircleHelp size={18} /> Help &amp; About
        </button>
        <div class="version-info">
          <span class="version-label">Version</span>
          <span class="version-number">{APP_VERSION}</span>
        </div>
      </div>

      {helpOpen && <HelpModal onClose={() => setHelpOpen(false)} />}
    </aside>
  );
}
