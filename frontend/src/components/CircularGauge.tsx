/**
 * A value from 0 to 100 drawn as an arc from the top, clockwise, with a text in the middle.
 * Callers choose the arc, trail and text colours and how long the arc takes to move.
 */
export function CircularGauge({
  value,
  text,
  size = 80,
  strokeWidth = 8,
  pathColor = '#ff3b3b',
  trailColor = 'rgba(0, 0, 0, 0.05)',
  textColor = pathColor,
  transitionSeconds = 0.5,
}: {
  value: number;
  text: string;
  size?: number;
  strokeWidth?: number;
  pathColor?: string;
  trailColor?: string;
  textColor?: string;
  transitionSeconds?: number;
}) {
  const radius = 50 - strokeWidth / 2;
  const circumference = 2 * Math.PI * radius;
  const v = Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
  return (
    <svg class="circular-gauge" width={size} height={size} viewBox="0 0 100 100" role="img" aria-label={text}>
      <circle cx="50" cy="50" r={radius} fill="none" stroke={trailColor} stroke-width={strokeWidth} />
      <circle
        cx="50"
        cy="50"
        r={radius}
        fill="none"
        stroke={pathColor}
        stroke-width={strokeWidth}
        // A round cap would draw a dot for an empty arc.
        stroke-linecap={v > 0 ? 'round' : 'butt'}
        transform="rotate(-90 50 50)"
        stroke-dasharray={circumference}
        stroke-dashoffset={circumference * (1 - v / 100)}
        style={{ transition: `stroke-dashoffset ${transitionSeconds}s ease, stroke ${transitionSeconds}s ease` }}
      />
      <text x="50" y="50" class="circular-gauge-text" fill={textColor} text-anchor="middle" dominant-baseline="central">
        {text}
      </text>
    </svg>
  );
}
