#include "app/core/api/service_address.h"

#include <QHostAddress>

namespace halvex {

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

ServiceAddressResult parseServiceAddress(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const auto refuse = [&](const QString& why) {
    // The message quotes the text as given, before trimming, and the url stays empty.
    return ServiceAddressResult{{}, QStringLiteral("%1 is not a usable service address: %2").arg(text, why)};
  };
  if (!url.isValid() || url.host().isEmpty()) return refuse(QStringLiteral("expected scheme://host[:port]"));
  if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
    return refuse(QStringLiteral("it may carry no query, fragment or user name"));
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http")) {
    if (!isLoopbackHost(url.host())) {
      return refuse(QStringLiteral("plain http is allowed only for a loopback host; use https"));
    }
  } else if (scheme != QLatin1String("https")) {
    return refuse(QStringLiteral("the scheme must be https (or http on a loopback host)"));
  }
  QUrl normalised = url;
  QString path = normalised.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  normalised.setPath(path);
  return {normalised, {}};
}

ServiceAddressResult serviceAddressFromEnvironment() {
  const QString overridden = qEnvironmentVariable(kServiceAddressVariable);
  return parseServiceAddress(overridden.isEmpty() ? QString::fromLatin1(kDefaultServiceAddress) : overridden);
}

QUrl publicWebAddress(const QString& path) {
  const QUrl service(QString::fromLatin1(kDefaultServiceAddress));
  QUrl address;
  address.setScheme(service.scheme());
  address.setHost(service.host());
  address.setPath(path);
  return address;
}

}  // namespace halvex
