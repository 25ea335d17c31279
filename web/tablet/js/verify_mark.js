// The mark the signed copy carries, from the report DocumentManager.VerifyPDF answers for it.
// Pure: the browser tests read it in node too.

// The CN of an RFC 2253 name ("CN=Smile Dental,O=Smile Dental Ltd"); the whole name without one.
export function commonName(subject) {
  if (!subject) return '';
  const match = /(?:^|,)\s*CN=((?:\\.|[^,])*)/.exec(subject);
  return match ? match[1].replace(/\\(.)/g, '$1') : subject;
}

function whyNot(signature) {
  if (!signature.byteRangeValid || signature.problem) return 'The signature cannot be checked: it does not cover the document as it should.';
  if (!signature.digestMatches) return 'The document was changed after it was signed.';
  if (!signature.signatureValid) return 'The signature itself does not check out.';
  if (signature.timestamp && !(signature.timestamp.imprintMatches && signature.timestamp.signatureValid)) return 'Its timestamp does not check out.';
  if (signature.changesAfter === 'formFieldsOrAnnotations') return 'Form fields or notes were changed after it was signed.';
  return 'Pages or content were changed after it was signed.';
}

function trustNote(chain) {
  if (chain?.status === 'trusted') return ' The certificate is one the practice trusts.';
  if (chain?.status === 'untrusted') return ' The certificate is not one the practice trusts.';
  return '';
}

// { kind: 'ok' | 'warn', title, detail, signer, time } for a report; time is the ISO text of the
// timestamp, else the claimed signing time ('' when neither).
export function describeVerification(report) {
  const signatures = Array.isArray(report?.signatures) ? report.signatures : [];
  if (!signatures.length) {
    return { kind: 'warn', title: 'Not verified: no digital signature', detail: 'This copy carries no signature that can be checked.', signer: '', time: '' };
  }
  const broken = signatures.find((signature) => !signature.intact);
  if (broken || !report.allIntact) {
    const which = broken || signatures[0];
    return { kind: 'warn', title: 'Warning: the signature does not check out', detail: whyNot(which), signer: commonName(which.signer?.subject), time: '' };
  }
  const last = signatures.filter((signature) => signature.kind === 'signature').pop() || signatures[signatures.length - 1];
  const signer = commonName(last.signer?.subject) || 'an unknown signer';
  const time = last.timestamp?.time || last.claimedSigningTime || '';
  let when = '';
  if (time) {
    const date = new Date(time);
    when = Number.isNaN(date.getTime()) ? ` on ${time}` : ` on ${date.toLocaleString('en-GB', { dateStyle: 'medium', timeStyle: 'short' })}`;
  }
  return {
    kind: 'ok',
    title: 'Verified',
    detail: `Signed by ${signer}${when}; nothing but signatures was added since.${trustNote(last.chain)}`,
    signer,
    time,
  };
}
