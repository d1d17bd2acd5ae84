// The page's only way to the backend and to the shell that hosts it. Every backend method has
// one wrapper here with the same name and arguments; when the page runs outside the
// application (no host object) each wrapper answers its fallback at once, so the page still
// works as a plain web page.
import type {
  AppEnvironment,
  ImageFile,
  IssueReportRequest,
  MoveCheck,
  NamedFile,
  NamesInView,
  PlannedOutput,
  Preset,
  ProductInfo,
  Result,
  Settings,
  UndoReport,
  VersionInfo,
} from './records';

type Handler = (...values: any[]) => void;

export interface Host {
  call(method: string, args: unknown[]): Promise<unknown>;
  on(event: string, handler: Handler): void;
  off(...events: string[]): void;
  isFullscreen(): Promise<boolean>;
  toggleMaximise(): void;
  openURL(url: string): void;
}

declare global {
  interface Window {
    __host?: Host;
  }
}

// Looked up once, when the script starts: the host injects its object before the page runs.
const host: Host | undefined = typeof window !== 'undefined' ? window.__host : undefined;

export const hasBackend = host !== undefined;

// Sent by the backend when a queued file's thumbnail is ready: its id and the data URL.
export const THUMBNAIL_READY = 'thumbnail:ready';

// Sent while a long intake (a folder tree) goes on: a list of the rows found so far, which the
// call's own answer then does not repeat.
export const INTAKE_ROWS = 'intake:rows';
// Sent for each folder an intake could not read: its path and the system's reason.
export const INTAKE_UNREADABLE = 'intake:unreadable';

// Events the shell sends for files dragged over and dropped on a drop target.
export const HOST_DROP = 'host:drop';
export const HOST_DRAG_ENTER = 'host:drag-enter';
export const HOST_DRAG_LEAVE = 'host:drag-leave';
// Files and folders handed to the application from outside (its command line, a file manager's
// "Open With", a second launch): the value is the list of paths, added like a drop.
export const HOST_OPEN = 'host:open';

async function invoke<T>(method: string, args: unknown[], fallback: T, nullGivesFallback: boolean): Promise<T> {
  if (!host) return fallback;
  const answer = (await host.call(method, args)) as T | null | undefined;
  if (answer === null || answer === undefined) return nullGivesFallback ? fallback : (answer as T);
  return answer;
}

// Lists, texts, maps and the environment record: a null answer counts as the fallback.
function list<T>(method: string, args: unknown[] = []): Promise<T[]> {
  return invoke<T[]>(method, args, [], true);
}
function text(method: string, args: unknown[], fallback = ''): Promise<string> {
  return invoke<string>(method, args, fallback, true);
}
function record<T>(method: string, args: unknown[] = []): Promise<T | null> {
  return invoke<T | null>(method, args, null, true);
}
async function nothing(method: string, args: unknown[]): Promise<void> {
  await invoke<unknown>(method, args, undefined, false);
}

// With `recursive` folders are opened at every depth, and the dialog picks a folder.
export const SelectFiles = (recursive = false) => list<ImageFile>('SelectFiles', [recursive]);
export const AddFilesByPath = (paths: string[], recursive = false) =>
  list<ImageFile>('AddFilesByPath', [paths, recursive]);
export const ConvertImages = (files: ImageFile[], settings: Settings) =>
  list<Result>('ConvertImages', [files, settings]);
export const CancelConversion = () => nothing('CancelConversion', []);
export const CancelThumbnails = (ids: string[]) => nothing('CancelThumbnails', [ids]);
export const PickOutputDir = () => text('PickOutputDir', []);
export const OpenInFinder = (path: string) => nothing('OpenInFinder', [path]);
export const PreviewOutputName = (
  name: string,
  pattern: string,
  prefix: string,
  suffix: string,
  find: string,
  replace: string,
  index: number,
) => text('PreviewOutputName', [name, pattern, prefix, suffix, find, replace, index], name);
// Rejects with the backend's message when the naming settings cannot be used (an invalid
// regular expression); without a backend every name is unknown.
export const PreviewOutputNames = (files: NamedFile[], settings: Settings) =>
  list<PlannedOutput>('PreviewOutputNames', [files, settings]);
