// The iOS payment bridge: relays the scripts' payment requests to the iOS in-app payment
// plug-in by native function call, and the plug-in's messages (to this component's scene
// object) on to the scripts through LuaCaller.
//
// Only the iOS build has the plug-in. Everywhere else each native function fails with a
// missing-method error when called: the wake-up step fails after productInfo has been made,
// every request fails at once, and the plug-in's messages never arrive. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/scene/Component.h"

class IAPManager : public engine::Component {
  KEEL_OBJECT(IAPManager, engine::Component)

 public:
  // Product descriptions received from iOS, in arrival order. Only grows: nothing in the host
  // clears or reads it; the scripts may.
  std::vector<std::string> productInfo;

  IAPManager() = default;
  // Makes productInfo empty, then initialises the plug-in.
  void Awake() override;

  // Requests: each one native call with the same arguments.
  void InitApplePay();
  bool CanPayProduct();
  void GetProductInfo(const std::string& info);
  void BuyProducts(const std::string& productName, const std::string& orderId);
  void TestMessage();
  void SendTextMessge(const std::string& info);

  // Messages from iOS.
  void IOS2Host(const std::string& info);
  void ShowProductList(const std::string& _productInfo);
  void ProvideContent(const std::string& info);
};
