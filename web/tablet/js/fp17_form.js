// The FP17 family of built-in forms: a form over the FP17 data object. Its members and their
// JSON kinds come from FormManager.GetFp17Spec; the labels, groups and the members each kind
// adds are the tablet's own.

import { call } from './api.js';
import { h } from './ui.js';

const ETHNIC_GROUPS = [
  [0, 'Not chosen'], [1, 'White British'], [2, 'White Irish'], [3, 'Other white background'],
  [4, 'White & Black Caribbean'], [5, 'White & Black African'], [6, 'White & Asian'],
  [7, 'Other mixed background'], [8, 'Asian or Asian British, Indian'],
  [9, 'Asian or Asian British, Pakistani'], [10, 'Asian or Asian British, Bangladeshi'],
  [11, 'Other Asian background'], [12, 'Black or Black British, Caribbean'],
  [13, 'Patient declined'], [14, 'Black or Black British, African'],
  [15, 'Other Black background'], [16, 'Chinese'], [17, 'Any other ethnic group'],
];

// name: [label, group, kind]; kinds: bool, int, text, memo, date, money.
const FIELDS = {
  patient_forename: ['Forename', 'Patient', 'text'],
  patient_surname: ['Surname', 'Patient', 'text'],
  patient_dob: ['Date of birth', 'Patient', 'date'],
  ethnic_group: ['Ethnic group', 'Patient', 'int'],
  under_18: ['I am under 18 years of age', 'I do not have to pay because', 'bool'],
  ft_edu_18: ['I am 18 years of age and in full time education', 'I do not have to pay because', 'bool'],
  college_university: ['Name of school, college or university', 'I do not have to pay because', 'text'],
  pregnant: ['I am pregnant', 'I do not have to pay because', 'bool'],
  MatEx_card_n: ['Maternity exemption card number', 'I do not have to pay because', 'text'],
  had_baby_last_12_mo: ['I had a baby in the last 12 months', 'I do not have to pay because', 'bool'],
  date_baby_born_due: ['Date baby due/born', 'I do not have to pay because', 'date'],
  currently_prison: ['I am in prison or a young offender institution', 'I do not have to pay because', 'bool'],
  income_support: ['Income Support', 'I get', 'bool'],
  income_jobseeker: ["Income-based Jobseeker's Allowance", 'I get', 'bool'],
  income_employ_support_allowance: ['Income-related Employment & Support Allowance', 'I get', 'bool'],
  pension_credit: ['Pension Credit Guarantee Credit', 'I get', 'bool'],
  Universal_credit: ['Universal Credit', 'I get', 'bool'],
  pers_receiving_benef: ['Name of the person receiving the benefit', 'I get', 'text'],
  dob_pers_receiving: ["That person's date of birth", 'I get', 'date'],
  nin_pers_receiving: ["That person's National Insurance number", 'I get', 'text'],
  hc2_certificate: ['HC2 Certificate', 'Certificates', 'bool'],
  hc2_certificate_num: ['HC2 certificate number', 'Certificates', 'text'],
  nhs_tax_excempt_cert: ['NHS Tax Credit Exemption Certificate (Card)', 'Certificates', 'bool'],
  nhs_tax_excempt_cert_num: ['Tax credit certificate number', 'Certificates', 'text'],
  hc3_certificate: ['I am named on an HC3 certificate', 'Certificates', 'bool'],
  hc3_patient_fee: ['The HC3 certificate limits the charge to (GBP)', 'Certificates', 'money'],
  hc3_certificate_num: ['HC3 certificate number', 'Certificates', 'text'],
  Exemption_under25_over60: ['No charge for the examination because of age (under 25, or 60 and over)', 'Certificates', 'bool'],
  filling_date: ['Date of the first signature', 'Signatures', 'text'],
  alt_signer_name: ['Name of a person signing for the patient', 'Signatures', 'text'],
  alt_signer_relship: ['Relationship to the patient', 'Signatures', 'text'],
  filling_date2: ['Date of the second signature', 'Signatures', 'text'],
  alt_signer_name2: ['Name of a person signing for the patient (second signature)', 'Signatures', 'text'],
  alt_signer_relship2: ['Relationship to the patient (second signature)', 'Signatures', 'text'],
  patDetailsSignDate: ['Date of the patient-details signature', 'Signatures', 'text'],
  payExemptSignDate: ['Date of the payment-exemption signature', 'Signatures', 'text'],
  provider_details: ['Provider, address and location number', 'Practice', 'memo'],
  acceptance_date: ['Date of acceptance', 'Practice', 'date'],
  EDT_claim_reference_number: ['EDT claim reference number', 'Practice', 'text'],
  Completion_date: ['Date of completion or last visit', 'Practice', 'date'],
};

// Within a group, members come in the order of FIELDS, the order of the printed form.
const ORDER = Object.keys(FIELDS);

const GROUPS = ['Patient', 'I do not have to pay because', 'I get', 'Certificates', 'Signatures', 'Practice'];

// What each kind adds to the common members, and which of the FP17 members it lacks.
const KINDS = {
  FP17: { className: 'TCPEFixedFormData_FP17', adds: [], lacks: [] },
  FP17W: {
    className: 'TCPEFixedFormData_FP17W',
    adds: ['Exemption_under25_over60', 'EDT_claim_reference_number', 'Completion_date'],
    lacks: ['income_employ_support_allowance'],
  },
  FP17PR_EN_R6_0416: {
    className: 'TCPEFixedFormData_FP17PR_EN_R6_0416',
    adds: ['EDT_claim_reference_number', 'Completion_date', 'Universal_credit'],
    lacks: [],
  },
  FP17PR_W_R2_0416: {
    className: 'TCPEFixedFormData_FP17PR_W_R2_0416',
    adds: ['Exemption_under25_over60', 'EDT_claim_reference_number', 'Completion_date', 'Universal_credit'],
    lacks: [],
  },
};

