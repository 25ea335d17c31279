// Calls of the service's HTTP API. Every failure becomes one of two errors:
// ConnectionError when no answer arrived (the request may or may not have reached the service),
// ServiceError when the service answered with an error status.

const ROOT = '/scrivana/';
const TIMEOUT_MS = 20000;

export class ConnectionError extends Error {
  constructor(cause) {
    super('No connection to the practice');
    this.name = 'ConnectionError';
    this.cause = cause;
  }
}

export class ServiceError extends Error {
  // errorText: the service's "ErrorText"; kind: the error's class name when the text names one.
  constructor(status, errorText) {
    const parsed = /^Exception (\S+?): ([\s\S]*)$/.exec(errorText || '');
    super(parsed ? parsed[2] : errorText || `The service answered ${status}`);
    this.name = 'ServiceError';
    this.status = status;
    this.kind = parsed ? parsed[1] : '';
    this.errorText = errorText || '';
  }
}

// The tablet's own secret, sent with every call once it has one; a service without access
// control ignores it.
let credential = null;

export function setCredential(secret) {
  credential = secret || null;
}

function withCredential(headers = {}) {
  return credential ? { ...headers, Authorization: `Bearer ${credential}` } : headers;
}

// 32 random bytes in URL-safe Base64: the secret a tablet registers with.
export function newSecret() {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// A busy service answers 503 with Retry-After: the call changed nothing and is sent again after
// that many seconds, a few times, before its error is reported.
const BUSY_RETRIES = 5;
const BUSY_WAIT_MAX_S = 10;

async function fetchOnce(path, { method, body, headers, timeoutMs }) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    return await fetch(ROOT + path, {
      method, body, headers: withCredential(headers), cache: 'no-store', signal: controller.signal,
    });
  } catch (error) {
    throw new ConnectionError(error);
  } finally {
    clearTimeout(timer);
  }
}

async function send(path, { method = 'POST', body, headers, timeoutMs = TIMEOUT_MS } = {}) {
  let answer;
  for (let attempt = 0; ; attempt++) {
    answer = await fetchOnce(path, { method, body, headers, timeoutMs });
    if (answer.status !== 503 || attempt >= BUSY_RETRIES) break;
    const seconds = Number.parseInt(answer.headers.get('Retry-After') || '', 10);
    const wait = Number.isFinite(seconds) && seconds > 0 ? Math.min(seconds, BUSY_WAIT_MAX_S) : 2;
    await new Promise((resolve) => setTimeout(resolve, wait * 1000));
  }
  if (!answer.ok) {
    let text = '';
    try {
      const json = await answer.clone().json();
      text = json.ErrorText || '';
    } catch {
      text = (await answer.text().catch(() => '')).slice(0, 300);
    }
    throw new ServiceError(answer.status, text);
  }
  return answer;
}

// An interface service method: POST of the arguments as a JSON array; answers the "result" array.
export async function call(method, args = []) {
  const answer = await send(method, {
    body: JSON.stringify(args),
    headers: { 'Content-Type': 'application/json' },
  });
  const json = await answer.json();
  return json.result;
}

// A method that answers a JSON document of its own (not a "result" array): answers it parsed.
export async function callReport(method, args) {
  const answer = await send(method, {
    body: JSON.stringify(args),
    headers: { 'Content-Type': 'application/json' },
    timeoutMs: 60000,
  });
  return answer.json();
}

// A method that answers a file (a PDF, a page image). A service that found nothing to send
// answers JSON instead; that is reported as a ServiceError with the given text.
export async function callFile(method, args, nothingText) {
  const answer = await send(method, {
    body: JSON.stringify(args),
    headers: { 'Content-Type': 'application/json' },
    timeoutMs: 60000,
  });
  const type = (answer.headers.get('Content-Type') || '').toLowerCase();
  if (type.startsWith('application/json')) throw new ServiceError(answer.status, nothingText);
  return answer.arrayBuffer();
}

export async function newGuid() {
  const answer = await send('NewGUID', { method: 'GET' });
  return (await answer.json()).result;
}

export async function getRecord(table, id) {
  const answer = await send(`${table}/${encodeURIComponent(id)}`, { method: 'GET' });
  return answer.json();
}

export async function addRecord(table, record) {
  const answer = await send(table, {
    body: JSON.stringify(record),
    headers: { 'Content-Type': 'application/json' },
  });
  return answer.json();
}

// A file endpoint that takes a multipart body (signPDF).
export async function postParts(path, formData) {
  const answer = await send(path, { body: formData, timeoutMs: 120000 });
  return answer.text();
}

// A file of the device's publication. publicationBase ends with "/"; a relative base is served
// by this service, an absolute one by the practice's own web server. Answers the fetch answer,
// or null when the publication has no such file.
async function publicationFile(publicationBase, path) {
  const url = new URL(path, new URL(publicationBase, location.href));
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
  let answer;
  try {
    // The secret goes to this service only, never to the practice's own web server.
    const headers = url.origin === location.origin ? withCredential() : {};
    answer = await fetch(url, { cache: 'no-store', headers, signal: controller.signal });
  } catch (error) {
    throw new ConnectionError(error);
  } finally {
    clearTimeout(timer);
  }
  if (answer.status === 404) return null;
  if (!answer.ok) throw new ServiceError(answer.status, `The publication answered ${answer.status}`);
  return answer;
}

export async function publicationText(publicationBase, path) {
  const answer = await publicationFile(publicationBase, path);
  return answer === null ? null : answer.text();
}

// The bytes of a file of the publication (a document to sign), or null when it has none.
export async function publicationBytes(publicationBase, path) {
  const answer = await publicationFile(publicationBase, path);
  return answer === null ? null : answer.arrayBuffer();
}

// A readable sentence for any error, for the person holding the tablet.
export function describeError(error) {
  if (error instanceof ConnectionError) {
    return { title: 'No connection to the practice', detail: 'Check the Wi-Fi. Nothing you entered is lost.' };
  }
  if (error instanceof ServiceError) {
    return {
      title: error.message,
      detail: error.kind ? `${error.kind} (HTTP ${error.status})` : `HTTP ${error.status}`,
    };
  }
  return { title: 'Something went wrong on this tablet', detail: String(error && error.message || error) };
}
