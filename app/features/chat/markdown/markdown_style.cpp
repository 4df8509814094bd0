#include "app/features/chat/markdown/markdown_style.h"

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

}  // namespace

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

  const QStringList families = codeFamilies(theme.platform);
  style.inlineCode = chatFont;
  style.inlineCode.setFamilies(families);
  style.inlineCode.setStyleHint(QFont::Monospace);

  TextStyle code;
  code.size = 13;
  code.family = families.front();
  code.fallbacks = families.mid(1);
  style.codeBlock = fontFor(code, scale);
  style.codeBlock.setStyleHint(QFont::Monospace);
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
