import { useState } from 'preact/hooks';
import { CheckSquare, ChevronDown, File, Folder, Search, Square, Trash2 } from 'lucide-preact';
import { BusyIcon } from '../components/BusyIcon';
import { PageHeader } from '../components/PageHeader';
import { invokeCommand } from '../lib/invokeCommand';
import { useMounted } from '../lib/useMounted';
import {
  allSelected,
  categoryKeys,
  itemKey,
  selectedRecords,
  toggleCategory,
  toggleKey,
  VISIBLE_ITEMS,
  type CleanResult,
  type ScanSystemResult,
} from '../logic/cleanerLogic';
import { runCleaning, runScan } from './cleanerCalls';
import '../styles/monitor.css';
import '../styles/cleaner.css';

export function CleanerPage() {
  const [isScanning, setIsScanning] = useState(false);
  const [isCleaning, setIsCleaning] = useState(false);
  const [scanResult, setScanResult] = useState<ScanSystemResult | null>(null);
  const [selectedItems, setSelectedItems] = useState<string[]>([]);
  const [expandedCategories, setExpandedCategories] = useState<number[]>([]);
  // Replies that arrive after the page was left still show their toasts, but their data is dropped.
  const mounted = useMounted();

  const scan = async () => {
    if (mounted.current) {
      setIsScanning(true);
      setScanResult(null);
      setSelectedItems([]);
    }
    try {
      await runScan(
        () => invokeCommand<ScanSystemResult>('scan_system'),
        (reply) => {
          if (mounted.current) {
            setScanResult(reply);
            setExpandedCategories(reply.categories.map((_, i) => i));
          }
        },
        'Scan complete!',
      );
    } finally {
      if (mounted.current) setIsScanning(false);
    }
  };

  const clean = async () => {
    if (!scanResult) return;
    setIsCleaning(true);
    try {
      await runCleaning(
        () => invokeCommand<CleanResult>('clean_items', { items: selectedRecords(scanResult, selectedItems) }),
        (reply) => `Cleaned ${reply.cleaned} items, freed ${reply.totalSizeFreedFormatted}`,
        () => void scan(),
      );
    } finally {
      if (mounted.current) setIsCleaning(false);
    }
  };

  const toggleExpanded = (c: number) =>
    setExpandedCategories((open) => (open.includes(c) ? open.filter((x) => x !== c) : [...open, c]));

  const n = selectedItems.length;
  return (
    <div class="page cleaner-page">
      <PageHeader title="System Cleaner" subtitle="Clean temporary files and application cache" />

      <section class="card cleaner-actions">
        <div class="cleaner-buttons">
          <button type="button" class="btn btn-primary cleaner-btn" disabled={isScanning} onClick={() => void scan()}>
            <BusyIcon busy={isScanning} icon={<Search size={18} />} />
            {isScanning ? 'Scanning...' : 'Scan System'}
          </button>
          {scanResult && (
            <button
              type="button"
              class={`btn btn-danger cleaner-btn${n > 0 ? ' pulse' : ''}`}
              disabled={isCleaning || n === 0}
              onClick={() => void clean()}
            >
              <BusyIcon busy={isCleaning} icon={<Trash2 size={18} />} />
              {isCleaning ? 'Cleaning...' : `Clean Selected (${n})`}
            </button>
          )}
        </div>
        <div class="warning-banner">⚠️ Selected files will be permanently deleted. Review your selection before continuing.</div>
      </section>

      {scanResult?.categories.map((category, c) => {
        const keys = categoryKeys(scanResult, c);
        const everything = allSelected(selectedItems, keys);
        const open = expandedCategories.includes(c);
        return (
          <section key={c} class="card category-card" style={{ animationDelay: `${c * 0.1}s` }}>
            <div class="category-header" onClick={() => toggleExpanded(c)}>
              <button
                type="button"
                class="category-toggle"
                aria-expanded={open}
                onClick={(e) => {
                  e.stopPropagation();
                  toggleExpanded(c);
                }}
              >
                <ChevronDown size={20} class={`category-chevron${open ? ' open' : ''}`} />
                <Folder size={20} class="category-folder" />
                <span class="category-info">
                  <span class="category-name">{category.category}</span>
                  <span class="category-count">
                    {category.filesFound} items • {category.totalSize}
                  </span>
                </span>
              </button>
              <button
                type="button"
                class="btn btn-secondary select-all"
                onClick={(e) => {
                  e.stopPropagation();
                  setSelectedItems((selected) => toggleCategory(selected, keys));
                }}
              >
                {everything ? <CheckSquare size={16} /> : <Square size={16} />}
                Select All
              </button>
            </div>
            {open && (
              <div class="category-body">
                {category.items.slice(0, VISIBLE_ITEMS).map((item, i) => {
                  const key = itemKey(c, i);
                  const checked = selectedItems.includes(key);
                  return (
                    <label key={key} class={`item-row${checked ? ' selected' : ''}`} style={{ animationDelay: `${i * 0.05}s` }}>
                      <input
                        type="checkbox"
                        checked={checked}
                        onChange={() => setSelectedItems((selected) => toggleKey(selected, key))}
                      />
                      <File size={16} class="item-icon" />
                      <span class="item-path" title={item.path}>
                        {item.path}
                      </span>
                      <span class="item-size">{item.size}</span>
                    </label>
                  );
                })}
                {category.items.length > VISIBLE_ITEMS && (
                  <div class="more-items">+ {category.items.length - VISIBLE_ITEMS} more items</div>
                )}
              </div>
            )}
          </section>
        );
      })}

      {!scanResult && !isScanning && (
        <div class="empty-state">
          <div class="empty-icon">🔍</div>
          <p>Click "Scan System" to find junk files</p>
        </div>
      )}
    </div>
  );
}
