import { writable } from 'svelte/store';
import { GetProductInfo } from '../bridge';
import type { ProductInfo } from '../records';

// The version and the product page of the backend's build, asked for once at start.
export const productInfo = writable<ProductInfo>({ version: '', productPageUrl: '' });

export async function loadProductInfo(): Promise<void> {
  try {
    productInfo.set(await GetProductInfo());
  } catch {
    // Without an answer the title shows no version and the update notice opens nothing.
  }
}

// The title strip shows the number alone: "1.0.2" for "v1.0.2", "dev" as it is.
export function shownVersion(version: string): string {
  return version.replace(/^v(?=\d)/, '');
}
