// The online service at another address: the development host's
// --service-url sends the issue report to a loopback stand-in, and the page
// hears the service's refusal as the backend words it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage, session, startServiceStandIn } from './harness.js';

describe('online service', () => {
  let service;

  before(async () => {
    service = await startServiceStandIn({ refusal: 'no reports today' });
  });
  // The hooks run in the order they are registered: the host learns the
  // stand-in's address, and has ended before the stand-in closes.
  const current = session({ args: () => ['--service-url', service.url] });
  after(async () => {
    await service?.close();
  });

  test('an issue report goes to the given service, and its refusal reaches the page', async () => {
    const { page, problems } = await openPage(current.browser, current.host);
    const { received } = service;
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

    service.status = 503;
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
