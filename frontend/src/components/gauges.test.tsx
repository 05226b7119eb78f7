// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { CircularGauge } from './CircularGauge';
import { ShieldVisual } from './ShieldVisual';

const host = document.createElement('div');
document.body.appendChild(host);
afterEach(() => render(null, host));

// A round line cap draws a dot for an arc of length 0: an empty gauge or ring must not have one.
describe('an empty arc draws nothing', () => {
  it.each([
    [0, 'butt'],
    [-5, 'butt'],
    [Number.NaN, 'butt'],
    [0.1, 'round'],
    [50, 'round'],
  ])('gauge at %s has the cap %s', (value, cap) => {
    render(<CircularGauge value={value} text="" />, host);
    const arc = host.querySelectorAll('circle')[1];
    expect(arc.getAttribute('stroke-linecap')).toBe(cap);
  });

  it.each([
    [0, true],
    [12, false],
  ])('shield ring at %s is marked empty: %s', (progress, empty) => {
    render(<ShieldVisual state="scanning" progress={progress} />, host);
    expect(host.querySelector('.shield-visual-progress-bar')!.classList.contains('empty')).toBe(empty);
  });
});
