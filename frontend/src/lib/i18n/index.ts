// Message catalogues with ICU MessageFormat texts, looked up through a fallback chain of
// locales (de-AT → de → en) and formatted for the current locale.
import { IntlMessageFormat } from 'intl-messageformat';
import { derived, get, writable } from 'svelte/store';

export interface CatalogueTree {
  [name: string]: string | CatalogueTree;
}

export type Values = Record<string, string | number | boolean | Date | null | undefined>;
export type Translate = (key: string, values?: Values) => string;

const catalogues = new Map<string, CatalogueTree>();
const catalogueVersion = writable(0);
let fallbackLocale = 'en';

// Lookups and compiled formatters, per locale and key; dropped when a catalogue is added.
const textCache = new Map<string, Found | null>();
const formatterCache = new Map<string, IntlMessageFormat | null>();

export const locale = writable<string>('en');

locale.subscribe((value) => {
  if (typeof document !== 'undefined') document.documentElement.lang = value;
});

export function registerCatalogue(code: string, tree: CatalogueTree): void {
  catalogues.set(code, tree);
  textCache.clear();
  formatterCache.clear();
  catalogueVersion.update((n) => n + 1);
}

export function setLocale(code: string): void {
  locale.set(code);
}

export function currentLocale(): string {
  return get(locale);
}

function isValidTag(tag: string): boolean {
  try {
    return Intl.getCanonicalLocales(tag).length === 1;
  } catch {
    return false;
  }
}

// The browser's preferred language, else the first of its list, else English; a tag that is
// not a valid language tag is reported and replaced by English.
export function browserLocale(nav: Pick<Navigator, 'language' | 'languages'> = navigator): string {
  const tag = nav.language || (nav.languages && nav.languages[0]) || 'en';
  if (!isValidTag(tag)) {
    console.warn(`[i18n] invalid browser language "${tag}", using "en"`);
    return 'en';
  }
  return tag;
}

export function initLocalisation(options: { fallback: string; initial: string }): void {
  fallbackLocale = options.fallback;
  textCache.clear();
  formatterCache.clear();
  locale.set(options.initial);
}

// de-AT gives de-AT, de; then the same forms of the fallback locale, each only once.
export function localeChain(code: string, fallback = fallbackLocale): string[] {
  const chain: string[] = [];
  const push = (tag: string) => {
    for (let form = tag; form !== ''; ) {
      if (!chain.includes(form)) chain.push(form);
      const cut = form.lastIndexOf('-');
      form = cut > 0 ? form.slice(0, cut) : '';
    }
  };
  push(code);
  push(fallback);
  return chain;
}

// Follows the key section by section; at each level a property named by the whole remaining
// dotted path is accepted too, so flat and nested catalogues both work.
function find(tree: CatalogueTree, key: string): string | undefined {
  if (Object.prototype.hasOwnProperty.call(tree, key)) {
    const whole = tree[key];
    if (typeof whole === 'string') return whole;
  }
  const dot = key.indexOf('.');
  if (dot < 0) return undefined;
  const head = key.slice(0, dot);
  if (!Object.prototype.hasOwnProperty.call(tree, head)) return undefined;
  const next = tree[head];
  return typeof next === 'object' && next !== null ? find(next, key.slice(dot + 1)) : undefined;
}

interface Found {
  text: string;
  from: string;
}

function lookup(code: string, key: string): Found | null {
  const cacheKey = `${code}\u0000${key}`;
  const cached = textCache.get(cacheKey);
  if (cached !== undefined) return cached;
  const chain = localeChain(code);
  for (const form of chain) {
    const tree = catalogues.get(form);
    if (!tree) continue;
    const text = find(tree, key);
    if (text !== undefined) {
      const found = { text, from: form };
      textCache.set(cacheKey, found);
      return found;
    }
  }
  console.warn(`[i18n] missing key "${key}" (locales tried: ${chain.join(', ')})`);
  textCache.set(cacheKey, null);
  return null;
}

function formatter(code: string, key: string, found: Found): IntlMessageFormat | null {
  const cacheKey = `${code}\u0000${key}`;
  if (formatterCache.has(cacheKey)) return formatterCache.get(cacheKey)!;
  let result: IntlMessageFormat | null = null;
  // A stored language may be a code that is no valid tag: format as its catalogue's locale.
  const formatLocale = isValidTag(code) ? code : found.from;
  try {
    result = new IntlMessageFormat(found.text, formatLocale, undefined, { ignoreTag: true });
  } catch (error) {
    console.warn(`[i18n] cannot format "${key}" for ${code}: ${String(error)}`);
  }
  formatterCache.set(cacheKey, result);
  return result;
}

export function translateIn(code: string, key: string, values?: Values): string {
  const found = lookup(code, key);
  if (!found) return key;
  if (values === undefined) return found.text;
  const fmt = formatter(code, key, found);
  if (!fmt) return found.text;
  try {
    return String(fmt.format(values));
  } catch (error) {
    console.warn(`[i18n] cannot format "${key}" for ${code}: ${String(error)}`);
    return found.text;
  }
}

// Reactive: components read $translate(key, values) and show new texts when the locale or the
// catalogues change.
export const translate = derived([locale, catalogueVersion], ([code]): Translate => {
  return (key: string, values?: Values) => translateIn(code, key, values);
});

// Numbers shown outside the catalogue texts (the status bar's counts), grouped as the current
// locale writes them.
export const formatNumber = derived(locale, (code): ((n: number) => string) => {
  const format = new Intl.NumberFormat(isValidTag(code) ? code : fallbackLocale);
  return (n: number) => format.format(n);
});
