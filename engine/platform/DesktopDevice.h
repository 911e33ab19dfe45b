// The desktop device: the Java classes that a phone provides and the host calls, answering
// as a phone would, with every call recorded by the VM (Vm::Calls).
//
//   com.keel.player.KeelPlayer            static currentActivity: the activity below
//   com.keel.player.KeelActivity          getStatusBarHeight, GetObbPath, unZipObb (answers
//                                         from settings); the channel SDK's login,
//                                         ToLoginOut7, onBackPressed, pay, RoleChange
//   android.media.MediaScannerConnection  new (context, client), static scanFile
//
// The channel SDK's requests are accepted and do nothing more, unless the setting
// channel_emulation is on: then the device answers them after java.emulation_delay_s
// seconds, as the SDK's Java side would, by messages to the scene object "SDKControl":
//   login        -> OnLoginSuccess with a made-up token
//   ToLoginOut7  -> OnXiao7Loginout
//   onBackPressed-> OnXiao7ExitSuccess
//   pay          -> ProvideContent with a JSON result {"orderId", "sum", "ext", "status"}
//                   (the purchase-result message the payment bridge relays to the scripts)
#pragma once

namespace engine::java {

class Vm;

inline constexpr char kActivityClass[] = "com.keel.player.KeelActivity";
inline constexpr char kMediaScannerClass[] = "android.media.MediaScannerConnection";
// The scene object that receives the channel SDK's answers.
inline constexpr char kSdkObject[] = "SDKControl";

// Defines the device's classes in `vm` (Vm::Get and Vm::Reset do it).
void InstallDesktopDevice(Vm& vm);

}  // namespace engine::java
