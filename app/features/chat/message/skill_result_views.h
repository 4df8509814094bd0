#pragma once

// The two cards a reply shows for a skill result: an account profile (avatar, nickname and the
// other labelled values) and a Douyin account diagnosis report (title, score, lead lines, the
// sections, and the six-dimension scoring and recent works as sections that open).

#include <QImage>
#include <QWidget>
#include <functional>

#include "app/core/theme/text_style.h"
#include "app/features/chat/message/skill_result.h"

class QNetworkAccessManager;

namespace halvex {

class SkillProfileView : public QWidget {
  Q_OBJECT

 public:
  explicit SkillProfileView(SkillProfile profile, QWidget* parent = nullptr);
  // The avatar's stand-in: the first character of the trimmed nickname, or "·".
  static QString initial(const QString& nickname);
  bool showsPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void loadAvatar();
  SkillProfile profile_;
  QWidget* avatar_ = nullptr;
  QImage picture_;
};

class DiagnosisView : public QWidget {
  Q_OBJECT

 public:
  // WORK_TABLE builds the recent-works table from its markdown lines.
  DiagnosisView(DiagnosisReport report, TextStyle baseStyle,
                std::function<QWidget*(const QString& markdown, QWidget* parent)> workTable, QWidget* parent = nullptr);
  // The titles of the sections that open ("六维评分明细", "近期作品（3 条）").
  QStringList expandableTitles() const;

 private:
  QWidget* expandable(const QString& title, std::function<QWidget*(QWidget*)> content);
  QStringList expandableTitles_;
};

}  // namespace halvex
