/*
 * Builds the widgets for a parsed skill result. SkillProfileView is a fixed-width card with an
 * avatar circle, the nickname and label/value rows, and it starts fetching the avatar once its
 * widgets exist. DiagnosisView lays out a report's title, score, lead lines and first three
 * sections, then adds two expandable sections whose content is built on first opening.
 * AvatarCircle draws from the QImage member of the SkillProfileView that owns it, so a loaded
 * picture is shown by assigning that image and repainting the circle.
 */
#include "app/features/chat/message/skill_result_views.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTextBoundaryFinder>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_trace_views.h"

namespace halvex {

namespace {

using message_parts::plainLabel;

// All avatars share one network manager. It is created on first use and parented to the
// application object, so it lasts as long as the application.
QNetworkAccessManager& avatarNetwork() {
  static QNetworkAccessManager* network = new QNetworkAccessManager(QCoreApplication::instance());
  return *network;
}

// The avatar circle: the picture covering it once loaded, else the initial.
class AvatarCircle : public QWidget {
 public:
  // picture points at the owning view's picture_ member. The circle is that view's child, so it
  // never outlives the image it reads.
  AvatarCircle(QString initial, const QImage* picture, QWidget* parent)
      : QWidget(parent), initial_(std::move(initial)), picture_(picture) {
    setFixedSize(48, 48);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTheme& theme = AppTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    painter.setClipPath(circle);
    if (!picture_->isNull()) {
      // Scaling by the device pixel ratio keeps the picture sharp, and expanding covers the whole
      // circle before the middle is cropped. Example: a 96×64 image on a 48×48 circle at ratio 2
      // is scaled to 144×96, and the source rectangle starts at x = 24.
      const QImage covered = picture_->scaled(size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      const QRectF source((covered.width() - width() * devicePixelRatioF()) / 2, (covered.height() - height() * devicePixelRatioF()) / 2,
                          width() * devicePixelRatioF(), height() * devicePixelRatioF());
      painter.drawImage(QRectF(rect()), covered, source);
      return;
    }
    // With no picture, the circle is filled with a theme color and shows the initial.
    painter.fillRect(rect(), theme.colorScheme.surfaceContainerHighest());
    painter.setPen(theme.colorScheme.onSurfaceVariant());
    painter.setFont(theme.font(TextStyle{.size = 18, .weight = 600}));
    painter.drawText(rect(), Qt::AlignCenter, initial_);
  }

 private:
  QString initial_;
  const QImage* picture_;
};

}  // namespace

// A blank nickname gives "·". Otherwise the first grapheme is taken, so a combined emoji or an
// accented letter stays whole.
QString SkillProfileView::initial(const QString& nickname) {
  const QString trimmed = nickname.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("·");
  // The first character as the user perceives it (a grapheme), not the first code unit.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  const qsizetype end = graphemes.toNextBoundary();
  // If no boundary is found (end ≤ 0), the first code unit is used.
  return trimmed.left(end > 0 ? end : 1);
}

SkillProfileView::SkillProfileView(SkillProfile profile, QWidget* parent) : QWidget(parent), profile_(std::move(profile)) {
  setObjectName(QStringLiteral("skillProfileView"));
  setFixedWidth(372);
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  auto* first = new QHBoxLayout();
  first->setSpacing(12);
  // The circle receives the address of picture_, which loadAvatar fills in later.
  avatar_ = new AvatarCircle(initial(profile_.nickname), &picture_, this);
  first->addWidget(avatar_);
  auto* name = plainLabel(profile_.nickname, theme.font(theme.textTheme.titleMedium.merged(TextStyle{.weight = 600})),
                          scheme.onSurface(), true, this);
  name->setObjectName(QStringLiteral("skillProfileNickname"));
  first->addWidget(name, 1);
  column->addLayout(first);
  if (!profile_.values.empty()) {
    column->addSpacing(12);
    column->addWidget(message_parts::horizontalDivider(this));
    column->addSpacing(6);
    for (const auto& [label, value] : profile_.values) {
      auto* row = new QHBoxLayout();
      row->setContentsMargins(0, 3, 0, 3);
      row->setSpacing(8);
      auto* labelText = plainLabel(label, theme.font(theme.textTheme.bodySmall), scheme.onSurfaceVariant(), true, this);
      auto* valueText = plainLabel(value, theme.font(theme.textTheme.bodyMedium), scheme.onSurface(), true, this);
      valueText->setAlignment(Qt::AlignRight | Qt::AlignTop);
      valueText->setTextInteractionFlags(Qt::TextSelectableByMouse);
      row->addWidget(labelText, 2, Qt::AlignTop);
      row->addWidget(valueText, 3);
      column->addLayout(row);
    }
  }
  // Called last because the reply handler repaints avatar_, which must already exist.
  loadAvatar();
}

void SkillProfileView::loadAvatar() {
  if (!profile_.avatar) return;
  QNetworkRequest request{QUrl(*profile_.avatar)};
  // This policy refuses redirects that go from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = avatarNetwork().get(request);
  // QPointer guards against a reply that finishes after the view has been deleted; in that case
  // nothing is touched.
  QPointer<SkillProfileView> self(this);
  connect(reply, &QNetworkReply::finished, reply, [self, reply] {
    // deleteLater runs first so the reply is freed on every path, including errors and a deleted
    // view.
    reply->deleteLater();
    if (!self || reply->error() != QNetworkReply::NoError) return;
    // A picture that does not decode leaves the initial.
    const QImage picture = QImage::fromData(reply->readAll());
    if (picture.isNull()) return;
    self->picture_ = picture;
    self->avatar_->update();
  });
}

void SkillProfileView::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(scheme.surface());
  // The half-pixel inset keeps the 1-pixel border inside the widget and sharp.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

DiagnosisView::DiagnosisView(DiagnosisReport report, TextStyle baseStyle,
                             std::function<QWidget*(const QString& markdown, QWidget* parent)> workTable, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("diagnosisView"));
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  // The base style's color, when set, replaces the scheme's text color. Muted lines always use the
  // variant color.
  const QColor text = baseStyle.color.value_or(scheme.onSurface());
  const QColor muted = scheme.onSurfaceVariant();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(plainLabel(report.title, theme.font(baseStyle.merged(TextStyle{.size = 18, .weight = 600})), text, true, this));
  column->addSpacing(8);
  auto* score = new QHBoxLayout();
  score->setSpacing(12);
  // The score is split at " · ". The first piece is drawn large, and the remaining pieces are
  // joined back and shown beside it: "82 · A · B" gives "82" and "A · B".
  const QStringList pieces = report.score.split(QStringLiteral(" · "));
  auto* big = plainLabel(pieces.first(), theme.font(baseStyle.merged(TextStyle{.size = 28, .weight = 600})), text, false, this);
  big->setObjectName(QStringLiteral("diagnosisScore"));
  score->addWidget(big, 0, Qt::AlignBottom);
  if (pieces.size() > 1) {
    auto* rest = plainLabel(pieces.mid(1).join(QStringLiteral(" · ")), theme.font(baseStyle.merged(TextStyle{.weight = 600})),
                            text, true, this);
    rest->setObjectName(QStringLiteral("diagnosisScoreRest"));
    score->addWidget(rest, 1, Qt::AlignBottom);
  } else {
    score->addStretch(1);
  }
  column->addLayout(score);
  for (const QString& line : report.lead) {
    column->addWidget(plainLabel(line, theme.font(TextStyle{.size = 13}), muted, true, this));
  }
  const QFont bodyFont = theme.font(baseStyle.merged(TextStyle{.lineHeight = 1.45}));
  // Only the first three headings are shown open, and missing sections are skipped. The scoring
  // and works sections follow as expandable sections.
  for (const QString& heading : DiagnosisReport::headings().mid(0, 3)) {
    const QStringList* lines = report.section(heading);
    if (!lines) continue;
    column->addSpacing(14);
    column->addWidget(plainLabel(heading, theme.font(baseStyle.merged(TextStyle{.weight = 600})), text, true, this));
    for (const QString& line : *lines) {
      column->addSpacing(4);
      column->addWidget(plainLabel(line, bodyFont, text, true, this));
    }
  }
  column->addSpacing(12);
  if (const QStringList* scoring = report.section(DiagnosisReport::headings().at(3))) {
    // The lines are copied into the builder because report is a by-value parameter that is gone
    // once the constructor returns.
    const QStringList lines = *scoring;
    column->addWidget(expandable(QStringLiteral("六维评分明细"), [lines, text, muted, baseStyle](QWidget* parent) {
      const AppTheme& theme = AppTheme::of(parent);
      auto* box = new QWidget(parent);
      auto* list = new QVBoxLayout(box);
      list->setContentsMargins(0, 0, 0, 0);
      list->setSpacing(0);
      for (const QString& line : lines) {
        // A line containing the weight marker starts a dimension and is set bold with wider
        // spacing. Other lines are its muted details.
        const bool dimension = line.contains(QStringLiteral(" · 权重 "));
        list->addSpacing(dimension ? 10 : 3);
        list->addWidget(dimension ? plainLabel(line, theme.font(baseStyle.merged(TextStyle{.weight = 600})), text, true, box)
                                  : plainLabel(line, theme.font(TextStyle{.size = 13}), muted, true, box));
      }
      return box;
    }));
  }
  const QStringList works = report.workLines();
  if (!works.isEmpty()) {
    const int count = report.workCount();
    // The count appears in the title only when the table has rows past its header and separator.
    const QString title = count > 0 ? QStringLiteral("近期作品（") + QString::number(count) + QStringLiteral(" 条）")
                                    : QStringLiteral("近期作品");
    const QString markdown = works.join(QLatin1Char('\n'));
    column->addWidget(expandable(title, [workTable, markdown, count](QWidget* parent) -> QWidget* {
      // Without a workTable callback, an empty widget takes the table's place.
      QWidget* table = workTable ? workTable(markdown, parent) : new QWidget(parent);
      // With no work rows the table is returned without the scroll area.
      if (count <= 0) return table;
      // A narrow reply scrolls the table sideways instead of squeezing its columns.
      auto* scroller = new QScrollArea(parent);
      scroller->setFrameShape(QFrame::NoFrame);
      scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroller->setWidgetResizable(true);
      // At least 600 pixels of width makes a narrower reply scroll sideways. Since the vertical
      // bar is off, the scroller keeps the table's hinted height plus 16 pixels.
      table->setMinimumWidth(600);
      scroller->setWidget(table);
      scroller->setMinimumHeight(table->sizeHint().height() + 16);
      return scroller;
    }));
  }
}

QWidget* DiagnosisView::expandable(const QString& title, std::function<QWidget*(QWidget*)> content) {
  // Titles are recorded in the order the sections are added, which is what expandableTitles
  // returns.
  expandableTitles_ << title;
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(4);
  const AppTheme& theme = AppTheme::of(this);
  // Built on first opening, then shown and hidden.
  auto body = std::make_shared<QPointer<QWidget>>();
  auto* header = new ActivityToggle(
      [section, column, content, body] {
        // The first tap builds the body and adds it, visible, under the header. Later taps only
        // toggle its visibility.
        if (!*body) {
          *body = content(section);
          column->addWidget(*body);
          return;
        }
        (*body)->setVisible(!(*body)->isVisible());
      },
      {}, section);
  header->setObjectName(QStringLiteral("diagnosisSection"));
  header->setAccessibleName(title);
  header->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(4);
  row->addWidget(plainLabel(title, theme.font(TextStyle{.size = 14, .weight = 600}), theme.colorScheme.onSurface(), false, header));
  row->addWidget(new AppIcon(QStringLiteral("chevron-down"), theme.colorScheme.onSurfaceVariant(), std::nullopt, 14, header));
  // The stretch keeps the title and the chevron together at the left.
  row->addStretch(1);
  column->addWidget(header);
  return section;
}

QStringList DiagnosisView::expandableTitles() const { return expandableTitles_; }

}  // namespace halvex
