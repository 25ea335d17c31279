// The tablet page in Debian's chromium, headless, against the real service: registration and
// pairing, a session made and bound by the test as a practice client would, a template form
// checked, refused, corrected and sent, a dropped connection, an FP17 form and a document signed
// with pen and finger; each result read back through the API. Screenshots of every step go to
// SCRIVANA_SCREENSHOT_DIR (docs/tablet keeps the ones the README shows). With
// SCRIVANA_BROWSER_STORE=postgresql the service keeps its records and files in a throwaway
// PostgreSQL cluster of the test's own.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  client, freePort, hasMethod, makeCertificate, makePdf, renderGrey, removeFolder, required, run, startPgCluster, startService,
  tempFolder, writeFile,
} from './support.mjs';
import { describeVerification } from '../../../web/tablet/js/verify_mark.js';

const program = required('SCRIVANA_SERVICE');
const sourceDir = required('SCRIVANA_SOURCE_DIR');
const shots = process.env.SCRIVANA_SCREENSHOT_DIR || join(tempFolder('tablet-shots-'));
const browserPath = process.env.SCRIVANA_CHROMIUM || '/usr/bin/chromium';
const onPostgres = process.env.SCRIVANA_BROWSER_STORE === 'postgresql';

const LANDSCAPE = { width: 1024, height: 768 };
const PORTRAIT = { width: 768, height: 1024 };

const INTAKE = `<?xml version="1.0" encoding="UTF-8"?>
<form title="New patient intake">
  <tab title="About you">
    <field name="Patient.firstName" type="text" title="First name" max="40" required="true"/>
    <field name="Patient.lastName" type="text" title="Last name" max="40" required="true"/>
    <field name="Patient.dob" type="datetime" title="Date of birth"/>
    <field name="Patient.gender" type="text" title="Gender (0 not known, 1 male, 2 female)" max="10"/>
    <field name="GPName" type="text" title="Your doctor (GP)" max="80"/>
    <field name="Patient.nickname" type="text" title="Preferred name" max="40"/>
  </tab>
  <tab title="Health">
    <field name="Smoker" type="boolean" title="Do you smoke?" required="true"/>
    <field name="CigarettesPerDay" type="short" title="Cigarettes per day"/>
    <field name="Weight" type="double" title="Weight in kg"/>
    <field name="HeartCondition" type="boolean" title="Heart problems or high blood pressure" triggerAlert="true"/>
    <field name="Anaesthetic" type="enum" title="Anaesthetic you prefer">
      <option value="none">None</option><option value="local">Local</option><option value="sedation">Sedation</option>
    </field>
    <field name="Notes" type="text" title="Anything else we should know" max="500"/>
  </tab>
</form>`;

const FLAGS = ['--headless', '--lang=en-GB', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

let app; let profile; let database; let service; let api; let context; let page; let origin;
const state = {};

async function shot(name, viewport = LANDSCAPE) {
  const current = page.viewportSize();
  if (current.width !== viewport.width) await page.setViewportSize(viewport);
  await page.waitForTimeout(150); // layout after a resize
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: false });
  if (current.width !== viewport.width) await page.setViewportSize(current);
}

function record(table, id) {
  return api.raw(`${table}/${id}`).then((answer) => JSON.parse(answer.bytes.toString('utf8')));
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  app = tempFolder('tablet-app-');
  profile = tempFolder('tablet-profile-');
  const port = await freePort();
  if (onPostgres) database = startPgCluster();
  writeFile(join(app, 'scrivanalink.cfg'), [
    `Port=${port}`, 'StaticFolder=static', 'ExchangeFolder=exchange', 'PublicationFolder=publication',
    'ServePublication=true', 'LogRequests=true', 'AccessControl=true',
    ...(onPostgres ? ['Store=postgresql', `DatabaseURL=${database.url}`] : []), '',
  ].join('\r\n'));
  writeFile(join(app, 'exchange/FormDefs/Intake.xml'), INTAKE);
  run(join(sourceDir, 'scripts/install_tablet.sh'), [join(app, 'static')]);
  const password = makeCertificate(app);
  service = await startService(program, app, port, { SCRIVANA_CERTIFICATE_PASSWORD: password });
  // As in the demo: access control on, the practice with a key of its own, the tablet with the
  // secret it registers with.
  const key = run(program, ['--add-client-key', 'front-desk', '--app-dir', app]).trim();
  api = client(port, key);
  origin = `http://127.0.0.1:${port}`;
  context = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath, headless: true, args: FLAGS, viewport: LANDSCAPE, hasTouch: true,
    locale: 'en-GB', timezoneId: 'Europe/London',
  });
  page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (error) => { state.pageErrors = [...(state.pageErrors || []), String(error)]; });
  // Every answer the page got, to find failed calls that no screen shows.
  state.answers = [];
  page.on('response', (answer) => { state.answers.push({ url: answer.url(), status: answer.status() }); });
});

