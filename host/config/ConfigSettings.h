// The build values of this game build as engine settings. Each setting's default is the value
// compiled into BuildConfig.h (a CMake cache variable), so a plain run behaves like the built
// game, and `keel run --set config.sub_channel.publisher_android=...` changes one value for a
// desktop run. The values are read once, the first time the configuration is used (see
// MainStatics, GlobalDefine, HotFixManagerPaths); overrides must be applied before that.
#pragma once

#include <string>
#include <string_view>

namespace config {

inline constexpr char kOssPathKey[] = "config.oss_path";
inline constexpr char kGameVersionKey[] = "config.game_version";
inline constexpr char kResVersionKey[] = "config.res_version";
inline constexpr char kAppIdKey[] = "config.app_id";
inline constexpr char kBundleIdKey[] = "config.bundle_id";
inline constexpr char kQuickProductCodeKey[] = "config.quick_product_code";
inline constexpr char kQuickProductKeyKey[] = "config.quick_product_key";
inline constexpr char kTapDbAppIdKey[] = "config.tapdb_app_id";
inline constexpr char kWhitelistAddressKey[] = "config.whitelist_address";
// The identifier tables' entries are "config.channel.<entry>", "config.platform.<entry>" and
// "config.sub_channel.<entry>", e.g. "config.sub_channel.publisher_android".

// Defines every setting of this library (idempotent); app/ calls it so that --help lists them.
void DefineConfigSettings();

// Checks the values that the derived addresses depend on; raises engine::ArgumentError with a
// message naming the setting. Called by `keel run` after the overrides.
void ValidateConfigSettings();

// The current text of a config setting, defining the settings first. Raises
// engine::ArgumentError for a key that is not one of them.
std::string ConfigValue(std::string_view key);

}  // namespace config
