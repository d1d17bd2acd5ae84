import { HOST_DRAG_ENTER, HOST_DRAG_LEAVE, HOST_DROP, onEvent } from '../lib/bridge';

// Subscribes a view to the shell's three drop events; the returned function removes exactly
// these handlers when the view goes away.
export function watchDrops(handlers: {
  drop: (paths: string[]) => void;
  dragOver: (on: boolean) => void;
}): () => void {
  const offs = [
    onEvent(HOST_DROP, (_x: unknown, _y: unknown, paths: unknown) => {
      handlers.dragOver(false);
      const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [];
      if (list.length > 0) handlers.drop(list);
    }),
    onEvent(HOST_DRAG_ENTER, () => handlers.dragOver(true)),
    onEvent(HOST_DRAG_LEAVE, () => handlers.dragOver(false)),
  ];
  return () => offs.forEach((off) => off());
}
