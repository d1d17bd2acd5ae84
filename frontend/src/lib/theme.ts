// The theme is a class on the document element; a value without matching rules (anything
// other than "dark" or "light") leaves the dark values of :root in force.
export function applyTheme(theme: string): void {
  const classes = document.documentElement.classList;
  classes.remove('theme-dark', 'theme-light');
  // A stored value is outside input: white space would make the class list throw.
  classes.add(`theme-${theme}`.replace(/\s+/g, '-'));
}
