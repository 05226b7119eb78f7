import { describe, expect, it } from 'vitest';
import { platformText } from './platformWording';

describe('platformText', () => {
  it.each([
    ['Windows 10/11', 'Linux'],
    ['Protect your Windows device from security threats.', 'Protect your device from security threats.'],
    ['Reading status reported by Windows Security Center', "Reading status reported by the system's security services"],
    ['Manage privacy and online protection.', 'Manage privacy and online protection.'],
  ])('%s', (text, shown) => {
    expect(platformText(text)).toBe(shown);
  });

  it('leaves no Windows in any Linux wording', () => {
    for (const text of ['Windows', 'Windows Firewall', 'Windows security status', 'Windows Firewall is protected.']) {
      expect(platformText(text)).not.toMatch(/Windows/);
    }
  });
});
