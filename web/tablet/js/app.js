// The tablet: registers and pairs itself, waits for a session, lists what each patient has to
// fill in or sign, and sends it back. Screens replace each other in <main>; each one's polling
// stops when another screen takes over.

import { addRecord, call, callFile, callReport, ConnectionError, describeError, getRecord, newGuid, newSecret, postParts, ServiceError, setCredential } from './api.js';
import { loadContents, loadDefinition, publicationBase } from './publication.js';
import { drafts, forgetTablet, identity, outbox, settings } from './storage.js';
import { renderTemplateForm } from './template_form.js';
import { isFp17, renderFp17 } from './fp17_form.js';
import { documentPageCount, loadPages, renderPages, signaturesJson, signBox } from './document_sign.js';
import { showPdf } from './pdf_view.js';
import { describeVerification } from './verify_mark.js';
import { banner, button, clear, dialog, h, sleep, spinner } from './ui.js';

const main = document.getElementById('main');
const netState = document.getElementById('net-state');
const deviceName = document.getElementById('device-name');

const POLL_PAIRING_MS = 2000;
const POLL_BINDING_MS = 3000;
const POLL_SESSION_MS = 8000;

let screen = 0; // the current screen's number; a screen's work stops once it is not current
let device = null; // { guid, id, name, pass }
let session = null; // { storeId, sid, patients: [name], contents: [[item]] }

// ---------------------------------------------------------------------------------------------
// Connection state and polling

function setNet(state, text) {
  netState.dataset.state = state;
  netState.textContent = text || { online: 'Online', offline: 'No connection', busy: 'Working…' }[state];
}

function noteSuccess() {
  if (netState.dataset.state !== 'online') setNet('online');
}

function noteFailure(error) {
  if (error instanceof ConnectionError) setNet('offline');
}

function show(...content) {
  clear(main).append(h('section.screen', ...content));
  main.focus({ preventScroll: true });
  window.scrollTo(0, 0);
}

function go(render, ...args) {
  screen++;
  document.querySelectorAll('.overlay').forEach((overlay) => overlay.remove());
  return render(screen, ...args);
}

const isCurrent = (token) => token === screen;

// Calls fn every ms while the screen is current; a failed call is tried again at the next turn.
async function poll(token, ms, fn) {
  while (isCurrent(token)) {
    try {
      const stop = await fn();
      noteSuccess();
      if (stop) return;
    } catch (error) {
      noteFailure(error);
      if (!(error instanceof ConnectionError) && !(error instanceof ServiceError)) throw error;
    }
    await sleep(ms);
  }
}

function showDevice() {
  deviceName.textContent = device ? `${device.name} · tablet no. ${device.id || '…'}` : '';
}

// ---------------------------------------------------------------------------------------------
// Registration and pairing

function randomPass() {
  const value = new Uint32Array(1);
  crypto.getRandomValues(value);
  return 100000 + (value[0] % 900000);
}

// A service with access control refuses a credential it does not know (401) or one of another
// device (403): for the tablet that means its record is not there.
const isUnknownTablet = (error) => error instanceof ServiceError && (error.status === 401 || error.status === 403);

async function register(name) {
  let ident = identity.load();
  if (!ident || !ident.guid) {
    ident = { guid: await newGuid(), pass: randomPass(), name, id: 0 };
  }
  if (!ident.secret) ident.secret = newSecret();
  ident.name = name;
  identity.save(ident);
  setCredential(ident.secret);
  // A record made by an attempt whose answer was lost is found again, not made twice.
  let id = 0;
  try {
    [id] = await call('DeviceManager.IntegerId', [ident.guid]);
  } catch (error) {
    if (!isUnknownTablet(error)) throw error;
  }
  if (!id) {
    const record = { GUID: ident.guid, name, pairingPass: ident.pass, deviceSecret: ident.secret };
    try {
      id = (await addRecord('device', record)).ID;
    } catch (error) {
      // The GUID is registered with a secret this tablet does not hold (a tablet set up before
      // the practice turned access control on): it starts again as a new tablet.
      if (!(error instanceof ServiceError && error.status === 409)) throw error;
      ident = { guid: await newGuid(), pass: randomPass(), name, id: 0, secret: newSecret() };
      identity.save(ident);
      setCredential(ident.secret);
      id = (await addRecord('device', { ...record, GUID: ident.guid, pairingPass: ident.pass, deviceSecret: ident.secret })).ID;
    }
  }
  ident.id = id;
  identity.save(ident);
  return ident;
}