export function isFp17(formId) {
  return Object.hasOwn(KINDS, formId.toUpperCase());
}

let shapePromise = null;

// The members of the FP17 data object in the service's order with their JSON kinds.
export function loadShape() {
  if (!shapePromise) {
    shapePromise = call('FormManager.GetFp17Spec', []).then((result) => {
      const object = Array.isArray(result?.[0]) ? result[0][0] : null;
      if (!object || typeof object !== 'object') throw new Error('The practice sent no FP17 shape');
      return Object.entries(object).filter(([name]) => name !== 'ClassName');
    });
    shapePromise.catch(() => { shapePromise = null; });
  }
  return shapePromise;
}

function kindOf(name, sample) {
  if (FIELDS[name]) return FIELDS[name][2];
  if (typeof sample === 'boolean') return 'bool';
  if (typeof sample === 'number') return Number.isInteger(sample) ? 'int' : 'money';
  if (typeof sample === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(sample)) return 'date';
  return 'text';
}

// The published pairs are texts: "true"/"false", decimals with the practice's separator, ISO
// dates possibly with a time.
function fromPair(kind, text) {
  if (text === undefined || text === null) return undefined;
  const value = String(text);
  switch (kind) {
    case 'bool': return value.toLowerCase() === 'true' || (value !== '' && value !== '0' && !Number.isNaN(Number(value)) && Number(value) !== 0);
    case 'int': return Number.parseInt(value, 10) || 0;
    case 'money': return Number.parseFloat(value.replace(',', '.')) || 0;
    case 'date': return /^\d{4}-\d{2}-\d{2}/.test(value) ? value.slice(0, 10) : '';
    default: return value;
  }
}

function emptyOf(kind) {
  return kind === 'bool' ? false : kind === 'int' || kind === 'money' ? 0 : '';
}

// Renders the form; answers a controller whose object() is the data object to save.
export async function renderFp17(container, { formId, initialValues, draft, onChange }) {
  const kind = KINDS[formId.toUpperCase()];
  const shape = await loadShape();
  const members = shape.filter(([name]) => !kind.lacks.includes(name));
  for (const name of kind.adds) if (!members.some(([n]) => n === name)) members.unshift([name, undefined]);

  const values = {};
  const kinds = {};
  const lowerPairs = Object.fromEntries(Object.entries(initialValues).map(([k, v]) => [k.toLowerCase(), v]));
  for (const [name, sample] of members) {
    kinds[name] = kindOf(name, sample);
    const published = fromPair(kinds[name], lowerPairs[name.toLowerCase()]);
    values[name] = published === undefined ? emptyOf(kinds[name]) : published;
  }
  for (const [name, value] of Object.entries(draft || {})) if (name in values) values[name] = value;

  const set = (name, value) => {
    values[name] = value;
    onChange?.({ ...values });
  };

  function control(name) {
    const id = `fp17-${name}`;
    const value = values[name];
    switch (kinds[name]) {
      case 'bool':
        return h('div.choices', { role: 'radiogroup', 'aria-labelledby': `${id}-label` },
          [[true, 'Yes'], [false, 'No']].map(([choice, label]) => h('label.choice',
            h('input', { type: 'radio', name: id, checked: value === choice, on: { change: () => set(name, choice) } }),
            h('span', label))));
      case 'int':
        if (name === 'ethnic_group') {
          return h('select', { id, on: { change: (e) => set(name, Number(e.target.value)) } },
            ETHNIC_GROUPS.map(([code, label]) => h('option', { value: String(code), selected: value === code }, label)));
        }
        return h('input', { id, type: 'text', inputmode: 'numeric', value: String(value), on: { input: (e) => set(name, Number.parseInt(e.target.value, 10) || 0) } });
      case 'money':
        return h('input', { id, type: 'text', inputmode: 'decimal', value: String(value), on: { input: (e) => set(name, Number.parseFloat(e.target.value.replace(',', '.')) || 0) } });
      case 'date':
        return h('input', { id, type: 'date', value, on: { input: (e) => set(name, e.target.value) } });
      case 'memo': {
        const area = h('textarea', { id, on: { input: (e) => set(name, e.target.value) } });
        area.value = String(value).replace(/\r\n/g, '\n');
        return area;
      }
      default:
        return h('input', { id, type: 'text', value: String(value), on: { input: (e) => set(name, e.target.value) } });
    }
  }

  const fieldset = h('fieldset', { style: 'border:0;padding:0;margin:0;min-width:0' });
  for (const group of [...GROUPS, 'Other']) {
    const names = members.map(([name]) => name).filter((name) => (FIELDS[name]?.[1] || 'Other') === group)
      .sort((a, b) => ORDER.indexOf(a) - ORDER.indexOf(b));
    if (!names.length) continue;
    fieldset.append(h('div.card.fp17-group', h('h2', group), h('div.grid-2', names.map((name) =>
      h('div.field', { dataset: { field: name } },
        h('div.field-label', { id: `fp17-${name}-label` }, h('label', { for: `fp17-${name}` }, FIELDS[name]?.[0] || name)),
        control(name))))));
  }
  container.append(fieldset);

  return {
    values: () => ({ ...values }),
    // The object FormManager.Save takes: its class first, every member in the service's order.
    object() {
      const object = { ClassName: kind.className };
      for (const [name] of members) {
        object[name] = kinds[name] === 'memo' ? String(values[name]).replace(/\r?\n/g, '\r\n') : values[name];
      }
      return object;
    },
    setDisabled(disabled) { fieldset.disabled = disabled; },
  };
}
