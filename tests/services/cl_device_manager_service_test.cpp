/*
 * Tests DeviceManager through the service fixture, with devices put in the fixture's store by
 * AddDevice with a GUID, a pairing pass and an instance id. In the state table, Pair succeeds only
 * with the nonzero pass the device holds, and PairNoPass only while that pass is unspent. A
 * success sets the pass to 0 and records the given instance id, and a failure leaves the record as
 * it was. Further tests cover renewing a pass through the device record's REST route, the
 * IntegerId and getInstanceGUID lookups, query and body forms with bad arguments, and sixteen
 * concurrent pairings with the right pass.
 */
#include "service_fixture.h"
#include "services/cl_device_manager_service.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace scrivana {
namespace {

const std::string KGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
// Not added in the state table, so there it stands for an unknown device.
const std::string KOtherGuid = "{11111111-2222-3333-4444-555555555555}";

TEST(DeviceManagerTest, PairingStateTable) {
  struct TCase {
    const char* name;
    std::uint32_t storedPass;
    const char* method;
    nlohmann::json args;
    bool paired;
  };
  // A stored pass of 0 marks a spent pass. Giving 0 never pairs, whether or not the stored pass is
  // spent.
  const TCase cases[] = {
      {"right pass", 4711, "Pair", {KGuid, 4711, "inst-A"}, true},
      {"wrong pass", 4711, "Pair", {KGuid, 4712, "inst-A"}, false},
      {"zero pass on unpaired", 4711, "Pair", {KGuid, 0, "inst-A"}, false},
      {"zero pass on spent", 0, "Pair", {KGuid, 0, "inst-A"}, false},
      {"no pass on unpaired", 4711, "PairNoPass", {KGuid, "inst-A"}, true},
      {"no pass on spent", 0, "PairNoPass", {KGuid, "inst-A"}, false},
      {"unknown device", 4711, "Pair", {KOtherGuid, 4711, "inst-A"}, false},
      {"unknown device, no pass", 4711, "PairNoPass", {KOtherGuid, "inst-A"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case, so no case sees another case's pairing.
    test::TServiceFixture fx;
    const auto id = fx.AddDevice(KGuid, c.storedPass, "inst-old");
    const auto before = fx.DeviceRecord(id);
    EXPECT_EQ(fx.Result(std::string("DeviceManager.") + c.method, c.args),
              nlohmann::json::array({c.paired}));
    const auto after = fx.DeviceRecord(id);
    if (c.paired) {
      EXPECT_EQ(after.at("pairingPass"), 0);
      EXPECT_EQ(after.at("InstanceId"), "inst-A");
      // A spent pass cannot be used again.
      EXPECT_EQ(fx.Result("DeviceManager.Pair", {KGuid, c.storedPass, "inst-B"}),
                nlohmann::json::array({false}));
      EXPECT_EQ(fx.DeviceRecord(id).at("InstanceId"), "inst-A");
    } else {
      // A refused pairing leaves the whole record unchanged.
      EXPECT_EQ(after, before);
    }
  }
}

TEST(DeviceManagerTest, NewPassWrittenThroughRecordRestMakesTheDevicePairableAgain) {
  test::TServiceFixture fx;
  const auto id = fx.AddDevice(KGuid, 10);
  ASSERT_EQ(fx.Result("DeviceManager.Pair", {KGuid, 10, "a"})[0], true);
  // A PUT to the device record with a new pairingPass makes the device pairable again, and that
  // pairing replaces the instance id.
  ASSERT_EQ(
      fx.Call("PUT", "/scrivana/device/" + std::to_string(id), R"({"pairingPass":20})").Status,
      200u);
  EXPECT_EQ(fx.Result("DeviceManager.Pair", {KGuid, 20, "b"})[0], true);
  EXPECT_EQ(fx.DeviceRecord(id).at("InstanceId"), "b");
}

TEST(DeviceManagerTest, IntegerIdAndInstanceGuidLookups) {
  test::TServiceFixture fx;
  fx.AddDevice(KOtherGuid, 0, "shared");
  const auto id = fx.AddDevice(KGuid, 5, "");
  // Two devices share the instance id "shared"; the lookup below expects the GUID of the first one
  // added.
  fx.AddDevice("{22222222-2222-3333-4444-555555555555}", 0, "shared");

  EXPECT_EQ(fx.Result("DeviceManager.IntegerId", {KGuid}), nlohmann::json::array({id}));
  // A GUID that no device has gives 0.
  EXPECT_EQ(fx.Result("DeviceManager.IntegerId", {"{00000000-0000-0000-0000-000000000000}"}),
            nlohmann::json::array({0}));
  // The device id is matched exactly, as the tablet received it.
  EXPECT_EQ(fx.Result("DeviceManager.IntegerId", {"6F9619FF-8B86-D011-B42D-00C04FC964FF"}),
            nlohmann::json::array({0}));

  ASSERT_EQ(fx.Result("DeviceManager.Pair", {KGuid, 5, "Tablet-App-1"})[0], true);
  struct TCase {
    const char* instanceId;
    std::string guid;
  };
  // Instance ids are matched with letter case, and an empty id matches no device.
  for (const auto& c : {TCase{"Tablet-App-1", KGuid}, TCase{"tablet-app-1", ""}, TCase{"", ""},
                        TCase{"shared", KOtherGuid}, TCase{"nobody", ""}}) {
    SCOPED_TRACE(c.instanceId);
    EXPECT_EQ(fx.Result("DeviceManager.getInstanceGUID", {c.instanceId}),
              nlohmann::json::array({c.guid}));
  }
}

TEST(DeviceManagerTest, WireFormsAndBadArguments) {
  test::TServiceFixture fx;
  const auto id = fx.AddDevice(KGuid, 77);
  // Query arguments by name, letter case ignored.
  auto byName = fx.Call("GET", "/scrivana/DeviceManager/Pair?deviceid=%7B6F9619FF-8B86-D011-"
                               "B42D-00C04FC964FF%7D&PAIRINGPASS=1&InstanceId=x");
  EXPECT_EQ(byName.Status, 200u);
  EXPECT_EQ(byName.Body, R"({"result":[false]})");

  struct TCase {
    const char* body;
  };
  // The bodies have too few arguments, a number for the GUID, a negative pass, the pass as a
  // string, an object instead of an array, and broken JSON; each one must get status 400.
  for (const auto& c : {TCase{R"(["x"])"}, TCase{R"([1, 77, "x"])"},
                        TCase{R"([")"
                              "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"
                              R"(", -77, "x"])"},
                        TCase{R"([")"
                              "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"
                              R"(", "77", "x"])"},
                        TCase{R"({"DeviceId":"x"})"}, TCase{"[nul"}}) {
    SCOPED_TRACE(c.body);
    auto response = fx.Call("POST", "/scrivana/DeviceManager.Pair", c.body);
    EXPECT_EQ(response.Status, 400u);
  }
  // None of the refused calls changed the stored pass.
  EXPECT_EQ(fx.DeviceRecord(id).at("pairingPass"), 77);
}

TEST(DeviceManagerTest, ParallelPairingsWithTheRightPassSucceedExactlyOnce) {
  test::TServiceFixture fx;
  const auto id = fx.AddDevice(KGuid, 31337);
  constexpr int KThreads = 16;
  std::atomic<int> wins = 0;
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < KThreads; ++i)
    threads.emplace_back([&, i] {
      // Every thread spins until go is set, so the pairings start as close together as the threads
      // allow.
      while (!go)
        std::this_thread::yield();
      auto result = fx.Result("DeviceManager.Pair", {KGuid, 31337, "inst-" + std::to_string(i)});
      if (result[0] == true)
        ++wins;
    });
  go = true;
  for (auto& t : threads)
    t.join();
  // Exactly one caller wins, and the pass is spent.
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(fx.DeviceRecord(id).at("pairingPass"), 0);
}

} // namespace
} // namespace scrivana
