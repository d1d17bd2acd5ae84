import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ImageEditor from '../src/components/ImageEditor.svelte';
import MainLayout from '../src/components/MainLayout.svelte';
import { defaultEdits } from '../src/lib/defaults';
import type { ImageEdits } from '../src/lib/records';
import { editsByFile } from '../src/lib/stores/editsByFile';
import { fileQueue } from '../src/lib/stores/fileQueue';
import { fakeHost } from './fakeHost';
import { makeFile } from './files';

const THUMB = 'data:image/jpeg;base64,dGh1bWI=';
const PREVIEW = 'data:image/jpeg;base64,cHJldmlldw==';

async function settle() {
  for (let i = 0; i < 5; i++) await tick();
}

function picture() {
  return screen.getByTestId('editor-picture') as HTMLImageElement;
}

function slider(name: string) {
  return screen.getByRole('slider', { name }) as HTMLInputElement;
}

async function setSlider(name: string, value: number) {
  await fireEvent.input(slider(name), { target: { value: String(value) } });
}

function cropSwitch() {
  return screen.getByRole('switch', { name: 'Crop' });
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('image editor on its own', () => {
  function open(initialEdits: ImageEdits = { ...defaultEdits }, thumb = THUMB) {
    const file = makeFile({ name: 'holiday', ext: 'png', thumb });
    const onapply = vi.fn();
    const oncancel = vi.fn();
    render(ImageEditor, { file, initialEdits, onapply, oncancel });
    return { file, onapply, oncancel };
  }

  it('opens neutral: crop off with the hint, sliders at 0, no filter, the title and the thumbnail', async () => {
    const { file } = open();
    expect(screen.getByText('holiday.png')).toBeInTheDocument();
    expect(cropSwitch()).toHaveAttribute('aria-checked', 'false');
    expect(screen.getByText('Enable to drag the crop handles on the image.')).toBeInTheDocument();
    expect(screen.queryByTestId('crop-layer')).toBeNull();
    for (const name of ['Brightness', 'Contrast', 'Saturation', 'Sharpness']) expect(slider(name).value).toBe('0');
    expect(picture().src).toBe(THUMB);
    expect(picture().alt).toBe('holiday');
    expect(picture().style.filter).toBe('none');
    expect(screen.getByText('Loading preview…')).toBeInTheDocument();
    expect(fakeHost.callsOf('GetPreview')).toEqual([[file.path]]);
  });

  it('swaps the thumbnail for the preview once it arrives', async () => {
    fakeHost.handle('GetPreview', () => PREVIEW);
    open();
    await settle();
    expect(picture().src).toBe(PREVIEW);
    expect(screen.queryByText('Loading preview…')).toBeNull();
    expect(fakeHost.callsOf('GetPreview')).toHaveLength(1);
  });

  it.each([
    ['an empty answer', () => ''],
    ['a failed call', () => Promise.reject(new Error('decoder exploded'))],
  ])('keeps the thumbnail after %s', async (_name, answer) => {
    fakeHost.handle('GetPreview', answer);
    open();
    await settle();
    expect(picture().src).toBe(THUMB);
    expect(screen.queryByText('Loading preview…')).toBeNull();
  });

  it('shows no picture at all without thumbnail and preview', async () => {
    open({ ...defaultEdits }, '');
    await settle();
    expect(screen.queryByTestId('editor-picture')).toBeNull();
  });

  it('follows the sliders in value texts and the preview filter', async () => {
    open();
    await setSlider('Brightness', 25);
    await setSlider('Contrast', -10);
    expect(screen.getByTestId('value-brightness')).toHaveTextContent('+25');
    expect(screen.getByTestId('value-contrast')).toHaveTextContent('-10');
    expect(screen.getByTestId('value-saturation')).toHaveTextContent('0');
    expect(screen.getByTestId('value-brightness')).toHaveClass('active');
    expect(screen.getByTestId('value-saturation')).not.toHaveClass('active');
    await setSlider('Saturation', 50);
    expect(picture().style.filter).toBe('brightness(1.25) contrast(0.9) saturate(1.5)');
    await setSlider('Sharpness', 1.5);
    expect(screen.getByTestId('value-sharpness')).toHaveTextContent('1.5');
    expect(screen.getByText('Applied at export only')).toBeInTheDocument();
  });

  it('starts from the stored crop when it is on, and shows its corners and size', () => {
    open({ ...defaultEdits, cropEnabled: true, cropX: 0.1234, cropY: 0, cropW: 0.5, cropH: 1 });
    expect(cropSwitch()).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByTestId('crop-corners')).toHaveTextContent('12%, 0% → 62%, 100%');
    expect(screen.getByTestId('crop-size')).toHaveTextContent('50% × 100%');
    expect(screen.getAllByTestId(/^crop-handle-/)).toHaveLength(8);
  });

  it('ignores stored crop values while the stored crop is off', async () => {
    const { onapply } = open({ ...defaultEdits, cropX: 0.3, cropY: 0.3, cropW: 0.2, cropH: 0.2 });
    await fireEvent.click(cropSwitch());
    expect(screen.getByTestId('crop-corners')).toHaveTextContent('0%, 0% → 100%, 100%');
    await fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    // The switch is on but the rectangle is the whole picture: stored as no crop.
    expect(onapply).toHaveBeenCalledWith({ ...defaultEdits });
  });

  it('Reset crop goes back to the whole picture with the switch left on', async () => {
    open({ ...defaultEdits, cropEnabled: true, cropX: 0.2, cropY: 0.2, cropW: 0.5, cropH: 0.5 });
    await fireEvent.click(screen.getByRole('button', { name: 'Reset crop' }));
    expect(screen.getByTestId('crop-corners')).toHaveTextContent('0%, 0% → 100%, 100%');
    expect(cropSwitch()).toHaveAttribute('aria-checked', 'true');
  });

  it('Reset all returns to the neutral record and stays open', async () => {
    const { onapply, oncancel } = open({
      ...defaultEdits,
      cropEnabled: true,
      cropX: 0.2,
      cropY: 0.2,
      cropW: 0.5,
      cropH: 0.5,
      brightness: 30,
      sharpness: 2,
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Reset all' }));
    expect(cropSwitch()).toHaveAttribute('aria-checked', 'false');
    expect(slider('Brightness').value).toBe('0');
    expect(slider('Sharpness').value).toBe('0');
    expect(onapply).not.toHaveBeenCalled();
    expect(oncancel).not.toHaveBeenCalled();
    await fireEvent.click(cropSwitch());
    expect(screen.getByTestId('crop-corners')).toHaveTextContent('0%, 0% → 100%, 100%');
  });

  it('cancels on the Cancel button, the close button and Escape from a slider', async () => {
    const { oncancel, onapply } = open();
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    slider('Brightness').focus();
    await fireEvent.keyDown(slider('Brightness'), { key: 'Escape' });
    expect(oncancel).toHaveBeenCalledTimes(3);
    expect(onapply).not.toHaveBeenCalled();
  });

  it('does nothing on a click outside the panel', async () => {
    const { oncancel } = open();
    await fireEvent.click(screen.getByTestId('image-editor'));
    expect(oncancel).not.toHaveBeenCalled();
  });

  describe('dragging over a measured picture', () => {
    // The area measures 800 × 600 and the picture is 1600 × 900: it is drawn 800 × 450 at y 75.
    function openMeasured(initial: ImageEdits) {
      vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
      vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
      const result = open(initial);
      const img = picture();
      Object.defineProperty(img, 'naturalWidth', { value: 1600 });
      Object.defineProperty(img, 'naturalHeight', { value: 900 });
      img.dispatchEvent(new Event('load'));
      return result;
    }

    const halfCrop = { ...defaultEdits, cropEnabled: true, cropX: 0.25, cropY: 0.25, cropW: 0.5, cropH: 0.5 };

    it('draws the frame, shading and handles on the letterboxed picture', async () => {
      openMeasured(halfCrop);
      await tick();
      const frame = screen.getByTestId('crop-frame');
      expect([frame.style.left, frame.style.top, frame.style.width, frame.style.height]).toEqual([
        '200px',
        '187.5px',
        '400px',
        '225px',
      ]);
      const br = screen.getByTestId('crop-handle-br');
      expect([br.style.left, br.style.top, br.style.cursor]).toEqual(['595px', '407.5px', 'nwse-resize']);
      expect(screen.getByTestId('crop-handle-tc').style.cursor).toBe('ns-resize');
      const shades = screen.getByTestId('crop-layer').querySelectorAll('.shade');
      // The band above covers the letterbox margin too.
      expect((shades[0] as HTMLElement).style.height).toBe('187.5px');
      expect((shades[1] as HTMLElement).style.top).toBe('412.5px');
      expect((shades[1] as HTMLElement).style.height).toBe('187.5px');
    });

    it('moves the frame in picture fractions and stops at the picture edge', async () => {
      const { onapply } = openMeasured(halfCrop);
      await tick();
      await fireEvent.pointerDown(screen.getByTestId('crop-frame'), { clientX: 400, clientY: 300 });
      await fireEvent.pointerMove(window, { clientX: 480, clientY: 345 });
      expect(screen.getByTestId('crop-corners')).toHaveTextContent('35%, 35% → 85%, 85%');
      await fireEvent.pointerMove(window, { clientX: -2000, clientY: 300 });
      expect(screen.getByTestId('crop-corners')).toHaveTextContent('0%, 25% → 50%, 75%');
      await fireEvent.pointerUp(window);
      await fireEvent.pointerMove(window, { clientX: 800, clientY: 600 });
      expect(screen.getByTestId('crop-corners')).toHaveTextContent('0%, 25% → 50%, 75%');
      await fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
      expect(onapply).toHaveBeenCalledWith({ ...halfCrop, cropX: 0, cropY: 0.25, cropW: 0.5, cropH: 0.5 });
    });

    it('drags a corner handle without moving the frame, down to the 4% minimum', async () => {
      openMeasured(halfCrop);
      await tick();
      await fireEvent.pointerDown(screen.getByTestId('crop-handle-tl'), { clientX: 200, clientY: 187.5 });
      await fireEvent.pointerMove(window, { clientX: 5000, clientY: 5000 });
      expect(screen.getByTestId('crop-corners')).toHaveTextContent('71%, 71% → 75%, 75%');
      expect(screen.getByTestId('crop-size')).toHaveTextContent('4% × 4%');
    });

    it('keeps the dragged values but stores no crop once the switch is off', async () => {
      const { onapply } = openMeasured(halfCrop);
      await tick();
      await fireEvent.pointerDown(screen.getByTestId('crop-handle-mr'), { clientX: 600, clientY: 300 });
      await fireEvent.pointerMove(window, { clientX: 5000, clientY: 300 });
      await fireEvent.pointerUp(window);
      await fireEvent.click(cropSwitch());
      await fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
      expect(onapply).toHaveBeenCalledWith({ ...halfCrop, cropEnabled: false, cropW: 0.75 });
    });
  });
});

describe('image editor in the layout', () => {
  async function openEditor() {
    const file = makeFile({ thumb: THUMB });
    fileQueue.add([file]);
    render(MainLayout);
    const row = screen.getByTestId('image-row');
    await fireEvent.click(within(row).getByRole('button', { name: 'Edit image' }));
    return file;
  }

  it('stores the applied edits for the file and closes', async () => {
    const file = await openEditor();
    await setSlider('Brightness', 40);
    await fireEvent.click(cropSwitch());
    await fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(screen.queryByTestId('image-editor')).toBeNull();
    expect(get(editsByFile).get(file.id)).toEqual({ ...defaultEdits, brightness: 40 });
    expect(screen.getByTestId('edits-badge')).toBeInTheDocument();

    // Reopening starts from what was stored.
    await fireEvent.click(screen.getByRole('button', { name: 'Edit image' }));
    expect(slider('Brightness').value).toBe('40');
    expect(cropSwitch()).toHaveAttribute('aria-checked', 'false');
  });

  it('leaves the stored edits alone on Cancel, Escape and after Reset all without Apply', async () => {
    const file = await openEditor();
    editsByFile.setEdits(file.id, { ...defaultEdits, contrast: 15 });
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Edit image' }));
    expect(slider('Contrast').value).toBe('15');

    await setSlider('Contrast', 60);
    await fireEvent.click(screen.getByRole('button', { name: 'Reset all' }));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('image-editor')).toBeNull();
    expect(get(editsByFile).get(file.id)).toEqual({ ...defaultEdits, contrast: 15 });
  });

  it('stores the neutral record after Reset all and Apply', async () => {
    const file = await openEditor();
    editsByFile.setEdits(file.id, { ...defaultEdits, saturation: -30, cropEnabled: true, cropW: 0.5 });
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Edit image' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Reset all' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(get(editsByFile).get(file.id)).toEqual({ ...defaultEdits });
    expect(screen.queryByTestId('edits-badge')).toBeNull();
  });
});
