import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MainLayout from '../src/components/MainLayout.svelte';
import { defaultEdits, defaultSettings } from '../src/lib/defaults';
import { setLocale } from '../src/lib/i18n';
import type { ImageFile, Result } from '../src/lib/records';
import { editsByFile } from '../src/lib/stores/editsByFile';
import { fileQueue } from '../src/lib/stores/fileQueue';
import { preferences } from '../src/lib/stores/preferences';
import { productInfo } from '../src/lib/stores/productInfo';
import { fakeHost } from './fakeHost';
import { failed, makeFile, ok } from './files';

function convertButton() {
  return screen.getByTestId('convert-button');
}

function text(el: HTMLElement) {
  return el.textContent!.replace(/\s+/g, ' ').trim();
}

// A ConvertImages call that the test finishes by hand.
function holdConversion() {
  let finish!: (results: Result[]) => void;
  let fail!: (error: Error) => void;
  fakeHost.handle(
    'ConvertImages',
    () =>
      new Promise<Result[]>((resolve, reject) => {
        finish = resolve;
        fail = reject;
      }),
  );
  return { finish: (r: Result[]) => finish(r), fail: (e: Error) => fail(e) };
}

async function settle() {
  for (let i = 0; i < 5; i++) await tick();
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('conversion run', () => {
  it('converts the pending rows, applies events as they come and shows the summary', async () => {
    const files = [makeFile(), makeFile({ thumb: 'data:image/jpeg;base64,/9j/' }), makeFile()];
    fileQueue.add(files);
    editsByFile.setEdits(files[1].id, { ...defaultEdits, brightness: 25 });
    const call = holdConversion();
    render(MainLayout);
    expect(text(convertButton())).toBe('Convert 3 Images');

    await fireEvent.click(convertButton());
    // While converting the button cancels the run.
    expect(text(convertButton())).toBe('Cancel Converting…');
    expect(convertButton()).toBeEnabled();
    expect(get(fileQueue).map((f) => f.status)).toEqual(['converting', 'converting', 'converting']);

    const [sent, settings] = fakeHost.callsOf('ConvertImages')[0] as [ImageFile[], unknown];
    expect(sent.map((f) => f.id)).toEqual(files.map((f) => f.id));
    // Only a row with edits of its own sends them.
    expect(sent[0].edits).toBeUndefined();
    expect(sent[1].edits).toEqual({ ...defaultEdits, brightness: 25 });
    // The row keeps its thumbnail; the call does not carry it.
    expect(sent.map((f) => f.thumb)).toEqual(['', '', '']);
    expect(get(fileQueue)[1].thumb).toBe(files[1].thumb);
    expect(settings).toEqual(defaultSettings);

    // Results arrive as events while the call is awaited, and those of one frame change the queue
    // once; a file added meanwhile waits.
    let changes = 0;
    const stop = fileQueue.subscribe(() => changes++);
    changes = 0;
    fakeHost.emit('conversion:result', ok(files[0]));
    fakeHost.emit('conversion:result', failed(files[1]));
    expect(changes).toBe(0);
    await waitFor(() => expect(get(fileQueue).map((f) => f.status)).toEqual(['done', 'error', 'converting']));
    expect(changes).toBe(1);
    stop();
    const late = makeFile();
    fileQueue.add([late]);
    await tick();
    expect(screen.getByText('✓')).toBeInTheDocument();

    call.finish([ok(files[0]), failed(files[1]), ok(files[2])]);
    await settle();
    expect(get(fileQueue).map((f) => f.status)).toEqual(['done', 'error', 'done', 'pending']);
    expect(text(screen.getByTestId('run-summary'))).toBe('✓ 2 converted · ✕ 1 failed');
    // The failed row and the late one are convertible again.
    expect(text(convertButton()).startsWith('Convert 2 Images')).toBe(true);
    expect(text(screen.getByTestId('status-counts'))).toBe('2/4 · 1 errors');
  });

  it.each([
    ['the button', async () => fireEvent.click(convertButton())],
    ['Escape', async () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('cancels through %s: rows that did not run are pending again', async (_how, cancel) => {
    const files = [makeFile(), makeFile(), makeFile()];
    fileQueue.add(files);
    const call = holdConversion();
    fakeHost.handle('CancelConversion', () => null);
    render(MainLayout);
    await fireEvent.click(convertButton());
    fakeHost.emit('conversion:result', ok(files[0]));

    await cancel();
    expect(fakeHost.callsOf('CancelConversion')).toHaveLength(1);
    expect(text(convertButton())).toBe('Cancelling… Converting…');
    expect(convertButton()).toBeDisabled();

    // The file under way finished; the third never started.
    call.finish([ok(files[0]), failed(files[1])]);
    await settle();
    expect(get(fileQueue).map((f) => f.status)).toEqual(['done', 'error', 'pending']);
    expect(text(screen.getByTestId('run-summary'))).toBe('✓ 1 converted · ✕ 1 failed · Cancelled');
    expect(text(convertButton()).startsWith('Convert 2 Images')).toBe(true);
  });

  it('Escape without a run, or inside a dialog, cancels nothing', async () => {
    fileQueue.add([makeFile()]);
    fakeHost.handle('CancelConversion', () => null);
    render(MainLayout);
    await fireEvent.keyDown(window, { key: 'Escape' });
    const call = holdConversion();
    await fireEvent.click(convertButton());
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    document.body.append(dialog);
    await fireEvent.keyDown(window, { key: 'Escape' });
    dialog.remove();
    expect(fakeHost.callsOf('CancelConversion')).toHaveLength(0);
    call.finish([]);
    await settle();
  });

  it('marks every row of the run failed when the call itself fails', async () => {
    const files = [makeFile(), makeFile()];
    fileQueue.add(files);
    const call = holdConversion();
    render(MainLayout);
    await fireEvent.click(convertButton());
    call.fail(new Error('bridge lost'));
    await settle();
    expect(get(fileQueue).map((f) => [f.status, f.error])).toEqual([
      ['error', 'bridge lost'],
      ['error', 'bridge lost'],
    ]);
    expect(text(screen.getByTestId('run-summary'))).toBe('✕ 2 failed');
  });

  it('marks a file written over the size limit on its row and in the summary', async () => {
    const files = [makeFile(), makeFile()];
    fileQueue.add(files);
    const call = holdConversion();
    render(MainLayout);
    await fireEvent.click(convertButton());
    call.finish([ok(files[0]), { ...ok(files[1]), overBudget: true }]);
    await settle();
    expect(get(fileQueue).map((f) => [f.status, f.overBudget])).toEqual([
      ['done', undefined],
      ['done', true],
    ]);
    expect(text(screen.getByTestId('run-summary'))).toBe('✓ 2 converted · ⚠ 1 over the size limit');
    const signs = screen.getAllByTestId('status-sign');
    expect(signs.map((s) => s.textContent)).toEqual(['✓', '⚠']);
    expect(signs[1]).toHaveAttribute('title', 'Over the size limit even at the lowest quality');
  });

  it('sends only pending and failed rows, and does nothing when all are done', async () => {
    const [a, b] = [makeFile(), makeFile()];
    fileQueue.add([a, b]);
    fileQueue.applyResult(ok(a));
    fileQueue.applyResult(failed(b));
    fakeHost.handle('ConvertImages', (sent: ImageFile[]) => sent.map((f) => ok(f)));
    render(MainLayout);
    expect(text(convertButton())).toBe('Convert 1 Image');
    await fireEvent.click(convertButton());
    await settle();
    expect(fakeHost.callsOf('ConvertImages')[0][0].map((f: ImageFile) => f.id)).toEqual([b.id]);

    expect(text(convertButton())).toContain('Convert Images');
    expect(convertButton()).toBeEnabled();
    await fireEvent.click(convertButton());
    await settle();
    expect(fakeHost.callsOf('ConvertImages')).toHaveLength(1);
  });

  it.each([
    ['en', 'Marrowfen', '2 converted, 1 failed'],
    ['de', 'Marrowfen', '2 konvertiert, 1 fehlgeschlagen'],
  ])('tells the shell how a run ended, in the interface language (%s)', async (code, title, body) => {
    const files = [makeFile(), makeFile(), makeFile()];
    fileQueue.add(files);
    fakeHost.handle('ConvertImages', () => [ok(files[0]), failed(files[1]), ok(files[2])]);
    setLocale(code);
    render(MainLayout);
    await fireEvent.click(convertButton());
    await settle();
    expect(fakeHost.callsOf('NotifyRunEnded')).toEqual([[title, body]]);
  });

  it('disables the button and reads Ready with an empty queue', () => {
    render(MainLayout);
    expect(convertButton()).toBeDisabled();
    expect(text(convertButton())).toBe('Convert Images');
    expect(screen.getByTestId('statusbar')).toHaveTextContent('Ready');
  });
});

describe('adding and clearing files', () => {
  it('hides the summary after a cancelled dialog from the menu, and keeps it on the list clear button', async () => {
    const files = [makeFile()];
    fileQueue.add(files);
    fakeHost.handle('ConvertImages', () => [ok(files[0])]);
    render(MainLayout);
    await fireEvent.click(convertButton());
    await settle();
    expect(screen.getByTestId('run-summary')).toBeInTheDocument();

    await fireEvent.click(screen.getByRole('button', { name: 'Clear all' }));
    await settle();
    expect(get(fileQueue)).toEqual([]);
    expect(screen.getByTestId('run-summary')).toHaveTextContent('✓ 1 converted');

    // SelectFiles answers null: the dialog was cancelled.
    fakeHost.emit('menu:add-files');
    await settle();
    expect(fakeHost.callsOf('SelectFiles')).toHaveLength(1);
    expect(get(fileQueue)).toEqual([]);
    expect(screen.queryByTestId('run-summary')).toBeNull();
  });

  it('empties the queue and hides the summary on the menu clear-all command', async () => {
    const files = [makeFile(), makeFile()];
    fileQueue.add(files);
    fakeHost.handle('ConvertImages', () => files.map((f) => ok(f)));
    render(MainLayout);
    await fireEvent.click(convertButton());
    await settle();
    fakeHost.emit('menu:clear-all');
    await settle();
    expect(get(fileQueue)).toEqual([]);
    expect(screen.queryByTestId('run-summary')).toBeNull();
    expect(screen.getByTestId('dropzone')).toBeInTheDocument();
  });

  it('adds dropped paths on the drop zone and again on the list that replaces it', async () => {
    const first = makeFile({ path: '/drop/a.png' });
    const second = makeFile({ path: '/drop/b.png' });
    const answers = [[first], [first, second]];
    fakeHost.handle('AddFilesByPath', () => answers.shift());
    render(MainLayout);

    fakeHost.emit('host:drop', 10, 20, []);
    await settle();
    expect(fakeHost.callsOf('AddFilesByPath')).toHaveLength(0);

    fakeHost.emit('host:drop', 10, 20, ['/drop/a.png']);
    await settle();
    expect(fakeHost.callsOf('AddFilesByPath')).toEqual([[['/drop/a.png'], false]]);
    // The rows join the queue in a task after the answer's.
    expect(await screen.findByTestId('image-list')).toBeInTheDocument();

    // The list took over the drop events from the drop zone.
    fakeHost.emit('host:drop', 0, 0, ['/drop']);
    await waitFor(() => expect(get(fileQueue).map((f) => f.path)).toEqual(['/drop/a.png', '/drop/b.png']));
  });

  it('adds the paths handed over from outside the window like a drop, and hides the summary', async () => {
    const done = makeFile();
    fileQueue.add([done]);
    fakeHost.handle('ConvertImages', () => [ok(done)]);
    const opened = makeFile({ path: '/from/launch.png' });
    fakeHost.handle('AddFilesByPath', () => [opened]);
    render(MainLayout);
    await fireEvent.click(convertButton());
    await settle();
    expect(screen.getByTestId('run-summary')).toBeInTheDocument();

    fakeHost.emit('host:open', ['/from/launch.png', '/from/folder']);
    await settle();
    expect(fakeHost.callsOf('AddFilesByPath')).toEqual([[['/from/launch.png', '/from/folder'], false]]);
    await waitFor(() => expect(get(fileQueue).map((f) => f.path)).toEqual([done.path, '/from/launch.png']));
    expect(screen.queryByTestId('run-summary')).toBeNull();
  });

  it('switches the drag-over look with the host drag events', async () => {
    render(MainLayout);
    const zone = screen.getByTestId('dropzone');
    expect(zone).not.toHaveClass('drop-active');
    expect(zone).toHaveTextContent('or click to browse');

    fakeHost.emit('host:drag-enter');
    await tick();
    expect(zone).toHaveClass('drop-active');
    expect(zone).toHaveTextContent('↓ Drop to add');
    expect(zone).not.toHaveTextContent('or click to browse');

    fakeHost.emit('host:drag-leave');
    await tick();
    expect(zone).not.toHaveClass('drop-active');
    expect(zone).toHaveTextContent('Drop images here');

    fakeHost.emit('host:drag-enter');
    fakeHost.emit('host:drop', 0, 0, []);
    await tick();
    expect(zone).not.toHaveClass('drop-active');
  });

  // Enter and Space: with the other keyboard tests.
  it('opens the file dialog from the drop zone by click', async () => {
    render(MainLayout);
    await fireEvent.click(screen.getByRole('button', { name: 'Drop images here' }));
    expect(fakeHost.callsOf('SelectFiles')).toHaveLength(1);
  });
});

describe('folder trees', () => {
  afterEach(async () => {
    await preferences.set('includeSubfolders', 'false');
  });

  it('stores the sub-folders switch and opens drops and the dialog at every depth with it', async () => {
    fakeHost.handle('AddFilesByPath', () => []);
    render(MainLayout);
    const zone = screen.getByTestId('dropzone');
    expect(zone).toHaveTextContent('or click to browse');

    await fireEvent.click(screen.getByRole('checkbox', { name: 'Include sub-folders' }));
    await settle();
    expect(fakeHost.callsOf('SetSetting')).toEqual([['includeSubfolders', 'true']]);
    expect(zone).toHaveTextContent('or click to choose a folder');

    await fireEvent.click(screen.getByRole('button', { name: 'Drop images here' }));
    fakeHost.emit('host:drop', 0, 0, ['/library']);
    await settle();
    expect(fakeHost.callsOf('SelectFiles')).toEqual([[true]]);
    expect(fakeHost.callsOf('AddFilesByPath')).toEqual([[['/library'], true]]);
  });

  it('queues rows sent while the walk goes on before those of the answer, and tells unreadable folders', async () => {
    const early = [makeFile({ path: '/library/a.jpg' }), makeFile({ path: '/library/2019/b.jpg', relativeDir: '2019' })];
    const late = [makeFile({ path: '/library/2019/summer/c.jpg', name: 'c', relativeDir: '2019/summer' })];
    fakeHost.handle('AddFilesByPath', async () => {
      fakeHost.emit('intake:rows', early);
      fakeHost.emit('intake:unreadable', '/library/locked', 'permission denied');
      return late;
    });
    render(MainLayout);
    fakeHost.emit('host:drop', 0, 0, ['/library']);
    await waitFor(() =>
      expect(get(fileQueue).map((f) => f.path)).toEqual([
        '/library/a.jpg',
        '/library/2019/b.jpg',
        '/library/2019/summer/c.jpg',
      ]),
    );
    const notice = await screen.findByTestId('unreadable-notice');
    expect(notice).toHaveTextContent('Could not read /library/locked: permission denied');
    expect(screen.getAllByTestId('relative-dir').map((e) => e.textContent)).toEqual(['2019/', '2019/summer/']);

    await fireEvent.click(within(notice).getByRole('button'));
    expect(screen.queryByTestId('unreadable-notice')).toBeNull();
    // The list keeps the switch in reach as a button.
    const listSwitch = screen.getByRole('button', { name: 'Include sub-folders' });
    expect(listSwitch).toHaveAttribute('aria-pressed', 'false');
    await fireEvent.click(listSwitch);
    await settle();
    expect(fakeHost.callsOf('SetSetting')).toEqual([['includeSubfolders', 'true']]);
    expect(listSwitch).toHaveAttribute('aria-pressed', 'true');
  });
  it('queues the batches of rows that come in one frame as one change, in their order', async () => {
    render(MainLayout);
    let changes = 0;
    const stop = fileQueue.subscribe(() => changes++);
    changes = 0;
    const batches = [[makeFile(), makeFile()], [makeFile()], [makeFile(), makeFile()]];
    for (const batch of batches) fakeHost.emit('intake:rows', batch);
    expect(changes).toBe(0);
    await waitFor(() => expect(get(fileQueue)).toHaveLength(5));
    expect(changes).toBe(1);
    expect(get(fileQueue).map((f) => f.id)).toEqual(batches.flat().map((f) => f.id));
    stop();
  });

  it('queues rows still waiting for their frame before those of the answer', async () => {
    // A frame that comes only after the answer has been taken in.
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => Number(setTimeout(() => cb(0), 300)));
    const early = makeFile();
    const late = makeFile();
    fakeHost.handle('AddFilesByPath', () => {
      fakeHost.emit('intake:rows', [early]);
      return [late];
    });
    render(MainLayout);
    fakeHost.emit('host:drop', 0, 0, ['/library']);
    await waitFor(() => expect(get(fileQueue)).toHaveLength(2), { timeout: 200 });
    expect(get(fileQueue).map((f) => f.id)).toEqual([early.id, late.id]);
  });

  it('asks the names and the move check once, after the last row of a tree, not after each batch', async () => {
    let finish: (rows: ImageFile[]) => void = () => {};
    fakeHost.handle('AddFilesByPath', () => new Promise<ImageFile[]>((resolve) => (finish = resolve)));
    fakeHost.handle('OutputNamesInView', () => ({ stale: false, error: '', outputs: [] }));
    fakeHost.handle('CanMoveOriginals', () => ({ allowed: false, reason: 'format', message: '' }));
    render(MainLayout);
    await new Promise((r) => setTimeout(r, 200));
    const asked = () => [fakeHost.callsOf('OutputNamesInView').length, fakeHost.callsOf('CanMoveOriginals').length];
    const before = asked();
    fakeHost.emit('host:drop', 0, 0, ['/library']);
    for (let batch = 0; batch < 3; batch++) {
      fakeHost.emit('intake:rows', [makeFile(), makeFile()]);
      await new Promise((r) => setTimeout(r, 200));
    }
    expect(get(fileQueue)).toHaveLength(6);
    expect(asked()).toEqual(before);
    finish([makeFile()]);
    await waitFor(() => expect(asked()).toEqual([before[0] + 1, before[1] + 1]));
    expect(fakeHost.callsOf('OutputNamesInView').at(-1)![4]).toHaveLength(7);
  });
});

describe('window', () => {
  it.each([
    [['menu:zoom-in'], '110%'],
    [Array(15).fill('menu:zoom-in'), '200%'],
    [Array(8).fill('menu:zoom-out'), '50%'],
    [['menu:zoom-in', 'menu:zoom-in', 'menu:zoom-reset'], '100%'],
    [['menu:zoom-out', 'menu:zoom-in', 'menu:zoom-in'], '110%'],
  ])('zoom events %j give %s', (events, level) => {
    render(MainLayout);
    for (const e of events) fakeHost.emit(e);
    expect(document.documentElement.style.fontSize).toBe(level);
  });

  it('removes its event handlers when taken down', () => {
    const { unmount } = render(MainLayout);
    expect(fakeHost.listeners.has('menu:zoom-in')).toBe(true);
    unmount();
    for (const e of ['conversion:result', 'menu:add-files', 'menu:zoom-in', 'host:drop']) {
      expect(fakeHost.listeners.has(e), e).toBe(false);
    }
  });

  it('hides the title bar in full screen and shows it again after leaving it', async () => {
    fakeHost.fullscreen = true;
    render(MainLayout);
    await settle();
    expect(screen.queryByTestId('titlebar')).toBeNull();
    fakeHost.fullscreen = false;
    window.dispatchEvent(new Event('resize'));
    await settle();
    expect(screen.getByTestId('titlebar')).toBeInTheDocument();
    await fireEvent.dblClick(screen.getByTestId('titlebar'));
    expect(fakeHost.maximiseToggles).toBe(1);
  });

  it('limits the queue panel to 280 to 700 pixels while the separator is dragged', async () => {
    render(MainLayout);
    const panel = screen.getByTestId('queue-panel');
    const separator = screen.getByRole('separator', { name: 'Resize panels' });
    expect(panel.style.width).toBe('420px');
    await fireEvent.mouseDown(separator, { clientX: 500 });
    await fireEvent.mouseMove(window, { clientX: 560 });
    expect(panel.style.width).toBe('480px');
    await fireEvent.mouseMove(window, { clientX: 2000 });
    expect(panel.style.width).toBe('700px');
    await fireEvent.mouseMove(window, { clientX: -2000 });
    expect(panel.style.width).toBe('280px');
    await fireEvent.mouseUp(window);
    await fireEvent.mouseMove(window, { clientX: 600 });
    expect(panel.style.width).toBe('280px');
  });
});

describe('dialogs and rail', () => {
  it('shows the queue again when the issue report opens over the presets panel, and closes on the backdrop only', async () => {
    render(MainLayout);
    await fireEvent.click(screen.getByRole('button', { name: 'Presets' }));
    expect(screen.queryByTestId('dropzone')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Report an Issue' }));
    expect(screen.getByTestId('dropzone')).toBeInTheDocument();

    const dialog = screen.getByRole('dialog', { name: 'Report an Issue' });
    await fireEvent.click(dialog.querySelector('.panel')!);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await fireEvent.click(dialog);
    expect(screen.queryByRole('dialog')).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Report an Issue' }));
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('empties the selection when the presets panel is opened and closed', async () => {
    fileQueue.add([makeFile(), makeFile()]);
    render(MainLayout);
    await fireEvent.click(screen.getAllByRole('checkbox')[0]);
    expect(screen.getByTestId('list-caption')).toHaveTextContent('1 selected');
    await fireEvent.click(screen.getByRole('button', { name: 'Presets' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Add more images' }));
    expect(screen.getByTestId('list-caption')).not.toHaveTextContent('selected');
  });

  it('shows the five settings cards with the first and last expanded', () => {
    render(MainLayout);
    const headers = screen.getAllByRole('button', { expanded: true }).concat(
      screen.getAllByRole('button', { expanded: false }),
    );
    expect(headers.map((h) => h.textContent!.trim()).sort()).toEqual(
      ['File Naming', 'Output Folder', 'Output Format', 'Resize', 'Watermark'],
    );
    expect(screen.getByRole('button', { name: 'Output Format' })).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByRole('button', { name: 'Output Folder' })).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByRole('button', { name: 'Resize' })).toHaveAttribute('aria-expanded', 'false');
  });
});

describe('update notice', () => {
  it('follows the cached answer, then the fresh check three seconds later, and opens the product page', async () => {
    vi.useFakeTimers();
    productInfo.set({ version: 'v1.0.2', productPageUrl: 'https://example.test/marrowfen' });
    fakeHost.handle('GetVersionInfo', () => ({ updateAvailable: true, latestVersion: '1.1.0' }));
    fakeHost.handle('CheckForUpdate', () => ({ updateAvailable: false, latestVersion: '' }));
    render(MainLayout);
    await vi.advanceTimersByTimeAsync(0);
    const notice = screen.getByTestId('update-notice');
    expect(notice).toHaveTextContent('↑ Update available');
    await fireEvent.click(notice);
    expect(fakeHost.opened).toEqual(['https://example.test/marrowfen']);
    // Before the backend has named its product page there is nothing to open.
    productInfo.set({ version: '', productPageUrl: '' });
    await fireEvent.click(notice);
    expect(fakeHost.opened).toEqual(['https://example.test/marrowfen']);

    await vi.advanceTimersByTimeAsync(2900);
    expect(fakeHost.callsOf('CheckForUpdate')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(fakeHost.callsOf('CheckForUpdate')).toHaveLength(1);
    expect(screen.queryByTestId('update-notice')).toBeNull();
  });

  it('keeps the notice when the fresh check fails', async () => {
    vi.useFakeTimers();
    fakeHost.handle('GetVersionInfo', () => ({ updateAvailable: true, latestVersion: '1.1.0' }));
    fakeHost.handle('CheckForUpdate', () => Promise.reject(new Error('offline')));
    render(MainLayout);
    await vi.advanceTimersByTimeAsync(3500);
    expect(screen.getByTestId('update-notice')).toBeInTheDocument();
  });

  it('shows the notice when only the fresh check finds an update', async () => {
    vi.useFakeTimers();
    fakeHost.handle('CheckForUpdate', () => ({ updateAvailable: true, latestVersion: '1.1.0' }));
    render(MainLayout);
    await vi.advanceTimersByTimeAsync(100);
    expect(screen.queryByTestId('update-notice')).toBeNull();
    await vi.advanceTimersByTimeAsync(3000);
    await waitFor(() => expect(screen.getByTestId('update-notice')).toBeInTheDocument());
  });
});
