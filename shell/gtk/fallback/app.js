// Stand-in page used until the real interface is built: it proves that calls,
// events and file drops travel between the page and the backend.
const host = window.__host;
const environment = document.getElementById('environment');
const events = document.getElementById('events');
const drop = document.getElementById('drop');

const log = (text) => {
  const item = document.createElement('li');
  item.textContent = text;
  events.append(item);
};

if (!host) {
  environment.textContent = 'No backend: the page was opened outside the application.';
} else {
  host
    .call('GetAppEnvironment', [])
    .then((env) => {
      environment.textContent = JSON.stringify(env, null, 2);
      document.body.dataset.backend = 'ready';
    })
    .catch((err) => {
      environment.textContent = `GetAppEnvironment failed: ${err.message}`;
      document.body.dataset.backend = 'failed';
    });

  for (const name of ['menu:settings', 'menu:add-files', 'menu:clear-all', 'menu:zoom-in', 'menu:zoom-out', 'menu:zoom-reset', 'menu:undo-rename', 'conversion:start', 'conversion:result']) {
    host.on(name, (...values) => log(`${name} ${values.map((v) => JSON.stringify(v)).join(' ')}`));
  }
  host.on('host:drag-enter', () => drop.classList.add('over'));
  host.on('host:drag-leave', () => drop.classList.remove('over'));
  host.on('host:drop', (x, y, paths) => {
    drop.classList.remove('over');
    log(`host:drop ${paths.join(', ')}`);
    host.call('AddFilesByPath', [paths]).then((files) => log(`AddFilesByPath → ${files ? files.length : 0} file(s)`));
  });
}