after(async () => {
  await context?.close();
  await service?.stop();
  database?.stop();
  removeFolder(profile);
  removeFolder(app);
});

test('the tablet registers, pairs and waits for a session', async () => {
  await page.goto(`${origin}/scrivana/static/tablet/index.html`);
  await page.getByLabel('Name of this tablet').fill('Surgery 1 tablet');
  await shot('01-register');
  await page.getByRole('button', { name: 'Register this tablet' }).click();
  const pass = await page.locator('.pass').getAttribute('data-pass', { timeout: 15000 });
  const identity = await page.evaluate(() => JSON.parse(localStorage.getItem('scrivana.tablet.identity')));
  assert.match(identity.guid, /^\{[0-9A-F-]{36}\}$/);
  assert.equal(String(identity.pass), pass);
  assert.ok(identity.secret && identity.secret.length >= 22, 'the tablet registered with a secret');
  const device = await record('device', identity.id);
  assert.equal(device.name, 'Surgery 1 tablet');
  assert.equal(device.paired, false);
  assert.equal(device.deviceSecretHash, undefined);
  assert.equal(device.InstanceId, '');
  await shot('02-pairing');
  await shot('02-pairing-portrait', PORTRAIT);

  // A wrong pass pairs nothing; the page keeps waiting.
  assert.deepEqual(await api.call('DeviceManager.Pair', [identity.guid, Number(pass) + 1, 'front-desk']), [false]);
  assert.deepEqual(await api.call('DeviceManager.Pair', [identity.guid, Number(pass), 'front-desk']), [true]);
  await page.getByText('Waiting for the practice to hand this tablet a session').waitFor({ timeout: 15000 });
  await shot('03-ready');

  // A reload remembers the tablet: no second registration.
  await page.reload();
  await page.getByText('Waiting for the practice to hand this tablet a session').waitFor({ timeout: 15000 });
  const devices = JSON.parse((await api.raw('device')).bytes.toString('utf8'));
  assert.equal(devices.length, 1);
  state.guid = identity.guid;
  state.deviceId = identity.id;
});

