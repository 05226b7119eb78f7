import { BrandLogo } from './BrandLogo';
import type { Tone } from '../security/securityState';

const RING_RADIUS = 46;
const CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

/** Visible length of the progress ring for a progress in percent (clamped to 0..100). */
export function progressLength(progress: number): number {
  const p = Number.isFinite(progress) ? Math.min(100, Math.max(0, progress)) : 0;
  return (CIRCUMFERENCE * p) / 100;
}

export function ShieldVisual({
  size = 'lg',
  tone = 'neutral',
  state = 'idle',
  progress = 0,
}: {
  size?: 'lg' | 'md' | 'sm';
  tone?: Tone;
  state?: 'idle' | 'scanning' | string;
  progress?: number;
}) {
  const scanning = state === 'scanning';
  const visible = progressLength(progress);
  return (
    <div class={`shield-visual shield-visual-${size} tone-${tone} state-${state}`} aria-hidden="true">
      <div class="shield-visual-glow" />
      <div class="shield-visual-ring shield-visual-ring-outer" />
      <div class="shield-visual-ring shield-visual-ring-inner" />
      {scanning && (
        <>
          <div class="shield-visual-sweep" />
          <svg class="shield-visual-progress" viewBox="0 0 100 100">
            <circle class="shield-visual-progress-track" cx="50" cy="50" r={RING_RADIUS} />
            <circle
              class={`shield-visual-progress-bar${visible > 0 ? '' : ' empty'}`}
              cx="50"
              cy="50"
              r={RING_RADIUS}
              transform="rotate(-90 50 50)"
              stroke-dasharray={`${visible} ${CIRCUMFERENCE}`}
            />
          </svg>
        </>
      )}
      <div class="shield-visual-core">
        <BrandLogo size={size === 'lg' ? 'lg' : 'sm'} decorative />
      </div>
    </div>
  );
}
