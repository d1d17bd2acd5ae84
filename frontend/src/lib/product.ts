// The product's page on the maker's site, opened from the update notice. The backend's build
// carries the same address as a build setting; the page keeps its own copy here because the
// environment record it can ask for does not include it.
export const productPageUrl = 'https://marrowfen.app';
