import { readable } from 'svelte/store';
import { GetWritableFormats } from '../bridge';

// The output formats the running backend can write, as it reports them; null until it has
// answered. The page shows what a format cannot do only from this answer, never from a guess
// about the platform. A failed call counts as "nothing can be written".
export const writableFormats = readable<readonly string[] | null>(null, (set) => {
  let live = true;
  GetWritableFormats()
    .catch(() => [] as string[])
    .then((formats) => {
      if (live) set(formats);
    });
  return () => {
    // Asked afresh by the next subscriber.
    live = false;
    set(null);
  };
});
