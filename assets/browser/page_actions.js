function (action, args, snapshot, preview, laikeAnalysis) {
  // Runs in the isolated world "HalvexSidebar" of the main frame: the page's own scripts neither
  // see what is kept here nor can change it. The hosts of the Laike sites are put in by the
  // client before the script is evaluated.
  var MERCHANT_HOST = __HALVEX_MERCHANT_HOST__;
  var ANALYSIS_HOST = __HALVEX_ANALYSIS_HOST__;
  var MAX_CONTROLS = 48, MAX_TEXT = 4800, MAX_NODES = 16000, MAX_NAME = 100;
  var world = window;
  var doc = document;
  var fail = function (message) { throw new Error(message); };
  var CHANGED = '页面已变化，请重新读取网页';

  function currentUrl() { return String(location.href); }
  function onLaikeHost(url) {
    try {
      var u = new URL(url);
      return u.protocol === 'https:' && (u.hostname === MERCHANT_HOST || u.hostname === ANALYSIS_HOST) && (u.port === '' || u.port === '443');
    } catch (e) { return false; }
  }
  function textOf(value) { return String(value == null ? '' : value).replace(/\s+/g, ' ').trim(); }
  function cut(value, limit) { return value.length > limit ? value.slice(0, limit) : value; }

  function isVisible(el) {
    if (!el || !el.isConnected || !el.getBoundingClientRect) return false;
    var r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    if (!(r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth)) return false;
    return getComputedStyle(el).visibility === 'visible';
  }
  function isDisabled(el) {
    return el.disabled === true || el.getAttribute('aria-disabled') === 'true';
  }
  function isInert(el) {
    return !!(el.closest && el.closest('[inert]'));
  }
  function isPassword(el) {
    return el.tagName === 'INPUT' && String(el.type).toLowerCase() === 'password';
  }
  function hitPoint(el) {
    var r = el.getBoundingClientRect();
    var left = Math.max(r.left, 0), top = Math.max(r.top, 0);
    var right = Math.min(r.right, innerWidth), bottom = Math.min(r.bottom, innerHeight);
    var w = right - left, h = bottom - top;
    if (!(w > 0 && h > 0)) return null;
    var fractions = [0.5, 0.15, 0.85];
    for (var i = 0; i < 3; i++) {
      for (var j = 0; j < 3; j++) {
        var x = left + w * fractions[i], y = top + h * fractions[j];
        var top_ = doc.elementFromPoint(x, y);
        if (top_ && (top_ === el || el.contains(top_))) return { x: x, y: y };
      }
    }
    return null;
  }
  function isFileInput(el) {
    return !!el && el.tagName === 'INPUT' && String(el.type).toLowerCase() === 'file';
  }
  function fileControlOf(el) {
    if (isFileInput(el)) return el;
    if (el.tagName === 'LABEL' && isFileInput(el.control)) return el.control;
    if (el.tagName === 'BUTTON' || el.getAttribute('role') === 'button') {
      var inner = el.querySelector('input[type=file i]');
      if (inner) return inner;
    }
    if (world.halvexUploadTrigger && el === world.halvexUploadTrigger && world.halvexUploadInput) return world.halvexUploadInput;
    return null;
  }
  function visibleText(el) {
    return textOf(el.innerText !== undefined ? el.innerText : el.textContent);
  }
  function nameOf(el) {
    var candidates = [];
    var labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      candidates.push(labelledBy.split(/\s+/).map(function (id) {
        var named = id && doc.getElementById(id);
        return named ? textOf(named.textContent) : '';
      }).filter(Boolean).join(' '));
    }
    candidates.push(el.getAttribute('aria-label'));
    if (el.labels && el.labels.length) candidates.push(visibleText(el.labels[0]));
    candidates.push(visibleText(el));
    candidates.push(el.getAttribute('placeholder'));
    candidates.push(el.getAttribute('title'));
    var titled = el.querySelector && el.querySelector('svg title,img[alt]');
    if (titled) candidates.push(titled.tagName.toLowerCase() === 'img' ? titled.getAttribute('alt') : titled.textContent);
    var image = el.querySelector && el.querySelector('img[alt]');
    if (image) candidates.push(image.getAttribute('alt'));
    candidates.push(el.getAttribute('name'));
    for (var i = 0; i < candidates.length; i++) {
      var value = textOf(candidates[i]);
      if (value) return cut(value, MAX_NAME);
    }
    return '';
  }

  var LAIKE_NAMES = ['首页', '生意经', '经营', '经营成长', '经营概览', '经营数据', '抖省省分析', '成交分析', '核销分析',
    '退款分析', '评价分析', '流量', '流量概览', '门店页流量', '搜索分析', '内容分析', '直播分析', '视频分析', '获客卡分析',
    '商品', '商品概览', '人群', '人群资产', '营销', '营销分析', '投放分析', '行业竞争', '经营榜单', '行业趋势', '报表集市',
    '订单管理', '售卖明细', '核销明细', '退款管理', '核销前退款', '核销后退款', '资金财务', '到账与收益', '全部', '昨天',
    '昨日', '近7日', '近7天', '近30日', '近30天', '自然周', '自然月', '查询', '上一页', '下一页'];
  var PICKER_WORDS = ['确定', '开始时间 ～ 结束时间', '支付日期', '申请时间'];
  var TRADE_FIELDS = ['支付时间', '核销时间', '退款时间', '订单状态', '券码状态', '退款原因', '商品名称', '售卖金额(元)',
    '订单实收(元)', '结算金额(元)', '结算状态', '成交渠道'];
  function inDatePicker(el) {
    for (var at = el.parentElement; at; at = at.parentElement) {
      var cls = at.getAttribute('class') || '';
      if (cls.indexOf('byted-date') >= 0 || cls.indexOf('picker') >= 0 || cls.indexOf('Picker') >= 0) return true;
    }
    return false;
  }
  function isDateName(name) {
    return /^\d{1,2}$/.test(name) || /^\d{4}-\d{2}-\d{2}\s*[~～]\s*\d{4}-\d{2}-\d{2}$/.test(name) ||
      /^\d{2}-\d{2} \d{2}:\d{2}$/.test(name);
  }
  function isAnalysisControl(el, name) {
    if (LAIKE_NAMES.indexOf(name) >= 0) return true;
    return inDatePicker(el) && (isDateName(name) || PICKER_WORDS.indexOf(name) >= 0);
  }
  function scrub(text) { return text.replace(/\b\d{10,}\b/g, '[编号省略]'); }

  function openDialogs() {
    return Array.prototype.filter.call(doc.querySelectorAll('dialog[open],[aria-modal="true"]'), isVisible);
  }
  function inDialog(el) {
    return !!(el.closest && el.closest('dialog[open],[aria-modal="true"],[role="dialog"]'));
  }
  function isLink(el) {
    return (el.tagName === 'A' && el.hasAttribute('href')) || el.getAttribute('role') === 'link';
  }
  function kindOf(el, file) {
    if (file) return 'file input';
    return el.getAttribute('role') || el.tagName.toLowerCase();
  }

  // ---- the Laike gate ----
  if (laikeAnalysis) {
    var here = new URL(currentUrl());
    var onHost = onLaikeHost(here.href);
    var login = here.pathname.split('/').some(function (part) { return part === 'login' || part === 'passport'; }) ||
      !!doc.getElementById('life_login_page');
    if (!onHost || login) {
      var laikeHost = here.hostname === MERCHANT_HOST || here.hostname === ANALYSIS_HOST;
      if (action === 'browser_read') {
        return laikeHost ? '请用户在侧栏登录抖音来客并选择商户' : '请打开抖音来客 https://' + MERCHANT_HOST + '/';
      }
      fail('请先在侧栏登录抖音来客并选择商户');
    }
  }

  function read() {
    var dialogs = openDialogs();
    var root = dialogs.length ? dialogs[dialogs.length - 1] : doc;
    var selector = 'a[href],button,input,textarea,label,[role=button],[role=link],[role=option],[role=combobox],' +
      '[role=menuitem],[tabindex="0"],[contenteditable]:not([contenteditable="false"]),canvas' + (laikeAnalysis ? ',div,span' : '');
    var found = root.querySelectorAll(selector);
    var listedFiles = [];
    var kept = [];
    for (var i = 0; i < found.length; i++) {
      var el = found[i];
      if (el.tagName === 'LABEL' && !isFileInput(el.control)) continue;
      if (!isVisible(el) || isDisabled(el) || isPassword(el) || isInert(el)) continue;
      var name = nameOf(el);
      if (laikeAnalysis) {
        if (!isAnalysisControl(el, name)) continue;
        if (el.tagName === 'DIV' || el.tagName === 'SPAN') {
          var sameNamed = Array.prototype.some.call(el.children, function (child) {
            return isVisible(child) && nameOf(child) === name;
          });
          if (sameNamed) continue;
        }
      }
      var file = fileControlOf(el);
      if (file && (file.disabled || listedFiles.indexOf(file) >= 0)) continue;
      if (!hitPoint(el)) continue;
      if (file) listedFiles.push(file);
      var rank = (inDialog(el) ? 0 : 4) + (file ? 0 : isLink(el) ? 2 : 1);
      kept.push({ el: el, rank: rank, order: kept.length, name: name, file: file });
    }
    kept.sort(function (a, b) { return a.rank - b.rank || a.order - b.order; });
    kept = kept.slice(0, MAX_CONTROLS);
    var refs = {};
    var lines = kept.map(function (c, index) {
      var ref = snapshot + '-' + (index + 1);
      refs[ref] = c.el;
      var parts = [ref, kindOf(c.el, c.file), c.name];
      if (c.file) parts.push(c.file.getAttribute('accept') || '');
      return parts.join(' ').trim();
    });
    world.halvexObservation = { refs: refs, url: currentUrl(), laikeAnalysis: !!laikeAnalysis };

    var merchantPage = location.hostname === MERCHANT_HOST;
    var pieces = [];
    var collected = 0;
    var body = doc.body || doc.documentElement;
    if (body) {
      var walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      var visited = 0;
      var visibleParents = new Map();
      while (collected < MAX_TEXT && visited < MAX_NODES) {
        var node = walker.nextNode();
        if (!node) break;
        visited++;
        var parent = node.parentElement;
        if (!parent || parent.closest('script,style,textarea,input,[contenteditable]:not([contenteditable="false"])')) continue;
        if (laikeAnalysis && merchantPage && parent.closest('td,[role=cell]')) continue;
        var shown = visibleParents.get(parent);
        if (shown === undefined) {
          shown = isVisible(parent);
          visibleParents.set(parent, shown);
        }
        if (!shown) continue;
        var piece = node.nodeValue.trim();
        if (laikeAnalysis) piece = scrub(piece);
        piece = piece.slice(0, MAX_TEXT - collected);
        if (!piece) continue;
        pieces.push(piece);
        collected += piece.length + 1;
      }
    }
    var title = String(doc.title || '').replace(/[\r\n]+/g, ' ');
    if (!laikeAnalysis) {
      return [title, cut(currentUrl(), 512), 'profile=' + JSON.stringify(profile()), pieces.join(' ')].concat(lines).join('\n');
    }
    var here = new URL(currentUrl());
    var ranges = [];
    Array.prototype.forEach.call(root.querySelectorAll('input'), function (input) {
      if (!isVisible(input)) return;
      var value = String(input.value || '').trim();
      if (/^\d{4}[-/]\d{2}[-/]\d{2}\s*[~～]\s*\d{4}[-/]\d{2}[-/]\d{2}$/.test(value) && ranges.indexOf(value) < 0) ranges.push(value);
    });
    var report = [title, here.origin + here.pathname, pieces.join(' ')].concat(ranges, lines);
    if (merchantPage && here.pathname.indexOf('/p/liteapp/fulfillment-fusion/') === 0) report = report.concat(tradeRows());
    return report.join('\n');
  }

  function profile() {
    var meta = function (selector) {
      var el = doc.querySelector(selector);
      return el ? String(el.getAttribute('content') || '') : '';
    };
    var type = doc.querySelector('meta[property="og:type"]');
    if (type && String(type.getAttribute('content') || '').toLowerCase() === 'profile') {
      return { username: cut(meta('meta[property="profile:username"]'), 160), name: cut(meta('meta[property="og:title"]'), 160) };
    }
    var scripts = doc.querySelectorAll('script[type="application/ld+json"]');
    for (var i = 0; i < scripts.length && i < 16; i++) {
      var text = scripts[i].textContent || '';
      if (text.length > 131072) continue;
      var data;
      try { data = JSON.parse(text); } catch (e) { continue; }
      var nodes = Array.isArray(data) ? data : data && Array.isArray(data['@graph']) ? data['@graph'] : [data];
      for (var j = 0; j < nodes.length; j++) {
        var node = nodes[j];
        if (!node || typeof node !== 'object') continue;
        var types = Array.isArray(node['@type']) ? node['@type'] : [node['@type']];
        var entity = node.mainEntity;
        if (types.indexOf('ProfilePage') >= 0 && entity && typeof entity.name === 'string') {
          var alternate = typeof entity.alternateName === 'string' ? entity.alternateName.replace(/^@/, '') : '';
          return { name: cut(entity.name, 160), username: cut(alternate, 160) };
        }
      }
    }
    return null;
  }

  function tradeRows() {
    var headers = Array.prototype.map.call(doc.querySelectorAll('th,[role=columnheader]'), function (cell) {
      return String(cell.textContent || '').replace(/\s+/g, '');
    });
    var keptColumns = [];
    headers.forEach(function (label, index) { if (TRADE_FIELDS.indexOf(label) >= 0) keptColumns.push(index); });
    if (keptColumns.length < 2) return [];
    var rows = [keptColumns.map(function (index) { return headers[index]; }).join(' | ')];
    var bodyRows = doc.querySelectorAll('tbody tr,[role=rowgroup] [role=row]');
    for (var i = 0; i < bodyRows.length && rows.length < 14; i++) {
      var row = bodyRows[i];
      if (!isVisible(row)) continue;
      var cells = row.querySelectorAll('td,[role=cell]');
      if (cells.length !== headers.length) continue;
      rows.push(keptColumns.map(function (index) {
        return cut(scrub(visibleText(cells[index])), MAX_NAME);
      }).join(' | '));
    }
    return rows;
  }

  function scroll() {
    var y = args.y;
    if (typeof y !== 'number' || !Number.isInteger(y)) fail('滚动距离无效');
    var amount = Math.max(-2000, Math.min(2000, y));
    var scrollable = function (el) {
      if (!isVisible(el) || !(el.scrollHeight > el.clientHeight + 1)) return false;
      var overflow = getComputedStyle(el).overflowY;
      return overflow === 'auto' || overflow === 'scroll';
    };
    var dialogs = openDialogs();
    var container = null;
    if (dialogs.length) {
      var dialog = dialogs[dialogs.length - 1];
      var inside = [dialog].concat(Array.prototype.slice.call(dialog.querySelectorAll('*')));
      container = inside.filter(scrollable)[0] || null;
      if (!container) fail('当前弹窗无法滚动，请读取其可操作控件');
    } else if (laikeAnalysis) {
      var options = Array.prototype.filter.call(doc.querySelectorAll('#pageScrollContent,main,main div'), scrollable);
      options.sort(function (a, b) { return b.scrollHeight - a.scrollHeight; });
      container = options[0] || null;
    }
    (container || window).scrollBy({ top: amount, left: 0, behavior: 'instant' });
    return '已滚动网页';
  }

  function elementStep() {
    var observation = world.halvexObservation;
    var el = observation && Object.prototype.hasOwnProperty.call(observation.refs, args.element) ? observation.refs[args.element] : null;
    if (!el || observation.url !== currentUrl() || observation.laikeAnalysis !== !!laikeAnalysis || !isVisible(el) || isDisabled(el)) {
      fail(CHANGED);
    }
    if (!hitPoint(el)) fail('控件已被遮挡，请重新读取前景弹窗或滚动页面');
    if (preview) {
      el.animate([{ outline: '3px solid #407ef5', outlineOffset: '2px' }, { outline: '3px solid #407ef5', outlineOffset: '4px' }],
        { duration: 350 });
      return '';
    }
    var done = '操作已执行，请重新读取网页核对结果';
    if (action === 'browser_upload') {
      var input = fileControlOf(el);
      if (location.origin !== args.origin || !isFileInput(input) || !input.isConnected || input.disabled) {
        fail('请选择当前网站的文件上传框');
      }
      return input;
    }
    if (action === 'browser_click') {
      if (laikeAnalysis && !isAnalysisControl(el, nameOf(el))) fail('此控件不属于经营数据查看范围');
      if (fileControlOf(el)) fail('这是文件上传框，请重新读取后用 browser_upload 选择对话附件');
      if (isPassword(el)) fail('请用户接管');
      if (el.tagName === 'A' && el.hasAttribute('href')) {
        var target;
        try { target = new URL(el.getAttribute('href'), currentUrl()); } catch (e) { fail('请用户接管此链接'); }
        if (laikeAnalysis && !onLaikeHost(target.href)) fail('请在抖音来客或生意经查看经营数据');
        if ((target.protocol !== 'http:' && target.protocol !== 'https:') || el.hasAttribute('download')) fail('请用户接管此链接');
        var frame = el.getAttribute('target');
        if (frame !== null && frame !== '_self') {
          location.assign(target.href);
          return '已在当前标签页打开链接';
        }
      }
      var upload = null;
      var listener = function (event) {
        if (isFileInput(event.target)) {
          event.preventDefault();
          event.stopImmediatePropagation();
          upload = event.target;
        }
      };
      doc.addEventListener('click', listener, true);
      try { el.click(); } finally { doc.removeEventListener('click', listener, true); }
      if (upload) {
        world.halvexUploadTrigger = el;
        world.halvexUploadInput = upload;
        return '已定位文件上传框，请重新读取网页并用 browser_upload 选择对话附件';
      }
      return done;
    }
    if (action === 'browser_fill') {
      var text = args.text;
      if (typeof text !== 'string' || text.length > 4000 || el.readOnly === true) fail('输入无效');
      if (isPassword(el)) fail('当前元素不支持文字输入');
      var type = String(el.getAttribute('type') || '').toLowerCase();
      if (el.isContentEditable) {
        el.textContent = text;
      } else if (el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && ['', 'text', 'search', 'url', 'email', 'tel'].indexOf(type) >= 0)) {
        var prototype = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(prototype, 'value').set.call(el, text);
      } else {
        fail('当前元素不支持文字输入');
      }
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return done;
    }
    if (action === 'browser_drag') {
      var coordinates = [args.x, args.y, args.end_x, args.end_y];
      var valid = coordinates.every(function (v) { return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 100; });
      if (el.tagName !== 'CANVAS' || !valid) fail('请选择画布及有效坐标');
      var box = el.getBoundingClientRect();
      var point = function (px, py) {
        return { x: box.left + (box.width - 1) * px / 100, y: box.top + (box.height - 1) * py / 100 };
      };
      var start = point(args.x, args.y), end = point(args.end_x, args.end_y);
      if (doc.elementFromPoint(start.x, start.y) !== el || doc.elementFromPoint(end.x, end.y) !== el) fail('拖动区域不可见');
      return { start: start, end: end };
    }
    fail('未知网页操作');
  }

  if (action === 'browser_read') return read();
  if (action === 'browser_scroll') return scroll();
  return elementStep();
}
