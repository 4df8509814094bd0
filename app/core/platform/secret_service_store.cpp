// SecureStore on Linux: the freedesktop Secret Service (gnome-keyring, KWallet's bridge, ...)
// through libsecret. Every entry is one item of our own schema: its name an attribute, its value
// the secret, so one search of the schema reads them all.

// GLib's headers come before Qt's: they use "signals" as a name, which Qt makes a keyword.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <QStringDecoder>
#include <QThreadPool>
#include <string>
#include <utility>

#include "app/core/platform/background_work.h"
#include "app/core/platform/secure_store.h"

namespace halvex {
namespace {

constexpr const char* kNameAttribute = "name";
// Where new entries go: the user's default collection (the login keyring).
constexpr const char* kCollection = "default";

const SecretSchema* entrySchema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "org.halvex.Client.Entry";
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {kNameAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

void unrefObject(gpointer object) { g_object_unref(object); }

// Owns one GLib value; out() hands the slot to a call that fills it.
template <typename T, auto Free>
class GlibPtr {
 public:
  GlibPtr() = default;
  explicit GlibPtr(T* pointer) : pointer_(pointer) {}
  GlibPtr(GlibPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  GlibPtr& operator=(GlibPtr&& other) noexcept {
    if (this != &other) {
      if (pointer_) Free(pointer_);
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  GlibPtr(const GlibPtr&) = delete;
  GlibPtr& operator=(const GlibPtr&) = delete;
  ~GlibPtr() {
    if (pointer_) Free(pointer_);
  }
  T* get() const { return pointer_; }
  T** out() { return &pointer_; }

 private:
  T* pointer_ = nullptr;
};

using ErrorPtr = GlibPtr<GError, g_error_free>;
using TablePtr = GlibPtr<GHashTable, g_hash_table_unref>;
using ValuePtr = GlibPtr<SecretValue, secret_value_unref>;

struct ServicePtr {
  SecretService* service = nullptr;
  ~ServicePtr() {
    if (service) g_object_unref(service);
  }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, unrefObject); }
};

// One worker thread for the whole process: calls reach the Secret Service one at a time and in
// the order they were made, so a write that was started first also lands first.
QThreadPool* secretWorker() {
  static QThreadPool* pool = [] {
    auto* created = new QThreadPool;
    created->setMaxThreadCount(1);
    created->setExpiryTimeout(-1);
    return created;
  }();
  return pool;
}

// A failure that a new connection may cure: the bus or the keyring went away or restarted
// (its sessions are gone with it). Refusals of the keyring itself (locked, dismissed) are not.
class StaleConnection : public SecureStoreFailure {
 public:
  using SecureStoreFailure::SecureStoreFailure;
};

[[noreturn]] void fail(const char* what, const GError* error) {
  std::string message = std::string("secure store: ") + what;
  if (error) {
    message += std::string(": ") + error->message + " (" + g_quark_to_string(error->domain) + " " +
               std::to_string(error->code) + ")";
  }
  const bool mayBeStale = error && (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) &&
                          !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (mayBeStale) throw StaleConnection(message);
  throw SecureStoreFailure(message);
}

// Runs CALL, and once more on a new connection when the first failure may come from a stale one.
template <typename Call>
auto withFreshConnectionOnce(Call call) {
  try {
    return call();
  } catch (const StaleConnection&) {
    secret_service_disconnect();
    return call();
  }
}

using BusPtr = GlibPtr<GDBusConnection, g_object_unref>;

SecretService* connectService(ServicePtr& holder) {
  ErrorPtr error;
  BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (bus.get() && g_dbus_connection_is_closed(bus.get())) {
    // The bus went away; once nothing holds the old connection, GLib makes a new one.
    secret_service_disconnect();
    bus = BusPtr();
    bus = BusPtr(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  }
  if (!bus.get()) fail("no D-Bus session bus", error.get());
  // GLib ends the whole process when its shared session connection closes, unless told not to;
  // a keyring or bus that goes away must fail our calls, not the application.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  holder.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  if (!holder.service) fail("no Secret Service answers", error.get());
  return holder.service;
}

TablePtr nameAttributes(const QString& name) {
  TablePtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  g_hash_table_insert(attributes.get(), const_cast<char*>(kNameAttribute), g_strdup(name.toUtf8().constData()));
  return attributes;
}

// An entry whose value is not UTF-8 text is not one the client wrote; it is left out, and left
// in the store, rather than decoded into something else.
bool decodeText(const SecretValue* value, QString& text) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(const_cast<SecretValue*>(value), &length);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  text = decoder(QByteArrayView(bytes, static_cast<qsizetype>(length)));
  return !decoder.hasError();
}

SecureEntries readAllNow() {
  ServicePtr holder;
  SecretService* service = connectService(holder);
  TablePtr anyName(g_hash_table_new(g_str_hash, g_str_equal));
  ErrorPtr error;
  ItemList found;
  // UNLOCK asks the keyring to unlock (it may prompt the user); what stays locked fails below.
  found.items = secret_service_search_sync(
      service, entrySchema(), anyName.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      error.out());
  if (error.get()) fail("the search failed", error.get());

  SecureEntries entries;
  std::map<QString, guint64> modifiedAt;
  for (GList* link = found.items; link; link = link->next) {
    auto* item = static_cast<SecretItem*>(link->data);
    if (secret_item_get_locked(item)) fail("the keyring stays locked", nullptr);
    TablePtr attributes(secret_item_get_attributes(item));
    const auto* name = static_cast<const gchar*>(g_hash_table_lookup(attributes.get(), kNameAttribute));
    if (!name) continue;
    ValuePtr value(secret_item_get_secret(item));
    if (!value.get()) fail("an entry's secret could not be read", nullptr);
    QString text;
    if (!decodeText(value.get(), text)) continue;
    // The same name in two collections: the entry written last is the current one.
    const QString key = QString::fromUtf8(name);
    const guint64 modified = secret_item_get_modified(item);
    auto known = modifiedAt.find(key);
    if (known != modifiedAt.end() && known->second > modified) continue;
    modifiedAt[key] = modified;
    entries[key] = text;
  }
  return entries;
}

void writeNow(const QString& name, const QString& value) {
  ServicePtr holder;
  SecretService* service = connectService(holder);
  TablePtr attributes = nameAttributes(name);
  const QByteArray text = value.toUtf8();
  ValuePtr secret(secret_value_new(text.constData(), text.size(), "text/plain"));
  const QByteArray label = ("Halvex " + name).toUtf8();
  ErrorPtr error;
  if (!secret_service_store_sync(service, entrySchema(), attributes.get(), kCollection, label.constData(),
                                 secret.get(), nullptr, error.out())) {
    fail("the entry could not be written", error.get());
  }
}

void removeNow(const QString& name) {
  ServicePtr holder;
  SecretService* service = connectService(holder);
  TablePtr attributes = nameAttributes(name);
  ErrorPtr error;
  // FALSE without an error only says that there was nothing to delete.
  if (!secret_service_clear_sync(service, entrySchema(), attributes.get(), nullptr, error.out()) && error.get()) {
    fail("the entry could not be deleted", error.get());
  }
}

class SecretServiceStore final : public SecureStore {
 public:
  // Each call may run twice (see withFreshConnectionOnce); all three are safe to repeat.
  QCoro::Task<SecureEntries> readAll() override {
    return inBackground(secretWorker(), [] { return withFreshConnectionOnce(readAllNow); });
  }

  QCoro::Task<> write(QString name, QString value) override {
    return inBackground(secretWorker(), [name, value] { withFreshConnectionOnce([&] { writeNow(name, value); }); });
  }

  QCoro::Task<> remove(QString name) override {
    return inBackground(secretWorker(), [name] { withFreshConnectionOnce([&] { removeNow(name); }); });
  }
};

}  // namespace

std::shared_ptr<SecureStore> systemSecureStore() {
  static const std::shared_ptr<SecureStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace halvex
