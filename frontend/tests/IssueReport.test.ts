import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import IssueReportDialog from '../src/components/IssueReportDialog.svelte';
import MainLayout from '../src/components/MainLayout.svelte';
import { setLocale } from '../src/lib/i18n';
import type { AppEnvironment, IssueReportRequest } from '../src/lib/records';
import { fakeHost } from './fakeHost';

const shipped: AppEnvironment = { source: 'marrow-fen', app_version: 'v1.0.2', os: 'windows', arch: 'amd64' };

async function settle() {
  for (let i = 0; i < 5; i++) await tick();
}

function field(id: string) {
  return document.getElementById(id) as HTMLInputElement | HTMLTextAreaElement;
}

async function type(id: string, value: string) {
  await fireEvent.input(field(id), { target: { value } });
}

function submitButton() {
  return screen.getByRole('button', { name: /Submit/ });
}

function banner() {
  return screen.queryByRole('alert');
}

async function openDialog(env: () => unknown = () => shipped) {
  fakeHost.handle('GetAppEnvironment', env);
  render(IssueReportDialog);
  await settle();
}

async function openEnvironment() {
  await fireEvent.click(screen.getByRole('button', { name: 'What will be submitted' }));
}

// A ReportIssue that the test settles by hand.
function holdReport() {
  const pending: { request: IssueReportRequest; resolve: () => void; reject: (e: Error) => void }[] = [];
  fakeHost.handle(
    'ReportIssue',
    (request: IssueReportRequest) =>
      new Promise<void>((resolve, reject) => pending.push({ request, resolve, reject })),
  );
  return pending;
}