test('a bound session lists each patient\'s forms and documents', async () => {
  const site = { Provider: 'Dr Grey', PracticeName: 'Smile Dental', PracticeAddress: ['1 High Street', 'Leeds'], NHSLocation: 'LOC-1' };
  const patients = [
    { ClassName: 'TExactPatientDetailsUK', firstName: 'Ann', lastName: 'Lee', Id: 'P-1', dob: '1977-07-24' },
    { ClassName: 'TExactPatientDetailsUK', firstName: 'Bob', lastName: 'Ray', Id: 'P-2' },
  ];
  const [sid] = await api.call('SessionManager.create', [site, patients]);
  await api.put('definitionFile/FORM/Intake', INTAKE);
  const intake = { ClassName: 'TCPContentForm', id: 'Intake', displayName: 'New patient intake', mediaType: 'application/xml', isBuiltIn: false };
  await api.call('ContentManager.AddForm', [sid, 0, intake, { GPName: 'Dr Watson, Leeds' }]);
  await api.call('ContentManager.AddForm', [sid, 1, intake, {}]);
  state.sid = sid;
  state.fp17 = await hasMethod(api, 'FormManager.GetFp17Spec', []);
  state.pages = await hasMethod(api, 'DocumentManager.GetPage', [state.guid, 0, 'none', 0]);
  state.signing = await hasMethod(api, 'signPDF//0/y', []);
  if (state.fp17) {
    await api.call('ContentManager.AddForm', [sid, 1, { ClassName: 'TCPContentForm', id: 'FP17', displayName: 'NHS dental treatment claim (FP17)', mediaType: '', isBuiltIn: true }, null]);
  }
  if (state.pages) {
    const pdf = state.consentPdf = makePdf([
      { lines: ['Consent to dental treatment', 'Page one: the treatment, its risks and its cost.'], rules: [] },
      { lines: ['Page two: signatures'], rules: [[70, 642, 200], [330, 642, 200]] },
    ]);
    await api.post(`contentFile/${sid}/1/consent`, pdf);
    const box = (left, title, required) => ({ page: 2, left, top: 150, width: 200, height: 60, title, required });
    state.boxes = [box(70, 'Patient', true), box(330, 'Witness', true)];
    await api.call('ContentManager.AddPDFToSign', [sid, 1, {
      ClassName: 'TCPContentPDFToSign', id: 'consent', displayName: 'Consent to treatment', mediaType: 'application/pdf',
      SignatureBoxes: state.boxes,
    }]);
  }
  assert.deepEqual(await api.call('SessionManager.BindDevice', [sid, state.guid]), [true]);

  await page.getByRole('heading', { name: 'Your forms' }).waitFor({ timeout: 20000 });
  await page.getByRole('heading', { name: 'Ann Lee' }).waitFor();
  await page.getByRole('heading', { name: 'Bob Ray' }).waitFor();
  const items = await page.locator('.item').evaluateAll((nodes) => nodes.map((n) => [n.dataset.item, n.dataset.state]));
  const expected = [['0/Intake', 'todo'], ['1/Intake', 'todo']];
  if (state.fp17) expected.push(['1/FP17', 'todo']);
  if (state.pages) expected.push(['1/consent', 'todo']);
  assert.deepEqual(items, expected);
  await shot('04-session');
  await shot('04-session-portrait', PORTRAIT);
});