function screenRegister(token, notice) {
  const name = h('input#tablet-name', { type: 'text', maxlength: 60, autocomplete: 'off', value: identity.load()?.name || 'Tablet' });
  const status = h('div');
  const go_ = button('Register this tablet', async () => {
    const text = name.value.trim();
    if (!text) {
      status.replaceChildren(banner('error', 'Please give the tablet a name.'));
      return;
    }
    go_.disabled = true;
    status.replaceChildren(spinner('Registering…'));
    try {
      device = await register(text);
      noteSuccess();
      showDevice();
      go(screenPairing);
    } catch (error) {
      noteFailure(error);
      const { title, detail } = describeError(error);
      status.replaceChildren(banner('error', title, detail + ' Press the button to try again.'));
      go_.disabled = false;
    }
  }, 'primary');
  show(
    h('div.card',
      h('h1', 'Set up this tablet'),
      notice ? banner('warn', notice) : null,
      h('p.lead', { style: 'margin-left:0' }, 'Give the tablet a name the practice will recognise, then register it.'),
      h('div.field', h('label.field-name', { for: 'tablet-name' }, 'Name of this tablet'), name),
      h('div.actions', go_),
      status));
  name.addEventListener('keydown', (e) => { if (e.key === 'Enter') go_.click(); });
}

async function deviceRecord() {
  try {
    return await getRecord('device', device.id);
  } catch (error) {
    if ((error instanceof ServiceError && error.status === 404) || isUnknownTablet(error)) return null;
    throw error;
  }
}

function deviceGone() {
  forgetTablet();
  device = null;
  session = null;
  showDevice();
  go(screenRegister, 'The practice removed this tablet. Please register it again.');
}

function screenPairing(token) {
  const pass = String(device.pass).replace(/(\d{3})(\d{3})/, '$1 $2');
  show(h('div.card.centered',
    h('h1', 'Pair this tablet with the practice'),
    h('p.lead', 'On the practice computer, pair the tablet named below with this pass:'),
    h('div.pass', { 'aria-label': `Pairing pass ${device.pass}`, dataset: { pass: String(device.pass) } }, pass),
    h('p', h('strong', device.name), ` · tablet no. ${device.id}`),
    h('p.small', device.guid),
    spinner('Waiting for the practice to pair this tablet…')));
  poll(token, POLL_PAIRING_MS, async () => {
    const record = await deviceRecord();
    if (!isCurrent(token)) return true;
    if (!record) {
      deviceGone();
      return true;
    }
    if (record.InstanceId) {
      go(screenWaiting, 'This tablet is paired with the practice.');
      return true;
    }
    return false;
  });
}

function screenWaiting(token, notice) {
  show(
    notice ? banner('ok', notice) : null,
    h('div.card.centered',
      h('h1', 'Ready'),
      spinner('Waiting for the practice to hand this tablet a session…'),
      h('p.small', 'The list of forms appears here as soon as the practice binds this tablet to a session.')));
  poll(token, POLL_BINDING_MS, async () => {
    const record = await deviceRecord();
    if (!isCurrent(token)) return true;
    if (!record) {
      deviceGone();
      return true;
    }
    if (!record.InstanceId) {
      go(screenPairing);
      return true;
    }
    if (record.SID) {
      go(screenSession);
      return true;
    }
    return false;
  });
}

