// What the browser tests share: the real development host with its own
// configuration folder, Debian's Chromium driven by playwright-core, sample
// files copied into a scratch folder, and the page's own message catalogues.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { IntlMessageFormat } from 'intl-messageformat';
import { chromium } from 'playwright-core';
import ts from 'typescript';

const here = path.dirname(fileURLToPath(import.meta.url));
export const frontendRoot = path.resolve(here, '..');
export const repoRoot = path.resolve(frontendRoot, '..');
export const testdata = process.env.MARROWFEN_TESTDATA ?? path.resolve(repoRoot, 'tests/data');
export const artifacts = process.env.MARROWFEN_ARTIFACTS ?? path.join(repoRoot, 'test-artifacts', 'e2e');

const READY_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 10_000;

function devhostBinary() {
  const binary = process.env.MARROWFEN_DEVHOST;
  if (!binary) {
    throw new Error('set MARROWFEN_DEVHOST to the marrowfen-devhost program (build/default/marrowfen-devhost)');
  }
  return binary;
}

// One request to the host, by node:http so that no Origin header is added, each
// on a connection of its own: a kept-alive socket that the host has closed in
// the meantime would fail the next request.
function send(url, { method = 'GET', token, body } = {}) {
  return new Promise((resolve, reject) => {
    const text = body === undefined ? undefined : JSON.stringify(body);
    const req = httpRequest(
      url,
      {
        method,
        agent: false,
        headers: {
          Connection: 'close',
          ...(token ? { 'X-Token': token } : {}),
          ...(text !== undefined
            ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) }
            : {}),
        },
      },
      (res) => {
        let data = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (data += chunk));
        res.on('end', () => resolve({ status: res.statusCode, body: data }));
      },
    );
    req.on('error', reject);
    if (text !== undefined) req.write(text);
    req.end();
  });
}

// Starts marrowfen-devhost with a fresh configuration folder (or the given
// one, for a second run over the same stores) and waits for the address it
// prints. Everything it writes to standard error is kept, and written beside
// the screenshots when it stops.
export async function startDevhost({ home, args = [] } = {}) {
  if (!home) {
    home = await mkdtemp(path.join(tmpdir(), 'marrowfen-e2e-'));
    await mkdir(path.join(home, 'config'));
  }
  const config = path.join(home, 'config');
  const child = spawn(devhostBinary(), args, {
    env: { ...process.env, XDG_CONFIG_HOME: config, HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (log += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`devhost gave no address in time\n${log}`)), READY_TIMEOUT_MS);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/^(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`devhost ended before it was ready (${code ?? signal})\n${log}`));
    });
  });
  const address = new URL(url);
  const token = address.searchParams.get('token');

  // Ends the process; a clean end (exit code 0 on SIGTERM) is part of the test.
  async function end() {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      const { code, signal } = await exited;
      clearTimeout(timer);
      await mkdir(artifacts, { recursive: true });
      await writeFile(path.join(artifacts, `devhost-${address.port}.log`), log);
      if (code !== 0) throw new Error(`devhost did not end cleanly (${code ?? signal})\n${log}`);
    }
  }

  return {
    url,
    pid: child.pid,
    origin: address.origin,
    token,
    home,
    config,
    log: () => log,
    async control(name, body) {
      const answer = await send(`${address.origin}/control/${name}`, { method: 'POST', token, body });
      if (answer.status >= 300) throw new Error(`control ${name}: ${answer.status} ${answer.body}`);
      return answer.body ? JSON.parse(answer.body) : undefined;
    },
    async openedUrls() {
      const answer = await send(`${address.origin}/control/opened-urls`, { token });
      return JSON.parse(answer.body);
    },
    request: (pathname, options = {}) => send(`${address.origin}${pathname}`, options),
    // A new run of the host over the same configuration folder and files.
    async restart() {
      await end();
      return startDevhost({ home, args });
    },
    async stop() {
      await end();
      await rm(home, { recursive: true, force: true });
    },
  };
}

// Debian's Chromium; never a browser download.
export async function openBrowser({ width = 900, height = 700 } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), 'marrowfen-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.MARROWFEN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width, height },
    locale: 'en-US',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// A new tab on the page, ready once the bridge has answered a call. Errors of
// the page (a refused script or connection under the security policy
// included) are collected for the test to check.
export async function openPage(browser, host) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.goto(host.url);
  await settle(page);
  return { page, problems };
}

// After a load or reload: the layout is there and a call has gone both ways.
export async function settle(page) {
  await page.getByTestId('main-layout').waitFor();
  await page.evaluate(() => window.__host.call('GetAllSettings', []));
}

