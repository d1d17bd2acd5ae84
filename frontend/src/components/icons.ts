// Outline icons on a 24-unit grid, drawn with the stroke of the element that shows them.
export const icons = {
  picture:
    '<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="8.5" cy="8.5" r="1.5"/><polyline points="21 15 16 10 5 21"/>',
  upload:
    '<path d="M4 15v4a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-4"/><path d="M12 15V4"/><path d="M7 9l5-5 5 5"/>',
  bookmark: '<path d="M7 3h10a1 1 0 0 1 1 1v17l-6-4-6 4V4a1 1 0 0 1 1-1z"/>',
  beetle:
    '<ellipse cx="12" cy="14.5" rx="5" ry="6"/><path d="M9 9a3 3 0 0 1 6 0"/><path d="M12 9v11.5"/>' +
    '<path d="M10 6.5 8.5 4M14 6.5 15.5 4"/><path d="M7 12H3.5M7 16l-3 1.5M17 12h3.5M17 16l3 1.5"/>',
  gear:
    '<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="6.5"/>' +
    '<path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
  trash:
    '<path d="M4 7h16"/><path d="M9 7V4.5h6V7"/><path d="M6 7l1 12.5a1.5 1.5 0 0 0 1.5 1.5h7a1.5 1.5 0 0 0 1.5-1.5L18 7"/><path d="M10 11v6M14 11v6"/>',
  square: '<rect x="4" y="4" width="16" height="16" rx="3"/>',
  squareCheck: '<rect x="4" y="4" width="16" height="16" rx="3"/><path d="M8 12.5l3 3 5-6"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  circleMinus: '<circle cx="12" cy="12" r="9"/><path d="M8 12h8"/>',
  pencilSquare:
    '<path d="M11 4H5a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-6"/><path d="M17.5 3.5a2.12 2.12 0 0 1 3 3L12 15l-4 1 1-4z"/>',
  cross: '<path d="M6 6l12 12M18 6 6 18"/>',
  chevron: '<polyline points="6 9 12 15 18 9"/>',
  // A folder with two folders under it: the sub-folders switch.
  folderTree:
    '<path d="M3 4.5h5l1.5 2H14V10H3z"/><path d="M6 10v8.5h4M6 14h4"/><rect x="10" y="12" width="10" height="4" rx="1"/>' +
    '<rect x="10" y="16.5" width="10" height="4" rx="1"/>',
} as const;

export type IconName = keyof typeof icons;
