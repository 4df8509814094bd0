// The application's controls over a player page: save, and for a video full screen and, when
// the video lies in the local cache (data-local-video), showing its file. Each asks the
// application through window.halvexCall(name) (a promise of its answer).
(function () {
  if (window.halvexControls || typeof window.halvexCall !== 'function') return;
  window.halvexControls = true;
  var root = document.documentElement;
  var video = document.querySelector('video');
  var bar = document.createElement('div');
  bar.id = 'halvex-controls';
  bar.style.cssText = 'position:fixed;top:8px;right:8px;display:flex;gap:4px;z-index:10;opacity:0;' +
      'transition:opacity .15s;font:12px system-ui,sans-serif';
  function button(label, name, after) {
    var element = document.createElement('button');
    element.textContent = label;
    element.setAttribute('aria-label', label);
    element.style.cssText = 'border:0;border-radius:6px;padding:4px 8px;color:#fff;background:rgba(0,0,0,.55);cursor:pointer';
    element.addEventListener('click', function (event) {
      event.stopPropagation();
      Promise.resolve(window.halvexCall(name)).then(function (answer) { if (after) after(answer); });
    });
    bar.appendChild(element);
    return element;
  }
  button('保存', 'halvexSaveMedia');
  if (video) {
    if (root.hasAttribute('data-local-video') && root.getAttribute('data-local-video') !== 'false') {
      button('在文件夹中显示', 'halvexRevealVideo');
    }
    var full = button('全屏', 'halvexToggleFullscreen', function (on) {
      // The answer is the new full-screen state.
      full.textContent = on ? '退出全屏' : '全屏';
      root.dataset.fullscreen = on ? 'true' : 'false';
    });
    window.addEventListener('halvexExitFullscreen', function () {
      full.textContent = '全屏';
      root.dataset.fullscreen = 'false';
    });
  }
  document.body.appendChild(bar);
  document.addEventListener('mousemove', function () { bar.style.opacity = '1'; });
  document.addEventListener('mouseleave', function () { bar.style.opacity = '0'; });
})();
