#pragma once

// The one failure of a service call, and the failure of an answer that breaks the wire format.

#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvex {

struct ApiFailureDetails {
  std::optional<QString> code;  // the service's code, "CONNECTION_LOST", or none
  bool retryWithNewKey = false;
  bool unauthorized = false;
};

class ApiFailure : public std::exception {
 public:
  using Details = ApiFailureDetails;

  explicit ApiFailure(QString message, Details details = {});

  // A complete user-facing sentence; callers show it unchanged.
  const QString& message() const { return message_; }
  const std::optional<QString>& code() const { return details_.code; }
  bool unauthorized() const { return details_.unauthorized; }
  bool retryWithNewKey() const { return details_.retryWithNewKey; }
  bool isConnectionLost() const;

  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  QString message_;
  Details details_;
  std::string utf8_;
};

// Inside a catch block: the service's sentence when the failure in flight is an ApiFailure, else
// FALLBACK (the screen's own words for an unexpected failure).
QString serviceMessageOr(const QString& fallback);

inline constexpr const char* kConnectionLost = "CONNECTION_LOST";

// The service answered with something that is not what the protocol promises (a success body
// that is not an object, an event line that is not JSON, bytes that are not UTF-8). Callers treat
// it as an unexpected failure.
class ResponseFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace halvex
