import { render, screen } from '@testing-library/svelte';
import { IntlMessageFormat } from 'intl-messageformat';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  browserLocale,
  localeChain,
  registerCatalogue,
  setLocale,
  translate,
  translateIn,
  type CatalogueTree,
} from '../src/lib/i18n';
import StatusBar from '../src/components/StatusBar.svelte';
import { locales } from '../src/lib/i18n/catalogues';
import en from '../src/lib/i18n/locales/en';
import { fileQueue } from '../src/lib/stores/fileQueue';
import { makeFile } from './files';

function flatten(tree: CatalogueTree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of flatten(value, key)) out.set(k, v);
  }
  return out;
}

const english = flatten(en);
const sameEverywhere = (key: string) =>
  key === 'app.name' || key.startsWith('watermark.') || key.startsWith('presets.');
const countingKeys = [
  'imagelist.count',
  'imagelist.selected',
  'convert.button',
  'convert.failed',
  'convert.success',
  'convert.overBudget',
  'statusBar.totals',
];

// The other values a counting text names (the status bar's totals).
const sizes = { source: '4.2 GB', output: '1.1 GB' };

afterEach(() => {
  vi.restoreAllMocks();
});

describe('catalogues', () => {
  it('offers fifteen languages in the picker order', () => {
    expect(locales.map((l) => l.code)).toEqual(
      ['en', 'zh', 'ja', 'ko', 'de', 'fr', 'es', 'pt', 'ru', 'th', 'vi', 'id', 'nl', 'pl', 'sv'],
    );
  });

  it('English has the 166 keys in fourteen sections', () => {
    expect(english.size).toBe(166);
    expect(new Set([...english.keys()].map((k) => k.split('.')[0])).size).toBe(14);
    expect(english.get('naming.patternHint')).toBe('Tokens: {name} {n} {date}');
    expect(english.get('convert.button')).toBe('Convert {count, plural, one {# Image} other {# Images}}');
  });

  describe.each(locales.filter((l) => l.code !== 'en'))('$code', ({ code, catalogue }) => {
    const texts = flatten(catalogue);

    it('has exactly the English keys, each with a text', () => {
      expect([...texts.keys()].sort()).toEqual([...english.keys()].sort());
      for (const text of texts.values()) expect(text.trim()).not.toBe('');
    });

    it('keeps the product name, watermark and presets texts in English and translates the rest', () => {
      const untranslated: string[] = [];
      for (const [key, text] of texts) {
        if (sameEverywhere(key)) expect(text, key).toBe(english.get(key));
        else if (text === english.get(key)) untranslated.push(key);
      }
      // A few words coincide with English (Format, OK); a copied catalogue would not pass.
      expect(untranslated.length, untranslated.join(', ')).toBeLessThan(5);
    });

    it('has texts that parse and counting texts that show the count', () => {
      for (const [key, text] of texts) {
        expect(() => new IntlMessageFormat(text, code, undefined, { ignoreTag: true }), key).not.toThrow();
      }
      for (const key of countingKeys) {
        expect(translateIn(code, key, { ...sizes, count: 7 }), key).toContain('7');
      }
      expect(texts.get('naming.patternHint')).toContain('{name} {n} {date}');
      expect(texts.get('output.openFolder')).toContain('Finder');
    });
  });
});

// 1234 and 12345 as each locale writes them: Spanish and Polish group only from five digits.
const nbsp = '\u00a0';
const narrowNbsp = '\u202f';
const thousands: Record<string, [string, string]> = {
  en: ['1,234', '12,345'],
  zh: ['1,234', '12,345'],
  ja: ['1,234', '12,345'],
  ko: ['1,234', '12,345'],
  th: ['1,234', '12,345'],
  de: ['1.234', '12.345'],
  pt: ['1.234', '12.345'],
  vi: ['1.234', '12.345'],
  id: ['1.234', '12.345'],
  nl: ['1.234', '12.345'],
  fr: [`1${narrowNbsp}234`, `12${narrowNbsp}345`],
  ru: [`1${nbsp}234`, `12${nbsp}345`],
  sv: [`1${nbsp}234`, `12${nbsp}345`],
  es: ['1234', '12.345'],
  pl: ['1234', `12${nbsp}345`],
};