// ---------------------------------------------------------------------------------------------
// The session and its list

function base() {
  return publicationBase(settings.load().publication, device);
}

async function loadSession(storeId) {
  const [sid] = await call('SessionManager.GetSession', [device.guid]);
  const [patients] = await call('SessionManager.Patients', [device.guid]);
  const contents = [];
  for (let i = 0; i < patients.length; i++) contents.push(await loadContents(base(), i));
  return { storeId, sid, patients, contents };
}

const KIND_LABEL = { form: 'Form', builtin: 'FP17 form', doctosign: 'Document to sign' };

function itemState(patientIdx, item) {
  if (outbox.get(outboxKey(patientIdx, item))) return ['sending', 'Sending…'];
  if (item.filled) return item.kind === 'doctosign' ? ['signed', 'Signed'] : ['filled', 'Filled'];
  return ['todo', 'To do'];
}

function outboxKey(patientIdx, item) {
  return `${session?.sid}.${patientIdx}.${item.kind}.${item.id}`;
}

function renderList(token) {
  const total = session.contents.flat().length;
  const done = session.contents.flat().filter((item) => item.filled).length;
  show(
    h('h1', 'Your forms'),
    total === 0
      ? banner('info', 'Nothing to fill in yet.', 'The practice has not given this session any forms or documents.')
      : h('p.lead', { style: 'margin-left:0' }, `${done} of ${total} done. Tap an item to open it.`),
    session.patients.map((name, patientIdx) => h('div.card.patient',
      h('h2', name || `Patient ${patientIdx + 1}`),
      session.contents[patientIdx].length === 0
        ? h('p.small', 'Nothing for this patient.')
        : h('ul.items', session.contents[patientIdx].map((item) => {
          const [state, label] = itemState(patientIdx, item);
          return h('li', h('button.item', {
            type: 'button',
            dataset: { item: `${patientIdx}/${item.id}`, state },
            on: { click: () => open(patientIdx, item) },
          },
          h('div', { style: 'flex:1' }, h('div.kind', KIND_LABEL[item.kind]), h('div.title', item.title)),
          h(`span.state.${state}`, label)));
        })))));
}

function open(patientIdx, item) {
  if (item.kind === 'form') go(screenTemplateForm, patientIdx, item);
  else if (item.kind === 'doctosign') go(screenDocument, patientIdx, item);
  else go(screenFp17, patientIdx, item);
}

async function screenSession(token, notice) {
  if (!session) show(spinner('Opening the session…'));
  else renderList(token);
  let first = true;
  await poll(token, POLL_SESSION_MS, async () => {
    const record = await deviceRecord();
    if (!isCurrent(token)) return true;
    if (!record) {
      deviceGone();
      return true;
    }
    if (!record.SID) {
      session = null;
      go(screenWaiting, 'The practice closed the session. Thank you.');
      return true;
    }
    const fresh = await loadSession(record.SID);
    if (!isCurrent(token)) return true;
    const changed = JSON.stringify(fresh) !== JSON.stringify(session);
    session = fresh;
    if (changed || first) renderList(token);
    if (notice && first) main.querySelector('.screen').prepend(banner('ok', notice));
    if (first) resumeOutbox(token);
    first = false;
    return false;
  });
}

function backBar(patientIdx, title) {
  return h('div',
    h('div.actions', { style: 'margin-top:0;margin-bottom:8px' },
      button('‹ Back to the list', () => go(screenSession)),
      h('span.spacer'),
      h('strong', session.patients[patientIdx] || '')),
    h('h1', title));
}

// ---------------------------------------------------------------------------------------------
// Submissions: kept in the outbox until the service answered, tried again after a dropped
// connection, never sent again once an answer arrived.

const RETRY_MS = [2000, 4000, 8000, 15000];

class Cancelled extends Error {}

