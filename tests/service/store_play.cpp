/*
 * Plays the shop's routes from a StoreRules copy kept under one mutex: products, paged credits
 * ledger with totals, a test cashier page, order list and creation, and each order's channels,
 * checkout and status queries. answer tries the routes in turn, and answers nothing before play or
 * for paths it does not own. A status query walks the rules' payment states. When it reaches paid,
 * the order is stamped, a credit entry is prepended to the ledger, and the onPaid hook gets the
 * plan name and new balance only after the lock is released, so the hook may take other locks.
 */
#include "tests/service/store_play.h"

#include <chrono>
#include <ctime>
#include <cstdio>

#include "tests/service/test_service.h"

namespace halvex::testing {

namespace {

using Json = nlohmann::ordered_json;

// Success envelope {"data": …} with status 200; errorAnswer builds {"error": {"code": …}} with the
// given status.
StorePlay::Answer dataAnswer(const Json& data) { return {200, Json{{"data", data}}.dump()}; }

StorePlay::Answer errorAnswer(int status, const std::string& code) {
  return {status, Json{{"error", {{"code", code}}}}.dump()};
}

// Deltas come as integers or as signed texts: "+500" reads as 500 and "-12" as -12. A missing,
// non-numeric or otherwise typed delta counts as 0.
long long deltaOf(const Json& entry) {
  const Json delta = entry.value("delta", Json());
  if (delta.is_number_integer()) return delta.get<long long>();
  if (delta.is_string()) {
    try {
      return std::stoll(delta.get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// Now in UTC with microseconds, as the service writes its ledger times.
std::string nowWithMicroseconds() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Only the part below one second: the microseconds since the epoch modulo one million; the whole
  // seconds come from to_time_t.
  const long long micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
  return text;
}

}  // namespace

// Replaces every rule, the ledger included; orders, idempotency keys and id counters are kept.
void StorePlay::play(StoreRules rules) {
  std::lock_guard lock(mutex_);
  played_ = true;
  rules_ = std::move(rules);
}

void StorePlay::onPaid(std::function<void(const std::optional<std::string>&, long long)> hook) {
  std::lock_guard lock(mutex_);
  onPaid_ = std::move(hook);
}

Json StorePlay::orders() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const Order& order : orders_) list.push_back(order.record);
  return list;
}

Json StorePlay::overview() const {
  std::lock_guard lock(mutex_);
  return overviewLocked();
}

// Positive deltas add to received, negative ones add their size to consumed. Example: "+500" and
// "-12" give received 500, consumed 12, balance 488. The caller must hold mutex_.
Json StorePlay::overviewLocked() const {
  long long received = 0;
  long long consumed = 0;
  for (const Json& entry : rules_.ledger) {
    const long long delta = deltaOf(entry);
    if (delta > 0) received += delta;
    else consumed -= delta;
  }
  return Json{{"received", received}, {"consumed", consumed}, {"balance", received - consumed}};
}

// Linear search by the record's id; the pointer is valid only until orders_ grows.
StorePlay::Order* StorePlay::findOrder(const std::string& id) {
  for (Order& order : orders_) {
    if (order.record.value("id", "") == id) return &order;
  }
  return nullptr;
}

std::optional<StorePlay::Answer> StorePlay::answer(const RecordedRequest& request) {
  // Filled while the lock is held and used after it, so the hook never runs under mutex_.
  std::function<void(const std::optional<std::string>&, long long)> paidHook;
  std::optional<std::string> paidPlan;
  long long paidBalance = 0;
  std::optional<Answer> result;
  {
    std::lock_guard lock(mutex_);
    if (!played_) return std::nullopt;
    const std::string& path = request.path;
    static const std::string kOrders = "/api/v1/store/orders";
    if (request.method == "GET" && path == "/api/v1/store/products") return dataAnswer(rules_.products);
    if (request.method == "GET" && path == "/api/v1/me/credits") {
      int page = 0;
      try {
        // A missing page means page 0; text that does not start with a number answers 400
        // INVALID_PAGE.
        page = std::stoi(request.query("page").value_or("0"));
      } catch (const std::exception&) {
        return errorAnswer(400, "INVALID_PAGE");
      }
      // Negative pages clamp to 0. Example: pageSize 10 and page 2 give entries 20 to 29, and more
      // is true only while the ledger holds over 30 entries.
      const size_t from = size_t(std::max(0, page)) * size_t(rules_.pageSize);
      Json entries = Json::array();
      for (size_t index = from; index < rules_.ledger.size() && index < from + size_t(rules_.pageSize); ++index) {
        entries.push_back(rules_.ledger[index]);
      }
      const bool more = from + size_t(rules_.pageSize) < rules_.ledger.size();
      return dataAnswer(Json{{"overview", overviewLocked()}, {"entries", entries}, {"more", more}});
    }
    if (request.method == "GET" && path == "/api/v1/mock-cashier") {
      return Answer{200, "<!doctype html><meta charset=utf-8><title>测试收银台</title><p>测试收银台</p>", "text/html; charset=utf-8"};
    }
    if (path == kOrders && request.method == "GET") {
      Json list = Json::array();
      // orders_ keeps creation order, so walking it backwards lists the newest order first.
      for (auto order = orders_.rbegin(); order != orders_.rend(); ++order) list.push_back(order->record);
      return dataAnswer(list);
    }
    if (path == kOrders && request.method == "POST") {
      Json body;
      try {
        body = request.json();
      } catch (const std::exception&) {
        return errorAnswer(400, "INVALID_REQUEST");
      }
      // A repeated key answers the order it created, even if the body now names another product;
      // without a key every POST creates a new order.
      const std::string key = request.header("idempotency-key").value_or("");
      if (!key.empty()) {
        if (auto known = ordersByKey_.find(key); known != ordersByKey_.end()) {
          if (Order* order = findOrder(known->second)) return dataAnswer(order->record);
        }
      }
      const Json* product = nullptr;
      if (rules_.products.is_array()) {
        // No break, so with repeated product ids the last match is used; products that are not a
        // list find nothing and answer 404.
        for (const Json& candidate : rules_.products) {
          if (candidate.is_object() && candidate.value("id", Json()) == body.value("product_id", Json())) product = &candidate;
        }
      }
      if (!product) return errorAnswer(404, "PRODUCT_NOT_FOUND");
      // A product with a revision needs the same revision in the body; a product without one takes
      // any.
      if (product->contains("revision") && (*product)["revision"] != body.value("revision", Json())) {
        return errorAnswer(409, "PRODUCT_REVISION_CHANGED");
      }
      Order order;
      // Order ids count up from B1001; price defaults to 0, credits and days to null when the
      // product lacks them.
      order.record = Json{{"id", "B" + std::to_string(nextOrder_++)},
                          {"kind", product->value("kind", "")},
                          {"name", product->value("name", "")},
                          {"price", product->value("price", Json(0))},
                          {"credits", product->value("credits", Json())},
                          {"days", product->value("days", Json())},
                          {"paid_at", nullptr}};
      // The key is bound only after the order exists, so a failed request leaves no binding.
      if (!key.empty()) ordersByKey_[key] = order.record["id"].get<std::string>();
      orders_.push_back(order);
      return dataAnswer(order.record);
    }
    // The remaining routes take "<orders>/<id>/<step>"; a path with just an order id is left to
    // other answerers.
    if (path.rfind(kOrders + "/", 0) != 0) return std::nullopt;
    const std::string rest = path.substr(kOrders.size() + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    Order* order = findOrder(rest.substr(0, slash));
    const std::string step = rest.substr(slash + 1);
    if (!order) return errorAnswer(404, "ORDER_NOT_FOUND");
    // An order turns paid only through a paid status query, which sets paid_at.
    const bool paid = !order->record["paid_at"].is_null();
    if (request.method == "GET" && step == "channels") {
      Json channels = Json::array();
      for (const std::string& channel : rules_.channels) channels.push_back(channel);
      return dataAnswer(channels);
    }
    if (request.method == "POST" && step == "checkout") {
      std::string type;
      try {
        // A missing or non-JSON body leaves type empty, which leads to the cashier answers.
        type = request.json().value("type", "");
      } catch (const std::exception&) {
      }
      const std::string id = order->record["id"].get<std::string>();
      if (paid) return dataAnswer(Json{{"paid", true}});
      // A WeChat code is offered only for wxpay with a wechat_qr query parameter (any value) and
      // no cashier URL set.
      if (type == "wxpay" && request.query("wechat_qr") && rules_.cashierUrl.empty()) {
        return dataAnswer(Json{{"paid", false}, {"qr_content", "weixin://wxpay/bizpayurl?pr=" + id}});
      }
      // A cashier URL from the rules wins over the service's own test cashier, which is marked
      // sandbox.
      if (!rules_.cashierUrl.empty()) return dataAnswer(Json{{"paid", false}, {"url", rules_.cashierUrl}, {"sandbox", false}});
      return dataAnswer(Json{{"paid", false}, {"url", "/api/v1/mock-cashier?order=" + id}, {"sandbox", true}});
    }
    if (request.method != "POST" || step != "query") return std::nullopt;
    if (paid) return dataAnswer(Json{{"paid", true}});
    const std::vector<std::string>& states = rules_.payments;
    // Each query takes the state at its own count, and the last state repeats. Example:
    // ["pending", "paid"] answers pending to the first query and paid to every later one; an empty
    // list stays pending.
    const std::string state = states.empty() ? "pending" : states[std::min(order->queries, states.size() - 1)];
    // Counted before the state is acted on, so an error state also moves the schedule on.
    ++order->queries;
    if (state == "error") return errorAnswer(500, "INTERNAL_ERROR");
    if (state != "paid") return dataAnswer(Json{{"paid", false}, {"status", state}});
    order->record["paid_at"] = nowWithMicroseconds();
    const std::string kind = order->record.value("kind", "");
    const Json credits = order->record.value("credits", Json());
    // A product without integer credits grants 0, written as "+0".
    const long long granted = credits.is_number_integer() ? credits.get<long long>() : 0;
    Json entry{{"id", "L" + std::to_string(nextEntry_++)},
               {"reason", (kind == "plan" ? "套餐到账 · 订单 " : "算力包到账 · 订单 ") + order->record["id"].get<std::string>()},
               {"delta", "+" + std::to_string(granted)},
               {"created_at", order->record["paid_at"]},
               {"title", order->record.value("name", "")}};
    // Prepended because the ledger is newest first; the balance read below already includes this
    // entry.
    rules_.ledger.insert(rules_.ledger.begin(), entry);
    if (kind == "plan") paidPlan = order->record.value("name", "");
    paidBalance = overviewLocked()["balance"].get<long long>();
    paidHook = onPaid_;
    result = dataAnswer(Json{{"paid", true}});
  }
  // Runs outside the lock; for a non-plan order the plan stays empty and only the balance is
  // passed.
  if (paidHook) paidHook(paidPlan, paidBalance);
  return result;
}

}  // namespace halvex::testing
