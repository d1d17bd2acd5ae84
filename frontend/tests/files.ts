import type { ImageFile, Result } from '../src/lib/records';

let serial = 0;

// A queued record as file intake delivers it; each call gets a fresh id and path.
export function makeFile(overrides: Partial<ImageFile> = {}): ImageFile {
  serial++;
  return {
    id: `00000000-0000-4000-8000-${String(serial).padStart(12, '0')}`,
    path: `/photos/img${serial}.jpg`,
    name: `img${serial}`,
    ext: 'jpg',
    size: 2048,
    width: 640,
    height: 480,
    thumb: '',
    status: 'pending',
    error: '',
    output: '',
    ...overrides,
  };
}

export function ok(file: ImageFile, output = `/out/${file.name}.jpg`): Result {
  return { id: file.id, success: true, output, error: '', duration: 5 };
}

export function failed(file: ImageFile, error = 'cannot load image: broken'): Result {
  return { id: file.id, success: false, output: '', error, duration: 0 };
}
