#pragma once
// The script face of the conversion forecast, published in the table of KxQVLCatalogFile.
struct lua_State;

namespace varnholt::QVLUpgradeConversionForecast {

// conversionForecastAtPath(path, mappings)
//   -> {media=, arrive=, photos=, videos=, notArriving = {[category] = count, ...}}   [-0, +1]
int lua_conversionForecastAtPath(lua_State* L);

}  // namespace varnholt::QVLUpgradeConversionForecast
