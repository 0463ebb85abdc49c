// The transfer-list page. The client fills it through download_home.add_list, set_status,
// set_progress, set_speed and remove_item, and installs the globals file_menu, window_do and
// eMoveMsg, which the page's buttons call.
(function () {
  'use strict';
  const zemlo = window.zemlo;
  const rows = new Map();  // task id -> its task: what the client told, and its row's cells

  // Calls a function the client installed; nothing happens outside the client.
  function client(name, ...args) {
    if (typeof window[name] === 'function') window[name](...args);
  }

  function showEmpty() { document.getElementById('empty').hidden = rows.size > 0; }

  // The byte count of a size text of the client ("1023B", "1.5KB", "64.0MB", ...), or null when
  // the text names no positive size (the client sends "0B" for a size it does not know, and an
  // empty text for one beyond its units).
  const kUnits = {B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3, TB: 1024 ** 4};
  function sizeBytes(text) {
    const found = /^\s*(\d+(?:\.\d+)?)\s*(B|KB|MB|GB|TB)\s*$/i.exec(String(text));
    if (!found) return null;
    const bytes = Number(found[1]) * kUnits[found[2].toUpperCase()];
    return bytes > 0 ? bytes : null;
  }

  // Bytes per second of a speed text of the client ("512K/S", "1.5M/S"), or null.
  function speedBytes(text) {
    const found = /^\s*(\d+(?:\.\d+)?)\s*([KM])\/S\s*$/i.exec(String(text));
    if (!found) return null;
    return Number(found[1]) * (found[2].toUpperCase() === 'K' ? 1024 : 1024 * 1024);
  }

  function twoDigits(n) { return (n < 10 ? '0' : '') + n; }

  // "剩余 5秒", "剩余 1分05秒", "剩余 2小时03分", "剩余 3天4小时".
  function timeLeftText(seconds) {
    const s = Math.ceil(seconds);
    let text;
    if (s < 60) text = s + '秒';
    else if (s < 3600) text = Math.floor(s / 60) + '分' + twoDigits(s % 60) + '秒';
    else if (s < 86400) text = Math.floor(s / 3600) + '小时' + twoDigits(Math.floor(s % 3600 / 60)) + '分';
    else text = Math.floor(s / 86400) + '天' + Math.floor(s % 86400 / 3600) + '小时';
    return '剩余 ' + text;
  }

  // The size cell ("12.3MB / 64.0MB": the bytes done, from the percentage, of the size) and the
  // time-left cell of a task. The time left shows while the task downloads: "--" when the size
  // is unknown or nothing arrives, nothing once it is complete.
  function showTransfer(task) {
    if (task.size === null) {
      task.cells.size.textContent = task.sizeText || '--';
    } else {
      task.cells.size.textContent =
          zemlo.sizeText(Math.round(task.size * task.percent / 100)) + ' / ' + task.sizeText;
    }
    let left = '';
    if (task.status === '1' && task.speed !== null && task.percent < 100) {
      left = task.size === null || task.speed <= 0
                 ? '--'
                 : timeLeftText(task.size * (100 - task.percent) / 100 / task.speed);
    }
    task.cells.left.textContent = left;
  }

  // One row, cloned for each task: cloning a finished row is much cheaper than building its
  // twenty elements one by one when the client adds thousands of tasks at once.
  const rowTemplate = document.createElement('template');
  rowTemplate.innerHTML =
      '<tr><td class="name"></td><td class="size"></td>' +
      '<td><div class="progress"><div></div></div><span class="muted">0%</span></td>' +
      '<td class="speed"></td><td class="left"></td><td></td><td class="actions">' +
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
      const task = {
        sizeText: String(size),
        size: sizeBytes(size),
        percent: 0,
        speed: null,  // bytes per second, once the client tells
        status: '',
        cells: {
          row: row,
          size: cell[1],
          bar: cell[2].firstElementChild.firstElementChild,
          percent: cell[2].lastElementChild,
          speed: cell[3],
          left: cell[4],
          status: cell[5],
        },
      };
      rows.set(id, task);
      showTransfer(task);
      document.getElementById('rows').appendChild(row);
      showEmpty();
    },
    set_status: function (id, code, label) {
      zemlo.record('download_home.set_status', arguments);
      const task = rows.get(id);
      if (!task) return;
      task.status = String(code);
      task.cells.status.textContent = label;
      task.cells.status.className = label === '下载失败' ? 'status-failed' : 'status-' + code;
      if (task.status !== '1') {
        task.cells.speed.textContent = '';
        task.speed = null;
      }
      showTransfer(task);
    },
    set_progress: function (id, percent) {
      zemlo.record('download_home.set_progress', arguments);
      const task = rows.get(id);
      if (!task) return;
      task.percent = Math.max(0, Math.min(100, parseInt(percent, 10) || 0));
      task.cells.bar.style.width = task.percent + '%';
      task.cells.percent.textContent = task.percent + '%';
      showTransfer(task);
    },
    set_speed: function (id, speed) {
      zemlo.record('download_home.set_speed', arguments);
      const task = rows.get(id);
      if (!task) return;
      task.cells.speed.textContent = speed;
      task.speed = speedBytes(speed);
      showTransfer(task);
    },
    remove_item: function (id) {
      zemlo.record('download_home.remove_item', arguments);
      const task = rows.get(id);
      if (!task) return;
      task.cells.row.remove();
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
