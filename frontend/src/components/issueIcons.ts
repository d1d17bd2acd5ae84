// Icons of the issue report form on a 24-unit grid. The category icons are filled; the others
// are outlines drawn with the stroke of the element that shows them.
export const categoryIcons = {
  bug:
    '<path d="M8.5 7.5a3.5 3.5 0 0 1 7 0V8h-7z"/>' +
    '<path d="M6.5 9.5h11V14a5.5 5.5 0 0 1-11 0z"/>' +
    '<path fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" ' +
    'd="M6.5 12H3M17.5 12H21M7 16.5l-3 1.5M17 16.5l3 1.5M8 4 6.5 2.5M16 4l1.5-1.5"/>',
  lightbulb:
    '<path d="M12 2a7 7 0 0 0-4 12.75V17a1 1 0 0 0 1 1h6a1 1 0 0 0 1-1v-2.25A7 7 0 0 0 12 2z"/>' +
    '<rect x="9" y="19.5" width="6" height="2.5" rx="1"/>',
  bolt: '<path d="M13.5 2 4 14h7l-1.5 8L20 10h-7z"/>',
  brush:
    '<rect x="2" y="10" width="12" height="12" rx="2" opacity="0.45"/>' +
    '<path d="M20.6 2.4a1.6 1.6 0 0 1 0 2.3l-6.9 6.9-2.3-2.3 6.9-6.9a1.6 1.6 0 0 1 2.3 0z"/>' +
    '<path d="M10.6 10.1l2.3 2.3-1.1 1.1a3 3 0 0 1-3.5.6L6 15.5l1-2.9a3 3 0 0 1 .6-3.5z"/>',
  document:
    '<path fill-rule="evenodd" d="M6 2h7v6h7v13a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1z' +
    'M8 12h8v1.5H8zM8 16h8v1.5H8z"/>' +
    '<path d="M15 2.5 19.5 7H15z"/>',
} as const;

export const outlineIcons = {
  shieldCheck: '<path d="M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z"/><path d="M9 12l2 2 4-4"/>',
  chevronDown: '<polyline points="6 9 12 15 18 9"/>',
  circleCheck: '<circle cx="12" cy="12" r="9"/><path d="M8 12.5l2.8 2.8L16 9.8"/>',
} as const;
