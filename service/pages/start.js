// The start page: the user's files with download and play buttons, batch download, the
// magnet box and its jobs, and the page functions the client calls (videder.*, ajax.pc_callback).
(function () {
  'use strict';
  const zemlo = window.zemlo;
  const config = zemlo.config;
  let files = config.files || [];

  function absolute(url) { return location.origin + url; }

  function downloadCommand(file) {
    return 'zmlo://download/' + zemlo.fieldList([file.name, String(file.size), absolute(file.url),
                                                document.cookie, file.media ? '1' : '0']);
  }

  function playCommand(file) {
    return 'zmlo://play/' + zemlo.fieldList([file.name, String(file.size), absolute(file.url),
                                            document.cookie]);
  }

  function selectedFiles() {
    return files.filter((file, i) => {
      const box = document.getElementById('select-' + i);
      return box && box.checked;
    });
  }

  function showFiles() {
    const rows = document.getElementById('file-rows');
    rows.textContent = '';
    files.forEach((file, i) => {
      const buttons = [zemlo.element('button', {
        type: 'button', class: 'download', text: '下载',
        onclick: () => { zemlo.raise(downloadCommand(file)); },
      })];
      if (file.media) {
        buttons.push(zemlo.element('button', {
          type: 'button', class: 'play', text: '播放',
          onclick: () => { zemlo.raise(playCommand(file)); },
        }));
      }
      rows.appendChild(zemlo.element('tr', {'data-name': file.name}, [
        zemlo.element('td', {}, [zemlo.element('input', {type: 'checkbox', id: 'select-' + i})]),
        zemlo.element('td', {text: file.name}),
        zemlo.element('td', {text: zemlo.sizeText(file.size)}),
        zemlo.element('td', {class: 'actions'}, buttons),
      ]));
    });
    document.getElementById('list-note').textContent = files.length + ' 个文件';
    document.getElementById('files-empty').hidden = files.length > 0;
  }

  // The magnet link in a text handed over by the client: its whole command line when a second
  // start of Zemlo passes a link ('./Zemlo magnet:?xt=...', '"/opt/my apps/Zemlo" "magnet:?..."'),
  // or a copied link. The link runs from "magnet:?" to the first blank or quote, as the
  // service takes a link out of a text. Empty when the text holds none.
  function magnetLinkIn(text) {
    const found = /magnet:\?[^\s"']*/.exec(String(text));
    return found ? found[0] : '';
  }

  // A note under the magnet box, newest first, at most five.
  function showMagnetNote(text, isError) {
    const rows = document.getElementById('magnet-rows');
    rows.insertBefore(zemlo.element('tr', {}, [
      zemlo.element('td', {class: isError ? 'error' : 'muted', text: text}),
    ]), rows.firstChild);
    while (rows.children.length > 5) rows.removeChild(rows.lastChild);
  }

  // The magnet jobs: shown from the page configuration, then polled every second while any
  // job is active; when one finishes, the file list is fetched again.
  let jobs = config.jobs || [];
  let jobPoll = null;

  function showJobs() {
    const rows = document.getElementById('job-rows');
    rows.textContent = '';
    document.getElementById('job-table').hidden = jobs.length === 0;
    for (const job of jobs) {
      const buttons = [];
      if (job.active) {
        buttons.push(zemlo.element('button', {
          type: 'button', class: 'cancel-job', text: '取消',
          onclick: () => { cancelJob(job.id); },
        }));
      }
      rows.appendChild(zemlo.element('tr', {'data-job': String(job.id)}, [
        zemlo.element('td', {text: job.name}),
        zemlo.element('td', {class: job.error ? 'error' : '',
                             text: job.error ? job.state + '：' + job.error : job.state}),
        zemlo.element('td', {text: Math.floor(job.progress * 100) + '%'}),
        zemlo.element('td', {text: job.active ? job.speedText : ''}),
        zemlo.element('td', {text: job.active ? String(job.peers) : ''}),
        zemlo.element('td', {class: 'actions'}, buttons),
      ]));
    }
    if (jobs.some((job) => job.active) && jobPoll === null) {
      jobPoll = setTimeout(() => { jobPoll = null; refreshJobs(); }, 1000);
    }
  }

  function refreshJobs() {
    window.ajax.request('api/jobs', null, (data) => {
      if (!data || data.code !== 1) return;
      const wasActive = new Set(jobs.filter((job) => job.active).map((job) => job.id));
      jobs = data.data.jobs;
      showJobs();
      if (jobs.some((job) => job.finished && wasActive.has(job.id))) refreshFiles();
    });
  }

  function cancelJob(id) {
    window.ajax.request('api/cancel_job', 'id=' + id, (data) => {
      if (data && data.code !== 1) showMagnetNote(data.msg, true);
      refreshJobs();
    });
  }

  function refreshFiles() {
    window.ajax.request('api/list', null, (data) => {
      if (data && data.code === 1) {
        files = data.data.files;
        showFiles();
      }
    });
  }

  // Signed requests go through the client: the answer comes back in ajax.pc_callback.
  window.ajax = {
    next: 1,
    waiting: {},
    request: function (path, body, onAnswer) {
      const id = 'r' + (this.next++);
      this.waiting[id] = onAnswer || null;
      zemlo.raise('zmlo://ajax/' + id + '||' + path + '||' + (body == null ? 'null' : body) +
                  '||' + document.cookie);
      return id;
    },
    pc_callback: function (id, answer) {
      zemlo.record('ajax.pc_callback', arguments);
      const onAnswer = this.waiting[id];
      delete this.waiting[id];
      let data = null;
      try { data = JSON.parse(answer); } catch (e) { data = null; }
      document.getElementById('ajax-state').textContent =
          data ? '服务请求正常' : '服务请求被拒绝或失败';
      if (onAnswer) onAnswer(data, answer);
    },
  };

  // Adds a job for the magnet link in `text`.
  function resolveMagnet(text) {
    window.ajax.request('api/magnet', 'link=' + encodeURIComponent(text), (data) => {
      if (!data) {
        showMagnetNote('服务请求被拒绝或失败', true);
      } else if (data.code !== 1) {
        showMagnetNote(data.msg, true);
      } else {
        showMagnetNote('已添加任务', false);
        refreshJobs();
      }
    });
  }

  window.videder = {
    client_open_magnet: function (text) {
      zemlo.record('videder.client_open_magnet', arguments);
      document.getElementById('magnet').scrollIntoView();
      const link = magnetLinkIn(text);
      if (!link) {
        showMagnetNote('Zemlo 交来的文字里没有磁力链接', true);
        return;
      }
      document.getElementById('magnet-text').value = link;
      resolveMagnet(link);
    },
    set_user_did: function (id) {
      zemlo.record('videder.set_user_did', arguments);
      document.getElementById('device-id').textContent = id;
    },
    start_pc_batch_download: function () {
      zemlo.record('videder.start_pc_batch_download', arguments);
      const chosen = selectedFiles();
      for (const file of chosen) zemlo.raise(downloadCommand(file));
      zemlo.raise('zmlo://batch_download/end');
      zemlo.toast('已添加 ' + chosen.length + ' 个下载');
    },
  };

  window.addEventListener('DOMContentLoaded', function () {
    document.getElementById('user-name').textContent = config.user ? config.user.name : '';
    showFiles();
    document.getElementById('select-all').addEventListener('change', function () {
      files.forEach((file, i) => { document.getElementById('select-' + i).checked = this.checked; });
    });
    document.getElementById('batch-download').addEventListener('click', function (event) {
      // The batch-download window of the client opens through this link's new window.
      if (selectedFiles().length === 0) {
        event.preventDefault();
        zemlo.toast('请先选择文件');
      } else if (typeof window.zemloQuery !== 'function') {
        event.preventDefault();
        zemlo.toast('请在 Zemlo 客户端中使用此功能');
      }
    });
    document.getElementById('refresh-list').addEventListener('click', refreshFiles);
    document.getElementById('magnet-resolve').addEventListener('click', function () {
      resolveMagnet(document.getElementById('magnet-text').value);
    });
    if (!config.magnetJobs) {
      document.getElementById('magnet-note').textContent = '本服务没有开启磁力下载。';
      document.getElementById('files-empty-no-magnet').hidden = false;
    }
    if (config.demoMagnet) {
      document.getElementById('demo-magnet').hidden = false;
      document.getElementById('demo-magnet-link').addEventListener('click', function (event) {
        event.preventDefault();
        document.getElementById('magnet-text').value = config.demoMagnet;
        resolveMagnet(config.demoMagnet);
      });
    }
    showJobs();
    if (typeof window.zemloQuery === 'function') {
      zemlo.raise('zmlo://init_device_id/');
      window.ajax.request('api/user', null, (data) => {
        if (data && data.code === 1) {
          document.getElementById('user-name').textContent = data.data.name + '（已验证）';
        }
      });
    }
  });
})();