function perform(entry) {
  switch (entry.kind) {
    case 'putdata':
      return call('SessionManager.PutData', [device.guid, entry.patientIdx, entry.id, entry.pairs]);
    case 'save':
      return call('FormManager.Save', [device.guid, entry.patientIdx, entry.id, [entry.object]]);
    case 'sign': {
      const parts = new FormData();
      parts.append('signatures', entry.signatures);
      return postParts(`signPDF/${encodeURIComponent(device.guid)}/${entry.patientIdx}/${encodeURIComponent(entry.id)}`, parts);
    }
    default:
      throw new Error(`Unknown submission ${entry.kind}`);
  }
}

// A signing upload whose answer was lost may have arrived: the publication then shows the
// document signed, and it is not sent a second time.
async function arrived(entry) {
  if (entry.kind !== 'sign') return false;
  const items = await loadContents(base(), entry.patientIdx);
  return items.some((item) => item.kind === 'doctosign' && item.id === entry.id && item.filled);
}

// Sends entry until an answer comes; control.onWait(seconds) tells of each pause,
// control.cancelled() stops between tries (Cancelled is thrown).
async function submit(entry, control = {}) {
  outbox.put(entry.key, entry);
  for (let attempt = 0; ; attempt++) {
    try {
      if (attempt > 0 && await arrived(entry)) {
        outbox.remove(entry.key);
        noteSuccess();
        return { arrived: true };
      }
      setNet('busy');
      const result = await perform(entry);
      outbox.remove(entry.key);
      noteSuccess();
      return { result };
    } catch (error) {
      if (!(error instanceof ConnectionError)) {
        outbox.remove(entry.key);
        setNet('online');
        throw error;
      }
      setNet('offline');
      const wait = RETRY_MS[Math.min(attempt, RETRY_MS.length - 1)];
      control.onWait?.(Math.round(wait / 1000));
      const until = Date.now() + wait;
      while (Date.now() < until && navigator.onLine !== false) {
        if (control.cancelled?.()) break;
        await sleep(250);
      }
      while (navigator.onLine === false && !control.cancelled?.()) await sleep(250);
      if (control.cancelled?.()) {
        outbox.remove(entry.key);
        throw new Cancelled();
      }
    }
  }
}

let resuming = false;

// Submissions left by a reload are sent again in the background.
async function resumeOutbox(token) {
  const entries = Object.values(outbox.all());
  if (resuming || !entries.length) return;
  resuming = true;
  try {
    for (const entry of entries) {
      if (entry.sid !== session?.sid) {
        outbox.remove(entry.key);
        continue;
      }
      try {
        await submit(entry);
      } catch {
        // The answer is an error: the person sees the item still to do and opens it again.
      }
    }
  } finally {
    resuming = false;
  }
  if (isCurrent(token)) go(screenSession);
}

// ---------------------------------------------------------------------------------------------
// Template forms

function draftNote(saved) {
  return saved ? `Saved on this tablet at ${new Date(saved).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}` : '';
}