test('a template form is checked on the tablet, refused by the practice, corrected and sent', async () => {
  await page.locator('[data-item="0/Intake"]').click();
  await page.getByRole('tab', { name: 'About you' }).waitFor();
  // Published values: the patient's details and the practice's initial value.
  assert.equal(await page.getByLabel('First name').inputValue(), 'Ann');
  assert.equal(await page.getByLabel('Date of birth').inputValue(), '1977-07-24');
  assert.equal(await page.getByLabel('Your doctor (GP)').inputValue(), 'Dr Watson, Leeds');
  await page.getByLabel('First name').fill('Anna');
  await page.getByLabel(/^Gender/).fill('female');
  await shot('05-form');
  await page.getByRole('button', { name: 'Next ›' }).click();
  await page.getByLabel('Cigarettes per day').fill('ten');
  await page.getByLabel('Weight in kg').fill('61,5');
  await page.locator('[data-field="HeartCondition"]').getByText('Yes').click();
  await page.locator('[data-field="Anaesthetic"]').getByText('Local').click();
  await page.getByLabel('Anything else we should know').fill('Nervous of needles.\nPrefers mornings.');
  await shot('05-form-health-portrait', PORTRAIT);

  // The tablet's own checks: a required answer missing, a number that is not one.
  await page.getByRole('button', { name: 'Send to the practice' }).click();
  await page.getByText('2 answers need your attention.').waitFor();
  assert.equal(await page.locator('[data-field="Smoker"] .message').textContent(), 'Please answer this question.');
  assert.equal(await page.locator('[data-field="CigarettesPerDay"] .message').textContent(), 'Please enter a whole number, for example 12.');
  await shot('06-form-checked');
  await page.locator('[data-field="Smoker"]').getByText('Yes').click();
  await page.getByLabel('Cigarettes per day').fill('5');

  // The practice refuses what the patient's record cannot hold; the field shows it.
  await page.getByRole('button', { name: 'Send to the practice' }).click();
  await page.getByText('The practice could not accept one of the answers.').waitFor({ timeout: 15000 });
  assert.match(await page.locator('[data-field="Patient.gender"] .message').textContent(), /could not accept “female”/);
  assert.equal(await page.getByRole('tab', { name: 'About you' }).getAttribute('aria-selected'), 'true');
  await shot('07-form-refused');
  let [data] = await api.call('SessionManager.GetData', [state.sid]);
  assert.deepEqual(data[0].Forms, [], 'nothing of the refused post is stored');

  // A message of the practice names the field it is about.
  await page.getByLabel(/^Gender/).fill('2');
  await page.getByLabel('Preferred name').fill('Annie');
  await page.getByRole('button', { name: 'Send to the practice' }).click();
  await page.getByText('The practice did not accept some answers.').waitFor({ timeout: 15000 });
  assert.equal(await page.locator('[data-field="Patient.nickname"] .message').textContent(),
    'Patient.nickname not found in patient details.');
  await shot('07-form-message');
  [data] = await api.call('SessionManager.GetData', [state.sid]);
  assert.equal(data[0].Forms[0].Data['Patient.nickname'], 'Annie', 'the practice keeps what it read');

  await page.getByLabel('Preferred name').fill('');
  await page.getByRole('button', { name: 'Send to the practice' }).click();
  await page.getByText('Thank you. Your answers were sent to the practice.').waitFor({ timeout: 15000 });
  await page.getByText('Heart problems or high blood pressure').waitFor();
  await shot('08-form-sent');

  [data] = await api.call('SessionManager.GetData', [state.sid]);
  const form = data[0].Forms.find((f) => f.Name === 'Intake');
  assert.deepEqual(form.Data, {
    'Patient.firstName': 'Anna', 'Patient.lastName': 'Lee', 'Patient.dob': '1977-07-24', 'Patient.gender': '2',
    GPName: 'Dr Watson, Leeds', Smoker: 'true', CigarettesPerDay: '5', Weight: '61.5', HeartCondition: 'true',
    Anaesthetic: 'local', Notes: 'Nervous of needles.\nPrefers mornings.', 'Patient.nickname': 'Annie',
  });
  assert.deepEqual(form.TriggerAlerts, { HeartCondition: 'true' });
  assert.equal(data[0].PatientData.firstName, 'Anna');
  assert.equal(data[0].PatientData.gender, 2);

  await page.getByRole('button', { name: 'Back to the list', exact: true }).click();
  await page.locator('[data-item="0/Intake"][data-state="filled"]').waitFor({ timeout: 15000 });
});

test('a half-filled form survives a reload and a dropped connection, and is sent once', async () => {
  await page.locator('[data-item="1/Intake"]').click();
  await page.getByLabel('First name').waitFor();
  assert.equal(await page.getByLabel('First name').inputValue(), 'Bob');
  await page.getByLabel('Your doctor (GP)').fill('Dr Finlay');
  await page.reload();
  await page.locator('[data-item="1/Intake"]').click();
  assert.equal(await page.getByLabel('Your doctor (GP)').inputValue(), 'Dr Finlay', 'the draft came back');
  await page.getByRole('tab', { name: 'Health' }).click();
  await page.locator('[data-field="Smoker"]').getByText('No').click();

  const posts = [];
  page.on('requestfinished', (request) => { if (request.url().endsWith('SessionManager.PutData')) posts.push(request); });
  await context.setOffline(true);
  await page.getByRole('button', { name: 'Send to the practice' }).click();
  await page.getByText('No connection to the practice.').first().waitFor({ timeout: 15000 });
  assert.equal(await page.locator('#net-state').getAttribute('data-state'), 'offline');
  assert.equal(await page.getByLabel('Your doctor (GP)').inputValue(), 'Dr Finlay', 'the answers stay on the page');
  await shot('09-offline');
  await context.setOffline(false);
  await page.getByText('Thank you. Your answers were sent to the practice.').waitFor({ timeout: 30000 });
  assert.equal(posts.length, 1, 'one post reached the practice');
  const [data] = await api.call('SessionManager.GetData', [state.sid]);
  const form = data[1].Forms.find((f) => f.Name === 'Intake');
  assert.equal(form.Data.GPName, 'Dr Finlay');
  assert.equal(form.Data.Smoker, 'false');
  const left = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.includes('draft.') || k.endsWith('outbox') && localStorage.getItem(k) !== '{}'));
  assert.deepEqual(left, [], 'no draft and no pending post remain');
  await page.getByRole('button', { name: 'Back to the list', exact: true }).click();
});

