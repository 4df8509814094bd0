#pragma once

// The built-in pages of the settings screen, each built anew from the state at every rebuild.

class QWidget;

namespace halvex {

class SettingsDialog;

QWidget* buildGeneralPage(SettingsDialog& dialog, QWidget* parent);
QWidget* buildAppearancePage(SettingsDialog& dialog, QWidget* parent);
QWidget* buildShortcutsPage(SettingsDialog& dialog, QWidget* parent);
QWidget* buildModelsPage(SettingsDialog& dialog, QWidget* parent);
QWidget* buildAboutPage(SettingsDialog& dialog, QWidget* parent);
QWidget* buildHelpPage(SettingsDialog& dialog, QWidget* parent);
QWidget* buildMcpPage(SettingsDialog& dialog, QWidget* parent);
QWidget* buildPersonalizationPage(SettingsDialog& dialog, QWidget* parent);

// Registers the pages above where no other builder was registered yet; idempotent.
void registerBuiltInSettingsPages();

}  // namespace halvex
