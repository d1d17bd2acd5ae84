import type { Host } from '../src/lib/bridge';

type Handler = (...values: any[]) => void;
type Method = (...args: any[]) => unknown;

// Stands in for the object the desktop shell injects: calls go to per-test method
// implementations (an unset method answers null, like a backend with nothing to say), and
// events are delivered to handlers registered by name and removed by name.
export class FakeHost implements Host {
  calls: { method: string; args: any[] }[] = [];
  methods = new Map<string, Method>();
  listeners = new Map<string, Handler[]>();
  fullscreen = false;
  fullscreenQueries = 0;
  maximiseToggles = 0;
  opened: string[] = [];

  async call(method: string, args: unknown[]): Promise<unknown> {
    // Arguments cross the bridge as JSON, so the test sees what was sent, not live objects.
    const sent = JSON.parse(JSON.stringify(args));
    this.calls.push({ method, args: sent });
    const impl = this.methods.get(method);
    return impl ? impl(...sent) : null;
  }
  on(event: string, handler: Handler): void {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), handler]);
  }
  off(...events: string[]): void {
    for (const e of events) this.listeners.delete(e);
  }
  async isFullscreen(): Promise<boolean> {
    this.fullscreenQueries++;
    return this.fullscreen;
  }
  toggleMaximise(): void {
    this.maximiseToggles++;
  }
  openURL(url: string): void {
    this.opened.push(url);
  }

  emit(event: string, ...values: unknown[]): void {
    for (const h of this.listeners.get(event) ?? []) h(...values);
  }
  handle(method: string, impl: Method): void {
    this.methods.set(method, impl);
  }
  callsOf(method: string): any[][] {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }
  reset(): void {
    this.calls = [];
    this.methods.clear();
    this.fullscreen = false;
    this.fullscreenQueries = 0;
    this.maximiseToggles = 0;
    this.opened = [];
  }
}

export const fakeHost = new FakeHost();
