#pragma once

// A catalogue of the shapes the model chooser meets, and logo pictures to serve for it: a dark
// glyph on transparency (drawn in light ink on dark themes) and a coloured mark.

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <string>

#include "app/core/api/json.h"

namespace halvex::testing {

inline std::string pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A dark ring on transparency.
inline QImage darkGlyph(int size = 32) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(20, 20, 24), size / 6.0));
  painter.drawEllipse(QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6));
  return image;
}

// An opaque coloured square with a white mark.
inline QImage colouredMark(QColor colour, int size = 32) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(size * 0.3, size * 0.3, size * 0.4, size * 0.4));
  return image;
}

inline Json previewCatalog() {
  return Json::array({
      Json{{"id", "gpt-5"}, {"display_name", "GPT-5"}, {"brand_id", "openai"}, {"brand_name", "OpenAI"},
           {"logo_url", "/api/v1/model-logos/openai.png"}, {"description", "通用旗舰模型，擅长复杂推理、编程与长文档分析。"},
           {"context_tokens", 1000000}, {"reasoning_level", "high"}, {"picker_tag", "推荐"},
           {"picker_tag_color", "#128044"}, {"api_status", "idle"}, {"sample_count", 60}, {"success_percent", 99.2},
           {"avg_first_token_ms", 820}, {"api_status_at", "2026-12-15T08:30:05Z"}},
      Json{{"id", "gpt-5-mini"}, {"display_name", "GPT-5 mini"}, {"brand_id", "openai"}, {"brand_name", "OpenAI"},
           {"logo_url", "/api/v1/model-logos/openai.png"}, {"description", "更快更省的版本。"},
           {"context_tokens", 200000}, {"api_status", "congested"}, {"sample_count", 12}},
      Json{{"id", "claude"}, {"display_name", "Claude Opus 长名字的模型用来检查两行的显示效果"}, {"brand_id", "anthropic"},
           {"brand_name", "Anthropic"}, {"logo_url", "/api/v1/model-logos/anthropic.png"}, {"picker_tag", "新"},
           {"picker_tag_color", "#ffd34d"}, {"api_status", "busy"}},
      Json{{"id", "qwen"}, {"display_name", "通义千问"}, {"brand_name", "阿里云"}, {"reasoning_level", "极致"},
           {"api_status", "offline"}},
      Json{{"id", "local"}, {"display_name", "本地模型"}},
  });
}

}  // namespace halvex::testing
