// The transfer-list page. The client fills it through download_home.add_list, set_status,
// set_progress, set_speed and remove_item, and installs the globals file_menu, window_do and
// eMoveMsg, which the page's buttons call.
(function () {
  'use strict';
  const zemlo = window.zemlo;
  const rows = new Map();  // task id -> its row's cells

  // Calls a function the client installed; nothing happens outside the client.
  function client(name, ...args) {
    if (typeof window[name] === 'function') window[name](...args);
  }

  function showEmpty() { document.getElementById('empty').hidden = rows.size > 0; }

  function button(text, command, id) {
    return zemlo.element('button', {
      type: 'button', class: 'cmd-' + command, text: text,
      onclick: () => client('file_menu', command, id, ''),
    });
  }

  window.download_home = {
    add_list: function (id, name, size, type) {
      zemlo.record('download_home.add_list', arguments);
      if (rows.has(id)) return;
      const bar = zemlo.element('div');
      const cells = {
        row: zemlo.element('tr', {'data-id': id, 'data-type': type}),
        progress: zemlo.element('div', {class: 'progress'}, [bar]),
        bar: bar,
        percent: zemlo.element('span', {class: 'muted', text: '0%'}),
        speed: zemlo.element('td', {text: ''}),
        status: zemlo.element('td', {text: ''}),
      };
      cells.row.append(
          zemlo.element('td', {class: 'name', text: name, title: name}),
          zemlo.element('td', {text: size}),
          zemlo.element('td', {}, [cells.progress, cells.percent]),
          cells.speed, cells.status,
          zemlo.element('td', {class: 'actions'}, [
            button('开始', 'start', id), button('暂停', 'pause', id),
            button('打开', 'open_file', id), button('文件夹', 'open_dir', id),
            button('移除', 'del_list', id), button('删除', 'delete', id),
          ]));
      rows.set(id, cells);
      document.getElementById('rows').appendChild(cells.row);
      showEmpty();
    },
    set_status: function (id, code, label) {
      zemlo.record('download_home.set_status', arguments);
      const cells = rows.get(id);
      if (!cells) return;
      cells.status.textContent = label;
      cells.status.className = label === '下载失败' ? 'status-failed' : 'status-' + code;
      if (String(code) !== '1') cells.speed.textContent = '';
    },
    set_progress: function (id, percent) {
      zemlo.record('download_home.set_progress', arguments);
      const cells = rows.get(id);
      if (!cells) return;
      const value = Math.max(0, Math.min(100, parseInt(percent, 10) || 0));
      cells.bar.style.width = value + '%';
      cells.percent.textContent = value + '%';
    },
    set_speed: function (id, speed) {
      zemlo.record('download_home.set_speed', arguments);
      const cells = rows.get(id);
      if (cells) cells.speed.textContent = speed;
    },
    remove_item: function (id) {
      zemlo.record('download_home.remove_item', arguments);
      const cells = rows.get(id);
      if (!cells) return;
      cells.row.remove();
      rows.delete(id);
      showEmpty();
    },
  };

  window.addEventListener('DOMContentLoaded', function () {
    document.getElementById('window-hide').addEventListener('click', () => client('window_do', 'hide'));
    document.getElementById('window-close').addEventListener('click', () => client('window_do', 'close'));
    document.getElementById('bar').addEventListener('mousedown', function (event) {
      if (event.button === 0 && (event.target === this || event.target.tagName === 'H1')) {
        client('eMoveMsg');
      }
    });
    showEmpty();
  });
})();