test('an FP17 form is saved and its PDF shown', async (t) => {
  if (!state.fp17) return t.skip('this build has no FormManager service');
  await page.locator('[data-item="1/FP17"]').click();
  // The form's shape comes from the service: on a loaded machine under the sanitizers that call
  // once took longer than 15 s.
  await page.getByRole('heading', { name: 'Patient' }).waitFor({ timeout: 60000 });
  assert.equal(await page.getByLabel('Forename').inputValue(), 'Bob');
  await page.getByLabel('Ethnic group').selectOption({ label: 'White British' });
  await page.locator('[data-field="under_18"]').getByText('Yes').click();
  await page.getByLabel('Date of the first signature').fill('2024-05-01');
  await page.evaluate(() => window.scrollTo(0, 0));
  await shot('10-fp17');
  await page.getByRole('button', { name: 'Save the form' }).click();
  await page.getByText('The form was saved.').waitFor({ timeout: 30000 });
  const [data] = await api.call('SessionManager.GetData', [state.sid]);
  const form = data[1].Forms.find((f) => f.Name.toUpperCase() === 'FP17');
  assert.equal(form.Data.ethnic_group, '1');
  assert.equal(form.Data.under_18, 'true');
  assert.equal(form.Data.filling_date, '2024-05-01');
  assert.equal(form.Data.patient_forename, 'Bob');

  // The page shows the PDF the practice renders, or the practice's reason when it has none.
  const answer = await api.raw('FormManager.GetPDF', { method: 'POST', body: JSON.stringify([state.guid, 1, 'FP17']) });
  if (answer.status === 200) {
    assert.equal(answer.bytes.subarray(0, 5).toString(), '%PDF-');
    await page.locator('.pdf-view canvas').first().waitFor({ timeout: 30000 });
    await page.waitForTimeout(500); // the page is drawn into the canvas after it is placed
    await page.getByRole('link', { name: 'Open the PDF' }).scrollIntoViewIfNeeded();
  } else {
    const reason = JSON.parse(answer.bytes.toString('utf8')).ErrorText.replace(/^Exception \S+: /, '');
    await page.getByText(reason).waitFor({ timeout: 30000 });
  }
  await shot('11-fp17-saved');
  await page.getByRole('button', { name: '‹ Back to the list' }).click();
  await page.locator('[data-item="1/FP17"][data-state="filled"]').waitFor({ timeout: 15000 });
});

