// Reading what the practice published for this tablet: each patient's contents.xml and the
// copies of the form definitions, from the device's publication folder.

import { publicationText, ServiceError } from './api.js';

// The address of the device's folder: {GUID} and {ID} stand for the device's GUID and store ID.
export function publicationBase(template, device) {
  return template
    .replaceAll('{GUID}', encodeURIComponent(device.guid))
    .replaceAll('{ID}', encodeURIComponent(String(device.id)));
}

function parseXml(text, what) {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length) {
    throw new ServiceError(200, `${what} is not readable XML`);
  }
  return doc;
}

function child(node, name) {
  for (const element of node.children) if (element.localName === name) return element;
  return null;
}

function children(node, name) {
  return [...node.children].filter((element) => element.localName === name);
}

function parsePairs(text) {
  try {
    const value = JSON.parse(text || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function number(text) {
  const value = Number.parseFloat(String(text || '').replace(',', '.'));
  return Number.isFinite(value) ? value : 0;
}

// One item per section, in the order of the file:
//   { kind: 'form' | 'builtin' | 'doctosign', id, title, filled, initialValues, boxes }
// A built-in form's section is typed with its id in small letters and carries no id element.
export function parseContents(text) {
  const root = parseXml(text, 'contents.xml').documentElement;
  if (root.localName !== 'contents') return [];
  return children(root, 'section').map((section) => {
    const type = section.getAttribute('type') || '';
    const item = {
      title: child(section, 'desc')?.textContent || '',
      filled: section.getAttribute('filled') === 'true',
      initialValues: parsePairs(child(section, 'initial_values')?.textContent),
      boxes: [],
    };
    if (type === 'form') {
      item.kind = 'form';
      item.id = child(section, 'form')?.getAttribute('id') || '';
    } else if (type === 'doctosign') {
      const doc = child(section, 'doctosign');
      item.kind = 'doctosign';
      item.id = doc?.getAttribute('id') || '';
      const signatures = doc ? child(doc, 'signatures') : null;
      item.boxes = (signatures ? children(signatures, 'signature') : []).map((signature) => {
        const placement = child(child(signature, 'PDFSettings') || signature, 'placement');
        return {
          name: signature.getAttribute('name') || '',
          title: signature.getAttribute('title') || '',
          page: Number.parseInt(signature.getAttribute('page') || '1', 10) || 1,
          required: signature.getAttribute('required') === 'true',
          left: number(placement?.getAttribute('left')),
          top: number(placement?.getAttribute('top')),
          width: number(placement?.getAttribute('width')),
          height: number(placement?.getAttribute('height')),
        };
      });
    } else {
      item.kind = 'builtin';
      item.id = type.toUpperCase();
    }
    if (!item.title) item.title = item.id;
    return item;
  });
}

// The patient's contents; an empty list while nothing was published for the patient.
export async function loadContents(base, patientIdx) {
  const text = await publicationText(base, `${patientIdx}/contents.xml`);
  return text === null ? [] : parseContents(text);
}

// Multi-line text: asked for with multiline="true", or implied by room for over 100 characters.
const MULTILINE_FROM = 100;

// A form definition as the tablet shows it: { title, tabs: [{ title, fields }] }. Besides what
// the service reads (name, type, title, max, triggerAlert) the tablet reads required="true",
// multiline="true" and the choices of an enum: <option value="...">label</option> children or
// an options="a|b|c" attribute.
export function parseDefinition(text) {
  const root = parseXml(text, 'The form definition').documentElement;
  if (root.localName !== 'form') return { title: '', tabs: [] };
  const tabs = children(root, 'tab').map((tab, index) => ({
    title: tab.getAttribute('title') || `Part ${index + 1}`,
    fields: children(tab, 'field').map((field) => {
      const type = (field.getAttribute('type') || 'text').toLowerCase();
      const max = Number.parseInt(field.getAttribute('max') || '', 10);
      let options = children(field, 'option').map((option) => ({
        value: option.getAttribute('value') ?? option.textContent,
        label: option.textContent || option.getAttribute('value') || '',
      }));
      if (!options.length && field.getAttribute('options')) {
        options = field.getAttribute('options').split('|').map((value) => ({ value, label: value }));
      }
      return {
        name: field.getAttribute('name') || '',
        type,
        title: field.getAttribute('title') || field.getAttribute('name') || '',
        max: Number.isFinite(max) && max > 0 ? max : 0,
        required: (field.getAttribute('required') || '').toLowerCase() === 'true',
        multiline: (field.getAttribute('multiline') || '').toLowerCase() === 'true' ||
          ((type === 'text' || type === 'string') && max > MULTILINE_FROM),
        triggerAlert: (field.getAttribute('triggerAlert') || '').toLowerCase() === 'true',
        options,
      };
    }).filter((field) => field.name),
  })).filter((tab) => tab.fields.length);
  return { title: root.getAttribute('title') || '', tabs };
}

export async function loadDefinition(base, formId) {
  const text = await publicationText(base, `${encodeURIComponent(formId)}.xml`);
  if (text === null) throw new ServiceError(404, `The form definition of ${formId} was not published`);
  return parseDefinition(text);
}
