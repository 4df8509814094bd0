#include "app/features/chat/markdown/markdown_style.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <algorithm>

#include "app/core/theme/halvex_style.h"

namespace halvex {

QColor replyAccent(bool dark) { return dark ? QColor::fromRgba(0xFF8DB2FF) : QColor::fromRgba(0xFF245FC7); }

namespace markdown {

namespace {

double pixelsOf(const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  return font.pointSizeF() / 0.75;
}

QFont withPixels(QFont font, double pixels, int weight) {
  font.setPointSizeF(pixels * 0.75);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// "monospace" is a generic name: as a family Qt looks it up literally, so it stands for the face
// the fixed system font resolves to (fontconfig's monospace match).
QString systemMonospaceFamily() {
  static const QString family = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
  return family;
}

QFont fixedPitch(QFont font) {
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}

}  // namespace

QStringList MarkdownStyle::resolvedCodeFamilies(TargetPlatform platform) {
  // Asked on every restyle of every reply: resolved once per platform.
  static QHash<int, QStringList> cache;
  const auto cached = cache.constFind(static_cast<int>(platform));
  if (cached != cache.constEnd()) return *cached;
  QStringList resolved;
  for (const QString& family : codeFamilies(platform)) {
    resolved << (family == QStringLiteral("monospace") ? systemMonospaceFamily() : family);
  }
  // A face of the chain that is present only by substitution (the interface family is) or is not
  // fixed-pitch would set the code in proportional letters: the first installed fixed-pitch face
  // leads, the others stay behind it for the characters it lacks.
  const auto fixed = std::find_if(resolved.begin(), resolved.end(), [](const QString& family) {
    return QFontDatabase::hasFamily(family) && QFontDatabase::isFixedPitch(family);
  });
  if (fixed != resolved.end()) std::rotate(resolved.begin(), fixed, fixed + 1);
  cache.insert(static_cast<int>(platform), resolved);
  return resolved;
}

QStringList MarkdownStyle::codeFamilies(TargetPlatform platform) {
  if (platform == TargetPlatform::Windows) {
    return {QStringLiteral("Consolas"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Segoe UI Emoji"),
            QStringLiteral("Noto Sans SC"), QStringLiteral("monospace")};
  }
  return {QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("DengXian"),
          QStringLiteral("monospace")};
}

bool MarkdownStyle::looksLike(const MarkdownStyle& other) const {
  return body == other.body && text == other.text && lineHeight == other.lineHeight &&
         textScale == other.textScale && codeBlock == other.codeBlock && codeLanguage == other.codeLanguage &&
         accent == other.accent && codeSurface == other.codeSurface && onSurface == other.onSurface &&
         onSurfaceVariant == other.onSurfaceVariant && outlineVariant == other.outlineVariant &&
         primary == other.primary && blockSpacing == other.blockSpacing && touch == other.touch;
}

MarkdownStyle MarkdownStyle::make(const QFont& chatFont, const QColor& text, const AppTheme& theme,
                                  double lineHeight) {
  MarkdownStyle style;
  const ColorScheme& scheme = theme.colorScheme;
  style.body = chatFont;
  style.text = text;
  style.bodyPixels = pixelsOf(chatFont);
  style.lineHeight = lineHeight;
  style.textScale = theme.textScale;
  style.touch = HalvexStyle::isTouchPlatform(theme.platform);
  const double scale = theme.textScale;
  style.headings[0] = withPixels(chatFont, style.bodyPixels + 6 * scale, 600);
  style.headings[1] = withPixels(chatFont, style.bodyPixels + 3 * scale, 600);
  style.headings[2] = withPixels(chatFont, style.bodyPixels, 600);

  const QStringList families = resolvedCodeFamilies(theme.platform);
  style.inlineCode = chatFont;
  style.inlineCode.setFamilies(families);
  style.inlineCode = fixedPitch(style.inlineCode);

  TextStyle code;
  code.size = 13;
  code.family = families.front();
  code.fallbacks = families.mid(1);
  style.codeBlock = fixedPitch(fontFor(code, scale));
  TextStyle language = HalvexStyle::chatMenuText(theme.platform);
  language.weight = 500;
  style.codeLanguage = fontFor(language, scale);

  style.accent = replyAccent(theme.isDark());
  style.codeSurface = scheme.surfaceContainerHighest();
  style.onSurface = scheme.onSurface();
  style.onSurfaceVariant = scheme.onSurfaceVariant();
  style.outlineVariant = scheme.outlineVariant();
  style.primary = scheme.primary();
  style.blockSpacing = style.touch ? 8 : 12;
  return style;
}

}  // namespace markdown
}  // namespace halvex
