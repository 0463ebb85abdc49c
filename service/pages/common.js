// What every page of the reference service shares: raising commands to the client, the
// hex-packed field lists, small UI helpers, and, when the service runs with test control,
// reporting calls and carrying out queued actions.
(function () {
  'use strict';
  const config = window.zemloPage || {};
  const zemlo = (window.zemlo = {config: config});

  // The service takes test-control requests only with this header, which a page of another
  // origin cannot send without a preflight the service refuses.
  const controlHeaders = {'X-Zemlo-Test-Control': '1'};

  // Every report goes out after the one before it, so the service records them in order.
  let reports = Promise.resolve();
  zemlo.report = function (log, event) {
    if (!config.testControl) return;
    event.log = log;
    event.page = config.page || '';
    event.url = location.href;
    const body = JSON.stringify(event);
    reports = reports.then(() =>
        fetch('/test/report', {method: 'POST', body: body, headers: controlHeaders, keepalive: true})
            .catch(() => {}));
  };

  // Records a call the client made into the page: the function name and its arguments.
  zemlo.record = function (name, args) {
    if (!config.testControl) return;
    zemlo.report('calls', {function: name, args: Array.prototype.map.call(args, String)});
  };

  // Raises a command URL through the page query; without a client there is none to ask.
  zemlo.raise = function (text) {
    zemlo.report('actions', {raised: text});
    if (typeof window.zemloQuery !== 'function') {
      zemlo.toast('请在 Zemlo 客户端中使用此功能');
      return false;
    }
    window.zemloQuery({
      request: text,
      onSuccess: function () {},
      onFailure: function (code, message) { zemlo.toast('客户端未能处理：' + message); },
    });
    return true;
  };

  // The UTF-8 bytes of `text` as upper-case hexadecimal digits.
  zemlo.hex = function (text) {
    let out = '';
    for (const b of new TextEncoder().encode(text)) out += (b < 16 ? '0' : '') + b.toString(16);
    return out.toUpperCase();
  };

  // The hex-packed field list of the download and play commands.
  zemlo.fieldList = function (fields) { return zemlo.hex(fields.join('||')); };

  zemlo.sizeText = function (bytes) {
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let value = Number(bytes);
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
    return (unit === 0 ? String(value) : value.toFixed(1)) + units[unit];
  };

  zemlo.element = function (tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (key === 'text') node.textContent = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value);
    }
    for (const child of children || []) node.appendChild(child);
    return node;
  };

  let toastTimer = null;
  zemlo.toast = function (message) {
    let box = document.getElementById('toast');
    if (!box) {
      box = zemlo.element('div', {id: 'toast', class: 'toast'});
      document.body.appendChild(box);
    }
    box.textContent = message;
    box.classList.add('shown');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => box.classList.remove('shown'), 3000);
  };

  // A function of the page or the client by its dotted name ("videder.set_user_did").
  function resolve(name) {
    let owner = window;
    const parts = String(name).split('.');
    for (let i = 0; i < parts.length - 1; i++) owner = owner == null ? owner : owner[parts[i]];
    const fn = owner == null ? undefined : owner[parts[parts.length - 1]];
    if (typeof fn !== 'function') throw new Error('no function ' + name);
    return fn.bind(owner);
  }

  function perform(action) {
    switch (action.kind) {
      case 'query':
        window.zemloQuery({
          request: action.text,
          onSuccess: (answer) =>
            zemlo.report('actions', {id: action.id, answered: 'success', answer: String(answer)}),
          onFailure: (code, message) =>
            zemlo.report('actions', {id: action.id, answered: 'failure', answer: String(message)}),
        });
        break;
      case 'open': window.open(action.url, action.target || '_blank'); break;
      case 'link': {
        const link = zemlo.element('a', {href: action.url, target: '_blank'});
        document.body.appendChild(link);
        link.click();
        link.remove();
        break;
      }
      case 'navigate': location.href = action.url; break;
      case 'frame':
        document.body.appendChild(zemlo.element('iframe', {src: action.url, class: 'test-frame'}));
        break;
      case 'call': resolve(action.function)(...(action.args || []).map(String)); break;
      case 'ajax': window.ajax.request(action.path, action.body == null ? null : action.body); break;
      case 'script': (0, eval)(action.code); break;
      default: throw new Error('unknown action ' + action.kind);
    }
  }

  async function poll() {
    for (;;) {
      let actions = [];
      try {
        const answer = await fetch('/test/poll?wait=1000&page=' +
                                   encodeURIComponent(config.page || ''),
                                   {cache: 'no-store', headers: controlHeaders});
        actions = await answer.json();
      } catch (e) {
        await new Promise((done) => setTimeout(done, 500));
        continue;
      }
      for (const action of actions) {
        try {
          perform(action);
          zemlo.report('actions', {id: action.id, kind: action.kind, done: true});
        } catch (e) {
          zemlo.report('actions', {id: action.id, kind: action.kind, done: false, error: String(e)});
        }
      }
    }
  }

  window.addEventListener('load', function () {
    if (!config.testControl) return;
    // A frame inside a page reports but takes no actions: the top page does.
    const top = window.top === window;
    zemlo.report('pages', {
      loaded: true,
      top: top,
      query: typeof window.zemloQuery === 'function',
      title: document.title,
    });
    if (top) poll();
  });
})();
