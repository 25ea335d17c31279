// A template form rendered from its definition: one tab per definition tab, one touch-friendly
// control per field, checked here before anything is posted and marked with the service's
// messages afterwards.

import { h } from './ui.js';

const INT32 = { min: -2147483648, max: 2147483647 };

function initialValue(initialValues, name) {
  if (name in initialValues) return String(initialValues[name] ?? '');
  const lower = name.toLowerCase();
  const key = Object.keys(initialValues).find((k) => k.toLowerCase() === lower);
  return key === undefined ? '' : String(initialValues[key] ?? '');
}

// The service stores booleans as "true", "false" or empty; dates as year-month-day text.
function shownValue(field, value) {
  if (field.type === 'boolean') {
    if (value === '') return '';
    return value === '0' || value.toLowerCase() === 'false' ? 'false' : 'true';
  }
  if (field.type === 'datetime') {
    const match = /^(\d{4})-(\d{1,2})-(\d{1,2})/.exec(value);
    return match ? `${match[1]}-${match[2].padStart(2, '0')}-${match[3].padStart(2, '0')}` : '';
  }
  return value;
}

// The same rule as the service's: empty, "0" and "false" are not truthy.
export function isTruthy(value) {
  return !(value === '' || value === '0' || String(value).toLowerCase() === 'false');
}

export function checkField(field, value) {
  const text = value.trim();
  if (!text) return field.required ? 'Please answer this question.' : '';
  switch (field.type) {
    case 'short': {
      if (!/^[+-]?\d+$/.test(text)) return 'Please enter a whole number, for example 12.';
      const number = Number(text);
      if (number < INT32.min || number > INT32.max) return 'This number is too large.';
      return '';
    }
    case 'double':
      return /^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/.test(text) ? '' : 'Please enter a number, for example 72.5.';
    case 'datetime':
      return /^\d{4}-\d{2}-\d{2}$/.test(text) && !Number.isNaN(Date.parse(text)) ? '' : 'Please enter a date.';
    default:
      return field.max && text.length > field.max ? `Please use at most ${field.max} characters.` : '';
  }
}

function wireValue(field, value) {
  const text = value.trim();
  return field.type === 'double' ? text.replace(',', '.') : text;
}

