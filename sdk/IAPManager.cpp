/*
 * Each request goes out as one call to a native function found by its name, and only CanPayProduct
 * waits for an answer. Everything else comes back later as messages, which are logged, added to
 * productInfo or handed to LuaCaller.
 */
#include "sdk/IAPManager.h"

#include "bridge/LuaCaller.h"
#include "engine/core/Log.h"
#include "engine/platform/NativePlugins.h"

namespace plugins = engine::plugins;

void IAPManager::Awake() {
  // Done before the native call because that call fails without a plug-in; the list is then
  // already empty for later messages.
  productInfo.clear();
  plugins::Call("InitIAPManager");
}

void IAPManager::InitApplePay() {
  // Makes the same native call as Awake but leaves productInfo as it is.
  plugins::Call("InitIAPManager");
}

bool IAPManager::CanPayProduct() {
  return plugins::Call<bool>("IsProductAvailable");
}

void IAPManager::GetProductInfo(const std::string& info) {
  plugins::Call("RequstProductInfo", info);
}

void IAPManager::BuyProducts(const std::string& productName, const std::string& orderId) {
  plugins::Call("BuyProduct", productName, orderId);
}

void IAPManager::TestMessage() {
  plugins::Call("TestMsg");
}

void IAPManager::SendTextMessge(const std::string& info) {
  plugins::Call("TestSendString", info);
}

void IAPManager::IOS2Host(const std::string& info) {
  engine::Log::Info("the Message from ios : " + info);
}

void IAPManager::ShowProductList(const std::string& _productInfo) {
  // Appends without comparing, so a product announced twice is listed twice.
  productInfo.push_back(_productInfo);
}

void IAPManager::ProvideContent(const std::string& info) {
  LuaCaller::Instance().CallApplePayResult(info);
}