test('a document\'s pages are shown and two boxes signed with pen and finger', async (t) => {
  if (!state.pages) return t.skip('this build has no DocumentManager service');
  await page.evaluate(() => {
    window.pointerKinds = [];
    document.addEventListener('pointerdown', (e) => window.pointerKinds.push(e.pointerType), true);
  });
  const answersBefore = state.answers.length;
  await page.locator('[data-item="1/consent"]').click();
  await page.locator('.page img').nth(1).waitFor({ timeout: 30000 });
  assert.equal(await page.locator('.page').count(), 2);
  // The page count comes from the document itself: each page is asked for once, none past the end.
  const pageCalls = state.answers.slice(answersBefore).filter((a) => a.url.endsWith('/DocumentManager.GetPage'));
  assert.deepEqual(pageCalls.map((a) => a.status), [200, 200]);
  const boxes = page.locator('.sigbox');
  assert.equal(await boxes.count(), 2);
  await boxes.nth(0).scrollIntoViewIfNeeded();
  await shot('12-document');
  const cdp = await context.newCDPSession(page);

  async function strokeIn(canvas, pointerType) {
    const r = await canvas.boundingBox();
    const points = Array.from({ length: 24 }, (_, i) => [r.x + r.width * (0.1 + 0.8 * i / 23), r.y + r.height * (0.5 + 0.25 * Math.sin(i / 3))]);
    if (pointerType === 'pen') {
      const send = (type, [x, y], buttons) => cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons, clickCount: 1, pointerType: 'pen' });
      await send('mousePressed', points[0], 1);
      for (const p of points.slice(1)) await send('mouseMoved', p, 1);
      await send('mouseReleased', points.at(-1), 0);
    } else {
      const send = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
      await send('touchStart', [{ x: points[0][0], y: points[0][1] }]);
      for (const [x, y] of points.slice(1)) await send('touchMove', [{ x, y }]);
      await send('touchEnd', []);
    }
  }

  await boxes.nth(0).click();
  const pad = page.locator('.pad-frame canvas');
  await strokeIn(pad, 'pen');
  await shot('13-signature-pad');
  await page.getByRole('button', { name: 'Clear', exact: true }).click();
  assert.equal(await page.getByRole('button', { name: 'Done' }).isDisabled(), true);
  await strokeIn(pad, 'pen');
  await page.getByRole('button', { name: 'Done' }).click();
  await boxes.nth(1).click();
  await strokeIn(page.locator('.pad-frame canvas'), 'touch');
  await shot('13-signature-pad-portrait', PORTRAIT);
  await page.getByRole('button', { name: 'Done' }).click();
  assert.deepEqual([...new Set(await page.evaluate(() => window.pointerKinds))].sort(), ['mouse', 'pen', 'touch']);
  await page.locator('.sigbox.signed').nth(1).waitFor();
  await shot('14-document-signed-boxes');
  assert.equal(await page.getByRole('button', { name: 'Send the signatures' }).isEnabled(), true);
});

test('the signatures are sent, and the signed copy is shown and valid', async (t) => {
  if (!state.pages || !state.signing) return t.skip('this build has no signPDF endpoint');
  await page.getByRole('button', { name: 'Send the signatures' }).click();
  await page.getByText('Thank you. The document is signed.').waitFor({ timeout: 60000 });
  await page.locator('.pdf-view canvas').nth(1).waitFor({ timeout: 30000 });
  await page.waitForTimeout(500); // the page is drawn into the canvas after it is placed
  await page.locator('.pdf-view canvas').nth(1).evaluate((canvas) => {
    canvas.scrollIntoView({ block: 'start' });
    window.scrollBy(0, -80); // below the top bar
  });
  await shot('15-signed-copy');
  // Above the copy, the mark from DocumentManager.VerifyPDF: the service's own signature holds.
  const mark = page.locator('.verify-mark[data-state="ok"]');
  await mark.waitFor({ timeout: 30000 });
  assert.match(await mark.innerText(), /Verified[\s\S]*Signed by Scrivana Tablet Test on /);
  await mark.evaluate((node) => { node.scrollIntoView({ block: 'start' }); window.scrollBy(0, -80); });
  await shot('15b-signed-copy-verified');

  const signed = await api.file('SessionManager.GetSignedPDF', [state.sid, 1, 'consent']);
  const file = join(app, 'signed-consent.pdf');
  writeFileSync(file, signed.bytes);
  let verdict = '';
  try {
    verdict = run('pdfsig', [file]);
  } catch (error) {
    verdict = String(error.stdout || '') + String(error.stderr || '');
  }
  assert.match(verdict, /Signature is Valid/);
  assert.match(verdict, /Total document signed/);

  // The strokes are stamped inside their boxes and nowhere else: page 2 of the signed copy
  // against the same page of the original, point by point.
  const original = join(app, 'consent-original.pdf');
  writeFileSync(original, state.consentPdf);
  const before = renderGrey(original, 2);
  const after = renderGrey(file, 2);
  assert.deepEqual([after.width, after.height], [before.width, before.height]);
  const inked = state.boxes.map(() => 0);
  let stray = 0;
  for (let y = 0; y < after.height; y++) {
    for (let x = 0; x < after.width; x++) {
      const i = y * after.width + x;
      if (after.pixels[i] + 64 >= before.pixels[i]) continue;
      const box = state.boxes.findIndex((b) => x >= b.left - 2 && x <= b.left + b.width + 2 && y >= b.top - 2 && y <= b.top + b.height + 2);
      if (box < 0) stray++;
      else inked[box]++;
    }
  }
  assert.ok(inked.every((count) => count > 50), `ink per box: ${inked}`);
  assert.equal(stray, 0, 'ink outside the boxes');
});

