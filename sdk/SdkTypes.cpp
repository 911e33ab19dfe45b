/*
 * Ties each message name to the method that handles it, so that a message posted as text to a
 * scene object finds its callback; senders must use exactly these names.
 */
#include "sdk/SdkTypes.h"

#include "engine/scene/TypeRegistry.h"
#include "sdk/IAPManager.h"
#include "sdk/Xiao7Controller.h"

void RegisterSdkTypes() {
  engine::TypeRegistry::Register<Xiao7Controller>("Xiao7Controller")
      .Message("OnLoginSuccess", &Xiao7Controller::OnLoginSuccess)
      .Message("OnXiao7LoginFailed", &Xiao7Controller::OnXiao7LoginFailed)
      .Message("OnXiao7LoginCancell", &Xiao7Controller::OnXiao7LoginCancell)
      .Message("OnXiao7Loginout", &Xiao7Controller::OnXiao7Loginout)
      .Message("OnXiao7ExitSuccess", &Xiao7Controller::OnXiao7ExitSuccess);
  // Only callbacks are listed; requests come in through the Lua exports.
  engine::TypeRegistry::Register<IAPManager>("IAPManager")
      .Message("IOS2Host", &IAPManager::IOS2Host)
      .Message("ShowProductList", &IAPManager::ShowProductList)
      .Message("ProvideContent", &IAPManager::ProvideContent);
}
