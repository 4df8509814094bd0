#pragma once

// The service base address: a setting whose default is the production service over HTTPS.
// HALVEX_SERVICE_URL overrides it for tests and local runs. Plain HTTP is accepted only for a
// loopback host, so a bearer token never crosses a network unencrypted; every other address must
// be HTTPS, whose certificates Qt verifies.

#include <QString>
#include <QUrl>
#include <optional>

namespace halvex {

inline constexpr const char* kDefaultServiceAddress = "https://api.halvex.com";
inline constexpr const char* kServiceAddressVariable = "HALVEX_SERVICE_URL";

struct ServiceAddressResult {
  QUrl url;       // valid when error is empty; no trailing slash
  QString error;  // why the text was refused
};

// Checks one address text.
ServiceAddressResult parseServiceAddress(const QString& text);

// The address of this process: HALVEX_SERVICE_URL when set and not empty, else the default.
ServiceAddressResult serviceAddressFromEnvironment();

// PATH on the service's public web address: the scheme and host of the default service address.
// Web pages for people (help, downloads) live there whatever service a test or local run uses.
QUrl publicWebAddress(const QString& path);

bool isLoopbackHost(const QString& host);

}  // namespace halvex
