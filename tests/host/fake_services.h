/*
 * Records each request the channels make of the startup entry, power request and placement store,
 * and answers with values the test sets beforehand. Setting outcome or succeeds before a call
 * shows how the channel handles a failure. The recorded state only changes when the call reports
 * success.
 */
#pragma once

// Stand-ins for the host's platform services, recording what the channel asked of them.

#include <optional>
#include <vector>

#include "host/platform/placement_store.h"
#include "host/platform/power_request.h"
#include "host/platform/startup_entry.h"

namespace halvex::host::testing {

struct FakeStartupEntry : StartupEntry {
  bool isEnabled() const override { return enabled; }
  Outcome enable() override {
    calls.push_back(true);
    // A failed outcome is still recorded but leaves enabled as it was.
    if (outcome == Outcome::Done) enabled = true;
    return outcome;
  }
  Outcome disable() override {
    calls.push_back(false);
    if (outcome == Outcome::Done) enabled = false;
    return outcome;
  }

  bool enabled = false;
  Outcome outcome = Outcome::Done;
  std::vector<bool> calls;  // true: enable, false: disable
};

struct FakePowerRequest : PowerRequest {
  // Answers at once through done, inside the call, so the caller sees the result before setAwake
  // returns.
  void setAwake(bool awake, Done done) override {
    calls.push_back(awake);
    if (succeeds) isAwake = awake;
    done(succeeds);
  }
  void release() override { isAwake = false; }

  bool succeeds = true;
  bool isAwake = false;
  std::vector<bool> calls;
};

struct FakePlacementStore : PlacementStore {
  std::optional<QByteArray> read() const override { return stored; }
  // Every write succeeds, and the count shows how often the store was written.
  bool write(const QByteArray& record) override {
    ++writes;
    stored = record;
    return true;
  }

  std::optional<QByteArray> stored;
  int writes = 0;
};

}  // namespace halvex::host::testing
