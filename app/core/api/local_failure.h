#pragma once

// The one local failure: something this computer refused or could not do (bad input, a file
// that is not what it should be). It carries a complete Chinese sentence that callers show
// unchanged, as they show an ApiFailure's message.

#include <QString>
#include <exception>
#include <string>
#include <utility>

namespace halvex {

class LocalFailure : public std::exception {
 public:
  explicit LocalFailure(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

  const QString& message() const { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  QString message_;
  std::string utf8_;
};

// Data that is not in the format it claims (an image that is no image, a video without its
// header). Callers that treat bad data apart from other local failures catch this one.
class FormatFailure : public LocalFailure {
 public:
  using LocalFailure::LocalFailure;
};

}  // namespace halvex
