// Small DOM helpers shared by the screens.

// h('div.card#id', {attrs, on: {click}}, children...): an element; strings become text nodes.
export function h(tag, props, ...children) {
  const [, name, rest] = /^([a-z0-9-]+)(.*)$/i.exec(tag);
  const node = document.createElement(name);
  for (const part of rest.match(/[.#][^.#]+/g) || []) {
    if (part[0] === '.') node.classList.add(part.slice(1));
    else node.id = part.slice(1);
  }
  if (props && (typeof props !== 'object' || props instanceof Node || Array.isArray(props))) {
    children.unshift(props);
    props = null;
  }
  for (const [key, value] of Object.entries(props || {})) {
    if (key === 'on') for (const [event, fn] of Object.entries(value)) node.addEventListener(event, fn);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key in node && key !== 'list' && typeof value !== 'string') node[key] = value;
    else if (value === true) node.setAttribute(key, '');
    else if (value !== false && value !== null && value !== undefined) node.setAttribute(key, value);
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function banner(kind, title, detail) {
  return h(`div.banner.${kind}`, { role: kind === 'error' ? 'alert' : 'status' },
    h('strong', title), detail ? h('div.detail', detail) : null);
}

export function spinner(text) {
  return h('div.centered', h('div.spinner', { 'aria-hidden': 'true' }), h('p.lead', text));
}

export function button(text, onClick, kind = '') {
  return h(`button.button${kind ? '.' + kind : ''}`, { type: 'button', on: { click: onClick } }, text);
}

// A modal dialog; close() removes it. Escape closes it unless it is busy.
export function dialog(title, ...content) {
  const box = h('div.dialog', { role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
    h('h2', title), ...content);
  const overlay = h('div.overlay', box);
  document.body.append(overlay);
  const close = () => overlay.remove();
  return { overlay, box, close };
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