describe('issue report form', () => {
  it('starts empty with Bug selected, the fields with their limits and the intro line', async () => {
    await openDialog();
    expect(
      screen.getByText('Goes straight to the team — AI triage runs first, human approval before any action.'),
    ).toBeInTheDocument();
    const categories = screen.getAllByRole('button', { pressed: false }).concat(screen.getAllByRole('button', { pressed: true }));
    expect(categories.map((b) => b.textContent!.trim()).sort()).toEqual(
      ['Bug', 'Docs', 'Feature', 'Performance', 'UX / Design'],
    );
    expect(screen.getByRole('button', { name: 'Bug' })).toHaveAttribute('aria-pressed', 'true');
    const limits = ['ir-title', 'ir-desc', 'ir-steps', 'ir-expected', 'ir-actual', 'ir-email'].map((id) => [
      id,
      field(id).maxLength,
      field(id).value,
    ]);
    expect(limits).toEqual([
      ['ir-title', 255, ''],
      ['ir-desc', 5000, ''],
      ['ir-steps', 2000, ''],
      ['ir-expected', 1000, ''],
      ['ir-actual', 1000, ''],
      ['ir-email', 255, ''],
    ]);
    expect(field('ir-email').type).toBe('email');
    expect(field('ir-steps').placeholder).toBe('1. Open...\n2. Click...\n3. See error');
    expect(screen.getByLabelText(/^Summary/)).toBe(field('ir-title'));
  });

  it('reads the same in another interface language', async () => {
    setLocale('de');
    await openDialog();
    expect(screen.getByText('Report an Issue')).toBeInTheDocument();
    expect(submitButton()).toHaveTextContent('Submit Report');
  });

  it.each([
    ['an empty form', '', '', 'Please enter a summary.'],
    ['a summary of spaces', '   ', 'It crashed', 'Please enter a summary.'],
    ['a description of spaces only', 'Crash', '  \n ', 'Please describe the issue.'],
  ])('refuses %s', async (_name, summary, description, message) => {
    await openDialog();
    await type('ir-title', summary);
    await type('ir-desc', description);
    await fireEvent.click(submitButton());
    expect(banner()).toHaveTextContent(message);
    expect(fakeHost.callsOf('ReportIssue')).toEqual([]);
  });

  it('sends the trimmed texts with the category and flags, keeping the typed texts in the form', async () => {
    const pending = holdReport();
    await openDialog();
    await fireEvent.click(submitButton());
    expect(banner()).toHaveTextContent('Please enter a summary.');

    await fireEvent.click(screen.getByRole('button', { name: 'Performance' }));
    await type('ir-title', '  Slow export  ');
    await type('ir-desc', '\tTakes ages ');
    await type('ir-steps', ' 1. Add 500 files\n');
    await type('ir-expected', ' fast ');
    await type('ir-email', ' me@example.org ');
    await openEnvironment();
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Include OS' }));
    await fireEvent.click(submitButton());

    // The banner goes at the next attempt.
    expect(banner()).toBeNull();
    expect(pending.map((p) => p.request)).toEqual([
      {
        title: 'Slow export',
        category: 'performance',
        description: 'Takes ages',
        steps: '1. Add 500 files',
        expected: 'fast',
        actual: '',
        reporter_email: 'me@example.org',
        include_os: false,
        include_arch: true,
      },
    ]);
    expect(field('ir-title').value).toBe('  Slow export  ');
    // Unticked, the OS is still shown.
    expect(screen.getByTestId('env-os')).toHaveTextContent('Windows');
  });

  it('is disabled while submitting, so a second click sends nothing more', async () => {
    const pending = holdReport();
    await openDialog();
    await type('ir-title', 'Crash');
    await type('ir-desc', 'On start');
    await fireEvent.click(submitButton());
    expect(submitButton()).toBeDisabled();
    expect(submitButton()).toHaveTextContent('Submitting…');
    await fireEvent.click(submitButton());
    expect(pending).toHaveLength(1);

    pending[0].resolve();
    await settle();
    expect(screen.getByText('Report submitted — thank you!')).toBeInTheDocument();
    expect(screen.getByText("We'll review it shortly.")).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Submit/ })).toBeNull();
  });

  it('shows its own message on a failure, not the backend text, and can send again', async () => {
    const pending = holdReport();
    await openDialog();
    await type('ir-title', 'Crash');
    await type('ir-desc', 'On start');
    await fireEvent.click(submitButton());
    pending[0].reject(new Error('issue report: server returned 500: '));
    await settle();
    expect(banner()).toHaveTextContent(/^Failed to submit\. Please try again\.$/);
    expect(submitButton()).toBeEnabled();
    expect(submitButton()).toHaveTextContent('Submit Report');
    expect(field('ir-desc').value).toBe('On start');

    await fireEvent.click(submitButton());
    expect(banner()).toBeNull();
    pending[1].resolve();
    await settle();
    expect(screen.getByText('Report submitted — thank you!')).toBeInTheDocument();
  });

  describe('a refused Submit brings the banner into sight', () => {
    afterEach(() => {
      vi.restoreAllMocks();
    });

    // What was scrolled into view, in order.
    function watchScrolling() {
      const spy = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
      return () => spy.mock.contexts as Element[];
    }

    it.each([
      ['', '', 'Please enter a summary.'],
      ['Crash', '   ', 'Please describe the issue.'],
    ])('summary %j and description %j: %s, each time', async (summary, description, message) => {
      await openDialog();
      await type('ir-title', summary);
      await type('ir-desc', description);
      const scrolled = watchScrolling();
      await fireEvent.click(submitButton());
      await settle();
      expect(banner()).toHaveTextContent(message);
      expect(scrolled()).toEqual([banner()]);
      // The same refusal again, with the banner already there but perhaps scrolled away.
      await fireEvent.click(submitButton());
      await settle();
      expect(scrolled()).toEqual([banner(), banner()]);
    });

    it('when the service refuses the report', async () => {
      const pending = holdReport();
      await openDialog();
      await type('ir-title', 'Crash');
      await type('ir-desc', 'On start');
      const scrolled = watchScrolling();
      await fireEvent.click(submitButton());
      expect(scrolled()).toEqual([]);
      pending[0].reject(new Error('issue report: server returned 500: '));
      await settle();
      expect(banner()).toHaveTextContent('Failed to submit. Please try again.');
      expect(scrolled()).toEqual([banner()]);
    });
  });

  it('starts over with "Report another issue", keeping the environment', async () => {
    fakeHost.handle('ReportIssue', () => undefined);
    await openDialog();
    await fireEvent.click(screen.getByRole('button', { name: 'Docs' }));
    await type('ir-title', 'Typo');
    await type('ir-desc', 'In the hint');
    await openEnvironment();
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Include Arch' }));
    await fireEvent.click(submitButton());
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Report another issue' }));

    expect(field('ir-title').value).toBe('');
    expect(field('ir-desc').value).toBe('');
    expect(screen.getByRole('button', { name: 'Bug' })).toHaveAttribute('aria-pressed', 'true');
    await openEnvironment();
    expect(screen.getByRole('checkbox', { name: 'Include OS' })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: 'Include Arch' })).toBeChecked();
    expect(screen.getByTestId('env-app')).toHaveTextContent('marrow-fen');
    expect(fakeHost.callsOf('GetAppEnvironment')).toHaveLength(1);
  });

  describe('environment box', () => {
    it('opens and closes, showing what is sent', async () => {
      await openDialog();
      const toggle = screen.getByRole('button', { name: 'What will be submitted' });
      expect(toggle).toHaveAttribute('aria-expanded', 'false');
      expect(screen.queryByTestId('env-app')).toBeNull();
      await fireEvent.click(toggle);
      expect(toggle).toHaveAttribute('aria-expanded', 'true');
      const shown = ['env-app', 'env-version', 'env-os', 'env-arch'].map((id) => screen.getByTestId(id).textContent);
      expect(shown).toEqual(['marrow-fen', 'v1.0.2', 'Windows', 'amd64']);
      expect(screen.getByText(/No image data, file paths, or personal information/)).toBeInTheDocument();
      await fireEvent.click(toggle);
      expect(screen.queryByTestId('env-app')).toBeNull();
    });

    it.each([
      ['darwin', 'macOS'],
      ['windows', 'Windows'],
      ['linux', 'Linux'],
      ['freebsd', 'Linux'],
    ])('names the system %s as %s', async (os, shown) => {
      await openDialog(() => ({ ...shipped, os }));
      await openEnvironment();
      expect(screen.getByTestId('env-os')).toHaveTextContent(shown);
    });

    it.each([
      ['a failed call', () => Promise.reject(new Error('no'))],
      ['no answer', () => null],
    ])('shows dashes after %s, and the report can still be sent', async (_name, env) => {
      const pending = holdReport();
      await openDialog(env);
      await openEnvironment();
      const shown = ['env-app', 'env-version', 'env-os', 'env-arch'].map((id) => screen.getByTestId(id).textContent);
      expect(shown).toEqual(['—', '—', '—', '—']);
      await type('ir-title', 'x');
      await type('ir-desc', 'y');
      await fireEvent.click(submitButton());
      expect(pending).toHaveLength(1);
    });

    it('toggles a flag from a click anywhere on its row', async () => {
      await openDialog();
      await openEnvironment();
      await fireEvent.click(screen.getByTestId('env-arch'));
      expect(screen.getByRole('checkbox', { name: 'Include Arch' })).not.toBeChecked();
      expect(screen.getByRole('checkbox', { name: 'Include OS' })).toBeChecked();
    });
  });

  it('starts empty again after closing while a report is being sent, which still goes out', async () => {
    const pending = holdReport();
    fakeHost.handle('GetAppEnvironment', () => shipped);
    render(MainLayout);
    await fireEvent.click(screen.getByRole('button', { name: 'Report an Issue' }));
    await type('ir-title', 'Crash');
    await type('ir-desc', 'On start');
    await fireEvent.click(submitButton());
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('issue-report-form')).toBeNull();
    pending[0].resolve();
    await settle();

    await fireEvent.click(screen.getByRole('button', { name: 'Report an Issue' }));
    await settle();
    expect(field('ir-title').value).toBe('');
    expect(submitButton()).toBeEnabled();
    expect(fakeHost.callsOf('ReportIssue')).toHaveLength(1);
    expect(fakeHost.callsOf('GetAppEnvironment')).toHaveLength(2);
  });
});
