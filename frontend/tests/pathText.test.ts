import { describe, expect, it } from 'vitest';
import { displayPath } from '../src/lib/pathText';

describe('displayPath', () => {
  it.each([
    ['/home/ann/café.jpg', '/home/ann/café.jpg'],
    ['/tmp/caf\uF7E9.jpg', '/tmp/caf\\xE9.jpg'],
    ['d\uF7E9st/\uF780\uF7FF', 'd\\xE9st/\\x80\\xFF'],
    ['\uF77F\uF800', '\uF77F\uF800'],
  ])('shows %j as %j', (text, shown) => {
    expect(displayPath(text)).toBe(shown);
  });
});
