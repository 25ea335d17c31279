// A document to sign: its pages as the service renders them, each signature box drawn over its
// page, a signature pad per box, and the signatures JSON the signing endpoint takes.

import { callFile, publicationBytes, ServiceError } from './api.js';
import { pdfPageCount } from './pdf_view.js';
import { SignaturePad, drawStrokes } from './signature_pad.js';
import { h, dialog, button } from './ui.js';

const MM_PER_POINT = 25.4 / 72;
const MAX_PAGES = 60;

// Box placements are PDF points from the page's top-left corner, and the page images are
// rendered at 72 dpi, so one image pixel is one point. Box pages count from 1.
export function boxPageIndex(box) {
  return Math.max(0, box.page - 1);
}

// How many pages the document has, read from its copy in the device's publication (the practice
// publishes the file beside contents.xml); 0 when that copy or the PDF library is not there.
export async function documentPageCount(publicationBase, patientIdx, docId) {
  let bytes;
  try {
    bytes = await publicationBytes(publicationBase, `${patientIdx}/${encodeURIComponent(docId)}`);
  } catch {
    return 0;
  }
  return bytes ? pdfPageCount(bytes) : 0;
}

// The pages as PNG object URLs, page 1 first. With the page count known only the pages that exist
// are asked for; without it the service is asked page by page until it renders no further page.
export async function loadPages(device, patientIdx, docId, onPage, pageCount = 0) {
  const pages = [];
  const last = pageCount > 0 ? Math.min(pageCount, MAX_PAGES) : MAX_PAGES;
  for (let index = 0; index < last; index++) {
    let bytes;
    try {
      bytes = await callFile('DocumentManager.GetPage', [device.guid, patientIdx, docId, index],
        'The practice has no pages of this document');
    } catch (error) {
      // Past the last page the service cannot render: that ends a document of unknown length.
      if (!pageCount && index > 0 && error instanceof ServiceError && error.status === 500) break;
      throw error;
    }
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    pages.push(url);
    onPage?.(index, url);
  }
  return pages;
}

// The "signatures" part of the signing upload: one object per signed box.
export function signaturesJson(boxes, signatures) {
  const mm = (points) => Math.round(points * MM_PER_POINT * 100) / 100;
  return boxes.flatMap((box) => {
    const signature = signatures.get(box.name);
    if (!signature) return [];
    return [{
      field: box.name,
      signature: signature.strokes,
      position: { x: mm(box.left), y: mm(box.top) },
      page: boxPageIndex(box),
      size_pdf: { w: mm(box.width), h: mm(box.height) },
      size: { w: signature.size.w, h: signature.size.h },
    }];
  });
}

// Opens the pad for one box; resolves with { strokes, size } or null when cancelled.
export function signBox(box) {
  return new Promise((resolve) => {
    // The pad keeps the box's proportions and fills the dialog's width.
    const aspect = box.width > 0 && box.height > 0 ? box.height / box.width : 0.3;
    const width = Math.min(860, window.innerWidth - 80);
    const height = Math.max(140, Math.min(window.innerHeight - 280, Math.round(width * Math.max(aspect, 0.25))));
    const canvas = h('canvas', { 'aria-label': `Signature pad for ${box.title || box.name}` });
    const frame = h('div.pad-frame', canvas, h('div.baseline'), h('div.hint', 'Sign above the line'));
    let pad = null;
    const done = button('Done', () => finish(true), 'primary');
    done.disabled = true;
    const { close } = dialog(box.title ? `Sign: ${box.title}` : 'Sign here',
      h('p.lead', { style: 'margin:0 0 12px;text-align:left' }, 'Sign with your finger or a pen.'),
      frame,
      h('div.actions',
        button('Clear', () => pad.clear()),
        h('span.spacer'),
        button('Cancel', () => finish(false)),
        done));
    requestAnimationFrame(() => {
      frame.style.maxWidth = `${width}px`;
      pad = new SignaturePad(canvas, width, height);
      pad.onchange = () => { done.disabled = pad.empty; };
    });
    function finish(keep) {
      const result = keep && pad && !pad.empty ? { strokes: pad.strokes.slice(), size: { w: pad.width, h: pad.height } } : null;
      pad?.destroy();
      close();
      resolve(result);
    }
  });
}

// The pages with their boxes; onBox(box) is called when a box is tapped.
export function renderPages(container, pageUrls, boxes, signatures, onBox) {
  const views = new Map();
  pageUrls.forEach((url, index) => {
    const image = h('img', { src: url, alt: `Page ${index + 1}`, draggable: 'false' });
    const page = h('div.page', image, h('span.page-number', `Page ${index + 1} of ${pageUrls.length}`));
    container.append(page);
    const place = () => {
      const w = image.naturalWidth;
      const hgt = image.naturalHeight;
      for (const box of boxes.filter((b) => boxPageIndex(b) === index)) {
        const view = h('button.sigbox', {
          type: 'button',
          style: `left:${(box.left / w) * 100}%;top:${(box.top / hgt) * 100}%;` +
            `width:${(box.width / w) * 100}%;height:${(box.height / hgt) * 100}%`,
          dataset: { box: box.name },
          'aria-label': `${box.title || 'Signature'}${box.required ? ' (required)' : ''}`,
          on: { click: () => onBox(box) },
        }, h('span.sigbox-label', `${box.title || 'Signature'}${box.required ? ' *' : ''}`), h('canvas'));
        view.classList.toggle('required', box.required);
        page.append(view);
        views.set(box.name, view);
        refresh(box);
      }
    };
    if (image.complete && image.naturalWidth) place();
    else image.addEventListener('load', place, { once: true });
  });
  function refresh(box) {
    const view = views.get(box.name);
    if (!view) return;
    const signature = signatures.get(box.name);
    view.classList.toggle('signed', !!signature);
    const canvas = view.querySelector('canvas');
    if (signature) drawStrokes(canvas, signature.strokes, signature.size);
    else canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  }
  return { refresh, hasView: (box) => views.has(box.name) };
}
