/*
 * Builds the fixture pages as strings and registers each as a GET route on a TestService. page
 * wraps a title, optional head content and a body in one UTF-8 document with a fixed margin and
 * font. serveBrowserFixtures registers the routes, most of them through a local helper that serves
 * UTF-8 HTML. The pages carry scripts that record events or change themselves, so tests read
 * results back from page globals such as seen and events. manyNodesPage uses the same wrapper to
 * build a page of any size.
 */
#pragma once

// The pages the assistant's browser steps are tried on, served by the scripted test service: a
// form, a page of 60 controls, a covered control, a modal dialog, a custom upload button over a
// hidden file input, a canvas that records a drag, a slow page, a page that changes by itself, a
// page whose click never returns, a page that stops in the debugger, and a page of 16,000 text
// nodes.

#include <string>

#include "tests/service/test_service.h"

namespace halvex::testing {

// Inserts title, head and body unescaped, so callers pass ready-made HTML. head goes after the
// title and before the shared style.
inline std::string page(const std::string& title, const std::string& body, const std::string& head = {}) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title>" + head +
         "<style>body{margin:8px;font:14px sans-serif}</style></head><body>" + body + "</body></html>";
}

inline void serveBrowserFixtures(TestService& service) {
  // Captures service by reference, so it serves only while this function runs, where every call to
  // it happens.
  const auto html = [&](const std::string& path, const std::string& text) {
    service.on("GET", path).body(text, "text/html; charset=utf-8");
  };
  // The label wraps the name input, so that input is named by the label's text. The mail input is
  // named by its placeholder and the textarea by aria-label. The script records input and change
  // events for name and note only.
  html("/pages/form",
       page("报名表", "<h1>活动报名</h1><p>请填写报名信息</p>"
                       "<form id=\"form\" action=\"/pages/form-done\" method=\"get\">"
                       "<label>姓名 <input id=\"name\" name=\"name\"></label>"
                       "<input id=\"mail\" type=\"email\" placeholder=\"邮箱地址\">"
                       "<input id=\"secret\" type=\"password\" name=\"password\" placeholder=\"密码\">"
                       "<textarea id=\"note\" aria-label=\"备注\"></textarea>"
                       "<input id=\"agree\" type=\"checkbox\" aria-label=\"同意条款\">"
                       "<input id=\"fixed\" readonly value=\"只读\" aria-label=\"固定值\">"
                       "<div id=\"editor\" contenteditable=\"true\" aria-label=\"说明\" style=\"min-height:20px\"></div>"
                       "<button id=\"submit\" type=\"submit\">提交报名</button></form>"
                       "<a id=\"away\" href=\"/pages/other\" target=\"_blank\">新窗口链接</a> "
                       "<a id=\"mailto\" href=\"mailto:a@b.example\">写信</a> "
                       "<a id=\"download\" href=\"/pages/other\" download>下载</a>"
                       "<p id=\"echo\"></p><iframe srcdoc=\"<button>框内按钮</button><p>框内文字</p>\"></iframe>"
                       "<script>var seen=[];['name','note'].forEach(function(id){var el=document.getElementById(id);"
                       "el.addEventListener('input',function(){seen.push(id+':input:'+el.value)});"
                       "el.addEventListener('change',function(){seen.push(id+':change')});});</script>"));
  // The form's action target and the target of the links are plain pages.
  html("/pages/form-done", page("报名完成", "<p>已收到报名</p>"));
  html("/pages/other", page("另一页", "<p>另一页</p>"));

  // A non-modal dialog ranks its controls first: file inputs, other controls, links.
  std::string controls =
      "<style>a,button,input{display:inline-block;width:70px;height:18px;margin:1px;font-size:10px}</style>"
      "<div role=\"dialog\" aria-label=\"浮层\">"
      "<a href=\"#d1\">d-link-1</a><button>d-button-1</button><input type=\"file\" name=\"d-file-1\" accept=\"image/*\">"
      "<a href=\"#d2\">d-link-2</a><button>d-button-2</button><input type=\"file\" name=\"d-file-2\"></div><div>";
  // 18 rounds of a link, a button and a file input add 54 controls to the dialog's 6, making 60.
  for (int i = 1; i <= 18; ++i) {
    const std::string n = std::to_string(i);
    controls += "<a href=\"#p" + n + "\">p-link-" + n + "</a><button>p-button-" + n + "</button><input type=\"file\" name=\"p-file-" + n +
                "\">";
  }
  controls += "</div>";
  html("/pages/controls", page("六十个控件", controls));

  // The banner spans y 40 to 110 and covers the first button at 60 to 90. The hidden overlay spans
  // 130 to 190, so once shown it covers the second button at 140 to 170. Both overlays sit at
  // z-index 5.
  html("/pages/covered",
       page("遮挡", "<button id=\"under\" style=\"position:absolute;left:20px;top:60px;width:120px;height:30px\">被遮住的按钮</button>"
                    "<button id=\"open\" style=\"position:absolute;left:20px;top:140px;width:120px;height:30px\">可见按钮</button>"
                    "<div id=\"banner\" style=\"position:absolute;left:0;top:40px;width:300px;height:70px;background:#eee;z-index:5\">"
                    "使用 Cookie 提示</div>"
                    "<div id=\"later\" style=\"display:none;position:absolute;left:0;top:130px;width:300px;height:60px;"
                    "background:#ddd;z-index:5\">后来出现的遮罩</div>"));

  // showModal runs as the page loads. The 100 px list over 1000 px of content can scroll 900, and
  // a 3000 px spacer lies behind the dialog.
  html("/pages/modal",
       page("弹窗", "<button>背景按钮</button><div style=\"height:3000px\"></div>"
                    "<dialog id=\"box\"><p>请确认</p><div id=\"list\" style=\"height:100px;overflow:auto\">"
                    "<div style=\"height:1000px\">长内容</div></div><button id=\"ok\">确定</button></dialog>"
                    "<script>document.getElementById('box').showModal();</script>"));
  // A 9000 px spacer gives the window far more room than one scroll step uses.
  html("/pages/long", page("长页面", "<button>顶部</button><div style=\"height:9000px\"></div>"));

  // The file input is display:none, and the button forwards its click to it. The change handler
  // writes the chosen file's name, or the not-chosen text when the list is empty.
  html("/pages/upload",
       page("上传", "<button id=\"pick\" type=\"button\">选择图片</button>"
                    "<input id=\"file\" type=\"file\" accept=\"image/png\" style=\"display:none\">"
                    "<p id=\"chosen\">未选择</p>"
                    "<script>var file=document.getElementById('file');"
                    "document.getElementById('pick').addEventListener('click',function(){file.click()});"
                    "file.addEventListener('change',function(){document.getElementById('chosen').textContent="
                    "file.files.length?file.files[0].name:'未选择'});</script>"));

  // No border and display:block put the event offsets in canvas pixels: 0 to 299 across and 0 to
  // 199 down. Each event is pushed as [type, offsetX, offsetY, buttons, isTrusted].
  html("/pages/canvas",
       page("画布", "<canvas id=\"pad\" width=\"300\" height=\"200\" style=\"border:0;display:block\"></canvas>"
                    "<script>var pad=document.getElementById('pad'),events=[];"
                    "['mousedown','mousemove','mouseup'].forEach(function(type){pad.addEventListener(type,function(e){"
                    "events.push([type,e.offsetX,e.offsetY,e.buttons,e.isTrusted])})});</script>"));

  // Registered directly rather than through html so it can carry a 9500 ms delay before the body
  // is sent.
  service.on("GET", "/pages/slow").delay(std::chrono::milliseconds(9500)).body(page("慢页面", "<p>终于</p>"), "text/html");

  // After 1500 ms the script replaces the first button with another of a different id and text.
  html("/pages/changing",
       page("会变的页面", "<div id=\"area\"><button id=\"first\">第一步</button></div>"
                          "<script>setTimeout(function(){document.getElementById('area').innerHTML="
                          "'<button id=\"second\">第二步</button>'},1500);</script>"));

  // Pages that stop in a debugger statement once DevTools is attached, to keep it from being used.
  html("/pages/trap",
       page("陷阱", "<button id=\"go\">继续</button><p id=\"count\">0</p>"
                    "<script>setInterval(function(){debugger;var c=document.getElementById('count');"
                    "c.textContent=String(+c.textContent+1)},100);"
                    "document.getElementById('go').addEventListener('click',function(){debugger;"
                    "document.title='已继续'});</script>"));

  // The click handler spins for 14000 ms, blocking the page's script thread, so a click on it
  // returns nothing for that long.
  html("/pages/busy",
       page("忙碌", "<button id=\"spin\">卡住</button><script>document.getElementById('spin').addEventListener('click',"
                    "function(){var end=Date.now()+14000;while(Date.now()<end){}});</script>"));
}

// A page of NODES text nodes in paragraphs, for timing a read.
inline std::string manyNodesPage(int nodes) {
  std::string body;
  // Reserves 24 bytes per node. Each span is 19 bytes plus the index's digits, so up to five
  // digits fit the estimate.
  body.reserve(static_cast<size_t>(nodes) * 24);
  // Zero nodes leaves only the bottom button.
  for (int i = 0; i < nodes; ++i) body += "<span>段落" + std::to_string(i) + "</span>";
  // The button comes after every span, at the end of the page.
  return page("大页面", body + "<button>底部按钮</button>");
}

}  // namespace halvex::testing