// Registers the hooks of a describe block: one host and one browser for the
// block and, with `tabs`, a fresh page for each test whose errors fail the
// test. The returned object holds `host`, `browser` and `tab`; a test that
// restarts the host or opens another page puts the new one there, so that the
// hooks end what is current. `args` may be a function, for values known only
// once earlier hooks have run.
export function session({ width, height, args = [], tabs = false } = {}) {
  const current = {};
  before(async () => {
    current.host = await startDevhost({ args: typeof args === 'function' ? args() : args });
    current.browser = await openBrowser({ width, height });
    await mkdir(artifacts, { recursive: true });
  });
  after(async () => {
    await current.browser?.close();
    await current.host?.stop();
  });
  if (tabs) {
    beforeEach(async () => {
      current.tab = await openPage(current.browser, current.host);
    });
    afterEach(async () => {
      const problems = current.tab.problems;
      await current.tab.page.close();
      assert.deepEqual(problems, [], 'the page reported errors');
    });
  }
  return current;
}

// A loopback stand-in for the online service: it keeps every request and
// answers with `status` (which a test may change), with `refusal` as the body
// of an answer of 400 or more.
export async function startServiceStandIn({ refusal }) {
  const service = { received: [], status: 201 };
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      service.received.push({ method: req.method, url: req.url, type: req.headers['content-type'], body });
      res.writeHead(service.status, { 'Content-Type': 'text/plain' });
      res.end(service.status >= 400 ? refusal : '');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.url = `http://127.0.0.1:${server.address().port}`;
  service.close = () => new Promise((resolve) => server.close(resolve));
  return service;
}

export const rows = '[data-testid=image-row]';

// How many rows the queue list holds. It draws only the rows near its view; each drawn row
// tells the length of the whole list (aria-setsize).
export function queuedRows(page) {
  return page.evaluate(() => {
    const slot = document.querySelector('[data-testid=image-list] [aria-setsize]');
    return slot ? Number(slot.getAttribute('aria-setsize')) : 0;
  });
}

export async function waitForRows(page, count) {
  await eventually(async () => (await queuedRows(page)) === count, { what: `${count} rows` });
}

// Drops the paths on the middle of the window, where the drop zone must be, and
// waits for the queue to hold `count` rows.
export async function dropAndWait(host, page, paths, count) {
  const drop = await host.control('drop', { paths });
  assert.equal(drop.accepted, true, 'the middle of the page is the drop zone');
  await waitForRows(page, count);
}

// The run's summary line, or nothing before a run has ended.
export async function summary(page) {
  const node = page.getByTestId('run-summary');
  return (await node.count()) > 0 ? squash(await node.textContent()) : '';
}

// Copies sample files into a new folder: { 'name in folder': 'path under testdata' }.
export async function sampleFolder(host, name, files) {
  const folder = path.join(host.home, name);
  await mkdir(folder, { recursive: true });
  for (const [target, source] of Object.entries(files)) {
    await copyFile(path.join(testdata, source), path.join(folder, target));
  }
  return folder;
}

// Polls until `check` gives a truthy value; fails with the last value seen.
export async function eventually(check, { timeout = 15_000, what = 'condition' } = {}) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export const squash = (text) => (text ?? '').replace(/\s+/g, ' ').trim();

// The page's catalogues, read from their sources so the tests compare with
// the texts the page really shows.
const catalogues = new Map();
export async function catalogue(code) {
  if (!catalogues.has(code)) {
    const dir = await mkdtemp(path.join(tmpdir(), 'marrowfen-catalogue-'));
    for (const name of new Set(['en', code])) {
      const source = await readFile(path.join(frontendRoot, 'src/lib/i18n/locales', `${name}.ts`), 'utf8');
      const { outputText } = ts.transpileModule(source, {
        compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
      });
      await writeFile(path.join(dir, `${name}.mjs`), outputText.replace(/from '\.\/en'/g, "from './en.mjs'"));
    }
    const module = await import(pathToFileURL(path.join(dir, `${code}.mjs`)).href);
    await rm(dir, { recursive: true, force: true });
    catalogues.set(code, module.default ?? module[code]);
  }
  return catalogues.get(code);
}

// A catalogue text by key ("convert.success"), formatted as the page formats it.
export async function text(code, key, values = {}) {
  const messages = await catalogue(code);
  const message = key.split('.').reduce((node, part) => node?.[part], messages);
  if (typeof message !== 'string') throw new Error(`no text ${key} in ${code}`);
  return new IntlMessageFormat(message, code).format(values);
}
