// The live network panel at the foot of the shield overview: the connection on the left, the
// activity with its rates, latency and graph on the right, fed by the app-wide sampler.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { Activity, ArrowDown, ArrowUp, Network, Wifi, WifiOff } from 'lucide-preact';
import { HISTORY_LENGTH, networkSampler, type NetworkSampler, type NetworkState, type RatePoint } from '../lib/networkSampler';
import { buildRatePolylines, formatRate, latencyText, linkSpeedText, rateText } from '../logic/networkLogic';

const DOWNLOAD_COLOUR = '#ff3b3b';
const UPLOAD_COLOUR = '#2196f3';

function InfoRow({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="np-row">
      <span class="np-row-label">{label}</span>
      <span class="np-row-value">{children}</span>
    </div>
  );
}

export function NetworkConnectionCard({ state }: { state: NetworkState }) {
  if (!state.isConnected) {
    return (
      <div class="np-card np-connection np-connection-disconnected">
        <div class="np-connection-head">
          <div class="np-icon-tile grey">
            <WifiOff size={22} />
          </div>
          <div>
            <h3 class="np-connection-title">No Internet Connection</h3>
            <div class="np-status red">
              <span class="np-status-dot" /> Disconnected
            </div>
          </div>
        </div>
        <div class="np-divider" />
        <p class="np-hint">Network monitoring is paused. Connect to Wi-Fi or Ethernet to resume live activity.</p>
      </div>
    );
  }
  const kind = state.isWifi ? 'Wi-Fi' : 'Ethernet';
  const signal = state.signalStrength;
  return (
    <div class="np-card np-connection">
      <div class="np-connection-head">
        <div class={`np-icon-tile ${state.isWifi ? 'blue' : 'green'}`}>{state.isWifi ? <Wifi size={22} /> : <Network size={22} />}</div>
        <div>
          <h3 class="np-connection-title">{kind}</h3>
          <div class="np-status green">
            <span class="np-status-dot" /> Connected
          </div>
        </div>
      </div>
      <div class="np-divider" />
      <div class="np-rows">
        <InfoRow label="Connection Type">{kind}</InfoRow>
        {state.isWifi ? (
          <>
            <InfoRow label="Network Name">{state.networkName || 'Unavailable'}</InfoRow>
            <InfoRow label="Signal Strength">
              <span class="np-signal">
                <span class="np-signal-bar">
                  <span class="np-signal-fill" style={{ width: `${signal ?? 0}%` }} />
                </span>
                {signal === null ? '—' : `${signal}%`}
              </span>
            </InfoRow>
          </>
        ) : (
          <>
            <InfoRow label="Network">{state.networkName || 'Ethernet'}</InfoRow>
            <InfoRow label="Link Status">Connected</InfoRow>
          </>
        )}
        <InfoRow label="IP Address">{state.ipAddress || '—'}</InfoRow>
        <InfoRow label="Link Speed">{linkSpeedText(state.linkSpeedMbps)}</InfoRow>
      </div>
    </div>
  );
}

function NetworkStatBlock({ icon, colour, label, value }: { icon: ComponentChildren; colour: string; label: string; value: string }) {
  return (
    <div class="np-stat">
      <span class="np-stat-icon" style={{ color: colour }}>
        {icon}
      </span>
      <span class="np-stat-label">{label}</span>
      <span class="np-stat-value">{value}</span>
    </div>
  );
}

export function NetworkActivityGraph({ history, isConnected }: { history: RatePoint[]; isConnected: boolean }) {
  const lines = useMemo(() => buildRatePolylines(history), [history]);
  if (!isConnected || history.length === 0) {
    return (
      <div class="np-graph np-graph-empty">
        <Activity size={28} />
        <span>No network activity</span>
      </div>
    );
  }
  return (
    <div class="np-graph">
      <svg
        viewBox="0 0 100 100"
        preserveAspectRatio="none"
        role="img"
        aria-label={`Live network activity. Peak ${formatRate(lines.max)} Mbps.`}
      >
        {[25, 50, 75].map((y) => (
          <line key={y} class="np-grid" x1="0" x2="100" y1={y} y2={y} vector-effect="non-scaling-stroke" />
        ))}
        <line class="np-grid np-grid-base" x1="0" x2="100" y1="99.5" y2="99.5" vector-effect="non-scaling-stroke" />
        {history.length > 1 && <polygon points={`${lines.download} 100,100 0,100`} fill={DOWNLOAD_COLOUR} fill-opacity="0.08" />}
        <polyline
          class="np-line-download"
          points={lines.download}
          fill="none"
          stroke={DOWNLOAD_COLOUR}
          stroke-width="2"
          stroke-linecap="round"
          stroke-linejoin="round"
          vector-effect="non-scaling-stroke"
        />
        <polyline
          class="np-line-upload"
          points={lines.upload}
          fill="none"
          stroke={UPLOAD_COLOUR}
          stroke-width="2"
          stroke-dasharray="3 2"
          vector-effect="non-scaling-stroke"
        />
      </svg>
      <div class="np-graph-scale">
        <span class="np-graph-max">{formatRate(lines.max)}</span>
        <span class="np-graph-unit">Mbps</span>
      </div>
    </div>
  );
}

export function NetworkActivityCard({ state }: { state: NetworkState }) {
  const down = rateText(state.isConnected, state.downloadRate);
  const up = rateText(state.isConnected, state.uploadRate);
  return (
    <div class="np-card np-activity">
      <h3 class="np-card-title">Network Activity</h3>
      <div class="np-stats">
        <NetworkStatBlock icon={<ArrowDown size={18} />} colour={DOWNLOAD_COLOUR} label="Download" value={down} />
        <NetworkStatBlock icon={<ArrowUp size={18} />} colour={UPLOAD_COLOUR} label="Upload" value={up} />
        <NetworkStatBlock icon={<Activity size={18} />} colour="#666" label="Latency" value={latencyText(state.isConnected, state.latency)} />
      </div>
      <div class="np-legend">
        <span class="np-legend-item">
          <span class="np-legend-dot" style={{ background: DOWNLOAD_COLOUR }} /> Download <strong>{formatRate(state.downloadRate)} Mbps</strong>
        </span>
        <span class="np-legend-item">
          <span class="np-legend-dot" style={{ background: UPLOAD_COLOUR }} /> Upload <strong>{formatRate(state.uploadRate)} Mbps</strong>
        </span>
      </div>
      <NetworkActivityGraph history={state.history} isConnected={state.isConnected} />
      <p class="np-footnote">{state.isConnected ? `Live • ${HISTORY_LENGTH}s rolling window` : 'No network activity'}</p>
    </div>
  );
}

export function NetworkPerformance({ sampler = networkSampler }: { sampler?: NetworkSampler }) {
  const [state, setState] = useState(() => sampler.getSnapshot());
  useEffect(() => {
    void sampler.start();
    const unsubscribe = sampler.subscribe(setState);
    return () => {
      unsubscribe();
      sampler.stop();
    };
  }, [sampler]);
  return (
    <section class="network-performance">
      <div class="np-header">
        <div>
          <h2 class="np-title">Network Performance</h2>
          <p class="np-subtitle">Monitor your connection and network activity</p>
        </div>
        <div class="np-live">
          <span class={`np-live-dot${state.isConnected ? ' on' : ''}`} />
          {state.isConnected ? 'Live' : 'Disconnected'}
        </div>
      </div>
      <div class="np-grid">
        <NetworkConnectionCard state={state} />
        <NetworkActivityCard state={state} />
      </div>
    </section>
  );
}