test('the signed copy\'s mark warns whenever a signature does not hold', () => {
  const holding = {
    kind: 'signature', intact: true, byteRangeValid: true, digestMatches: true, signatureValid: true,
    problem: null, timestamp: null, changesAfter: 'none', claimedSigningTime: '2026-03-04T10:20:00Z',
    signer: { subject: 'CN=Smile Dental\\, Leeds,O=Smile Dental Ltd' }, chain: { status: 'noTrustAnchorsConfigured' },
  };
  const cases = [
    ['every signature holds', [holding], true, 'ok', /^Signed by Smile Dental, Leeds on 4 Mar 2026/],
    ['no signature', [], true, 'warn', /no signature/],
    ['an edited byte', [{ ...holding, intact: false, digestMatches: false }], false, 'warn', /changed after it was signed/],
    ['a page added later', [{ ...holding, intact: false, changesAfter: 'other' }], false, 'warn', /Pages or content/],
    ['a note added later', [{ ...holding, intact: false, changesAfter: 'formFieldsOrAnnotations' }], false, 'warn', /notes were changed/],
    ['a timestamp over something else', [{ ...holding, intact: false, timestamp: { imprintMatches: false, signatureValid: true } }], false, 'warn', /timestamp/],
    ['the second of two broken', [holding, { ...holding, intact: false, signatureValid: false }], false, 'warn', /signature itself/],
  ];
  for (const [name, signatures, allIntact, kind, detail] of cases) {
    const mark = describeVerification({ allIntact, signatures });
    assert.equal(mark.kind, kind, name);
    assert.match(mark.detail, detail, name);
  }
});

// On PostgreSQL the publication lives in the database and only the service serves it.
test('the publication can come from a web server of the practice', { skip: onPostgres && 'no publication folder on PostgreSQL' }, async () => {
  // A plain file server over the publication folder, on another origin, as a practice would run.
  const folder = join(app, 'publication');
  const seen = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    seen.push(path);
    const file = join(folder, path);
    response.setHeader('Access-Control-Allow-Origin', '*');
    if (!file.startsWith(folder + '/') || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/xml' }).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const other = `http://127.0.0.1:${server.address().port}/{ID}/`;
  try {
    await page.goto(`${origin}/scrivana/static/tablet/index.html#publication=${encodeURIComponent(other)}`);
    await page.locator('[data-item="0/Intake"][data-state="filled"]').waitFor({ timeout: 20000 });
    assert.ok(seen.includes(`/${state.deviceId}/0/contents.xml`), seen.join(' '));
  } finally {
    await page.goto(`${origin}/scrivana/static/tablet/index.html#publication=${encodeURIComponent('/scrivana/publication/{GUID}/')}`);
    server.close();
  }
  await page.locator('[data-item="0/Intake"]').waitFor({ timeout: 20000 });
});

test('the tablet goes back to waiting when the practice unbinds it', async () => {
  // From the session's list, which watches the tablet's record.
  await page.goto(`${origin}/scrivana/static/tablet/index.html`);
  await page.locator('[data-item="0/Intake"]').waitFor({ timeout: 20000 });
  assert.deepEqual(await api.call('SessionManager.UnBindDevice', [state.guid]), [true]);
  await page.getByText('The practice closed the session. Thank you.').waitFor({ timeout: 20000 });
  await page.getByText('Waiting for the practice to hand this tablet a session').waitFor();
});

test('no script error on any screen', () => {
  assert.deepEqual(state.pageErrors || [], []);
});

test('no file of the page is missing, and the page brings its own icon', async () => {
  const missing = state.answers.filter((a) => a.status === 404 && a.url.includes('/static/'));
  assert.deepEqual(missing, []);
  // Without an icon of its own a browser asks for /favicon.ico, which the service answers 404.
  const icon = await page.evaluate(() => document.querySelector('link[rel~="icon"]')?.href || '');
  assert.ok(icon, 'no icon link');
  if (!icon.startsWith('data:')) assert.equal((await page.request.get(icon)).status(), 200);
});
