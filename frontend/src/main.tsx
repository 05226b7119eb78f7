import { render } from 'preact';
import logoUrl from 'virtual:brand-logo';
// The shared styles come first, so that a page's own rules (imported with the page) override them.
import './styles/fonts.css';
import './styles/theme.css';
import './styles/app.css';
import './styles/pages.css';
import { App } from './App';
import { invokeCommand } from './lib/invokeCommand';
import { loadSettings } from './lib/settings';
import { trackKeyboardFocus } from './lib/keyboardFocus';

// The first command goes out before anything renders: the page waits for the command module's
// small script file (or its failure) so that get_settings leaves ahead of the first render.
const settingsLoad = loadSettings(invokeCommand);
await invokeCommand.ready();

const splashLogo = document.getElementById('splash-logo');
if (splashLogo && splashLogo.childNodes.length === 0) {
  const img = document.createElement('img');
  img.src = logoUrl;
  img.alt = '';
  splashLogo.appendChild(img);
}

// Once faded, the splash screen stays in the page but lets every click through.
document.getElementById('splash-screen')?.addEventListener('animationend', (e) => {
  if (e.animationName === 'fadeOut') (e.currentTarget as HTMLElement).style.pointerEvents = 'none';
});

trackKeyboardFocus(document);

const root = document.getElementById('root');
if (root) {
  render(<App settingsLoad={settingsLoad} />, root);
  // Start-up measurements read this mark: the frame and the first page are on screen.
  performance.mark('app-first-render');
}
