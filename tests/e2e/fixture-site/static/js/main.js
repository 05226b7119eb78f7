// Stand-in front end for builds without frontend/: proves the bridge with one call.
const root = document.getElementById('root');
import('./command.js')
  .then((module) => module.invoke('get_settings'))
  .then((settings) => { root.textContent = JSON.stringify(settings); })
  .catch((error) => { root.textContent = 'error: ' + error; });
