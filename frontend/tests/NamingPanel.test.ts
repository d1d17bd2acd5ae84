import { fireEvent, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import NamingPanel from '../src/components/settings/NamingPanel.svelte';
import { defaultSettings } from '../src/lib/defaults';
import { fakeHost } from './fakeHost';
import { renderPanel, settle, setValue, text } from './panels';

// A stand-in for the backend's naming: enough to tell the arguments apart in the preview.
function answerLikeBackend() {
  fakeHost.handle('PreviewOutputName', (name: string, pattern: string, prefix: string, suffix: string) => {
    const body = (pattern || '{name}').replace('{name}', name).replace('{n}', '001');
    return `${prefix}${body}${suffix}`;
  });
}

function previewCalls() {
  return fakeHost.callsOf('PreviewOutputName');
}
function preview() {
  const box = screen.queryByTestId('naming-preview');
  return box ? text(box) : null;
}
function field(id: string) {
  return document.getElementById(id) as HTMLInputElement;
}
async function wait(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}
function open(props: Record<string, unknown> = {}) {
  return renderPanel(NamingPanel, { firstImageName: 'example', collapsed: false, ...props });
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('naming panel', () => {
  it('asks for the first preview 300 ms after it is created and shows example.jpg', async () => {
    answerLikeBackend();
    open();
    expect(preview()).toBeNull();
    await wait(299);
    expect(previewCalls()).toHaveLength(0);
    await wait(1);
    expect(previewCalls()).toEqual([['example', '{name}', '', '', '', '', 0]]);
    expect(preview()).toBe('Preview: example.jpg');
  });

  it('starts collapsed and still keeps its preview up to date', async () => {
    answerLikeBackend();
    const { settings } = renderPanel(NamingPanel, { firstImageName: 'holiday' });
    const header = screen.getByRole('button', { name: 'File Naming' });
    expect(header).toHaveAttribute('aria-expanded', 'false');
    await wait(300);
    settings.replace({ ...defaultSettings, namingPattern: '{name}_{n}' });
    await wait(300);
    expect(previewCalls()).toHaveLength(2);
    await fireEvent.click(header);
    expect(preview()).toBe('Preview: holiday_001.jpg');
  });

  it('sends one request for a burst of changes, with the values at the moment it fires', async () => {
    answerLikeBackend();
    const { settings } = open();
    await wait(300);
    fakeHost.calls = [];

    for (const typed of ['{', '{name', '{name}_', '{name}_{n}']) {
      setValue(field('naming-pattern'), typed);
      await wait(100);
    }
    setValue(field('naming-prefix'), 'web-');
    await wait(299);
    expect(previewCalls()).toHaveLength(0);
    await wait(1);
    expect(previewCalls()).toEqual([['example', '{name}_{n}', 'web-', '', '', '', 0]]);
    expect(preview()).toBe('Preview: web-example_001.jpg');
    expect(settings.current()).toMatchObject({ namingPattern: '{name}_{n}', namingPrefix: 'web-' });
  });

  it('asks again after any field of the settings changes, not only the naming ones', async () => {
    answerLikeBackend();
    const { settings } = open();
    await wait(300);
    for (const q of [80, 75, 70]) {
      settings.replace({ ...settings.current(), quality: q });
      await wait(50);
    }
    await wait(300);
    expect(previewCalls()).toHaveLength(2);
  });

  it('follows the first image name and shows a format change at once', async () => {
    answerLikeBackend();
    const { settings, rerender } = open({ firstImageName: 'holiday' });
    await wait(300);
    expect(preview()).toBe('Preview: holiday.jpg');

    settings.replace({ ...settings.current(), outputFormat: 'png' });
    await settle();
    expect(preview()).toBe('Preview: holiday.png');

    await rerender({ firstImageName: 'beach' });
    await wait(300);
    expect(previewCalls().at(-1)![0]).toBe('beach');
    expect(preview()).toBe('Preview: beach.png');
  });

  it('shows "…" while waiting and drops an older answer that arrives late', async () => {
    const answers: ((name: string) => void)[] = [];
    fakeHost.handle('PreviewOutputName', () => new Promise<string>((resolve) => answers.push(resolve)));
    const { settings } = open();
    await wait(300);
    answers[0]('first');
    await settle();
    expect(preview()).toBe('Preview: first.jpg');

    settings.replace({ ...settings.current(), namingSuffix: '-a' });
    await wait(300);
    expect(preview()).toBe('Preview: ….jpg');
    settings.replace({ ...settings.current(), namingSuffix: '-b' });
    await wait(300);
    answers[2]('newest');
    await settle();
    answers[1]('stale');
    await settle();
    expect(preview()).toBe('Preview: newest.jpg');
  });

  it('hides the box when the call fails or answers empty text, and tries again on the next change', async () => {
    fakeHost.handle('PreviewOutputName', () => Promise.reject(new Error('boom')));
    const { settings } = open();
    await wait(300);
    expect(preview()).toBeNull();

    answerLikeBackend();
    settings.replace({ ...settings.current(), namingSuffix: '!' });
    await wait(300);
    expect(preview()).toBe('Preview: example!.jpg');

    fakeHost.handle('PreviewOutputName', () => '');
    settings.replace({ ...settings.current(), namingPattern: '   ' });
    await wait(300);
    expect(preview()).toBeNull();
  });

  it('writes every field as typed, and shows a replaced record in the fields', async () => {
    answerLikeBackend();
    const { settings } = open();
    const typed = {
      'naming-pattern': ' {date} {name} ',
      'naming-prefix': ' a',
      'naming-suffix': 'b ',
      'naming-find': 'IMG_',
      'naming-replace': '',
    };
    for (const [id, value] of Object.entries(typed)) setValue(field(id), value);
    await fireEvent.click(screen.getByText('Overwrite existing files'));
    expect(settings.current()).toEqual({
      ...defaultSettings,
      namingPattern: ' {date} {name} ',
      namingPrefix: ' a',
      namingSuffix: 'b ',
      findText: 'IMG_',
      replaceText: '',
      overwrite: true,
    });

    settings.replace({ ...defaultSettings, namingPattern: 'p', replaceText: 'r' });
    await settle();
    expect(field('naming-pattern').value).toBe('p');
    expect(field('naming-prefix').value).toBe('');
    expect(field('naming-replace').value).toBe('r');
    expect(screen.getByRole('checkbox', { name: 'Overwrite existing files' })).not.toBeChecked();
  });

  it('labels its fields and shows the token hint with its braces', () => {
    open();
    expect(screen.getByLabelText('Pattern')).toBe(field('naming-pattern'));
    expect(screen.getByLabelText('Prefix')).toBe(field('naming-prefix'));
    expect(screen.getByLabelText('Suffix')).toBe(field('naming-suffix'));
    expect(screen.getByLabelText('Find')).toBe(field('naming-find'));
    expect(screen.getByLabelText('Replace with')).toBe(field('naming-replace'));
    expect(screen.getByText('Tokens: {name} {n} {date}')).toBeInTheDocument();
    expect(field('naming-pattern').value).toBe('{name}');
    expect(field('naming-pattern').placeholder).toBe('');
  });

  it('shows the first queued row\'s planned name without asking for the example preview', async () => {
    answerLikeBackend();
    open({ firstOutput: '20240305_143015 Canon EOS R5.jpg' });
    await wait(600);
    expect(previewCalls()).toHaveLength(0);
    expect(preview()).toBe('Preview: 20240305_143015 Canon EOS R5.jpg');
  });

  it('writes case, spaces and the regular expression switch, and shows the backend\'s refusal', async () => {
    answerLikeBackend();
    const { settings } = open({ namingError: 'invalid regular expression: Unexpected end of regex' });
    expect(screen.getByRole('alert')).toHaveTextContent('Invalid regular expression: Unexpected end of regex');
    await fireEvent.change(field('naming-case'), { target: { value: 'title' } });
    await fireEvent.change(field('naming-spaces'), { target: { value: '_' } });
    await fireEvent.click(screen.getByText('Regular expression'));
    expect(settings.current()).toEqual({ ...defaultSettings, namingCase: 'title', namingSpaces: '_', findRegex: true });
    // A preset from before these settings carries empty texts, shown as keep.
    settings.replace({ ...defaultSettings, namingCase: '' as never, namingSpaces: '' as never });
    await settle();
    expect((field('naming-case') as unknown as HTMLSelectElement).value).toBe('keep');
    expect((field('naming-spaces') as unknown as HTMLSelectElement).value).toBe('keep');
  });

  it('documents every token and the date format language', () => {
    open();
    const help = screen.getByTestId('naming-help');
    for (const token of ['{taken:FORMAT}', '{n:START:STEP:WIDTH}', '{camera}', '{folder}', 'YYYY YY MM DD hh mm ss'])
      expect(help.textContent).toContain(token);
  });
});