describe('counts of thousands', () => {
  it.each([
    ['en', '1,000/3,456 · 1,100 errors'],
    ['de', '1.000/3.456 · 1.100 errors'],
    ['fr', `1${narrowNbsp}000/3${narrowNbsp}456 · 1${narrowNbsp}100 errors`],
  ])('%s: the status bar groups its counts too', (code, shown) => {
    const status = (i: number) => (i < 1000 ? 'done' : i < 2100 ? 'error' : 'pending');
    fileQueue.add(Array.from({ length: 3456 }, (_, i) => makeFile({ status: status(i) })));
    setLocale(code);
    render(StatusBar);
    // Only the markup's own white space is squashed; the locale's no-break spaces stay.
    expect(screen.getByTestId('status-counts').textContent!.replace(/[ \n\t]+/g, ' ').trim()).toBe(shown);
  });

  it('covers every locale', () => {
    expect(Object.keys(thousands).sort()).toEqual(locales.map((l) => l.code).sort());
  });

  // Every text that takes a count, whether it has plural forms or inserts the bare number.
  it.each(locales.map((l) => [l.code, l.catalogue] as const))(
    '%s groups them in every text with a count',
    (code, catalogue) => {
      const counting = [...flatten(catalogue)].filter(([, text]) => text.includes('{count'));
      expect(counting.map(([key]) => key)).toEqual(expect.arrayContaining(countingKeys));
      const [four, five] = thousands[code];
      for (const [key] of counting) {
        expect(translateIn(code, key, { ...sizes, count: 1234 }), key).toContain(four);
        const written = translateIn(code, key, { ...sizes, count: 12345 });
        expect(written, key).toContain(five);
        expect(written, key).not.toContain('12345');
      }
    },
  );
});

describe('formatting', () => {
  it.each([
    ['en', 'imagelist.count', 0, '0 images'],
    ['en', 'imagelist.count', 1, '1 image'],
    ['en', 'imagelist.count', 2, '2 images'],
    ['en', 'convert.button', 1, 'Convert 1 Image'],
    ['en', 'convert.button', 3, 'Convert 3 Images'],
    ['en', 'imagelist.count', 1234, '1,234 images'],
    ['de', 'imagelist.count', 1, '1 Bild'],
    ['de', 'imagelist.count', 5, '5 Bilder'],
    ['de', 'imagelist.count', 1234, '1.234 Bilder'],
    ['de-AT', 'imagelist.count', 5, '5 Bilder'],
    ['zh', 'imagelist.count', 5, '5 张图片'],
    ['zh', 'imagelist.count', 1, '1 张图片'],
  ])('%s %s with %d gives %s', (code, key, count, text) => {
    expect(translateIn(code, key, { count })).toBe(text);
  });

  it('shows a text without values exactly as written, braces included', () => {
    expect(translateIn('en', 'naming.patternHint')).toBe('Tokens: {name} {n} {date}');
  });

  it('warns and shows the raw text when a text cannot be formatted', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    registerCatalogue('qq', { broken: 'You have {count, plural, one {# item}' });
    expect(translateIn('qq', 'broken', { count: 2 })).toBe('You have {count, plural, one {# item}');
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('broken'));
  });

  it('accepts a property named by the rest of a dotted key', () => {
    registerCatalogue('qr', { imagelist: { 'status.done': 'Fertig!' } });
    expect(translateIn('qr', 'imagelist.status.done')).toBe('Fertig!');
  });
});

describe('locale chain', () => {
  it('tries the locale, its shorter forms, then English', () => {
    expect(localeChain('de-AT')).toEqual(['de-AT', 'de', 'en']);
    expect(localeChain('zh-Hant-TW')).toEqual(['zh-Hant-TW', 'zh-Hant', 'zh', 'en']);
    expect(localeChain('en-GB')).toEqual(['en-GB', 'en']);
  });

  it.each([
    ['de-AT', 'Bilder hier ablegen'],
    ['de-CH', 'Bilder hier ablegen'],
    ['pt-BR', 'Solte as imagens aqui'],
    ['nb-NO', 'Drop images here'],
    ['not a tag', 'Drop images here'],
  ])('%s shows %s', (code, text) => {
    expect(translateIn(code, 'dropzone.title')).toBe(text);
  });

  it('keeps watermark and presets texts English in German', () => {
    expect(translateIn('de', 'watermark.title')).toBe('Watermark');
    expect(translateIn('de', 'presets.save')).toBe('Save Current');
  });

  it('formats for a stored language that is not a valid tag with its catalogue locale', () => {
    expect(translateIn('de_DE', 'imagelist.count', { count: 1234 })).toBe('1,234 images');
  });

  it('shows the key and warns, naming the locales tried, when no catalogue has it', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(translateIn('de-AT', 'nowhere.to.be.found')).toBe('nowhere.to.be.found');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toContain('nowhere.to.be.found');
    expect(warn.mock.calls[0][0]).toContain('de-AT, de, en');
  });
});

describe('current locale', () => {
  it('switches every text at once and sets the document language', () => {
    const before = get(translate)('settings.title');
    setLocale('fr');
    expect(get(translate)('settings.title')).toBe('Paramètres');
    expect(document.documentElement.lang).toBe('fr');
    setLocale('en');
    expect(get(translate)('settings.title')).toBe(before);
    expect(document.documentElement.lang).toBe('en');
  });

  it.each([
    [{ language: 'de-AT', languages: ['en'] }, 'de-AT'],
    [{ language: '', languages: ['pt-BR', 'en'] }, 'pt-BR'],
    [{ language: '', languages: [] }, 'en'],
  ])('takes the browser language from %o', (nav, expected) => {
    expect(browserLocale(nav)).toBe(expected);
  });

  it('replaces an invalid browser language by English with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(browserLocale({ language: 'en_US!', languages: [] })).toBe('en');
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('en_US!'));
  });
});
