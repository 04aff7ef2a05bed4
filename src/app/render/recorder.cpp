#include "app/render/recorder.h"

#include <cstdio>

namespace vantoria_app::render {

std::string_view recorded_kind_name(RecordedKind kind) {
  switch (kind) {
    case RecordedKind::Text: return "text";
    case RecordedKind::Button: return "button";
    case RecordedKind::Checkbox: return "checkbox";
    case RecordedKind::Selectable: return "selectable";
    case RecordedKind::Link: return "link";
    case RecordedKind::Input: return "input";
    case RecordedKind::Image: return "image";
  }
  return "text";
}

void TextRecorder::begin_frame() { current_.clear(); }

void TextRecorder::end_frame() {
  if (!enabled_) return;
  last_ = std::move(current_);
  current_.clear();
  ++frames_;
}

void TextRecorder::record(RecordedItem item) {
  if (enabled_) current_.push_back(std::move(item));
}

const RecordedItem* TextRecorder::find(std::string_view text) const {
  for (const RecordedItem& item : last_) {
    if (item.text == text) return &item;
  }
  return nullptr;
}

const RecordedItem* TextRecorder::find_containing(std::string_view text) const {
  for (const RecordedItem& item : last_) {
    if (item.text.find(text) != std::string::npos) return &item;
  }
  return nullptr;
}

std::string TextRecorder::frame_text() const {
  std::string out;
  char line[160];
  for (const RecordedItem& item : last_) {
    std::snprintf(line, sizeof line, "%s rgb(%u,%u,%u) %.0f,%.0f %.0fx%.0f %s%s%s: ",
                  std::string(recorded_kind_name(item.kind)).c_str(), item.color.r, item.color.g,
                  item.color.b, item.rect.x, item.rect.y, item.rect.width, item.rect.height,
                  font_spec_text(item.font).c_str(), item.enabled ? "" : " disabled",
                  item.checked ? " checked" : "");
    out += line;
    out += item.text;
    out += '\n';
  }
  return out;
}

}  // namespace vantoria_app::render
