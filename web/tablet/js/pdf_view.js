// Shows a PDF on the page. The PDF library is vendored into vendor/pdfjs/ when the page is
// installed; without it the PDF opens in the browser's own viewer.

import { h } from './ui.js';

let library = null;

async function pdfjs() {
  if (!library) {
    library = import('../vendor/pdfjs/pdf.min.js').then((module) => {
      module.GlobalWorkerOptions.workerSrc = new URL('../vendor/pdfjs/pdf.worker.min.js', import.meta.url).href;
      return module;
    });
    library.catch(() => { library = null; });
  }
  return library;
}

// The number of pages of a PDF, read by the PDF library; 0 when the library is not installed
// or the bytes are no PDF it can read.
export async function pdfPageCount(bytes) {
  let doc;
  try {
    const module = await pdfjs();
    doc = await module.getDocument({ data: new Uint8Array(bytes.slice(0)), isEvalSupported: false }).promise;
    return doc.numPages;
  } catch {
    return 0;
  } finally {
    await doc?.destroy();
  }
}

// Renders every page of the PDF into container at its width; answers the page count.
export async function showPdf(container, bytes, title) {
  const blobUrl = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
  const view = h('div.pdf-view', { 'aria-label': title });
  container.replaceChildren(
    h('p', h('a.button', { href: blobUrl, target: '_blank', rel: 'noopener', download: `${title}.pdf` }, 'Open the PDF')),
    view);
  let module;
  try {
    module = await pdfjs();
  } catch {
    view.append(h('iframe', { src: blobUrl, title }));
    return 0;
  }
  const doc = await module.getDocument({
    data: new Uint8Array(bytes.slice(0)),
    standardFontDataUrl: new URL('../vendor/pdfjs/standard_fonts/', import.meta.url).href,
    isEvalSupported: false,
  }).promise;
  const width = Math.max(320, view.clientWidth || container.clientWidth || 800);
  const ratio = window.devicePixelRatio || 1;
  for (let number = 1; number <= doc.numPages; number++) {
    const page = await doc.getPage(number);
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: (width / base.width) * ratio });
    const canvas = h('canvas', { 'aria-label': `${title}, page ${number}` });
    canvas.width = Math.round(viewport.width);
    canvas.height = Math.round(viewport.height);
    view.append(canvas);
    await page.render({ canvas, viewport }).promise;
  }
  const pages = doc.numPages;
  await doc.destroy();
  return pages;
}
