// The pictures of the show, as the shared table lists them. The generator
// draws each entry at exactly this size; nothing else in it states a size.
#pragma once

#include "show/asset_table.h"

namespace art {

using AssetSpec = ShowAsset;
inline constexpr auto& kAssets = kShowAssets;

}  // namespace art
