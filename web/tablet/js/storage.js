// What the tablet keeps across reloads and dropped connections, in localStorage: its identity,
// its settings, drafts of half-filled forms and submissions not yet answered.

const PREFIX = 'scrivana.tablet.';

function read(key, fallback = null) {
  try {
    const text = localStorage.getItem(PREFIX + key);
    return text === null ? fallback : JSON.parse(text);
  } catch {
    return fallback;
  }
}

function write(key, value) {
  localStorage.setItem(PREFIX + key, JSON.stringify(value));
}

function remove(key) {
  localStorage.removeItem(PREFIX + key);
}

// { guid, id, name, pass }: id is the device's store ID once its record exists.
export const identity = {
  load: () => read('identity'),
  save: (value) => write('identity', value),
  clear: () => remove('identity'),
};

export const DEFAULT_PUBLICATION = '/scrivana/publication/{GUID}/';

export const settings = {
  load: () => ({ publication: DEFAULT_PUBLICATION, ...read('settings', {}) }),
  save: (value) => write('settings', value),
};

// One draft per form and session: the values as the person left them.
export const drafts = {
  key: (session, patientIdx, formId) => `draft.${session}.${patientIdx}.${formId}`,
  load: (key) => read(key),
  save: (key, values) => write(key, { values, saved: new Date().toISOString() }),
  remove: (key) => remove(key),
};

// Submissions sent but not yet answered, by key (one per form or document). A reload finds them
// and sends them again only after checking that the first attempt did not arrive.
export const outbox = {
  all: () => read('outbox', {}),
  get: (key) => read('outbox', {})[key] || null,
  put(key, entry) {
    const all = read('outbox', {});
    all[key] = entry;
    write('outbox', all);
  },
  remove(key) {
    const all = read('outbox', {});
    delete all[key];
    write('outbox', all);
  },
};

// Everything but the settings: used when the tablet is registered anew.
export function forgetTablet() {
  for (let i = localStorage.length - 1; i >= 0; i--) {
    const key = localStorage.key(i);
    if (key && key.startsWith(PREFIX) && key !== PREFIX + 'settings') localStorage.removeItem(key);
  }
}
