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

  // One row, cloned for each task: cloning a finished row is much cheaper than building its
  // twenty elements one by one when the client adds thousands of tasks at once.
  const rowTemplate = document.createElement('template');
  rowTemplate.innerHTML =
      '<tr><td class="name"></td><td></td>' +
      '<td><div class="progress"><div></div></div><span class="muted">0%</span></td>' +
      '<td></td><td></td><td class="actions">' +
      [['开始', 'start'], ['暂停', 'pause'], ['打开', 'open_file'], ['文件夹', 'open_dir'],
       ['移除', 'del_list'], ['删除', 'delete']]
          .map(([text, command]) =>
              '<button type="button" class="cmd-' + command + '" data-command="' + command +
              '">' + text + '</button>')
          .join('') +
      '</td></tr>';

  window.download_home = {
    add_list: function (id, name, size, type) {
      zemlo.record('download_home.add_list', arguments);
      if (rows.has(id)) return;
      const row = rowTemplate.content.firstElementChild.cloneNode(true);
      row.dataset.id = id;
      row.dataset.type = type;
      const cell = row.cells;
      cell[0].textContent = name;
      cell[0].title = name;
      cell[1].textContent = size;
      rows.set(id, {
        row: row,
        bar: cell[2].firstElementChild.firstElementChild,
        percent: cell[2].lastElementChild,
        speed: cell[3],
        status: cell[4],
      });
      document.getElementById('rows').appendChild(row);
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
    // One handler for the buttons of every row: the button names the command, its row the task.
    document.getElementById('rows').addEventListener('click', function (event) {
      const target = event.target.closest('button[data-command]');
      if (!target || !this.contains(target)) return;
      client('file_menu', target.dataset.command, target.closest('tr').dataset.id, '');
    });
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
