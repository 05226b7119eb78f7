// Texts that name Windows as the machine's platform, and the wording this Linux build shows in
// their place. Every page text that names the platform goes through platformText, so a port to
// another system changes this table and nothing else.
const linuxWording: Readonly<Record<string, string>> = {
  'Windows 10/11': 'Linux',
  Windows: 'Linux',
  'Protect your Windows device from security threats.': 'Protect your device from security threats.',
  'Reading Windows version and uptime': 'Reading system version and uptime',
  'Measuring Windows and user temporary folders': 'Measuring system and user temporary folders',
  'Reading status reported by Windows Security Center': "Reading status reported by the system's security services",
  'Windows security status': 'security status',
  'Windows Firewall': 'Firewall',
  'Windows Firewall is protected.': 'Firewall is protected.',
};

// The wording of `text` on this platform: the table's entry, or the text itself.
export function platformText(text: string): string {
  return linuxWording[text] ?? text;
}
