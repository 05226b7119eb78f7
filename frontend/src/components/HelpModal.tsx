import { useState } from 'preact/hooks';
import { ArrowLeft, BookOpen, CircleHelp, MessageCircle, Shield, X } from 'lucide-preact';
import { BrandLogo } from './BrandLogo';
import { APP_VERSION, SUPPORT_EMAIL } from '../config';
import { platformText } from '../lib/platformWording';
import { ModalDialog } from './ModalDialog';

type View = 'main' | 'docs' | 'support';

const FEATURES = [
  ['🗑️', 'System Cleaner'],
  ['📁', 'Duplicates'],
  ['🌐', 'Browser'],
  ['📦', 'Uninstaller'],
  ['⚡', 'Startup'],
  ['🏥', 'Health'],
];

const DOCS = [
  ['📖', 'Quick Start Guide', 'Get started in 5 minutes'],
  ['🛡️', 'Safety Protocols', 'How we keep your data safe'],
  ['⚙️', 'Feature Overview', 'Complete feature documentation'],
  ['🏥', 'Health Dashboard', 'Understanding system metrics'],
  ['🚀', 'Production Guide', 'Deploy and use in production'],
];

const SUPPORT = [
  ['💬', 'Community Forum', 'Ask questions and get answers from the community'],
  ['📧', 'Email Support', SUPPORT_EMAIL],
  ['🐛', 'Report a Bug', 'Help us improve by reporting issues'],
  ['💡', 'Feature Request', 'Suggest new features and improvements'],
];

function EntryList({ entries }: { entries: string[][] }) {
  return (
    <div class="help-list">
      {entries.map(([emoji, title, line]) => (
        <div key={title} class="help-list-item">
          <span class="help-list-emoji">{emoji}</span>
          <div>
            <h4>{title}</h4>
            <p class={line === SUPPORT_EMAIL ? 'help-email' : undefined}>{line}</p>
          </div>
        </div>
      ))}
    </div>
  );
}

function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" class="help-back" onClick={onClick}>
      <ArrowLeft size={16} /> Back
    </button>
  );
}

export function HelpModal({ onClose }: { onClose: () => void }) {
  const [view, setView] = useState<View>('main');
  return (
    <ModalDialog className="help-modal" label="Help & About" onClose={onClose}>
      <button type="button" class="modal-close" aria-label="Close" onClick={onClose}>
        <X size={20} />
      </button>
      <div class="help-header">
        <BrandLogo size="md" decorative />
        <div>
          <h2>Brisvane Pro</h2>
          <p>Version {APP_VERSION}</p>
        </div>
      </div>

      <div class="help-body">
        {view === 'main' && (
          <>
            <div class="help-section">
              <h3>
                <CircleHelp size={18} /> How It Works
              </h3>
              <p>Brisvane Pro safely scans and removes junk files, and always keeps one copy of each duplicate.</p>
            </div>
            <div class="help-section">
              <h3>
                <Shield size={18} /> Safety First
              </h3>
              <p>Only operates on safe directories. Never touches system files or personal documents.</p>
              <div class="help-badges">
                <span class="help-badge">✅ Whitelist-Only</span>
                <span class="help-badge">✅ Path Validation</span>
                <span class="help-badge">✅ Confirmation</span>
              </div>
            </div>
            <div class="help-section">
              <h3>
                <BookOpen size={18} /> Features
              </h3>
              <div class="help-features">
                {FEATURES.map(([emoji, name]) => (
                  <div key={name} class="help-feature">
                    <span>{emoji}</span> {name}
                  </div>
                ))}
              </div>
            </div>
            <div class="help-actions">
              <button type="button" class="help-action" onClick={() => setView('docs')}>
                <BookOpen size={20} />
                <div>
                  <strong>Documentation</strong>
                  <span>Read the full guide</span>
                </div>
              </button>
              <button type="button" class="help-action" onClick={() => setView('support')}>
                <MessageCircle size={20} />
                <div>
                  <strong>Get Support</strong>
                  <span>Need help? Contact us</span>
                </div>
              </button>
            </div>
          </>
        )}

        {view === 'docs' && (
          <>
            <BackButton onClick={() => setView('main')} />
            <div class="help-section">
              <h3>Documentation</h3>
              <p>Complete guides and documentation for Brisvane Pro.</p>
            </div>
            <EntryList entries={DOCS} />
          </>
        )}

        {view === 'support' && (
          <>
            <BackButton onClick={() => setView('main')} />
            <div class="help-section">
              <h3>Get Support</h3>
              <p>Need help? We're here to assist you.</p>
            </div>
            <EntryList entries={SUPPORT} />
            <div class="help-info">
              <p>
                <strong>Response Time:</strong> Usually within 24 hours
              </p>
              <p>
                <strong>Version:</strong> {APP_VERSION}
              </p>
              <p>
                <strong>Platform:</strong> {platformText('Windows 10/11')}
              </p>
            </div>
          </>
        )}
      </div>
    </ModalDialog>
  );
}
