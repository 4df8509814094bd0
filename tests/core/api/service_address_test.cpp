// Which base addresses the client accepts.

#include <gtest/gtest.h>

#include "app/core/api/service_address.h"

namespace halvex {
namespace {

TEST(ServiceAddressTest, HttpsAnywhereHttpOnlyOnLoopback) {
  struct Case {
    const char* text;
    const char* url;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com/", "https://api.example.com"},
      {"https://api.example.com:8443/base/", "https://api.example.com:8443/base"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.5.6.7:1", "http://127.5.6.7:1"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://192.168.1.5:8080", nullptr},
      {"http://example.com", nullptr},
      {"http://127.0.0.1.example.com", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"https://user:pass@api.example.com", nullptr},
      {"https://api.example.com/?x=1", nullptr},
      {"not an address", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const ServiceAddressResult result = parseServiceAddress(QString::fromUtf8(c.text));
    if (c.url) {
      EXPECT_TRUE(result.error.isEmpty()) << c.text << ": " << result.error.toStdString();
      EXPECT_EQ(result.url.toString().toStdString(), c.url) << c.text;
    } else {
      EXPECT_FALSE(result.error.isEmpty()) << c.text;
    }
  }
}

TEST(ServiceAddressTest, EnvironmentOverridesTheProductionDefault) {
  qunsetenv(kServiceAddressVariable);
  EXPECT_EQ(serviceAddressFromEnvironment().url.toString(), QString::fromLatin1(kDefaultServiceAddress));
  EXPECT_EQ(serviceAddressFromEnvironment().url.scheme(), QStringLiteral("https"));
  qputenv(kServiceAddressVariable, "http://127.0.0.1:4567");
  EXPECT_EQ(serviceAddressFromEnvironment().url.toString(), QStringLiteral("http://127.0.0.1:4567"));
  qputenv(kServiceAddressVariable, "http://10.0.0.2:4567");
  EXPECT_FALSE(serviceAddressFromEnvironment().error.isEmpty());
  qunsetenv(kServiceAddressVariable);
}

}  // namespace
}  // namespace halvex
