#pragma once

// The shop as the service keeps it, for the scripted test service: the products, orders created
// once per Idempotency-Key, each order's payment channels and checkout, a payment whose state
// changes on a schedule of status queries (pending, failed, expired, paid; "error" answers a
// 500), and the credits ledger, paged, whose totals a paid order grows. A paid order also sets the
// profile's plan and balance through the hook the service gives.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvex::testing {

struct RecordedRequest;

struct StoreRules {
  using Json = nlohmann::ordered_json;
  Json products = Json::array();  // as GET /api/v1/store/products answers them (any shape)
  std::vector<std::string> channels{"wxpay", "alipay"};
  // The states of an order's status queries in turn; the last one stays.
  std::vector<std::string> payments{"pending", "paid"};
  Json ledger = Json::array();  // newest first: id, reason, delta ("+500", "-12"), created_at, …
  int pageSize = 10;
  // The cashier of a checkout that is not a WeChat code ("" : the service's test cashier).
  std::string cashierUrl;
};

class StorePlay {
 public:
  using Json = nlohmann::ordered_json;

  struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
  };

  void play(StoreRules rules);
  // Run after an order turned paid, outside the store's lock: PLAN (for a plan) and the BALANCE.
  void onPaid(std::function<void(const std::optional<std::string>& plan, long long balance)> hook);

  Json orders() const;
  Json overview() const;
  std::optional<Answer> answer(const RecordedRequest& request);

 private:
  struct Order {
    Json record;
    size_t queries = 0;
  };
  Json overviewLocked() const;
  Order* findOrder(const std::string& id);

  mutable std::mutex mutex_;
  bool played_ = false;
  StoreRules rules_;
  std::vector<Order> orders_;
  std::map<std::string, std::string> ordersByKey_;
  int nextOrder_ = 1001;
  int nextEntry_ = 1;
  std::function<void(const std::optional<std::string>&, long long)> onPaid_;
};

}  // namespace halvex::testing