// Replaces the rows the backend holds from `from` on with `files` (-1: no change, `revision` is
// `base`), then answers with the names of the rows `ids`. Without a backend no name is known.
export const OutputNamesInView = (
  session: string,
  base: number,
  revision: number,
  from: number,
  files: NamedFile[],
  settings: Settings,
  ids: string[],
) =>
  invoke<NamesInView>(
    'OutputNamesInView',
    [session, base, revision, from, files, settings, ids],
    { stale: false, error: '', outputs: [] },
    true,
  );
// Without a backend nothing can be renamed.
export const CanMoveOriginals = (files: Pick<ImageFile, 'id' | 'path' | 'edits'>[], settings: Settings) =>
  invoke<MoveCheck>('CanMoveOriginals', [files, settings], { allowed: false, reason: '', message: '' }, true);
// Rejects with the backend's message when the journal cannot be read or another rename is under
// way; without a backend there is nothing to undo.
export const UndoLastRename = () =>
  invoke<UndoReport>(
    'UndoLastRename',
    [],
    { nothingToUndo: true, restored: 0, unchanged: 0, refused: [] },
    true,
  );
export const SetSetting = (key: string, value: string) => nothing('SetSetting', [key, value]);
export const GetAllSettings = () =>
  invoke<Record<string, string>>('GetAllSettings', [], {}, true);
export const GetPreview = (path: string) => text('GetPreview', [path]);
export const GetWritableFormats = () => list<string>('GetWritableFormats');
export const SelectWatermarkFile = () => text('SelectWatermarkFile', []);
export const GetVersionInfo = () => record<VersionInfo>('GetVersionInfo');
export const CheckForUpdate = () => record<VersionInfo>('CheckForUpdate');
export const GetAppEnvironment = () => record<AppEnvironment>('GetAppEnvironment');
export const ReportIssue = (request: IssueReportRequest) => nothing('ReportIssue', [request]);
// Without the backend the page knows no version and no product page: it keeps no copy of its own.
export const GetProductInfo = () =>
  invoke<ProductInfo>('GetProductInfo', [], { version: '', productPageUrl: '' }, true);
export const NotifyRunEnded = (title: string, body: string) => nothing('NotifyRunEnded', [title, body]);
export const GetPresets = () => list<Preset>('GetPresets');
export const SavePreset = (name: string, settings: Settings) =>
  record<Preset>('SavePreset', [name, settings]);
export const UpdatePreset = (id: string, name: string, settings: Settings) =>
  nothing('UpdatePreset', [id, name, settings]);
export const DuplicatePreset = (id: string) => record<Preset>('DuplicatePreset', [id]);
export const DeletePreset = (id: string) => nothing('DeletePreset', [id]);

// Shell operations.

// The shell removes handlers by event name only. Views that replace each other (the drop zone
// and the list) subscribe to the same drop events, and their set-up and tear-down order is up to
// the framework, so the page keeps its own handler lists and gives the shell one dispatcher per
// event name: a view's unsubscribe then removes only that view's handlers.
const handlers = new Map<string, Set<Handler>>();

export function onEvent(event: string, handler: Handler): () => void {
  if (!host) return () => {};
  let set = handlers.get(event);
  if (!set) {
    const fresh = new Set<Handler>();
    handlers.set(event, fresh);
    set = fresh;
    host.on(event, (...values: unknown[]) => {
      for (const h of [...fresh]) h(...values);
    });
  }
  set.add(handler);
  return () => {
    const current = handlers.get(event);
    if (!current || !current.delete(handler) || current.size > 0) return;
    handlers.delete(event);
    host.off(event);
  };
}

export async function isFullscreen(): Promise<boolean> {
  if (!host) return false;
  return (await host.isFullscreen()) === true;
}

export function toggleMaximise(): void {
  host?.toggleMaximise();
}

export function openURL(url: string): void {
  if (host) host.openURL(url);
  else window.open(url, '_blank', 'noopener');
}