export function renderTemplateForm(container, { definition, initialValues, draft, onChange }) {
  const fields = definition.tabs.flatMap((tab) => tab.fields);
  const initial = {};
  const values = {};
  for (const field of fields) {
    initial[field.name] = shownValue(field, initialValue(initialValues, field.name));
    values[field.name] = initial[field.name];
  }
  for (const [name, value] of Object.entries(draft || {})) if (name in values) values[name] = value;

  const rows = new Map(); // field name -> { row, message, note, tabIndex }
  let current = 0;
  const tabButtons = [];
  const panels = [];
  const nameOf = (field) => `f-${fields.indexOf(field)}`;

  const changed = (field, value) => {
    values[field.name] = value;
    setMessage(field.name, '');
    updateAlertNote(field);
    onChange?.({ ...values });
  };

  function updateAlertNote(field) {
    const entry = rows.get(field.name);
    if (!entry || !field.triggerAlert) return;
    entry.note.textContent = isTruthy(values[field.name]) ? 'The practice will be told about this answer.' : '';
  }

  function control(field) {
    const id = nameOf(field);
    const value = values[field.name];
    if (field.type === 'boolean') {
      return h('div.choices', { role: 'radiogroup', 'aria-labelledby': `${id}-label` },
        [['true', 'Yes'], ['false', 'No']].map(([choice, label]) => h('label.choice',
          h('input', {
            type: 'radio', name: id, value: choice, checked: value === choice,
            on: { change: () => changed(field, choice) },
          }),
          h('span', label))));
    }
    if (field.type === 'enum' && field.options.length) {
      if (field.options.length <= 4) {
        return h('div.choices', { role: 'radiogroup', 'aria-labelledby': `${id}-label` },
          field.options.map((option) => h('label.choice',
            h('input', {
              type: 'radio', name: id, value: option.value, checked: value === option.value,
              on: { change: () => changed(field, option.value) },
            }),
            h('span', option.label))));
      }
      return h('select', { id, on: { change: (e) => changed(field, e.target.value) } },
        h('option', { value: '' }, 'Choose…'),
        field.options.map((option) => h('option', { value: option.value, selected: value === option.value }, option.label)));
    }
    if (field.multiline) {
      const area = h('textarea', { id, maxlength: field.max || null, on: { input: (e) => changed(field, e.target.value) } });
      area.value = value;
      return area;
    }
    const input = h('input', {
      id,
      type: field.type === 'datetime' ? 'date' : 'text',
      inputmode: field.type === 'short' ? 'numeric' : field.type === 'double' ? 'decimal' : null,
      maxlength: field.max && field.type !== 'datetime' ? field.max : null,
      autocomplete: 'off',
      on: { input: (e) => changed(field, e.target.value) },
    });
    input.value = value;
    return input;
  }

  definition.tabs.forEach((tab, tabIndex) => {
    const panel = h('div.tab-panel', { role: 'tabpanel', id: `panel-${tabIndex}`, hidden: tabIndex !== 0 });
    for (const field of tab.fields) {
      const id = nameOf(field);
      const message = h('div.message', { id: `${id}-message`, 'aria-live': 'polite' });
      const note = h('div.alert-note');
      const row = h('div.field', { dataset: { field: field.name } },
        h('div.field-label', { id: `${id}-label` },
          h('label', { for: id }, field.title),
          field.required ? h('span.required-mark', { 'aria-label': 'required' }, '*') : null),
        control(field), message, note);
      rows.set(field.name, { row, message, note, tabIndex });
      panel.append(row);
      updateAlertNote(field);
    }
    panels.push(panel);
    tabButtons.push(h('button.tab', {
      type: 'button', role: 'tab', 'aria-selected': tabIndex === 0 ? 'true' : 'false',
      'aria-controls': `panel-${tabIndex}`, on: { click: () => show(tabIndex) },
    }, tab.title));
  });

  const fieldset = h('fieldset', { style: 'border:0;padding:0;margin:0;min-width:0' }, panels);
  container.append(h('div.tabs', { role: 'tablist' }, tabButtons), fieldset);

  function show(index) {
    current = Math.max(0, Math.min(panels.length - 1, index));
    panels.forEach((panel, i) => { panel.hidden = i !== current; });
    tabButtons.forEach((tab, i) => tab.setAttribute('aria-selected', i === current ? 'true' : 'false'));
    tabButtons[current]?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    onTab?.(current);
  }
  let onTab = null;

  // Shows the field's tab and brings the field into view.
  function reveal(name) {
    const entry = rows.get(name);
    show(entry.tabIndex);
    entry.row.scrollIntoView({ block: 'center' });
  }

  function setMessage(name, text) {
    const entry = rows.get(name);
    if (!entry) return false;
    entry.message.textContent = text;
    entry.row.classList.toggle('invalid', !!text);
    refreshTabMarks();
    return true;
  }

  function refreshTabMarks() {
    tabButtons.forEach((tab, i) => {
      const bad = [...rows.values()].some((entry) => entry.tabIndex === i && entry.row.classList.contains('invalid'));
      tab.classList.toggle('has-error', bad);
    });
  }

  return {
    get tabCount() { return panels.length; },
    get currentTab() { return current; },
    set onTab(fn) { onTab = fn; },
    show,
    values: () => ({ ...values }),
    // Every field whose value is set or differs from what was published.
    pairs() {
      const pairs = {};
      for (const field of fields) {
        const value = values[field.name];
        if (value.trim() !== '' || value !== initial[field.name]) pairs[field.name] = wireValue(field, value);
      }
      return pairs;
    },
    // Marks every field that fails its check; answers how many did and shows the first.
    validate() {
      let first = null;
      let count = 0;
      for (const field of fields) {
        const text = checkField(field, values[field.name]);
        setMessage(field.name, text);
        if (text) {
          count++;
          first ??= field.name;
        }
      }
      if (first) reveal(first);
      return count;
    },
    // Places each message beside the field it names; answers the messages that name none.
    showMessages(messages) {
      const names = fields.map((field) => field.name).sort((a, b) => b.length - a.length);
      const rest = [];
      let first = null;
      for (const message of messages) {
        const name = names.find((n) => message.startsWith(n + ' '));
        if (name && setMessage(name, message)) first ??= name;
        else rest.push(message);
      }
      if (first) reveal(first);
      return rest;
    },
    // A refused patient detail comes back as "<property> , <value>": the field showing it.
    markRefusedValue(errorMessage) {
      const match = /^(.+?) , ([\s\S]*)$/.exec(errorMessage);
      if (!match) return false;
      const wanted = ('Patient.' + match[1]).toLowerCase();
      const field = fields.find((f) => f.name.toLowerCase() === wanted);
      if (!field) return false;
      setMessage(field.name, `The practice could not accept “${match[2]}” here. Please check it.`);
      reveal(field.name);
      return true;
    },
    clearMessages() {
      for (const name of rows.keys()) setMessage(name, '');
    },
    setDisabled(disabled) { fieldset.disabled = disabled; },
    alerts: () => fields.filter((field) => field.triggerAlert && isTruthy(values[field.name])).map((field) => field.title),
  };
}
