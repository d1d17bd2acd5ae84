// The online service at another address: the development host's
// --service-url sends the issue report to a loopback stand-in, and the page
// hears the service's refusal as the backend words it.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { openBrowser, openPage, startDevhost } from './harness.js';

describe('online service', () => {
  let service;
  let received;
  let answerStatus;
  let host;
  let browser;

  before(async () => {
    received = [];
    answerStatus = 201;
    service = createServer((req, res) => {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        received.push({ method: req.method, url: req.url, body });
        res.writeHead(answerStatus, { 'Content-Type': 'text/plain' });
        res.end(answerStatus >= 400 ? 'no reports today' : '');
      });
    });
    await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${service.address().port}`;
    host = await startDevhost({ args: ['--service-url', base] });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await new Promise((resolve) => service?.close(resolve));
  });

  test('an issue report goes to the given service, and its refusal reaches the page', async () => {
    const { page, problems } = await openPage(browser, host);
    const report = {
      title: 'Thumbnails missing',
      category: 'bug',
      description: 'No pictures in the queue',
      steps: '',
      expected: '',
      actual: '',
      reporter_email: '',
      include_os: false,
      include_arch: false,
    };
    const sent = await page.evaluate((request) => window.__host.call('ReportIssue', [request]), report);
    assert.equal(sent, null);
    assert.equal(received.length, 1);
    assert.equal(received[0].method, 'POST');
    assert.equal(received[0].url, '/api/appstore/issues');
    assert.equal(JSON.parse(received[0].body).title, 'Thumbnails missing');

    answerStatus = 503;
    const refused = await page.evaluate(
      (request) =>
        window.__host.call('ReportIssue', [request]).then(
          () => 'resolved',
          (error) => error.message,
        ),
      report,
    );
    assert.equal(refused, 'issue report: server returned 503: no reports today');
    await page.close();
    assert.deepEqual(problems, []);
  });
});
