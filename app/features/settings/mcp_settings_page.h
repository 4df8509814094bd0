#pragma once

// The MCP section of the settings page "MCP 连接器": the switch for MCP tools in tasks, the count
// of configured servers and the JSON editor behind "管理". The page is built from what the
// settings frame hands it (its preference reads, its guarded write, its error line and busy
// flag), so it carries no settings state of its own.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace halvex {

class CompactSwitch;
class StyledButton;

struct McpSettingsHooks {
  std::function<std::optional<Json>(const QString& name)> preference;
  // The frame's guarded write of one preference; it reports its own failures.
  std::function<QCoro::Task<>(QString name, Json value)> save;
  // Sets the frame's error line.
  std::function<void(const QString& line)> showError;
  std::function<bool()> isShown;  // the settings are still open
  std::function<bool()> isBusy;
  // The editor: the text saved, or none when cancelled. Unset: McpServersDialog.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString text)> editText;
};

// The editor dialog: "MCP 服务", the hint line, the JSON field, 取消 and 保存.
class McpServersDialog : public QDialog {
  Q_OBJECT

 public:
  McpServersDialog(const QString& text, QWidget* parent = nullptr);

  QPlainTextEdit* field() const { return field_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* saveButton() const { return save_; }

  // Shows the dialog for TEXT; the field's text when closed with 保存, else none.
  static QCoro::Task<std::optional<QString>> edit(QWidget* context, QString text);

 private:
  QPlainTextEdit* field_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Opens the editor and, when the user saves a list of at most 16 objects, stores it as
// "mcpServers"; a refused text goes to the error line. Never throws.
QCoro::Task<> editMcpServers(McpSettingsHooks hooks, QPointer<QWidget> context);

class McpSettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit McpSettingsPage(McpSettingsHooks hooks, QWidget* parent = nullptr);

  // Shows the stored values and the busy flag again.
  void refresh();

  CompactSwitch* enabledSwitch() const { return switch_; }
  QLabel* countLabel() const { return count_; }
  StyledButton* manageButton() const { return manage_; }

 private:
  McpSettingsHooks hooks_;
  CompactSwitch* switch_ = nullptr;
  QLabel* count_ = nullptr;
  StyledButton* manage_ = nullptr;
};

}  // namespace halvex