async function screenTemplateForm(token, patientIdx, item) {
  show(spinner(`Opening ${item.title}…`));
  let definition;
  try {
    definition = await loadDefinition(base(), item.id);
    noteSuccess();
  } catch (error) {
    noteFailure(error);
    if (!isCurrent(token)) return;
    const { title, detail } = describeError(error);
    show(backBar(patientIdx, item.title), banner('error', title, detail),
      h('div.actions', button('Try again', () => go(screenTemplateForm, patientIdx, item), 'primary')));
    return;
  }
  if (!isCurrent(token)) return;
  const draftKey = drafts.key(session.sid, patientIdx, item.id);
  const draft = drafts.load(draftKey);
  const status = h('div');
  const noteLine = h('span.draft-state', draftNote(draft?.saved));
  const formBox = h('div.card');
  const form = renderTemplateForm(formBox, {
    definition,
    initialValues: item.initialValues,
    draft: draft?.values,
    onChange(values) {
      drafts.save(draftKey, values);
      noteLine.textContent = draftNote(new Date().toISOString());
    },
  });
  const progress = h('span.progress');
  const back = button('‹ Previous', () => form.show(form.currentTab - 1));
  const next = button('Next ›', () => form.show(form.currentTab + 1), 'primary');
  const send = button('Send to the practice', () => sendForm(), 'primary');
  const stop = button('Stop and edit', () => { stopRequested = true; });
  stop.hidden = true;
  let stopRequested = false;
  const onTab = (index) => {
    progress.textContent = `Part ${index + 1} of ${form.tabCount}`;
    back.disabled = index === 0;
    next.hidden = index === form.tabCount - 1;
  };
  form.onTab = onTab;
  onTab(0);

  show(backBar(patientIdx, item.title),
    item.filled ? banner('ok', 'This form was sent already.', 'You can change answers and send it again.') : null,
    status, formBox,
    h('div.form-footer', back, progress, noteLine, next, send, stop));

  async function sendForm() {
    form.clearMessages();
    status.replaceChildren();
    const problems = form.validate();
    if (problems) {
      status.replaceChildren(banner('error', problems === 1 ? 'One answer needs your attention.' : `${problems} answers need your attention.`,
        'The marked questions are shown in red.'));
      return;
    }
    const entry = {
      key: outboxKey(patientIdx, item), kind: 'putdata', sid: session.sid,
      patientIdx, id: item.id, pairs: form.pairs(),
    };
    const alerts = form.alerts();
    form.setDisabled(true);
    send.disabled = true;
    stopRequested = false;
    status.replaceChildren(spinner('Sending your answers…'));
    try {
      const { result } = await submit(entry, {
        onWait(seconds) {
          if (!isCurrent(token)) return;
          stop.hidden = false;
          status.replaceChildren(banner('warn', 'No connection to the practice.',
            `Your answers are kept on this tablet. Trying again in ${seconds} s…`));
        },
        cancelled: () => stopRequested || !isCurrent(token),
      });
      if (!isCurrent(token)) return;
      const messages = result?.[0] || [];
      if (messages.length) {
        const rest = form.showMessages(messages);
        status.replaceChildren(banner('error', 'The practice did not accept some answers.',
          rest.length ? rest.join(' ') : 'Please check the answers marked in red and send again.'));
        return;
      }
      drafts.remove(draftKey);
      item.filled = true;
      show(backBar(patientIdx, item.title),
        banner('ok', 'Thank you. Your answers were sent to the practice.'),
        alerts.length ? banner('warn', 'The practice will be told about these answers:', alerts.join(' · ')) : null,
        h('div.actions', button('Back to the list', () => go(screenSession), 'primary'),
          button('Change my answers', () => go(screenTemplateForm, patientIdx, item))));
    } catch (error) {
      if (!isCurrent(token)) return;
      if (error instanceof Cancelled) {
        status.replaceChildren(banner('info', 'Sending stopped.', 'Your answers are kept on this tablet. Send them when you are ready.'));
        return;
      }
      const { title, detail } = describeError(error);
      const marked = error instanceof ServiceError && form.markRefusedValue(error.message);
      status.replaceChildren(banner('error', marked ? 'The practice could not accept one of the answers.' : title,
        marked ? 'Please correct the answer marked in red and send again.' : detail));
    } finally {
      if (isCurrent(token)) {
        form.setDisabled(false);
        send.disabled = false;
        stop.hidden = true;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// FP17 forms

async function showFormPdf(container, patientIdx, item) {
  container.replaceChildren(spinner('Preparing the PDF…'));
  try {
    const bytes = await callFile('FormManager.GetPDF', [device.guid, patientIdx, item.id], 'The practice sent no PDF');
    await showPdf(container, bytes, item.title);
  } catch (error) {
    noteFailure(error);
    const { title, detail } = describeError(error);
    container.replaceChildren(banner('error', title, detail));
  }
}

async function screenFp17(token, patientIdx, item) {
  show(spinner(`Opening ${item.title}…`));
  if (!isFp17(item.id)) {
    show(backBar(patientIdx, item.title), banner('error', 'This tablet cannot show this kind of form.', item.id));
    return;
  }
  const draftKey = drafts.key(session.sid, patientIdx, item.id);
  const draft = drafts.load(draftKey);
  const formBox = h('div');
  let form;
  try {
    form = await renderFp17(formBox, {
      formId: item.id,
      initialValues: item.initialValues,
      draft: draft?.values,
      onChange(values) { drafts.save(draftKey, values); noteLine.textContent = draftNote(new Date().toISOString()); },
    });
    noteSuccess();
  } catch (error) {
    noteFailure(error);
    if (!isCurrent(token)) return;
    const { title, detail } = describeError(error);
    show(backBar(patientIdx, item.title), banner('error', title, detail),
      h('div.actions', button('Try again', () => go(screenFp17, patientIdx, item), 'primary')));
    return;
  }
  if (!isCurrent(token)) return;
  const noteLine = h('span.draft-state', draftNote(draft?.saved));
  const status = h('div');
  const pdfBox = h('div');
  const save = button('Save the form', () => saveForm(), 'primary');
  const viewPdf = button('View the PDF', () => showFormPdf(pdfBox, patientIdx, item));
  viewPdf.hidden = !item.filled;
  show(backBar(patientIdx, item.title),
    item.filled ? banner('ok', 'This form was saved already.', 'You can change it and save it again.') : null,
    status, formBox,
    h('div.form-footer', noteLine, h('span.spacer', { style: 'flex:1' }), viewPdf, save),
    pdfBox);

  async function saveForm() {
    const entry = {
      key: outboxKey(patientIdx, item), kind: 'save', sid: session.sid,
      patientIdx, id: item.id, object: form.object(),
    };
    form.setDisabled(true);
    save.disabled = true;
    status.replaceChildren(spinner('Saving…'));
    try {
      await submit(entry, {
        onWait(seconds) {
          if (isCurrent(token)) {
            status.replaceChildren(banner('warn', 'No connection to the practice.',
              `The form is kept on this tablet. Trying again in ${seconds} s…`));
          }
        },
        cancelled: () => !isCurrent(token),
      });
      if (!isCurrent(token)) return;
      drafts.remove(draftKey);
      noteLine.textContent = '';
      item.filled = true;
      viewPdf.hidden = false;
      status.replaceChildren(banner('ok', 'The form was saved.', 'The PDF the practice will print is shown below.'));
      await showFormPdf(pdfBox, patientIdx, item);
      pdfBox.scrollIntoView({ block: 'start' });
    } catch (error) {
      if (!isCurrent(token) || error instanceof Cancelled) return;
      const { title, detail } = describeError(error);
      status.replaceChildren(banner('error', title, detail));
      status.scrollIntoView({ block: 'nearest' });
    } finally {
      if (isCurrent(token)) {
        form.setDisabled(false);
        save.disabled = false;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Documents to sign

// The "verified" mark above the signed copy: the signer and time when every signature checks
// out, a warning otherwise.
async function showVerification(mark, patientIdx, item) {
  mark.replaceChildren(h('p.note', 'Checking the signature…'));
  try {
    const report = await callReport('DocumentManager.VerifyPDF', [session.sid, patientIdx, item.id]);
    const { kind, title, detail } = describeVerification(report);
    mark.dataset.state = kind;
    mark.replaceChildren(banner(kind, kind === 'ok' ? `\u2714 ${title}` : title, detail));
  } catch (error) {
    noteFailure(error);
    mark.dataset.state = 'warn';
    mark.replaceChildren(banner('warn', 'The signature could not be checked', describeError(error).title));
  }
}

async function showSignedCopy(container, patientIdx, item) {
  container.replaceChildren(spinner('Fetching the signed copy…'));
  try {
    const bytes = await callFile('FormManager.GetSignedPDF', [device.guid, patientIdx, item.id], 'The practice has no signed copy yet');
    const mark = h('div.verify-mark', { 'aria-live': 'polite' });
    const view = h('div');
    container.replaceChildren(mark, view);
    await Promise.all([showVerification(mark, patientIdx, item), showPdf(view, bytes, `${item.title} (signed)`)]);
  } catch (error) {
    noteFailure(error);
    const { title, detail } = describeError(error);
    container.replaceChildren(banner('error', title, detail));
  }
}

async function screenDocument(token, patientIdx, item) {
  const copyBox = h('div');
  if (item.filled) {
    show(backBar(patientIdx, item.title),
      banner('ok', 'This document is signed.'),
      h('div.actions', { style: 'margin-top:0;margin-bottom:16px' }, button('Back to the list', () => go(screenSession), 'primary')),
      copyBox);
    await showSignedCopy(copyBox, patientIdx, item);
    return;
  }
  const loading = h('p.lead', 'Loading page 1…');
  show(backBar(patientIdx, item.title), h('div.centered', h('div.spinner'), loading));
  let pages;
  try {
    const count = await documentPageCount(base(), patientIdx, item.id);
    if (count > 1) loading.textContent = `Loading page 1 of ${count}…`;
    pages = await loadPages(device, patientIdx, item.id, (index) => {
      if (index + 1 < count) loading.textContent = `Loading page ${index + 2} of ${count}…`;
      else if (!count) loading.textContent = `Loading page ${index + 2}…`;
    }, count);
    noteSuccess();
  } catch (error) {
    noteFailure(error);
    if (!isCurrent(token)) return;
    const { title, detail } = describeError(error);
    show(backBar(patientIdx, item.title), banner('error', `The document cannot be shown: ${title}`, detail),
      h('div.actions', button('Try again', () => go(screenDocument, patientIdx, item), 'primary')));
    return;
  }
  if (!isCurrent(token)) return;

  const draftKey = drafts.key(session.sid, patientIdx, item.id);
  const signatures = new Map(Object.entries(drafts.load(draftKey)?.values || {}));
  const status = h('div');
  const pagesBox = h('div.pages');
  const send = button('Send the signatures', () => sendSignatures(), 'primary');
  const count = h('span.progress');
  const missing = () => item.boxes.filter((box) => box.required && !signatures.has(box.name));
  const update = () => {
    const left = missing().length;
    // A document without boxes is signed by the practice's certificate alone.
    count.textContent = item.boxes.length
      ? `${signatures.size} of ${item.boxes.length} signed` + (left ? ` · ${left} required still to sign` : '')
      : 'This document has no signature boxes.';
    send.disabled = left > 0 || (signatures.size === 0 && item.boxes.length > 0);
  };
  const view = renderPages(pagesBox, pages, item.boxes, signatures, async (box) => {
    const signature = await signBox(box);
    if (!signature) return;
    signatures.set(box.name, signature);
    drafts.save(draftKey, Object.fromEntries(signatures));
    view.refresh(box);
    update();
  });
  const offPage = item.boxes.filter((box) => box.page - 1 >= pages.length);
  show(backBar(patientIdx, item.title),
    h('p.lead', { style: 'margin-left:0' }, 'Read the document, then tap each box to sign it.'),
    offPage.length ? banner('warn', 'Some signature boxes lie beyond the last page.', offPage.map((b) => b.title || b.name).join(', ')) : null,
    status, pagesBox,
    h('div.form-footer', button('Clear all signatures', () => {
      signatures.clear();
      drafts.remove(draftKey);
      item.boxes.forEach((box) => view.refresh(box));
      update();
    }, 'danger'), count, send),
    copyBox);
  update();

  async function sendSignatures() {
    const entry = {
      key: outboxKey(patientIdx, item), kind: 'sign', sid: session.sid, patientIdx, id: item.id,
      signatures: JSON.stringify(signaturesJson(item.boxes, signatures)),
    };
    send.disabled = true;
    status.replaceChildren(spinner('Sending the signatures…'));
    status.scrollIntoView({ block: 'nearest' });
    try {
      await submit(entry, {
        onWait(seconds) {
          if (isCurrent(token)) {
            status.replaceChildren(banner('warn', 'No connection to the practice.',
              `The signatures are kept on this tablet. Trying again in ${seconds} s…`));
          }
        },
        cancelled: () => !isCurrent(token),
      });
      if (!isCurrent(token)) return;
      drafts.remove(draftKey);
      // Signing answers even when it stored nothing: the publication tells whether it did.
      const items = await loadContents(base(), patientIdx);
      const now = items.find((other) => other.kind === 'doctosign' && other.id === item.id);
      if (!now?.filled) {
        status.replaceChildren(banner('error', 'The practice could not sign the document.', 'Please tell the practice staff.'));
        update();
        return;
      }
      item.filled = true;
      show(backBar(patientIdx, item.title),
        banner('ok', 'Thank you. The document is signed.'),
        h('div.actions', { style: 'margin-top:0;margin-bottom:16px' }, button('Back to the list', () => go(screenSession), 'primary')),
        copyBox);
      await showSignedCopy(copyBox, patientIdx, item);
    } catch (error) {
      if (!isCurrent(token) || error instanceof Cancelled) return;
      const { title, detail } = describeError(error);
      status.replaceChildren(banner('error', title, detail));
      update();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Settings and start

function openSettings() {
  const current = settings.load();
  const address = h('input#publication-address', { type: 'text', value: current.publication, autocomplete: 'off' });
  const { close } = dialog('Settings',
    h('div.settings',
      h('label', { for: 'publication-address' }, 'Where this tablet reads its publication'),
      address,
      h('p.small', '{GUID} and {ID} stand for this tablet. The practice service serves it at /scrivana/publication/{GUID}/; a web server of the practice at, for example, http://server/devices/{ID}/.'),
      device ? h('p.small', `This tablet: ${device.name}, no. ${device.id}, ${device.guid}`) : null),
    h('div.actions',
      button('Forget this tablet', () => {
        if (confirm('Forget this tablet? It has to be registered and paired again.')) {
          forgetTablet();
          location.reload();
        }
      }, 'danger'),
      h('span.spacer'),
      button('Cancel', () => close()),
      button('Save', () => {
        settings.save({ ...current, publication: address.value.trim() || current.publication });
        close();
        if (session) go(screenSession);
      }, 'primary')));
}

async function start() {
  document.getElementById('menu-button').addEventListener('click', openSettings);
  window.addEventListener('offline', () => setNet('offline'));
  window.addEventListener('online', () => setNet('online'));
  // The static endpoint takes a query as part of the file name: the address comes after "#".
  const wanted = new URLSearchParams(location.hash.slice(1)).get('publication');
  if (wanted) {
    settings.save({ ...settings.load(), publication: wanted });
    history.replaceState(null, '', location.pathname);
  }
  window.addEventListener('hashchange', () => {
    if (location.hash.includes('publication=')) location.reload();
  });

  device = identity.load();
  setCredential(device && device.secret);
  showDevice();
  if (!device || !device.id) {
    // A registration that was cut off resumes with the same GUID and pass.
    go(screenRegister);
    return;
  }
  show(spinner('Connecting to the practice…'));
  const token = screen;
  await poll(token, POLL_BINDING_MS, async () => {
    const record = await deviceRecord();
    if (!isCurrent(token)) return true;
    if (!record) deviceGone();
    else if (!record.InstanceId) go(screenPairing);
    else if (!record.SID) go(screenWaiting);
    else go(screenSession);
    return true;
  });
}

start();
