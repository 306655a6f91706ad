// The sections in the order the screen shows them: on a phone one column, the endpoints first and
// then what a user goes through; from 900 px up the equalizer and the effects, and beside them the
// rest. Tab follows the document, not the drawing, so the sections are moved into that order
// whenever the width crosses over.

const WIDE = matchMedia('(min-width: 900px)');
const ONE_COLUMN = ['endpoints', 'eq', 'meters', 'effects', 'presets', 'import', 'doctor'];
const TWO_COLUMNS = [
  ['.col-main', ['eq', 'effects']],
  ['.col-side', ['endpoints', 'meters', 'presets', 'import', 'doctor']],
];

function arrange() {
  const focused = document.activeElement;
  const columns = WIDE.matches ? TWO_COLUMNS : [['.col-main', ONE_COLUMN]];
  for (const [selector, ids] of columns) {
    const column = document.querySelector(selector);
    for (const id of ids) column.append(document.getElementById(id));
  }
  // A moved element loses the focus: the user stays where they were.
  if (focused && focused !== document.activeElement && focused.isConnected) focused.focus({ preventScroll: true });
}

export function wireLayout() {
  arrange();
  WIDE.addEventListener('change', arrange);
}
