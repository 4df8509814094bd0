#pragma once

// Shows a local file in the desktop's file manager, selected in its folder.

#include <QString>
#include <memory>

namespace halvex::host {

class FileReveal {
 public:
  virtual ~FileReveal() = default;
  // PATH is absolute. Answers whether the folder could be opened.
  virtual bool reveal(const QString& path) = 0;
};

std::unique_ptr<FileReveal> createFileReveal();

// The private folder where dropped contents without a path of their own are saved; created on
// demand. Empty when no private folder can be had.
QString dropFolder();

}  // namespace halvex::host
