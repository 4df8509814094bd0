#pragma once

// The small modal questions of the conversation operations: a title, a text (selectable where
// it is to be copied) and a row of buttons; answers the index of the button pressed, -1 when the
// dialog was closed otherwise.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class QWidget;

namespace halvex {

struct ChoiceDialog {
  QString title;
  QString text;
  QStringList buttons;     // left to right; the last one is the default
  int destructive = -1;    // the button drawn in the error colour
  bool selectableText = false;
};

QCoro::Task<int> askChoice(QWidget* context, ChoiceDialog dialog);

}  // namespace halvex
