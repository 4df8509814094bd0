/*
 * Finds a playable video in a skill result's JSON and shows it as a card under the reply.
 * fromResult takes the address from videoUrl, from downloadUrl when the result's type is video, or
 * from a video resource, passing each through httpUrl. playerHtml turns the found video into a
 * self-contained page. SkillVideoCard hosts that page in an InlineMediaFrame inside a 16:9 box,
 * with an optional title and buttons that copy the addresses.
 */
#include "app/features/media/skill_video.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/api/json_members.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/media/inline_media_frame.h"

namespace halvex {

namespace {

constexpr int kCardWidth = 520;

// Gives null for a non-object or a missing member, so the result can go straight to httpUrl, which
// reads null as no address.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// 16:9 at the width it is given, at most the card's.
class VideoBox : public QWidget {
 public:
  explicit VideoBox(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  // Integer division rounds down: a width of 520 gives 4680 / 16 = 292.
  int heightForWidth(int width) const override { return width * 9 / 16; }
  QSize sizeHint() const override { return QSize(kCardWidth, heightForWidth(kCardWidth)); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The frame is not in a layout, so the box sizes each direct child by hand to fill it.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setGeometry(rect());
  }
};

}  // namespace

std::optional<QString> SkillVideo::httpUrl(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString text = jsonText(*value);
  const QUrl url(text, QUrl::StrictMode);
  // Strict parsing, a non-empty host, no user information and an http or https scheme are all
  // required.
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return std::nullopt;
  if (!text.contains(QStringLiteral("//"))) return std::nullopt;  // an authority is needed
  // The original text is returned, not the parsed and normalised QUrl.
  return text;
}

std::optional<SkillVideo> SkillVideo::fromResult(const std::optional<Json>& data) {
  if (!data || !data->is_object()) return std::nullopt;
  std::optional<QString> url = httpUrl(member(*data, "videoUrl"));
  std::optional<QString> cover = httpUrl(member(*data, "cover"));
  if (!cover) cover = httpUrl(member(*data, "coverUrl"));
  // downloadUrl counts at the top level only when the result's own type is video; cover is checked
  // before coverUrl.
  if (!url && jsonText(*data, "type") == QStringLiteral("video")) url = httpUrl(member(*data, "downloadUrl"));
  // The first video resource with a usable downloadUrl wins. When an address is already known,
  // only a resource with that same address counts, and it can only supply a missing cover. For
  // example, with videoUrl A and resources [video B, video A with coverUrl C], B is skipped, and A
  // supplies C if no cover was found yet.
  if (const Json* resources = member(*data, "resources"); resources && resources->is_array()) {
    for (const Json& resource : *resources) {
      if (!resource.is_object() || jsonText(resource, "type") != QStringLiteral("video")) continue;
      const std::optional<QString> download = httpUrl(member(resource, "downloadUrl"));
      if (!download) continue;
      if (url && *download != *url) continue;
      url = download;
      if (!cover) cover = httpUrl(member(resource, "coverUrl"));
      break;
    }
  }
  if (!url) return std::nullopt;
  return SkillVideo{*url, cover, jsonTextOrEmpty(*data, "title").trimmed()};
}

QString SkillVideo::playerHtml() const {
  // The cover and the address are HTML-escaped before they go into attributes, so quotes in them
  // stay inside the attribute.
  const QString poster = cover ? QStringLiteral(" poster=\"") + cover->toHtmlEscaped() + QLatin1Char('"') : QString();
  // preload none fetches nothing until play. The script shows the failure overlay on a video
  // error. Retry hides the overlay, reloads and plays, and shows the overlay again if play's
  // promise rejects.
  return QStringLiteral(
             "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width\"><meta name=\"referrer\" content=\"no-referrer\">"
             "<style>html,body{margin:0;height:100%;background:#111;overflow:hidden}"
             "video{display:block;width:100%;height:100%;object-fit:contain;background:#111}"
             "#failure{position:fixed;inset:0;display:none;flex-direction:column;gap:12px;align-items:center;"
             "justify-content:center;background:#171717;color:#fff;font:15px system-ui,sans-serif}"
             "#failure button{padding:6px 14px;border:0;border-radius:6px;background:#fff;color:#111;font:inherit}"
             "</style></head><body>"
             "<video id=\"video\" controls playsinline preload=\"none\" aria-label=\"播放视频\"") +
         poster + QStringLiteral(" src=\"") + url.toHtmlEscaped() +
         QStringLiteral(
             "\"></video>"
             "<div id=\"failure\" hidden><div>视频加载失败，链接可能已过期</div><button id=\"retry\">重试播放</button></div>"
             "<script>(function(){var v=document.getElementById('video'),f=document.getElementById('failure');"
             "function fail(){f.hidden=false;f.style.display='flex';}"
             "v.addEventListener('error',fail);"
             "document.getElementById('retry').addEventListener('click',function(){f.hidden=true;f.style.display='none';"
             "v.load();var p=v.play();if(p&&p.catch)p.catch(fail);});})();</script></body></html>");
}

SkillVideoCard::SkillVideoCard(SkillVideo video, QWidget* parent) : QWidget(parent), video_(std::move(video)) {
  setObjectName(QStringLiteral("skillVideoCard"));
  setMaximumWidth(kCardWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* box = new VideoBox(this);
  // The frame gets only HTML, with no onSave, onReveal or onLoaded. So makeFrame wires no page
  // calls, pageLoaded does nothing, and the frame paints its own dark background.
  auto* frame = new InlineMediaFrame(InlineMediaFrameInputs{.visible = true, .html = video_.playerHtml()}, box);
  frame->show();
  column->addWidget(box);
  if (!video_.title.isEmpty()) {
    column->addSpacing(6);
    auto* title = new QLabel(video_.title, this);
    title->setObjectName(QStringLiteral("skillVideoTitle"));
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(title);
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  // Each button copies the address it captured and shows a notice. The cover button exists only
  // when a cover was found.
  const auto copyButton = [this, buttons](const QString& name, const QString& address) {
    auto* button = new StyledButton(QStringLiteral("复制") + name + QStringLiteral("链接"),
                                    [](const QWidget*) { return mediaTextButtonStyle(); }, this);
    button->setIconName(QStringLiteral("copy"), 14);
    connect(button, &QAbstractButton::clicked, this, [this, name, address] {
      QApplication::clipboard()->setText(address);
      AppNotice::show(this, name + QStringLiteral("链接已复制"));
    });
    buttons->addWidget(button);
  };
  copyButton(QStringLiteral("视频"), video_.url);
  if (video_.cover) copyButton(QStringLiteral("封面"), *video_.cover);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

}  // namespace halvex
